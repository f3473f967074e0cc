// The Creator's application delegate: the menu's enabling, its actions, start-up (log file,
// StuffIt engine from the bundle's private copy, the definition window when asked for)
// and the settings saved at the end. The settings live in a temporary preferences folder.
#include "app_delegate.h"

#include "bundle.h"
#include "preferences.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every folder the delegate reads or writes, set before the settings record is made.
struct Folders {
    // root, a member, is built before this body runs, so its path already exists here. The final 1
    // makes setenv replace values inherited from the caller's environment, which would otherwise
    // send the tests to a real settings folder.
    Folders()
    {
        setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root.path() / "state").c_str(), 1);
    }
    TempFolder root;
};
// At namespace scope the constructor runs before main, ahead of every test body. Moving it into a
// fixture would let an earlier use of the settings pick up the wrong folders.
Folders folders;

class RecordingUI : public CreatorUI {
public:
    void showPreferencesWindow() override { calls.push_back("preferences"); }
    void showAboutWindow() override { calls.push_back("about"); }
    bool openURL(const std::string& url) override
    {
        // Each call is noted in one list, the address behind an "open " prefix, so a single
        // comparison checks kind, order and argument together.
        calls.push_back("open " + url);
        return true;
    }
    std::vector<std::string> calls;
};

// A definition window that counts how often it was shown.
struct FakeDefinitionWindow {
    void install()
    {
        // Both lambdas keep a bare pointer to this object, so nothing may call them once the
        // test's local window is gone; TearDown drops the registration. Showing also sets visible,
        // as a real window would.
        AppDelegate::registerDefinitionWindow({[this] { ++shown; visible = true; },
                                               [this] { return visible; }});
    }
    int shown = 0;
    bool visible = false;
};

class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override { Bundle::setMainBundlePath(CREATOR_APP); }
    void TearDown() override
    {
        // The registration and the bundle path are static state shared by the whole program, so
        // both are reset here or they would leak into the next test.
        AppDelegate::unregisterDefinitionWindow();
        Bundle::setMainBundlePath({});
    }
    RecordingUI ui;
    // The delegate is constructed from ui, so ui has to stay declared above it.
    AppDelegate delegate{ui};
};

TEST_F(DelegateTest, NewUploaderIsDisabledWithoutOrWhileTheDefinitionWindowShows)
{
    FakeDefinitionWindow window;
    struct Row {
        const char* state;
        bool registered, visible;
        const char* title;
        bool enabled;
    };
    const Row rows[] = {
        {"no definition window", false, false, "New Uploader...", false},
        {"no definition window", false, false, "Preferences...", true},
        {"hidden", true, false, "New Uploader...", true},
        {"visible", true, true, "New Uploader...", false},
        {"visible", true, true, "About", true},
        {"visible", true, true, "Home Page", true},
        {"visible", true, true, "Quit", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state) + ": " + row.title);
        // Every row starts from no registration. Without this, a window installed for one row
        // would still be there for a later row that expects none.
        AppDelegate::unregisterDefinitionWindow();
        if (row.registered)
            window.install();
        window.visible = row.visible;
        EXPECT_EQ(delegate.validateMenuItem(row.title), row.enabled);
    }
}

TEST_F(DelegateTest, MenuActionsReachTheirWindows)
{
    delegate.newUploader(); // nothing to show yet: nothing happens
    FakeDefinitionWindow window;
    window.install();
    delegate.newUploader();
    // The count is 1 and not 2 because the first newUploader() call came before install().
    EXPECT_EQ(window.shown, 1);

    delegate.prefernces();
    delegate.about();
    EXPECT_TRUE(delegate.homePage());
    // newUploader() leaves no entry here, since it goes through the registered callbacks and not
    // through CreatorUI.
    const std::vector<std::string> expected = {"preferences", "about",
                                               "open http://www.quillmoth.com/"};
    EXPECT_EQ(ui.calls, expected);
}

TEST_F(DelegateTest, StartUpShowsTheDefinitionWindowOnlyWhenAskedAndLoadsThePrivateEngine)
{
    for (bool showOnStartup : {true, false}) {
        SCOPED_TRACE(showOnStartup);
        FakeDefinitionWindow window;
        window.install();
        AppDelegate::preferences().setIsShowOnStartup(showOnStartup);
        // A fresh delegate for each round makes the engine check speak for this start-up alone,
        // not for what an earlier round loaded into the same object.
        AppDelegate started(ui);
        started.applicationDidFinishLaunching();
        EXPECT_EQ(window.shown, showOnStartup ? 1 : 0);
        EXPECT_TRUE(started.isStuffitEngineLoaded());
    }
    EXPECT_EQ(AppDelegate::stuffitFrameworkPath(),
              std::string(CREATOR_APP) + "/Contents/Frameworks/StuffIt.framework");
}

TEST_F(DelegateTest, TerminationSavesTheSettings)
{
    AppDelegate::preferences().setAppName("Acme Upload");
    AppDelegate::preferences().setIsShowOnStartup(false);
    // An assertion, since reading the settings back proves nothing if saving them failed.
    ASSERT_TRUE(delegate.applicationWillTerminate());
    // A second record with the same application ID has to get its values from storage, not from
    // the memory of the record changed above.
    XCreatorPreferences stored(XCreatorPreferences::kDefaultApplicationID);
    EXPECT_EQ(stored.getAppName(), "Acme Upload");
    EXPECT_FALSE(stored.isShowOnStartup());
    EXPECT_TRUE(fs::exists(folders.root.path() / "config" /
                           (std::string(XCreatorPreferences::kDefaultApplicationID) + ".plist")));
}

TEST(DelegateLog, StandardErrorIsAppendedToTheCreatorLog)
{
    const fs::path log = folders.root.path() / "state" / "QuillmothSendaloCreator.log";
    EXPECT_EQ(AppDelegate::logFilePath(), log.string());
    fs::create_directories(log.parent_path());
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // fork. It is there to show that redirection appends and does not truncate.
    std::ofstream(log) << "earlier run\n";

    // In a child, so that this program's own standard error stays where it is.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool redirected = AppDelegate::redirectStandardError();
        std::fprintf(stderr, "written to standard error\n");
        std::fflush(stderr);
        // _exit skips static destructors, so the child does not tear down the parent's temporary
        // folder object or run the remaining tests. Code 3 tells a refused redirection from
        // success.
        _exit(redirected ? 0 : 3);
    }
    int status = 0;
    // Waiting first ensures that the child has finished writing before the log is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_EQ(text.str(), "earlier run\nwritten to standard error\n");
}

} // namespace
