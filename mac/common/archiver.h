// The common base of the archivers: where the archive goes, the compression level, and
// the stop handling while archiving.
//
// Calling order: construct (initWithFilePath), setCompressionLevel, openArchive,
// addFilesToArchive / addFileToArchive any number of times, closeArchive. Failures and the
// user's decisions are thrown as JobError: "Cannot Create Archive", "Job Is Stopped",
// "Delete Files", "Stop Creating Archive File".
//
// Stop requests arrive as "StopArchivingNotification" (while archiving) or
// "StopUplodingNotification" (while uploading), posted from any thread with "CurrentThread"
// (the job's std::thread::id) and "ParentWindow" (SheetWindow*); an archiver acts only on
// the requests for the thread that made it, and asks the user at its next abortProc.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_param_info.h"

class SheetWindow;
struct JobError;

namespace archiving {
inline const std::string kStopArchivingNotification = "StopArchivingNotification";
inline const std::string kStopUplodingNotification = "StopUplodingNotification";
inline const std::string kCompressedItemChangedNotification = "CompressedItemChangedNotification";
inline const std::string kUpdateCompressionProgressIndicatorNotification =
    "UpdateCompressionProgressIndicatorNotification";
inline const std::string kOverallTotalSizeKey = "OverallTotalSize";         // std::uint64_t
inline const std::string kPercentCompressedSizeKey = "PercentCompressedSize"; // double
// The item's name and the bytes done travel in the user information (std::string,
// std::uint64_t), not as the object: a notification queued for another thread must not
// point into the archiver's stack. The object is the archiver.
inline const std::string kItemNameKey = "ItemName";
inline const std::string kBytesDoneKey = "BytesDone";

// The "Compression Level" setting (0..3) as a zip level and as a StuffIt level.
int zipLevelForSetting(int setting);
int stuffitLevelForSetting(int setting);
} // namespace archiving

class Archiver {
public:
    virtual ~Archiver();
    Archiver(const Archiver&) = delete;
    Archiver& operator=(const Archiver&) = delete;

    const std::string& archiveFilePath() const { return _archiveFilePath; }

    // The "Compression Level" setting, mapped to this format's level.
    void setCompressionLevel(int setting) { _compressionLevel = levelForSetting(setting); }
    int compressionLevel() const { return _compressionLevel; }

    virtual void openArchive() {}
    virtual void closeArchive() {}
    // A folder goes in with its whole subtree, a file as one entry; both at the top level.
    virtual void addFileToArchive(const FileParamInfo& node) = 0;
    void addFilesToArchive(const std::vector<FileParamInfoPtr>& nodes);

    // What becomes of an item the archive cannot take ("Cannot Add Item To Archive", with
    // the item's path in the job as reason): tried again, or left out, the handler having
    // reported it. The handler may also throw to end the archiving.
    enum class ItemFailure { TryAgain, LeaveOut };
    using ItemFailureHandler =
        std::function<ItemFailure(const FileParamInfo& node, const JobError& error)>;
    // Without a handler such a failure ends the archiving: an item is never left out unsaid.
    void setItemFailureHandler(ItemFailureHandler handler) { _itemFailureHandler = std::move(handler); }

    // The stop check: asks the user when a stop was requested. See the class comment.
    void abortProc();

    bool isStopped() const { return _isStoppedCompression; }
    void setIsStopped(bool stopped) { _isStoppedCompression = stopped; }
    // The user answered Cancel to the last stop question: a transport paused for the
    // question is to be resumed.
    bool isCancelClick() const { return _isCancelClick; }
    // Cancel was the answer at some stop question of this archiver (isCancelClick only
    // tells of the last check, which a later check clears).
    bool wasCancelClicked() const { return _wasCancelClicked; }

protected:
    // Stores the path, remembers the calling thread and listens for stop requests.
    explicit Archiver(std::string archiveFilePath);
    virtual int levelForSetting(int setting) const { return archiving::zipLevelForSetting(setting); }
    // Progress, posted on the archiving thread for the job's window.
    void postItemChanged(const std::string& itemName, std::uint64_t totalSize);
    void postProgress(std::uint64_t bytesDone, std::uint64_t totalSize);
    // Runs `add` for one item (a file, or a folder with what is below it); an item failure
    // goes to the handler, or on.
    void addItem(const FileParamInfo& node, const std::function<void()>& add);

    std::string _archiveFilePath;
    std::thread::id _notificationThread;
    int _compressionLevel = -1;

private:
    void stopRequested(const struct Notification& notification, bool duringUpload);

    std::atomic<SheetWindow*> _parentWindow{nullptr};
    std::atomic<bool> _isAbortCompression{false};
    std::atomic<bool> _isStoppedCompression{false};
    std::atomic<bool> _isStopUploading{false};
    std::atomic<bool> _isCancelClick{false};
    std::atomic<bool> _wasCancelClicked{false};
    ItemFailureHandler _itemFailureHandler;
};
