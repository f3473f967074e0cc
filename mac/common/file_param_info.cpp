/*
 * Builds the tree of files and folders for a job by scanning the disk, and later edits, renames or
 * removes its nodes. A root node registers for stop requests first and is then scanned; folders
 * create and scan their children recursively and add up their sizes and counts on the way back.
 * Files are announced by notification as they are found, and items that cannot be taken are
 * reported with a reason instead. A stop request only sets a flag on the root, which the folder
 * scan checks at its entries and turns into a question to the user.
 */
#include "file_param_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "custom_alert_controller.h"
#include "job_error.h"
#include "mac_file.h"
#include "notification_center.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMacBinaryHeaderRoom = 128;

// Trailing slashes are dropped first, so "/a/b//" gives "b". The path "/" gives an empty name.
std::string lastComponent(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The length of the valid UTF-8 character at `at` (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8CharacterLength(const std::string& text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(at);
    // The lead byte decides the length. Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up
    // match no pattern and give 0.
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                      : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A character cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (length == 0 || text.size() - at < length)
        return 0;
    // The mask keeps the payload bits of the lead byte. For C3 A9 it is 0x1F, leaving 3; the loop
    // then makes 3 << 6 | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool isValidUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8CharacterLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// A name for people: every byte that is not part of a valid UTF-8 character as \xNN, so
// that what is shown is never a silently changed name.
std::string escapedName(const std::string& name)
{
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        std::size_t length = utf8CharacterLength(name, at);
        if (length == 0) {
            char hex[8];
            // Without the cast a negative char would be widened and print as eight hex digits.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(name[at]));
            shown += hex;
            // Only one byte is skipped after a bad one, so valid characters right behind it are
            // still shown as they are.
            length = 1;
        } else {
            shown.append(name, at, length);
        }
        at += length;
    }
    return shown;
}

// What a path that is neither a regular file nor a folder is, for the report.
std::string specialKind(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "not a regular file or folder";
    if (S_ISFIFO(info.st_mode))
        return "a named pipe, not a regular file";
    if (S_ISSOCK(info.st_mode))
        return "a socket, not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "a device, not a regular file";
    return "not a regular file or folder";
}

bool readProperties(const std::string& path, FileProperties* properties, std::uint64_t* device,
                    std::uint64_t* inode)
{
    // With no flags statx follows symbolic links, so size, type, device and inode are those of the
    // target. folderIsOwnAncestor relies on this to recognise a link back to a parent folder. On
    // failure the outputs stay untouched.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    properties->exists = true;
    properties->isDirectory = S_ISDIR(info.stx_mode);
    properties->isRegular = S_ISREG(info.stx_mode);
    properties->size = info.stx_size;
    properties->permissions = info.stx_mode & 07777;
    properties->modificationDate = static_cast<std::time_t>(info.stx_mtime.tv_sec);
    // Not every file system records a birth time; the mask tells whether it was filled in.
    // Otherwise the time of the last status change stands in.
    properties->creationDate = (info.stx_mask & STATX_BTIME)
                                   ? static_cast<std::time_t>(info.stx_btime.tv_sec)
                                   : static_cast<std::time_t>(info.stx_ctime.tv_sec);
    *device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    *inode = info.stx_ino;
    return true;
}

// A file of ours in the temporary folder lives in a folder of its own ("upl_..."), made
// for it alone; it goes with the file.
void removeOwnTemporaryFolder(const fs::path& folder)
{
    std::error_code error;
    // Both tests must hold: the folder lies directly in the temporary folder, and its name starts
    // with "upl_" (rfind from position 0 matches only there).
    if (folder.parent_path() != temporaryFolder() ||
        folder.filename().string().rfind("upl_", 0) != 0)
        return;
    // symlink_status does not follow links, so a link to a folder is left alone. A folder that
    // still holds something stays too.
    if (fs::is_directory(fs::symlink_status(folder, error)) && fs::is_empty(folder, error))
        fs::remove(folder, error);
}

} // namespace

FileParamInfoPtr FileParamInfo::init()
{
    return FileParamInfoPtr(new FileParamInfo());
}

// Without a root the node becomes its own and registers before the scan, because stop requests are
// delivered while the scan runs. A node that was left out is still returned, so callers have to
// check for that. When the user confirms a stop, the JobError from stopProc passes through here
// and the half-built tree is released.
FileParamInfoPtr FileParamInfo::initWithPath(const std::string& path, FileParamInfo* root)
{
    FileParamInfoPtr node(new FileParamInfo());
    node->_creatingThread = std::this_thread::get_id();
    if (root) {
        node->_root = root;
    } else {
        node->_root = node.get();
        node->becomeRoot();
    }
    if (path.empty())
        return node;
    node->_filePath = path;
    node->_fileName = lastComponent(path);
    node->_relativePath = node->_fileName;
    if (!isValidUtf8(node->_fileName))
        node->leaveOut("the name is not valid UTF-8");
    else
        node->setFileParamInfo();
    return node;
}

FileParamInfo::~FileParamInfo()
{
    // The registered handler captures this, so it has to be gone before the node's memory is.
    if (_isObserving)
        NotificationCenter::defaultCenter().removeObserver(this);
    if (_isDeleting)
        removeLocalFile();
}

void FileParamInfo::removeLocalFile()
{
    // Cleared first, so that the destructor does not remove again after an earlier call.
    _isDeleting = false;
    if (_filePath.empty())
        return;
    std::error_code error;
    fs::path file(_filePath);
    auto status = fs::symlink_status(file, error);
    // The status is that of the path itself: a link to a folder is removed as a link, and the
    // folder's contents stay.
    if (fs::is_directory(status))
        fs::remove_all(file, error);
    else if (fs::exists(status))
        fs::remove(file, error);
    // The sidecar goes before the folder is tried, since removeOwnTemporaryFolder removes only an
    // empty one.
    fs::remove(macfile::sidecarPath(_filePath), error);
    removeOwnTemporaryFolder(file.parent_path());
}

void FileParamInfo::becomeRoot()
{
    _isObserving = true;
    NotificationCenter::defaultCenter().addObserver(
        this, fileparam::kStopFilesScanningNotification, nullptr,
        [this](const Notification& notification) {
            // A request that names no thread is ignored; one without a window is accepted and
            // leaves the parent window null.
            const auto* thread = notification.info<std::thread::id>(fileparam::kCurrentThreadKey);
            const auto* window = notification.info<SheetWindow*>(fileparam::kParentWindowKey);
            if (thread)
                stopRequested(*thread, window ? *window : nullptr);
        });
}

void FileParamInfo::stopRequested(std::thread::id thread, SheetWindow* window)
{
    // Every root hears every request; only the job whose thread is named acts on it.
    if (thread != _creatingThread)
        return;
    // Only noted here. The question is asked in stopProc, between two folder entries, where the
    // scan can be left by an exception.
    _parentWindow = window;
    _isStopFileScaning = true;
}

void FileParamInfo::setFileParamInfo()
{
    std::error_code error;
    _fileProperties = FileProperties{};
    struct stat link {};
    if (!readProperties(_filePath, &_fileProperties, &_device, &_inode)) {
        // readProperties follows links and so fails both for a missing path and for a dangling
        // link; lstat looks at the link itself and tells them apart.
        if (::lstat(_filePath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            leaveOut("a link to something that is not there");
            return;
        }
        // A path that is gone is announced like an empty file; sending it will fail.
        _isDir = false;
    } else if (!_fileProperties.isDirectory && !_fileProperties.isRegular) {
        // Opening a pipe would wait for a writer for ever; devices and sockets hold no file.
        leaveOut(specialKind(_filePath));
        return;
    } else {
        _isDir = _fileProperties.isDirectory;
        if (_isDir)
            scanFolder();
        else
            scanFile();
        // A folder that cannot be opened is left out during its own scan and must not be handled
        // further.
        if (isLeftOut())
            return;
    }
    FileParamInfo* root = _root ? _root : this;
    // Folders are not announced, only files, and none while a stop request is pending. A child's
    // announcement comes before its parent has added it to its list and totals, so a receiver
    // cannot count on finding it there yet.
    if (!root->_isStopFileScaning && !_isDir)
        NotificationCenter::defaultCenter().postNotification(
            fileparam::kAddFileToContainerNotification, this);
}

void FileParamInfo::scanFile()
{
    _dataForkSize = _fileProperties.size;
    std::uint64_t fork = macfile::resourceForkSize(_filePath);
    // The header room counts only when there is a fork. Data of 1000 bytes with a fork of 300
    // gives 428 here and a file size of 1428; without a fork the size stays 1000.
    _resourceForkSize = fork > 0 ? fork + kMacBinaryHeaderRoom : 0;
    _fileSize = _dataForkSize + _resourceForkSize;
}

bool FileParamInfo::folderIsOwnAncestor() const
{
    // Device and inode are compared together, as inode numbers repeat across file systems. Only
    // the chain of parents is searched, so a link to a folder elsewhere in the tree is scanned
    // again and counted again.
    for (const FileParamInfo* folder = _parent; folder; folder = folder->_parent)
        if (folder->_device == _device && folder->_inode == _inode)
            return true;
    return false;
}

void FileParamInfo::scanFolder()
{
    // A link back to a folder being scanned would make the tree endless: such a folder
    // stays empty. (The parent is set before a child's scan for this check.)
    if (folderIsOwnAncestor())
        return;
    // The smart pointer closes the directory on every way out, including the exception stopProc
    // throws from within the loop.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(_filePath.c_str()), ::closedir);
    if (!folder) {
        leaveOut(std::string("the folder cannot be read (") + std::strerror(errno) + ")");
        return;
    }
    FileParamInfo* root = _root ? _root : this;
    while (dirent* entry = ::readdir(folder.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Asked on the root, because only the root's flag is set by stop requests.
        root->stopProc();
        // Hidden items are skipped without a left-out report.
        if (name[0] == '.')
            continue;
        FileParamInfoPtr child(new FileParamInfo());
        child->_creatingThread = std::this_thread::get_id();
        child->_root = root;
        child->_parent = this;
        child->_filePath = joinPath(_filePath, name);
        child->_fileName = name;
        // The full path inside the job from the start, so that what the child's scan
        // reports is named in full.
        child->_relativePath = joinPath(_relativePath, name);
        if (!isValidUtf8(name))
            child->leaveOut("the name is not valid UTF-8");
        else
            child->setFileParamInfo();
        // The child has already reported its reason; it is dropped here and adds nothing to the
        // totals.
        if (child->isLeftOut())
            continue;
        child->setRelativePath(_relativePath);
        _fileSize += child->_fileSize;
        if (child->_isDir) {
            // A subfolder counts itself plus the folders below it. Two files beside a subfolder
            // that holds three files give a folder count of 1 and a file count of 5.
            _dirCount += 1 + child->_dirCount;
            _fileCount += child->_fileCount;
        } else {
            _fileCount += 1;
        }
        _childs.push_back(std::move(child));
    }
}

void FileParamInfo::leaveOut(const std::string& reason)
{
    // Callers have to stop handling the node after this call, since it only records the state and
    // reports it. The relative path must be set beforehand, because the report names the item by
    // it.
    _leftOutReason = reason;
    _childs.clear();
    _fileSize = _dataForkSize = _resourceForkSize = 0;
    _fileCount = _dirCount = 0;
    NotificationCenter::defaultCenter().postNotification(
        fileparam::kItemIsLeftOutNotification, this,
        {{fileparam::kNameKey, escapedName(_relativePath)}, {fileparam::kReasonKey, reason}});
}

void FileParamInfo::setFileName(const std::string& name)
{
    // Changes the name inside the job, not the file on disk: "a/b.txt" renamed to "c.txt" becomes
    // "a/c.txt", while _filePath stays. Children keep their old relative paths until
    // setRelativePath runs on this node.
    _fileName = name;
    auto slash = _relativePath.find_last_of('/');
    _relativePath = slash == std::string::npos ? name : _relativePath.substr(0, slash + 1) + name;
}

// Works down the whole subtree, as each child's path starts with its parent's. An empty parent
// path leaves just the name.
void FileParamInfo::setRelativePath(const std::string& parentPath)
{
    _relativePath = joinPath(parentPath, _fileName);
    for (auto& child : _childs)
        child->setRelativePath(_relativePath);
}

void FileParamInfo::setComment(const std::string& text)
{
    // A folder keeps no comment itself; the text goes to the files below it at this moment, and
    // children added later do not get it.
    if (_isDir) {
        for (auto& child : _childs)
            child->setComment(text);
        return;
    }
    _comment = text;
    // An empty text also counts as a comment given; only removeComment clears the mark.
    _hasComment = true;
}

void FileParamInfo::removeComment()
{
    if (_isDir) {
        for (auto& child : _childs)
            child->removeComment();
        return;
    }
    if (_hasComment) {
        _comment.clear();
        _hasComment = false;
    }
}

void FileParamInfo::setCommentFile(FileParamInfoPtr node)
{
    _commentFile = std::move(node);
}

void FileParamInfo::setArchiveFile(FileParamInfoPtr node)
{
    // A node built without a root listens for stop requests by itself. Once attached as the
    // archive it no longer does, and clearing the flag keeps its destructor from unregistering a
    // second time.
    if (node && node->_isObserving) {
        NotificationCenter::defaultCenter().removeObserver(node.get());
        node->_isObserving = false;
    }
    _archiveFile = std::move(node);
}

void FileParamInfo::addChild(FileParamInfoPtr child)
{
    // The row is the child's index before it is appended: the first child of a node in column 2
    // gets column 3, row 0. Size and count totals are not changed here.
    child->_location = {_location.column + 1, static_cast<float>(_childs.size())};
    _childs.push_back(std::move(child));
}

void FileParamInfo::addChilds(const std::vector<FileParamInfoPtr>& children)
{
    // Copies the pointers, not the nodes, so both lists share them, and their locations stay as
    // they were.
    _childs.insert(_childs.end(), children.begin(), children.end());
}

void FileParamInfo::removeChild(const FileParamInfo& node)
{
    for (auto it = _childs.begin(); it != _childs.end(); ++it) {
        // Children are matched by name, not identity, and only the first match goes. Returning at
        // once matters, because erase invalidates the iterator.
        if ((*it)->_fileName == node._fileName) {
            _childs.erase(it);
            return;
        }
    }
}

bool FileParamInfo::isChilded(const FileParamInfo& node) const
{
    for (const auto& child : _childs)
        if (child->_fileName == node._fileName)
            return true;
    return false;
}

bool FileParamInfo::renameFile(const std::string& newName)
{
    if (newName.empty() || newName.find('/') != std::string::npos || newName == "." ||
        newName == "..")
        return false;
    fs::path oldPath(_filePath);
    fs::path newPath = oldPath.parent_path() / newName;
    std::error_code error;
    // With no copy options an existing target makes the copy fail, so another file is never
    // overwritten, and renaming to the present name is refused as well. Folders are refused too,
    // since copy_file takes regular files only.
    if (!fs::copy_file(oldPath, newPath, fs::copy_options::none, error))
        return false;
    std::string fork;
    macfile::FinderInfo finder;
    if (macfile::readResourceFork(_filePath, &fork) && macfile::readFinderInfo(_filePath, &finder)) {
        bool copied = (fork.empty() || macfile::writeResourceFork(newPath.string(), fork)) &&
                      macfile::writeFinderInfo(newPath.string(), finder);
        // The old file has not been touched yet, so removing the new file and its sidecar restores
        // the state before the call.
        if (!copied) {
            fs::remove(newPath, error);
            fs::remove(macfile::sidecarPath(newPath.string()), error);
            return false;
        }
    }
    fs::remove(oldPath, error);
    // Has to run before _filePath is changed, as the old sidecar's path is derived from it.
    fs::remove(macfile::sidecarPath(_filePath), error);
    _fileName = newName;
    _filePath = newPath.string();
    return true;
}

std::string FileParamInfo::iconImageOfSize(double) const
{
    return "/FolderIcon.tiff";
}

void FileParamInfo::getDebugFileInfo() const
{
    std::cerr << "File name: " << _fileName << "\nAbsolute path: " << _filePath
              << "\nFile size: " << _fileSize << "\nIs directory: " << (_isDir ? "YES" : "NO")
              << std::endl;
}

void FileParamInfo::stopProc()
{
    // A request posted from another thread waits in this thread's queue.
    RunLoop::current().runOnce(std::chrono::milliseconds(0));
    if (!_isStopFileScaning)
        return;
    auto alert = CustomAlertController::customAlertWithMessageText(
        "Abort uploading...  Are you sure you want to stop upload?", "Stop", "Cancel", "", "");
    alert->setVisibleApplyToAll(false);
    // The codes also decide the case without a parent window: the alert then returns Stop, because
    // a button offers it, and the job ends without a question.
    alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::Cancel, alertcode::None);
    int answer = alert->runSheetModalForWindow(_parentWindow);
    if (answer == alertcode::Stop)
        throw JobError("Job Is Stopped", "");
    // Any answer but Stop lets the scan go on, and a later request asks again.
    _isStopFileScaning = false;
}
