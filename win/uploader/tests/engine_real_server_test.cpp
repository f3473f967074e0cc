// The Windows Uploader's engine as its command line runs it under Wine, against real
// servers on loopback: pyftpdlib and proftpd for the uploads, aiosmtpd for the e-mail;
// what arrives is read with unzip and lsar.
#include "real_servers.h"

#include "wine_programs.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using namespace wine_programs;

namespace {

// GoogleTest builds a new fixture for each test, so local_ and log_ are set afresh every time. Two
// engine runs inside one test share the log path, and nothing here removes the file between them.
class EngineRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps GoogleTest from running the test body, so no test reaches
        // engine() with local_ and log_ still unset.
        if (!fs::exists(UPLOADER_ENGINE_EXE))
            GTEST_SKIP() << "the Windows build did not make " << UPLOADER_ENGINE_EXE;
        local_ = fs::path(work_.path()) / "local";
        fs::create_directories(local_);
        log_ = fs::path(work_.path()) / "Uploader.log";
    }

    // Runs uploader-engine.exe with the server's address and account and `extra`; the
    // password goes in on standard input.
    Result engine(uint16_t port, const std::string& user, const std::string& password,
                  const std::vector<std::string>& extra, const std::vector<fs::path>& paths)
    {
        // The file lies beside local_, not in it, so it never becomes part of an uploaded tree. It
        // is written again for every run, which lets one test use different passwords.
        fs::path input = fs::path(work_.path()) / "stdin.txt";
        // The line feed ends the password's line; mode 0600 leaves the file to its owner alone.
        writeFile(input.string(), password + "\n", 0600);
        // --secret carries only the setting's name, which keeps the password out of the argument
        // list. With destinationPath=/ the uploads land directly in the server's root, and that is
        // why the tests look for root + "/" + name. The log path has to be in Windows form because
        // the program that opens it runs under Wine.
        std::vector<std::string> args = {UPLOADER_ENGINE_EXE, "--set", "host=127.0.0.1",
                                         "--set", "port=" + std::to_string(port),
                                         "--set", "login=" + user,
                                         "--secret", "password",
                                         "--set", "destinationPath=/",
                                         "--set", "logFilePath=" + windowsPath(log_),
                                         "--set", "successMessage=0",
                                         "--set", "proxyAuto=0", "--set", "proxyNone=1"};
        args.insert(args.end(), extra.begin(), extra.end());
        // Paths come last and keep the caller's order; the deletion test depends on that order to
        // know what was uploaded before the stop.
        for (const fs::path& path : paths)
            args.push_back(windowsPath(path));
        return runWine(args, input.string());
    }

    // Makes four files and three folders below local_: a.txt, big.bin, sub/b.txt and
    // sub/deeper/c.bin, then sub, sub/deeper and sub/empty. These are the 7 items expected in the
    // log, so a change here must change that count too.
    void makeTree()
    {
        // The CR LF would expose a transfer that translates line ends.
        writeFile((local_ / "a.txt").string(), "alpha\r\n");
        writeFile((local_ / "big.bin").string(), randomBytes(1500000, 7));
        fs::create_directories(local_ / "sub" / "deeper");
        // With no file inside, this folder reaches the server only if the engine creates folders
        // for their own sake.
        fs::create_directories(local_ / "sub" / "empty");
        writeFile((local_ / "sub" / "b.txt").string(), "beta");
        writeFile((local_ / "sub" / "deeper" / "c.bin").string(), randomBytes(70000, 9));
    }
    // Names just the three top entries; what lies below sub has to be found by the engine itself.
    std::vector<fs::path> treePaths() const
    {
        return {local_ / "a.txt", local_ / "big.bin", local_ / "sub"};
    }
    // A missing log reads as empty text, so a search for an expected line fails with a normal
    // message. A check that something is absent would pass on an empty log, so it needs another
    // check that the log has content.
    std::string logText() const { return fs::exists(log_) ? readFile(log_.string()) : ""; }

    TempDir work_{"engine-run"};
    fs::path local_;
    fs::path log_;
};

TEST_F(EngineRun, TreeArrivesByteForByteOnPyftpdlibAndProftpd)
{
    makeTree();
    int serversTried = 0;
    // Round 0 is pyftpdlib and round 1 is proftpd. A server that can't run is passed over before
    // serversTried is raised, so the other one still gets its round.
    for (int server = 0; server < 2; ++server) {
        // Declared inside the loop, so a round's server is destroyed before the next round begins.
        std::unique_ptr<RealServer> owner;
        std::string root, user, password;
        if (server == 0) {
            if (!PyFtpdServer::skipReason().empty())
                continue;
            auto ftp = std::make_unique<PyFtpdServer>();
            // Root and account are read from the concrete type before the move, since ftp is null
            // afterwards; port() and log() are then reached through the base pointer.
            root = ftp->root(), user = ftp->user(), password = ftp->password();
            owner = std::move(ftp);
        } else {
            if (!ProftpdServer::skipReason().empty())
                continue;
            auto ftp = std::make_unique<ProftpdServer>();
            root = ftp->root(), user = ftp->user(), password = ftp->password();
            owner = std::move(ftp);
        }
        SCOPED_TRACE(server == 0 ? "pyftpdlib" : "proftpd");
        ++serversTried;
        Result r = engine(owner->port(), user, password, {}, treePaths());
        EXPECT_EQ(r.status, 0) << r.output << "\n" << owner->log();
        for (const char* name : {"a.txt", "big.bin", "sub/b.txt", "sub/deeper/c.bin"})
            EXPECT_EQ(readFile(root + "/" + name), readFile((local_ / name).string())) << name;
        EXPECT_TRUE(fs::is_directory(root + "/sub/empty"));
        // Folders count as items: 4 files + 3 folders = 7.
        EXPECT_NE(logText().find("Uploading has ended (uploaded 7 items of 7 items)"), std::string::npos)
            << logText();
        EXPECT_NE(logText().find("[Info]  [Start Sendalo (uploader-engine) v5.1.2.55]"), std::string::npos);
        EXPECT_NE(logText().find("[Info]  [Exit application]\r\n\r\n"), std::string::npos);
    }
    // The test is skipped only if both rounds were passed over; one server is enough for a result.
    if (serversTried == 0)
        GTEST_SKIP() << "neither pyftpdlib nor proftpd can run here";
}

TEST_F(EngineRun, ZipPerFileAndAllInOneAreReadByUnzipAndLsar)
{
    if (auto why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    makeTree();
    PyFtpdServer ftp;
    Result r = engine(ftp.port(), ftp.user(), ftp.password(),
                      {"--set", "sendCompressed=1", "--set", "compressionLevelIndex=3"}, treePaths());
    // Stops here on failure, as the archive checks below would only repeat the same error for
    // every file.
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* name : {"a.txt", "big.bin", "sub/b.txt", "sub/deeper/c.bin"}) {
        std::string zip = ftp.root() + "/" + name + ".zip";
        ASSERT_TRUE(fs::exists(zip)) << zip;
        // Two unrelated readers test the archive, so one that only a single tool accepts still
        // fails.
        EXPECT_EQ(runShell("unzip -tq " + shellQuoted(zip)).status, 0) << zip;
        EXPECT_EQ(runShell("lsar -t " + shellQuoted(zip)).status, 0) << zip;
        // An archive for one file stores the bare file name: sub/deeper/c.bin.zip holds the entry
        // c.bin, without its folders.
        std::string entry = fs::path(name).filename().string();
        // unzip -p writes only the entry's bytes to standard output, so the output can be compared
        // directly with the local file.
        EXPECT_EQ(runShell("unzip -p " + shellQuoted(zip) + " " + shellQuoted(entry)).output,
                  readFile((local_ / name).string()));
    }

    // A second server with its own root keeps the archives of the first run out of the checks that
    // follow.
    PyFtpdServer second;
    r = engine(second.port(), second.user(), second.password(),
               {"--set", "sendCompressed=1", "--set", "allInOneArchive=1", "--archive-name", "bundle"},
               treePaths());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string bundle = second.root() + "/bundle.zip";
    ASSERT_TRUE(fs::exists(bundle)) << runShell("ls -lR " + shellQuoted(second.root())).output;
    EXPECT_EQ(runShell("unzip -tq " + shellQuoted(bundle)).status, 0);
    EXPECT_EQ(runShell("lsar -t " + shellQuoted(bundle)).status, 0);
    // In the common archive the entries keep their relative path, such as sub/b.txt, unlike the
    // bare names above.
    for (const char* name : {"a.txt", "big.bin", "sub/b.txt", "sub/deeper/c.bin"})
        EXPECT_EQ(runShell("unzip -p " + shellQuoted(bundle) + " " + shellQuoted(name)).output,
                  readFile((local_ / name).string()))
            << name;
    // The file must be in the bundle only, not uploaded loose as well.
    EXPECT_FALSE(fs::exists(second.root() + "/a.txt"));
}

TEST_F(EngineRun, ResumeCompletesAHalfFileWithAppe)
{
    if (auto why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    std::string data = randomBytes(900000, 3);
    writeFile((local_ / "half.bin").string(), data);
    PyFtpdServer ftp;
    // The server gets the first 400000 of 900000 bytes. It must be a true prefix of data, or the
    // appended 500000 bytes could not complete it to an equal file.
    writeFile(ftp.root() + "/half.bin", data.substr(0, 400000));
    Result r = engine(ftp.port(), ftp.user(), ftp.password(),
                      {"--set", "resumeUpload=1", "--on-exists=resume", "--log-level", "3"},
                      {local_ / "half.bin"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(ftp.root() + "/half.bin"), data);
    // Equal content alone would also result from sending the whole file again; the APPE command
    // shows that the rest was appended.
    EXPECT_NE(logText().find("APPE half.bin"), std::string::npos) << logText();
    // The size logged is that of the whole file, 900000, not of the 500000 bytes that were left.
    EXPECT_NE(logText().find("File data on size 900000 bytes has been uploaded"), std::string::npos);
}

TEST_F(EngineRun, StopWithDeletionRemovesOnlyWhatThisRunCreated)
{
    if (auto why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    PyFtpdServer ftp;
    // On the server before the run: a folder with a file that the run will meet.
    fs::create_directories(ftp.root() + "/keep");
    // The text differs from the local old.txt, so an overwrite would be noticed.
    writeFile(ftp.root() + "/keep/old.txt", "the server's own copy");
    writeFile(ftp.root() + "/keep/other.txt", "untouched");
    // An empty folder that existed before: emptied again by the deletion, it must stay.
    fs::create_directories(ftp.root() + "/was-empty");
    fs::create_directories(local_ / "was-empty");
    writeFile((local_ / "was-empty" / "n.txt").string(), "n");
    writeFile((local_ / "a.txt").string(), "alpha");
    fs::create_directories(local_ / "made");
    writeFile((local_ / "made" / "x.txt").string(), "x");
    fs::create_directories(local_ / "keep");
    writeFile((local_ / "keep" / "new.txt").string(), "new");
    writeFile((local_ / "keep" / "old.txt").string(), "the local copy");

    // Files go first, then folders in order: a.txt, made/, made/x.txt, was-empty/,
    // was-empty/n.txt, keep/, keep/new.txt and then keep/old.txt exists: the answer is
    // Abort, then Yes to deleting.
    Result r = engine(ftp.port(), ftp.user(), ftp.password(),
                      {"--on-exists=abort", "--on-stop=yes"},
                      {local_ / "a.txt", local_ / "made", local_ / "was-empty", local_ / "keep"});
    // A run stopped by Abort ends with status 1, whichever answer is given about deleting; the
    // second run below expects the same.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(fs::exists(ftp.root() + "/a.txt")) << r.output;
    EXPECT_FALSE(fs::exists(ftp.root() + "/made")) << r.output;
    EXPECT_FALSE(fs::exists(ftp.root() + "/keep/new.txt")) << r.output;
    EXPECT_TRUE(fs::is_directory(ftp.root() + "/keep"));
    EXPECT_FALSE(fs::exists(ftp.root() + "/was-empty/n.txt")) << r.output;
    // The folder is empty at this point just like one the run made, so emptiness can't be the
    // ground for removing it.
    EXPECT_TRUE(fs::is_directory(ftp.root() + "/was-empty")) << r.output;
    EXPECT_EQ(readFile(ftp.root() + "/keep/old.txt"), "the server's own copy");
    EXPECT_EQ(readFile(ftp.root() + "/keep/other.txt"), "untouched");
    EXPECT_NE(logText().find("Folder \"made\" has been deleted"), std::string::npos) << logText();

    // "No": what arrived stays.
    PyFtpdServer second;
    fs::create_directories(second.root() + "/keep");
    writeFile(second.root() + "/keep/old.txt", "the server's own copy");
    // The same stop with the other answer: a.txt and made/x.txt were sent before keep/old.txt was
    // met, and both must remain.
    r = engine(second.port(), second.user(), second.password(), {"--on-exists=abort", "--on-stop=no"},
               {local_ / "a.txt", local_ / "made", local_ / "keep"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(readFile(second.root() + "/a.txt"), "alpha");
    EXPECT_EQ(readFile(second.root() + "/made/x.txt"), "x");
    EXPECT_EQ(readFile(second.root() + "/keep/old.txt"), "the server's own copy");
}

TEST_F(EngineRun, NotificationGoesToEachAddress)
{
    if (auto why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    if (auto why = AiosmtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    writeFile((local_ / "a.txt").string(), "alpha");
    PyFtpdServer ftp;
    AiosmtpdServer smtp;
    // The address list mixes a semicolon, a blank and a comma at its end; it must give two
    // recipients, with no empty third one.
    Result r = engine(ftp.port(), ftp.user(), ftp.password(),
                      {"--set", "sendMail=1", "--set", "mailTo=one@example.com; two@example.com,",
                       "--set", "mailFrom=uploader@example.com", "--set", "mailSubject=New upload",
                       "--set", "mailMessage=Files have arrived.", "--set", "smtpServer=127.0.0.1",
                       "--set", "smtpPort=" + std::to_string(smtp.port())},
                      {local_ / "a.txt"});
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(smtp.waitForMessages(2)) << r.output << logText();
    std::vector<ReceivedMail> mails = smtp.messages();
    // Must hold before mails[0] and mails[1] are read. Each message has a single recipient, in the
    // order of the list.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"one@example.com"});
    EXPECT_EQ(mails[1].to, std::vector<std::string>{"two@example.com"});
    EXPECT_NE(mails[0].data.find("Files have arrived."), std::string::npos);
    EXPECT_NE(logText().find("Notification message has been sent to email two@example.com"),
              std::string::npos);
}

TEST_F(EngineRun, BadSettingsAndRefusedLoginAreClearErrors)
{
    if (auto why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    writeFile((local_ / "a.txt").string(), "alpha");
    PyFtpdServer ftp;
    Result r = engine(ftp.port(), ftp.user(), "wrong-password", {}, {local_ / "a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("invalid username or password"), std::string::npos) << r.output;
    EXPECT_NE(logText().find("[Error]"), std::string::npos);
    EXPECT_NE(logText().find("Invalid username or password"), std::string::npos) << logText();
    EXPECT_FALSE(fs::exists(ftp.root() + "/a.txt"));
    // Means something only because the checks above have shown that the log was written.
    EXPECT_EQ(logText().find("wrong-password"), std::string::npos) << "the password was logged";

    // The password is right this time, so status 2 comes from the unknown setting; the refused
    // login gave 1.
    r = engine(ftp.port(), ftp.user(), ftp.password(), {"--set", "nosuchfield=1"}, {local_ / "a.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("there is no setting \"nosuchfield\""), std::string::npos) << r.output;
}

} // namespace
