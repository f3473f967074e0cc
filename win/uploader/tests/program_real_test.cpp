// The Uploader program as its user meets it, under Wine against pyftpdlib: a branded copy
// (configuration resources written by put-resources.exe) is started with paths, a second
// start hands its paths to the running one, and window-driver.exe answers the windows the
// way a user clicks them.
#include "password_crypto.h"
#include "process.h"
#include "real_servers.h"
#include "settings_secrets.h"

#include "wine_programs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using namespace wine_programs;

namespace {

// Control ids of the Uploader's windows that the test presses.
constexpr int kOk = 1, kYes = 6, kNo = 7;
// The replacement prompt.
constexpr int kReplaceAll = 2013, kReplaceOverwrite = 2014, kReplaceResume = 2016;

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(generator() & 0xff);
    return out;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// A Windows program started in the background through Wine.
class Background {
public:
    explicit Background(const std::vector<std::string>& args)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("WINEPREFIX", WINEPREFIX_DIR, 1);
            setenv("WINEDEBUG", "-all", 1);
            setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=", 1);
            std::vector<char*> argv;
            std::string sh = "sh", run = WINE_RUN;
            argv.push_back(sh.data());
            argv.push_back(run.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "r", stdin);
            execvp("sh", argv.data());
            _exit(127);
        }
    }
    ~Background()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or -1 when it did not end in time.
    int wait(std::chrono::seconds limit)
    {
        int status = 0;
        bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended)
            return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class UploaderProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(UPLOADER_EXE))
            GTEST_SKIP() << "the Windows build did not make " << UPLOADER_EXE;
        if (auto why = PyFtpdServer::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        ftp_ = std::make_unique<PyFtpdServer>();
        local_ = fs::path(work_.path()) / "local";
        fs::create_directories(local_);
        baseName_ = "AcmeUp" + std::to_string(getpid()) +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        program_ = fs::path(work_.path()) / (baseName_ + ".exe");
        fs::copy_file(UPLOADER_EXE, program_);
    }
    void TearDown() override
    {
        if (!baseName_.empty())
            runWine({"reg", "delete", "HKCU\\SOFTWARE\\Quillmoth\\Sendalo\\" + baseName_, "/f"});
    }

    // Brands the copy as the installer would and records the installation for this user.
    void brand(const std::vector<std::pair<int, std::string>>& more = {})
    {
        const std::string passwordHex = Encrypt(ftp_->password(), prefEncrKey);
        ASSERT_FALSE(passwordHex.empty());
        std::vector<std::pair<int, std::string>> puts = {
            {110, utf16(applicationName_)}, {109, utf16("127.0.0.1")},
            {108, utf16(std::to_string(ftp_->port()))}, {111, utf16("/")},
            {112, utf16(ftp_->user())}, {113, utf16(passwordHex)},
            {236, int32(0)}, // no shell menu: the test prefix is shared
            {305, int32(0)}, {304, int32(1)}, {294, int32(0)},
        };
        puts.insert(puts.end(), more.begin(), more.end());
        std::vector<std::string> args = {PUT_RESOURCES_EXE, windowsPath(program_)};
        for (const auto& [id, data] : puts)
            args.push_back(std::to_string(id) + "=" + hex(data));
        Result written = runWine(args);
        ASSERT_EQ(written.status, 0) << written.output;
        Result record = runWine({"reg", "add", "HKCU\\SOFTWARE\\Quillmoth\\Sendalo\\" + baseName_ +
                                                   "\\Version_5.1.2.55", "/f"});
        ASSERT_EQ(record.status, 0) << record.output;
    }

    Result driver(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {WINDOW_DRIVER_EXE};
        command.insert(command.end(), args.begin(), args.end());
        return runWine(command);
    }
    std::string title(const std::string& suffix) const { return applicationName_ + suffix; }
    bool arrived(const std::string& name, const fs::path& local) const
    {
        fs::path remote = fs::path(ftp_->root()) / name;
        return fs::exists(remote) && readFile(remote.string()) == readFile(local.string());
    }
    std::string logText() const
    {
        // A first start puts the log beside the program, named after it.
        fs::path log = fs::path(work_.path()) / (baseName_ + ".log");
        return fs::exists(log) ? readFile(log.string()) : "";
    }
    // Every box the runs leave open ("<name> - Information") is answered with OK.
    void answerInformation()
    {
        Result r = driver({"click", title(" - Information"), std::to_string(kOk)});
        EXPECT_EQ(r.status, 0) << r.output;
    }

    TempDir work_{"uploader-program"};
    std::unique_ptr<PyFtpdServer> ftp_;
    fs::path local_;
    std::string baseName_;
    fs::path program_;
    std::string applicationName_ = "Acme Up";
};

TEST_F(UploaderProgramRun, TwoPathsArriveAndASecondStartIsHandedToTheRunningOne)
{
    brand();
    // A remote half of one file holds the first run at its replacement prompt, so the
    // second start certainly finds it busy.
    const std::string whole = randomBytes(300000, 3);
    writeFile((local_ / "held.bin").string(), whole);
    writeFile((local_ / "a b.txt").string(), "alpha with a blank\r\n");
    writeFile(ftp_->root() + "/held.bin", whole.substr(0, 1000));
    writeFile((local_ / "c.txt").string(), "gamma");
    writeFile((local_ / "d.bin").string(), randomBytes(70000, 5));

    Background first({program_.string(), windowsPath(local_ / "a b.txt"), windowsPath(local_ / "held.bin")});
    ASSERT_EQ(driver({"wait", title(" - Confirm file replacement"), "60000"}).status, 0)
        << driver({"list"}).output << logText();
    EXPECT_TRUE(arrived("a b.txt", local_ / "a b.txt"));

    // A second start with more paths hands them over and ends; an extra session takes them.
    Result second = runWine({program_.string(), windowsPath(local_ / "c.txt"), windowsPath(local_ / "d.bin")});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(driver({"wait", title(" - Session 1"), "30000"}).status, 0) << driver({"list"}).output;
    EXPECT_TRUE(waitFor([&] { return arrived("c.txt", local_ / "c.txt") && arrived("d.bin", local_ / "d.bin"); },
                        std::chrono::seconds(60)))
        << logText();
    answerInformation(); // the extra session's "completed" box

    // Overwrite at the prompt: the whole file replaces the half.
    ASSERT_EQ(driver({"click", title(" - Confirm file replacement"), std::to_string(kReplaceOverwrite)}).status, 0);
    EXPECT_TRUE(waitFor([&] { return arrived("held.bin", local_ / "held.bin"); }, std::chrono::seconds(60)))
        << logText();
    answerInformation();

    // Exit while an extra session exists asks; No lets everything end by itself.
    ASSERT_EQ(driver({"command", "Sendalo", applicationName_, "40005"}).status, 0);
    ASSERT_EQ(driver({"click", title(" - Information"), std::to_string(kNo)}).status, 0);
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0) << logText();
    const std::string log = logText();
    EXPECT_NE(log.find("[Start Sendalo (Acme Up) v5.1.2.55]"), std::string::npos) << log;
    EXPECT_NE(log.find("[Exit application]"), std::string::npos) << log;
}

} // namespace
