// The browser's sheets driven offscreen against pyftpdlib: the connection sheet, the
// browse sheet picking a folder, and an error sheet, each saved as a PNG.
#include "remote_folder_sheets.h"

#include "gui_test_support.h"
#include "preferences.h"
#include "real_servers.h"
#include "scripted_ftp_server.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace fs = std::filesystem;
using namespace guitest;
using namespace sendalo::fixtures;
using namespace sendalo::peers;

namespace {

// The tests save by position: 0 and 1 in the browse test, 2 in the refused login. Moving a name
// here means moving those indexes too.
const QStringList kShots = {"creator_connection_sheet.png", "creator_browse_sheet.png",
                            "creator_error_sheet.png"};

// Finds a row by its first word and clicks it as a user would. The blank added to the name keeps
// "x" from matching a row that begins with "xy".
void clickItem(QListWidget* list, const QString& startsWith)
{
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->text().startsWith(startsWith + " ")) {
            // visualItemRect answers in viewport coordinates, so the click must go to the viewport
            // and not to the list itself.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(row)).center());
            return;
        }
    // QFAIL returns from this helper alone. The calling test runs on, and its next comparison of
    // the path is made without a click.
    QFAIL(qPrintable("no row " + startsWith));
}

} // namespace

// Qt Test runs initTestCase first, then the test slots in the order they are declared, and
// cleanupTestCase last. Each test makes its own server, preferences, window and view, so the tests
// do not depend on each other's state.
class RemoteFolderSheetsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { forgetScreenshots(kShots); }

    void browseSheetListsLevelsAndAppliesTheClickedFolder()
    {
        if (!PyFtpdServer::skipReason().empty())
            QSKIP(PyFtpdServer::skipReason().c_str());
        TestBundle bundle;
        PyFtpdServer server;
        // Two separate branches: a/b/c is the path the sheet opens on, and x/y is the one reached
        // by clicking.
        fs::create_directories(fs::path(server.root()) / "a" / "b" / "c");
        fs::create_directories(fs::path(server.root()) / "x" / "y");
        XCreatorPreferences preferences{""};
        preferences.setHostName("127.0.0.1");
        preferences.setPort(std::to_string(server.port()));
        preferences.setUser(server.user());
        preferences.setUserPassword(server.password());
        preferences.setPath("/a/b/c");

        // The window and its field are declared before the view that is given them. Locals are
        // destroyed in reverse order, so the view goes first.
        QWidget window;
        auto* field = new QLineEdit("/a/b/c", &window);
        window.resize(640, 420);
        window.show();
        RemoteFolderSheetsView view(&window, field);
        auto source = RemoteFolderDataSource::create(preferences, view, SENDALO_CREATOR_TEST_FILE);
        view.setDataSource(source);
        // The delay holds the connection sheet open long enough to be inspected and photographed.
        // Without it a quick local login could be over before the checks below.
        source->setStepDelay(std::chrono::milliseconds(1500));
        source->startConnection();

        QTRY_VERIFY_WITH_TIMEOUT(view.connectionSheet()->isVisible(), 20000);
        auto* connectTo = view.connectionSheet()->findChild<QLabel*>("mConnectTo");
        QCOMPARE(connectTo->text(), QString("ftp://127.0.0.1"));
        QVERIFY(connectTo->font().bold());
        QCOMPARE(connectTo->font().pointSize(), 12);
        QVERIFY(saveScreenshot(view.connectionSheet(), kShots[0]));

        QTRY_VERIFY_WITH_TIMEOUT(view.browseSheet()->isVisible(), 30000);
        QVERIFY(!view.connectionSheet()->isVisible());
        auto* path = view.browseSheet()->findChild<QLineEdit*>("mDestinationPath");
        QCOMPARE(path->text(), QString("/a/b/c"));
        // Root, a, b, c and c's (empty) column, each selected down the current path.
        QCOMPARE(int(view.browserColumns().size()), 5);
        // Column 0 holds the root, so the first level of the path is in column 1: for /a/b/c, "a"
        // is selected in column 1 and "c" in column 3.
        QVERIFY(view.browserColumns()[1]->currentItem()->text().startsWith("a "));
        QVERIFY(view.browserColumns()[3]->currentItem()->text().startsWith("c "));
        QVERIFY(saveScreenshot(view.browseSheet(), kShots[1]));

        // A click replaces the columns to the right of it. After "x" there are three instead of
        // five: the root, the level holding x, and the contents of x.
        clickItem(view.browserColumns()[1], "x");
        QCOMPARE(path->text(), QString("/x"));
        QCOMPARE(int(view.browserColumns().size()), 3);
        clickItem(view.browserColumns()[2], "y");
        QCOMPARE(path->text(), QString("/x/y"));
        QTest::mouseClick(view.browseSheet()->findChild<QPushButton*>("mApply"), Qt::LeftButton);
        QCOMPARE(field->text(), QString("/x/y"));
        // This reads the test's own object, so it holds only if the source writes to the
        // preferences it was given and not to a copy.
        QCOMPARE(preferences.getPath(), std::string("/x/y"));
        QVERIFY(!view.browseSheet()->isVisible());
    }

    void refusedLoginShowsTheErrorSheet()
    {
        if (!PyFtpdServer::skipReason().empty())
            QSKIP(PyFtpdServer::skipReason().c_str());
        TestBundle bundle;
        PyFtpdServer server;
        XCreatorPreferences preferences{""};
        preferences.setHostName("127.0.0.1");
        preferences.setPort(std::to_string(server.port()));
        preferences.setUser(server.user());
        preferences.setUserPassword("not-the-password");

        QWidget window;
        window.resize(640, 420);
        window.show();
        RemoteFolderSheetsView view(&window, nullptr);
        auto source = RemoteFolderDataSource::create(preferences, view, SENDALO_CREATOR_TEST_FILE);
        view.setDataSource(source);
        source->setStepDelay(std::chrono::milliseconds(0));
        source->setIsSendFile(true);

        // The alert runs its own loop: it is answered from a timer.
        QString message;
        bool saved = false;
        // Declared after message and saved, which its handler captures by reference, so the timer
        // is destroyed before them.
        QTimer answer;
        answer.setInterval(50);
        connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // The timer keeps ticking after the alert is answered. Skipping hidden widgets
                // keeps a closed alert from being read or photographed again.
                if (widget->objectName() != "customAlert" || !widget->isVisible())
                    continue;
                // The text and the picture are taken before the click, because OK closes the
                // alert.
                message = widget->findChild<QLabel*>("mMessageTextView")->text();
                saved = saveScreenshot(widget, kShots[2]);
                for (auto* button : widget->findChildren<QPushButton*>())
                    if (button->isVisible() && button->text() == "OK")
                        button->click();
            }
        });
        // Started before the connection: should the alert open inside startConnection, no line
        // after that call would run until it is answered.
        answer.start();
        source->startConnection();
        QTRY_VERIFY_WITH_TIMEOUT(source->state() == RemoteFolderDataSource::State::Stopped, 30000);
        QCOMPARE(message,
                 QString("Transfer failed: You have entered an invalid username or password."));
        QVERIFY(saved);
        QVERIFY(!view.connectionSheet()->isVisible());
    }

    // The scripted server takes the place of pyftpdlib here, so this test has no reason to skip.
    void cancelButtonEndsTheWaitForASilentServer()
    {
        TestBundle bundle;
        // Accepts the connection and never says a word.
        ScriptedFtpServer server(FtpScript{FtpStep{.silent = true}});
        XCreatorPreferences preferences{""};
        preferences.setHostName("127.0.0.1");
        preferences.setPort(std::to_string(server.port()));
        preferences.setUser("joe");

        QWidget window;
        window.resize(640, 420);
        window.show();
        RemoteFolderSheetsView view(&window, nullptr);
        auto source = RemoteFolderDataSource::create(preferences, view, SENDALO_CREATOR_TEST_FILE);
        view.setDataSource(source);
        source->setStepDelay(std::chrono::milliseconds(0));
        source->startConnection();
        QTRY_VERIFY_WITH_TIMEOUT(view.connectionSheet()->isVisible(), 20000);
        // The sheet keeps handling events while the step waits on the server.
        QTest::qWait(300);
        // Still connecting after 300 ms: the server's silence has not ended the attempt by itself,
        // so the stop below can be put down to Cancel.
        QCOMPARE(source->state(), RemoteFolderDataSource::State::Connecting);

        // The clock starts before the click because QTRY_VERIFY_WITH_TIMEOUT counts only its own
        // waiting. A click handler that blocked until some network timeout would pass that check
        // at once but fail the one on the clock.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(view.connectionSheet()->findChild<QPushButton*>("mCancelConnection"),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(source->state() == RemoteFolderDataSource::State::Stopped, 5000);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!view.connectionSheet()->isVisible());
    }

    void cleanupTestCase() { verifyScreenshots(kShots); }
};

// QTEST_MAIN supplies the application object the widgets need. The .moc is included because a
// Q_OBJECT class defined in a .cpp has its generated code compiled with that file.
QTEST_MAIN(RemoteFolderSheetsTest)
#include "remote_folder_sheets_test.moc"
