#include "file_param_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool readProperties(const std::string& path, FileProperties* properties, std::uint64_t* device,
                    std::uint64_t* inode)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    properties->exists = true;
    properties->isDirectory = S_ISDIR(info.stx_mode);
    properties->size = info.stx_size;
    properties->permissions = info.stx_mode & 07777;
    properties->modificationDate = static_cast<std::time_t>(info.stx_mtime.tv_sec);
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
    if (folder.parent_path() != temporaryFolder() ||
        folder.filename().string().rfind("upl_", 0) != 0)
        return;
    if (fs::is_directory(fs::symlink_status(folder, error)) && fs::is_empty(folder, error))
        fs::remove(folder, error);
}

} // namespace

FileParamInfoPtr FileParamInfo::init()
{
    return FileParamInfoPtr(new FileParamInfo());
}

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
    node->setFileParamInfo();
    return node;
}

FileParamInfo::~FileParamInfo()
{
    if (_isObserving)
        NotificationCenter::defaultCenter().removeObserver(this);
    if (_isDeleting)
        removeLocalFile();
}

void FileParamInfo::removeLocalFile()
{
    _isDeleting = false;
    if (_filePath.empty())
        return;
    std::error_code error;
    fs::path file(_filePath);
    auto status = fs::symlink_status(file, error);
    if (fs::is_directory(status))
        fs::remove_all(file, error);
    else if (fs::exists(status))
        fs::remove(file, error);
    fs::remove(macfile::sidecarPath(_filePath), error);
    removeOwnTemporaryFolder(file.parent_path());
}

void FileParamInfo::becomeRoot()
{
    _isObserving = true;
    NotificationCenter::defaultCenter().addObserver(
        this, fileparam::kStopFilesScanningNotification, nullptr,
        [this](const Notification& notification) {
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
    _parentWindow = window;
    _isStopFileScaning = true;
}

void FileParamInfo::setFileParamInfo()
{
    std::error_code error;
    _fileProperties = FileProperties{};
    if (!readProperties(_filePath, &_fileProperties, &_device, &_inode)) {
        // A path that is gone is announced like an empty file; sending it will fail.
        _isDir = false;
    } else {
        _isDir = _fileProperties.isDirectory;
        if (_isDir)
            scanFolder();
        else
            scanFile();
    }
    FileParamInfo* root = _root ? _root : this;
    if (!root->_isStopFileScaning && !_isDir)
        NotificationCenter::defaultCenter().postNotification(
            fileparam::kAddFileToContainerNotification, this);
}

void FileParamInfo::scanFile()
{
    _dataForkSize = _fileProperties.size;
    std::uint64_t fork = macfile::resourceForkSize(_filePath);
    _resourceForkSize = fork > 0 ? fork + kMacBinaryHeaderRoom : 0;
    _fileSize = _dataForkSize + _resourceForkSize;
}

bool FileParamInfo::folderIsOwnAncestor() const
{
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
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(_filePath.c_str()), ::closedir);
    if (!folder)
        return;
    FileParamInfo* root = _root ? _root : this;
    while (dirent* entry = ::readdir(folder.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        root->stopProc();
        if (name[0] == '.')
            continue;
        FileParamInfoPtr child(new FileParamInfo());
        child->_creatingThread = std::this_thread::get_id();
        child->_root = root;
        child->_parent = this;
        child->_filePath = joinPath(_filePath, name);
        child->_fileName = name;
        child->_relativePath = name;
        child->setFileParamInfo();
        child->setRelativePath(_relativePath);
        _fileSize += child->_fileSize;
        if (child->_isDir) {
            _dirCount += 1 + child->_dirCount;
            _fileCount += child->_fileCount;
        } else {
            _fileCount += 1;
        }
        _childs.push_back(std::move(child));
    }
}

void FileParamInfo::setFileName(const std::string& name)
{
    _fileName = name;
    auto slash = _relativePath.find_last_of('/');
    _relativePath = slash == std::string::npos ? name : _relativePath.substr(0, slash + 1) + name;
}

void FileParamInfo::setRelativePath(const std::string& parentPath)
{
    _relativePath = joinPath(parentPath, _fileName);
    for (auto& child : _childs)
        child->setRelativePath(_relativePath);
}

void FileParamInfo::setComment(const std::string& text)
{
    if (_isDir) {
        for (auto& child : _childs)
            child->setComment(text);
        return;
    }
    _comment = text;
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
    if (node && node->_isObserving) {
        NotificationCenter::defaultCenter().removeObserver(node.get());
        node->_isObserving = false;
    }
    _archiveFile = std::move(node);
}

void FileParamInfo::addChild(FileParamInfoPtr child)
{
    child->_location = {_location.column + 1, static_cast<float>(_childs.size())};
    _childs.push_back(std::move(child));
}

void FileParamInfo::addChilds(const std::vector<FileParamInfoPtr>& children)
{
    _childs.insert(_childs.end(), children.begin(), children.end());
}

void FileParamInfo::removeChild(const FileParamInfo& node)
{
    for (auto it = _childs.begin(); it != _childs.end(); ++it) {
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
    if (!fs::copy_file(oldPath, newPath, fs::copy_options::none, error))
        return false;
    std::string fork;
    macfile::FinderInfo finder;
    if (macfile::readResourceFork(_filePath, &fork) && macfile::readFinderInfo(_filePath, &finder)) {
        bool copied = (fork.empty() || macfile::writeResourceFork(newPath.string(), fork)) &&
                      macfile::writeFinderInfo(newPath.string(), finder);
        if (!copied) {
            fs::remove(newPath, error);
            fs::remove(macfile::sidecarPath(newPath.string()), error);
            return false;
        }
    }
    fs::remove(oldPath, error);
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
    alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::Cancel, alertcode::None);
    int answer = alert->runSheetModalForWindow(_parentWindow);
    if (answer == alertcode::Stop)
        throw JobError("Job Is Stopped", "");
    _isStopFileScaning = false;
}
