// The preferences window driven offscreen: typing through the formatters, the lock sheet,
// the alerts, the mail-server sheet and OK, with the settings in a temporary preferences
// domain. Every tab and sheet is saved as a PNG for a person to look at.
#include "preferences_window.h"

#include "preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

namespace {

// The macro comes from the build and has to be a string literal, because QStringLiteral takes
// nothing else.
const QString kScreenshots = QStringLiteral(SENDALO_SCREENSHOT_DIR);

// Both initTestCase and the last test walk this list, so a name must match what save() is given.
// The tab names are put together in a loop: index 2 with "ftp_settings" gives
// "preferences_tab3_ftp_settings.png".
const QStringList kScreenshotNames = {
    "preferences_tab1_server.png",
    "preferences_tab2_uploader.png",
    "preferences_tab3_ftp_settings.png",
    "preferences_tab4_proxy.png",
    "preferences_tab5_compression.png",
    "preferences_tab6_comments.png",
    "preferences_tab7_email.png",
    "preferences_alert_zip.png",
    "preferences_alert_resource_forks.png",
    "preferences_alert_invalid_value.png",
    "preferences_sheet_mail_server.png",
    "preferences_sheet_admin_password.png",
    "preferences_locked.png",
};

void save(QWidget* widget, const QString& name)
{
    // Pending layout and paint events are handled first, so the picture shows the state after the
    // last click or key.
    QApplication::processEvents();
    // A failed check returns from this helper only. The failure is recorded, but the calling test
    // goes on.
    QVERIFY2(widget->grab().save(kScreenshots + "/" + name), qPrintable(name));
}

// Runs `act` on the dialog named `name` once its modal loop shows it. Whatever `act`
// leaves open is closed afterwards, so a failed check cannot hang the test.
void onceShown(const QString& name, std::function<void(QDialog*)> act, int attempts = 500)
{
    // Has to be called before the click that opens the dialog: that click does not return until
    // the dialog closes, and the timer fires inside the dialog's own event loop. The captures are
    // copies because this function has returned by then. What `act` refers to must live until the
    // dialog is done.
    QTimer::singleShot(0, [=] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->objectName() == name && dialog->isVisible()) {
                // Runs while the click that opened the dialog is still in progress, so `act` can
                // type into the dialog and close it as a user would.
                act(dialog);
                if (dialog->isVisible())
                    dialog->done(0);
                // Ends the search, so `act` runs once for each call of onceShown.
                return;
            }
        // Tries again in the next round of the event loop, 501 looks in all with the default. Then
        // it gives up silently, which is why the callers check a flag that `act` sets.
        if (attempts > 0)
            onceShown(name, act, attempts - 1);
    });
}

// A click on a check box or radio button lands on its box, not in the empty width its
// layout gives it.
void tick(QAbstractButton* button)
{
    // Eight pixels from the left edge and halfway down. For a button 20 pixels high that is the
    // point (8, 10).
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// Takes a window or a sheet as the parent, which matters where both hold a widget of the same
// name: mUserName is found in the main window and also in the mail-server sheet. Null, after a
// warning, when nothing fits.
template <class T> T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        qWarning("no %s", name);
    return found;
}

} // namespace

// Each window test makes preferences in a new domain, opens a window on them and drives its
// widgets by object name. Where a click or key opens a modal dialog, onceShown is armed first and
// `asked` is checked afterwards. A failed check inside such a handler leaves only the handler, so
// the flag is what proves that the dialog came up at all.
class PreferencesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(config_.isValid());
        // Set before any test makes its preferences, so that settings are looked for under the
        // temporary directory and not in the user's own configuration.
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        QVERIFY(QDir().mkpath(kScreenshots));
        // Pictures from an earlier run must not pass for this run's.
        for (const QString& name : kScreenshotNames)
            QFile::remove(kScreenshots + "/" + name);
    }

    // The formatters judge the text that a key would produce, not the key alone: a refused key
    // leaves both the field and the controller's copy as they were.
    void typedKeystrokesGoThroughTheFormatters()
    {
        SendaloPreferences prefs(newDomain());
        PreferencesWindow window(prefs);
        window.showWindow();
        auto* port = child<QLineEdit>(&window, "mHostPort");
        QVERIFY(port);

        // The field starts with a port in it. It is emptied first because the rule about a leading
        // zero needs an empty field.
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Backspace);
        QTest::keyClicks(port, "0"); // no leading zero
        QCOMPARE(port->text(), QString());
        // The letter is dropped and the digits around it stay, so "8a080" becomes "8080".
        QTest::keyClicks(port, "8a080");
        QCOMPARE(port->text(), QString("8080"));
        QTest::keyClicks(port, "0"); // 80800 is past 65535
        QCOMPARE(port->text(), QString("8080"));
        // The controller's control record follows the typing at once, without OK, and holds the
        // accepted text.
        QCOMPARE(window.controller().controls().mHostPort.text, std::string("8080"));

        auto* logSize = child<QLineEdit>(&window, "mLogFileSize");
        logSize->selectAll();
        QTest::keyClick(logSize, Qt::Key_Backspace);
        // The first six digits make 100000, which is accepted. The seventh would make 1000001 and
        // is refused.
        QTest::keyClicks(logSize, "1000001");
        QCOMPARE(logSize->text(), QString("100000"));

        auto* user = child<QLineEdit>(&window, "mUserName");
        QTest::keyClicks(user, "anna");
        QCOMPARE(window.controller().controls().mUserName.text, std::string("anna"));

        // The host field is never typed into.
        auto* host = child<QLineEdit>(&window, "mHostName");
        QVERIFY(host->isReadOnly());
    }

    // One sheet serves both directions: with no password stored it sets one and locks, and with
    // one stored it asks for it and unlocks. The labels tell which of the two is going on.
    void theLockSheetLocksAndUnlocks()
    {
        SendaloPreferences prefs(newDomain());
        PreferencesWindow window(prefs);
        window.showWindow();
        auto* lock = child<QToolButton>(&window, "mLockButton");
        auto* lockStatus = child<QLabel>(&window, "mLockStatus");
        auto* port = child<QLineEdit>(&window, "mHostPort");
        QCOMPARE(lockStatus->text(), QString("Click the lock to prevent further changes."));

        bool asked = false;
        onceShown("mAdminPasswordPanel", [&](QDialog* sheet) {
            asked = true;
            QCOMPARE(lockStatus->text(), QString("Entering a password..."));
            QCOMPARE(child<QLabel>(sheet, "mStatus")->text(),
                     QString("Enter a password to lock current preferences"));
            auto* apply = child<QPushButton>(sheet, "mApply");
            // Apply follows the field: it is disabled while the field is empty and enabled once
            // something has been typed.
            QVERIFY(!apply->isEnabled());
            QTest::keyClicks(child<QLineEdit>(sheet, "mAdminPassword"), "owner");
            QVERIFY(apply->isEnabled());
            QTest::mouseClick(apply, Qt::LeftButton);
        });
        // Does not return until the sheet is closed, so the lines below already see the outcome.
        QTest::mouseClick(lock, Qt::LeftButton);
        QVERIFY(asked);
        QCOMPARE(prefs.getAdminPassword(), std::string("owner"));
        QCOMPARE(lockStatus->text(), QString("Click the lock to make changes."));
        // The lock covers part of the window. The port, reloading and the proxy mode are frozen,
        // while the log size and the drag window option can still be changed.
        QVERIFY(!port->isEnabled());
        QVERIFY(!child<QCheckBox>(&window, "mReloadFiles")->isEnabled());
        QVERIFY(!child<QRadioButton>(&window, "mProxyMode_2")->isEnabled());
        QVERIFY(child<QLineEdit>(&window, "mLogFileSize")->isEnabled());
        QVERIFY(child<QCheckBox>(&window, "mShowDragWindow")->isEnabled());

        asked = false;
        onceShown("mAdminPasswordPanel", [&](QDialog* sheet) {
            asked = true;
            QCOMPARE(lockStatus->text(), QString("Authenticating..."));
            auto* status = child<QLabel>(sheet, "mStatus");
            auto* field = child<QLineEdit>(sheet, "mAdminPassword");
            auto* apply = child<QPushButton>(sheet, "mApply");
            QCOMPARE(status->text(), QString("Enter a password to change current preferences"));
            QTest::keyClicks(field, "guess");
            QTest::mouseClick(apply, Qt::LeftButton);
            // A wrong password keeps the sheet open and empties the field, which also disables
            // Apply again. The second try happens in the same sheet.
            QVERIFY(sheet->isVisible());
            QCOMPARE(status->text(),
                     QString("The password you entered was incorrect. Please try again."));
            QCOMPARE(field->text(), QString());
            QVERIFY(!apply->isEnabled());
            QTest::keyClicks(field, "owner");
            QTest::mouseClick(apply, Qt::LeftButton);
        });
        QTest::mouseClick(lock, Qt::LeftButton);
        QVERIFY(asked);
        // Unlocking removes the stored password, so the next click on the lock would ask for a new
        // one.
        QCOMPARE(prefs.getAdminPassword(), std::string());
        QVERIFY(port->isEnabled());
        QCOMPARE(lockStatus->text(), QString("Click the lock to prevent further changes."));
    }

    void okWritesTheRecord()
    {
        // Kept in a variable because a second preferences object opens the same domain at the end.
        const std::string domain = newDomain();
        SendaloPreferences prefs(domain);
        prefs.setPath("incoming");
        PreferencesWindow window(prefs);
        window.showWindow();

        QTest::keyClicks(child<QLineEdit>(&window, "mUserName"), "anna");
        QTest::keyClicks(child<QLineEdit>(&window, "mUserPassword"), "s3cret");
        auto* tabs = child<QTabWidget>(&window, "mTabView");
        // The preftab values count from one and the tab indexes from zero, hence the subtraction
        // here and below.
        tabs->setCurrentIndex(preftab::Uploader - 1);
        tick(child<QCheckBox>(&window, "mReloadFiles"));
        tabs->setCurrentIndex(preftab::FTPSettings - 1);
        tick(child<QRadioButton>(&window, "mTransferDataMode_2"));
        tabs->setCurrentIndex(preftab::Proxy - 1);
        QCOMPARE(tabs->currentIndex(), preftab::Proxy - 1);
        auto* box = child<QWidget>(&window, "mManualProxyBox");
        // isHidden() tells whether the box itself was hidden. isVisible() would also be false if a
        // parent were not showing.
        QVERIFY(box->isHidden());
        tick(child<QRadioButton>(&window, "mProxyMode_2"));
        QVERIFY(!box->isHidden());
        QTest::keyClicks(child<QLineEdit>(&window, "mProxyServerName"), "proxy.example.org");
        QTest::keyClicks(child<QLineEdit>(&window, "mProxyServerPort"), "3128");
        tabs->setCurrentIndex(preftab::EMail - 1);
        tick(child<QCheckBox>(&window, "mSendNotification"));
        QTest::keyClicks(child<QLineEdit>(&window, "mToTextField"), "ops@example.org");
        QTest::keyClicks(child<QLineEdit>(&window, "mFromTextField"), "up@example.org");
        QTest::keyClicks(child<QLineEdit>(&window, "mSubjectTextField"), "New files");
        QTest::keyClicks(child<QPlainTextEdit>(&window, "mMessageTextView"), "They arrived.");

        QTest::mouseClick(child<QPushButton>(&window, "mOKButton"), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        QCOMPARE(prefs.getUser(), std::string("anna"));

        // A second object on the same domain reads what was stored, which shows that OK saved the
        // values and did not just change `prefs` in memory.
        SendaloPreferences onDisk(domain);
        QCOMPARE(onDisk.getUser(), std::string("anna"));
        QCOMPARE(onDisk.getUserPassword(), std::string("s3cret"));
        QVERIFY(onDisk.getReloading());
        // The digit at the end of the radio button's name is the mode it stores:
        // mTransferDataMode_2 gives 2, and mProxyMode_2 does the same below.
        QCOMPARE(onDisk.getTransferDataMode(), 2);
        QCOMPARE(onDisk.getProxyMode(), 2);
        QCOMPARE(onDisk.getProxyServerName(), std::string("proxy.example.org"));
        QCOMPARE(onDisk.getProxyServerPort(), std::string("3128"));
        QVERIFY(onDisk.getSendEMailNotification());
        QCOMPARE(onDisk.messageDestinationAddresses(), std::string("ops@example.org"));
        QCOMPARE(onDisk.messageFrom(), std::string("up@example.org"));
        QCOMPARE(onDisk.messageSubject(), std::string("New files"));
        QCOMPARE(onDisk.messageBody(), std::string("They arrived."));
    }

    // The From address is checked both when the focus leaves its field and when OK is clicked. The
    // other mail fields are filled beforehand, so it is the From field that decides.
    void aRefusedAddressKeepsTheFocusAndTheWindowOpen()
    {
        SendaloPreferences prefs(newDomain());
        prefs.setPath("incoming");
        prefs.setSendEMailNotification(true);
        prefs.setMessageDestinationAddresses("ops@example.org");
        prefs.setMessageSubject("New files");
        PreferencesWindow window(prefs);
        window.showWindow();
        QCoreApplication::processEvents();
        QVERIFY(window.isActiveWindow()); // focus goes only to an active window
        child<QTabWidget>(&window, "mTabView")->setCurrentIndex(preftab::EMail - 1);
        auto* from = child<QLineEdit>(&window, "mFromTextField");
        auto* subject = child<QLineEdit>(&window, "mSubjectTextField");

        from->setFocus();
        QTest::keyClicks(from, "up@example"); // no "." after the "@"
        // Tries to leave the field with "up@example" in it. Events are processed before the check,
        // so that a focus handed back a little later is seen as well.
        subject->setFocus();
        QCoreApplication::processEvents();
        QVERIFY(from->hasFocus());

        QTest::mouseClick(child<QPushButton>(&window, "mOKButton"), Qt::LeftButton);
        QVERIFY(window.isVisible());
        // Nothing of the half-typed address has reached the record.
        QCOMPARE(prefs.messageFrom(), std::string());

        QTest::keyClicks(from, ".org");
        subject->setFocus();
        QCoreApplication::processEvents();
        QVERIFY(subject->hasFocus());
        QTest::mouseClick(child<QPushButton>(&window, "mOKButton"), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        QCOMPARE(prefs.messageFrom(), std::string("up@example.org"));
    }

    // One window goes through the whole series, so the order counts: each step has to leave it in
    // a state from which the next can start.
    void screenshotsOfEveryTabAndSheet()
    {
        SendaloPreferences prefs(newDomain());
        prefs.setHostName("ftp.example.org");
        prefs.setUser("anna");
        prefs.setUserPassword("s3cret");
        prefs.setPath("incoming");
        prefs.setProxyMode(2);
        prefs.setProxyServerName("proxy.example.org");
        prefs.setProxyServerPort("3128");
        prefs.setCompressBeforeSending(true);
        prefs.setCopyInstructions(true);
        prefs.setSendEMailNotification(true);
        prefs.setMessageDestinationAddresses("ops@example.org");
        prefs.setMessageFrom("uploader@example.org");
        prefs.setMessageSubject("New files");
        prefs.setMessageBody("Files have arrived on the server.");
        PreferencesWindow window(prefs);
        window.showWindow();
        auto* tabs = child<QTabWidget>(&window, "mTabView");

        // In the order of the tabs, with one entry for each index below preftab::Count. A new tab
        // needs an entry here and a name in kScreenshotNames.
        const char* tabNames[] = {"server",      "uploader", "ftp_settings", "proxy",
                                  "compression", "comments", "email"};
        for (int index = 0; index < preftab::Count; ++index) {
            tabs->setCurrentIndex(index);
            QCOMPARE(tabs->currentIndex(), index);
            save(&window, QString("preferences_tab%1_%2.png").arg(index + 1).arg(tabNames[index]));
        }

        // Choosing zip asks; Cancel goes back to StuffIt.
        tabs->setCurrentIndex(preftab::Compression - 1);
        auto* type = child<QComboBox>(&window, "mCompressionType");
        bool asked = false;
        onceShown("customAlert", [&](QDialog* alert) {
            asked = true;
            save(alert, "preferences_alert_zip.png");
            QTest::mouseClick(child<QPushButton>(alert, "mAlternateButton"), Qt::LeftButton);
        });
        // The Down key moves the choice from the first entry to the next, and the alert runs
        // inside this key press. The handler above answers it with Cancel, so the index is back at
        // 0 on return.
        QTest::keyClick(type, Qt::Key_Down);
        QVERIFY(asked);
        QCOMPARE(type->currentIndex(), 0);

        // Turning resource forks off asks; Cancel turns them on again.
        tabs->setCurrentIndex(preftab::Uploader - 1);
        auto* forks = child<QCheckBox>(&window, "mPreserveResourceForks");
        QVERIFY(forks->isChecked());
        asked = false;
        onceShown("customAlert", [&](QDialog* alert) {
            asked = true;
            save(alert, "preferences_alert_resource_forks.png");
            QTest::mouseClick(child<QPushButton>(alert, "mAlternateButton"), Qt::LeftButton);
        });
        // The box is ticked beforehand, so this click turns it off, and the alert opens during the
        // click.
        tick(forks);
        QVERIFY(asked);
        QVERIFY(forks->isChecked());

        // The mail-server sheet writes the live settings.
        tabs->setCurrentIndex(preftab::EMail - 1);
        asked = false;
        onceShown("mSMTPPanel", [&](QDialog* sheet) {
            asked = true;
            auto* apply = child<QPushButton>(sheet, "mApply");
            QVERIFY(!apply->isEnabled());
            auto* server = child<QLineEdit>(sheet, "mServerName");
            QTest::keyClicks(server, "smtp "); // no blank in a host name
            QCOMPARE(server->text(), QString("smtp"));
            QTest::keyClicks(server, ".example.org");
            QTest::keyClicks(child<QLineEdit>(sheet, "mUserName"), "mailer");
            QTest::keyClicks(child<QLineEdit>(sheet, "mLogin"), "mail-pass");
            QVERIFY(apply->isEnabled()); // the port keeps its "25"
            save(sheet, "preferences_sheet_mail_server.png");
            QTest::mouseClick(apply, Qt::LeftButton);
        });
        QTest::mouseClick(child<QPushButton>(&window, "mCustomSMTPServer"), Qt::LeftButton);
        QVERIFY(asked);
        // OK has not been clicked in the main window yet. Apply in the sheet alone has changed
        // these three values.
        QCOMPARE(prefs.mailServerName(), std::string("smtp.example.org"));
        QCOMPARE(prefs.mailServerUser(), std::string("mailer"));
        QCOMPARE(prefs.mailServerLogin(), std::string("mail-pass"));

        // An empty port: "Invalid value." and the window stays on the server tab.
        tabs->setCurrentIndex(preftab::Server - 1);
        auto* port = child<QLineEdit>(&window, "mHostPort");
        // Emptying the field is accepted while typing. The missing port is noticed when OK is
        // clicked.
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Backspace);
        asked = false;
        onceShown("customAlert", [&](QDialog* alert) {
            asked = true;
            QCOMPARE(child<QLabel>(alert, "mMessageTextView")->text(), QString("Invalid value."));
            QCOMPARE(child<QLabel>(alert, "mInformationTextView")->text(),
                     QString("You must enter the port number."));
            save(alert, "preferences_alert_invalid_value.png");
            QTest::mouseClick(child<QPushButton>(alert, "mDefaultButton"), Qt::LeftButton);
        });
        QTest::mouseClick(child<QPushButton>(&window, "mOKButton"), Qt::LeftButton);
        QVERIFY(asked);
        QVERIFY(window.isVisible());
        // Index 0 is the server tab, where the missing port belongs.
        QCOMPARE(tabs->currentIndex(), 0);
        // Puts a port back before the next step, since the lock disables this field.
        QTest::keyClicks(port, "21");

        // The lock sheet, and the window it locks.
        asked = false;
        onceShown("mAdminPasswordPanel", [&](QDialog* sheet) {
            asked = true;
            QTest::keyClicks(child<QLineEdit>(sheet, "mAdminPassword"), "owner");
            save(sheet, "preferences_sheet_admin_password.png");
            QTest::mouseClick(child<QPushButton>(sheet, "mApply"), Qt::LeftButton);
        });
        QTest::mouseClick(child<QToolButton>(&window, "mLockButton"), Qt::LeftButton);
        QVERIFY(asked);
        save(&window, "preferences_locked.png");

        // Cancel keeps the edits out of the record but saves the mail server and password.
        QTest::mouseClick(child<QPushButton>(&window, "mCancelButton"), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        // Opened after Cancel on the domain that `prefs` uses, so it shows what was stored and not
        // what the window still held.
        SendaloPreferences onDisk(prefs.applicationID());
        QCOMPARE(onDisk.mailServerName(), std::string("smtp.example.org"));
        QCOMPARE(onDisk.getAdminPassword(), std::string("owner"));
    }

    // What a person looks at must exist and show something.
    void screenshotsExistAndAreNotBlank()
    {
        for (const QString& name : kScreenshotNames) {
            const QImage image(kScreenshots + "/" + name);
            // An image is null when the file is missing and also when it cannot be read as a
            // picture.
            QVERIFY2(!image.isNull(), qPrintable(name + " is missing"));
            // Comes before pixel(0, 0), which needs an image that has at least one pixel.
            QVERIFY2(image.width() > 100 && image.height() > 50, qPrintable(name));
            // The top left pixel is the reference. Both loops stop at the first pixel that differs
            // from it, so a scan to the end happens only for a picture of one colour.
            const QRgb first = image.pixel(0, 0);
            bool varied = false;
            for (int y = 0; y < image.height() && !varied; ++y)
                for (int x = 0; x < image.width() && !varied; ++x)
                    varied = image.pixel(x, y) != first;
            QVERIFY2(varied, qPrintable(name + " is all one colour"));
        }
    }

private:
    // The counter rises before use, so the first domain ends in "Gui1" and no two calls return the
    // same name. No test finds settings that another one left behind.
    std::string newDomain()
    {
        return "org.sendalo.tests.PreferencesWindowGui" + std::to_string(++domains_);
    }

    // A member, so the directory outlives the separate tests. QTemporaryDir removes it when the
    // test object is destroyed.
    QTemporaryDir config_;
    int domains_ = 0;
};

QTEST_MAIN(PreferencesWindowTest)
#include "preferences_window_test.moc"
