/*
 * Handles what the archivers share: mapping the level setting, posting progress, retrying items
 * and stopping on request. A stop request arrives as a notification and only sets flags. The
 * archiving code has to call abortProc regularly, which turns those flags into a question to the
 * user and the answer into a JobError or a return. The flags are atomic because a request may be
 * delivered on another thread than the one archiving.
 */
#include "archiver.h"

#include <filesystem>

#include "custom_alert_controller.h"
#include "job_error.h"
#include "notification_center.h"

namespace archiving {

// Setting 0 and values outside 1 to 3 give -1.
int zipLevelForSetting(int setting)
{
    switch (setting) {
    case 1: return 0; // stored
    case 2: return 1;
    case 3: return 9;
    default: return -1;
    }
}

// Differs from the zip mapping only at setting 3, which gives -2 here and 9 there.
int stuffitLevelForSetting(int setting)
{
    switch (setting) {
    case 1: return 0;
    case 2: return 1;
    case 3: return -2;
    default: return -1;
    }
}

} // namespace archiving

// Must run on the job's own thread, because the id stored here is what stop requests are matched
// against. Both observers capture `this`, so the destructor has to remove them.
Archiver::Archiver(std::string archiveFilePath)
    : _archiveFilePath(std::move(archiveFilePath)), _notificationThread(std::this_thread::get_id())
{
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, archiving::kStopArchivingNotification, nullptr,
                       [this](const Notification& n) { stopRequested(n, false); });
    center.addObserver(this, archiving::kStopUplodingNotification, nullptr,
                       [this](const Notification& n) { stopRequested(n, true); });
}

Archiver::~Archiver()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

// A request without a thread id, or with another job's id, is ignored. Without a window entry the
// question gets a null parent.
void Archiver::stopRequested(const Notification& notification, bool duringUpload)
{
    const auto* thread = notification.info<std::thread::id>(fileparam::kCurrentThreadKey);
    if (!thread || *thread != _notificationThread)
        return;
    const auto* window = notification.info<SheetWindow*>(fileparam::kParentWindowKey);
    _parentWindow = window ? *window : nullptr;
    if (duringUpload)
        _isStopUploading = true;
    // Set last: once abortProc sees this flag, the window and the kind of stop are already in
    // place.
    _isAbortCompression = true;
}

void Archiver::addFilesToArchive(const std::vector<FileParamInfoPtr>& nodes)
{
    for (const auto& node : nodes)
        addFileToArchive(*node);
}

// Calls `add` until it succeeds or the handler answers LeaveOut. Both end in a normal return, so
// the caller cannot tell a left-out item from an added one.
void Archiver::addItem(const FileParamInfo& node, const std::function<void()>& add)
{
    for (;;) {
        try {
            add();
            return;
        } catch (const JobError& error) {
            // Other errors pass through even when a handler is set, so a "Job Is Stopped" thrown
            // inside `add` is not taken for a failed item.
            if (error.name != "Cannot Add Item To Archive" || !_itemFailureHandler)
                throw;
            if (_itemFailureHandler(node, error) == ItemFailure::LeaveOut)
                return;
        }
    }
}

void Archiver::postItemChanged(const std::string& itemName, std::uint64_t totalSize)
{
    NotificationCenter::defaultCenter().postNotification(
        archiving::kCompressedItemChangedNotification, this,
        {{archiving::kOverallTotalSizeKey, totalSize}, {archiving::kItemNameKey, itemName}});
}

void Archiver::postProgress(std::uint64_t bytesDone, std::uint64_t totalSize)
{
    // 50 of 200 bytes give 25.0. A total of zero gives 0.0 instead of a division by zero.
    double percent = totalSize ? static_cast<double>(bytesDone) * 100.0 / totalSize : 0.0;
    NotificationCenter::defaultCenter().postNotification(
        archiving::kUpdateCompressionProgressIndicatorNotification, this,
        {{archiving::kOverallTotalSizeKey, totalSize},
         {archiving::kPercentCompressedSizeKey, percent},
         {archiving::kBytesDoneKey, bytesDone}});
}

// Returns when nothing was requested or the user chose to go on, and otherwise leaves by a
// JobError whose name tells the caller which answer was given.
void Archiver::abortProc()
{
    // A request posted from another thread waits in this thread's queue.
    if (std::this_thread::get_id() == _notificationThread)
        RunLoop::current().runOnce(std::chrono::milliseconds(0));

    _isCancelClick = false;
    if (_isAbortCompression) {
        std::unique_ptr<CustomAlertController> alert;
        if (_isStopUploading) {
            alert = CustomAlertController::customAlertWithMessageText(
                "Abort uploading...  Do you want to delete the files and folders already "
                "uploaded?",
                "Delete", "Cancel", "Stop", "");
            alert->setReturnCodeForDefaultButton(alertcode::Delete, alertcode::Cancel,
                                                 alertcode::Stop);
        } else {
            alert = CustomAlertController::customAlertWithMessageText(
                "Abort uploading...  Are you sure you want to stop upload?", "Stop", "Cancel", "",
                "");
            alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::Cancel,
                                                 alertcode::None);
        }
        alert->setVisibleApplyToAll(false);
        switch (alert->runSheetModalForWindow(_parentWindow)) {
        case alertcode::Stop: {
            // The error code overload keeps a failed removal from replacing the JobError below.
            // The Delete answer leaves the archive file alone.
            std::error_code error;
            std::filesystem::remove(_archiveFilePath, error);
            _isStoppedCompression = true;
            throw JobError("Job Is Stopped", "");
        }
        case alertcode::Delete:
            _isStoppedCompression = true;
            throw JobError("Delete Files", "");
        case alertcode::Cancel:
            _isCancelClick = true;
            _wasCancelClicked = true;
            _isStoppedCompression = false;
            // Clearing the request keeps the next check from asking again.
            _isAbortCompression = false;
            return;
        default:
            return; // asked again at the next check
        }
    }
    // Reached only with no request pending, so a stop set through setIsStopped ends the job here
    // without a question.
    if (_isStoppedCompression)
        throw JobError("Stop Creating Archive File", "");
}
