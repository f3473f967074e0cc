// One item of a job: a dropped file or folder (a folder is a tree of nodes, one per entry
// below it), or a synthetic item such as the archive or the comments file that replaces
// the dropped items, or a remote folder of the destination browser.
//
// A node owns its children, its comments-file node and its archive node; parent and root
// are plain back references. Nodes are shared (a browser may hold a folder that is also
// another's child), so they travel as FileParamInfoPtr.
//
// Scanning happens once, depth first, when the node is made, on the job's worker thread;
// sizes and counts are kept so that no later step walks the disk again. Names beginning
// with "." are skipped at the source. A stop request ("StopFilesScanningNotification",
// posted from any thread with "CurrentThread" = the job's thread id and "ParentWindow" =
// the job's SheetWindow*) is asked about at the next folder entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class FileParamInfo;
class SheetWindow;
using FileParamInfoPtr = std::shared_ptr<FileParamInfo>;

namespace fileparam {
// Notification names and user-information keys.
inline const std::string kAddFileToContainerNotification = "AddFileToContainerNotification";
// An item the scan leaves out (special file, dangling link, unreadable folder, a name that
// is not UTF-8): object the node, "Name" its path inside the job (bytes that are not UTF-8
// shown as \xNN), "Reason" why (both std::string). It is not among its parent's children.
inline const std::string kItemIsLeftOutNotification = "ItemIsLeftOutNotification";
inline const std::string kNameKey = "Name";
inline const std::string kReasonKey = "Reason";
inline const std::string kStopFilesScanningNotification = "StopFilesScanningNotification";
inline const std::string kCurrentThreadKey = "CurrentThread"; // std::thread::id
inline const std::string kParentWindowKey = "ParentWindow";   // SheetWindow*
} // namespace fileparam

// What the file system said about an item when it was scanned (links followed).
struct FileProperties {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;
    std::uint64_t size = 0;
    std::time_t creationDate = 0;     // birth time where the file system keeps one, else
                                      // the time of the last change of the entry
    std::time_t modificationDate = 0;
    unsigned permissions = 0;         // mode bits
};

// A node's place in a browser view.
struct BrowserLocation {
    float column = 0;
    float row = 0;
};

class FileParamInfo : public std::enable_shared_from_this<FileParamInfo> {
public:
    // A node for a local path, scanned at once (with its whole subtree). Without `root` the
    // node is a root: its root is itself and it listens for stop requests made for the
    // calling thread. An empty path gives an empty node. May throw
    // JobError("Job Is Stopped") when the user stops the scan.
    static FileParamInfoPtr initWithPath(const std::string& path, FileParamInfo* root = nullptr);
    // An empty node (synthetic and remote items).
    static FileParamInfoPtr init();

    ~FileParamInfo();
    FileParamInfo(const FileParamInfo&) = delete;
    FileParamInfo& operator=(const FileParamInfo&) = delete;

    // The scan of _filePath; called by initWithPath.
    void setFileParamInfo();

    const std::string& fileName() const { return _fileName; }
    // Also renames the last component of the relative path; the file on disk keeps its name.
    void setFileName(const std::string& name);
    const std::string& filePath() const { return _filePath; }
    void setFilePath(const std::string& path) { _filePath = path; }
    const std::string& relativePath() const { return _relativePath; }
    // The relative path becomes `parentPath`/name, and the whole subtree is re-based.
    void setRelativePath(const std::string& parentPath);
    std::uint64_t fileSize() const { return _fileSize; }
    void setFileSize(std::uint64_t size) { _fileSize = size; }
    std::uint64_t dataForkSize() const { return _dataForkSize; }
    std::uint64_t resourceForkSize() const { return _resourceForkSize; }
    const FileProperties& fileProperties() const { return _fileProperties; }
    bool isDirectory() const { return _isDir; }
    void setIsDirectory(bool isDirectory) { _isDir = isDirectory; }
    std::uint32_t fileCount() const { return _fileCount; }
    std::uint32_t dirCount() const { return _dirCount; }

    const std::string& comment() const { return _comment; }
    // On a folder: every file below gets the comment (folders keep none of their own).
    void setComment(const std::string& text);
    void removeComment();
    bool hasComment() const { return _hasComment; }
    void setHasComment(bool has) { _hasComment = has; }

    const FileParamInfoPtr& commentFile() const { return _commentFile; }
    void setCommentFile(FileParamInfoPtr node);
    const FileParamInfoPtr& archiveFile() const { return _archiveFile; }
    // The archive node stops listening for stop requests: it was made as a root.
    void setArchiveFile(FileParamInfoPtr node);

    bool isCommentFile() const { return _isCommentFile; }
    void setIsCommentFile(bool is) { _isCommentFile = is; }
    bool isUploaded() const { return _isUploaded; }
    void setIsUploaded(bool is) { _isUploaded = is; }
    bool isLoaded() const { return _isLoaded; }
    void setIsLoaded(bool is) { _isLoaded = is; }
    bool isAddBin() const { return _isAddBin; }
    void setIsAddBin(bool is) { _isAddBin = is; }
    // A deleting node removes its local file when it is released.
    bool isDeleting() const { return _isDeleting; }
    void setIsDeleting(bool is) { _isDeleting = is; }
    bool isStopFileScaning() const { return _isStopFileScaning; }
    // Why the scan left this item out; empty for an item that is sent.
    const std::string& leftOutReason() const { return _leftOutReason; }
    bool isLeftOut() const { return !_leftOutReason.empty(); }

    FileParamInfo* getParent() const { return _parent; }
    void setParent(FileParamInfo* parent) { _parent = parent; }
    FileParamInfo* root() const { return _root; }

    const std::vector<FileParamInfoPtr>& childs() const { return _childs; }
    // Places the child in the browser (next column, next row) and appends it.
    void addChild(FileParamInfoPtr child);
    void addChilds(const std::vector<FileParamInfoPtr>& children);
    void setChilds(std::vector<FileParamInfoPtr> children) { _childs = std::move(children); }
    void removeAllChilds() { _childs.clear(); }
    // Removes the first child with the same file name as `node`.
    void removeChild(const FileParamInfo& node);
    bool isChilded(const FileParamInfo& node) const;

    BrowserLocation browserLocation() const { return _location; }
    void setBrowseLocation(BrowserLocation location) { _location = location; }

    // Removes the local file now, as release would for a deleting node (its sidecar too,
    // and the temporary folder made for it alone), and clears the deleting mark.
    void removeLocalFile();

    // Copies the local file (both forks) to a sibling named `newName`, removes the old one
    // and takes the new name and path. False, with nothing changed, when the copy fails
    // (for instance because the sibling exists).
    bool renameFile(const std::string& newName);

    // The file-system reference of the item: its path.
    const std::string& fileFSRef() const { return _filePath; }
    std::string iconImageOfSize(double size) const;
    // Name, path, size and folder flag on the diagnostic output.
    void getDebugFileInfo() const;

    // The stop check of a scan, on the root: asks the user when a stop was requested and
    // throws JobError("Job Is Stopped") when the answer is Stop.
    void stopProc();

private:
    FileParamInfo() = default;
    void becomeRoot();
    void stopRequested(std::thread::id thread, SheetWindow* window);
    void scanFolder();
    void scanFile();
    bool folderIsOwnAncestor() const;
    void leaveOut(const std::string& reason);

    FileParamInfo* _parent = nullptr;
    FileParamInfo* _root = nullptr;
    FileParamInfoPtr _commentFile;
    FileParamInfoPtr _archiveFile;
    std::vector<FileParamInfoPtr> _childs;
    FileProperties _fileProperties;
    std::string _fileName;
    std::string _filePath;
    std::string _comment;
    std::string _relativePath;
    std::string _leftOutReason;
    std::uint64_t _fileSize = 0;
    std::uint64_t _dataForkSize = 0;
    std::uint64_t _resourceForkSize = 0; // fork length + 128 when not empty
    std::uint32_t _fileCount = 0;
    std::uint32_t _dirCount = 0;
    bool _isDir = false;
    bool _hasComment = false;
    bool _isUploaded = false;
    bool _isLoaded = false;
    bool _isDeleting = false;
    std::atomic<bool> _isStopFileScaning{false};
    bool _isCommentFile = false;
    bool _isAddBin = false;
    BrowserLocation _location;
    std::atomic<SheetWindow*> _parentWindow{nullptr};

    bool _isObserving = false;
    std::thread::id _creatingThread;
    std::uint64_t _device = 0; // identity of a scanned folder, to notice link cycles
    std::uint64_t _inode = 0;
};
