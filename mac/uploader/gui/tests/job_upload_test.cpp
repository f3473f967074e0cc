// A whole job through the Qt windows against pyftpdlib on loopback: the job runs on its
// own thread with a QtJobWindow made there, and every question is answered by clicking
// its dialog: the comment panel, the comments file's name, the archive's name and the
// end alert. What arrives on the server is read back with unzip.
#include "job_window.h"

#include "application.h"
#include "drag_window.h"

#include "comment_panel_dialog.h"
#include "create_file_panel_dialog.h"
#include "custom_alert_dialog.h"
#include "real_servers.h"

#include "gui_test_support.h"

#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
// moc would take a using-directive's namespace for the test class's own.
using guitest::TestBundle;
using guitest::forgetScreenshots;
using guitest::saveScreenshot;
using guitest::verifyScreenshots;
using guitest::waitForWindow;
using sendalo::fixtures::PyFtpdServer;

namespace {

// Used at both ends of the run: the files are deleted before the tests and must exist, and not be
// blank, after them. A name added here therefore needs a test that saves it.
const QStringList kScreenshotNames = {
    "job_upload_comment_panel.png",
    "job_upload_complete.png",
    "job_drop_name_clash.png",
};

// Searches the whole tree below the parent by class and object name. The warning puts the missing
// name in the test log when the result is null.
template <class T> T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        qWarning("no %s", name);
    return found;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a comparison with the expected contents fails.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Error output is joined to normal output, so when unzip fails its message lands in the text that
// the failing check prints. The exit status is not looked at. The command goes through the shell,
// so callers must quote paths themselves.
std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        // fread returns 0 at the end of the output or on an error, and either ends the loop.
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// The name panel that is open now: checks the proposal, enters `name`, clicks OK.
void answerNamePanel(const QString& title, const QString& proposed, const QString& name)
{
    // A failed check here returns from this helper alone; the calling test carries on with its
    // next step.
    auto* panel = waitForWindow<CreateFilePanelDialog>("createFilePanel");
    QVERIFY2(panel, qPrintable(title));
    QCOMPARE(child<QLabel>(panel, "mTitleText")->text(), title);
    auto* field = child<QLineEdit>(panel, "mFileNameText");
    QCOMPARE(field->text(), proposed);
    // When both names are equal nothing is typed, which tests that the proposal can be accepted as
    // it stands. Otherwise the proposal is selected first, so the typing replaces it instead of
    // adding to it.
    if (name != proposed) {
        field->selectAll();
        QTest::keyClicks(field, name);
    }
    QTest::mouseClick(child<QPushButton>(panel, "mOKButton"), Qt::LeftButton);
    // The panel must be gone as soon as the click returns. The next call waits for a window of the
    // same object name and could otherwise find this one again.
    QVERIFY(!panel->isVisible());
}

} // namespace

// Plays the user from the main thread: the tests wait for each dialog by object name, check its
// text and click, while the job works elsewhere. The first test calls JobController on a thread of
// its own, the second goes through a drop on the drag window and the application controller. Both
// judge the result by the files in the server's folder.
class JobUploadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase skips all the tests of the class, not just one.
        const std::string why = PyFtpdServer::skipReason();
        if (!why.empty())
            QSKIP(why.c_str());
        forgetScreenshots(kScreenshotNames);
    }

    void cleanupTestCase() { verifyScreenshots(kScreenshotNames); }

    void aJobAnsweredThroughItsWindow()
    {
        PyFtpdServer server;
        SendaloPreferences settings("");
        settings.setHostName("127.0.0.1");
        settings.setPort(std::to_string(server.port()));
        settings.setUser(server.user());
        settings.setUserPassword(server.password());
        settings.setPath("/");
        settings.setProxyMode(1);
        settings.setTransferDataMode(2);
        settings.setSendEMailNotification(false);
        settings.setReloading(false);
        // These settings, together with the compression ones below, decide which panels open and
        // so the order of the answers further down: the comment, the comments file's name, the
        // archive's name. Changing one means changing that sequence too; the second test turns
        // comments and compression off and answers neither name panel.
        settings.setCopyInstructions(true);
        settings.setCommentForAll(true);
        settings.setCommentInArchive(false);
        settings.setCommentFileType(0);
        settings.setCompressBeforeSending(true);
        settings.setCompressAll(true);
        settings.setCompressionType(1);
        settings.setCompressionLevel(3);

        QTemporaryDir local;
        const fs::path root = local.path().toStdString();
        fs::create_directories(root / "Reports");
        // The sizes return in the comments file: 3000 bytes here must appear there as
        // "march.txt;3000;", and the 700 bytes of the photo as "photo.jpg;700;". Each stream is a
        // temporary, closed at the end of its statement, so the files are complete before the job
        // starts.
        std::ofstream(root / "Reports/march.txt") << std::string(3000, 'm');
        std::ofstream(root / "photo.jpg") << std::string(700, 'p');
        const std::vector<std::string> paths = {(root / "Reports").string(),
                                                (root / "photo.jpg").string()};

        // Written by the worker and polled by the main thread, hence atomic. The outcome is a
        // plain object, so it may be read only after the join.
        std::atomic<bool> finished{false};
        JobOutcome outcome;
        std::thread worker([&] {
            // As the application does it: the window is made on the job's thread.
            auto window = std::make_unique<QtJobWindow>();
            // The window is destroyed before the flag is set, so a true flag also means that the
            // job's window object is gone.
            outcome = JobController::executeJob(paths, settings, 1, window.get());
            window.reset();
            finished = true;
        });
        // A failed check must not leave the job waiting for an answer: whatever is still
        // open is answered Stop before the thread is joined.
        struct JoinAtEnd {
            // The guard is declared after the thread, so it is destroyed first. A std::thread
            // destroyed while still joinable ends the program, which an early return from a failed
            // check would otherwise cause.
            std::thread& thread;
            std::atomic<bool>& finished;
            ~JoinAtEnd()
            {
                (void)QTest::qWaitFor([this] {
                    // The sweep is repeated on every poll, because answering one dialog can let
                    // the job open the next. Events are handled between polls.
                    for (QWidget* widget : QApplication::topLevelWidgets())
                        if (auto* dialog = qobject_cast<QDialog*>(widget);
                            dialog && dialog->isVisible())
                            dialog->done(alertcode::Stop);
                    return finished.load();
                }, 120000);
                // On the normal path the test has already joined the thread and there is nothing
                // left to do here.
                if (thread.joinable())
                    thread.join();
            }
        } joinAtEnd{worker, finished};

        auto* comments = waitForWindow<CommentPanelDialog>("copyInstructionsPanel");
        QVERIFY(comments);
        // A QPointer turns null when the widget is deleted. The test relies on that near its end
        // to see that the window went away with the job.
        QPointer<JobWindowView> jobWindow = waitForWindow<JobWindowView>("jobWindow");
        QVERIFY(jobWindow);
        QCOMPARE(comments->parentWidget(), jobWindow.data());
        QCOMPARE(jobWindow->windowTitle(), QString("Upload 1"));
        // This text is looked for later in the comments file, where it closes a row as ";for
        // print;".
        QTest::keyClicks(child<QTextEdit>(comments, "mCommentsTextView"), "for print");
        QVERIFY(saveScreenshot(comments, "job_upload_comment_panel.png"));
        QTest::mouseClick(child<QPushButton>(comments, "mApply"), Qt::LeftButton);

        answerNamePanel("Enter comments file name:", "Comments.csv", "Comments.csv");
        // The name is typed without an extension, yet the server is expected to hold
        // "Delivery.zip": the job has to add it.
        answerNamePanel("Enter archive file name:", "Archive.zip", "Delivery");

        auto* end = waitForWindow<CustomAlertDialog>("customAlert");
        QVERIFY(end);
        QCOMPARE(child<QLabel>(end, "mMessageTextView")->text(), QString("Upload is complete."));
        // The end alert holds the job: until it is answered, the worker cannot have finished.
        QVERIFY(!finished);
        // The window shows the finished upload behind the alert.
        QCOMPARE(jobWindow->display().status, jobtexts::kCompleted);
        QVERIFY(saveScreenshot(jobWindow, "job_upload_complete.png"));
        QTest::mouseClick(child<QPushButton>(end, "mDefaultButton"), Qt::LeftButton);

        // Waiting this way keeps the event loop of the windows' thread running while the job winds
        // up. Once the flag is set, the worker has only to return, so the join is short.
        QVERIFY(QTest::qWaitFor([&] { return finished.load(); }, 120000));
        worker.join();
        QVERIFY2(outcome.completed(), (outcome.errorName + ": " + outcome.reason).c_str());
        // The window closed and went with the job.
        QVERIFY(QTest::qWaitFor([&] { return jobWindow.isNull(); }, 60000));

        const fs::path remote = server.root();
        // The single quotes keep the shell from splitting the path. The listing must show the
        // folder in front of march.txt, which proves that the folder's structure went into the
        // archive.
        const std::string listing = run("unzip -l '" + (remote / "Delivery.zip").string() + "'");
        QVERIFY2(listing.find("Reports/march.txt") != std::string::npos, listing.c_str());
        QVERIFY2(listing.find("photo.jpg") != std::string::npos, listing.c_str());
        const std::string csv = readFile(remote / "Comments.csv");
        QVERIFY2(csv.find("march.txt;3000;") != std::string::npos, csv.c_str());
        QVERIFY2(csv.find("photo.jpg;700;") != std::string::npos, csv.c_str());
        QVERIFY2(csv.find(";for print;\n") != std::string::npos, csv.c_str());
        // The photo may reach the server only inside the archive, not as a file of its own as
        // well.
        QVERIFY(!fs::exists(remote / "photo.jpg"));
    }

    // Two folders dropped on the drag window start one job through the application
    // controller; the name clash is answered Replace in its sheet; the job completes.
    void twoFoldersDroppedWithANameClash()
    {
        PyFtpdServer server;
        const fs::path remote = server.root();
        fs::create_directories(remote / "Reports");
        // This file causes the clash. Its 11 characters differ from the 3000 that replace it, so
        // the comparison at the end tells an overwritten file from one kept or appended to.
        std::ofstream(remote / "Reports/march.txt") << "old figures";

        QTemporaryDir local;
        const fs::path root = local.path().toStdString();
        fs::create_directories(root / "Reports");
        fs::create_directories(root / "Photos");
        std::ofstream(root / "Reports/march.txt") << std::string(3000, 'm');
        std::ofstream(root / "Photos/beach.jpg") << std::string(5000, 'b');
        // Set before the controller is made, so that whatever follows these variables writes into
        // the temporary folder and not into the user's own.
        qputenv("XDG_CONFIG_HOME", (root / "config").string().c_str());
        qputenv("XDG_STATE_HOME", (root / "state").string().c_str());

        DragWindow dragWindow;
        QtApplicationUI ui(dragWindow);
        UploaderAppController controller(ui);
        // A reference to the controller's own record: the values set below are the ones its jobs
        // are started with, with no separate step to apply them.
        SendaloPreferences& settings = controller.preferences();
        settings.setHostName("127.0.0.1");
        settings.setPort(std::to_string(server.port()));
        settings.setUser(server.user());
        settings.setUserPassword(server.password());
        settings.setPath("/");
        settings.setProxyMode(1);
        settings.setTransferDataMode(2);
        settings.setCopyInstructions(false);
        settings.setCompressBeforeSending(false);
        settings.setSendEMailNotification(false);
        dragWindow.dragView()->setStartConnection(
            [&controller](const std::vector<std::string>& paths) { controller.startUpload(paths); });
        dragWindow.showWindow();
        // Declared after the controller, so it runs while the controller still exists. The
        // condition is never true, so the wait takes its full 200 ms, answering open dialogs with
        // Stop; after that the jobs are waited for. This keeps a failed check from leaving a job
        // at work on objects about to be destroyed.
        struct WaitAtEnd {
            UploaderAppController& controller;
            ~WaitAtEnd()
            {
                (void)QTest::qWaitFor([] {
                    for (QWidget* widget : QApplication::topLevelWidgets())
                        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                            dialog->done(alertcode::Stop);
                    return false;
                }, 200);
                controller.waitForJobs();
            }
        } waitAtEnd{controller};

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString((root / "Reports").string())),
                      QUrl::fromLocalFile(QString::fromStdString((root / "Photos").string()))});
        DragView* view = dragWindow.dragView();
        const QPoint centre = view->rect().center();
        // The drag is imitated with hand-made events. sendEvent delivers them before it returns,
        // so the highlight can be checked on the next line. The mime data is passed by pointer and
        // has to outlive both events.
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        QVERIFY(view->isHighlighted());
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        QVERIFY(!view->isHighlighted());
        // Both folders must arrive as one list of two paths; the job count at the end confirms
        // that they started one job and not two.
        QCOMPARE(view->dragedFiles().size(), std::size_t(2));

        auto* clash = waitForWindow<CustomAlertDialog>("customAlert");
        QVERIFY(clash);
        const QString message = child<QLabel>(clash, "mMessageTextView")->text();
        QVERIFY2(message.contains("\"march.txt\" already exists"), qPrintable(message));
        QVERIFY(saveScreenshot(clash, "job_drop_name_clash.png"));
        auto* replace = child<QPushButton>(clash, "mDefaultButton");
        QCOMPARE(replace->text(), QString("Replace"));
        QTest::mouseClick(replace, Qt::LeftButton);

        // The end alert has the same object name as the clash alert. The wait accepts visible
        // windows only, and the message checked below tells the two apart.
        auto* end = waitForWindow<CustomAlertDialog>("customAlert");
        QVERIFY(end);
        QCOMPARE(child<QLabel>(end, "mMessageTextView")->text(), QString("Upload is complete."));
        QTest::mouseClick(child<QPushButton>(end, "mDefaultButton"), Qt::LeftButton);
        // The files are read only after the job has ended; before that, an upload could still be
        // under way.
        controller.waitForJobs();
        QCOMPARE(controller.jobCount(), 1u);
        QCOMPARE(readFile(remote / "Reports/march.txt"), std::string(3000, 'm'));
        QCOMPARE(readFile(remote / "Photos/beach.jpg"), std::string(5000, 'b'));
    }

private:
    // A member, so the bundle's name, version and icon are in place before the first test and stay
    // until the test object is destroyed.
    TestBundle bundle_;
};

// Creates the QApplication before the test object, so the bundle member paints its icon with the
// application already there.
QTEST_MAIN(JobUploadTest)
#include "job_upload_test.moc"
