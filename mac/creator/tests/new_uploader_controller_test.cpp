// The definition window's logic over a real settings record kept in a temporary
// preferences domain: dependent controls, platform and compression changes with their
// sheets, field and tab checks with the focus they leave, the application name and the
// Windows text capacities, what reaches the settings file (read back with xmllint), icons,
// and Create's save name, replace question and hand-over to the package build.
#include "new_uploader_controller.h"

#include "creator_questions.h"
#include "mac_file.h"
#include "password_crypto.h"
#include "preference_keys.h"
#include "preferences.h"
#include "resource_file.h"
#include "settings_secrets.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace creator;

namespace {

// The settings file is named after this domain: the tests look for "<domain>.plist" in the
// temporary configuration folder, and some open a second record under the same name to see what
// was saved.
constexpr const char* kDomain = "org.sendalo.tests.CreatorDefinition";

// Answers the window's sheets from a script and records what was asked.
class ScriptedQuestions : public CreatorQuestions {
public:
    // The two texts of a sheet are joined with "|" into one string, so that a single comparison
    // covers both and their order.
    bool askOKCancel(const std::string& message, const std::string& information) override
    {
        asked.push_back(message + "|" + information);
        return next(okAnswers);
    }
    // Needs no scripted answer because the sheet only informs. Entries pile up until a test clears
    // them, so a test that compares the whole list depends on how many sheets came before.
    void showInvalidValue(const std::string& message, const std::string& information) override
    {
        invalid.push_back(message + "|" + information);
    }
    void showWarning(const std::string& message) override { warnings.push_back(message); }
    // An empty script means that the user cancelled the panel, unlike the yes/no questions, where
    // an empty script is a test failure. Names are handed out front first, one per opening of the
    // panel.
    std::optional<std::string> askSaveName(const std::string& proposedName) override
    {
        proposed.push_back(proposedName);
        if (saveNames.empty())
            return std::nullopt;
        std::string name = saveNames.front();
        saveNames.pop_front();
        return name;
    }
    // Replace answers have a queue of their own, so a test that scripts them does not have to
    // interleave them with the OK/Cancel answers.
    bool askReplace(const std::string& message) override
    {
        replaceAsked.push_back(message);
        return next(replaceAnswers);
    }

    // Answers are used up from the front. With {false, true} the first question is declined and
    // the second accepted.
    std::deque<bool> okAnswers, replaceAnswers;
    std::deque<std::string> saveNames;
    std::vector<std::string> asked, invalid, warnings, proposed, replaceAsked;

private:
    // Takes the next answer off the queue. An unexpected question marks the test as failed but
    // still returns false, the declining answer, so the controller's call can finish.
    bool next(std::deque<bool>& answers)
    {
        if (answers.empty()) {
            ADD_FAILURE() << "a question nobody scripted";
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

struct BuildCall {
    std::string path;
    std::string applicationName;
};

class DefinitionWindow : public ::testing::Test {
protected:
    // The default icon has to be a real image on disk, because the icon tests expect a new window
    // to show it. It is written before any test body can call open().
    void SetUp() override
    {
        defaultIcon = (folder.path() / "sendalo.png").string();
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(QString::fromStdString(defaultIcon), "PNG"));
    }

    // A controller over the record as it is now (the window is built from it).
    NewUploaderController& open()
    {
        // The new controller is built first and the old one is destroyed by the assignment, so a
        // reference from an earlier open() is dangling afterwards. The settings record and the
        // question script are shared by all windows of a test and keep their contents.
        controller = std::make_unique<NewUploaderController>(
            prefs, questions, defaultIcon,
            [this](const XCreatorPreferences& p, const std::string& path) {
                // The name is read from the settings record and not from the form, so a test can
                // tell whether the form had been written back before the build was called.
                builds.push_back({path, p.getAppName()});
                return PackageBuildResult{true, ""};
            });
        return *controller;
    }

    // Every tab filled so that its checks pass.
    void fillValid(NewUploaderController& c)
    {
        // Has to come before the destination path is filled in: turning the box off puts the
        // stored path back into the field and would overwrite "incoming".
        c.onUserSpecifyPath(false); // on by default
        // The texts are put straight into the form, as typing would leave them. Nothing reaches
        // the settings record until the controller writes the form back.
        auto& f = c.form();
        f.hostName.text = "ftp.example.com";
        f.port.text = "21";
        f.userName.text = "anna";
        f.userPassword.text = "secret";
        f.destinationPath.text = "incoming";
        f.applicationName.text = "Acme Upload";
    }

    std::string file(const std::string& name) const { return (folder.path() / name).string(); }

    // The order of these members matters. The folder must exist before the environment variable
    // can name it, and the variable must be set before the settings record is built. The
    // controller comes last, so it is destroyed before the record and the questions it was given.
    TempFolder config, folder;
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().string()};
    XCreatorPreferences prefs{kDomain};
    ScriptedQuestions questions;
    std::string defaultIcon;
    std::vector<BuildCall> builds;
    std::unique_ptr<NewUploaderController> controller;
};

// ---- Loading ----

TEST_F(DefinitionWindow, FieldsComeFromTheSettingsWithThePasswordEmptyAndThePathHiddenWhenUserSpecifies)
{
    // Two different host names are stored so that the result shows which of the two keys the
    // window reads.
    prefs.setServerName("ftp.example.com");
    prefs.setHostName("other.example.com");
    // A password is stored on purpose: the empty field expected below then means that it was held
    // back and not that there was none.
    prefs.setUserPassword("typed before");
    prefs.setPath("incoming");
    prefs.setUserSpecifyDestinationPath(true);
    prefs.setAppName("Acme");
    prefs.setLanguage(2);
    auto& c = open();
    EXPECT_EQ(c.form().hostName.text, "ftp.example.com"); // from "ServerName"
    EXPECT_EQ(c.form().userPassword.text, "");
    EXPECT_EQ(c.form().destinationPath.text, "");
    EXPECT_FALSE(c.form().destinationPath.enabled);
    EXPECT_FALSE(c.form().browseEnabled);
    EXPECT_EQ(c.form().applicationName.text, "Acme");
    EXPECT_EQ(c.form().language.selected, 2);
    EXPECT_EQ(c.form().currentTab, ServerTab);
    EXPECT_EQ(c.form().focus, Field::UserName); // the first empty field (port has a default)
}

// ---- Dependent controls ----

TEST_F(DefinitionWindow, UserSpecifiesPathDisablesThePathAndRestoresTheStoredOne)
{
    // The path is stored before the window is built, since this is the value that must come back
    // after the field has been emptied.
    prefs.setPath("incoming");
    prefs.setUserSpecifyDestinationPath(false);
    auto& c = open();
    EXPECT_TRUE(c.form().destinationPath.enabled);
    c.onUserSpecifyPath(true);
    // Only the field is emptied. The stored path stays as it was, which is what lets the second
    // click bring "incoming" back.
    EXPECT_EQ(c.form().destinationPath.text, "");
    EXPECT_FALSE(c.form().destinationPath.enabled);
    EXPECT_FALSE(c.form().browseEnabled);
    c.onUserSpecifyPath(false);
    EXPECT_EQ(c.form().destinationPath.text, "incoming");
    EXPECT_TRUE(c.form().destinationPath.enabled);
    EXPECT_TRUE(c.form().browseEnabled);
}

// The first five flags are the boxes as the user sets them, the last three the state expected of
// the dependent controls.
struct CommentsCase {
    bool compressed, collect, all, forAll, toArchive;
    bool typeEnabled, toArchiveEnabled, forAllEnabled;
};

TEST_F(DefinitionWindow, CompressionAndCommentsControlsFollowTheirBoxes)
{
    // The rows fit these rules. The file type follows "collect". "Into archive" needs compression
    // and "collect", and is closed when there is one comment for all but not one archive. "For
    // all" needs "collect" and is closed under compression once all files share an archive or the
    // comment goes into it.
    const CommentsCase cases[] = {
        // compressed collect all forAll toArchive | type toArchive forAll
        {false, false, false, false, false, false, false, false},
        {false, true, false, false, false, true, false, true},
        {true, true, false, false, false, true, true, true},
        {true, true, false, true, false, true, false, true},  // one for all, separate archives
        {true, true, true, true, false, true, true, false},   // all in one archive
        {true, true, false, false, true, true, true, false},  // into the archive
        {true, false, false, false, false, false, false, false},
    };
    auto& c = open();
    // The same window runs through all rows, so each row starts from the state the previous one
    // left. That is why every row sets all five boxes, including those that stay off.
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.compressed << k.collect << k.all << k.forAll << k.toArchive);
        c.onSendCompressedChanged(k.compressed);
        c.onCollectCommentsChanged(k.collect);
        // Must run before the "for all" handler, because it copies its own state into that box. In
        // the fourth row all is false and forAll is true, and the other order would leave "for
        // all" off.
        c.onAllFilesInArchiveChanged(k.all);
        c.onCommentForAllChanged(k.forAll);
        c.onCommentToArchiveChanged(k.toArchive);
        const auto& f = c.form();
        EXPECT_EQ(f.compressAll.enabled, k.compressed);
        EXPECT_EQ(f.compressionType.enabled, k.compressed);
        EXPECT_EQ(f.compressionLevel.enabled, k.compressed);
        EXPECT_EQ(f.compressionLabelsBlack, k.compressed);
        EXPECT_EQ(f.commentFileTypeEnabled, k.typeEnabled);
        EXPECT_EQ(f.commentFileTypeLabelBlack, k.typeEnabled);
        EXPECT_EQ(f.commentToArchive.enabled, k.toArchiveEnabled);
        EXPECT_EQ(f.commentForAll.enabled, k.forAllEnabled);
    }
}

TEST_F(DefinitionWindow, AllInOneArchiveIsCopiedIntoOneCommentForAllAndCompressionOffClearsIntoArchive)
{
    auto& c = open();
    c.onSendCompressedChanged(true);
    c.onCollectCommentsChanged(true);
    // Nobody touches the "for all" box in this test. It goes on here and off again two steps later
    // only because the "all in one archive" state is copied into it both ways.
    c.onAllFilesInArchiveChanged(true);
    EXPECT_TRUE(c.form().commentForAll.on);
    c.onAllFilesInArchiveChanged(false);
    EXPECT_FALSE(c.form().commentForAll.on);
    c.onCommentToArchiveChanged(true);
    // Without compression there is no archive for the comments to go into, so the box must lose
    // its tick and not just be disabled.
    c.onSendCompressedChanged(false);
    EXPECT_FALSE(c.form().commentToArchive.on);
}

TEST_F(DefinitionWindow, SendCompressedDecidesResourceForks)
{
    // The stored state is off, the opposite of what compression forces, so the two sources of the
    // box's state can be told apart.
    prefs.setPreserveResourceForks(false);
    auto& c = open();
    c.onSendCompressedChanged(true); // StuffIt keeps the forks
    EXPECT_FALSE(c.form().preserveResourceForks.enabled);
    // On although the stored value is off: StuffIt compression decides here, and the box is
    // disabled so the user cannot contradict it.
    EXPECT_TRUE(c.form().preserveResourceForks.on);
    c.onSendCompressedChanged(false);
    EXPECT_TRUE(c.form().preserveResourceForks.enabled);
    EXPECT_FALSE(c.form().preserveResourceForks.on); // the stored state
}

TEST_F(DefinitionWindow, EmailControlsFollowSendNotification)
{
    auto& c = open();
    // On comes first and off second, so the last round also shows that controls which were enabled
    // are disabled again.
    for (bool on : {true, false}) {
        c.onSendNotificationChanged(on);
        const auto& f = c.form();
        for (const TextControl* field : {&f.to, &f.from, &f.subject, &f.messageBody})
            EXPECT_EQ(field->enabled, on);
        EXPECT_EQ(f.customSMTPEnabled, on);
        EXPECT_EQ(f.emailLabelsBlack, on);
    }
}

TEST_F(DefinitionWindow, ManualProxyBoxShowsForModeTwoOnly)
{
    auto& c = open();
    // The sequence ends with 0 after 2, so hiding the box again is covered as well as showing it.
    for (int mode : {0, 1, 2, 0}) {
        c.onProxyModeChanged(mode);
        EXPECT_EQ(c.form().manualProxyBoxVisible, mode == 2) << mode;
    }
}

// ---- Platform ----

struct PlatformCase {
    // One platform with the state expected right after switching to it. The two lists are the
    // complete menus in their order, since the settings store positions in them.
    int platform;
    bool languageEnabled, reloadEnabled, preserveEnabled, emailEnabled;
    std::vector<std::string> types, levels;
};

TEST_F(DefinitionWindow, PlatformChangeSetsControlsAndMenus)
{
    // Stored as on, so that the box being off under Classic can only come from the platform, and
    // its return under Windows only from the stored state.
    prefs.setSendEMailNotification(true);
    // Position 3 exists in a menu of four levels but not in the StuffIt 6 menu, which makes the
    // fallback to the first item visible.
    prefs.setCompressionLevel(3);
    // Mac OS X appears twice. The last row returns to it from Windows and so shows that nothing of
    // the other platforms, menus included, is left behind.
    const PlatformCase cases[] = {
        {MacOSX, false, true, true, true, menus::macCompressionTypes(), menus::stuffItLevels()},
        {ClassicMacOS, true, false, false, false, menus::macCompressionTypes(), menus::stuffIt6Levels()},
        {Windows, true, true, false, true, menus::windowsCompressionTypes(), menus::windowsLevels()},
        {MacOSX, false, true, true, true, menus::macCompressionTypes(), menus::stuffItLevels()},
    };
    auto& c = open();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.platform);
        c.onPlatformTypeChanged(k.platform);
        const auto& f = c.form();
        EXPECT_EQ(f.language.enabled, k.languageEnabled);
        EXPECT_EQ(f.languageLabelBlack, k.languageEnabled);
        EXPECT_EQ(f.reloadFiles.enabled, k.reloadEnabled);
        EXPECT_EQ(f.preserveResourceForks.enabled, k.preserveEnabled);
        EXPECT_EQ(f.sendNotification.enabled, k.emailEnabled);
        // Classic turns it off; the others bring back the stored state.
        EXPECT_EQ(f.sendNotification.on, k.emailEnabled);
        EXPECT_EQ(f.to.enabled, k.emailEnabled);
        EXPECT_EQ(f.compressionType.items, k.types);
        // The type menu starts at its first item after each change of platform. The position says
        // nothing about the format by itself, because the Windows menu is a different list.
        EXPECT_EQ(f.compressionType.selected, 0);
        EXPECT_EQ(f.compressionLevel.items, k.levels);
        // Level 3 does not exist in the StuffIt 6 menu: the first item instead.
        EXPECT_EQ(f.compressionLevel.selected, k.levels.size() > 3 ? 3 : 0);
    }
}

TEST_F(DefinitionWindow, WindowsLevelMenuListsExactlyTheUploadersFourLevels)
{
    // The texts are spelled out here because the platform test compares the form with
    // menus::windowsLevels() itself and would follow any change to that list. The order counts
    // too, as the setting stores the position.
    EXPECT_EQ(menus::windowsLevels(),
              (std::vector<std::string>{"Default", "No compression", "Best speed", "Best compression"}));
}

// ---- Compression type and resource forks ----

TEST_F(DefinitionWindow, ChoosingZipAsksAndOKStoresTypeAndLevel)
{
    // The stored level is 2 and the form is moved to 1 without being saved. The two values differ
    // so that the checks below can show which one survives the change of type.
    prefs.setCompressionLevel(2);
    auto& c = open();
    c.onSendCompressedChanged(true);
    c.form().compressionLevel.selected = 1;
    // Exactly one answer is scripted. If going back to StuffIt asked as well, the queue would be
    // empty and the test would fail.
    questions.okAnswers = {true};
    // Position 1 of the Mac menu is ZIP and position 0 is StuffIt. The call blocks on the sheet
    // and stores the type only after OK.
    c.onCompressTypeChanged(1);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0],
              "Please note that the ZIP format does not support resource forks. Meta information "
              "such as file type, application associations, etc could be lost, resulting in "
              "files becoming unreadable.|Click OK to compress using ZIP, or Cancel to revert to SIT.");
    EXPECT_EQ(c.form().compressionType.selected, 1);
    EXPECT_FALSE(c.form().preserveResourceForks.on);
    EXPECT_EQ(prefs.getCompressionType(), 1);
    // The unsaved choice of 1 is dropped: the handler selects the stored level 2 again before it
    // stores type and level together.
    EXPECT_EQ(prefs.getCompressionLevel(), 2); // the stored level was selected again
    // On Mac OS X the level menu stays the StuffIt one even with ZIP chosen. Only a change of
    // platform brings the other level lists.
    EXPECT_EQ(c.form().compressionLevel.items, menus::stuffItLevels());

    c.onCompressTypeChanged(0); // back to StuffIt asks nothing
    EXPECT_EQ(questions.asked.size(), 1u);
    // StuffIt keeps resource forks, so choosing it turns the box on again without help from the
    // user.
    EXPECT_TRUE(c.form().preserveResourceForks.on);
    EXPECT_EQ(prefs.getCompressionType(), 0);
}

TEST_F(DefinitionWindow, ChoosingZipAndCancellingKeepsStuffItAndTheStoredType)
{
    prefs.setCompressionLevel(2);
    auto& c = open();
    c.onSendCompressedChanged(true);
    c.form().compressionLevel.selected = 1;
    // Cancel has to undo the menu choice the user already made, so the selection is expected back
    // at 0, with the forks still on and the stored type and level untouched.
    questions.okAnswers = {false};
    c.onCompressTypeChanged(1);
    EXPECT_EQ(c.form().compressionType.selected, 0);
    EXPECT_TRUE(c.form().preserveResourceForks.on);
    EXPECT_EQ(prefs.getCompressionType(), 0);
    EXPECT_EQ(prefs.getCompressionLevel(), 2);
}

TEST_F(DefinitionWindow, TurningResourceForksOffAsksAndCancelTurnsThemBackOn)
{
    auto& c = open();
    // The first attempt is cancelled and the second confirmed. Turning the box on afterwards finds
    // an empty script, so a question there would fail the test.
    questions.okAnswers = {false, true};
    c.onCheckPreserveResourceForks(false);
    EXPECT_TRUE(c.form().preserveResourceForks.on);
    c.onCheckPreserveResourceForks(false);
    EXPECT_FALSE(c.form().preserveResourceForks.on);
    c.onCheckPreserveResourceForks(true); // asks nothing
    EXPECT_TRUE(c.form().preserveResourceForks.on);
    ASSERT_EQ(questions.asked.size(), 2u);
    // rfind with a start position of 0 can match only at the beginning, so this checks how the
    // message starts and leaves the rest of its text open.
    EXPECT_EQ(questions.asked[0].rfind("This option should be turned off, if files are being uploaded", 0), 0u);
}

// ---- Field checks ----

TEST_F(DefinitionWindow, FieldChecksWhenEditingEnds)
{
    // An address needs an "@" with a dot somewhere after it and must not end in a dot:
    // "anna.x@example" fails because its only dot comes before the "@". The To field holds a list
    // divided by ";", each entry checked alone, and one ";" at the end is allowed. Host and proxy
    // names only refuse a final dot, and the subject and user name take it.
    const struct {
        Field field;
        const char* text;
        bool valid;
    } cases[] = {
        {Field::From, "", true},
        {Field::From, "anna@example.com", true},
        {Field::From, "anna@example.com.", false},
        {Field::From, "anna.example.com", false},
        {Field::From, "anna.x@example", false},
        {Field::To, "a@b.c;", true},
        {Field::To, "a@b.c;d@e.f", true},
        {Field::To, "a@b.c;def", false},
        {Field::To, "a@b.c;d@ef", false},
        {Field::To, "a@b.c.", false},
        {Field::To, "a@b.c;d@", false},
        {Field::HostName, "ftp.example.com", true},
        {Field::HostName, "ftp.example.com.", false},
        {Field::ProxyServerName, "proxy.", false},
        {Field::Subject, "ends.", true},
        {Field::UserName, "anna.", true},
    };
    // The check is called on the class and not on a window, so it can depend only on the field and
    // the text passed in.
    for (const auto& k : cases)
        EXPECT_EQ(NewUploaderController::isValidObject(k.field, k.text), k.valid) << k.text;
}

// ---- Tab checks ----

struct TabCase {
    // One deviation from a correctly filled window and its expected outcome. The name is shown
    // when the case fails.
    const char* name;
    // Runs on a window that already passes, so the failure it causes is the only one unless the
    // case makes two on purpose.
    std::function<void(NewUploaderController&)> change;
    int tab;
    // False is the check as Browse needs it: an empty destination path is then accepted, while the
    // other fields of the tab are checked as usual.
    bool checkPath;
    const char* message; // "" passes
    // The focus expected after a failure, which need not be the field the message names. On the
    // e-mail tab it is the To field for each missing text, and for the manual proxy it stays at
    // none.
    Field focus;
};

TEST_F(DefinitionWindow, TabChecksReportTheFirstFailureAndFocusItsField)
{
    // Builds a change that empties one field, chosen by a pointer to member, so cases that differ
    // only in the field need no function of their own.
    auto empty = [](TextControl NewUploaderForm::*field) {
        return [field](NewUploaderController& c) { (c.form().*field).text.clear(); };
    };
    // Where two fields are empty, as in "no host nor port", only the earlier one is reported. The
    // mail cases fill one field more each time for the same reason: without a To address the check
    // would never get as far as From.
    const TabCase cases[] = {
        {"all filled", [](NewUploaderController&) {}, ServerTab, true, "", Field::None},
        {"no host", empty(&NewUploaderForm::hostName), ServerTab, true,
         "You must enter the server name.", Field::HostName},
        {"no host nor port",
         [](NewUploaderController& c) { c.form().hostName.text.clear(); c.form().port.text.clear(); },
         ServerTab, true, "You must enter the server name.", Field::HostName},
        {"no port", empty(&NewUploaderForm::port), ServerTab, true,
         "You must enter the port number.", Field::Port},
        {"no path", empty(&NewUploaderForm::destinationPath), ServerTab, true,
         "You must enter the destination path.", Field::DestinationPath},
        {"no path, browse", empty(&NewUploaderForm::destinationPath), ServerTab, false, "", Field::None},
        {"no path, user specifies",
         [](NewUploaderController& c) { c.onUserSpecifyPath(true); }, ServerTab, true, "", Field::None},
        {"no user name or password",
         [](NewUploaderController& c) { c.form().userName.text.clear(); c.form().userPassword.text.clear(); },
         ServerTab, true, "", Field::None},
        {"no application name", empty(&NewUploaderForm::applicationName), UploaderTab, true,
         "You must enter the application name.", Field::ApplicationName},
        {"proxy mode 1, empty", [](NewUploaderController& c) { c.onProxyModeChanged(1); }, ProxyTab,
         true, "", Field::None},
        {"proxy mode 2, no name", [](NewUploaderController& c) { c.onProxyModeChanged(2); }, ProxyTab,
         true, "Proxy server name field is empty.", Field::None},
        {"proxy mode 2, no port",
         [](NewUploaderController& c) { c.onProxyModeChanged(2); c.form().proxyServerName.text = "p"; },
         ProxyTab, true, "Proxy server port field is empty.", Field::None},
        {"mail off, empty", [](NewUploaderController& c) { c.onSendNotificationChanged(false); },
         EmailTab, true, "", Field::None},
        {"mail on, no To", [](NewUploaderController& c) { c.onSendNotificationChanged(true); },
         EmailTab, true, "Mail to field is empty.", Field::To},
        {"mail on, no From",
         [](NewUploaderController& c) { c.onSendNotificationChanged(true); c.form().to.text = "a@b.c"; },
         EmailTab, true, "Mail from field is empty.", Field::To},
        {"mail on, no Subject",
         [](NewUploaderController& c) {
             c.onSendNotificationChanged(true);
             c.form().to.text = "a@b.c";
             c.form().from.text = "d@e.f";
         },
         EmailTab, true, "Mail subject field is empty.", Field::To},
        {"comments tab has no checks", empty(&NewUploaderForm::hostName), CommentsTab, true, "", Field::None},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        questions.invalid.clear();
        // Each case gets a new window, so the boxes and texts changed by the case before are not
        // carried over in the form.
        auto& c = open();
        fillValid(c);
        // Building the window may already have put the focus somewhere. It is reset so that the
        // focus found later comes from the failed check.
        c.form().focus = Field::None;
        k.change(c);
        const bool passes = c.validateTab(k.tab, k.checkPath);
        EXPECT_EQ(passes, std::string(k.message).empty());
        if (passes) {
            EXPECT_TRUE(questions.invalid.empty());
            // A passing case has no message, focus or error to compare, and the raising check
            // below would not throw for it.
            continue;
        }
        ASSERT_EQ(questions.invalid.size(), 1u);
        // All failures share the title "Invalid value."; the reason stands in the second part of
        // the sheet.
        EXPECT_EQ(questions.invalid[0], "Invalid value.|" + std::string(k.message));
        EXPECT_EQ(c.form().focus, k.focus);
        try {
            // The same check without the sheet: it throws instead of returning false. The error
            // carries the tab as well, so a caller that checks several tabs knows which one to
            // show.
            c._validateFieldsOfTabView(k.tab, k.checkPath);
            ADD_FAILURE() << "no error raised";
        } catch (const FieldValueError& error) {
            EXPECT_EQ(error.name, "Incorrect Value of Field");
            EXPECT_EQ(error.reason, k.message);
            EXPECT_EQ(error.tab, k.tab);
        }
    }
}

TEST_F(DefinitionWindow, FocusRuleOfTheServerTabPicksTheFirstEmptyField)
{
    auto& c = open();
    fillValid(c);
    // With nothing empty there is no field to prefer, and the rule answers none.
    EXPECT_EQ(c.fieldToFocus(ServerTab), Field::None);
    // The fields are emptied from the last to the first, and none is filled again. Each new answer
    // therefore shows that an earlier empty field wins over the later ones that are still empty.
    c.form().destinationPath.text.clear();
    EXPECT_EQ(c.fieldToFocus(ServerTab), Field::DestinationPath);
    c.form().userPassword.text.clear();
    EXPECT_EQ(c.fieldToFocus(ServerTab), Field::UserPassword);
    c.form().userName.text.clear();
    EXPECT_EQ(c.fieldToFocus(ServerTab), Field::UserName);
}

TEST_F(DefinitionWindow, NextWithoutHostStaysOnTheServerTabWithTheFocusInTheHost)
{
    auto& c = open();
    fillValid(c);
    c.form().hostName.text.clear();
    // The same button serves as Next and Create. On any tab but the last it checks the current tab
    // and moves on only if that passes.
    EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::CheckFailed);
    EXPECT_EQ(c.form().currentTab, ServerTab);
    EXPECT_EQ(c.form().focus, Field::HostName);
    // The whole list is compared, so this has to stand before the tab click below, which is
    // refused as well and can add a sheet of its own.
    EXPECT_EQ(questions.invalid, std::vector<std::string>{"Invalid value.|You must enter the server name."});
    EXPECT_FALSE(c.selectTab(CommentsTab)); // a tab label checks the same way
    EXPECT_EQ(c.form().currentTab, ServerTab);
}

TEST_F(DefinitionWindow, WizardWalksTheTabsWithPreviousAndNextTitles)
{
    auto& c = open();
    fillValid(c);
    EXPECT_FALSE(c.form().previousEnabled);
    // The window opens on tab 1, so the loop starts with the tab reached by the first click. The
    // button reads "Create" only once the last tab is showing.
    for (int tab = 2; tab <= TabCount; ++tab) {
        EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::NextTab);
        EXPECT_EQ(c.form().currentTab, tab);
        EXPECT_TRUE(c.form().previousEnabled);
        EXPECT_EQ(c.form().nextTitle, tab == TabCount ? "Create" : "Next");
    }
    EXPECT_EQ(c.form().focus, Field::To);
    c.onPrevious();
    EXPECT_EQ(c.form().currentTab, CommentsTab);
    EXPECT_EQ(c.form().nextTitle, "Next");
    // Walking forward and back must not start a build, not even after the button's title had
    // become "Create".
    EXPECT_TRUE(builds.empty());
}

// ---- Application name ----

TEST_F(DefinitionWindow, ApplicationNamesThatCannotNameAProgramAreRefused)
{
    // macOK stands for both Mac platforms. Separators, control characters and a leading dot are
    // refused everywhere. Windows also refuses its reserved characters, a final dot or space, and
    // ".exe" anywhere in any case, so "Acme.EXE Tool" fails while "Acme.ex" passes. One literal is
    // split after \x7f because the following "b" is a hexadecimal digit and would become part of
    // the escape.
    const struct {
        const char* name;
        bool macOK, windowsOK;
    } cases[] = {
        {"Acme Upload", true, true},
        {"Acme-Upload_2 (beta)", true, true},
        {"Äcme", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {".hidden", false, false},
        {"a/b", false, false},
        {"a\\b", false, false},
        {"a:b", false, false},
        {"a\tb", false, false},
        {"a\nb", false, false},
        {"a\x7f" "b", false, false},
        {"a*b", true, false},
        {"a?b", true, false},
        {"a\"b", true, false},
        {"a<b", true, false},
        {"a>b", true, false},
        {"a|b", true, false},
        {"Acme.", true, false},
        {"Acme ", true, false},
        {"Acme.exe", true, false},
        {"Acme.EXE Tool", true, false},
        {"Acme.ex", true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (int platform : {MacOSX, ClassicMacOS, Windows}) {
            const bool expected = platform == Windows ? k.windowsOK : k.macOK;
            // The function returns the problem it found and nothing for a usable name, hence the
            // negation.
            EXPECT_EQ(!applicationNameProblem(k.name, platform).has_value(), expected) << platform;
        }
    }
    // The check of the tab reports it with our own message on the name's field.
    auto& c = open();
    fillValid(c);
    // The platform decides whether "Acme.exe" is a problem at all: under Mac OS X the table above
    // accepts it.
    c.onPlatformTypeChanged(Windows);
    c.form().applicationName.text = "Acme.exe";
    c.form().focus = Field::None;
    EXPECT_FALSE(c.validateTab(UploaderTab));
    EXPECT_EQ(c.form().focus, Field::ApplicationName);
    ASSERT_EQ(questions.invalid.size(), 1u);
    // Looks only for the quoted extension, so the message may be reworded as long as it still
    // tells the user which part of the name is refused.
    EXPECT_NE(questions.invalid[0].find("\".exe\""), std::string::npos);
}

// ---- Windows text capacities ----

TEST_F(DefinitionWindow, WindowsPackagesRefuseTextsLongerThanTheUploaderKeeps)
{
    // Each field is tested on the tab that checks it. Nothing here fills in a proxy server, so the
    // two proxy texts are measured without a manual proxy being set up.
    const struct {
        TextControl NewUploaderForm::*field;
        Field id;
        int tab;
        const char* message;
    } cases[] = {
        {&NewUploaderForm::hostName, Field::HostName, ServerTab,
         "The server name must not be longer than 79 characters."},
        {&NewUploaderForm::userName, Field::UserName, ServerTab,
         "The user name must not be longer than 79 characters."},
        {&NewUploaderForm::userPassword, Field::UserPassword, ServerTab,
         "The password must not be longer than 79 characters."},
        {&NewUploaderForm::proxyLogin, Field::ProxyLogin, ProxyTab,
         "The proxy login must not be longer than 79 characters."},
        {&NewUploaderForm::proxyPassword, Field::ProxyPassword, ProxyTab,
         "The proxy password must not be longer than 79 characters."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        // Mac OS X serves as the counterpart: the same 80 characters must pass there, because the
        // limit belongs to Windows packages only.
        for (int platform : {MacOSX, Windows}) {
            auto& c = open();
            fillValid(c);
            c.onPlatformTypeChanged(platform);
            // Earlier rounds leave their sheets in the list, and the comparison below expects
            // exactly one.
            questions.invalid.clear();
            // 79 characters, two-byte ones among them, fit.
            (c.form().*k.field).text = std::string(77, 'a') + "\xC3\xA9\xC3\xA9";
            // The text has 77 + 2 = 79 characters but 77 + 4 = 81 bytes in UTF-8. It passes only
            // if characters are counted and not bytes.
            EXPECT_TRUE(c.validateTab(k.tab));
            (c.form().*k.field).text = std::string(80, 'a');
            const bool passes = c.validateTab(k.tab);
            // 80 characters are one too many, so together with the text above this pins the limit
            // from both sides.
            EXPECT_EQ(passes, platform != Windows);
            if (!passes) {
                EXPECT_EQ(questions.invalid, std::vector<std::string>{"Invalid value.|" + std::string(k.message)});
                EXPECT_EQ(c.form().focus, k.id);
            }
        }
    }
}

TEST_F(DefinitionWindow, CreateChecksEveryTabAgainAfterThePlatformChanged)
{
    auto& c = open();
    fillValid(c);
    c.form().userName.text = std::string(80, 'u'); // fine for Mac OS X
    // TabCount - 1 clicks lead to the last tab. The server tab is checked and passed on the way
    // while the platform is still Mac OS X.
    for (int tab = 1; tab < TabCount; ++tab)
        ASSERT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::NextTab);
    // The long name was accepted under the old platform and becomes invalid now, with the server
    // tab already behind the user. Checking only the current tab would miss it.
    c.onPlatformTypeChanged(Windows);
    // A name is ready although the panel should not open. If the check were skipped, the build
    // would run and the empty list of builds expected below would not hold.
    questions.saveNames = {file("Acme")};
    EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::CheckFailed);
    // The window goes back to the tab that failed, so the user sees the field the message is
    // about.
    EXPECT_EQ(c.form().currentTab, ServerTab);
    EXPECT_EQ(c.form().focus, Field::UserName);
    EXPECT_TRUE(builds.empty());
}

TEST_F(DefinitionWindow, FirstFailureNamesTheFirstFailingTabWithoutASheet)
{
    auto& c = open();
    fillValid(c);
    EXPECT_FALSE(c.firstFailure().has_value());
    // Two tabs are made to fail here and in the next step. The uploader tab comes before the proxy
    // tab, so its fault is the one reported, although the proxy was changed first.
    c.onProxyModeChanged(2);
    c.form().applicationName.text = "..";
    const auto failure = c.firstFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->tab, UploaderTab);
    EXPECT_EQ(failure->control, Field::ApplicationName);
    c.form().applicationName.text = "Acme";
    // With the name corrected, the search gets past the uploader tab and reaches the proxy failure
    // that was there all along.
    EXPECT_EQ(c.firstFailure()->reason, "Proxy server name field is empty.");
    EXPECT_TRUE(questions.invalid.empty());
}

// ---- Writing the settings ----

// What xmllint's XPath gives for a key of the settings file.
std::string storedValue(const std::string& plist, const std::string& key)
{
    // Takes the first string element after the key, which is its value only if the value was
    // stored as a string. A missing key gives an empty result, the same as an empty value, so
    // hasKey has to tell the two apart. Key and path go into the shell command inside quotes and
    // must not contain any themselves.
    const std::string command = "xmllint --xpath 'string(/plist/dict/key[.=\"" + key +
                                "\"]/following-sibling::string[1])' '" + plist + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        std::size_t n;
        // Reads until the pipe is exhausted, so a value longer than the buffer still arrives
        // whole.
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        pclose(pipe);
    }
    // Only one line break is removed: those inside a value, such as the one in the message body,
    // belong to the setting and must be compared.
    if (!out.empty() && out.back() == '\n') // xmllint ends its answer with one
        out.pop_back();
    return out;
}

bool hasKey(const std::string& plist, const std::string& key)
{
    const std::string command = "xmllint --xpath 'count(/plist/dict/key[.=\"" + key + "\"])' '" +
                                plist + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 64> buffer{};
        std::size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        pclose(pipe);
    }
    // The count must be exactly one. A key written twice would give "2" and fail here just like a
    // missing one, and so does an xmllint that could not run.
    return out == "1\n";
}

TEST_F(DefinitionWindow, UpdatePreferencesWritesEveryFieldToTheSettingsFile)
{
    auto& c = open();
    fillValid(c);
    // Values are set directly on the form and no handler is called, so combinations the controls
    // would not allow together can be written in one go. The numbers mostly differ from 0 so that
    // a field left out is noticed.
    auto& f = c.form();
    f.charset.selected = 2;
    f.platform.selected = MacOSX;
    f.adminPassword.text = "admin pw";
    f.hideServerDetails.on = true;
    f.verifyDelivery.on = true;
    f.reloadFiles.on = false;
    f.preserveResourceForks.on = true;
    f.language.selected = 3;
    f.iconPath = "/icons/acme.icns";
    f.transferDataMode = 2;
    f.proxyMode = 2;
    f.proxyServerName.text = "proxy.example.com";
    f.proxyServerPort.text = "3128";
    f.proxyLogin.text = "pl";
    f.proxyPassword.text = "proxy pw";
    f.sendCompressed.on = true;
    f.compressionLevel.selected = 3;
    f.compressionType.selected = 1;
    f.compressAll.on = true;
    f.collectComments.on = true;
    f.commentFileType = 2;
    f.commentToArchive.on = true;
    f.commentForAll.on = true;
    f.sendNotification.on = true;
    f.to.text = "a@b.c;d@e.f";
    f.from.text = "me@example.com";
    f.subject.text = "Files <new> & more";
    f.messageBody.text = "Line 1\nLine 2";
    // An old value the form has no text for. Writing the settings must empty it, or it would go on
    // into the new uploader.
    prefs.setSubHostName("old subhost");
    ASSERT_TRUE(c._updatePreferences());

    const std::string plist = (config.path() / (std::string(kDomain) + ".plist")).string();
    // Everything is stored as text: boxes become "0" or "1" and menus their position, so Mac OS X
    // appears as "0". The one host name of the form is expected under two keys, the server name
    // and the host.
    const std::vector<std::pair<const char*, std::string>> plain = {
        {prefkey::kServerName, "ftp.example.com"},
        {prefkey::kHost, "ftp.example.com"},
        {prefkey::kPort, "21"},
        {prefkey::kUserName, "anna"},
        {prefkey::kServerCharset, "2"},
        {prefkey::kUserSpecifyDestinationPath, "0"},
        {prefkey::kDestinationPath, "incoming"},
        {prefkey::kOsType, "0"},
        {prefkey::kApplicationName, "Acme Upload"},
        {prefkey::kHideServerDetails, "1"},
        {prefkey::kVerifyDelivery, "1"},
        {prefkey::kReloadingFiles, "0"},
        {prefkey::kPreserveResourceForks, "1"},
        {prefkey::kInterfaceLanguage, "3"},
        {prefkey::kIconFilePath, "/icons/acme.icns"},
        {prefkey::kTransferDataMode, "2"},
        {prefkey::kProxyMode, "2"},
        {prefkey::kProxyServerName, "proxy.example.com"},
        {prefkey::kProxyServerPort, "3128"},
        {prefkey::kProxyLogin, "pl"},
        {prefkey::kCompression, "1"},
        {prefkey::kCompressionLevel, "3"},
        {prefkey::kCompressionType, "1"},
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
    };
    for (const auto& [key, value] : plain)
        EXPECT_EQ(storedValue(plist, key), value) << key;
    // Both checks are needed. The key must still be there, and its value must be empty; the second
    // alone would also hold if the key had been removed.
    EXPECT_TRUE(hasKey(plist, prefkey::kSubhost));
    EXPECT_EQ(storedValue(plist, prefkey::kSubhost), "");
    const std::vector<std::pair<const char*, std::string>> secrets = {
        {prefkey::kUserPassword, "secret"},
        {prefkey::kAdminPassword, "admin pw"},
        {prefkey::kProxyPassword, "proxy pw"},
    };
    // Checks two things for each password: the file does not hold the text itself, and decrypting
    // the stored value with the settings key gives that text back.
    for (const auto& [key, value] : secrets) {
        const std::string stored = storedValue(plist, key);
        EXPECT_NE(stored, value) << key; // never in plain text
        EXPECT_EQ(Decrypt(stored, prefEncrKey), value) << key;
    }
}

TEST_F(DefinitionWindow, WindowsPackagesStoreZipAsTheirCompressionType)
{
    auto& c = open();
    fillValid(c);
    // The Windows menu has its first item selected, position 0, yet 1 must be stored, the value
    // that stands for ZIP on the Mac platforms. The position in the menu and the stored type are
    // not the same here.
    c.onPlatformTypeChanged(Windows);
    ASSERT_TRUE(c._updatePreferences());
    // A second record over the same domain is read, so the value must have left the first one and
    // been saved.
    EXPECT_EQ(XCreatorPreferences(kDomain).getCompressionType(), 1);
    EXPECT_EQ(XCreatorPreferences(kDomain).getPlatform(), Windows);
}

// ---- Icon ----

TEST_F(DefinitionWindow, IconsAreCheckedByTheirKind)
{
    auto& c = open();
    // No icon was stored, so the window falls back to the default path it was given.
    EXPECT_EQ(c.form().iconPath, defaultIcon);
    EXPECT_TRUE(c.form().iconShown);
    const std::pair<int, const char*> extensions[] = {{MacOSX, "icns"}, {ClassicMacOS, "rsrc"}, {Windows, "ico"}};
    // The loop ends with Windows, and the platform stays so for the rest of the test. The files
    // below are of other kinds too, so what happens to them follows from the file and not from the
    // platform's own extension.
    for (const auto& [platform, extension] : extensions) {
        c.onPlatformTypeChanged(platform);
        EXPECT_EQ(c.iconExtension(), extension);
    }

    // An image is taken and stored.
    const std::string ico = file("acme.ico");
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(ico), "ICO"));
    c.onIconBrowse(ico);
    EXPECT_EQ(c.form().iconPath, ico);
    // The path is stored as soon as the icon is accepted, without waiting for the whole form to be
    // written back.
    EXPECT_EQ(prefs.getIconFilePath(), ico);

    // A file that is no image changes nothing and says nothing.
    const std::string text = file("notes.icns");
    // The stream is a temporary and is closed at the end of the statement, so the text is on disk
    // before the controller reads the file.
    std::ofstream(text) << "not an icon";
    c.onIconBrowse(text);
    EXPECT_EQ(c.form().iconPath, ico);
    EXPECT_TRUE(questions.warnings.empty());

    // A resource file without resources is refused with a warning naming it.
    const std::string bare = file("bare.rsrc");
    std::ofstream(bare) << "";
    c.onIconBrowse(bare);
    EXPECT_EQ(c.form().iconPath, ico);
    // The warning gives only the file's name, without its folder.
    EXPECT_EQ(questions.warnings, std::vector<std::string>{"Could not open icon file \"bare.rsrc\"."});

    // One whose resource fork holds resources is remembered, with no preview.
    const std::string rsrc = file("icons.rsrc");
    // The file is created with nothing in its data part. Its resources are attached separately
    // below, which is the only difference from the refused file above.
    std::ofstream(rsrc) << "";
    macfile::ResourceFile resources;
    // One resource is enough to make the file acceptable; its bytes are filler and are not
    // expected to show as a picture.
    ASSERT_TRUE(resources.add(0x69636E23 /* icn# */, 128, std::string(256, '\x01')));
    std::string bytes;
    ASSERT_TRUE(resources.write(&bytes));
    ASSERT_TRUE(macfile::writeResourceFork(rsrc, bytes));
    c.onIconBrowse(rsrc);
    EXPECT_EQ(c.form().iconPath, rsrc);
    // The path is taken although no preview can be drawn, so "no icon shown" does not mean that no
    // icon is set.
    EXPECT_FALSE(c.form().iconShown);
    // Still the one warning from the empty file: accepting this one adds none.
    EXPECT_EQ(questions.warnings.size(), 1u);

    c.onSetDefaultIcon();
    EXPECT_EQ(c.form().iconPath, defaultIcon);
    EXPECT_EQ(prefs.getIconFilePath(), defaultIcon);
}

TEST_F(DefinitionWindow, DefaultIconThatDoesNotLoadLeavesNoIconPath)
{
    prefs.setIconFilePath(file("gone.png"));
    // Has to be changed before open(), which passes the default path to the window.
    defaultIcon = file("missing.icns");
    auto& c = open();
    EXPECT_FALSE(c.form().iconShown);
    c.onSetDefaultIcon();
    // When the default cannot be loaded, the old path is not kept either. Form and settings both
    // end up empty, so no path to a missing file is left.
    EXPECT_EQ(c.form().iconPath, "");
    EXPECT_EQ(prefs.getIconFilePath(), "");
}

// ---- Create ----

NewUploaderController& onLastTab(NewUploaderController& c)
{
    // Clicks Next TabCount - 1 times. The window must be on its first tab and filled so that each
    // tab passes, otherwise a click stays where it is and the expectation fails.
    for (int tab = 1; tab < TabCount; ++tab)
        EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::NextTab);
    return c;
}

TEST_F(DefinitionWindow, CreateProposesTheApplicationNameAndAppendsThePlatformsExtension)
{
    // The extension is added only if the chosen name does not end in it already. "Acme.sit" is
    // left alone for Mac OS X but becomes "Acme.sit.zip" for Windows, where ".sit" is just part of
    // the name.
    const struct {
        int platform;
        const char* chosen;
        const char* package;
    } cases[] = {
        {MacOSX, "Acme", "Acme.sit"},
        {ClassicMacOS, "Acme", "Acme.sit"},
        {Windows, "Acme", "Acme.zip"},
        {MacOSX, "Acme.sit", "Acme.sit"},
        {Windows, "Acme.sit", "Acme.sit.zip"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.chosen);
        // The recorded calls and proposals belong to the fixture and would otherwise add up over
        // the cases.
        builds.clear();
        questions.proposed.clear();
        auto& c = open();
        fillValid(c);
        c.onPlatformTypeChanged(k.platform);
        onLastTab(c);
        questions.saveNames = {file(k.chosen)};
        EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::BuildStarted);
        // The proposal is the bare application name; the extension is added after the user has
        // chosen.
        EXPECT_EQ(questions.proposed, std::vector<std::string>{"Acme Upload"});
        ASSERT_EQ(builds.size(), 1u);
        EXPECT_EQ(builds[0].path, file(k.package));
        EXPECT_EQ(builds[0].applicationName, "Acme Upload"); // written back before
        EXPECT_TRUE(questions.replaceAsked.empty());
    }
}

TEST_F(DefinitionWindow, AnExistingPackageAsksToReplaceAndCancelAsksForANameAgain)
{
    std::ofstream(file("Acme.sit")) << "old";
    auto& c = open();
    fillValid(c);
    onLastTab(c);
    // Two names for two rounds of the panel: declining to replace leads back to the choice of a
    // name and not out of Create.
    questions.saveNames = {file("Acme"), file("Acme")};
    questions.replaceAnswers = {false, true};
    EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::BuildStarted);
    EXPECT_EQ(questions.proposed.size(), 2u); // the panel stayed open after Cancel
    ASSERT_EQ(questions.replaceAsked.size(), 2u);
    // The user typed "Acme" but is asked about "Acme.sit": the extension is added before the
    // search for an existing file, so the question concerns the file that would really be
    // overwritten.
    EXPECT_EQ(questions.replaceAsked[0],
              "File \"" + file("Acme.sit") +
                  "\" already exists in this location.  Do you want to replace it with the one "
                  "you are uploading?");
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].path, file("Acme.sit"));
}

TEST_F(DefinitionWindow, CancellingTheSavePanelStartsNoBuild)
{
    auto& c = open();
    fillValid(c);
    onLastTab(c);
    // No save name is scripted, which the panel reports as cancelled. This outcome differs from a
    // failed check, and no sheet is shown for it.
    EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::Cancelled);
    EXPECT_TRUE(builds.empty());
}

TEST_F(DefinitionWindow, CreateWithAFailingCheckStartsNoBuildAlsoAfterAnEarlierBuild)
{
    auto& c = open();
    fillValid(c);
    // Mail has to be on for the subject to be required; with it off, emptying the subject later
    // would not fail.
    c.onSendNotificationChanged(true);
    c.form().to.text = "a@b.c";
    c.form().from.text = "d@e.f";
    c.form().subject.text = "New files";
    onLastTab(c);
    questions.saveNames = {file("Acme")};
    ASSERT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::BuildStarted);
    ASSERT_EQ(builds.size(), 1u);

    // The window is still on the last tab after the first build, so the next click is Create
    // again. The earlier success must not count for this one.
    c.form().subject.text.clear();
    questions.saveNames = {file("Acme2")};
    EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::CheckFailed);
    EXPECT_EQ(builds.size(), 1u);
    // The single entry comes from the first build. The check runs before the panel, so the user is
    // not asked for a name that could not be used.
    EXPECT_EQ(questions.proposed.size(), 1u); // no save panel either
    EXPECT_EQ(c.form().currentTab, EmailTab);
    EXPECT_EQ(questions.invalid.back(), "Invalid value.|Mail subject field is empty.");
}

TEST_F(DefinitionWindow, DefaultBuildWithoutItsTemplateSaysWhyAndWritesNothing)
{
    // The default build runs the builders; this test program's bundle carries no Sendalo.app.
    controller = std::make_unique<NewUploaderController>(prefs, questions, defaultIcon);
    // The constructor was called without a build function, so this window uses the controller's
    // own build and not the recording one from open().
    auto& c = *controller;
    fillValid(c);
    onLastTab(c);
    questions.saveNames = {file("Acme")};
    EXPECT_EQ(c.onCreate(), NewUploaderController::CreateOutcome::BuildFailed);
    ASSERT_EQ(questions.warnings.size(), 1u);
    // Only the start is compared, as the rest depends on what the builders report. The whole text
    // is printed if the check fails.
    EXPECT_EQ(questions.warnings[0].rfind("Cannot create new Uploader (Cannot Create Uploader", 0), 0u)
        << questions.warnings[0];
    EXPECT_FALSE(std::filesystem::exists(file("Acme.sit")));
    // Neither the finished package nor a partial file beside it may remain after the failure.
    EXPECT_FALSE(std::filesystem::exists(file("Acme.sit.part")));
}

TEST_F(DefinitionWindow, BrowseNeedsNoPathButTestDoes)
{
    auto& c = open();
    fillValid(c);
    c.form().destinationPath.text.clear();
    // False stands for Browse, which is there to find a path and so cannot demand one; true stands
    // for the test of the connection, which needs it.
    EXPECT_TRUE(c.prepareBrowse(false));
    // Preparing to browse writes the form to the settings first, so a second record over the same
    // domain already sees the user name.
    EXPECT_EQ(XCreatorPreferences(kDomain).getUser(), "anna"); // written and saved
    EXPECT_FALSE(c.prepareBrowse(true));
    // One entry in the list shows that only the second call complained and the first passed
    // silently.
    EXPECT_EQ(questions.invalid, std::vector<std::string>{"Invalid value.|You must enter the destination path."});
}

} // namespace
