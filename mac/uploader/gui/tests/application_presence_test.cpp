// Sendalo stays reachable: with a tray, its icon carries the menu and closing the drag
// window ends nothing; without one, closing the last window quits, asking first while a
// job runs, and staying brings the drag window back.
#include "application_presence.h"
#include "drag_window.h"
#include "main_menu.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

// Runs what the windows' events queued.
void settle()
{
    // The first call delivers what is already posted; the second handles window system events and
    // whatever those deliveries posted in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Drives ApplicationPresence through hooks that record instead of acting: the tests set the number
// of running jobs and the answer to the question, then look at what was asked and how often
// quitting was requested. The record lives in the members, which init() resets before every test
// and data row.
class ApplicationPresenceTest : public QObject {
    Q_OBJECT

    unsigned running_ = 0;
    // One entry for each question, holding the job count it was asked with; empty means the user
    // was not asked.
    std::vector<unsigned> asked_;
    bool answerQuit_ = false;
    int quits_ = 0;

    ApplicationPresence::Hooks hooks()
    {
        // The hooks read the members when they are called, so a test can change running_ or
        // answerQuit_ after the presence has been built. Quitting is a mere count, which lets the
        // test program run on.
        ApplicationPresence::Hooks hooks;
        hooks.runningJobs = [this] { return running_; };
        hooks.confirmQuit = [this](unsigned running) {
            asked_.push_back(running);
            return answerQuit_;
        };
        hooks.quit = [this] { ++quits_; };
        return hooks;
    }

private slots:
    void init()
    {
        running_ = 0;
        asked_.clear();
        answerQuit_ = false;
        quits_ = 0;
        // This flag belongs to the whole application. Setting it to true first gives the later
        // checks a meaning: when they find it false, it was the presence just built that turned it
        // off, not an earlier test.
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void withoutTrayClosingTheLastWindowQuits_data()
    {
        QTest::addColumn<unsigned>("running");
        QTest::addColumn<bool>("answerQuit");
        QTest::addColumn<bool>("hideInstead"); // the menu's "Hide Drag Window" hides it
        QTest::addColumn<int>("quits");
        QTest::addColumn<bool>("asked");
        // With no job running the answer is not needed: one quit, no question. With two jobs and
        // the answer false, the question is asked with 2, no quit follows and the drag window must
        // be visible again.
        QTest::newRow("no job") << 0u << false << false << 1 << false;
        QTest::newRow("no job, hidden") << 0u << false << true << 1 << false;
        QTest::newRow("a job, quit anyway") << 1u << true << false << 1 << true;
        QTest::newRow("two jobs, stay") << 2u << false << false << 0 << true;
    }
    void withoutTrayClosingTheLastWindowQuits()
    {
        QFETCH(unsigned, running);
        QFETCH(bool, answerQuit);
        QFETCH(bool, hideInstead);
        QFETCH(int, quits);
        QFETCH(bool, asked);
        running_ = running;
        answerQuit_ = answerQuit;
        DragWindow dragWindow;
        MainMenu menu(MainMenuCommands{}, &dragWindow);
        // The window is shown before the presence is made, so that there is a last window to
        // close. The false passed below stands for a desktop without a tray.
        dragWindow.showWindow();
        ApplicationPresence presence(menu, dragWindow, false, hooks());
        QVERIFY(!presence.trayIcon());
        QVERIFY(!QApplication::quitOnLastWindowClosed());

        // Both branches take away the only visible window. The menu command toggles, and as the
        // window is showing, it hides it.
        if (hideInstead)
            menu.onShowDragWindow();
        else
            dragWindow.close();
        settle();
        QCOMPARE(quits_, quits);
        QCOMPARE(asked_.empty(), !asked);
        if (asked)
            QCOMPARE(asked_.front(), running);
        // Staying leaves a way back in.
        QCOMPARE(dragWindow.isVisible(), quits == 0);
    }

    void withoutTrayAnotherWindowKeepsTheApplication()
    {
        DragWindow dragWindow;
        MainMenu menu(MainMenuCommands{}, &dragWindow);
        dragWindow.showWindow();
        QWidget preferences; // any other window of the application
        preferences.show();
        ApplicationPresence presence(menu, dragWindow, false, hooks());

        // The other window is still open, so this is not the last one and the count stays 0.
        // Closing that one too, with no job running, brings it to 1.
        dragWindow.close();
        settle();
        QCOMPARE(quits_, 0);
        preferences.close();
        settle();
        QCOMPARE(quits_, 1);
    }

    void withTrayTheIconCarriesTheMenuAndClosingEndsNothing()
    {
        bool opened = false;
        MainMenuCommands commands;
        commands.onOpen = [&] { opened = true; };
        commands.onQuit = [] {};
        DragWindow dragWindow;
        MainMenu menu(commands, &dragWindow);
        dragWindow.showWindow();
        ApplicationPresence presence(menu, dragWindow, true, hooks());
        QVERIFY(presence.trayIcon());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        QMenu* trayMenu = presence.trayIcon()->contextMenu();
        QVERIFY(trayMenu);
        QStringList titles;
        // Separators are left out of the comparison, but the at(0) and at(1) used further down
        // count in the full action list. They fit as long as no separator stands before the first
        // two commands.
        for (QAction* action : trayMenu->actions())
            if (!action->isSeparator())
                titles << action->text();
        QCOMPARE(titles, (QStringList{"Open...", "Hide Drag Window", "Preferences...", "About",
                                      "Show Log", "Clear Log", "Quit"}));

        dragWindow.close();
        settle();
        QCOMPARE(quits_, 0);
        QVERIFY(asked_.empty());
        // The second entry changes its text with the window's state: it read "Hide Drag Window"
        // while the window was open.
        QCOMPARE(trayMenu->actions().at(1)->text(), QString("Show Drag Window"));

        // A click on the icon brings the drag window back; the menu's commands work.
        emit presence.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(dragWindow.isVisible());
        trayMenu->actions().at(0)->trigger();
        QVERIFY(opened);
    }

    void theQuitCommandAsksWhileJobsRun()
    {
        DragWindow dragWindow;
        MainMenu menu(MainMenuCommands{}, &dragWindow);
        ApplicationPresence presence(menu, dragWindow, true, hooks());
        // With no job the request is granted without a question and counts one quit. With one job
        // the answer is false, as init() left it, so the request is refused; the final count of 1
        // is still the first call's.
        QVERIFY(presence.requestQuit());
        QVERIFY(asked_.empty());
        running_ = 1;
        QVERIFY(!presence.requestQuit());
        QCOMPARE(asked_, std::vector<unsigned>{1});
        QCOMPARE(quits_, 1);
    }
};

QTEST_MAIN(ApplicationPresenceTest)
#include "application_presence_test.moc"
