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

#include <algorithm>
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
constexpr int kReplaceAll = 2013, kReplaceOverwrite = 2014, kReplaceSkip = 2015,
              kReplaceResume = 2016;
// The progress window.
constexpr int kProgressFile = 1005, kProgressServerLabel = 1008;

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
            for (const char* hive : {"HKCU", "HKLM"})
                runWine({"reg", "delete", std::string(hive) + "\\SOFTWARE\\Quillmoth\\Sendalo\\" + baseName_, "/f"});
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
        for (const auto& [id, data] : more) {
            auto same = std::find_if(puts.begin(), puts.end(), [id = id](const auto& p) { return p.first == id; });
            if (same != puts.end())
                same->second = data;
            else
                puts.emplace_back(id, data);
        }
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
    // Of this process: tests running beside it in the same prefix have windows of their own.
    std::string applicationName_ = "Acme Up " + std::to_string(getpid());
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
    EXPECT_NE(log.find("[Start Sendalo (" + applicationName_ + ") v5.1.2.55]"), std::string::npos) << log;
    EXPECT_NE(log.find("[Exit application]"), std::string::npos) << log;
}

TEST_F(UploaderProgramRun, ResumeForAllCompletesEveryHalfFileAfterOnePrompt)
{
    brand({{307, int32(1)}}); // resume on
    const std::string x = randomBytes(300000, 11), y = randomBytes(200000, 12);
    writeFile((local_ / "x.bin").string(), x);
    writeFile((local_ / "y.bin").string(), y);
    writeFile(ftp_->root() + "/x.bin", x.substr(0, 1000));
    writeFile(ftp_->root() + "/y.bin", y.substr(0, 150000));

    Background run({program_.string(), windowsPath(local_ / "x.bin"), windowsPath(local_ / "y.bin")});
    ASSERT_EQ(driver({"wait", title(" - Confirm file replacement"), "60000"}).status, 0) << logText();
    ASSERT_EQ(driver({"check", title(" - Confirm file replacement"), std::to_string(kReplaceAll), "1"}).status, 0);
    ASSERT_EQ(driver({"click", title(" - Confirm file replacement"), std::to_string(kReplaceResume)}).status, 0);
    // One answer for both: the second file never asks.
    EXPECT_TRUE(waitFor([&] { return arrived("x.bin", local_ / "x.bin") && arrived("y.bin", local_ / "y.bin"); },
                        std::chrono::seconds(60)))
        << logText();
    answerInformation();
    ASSERT_EQ(driver({"command", "Sendalo", applicationName_, "40005"}).status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << logText();
    EXPECT_NE(logText().find("Uploading has ended (uploaded 2 items of 2 items)"), std::string::npos)
        << logText();
}

TEST_F(UploaderProgramRun, ExitDuringAnUploadAsksAndNoKeepsWhatTheServerHad)
{
    brand();
    const std::string whole = randomBytes(3000000, 21);
    writeFile((local_ / "held.bin").string(), whole);
    writeFile(ftp_->root() + "/held.bin", whole.substr(0, 500));

    Background run({program_.string(), windowsPath(local_ / "held.bin")});
    ASSERT_EQ(driver({"wait", title(" - Confirm file replacement"), "60000"}).status, 0) << logText();
    // Exit while the job runs: "abort and quit?" Yes stops the upload...
    ASSERT_EQ(driver({"command", "Sendalo", applicationName_, "40005"}).status, 0);
    Result quit = driver({"message", title(" - Information")});
    EXPECT_NE(quit.output.find("Do you want to quit " + applicationName_ + "?"), std::string::npos)
        << quit.output;
    ASSERT_EQ(driver({"click", title(" - Information"), std::to_string(kYes)}).status, 0);
    // ...the prompt still waiting for its answer is answered, and the job stops before it
    // sends and asks whether to delete what it uploaded: No.
    ASSERT_EQ(driver({"click", title(" - Confirm file replacement"), std::to_string(kReplaceOverwrite)}).status, 0);
    Result stop = driver({"message", title(" - Information")});
    EXPECT_NE(stop.output.find("delete"), std::string::npos)
        << stop.output << driver({"controls", title(" - Information")}).output;
    ASSERT_EQ(driver({"click", title(" - Information"), std::to_string(kNo)}).status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << logText() << driver({"list"}).output;
    EXPECT_EQ(readFile(ftp_->root() + "/held.bin"), whole.substr(0, 500));
    EXPECT_NE(logText().find("[Exit application]"), std::string::npos) << logText();
}

TEST_F(UploaderProgramRun, HostilePipeInputIsSurvivedAndALongListIsTakenOnce)
{
    brand();
    writeFile((local_ / "one.txt").string(), "just one");
    writeFile((local_ / "two.txt").string(), "and two");
    Background run({program_.string()});
    ASSERT_EQ(driver({"wait", "@#32770@" + applicationName_, "60000"}).status, 0) << logText();
    const std::string pipe = baseName_ + "_5.1.2.55";
    auto send = [&](const std::string& name, const std::string& bytes) {
        const fs::path file = fs::path(work_.path()) / name;
        writeFile(file.string(), bytes);
        return driver({"pipe", pipe, windowsPath(file)}).status;
    };
    auto uploadsStarted = [&] {
        std::size_t count = 0;
        const std::string log = logText();
        for (std::size_t at = log.find("Uploading has started (total items: 1)"); at != std::string::npos;
             at = log.find("Uploading has started (total items: 1)", at + 1))
            ++count;
        return count;
    };

    // A client that sends nothing, then one whose last byte is half a character: the
    // half is dropped and the path before it still arrives.
    EXPECT_EQ(send("none.bin", ""), 0);
    EXPECT_EQ(send("odd.bin", utf16(windowsPath(local_ / "one.txt"), false) + "\x7f"), 0);
    EXPECT_TRUE(waitFor([&] { return arrived("one.txt", local_ / "one.txt"); }, std::chrono::seconds(60)))
        << logText();
    answerInformation();

    // 10,000 entries naming one file: it is taken once, by the idle main session.
    std::string list;
    for (int i = 0; i < 10000; ++i)
        list += utf16(windowsPath(local_ / "two.txt"), false) + utf16("\n", false);
    EXPECT_EQ(send("many.bin", list), 0);
    EXPECT_TRUE(waitFor([&] { return arrived("two.txt", local_ / "two.txt"); }, std::chrono::seconds(60)))
        << logText();
    answerInformation();
    EXPECT_EQ(uploadsStarted(), 2u) << logText();
    EXPECT_EQ(logText().find("[Session 1]"), std::string::npos) << logText();

    // A second start without paths: the running one says so.
    Result second = runWine({program_.string()});
    EXPECT_EQ(second.status, 0) << second.output;
    Result running = driver({"message", title(" - Information")});
    EXPECT_NE(running.output.find(applicationName_ + " is already running!"), std::string::npos)
        << running.output;
    answerInformation();

    ASSERT_EQ(driver({"command", "Sendalo", applicationName_, "40005"}).status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << logText();
}

TEST_F(UploaderProgramRun, GermanInterfaceShowsGermanTexts)
{
    brand({{246, int32(2)}});
    Background run({program_.string()});
    const std::string progress = "@#32770@" + applicationName_;
    ASSERT_EQ(driver({"wait", progress, "60000"}).status, 0) << logText();
    Result label = driver({"text", progress, std::to_string(kProgressServerLabel)});
    EXPECT_EQ(label.output, "Verbunden mit:\n") << label.output;
    Result idle = driver({"text", progress, std::to_string(kProgressFile)});
    EXPECT_EQ(idle.output, "Warte auf Dateien\n") << idle.output;
    ASSERT_EQ(driver({"command", "Sendalo", applicationName_, "40005"}).status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << logText();
}

TEST_F(UploaderProgramRun, ContextMenuHandsTheSelectionToTheRunningUploader)
{
    brand({{236, int32(1)}}); // the shell menu on: the program installs the extension
    for (const char* name : {"m1.txt", "m2.txt", "m 3.txt"})
        writeFile((local_ / name).string(), std::string("menu ") + name);
    Background run({program_.string()});
    ASSERT_EQ(driver({"wait", "@#32770@" + applicationName_, "60000"}).status, 0) << logText();

    // Installed and registered in the system folder, listed as this uploader's entry.
    Result registered = runWine({"reg", "query",
                                 "HKCR\\CLSID\\{CBEA91A1-EDAA-480b-9836-8C26AA67769A}\\InprocServer32"});
    EXPECT_NE(registered.output.find("UploaderShellFTP.dll"), std::string::npos) << registered.output;
    EXPECT_NE(registered.output.find("Apartment"), std::string::npos) << registered.output;
    Result flag = runWine({"reg", "query", "HKLM\\SOFTWARE\\Quillmoth\\Sendalo\\" + baseName_,
                           "/v", "ShellContextMenu"});
    EXPECT_NE(flag.output.find("REG_BINARY    01"), std::string::npos) << flag.output;

    // Explorer's part: three items selected, this uploader chosen from the submenu. The
    // extension starts a second copy with "-p:", which hands the paths on to this one.
    Result menu = runWine({SHELL_MENU_HOST_EXE, baseName_, windowsPath(local_ / "m1.txt"),
                           windowsPath(local_ / "m2.txt"), windowsPath(local_ / "m 3.txt")});
    EXPECT_EQ(menu.status, 0) << menu.output;
    EXPECT_NE(menu.output.find("Upload  (3 files)"), std::string::npos) << menu.output;
    EXPECT_TRUE(waitFor([&] {
        return arrived("m1.txt", local_ / "m1.txt") && arrived("m2.txt", local_ / "m2.txt") &&
               arrived("m 3.txt", local_ / "m 3.txt");
    }, std::chrono::seconds(60))) << logText();
    answerInformation();
    EXPECT_NE(logText().find("Uploading has started (total items: 3)"), std::string::npos) << logText();

    ASSERT_EQ(driver({"command", "Sendalo", applicationName_, "40005"}).status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0) << logText();
}

TEST_F(UploaderProgramRun, SecondStartWhileTheFirstIsClosingIsToldToTryLater)
{
    brand();
    const std::string whole = randomBytes(2000000, 31);
    writeFile((local_ / "held.bin").string(), whole);
    writeFile(ftp_->root() + "/held.bin", whole.substr(0, 700));
    writeFile((local_ / "late.txt").string(), "too late");

    Background first({program_.string(), windowsPath(local_ / "held.bin")});
    ASSERT_EQ(driver({"wait", title(" - Confirm file replacement"), "60000"}).status, 0) << logText();
    ASSERT_EQ(driver({"command", "Sendalo", applicationName_, "40005"}).status, 0);
    ASSERT_EQ(driver({"click", title(" - Information"), std::to_string(kYes)}).status, 0);

    // Quitting: the first no longer takes paths, so the second start cannot hand them over
    // and says so, rather than giving them to a program that is going away.
    Background second({program_.string(), windowsPath(local_ / "late.txt")});
    ASSERT_EQ(driver({"wait", title(" - Information"), "120000"}).status, 0) << driver({"list"}).output;
    Result told = driver({"message", title(" - Information")});
    EXPECT_NE(told.output.find("Please try later!"), std::string::npos) << told.output;
    answerInformation();
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0);

    ASSERT_EQ(driver({"click", title(" - Confirm file replacement"), std::to_string(kReplaceOverwrite)}).status, 0);
    ASSERT_EQ(driver({"click", title(" - Information"), std::to_string(kNo)}).status, 0);
    EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0) << logText();
    EXPECT_FALSE(fs::exists(ftp_->root() + "/late.txt"));
}

} // namespace
