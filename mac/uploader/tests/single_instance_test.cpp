// A branded copy of Sendalo (its own bundle identifier) against pyftpdlib, windows offscreen:
// started twice, the later start hands its file to the running one and ends at once without
// touching the settings, and the running one uploads it as its next job (a socket left by a
// crashed run is in the way at first); the command line runs its own job beside it, from the
// copy's own settings, and saves nothing.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "preferences.h"
#include "real_servers.h"
#include "settings_file.h"

namespace fs = std::filesystem;
using namespace sendalo::fixtures;

namespace {

// Waits until `path` holds `content` while `program` runs.
bool waitForContent(const fs::path& path, const std::string& content, const ChildProcess& program)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupWaitMs);
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        std::error_code error;
        if (fs::exists(path, error) && readFile(path.string()) == content)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

constexpr const char* kIdentifier = "com.example.Branded";

class BrandedSendalo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = PyFtpdServer::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        for (const char* sub : {"config", "state", "run", "items", "Branded.app/Contents/MacOS"})
            fs::create_directories(folder_ / sub);
        fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

        // The copy: the program itself (its bundle is where it runs from), our own Info.plist.
        const fs::path built = fs::path(SENDALO_PROGRAM).parent_path().parent_path();
        const fs::path app = folder_ / "Branded.app/Contents";
        fs::copy_file(SENDALO_PROGRAM, app / "MacOS/Sendalo");
        fs::create_directory_symlink(built / "Frameworks", app / "Frameworks");
        fs::create_directory_symlink(built / "Resources", app / "Resources");
        ASSERT_TRUE(writeSettingsFile((app / "Info.plist").string(),
                                      {{"CFBundleIdentifier", kIdentifier},
                                       {"CFBundleExecutable", "Sendalo"},
                                       {"CFBundleName", "Branded"}}));
        program_ = (app / "MacOS/Sendalo").string();

        server_ = std::make_unique<PyFtpdServer>();
        SendaloPreferences settings("");
        settings.setHostName("127.0.0.1");
        settings.setPort(std::to_string(server_->port()));
        settings.setUser(server_->user());
        settings.setUserPassword(server_->password());
        settings.setPath("/");
        settings.setTransferDataMode(2);
        settingsFile_ = folder_ / "config" / (std::string(kIdentifier) + ".plist");
        ASSERT_TRUE(writeSettingsFile(settingsFile_.string(), settings.preferencesItems()));
        // Not the first start: that would take the packaged settings.
        writeFile((folder_ / "config" / (std::string(kIdentifier) + ".started")).string(), "");
        settingsBefore_ = readFile(settingsFile_.string());
        for (const char* name : {"first", "second", "third"})
            writeFile((folder_ / "items" / (std::string(name) + ".txt")).string(), name);
    }

    fs::path remote(const std::string& name) const { return fs::path(server_->root()) / name; }
    std::string errors(const char* name) const
    {
        return readFile((folder_ / (std::string(name) + ".err")).string());
    }
    std::unique_ptr<ChildProcess> start(const char* name, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), program_);
        return std::make_unique<ChildProcess>(arguments, (folder_ / (std::string(name) + ".out")).string(),
                                              (folder_ / (std::string(name) + ".err")).string());
    }

    TempDir dir_{"sendalo-single"};
    fs::path folder_ = dir_.path();
    std::string program_;
    std::unique_ptr<PyFtpdServer> server_;
    fs::path settingsFile_;
    std::string settingsBefore_;
};

} // namespace

TEST_F(BrandedSendalo, ALaterStartHandsItsFilesToTheRunningOne)
{
    {
        // What a crashed run leaves behind: a socket nobody listens on.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (folder_ / "run" / (std::string(kIdentifier) + ".instance")).string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }

    auto first = start("first", {(folder_ / "items/first.txt").string()});
    ASSERT_TRUE(waitForContent(remote("first.txt"), "first", *first)) << errors("first") << server_->log();

    // A relative path: the running one's working folder is another.
    const fs::path here = fs::current_path();
    fs::current_path(folder_ / "items");
    auto second = start("second", {"second.txt"});
    fs::current_path(here);
    std::optional<int> status = second->waitExit(kStartupWaitMs);
    ASSERT_TRUE(status) << "the second start kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << errors("second");
    EXPECT_EQ(readFile(settingsFile_.string()), settingsBefore_);

    ASSERT_TRUE(waitForContent(remote("second.txt"), "second", *first)) << errors("first") << server_->log();
    // Logged as the running one's second job.
    std::string log = readFile((folder_ / "state/Uploader.log").string());
    EXPECT_NE(log.find("Upload 2] "), std::string::npos) << log;
    EXPECT_TRUE(first->running());
}

TEST_F(BrandedSendalo, TheCommandLineRunsItsOwnJobBesideItAndSavesNothing)
{
    auto windows = start("windows", {});
    const fs::path socket = folder_ / "run" / (std::string(kIdentifier) + ".instance");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupWaitMs);
    while (!fs::exists(fs::symlink_status(socket)) && windows->running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket))) << errors("windows");

    auto line = start("line", {"--upload", (folder_ / "items/third.txt").string()});
    std::optional<int> status = line->waitExit(kStartupWaitMs);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << errors("line");
    EXPECT_EQ(readFile(remote("third.txt").string()), "third");
    EXPECT_EQ(readFile(settingsFile_.string()), settingsBefore_);
    EXPECT_TRUE(windows->running());
}
