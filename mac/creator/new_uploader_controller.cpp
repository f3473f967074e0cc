/*
 * Keeps the state of a tabbed settings form as plain data in form_ and applies the rules between
 * its controls. loadFields() fills the form from the preferences; after that, the handlers change
 * a control and rerun the rule functions that enable or grey its dependants. Checks throw a
 * FieldValueError, which validateTab() turns into a focus change and a message. onCreate() walks
 * the tabs, checks them all once more, writes the form back with _updatePreferences() and then
 * starts the build, which reads the preferences and not the form. Compression and icon choices are
 * an exception to that order: their handlers can store them at once.
 */
#include "new_uploader_controller.h"

#include "creator_questions.h"
#include "encodings.h"
#include "formatters.h"
#include "mac_file.h"
#include "preferences.h"
#include "resource_file.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace creator {

// ---- Menus ----

namespace menus {
// The position in this list is the platform value: the selected index is compared with MacOSX,
// ClassicMacOS and Windows and stored in the preferences, so the order must not change.
std::vector<std::string> platforms() { return {"Mac OS X", "Classic Mac OS", "Windows"}; }
std::vector<std::string> languages() { return {"English", "French", "German", "Japanese"}; }
// Index 0 is Sit and index 1 is Zip; the resource fork rules test for these positions.
std::vector<std::string> macCompressionTypes() { return {"Sit", "Zip"}; }
// A single item, so its index is 0 although the stored type is kZipType. Code that needs to tell
// the menus apart tests for more than one item.
std::vector<std::string> windowsCompressionTypes() { return {"Zip"}; }
// By "Compression Level": 0 the archiver's default, 1 stored, 2 fastest, 3 smallest.
std::vector<std::string> stuffItLevels() { return {"Default", "None", "Fastest", "Maximum"}; }
// The Classic archiving program has no maximum mode.
std::vector<std::string> stuffIt6Levels() { return {"Default", "None", "Fastest"}; }
std::vector<std::string> windowsLevels()
{
    return {"Default", "No compression", "Best speed", "Best compression"};
}
} // namespace menus

namespace {

// "Compression Type" of the Windows type menu's only item: packages for Windows are zip.
constexpr int kZipType = 1;

// Characters of a UTF-8 text (the Windows Uploader keeps characters, not bytes).
std::size_t characterCount(const std::string& text)
{
    // Bytes of the form 10xxxxxx continue a character and are skipped. "é" is C3 A9: C3 is
    // counted, A9 masks to 0x80 and is not, which gives 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string lowerASCII(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 0x7F can be as plain char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Guards against a stored index that the current menu does not have: -1, or 3 in a menu of three
// items, becomes 0. An empty menu gives 0 too.
int selectedOr0(const PopUpControl& popUp, int index)
{
    return index >= 0 && index < static_cast<int>(popUp.items.size()) ? index : 0;
}

} // namespace

// Returns the message to show, or nullopt for a usable name. The same name can pass for one
// platform and fail for another: "Setup.EXE" is fine for Mac OS X but refused for Windows, where
// ".exe" is looked for in any case and at any position.
std::optional<std::string> applicationNameProblem(const std::string& name, int platform)
{
    if (name.empty())
        return "You must enter the application name.";
    const bool windows = platform == Windows;
    const std::string message =
        windows ? "The application name cannot name a Windows program: it must not contain "
                  "/ \\ : * ? \" < > | or control characters, start with a full stop, end "
                  "with a full stop or blank, or contain \".exe\"."
                : "The application name cannot name an application: it must not contain "
                  "/ \\ : or control characters, or start with a full stop.";
    // front() here and back() further down rely on the empty name having been refused above.
    if (name == "." || name == ".." || name.front() == '.')
        return message;
    // Read as unsigned char, so that the bytes of accented or Japanese characters are not taken
    // for control characters below 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return message;
        if (windows && std::string_view("*?\"<>|").find(static_cast<char>(c)) != std::string::npos)
            return message;
    }
    // Windows drops a full stop or blank at the end of a file name, so such a name would not be
    // kept as typed.
    if (windows && (name.back() == '.' || name.back() == ' ' ||
                    lowerASCII(name).find(".exe") != std::string::npos))
        return message;
    return std::nullopt;
}

// ---- Building the window ----

NewUploaderController::NewUploaderController(XCreatorPreferences& preferences,
                                             CreatorQuestions& questions,
                                             std::string defaultIconPath, PackageBuildFunction build)
    : prefs_(preferences), questions_(questions), defaultIconPath_(std::move(defaultIconPath)),
      build_(std::move(build))
{
    // Runs in the body, once the members it reads, such as prefs_ and defaultIconPath_, are set.
    loadFields();
}

// Meant for one call per object: the character set names are appended to the menu, not assigned.
// In each group the menu items come before the selection, because selectedOr0() checks the stored
// index against them.
void NewUploaderController::loadFields()
{
    auto& f = form_;
    // Server
    f.hostName.text = prefs_.getServerName();
    f.port.text = prefs_.getPort();
    f.userName.text = prefs_.getUser();
    f.userPassword.text.clear(); // typed again before every test, browse or build
    for (int i = 0; i < Encodings::count(); ++i)
        f.charset.items.push_back(Encodings::shownName(i));
    f.charset.selected = selectedOr0(f.charset, prefs_.getServerCharSet());
    f.userSpecifiesPath.on = prefs_.getUserSpecifyDestinationPath();
    f.destinationPath.text = f.userSpecifiesPath.on ? std::string() : prefs_.getPath();
    updateServerRules();

    // Uploader
    f.platform.items = menus::platforms();
    f.platform.selected = selectedOr0(f.platform, prefs_.getPlatform());
    f.language.items = menus::languages();
    f.language.selected = selectedOr0(f.language, prefs_.getLanguage());
    f.applicationName.text = prefs_.getAppName();
    f.adminPassword.text = prefs_.getAdminPassword();
    f.hideServerDetails.on = prefs_.getHideServerDetails();
    f.verifyDelivery.on = prefs_.getFileDelivery();
    f.reloadFiles.on = prefs_.getReloading();
    f.preserveResourceForks.on = prefs_.getPreserveResourceForks();
    const std::string icon = prefs_.getIconFilePath();
    // A stored icon that is gone or that Qt cannot read gives way to the default one. The default
    // path is kept even when it cannot be drawn; iconShown tells the difference.
    if (!icon.empty() && loadImage(icon)) {
        f.iconPath = icon;
        f.iconShown = true;
    } else {
        f.iconPath = defaultIconPath_;
        f.iconShown = loadImage(defaultIconPath_);
    }

    // FTP settings, proxy
    f.transferDataMode = prefs_.getTransferDataMode();
    f.proxyMode = prefs_.getProxyMode();
    // Mode 2 is the manual proxy: it shows the box with server and port, and the Proxy tab then
    // requires both.
    f.manualProxyBoxVisible = f.proxyMode == 2;
    f.proxyServerName.text = prefs_.getProxyServerName();
    f.proxyServerPort.text = prefs_.getProxyServerPort();
    f.proxyLogin.text = prefs_.getProxyUserName();
    f.proxyPassword.text = prefs_.getProxyPassword();

    // Compression
    f.sendCompressed.on = prefs_.getCompressBeforeSending();
    f.compressAll.on = prefs_.getCompressAll();

    // Comments, e-mail
    f.collectComments.on = prefs_.getCopyInstructions();
    f.commentFileType = prefs_.getCommentFileType();
    f.commentToArchive.on = prefs_.getCommentInArchive();
    f.commentForAll.on = prefs_.getCommentForAll();
    f.sendNotification.on = prefs_.getSendEMailNotification();
    f.to.text = prefs_.messageDestinationAddresses();
    f.from.text = prefs_.messageFrom();
    f.subject.text = prefs_.messageSubject();
    f.messageBody.text = prefs_.messageBody();

    // The platform decides language, reload, resource forks, the compression menus and
    // whether e-mail can be sent; the dependent controls follow.
    onPlatformTypeChanged(f.platform.selected);
    // Same rule as in onSendCompressedChanged(), applied after the type menu has been installed
    // above because it reads that menu. With Sit chosen from the two Mac items the forks box goes
    // on; with the single Windows item it goes off, whatever the preferences held.
    if (f.sendCompressed.on) {
        f.preserveResourceForks.enabled = false;
        f.preserveResourceForks.on = f.compressionType.items.size() > 1 && f.compressionType.selected == 0;
    }
    updateCompressionRules();
    updateCommentsRules();

    f.currentTab = ServerTab;
    // Comes last because the first focus depends on which server fields were loaded empty.
    didSelectTab(ServerTab);
}

// ---- Dependent controls ----

void NewUploaderController::updateServerRules()
{
    // When the uploader's user gives the path, there is no fixed folder to type or browse for, so
    // both are disabled together.
    form_.browseEnabled = !form_.userSpecifiesPath.on;
    form_.destinationPath.enabled = !form_.userSpecifiesPath.on;
}

void NewUploaderController::onUserSpecifyPath(bool on)
{
    form_.userSpecifiesPath.on = on;
    // Turning the option off brings back the stored path, not the text that stood in the field
    // before it was turned on.
    form_.destinationPath.text = on ? std::string() : prefs_.getPath();
    updateServerRules();
}

void NewUploaderController::installLevelMenu(bool classicStuffIt)
{
    // On Windows the classicStuffIt argument has no effect.
    if (form_.platform.selected == Windows)
        form_.compressionLevel.items = menus::windowsLevels();
    else
        form_.compressionLevel.items = classicStuffIt ? menus::stuffIt6Levels() : menus::stuffItLevels();
    // Must follow the change of items: the stored level is checked against the new menu's length.
    selectStoredLevel();
}

void NewUploaderController::selectStoredLevel()
{
    // Read from the preferences, not carried over from the previous menu. A stored level of 3
    // shows as Default in the three-item Classic menu; the stored value is untouched here, so
    // going back to Mac OS X without saving shows Maximum again.
    form_.compressionLevel.selected = selectedOr0(form_.compressionLevel, prefs_.getCompressionLevel());
}

void NewUploaderController::installTypeMenuForPlatform()
{
    auto& f = form_;
    if (f.platform.selected == Windows) {
        // The stored compression type is not consulted for Windows, as there is just one to
        // choose.
        f.compressionType.items = menus::windowsCompressionTypes();
        f.compressionType.selected = 0;
        installLevelMenu(false);
        return;
    }
    f.compressionType.items = menus::macCompressionTypes();
    // Any stored value other than 0 counts as Zip, including the kZipType that a Windows package
    // leaves behind.
    f.compressionType.selected = prefs_.getCompressionType() == 0 ? 0 : 1;
    // Zip keeps the StuffIt menu: the levels mean the same for both archivers.
    installLevelMenu(f.compressionType.selected == 0 && f.platform.selected == ClassicMacOS);
}

// Used both for a user's choice and by loadFields(), so it relies on the platform menu and the
// "send compressed" box being filled already. The new index is set first, since the menu functions
// called at the end read it from the form.
void NewUploaderController::onPlatformTypeChanged(int platform)
{
    auto& f = form_;
    f.platform.selected = selectedOr0(f.platform, platform);
    switch (f.platform.selected) {
    case MacOSX:
        f.language.enabled = false;
        f.languageLabelBlack = false;
        f.reloadFiles.enabled = true;
        // While files are compressed, the archive type decides about resource forks and the box
        // stays locked.
        f.preserveResourceForks.enabled = !f.sendCompressed.on;
        // The Classic case clears this box, so the choice is fetched from the preferences when
        // another platform is selected.
        f.sendNotification.on = prefs_.getSendEMailNotification();
        f.sendNotification.enabled = true;
        break;
    case ClassicMacOS:
        f.language.enabled = true;
        f.languageLabelBlack = true;
        f.reloadFiles.enabled = false;
        f.preserveResourceForks.enabled = false;
        // The Classic uploader cannot send mail.
        f.sendNotification.on = false;
        // Disabling it also makes onSendNotificationChanged() ignore calls until the platform
        // changes.
        f.sendNotification.enabled = false;
        break;
    default:
        f.language.enabled = true;
        f.languageLabelBlack = true;
        f.reloadFiles.enabled = true;
        f.preserveResourceForks.enabled = false;
        f.sendNotification.on = prefs_.getSendEMailNotification();
        f.sendNotification.enabled = true;
        break;
    }
    // Both follow the switch: the type menu depends on the platform, and the e-mail fields on the
    // notification box just set.
    installTypeMenuForPlatform();
    updateEmailRules();
}

void NewUploaderController::updateCompressionRules()
{
    // Changes what can be edited, not the values: type, level and "compress all" keep their
    // settings while greyed.
    auto& f = form_;
    const bool on = f.sendCompressed.on;
    f.compressAll.enabled = on;
    f.compressionType.enabled = on;
    f.compressionLevel.enabled = on;
    f.compressionLabelsBlack = on;
}

void NewUploaderController::updateCommentsRules()
{
    auto& f = form_;
    const bool collect = f.collectComments.on;
    const bool compressed = f.sendCompressed.on;
    f.commentFileTypeEnabled = collect;
    f.commentFileTypeLabelBlack = collect;
    // A comment inside the archive and one comment for all files exclude each other, unless all
    // files share one archive. With collecting and compression on, "compress all" off and "comment
    // for all" on, this box is greyed; switching "compress all" on frees it.
    f.commentToArchive.enabled =
        collect && compressed && (!f.commentForAll.on || f.compressAll.on);
    // Greyed while all files go into one archive, because onAllFilesInArchiveChanged() sets it
    // then. A ticked archive comment blocks it just while compression is on; without compression
    // that tick has no effect here.
    f.commentForAll.enabled =
        collect && !f.compressAll.on && !(compressed && f.commentToArchive.on);
}

void NewUploaderController::updateEmailRules()
{
    auto& f = form_;
    const bool on = f.sendNotification.on;
    // The addresses and texts stay in the form when mail is off, and are saved with it.
    f.to.enabled = f.from.enabled = f.subject.enabled = f.messageBody.enabled = on;
    f.customSMTPEnabled = on;
    f.emailLabelsBlack = on;
}

void NewUploaderController::onSendCompressedChanged(bool on)
{
    auto& f = form_;
    f.sendCompressed.on = on;
    if (on) {
        // A StuffIt archive carries the forks itself; a zip archive cannot carry them.
        f.preserveResourceForks.enabled = false;
        f.preserveResourceForks.on = f.compressionType.items.size() > 1 && f.compressionType.selected == 0;
    } else {
        // Only Mac OS X packages let the user choose; the others keep it disabled.
        f.preserveResourceForks.enabled = f.platform.selected == MacOSX;
        // Compression had overruled this box, so the user's own setting is taken from the
        // preferences again.
        f.preserveResourceForks.on = prefs_.getPreserveResourceForks();
        // Without an archive there is nothing to put the comment into.
        f.commentToArchive.on = false;
    }
    updateCompressionRules();
    updateCommentsRules();
}

void NewUploaderController::onCompressTypeChanged(int index)
{
    auto& f = form_;
    // The size test keeps the Windows menu out of the question: Zip is its sole item and costs the
    // user no alternative.
    const bool zip = f.compressionType.items.size() > 1 && index == 1;
    if (zip) {
        const bool ok = questions_.askOKCancel(
            "Please note that the ZIP format does not support resource forks. Meta information "
            "such as file type, application associations, etc could be lost, resulting in files "
            "becoming unreadable.",
            "Click OK to compress using ZIP, or Cancel to revert to SIT.");
        if (!ok) {
            // Cancel puts the menu on Sit and leaves before anything is stored; the level menu and
            // the forks box stay as they were.
            f.compressionType.selected = 0;
            return;
        }
        f.compressionType.selected = 1;
        // Zip takes the full level list even on Classic, where Sit has the shorter one.
        installLevelMenu(false);
        f.preserveResourceForks.on = false;
    } else {
        f.compressionType.selected = selectedOr0(f.compressionType, index);
        installLevelMenu(f.platform.selected == ClassicMacOS);
        f.preserveResourceForks.on = true;
    }
    // Stored after the new level menu is in place, so a level that the menu lacks is saved as the
    // 0 it now shows. With 3 stored, choosing Sit on Classic stores 0, and a later switch to Zip
    // shows Default.
    prefs_.setCompressionLevel(f.compressionLevel.selected);
    prefs_.setCompressionType(f.platform.selected == Windows ? kZipType : f.compressionType.selected);
}

void NewUploaderController::onAllFilesInArchiveChanged(bool on)
{
    form_.compressAll.on = on;
    // One archive for all files takes one comment for all, so the second box follows the first in
    // both directions. The rules then lock it while "compress all" is on.
    form_.commentForAll.on = on;
    updateCommentsRules();
}

void NewUploaderController::onCollectCommentsChanged(bool on)
{
    form_.collectComments.on = on;
    updateCommentsRules();
}

void NewUploaderController::onCommentForAllChanged(bool on)
{
    // With compression on and "compress all" off, turning this on greys the archive comment box;
    // turning it off releases it.
    form_.commentForAll.on = on;
    updateCommentsRules();
}

void NewUploaderController::onCommentToArchiveChanged(bool on)
{
    // The counterpart of onCommentForAllChanged(): a tick here can lock the other box, so the
    // rules run again.
    form_.commentToArchive.on = on;
    updateCommentsRules();
}

void NewUploaderController::onSendNotificationChanged(bool on)
{
    // Keeps the box off on Classic, where onPlatformTypeChanged() has disabled it.
    if (!form_.sendNotification.enabled)
        return;
    form_.sendNotification.on = on;
    updateEmailRules();
}

void NewUploaderController::onProxyModeChanged(int tag)
{
    // The proxy texts are kept when another mode is chosen, so returning to manual shows them
    // again.
    form_.proxyMode = tag;
    form_.manualProxyBoxVisible = tag == 2;
}

void NewUploaderController::onCheckPreserveResourceForks(bool on)
{
    // Set before the question, and put back if the user cancels. Turning the option on asks
    // nothing.
    form_.preserveResourceForks.on = on;
    if (on)
        return;
    const bool ok = questions_.askOKCancel(
        "This option should be turned off, if files are being uploaded from Mac OS to a non-Mac "
        "OS FTP server. By turning this option on, files with resource forks will be packed into "
        "a MacBinary III archive before uploading to the FTP server.",
        "");
    if (!ok)
        form_.preserveResourceForks.on = true;
}

// ---- Icon ----

std::string NewUploaderController::iconExtension() const
{
    // Anything but the two Mac platforms is treated as Windows, as in onPlatformTypeChanged().
    switch (form_.platform.selected) {
    case MacOSX:
        return "icns";
    case ClassicMacOS:
        return "rsrc";
    default:
        return "ico";
    }
}

bool NewUploaderController::loadImage(const std::string& path) const
{
    if (path.empty())
        return false;
    // The image is decoded just to see whether Qt can read it; the result is dropped.
    return !QImage(QString::fromStdString(path)).isNull();
}

void NewUploaderController::onIconBrowse(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    // Resource files take their own way because Qt cannot judge them as images. The extension is
    // compared in lower case, so ".RSRC" counts too.
    if (lowerASCII(extension) == ".rsrc") {
        // Accepted when it holds a resource fork that parses as one.
        std::string bytes;
        macfile::ResourceFile resources;
        // The order matters: the fork is read into bytes first, and parsing is tried just when
        // something was read.
        if (macfile::readResourceFork(path, &bytes) && !bytes.empty() && resources.load(bytes)) {
            form_.iconPath = path;
            // Accepted but without a preview. The path stays in the form until
            // _updatePreferences() stores it.
            form_.iconShown = false;
        } else {
            questions_.showWarning("Could not open icon file \"" +
                                   std::filesystem::path(path).filename().string() + "\".");
        }
        return;
    }
    if (!loadImage(path))
        return; // not an image: nothing changes
    form_.iconPath = path;
    form_.iconShown = true;
    // Stored at once, without waiting for the next save of the whole form.
    prefs_.setIconFilePath(path);
}

void NewUploaderController::onSetDefaultIcon()
{
    if (loadImage(defaultIconPath_)) {
        form_.iconPath = defaultIconPath_;
        form_.iconShown = true;
        prefs_.setIconFilePath(defaultIconPath_);
    } else {
        // If even the default icon cannot be read, the form and the preferences are both left
        // without a path; loadFields() treats an empty stored path as "use the default".
        form_.iconPath.clear();
        form_.iconShown = false;
        prefs_.setIconFilePath("");
    }
}

// ---- Checks ----

bool NewUploaderController::isValidObject(Field field, const std::string& text)
{
    switch (field) {
    case Field::From:
        return formatters::isCompleteMailAddress(text);
    case Field::To:
        return formatters::isCompleteMailAddressList(text);
    case Field::HostName:
    case Field::ProxyServerName:
        return formatters::isCompleteServerName(text);
    // Fields without a format rule accept any text here; whether they may be empty or too long is
    // decided in _validateFieldsOfTabView().
    default:
        return true;
    }
}

// Throws at the first value that fails, so the order of the checks decides which message the user
// sees. It changes nothing and asks nothing, which lets firstFailure() try the tabs silently.
void NewUploaderController::_validateFieldsOfTabView(int tab, bool checkPath) const
{
    const auto& f = form_;
    const bool windows = f.platform.selected == Windows;
    auto require = [tab](const TextControl& control, Field field, const char* message) {
        if (control.text.empty())
            throw FieldValueError(message, tab, field);
    };
    // The Windows Uploader keeps these in fields of 79 characters: a longer value would
    // reach it cut.
    auto fits = [tab, windows](const TextControl& control, Field field, const char* message) {
        // Counted in characters: 79 times "é" is 158 bytes in UTF-8 and still fits. On the Mac
        // platforms no limit is applied.
        if (windows && characterCount(control.text) > kWindowsTextCapacity)
            throw FieldValueError(message, tab, field);
    };
    switch (tab) {
    case ServerTab:
        require(f.hostName, Field::HostName, "You must enter the server name.");
        require(f.port, Field::Port, "You must enter the port number.");
        // checkPath is false when the server is being browsed to find the path, so an empty field
        // is no error then.
        if (checkPath && !f.userSpecifiesPath.on)
            require(f.destinationPath, Field::DestinationPath, "You must enter the destination path.");
        fits(f.hostName, Field::HostName, "The server name must not be longer than 79 characters.");
        fits(f.userName, Field::UserName, "The user name must not be longer than 79 characters.");
        fits(f.userPassword, Field::UserPassword,
             "The password must not be longer than 79 characters.");
        break;
    case UploaderTab:
        // Depends on the selected platform, so a name accepted earlier can fail after the platform
        // is changed on this same tab.
        if (auto problem = applicationNameProblem(f.applicationName.text, f.platform.selected))
            throw FieldValueError(*problem, tab, Field::ApplicationName);
        break;
    case ProxyTab:
        if (f.proxyMode == 2) {
            require(f.proxyServerName, Field::ProxyServerName, "Proxy server name field is empty.");
            require(f.proxyServerPort, Field::ProxyServerPort, "Proxy server port field is empty.");
        }
        // Checked in every proxy mode, since login and password are saved with the form whichever
        // mode is chosen.
        fits(f.proxyLogin, Field::ProxyLogin, "The proxy login must not be longer than 79 characters.");
        fits(f.proxyPassword, Field::ProxyPassword,
             "The proxy password must not be longer than 79 characters.");
        break;
    case EmailTab:
        // The addresses matter just when mail is sent; with the box off, empty fields pass.
        if (f.sendNotification.on) {
            require(f.to, Field::To, "Mail to field is empty.");
            require(f.from, Field::From, "Mail from field is empty.");
            require(f.subject, Field::Subject, "Mail subject field is empty.");
        }
        break;
    // Tabs without a case have nothing that can fail.
    default:
        break;
    }
}

const std::string& NewUploaderController::fieldText(Field field) const
{
    const auto& f = form_;
    switch (field) {
    case Field::HostName: return f.hostName.text;
    case Field::Port: return f.port.text;
    case Field::UserName: return f.userName.text;
    case Field::UserPassword: return f.userPassword.text;
    case Field::DestinationPath: return f.destinationPath.text;
    case Field::ApplicationName: return f.applicationName.text;
    case Field::AdminPassword: return f.adminPassword.text;
    case Field::ProxyServerName: return f.proxyServerName.text;
    case Field::ProxyServerPort: return f.proxyServerPort.text;
    case Field::ProxyLogin: return f.proxyLogin.text;
    case Field::ProxyPassword: return f.proxyPassword.text;
    case Field::To: return f.to.text;
    case Field::From: return f.from.text;
    case Field::Subject: return f.subject.text;
    case Field::MessageBody: return f.messageBody.text;
    case Field::None: break;
    }
    // The function returns a reference, so the empty text for Field::None must outlive the call.
    static const std::string none;
    return none;
}

Field NewUploaderController::fieldToFocus(int tab) const
{
    const auto& f = form_;
    switch (tab) {
    case ServerTab:
        // Picks the first empty field in the order of the tab, counting those that may stay empty:
        // with server and port filled and no user name, the focus goes to the user name. The pairs
        // hold pointers, so no control is copied.
        for (auto [control, field] : {std::pair{&f.hostName, Field::HostName},
                                      {&f.port, Field::Port},
                                      {&f.userName, Field::UserName},
                                      {&f.userPassword, Field::UserPassword},
                                      {&f.destinationPath, Field::DestinationPath}})
            if (control->text.empty())
                return field;
        return Field::None;
    case UploaderTab:
        return Field::ApplicationName;
    case EmailTab:
        return Field::To;
    default:
        // The other tabs leave the focus where it was.
        return f.focus;
    }
}

std::optional<FieldValueError> NewUploaderController::firstFailure() const
{
    // Tab numbers start at 1. The failure is returned as a value, without a message or a focus
    // change, so that the caller can switch tabs first.
    for (int tab = 1; tab <= TabCount; ++tab) {
        try {
            _validateFieldsOfTabView(tab);
        } catch (const FieldValueError& error) {
            return error;
        }
    }
    return std::nullopt;
}

bool NewUploaderController::validateTab(int tab, bool checkPath)
{
    try {
        // The exception ends here: callers see false, and the user has already been told why.
        _validateFieldsOfTabView(tab, checkPath);
        return true;
    } catch (const FieldValueError& error) {
        // An empty field is found by the tab's focus rule; a value that is there but
        // refused (too long, a name that cannot be used) gets the focus itself.
        const bool empty = error.control == Field::None || fieldText(error.control).empty();
        // fieldToFocus() looks at the failing tab, which need not be the current one:
        // prepareBrowse() checks the Server tab from anywhere.
        form_.focus = empty ? fieldToFocus(error.tab) : error.control;
        questions_.showInvalidValue("Invalid value.", error.reason);
        return false;
    }
}

// ---- Navigation ----

bool NewUploaderController::shouldSelectTab(int tab)
{
    // Choosing the tab already shown is allowed even when its values would fail.
    if (tab == form_.currentTab)
        return true;
    // The tab being left is checked, not the one being entered, and this holds for going back as
    // well.
    return validateTab(form_.currentTab);
}

void NewUploaderController::didSelectTab(int tab)
{
    // Switches without any check; callers that need one make it first. The title turns to "Create"
    // on the last tab, where onCreate() goes on to build instead of moving forward.
    form_.currentTab = tab;
    form_.previousEnabled = tab > 1;
    form_.nextTitle = tab == TabCount ? "Create" : "Next";
    form_.focus = fieldToFocus(tab);
}

bool NewUploaderController::selectTab(int tab)
{
    // The range is tested first, so a tab number outside 1 to TabCount is refused without a
    // message.
    if (tab < 1 || tab > TabCount || !shouldSelectTab(tab))
        return false;
    didSelectTab(tab);
    return true;
}

void NewUploaderController::onPrevious()
{
    // Goes through selectTab(), so a wrong value on the current tab keeps the user there.
    if (form_.currentTab > 1)
        selectTab(form_.currentTab - 1);
}

std::string NewUploaderController::packagePathFor(const std::string& chosen) const
{
    // Follows the platform alone; the compression type chosen for the files to be sent plays no
    // part.
    const std::string extension = form_.platform.selected == Windows ? ".zip" : ".sit";
    // For Windows, "Send.ZIP" is kept and "Send" becomes "Send.zip"; for a Mac platform,
    // "Send.zip" becomes "Send.zip.sit". The strict comparison means that a bare ".zip" is not
    // taken for an extension, and it keeps substr() within the text.
    if (chosen.size() > extension.size() &&
        lowerASCII(chosen.substr(chosen.size() - extension.size())) == extension)
        return chosen;
    return chosen + extension;
}

// Serves the Next button as well as Create: before the last tab it moves one tab on, and on the
// last it goes through to the build. The outcome tells the caller at which stage it stopped.
NewUploaderController::CreateOutcome NewUploaderController::onCreate()
{
    if (!validateTab(form_.currentTab))
        return CreateOutcome::CheckFailed;
    if (form_.currentTab < TabCount) {
        didSelectTab(form_.currentTab + 1);
        return CreateOutcome::NextTab;
    }
    // Every tab, not just the last: a later change (the platform) can make a tab that
    // passed when it was left refuse its values now. The first failing tab is shown.
    if (const auto failure = firstFailure()) {
        // The failing tab must be current before its check is repeated: didSelectTab() sets a
        // focus by its own rule, and validateTab() then corrects it and shows the message.
        didSelectTab(failure->tab);
        validateTab(failure->tab);
        return CreateOutcome::CheckFailed;
    }
    // Saved before the name is asked for, because build_ reads prefs_. Cancelling the save
    // question therefore still leaves the form's values stored.
    if (!_updatePreferences())
        return CreateOutcome::NotSaved;
    std::string packagePath;
    for (;;) {
        const auto chosen = questions_.askSaveName(form_.applicationName.text);
        if (!chosen)
            return CreateOutcome::Cancelled;
        // The extension is added before the test for an existing file, so the question concerns
        // the file that would really be written. Refusing to replace it asks for a name again.
        packagePath = packagePathFor(*chosen);
        if (!std::filesystem::exists(packagePath))
            break;
        if (questions_.askReplace("File \"" + packagePath +
                                  "\" already exists in this location.  Do you want to replace "
                                  "it with the one you are uploading?"))
            break;
    }
    const PackageBuildResult result = build_(prefs_, packagePath);
    // The result speaks of the start alone: BuildStarted does not mean that the package is
    // finished.
    if (!result.started) {
        questions_.showWarning(result.message);
        return CreateOutcome::BuildFailed;
    }
    return CreateOutcome::BuildStarted;
}

bool NewUploaderController::prepareBrowse(bool sendTestFile)
{
    // The Server tab is checked whichever tab is shown. A test file needs a destination, so the
    // path is required just in that case.
    if (!validateTab(ServerTab, sendTestFile))
        return false;
    return _updatePreferences();
}

// ---- Writing back ----

bool NewUploaderController::_updatePreferences()
{
    const auto& f = form_;
    auto& p = prefs_;
    // The one server field fills both the server and the host name, and the sub-host is blanked so
    // that no earlier value remains beside them.
    p.setServerName(f.hostName.text);
    p.setSubHostName("");
    p.setHostName(f.hostName.text);
    p.setPort(f.port.text);
    p.setUser(f.userName.text);
    // Handed to the preferences for the connection or build that follows, though loadFields() does
    // not read it back into the form.
    p.setUserPassword(f.userPassword.text);
    p.setServerCharSet(f.charset.selected);
    p.setUserSpecifyDestinationPath(f.userSpecifiesPath.on);
    // onUserSpecifyPath() empties this field when the option is turned on, so saving then clears
    // the stored path too.
    p.setPath(f.destinationPath.text);
    p.setPlatform(f.platform.selected);
    p.setAppName(f.applicationName.text);
    p.setAdminPassword(f.adminPassword.text);
    p.setHideServerDetails(f.hideServerDetails.on);
    p.setFileDelivery(f.verifyDelivery.on);
    p.setReloading(f.reloadFiles.on);
    p.setPreserveResourceForks(f.preserveResourceForks.on);
    p.setLanguage(f.language.selected);
    p.setIconFilePath(f.iconPath);
    p.setTransferDataMode(f.transferDataMode);
    p.setProxyMode(f.proxyMode);
    p.setProxyServerName(f.proxyServerName.text);
    p.setProxyServerPort(f.proxyServerPort.text);
    p.setProxyUserName(f.proxyLogin.text);
    p.setProxyPassword(f.proxyPassword.text);
    p.setCompressBeforeSending(f.sendCompressed.on);
    p.setCompressionLevel(f.compressionLevel.selected);
    // The Windows menu's index 0 would read as Sit, so the type is written as kZipType there.
    p.setCompressionType(f.platform.selected == Windows ? kZipType : f.compressionType.selected);
    p.setCompressAll(f.compressAll.on);
    p.setCopyInstructions(f.collectComments.on);
    p.setCommentFileType(f.commentFileType);
    p.setCommentInArchive(f.commentToArchive.on);
    p.setCommentForAll(f.commentForAll.on);
    p.setSendEMailNotification(f.sendNotification.on);
    p.setMessageDestinationAddresses(f.to.text);
    p.setMessageFrom(f.from.text);
    p.setMessageSubject(f.subject.text);
    p.setMessageBody(f.messageBody.text);
    // The setters have changed prefs_ by now; a false result means that saving failed, not that
    // the old values are back.
    return p.savePreferences();
}

} // namespace creator
