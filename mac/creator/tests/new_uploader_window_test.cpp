// The definition window driven offscreen through its widgets: every field typed, ticked or
// chosen reaches the settings file (read back with xmllint, passwords decrypted with our
// own decryption), stored settings reach the widgets, enabling follows the boxes, the
// sheets (invalid value, Zip, resource forks, icon, save panel with its replace question,
// mail server), Browse and Test through their hook, and the application's window
// functions. Every tab and sheet is saved as a PNG for a person to look at.
#include "new_uploader_window.h"

#include "gui_test_support.h"
#include "password_crypto.h"
#include "preference_keys.h"
#include "preferences.h"
#include "settings_secrets.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

using creator::NewUploaderController;

namespace {

// initTestCase hands this list to forgetScreenshots and the last slot hands it to
// verifyScreenshots, so a new picture has to be added here to be checked. The tab names must match
// what screenshotsOfEveryTab puts together: index 2 and "ftp_settings" give
// creator_definition_tab3_ftp_settings.png.
const QStringList kScreenshotNames = {
    "creator_definition_tab1_server.png",       "creator_definition_tab2_uploader.png",
    "creator_definition_tab3_ftp_settings.png", "creator_definition_tab4_proxy.png",
    "creator_definition_tab5_compression.png",  "creator_definition_tab6_comments.png",
    "creator_definition_tab7_email.png",        "creator_definition_sheet_invalid_value.png",
    "creator_definition_sheet_zip.png",         "creator_definition_sheet_resource_forks.png",
    "creator_definition_sheet_icon.png",        "creator_definition_sheet_save_panel.png",
    "creator_definition_sheet_replace.png",     "creator_definition_sheet_mail_server.png",
};

// Looks up a widget by type and object name anywhere below `parent`. The starting point matters
// where a name occurs twice: "mUserName" is a field of the window and also one of the mail server
// sheet.
template <class T> T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(name);
    // Callers use the result at once without testing it, so this line of output is what tells a
    // renamed widget from any other crash.
    if (!found)
        qWarning("no %s", name);
    return found;
}

// The answers to the sheets a step will raise, in order: each waits for the visible dialog
// of its name and acts on it. Whatever an answer leaves open is closed, so a failed check
// cannot hang the test.
class SheetScript {
public:
    using Act = std::function<void(QDialog*)>;

    // Only queues the answer; nothing watches for dialogs until run() is called.
    void then(const QString& name, Act act) { steps_.push_back({name, std::move(act)}); }

    // Runs `trigger` (which raises the sheets) while the script answers them; true when
    // every answer was given.
    bool run(const std::function<void()>& trigger)
    {
        // The watching has to start before the trigger: a modal sheet may keep the trigger from
        // returning until it is closed, and the timer then fires inside the sheet's own event
        // loop.
        poll();
        trigger();
        // For sheets that are still to be answered once the trigger has returned. 1000 waits of 10
        // ms give them about 10 seconds.
        for (int i = 0; i < 1000 && !steps_.empty(); ++i)
            QTest::qWait(10);
        // Noted before the queue is emptied, or every run would count as complete. Emptying it
        // also makes a poll that is still pending return without doing anything.
        const bool complete = steps_.empty();
        steps_.clear();
        return complete;
    }

private:
    // One look every 10 ms, each look arming the next. The 3000 attempts, about 30 seconds, are a
    // budget for the whole script: the count is not set back when a step is answered.
    void poll(int attempts = 3000)
    {
        QTimer::singleShot(10, [this, attempts] {
            if (steps_.empty())
                return;
            // Dialogs are top-level widgets even when they have a parent, so sheets are found here
            // too. Only the front step's name is compared, so a sheet that comes out of order is
            // left unanswered and its step stays in the queue.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget);
                    dialog && dialog->objectName() == steps_.front().name && dialog->isVisible()) {
                    // Taken out of the queue before it runs, since popping the step destroys its
                    // function object. An act may also run the event loop, as chooseInPanel does,
                    // and the queue must already be in order by then.
                    Act act = std::move(steps_.front().act);
                    steps_.pop_front();
                    act(dialog);
                    // A failed QVERIFY inside an act returns from that act alone, which leaves the
                    // dialog open. Result 0 is QDialog::Rejected, so the window sees a cancelled
                    // sheet.
                    if (dialog->isVisible())
                        dialog->done(0);
                    // One answer per look. The widget list was taken before the act ran, so its
                    // later pointers may be stale, and steps_.front() would be invalid if that was
                    // the last step.
                    break;
                }
            // The next look is armed after the act has returned, so an act must not itself wait
            // for the following sheet to be answered.
            if (!steps_.empty() && attempts > 0)
                poll(attempts - 1);
        });
    }

    struct Step {
        QString name;
        Act act;
    };
    // A deque because steps are added at the back and taken from the front.
    std::deque<Step> steps_;
};

// The user picks an item of a pop-up.
void choose(QComboBox* popUp, int index)
{
    // Qt emits activated() for a choice made by the user and not for setCurrentIndex, so the
    // signal is sent by hand. Code connected to either signal then runs as it would for a real
    // choice.
    popUp->setCurrentIndex(index);
    emit popUp->activated(index);
}

// A tick toggles the box, so the present state is compared first. Calling this with the state the
// box already has does nothing and sends no signal.
void setOn(QCheckBox* check, bool on)
{
    if (check->isChecked() != on)
        guitest::tick(check);
}

// Replaces the field's text key by key. Because each character arrives as its own key event, the
// field's formatter can turn down single characters, which setText would not show.
void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    // Selecting everything and pressing Backspace clears the old text, so the new keys are not
    // added to a value that came from the settings.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Picks `path` in a file panel as a person would once its folder is listed, and takes it
// (Open or Save).
void chooseInPanel(QDialog* dialog, const QString& path)
{
    // The checks in this helper return from the helper alone. A panel left open that way is closed
    // by SheetScript, and the caller notices through its own later checks.
    auto* panel = qobject_cast<QFileDialog*>(dialog);
    QVERIFY(panel);
    const QString folder = QFileInfo(path).absolutePath();
    panel->setDirectory(folder);
    // The model and "fileNameEdit" below are inner parts of Qt's own widget-based file dialog, not
    // public interface. These lookups depend on that dialog being used and on how Qt builds it.
    auto* model = panel->findChild<QFileSystemModel*>();
    QVERIFY(model);
    // The panel lists its folder in the background; a name picked before that is lost.
    QTRY_VERIFY(model->rowCount(model->index(folder)) > 0);
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->setText(QFileInfo(path).fileName()); // typed into the name field
    // Makes sure the panel has understood the name before it is accepted. The comparison is exact,
    // so a suffix added by the panel itself would fail here.
    QCOMPARE(panel->selectedFiles(), QStringList{path});
    // QFileDialog declares accept() protected, so the call goes through the QDialog pointer; being
    // virtual, it still runs the file dialog's version.
    dialog->accept(); // QFileDialog::accept, as the panel's Open or Save button does
    // QFileDialog can refuse to accept, for instance a file to open that does not exist. The
    // result then stays at Rejected and the panel stays up.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

QString alertMessage(QDialog* alert)
{
    return child<QLabel>(alert, "mMessageTextView")->text();
}

QString alertInformation(QDialog* alert)
{
    return child<QLabel>(alert, "mInformationTextView")->text();
}

// Buttons are found by object name because their captions vary. In the alerts answered here
// mDefaultButton goes ahead (OK, Replace) and mAlternateButton cancels.
void click(QDialog* alert, const char* button)
{
    QTest::mouseClick(child<QPushButton>(alert, button), Qt::LeftButton);
}

// What xmllint's XPath gives for a key of the settings file.
QString storedValue(const QString& plist, const QString& key)
{
    // An independent XML parser reads the file, so a mistake shared by the program's own writing
    // and reading cannot hide itself.
    QProcess xmllint;
    // Takes the nearest string element after the key. It need not be the adjacent element: a value
    // stored under another tag would yield a later key's string. A missing key gives an empty
    // answer, just like an empty value. Entities come back decoded, so a subject with < and &
    // compares as typed.
    xmllint.start(
        "xmllint",
        {"--xpath",
         QString("string(/plist/dict/key[.=\"%1\"]/following-sibling::string[1])").arg(key),
         plist});
    // False when xmllint cannot be started as well as when it takes over 30 seconds. The text
    // returned differs from the values expected below, so the comparison fails and the message
    // shows why.
    if (!xmllint.waitForFinished(30000))
        return "<xmllint did not finish>";
    QString out = QString::fromUtf8(xmllint.readAllStandardOutput());
    // Only one newline is removed, so a newline that belongs to the value itself would survive.
    if (out.endsWith('\n')) // xmllint ends its answer with one
        out.chop(1);
    return out;
}

} // namespace

// Qt Test calls initTestCase first and then the private slots in the order they are declared. The
// functional tests stand apart from each other because each takes its own settings domain. The
// check of the pictures must stay last, since it looks at files the earlier slots save.
class NewUploaderWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(config_.isValid());
        QVERIFY(files_.isValid());
        // Has to be set before the first XCreatorPreferences is made, so that the settings files
        // land in the temporary folder. The first test reads its plist from there.
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        guitest::forgetScreenshots(kScreenshotNames);
        bundle_ = std::make_unique<guitest::TestBundle>();
        defaultIcon_ = files_.filePath("sendalo.png");
        // A real image file is needed because the windows get the icon as a path and theIconWell
        // expects a picture from it.
        QVERIFY(guitest::testIconImage().save(defaultIcon_, "PNG"));
    }

    // Walks the seven tabs with the Next button, filling each one, then applies the mail server
    // sheet and presses Create. Within a tab the box that enables a group is set before the
    // group's fields, because disabled widgets take no input.
    void everyFieldTypedInTheWindowReachesTheSettingsFile()
    {
        // Kept in a variable because it also names the settings file that is read at the end.
        const std::string domain = newDomain();
        XCreatorPreferences prefs(domain);
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        auto* tabs = child<QTabWidget>(&window, "mTabView");
        // One button serves as Next and, on the last tab, as Create; its object name stays
        // mCreate.
        auto* next = child<QPushButton>(&window, "mCreate");

        // While this box is ticked the destination path is emptied and disabled, so it must be off
        // before the path is typed.
        setOn(child<QCheckBox>(&window, "mUserSpecifyPath"), false);
        type(child<QLineEdit>(&window, "mHostName"), "ftp.example.com");
        type(child<QLineEdit>(&window, "mPort"), "2121");
        type(child<QLineEdit>(&window, "mUserName"), "anna");
        type(child<QLineEdit>(&window, "mUserPassword"), "s3cret");
        type(child<QLineEdit>(&window, "mDestinationPath"), "incoming/new");
        choose(child<QComboBox>(&window, "mCharset"), 2);
        QTest::mouseClick(next, Qt::LeftButton);
        // Next leaves a tab only when its values pass the checks, so the index also shows that the
        // fields above were accepted.
        QCOMPARE(tabs->currentIndex(), 1);

        // Windows offers the language menu, resuming and e-mail together, which lets one run fill
        // all of them. It also limits the archive type to Zip.
        choose(child<QComboBox>(&window, "mPlatform"), creator::Windows);
        choose(child<QComboBox>(&window, "mLanguage"), 3);
        type(child<QLineEdit>(&window, "mApplicationName"), "Acme Upload");
        type(child<QLineEdit>(&window, "mAdminPassword"), "admin pw");
        setOn(child<QCheckBox>(&window, "mHideServerDetails"), true);
        setOn(child<QCheckBox>(&window, "mVerifyDelivery"), true);
        setOn(child<QCheckBox>(&window, "mReloadFiles"), true);
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(tabs->currentIndex(), 2);

        guitest::tick(child<QRadioButton>(&window, "mTransferDataMode_2"));
        QTest::mouseClick(next, Qt::LeftButton);

        // Mode 2 shows the box with the manual proxy fields, which is hidden in the other modes,
        // so it is chosen before they are typed.
        guitest::tick(child<QRadioButton>(&window, "mProxyMode_2"));
        type(child<QLineEdit>(&window, "mProxyServerName"), "proxy.example.com");
        type(child<QLineEdit>(&window, "mProxyServerPort"), "3128");
        type(child<QLineEdit>(&window, "mProxyLogin"), "pl");
        type(child<QLineEdit>(&window, "mProxyPassword"), "proxy pw");
        QTest::mouseClick(next, Qt::LeftButton);
        // Covers two presses of Next: the one that left the FTP settings (index 2) and the one
        // that left the proxy tab (index 3).
        QCOMPARE(tabs->currentIndex(), 4);

        // Comes first because the level and "all files" are disabled without it, and so is putting
        // comments into the archive on the next tab.
        setOn(child<QCheckBox>(&window, "mSendCompressed"), true);
        choose(child<QComboBox>(&window, "mCompressionLevel"), 3);
        setOn(child<QCheckBox>(&window, "mCompressAll"), true);
        QTest::mouseClick(next, Qt::LeftButton);

        setOn(child<QCheckBox>(&window, "mCollectComments"), true);
        guitest::tick(child<QRadioButton>(&window, "mCommentFileType_2"));
        setOn(child<QCheckBox>(&window, "mCommentToArchive"), true);
        QVERIFY(child<QCheckBox>(&window, "mCommentForAll")->isChecked()); // from "all files"
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(tabs->currentIndex(), 6);

        setOn(child<QCheckBox>(&window, "mSendNotification"), true);
        type(child<QLineEdit>(&window, "mTo"), "a@b.c;d@e.f");
        type(child<QLineEdit>(&window, "mFrom"), "me@example.com");
        type(child<QLineEdit>(&window, "mSubject"), "Files <new> & more");
        // The body is a QPlainTextEdit, which the type() helper does not take, so its keys are
        // sent directly. The Return key is what becomes the newline expected in the stored value.
        auto* body = child<QPlainTextEdit>(&window, "mMessageBody");
        body->setFocus();
        QTest::keyClicks(body, "Line 1");
        QTest::keyClick(body, Qt::Key_Return);
        QTest::keyClicks(body, "Line 2");

        SheetScript mailServer;
        mailServer.then("mSMTPPanel", [](QDialog* sheet) {
            // The search starts at the sheet, so "mUserName" below means the mail server's user
            // and not the FTP user typed on the first tab.
            type(child<QLineEdit>(sheet, "mServerName"), "smtp.example.com");
            type(child<QLineEdit>(sheet, "mServerPort"), "587");
            type(child<QLineEdit>(sheet, "mUserName"), "mailer");
            type(child<QLineEdit>(sheet, "mLogin"), "mail pw");
            QVERIFY(guitest::saveScreenshot(sheet, "creator_definition_sheet_mail_server.png"));
            click(sheet, "mApply");
        });
        QVERIFY(mailServer.run([&] {
            QTest::mouseClick(child<QPushButton>(&window, "mCustomSMTPServer"), Qt::LeftButton);
        }));
        // Apply writes to the settings record straight away, before Create is pressed.
        QCOMPARE(prefs.mailServerName(), std::string("smtp.example.com"));

        // Create writes every field and saves before it asks for the package's name.
        SheetScript savePanel;
        // Turning the panel down ends Create without a package, while the settings must already be
        // in the file.
        savePanel.then("mSavePanel", [](QDialog* panel) { panel->reject(); });
        QVERIFY(savePanel.run([&] { QTest::mouseClick(next, Qt::LeftButton); }));
        QVERIFY(builds_.empty());

        const QString plist = config_.filePath(QString::fromStdString(domain) + ".plist");
        // Numbers and boxes are stored as text, with "1" and "0" for on and off. The archive type
        // is not the menu position: under Windows, Zip is the menu's single item, at index 0, yet
        // "1" is stored. The empty kSubhost entry would also pass if the key were missing, since
        // storedValue gives "" for both.
        const std::vector<std::pair<const char*, QString>> plain = {
            {prefkey::kServerName, "ftp.example.com"},
            {prefkey::kHost, "ftp.example.com"},
            {prefkey::kSubhost, ""},
            {prefkey::kPort, "2121"},
            {prefkey::kUserName, "anna"},
            {prefkey::kServerCharset, "2"},
            {prefkey::kUserSpecifyDestinationPath, "0"},
            {prefkey::kDestinationPath, "incoming/new"},
            {prefkey::kOsType, "2"},
            {prefkey::kApplicationName, "Acme Upload"},
            {prefkey::kHideServerDetails, "1"},
            {prefkey::kVerifyDelivery, "1"},
            {prefkey::kReloadingFiles, "1"},
            {prefkey::kPreserveResourceForks, "0"}, // a zip archive keeps no forks
            {prefkey::kInterfaceLanguage, "3"},
            {prefkey::kIconFilePath, defaultIcon_},
            {prefkey::kTransferDataMode, "2"},
            {prefkey::kProxyMode, "2"},
            {prefkey::kProxyServerName, "proxy.example.com"},
            {prefkey::kProxyServerPort, "3128"},
            {prefkey::kProxyLogin, "pl"},
            {prefkey::kCompression, "1"},
            {prefkey::kCompressionLevel, "3"},
            {prefkey::kCompressionType, "1"}, // Windows packages are zip
            {prefkey::kCompressAll, "1"},
            {prefkey::kCopyInstructions, "1"},
            {prefkey::kCommentFileType, "2"},
            {prefkey::kCommentFileInArchive, "1"},
            {prefkey::kCommentFileForAll, "1"},
            {prefkey::kSendEmailNotification, "1"},
            {prefkey::kMessageDestinationAddresses, "a@b.c;d@e.f"},
            {prefkey::kMessageFrom, "me@example.com"},
            {prefkey::kMessageSubject, "Files <new> & more"},
            {prefkey::kMessageBody, "Line 1\nLine 2"},
            {prefkey::kMailServerName, "smtp.example.com"},
            {prefkey::kMailServerPort, "587"},
            {prefkey::kMailServerUser, "mailer"},
        };
        for (const auto& [key, value] : plain)
            QVERIFY2(storedValue(plist, key) == value,
                     qPrintable(QString("%1: %2").arg(key, storedValue(plist, key))));
        // Kept apart from the plain values because their stored text cannot be compared with what
        // was typed; it has to be decrypted first.
        const std::vector<std::pair<const char*, std::string>> secrets = {
            {prefkey::kUserPassword, "s3cret"},
            {prefkey::kAdminPassword, "admin pw"},
            {prefkey::kProxyPassword, "proxy pw"},
            {prefkey::kMailServerLogin, "mail pw"},
        };
        for (const auto& [key, value] : secrets) {
            const std::string stored = storedValue(plist, key).toStdString();
            // The test for an empty string is needed because a missing key reads as "", which also
            // differs from the password.
            QVERIFY2(!stored.empty() && stored != value, key); // never in plain text
            // Reading back works only with the key the settings were encrypted with, so this also
            // ties prefEncrKey to the saving code.
            QVERIFY2(Decrypt(stored, prefEncrKey) == value, key);
        }
    }

    // The opposite direction: values are put into the record through its setters, and the window
    // built on that same record must show them.
    void theStoredSettingsFillTheWidgets()
    {
        XCreatorPreferences prefs(newDomain());
        prefs.setServerName("ftp.example.com");
        prefs.setPort("2121");
        prefs.setUser("anna");
        // Stored on purpose, so that the empty password field expected below proves the window
        // holds it back, and not merely that there was nothing to show.
        prefs.setUserPassword("typed before");
        prefs.setServerCharSet(1);
        prefs.setUserSpecifyDestinationPath(false);
        prefs.setPath("incoming");
        // Classic Mac OS is chosen for its special cases at the end of this test: its own list of
        // levels and the e-mail box switched off.
        prefs.setPlatform(creator::ClassicMacOS);
        prefs.setLanguage(2);
        prefs.setAppName("Acme");
        prefs.setAdminPassword("admin pw");
        prefs.setHideServerDetails(true);
        prefs.setTransferDataMode(1);
        prefs.setProxyMode(2);
        prefs.setProxyServerName("proxy.example.com");
        prefs.setProxyServerPort("3128");
        prefs.setProxyUserName("pl");
        prefs.setProxyPassword("proxy pw");
        prefs.setCompressBeforeSending(true);
        prefs.setCompressionType(0);
        prefs.setCompressionLevel(2);
        prefs.setCopyInstructions(true);
        prefs.setCommentFileType(1);
        prefs.setMessageDestinationAddresses("ops@example.com");
        prefs.setMessageFrom("up@example.com");
        prefs.setMessageSubject("New files");
        prefs.setMessageBody("They arrived.");
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();

        // The mail fields are expected to be filled although e-mail is not available for this
        // platform: disabling them does not drop their text.
        const std::vector<std::pair<const char*, QString>> texts = {
            {"mHostName", "ftp.example.com"},
            {"mPort", "2121"},
            {"mUserName", "anna"},
            {"mUserPassword", ""}, // typed again each time
            {"mDestinationPath", "incoming"},
            {"mApplicationName", "Acme"},
            {"mAdminPassword", "admin pw"},
            {"mProxyServerName", "proxy.example.com"},
            {"mProxyServerPort", "3128"},
            {"mProxyLogin", "pl"},
            {"mProxyPassword", "proxy pw"},
            {"mTo", "ops@example.com"},
            {"mFrom", "up@example.com"},
            {"mSubject", "New files"},
        };
        for (const auto& [name, text] : texts)
            QVERIFY2(child<QLineEdit>(&window, name)->text() == text, name);
        QCOMPARE(child<QPlainTextEdit>(&window, "mMessageBody")->toPlainText(),
                 QString("They arrived."));
        QCOMPARE(child<QComboBox>(&window, "mCharset")->currentIndex(), 1);
        // The platform constants double as positions in the menu, so menu order and enum order
        // must change together.
        QCOMPARE(child<QComboBox>(&window, "mPlatform")->currentIndex(), creator::ClassicMacOS);
        QCOMPARE(child<QComboBox>(&window, "mLanguage")->currentIndex(), 2);
        QVERIFY(child<QCheckBox>(&window, "mHideServerDetails")->isChecked());
        QVERIFY(child<QRadioButton>(&window, "mTransferDataMode_1")->isChecked());
        QVERIFY(child<QRadioButton>(&window, "mProxyMode_2")->isChecked());
        // isHidden() tells whether the box itself was hidden. isVisible() would be false here
        // anyway, because the box sits on a tab that is not in front.
        QVERIFY(!child<QGroupBox>(&window, "mManualProxyBox")->isHidden());
        QVERIFY(child<QCheckBox>(&window, "mSendCompressed")->isChecked());
        QVERIFY(child<QCheckBox>(&window, "mCollectComments")->isChecked());
        QVERIFY(child<QRadioButton>(&window, "mCommentFileType_1")->isChecked());

        // Classic Mac OS: the StuffIt 6 levels, and no e-mail.
        auto* level = child<QComboBox>(&window, "mCompressionLevel");
        QCOMPARE(level->count(), int(creator::menus::stuffIt6Levels().size()));
        QCOMPARE(level->currentIndex(), 2);
        QCOMPARE(child<QComboBox>(&window, "mCompressionType")->currentText(), QString("Sit"));
        QVERIFY(!child<QCheckBox>(&window, "mSendNotification")->isChecked());
        QVERIFY(!child<QCheckBox>(&window, "mSendNotification")->isEnabled());
    }

    // The sections share one window and build on the state the one before leaves behind, so their
    // order and the order inside the loops matter.
    void enablingFollowsTheBoxesInTheWidgets()
    {
        XCreatorPreferences prefs(newDomain());
        // Switched on before the window is built, so the platform changes below have a ticked box
        // to turn off and bring back.
        prefs.setSendEMailNotification(true);
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();

        // Server: the path and Browse follow "the user chooses".
        auto* specify = child<QCheckBox>(&window, "mUserSpecifyPath");
        auto* path = child<QLineEdit>(&window, "mDestinationPath");
        // Off first and then on, so at least one real change happens whatever state the box starts
        // in.
        setOn(specify, false);
        QVERIFY(path->isEnabled());
        setOn(specify, true);
        QVERIFY(!path->isEnabled());
        QCOMPARE(path->text(), QString());

        // Platform: language, resume, the compression menus and e-mail.
        auto* platform = child<QComboBox>(&window, "mPlatform");
        auto* language = child<QComboBox>(&window, "mLanguage");
        auto* languageLabel = child<QLabel>(&window, "mLanguageLabel");
        auto* reload = child<QCheckBox>(&window, "mReloadFiles");
        // From here to the end of this function `type` is the pop-up and hides the typing helper
        // of the same name.
        auto* type = child<QComboBox>(&window, "mCompressionType");
        auto* level = child<QComboBox>(&window, "mCompressionLevel");
        auto* mail = child<QCheckBox>(&window, "mSendNotification");
        // One row per platform: what it enables and which menu items it offers. `mail` is the
        // expected value for both enabled and ticked.
        struct PlatformCase {
            int platform;
            bool language, reload, mail;
            QStringList types;
            std::vector<std::string> levels;
        };
        // Classic comes first so that Windows has to restore the e-mail box it turned off. Mac OS
        // X comes last and leaves e-mail available, which the e-mail section further down needs.
        const PlatformCase cases[] = {
            {creator::ClassicMacOS,
             true,
             false,
             false,
             {"Sit", "Zip"},
             creator::menus::stuffIt6Levels()},
            {creator::Windows, true, true, true, {"Zip"}, creator::menus::windowsLevels()},
            {creator::MacOSX, false, true, true, {"Sit", "Zip"}, creator::menus::stuffItLevels()},
        };
        for (const auto& row : cases) {
            choose(platform, row.platform);
            QCOMPARE(language->isEnabled(), row.language);
            QCOMPARE(languageLabel->isEnabled(), row.language);
            QCOMPARE(reload->isEnabled(), row.reload);
            QCOMPARE(mail->isEnabled(), row.mail);
            QCOMPARE(mail->isChecked(), row.mail); // Classic turns it off, the others restore it
            QStringList types;
            for (int i = 0; i < type->count(); ++i)
                types << type->itemText(i);
            QCOMPARE(types, row.types);
            QCOMPARE(level->count(), int(row.levels.size()));
            // The number of levels and the last entry are compared in place of the whole list.
            QCOMPARE(level->itemText(level->count() - 1),
                     QString::fromStdString(row.levels.back()));
        }

        // Compression: type, level, "all files" and their labels follow "send compressed".
        auto* compressed = child<QCheckBox>(&window, "mSendCompressed");
        auto* all = child<QCheckBox>(&window, "mCompressAll");
        // Ends with false on purpose: the comments section starts from a window that compresses
        // nothing.
        for (bool on : {true, false}) {
            setOn(compressed, on);
            QCOMPARE(type->isEnabled(), on);
            QCOMPARE(level->isEnabled(), on);
            QCOMPARE(all->isEnabled(), on);
            QCOMPARE(child<QLabel>(&window, "mCompressionTypeLabel")->isEnabled(), on);
            QCOMPARE(child<QLabel>(&window, "mCompressionLevelLabel")->isEnabled(), on);
        }

        // Comments: the file type follows "collect"; "into the archive" needs compression.
        auto* collect = child<QCheckBox>(&window, "mCollectComments");
        auto* toArchive = child<QCheckBox>(&window, "mCommentToArchive");
        auto* forAll = child<QCheckBox>(&window, "mCommentForAll");
        // Off and then on, which leaves collecting switched on. The checks on the archive box
        // below therefore depend on compression alone.
        setOn(collect, false);
        QVERIFY(!child<QRadioButton>(&window, "mCommentFileType_0")->isEnabled());
        QVERIFY(!child<QLabel>(&window, "mCommentFileTypeLabel")->isEnabled());
        QVERIFY(!forAll->isEnabled());
        setOn(collect, true);
        QVERIFY(child<QRadioButton>(&window, "mCommentFileType_2")->isEnabled());
        QVERIFY(child<QLabel>(&window, "mCommentFileTypeLabel")->isEnabled());
        QVERIFY(!toArchive->isEnabled()); // nothing is compressed
        setOn(compressed, true);
        QVERIFY(toArchive->isEnabled());
        // Putting the comments into the archive takes the "for all" choice away, even though
        // comments are being collected.
        setOn(toArchive, true);
        QVERIFY(!forAll->isEnabled());

        // E-mail: fields, message, mail server button and labels follow the box.
        for (bool on : {false, true}) {
            // The last platform row left this box ticked, so starting with false makes both passes
            // a real change.
            setOn(mail, on);
            for (const char* name : {"mTo", "mFrom", "mSubject"})
                QVERIFY2(child<QLineEdit>(&window, name)->isEnabled() == on, name);
            QCOMPARE(child<QPlainTextEdit>(&window, "mMessageBody")->isEnabled(), on);
            QCOMPARE(child<QPushButton>(&window, "mCustomSMTPServer")->isEnabled(), on);
            for (const char* name :
                 {"mToLabel", "mFromLabel", "mSubjectLabel", "mMessageBodyLabel"})
                QVERIFY2(child<QLabel>(&window, name)->isEnabled() == on, name);
        }

        // Proxy: the manual box is there for mode 2 only.
        auto* box = child<QGroupBox>(&window, "mManualProxyBox");
        // Starts with 2 so that the box is shown first; mode 1 then has to hide it and mode 0 has
        // to keep it hidden.
        for (int mode : {2, 1, 0}) {
            guitest::tick(
                child<QRadioButton>(&window, qPrintable(QString("mProxyMode_%1").arg(mode))));
            QCOMPARE(box->isHidden(), mode != 2);
        }
    }

    // Types raw keys into each field and compares what is left, which shows which characters a
    // formatter lets through in the middle of typing.
    void keystrokesGoThroughTheFieldsFormatters()
    {
        XCreatorPreferences prefs(newDomain());
        // The mail fields are disabled without e-mail and the proxy fields are hidden outside mode
        // 2, so both are switched on to let the keys arrive.
        prefs.setSendEMailNotification(true);
        prefs.setProxyMode(2);
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        struct Case {
            const char* field;
            const char* keys;
            const char* shown;
        };
        // The first row, key by key: 0 is refused, 8 gives "8", a is refused, then "80", "808" and
        // "8080"; the last 0 would make 80800 and is refused. In the address list a second @ is
        // dropped within one address but allowed again after a semicolon, while a second semicolon
        // in a row is dropped.
        const Case cases[] = {
            {"mPort", "08a0800", "8080"},           // no leading 0, digits only, at most 65535
            {"mProxyServerPort", "655369", "6553"}, // 65536 and 65539 are past the maximum
            {"mHostName", "ftp .example..com", "ftp.example.com"},
            {"mProxyServerName", ".proxy", "proxy"},
            {"mTo", "a@b.c;;d@@e.f", "a@b.c;d@e.f"},
            {"mFrom", "me@@example..com", "me@example.com"},
            {"mSubject", "free text; @ .", "free text; @ ."},
        };
        for (const auto& row : cases) {
            auto* field = child<QLineEdit>(&window, row.field);
            type(field, row.keys);
            QVERIFY2(field->text() == row.shown, row.field);
        }
        // The controller's form must hold the filtered text too, not the raw keys. The checks on
        // leaving a tab and the saving work without the widgets' help only if the two agree.
        QCOMPARE(window.controller().form().port.text, std::string("8080"));
        QCOMPARE(window.controller().form().to.text, std::string("a@b.c;d@e.f"));
    }

    // Covers both ways of leaving a tab, the Next button and a change of tab, with a value that
    // does not pass.
    void nextWithAnEmptyHostShowsTheSheetAndKeepsTheTab()
    {
        XCreatorPreferences prefs(newDomain());
        // Set explicitly so that the test does not rest on whatever server name a new record
        // starts with.
        prefs.setServerName("");
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window)); // focus goes only to an active window
        auto* port = child<QLineEdit>(&window, "mPort");
        // Also moves the focus away from the host field, so finding it there afterwards shows that
        // the refusal put it back.
        type(port, "21");

        SheetScript script;
        script.then("customAlert", [](QDialog* alert) {
            QCOMPARE(alertMessage(alert), QString("Invalid value."));
            QCOMPARE(alertInformation(alert), QString("You must enter the server name."));
            QVERIFY(guitest::saveScreenshot(alert, "creator_definition_sheet_invalid_value.png"));
            click(alert, "mDefaultButton");
        });
        QVERIFY(script.run(
            [&] { QTest::mouseClick(child<QPushButton>(&window, "mCreate"), Qt::LeftButton); }));
        QCOMPARE(child<QTabWidget>(&window, "mTabView")->currentIndex(), 0);
        // The tab widget and the controller each keep a current tab, and a refused move must leave
        // both at the first.
        QCOMPARE(window.controller().form().currentTab, int(creator::ServerTab));
        auto* host = child<QLineEdit>(&window, "mHostName");
        // focusWidget() is the child the window remembers for focus, even while the window is not
        // active. It can be compared at once, whereas hasFocus() below has to wait.
        QCOMPARE(window.focusWidget(), static_cast<QWidget*>(host));
        QTRY_VERIFY(host->hasFocus()); // once the window is active again after the sheet

        // Clicking another tab's label is checked the same way.
        SheetScript again;
        again.then("customAlert", [](QDialog* alert) { click(alert, "mDefaultButton"); });
        // The tab widget has already switched to index 3 when the check runs, so a refusal means
        // it has to be set back to 0.
        QVERIFY(again.run([&] { child<QTabWidget>(&window, "mTabView")->setCurrentIndex(3); }));
        QCOMPARE(child<QTabWidget>(&window, "mTabView")->currentIndex(), 0);
    }

    // A name such as "ftp.example." passes while it is being typed, because more may follow, but
    // it may not be left like that.
    void aHostEndingInAFullStopKeepsTheFocus()
    {
        XCreatorPreferences prefs(newDomain());
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* host = child<QLineEdit>(&window, "mHostName");
        auto* user = child<QLineEdit>(&window, "mUserName");
        type(host, "ftp.example.");
        user->setFocus();
        // Polled because the focus may come back only after the event loop has run.
        QTRY_VERIFY(host->hasFocus());
        QTest::mouseClick(child<QPushButton>(&window, "mCreate"), Qt::LeftButton);
        QCOMPARE(child<QTabWidget>(&window, "mTabView")->currentIndex(), 0);
        // Sent directly and not through type(), which would clear the field first. The keys
        // complete "ftp.example." to "ftp.example.com".
        QTest::keyClicks(host, "com");
        user->setFocus();
        // Lets any delayed return of the focus happen before the check; without it the check could
        // pass too early.
        QCoreApplication::processEvents();
        QVERIFY(user->hasFocus());
    }

    // Follows one window through both warnings, answering each with Cancel; the Zip warning is
    // also answered with OK. After every answer the widgets are compared, and for Zip the stored
    // type as well.
    void zipAndResourceForkWarnings()
    {
        XCreatorPreferences prefs(newDomain());
        // Mac OS X offers both Sit and Zip, so the change that raises the first warning is
        // possible.
        prefs.setPlatform(creator::MacOSX);
        prefs.setCompressBeforeSending(true);
        prefs.setCompressionType(0);
        prefs.setPreserveResourceForks(true);
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        // Hides the typing helper for the rest of this function.
        auto* type = child<QComboBox>(&window, "mCompressionType");
        auto* forks = child<QCheckBox>(&window, "mPreserveResourceForks");
        QCOMPARE(type->currentText(), QString("Sit"));

        // Zip + Cancel: StuffIt stays, in the window and in the settings.
        SheetScript cancel;
        cancel.then("customAlert", [](QDialog* alert) {
            QVERIFY(alertMessage(alert).startsWith("Please note that the ZIP format"));
            QCOMPARE(alertInformation(alert),
                     QString("Click OK to compress using ZIP, or Cancel to revert to SIT."));
            QVERIFY(guitest::saveScreenshot(alert, "creator_definition_sheet_zip.png"));
            click(alert, "mAlternateButton");
        });
        // Index 1 is Zip in this platform's menu. The pop-up already shows Zip when the sheet
        // appears, so Cancel has to set it back.
        QVERIFY(cancel.run([&] { choose(type, 1); }));
        QCOMPARE(type->currentText(), QString("Sit"));
        QCOMPARE(prefs.getCompressionType(), 0);
        QVERIFY(forks->isChecked());

        // Zip + OK: zip, and no resource forks.
        SheetScript ok;
        ok.then("customAlert", [](QDialog* alert) { click(alert, "mDefaultButton"); });
        QVERIFY(ok.run([&] { choose(type, 1); }));
        QCOMPARE(type->currentText(), QString("Zip"));
        // The answer reaches the settings record at once, without Next or Create.
        QCOMPARE(prefs.getCompressionType(), 1);
        QVERIFY(!forks->isChecked());

        // Resource forks turned off without compression asks; Cancel turns them on again.
        setOn(child<QCheckBox>(&window, "mSendCompressed"), false);
        QVERIFY(forks->isEnabled());
        // Choosing Zip had cleared the box, so it is ticked again first. Turning it on needs no
        // answer; turning it off below does.
        setOn(forks, true);
        SheetScript keep;
        keep.then("customAlert", [](QDialog* alert) {
            QVERIFY(alertMessage(alert).startsWith("This option should be turned off"));
            QVERIFY(guitest::saveScreenshot(alert, "creator_definition_sheet_resource_forks.png"));
            click(alert, "mAlternateButton");
        });
        QVERIFY(keep.run([&] { guitest::tick(forks); }));
        QVERIFY(forks->isChecked());
    }

    // Picks an icon that works, then one that cannot be read, then returns to the default. After
    // each step the stored or the shown icon is checked.
    void theIconWell()
    {
        XCreatorPreferences prefs(newDomain());
        prefs.setPlatform(creator::Windows);
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        auto* well = child<QLabel>(&window, "mIconWell");
        QVERIFY(!well->pixmap().isNull()); // the default icon

        const QString ico = files_.filePath("acme.ico");
        // One flat colour, so that the picture in the well can be recognised from a single pixel
        // whatever size it is drawn at.
        QImage red(32, 32, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(ico, "ICO"));
        SheetScript pick;
        pick.then("mIconOpenPanel", [&](QDialog* dialog) {
            auto* panel = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(panel);
            // The panel's filter follows the platform: *.ico for Windows here, *.rsrc for Classic
            // Mac OS further down.
            QVERIFY(panel->nameFilters().join(' ').contains("*.ico"));
            chooseInPanel(dialog, ico);
        });
        QVERIFY(pick.run([&] {
            QTest::mouseClick(child<QPushButton>(&window, "mIconBrowse"), Qt::LeftButton);
        }));
        QCOMPARE(prefs.getIconFilePath(), ico.toStdString());
        // The centre is compared because it lies away from the edges, where scaling could blend in
        // other colours.
        QCOMPARE(well->pixmap().toImage().pixelColor(well->pixmap().width() / 2,
                                                     well->pixmap().height() / 2),
                 QColor(Qt::red));

        // A Classic icon file whose resources cannot be read: the warning names it.
        choose(child<QComboBox>(&window, "mPlatform"), creator::ClassicMacOS);
        const QString rsrc = files_.filePath("broken.rsrc");
        QFile broken(rsrc);
        // The file has to exist, or the open panel would not accept it. Its content is plain text,
        // so the failure comes from reading it as an icon.
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("no resources here");
        broken.close();
        SheetScript warn;
        // Two answers for one click: the panel is accepted normally, and the warning comes after
        // it.
        warn.then("mIconOpenPanel", [&](QDialog* dialog) {
            auto* panel = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(panel->nameFilters().join(' ').contains("*.rsrc"));
            chooseInPanel(dialog, rsrc);
        });
        warn.then("customAlert", [](QDialog* alert) {
            QCOMPARE(alertMessage(alert), QString("Could not open icon file \"broken.rsrc\"."));
            QVERIFY(guitest::saveScreenshot(alert, "creator_definition_sheet_icon.png"));
            click(alert, "mDefaultButton");
        });
        QVERIFY(warn.run([&] {
            QTest::mouseClick(child<QPushButton>(&window, "mIconBrowse"), Qt::LeftButton);
        }));
        // A file that could not be read does not replace the icon chosen before.
        QCOMPARE(window.controller().form().iconPath, ico.toStdString());

        // Goes back to the path given to the window's constructor, although the platform has
        // changed since.
        QTest::mouseClick(child<QPushButton>(&window, "mIconDefault"), Qt::LeftButton);
        QCOMPARE(prefs.getIconFilePath(), defaultIcon_.toStdString());
        QVERIFY(!well->pixmap().isNull());
    }

    // Steps to the last tab and back to check the buttons, then goes through the save panel twice:
    // once refusing to replace the existing package and once agreeing.
    void theSavePanelAsksBeforeReplacingAPackage()
    {
        XCreatorPreferences prefs(newDomain());
        fillValid(prefs);
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        // Typed by hand because the window opens with this field empty even when a password is
        // stored.
        type(child<QLineEdit>(&window, "mUserPassword"), "s3cret");
        auto* next = child<QPushButton>(&window, "mCreate");
        auto* previous = child<QPushButton>(&window, "mPrevious");
        QVERIFY(!previous->isEnabled());
        // TabCount - 1 presses lead from the first tab to the last. Each one runs the checks of
        // the tab it leaves, hence the values from fillValid.
        for (int tab = 1; tab < creator::TabCount; ++tab)
            QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(next->text(), QString("Create"));
        QTest::mouseClick(previous, Qt::LeftButton);
        QCOMPARE(child<QTabWidget>(&window, "mTabView")->currentIndex(), creator::TabCount - 2);
        QCOMPARE(next->text(), QString("Next"));
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(next->text(), QString("Create"));

        const QString existing = files_.filePath("Acme.sit");
        QFile package(existing);
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write("an older package");
        package.close();
        // Chosen without the suffix. The program adds ".sit" itself, so the clash with the older
        // package concerns a name the panel was not given, and the program has to ask on its own.
        const QString chosen = files_.filePath("Acme");
        // Makes one act per visit to the panel. The values are captured by copy because the
        // returned function is kept in the script and runs later.
        auto answerPanel = [chosen](bool screenshot) {
            return [chosen, screenshot](QDialog* dialog) {
                auto* panel = qobject_cast<QFileDialog*>(dialog);
                QVERIFY(panel);
                QCOMPARE(panel->acceptMode(), QFileDialog::AcceptSave);
                if (screenshot)
                    QVERIFY(
                        guitest::saveScreenshot(panel, "creator_definition_sheet_save_panel.png"));
                chooseInPanel(dialog, chosen);
            };
        };
        SheetScript script;
        script.then("mSavePanel", answerPanel(true));
        script.then("customAlert", [&](QDialog* alert) {
            QCOMPARE(alertMessage(alert),
                     QString("File \"%1\" already exists in this location.  Do you want to "
                             "replace it with the one you are uploading?")
                         .arg(existing));
            QCOMPARE(child<QPushButton>(alert, "mDefaultButton")->text(), QString("Replace"));
            QVERIFY(guitest::saveScreenshot(alert, "creator_definition_sheet_replace.png"));
            click(alert, "mAlternateButton");
        });
        // Cancel keeps the save panel: it comes again.
        script.then("mSavePanel", answerPanel(false));
        script.then("customAlert", [](QDialog* alert) { click(alert, "mDefaultButton"); });
        QVERIFY(script.run([&] { QTest::mouseClick(next, Qt::LeftButton); }));
        // Exactly one build: the round that was cancelled must not have reached the build
        // function.
        QCOMPARE(builds_.size(), std::size_t(1));
        // The build gets the full path with the suffix added, not the name as it was entered.
        QCOMPARE(builds_.back(), existing.toStdString());
    }

    // Both buttons hand a request to a function set from outside, so the test can look at the
    // requests without contacting a server.
    void browseAndTestGoThroughTheirHook()
    {
        XCreatorPreferences prefs(newDomain());
        fillValid(prefs);
        prefs.setPath("");
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        auto* browse = child<QPushButton>(&window, "mPathBrowse");
        auto* test = child<QPushButton>(&window, "mTest");
        // Without a hook there is nothing to carry out a request, so both buttons stay disabled
        // until one is set.
        QVERIFY(!browse->isEnabled());
        QVERIFY(!test->isEnabled());

        std::vector<RemoteFolderRequest> requests;
        window.setRemoteFolderHook(
            [&](const RemoteFolderRequest& request) { requests.push_back(request); });
        QVERIFY(browse->isEnabled());
        QVERIFY(test->isEnabled());

        // Test needs the destination path; Browse does not.
        SheetScript refuse;
        refuse.then("customAlert", [](QDialog* alert) {
            QCOMPARE(alertInformation(alert), QString("You must enter the destination path."));
            click(alert, "mDefaultButton");
        });
        QVERIFY(refuse.run([&] { QTest::mouseClick(test, Qt::LeftButton); }));
        // The refusal has to come before the hook is called, not after it.
        QVERIFY(requests.empty());

        type(child<QLineEdit>(&window, "mUserPassword"), "s3cret");
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(requests.size(), std::size_t(1));
        QVERIFY(!requests[0].sendTestFile);
        QCOMPARE(requests[0].parentWindow, static_cast<QWidget*>(&window));
        // A second record opened on the same domain sees the password, which shows that the typed
        // values were saved before the hook was called.
        QCOMPARE(XCreatorPreferences(prefs.applicationID()).getUserPassword(),
                 std::string("s3cret"));
        // The request carries a way back into the window: whoever handles Browse reports the
        // chosen folder through it, and the field is filled. That also gives Test the path it was
        // missing.
        requests[0].setDestinationPath("/pub/incoming");
        QCOMPARE(child<QLineEdit>(&window, "mDestinationPath")->text(), QString("/pub/incoming"));

        QTest::mouseClick(test, Qt::LeftButton);
        QCOMPARE(requests.size(), std::size_t(2));
        QVERIFY(requests[1].sendTestFile);
    }

    // Uses the application's functions in the order they need: set up first, then show. Before the
    // set-up there is no window to return.
    void theApplicationsWindowHidesOnCloseAndForgetsThePassword()
    {
        // Held by the test object and not by this function, so the record outlives the window that
        // refers to it.
        appPreferences_ = std::make_unique<XCreatorPreferences>(newDomain());
        QVERIFY(!isDefinitionWindowVisible());
        QVERIFY(!definitionWindow()); // nothing to edit yet
        setUpDefinitionWindow(*appPreferences_, defaultIcon_.toStdString());
        showDefinitionWindow();
        QVERIFY(isDefinitionWindowVisible());
        NewUploaderWindow* window = definitionWindow();
        QVERIFY(window);
        type(child<QLineEdit>(window, "mUserPassword"), "s3cret");
        QTest::mouseClick(child<QPushButton>(window, "mCancel"), Qt::LeftButton);
        QVERIFY(!isDefinitionWindowVisible());
        // The window is hidden and not destroyed, so the pointer stays valid and the next showing
        // can return the same window.
        QVERIFY(!window->isVisible());
        showDefinitionWindow();
        QCOMPARE(definitionWindow(), window); // one window for the whole run
        QVERIFY(isDefinitionWindowVisible());
        QCOMPARE(child<QLineEdit>(window, "mUserPassword")->text(), QString());
        // Closing the window by its own means must count as hidden too, just like the Cancel
        // button above.
        window->close();
        QVERIFY(!isDefinitionWindowVisible());
        // The window has survived being closed, so the test removes it itself while the
        // QApplication still exists.
        delete window;
    }

    void screenshotsOfEveryTab()
    {
        XCreatorPreferences prefs(newDomain());
        fillValid(prefs);
        prefs.setProxyMode(2);
        prefs.setProxyServerName("proxy.example.com");
        prefs.setProxyServerPort("3128");
        prefs.setCompressBeforeSending(true);
        prefs.setCopyInstructions(true);
        prefs.setSendEMailNotification(true);
        prefs.setMessageDestinationAddresses("ops@example.com");
        prefs.setMessageFrom("uploader@example.com");
        prefs.setMessageSubject("New files");
        prefs.setMessageBody("Files have arrived on the server.");
        NewUploaderWindow window(prefs, defaultIcon_.toStdString(), recordBuild());
        window.showWindow();
        type(child<QLineEdit>(&window, "mUserPassword"), "s3cret");
        auto* tabs = child<QTabWidget>(&window, "mTabView");
        const char* names[] = {"server",      "uploader", "ftp_settings", "proxy",
                               "compression", "comments", "email"};
        for (int index = 0; index < creator::TabCount; ++index) {
            tabs->setCurrentIndex(index);
            // Changing tabs runs the checks of the tab being left, and a refusal would set the
            // index back. All values are therefore filled in above, and the index is compared
            // before the picture is taken.
            QCOMPARE(tabs->currentIndex(), index);
            QVERIFY(guitest::saveScreenshot(
                &window,
                QString("creator_definition_tab%1_%2.png").arg(index + 1).arg(names[index])));
        }
    }

    // What a person looks at must exist and show something.
    void screenshotsExistAndAreNotBlank() { guitest::verifyScreenshots(kScreenshotNames); }

private:
    // Counts up before use, so the first domain ends in 1. A domain of its own keeps one test's
    // stored settings out of the next.
    std::string newDomain()
    {
        return "org.sendalo.tests.CreatorDefinitionWindow" + std::to_string(++domains_);
    }

    // Stands in for the real package builder: it notes the path and reports success. Asking for a
    // new recorder empties the list, so each window starts with no builds.
    creator::PackageBuildFunction recordBuild()
    {
        builds_.clear();
        // Captures the test object, which lives longer than the windows that hold this function.
        return [this](const XCreatorPreferences&, const std::string& path) {
            builds_.push_back(path);
            return PackageBuildResult{true, ""};
        };
    }

    // Settings whose every tab passes its checks (the password is typed in the window).
    static void fillValid(XCreatorPreferences& prefs)
    {
        prefs.setServerName("ftp.example.com");
        prefs.setPort("21");
        prefs.setUser("anna");
        // Must be off for the path below to count, as the window empties the path when the user is
        // to choose it.
        prefs.setUserSpecifyDestinationPath(false);
        prefs.setPath("incoming");
        prefs.setAppName("Acme");
        prefs.setPlatform(creator::MacOSX);
    }

    // Both folders are deleted with the test object. The first receives the settings files, the
    // second the icons and the older package.
    QTemporaryDir config_, files_;
    std::unique_ptr<guitest::TestBundle> bundle_;
    std::unique_ptr<XCreatorPreferences> appPreferences_; // the application's record
    QString defaultIcon_;
    // Paths given to the build function since the last recordBuild().
    std::vector<std::string> builds_;
    int domains_ = 0;
};

// Supplies main() with a QApplication, which the widgets need. The include after it is required
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(NewUploaderWindowTest)
#include "new_uploader_window_test.moc"
