// The uploader's preferences window, as a model: seven tabs of controls read from and
// written back to the application's live settings record, the administrator-password lock,
// the rules that enable one control from another, the value checks, and the two sheets
// (administrator password, mail server).
//
// No widget is touched here. A view binds its widgets to the fields of
// PreferencesControls, reports what the user did through setText / setCheckBox /
// selectItem / selectTab and the actions, and redraws from controls() afterwards.
// Questions and sheets go to a PreferencesSheetWindow.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formatters.h"
#include "job_error.h"
#include "sheet_window.h"

class XPreferences;
class SendaloPreferences;
class AdminPasswordPanelController;
class SMTPPanelController;

// The tabs' identifiers, in the window's order.
namespace preftab {
constexpr int Server = 1;
constexpr int Uploader = 2;
constexpr int FTPSettings = 3;
constexpr int Proxy = 4;
constexpr int Compression = 5;
constexpr int Comments = 6;
constexpr int EMail = 7;
constexpr int Count = 7;
} // namespace preftab

// A text field or text view. A field that is not editable is drawn like a label: black
// while usable, grey when not, and never disabled by the lock.
struct TextControl {
    std::string text;
    bool enabled = true;
    bool editable = true;
    bool textBlack = true;
};

struct CheckControl {
    bool on = false;
    bool enabled = true;
};

// A pop-up (the selected item's index) or a radio group (the selected cell's tag).
struct ChoiceControl {
    int selected = 0;
    bool enabled = true;
};

struct ButtonControl {
    bool enabled = true;
};

// What each control of the window shows and whether it can be used.
struct PreferencesControls {
    // 1 Server
    TextControl mHostName;
    TextControl mHostPort;
    TextControl mUserName;
    TextControl mUserPassword;
    TextControl mDestinationPath;
    ChoiceControl mCharacterSet;
    // 2 Uploader
    ChoiceControl mLogLevel;
    TextControl mLogFileSize;
    CheckControl mCheckDeliveryCheck;
    CheckControl mShowCompletion;
    CheckControl mReloadFiles;
    CheckControl mPreserveResourceForks;
    CheckControl mShowDragWindow;
    CheckControl mShowWindowOnStartupButton; // "Use metallic style"
    // 3 FTP settings
    ChoiceControl mTransferDataMode;
    // 4 Proxy
    ChoiceControl mProxyMode;
    bool mManualProxyBoxVisible = false;
    TextControl mProxyServerName;
    TextControl mProxyServerPort;
    TextControl mProxyServerUserName;
    TextControl mProxyServerPassword;
    // 5 Compression
    CheckControl mSendCompressedCheck;
    ChoiceControl mCompressionLevel;
    ChoiceControl mCompressionType;
    CheckControl mAllInArchiveCheck;
    // 6 Comments
    CheckControl mCollectComments;
    CheckControl mCommentsForAll;
    CheckControl mCommentsFileToArchive;
    ChoiceControl mCommentsType;
    bool mCommentsTypeLabelBlack = true;
    // 7 E-mail
    CheckControl mSendNotification;
    TextControl mToTextField;
    TextControl mFromTextField;
    TextControl mSubjectTextField;
    TextControl mMessageTextView;
    ButtonControl mCustomSMTPServer;

    // The labels of a tab under the whole-tab rule (tabs 1, 4, 5, 7) go grey with it;
    // indexed by tab identifier, 0 unused.
    std::array<bool, preftab::Count + 1> tabLabelsBlack{true, true, true, true,
                                                        true, true, true, true};

    std::string mLockButtonImage; // "Lock.tiff" or "Unlock.tiff"
    std::string mLockStatus;

    int selectedTab = preftab::Server;
    // The field with the keyboard focus; nullptr when it is elsewhere.
    TextControl PreferencesControls::*focusedControl = nullptr;
};

using TextField = TextControl PreferencesControls::*;
using CheckBox = CheckControl PreferencesControls::*;
using Choice = ChoiceControl PreferencesControls::*;

// The field's name as the window calls it ("mHostPort"); "" for nullptr.
std::string controlName(TextField field);

// The windows that show the preferences' questions and sheets. Each call returns when the
// user has answered; without a way to ask, the sheets change nothing.
class PreferencesSheetWindow : public SheetWindow {
public:
    // 1 when Apply took effect, 0 after Don't Apply.
    virtual int runAdminPasswordSheet(AdminPasswordPanelController&) { return 0; }
    // 1 when Apply wrote the mail server, 0 after Don't Apply.
    virtual int runSMTPSheet(SMTPPanelController&) { return 0; }
};

// A value check that failed: the named failure "UCErrorValue" with the message as its
// reason, and the tab and field the user is sent back to.
class PreferencesValueError : public JobError {
public:
    static constexpr const char* kName = "UCErrorValue";
    PreferencesValueError(std::string message, int failedTab, TextField failedControl)
        : JobError(kName, std::move(message)), tab(failedTab), control(failedControl)
    {
    }
    int tab;
    TextField control;
};

// The administrator-password sheet: sets a password that locks the window, or takes the
// password that removes it. Changes go into the live settings at once.
class AdminPasswordPanelController {
public:
    // What onApply answers while the sheet stays open.
    static constexpr int kStillOpen = -1;

    explicit AdminPasswordPanelController(XPreferences& preferences) : preferences_(preferences) {}

    // Prepares the sheet and shows it on `window`: 1 when Apply took effect, 0 after
    // Don't Apply, and 0 without a window.
    int showAdminPasswordPanelForWindow(PreferencesSheetWindow* window);

    // The sheet as it is shown: status for the current state, field empty, Apply disabled.
    void prepare();
    // The password field changed: Apply is enabled exactly while it is not empty.
    void controlTextDidChange(const std::string& text);
    // Apply: removes the password when the field holds it, sets it when none is set (1).
    // A wrong password empties the field, says so and keeps the sheet open (kStillOpen);
    // so does Apply with an empty field, which the disabled button normally prevents.
    int onApply();
    // Don't Apply: 0, nothing changes.
    int onDontApply() { return 0; }

    const std::string& status() const { return mStatus; }
    const std::string& enteredPassword() const { return mAdminPassword; }
    bool isApplyEnabled() const { return mApplyEnabled; }

private:
    XPreferences& preferences_;
    std::string mStatus;
    std::string mAdminPassword; // the secure field's text
    bool mApplyEnabled = false;
};

// The outgoing mail server sheet: four fields read from and written to a settings record.
class SMTPPanelController {
public:
    static constexpr int kStillOpen = -1;

    SMTPPanelController();

    // Fills the fields from `preferences` (kept for Apply) and shows the sheet on
    // `window`: 1 when Apply wrote the fields, 0 after Don't Apply or without a window.
    int showSMTPPanelForWindow(PreferencesSheetWindow* window, XPreferences& preferences);

    // The user's edit of a field; the server and port fields refuse what their formatter
    // refuses (false, the field unchanged).
    bool setServerName(const std::string& text);
    bool setServerPort(const std::string& text);
    void setUserName(const std::string& text) { mUserName = text; }
    void setLogin(const std::string& text) { mLogin = text; }

    const std::string& serverName() const { return mServerName; }
    const std::string& serverPort() const { return mServerPort; }
    const std::string& userName() const { return mUserName; }
    const std::string& login() const { return mLogin; } // the mail password
    // Apply is enabled exactly while server and port are both filled.
    bool isApplyEnabled() const { return !mServerName.empty() && !mServerPort.empty(); }

    // Apply: the four fields into the settings, 1; kStillOpen while Apply is disabled.
    int onApply();
    int onDontApply() { return 0; }

    const formatters::ServerNameFormatter& serverNameFormatter() const { return serverFormatter_; }
    const formatters::PortNumberFormatter& portFormatter() const { return portFormatter_; }

private:
    XPreferences* mPreferences = nullptr;
    std::string mServerName, mServerPort, mUserName, mLogin;
    formatters::ServerNameFormatter serverFormatter_;
    formatters::PortNumberFormatter portFormatter_;
};

class PreferencesController {
public:
    // The window edits `preferences`, the application's live record, and asks its
    // questions on `window` (which may be set later; without one, alerts take their
    // default answer and the sheets change nothing).
    explicit PreferencesController(SendaloPreferences& preferences,
                                   PreferencesSheetWindow* window = nullptr);

    void setWindow(PreferencesSheetWindow* window) { window_ = window; }

    // Items of the pop-ups, by index.
    static std::vector<std::string> characterSetItems();
    static std::vector<std::string> logLevelItems();
    static std::vector<std::string> compressionLevelItems();
    static std::vector<std::string> compressionTypeItems();

    // Loads the window on first use, re-reads the proxy tab from the settings and opens it.
    void showWindow();
    bool isWindowLoaded() const { return loaded_; }
    bool isWindowOpen() const { return open_; }
    bool isLocked() const { return _isLocked; }

    const PreferencesControls& controls() const { return controls_; }

    // The user's edits. A field that is disabled or not editable takes nothing; a text its
    // formatter refuses leaves the field as it was. Each answers whether the edit was
    // taken. A check box or pop-up with an action runs it.
    bool setText(TextField field, const std::string& text);
    bool setCheckBox(CheckBox box, bool on);
    bool selectItem(Choice control, int indexOrTag);

    // The field's formatter's verdict on a partial text (true for a field without one).
    bool isPartialStringValid(TextField field, std::string_view text) const;
    // End-of-editing check of a field's value (control:isValidObject:); empty passes.
    static bool controlIsValidObject(TextField field, const std::string& text);

    // The user moved the keyboard focus. The field that had it ends editing first: when
    // its value is refused, the focus stays there and the answer is false.
    bool setFocusedControl(TextField field);
    // Ends editing of the focused field (step before OK and tab switches).
    bool endEditing();

    // The user picked a tab: the current tab's values are checked first; the switch
    // happens only when they pass. Then the focus moves as the new tab asks.
    bool selectTab(int tab);

    // OK: checks tabs 1, 4 and 7; when all pass, stores every control, closes and saves
    // (true). When a check fails the window stays open on the offending field (false).
    bool onOK();
    // Cancel: closes without storing the controls; the live settings are saved all the
    // same (they may hold a changed password, mail server or compression level).
    void onCancel();
    void onHelp() {}
    // The lock button: the administrator-password sheet, then the lock is re-read.
    void onLock();
    // The mail-server sheet on the live settings.
    void onCustomSMTPServer();

    // Actions of the dependent controls; setCheckBox and selectItem run them, after the
    // control took its new state.
    void onProxyModeChanged();
    void onSendCompressedChanged();
    void onCompressTypeChanged();
    void onCheckPreserveResourceForks();
    void onAllFilesInArchiveChanged();
    void onCollectCommentsChanged();
    void onCommentForAllChanged();
    void onCommentToArchiveChanged();
    void onSendNotification();

    // The window closed (after OK and Cancel alike): the live settings are written to
    // disk. False when they could not be.
    bool windowWillClose();
    // Whether the last closing wrote the settings.
    bool lastSaveSucceeded() const { return lastSaveSucceeded_; }

    // The two sheets' controllers, which live with the window.
    AdminPasswordPanelController& adminPasswordPanel() { return mAdminPasswordPanelController; }
    SMTPPanelController& smtpPanel() { return mSMTPPanelController; }

    // The value checks of one tab (tabs 1, 4 and 7 have some): throws PreferencesValueError
    // for the first that fails.
    void checkTab(int tab) const;

private:
    void awakeFromNib();
    void loadServerTab();
    void loadUploaderTab();
    void loadProxyTab();
    void loadCompressionTab();
    void loadCommentsTab();
    void loadEMailTab();

    void _lockPreferences();
    void _enabledAllPanel();
    void enableCompressionTab();
    void enableCommentsTab();
    void enableEMailTab();

    // The tab's checks, answered with the "Invalid value." alert; false when one failed.
    bool validateTab(int tab);
    void tabViewDidSelectTabViewItem(int tab);
    void _updatePreferences();

    // An alert with OK and Cancel; true for OK.
    bool askOKCancel(const std::string& message, const std::string& information);

    SendaloPreferences& preferences_;
    PreferencesSheetWindow* window_;
    PreferencesControls controls_;
    AdminPasswordPanelController mAdminPasswordPanelController;
    SMTPPanelController mSMTPPanelController;

    formatters::ServerNameFormatter serverNameFormatter_;
    formatters::PortNumberFormatter portFormatter_;
    formatters::PortNumberFormatter logSizeFormatter_;
    formatters::MailAddressFormatter mailAddressFormatter_;
    formatters::ListMailAddressFormatter mailListFormatter_;

    bool _isLocked = false;
    bool loaded_ = false;
    bool open_ = false;
    bool hostHidden_ = false; // the host field shows "*" for each character
    bool lastSaveSucceeded_ = true;
};
