// The window of one job. The job runs on a worker thread and makes its QtJobWindow there;
// every JobWindow call arrives on that thread. The window itself (JobWindowView, a
// QWidget) lives on the GUI thread: what the job shows is carried there queued, progress
// coalesced so that a fast upload cannot flood the event queue, and a question (alert,
// name panel, proxy login, comment panel) opens as a window-modal dialog on the job
// window (the Cocoa sheet) while the worker waits for the answer.
#pragma once

#include <QWidget>

#include <memory>

#include "job_controller.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QDialog;

struct JobWindowShared;

class JobWindowView : public QWidget {
    Q_OBJECT
public:
    explicit JobWindowView(std::shared_ptr<JobWindowShared> shared);
    ~JobWindowView() override;

    // What the window shows now.
    const JobDisplay& display() const { return display_; }
    void showDisplay(const JobDisplay& display);
    bool isDetailsShown() const;
    bool isRunning() const { return running_; }

    void jobStarted(const QString& jobName);
    // The job is over: the Stop button goes grey and the window closes.
    void jobEnded();

public slots:
    // The Stop button: asks the job to stop (the question comes from the job's thread).
    void stop();
    // The details drawer: closes when open, else opens below the window.
    void showDetails();

protected:
    // Closing the window of a running job is a Stop request; the job ends it.
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* makeField(const char* name);

    std::shared_ptr<JobWindowShared> shared_;
    JobDisplay display_;
    bool running_ = false;

    QLabel* mUploadStatusText = nullptr;
    QLabel* mCounterTextField = nullptr;
    QLabel* mUploadingItemStatusText = nullptr;
    QLabel* mUploadingItemText = nullptr;
    QLabel* mPercentText = nullptr;
    QProgressBar* mUploadingIndicator = nullptr;
    QLabel* mTimeRemainingLabel = nullptr;
    QLabel* mTimeRemainingTextField = nullptr;
    QLabel* mApplicationVersion = nullptr;
    QPushButton* mShowDetailsButton = nullptr;
    QPushButton* mStopButton = nullptr;
    QFrame* mDetailsInfoDrawer = nullptr;
    QStackedWidget* drawerContent_ = nullptr;
    QWidget* mUploadInfoView = nullptr;
    QWidget* mDetailsUploafIndoView = nullptr;
    QLabel* mUploadFileTextField = nullptr;
    QLabel* mBytesUploadedTextField = nullptr;
    QLabel* mUploadingSpeedTextField = nullptr;
    QLabel* mDConnectedToTextField = nullptr;
    QLabel* mDUploadFileTextField = nullptr;
    QLabel* mDUploadToTextField = nullptr;
    QLabel* mDBytesUploadedTextField = nullptr;
    QLabel* mDUploadingSpeedTextField = nullptr;
};

class QtJobWindow : public JobWindow {
public:
    // Made on any thread while the QApplication runs; the view is made on the GUI thread
    // (at once when this is the GUI thread, else as the next thing it does).
    QtJobWindow();
    // The view goes with it (on the GUI thread).
    ~QtJobWindow() override;
    QtJobWindow(const QtJobWindow&) = delete;
    QtJobWindow& operator=(const QtJobWindow&) = delete;

    int runAlertSheet(CustomAlertController& alert) override;
    int runCreateFilePanelSheet(CreateFilePanelController& panel) override;
    int runProxyLoginSheet(ProxyLoginWindowController& panel) override;
    int runCommentPanelSheet(CopyInstructionsDataSource& panel) override;
    void jobDisplayChanged(const JobDisplay& display) override;
    void jobStarted(JobController& job) override;
    void jobEnded(const JobOutcome& outcome) override;

    // The view, for the GUI thread only; nullptr before it is made and after it went.
    JobWindowView* view() const;

private:
    // Opens the dialog `makeDialog` builds on the view and waits for its code;
    // `unanswered` when the view is gone before the user could answer.
    int ask(std::function<QDialog*(QWidget* parent)> makeDialog, int unanswered);

    std::shared_ptr<JobWindowShared> shared_;
};
