// Start-up of the application: the first start with and without settings from before,
// the missing settings file, the StuffIt engine, and jobs from files handed over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "bundle.h"
#include "job_test_support.h"
#include "settings_file.h"
#include "uploader_app_controller.h"

namespace fs = std::filesystem;

namespace {

// Takes UploaderAppController through launch, job creation and termination with a scripted user
// interface in place of windows, and compares the outcome with the settings files on disk. The
// fixture builds a temporary application bundle and configuration folder, then points the
// process-wide bundle path and the XDG variables at them; this has to happen before a controller
// is constructed. Controllers within one test share the same scripted interface, so its recorded
// alerts and job windows accumulate across starts unless a test clears them. Jobs ask for their
// windows off the test's thread, which is why that part of the interface is locked and can be held
// back.
class ScriptedApplicationUI : public ApplicationUI {
public:
    // Used up from the front, one for each alert. Once the list is empty an alert is answered 0,
    // which is OK in the question about old settings.
    std::vector<int> answers; // button indexes, in order
    std::vector<std::string> alerts;
    // Guards jobWindows, because several jobs can ask for their windows at the same time.
    std::mutex mutex;
    std::vector<unsigned> jobWindows;
    bool dragWindowShown = false;
    // A default-constructed shared_future is not valid, so windows are made without waiting unless
    // a test sets a gate.
    std::shared_future<void> jobWindowGate; // when valid, job windows wait for it

    int runApplicationAlert(const std::string& message, const std::string&,
                            const std::vector<std::string>&) override
    {
        alerts.push_back(message);
        if (answers.empty())
            return 0;
        int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // The number is recorded before the wait, so a job held at the gate has already left its
    // trace.
    std::unique_ptr<JobWindow> makeJobWindow(unsigned jobNumber) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobWindows.push_back(jobNumber);
        }
        // The lock's scope has ended here. Waiting with the mutex held would keep a second job
        // from recording its number until the gate opens.
        if (jobWindowGate.valid())
            jobWindowGate.wait();
        return std::make_unique<job_test::ScriptedJobWindow>(); // answers every question Stop
    }
    void showDragWindow() override { dragWindowShown = true; }
};

// A Sendalo.app of the test's own (packaged settings, the StuffIt engine) and a
// preferences folder of its own.
class AppStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so it needs a writable string and not a temporary's
        // c_str().
        std::string pattern = (fs::temp_directory_path() / "sendalo-app.XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        app_ = dir_ / "Sendalo.app";
        fs::create_directories(app_ / "Contents/Resources");
        fs::create_directories(app_ / "Contents/Frameworks");
        // Only a link is placed in the bundle, so removing the test folder, or the link itself,
        // leaves the real framework untouched.
        fs::create_directory_symlink(STUFFIT_FRAMEWORK, app_ / "Contents/Frameworks/StuffIt.framework");
        ASSERT_TRUE(writeSettingsFile(app_ / "Contents/Resources/Sendalo.plist",
                                      {{"Host", "127.0.0.1"}, {"Port", "1"},
                                       {"Show Drag Window", "1"}}));
        Bundle::setMainBundlePath(app_.string());
        // The configuration and state folders lie inside dir_, so a test neither reads nor
        // overwrites the settings of the user who runs it.
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    void TearDown() override
    {
        Bundle::setMainBundlePath("");
        fs::remove_all(dir_);
    }

    // A bundle at `app` with its identifier and packaged settings naming `host`.
    void makeBrandedApp(const fs::path& app, const std::string& identifier, const std::string& host)
    {
        fs::create_directories(app / "Contents/Resources");
        fs::create_directories(app / "Contents/Frameworks");
        // SetUp has already linked the framework into app_, and creating a link over an existing
        // one would throw. A new bundle such as B.app has none yet.
        if (!fs::exists(app / "Contents/Frameworks/StuffIt.framework"))
            fs::create_directory_symlink(STUFFIT_FRAMEWORK, app / "Contents/Frameworks/StuffIt.framework");
        ASSERT_TRUE(writeSettingsFile(app / "Contents/Info.plist",
                                      {{"CFBundleIdentifier", identifier}, {"CFBundleName", "Up"}}));
        ASSERT_TRUE(writeSettingsFile(app / "Contents/Resources/Sendalo.plist", {{"Host", host}}));
    }

    // SetUp writes no Info.plist, so the settings go under the default identifier. Tests that
    // brand the bundle find theirs under another file name.
    fs::path settingsFile() const { return dir_ / "config/org.sendalo.Sendalo.plist"; }
    std::string storedHost() const
    {
        // An unreadable file and a file without a Host entry both give an empty string, so a
        // comparison with a real host name fails without throwing.
        auto values = readSettingsFile(settingsFile());
        return values && values->count("Host") ? values->at("Host") : std::string();
    }

    fs::path dir_, app_;
    ScriptedApplicationUI ui_;
};

} // namespace

TEST_F(AppStart, FirstStartTakesThePackagedSettingsAndSavesThem)
{
    UploaderAppController controller(ui_);
    ASSERT_EQ(controller.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
    EXPECT_TRUE(ui_.alerts.empty());
    EXPECT_EQ(controller.preferences().getHostName(), "127.0.0.1");
    EXPECT_EQ(storedHost(), "127.0.0.1");
    EXPECT_TRUE(ui_.dragWindowShown);

    // The next start finds its settings file and asks nothing.
    UploaderAppController again(ui_);
    EXPECT_EQ(again.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
    EXPECT_TRUE(ui_.alerts.empty());
}

TEST_F(AppStart, FirstStartWithOldSettingsAsksWhichToKeep)
{
    struct Case {
        int answer; // 0 OK: keep the old ones; 1 Cancel: the packaged ones
        std::string host;
    } cases[] = {{0, "old.example.org"}, {1, "127.0.0.1"}};
    for (const Case& c : cases) {
        // Removing the whole folder also removes the trace of the previous round's start.
        // Otherwise the second case would count as a later start and the question would not be
        // asked.
        fs::remove_all(dir_ / "config");
        ASSERT_TRUE(writeSettingsFile(settingsFile(), {{"Host", "old.example.org"}}));
        ui_.alerts.clear();
        ui_.answers = {c.answer};
        UploaderAppController controller(ui_);
        ASSERT_EQ(controller.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
        ASSERT_EQ(ui_.alerts.size(), 1u);
        EXPECT_EQ(ui_.alerts[0], UploaderAppController::kKeepOldSettingsMessage);
        EXPECT_EQ(controller.preferences().getHostName(), c.host);
        // The choice must reach the file as well as memory: answer 1 has to replace the
        // old.example.org written above with 127.0.0.1.
        EXPECT_EQ(storedHost(), c.host);
    }
}

TEST_F(AppStart, MissingSettingsAfterTheFirstStartQuitsWithoutSaving)
{
    {
        UploaderAppController first(ui_);
        ASSERT_EQ(first.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
    }
    // Only the settings file goes. What records the first start remains, and that is how the
    // controller tells lost settings from a new installation, which would take the packaged ones
    // without an alert.
    fs::remove(settingsFile());
    UploaderAppController controller(ui_);
    EXPECT_EQ(controller.applicationDidFinishLaunching(), UploaderAppController::Start::Quit);
    ASSERT_EQ(ui_.alerts.size(), 1u);
    EXPECT_EQ(ui_.alerts[0], UploaderAppController::kMissingSettingsMessage);
    // Termination normally comes after a usable start. After a refused one it must not write a
    // file, or the next launch would find settings that nobody chose.
    controller.applicationWillTerminate();
    EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(AppStart, MissingStuffItEngineQuits)
{
    fs::remove(app_ / "Contents/Frameworks/StuffIt.framework");
    UploaderAppController controller(ui_);
    EXPECT_EQ(controller.applicationDidFinishLaunching(), UploaderAppController::Start::Quit);
    EXPECT_EQ(ui_.alerts, std::vector<std::string>{"ERROR! Could not find Stuffit engine !!!"});
}

TEST_F(AppStart, FilesHandedOverWhileStartingMakeOneJobAndLaterDropsAreNumbered)
{
    fs::create_directories(dir_ / "items");
    std::ofstream(dir_ / "items/a") << "a";
    std::ofstream(dir_ / "items/b") << "b";
    UploaderAppController controller(ui_);
    // Files opened before launch are held back: the two calls leave the job count at 0, and
    // launching turns both into job 1. The two later drops become jobs 2 and 3.
    controller.openFiles({(dir_ / "items/a").string()});
    controller.openFiles({(dir_ / "items/b").string()});
    EXPECT_EQ(controller.jobCount(), 0u);
    ASSERT_EQ(controller.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
    EXPECT_EQ(controller.jobCount(), 1u);
    controller.startUpload({(dir_ / "items/a").string()});
    controller.startUpload({(dir_ / "items/b").string()});
    controller.waitForJobs();
    EXPECT_EQ(controller.jobCount(), 3u);
    // Read without the lock because waitForJobs has returned. The numbers are sorted since jobs
    // run side by side and may ask for their windows in any order.
    std::vector<unsigned> numbers = ui_.jobWindows;
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<unsigned>{1, 2, 3}));
}

TEST_F(AppStart, EachBrandedCopyKeepsItsOwnSettingsAndFirstStart)
{
    // Both copies share one configuration folder, so only their identifiers keep their files
    // apart.
    makeBrandedApp(app_, "com.example.UploaderA", "a.example.org");
    makeBrandedApp(dir_ / "B.app", "com.example.UploaderB", "b.example.org");
    {
        // This controller is never told to terminate, so the file checked for it below was already
        // written during launch.
        UploaderAppController first(ui_);
        ASSERT_EQ(first.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
        EXPECT_EQ(first.preferences().getHostName(), "a.example.org");
    }
    // The second copy's first start is its own: its packaged settings, no question.
    Bundle::setMainBundlePath((dir_ / "B.app").string());
    UploaderAppController second(ui_);
    ASSERT_EQ(second.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
    EXPECT_TRUE(ui_.alerts.empty());
    EXPECT_EQ(second.preferences().getHostName(), "b.example.org");
    second.applicationWillTerminate();

    for (const auto& [identifier, host] : {std::pair{"com.example.UploaderA", "a.example.org"},
                                           std::pair{"com.example.UploaderB", "b.example.org"}}) {
        auto values = readSettingsFile(dir_ / "config" / (std::string(identifier) + ".plist"));
        ASSERT_TRUE(values) << identifier;
        EXPECT_EQ(values->at("Host"), host) << identifier;
        EXPECT_TRUE(fs::exists(dir_ / "config" / (std::string(identifier) + ".started"))) << identifier;
    }
    EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(AppStart, AnIdentifierThatCannotNameAFileFallsBackToTheDefaultDomain)
{
    // The first case shows that letters, digits, dots, hyphens and underscores are accepted. The
    // 201-letter name therefore falls back because of its length alone, and \"..\" although single
    // dots between words are allowed.
    struct Case {
        std::string identifier;
        std::string domain;
    } cases[] = {
        {"com.example.Uploader-2_b", "com.example.Uploader-2_b"},
        {"", SendaloPreferences::kDefaultApplicationID},
        {"../../.ssh/x", SendaloPreferences::kDefaultApplicationID},
        {"..", SendaloPreferences::kDefaultApplicationID},
        {"com.example/Up", SendaloPreferences::kDefaultApplicationID},
        {"com.example Up", SendaloPreferences::kDefaultApplicationID},
        {std::string(201, 'a'), SendaloPreferences::kDefaultApplicationID},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeSettingsFile(app_ / "Contents/Info.plist", {{"CFBundleIdentifier", c.identifier}}));
        Bundle::setMainBundlePath(app_.string()); // reads the Info.plist afresh
        EXPECT_EQ(UploaderAppController::applicationIdentifier(), c.domain) << c.identifier;
    }
}

TEST_F(AppStart, RunningJobsAreCountedUntilTheyEnd)
{
    // Both jobs stop at the gate while asking for their windows, so the count of 2 does not depend
    // on timing. After the release the running count falls to 0, while jobCount stays at 2 because
    // it counts jobs started, finished ones included.
    std::promise<void> release;
    ui_.jobWindowGate = release.get_future().share();
    UploaderAppController controller(ui_);
    ASSERT_EQ(controller.applicationDidFinishLaunching(), UploaderAppController::Start::Ready);
    EXPECT_EQ(controller.runningJobCount(), 0u);
    controller.startUpload({(dir_ / "missing").string()});
    controller.startUpload({(dir_ / "missing").string()});
    EXPECT_EQ(controller.runningJobCount(), 2u);
    release.set_value();
    controller.waitForJobs();
    EXPECT_EQ(controller.runningJobCount(), 0u);
    EXPECT_EQ(controller.jobCount(), 2u);
}
