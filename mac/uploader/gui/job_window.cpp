/*
 * Shows a job's progress in a window and puts the job's questions to the user, while the job
 * itself may run on another thread. QtJobWindow is the side the job calls: it stores what is new
 * in JobWindowShared and queues closures that look up the JobWindowView on the GUI thread. Those
 * closures share ownership of JobWindowShared, so they can still run after QtJobWindow is gone. In
 * the other direction, Stop calls the job directly under stopMutex, and a question holds the
 * asking thread until its dialog ends.
 */
#include "job_window.h"

#include "bundle.h"
#include "comment_panel_dialog.h"
#include "create_file_panel_dialog.h"
#include "custom_alert_dialog.h"
#include "proxy_login_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <future>
#include <mutex>

// What the job's thread and the GUI thread share.
struct JobWindowShared {
    std::mutex mutex;              // guards the fields below
    JobWindowView* view = nullptr; // set and cleared on the GUI thread
    JobDisplay latest;             // the newest display not yet shown
    bool updatePending = false;    // a refresh is queued and will show `latest`

    // The job's Stop, while the job can still be asked to stop. Its own lock: the Stop
    // button holds it while the job is called, so the job cannot go meanwhile.
    std::mutex stopMutex;
    std::function<void()> stop;
};

namespace {

// The progress bar counts in steps of a ten-thousandth: byte counts pass int's range.
constexpr int kProgressSteps = 10000;

bool onGuiThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// Runs `work` on the GUI thread after everything queued before it; false when the
// application is gone (a job outliving it at quit), and `work` is dropped.
template <class Work>
bool post(Work work)
{
    QCoreApplication* application = QCoreApplication::instance();
    return application &&
           QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

} // namespace

// --- JobWindowView ---

JobWindowView::JobWindowView(std::shared_ptr<JobWindowShared> shared)
    : QWidget(nullptr, Qt::Window), shared_(std::move(shared))
{
    setObjectName("jobWindow");
    setAttribute(Qt::WA_QuitOnClose, false);

    mUploadStatusText = makeField("mUploadStatusText");
    mCounterTextField = makeField("mCounterTextField");
    QFont bold = mUploadStatusText->font();
    bold.setBold(true);
    mUploadStatusText->setFont(bold);
    mCounterTextField->setFont(bold);

    mUploadingItemStatusText = makeField("mUploadingItemStatusText");
    mUploadingItemText = makeField("mUploadingItemText");
    mUploadingItemText->setTextInteractionFlags(Qt::NoTextInteraction);
    mUploadingItemText->setMinimumWidth(200);
    mPercentText = makeField("mPercentText");

    mUploadingIndicator = new QProgressBar;
    mUploadingIndicator->setObjectName("mUploadingIndicator");
    mUploadingIndicator->setTextVisible(false);
    mUploadingIndicator->setRange(0, kProgressSteps);
    mUploadingIndicator->setValue(0);

    mTimeRemainingLabel = new QLabel(tr("Time remaining:"));
    mTimeRemainingLabel->setObjectName("mTimeRemainingLabel");
    mTimeRemainingTextField = makeField("mTimeRemainingTextField");

    const std::string version = Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion");
    mApplicationVersion = new QLabel(tr("Version") + " " + QString::fromStdString(version));
    mApplicationVersion->setObjectName("mApplicationVersion");
    QFont small = mApplicationVersion->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    mApplicationVersion->setFont(small);

    mShowDetailsButton = new QPushButton(tr("Show Details"));
    mShowDetailsButton->setObjectName("mShowDetailsButton");
    mShowDetailsButton->setEnabled(false);
    mShowDetailsButton->setAutoDefault(false);
    mStopButton = new QPushButton(tr("Stop"));
    mStopButton->setObjectName("mStopButton");
    mStopButton->setAutoDefault(false);

    // The drawer: the short information or the server details, by "Hide Server Details".
    mUploadInfoView = new QWidget;
    mUploadInfoView->setObjectName("mUploadInfoView");
    mUploadFileTextField = makeField("mUploadFileTextField");
    mBytesUploadedTextField = makeField("mBytesUploadedTextField");
    mUploadingSpeedTextField = makeField("mUploadingSpeedTextField");
    auto* shortForm = new QFormLayout(mUploadInfoView);
    shortForm->addRow(tr("Upload file:"), mUploadFileTextField);
    shortForm->addRow(tr("Bytes uploaded:"), mBytesUploadedTextField);
    shortForm->addRow(tr("Uploading speed:"), mUploadingSpeedTextField);

    mDetailsUploafIndoView = new QWidget;
    mDetailsUploafIndoView->setObjectName("mDetailsUploafIndoView");
    mDConnectedToTextField = makeField("mDConnectedToTextField");
    mDUploadFileTextField = makeField("mDUploadFileTextField");
    mDUploadToTextField = makeField("mDUploadToTextField");
    mDBytesUploadedTextField = makeField("mDBytesUploadedTextField");
    mDUploadingSpeedTextField = makeField("mDUploadingSpeedTextField");
    auto* detailsForm = new QFormLayout(mDetailsUploafIndoView);
    detailsForm->addRow(tr("Connected to:"), mDConnectedToTextField);
    detailsForm->addRow(tr("Upload file:"), mDUploadFileTextField);
    detailsForm->addRow(tr("Upload to:"), mDUploadToTextField);
    detailsForm->addRow(tr("Bytes uploaded:"), mDBytesUploadedTextField);
    detailsForm->addRow(tr("Uploading speed:"), mDUploadingSpeedTextField);

    drawerContent_ = new QStackedWidget;
    drawerContent_->setObjectName("drawerContent");
    drawerContent_->addWidget(mUploadInfoView);
    drawerContent_->addWidget(mDetailsUploafIndoView);
    drawerContent_->setCurrentWidget(mDetailsUploafIndoView);
    mDetailsInfoDrawer = new QFrame;
    mDetailsInfoDrawer->setObjectName("mDetailsInfoDrawer");
    mDetailsInfoDrawer->setFrameShape(QFrame::StyledPanel);
    mDetailsInfoDrawer->setFrameShadow(QFrame::Sunken);
    auto* drawerLayout = new QVBoxLayout(mDetailsInfoDrawer);
    drawerLayout->addWidget(drawerContent_);
    mDetailsInfoDrawer->hide();

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(mUploadStatusText);
    statusRow->addWidget(mCounterTextField);
    statusRow->addStretch();
    auto* itemRow = new QHBoxLayout;
    itemRow->addWidget(mUploadingItemStatusText);
    itemRow->addWidget(mUploadingItemText, 1);
    itemRow->addWidget(mPercentText);
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(mTimeRemainingLabel);
    timeRow->addWidget(mTimeRemainingTextField, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(mApplicationVersion);
    buttonRow->addStretch();
    buttonRow->addWidget(mShowDetailsButton);
    buttonRow->addWidget(mStopButton);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(20, 16, 20, 14);
    main->addLayout(statusRow);
    main->addLayout(itemRow);
    main->addWidget(mUploadingIndicator);
    main->addLayout(timeRow);
    main->addSpacing(6);
    main->addLayout(buttonRow);
    main->addWidget(mDetailsInfoDrawer);
    // The window follows its contents' size hint, so it grows and shrinks as the drawer is shown
    // and hidden.
    main->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(460);

    connect(mStopButton, &QPushButton::clicked, this, &JobWindowView::stop);
    connect(mShowDetailsButton, &QPushButton::clicked, this, &JobWindowView::showDetails);
    showDisplay(display_);
}

JobWindowView::~JobWindowView()
{
    // The lock keeps view() and the queued closures from reading the pointer while it is cleared.
    // It may be null already, since ~QtJobWindow() takes it out before it schedules the deletion.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->view == this)
        shared_->view = nullptr;
}

QLabel* JobWindowView::makeField(const char* name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void JobWindowView::showDisplay(const JobDisplay& display)
{
    display_ = display;
    if (!display.jobName.empty())
        setWindowTitle(QString::fromStdString(display.jobName));

    mUploadStatusText->setText(QString::fromStdString(display.statusLabel));
    mCounterTextField->setText(QString::fromStdString(display.counter));
    mUploadingItemStatusText->setText(QString::fromStdString(display.itemStatus));
    mUploadingItemText->setText(QString::fromStdString(display.itemName));
    mPercentText->setText(QString::fromStdString(display.percentText));
    mPercentText->setVisible(!display.percentText.empty());

    if (display.progressIndeterminate) {
        // An empty range puts QProgressBar in its busy state, so the other branch has to restore
        // the real range before it sets a value.
        mUploadingIndicator->setRange(0, 0);
    } else {
        mUploadingIndicator->setRange(0, kProgressSteps);
        // A maximum of zero counts as no progress instead of a division by zero, and the clamp
        // keeps the bar in range: a share of 0.25 sets 2500, and 120 of 100 sets 10000.
        const double share =
            display.progressMaximum > 0 ? display.progressValue / display.progressMaximum : 0;
        mUploadingIndicator->setValue(
            static_cast<int>(std::clamp(share, 0.0, 1.0) * kProgressSteps));
    }
    mTimeRemainingTextField->setText(QString::fromStdString(display.timeRemaining));

    mShowDetailsButton->setEnabled(display.detailsEnabled);
    // A job that is over has nothing left to stop.
    mStopButton->setEnabled(running_ && display.status != jobtexts::kCompleted &&
                            display.status != jobtexts::kStopped);
    const QString bytes = QString::fromStdString(display.bytesText);
    const QString speed = QString::fromStdString(display.speedText);
    // The file being sent: the item named while uploading (while compressing the name is
    // the archive's entry, not a file on its way to the server).
    const bool uploading = display.status == jobtexts::kUploading;
    // Fields on the page not chosen keep their old texts; with server details hidden, the
    // connection and destination are not written at all. The file name changes only while
    // uploading, so after that phase the last one stays.
    if (display.hideServerDetails) {
        drawerContent_->setCurrentWidget(mUploadInfoView);
        mBytesUploadedTextField->setText(bytes);
        mUploadingSpeedTextField->setText(speed);
        if (uploading)
            mUploadFileTextField->setText(QString::fromStdString(display.itemName));
    } else {
        drawerContent_->setCurrentWidget(mDetailsUploafIndoView);
        mDBytesUploadedTextField->setText(bytes);
        mDUploadingSpeedTextField->setText(speed);
        mDConnectedToTextField->setText(QString::fromStdString(display.connectedTo));
        mDUploadToTextField->setText(QString::fromStdString(display.uploadTo));
        if (uploading)
            mDUploadFileTextField->setText(QString::fromStdString(display.itemName));
    }
}

bool JobWindowView::isDetailsShown() const
{
    // isHidden() gives the drawer's own setting, whereas isVisible() would also be false while the
    // window around it is not on screen.
    return !mDetailsInfoDrawer->isHidden();
}

void JobWindowView::showDetails()
{
    const bool open = !isDetailsShown();
    mDetailsInfoDrawer->setVisible(open);
    mShowDetailsButton->setText(open ? tr("Hide Details") : tr("Show Details"));
}

// showDisplay() disables Stop while running_ is unset, so the button is worked out again here from
// the last display. One that already reports an end keeps it disabled.
void JobWindowView::jobStarted(const QString& jobName)
{
    running_ = true;
    mStopButton->setEnabled(display_.status != jobtexts::kCompleted &&
                            display_.status != jobtexts::kStopped);
    if (!jobName.isEmpty())
        setWindowTitle(jobName);
    show();
    raise();
    activateWindow();
}

void JobWindowView::jobEnded()
{
    // Must come before close(): closeEvent() refuses to close and asks the job to stop as long as
    // running_ is set.
    running_ = false;
    mStopButton->setEnabled(false);
    close();
}

// Holds stopMutex through the call, so jobEnded() and ~QtJobWindow() wait until the job's stop()
// has returned. That stop() must therefore neither make nor wait for a call here that clears the
// callback: the mutex is not recursive.
void JobWindowView::stop()
{
    std::lock_guard<std::mutex> lock(shared_->stopMutex);
    if (shared_->stop)
        shared_->stop();
}

void JobWindowView::closeEvent(QCloseEvent* event)
{
    if (running_) {
        event->ignore();
        stop();
        return;
    }
    QWidget::closeEvent(event);
}

// --- QtJobWindow ---

QtJobWindow::QtJobWindow() : shared_(std::make_shared<JobWindowShared>())
{
    // Widgets belong to the GUI thread. Asked for from another thread, the view exists only once
    // the queue gets to it; closures posted later come behind this one and so find it.
    auto make = [shared = shared_] {
        auto* view = new JobWindowView(shared);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->view = view;
    };
    if (onGuiThread())
        make();
    else
        post(make);
}

// Dropping the callback first waits for a Stop in progress and keeps later ones from reaching the
// job. The view goes by way of the queue, behind displays already posted; swapping the pointer out
// makes anything queued afterwards find no window.
QtJobWindow::~QtJobWindow()
{
    {
        std::lock_guard<std::mutex> lock(shared_->stopMutex);
        shared_->stop = nullptr;
    }
    post([shared = shared_] {
        JobWindowView* view = nullptr;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            std::swap(view, shared->view);
        }
        if (view)
            view->deleteLater();
    });
}

// Only a snapshot: the view is deleted on the GUI thread, so only that thread may use the pointer
// after the lock is released.
JobWindowView* QtJobWindow::view() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->view;
}

// Hands over the newest display without waiting for the GUI. Displays are merged: if five arrive
// before the queue is served, one refresh is posted and it shows the fifth.
void QtJobWindow::jobDisplayChanged(const JobDisplay& display)
{
    if (display.status == jobtexts::kCompleted || display.status == jobtexts::kStopped) {
        // Past this point the job does not stop any more, and it goes soon after.
        std::lock_guard<std::mutex> lock(shared_->stopMutex);
        shared_->stop = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->latest = display;
        if (shared_->updatePending)
            return; // the queued refresh will show this one
        shared_->updatePending = true;
    }
    post([shared = shared_] {
        JobDisplay display;
        JobWindowView* view = nullptr;
        {
            // Copying and clearing the flag under one lock loses nothing: a display that comes
            // later finds the flag down and posts a refresh of its own. The lock is released
            // before the widgets are touched, so the job does not wait for drawing.
            std::lock_guard<std::mutex> lock(shared->mutex);
            display = shared->latest;
            shared->updatePending = false;
            view = shared->view;
        }
        if (view)
            view->showDisplay(display);
    });
}

void QtJobWindow::jobStarted(JobController& job)
{
    {
        std::lock_guard<std::mutex> lock(shared_->stopMutex);
        // Holds the job by reference, so the job must stay alive until the callback is cleared.
        shared_->stop = [&job] { job.stop(); };
    }
    // The name is copied here, on the caller's thread, because the job may be gone when the
    // closure runs.
    post([shared = shared_, name = QString::fromStdString(job.jobName())] {
        std::unique_lock<std::mutex> lock(shared->mutex);
        JobWindowView* view = shared->view;
        lock.unlock();
        if (view)
            view->jobStarted(name);
    });
}

// The callback is cleared before this returns, so a later Stop cannot reach the job; the window
// closes afterwards, when the queue gets there.
void QtJobWindow::jobEnded(const JobOutcome&)
{
    {
        std::lock_guard<std::mutex> lock(shared_->stopMutex);
        shared_->stop = nullptr;
    }
    post([shared = shared_] {
        std::unique_lock<std::mutex> lock(shared->mutex);
        JobWindowView* view = shared->view;
        lock.unlock();
        if (view)
            view->jobEnded();
    });
}

// Shows a dialog on the job window and returns its result code, or `unanswered` when there is no
// window or application to ask with. On the GUI thread it runs the dialog's own loop; from another
// thread it queues the dialog and sleeps on a future. makeDialog runs on the GUI thread in both
// cases, and since the caller is held until the answer, it may refer to the caller's objects.
int QtJobWindow::ask(std::function<QDialog*(QWidget* parent)> makeDialog, int unanswered)
{
    if (onGuiThread()) {
        // Asked on the GUI thread itself: the view may still be queued, and the dialog's
        // own loop waits for the answer.
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        JobWindowView* parent = view();
        if (!parent)
            return unanswered;
        std::unique_ptr<QDialog> dialog(makeDialog(parent));
        return dialog->exec();
    }

    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> future = answer->get_future();
    const bool posted = post([shared = shared_, makeDialog = std::move(makeDialog), answer,
                              unanswered] {
        JobWindowView* parent = nullptr;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            parent = shared->view;
        }
        if (!parent) {
            answer->set_value(unanswered);
            return;
        }
        QDialog* dialog = makeDialog(parent);
        // Answered once: by a button, or (when the window goes first) as unanswered.
        auto settled = std::make_shared<bool>(false);
        // The finished signal carries the code given to done(). Since deleteLater() then leads to
        // destroyed as well, `settled` stops the second handler: setting a promise twice throws.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer, settled](int code) {
            if (!*settled) {
                *settled = true;
                answer->set_value(code);
            }
            dialog->deleteLater();
        });
        // Reached with the question still open when the job window is deleted and takes its child
        // dialog along; without this the asking thread would go on waiting.
        QObject::connect(dialog, &QObject::destroyed, [answer, settled, unanswered] {
            if (!*settled) {
                *settled = true;
                answer->set_value(unanswered);
            }
        });
        // open() returns at once, so the GUI thread goes on serving its queue while the asking
        // thread does the waiting.
        dialog->open();
    });
    if (!posted)
        return unanswered;
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The application ended with the question still queued.
        return unanswered;
    }
}

// The fallback code is worked out before the dialog exists, as an argument of ask().
// CustomAlertDialog::done() writes the apply-to-all choice before the dialog reports that it
// finished, so the caller can read it from the alert as soon as this returns.
int QtJobWindow::runAlertSheet(CustomAlertController& alert)
{
    return ask([&alert](QWidget* parent) { return new CustomAlertDialog(alert, parent); },
               // As with no window at all: Stop where a button offers it, else nothing.
               alert.runSheetModalForWindow(nullptr));
}

// panel.stop() is called ahead of the dialog, for the code that stands for no answer, so it must
// leave the panel fit to be shown. The same holds for cancel() in runProxyLoginSheet().
int QtJobWindow::runCreateFilePanelSheet(CreateFilePanelController& panel)
{
    return ask([&panel](QWidget* parent) { return new CreateFilePanelDialog(panel, parent); },
               panel.stop());
}

int QtJobWindow::runProxyLoginSheet(ProxyLoginWindowController& panel)
{
    return ask([&panel](QWidget* parent) { return new ProxyLoginDialog(panel, parent); },
               panel.cancel());
}

int QtJobWindow::runCommentPanelSheet(CopyInstructionsDataSource& panel)
{
    return ask([&panel](QWidget* parent) { return new CommentPanelDialog(panel, parent); },
               CopyInstructionsDataSource::kCancel);
}
