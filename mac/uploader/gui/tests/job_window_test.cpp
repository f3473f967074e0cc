// The job window fed from a job's thread, offscreen: displays made on the worker reach the
// window (the last one wins however many come), questions open as window-modal dialogs
// while the worker waits for the answer, a window that goes answers as Stop, and the Stop
// button reaches the job until the job is over.
#include "job_window.h"

#include "comment_panel_dialog.h"
#include "create_file_panel_dialog.h"
#include "custom_alert_dialog.h"
#include "notification_center.h"
#include "proxy_login_dialog.h"

#include "archiver.h"
#include "gui_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <atomic>
#include <condition_variable>
#include <thread>

// moc would take a using-directive's namespace for the test class's own.
using guitest::TestBundle;
using guitest::forgetScreenshots;
using guitest::saveScreenshot;
using guitest::verifyScreenshots;
using guitest::waitForWindow;
using guitest::tick;

namespace {

// These names must match the ones the tests pass to saveScreenshot. The list goes to
// forgetScreenshots before the first test and to verifyScreenshots after the last, so a picture
// added to a test needs its name here too.
const QStringList kScreenshotNames = {
    "job_window_scanning.png",   "job_window_uploading.png", "job_window_details.png",
    "job_window_short_info.png", "job_window_alert.png",     "job_window_name_panel.png",
};

// Searches the whole tree under `parent` by object name and type. A widget of another type counts
// as missing: the result is then null, and the warning tells which name was asked for.
template <class T> T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        qWarning("no %s", name);
    return found;
}

// A missing label gives a marker such as "<no mCounterTextField>" in place of its text, so the
// comparison fails with the label's name in the message.
QString text(QWidget* window, const char* label)
{
    auto* found = child<QLabel>(window, label);
    return found ? found->text() : QString("<no %1>").arg(label);
}

// A point both threads pass: the worker waits for the main thread, the main thread keeps
// its event loop running while it waits for the worker.
class Gate {
public:
    // A gate opens once and stays open, so it does not matter which side gets there first. The
    // flag changes under the mutex, which keeps a worker from missing the change between its check
    // and its sleep.
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The worker's side.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a gate that was opened before the wait began, and also wakeups
        // without a cause. The lock is released while the worker sleeps, so open() can take it.
        changed_.wait(lock, [this] { return open_; });
    }
    // The GUI thread's side.
    bool waitProcessingEvents()
    {
        // Polls the flag between rounds of the event loop. Blocking on the condition variable here
        // would stop the events through which the worker's calls reach the window. After 60
        // seconds the result is false, so the test fails instead of hanging.
        return QTest::qWaitFor([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return open_;
        }, 60000);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// `sent` is in bytes out of 40960, which is 40 KB. Just the progress value and the byte text
// follow it: 20480 gives "20.00 KB of 40.00 KB", half of the bar. The other fields are fixed, so
// the tests can compare them literally.
JobDisplay uploadingDisplay(double sent)
{
    JobDisplay display;
    display.jobName = "Upload 3";
    display.status = jobtexts::kUploading;
    display.statusLabel = "Items remaining to be uploaded:";
    display.itemStatus = "Uploading:";
    display.itemName = "photo.jpg";
    display.counter = "2";
    display.progressMaximum = 40960;
    display.progressValue = sent;
    display.bytesText = QString::asprintf("%4.2f KB of 40.00 KB", sent / 1024).toStdString();
    display.speedText = "4.00 KB per second";
    display.timeRemaining = "1 min 1 sec";
    display.connectedTo = "ftp.example.com";
    display.uploadTo = "/incoming/photos";
    display.detailsEnabled = true;
    return display;
}

} // namespace

// Apart from the Stop button test, each test plays two threads: a worker in the job's role calls
// QtJobWindow, while the test itself is the GUI thread and inspects or clicks the JobWindowView.
// The GUI thread waits with qWaitFor, which keeps events running, and joins a worker only after
// seeing that its work is done. Joining earlier would block the event loop that the worker may
// depend on.
class JobWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { forgetScreenshots(kScreenshotNames); }
    void cleanupTestCase() { verifyScreenshots(kScreenshotNames); }

    // The gates fix the order: the scanning display is checked before the worker sends uploads,
    // the uploads are sent before the window is checked again, and the QtJobWindow lives until
    // those checks are over.
    void displaysFromTheJobThreadReachTheWindow()
    {
        // Atomic because the worker writes the pointer while the GUI thread polls it.
        std::atomic<QtJobWindow*> made{nullptr};
        Gate scanningShown, uploadsSent, windowChecked, windowGone;
        std::thread worker([&] {
            auto window = std::make_unique<QtJobWindow>();
            // Published only after the constructor has returned, so the GUI thread cannot see a
            // half-built window.
            made = window.get();
            JobDisplay scanning;
            scanning.jobName = "Upload 3";
            scanning.status = jobtexts::kScanning;
            scanning.statusLabel = "Scanning files and folders:";
            scanning.counter = "0";
            scanning.progressIndeterminate = true;
            window->jobDisplayChanged(scanning);
            scanningShown.wait();
            // As fast as an upload on loopback reports: the window shows the last.
            for (int step = 0; step <= 2000; ++step)
                window->jobDisplayChanged(uploadingDisplay(step * 10.24));
            // Opens after the last call, 2000 * 10.24 = 20480 bytes. That tells the GUI thread
            // that the displays were sent, not that the view has them.
            uploadsSent.open();
            windowChecked.wait();
            window.reset();
            windowGone.open();
        });

        // The pointer is tested before view() is called on it, and the view is waited for as well,
        // because the window is made on the worker while the widget belongs to the GUI thread.
        QVERIFY(QTest::qWaitFor([&] { return made && made.load()->view(); }, 60000));
        // A QPointer turns null when the view is deleted, which the last check of this test relies
        // on.
        QPointer<JobWindowView> view = made.load()->view();
        view->show();
        QVERIFY(QTest::qWaitFor([&] { return view->display().status == jobtexts::kScanning; },
                                60000));
        QCOMPARE(view->windowTitle(), QString("Upload 3"));
        auto* bar = child<QProgressBar>(view, "mUploadingIndicator");
        QCOMPARE(bar->maximum(), 0); // indeterminate
        QCOMPARE(text(view, "mUploadStatusText"), QString("Scanning files and folders:"));
        QCOMPARE(text(view, "mCounterTextField"), QString("0"));
        QVERIFY(!child<QPushButton>(view, "mShowDetailsButton")->isEnabled());
        QVERIFY(saveScreenshot(view, "job_window_scanning.png"));
        // Until this line the worker is held back, so no upload display can replace the scanning
        // one while it is being checked.
        scanningShown.open();

        QVERIFY(uploadsSent.waitProcessingEvents());
        // Waits for the final value, since displays may still be on their way when the gate opens.
        // The checks below would otherwise see an earlier step.
        QVERIFY(QTest::qWaitFor([&] { return view->display().progressValue == 20480; }, 60000));
        // The bar has a fixed scale of 10000 whatever the byte total is: 20480 of 40960 is half,
        // so its value is 5000.
        QCOMPARE(bar->maximum(), 10000);
        QCOMPARE(bar->value(), 5000);
        QCOMPARE(text(view, "mUploadStatusText"), QString("Items remaining to be uploaded:"));
        QCOMPARE(text(view, "mCounterTextField"), QString("2"));
        QCOMPARE(text(view, "mUploadingItemStatusText"), QString("Uploading:"));
        QCOMPARE(text(view, "mUploadingItemText"), QString("photo.jpg"));
        QCOMPARE(text(view, "mTimeRemainingTextField"), QString("1 min 1 sec"));
        QVERIFY(!child<QLabel>(view, "mPercentText")->isVisible());
        QCOMPARE(text(view, "mApplicationVersion"), QString("Version 1.2.3"));
        QVERIFY(saveScreenshot(view, "job_window_uploading.png"));

        // The drawer: server details, then the short view when they are hidden.
        auto* details = child<QPushButton>(view, "mShowDetailsButton");
        QVERIFY(details->isEnabled());
        QVERIFY(!view->isDetailsShown());
        QTest::mouseClick(details, Qt::LeftButton);
        QVERIFY(view->isDetailsShown());
        QCOMPARE(details->text(), QString("Hide Details"));
        auto* drawer = child<QStackedWidget>(view, "drawerContent");
        // The drawer is a stack of two pages, and the display's hideServerDetails picks the page.
        // It is unset here, so the page with the server and the upload folder shows.
        QCOMPARE(drawer->currentWidget()->objectName(), QString("mDetailsUploafIndoView"));
        QCOMPARE(text(view, "mDConnectedToTextField"), QString("ftp.example.com"));
        QCOMPARE(text(view, "mDUploadFileTextField"), QString("photo.jpg"));
        QCOMPARE(text(view, "mDUploadToTextField"), QString("/incoming/photos"));
        QCOMPARE(text(view, "mDBytesUploadedTextField"), QString("20.00 KB of 40.00 KB"));
        QCOMPARE(text(view, "mDUploadingSpeedTextField"), QString("4.00 KB per second"));
        QVERIFY(saveScreenshot(view, "job_window_details.png"));

        // Given straight to the view on the GUI thread; the worker is waiting at windowChecked and
        // sends nothing that could overwrite it. The drawer is already open, so its page has to
        // change in place. 30720 bytes read as "30.00 KB".
        JobDisplay hidden = uploadingDisplay(30720);
        hidden.hideServerDetails = true;
        hidden.connectedTo.clear();
        view->showDisplay(hidden);
        QCOMPARE(drawer->currentWidget()->objectName(), QString("mUploadInfoView"));
        QCOMPARE(text(view, "mUploadFileTextField"), QString("photo.jpg"));
        QCOMPARE(text(view, "mBytesUploadedTextField"), QString("30.00 KB of 40.00 KB"));
        QVERIFY(saveScreenshot(view, "job_window_short_info.png"));
        QTest::mouseClick(details, Qt::LeftButton);
        QVERIFY(!view->isDetailsShown());
        QCOMPARE(details->text(), QString("Show Details"));

        // The window goes with the job's QtJobWindow.
        windowChecked.open();
        // The worker destroys its QtJobWindow now. Events keep running meanwhile, and join()
        // follows once the gate shows that the worker has nothing left to do but return.
        QVERIFY(windowGone.waitProcessingEvents());
        worker.join();
        // Waited for, because the view may be deleted on the GUI thread some time after the worker
        // let go of its window.
        QVERIFY(QTest::qWaitFor([&] { return view.isNull(); }, 60000));
    }

    // Each question takes the same steps: set the answer to -100, let a worker ask, find the
    // dialog by its object name, click, wait for the answer and join. One window serves the four
    // questions in turn.
    void questionsWaitForTheAnswer()
    {
        auto window = std::make_unique<QtJobWindow>();
        QPointer<JobWindowView> view = window->view();
        QVERIFY(view);
        view->show();

        // An alert: the worker waits until a button is clicked on the GUI thread.
        auto alert = CustomAlertController::customAlertWithMessageText(
            "The file \"photo.jpg\" already exists on the server.", "Replace", "Don't Replace",
            "Stop", "");
        alert->setVisibleApplyToAll(true);
        // The codes stand in the order default, alternate, other, like the button titles above. A
        // click on mAlternateButton therefore comes back as DontReplace.
        alert->setReturnCodeForDefaultButton(alertcode::Replace, alertcode::DontReplace,
                                             alertcode::Stop);
        // -100 is none of the answers expected here, so any other value shows that the worker's
        // call has returned.
        std::atomic<int> answer{-100};
        std::thread worker([&] { answer = window->runAlertSheet(*alert); });
        auto* dialog = waitForWindow<CustomAlertDialog>("customAlert");
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), view.data());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // Still unanswered while the dialog is up: the worker is blocked inside runAlertSheet.
        QCOMPARE(answer.load(), -100);
        QVERIFY(saveScreenshot(dialog, "job_window_alert.png"));
        tick(child<QCheckBox>(dialog, "mApplyToAllButton"));
        QTest::mouseClick(child<QPushButton>(dialog, "mAlternateButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return answer != -100; }, 60000));
        worker.join();
        QCOMPARE(answer.load(), alertcode::DontReplace);
        // The tick comes back in the alert object, not in the return code. It is read after the
        // join, when the worker no longer uses the object.
        QVERIFY(alert->isApplyToAll());

        // The name panel: what is typed comes back through the panel's model.
        CreateFilePanelController names;
        names.setFileName("Archive.zip");
        names.setTitleText("Enter archive file name:");
        answer = -100;
        worker = std::thread([&] { answer = window->runCreateFilePanelSheet(names); });
        auto* namePanel = waitForWindow<CreateFilePanelDialog>("createFilePanel");
        QVERIFY(namePanel);
        QCOMPARE(namePanel->parentWidget(), view.data());
        auto* field = child<QLineEdit>(namePanel, "mFileNameText");
        // Selecting the text makes the typing replace it. "Archive.zip" went in and "Delivery" is
        // typed without an extension, yet the model ends up with "Delivery.zip".
        field->selectAll();
        QTest::keyClicks(field, "Delivery");
        QVERIFY(saveScreenshot(namePanel, "job_window_name_panel.png"));
        QTest::mouseClick(child<QPushButton>(namePanel, "mOKButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return answer != -100; }, 60000));
        worker.join();
        QCOMPARE(answer.load(), 1);
        QCOMPARE(names.fileName(), std::string("Delivery.zip"));

        // The proxy login panel.
        ProxyLoginWindowController proxy;
        answer = -100;
        worker = std::thread([&] { answer = window->runProxyLoginSheet(proxy); });
        auto* proxyPanel = waitForWindow<ProxyLoginDialog>("proxyLoginPanel");
        QVERIFY(proxyPanel);
        QTest::keyClicks(child<QLineEdit>(proxyPanel, "mLogin"), "anna");
        QTest::keyClicks(child<QLineEdit>(proxyPanel, "mPassword"), "pw");
        QTest::mouseClick(child<QPushButton>(proxyPanel, "mOK"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return answer != -100; }, 60000));
        worker.join();
        QCOMPARE(answer.load(), 1);
        QCOMPARE(proxy.proxyLogin(), std::string("anna"));
        QCOMPARE(proxy.proxyPassword(), std::string("pw"));

        // The comment panel, cancelled.
        CopyInstructionsDataSource comments;
        answer = -100;
        // Here the data source is called and is handed the window, whereas the other questions are
        // asked through the window itself.
        worker = std::thread([&] { answer = comments.showCopyInstructionsPanelForWindow(window.get()); });
        auto* commentPanel = waitForWindow<CommentPanelDialog>("copyInstructionsPanel");
        QVERIFY(commentPanel);
        QTest::mouseClick(child<QPushButton>(commentPanel, "mCancel"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return answer != -100; }, 60000));
        worker.join();
        QCOMPARE(answer.load(), CopyInstructionsDataSource::kCancel);
    }

    // The QtJobWindow outlives its view in this test. A worker already waiting has to be released
    // when the view goes, and a later question must not wait for a dialog that nobody can answer.
    void aWindowThatGoesAnswersAsStop()
    {
        auto window = std::make_unique<QtJobWindow>();
        window->view()->show();
        auto alert = CustomAlertController::customAlertWithMessageText(
            "Cannot connect to the server.", "Try Again", "", "Stop", "");
        alert->setReturnCodeForDefaultButton(alertcode::TryAgain, alertcode::None, alertcode::Stop);
        std::atomic<int> answer{-100};
        std::thread worker([&] { answer = window->runAlertSheet(*alert); });
        QVERIFY(waitForWindow<CustomAlertDialog>("customAlert"));
        // The alert is a child widget of the view, so it is deleted too and no button will ever be
        // clicked. The waiting worker still has to get an answer, and it is Stop.
        delete window->view(); // the application quits under the question
        QVERIFY(QTest::qWaitFor([&] { return answer != -100; }, 60000));
        worker.join();
        QCOMPARE(answer.load(), alertcode::Stop);

        // Asked after the window went: Stop at once, without waiting for anybody.
        CreateFilePanelController names;
        names.setFileName("Archive.zip");
        answer = -100;
        worker = std::thread([&] { answer = window->runCreateFilePanelSheet(names); });
        QVERIFY(QTest::qWaitFor([&] { return answer != -100; }, 60000));
        worker.join();
        // The name panel has its own answers: 0 here, where OK gave 1 in the test above. The name
        // in the model stays as it was.
        QCOMPARE(answer.load(), 0);
        QCOMPARE(names.fileName(), std::string("Archive.zip"));
    }

    // Runs on the GUI thread alone and counts the Stop requests that the job's window posts: one
    // for the button, one for the close box, and none after the job has completed.
    void theStopButtonReachesTheJobUntilItIsOver()
    {
        SendaloPreferences settings("");
        settings.setHostName("127.0.0.1");
        QtJobWindow window;
        // Held by pointer so that the test can destroy the job while the window lives on. `job`
        // must not be used after owned.reset().
        auto owned = std::make_unique<JobController>(settings, 7, &window);
        JobController& job = *owned;

        // Keeps addresses for comparison. The entries are never dereferenced, so they may outlast
        // the job.
        struct Request {
            const void* object;
            SheetWindow* parentWindow;
        };
        std::vector<Request> requests;
        // The address of `token` identifies the observer, and the same address removes it at the
        // end. The callback refers to `requests`, so it has to be removed before this function
        // returns.
        const int token = 0;
        NotificationCenter::defaultCenter().addObserver(
            &token, archiving::kStopUplodingNotification, nullptr, [&](const Notification& n) {
                auto* parent = n.info<SheetWindow*>(fileparam::kParentWindowKey);
                requests.push_back({n.object, parent ? *parent : nullptr});
            });

        window.jobStarted(job);
        job.setJobStatus(jobtexts::kUploading);
        JobWindowView* view = window.view();
        // Nothing here calls show(): the window comes up as a result of jobStarted, and the status
        // arrives through the event loop.
        QVERIFY(QTest::qWaitFor([&] { return view->isVisible() && view->display().status ==
                                                                        jobtexts::kUploading; },
                                60000));
        QCOMPARE(view->windowTitle(), QString("Upload 7"));
        QTest::mouseClick(child<QPushButton>(view, "mStopButton"), Qt::LeftButton);
        // Checked without waiting, so the request has to be posted during the click itself.
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].object, static_cast<const void*>(&job));
        QCOMPARE(requests[0].parentWindow, static_cast<SheetWindow*>(&window));

        // The close box of a running job's window asks the same and leaves it open.
        view->close();
        QVERIFY(view->isVisible());
        QCOMPARE(requests.size(), size_t(2));

        // Once the job is over the button goes grey, and the job is not called any more:
        // it is destroyed before the window hears that it ended (as executeJob does), and
        // a Stop request arriving in between must not reach it.
        job.setJobStatus(jobtexts::kCompleted);
        QVERIFY(QTest::qWaitFor([&] { return view->display().status == jobtexts::kCompleted; },
                                60000));
        QVERIFY(!child<QPushButton>(view, "mStopButton")->isEnabled());
        owned.reset();
        // Called directly, because a click on the disabled button would not get through. It stands
        // for a request that was already on its way when the job went.
        view->stop();
        view->close();
        // Neither call closes the window; that is left to jobEnded.
        QVERIFY(view->isVisible());
        window.jobEnded(JobOutcome{});
        QVERIFY(QTest::qWaitFor([&] { return !view->isVisible(); }, 60000));
        // Still the two requests from before, so neither stop() nor close() reached the destroyed
        // job.
        QCOMPARE(requests.size(), size_t(2));
        NotificationCenter::defaultCenter().removeObserver(&token);
    }

private:
    TestBundle bundle_;
};

// QTEST_MAIN supplies the application object that widgets need and runs the test slots in the
// order of their declaration.
QTEST_MAIN(JobWindowTest)
#include "job_window_test.moc"
