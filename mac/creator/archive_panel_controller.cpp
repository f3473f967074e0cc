/*
 * Runs one package build at a time on a worker thread and turns progress notifications into
 * numbers for the bar. The path is set and the panel reset before startArchiving; the build then
 * hands in its archiver, and threadWillTerminate cleans up once the build returns. Cancel and the
 * getters may come from another thread than the notifications, so one mutex guards the path, the
 * archiver and the numbers. It is released before the view is called, since a view that reads a
 * getter back would block on it.
 */
#include "archive_panel_controller.h"

#include "archiver.h"
#include "notification_center.h"

#include <cstdint>
#include <filesystem>

namespace creator {

namespace {

// A key without a value counts as 0 and so adds nothing to the sums.
template <class T>
double numberOf(const Notification& notification, const std::string& key)
{
    const T* value = notification.info<T>(key);
    return value ? static_cast<double>(*value) : 0.0;
}

} // namespace

ArchivePanelController::ArchivePanelController(ArchivePanelView* view) : view_(view)
{
    // Handled on the posting thread, the build's: the bar follows the archiver at once.
    auto& center = NotificationCenter::defaultCenter();
    center.addObserverOnPostingThread(this, archiving::kCompressedItemChangedNotification, nullptr,
                                      [this](const Notification& n) { compressedItemChanged(n); });
    center.addObserverOnPostingThread(
        this, archiving::kUpdateCompressionProgressIndicatorNotification, nullptr,
        [this](const Notification& n) { updateCompressionProgress(n); });
    center.addObserverOnPostingThread(
        this, kClassicProgressNotification, nullptr,
        [this](const Notification& n) { updateClassicCompressionProgress(n); });
}

ArchivePanelController::~ArchivePanelController()
{
    // The build thread uses this object until it ends, so it is joined before anything is taken
    // down.
    waitUntilEnded();
    NotificationCenter::defaultCenter().removeObserver(this);
}

void ArchivePanelController::setArchiveFilePath(std::string path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    archiveFilePath_ = std::move(path);
}

std::string ArchivePanelController::archiveFilePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return archiveFilePath_;
}

void ArchivePanelController::showArchivingPanel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progressValue_ = 0;
        indicatorMaximum_ = 0;
    }
    if (view_)
        view_->setIndicatorRange(0, 0);
    setValue(0);
}

void ArchivePanelController::startArchiving(std::function<void(ArchivePanelController&)> build)
{
    // Assigning to a std::thread that is still joinable terminates the process, and a finished
    // thread stays joinable until joined, so the earlier build is joined first.
    waitUntilEnded();
    running_ = true;
    thread_ = std::thread([this, build = std::move(build)] {
        build(*this);
        threadWillTerminate();
    });
}

void ArchivePanelController::waitUntilEnded()
{
    // A call from the build thread itself returns at once, because a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void ArchivePanelController::setMaxValue(double maximum)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        indicatorMaximum_ = maximum;
    }
    if (view_)
        view_->setIndicatorRange(0, maximum);
}

void ArchivePanelController::setArchiver(std::shared_ptr<Archiver> archiver)
{
    std::lock_guard<std::mutex> lock(mutex_);
    archiver_ = std::move(archiver);
    // A Cancel that came before the archive stage stops this archiver at its first check,
    // rather than letting a package be written only to be removed.
    if (archiver_ && isStopped_)
        archiver_->setIsStopped(true);
}

void ArchivePanelController::showBuildFailure(const std::string& message,
                                              const std::string& information)
{
    if (view_)
        view_->showBuildFailure(message, information);
}

void ArchivePanelController::onCancelArchiving()
{
    // The lock shared with setArchiver covers both orders: an archiver already held is stopped
    // here, and one that arrives later finds the flag set.
    std::lock_guard<std::mutex> lock(mutex_);
    isStopped_ = true;
    if (archiver_)
        archiver_->setIsStopped(true);
}

void ArchivePanelController::compressedItemChanged(const Notification& notification)
{
    std::lock_guard<std::mutex> lock(mutex_);
    progressValue_ += numberOf<std::uint64_t>(notification, archiving::kOverallTotalSizeKey);
}

void ArchivePanelController::updateCompressionProgress(const Notification& notification)
{
    // progressValue_ already includes the current item's full size, so that is taken off before
    // its done bytes are added. With items of 100 and 50 bytes and 20 done of the second, the bar
    // shows 150 - 50 + 20 = 120.
    double value;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The bytes of every finished item plus those done of the current one.
        value = progressValue_ -
                numberOf<std::uint64_t>(notification, archiving::kOverallTotalSizeKey) +
                numberOf<std::uint64_t>(notification, archiving::kBytesDoneKey);
    }
    setValue(value);
}

void ArchivePanelController::updateClassicCompressionProgress(const Notification& notification)
{
    // The archiving program runs on its own: the bar is shown full.
    const double size = numberOf<double>(notification, kClassicSizeKey);
    setMaxValue(size);
    setValue(size);
}

double ArchivePanelController::progressValue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return progressValue_;
}

double ArchivePanelController::indicatorValue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return indicatorValue_;
}

double ArchivePanelController::indicatorMaximum() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return indicatorMaximum_;
}

void ArchivePanelController::setValue(double value)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        indicatorValue_ = value;
    }
    if (view_)
        view_->setIndicatorValue(value);
}

void ArchivePanelController::threadWillTerminate()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // No archive stays open behind a finished build.
        archiver_.reset();
        // Reading and clearing the flag in one step lets the next build start uncancelled. The
        // archiver was let go just before, so a last reference finishes its file ahead of the
        // removal.
        if (isStopped_.exchange(false)) {
            // After Cancel no package remains, whatever the build got to write.
            std::error_code ignored;
            // The error_code form does not throw; an exception leaving the thread's function would
            // terminate the process.
            std::filesystem::remove(archiveFilePath_, ignored);
        }
    }
    // Cleared before the view is told, so isRunning is already false inside buildDidEnd.
    running_ = false;
    if (view_)
        view_->buildDidEnd();
}

} // namespace creator
