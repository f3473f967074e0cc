// One upload request: the files and folders handed over at one time. A job runs on a
// worker thread of its own the fixed sequence: connect and log in, check the destination
// folder, scan, collect comments, compress, upload, send the e-mail notification, report
// the end. It works on its own copy of the settings. What it shows goes to its JobWindow
// (the Qt job window, the terminal, or a test) as a JobDisplay; its questions go there too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "copy_instructions_data_source.h"
#include "create_file_panel_controller.h"
#include "file_param_info.h"
#include "ftp_file_transfer.h"
#include "job_texts.h"
#include "preferences.h"
#include "proxy_login_window_controller.h"
#include "sheet_window.h"

struct Notification;

// What the job window shows.
struct JobDisplay {
    std::string jobName;
    int status = jobtexts::kNew;
    std::string statusLabel;    // "Items remaining to be uploaded:"
    std::string itemStatus;     // "Uploading:"
    std::string itemName;
    std::string counter;        // items remaining (or done, while deleting)
    std::string percentText;    // "(12.50 %)" while compressing
    double progressValue = 0;
    double progressMaximum = 0;
    bool progressIndeterminate = false;
    std::string bytesText;      // "12.00 KB of 40.00 KB"
    std::string speedText;
    std::string timeRemaining;
    std::string connectedTo;    // the host, unless server details are hidden
    std::string uploadTo;       // the remote folder of the item being sent
    bool detailsEnabled = false;
    bool hideServerDetails = false;
};

class JobController;

class JobWindow : public SheetWindow, public CommentPanelWindow {
public:
    // Called on the job's thread after every change.
    virtual void jobDisplayChanged(const JobDisplay& display) = 0;
    // executeJob: the job is made (show the window; its Stop button calls job.stop()), and
    // the job is over (close the window). The job is destroyed after jobEnded returns, so
    // the window must not call it from then on.
    virtual void jobStarted(JobController&) {}
    virtual void jobEnded(const struct JobOutcome&) {}
};

// How a job ended.
struct JobOutcome {
    int status = jobtexts::kNew;      // kCompleted or kStopped
    std::string errorName;            // the job error that ended it ("Job Is Completed", ...)
    std::string reason;
    // What the job left out, each "name (why)", in the order it happened.
    std::vector<std::string> notSent;
    // The job ran to its end (items may still have been left out).
    bool completed() const { return errorName == "Job Is Completed"; }
    // Every item arrived.
    bool allSent() const { return completed() && notSent.empty(); }
};

class JobController : public UploadJob {
public:
    // Keeps a proxy login the user asked to save (in the application's settings).
    using SaveProxyLogin = std::function<void(bool isAutoProxy, const std::string& login,
                                              const std::string& password)>;

    // A job with a copy of `settings`, number `jobNumber`, showing on `window` (may be
    // null: every question is then answered as stopping). Made on the job's thread.
    JobController(const SendaloPreferences& settings, unsigned jobNumber, JobWindow* window,
                  SaveProxyLogin saveProxyLogin = {});
    ~JobController() override;
    JobController(const JobController&) = delete;
    JobController& operator=(const JobController&) = delete;

    // The job's thread body: a job for the paths, run to its end.
    static JobOutcome executeJob(const std::vector<std::string>& paths,
                                 const SendaloPreferences& settings, unsigned jobNumber,
                                 JobWindow* window, SaveProxyLogin saveProxyLogin = {});

    // The pipeline, on the job's thread.
    JobOutcome sendFiles(const std::vector<std::string>& paths);

    // The steps.
    // Numbers in the settings that cannot be used (settingsProblem): an alert, then the
    // job ends with "Invalid Settings".
    void refuseUnusableSettings();
    void setFileList(const std::vector<std::string>& paths);
    void setComments();
    void archiveFiles();
    void sendEMailNotification();
    FileParamInfoPtr _createCommentFile();
    // The end-of-job alert; 4 when the job is over.
    int processException(const JobError& error);

    // The Stop button, Ctrl-C; safe from any thread, also before the job has connected.
    // While scanning, compressing or uploading the worker asks whether to stop; in any
    // other step (connecting, logging in, checking the path, mailing, deleting) there is
    // nothing to ask: what the job waits for is given up at once and it ends as stopped.
    void stop();

    // UploadJob
    const SendaloPreferences& jobPreferences() const override { return _currentPreferences; }
    SheetWindow* jobWindow() override { return _window; }
    ProxyLoginWindowController& proxyLoginWindowController() override { return _proxyLogin; }
    void dumpLog(const std::string& text, int level) override;
    void setJobStatus(int status) override;
    void setBeginTransferTime(double secondsSince1970) override { _beginTime = secondsSince1970; }
    void itemNotSent(const std::string& name, const std::string& reason) override;
    void saveProxyLogin(bool isAutoProxy, const std::string& login,
                        const std::string& password) override;

    int jobStatus() const { return _jobStatus; }
    const std::string& jobName() const { return _display.jobName; }
    const JobDisplay& display() const { return _display; }
    const std::vector<FileParamInfoPtr>& items() const { return _listOfFileParamInfo; }
    const std::vector<FileParamInfoPtr>& files() const { return _listOfFiles; }
    // What the job left out so far, each "name (why)".
    const std::vector<std::string>& notSent() const { return _notSent; }
    std::uint64_t transferSize() const { return _transferSize; }
    double transferedSize() const { return _transferedSize; }
    int transferItemsCount() const { return _transferItemsCount; }
    int transferedItemsCount() const { return _transferedItemsCount; }
    FTPFileTransfer& ftpFileTransfer() { return *_ftpFileTransfer; }
    CreateFilePanelController& createFilePanelController() { return _createFilePanel; }
    CopyInstructionsDataSource& copyInstructionsDataSource() { return _copyInstructions; }

private:
    void observe(const std::string& name, void (JobController::*handler)(const Notification&));
    void fileDidAdded(const Notification& n);
    void itemIsLeftOut(const Notification& n);
    void updateProgressIndicator(const Notification& n);
    void updateCompressionProgress(const Notification& n);
    void uploadedItemChanged(const Notification& n);
    void compressedItemChanged(const Notification& n);
    void itemIsUploaded(const Notification& n);
    void itemIsDeleted(const Notification& n);
    void refreshTransferTexts();
    void showCounter(int value);
    void displayChanged();
    // What a scanned file costs the upload as planned (before any per-file archive).
    std::uint64_t plannedSizeOf(const FileParamInfo& file) const;
    std::string askName(const std::string& proposed, const std::string& title,
                        const std::string& extension);

    SendaloPreferences _currentPreferences;
    JobWindow* _window;
    SaveProxyLogin _saveProxyLogin;
    std::unique_ptr<FTPFileTransfer> _ftpFileTransfer;
    std::vector<FileParamInfoPtr> _listOfFileParamInfo;
    std::vector<FileParamInfoPtr> _listOfFiles;
    std::vector<std::string> _notSent;
    std::vector<FileParamInfoPtr> _leftOutItems;
    std::thread::id _notificationThread;
    std::uint64_t _transferSize = 0;
    double _transferedSize = 0;
    int _transferItemsCount = 0;
    int _transferedItemsCount = 0;
    double _compressCoeficient = 1.0;
    double _progressValue = 0;
    const FileParamInfo* _currentItem = nullptr; // the item being sent, and the progress
    double _progressAtItemStart = 0;             // when its first attempt began
    double _currentItemCost = 0;                 // the bytes it is counted for in the total
    double _beginTime = 0;
    std::atomic<int> _jobStatus{jobtexts::kNew};
    // Orders stop() against status changes, so that a stop is acted on in the step that
    // sees it. Guards the two flags below.
    std::mutex _stopMutex;
    bool _stopRequested = false; // a stop without a question: the job ends at the next step
    bool _isMailing = false;
    std::atomic<bool> _mailAborted{false};
    JobDisplay _display;
    ProxyLoginWindowController _proxyLogin;
    CreateFilePanelController _createFilePanel;
    CopyInstructionsDataSource _copyInstructions;
    bool _listeningForFiles = false;
};
