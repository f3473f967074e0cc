// The build progress panel's logic: it runs one package build on a thread of its own,
// turns the archivers' notifications into the bar's value, stops the archiver on Cancel
// and removes the package of a cancelled build. What it shows goes to an
// ArchivePanelView (the Qt sheet, or the command line's text).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class Archiver;
struct Notification;

namespace creator {

// Posted when the Classic Mac OS archiving program has been launched; its user
// information holds the working copy's size in bytes (double) under "OverallTotalSize".
inline const std::string kClassicProgressNotification =
    "UpdateClassicCompressionProgressIndicatorNotification";
inline const std::string kClassicSizeKey = "OverallTotalSize";

class ArchivePanelView {
public:
    virtual ~ArchivePanelView() = default;
    // The bar; called on the build thread as well as on the panel's.
    virtual void setIndicatorRange(double minimum, double maximum) = 0;
    virtual void setIndicatorValue(double value) = 0;
    // The build failed: the alert "Cannot create new Uploader" with the error's name and
    // reason. Called on the build thread; returns once the alert is answered.
    virtual void showBuildFailure(const std::string& message, const std::string& information) = 0;
    // The build thread is ending (called on it): the modal run ends, the panel closes.
    virtual void buildDidEnd() = 0;
};

class ArchivePanelController {
public:
    explicit ArchivePanelController(ArchivePanelView* view = nullptr);
    // Waits for a build still running, then stops listening.
    ~ArchivePanelController();
    ArchivePanelController(const ArchivePanelController&) = delete;
    ArchivePanelController& operator=(const ArchivePanelController&) = delete;

    // The package the next build writes (set before the build, read by the builders).
    void setArchiveFilePath(std::string path);
    std::string archiveFilePath() const;

    // A new build: the bar at 0 and the progress sum cleared.
    void showArchivingPanel();
    // Starts `build` on a new thread with this panel; threadWillTerminate runs when it ends.
    void startArchiving(std::function<void(ArchivePanelController&)> build);
    // Blocks until the build thread has ended (the command line's modal run).
    void waitUntilEnded();
    bool isRunning() const { return running_; }

    // From the build.
    void setMaxValue(double maximum);
    void setArchiver(std::shared_ptr<Archiver> archiver);
    void showBuildFailure(const std::string& message, const std::string& information);

    // Cancel: the flag, and the held archiver's stop flag under the lock.
    void onCancelArchiving();
    bool isStopped() const { return isStopped_; }

    // The archivers' notifications (registered for on creation; public for the tests).
    void compressedItemChanged(const Notification& notification);
    void updateCompressionProgress(const Notification& notification);
    void updateClassicCompressionProgress(const Notification& notification);

    double progressValue() const;
    double indicatorValue() const;
    double indicatorMaximum() const;

private:
    void threadWillTerminate();
    void setValue(double value);

    ArchivePanelView* view_;
    mutable std::mutex mutex_; // the path, the archiver and the bar's numbers
    std::string archiveFilePath_;
    std::shared_ptr<Archiver> archiver_;
    double progressValue_ = 0;
    double indicatorValue_ = 0;
    double indicatorMaximum_ = 0;
    std::atomic<bool> isStopped_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace creator
