// Sendalo with windows started twice (offscreen) against pyftpdlib: the later start hands
// its file to the running one and ends at once without touching the settings; the running
// one uploads it as its next job. A socket left by a crashed run is in the way at first.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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

} // namespace

TEST(SingleInstance, ALaterStartHandsItsFilesToTheRunningSendalo)
{
    if (auto why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir("sendalo-single");
    const fs::path folder = dir.path();
    for (const char* sub : {"config", "state", "run", "items"})
        fs::create_directories(folder / sub);
    fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    PyFtpdServer server;
    SendaloPreferences settings("");
    settings.setHostName("127.0.0.1");
    settings.setPort(std::to_string(server.port()));
    settings.setUser(server.user());
    settings.setUserPassword(server.password());
    settings.setPath("/");
    settings.setTransferDataMode(2);
    const fs::path settingsFile = folder / "config" / (std::string(SendaloPreferences::kDefaultApplicationID) + ".plist");
    ASSERT_TRUE(writeSettingsFile(settingsFile.string(), settings.preferencesItems()));
    writeFile((folder / "config" / (std::string(SendaloPreferences::kDefaultApplicationID) + ".started")).string(), "");
    const std::string settingsBefore = readFile(settingsFile.string());
    writeFile((folder / "items/first.txt").string(), "first file");
    writeFile((folder / "items/second.txt").string(), "second file");

    {
        // What a crashed run leaves behind: a socket nobody listens on.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (folder / "run" / (std::string(SendaloPreferences::kDefaultApplicationID) + ".instance")).string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }

    ChildProcess first({SENDALO_PROGRAM, (folder / "items/first.txt").string()},
                       (folder / "first.out").string(), (folder / "first.err").string());
    ASSERT_TRUE(waitForContent(fs::path(server.root()) / "first.txt", "first file", first))
        << readFile((folder / "first.err").string()) << server.log();

    // A relative path: the running one's working folder is another.
    const fs::path here = fs::current_path();
    fs::current_path(folder / "items");
    ChildProcess second({SENDALO_PROGRAM, "second.txt"}, (folder / "second.out").string(),
                        (folder / "second.err").string());
    fs::current_path(here);
    std::optional<int> status = second.waitExit(kStartupWaitMs);
    ASSERT_TRUE(status) << "the second start kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << readFile((folder / "second.err").string());
    EXPECT_EQ(readFile(settingsFile.string()), settingsBefore);

    ASSERT_TRUE(waitForContent(fs::path(server.root()) / "second.txt", "second file", first))
        << readFile((folder / "first.err").string()) << server.log();
    // Logged as the running one's second job.
    std::string log = readFile((folder / "state/Uploader.log").string());
    EXPECT_NE(log.find("Upload 2] "), std::string::npos) << log;
    EXPECT_TRUE(first.running());
}
