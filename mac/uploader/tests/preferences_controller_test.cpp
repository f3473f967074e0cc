// The preferences window's logic over a real settings record kept in a temporary
// preferences domain: the lock and what follows it, the lock and mail-server sheets, the
// dependent controls, focus, value checks, OK and Cancel, and what reaches the disk.
#include "preferences_controller.h"

#include "custom_alert_controller.h"
#include "logger.h"
#include "preference_keys.h"
#include "preferences.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

using C = PreferencesControls;
// The record under test and stored() use the same domain, so that stored() reads the file which
// closing the window writes.
constexpr const char* kDomain = "org.sendalo.tests.PreferencesWindow";

// The texts of one alert, copied while it is up. runAlertSheet fills the members by position, so
// their order must match the order of its getter calls.
struct Asked {
    std::string message, information, defaultText, alternateText;
};

// Answers the window's alerts and sheets from a script and records what was asked.
class ScriptedWindow : public PreferencesSheetWindow {
public:
    // Copies the alert's texts first, then takes the next scripted code. With none left it sets
    // unscripted and returns None instead of waiting; a surplus alert also shows up in
    // asked.size().
    int runAlertSheet(CustomAlertController& alert) override
    {
        asked.push_back({alert.messageText(), alert.informationText(), alert.defaultText(),
                         alert.alternateText()});
        if (alertAnswers.empty()) {
            unscripted = true;
            return alertcode::None;
        }
        const int answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }

    // Types each scripted password and presses Apply until one takes effect; then, with
    // none left, Don't Apply.
    int runAdminPasswordSheet(AdminPasswordPanelController& panel) override
    {
        // The lock's status text has to be recorded here: the controller replaces it once the
        // sheet ends, so a test could not see "Entering a password..." afterwards. The pointer is
        // null until the fixture's SetUp sets it.
        if (controller)
            lockStatusDuringSheet.push_back(controller->controls().mLockStatus);
        sheetStatuses.push_back(panel.status());
        EXPECT_TRUE(panel.enteredPassword().empty());
        EXPECT_FALSE(panel.isApplyEnabled());
        // Typing goes through controlTextDidChange, which also switches Apply: an empty text
        // disables it. A result of 1 means that the password took effect and ends the sheet. For
        // {"Owner", "owner"} against "owner", the first pass records the error text and finds the
        // field emptied, the second returns 1.
        while (!passwords.empty()) {
            const std::string typed = passwords.front();
            passwords.pop_front();
            panel.controlTextDidChange(typed);
            EXPECT_EQ(panel.isApplyEnabled(), !typed.empty());
            if (panel.onApply() == 1)
                return 1;
            sheetStatuses.push_back(panel.status()); // the sheet stays open
            EXPECT_TRUE(panel.enteredPassword().empty());
        }
        return panel.onDontApply();
    }

    // Hands the panel to the test's function, whose return value becomes the sheet's result;
    // without one the sheet closes with Don't Apply.
    int runSMTPSheet(SMTPPanelController& panel) override
    {
        return smtp ? smtp(panel) : panel.onDontApply();
    }

    // Not owned; the fixture sets it to its own controller, which is destroyed before this window.
    const PreferencesController* controller = nullptr;
    std::deque<int> alertAnswers;
    std::vector<Asked> asked;
    bool unscripted = false;
    std::deque<std::string> passwords;
    std::vector<std::string> sheetStatuses;
    std::vector<std::string> lockStatusDuringSheet;
    std::function<int(SMTPPanelController&)> smtp;
};

// Holds one record, window and controller for a test. googletest builds a new fixture for each
// test, so settings do not carry over. A test fills prefs first and then calls showWindow, which
// loads the controls from the record.
class PreferencesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.controller = &controller;
        prefs.setPath("incoming"); // the one value OK needs that has no default
    }

    // The record as the next start of the program reads it from disk.
    static SendaloPreferences stored() { return SendaloPreferences(kDomain); }

    const C& controls() const { return controller.controls(); }

    // The order of these members matters. The environment variable needs the folder's path, the
    // record comes after the variable so that it uses the temporary configuration folder, and the
    // controller needs both the record and the window. Destruction runs backwards, so the
    // controller goes first and the folder last.
    TempFolder config;
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().string()};
    SendaloPreferences prefs{kDomain};
    ScriptedWindow window;
    PreferencesController controller{prefs, &window};
};

// ---- The lock ----

struct ControlUse {
    const char* name;
    // Says whether the control can be used in the given state; for some controls that means black
    // text or an editable view instead of an enabled flag.
    std::function<bool(const C&)> usable;
    bool followsLock; // else it stays usable while locked
};

// A table of controls for the two lock tests. Locked, a control is usable exactly when followsLock
// is false; unlocked, every row is usable. A control without a row is not checked by either loop,
// so a new one needs a line here.
std::vector<ControlUse> everyControl()
{
    // The three helpers differ in the member pointer type they take. They capture the pointer by
    // value, so the functions they make stay valid after this one returns.
    auto check = [](CheckBox box) { return [box](const C& c) { return (c.*box).enabled; }; };
    auto choice = [](Choice ch) { return [ch](const C& c) { return (c.*ch).enabled; }; };
    auto field = [](TextField f) { return [f](const C& c) { return (c.*f).enabled; }; };
    return {
        // The host field only turns grey: it is never editable anyway.
        {"mHostName", [](const C& c) { return c.mHostName.textBlack; }, true},
        {"mHostPort", field(&C::mHostPort), true},
        {"mUserName", field(&C::mUserName), true},
        {"mUserPassword", field(&C::mUserPassword), true},
        {"mDestinationPath", field(&C::mDestinationPath), true},
        {"mCharacterSet", choice(&C::mCharacterSet), true},
        {"tab 1 labels", [](const C& c) { return c.tabLabelsBlack[preftab::Server]; }, true},
        {"mLogLevel", choice(&C::mLogLevel), false},
        {"mLogFileSize", field(&C::mLogFileSize), false},
        {"mCheckDeliveryCheck", check(&C::mCheckDeliveryCheck), true},
        {"mShowCompletion", check(&C::mShowCompletion), false},
        {"mReloadFiles", check(&C::mReloadFiles), true},
        {"mPreserveResourceForks", check(&C::mPreserveResourceForks), false},
        {"mShowDragWindow", check(&C::mShowDragWindow), false},
        {"mShowWindowOnStartupButton", check(&C::mShowWindowOnStartupButton), false},
        {"mTransferDataMode", choice(&C::mTransferDataMode), true},
        {"mProxyMode", choice(&C::mProxyMode), true},
        {"mProxyServerName", field(&C::mProxyServerName), true},
        {"mProxyServerPort", field(&C::mProxyServerPort), true},
        {"mProxyServerUserName", field(&C::mProxyServerUserName), true},
        {"mProxyServerPassword", field(&C::mProxyServerPassword), true},
        {"mSendCompressedCheck", check(&C::mSendCompressedCheck), true},
        {"mCompressionLevel", choice(&C::mCompressionLevel), true},
        {"mCompressionType", choice(&C::mCompressionType), true},
        {"mAllInArchiveCheck", check(&C::mAllInArchiveCheck), true},
        {"mCollectComments", check(&C::mCollectComments), true},
        {"mCommentsType", choice(&C::mCommentsType), true},
        {"mCommentsTypeLabel", [](const C& c) { return c.mCommentsTypeLabelBlack; }, true},
        {"mSendNotification", check(&C::mSendNotification), true},
        {"mToTextField", field(&C::mToTextField), true},
        {"mFromTextField", field(&C::mFromTextField), true},
        {"mSubjectTextField", field(&C::mSubjectTextField), true},
        {"mMessageTextView", [](const C& c) { return c.mMessageTextView.editable; }, true},
        {"mCustomSMTPServer", [](const C& c) { return c.mCustomSMTPServer.enabled; }, true},
    };
}

TEST_F(PreferencesWindow, AnAdministratorPasswordLocksExactlyTheControlsThatFollowTheLock)
{
    // Every switch that would enable a dependent control is on, so only the lock can
    // disable it.
    prefs.setCompressBeforeSending(true);
    prefs.setCopyInstructions(true);
    prefs.setSendEMailNotification(true);
    // No save is needed: showWindow takes the password from the record in memory.
    prefs.setAdminPassword("owner");
    controller.showWindow();

    ASSERT_TRUE(controller.isLocked());
    EXPECT_EQ(controls().mLockButtonImage, "Lock.tiff");
    EXPECT_EQ(controls().mLockStatus, "Click the lock to make changes.");
    for (const auto& control : everyControl())
        EXPECT_EQ(control.usable(controls()), !control.followsLock) << control.name;

    // What the lock disables takes no edit; what it leaves usable does.
    EXPECT_FALSE(controller.setText(&C::mHostPort, "2121"));
    EXPECT_FALSE(controller.setCheckBox(&C::mReloadFiles, true));
    EXPECT_FALSE(controller.selectItem(&C::mProxyMode, 2));
    EXPECT_TRUE(controller.setText(&C::mLogFileSize, "200"));
    EXPECT_TRUE(controller.selectItem(&C::mLogLevel, 2));
    // The refused "2121" left the default port in place.
    EXPECT_EQ(controls().mHostPort.text, "21");
}

TEST_F(PreferencesWindow, WithoutAPasswordEveryControlIsUsable)
{
    // These three switches rule out the other reason for a disabled control. With the notification
    // off, for example, mToTextField would be disabled although nothing is locked.
    prefs.setCompressBeforeSending(true);
    prefs.setCopyInstructions(true);
    prefs.setSendEMailNotification(true);
    controller.showWindow();

    ASSERT_FALSE(controller.isLocked());
    EXPECT_EQ(controls().mLockButtonImage, "Unlock.tiff");
    EXPECT_EQ(controls().mLockStatus, "Click the lock to prevent further changes.");
    for (const auto& control : everyControl())
        EXPECT_TRUE(control.usable(controls())) << control.name;
}

TEST_F(PreferencesWindow, TheLockSheetSetsAPasswordThatLocksAtOnce)
{
    controller.showWindow();
    // onLock runs the sheet before it returns, so the passwords must be queued beforehand.
    window.passwords = {"owner"};
    controller.onLock();

    EXPECT_EQ(window.lockStatusDuringSheet, std::vector<std::string>{"Entering a password..."});
    EXPECT_EQ(window.sheetStatuses.front(), "Enter a password to lock current preferences");
    EXPECT_TRUE(controller.isLocked());
    EXPECT_EQ(prefs.getAdminPassword(), "owner");
    EXPECT_FALSE(controls().mHostPort.enabled);
    EXPECT_EQ(stored().getAdminPassword(), "") << "written to disk only when the window closes";

    // Cancel does not store the controls but still writes the record, and a password set through
    // the sheet is in the record already.
    controller.onCancel();
    EXPECT_EQ(stored().getAdminPassword(), "owner");
}

TEST_F(PreferencesWindow, AWrongPasswordKeepsTheSheetOpenAndTheRightOneUnlocksForGood)
{
    prefs.setAdminPassword("owner");
    // With "owner" on disk too, the empty password read back at the end can only come from closing
    // the window.
    prefs.savePreferences();
    controller.showWindow();

    // Passwords are compared with case: "Owner" is refused and the sheet stays open, then "owner"
    // unlocks.
    window.passwords = {"Owner", "owner"};
    controller.onLock();

    EXPECT_EQ(window.lockStatusDuringSheet, std::vector<std::string>{"Authenticating..."});
    EXPECT_EQ(
        window.sheetStatuses,
        (std::vector<std::string>{"Enter a password to change current preferences",
                                  "The password you entered was incorrect. Please try again."}));
    EXPECT_FALSE(controller.isLocked());
    EXPECT_TRUE(controls().mHostPort.enabled);
    // Unlocking empties the password in the record, so the old one cannot lock the window again.
    EXPECT_EQ(prefs.getAdminPassword(), "");

    // Closing stores the empty password: the next start opens unlocked too.
    controller.onCancel();
    SendaloPreferences next = stored();
    EXPECT_EQ(next.getAdminPassword(), "");
    // No window is passed, since this check opens neither an alert nor a sheet.
    PreferencesController nextWindow(next);
    nextWindow.showWindow();
    EXPECT_FALSE(nextWindow.isLocked());
}

TEST_F(PreferencesWindow, DontApplyAndWrongPasswordsChangeNothing)
{
    prefs.setAdminPassword("owner");
    controller.showWindow();

    window.passwords = {"guess"}; // wrong, then Don't Apply
    controller.onLock();
    // Once the passwords run out, the scripted window answers Don't Apply: lock, password and
    // status text must be as they were before the click.
    EXPECT_TRUE(controller.isLocked());
    EXPECT_EQ(prefs.getAdminPassword(), "owner");
    EXPECT_EQ(controls().mLockStatus, "Click the lock to make changes.");

    // An empty field cannot be applied.
    AdminPasswordPanelController panel(prefs);
    // The panel is driven directly, because the scripted sheet does not hand the result of onApply
    // to the test. kStillOpen is the result for a password that was not taken.
    panel.prepare();
    panel.controlTextDidChange("");
    EXPECT_EQ(panel.onApply(), AdminPasswordPanelController::kStillOpen);
    EXPECT_EQ(prefs.getAdminPassword(), "owner");
}

// ---- Value checks ----

struct CheckCase {
    const char* name;
    // Puts the record into the failing state before the window loads it. The base type offers the
    // setters used here apart from the one for the log limit, which needs a cast.
    std::function<void(XPreferences&)> stored;
    const char* message;
    // The tab that must be selected after the alert; control names the field that must then have
    // the focus.
    int tab;
    const char* control;
};

// Joins the window fixture with the parameter, so each case runs on its own record and window.
class ValueChecks : public PreferencesWindow, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ValueChecks, OKStopsAtTheFirstFailingCheckAndGoesBackToItsField)
{
    const CheckCase& check = GetParam();
    // The record is changed before showWindow because the checks judge what the controls hold, and
    // the controls are loaded at that moment.
    check.stored(prefs);
    controller.showWindow();
    // The focus starts on a field that no case names, so finding it on check.control proves that
    // the controller moved it.
    ASSERT_TRUE(controller.setFocusedControl(&C::mUserName));
    // An unrelated edit, which must reach neither the record nor the disk when OK is refused.
    ASSERT_TRUE(controller.setText(&C::mUserName, "not stored"));
    window.alertAnswers = {alertcode::Stop};

    EXPECT_FALSE(controller.onOK());

    ASSERT_EQ(window.asked.size(), 1u);
    EXPECT_EQ(window.asked[0].message, "Invalid value.");
    EXPECT_EQ(window.asked[0].information, check.message);
    EXPECT_EQ(window.asked[0].defaultText, "OK");
    EXPECT_EQ(window.asked[0].alternateText, "");
    // ManualProxyWithoutHost, for example, has to end on tab 4 in mProxyServerName.
    EXPECT_EQ(controls().selectedTab, check.tab);
    EXPECT_EQ(controlName(controls().focusedControl), check.control);
    EXPECT_TRUE(controller.isWindowOpen());
    EXPECT_EQ(prefs.getUser(), "") << "nothing is stored while a check fails";
    EXPECT_EQ(stored().getUser(), "");
}

// Cases that meet several failures at once settle the order of the checks: port, destination, then
// the proxy tab, then the mail tab. Within the mail tab each case fills the fields checked earlier
// to reach the next one. The function at the end makes the test names, for which googletest
// accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PreferencesWindow, ValueChecks,
    ::testing::Values(CheckCase{"PortEmpty", [](XPreferences& p) { p.setPort(""); },
                                "You must enter the port number.", 1, "mHostPort"},
                      CheckCase{"PortBeforeDestination",
                                [](XPreferences& p) {
                                    p.setPort("");
                                    p.setPath("");
                                },
                                "You must enter the port number.", 1, "mHostPort"},
                      CheckCase{"DestinationEmpty", [](XPreferences& p) { p.setPath(""); },
                                "You must enter the destination path.", 1, "mDestinationPath"},
                      CheckCase{"LogSizeEmpty",
                                [](XPreferences& p) {
                                    // setLogLimit is reached through the derived type. The cast
                                    // holds because the test passes the fixture's prefs, which is
                                    // a SendaloPreferences.
                                    static_cast<SendaloPreferences&>(p).setLogLimit("");
                                },
                                "You must enter the log file size.", 2, "mLogFileSize"},
                      CheckCase{"ManualProxyWithoutHost",
                                [](XPreferences& p) { p.setProxyMode(2); },
                                "Proxy server name field is empty.", 4, "mProxyServerName"},
                      CheckCase{"ManualProxyWithoutPort",
                                [](XPreferences& p) {
                                    // Mode 2 is the manual proxy. The name is filled so that its
                                    // check passes and the port, empty by default, is reached.
                                    p.setProxyMode(2);
                                    p.setProxyServerName("proxy.example.org");
                                },
                                "Proxy server port field is empty.", 4, "mProxyServerPort"},
                      CheckCase{"MailWithoutTo",
                                [](XPreferences& p) { p.setSendEMailNotification(true); },
                                "Mail to field is empty.", 7, "mToTextField"},
                      CheckCase{"MailWithoutFrom",
                                [](XPreferences& p) {
                                    p.setSendEMailNotification(true);
                                    p.setMessageDestinationAddresses("a@example.org");
                                },
                                "Mail from field is empty.", 7, "mFromTextField"},
                      CheckCase{"MailWithoutSubject",
                                [](XPreferences& p) {
                                    // To and From are filled, so the checks get as far as the
                                    // subject.
                                    p.setSendEMailNotification(true);
                                    p.setMessageDestinationAddresses("a@example.org");
                                    p.setMessageFrom("b@example.org");
                                },
                                "Mail subject field is empty.", 7, "mSubjectTextField"},
                      CheckCase{"ServerTabBeforeProxyAndMail",
                                [](XPreferences& p) {
                                    // Three tabs fail together, yet only the first may be
                                    // reported, as asked.size() has to be 1.
                                    p.setPath("");
                                    p.setProxyMode(2);
                                    p.setSendEMailNotification(true);
                                },
                                "You must enter the destination path.", 1, "mDestinationPath"},
                      CheckCase{"ProxyTabBeforeMail",
                                [](XPreferences& p) {
                                    p.setProxyMode(2);
                                    p.setSendEMailNotification(true);
                                },
                                "Proxy server name field is empty.", 4, "mProxyServerName"}),
    [](const auto& info) { return std::string(info.param.name); });

// A new log size or level reaches the running log with OK, without a restart; Cancel
// leaves the log as it was.
TEST_F(PreferencesWindow, OKHandsTheLogItsNewSettings)
{
    TempFolder logs;
    // The controller is not told about this logger, which starts at level 0 with a limit of 50 KB;
    // the new settings must reach it without the test passing them on.
    Logger logger((logs.path() / "Uploader.log").string(), 0, "50");
    controller.showWindow();
    ASSERT_TRUE(controller.setText(&C::mLogFileSize, "7"));
    ASSERT_TRUE(controller.selectItem(&C::mLogLevel, 2));
    controller.onCancel();
    EXPECT_EQ(logger.logLimitBytes(), 50u * 1024);

    // The level is not chosen again: a reopened window keeps this edit from the cancelled one, so
    // 2 is still selected and OK hands it on.
    controller.showWindow();
    ASSERT_TRUE(controller.setText(&C::mLogFileSize, "7"));
    ASSERT_TRUE(controller.onOK());
    EXPECT_EQ(logger.logLimitBytes(), 7u * 1024);
    EXPECT_EQ(logger.getLevel(), 2);
}

TEST_F(PreferencesWindow, EmptyFieldsPassWhereTheirCheckDoesNotApply)
{
    // Modes 0 and 1 need no proxy name, and the mail fields count only while the notification is
    // on.
    for (int proxyMode : {0, 1}) {
        SCOPED_TRACE(proxyMode);
        prefs.setProxyMode(proxyMode);
        prefs.setProxyServerName("");
        prefs.setSendEMailNotification(false); // To, From and Subject stay empty
        // A new controller loads its controls from the record, whereas one that was shown before
        // may still hold earlier edits.
        PreferencesController fresh(prefs, &window);
        fresh.showWindow();
        EXPECT_TRUE(fresh.onOK());
    }
    EXPECT_TRUE(window.asked.empty());
}

TEST_F(PreferencesWindow, LeavingATabChecksItFirst)
{
    // Two tabs are made to fail, to tell the check of the tab being left from that of the tab
    // being entered.
    prefs.setPort("");
    prefs.setProxyMode(2);
    controller.showWindow();
    // Two refusals are expected, each with one alert.
    window.alertAnswers = {alertcode::Stop, alertcode::Stop};

    EXPECT_FALSE(controller.selectTab(preftab::EMail));
    EXPECT_EQ(controls().selectedTab, preftab::Server);
    EXPECT_EQ(controlName(controls().focusedControl), "mHostPort");

    ASSERT_TRUE(controller.setText(&C::mHostPort, "21"));
    // Entering a tab with a failing check is allowed: the port is filled now, and the empty proxy
    // name counts only when the Proxy tab is left.
    EXPECT_TRUE(controller.selectTab(preftab::Proxy));
    // Tabs without checks and a tab with a failing check ahead: only the current tab counts.
    EXPECT_FALSE(controller.selectTab(preftab::Uploader));
    EXPECT_EQ(controls().selectedTab, preftab::Proxy);
    EXPECT_EQ(controlName(controls().focusedControl), "mProxyServerName");
    ASSERT_EQ(window.asked.size(), 2u);
    EXPECT_EQ(window.asked[1].information, "Proxy server name field is empty.");

    // Away from manual mode the empty name no longer matters, so both following changes pass
    // without a third alert.
    ASSERT_TRUE(controller.selectItem(&C::mProxyMode, 1));
    EXPECT_TRUE(controller.selectTab(preftab::Uploader));
    EXPECT_TRUE(controller.selectTab(preftab::FTPSettings));
    EXPECT_EQ(window.asked.size(), 2u);
}

// ---- End of editing and keystrokes ----

struct EndCase {
    TextField field;
    const char* text;
    bool valid;
};

// controlIsValidObject is static and judges a text on its own, so no record or window is needed.
// It looks at finished values and is stricter than the check while typing: "bob@example" may be
// typed into the From field but not left there.
TEST(PreferencesEndOfEditing, RefusesUnfinishedAddressesAndHostNames)
{
    // An address list is judged part by part: the part after a final ";" may be empty, but "bob"
    // after one fails the whole text. Host names fail on a final dot, while the subject has no
    // such rule.
    const EndCase cases[] = {
        {&C::mFromTextField, "", true},
        {&C::mFromTextField, "anna@example.org", true},
        {&C::mFromTextField, "anna@example", false}, // no "." after the "@"
        {&C::mFromTextField, "anna.example.org", false},
        {&C::mFromTextField, "anna@example.", false},
        {&C::mToTextField, "anna@example.org;", true}, // empty last part
        {&C::mToTextField, "anna@example.org;bob@example.net", true},
        {&C::mToTextField, "anna@example.org;bob", false},
        {&C::mToTextField, "anna@example.org;bob@", false},
        {&C::mToTextField, "anna@example.", false},
        {&C::mHostName, "ftp.example.org.", false},
        {&C::mProxyServerName, "proxy.", false},
        {&C::mProxyServerName, "proxy", true},
        {&C::mSubjectTextField, "ends with.", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreferencesController::controlIsValidObject(c.field, c.text), c.valid)
            << controlName(c.field) << " \"" << c.text << "\"";
}

TEST_F(PreferencesWindow, ARefusedValueKeepsTheFocusAndStopsOK)
{
    // Only the From field is left unfinished, so nothing else can stop OK.
    prefs.setSendEMailNotification(true);
    prefs.setMessageDestinationAddresses("anna@example.org");
    prefs.setMessageSubject("Upload");
    controller.showWindow();
    ASSERT_TRUE(controller.selectTab(preftab::EMail));
    ASSERT_TRUE(controller.setFocusedControl(&C::mFromTextField));
    // This is taken as typing, since more may follow; the text is judged as finished when the
    // focus is about to leave.
    ASSERT_TRUE(controller.setText(&C::mFromTextField, "bob@example"));

    EXPECT_FALSE(controller.setFocusedControl(&C::mSubjectTextField));
    EXPECT_EQ(controlName(controls().focusedControl), "mFromTextField");
    EXPECT_FALSE(controller.selectTab(preftab::Server));
    // The check at the end of editing comes before the checks that raise alerts, so OK is refused
    // while asked stays empty.
    EXPECT_FALSE(controller.onOK());
    EXPECT_TRUE(window.asked.empty()) << "the field keeps the focus; no alert";
    EXPECT_EQ(prefs.messageFrom(), "");

    ASSERT_TRUE(controller.setText(&C::mFromTextField, "bob@example.net"));
    EXPECT_TRUE(controller.onOK());
    EXPECT_EQ(stored().messageFrom(), "bob@example.net");
}

TEST_F(PreferencesWindow, FormattersRefuseKeystrokesAndTheFieldKeepsItsText)
{
    controller.showWindow();
    struct Typing {
        TextField field;
        const char* text;
        bool taken;
    };
    // Ports start above 0 and end at 65535, the log size stops at 1000000, and a host name may not
    // hold two dots in a row. "8O" ends in the letter O, not in a zero.
    const Typing typing[] = {
        {&C::mHostPort, "2121", true},
        {&C::mHostPort, "0", false},
        {&C::mHostPort, "65536", false},
        {&C::mHostPort, "8O", false},
        {&C::mLogFileSize, "1000000", true},
        {&C::mLogFileSize, "1000001", false},
        {&C::mProxyServerName, "proxy..example", false},
        {&C::mProxyServerName, "proxy.example", true},
        {&C::mProxyServerPort, "3128", true},
    };
    for (const auto& t : typing) {
        // A copy, because setText may change the text it is compared with. The rows share one
        // window: after "2121" is taken, the refused "0" must leave "2121".
        const std::string before = (controls().*t.field).text;
        EXPECT_EQ(controller.setText(t.field, t.text), t.taken)
            << controlName(t.field) << " " << t.text;
        EXPECT_EQ((controls().*t.field).text, t.taken ? t.text : before);
    }
}

TEST_F(PreferencesWindow, MailFieldsTakeOnlyWhatTheirFormattersAccept)
{
    // The mail fields take text only while the notification is on.
    prefs.setSendEMailNotification(true);
    controller.showWindow();
    EXPECT_TRUE(controller.setText(&C::mToTextField, "a@b.org;c@d.org"));
    // The semicolon closes a part that has no dot after its "@", so the list is refused while it
    // is still being typed.
    EXPECT_FALSE(controller.setText(&C::mToTextField, "a@b;"));
    EXPECT_FALSE(controller.setText(&C::mToTextField, "a @b.org"));
    EXPECT_TRUE(controller.setText(&C::mFromTextField, "x@y.org"));
    EXPECT_FALSE(controller.setText(&C::mFromTextField, "x@y@z"));
    EXPECT_EQ(controls().mToTextField.text, "a@b.org;c@d.org");
    EXPECT_EQ(controls().mFromTextField.text, "x@y.org");
}

// ---- Focus ----

TEST_F(PreferencesWindow, SelectingATabFocusesTheFieldToFillNext)
{
    struct FocusCase {
        const char *host, *port, *user, *password, *path;
        const char* focus;
    };
    // The first empty field in the order host, port, user, password, path gets the focus; with
    // nothing empty it goes to the password. In {"h", "21", "u", "", ""} both password and path
    // are empty, and the password wins.
    const FocusCase cases[] = {
        {"", "21", "u", "p", "d", "mHostName"},    {"h", "", "", "p", "d", "mHostPort"},
        {"h", "21", "", "p", "d", "mUserName"},    {"h", "21", "u", "p", "", "mDestinationPath"},
        {"h", "21", "u", "", "", "mUserPassword"}, {"h", "21", "u", "p", "d", "mUserPassword"},
    };
    for (const auto& c : cases) {
        prefs.setHostName(c.host);
        prefs.setPort(c.port);
        prefs.setUser(c.user);
        prefs.setUserPassword(c.password);
        prefs.setPath(c.path);
        PreferencesController fresh(prefs, &window);
        fresh.showWindow();
        EXPECT_EQ(controlName(fresh.controls().focusedControl), c.focus)
            << c.host << "|" << c.port << "|" << c.user << "|" << c.password << "|" << c.path;
    }

    // The last row left a port and a path in the record, without which the Server tab could not be
    // left.
    controller.showWindow();
    ASSERT_TRUE(controller.selectTab(preftab::Uploader));
    EXPECT_EQ(controlName(controls().focusedControl), "mLogFileSize");
    ASSERT_TRUE(controller.selectTab(preftab::FTPSettings));
    EXPECT_EQ(controlName(controls().focusedControl), "mLogFileSize") << "other tabs leave it";
}

// ---- Hide Server Details ----

TEST_F(PreferencesWindow, AHiddenHostShowsStarsAndOKLeavesItAlone)
{
    prefs.setHostName("ftp.abcd.com"); // 12 characters
    prefs.setHideServerDetails(true);
    prefs.savePreferences();
    controller.showWindow();

    // One star stands for each of the 12 characters. OK must not copy them from the control into
    // the record, or the host name would be lost.
    EXPECT_EQ(controls().mHostName.text, "************");
    EXPECT_FALSE(controls().mHostName.enabled);
    EXPECT_FALSE(controls().mHostName.editable);
    ASSERT_TRUE(controller.onOK());
    EXPECT_EQ(prefs.getHostName(), "ftp.abcd.com");
    EXPECT_EQ(stored().getHostName(), "ftp.abcd.com");
}

// Without hiding, the field is enabled but still not editable: setText refuses the new name, and
// the stored one stays through OK.
TEST_F(PreferencesWindow, AShownHostIsReadOnly)
{
    prefs.setHostName("ftp.example.org");
    controller.showWindow();
    EXPECT_EQ(controls().mHostName.text, "ftp.example.org");
    EXPECT_TRUE(controls().mHostName.enabled);
    EXPECT_FALSE(controller.setText(&C::mHostName, "other.example.org"));
    ASSERT_TRUE(controller.onOK());
    EXPECT_EQ(stored().getHostName(), "ftp.example.org");
}

// ---- Dependent controls ----

TEST_F(PreferencesWindow, ManualProxyBoxShowsOnlyForManualMode)
{
    controller.showWindow();
    EXPECT_FALSE(controls().mManualProxyBoxVisible);
    // The order enters manual mode twice and leaves it once for each other mode, so the box has to
    // follow in both directions.
    for (int tag : {2, 0, 2, 1}) {
        ASSERT_TRUE(controller.selectItem(&C::mProxyMode, tag));
        EXPECT_EQ(controls().mManualProxyBoxVisible, tag == 2) << tag;
    }
    // The modes are 0 to 2; a tag without an item is refused.
    EXPECT_FALSE(controller.selectItem(&C::mProxyMode, 3));
}

TEST_F(PreferencesWindow, CompressionDecidesWhatResourceForksShowAndWhatTab5Offers)
{
    // Off in the record, so the tick seen later under StuffIt must come from the compression and
    // not from the setting.
    prefs.setPreserveResourceForks(false);
    // mCommentsFileToArchive depends on this switch as well as on compression.
    prefs.setCopyInstructions(true);
    controller.showWindow();
    EXPECT_FALSE(controls().mCompressionType.enabled);
    EXPECT_FALSE(controls().mCompressionLevel.enabled);
    EXPECT_FALSE(controls().mAllInArchiveCheck.enabled);
    EXPECT_FALSE(controls().tabLabelsBlack[preftab::Compression]);

    // The compression type is 0, StuffIt, at this point. The resource fork box now shows what the
    // format does and is no longer a choice.
    ASSERT_TRUE(controller.setCheckBox(&C::mSendCompressedCheck, true));
    EXPECT_TRUE(controls().mCompressionType.enabled);
    EXPECT_TRUE(controls().mAllInArchiveCheck.enabled);
    EXPECT_FALSE(controls().mPreserveResourceForks.enabled);
    EXPECT_TRUE(controls().mPreserveResourceForks.on) << "StuffIt keeps the forks";
    EXPECT_TRUE(controls().mCommentsFileToArchive.enabled);
    // Ticked now so that turning compression off has something to clear.
    ASSERT_TRUE(controller.setCheckBox(&C::mCommentsFileToArchive, true));

    window.alertAnswers = {alertcode::Stop};
    ASSERT_TRUE(controller.selectItem(&C::mCompressionType, 1));
    // Off and on again with zip selected: the box must be worked out anew from the type, not go
    // back to the tick it had under StuffIt.
    ASSERT_TRUE(controller.setCheckBox(&C::mSendCompressedCheck, false));
    ASSERT_TRUE(controller.setCheckBox(&C::mSendCompressedCheck, true));
    EXPECT_FALSE(controls().mPreserveResourceForks.on) << "zip cannot keep the forks";

    // Without compression the box is a free choice again, while the archive option for the
    // comments file loses its tick and is disabled.
    ASSERT_TRUE(controller.setCheckBox(&C::mSendCompressedCheck, false));
    EXPECT_TRUE(controls().mPreserveResourceForks.enabled);
    EXPECT_FALSE(controls().mPreserveResourceForks.on) << "the stored setting again";
    EXPECT_FALSE(controls().mCommentsFileToArchive.on);
    EXPECT_FALSE(controls().mCommentsFileToArchive.enabled);
}

TEST_F(PreferencesWindow, ChoosingZipAsksFirst)
{
    prefs.setCompressBeforeSending(true);
    controller.showWindow();
    // Chosen but not stored: the level stays in the control until a change of type goes through.
    ASSERT_TRUE(controller.selectItem(&C::mCompressionLevel, 3));

    window.alertAnswers = {alertcode::Cancel};
    // selectItem returns true although Cancel reverts the choice. The result only says that the
    // selection was handled; the control's selected value tells the outcome.
    ASSERT_TRUE(controller.selectItem(&C::mCompressionType, 1));
    ASSERT_EQ(window.asked.size(), 1u);
    EXPECT_EQ(window.asked[0].message,
              "Please note that the ZIP format does not support resource forks. Meta information "
              "such as file type, application associations, etc could be lost, resulting in "
              "files becoming unreadable.");
    EXPECT_EQ(window.asked[0].information,
              "Click OK to compress using ZIP, or Cancel to revert to SIT.");
    EXPECT_EQ(window.asked[0].defaultText, "OK");
    EXPECT_EQ(window.asked[0].alternateText, "Cancel");
    EXPECT_EQ(controls().mCompressionType.selected, 0);
    EXPECT_EQ(prefs.getCompressionLevel(), 0) << "Cancel stores nothing";

    window.alertAnswers = {alertcode::Stop};
    ASSERT_TRUE(controller.selectItem(&C::mCompressionType, 1));
    EXPECT_EQ(controls().mCompressionType.selected, 1);
    EXPECT_FALSE(controls().mPreserveResourceForks.on);
    EXPECT_EQ(prefs.getCompressionLevel(), 3) << "the level goes into the settings at once";

    // Going back to StuffIt stores the level as well, so the record moves from 3 to 2 without OK.
    ASSERT_TRUE(controller.selectItem(&C::mCompressionLevel, 2));
    ASSERT_TRUE(controller.selectItem(&C::mCompressionType, 0));
    EXPECT_TRUE(controls().mPreserveResourceForks.on);
    EXPECT_EQ(prefs.getCompressionLevel(), 2);
    EXPECT_EQ(window.asked.size(), 2u) << "StuffIt asks nothing";
}

TEST_F(PreferencesWindow, TurningResourceForksOffAsksAndCancelTurnsThemOnAgain)
{
    controller.showWindow();
    // The first attempt to turn the box off is cancelled, the second confirmed.
    window.alertAnswers = {alertcode::Cancel, alertcode::Stop};

    // As with zip, the call succeeds even when Cancel ticks the box again.
    ASSERT_TRUE(controller.setCheckBox(&C::mPreserveResourceForks, false));
    EXPECT_TRUE(controls().mPreserveResourceForks.on);
    ASSERT_EQ(window.asked.size(), 1u);
    EXPECT_EQ(window.asked[0].message,
              "This option should be turned off, if files are being uploaded from Mac OS to a "
              "non-Mac OS FTP server. By turning this option on, files with resource forks will "
              "be packed into a MacBinary III archive before uploading to the FTP server.");
    EXPECT_EQ(window.asked[0].information, "");

    ASSERT_TRUE(controller.setCheckBox(&C::mPreserveResourceForks, false));
    EXPECT_FALSE(controls().mPreserveResourceForks.on);
    ASSERT_TRUE(controller.setCheckBox(&C::mPreserveResourceForks, true));
    EXPECT_EQ(window.asked.size(), 2u) << "turning it on asks nothing";
    // A third alert would have found no answer and set this flag.
    EXPECT_FALSE(window.unscripted);
}

TEST_F(PreferencesWindow, CommentControlsFollowCompressionAndEachOther)
{
    prefs.setCopyInstructions(false);
    prefs.setCompressBeforeSending(true);
    controller.showWindow();
    // Reads the four states anew on each call, so the same expression can be compared after every
    // step. The order of the values is fixed by the comment below.
    auto usable = [this] {
        return std::vector<bool>{
            controls().mCommentsType.enabled, controls().mCommentsTypeLabelBlack,
            controls().mCommentsForAll.enabled, controls().mCommentsFileToArchive.enabled};
    };
    // type group, its label, "For All", "In Archive"
    EXPECT_EQ(usable(), (std::vector<bool>{false, false, false, false}));

    // Compression is on already, so collecting comments makes all four available, "In Archive"
    // included.
    ASSERT_TRUE(controller.setCheckBox(&C::mCollectComments, true));
    EXPECT_EQ(usable(), (std::vector<bool>{true, true, true, true}));

    // One comments file for separate archives has no archive to go into.
    ASSERT_TRUE(controller.setCheckBox(&C::mCommentsForAll, true));
    EXPECT_EQ(usable(), (std::vector<bool>{true, true, true, false}));

    // All in one archive: "For All" follows it and is no longer a choice.
    ASSERT_TRUE(controller.setCheckBox(&C::mAllInArchiveCheck, true));
    EXPECT_TRUE(controls().mCommentsForAll.on);
    EXPECT_EQ(usable(), (std::vector<bool>{true, true, false, true}));
    // Turning it off clears "For All", although that was ticked before the single archive was
    // chosen; the earlier choice is not brought back.
    ASSERT_TRUE(controller.setCheckBox(&C::mAllInArchiveCheck, false));
    EXPECT_FALSE(controls().mCommentsForAll.on);
    EXPECT_EQ(usable(), (std::vector<bool>{true, true, true, true}));

    // The other direction of the rule: while the comments go into the archives, one file for all
    // is not on offer.
    ASSERT_TRUE(controller.setCheckBox(&C::mCommentsFileToArchive, true));
    EXPECT_EQ(usable(), (std::vector<bool>{true, true, false, true}));

    // Without an archive "In Archive" loses its tick, which in turn frees "For All".
    ASSERT_TRUE(controller.setCheckBox(&C::mSendCompressedCheck, false));
    EXPECT_FALSE(controls().mCommentsFileToArchive.on);
    EXPECT_EQ(usable(), (std::vector<bool>{true, true, true, false}));
}

TEST_F(PreferencesWindow, TheNotificationSwitchesTheMailTab)
{
    controller.showWindow();
    EXPECT_FALSE(controls().mToTextField.enabled);
    EXPECT_FALSE(controls().mMessageTextView.editable);
    EXPECT_FALSE(controls().mCustomSMTPServer.enabled);
    // The refusal shows that the disabled state also blocks edits and is not just a matter of
    // display.
    EXPECT_FALSE(controller.setText(&C::mSubjectTextField, "Upload"));

    ASSERT_TRUE(controller.setCheckBox(&C::mSendNotification, true));
    EXPECT_TRUE(controls().mToTextField.enabled);
    EXPECT_TRUE(controls().mFromTextField.enabled);
    EXPECT_TRUE(controls().mSubjectTextField.enabled);
    EXPECT_TRUE(controls().mMessageTextView.editable);
    EXPECT_TRUE(controls().mCustomSMTPServer.enabled);
    EXPECT_TRUE(controls().tabLabelsBlack[preftab::EMail]);
    EXPECT_TRUE(controller.setText(&C::mMessageTextView, "Files arrived."));
}

// ---- Mail server, Cancel and reopening ----

TEST_F(PreferencesWindow, CancelStillSavesTheMailServerButNotTheControls)
{
    // The mail server button is enabled only while the notification is on.
    prefs.setSendEMailNotification(true);
    prefs.savePreferences();
    controller.showWindow();
    // Runs inside onCustomSMTPServer. An empty name is taken as text but disables Apply, and
    // onApply then keeps the sheet open; a name with a space and a port with a leading zero are
    // refused as typing. The final onApply has a valid name and port and takes effect.
    window.smtp = [](SMTPPanelController& panel) {
        EXPECT_EQ(panel.serverPort(), "25");
        EXPECT_TRUE(panel.setServerName(""));
        EXPECT_FALSE(panel.isApplyEnabled());
        EXPECT_EQ(panel.onApply(), SMTPPanelController::kStillOpen);
        EXPECT_FALSE(panel.setServerName("smtp example.org"));
        EXPECT_TRUE(panel.setServerName("smtp.example.org"));
        EXPECT_FALSE(panel.setServerPort("0587"));
        EXPECT_TRUE(panel.setServerPort("587"));
        panel.setUserName("mailer");
        panel.setLogin("mail secret");
        EXPECT_TRUE(panel.isApplyEnabled());
        return panel.onApply();
    };
    controller.onCustomSMTPServer();
    // Made to tell the two kinds of change apart: the sheet's values go into the record with
    // Apply, this edit only with OK.
    ASSERT_TRUE(controller.setText(&C::mUserName, "edited"));
    controller.onCancel();

    EXPECT_FALSE(controller.isWindowOpen());
    SendaloPreferences onDisk = stored();
    EXPECT_EQ(onDisk.mailServerName(), "smtp.example.org");
    EXPECT_EQ(onDisk.mailServerPort(), "587");
    EXPECT_EQ(onDisk.mailServerUser(), "mailer");
    EXPECT_EQ(onDisk.mailServerLogin(), "mail secret");
    // The raw item must differ from the login, which the getter returns as plain text.
    EXPECT_NE(onDisk.preferencesItems().at(prefkey::kMailServerLogin), "mail secret");
    EXPECT_EQ(onDisk.getUser(), "");
}

TEST_F(PreferencesWindow, DontApplyLeavesTheMailServerAsItWas)
{
    prefs.setMailServerName("old.example.org");
    controller.showWindow();
    window.smtp = [](SMTPPanelController& panel) {
        EXPECT_EQ(panel.serverName(), "old.example.org");
        // Changes the panel's own text; the record would get it only through onApply.
        panel.setServerName("new.example.org");
        return panel.onDontApply();
    };
    controller.onCustomSMTPServer();
    EXPECT_EQ(prefs.mailServerName(), "old.example.org");
}

TEST_F(PreferencesWindow, ReopeningAfterCancelShowsTheEditsExceptOnTheProxyTab)
{
    prefs.setProxyServerName("proxy.example.org");
    controller.showWindow();
    ASSERT_TRUE(controller.setText(&C::mUserName, "edited"));
    ASSERT_TRUE(controller.setCheckBox(&C::mShowDragWindow, false));
    ASSERT_TRUE(controller.selectItem(&C::mTransferDataMode, 2));
    ASSERT_TRUE(controller.setCheckBox(&C::mSendCompressedCheck, true));
    ASSERT_TRUE(controller.selectItem(&C::mProxyMode, 2));
    ASSERT_TRUE(controller.setText(&C::mProxyServerName, "other.example.org"));
    controller.onCancel();

    // Showing the window again reloads the proxy tab from the record and leaves the other edits
    // standing. That is why the mode is back at 0 and the name at "proxy.example.org", while the
    // user name is still "edited".
    controller.showWindow();
    EXPECT_EQ(controls().mUserName.text, "edited");
    EXPECT_FALSE(controls().mShowDragWindow.on);
    EXPECT_EQ(controls().mTransferDataMode.selected, 2);
    EXPECT_TRUE(controls().mSendCompressedCheck.on);
    EXPECT_EQ(controls().mProxyMode.selected, 0);
    EXPECT_FALSE(controls().mManualProxyBoxVisible);
    EXPECT_EQ(controls().mProxyServerName.text, "proxy.example.org");
    // The edit lives in the control alone; the record has not taken it.
    EXPECT_EQ(prefs.getUser(), "");
}

// ---- What OK writes ----

TEST_F(PreferencesWindow, OKWritesEveryControlAndTheNextStartShowsTheSame)
{
    // The host field cannot be edited in the window, so the name goes in through the record.
    prefs.setHostName("ftp.example.org");
    // Comments and mail have to be on before the window loads, or their dependent controls would
    // refuse the edits below.
    prefs.setCopyInstructions(true);
    prefs.setSendEMailNotification(true);
    controller.showWindow();

    auto& c = controller;
    ASSERT_TRUE(c.setText(&C::mHostPort, "2121"));
    ASSERT_TRUE(c.setText(&C::mUserName, "anna"));
    ASSERT_TRUE(c.setText(&C::mUserPassword, "pässword"));
    ASSERT_TRUE(c.setText(&C::mDestinationPath, "/upload/in"));
    ASSERT_TRUE(c.selectItem(&C::mCharacterSet, 4));
    ASSERT_TRUE(c.selectItem(&C::mLogLevel, 2));
    ASSERT_TRUE(c.setText(&C::mLogFileSize, "400"));
    ASSERT_TRUE(c.setCheckBox(&C::mCheckDeliveryCheck, false));
    ASSERT_TRUE(c.setCheckBox(&C::mShowCompletion, true));
    ASSERT_TRUE(c.setCheckBox(&C::mReloadFiles, true));
    ASSERT_TRUE(c.setCheckBox(&C::mShowDragWindow, false));
    ASSERT_TRUE(c.setCheckBox(&C::mShowWindowOnStartupButton, false));
    ASSERT_TRUE(c.selectItem(&C::mTransferDataMode, 1));
    // Manual mode makes OK check the proxy name and port, which the next lines supply.
    ASSERT_TRUE(c.selectItem(&C::mProxyMode, 2));
    ASSERT_TRUE(c.setText(&C::mProxyServerName, "proxy.example.org"));
    ASSERT_TRUE(c.setText(&C::mProxyServerPort, "3128"));
    ASSERT_TRUE(c.setText(&C::mProxyServerUserName, "puser"));
    ASSERT_TRUE(c.setText(&C::mProxyServerPassword, "ppass"));
    // Compression comes first, since the level, type and archive controls are disabled without it.
    ASSERT_TRUE(c.setCheckBox(&C::mSendCompressedCheck, true));
    ASSERT_TRUE(c.selectItem(&C::mCompressionLevel, 3));
    // Zip asks before it is selected, so the answer must already be waiting.
    window.alertAnswers = {alertcode::Stop};
    ASSERT_TRUE(c.selectItem(&C::mCompressionType, 1));
    // Also ticks "For All", which is why getCommentForAll is true below without an edit of its
    // own.
    ASSERT_TRUE(c.setCheckBox(&C::mAllInArchiveCheck, true));
    ASSERT_TRUE(c.setCheckBox(&C::mCommentsFileToArchive, true));
    ASSERT_TRUE(c.selectItem(&C::mCommentsType, 1));
    ASSERT_TRUE(c.setText(&C::mToTextField, "a@example.org;b@example.net"));
    ASSERT_TRUE(c.setText(&C::mFromTextField, "up@example.org"));
    ASSERT_TRUE(c.setText(&C::mSubjectTextField, "New files"));
    // The line break and the characters &, < and > must survive the trip through the settings
    // file.
    ASSERT_TRUE(c.setText(&C::mMessageTextView, "Line 1\nLine 2 & <3>"));
    // A copy, not a reference, so that whatever OK does to the controls cannot alter what is
    // compared later.
    const PreferencesControls shown = controls();

    ASSERT_TRUE(c.onOK());
    EXPECT_FALSE(c.isWindowOpen());
    EXPECT_TRUE(c.lastSaveSucceeded());

    // Read from disk into a new record, so each value below has been through both writing and
    // reading.
    SendaloPreferences p = stored();
    EXPECT_EQ(p.getHostName(), "ftp.example.org");
    EXPECT_EQ(p.getPort(), "2121");
    EXPECT_EQ(p.getUser(), "anna");
    EXPECT_EQ(p.getUserPassword(), "pässword");
    EXPECT_NE(p.preferencesItems().at(prefkey::kUserPassword), "pässword") << "stored encrypted";
    EXPECT_EQ(p.getPath(), "/upload/in");
    EXPECT_EQ(p.getServerCharSet(), 4);
    EXPECT_EQ(p.getLogLevel(), 2);
    EXPECT_EQ(p.getLogLimit(), "400");
    EXPECT_FALSE(p.getFileDelivery());
    // Despite the getter's name, a ticked mShowCompletion reads back as true.
    EXPECT_TRUE(p.getShowCompletionOff());
    EXPECT_TRUE(p.getReloading());
    EXPECT_FALSE(p.getPreserveResourceForks()) << "zip turned it off";
    EXPECT_FALSE(p.getShowDragWindow());
    EXPECT_FALSE(p.getUseMetallicStyle());
    EXPECT_EQ(p.getTransferDataMode(), 1);
    EXPECT_EQ(p.getProxyMode(), 2);
    EXPECT_EQ(p.getProxyServerName(), "proxy.example.org");
    EXPECT_EQ(p.getProxyServerPort(), "3128");
    EXPECT_EQ(p.getProxyUserName(), "puser");
    EXPECT_EQ(p.getProxyPassword(), "ppass");
    EXPECT_TRUE(p.getCompressBeforeSending());
    EXPECT_EQ(p.getCompressionLevel(), 3);
    EXPECT_EQ(p.getCompressionType(), 1);
    EXPECT_TRUE(p.getCompressAll());
    EXPECT_TRUE(p.getCopyInstructions());
    EXPECT_TRUE(p.getCommentForAll());
    EXPECT_TRUE(p.getCommentInArchive());
    EXPECT_EQ(p.getCommentFileType(), 1);
    EXPECT_TRUE(p.getSendEMailNotification());
    EXPECT_EQ(p.messageDestinationAddresses(), "a@example.org;b@example.net");
    EXPECT_EQ(p.messageFrom(), "up@example.org");
    EXPECT_EQ(p.messageSubject(), "New files");
    EXPECT_EQ(p.messageBody(), "Line 1\nLine 2 & <3>");

    // The next start's window shows what this one showed.
    PreferencesController next(p);
    // The record p came from disk, so this window depends on nothing that the first one holds in
    // memory.
    next.showWindow();
    const auto& n = next.controls();
    // Member pointers let one loop compare the same control in both windows; a failing text names
    // its control, a failing choice or box does not.
    for (TextField f :
         {&C::mHostName, &C::mHostPort, &C::mUserName, &C::mUserPassword, &C::mDestinationPath,
          &C::mLogFileSize, &C::mProxyServerName, &C::mProxyServerPort, &C::mProxyServerUserName,
          &C::mProxyServerPassword, &C::mToTextField, &C::mFromTextField, &C::mSubjectTextField,
          &C::mMessageTextView})
        EXPECT_EQ((n.*f).text, (shown.*f).text) << controlName(f);
    for (Choice ch : {&C::mCharacterSet, &C::mLogLevel, &C::mTransferDataMode, &C::mProxyMode,
                      &C::mCompressionLevel, &C::mCompressionType, &C::mCommentsType})
        EXPECT_EQ((n.*ch).selected, (shown.*ch).selected);
    for (CheckBox b :
         {&C::mCheckDeliveryCheck, &C::mShowCompletion, &C::mReloadFiles,
          &C::mPreserveResourceForks, &C::mShowDragWindow, &C::mShowWindowOnStartupButton,
          &C::mSendCompressedCheck, &C::mAllInArchiveCheck, &C::mCollectComments,
          &C::mCommentsForAll, &C::mCommentsFileToArchive, &C::mSendNotification})
        EXPECT_EQ((n.*b).on, (shown.*b).on);
}

TEST_F(PreferencesWindow, StoredValuesWithoutAnItemSelectTheFirst)
{
    // There are six character sets, 0 to 5, so 9 has no item, and neither −1 nor 7 has one in its
    // own list. The window falls back to item 0 instead of keeping a number that nothing stands
    // for.
    prefs.setServerCharSet(9);
    prefs.setCompressionType(-1);
    prefs.setCommentFileType(7);
    controller.showWindow();
    EXPECT_EQ(controls().mCharacterSet.selected, 0);
    EXPECT_EQ(controls().mCompressionType.selected, 0);
    EXPECT_EQ(controls().mCommentsType.selected, 0);
    EXPECT_EQ(PreferencesController::characterSetItems().size(), 6u);
    EXPECT_EQ(PreferencesController::compressionLevelItems().size(), 4u);
}

TEST_F(PreferencesWindow, AClosingThatCannotWriteSaysSo)
{
    prefs.setApplicationID(""); // a domain without a file
    controller.showWindow();
    // Cancel writes the record too, so it is enough to bring out the failure, which the caller
    // learns from lastSaveSucceeded.
    controller.onCancel();
    EXPECT_FALSE(controller.lastSaveSucceeded());
}

} // namespace
