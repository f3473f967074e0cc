/*
 * Runs the preferences window on a model of its controls, controls_, which is filled from the
 * stored settings at the first showing. Edits come in through setText, setCheckBox and selectItem,
 * which refuse disabled controls; check boxes and choices that others depend on then run a handler
 * that adjusts those. OK checks the tabs, copies the controls into the preferences and saves them.
 * The two sheets write to the preferences directly, without waiting for OK. Whether the window is
 * locked follows from one thing, a stored administrator password.
 */
#include "preferences_controller.h"

#include "custom_alert_controller.h"
#include "encodings.h"
#include "logger.h"
#include "notification_center.h"
#include "preferences.h"

namespace {

using C = PreferencesControls;

// `field` points to a member of the controls, so the same value identifies a text field and
// reaches it through controls_.*field.
struct NamedField {
    TextField field;
    const char* name;
};

// Searched by controlName. A text field that is not listed here gets an empty name.
constexpr NamedField kTextFields[] = {
    {&C::mHostName, "mHostName"},
    {&C::mHostPort, "mHostPort"},
    {&C::mUserName, "mUserName"},
    {&C::mUserPassword, "mUserPassword"},
    {&C::mDestinationPath, "mDestinationPath"},
    {&C::mLogFileSize, "mLogFileSize"},
    {&C::mProxyServerName, "mProxyServerName"},
    {&C::mProxyServerPort, "mProxyServerPort"},
    {&C::mProxyServerUserName, "mProxyServerUserName"},
    {&C::mProxyServerPassword, "mProxyServerPassword"},
    {&C::mToTextField, "mToTextField"},
    {&C::mFromTextField, "mFromTextField"},
    {&C::mSubjectTextField, "mSubjectTextField"},
    {&C::mMessageTextView, "mMessageTextView"},
};

// A character per UTF-8 sequence, so a hidden host name shows one "*" per character.
std::size_t characterCount(const std::string& text)
{
    std::size_t count = 0;
    // Continuation bytes start with the bits 10 and are passed over: "é" is C3 A9, and only C3
    // counts, which gives one.
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80)
            ++count;
    return count;
}

// Serves the log size as well as the ports. maxLength matches the digits of the maximum: 5 for
// 65535, 7 for 1000000.
void setPortFormatter(formatters::PortNumberFormatter& formatter, std::uint64_t maximum,
                      unsigned maxLength)
{
    formatter.setFormat("#####");
    formatter.setMinimum(1);
    formatter.setMaximum(maximum);
    formatter.setMaxLength(maxLength);
}

} // namespace

std::string controlName(TextField field)
{
    for (const auto& named : kTextFields)
        if (named.field == field)
            return named.name;
    return "";
}

// ---- Administrator-password sheet ----

int AdminPasswordPanelController::showAdminPasswordPanelForWindow(PreferencesSheetWindow* window)
{
    // Done before the window test, so the sheet's state is fresh even when there is no window to
    // show it on.
    prepare();
    if (!window)
        return 0;
    return window->runAdminPasswordSheet(*this) == 1 ? 1 : 0;
}

// One sheet both locks and unlocks, and the stored password decides which: none yet means the text
// typed will become it. What was typed before is cleared, so Apply starts disabled.
void AdminPasswordPanelController::prepare()
{
    mStatus = preferences_.getAdminPassword().empty()
                  ? "Enter a password to lock current preferences"
                  : "Enter a password to change current preferences";
    mAdminPassword.clear();
    mApplyEnabled = false;
}

void AdminPasswordPanelController::controlTextDidChange(const std::string& text)
{
    mAdminPassword = text;
    mApplyEnabled = !text.empty();
}

// With no stored password the typed one is stored, which locks. If it equals the stored one, that
// is erased, which unlocks. Anything else changes nothing and keeps the sheet open for another
// try.
int AdminPasswordPanelController::onApply()
{
    if (mAdminPassword.empty())
        return kStillOpen;
    const std::string current = preferences_.getAdminPassword();
    if (current.empty()) {
        preferences_.setAdminPassword(mAdminPassword);
        return 1;
    }
    if (mAdminPassword == current) {
        preferences_.setAdminPassword("");
        return 1;
    }
    // prepare() writes its own status text, so the error message has to be set after it.
    prepare();
    mStatus = "The password you entered was incorrect. Please try again.";
    return kStillOpen;
}

// ---- Mail-server sheet ----

SMTPPanelController::SMTPPanelController()
{
    setPortFormatter(portFormatter_, 65535, 5);
}

int SMTPPanelController::showSMTPPanelForWindow(PreferencesSheetWindow* window,
                                                XPreferences& preferences)
{
    // onApply writes through this pointer, so the preferences must live as long as the sheet can
    // be applied. The sheet works on copies of the four values, and leaving it without Apply
    // changes nothing.
    mPreferences = &preferences;
    mServerName = preferences.mailServerName();
    mServerPort = preferences.mailServerPort();
    mUserName = preferences.mailServerUser();
    mLogin = preferences.mailServerLogin();
    if (!window)
        return 0;
    return window->runSMTPSheet(*this) == 1 ? 1 : 0;
}

bool SMTPPanelController::setServerName(const std::string& text)
{
    // A refused text leaves the old one in place, and false tells the caller so. setServerPort
    // works the same way.
    if (!serverFormatter_.isPartialStringValid(text))
        return false;
    mServerName = text;
    return true;
}

bool SMTPPanelController::setServerPort(const std::string& text)
{
    if (!portFormatter_.isPartialStringValid(text))
        return false;
    mServerPort = text;
    return true;
}

int SMTPPanelController::onApply()
{
    if (!isApplyEnabled() || !mPreferences)
        return kStillOpen;
    // All four values are written together, after the test above. The window saves the preferences
    // whenever it closes, so they outlast a Cancel of the window.
    mPreferences->setMailServerName(mServerName);
    mPreferences->setMailServerPort(mServerPort);
    mPreferences->setMailServerUser(mUserName);
    mPreferences->setMailServerLogin(mLogin);
    return 1;
}

// ---- The window ----

PreferencesController::PreferencesController(SendaloPreferences& preferences,
                                             PreferencesSheetWindow* window)
    : preferences_(preferences), window_(window), mAdminPasswordPanelController(preferences)
{
    setPortFormatter(portFormatter_, 65535, 5);
    setPortFormatter(logSizeFormatter_, 1000000, 7);
}

std::vector<std::string> PreferencesController::characterSetItems()
{
    // The position in the list is the value stored for the character set, so the items must stay
    // in the order of Encodings.
    std::vector<std::string> items;
    for (int i = 0; i < Encodings::count(); ++i)
        items.push_back(Encodings::shownName(i));
    return items;
}

std::vector<std::string> PreferencesController::logLevelItems()
{
    // The index is stored as the log level. Reordering the items would change the meaning of
    // levels already saved.
    return {"Normal", "Detailed", "Debug"};
}

std::vector<std::string> PreferencesController::compressionLevelItems()
{
    // By "Compression Level": 0 the archiver's default, 1 stored, 2 fastest, 3 smallest.
    return {"Default", "No compression", "Best speed", "Best compression"};
}

std::vector<std::string> PreferencesController::compressionTypeItems()
{
    return {"StuffIt", "Zip"}; // tags equal indexes: "Compression Type" 0 and 1
}

namespace {

// How many items or cells a pop-up or radio group has; its values are 0 to count - 1.
int choiceCount(Choice control)
{
    if (control == &C::mCharacterSet)
        return Encodings::count();
    // Counts come from the item lists themselves, so an item added there is accepted by selectItem
    // and choiceFromSetting without a change here.
    if (control == &C::mLogLevel)
        return static_cast<int>(PreferencesController::logLevelItems().size());
    if (control == &C::mCompressionLevel)
        return static_cast<int>(PreferencesController::compressionLevelItems().size());
    if (control == &C::mCompressionType)
        return static_cast<int>(PreferencesController::compressionTypeItems().size());
    return 3; // data mode, proxy mode and comments-file type have three cells each
}

// A stored value the control has no item for selects the first one, as an unknown
// character set already stands for UTF-8; otherwise the control would select nothing.
int choiceFromSetting(Choice control, int value)
{
    // With two compression types, a stored 1 stays 1, while 2 or -1 becomes 0. The replaced value
    // is what OK then stores.
    return value >= 0 && value < choiceCount(control) ? value : 0;
}

} // namespace

void PreferencesController::showWindow()
{
    // The tabs are loaded on the first showing only; later ones read just the proxy tab again.
    if (!loaded_)
        awakeFromNib();
    // A job's proxy login may have changed the proxy settings since the last showing.
    loadProxyTab();
    open_ = true;
}

void PreferencesController::awakeFromNib()
{
    // The tabs are loaded before _lockPreferences, because the enabling rules read the check
    // boxes. The tab selection comes last, as it picks the focus by which texts are empty.
    loaded_ = true;
    loadServerTab();
    loadUploaderTab();
    controls_.mTransferDataMode.selected =
        choiceFromSetting(&C::mTransferDataMode, preferences_.getTransferDataMode());
    loadProxyTab();
    loadCompressionTab();
    loadCommentsTab();
    loadEMailTab();
    _lockPreferences();
    controls_.selectedTab = preftab::Server;
    tabViewDidSelectTabViewItem(preftab::Server);
}

void PreferencesController::loadServerTab()
{
    auto& c = controls_;
    const std::string host = preferences_.getHostName();
    // Remembered for _updatePreferences, which must know whether the field was filled with stars
    // or with the real name.
    hostHidden_ = preferences_.getHideServerDetails();
    c.mHostName.editable = false;
    c.mHostName.enabled = !hostHidden_;
    c.mHostName.text = hostHidden_ ? std::string(characterCount(host), '*') : host;
    c.mHostPort.text = preferences_.getPort();
    c.mUserName.text = preferences_.getUser();
    c.mUserPassword.text = preferences_.getUserPassword();
    c.mDestinationPath.text = preferences_.getPath();
    c.mCharacterSet.selected =
        choiceFromSetting(&C::mCharacterSet, preferences_.getServerCharSet());
}

void PreferencesController::loadUploaderTab()
{
    auto& c = controls_;
    c.mLogLevel.selected = choiceFromSetting(&C::mLogLevel, preferences_.getLogLevel());
    c.mLogFileSize.text = preferences_.getLogLimit();
    c.mCheckDeliveryCheck.on = preferences_.getFileDelivery();
    // The box is on when the stored ShowCompletionOff is true. _updatePreferences writes it back
    // without inverting it, so the two places have to change together.
    c.mShowCompletion.on = preferences_.getShowCompletionOff();
    c.mReloadFiles.on = preferences_.getReloading();
    c.mPreserveResourceForks.on = preferences_.getPreserveResourceForks();
    c.mShowDragWindow.on = preferences_.getShowDragWindow();
    // This box is kept in the setting called UseMetallicStyle, for reading here and for writing in
    // _updatePreferences.
    c.mShowWindowOnStartupButton.on = preferences_.getUseMetallicStyle();
}

void PreferencesController::loadProxyTab()
{
    auto& c = controls_;
    c.mProxyMode.selected = choiceFromSetting(&C::mProxyMode, preferences_.getProxyMode());
    // Mode 2 is the one with a server entered by hand. checkTab asks for the server's name and
    // port in this mode only.
    c.mManualProxyBoxVisible = c.mProxyMode.selected == 2;
    c.mProxyServerName.text = preferences_.getProxyServerName();
    c.mProxyServerPort.text = preferences_.getProxyServerPort();
    c.mProxyServerUserName.text = preferences_.getProxyUserName();
    c.mProxyServerPassword.text = preferences_.getProxyPassword();
}

void PreferencesController::loadCompressionTab()
{
    auto& c = controls_;
    // The boxes and choices are set directly, not through setCheckBox or selectItem, so no handler
    // runs and loading does not bring up the ZIP question.
    c.mSendCompressedCheck.on = preferences_.getCompressBeforeSending();
    c.mCompressionLevel.selected =
        choiceFromSetting(&C::mCompressionLevel, preferences_.getCompressionLevel());
    c.mCompressionType.selected =
        choiceFromSetting(&C::mCompressionType, preferences_.getCompressionType());
    c.mAllInArchiveCheck.on = preferences_.getCompressAll();
}

void PreferencesController::loadCommentsTab()
{
    auto& c = controls_;
    c.mCollectComments.on = preferences_.getCopyInstructions();
    c.mCommentsForAll.on = preferences_.getCommentForAll();
    c.mCommentsFileToArchive.on = preferences_.getCommentInArchive();
    c.mCommentsType.selected =
        choiceFromSetting(&C::mCommentsType, preferences_.getCommentFileType());
}

void PreferencesController::loadEMailTab()
{
    auto& c = controls_;
    c.mSendNotification.on = preferences_.getSendEMailNotification();
    c.mToTextField.text = preferences_.messageDestinationAddresses();
    c.mFromTextField.text = preferences_.messageFrom();
    c.mSubjectTextField.text = preferences_.messageSubject();
    c.mMessageTextView.text = preferences_.messageBody();
}

// ---- Lock and enabling ----

void PreferencesController::_lockPreferences()
{
    // The lock is worked out anew from the stored password, so this has to be called after
    // anything that may have set or erased it.
    _isLocked = !preferences_.getAdminPassword().empty();
    if (_isLocked) {
        controls_.mLockButtonImage = "Lock.tiff";
        controls_.mLockStatus = "Click the lock to make changes.";
    } else {
        controls_.mLockButtonImage = "Unlock.tiff";
        controls_.mLockStatus = "Click the lock to prevent further changes.";
    }
    _enabledAllPanel();
}

void PreferencesController::_enabledAllPanel()
{
    auto& c = controls_;
    const bool unlocked = !_isLocked;

    // Tab 1, whole tab: the host field is never editable, so like a label it only turns
    // grey; its enabled state stays as loading left it.
    c.mHostName.textBlack = unlocked;
    // Fields are reached through member pointers, so one loop serves them all. A new field that
    // should follow the lock has to be added to such a list.
    for (TextField field : {&C::mHostPort, &C::mUserName, &C::mUserPassword, &C::mDestinationPath})
        (c.*field).enabled = unlocked;
    c.mCharacterSet.enabled = unlocked;
    c.tabLabelsBlack[preftab::Server] = unlocked;

    // Tab 2: only these two follow the lock.
    c.mCheckDeliveryCheck.enabled = unlocked;
    c.mReloadFiles.enabled = unlocked;

    c.mTransferDataMode.enabled = unlocked;

    c.mProxyMode.enabled = unlocked;
    for (TextField field : {&C::mProxyServerName, &C::mProxyServerPort, &C::mProxyServerUserName,
                            &C::mProxyServerPassword})
        (c.*field).enabled = unlocked;
    c.tabLabelsBlack[preftab::Proxy] = unlocked;

    // These three tabs combine the lock with their own check boxes, so they have functions of
    // their own, which the check box handlers call as well.
    enableCompressionTab();
    enableCommentsTab();
    enableEMailTab();
}

void PreferencesController::enableCompressionTab()
{
    auto& c = controls_;
    const bool usable = c.mSendCompressedCheck.on && !_isLocked;
    c.mCompressionLevel.enabled = usable;
    c.mCompressionType.enabled = usable;
    c.mAllInArchiveCheck.enabled = usable;
    c.tabLabelsBlack[preftab::Compression] = usable;
    // The main box follows the lock alone. If it also followed its own state, turning it off would
    // disable it and nobody could turn it on again.
    c.mSendCompressedCheck.enabled = !_isLocked;
}

void PreferencesController::enableCommentsTab()
{
    auto& c = controls_;
    const bool unlocked = !_isLocked;
    const bool collect = c.mCollectComments.on;
    const bool compression = c.mSendCompressedCheck.on;
    c.mCollectComments.enabled = unlocked;
    c.mCommentsType.enabled = collect && unlocked;
    c.mCommentsTypeLabelBlack = c.mCommentsType.enabled;
    // The comments file can go into an archive only if comments are collected and an archive is
    // made. One file for all items also needs one archive for all: with mCommentsForAll on and
    // mAllInArchiveCheck off, this box is disabled.
    c.mCommentsFileToArchive.enabled =
        collect && compression && unlocked && (!c.mCommentsForAll.on || c.mAllInArchiveCheck.on);
    // The reverse rule: while compressing, a single archive or a comments file put into the
    // archive fixes this choice, so the box is disabled. Without compression the bracket is false,
    // and only collecting and the lock count.
    c.mCommentsForAll.enabled =
        collect && unlocked &&
        !(compression && (c.mAllInArchiveCheck.on || c.mCommentsFileToArchive.on));
}

void PreferencesController::enableEMailTab()
{
    auto& c = controls_;
    const bool usable = c.mSendNotification.on && !_isLocked;
    for (TextField field : {&C::mToTextField, &C::mFromTextField, &C::mSubjectTextField})
        (c.*field).enabled = usable;
    // The message body sits in a scroll view, which the whole-tab rule skips: only its
    // editability follows.
    c.mMessageTextView.editable = usable;
    c.mCustomSMTPServer.enabled = usable;
    c.tabLabelsBlack[preftab::EMail] = usable;
    // As on the compression tab, the main box depends on the lock alone, so it can be turned on
    // again.
    c.mSendNotification.enabled = !_isLocked;
}

// ---- The user's edits ----

bool PreferencesController::isPartialStringValid(TextField field, std::string_view text) const
{
    // Asked at every change of text, so it judges unfinished input. Whether the text is complete
    // is left to controlIsValidObject, when the focus is about to leave.
    if (field == &C::mHostName || field == &C::mProxyServerName)
        return serverNameFormatter_.isPartialStringValid(text);
    if (field == &C::mHostPort || field == &C::mProxyServerPort)
        return portFormatter_.isPartialStringValid(text);
    if (field == &C::mLogFileSize)
        return logSizeFormatter_.isPartialStringValid(text);
    if (field == &C::mFromTextField)
        return mailAddressFormatter_.isPartialStringValid(text);
    if (field == &C::mToTextField)
        return mailListFormatter_.isPartialStringValid(text);
    // The remaining fields, such as user name, passwords, path, subject and message, take any
    // text.
    return true;
}

bool PreferencesController::controlIsValidObject(TextField field, const std::string& text)
{
    if (text.empty())
        return true; // emptiness is the value checks' business
    // Stricter than the test while typing: here the text must be a whole address, list of
    // addresses or server name.
    if (field == &C::mFromTextField)
        return formatters::isCompleteMailAddress(text);
    if (field == &C::mToTextField)
        return formatters::isCompleteMailAddressList(text);
    if (field == &C::mHostName || field == &C::mProxyServerName)
        return formatters::isCompleteServerName(text);
    return true;
}

bool PreferencesController::setText(TextField field, const std::string& text)
{
    TextControl& control = controls_.*field;
    // A field must be both enabled and editable. The host name is loaded as not editable, so it is
    // refused here even when the window is unlocked.
    if (!control.enabled || !control.editable || !isPartialStringValid(field, text))
        return false;
    control.text = text;
    return true;
}

bool PreferencesController::setCheckBox(CheckBox box, bool on)
{
    CheckControl& control = controls_.*box;
    if (!control.enabled)
        return false;
    // Stored before the handler runs, because the handlers read the box from controls_. A handler
    // may set it back, so true means the click was accepted, not that the box now equals `on`.
    control.on = on;
    if (box == &C::mSendCompressedCheck)
        onSendCompressedChanged();
    else if (box == &C::mPreserveResourceForks)
        onCheckPreserveResourceForks();
    else if (box == &C::mAllInArchiveCheck)
        onAllFilesInArchiveChanged();
    else if (box == &C::mCollectComments)
        onCollectCommentsChanged();
    else if (box == &C::mCommentsForAll)
        onCommentForAllChanged();
    else if (box == &C::mCommentsFileToArchive)
        onCommentToArchiveChanged();
    else if (box == &C::mSendNotification)
        onSendNotification();
    return true;
}

bool PreferencesController::selectItem(Choice control, int indexOrTag)
{
    ChoiceControl& choice = controls_.*control;
    // The upper limit is exclusive: with two compression types, 0 and 1 pass and 2 is refused.
    if (!choice.enabled || indexOrTag < 0 || indexOrTag >= choiceCount(control))
        return false;
    // Set first, since the handlers read the new selection. If the ZIP question is cancelled the
    // selection returns to 0, and the result is still true.
    choice.selected = indexOrTag;
    if (control == &C::mProxyMode)
        onProxyModeChanged();
    else if (control == &C::mCompressionType)
        onCompressTypeChanged();
    return true;
}

bool PreferencesController::endEditing()
{
    const TextField field = controls_.focusedControl;
    // With nothing focused there is nothing to finish.
    if (!field)
        return true;
    const TextControl& control = controls_.*field;
    // A field the user cannot change is not being edited, whatever it was loaded with.
    if (!control.enabled || !control.editable)
        return true;
    return controlIsValidObject(field, control.text);
}

bool PreferencesController::setFocusedControl(TextField field)
{
    // Focusing the same field again does not end its editing, so an unfinished address in it is
    // not refused yet.
    if (field == controls_.focusedControl)
        return true;
    // An incomplete text keeps the focus where it is. Passing a null field drops the focus, after
    // the same test.
    if (!endEditing())
        return false;
    controls_.focusedControl = field;
    return true;
}

// ---- Dependent controls ----

bool PreferencesController::askOKCancel(const std::string& message, const std::string& information)
{
    auto alert =
        CustomAlertController::customAlertWithMessageText(message, "OK", "Cancel", "", information);
    // Gives the OK button the code Stop, which the next line compares with. Every other result
    // counts as Cancel.
    alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::Cancel, alertcode::None);
    return alert->runSheetModalForWindow(window_) == alertcode::Stop;
}

void PreferencesController::onProxyModeChanged()
{
    controls_.mManualProxyBoxVisible = controls_.mProxyMode.selected == 2;
}

void PreferencesController::onSendCompressedChanged()
{
    auto& c = controls_;
    if (c.mSendCompressedCheck.on) {
        // An archive carries the forks itself (StuffIt) or cannot carry them (zip).
        c.mPreserveResourceForks.enabled = false;
        // Selection 0 is StuffIt, so the box shows on for it and off for zip. It is only a display
        // here, as the line above disables it.
        c.mPreserveResourceForks.on = c.mCompressionType.selected == 0;
    } else {
        // With compression off there is no archive to put the comments file into. Cleared before
        // enableCommentsTab, which reads this box.
        c.mCommentsFileToArchive.on = false;
        c.mPreserveResourceForks.enabled = true;
        // Goes back to the stored setting, not to what the box showed before compression was
        // turned on.
        c.mPreserveResourceForks.on = preferences_.getPreserveResourceForks();
    }
    // Both tabs are refreshed, because the rules for comments read the compression box too.
    enableCompressionTab();
    enableCommentsTab();
}

void PreferencesController::onCompressTypeChanged()
{
    auto& c = controls_;
    if (c.mCompressionType.selected == 1) {
        if (askOKCancel("Please note that the ZIP format does not support resource forks. Meta "
                        "information such as file type, application associations, etc could be "
                        "lost, resulting in files becoming unreadable.",
                        "Click OK to compress using ZIP, or Cancel to revert to SIT.")) {
            preferences_.setCompressionLevel(c.mCompressionLevel.selected);
            c.mPreserveResourceForks.on = false;
        } else {
            // Set directly rather than through selectItem, so this handler does not run again. The
            // resource fork box keeps the state it had.
            c.mCompressionType.selected = 0;
        }
    } else {
        c.mPreserveResourceForks.on = true;
        preferences_.setCompressionLevel(c.mCompressionLevel.selected);
    }
}

void PreferencesController::onCheckPreserveResourceForks()
{
    auto& c = controls_;
    // Only turning the box off needs the question. On Cancel it is turned on again directly, which
    // asks nothing more.
    if (c.mPreserveResourceForks.on)
        return;
    if (!askOKCancel("This option should be turned off, if files are being uploaded from Mac OS "
                     "to a non-Mac OS FTP server. By turning this option on, files with resource "
                     "forks will be packed into a MacBinary III archive before uploading to the "
                     "FTP server.",
                     ""))
        c.mPreserveResourceForks.on = true;
}

void PreferencesController::onAllFilesInArchiveChanged()
{
    // One archive for all goes with one comments file for all, both when turned on and when turned
    // off. With compression and collecting on, ticking this box ticks mCommentsForAll, then
    // enableCommentsTab disables that one and enables mCommentsFileToArchive.
    controls_.mCommentsForAll.on = controls_.mAllInArchiveCheck.on;
    enableCommentsTab();
}

void PreferencesController::onCollectCommentsChanged()
{
    enableCommentsTab();
}

void PreferencesController::onCommentForAllChanged()
{
    enableCommentsTab();
}

void PreferencesController::onCommentToArchiveChanged()
{
    enableCommentsTab();
}

void PreferencesController::onSendNotification()
{
    enableEMailTab();
}

void PreferencesController::onCustomSMTPServer()
{
    mSMTPPanelController.showSMTPPanelForWindow(window_, preferences_);
}

void PreferencesController::onLock()
{
    controls_.mLockStatus = _isLocked ? "Authenticating..." : "Entering a password...";
    // The result is not needed: _lockPreferences reads the stored password again, and it also
    // replaces the temporary status text whether the sheet was applied or not.
    mAdminPasswordPanelController.showAdminPasswordPanelForWindow(window_);
    _lockPreferences();
}

// ---- Tabs, checks, OK and Cancel ----

void PreferencesController::tabViewDidSelectTabViewItem(int tab)
{
    auto& c = controls_;
    if (tab == preftab::Server) {
        // The first empty field of the three gets the focus. With all three filled it goes to the
        // password, or to the path when the password is there and the path is not.
        for (TextField field : {&C::mHostName, &C::mHostPort, &C::mUserName})
            if ((c.*field).text.empty()) {
                c.focusedControl = field;
                return;
            }
        c.focusedControl = !c.mUserPassword.text.empty() && c.mDestinationPath.text.empty()
                               ? &C::mDestinationPath
                               : &C::mUserPassword;
    } else if (tab == preftab::Uploader) {
        c.focusedControl = &C::mLogFileSize;
    }
}

void PreferencesController::checkTab(int tab) const
{
    const auto& c = controls_;
    // Throws at the first empty field, so the order of the calls below decides which message the
    // user sees. The error carries the tab and the field, which validateTab uses to lead the user
    // there.
    auto require = [tab](const TextControl& control, TextField field, const char* message) {
        if (control.text.empty())
            throw PreferencesValueError(message, tab, field);
    };
    if (tab == preftab::Server) {
        require(c.mHostPort, &C::mHostPort, "You must enter the port number.");
        require(c.mDestinationPath, &C::mDestinationPath, "You must enter the destination path.");
    } else if (tab == preftab::Uploader) {
        // The field's formatter takes an empty text; the log needs a size.
        require(c.mLogFileSize, &C::mLogFileSize, "You must enter the log file size.");
    } else if (tab == preftab::Proxy && c.mProxyMode.selected == 2) {
        require(c.mProxyServerName, &C::mProxyServerName, "Proxy server name field is empty.");
        require(c.mProxyServerPort, &C::mProxyServerPort, "Proxy server port field is empty.");
    } else if (tab == preftab::EMail && c.mSendNotification.on) {
        require(c.mToTextField, &C::mToTextField, "Mail to field is empty.");
        require(c.mFromTextField, &C::mFromTextField, "Mail from field is empty.");
        require(c.mSubjectTextField, &C::mSubjectTextField, "Mail subject field is empty.");
    }
}

bool PreferencesController::validateTab(int tab)
{
    try {
        checkTab(tab);
        return true;
    } catch (const PreferencesValueError& error) {
        // An alert with a single button, so its return code is of no interest.
        auto alert = CustomAlertController::customAlertWithMessageText("Invalid value.", "OK", "",
                                                                       "", error.reason);
        alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::None, alertcode::None);
        alert->runSheetModalForWindow(window_);
        // OK checks tabs that may not be in front, so the window moves to the tab and field at
        // fault. Both are set directly, since selectTab would check the current tab first and
        // could refuse.
        controls_.selectedTab = error.tab;
        controls_.focusedControl = error.control;
        return false;
    }
}

bool PreferencesController::selectTab(int tab)
{
    // Tabs count from 1. endEditing comes last in the test, so it is asked only for a tab that
    // exists, and an incomplete text also blocks a click on the current tab.
    if (tab < 1 || tab > preftab::Count || !endEditing())
        return false;
    if (tab == controls_.selectedTab)
        return true;
    // The tab being left is checked, not the one being entered. If it fails, validateTab has
    // already set the tab and the focus.
    if (!validateTab(controls_.selectedTab))
        return false;
    controls_.selectedTab = tab;
    tabViewDidSelectTabViewItem(tab);
    return true;
}

void PreferencesController::_updatePreferences()
{
    // The counterpart of the load functions: a new setting needs a line in both, or it is shown
    // but not kept. The host is written only if it was not hidden at loading and is not hidden
    // now.
    const auto& c = controls_;
    auto& p = preferences_;
    // A hidden host name shows as "*": writing the field back would replace the host.
    if (!hostHidden_ && !p.getHideServerDetails())
        p.setHostName(c.mHostName.text);
    p.setPort(c.mHostPort.text);
    p.setUser(c.mUserName.text);
    p.setUserPassword(c.mUserPassword.text);
    p.setPath(c.mDestinationPath.text);
    p.setServerCharSet(c.mCharacterSet.selected);

    p.setLogLevel(c.mLogLevel.selected);
    p.setLogLimit(c.mLogFileSize.text);
    p.setFileDelivery(c.mCheckDeliveryCheck.on);
    p.setShowCompletionOff(c.mShowCompletion.on);
    p.setReloading(c.mReloadFiles.on);
    p.setPreserveResourceForks(c.mPreserveResourceForks.on);
    p.setShowDragWindow(c.mShowDragWindow.on);
    p.setUseMetallicStyle(c.mShowWindowOnStartupButton.on);

    p.setTransferDataMode(c.mTransferDataMode.selected);

    p.setProxyMode(c.mProxyMode.selected);
    p.setProxyServerName(c.mProxyServerName.text);
    p.setProxyServerPort(c.mProxyServerPort.text);
    p.setProxyUserName(c.mProxyServerUserName.text);
    p.setProxyPassword(c.mProxyServerPassword.text);

    p.setCompressBeforeSending(c.mSendCompressedCheck.on);
    p.setCompressionLevel(c.mCompressionLevel.selected);
    p.setCompressionType(c.mCompressionType.selected);
    p.setCompressAll(c.mAllInArchiveCheck.on);

    p.setCopyInstructions(c.mCollectComments.on);
    p.setCommentForAll(c.mCommentsForAll.on);
    p.setCommentInArchive(c.mCommentsFileToArchive.on);
    p.setCommentFileType(c.mCommentsType.selected);

    p.setSendEMailNotification(c.mSendNotification.on);
    p.setMessageDestinationAddresses(c.mToTextField.text);
    p.setMessageFrom(c.mFromTextField.text);
    p.setMessageSubject(c.mSubjectTextField.text);
    p.setMessageBody(c.mMessageTextView.text);
}

bool PreferencesController::onOK()
{
    // Does nothing once the window is closed, so a second OK neither saves nor posts again.
    if (!open_ || !endEditing())
        return false;
    // These four tabs are the ones checkTab has rules for. The first failure ends the loop before
    // any setting is written, so no half-checked set is stored.
    for (int tab : {preftab::Server, preftab::Uploader, preftab::Proxy, preftab::EMail})
        if (!validateTab(tab))
            return false;
    // Has to come before windowWillClose, which saves whatever the preferences hold at that
    // moment.
    _updatePreferences();
    windowWillClose();
    // The log follows its settings at once, not from the next start.
    NotificationCenter::defaultCenter().postNotification(
        logkey::kLogSettingsChangedNotification, this,
        {{logkey::kLogLevel, preferences_.getLogLevel()},
         {logkey::kLogLimit, preferences_.getLogLimit()}});
    // True says the values were accepted and the window closed. Whether the save worked is kept in
    // lastSaveSucceeded_.
    return true;
}

void PreferencesController::onCancel()
{
    // The control values are not copied, but closing still saves, which keeps what the password
    // and mail-server sheets wrote directly.
    if (open_)
        windowWillClose();
}

bool PreferencesController::windowWillClose()
{
    // Marked closed whatever the save returns, so a failed save does not keep the window open.
    open_ = false;
    lastSaveSucceeded_ = preferences_.savePreferences();
    return lastSaveSucceeded_;
}
