// The Windows package as its user meets it: the built Creator's command line writes the
// package from a definition, unzip takes the installer out, the installer runs silently
// (/S /D=folder) under Wine, and the installed Uploader, started with one file as Explorer
// passes it, puts that file on pyftpdlib with the definition's server, user, password and
// folder.
#include "password_crypto.h"
#include "preference_keys.h"
#include "process.h"
#include "real_servers.h"
#include "settings_file.h"
#include "settings_secrets.h"

#include "wine_programs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using namespace wine_programs;
using namespace prefkey;

namespace {

constexpr int kOk = 1;
constexpr char kQuitCommand[] = "40005"; // the Uploader's Quit

class CreatorWindowsPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runShell("command -v unzip").status != 0)
            GTEST_SKIP() << "unzip is not installed";
        if (auto why = PyFtpdServer::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        ftp_ = std::make_unique<PyFtpdServer>();
        userFolder_ = prefixUserFolder();
        ASSERT_FALSE(userFolder_.empty());
    }
    // What the installation put on the machine outside the test's folder.
    void TearDown() override
    {
        if (ftp_)
            removeInstallationTraces(userFolder_, name_);
    }

    // The Creator's command line as a user runs it; its stored settings, log and working
    // folders stay in the test's folder.
    Result creator(const std::vector<std::string>& arguments)
    {
        std::string command = "env TMPDIR=" + shellQuoted((folder_ / "tmp").string()) +
                              " XDG_CONFIG_HOME=" + shellQuoted((folder_ / "config").string()) +
                              " XDG_STATE_HOME=" + shellQuoted((folder_ / "state").string()) + " " +
                              shellQuoted(CREATOR_EXE);
        for (const std::string& argument : arguments)
            command += " " + shellQuoted(argument);
        return runShell(command + " </dev/null");
    }

    TempDir work_{"creator-windows-package"};
    fs::path folder_{work_.path()};
    std::unique_ptr<PyFtpdServer> ftp_;
    fs::path userFolder_;
    // Of this process: other runs in the same prefix install names of their own.
    std::string name_ = "Acme Package " + std::to_string(getpid());
};

TEST_F(CreatorWindowsPackage, InstalledFromThePackageItUploadsWithTheDefinitionsSettings)
{
    // A definition as the window saves it, its passwords encrypted; it names Mac OS X, so
    // the Windows package comes from --platform.
    fs::create_directories(fs::path(ftp_->root()) / "incoming" / "from owner");
    fs::create_directories(folder_ / "tmp");
    const fs::path definition = folder_ / "Acme definition.plist";
    ASSERT_TRUE(writeSettingsFile(definition,
                                  {{kHost, "127.0.0.1"},
                                   {kServerName, "127.0.0.1"},
                                   {kPort, std::to_string(ftp_->port())},
                                   {kUserName, ftp_->user()},
                                   {kUserPassword, Encrypt(ftp_->password(), prefEncrKey)},
                                   {kAdminPassword, Encrypt("admin-Secret2", prefEncrKey)},
                                   {kUserSpecifyDestinationPath, "0"},
                                   {kDestinationPath, "/incoming/from owner"},
                                   {kApplicationName, name_},
                                   {kOsType, "0"}}));

    const fs::path package = folder_ / "Acme for Windows";
    const Result built = creator({"--definition", definition.string(), "--platform", "windows",
                                  "--build", package.string()});
    ASSERT_EQ(built.status, 0) << built.output;
    const fs::path zip = package.string() + ".zip";
    ASSERT_TRUE(fs::is_regular_file(zip)) << built.output;
    EXPECT_TRUE(fs::is_empty(folder_ / "tmp")) << "the build left its working folder";

    // The package holds the installer alone, named after the application.
    const Result listing = runShell("unzip -Z1 " + shellQuoted(zip.string()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_EQ(listing.output, name_ + ".exe\n");
    const fs::path unpacked = folder_ / "unpacked";
    const Result unzipped =
        runShell("unzip -q -d " + shellQuoted(unpacked.string()) + " " + shellQuoted(zip.string()));
    ASSERT_EQ(unzipped.status, 0) << unzipped.output;
    const fs::path installer = unpacked / (name_ + ".exe");
    ASSERT_TRUE(fs::is_regular_file(installer));

    const fs::path destination = folder_ / "Program Files" / name_;
    const Result installed = runWine({installer.string(), "/S", "/D=" + windowsPath(destination)});
    ASSERT_EQ(installed.status, 0) << installed.output;
    const fs::path program = destination / (name_ + ".exe");
    ASSERT_TRUE(fs::is_regular_file(program));

    // One file whose name holds a blank, as Explorer passes it.
    const fs::path local = folder_ / "quarterly report.bin";
    const std::string content = randomBytes(150000, 11);
    writeFile(local.string(), content);
    Background run({program.string(), windowsPath(local)});
    const fs::path remote = fs::path(ftp_->root()) / "incoming" / "from owner" / "quarterly report.bin";
    EXPECT_TRUE(waitFor([&] { return fs::exists(remote) && readFile(remote.string()) == content; },
                        std::chrono::seconds(90)))
        << runWine({WINDOW_DRIVER_EXE, "message", name_ + " - Error"}).output
        << (fs::exists(destination / (name_ + ".log")) ? readFile((destination / (name_ + ".log")).string())
                                                       : "");
    // Nothing else arrived, anywhere on the server.
    std::vector<std::string> onServer;
    for (const auto& entry : fs::recursive_directory_iterator(ftp_->root()))
        if (entry.is_regular_file())
            onServer.push_back(fs::relative(entry.path(), ftp_->root()).string());
    EXPECT_EQ(onServer, std::vector<std::string>{"incoming/from owner/quarterly report.bin"});

    // The completion box is answered and the Uploader quits.
    EXPECT_EQ(runWine({WINDOW_DRIVER_EXE, "click", name_ + " - Information", std::to_string(kOk)}).status, 0);
    ASSERT_EQ(runWine({WINDOW_DRIVER_EXE, "command", "Sendalo", name_, kQuitCommand}).status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
}

} // namespace
