// The uploader definition window's logic: a widget-free model of its seven tabs, the
// rules that tie the controls together, the field and tab checks, the wizard's
// navigation, and Create, which writes the settings and hands over to the package build.
// The Qt window binds its widgets to form(); the command line runs the same tab checks.
#pragma once

#include "job_error.h"
#include "package_build.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CreatorQuestions;
class XCreatorPreferences;

namespace creator {

// The text fields, also the answer of the focus rule (None: the focus stays).
enum class Field {
    None,
    HostName,
    Port,
    UserName,
    UserPassword,
    DestinationPath,
    ApplicationName,
    AdminPassword,
    ProxyServerName,
    ProxyServerPort,
    ProxyLogin,
    ProxyPassword,
    To,
    From,
    Subject,
    MessageBody,
};

// Tab identifiers, equal to their positions (1-based).
enum Tab : int {
    ServerTab = 1,
    UploaderTab,
    FtpTab,
    ProxyTab,
    CompressionTab,
    CommentsTab,
    EmailTab,
    TabCount = EmailTab,
};

enum Platform : int { MacOSX = 0, ClassicMacOS = 1, Windows = 2 };

struct TextControl {
    std::string text;
    bool enabled = true;
};

struct CheckControl {
    bool on = false;
    bool enabled = true;
};

// A pop-up with the menu installed in it; an item's tag is its position.
struct PopUpControl {
    std::vector<std::string> items;
    int selected = 0;
    bool enabled = true;
};

struct NewUploaderForm {
    // 1 Server
    TextControl hostName, port, userName, userPassword, destinationPath;
    PopUpControl charset;
    CheckControl userSpecifiesPath;
    bool browseEnabled = true;
    // 2 Uploader
    PopUpControl platform, language;
    bool languageLabelBlack = true;
    TextControl applicationName, adminPassword;
    CheckControl hideServerDetails, verifyDelivery, reloadFiles, preserveResourceForks;
    std::string iconPath; // the remembered icon ("" none)
    bool iconShown = false; // an image of it is shown (a resource file shows none)
    // 3 FTP settings: radio group tag
    int transferDataMode = 0;
    // 4 Proxy
    int proxyMode = 0;
    bool manualProxyBoxVisible = false;
    TextControl proxyServerName, proxyServerPort, proxyLogin, proxyPassword;
    // 5 Compression
    CheckControl sendCompressed, compressAll;
    PopUpControl compressionType, compressionLevel;
    bool compressionLabelsBlack = true;
    // 6 Comments
    CheckControl collectComments, commentToArchive, commentForAll;
    int commentFileType = 0;
    bool commentFileTypeEnabled = true;
    bool commentFileTypeLabelBlack = true;
    // 7 E-mail
    CheckControl sendNotification;
    TextControl to, from, subject, messageBody;
    bool customSMTPEnabled = true;
    bool emailLabelsBlack = true;
    // Wizard
    int currentTab = ServerTab;
    bool previousEnabled = false;
    std::string nextTitle = "Next";
    Field focus = Field::None;
};

// A failed tab check: named "Incorrect Value of Field", the message as reason.
class FieldValueError : public JobError {
public:
    static constexpr const char* kName = "Incorrect Value of Field";
    FieldValueError(std::string message, int tabID, Field field)
        : JobError(kName, std::move(message)), tab(tabID), control(field)
    {
    }
    int tab;
    Field control;
};

// The menus the pop-ups get (items by position, tags equal positions).
namespace menus {
std::vector<std::string> platforms();
std::vector<std::string> languages();
std::vector<std::string> macCompressionTypes();     // "Sit", "Zip"
std::vector<std::string> windowsCompressionTypes(); // "Zip"
std::vector<std::string> stuffItLevels();
std::vector<std::string> stuffIt6Levels(); // what Classic Mac OS's StuffIt offers
std::vector<std::string> windowsLevels();  // the Windows Uploader's four zip levels
} // namespace menus

// The application name's check for a platform: the message when it cannot be used, else
// nothing. The name becomes file names, bundle identifiers and registry keys.
std::optional<std::string> applicationNameProblem(const std::string& name, int platform);

// The longest text the Windows Uploader's settings keep in Host, User Name, User
// Password, Proxy Login and Proxy Password.
inline constexpr std::size_t kWindowsTextCapacity = 79;

using PackageBuildFunction =
    std::function<PackageBuildResult(const XCreatorPreferences&, const std::string&)>;

class NewUploaderController {
public:
    // Builds the form from the settings. defaultIconPath is the Creator's "sendalo.icns".
    NewUploaderController(XCreatorPreferences& preferences, CreatorQuestions& questions,
                          std::string defaultIconPath,
                          PackageBuildFunction build = startPackageBuild);

    NewUploaderForm& form() { return form_; }
    const NewUploaderForm& form() const { return form_; }

    // Control actions: the control has the new value given.
    void onUserSpecifyPath(bool on);
    void onPlatformTypeChanged(int platform);
    void onSendCompressedChanged(bool on);
    void onCompressTypeChanged(int index);
    void onAllFilesInArchiveChanged(bool on);
    void onCollectCommentsChanged(bool on);
    void onCommentForAllChanged(bool on);
    void onCommentToArchiveChanged(bool on);
    void onSendNotificationChanged(bool on);
    void onProxyModeChanged(int tag);
    void onCheckPreserveResourceForks(bool on);
    // The file chosen in the open panel (filtered by iconExtension()).
    void onIconBrowse(const std::string& path);
    void onSetDefaultIcon();
    // "icns", "rsrc" or "ico" for the selected platform.
    std::string iconExtension() const;

    // Field check when editing ends; an empty field passes.
    static bool isValidObject(Field field, const std::string& text);

    // Throws FieldValueError for the first failing check of the tab. checkPath: the
    // destination path is required (not for Browse).
    void _validateFieldsOfTabView(int tab, bool checkPath = true) const;
    // The first failing check of all tabs in order, without a sheet (the command line's
    // check, and Create's before it writes anything).
    std::optional<FieldValueError> firstFailure() const;
    // The same, handled: the focus rule and the "Invalid value." sheet. True when it passes.
    bool validateTab(int tab, bool checkPath = true);
    // The field the focus rule picks for a tab.
    Field fieldToFocus(int tab) const;
    const std::string& fieldText(Field field) const;

    // Tab selection by the user (label, Previous, Next): the current tab is checked first.
    bool shouldSelectTab(int tab);
    void didSelectTab(int tab);
    bool selectTab(int tab); // both, true when the tab changed
    void onPrevious();

    enum class CreateOutcome { NextTab, CheckFailed, Cancelled, NotSaved, BuildStarted, BuildFailed };
    // Next/Create.
    CreateOutcome onCreate();
    // Browse and Test: the checks and the settings written; true when the browser may start.
    bool prepareBrowse(bool sendTestFile);

    // Every field into the settings, then saved. False when saving failed.
    bool _updatePreferences();

    // The package path for a name from the save panel: the platform's extension appended.
    std::string packagePathFor(const std::string& chosen) const;

private:
    void loadFields();
    void installLevelMenu(bool classicStuffIt);
    void selectStoredLevel();
    void installTypeMenuForPlatform();
    void updateServerRules();
    void updateCompressionRules();
    void updateCommentsRules();
    void updateEmailRules();
    bool loadImage(const std::string& path) const;

    XCreatorPreferences& prefs_;
    CreatorQuestions& questions_;
    std::string defaultIconPath_;
    PackageBuildFunction build_;
    NewUploaderForm form_;
};

} // namespace creator
