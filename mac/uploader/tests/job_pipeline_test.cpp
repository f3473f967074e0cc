// Whole jobs against real FTP servers on loopback, with the user's answers scripted:
// folders, forks, compression of the job and per file (zip and StuffIt, read back with
// unzip and lsar), comments files, name clashes, stop with delete, a proxy login and the
// e-mail notification; and stops that come while the job waits on a silent server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "job_controller.h"
#include "job_test_support.h"
#include "mac_file.h"
#include "real_servers.h"
#include "scripted_ftp_server.h"
#include "scripted_proxy.h"
#include "scripted_smtp_server.h"
#include "stuffit_archiver.h"
#include "stuffit_framework_wrapper.h"

namespace fs = std::filesystem;
using namespace job_test;
using namespace sendalo::fixtures;

namespace {

// A file that is missing or cannot be opened gives an empty string, so a comparison with the
// non-empty local file fails instead of throwing.
std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders and replaces earlier content. The stream is a temporary that closes at
// the end of its statement, so the bytes are written out when the function returns.
void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that do not compress: an archive of them is larger than they are.
std::string noise(std::size_t size)
{
    // The fixed seed gives the same bytes in each run, so the archive sizes that follow from them
    // do not vary.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// As 131 and 251 share no factor, 251 consecutive bytes differ from each other, and a block that
// is lost, doubled or shifted shows in a comparison. With seed 'f' (102) the first three bytes are
// 102, 233 and 113, the last because 262 % 251 is 11.
std::string pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 131) % 251);
    return bytes;
}

// The standard output of a command (a reader of what we wrote).
std::string run(const std::string& command)
{
    // Error output is joined to the standard output, so a tool that is missing or complains shows
    // up in the compared text. Tests that expect an exact output rely on this.
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Single quotes keep the shell from interpreting spaces and special characters. A path that itself
// contains a single quote would end the quoting early.
std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// A temporary folder with a unique name that is removed with its whole content when the object
// goes, also when an assertion ends the test early.
class LocalFolder {
public:
    LocalFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "sendalo-job.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~LocalFolder() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The common starting point: compression, comments, mail and reloading are off, and each test
// switches on what it is about. The constructor gets an empty name, and the values that matter
// here are set one by one.
SendaloPreferences settingsFor(std::uint16_t port, const std::string& user,
                               const std::string& password)
{
    SendaloPreferences settings("");
    settings.setHostName("127.0.0.1");
    settings.setPort(std::to_string(port));
    settings.setUser(user);
    settings.setUserPassword(password);
    settings.setPath("/");
    // The tests without a proxy run with mode 1; the proxy test changes it to 2.
    settings.setProxyMode(1);
    // With this mode the scripted conversations further down see PASV before LIST and before STOR.
    settings.setTransferDataMode(2);
    settings.setPreserveResourceForks(true);
    settings.setCompressBeforeSending(false);
    settings.setCopyInstructions(false);
    settings.setSendEMailNotification(false);
    settings.setReloading(false);
    return settings;
}

// Runs jobs against a real server whose root is an ordinary local folder, so a test can put files
// there beforehand and read the results directly. Settings, window and job number are members
// because several tests run more than one job; they replace window_ between jobs to forget earlier
// answers and questions.
class JobPipeline : public ::testing::Test {
protected:
    // Runs after skipped tests too, where the variable may not have been set; unsetting it is
    // harmless then.
    void TearDown() override { unsetenv("TMPDIR"); }

    void SetUp() override
    {
        // Skipping here also keeps the test body from running, so the bodies can use server_
        // without checking it for null.
        std::string why = PyFtpdServer::skipReason();
        if (!why.empty())
            GTEST_SKIP() << why;
        server_ = std::make_unique<PyFtpdServer>();
        // The port is known only once the server runs, so the settings come after it.
        settings_ = settingsFor(server_->port(), server_->user(), server_->password());
        StuffitArchiver::setFrameworkPath(STUFFIT_FRAMEWORK);
        // Archives and comments files are made in a temporary folder of the test's own.
        fs::create_directories(temporary_.path() / "tmp");
        setenv("TMPDIR", (temporary_.path() / "tmp").c_str(), 1);
        // Items: folder A (f, B/g with a resource fork) and file h.
        writeBytes(local_ / "A/f", pattern(3000, 'f'));
        writeBytes(local_ / "A/B/g", pattern(100, 'g'));
        // This fork is 13 bytes long, a number that the size checks below rely on.
        ASSERT_TRUE(macfile::writeResourceFork((local_ / "A/B/g").string(), "resource fork"));
        writeBytes(local_ / "h", pattern(70000, 'h'));
    }

    // Runs a whole job on the calling thread with the settings as they stand now, so the window
    // and the server's folder can be inspected as soon as it returns. The job number grows with
    // each call.
    JobOutcome runJob(const std::vector<std::string>& paths)
    {
        return JobController::executeJob(paths, settings_, ++jobNumber_, &window_,
                                          [this](bool isAuto, const std::string& login,
                                                 const std::string& password) {
                                              // Kept as plain strings so that the proxy test can
                                              // compare kind, login and password in one go.
                                              savedLogins_.push_back(
                                                  {isAuto ? "auto" : "manual", login, password});
                                          });
    }

    // One folder and one file: the job has to scan the folder itself, and with two items it cannot
    // take an archive name from a single one.
    std::vector<std::string> items() const
    {
        return {(local_ / "A").string(), (local_ / "h").string()};
    }
    // Maps a name on the server to the local file behind it. This matches because the jobs upload
    // to "/".
    fs::path remote(const std::string& name) const { return fs::path(server_->root()) / name; }

    std::unique_ptr<PyFtpdServer> server_;
    SendaloPreferences settings_{""};
    LocalFolder local_;
    LocalFolder temporary_;
    ScriptedJobWindow window_;
    LogLines log_;
    unsigned jobNumber_ = 0;
    std::vector<std::vector<std::string>> savedLogins_;
};

} // namespace

TEST_F(JobPipeline, UploadsFoldersFilesAndResourceForksAndCompletes)
{
    // Keeps the first maximum shown while uploading, before the actual encoded sizes have
    // corrected it. Zero means that none has been seen yet.
    double plannedMaximum = 0;
    window_.onDisplay = [&](const JobDisplay& display) {
        if (display.status == jobtexts::kUploading && plannedMaximum == 0)
            plannedMaximum = display.progressMaximum;
    };
    JobOutcome outcome = runJob(items());
    ASSERT_TRUE(outcome.completed()) << outcome.errorName << "\n" << log_.all() << server_->log();
    EXPECT_EQ(readBytes(remote("A/f")), readBytes(local_ / "A/f"));
    EXPECT_EQ(readBytes(remote("h")), readBytes(local_ / "h"));
    // The server takes no Mac files: the file with a fork arrives MacBinary-encoded.
    EXPECT_FALSE(fs::exists(remote("A/B/g")));
    // lsar decodes the MacBinary file independently of the uploader, so the check does not rest on
    // the uploader's own code.
    std::string listing = run("lsar -L " + quoted(remote("A/B/g.bin")));
    EXPECT_NE(listing.find("13"), std::string::npos) << listing; // the fork's length

    EXPECT_EQ(window_.endAlerts, std::vector<std::string>{"Upload is complete."});
    EXPECT_TRUE(window_.asked.empty());
    EXPECT_EQ(outcome.status, jobtexts::kCompleted);
    std::vector<int> expected = {jobtexts::kConnecting, jobtexts::kAuthorising,
                                 jobtexts::kCheckingPath, jobtexts::kScanning,
                                 jobtexts::kUploading, jobtexts::kCompleted};
    // The starting status is left out of the comparison, so it does not matter whether or how
    // often the window showed it. The others must come in exactly this order, without repeats.
    std::vector<int> seen;
    for (int status : window_.statuses)
        if (status != jobtexts::kNew)
            seen.push_back(status);
    EXPECT_EQ(seen, expected);
    // f, then g's data, its fork and the 128-byte MacBinary header, then h: 73241 bytes. The
    // padding is not part of the plan yet.
    EXPECT_EQ(plannedMaximum, 3000 + 100 + 13 + 128 + 70000);
    // MacBinary pads both forks of g: the total grows to what was sent, and the bar ends there.
    EXPECT_EQ(window_.lastDisplay.progressMaximum, 3000 + 128 + 128 + 128 + 70000);
    // The padding adds 28 bytes to the data fork (100 to 128) and 115 to the resource fork (13 to
    // 128), so the total rises by 143 to 73384.
    EXPECT_EQ(window_.lastDisplay.progressValue, window_.lastDisplay.progressMaximum);
    EXPECT_TRUE(log_.contains("Start uploading to 127.0.0.1"));
    EXPECT_TRUE(log_.contains("Connecting to FTP server 127.0.0.1:" + std::to_string(server_->port()) +
                              " User: sendalo."));
    EXPECT_TRUE(log_.contains("PASS *HIDDEN*"));
    // Checked besides the masked PASS line, because the password could also appear elsewhere in
    // the log.
    EXPECT_FALSE(log_.contains(server_->password())) << "the password reached the log";
    EXPECT_TRUE(log_.contains("The session is completed successfully"));
}

// Numbers the job cannot use are said before anything is sent. The server's port plus
// 65536, cut to 16 bits, would reach the server itself.
TEST_F(JobPipeline, UnusableSettingsEndTheJobBeforeItConnects)
{
    struct Case {
        const char* key;
        std::string value;
    };
    // For a server on port 2121 the value would be 67657, and 67657 - 65536 is 2121 again. A job
    // that merely cut the number would thus connect and succeed, and the test would notice.
    const Case cases[] = {{"Port", std::to_string(server_->port() + 65536)},
                          {"Port", "abc"},
                          {"Log Limit", "0"},
                          {"Compression Level", "9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // The bad value goes in as text under its key, the way stored settings are loaded, and
        // into a fresh object, so that one case does not carry over into the next.
        SettingsDictionary values = settings_.preferencesItems();
        values[c.key] = c.value;
        SendaloPreferences settings("");
        settings.setPreferencesItems(values);
        window_ = ScriptedJobWindow();
        // Called directly, not through runJob, because runJob uses the fixture's valid settings.
        // The callback for saved logins is left out.
        JobOutcome outcome = JobController::executeJob(items(), settings, ++jobNumber_, &window_);
        EXPECT_EQ(outcome.errorName, "Invalid Settings");
        // The quoted key has to be in the reason, so that the user learns which setting to
        // correct.
        EXPECT_NE(outcome.reason.find("\"" + std::string(c.key) + "\""), std::string::npos)
            << outcome.reason;
        EXPECT_EQ(window_.endAlerts, std::vector<std::string>{"The settings cannot be used."});
        EXPECT_TRUE(log_.contains("The settings cannot be used: The setting \"" +
                                  std::string(c.key) + "\""))
            << log_.all();
        EXPECT_FALSE(fs::exists(remote("h")));
        EXPECT_FALSE(log_.contains("Connecting to FTP server"));
    }
}

TEST_F(JobPipeline, CompressesTheWholeJobIntoOneArchive)
{
    // Type 1 makes a zip archive and type 0 a StuffIt archive, each listed by a tool that can read
    // it.
    struct Case {
        int type;
        std::string proposed;
        std::string listCommand;
    } cases[] = {{1, "Archive.zip", "unzip -l "}, {0, "Archive.sit", "lsar "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        settings_.setCompressBeforeSending(true);
        settings_.setCompressAll(true);
        settings_.setCompressionType(c.type);
        settings_.setCompressionLevel(3);
        window_ = ScriptedJobWindow();
        JobOutcome outcome = runJob(items());
        ASSERT_TRUE(outcome.completed()) << outcome.errorName << "\n" << log_.all();
        // Two items have no name in common, so the job proposes "Archive" with the extension of
        // the type.
        ASSERT_EQ(window_.proposedNames, std::vector<std::string>{c.proposed});
        EXPECT_EQ(window_.nameTitles, std::vector<std::string>{"Enter archive file name:"});
        // The items travel inside the archive alone; a loose copy beside it would mean that they
        // were sent twice.
        EXPECT_FALSE(fs::exists(remote("A")));
        EXPECT_FALSE(fs::exists(remote("h")));
        std::string listing = run(c.listCommand + quoted(remote(c.proposed)));
        for (const char* entry : {"A/f", "A/B/g", "h"})
            EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;
        fs::remove(remote(c.proposed));
    }
    // A single item proposes its own name.
    window_ = ScriptedJobWindow();
    // Compression into one archive is still switched on from the loop; only the type has to go
    // back to zip.
    settings_.setCompressionType(1);
    ASSERT_TRUE(runJob({(local_ / "h").string()}).completed());
    EXPECT_EQ(window_.proposedNames, std::vector<std::string>{"h.zip"});
    // unzip -p writes the bare content of the entry, so the output can be compared byte for byte
    // with the local file.
    EXPECT_EQ(run("unzip -p " + quoted(remote("h.zip")) + " h"), readBytes(local_ / "h"));
}

TEST_F(JobPipeline, PerFileArchivesWithTheirCommentsBesideOrInside)
{
    settings_.setCompressBeforeSending(true);
    settings_.setCompressAll(false);
    settings_.setCompressionType(1);
    settings_.setCopyInstructions(true);
    settings_.setCommentForAll(false);
    // Type 0 makes a .csv comments file; the next test uses type 1 and gets .xml.
    settings_.setCommentFileType(0);
    window_.comment = "print on A4";

    settings_.setCommentInArchive(false);
    ASSERT_TRUE(runJob({(local_ / "h").string()}).completed()) << log_.all();
    EXPECT_EQ(run("unzip -p " + quoted(remote("h.zip")) + " h"), readBytes(local_ / "h"));
    std::string csv = readBytes(remote("h.csv"));
    EXPECT_TRUE(csv.starts_with("File name; File size (Bytes); Date created; User comment;\n"));
    // The creation date between size and comment differs from run to run, so the row is checked in
    // two pieces around it.
    EXPECT_NE(csv.find("h;70000;"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";print on A4;\n"), std::string::npos) << csv;
    // Without these removals the second job would meet a name clash on h.zip, and the check that
    // no h.csv lies beside the archive would find the old one.
    fs::remove(remote("h.zip"));
    fs::remove(remote("h.csv"));

    settings_.setCommentInArchive(true);
    window_ = ScriptedJobWindow();
    // The new window has lost the earlier comment, so it is set again, with another text that
    // cannot be confused with the first.
    window_.comment = "inside";
    ASSERT_TRUE(runJob({(local_ / "h").string()}).completed()) << log_.all();
    EXPECT_FALSE(fs::exists(remote("h.csv")));
    std::string inside = run("unzip -p " + quoted(remote("h.zip")) + " h.csv");
    EXPECT_NE(inside.find(";inside;\n"), std::string::npos) << inside;

    // No temporary archive or comments file is left behind.
    for (const auto& entry : fs::directory_iterator(temporary_.path() / "tmp"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(JobPipeline, OneCommentsFileForAllItems)
{
    settings_.setCopyInstructions(true);
    settings_.setCommentForAll(true);
    settings_.setCommentFileType(1);
    // Both characters have a meaning in XML. They must arrive as numeric references, 60 for "<"
    // and 38 for "&", or the file would not parse.
    window_.comment = "a<b&c";
    ASSERT_TRUE(runJob({(local_ / "A").string()}).completed()) << log_.all();
    EXPECT_EQ(window_.proposedNames, std::vector<std::string>{"A.xml"});
    EXPECT_EQ(window_.nameTitles, std::vector<std::string>{"Enter comments file name:"});
    std::string xml = readBytes(remote("A.xml"));
    EXPECT_NE(xml.find("<comment>a&#60;b&#38;c</comment>"), std::string::npos) << xml;
    // The size covers both forks and the MacBinary header without padding: 100 + 13 + 128 = 241.
    EXPECT_NE(xml.find("<name>g</name>\n<size>241</size>"), std::string::npos) << xml;
    // With --noout, xmllint prints nothing but errors, so empty output means that the file is
    // well-formed.
    EXPECT_EQ(run("xmllint --noout " + quoted(remote("A.xml"))), "");

    // Cancel in the comment panel stops the job.
    window_ = ScriptedJobWindow();
    window_.cancelComments = true;
    JobOutcome stopped = runJob({(local_ / "A").string()});
    EXPECT_EQ(stopped.errorName, "Job Is Stopped");
    // The user ended the job, so no alert has to tell them about it.
    EXPECT_TRUE(window_.endAlerts.empty());
}

TEST_F(JobPipeline, NameClashesReplaceForAllDontReplaceAndResume)
{
    writeBytes(local_ / "c1", pattern(5000, '1'));
    writeBytes(local_ / "c2", pattern(6000, '2'));
    writeBytes(remote("c1"), "old one");
    writeBytes(remote("c2"), "old two");
    std::vector<std::string> clashing = {(local_ / "c1").string(), (local_ / "c2").string()};

    // One scripted answer for each file that clashes. Without "apply to all", the first answer
    // must not settle the second question.
    window_.answers = {{alertcode::DontReplace}, {alertcode::DontReplace}};
    ASSERT_TRUE(runJob(clashing).completed());
    EXPECT_EQ(readBytes(remote("c1")), "old one");
    EXPECT_EQ(readBytes(remote("c2")), "old two");
    ASSERT_EQ(window_.asked.size(), 2u);
    EXPECT_EQ(window_.asked[0], "File \"c1\" already exists in this location.  Do you want to "
                                "replace it with the one you are uploading?");

    // Replace with apply to all: asked once, both replaced.
    window_ = ScriptedJobWindow();
    window_.answers = {{alertcode::Replace, true}};
    ASSERT_TRUE(runJob(clashing).completed());
    EXPECT_EQ(window_.asked.size(), 1u);
    EXPECT_EQ(readBytes(remote("c1")), readBytes(local_ / "c1"));
    EXPECT_EQ(readBytes(remote("c2")), readBytes(local_ / "c2"));

    // Resume: a partial copy is completed; a complete one is counted and not sent again.
    settings_.setReloading(true);
    // Resuming depends on the remote part being a true beginning of the file: its first 1234 bytes
    // are there, and 3766 are left to send.
    std::string whole = readBytes(local_ / "c1");
    writeBytes(remote("c1"), whole.substr(0, 1234));
    // The content of c2 would be the same after a second upload; the unchanged modification time
    // is what shows that it was not written again.
    auto before = fs::last_write_time(remote("c2"));
    window_ = ScriptedJobWindow();
    window_.answers = {{alertcode::Resume}, {alertcode::Resume}};
    ASSERT_TRUE(runJob(clashing).completed()) << log_.all();
    EXPECT_EQ(readBytes(remote("c1")), whole);
    EXPECT_EQ(fs::last_write_time(remote("c2")), before);
    // Bytes that were already on the server count as done, so the bar reaches 11000 although fewer
    // were sent.
    EXPECT_EQ(window_.lastDisplay.progressValue, 5000 + 6000);
}

TEST_F(JobPipeline, StopWithDeleteRemovesOnlyWhatTheJobCreated)
{
    // The folder exists on both sides before the job, so the job adds x to it but has not created
    // it. That is the difference the deletion has to respect.
    writeBytes(remote("Existing/old.txt"), "was here before");
    writeBytes(local_ / "Existing/x", pattern(4000, 'x'));
    writeBytes(local_ / "New/z", pattern(400000, 'z'));
    window_.onDisplay = [this](const JobDisplay& display) {
        // Stop as the last file begins; the first chunk's check asks.
        if (display.status == jobtexts::kUploading && display.itemName == "z" && window_.job)
            window_.job->stop();
    };
    window_.answers = {{alertcode::Delete}};
    // "Existing" goes first, so x has already been uploaded when the stop arrives and there is a
    // finished file to delete as well as the unfinished z.
    JobOutcome outcome = runJob({(local_ / "Existing").string(), (local_ / "New").string()});
    EXPECT_EQ(outcome.errorName, "Job Is Stopped");
    ASSERT_EQ(window_.asked.size(), 1u);
    EXPECT_EQ(window_.asked[0],
              "Abort uploading...  Do you want to delete the files and folders already uploaded?");
    EXPECT_EQ(readBytes(remote("Existing/old.txt")), "was here before");
    // x was sent completely before the stop and is still removed, because this job created it.
    EXPECT_FALSE(fs::exists(remote("Existing/x")));
    EXPECT_FALSE(fs::exists(remote("New"))) << "a folder the job made is removed";
    EXPECT_TRUE(log_.contains("Transfer failed."));
}

TEST_F(JobPipeline, RefusedLoginAndCancelledNamePanelEndTheJobStopped)
{
    // The wrong password makes the server refuse the login, and the scripted Stop answers the
    // question that follows.
    settings_.setUserPassword("wrong");
    window_.answers = {{alertcode::Stop}};
    JobOutcome refused = runJob({(local_ / "h").string()});
    EXPECT_EQ(refused.errorName, "Job Is Stopped");
    ASSERT_EQ(window_.asked.size(), 1u);
    EXPECT_EQ(window_.asked[0], "Transfer failed: You have entered an invalid username or password.");
    EXPECT_TRUE(log_.contains("Authorization is failed."));

    // Brings back the right password, so that the second job gets as far as the panel for the
    // archive name.
    settings_ = settingsFor(server_->port(), server_->user(), server_->password());
    settings_.setCompressBeforeSending(true);
    settings_.setCompressAll(true);
    window_ = ScriptedJobWindow();
    window_.stopAtNamePanel = true;
    JobOutcome cancelled = runJob(items());
    EXPECT_EQ(cancelled.errorName, "Job Is Stopped");
    EXPECT_TRUE(window_.endAlerts.empty());
    // Checked once for both jobs: neither the refused one nor the cancelled one may leave anything
    // on the server.
    EXPECT_TRUE(fs::is_empty(server_->root()));
}

TEST_F(JobPipeline, ProxyLoginAfter407IsAskedUsedAndSaved)
{
    using sendalo::peers::ScriptedProxy;
    // The first request is turned away and the following ones are let through. A job that sends
    // one file opens a control connection and two data connections, one for the listing and one
    // for the upload, which accounts for the three granted here.
    ScriptedProxy proxy({
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n\r\n"},
        {"HTTP/1.1 200 Connection established\r\n\r\n"},
        {"HTTP/1.1 200 Connection established\r\n\r\n"},
        {"HTTP/1.1 200 Connection established\r\n\r\n"},
    });
    settings_.setProxyMode(2);
    settings_.setProxyServerName("127.0.0.1");
    settings_.setProxyServerPort(std::to_string(proxy.port()));
    settings_.setProxyUserName("stored");
    window_.proxyLogin = "user2";
    window_.proxyPassword = "pw2";
    window_.saveProxyPassword = true;
    ASSERT_TRUE(runJob({(local_ / "h").string()}).completed()) << log_.all();
    // One panel for the whole job: the login that was typed in has to be kept for the data
    // connections, or each of them would ask again.
    EXPECT_EQ(window_.proxyPanels, 1);
    EXPECT_EQ(window_.proxyLoginShown, "stored");
    ASSERT_GE(proxy.heads().size(), 2u);
    // The text after "Basic" is the Base64 form of "user2:pw2", so the request carries the login
    // that was entered and not the stored one.
    EXPECT_NE(proxy.heads()[1].find("Proxy-Authorization: Basic dXNlcjI6cHcy"), std::string::npos)
        << proxy.heads()[1];
    // "manual" stands for a false isAuto, as recorded in runJob.
    EXPECT_EQ(savedLogins_, (std::vector<std::vector<std::string>>{{"manual", "user2", "pw2"}}));
    EXPECT_EQ(readBytes(remote("h")), readBytes(local_ / "h"));
}

TEST_F(JobPipeline, MailGoesToEachAddressAndAnEmptyOneIsLoggedAsFailed)
{
    std::string why = AiosmtpdServer::skipReason();
    if (!why.empty())
        GTEST_SKIP() << why;
    AiosmtpdServer smtp;
    settings_.setSendEMailNotification(true);
    settings_.setMailServerName("127.0.0.1");
    settings_.setMailServerPort(std::to_string(smtp.port()));
    settings_.setMailServerUser(smtp.user());
    // Takes the password, whatever its name suggests; the user name goes in through
    // setMailServerUser.
    settings_.setMailServerLogin(smtp.password());
    settings_.setMessageFrom("uploader@example.org");
    settings_.setMessageSubject("New files");
    // In SMTP a line with a single dot ends the message, so the sender has to escape this one. The
    // check below wants it back as a single dot, with the line ends turned into CR LF and "End."
    // still there.
    settings_.setMessageBody("Files have arrived.\n.\nEnd.");
    // The last semicolon leaves an empty third address behind it. It must be logged as an error
    // without keeping the two real ones from getting their mail or the job from completing.
    settings_.setMessageDestinationAddresses("a@example.org;b@example.org;");
    ASSERT_TRUE(runJob({(local_ / "h").string()}).completed()) << log_.all();
    // The messages are collected by another party than the job, so the test waits for both before
    // it reads the list.
    ASSERT_TRUE(smtp.waitForMessages(2));
    auto mails = smtp.messages();
    ASSERT_EQ(mails.size(), 2u);
    // Separate messages with one recipient each, so the recipients do not see each other's
    // addresses.
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"a@example.org"});
    EXPECT_EQ(mails[1].to, std::vector<std::string>{"b@example.org"});
    EXPECT_NE(mails[0].data.find("Files have arrived.\r\n.\r\nEnd."), std::string::npos);
    EXPECT_TRUE(log_.contains("e-mail notification is sended from uploader@example.org to a@example.org"));
    EXPECT_TRUE(log_.contains("e-mail notification is sended from uploader@example.org to b@example.org"));
    EXPECT_TRUE(log_.contains("e-mail notification error: the recipient address is empty"));
    EXPECT_TRUE(log_.contains("Send e-mail notification (host: 127.0.0.1 port: " +
                              std::to_string(smtp.port()) + " )"));
}

TEST_F(JobPipeline, ItemsLeftOutAreListedAtTheEndAndTheJobIsNotComplete)
{
    // Three entries inside A that cannot be uploaded, each for another reason.
    ASSERT_EQ(mkfifo((local_ / "A/pipe").c_str(), 0600), 0);
    fs::create_symlink(local_ / "A/nowhere", local_ / "A/dangling");
    // In UTF-8 the byte E9 opens a sequence of three bytes. Here nothing follows it, so the name
    // is invalid and the job has to report it with the byte written out as \xE9.
    writeBytes(local_ / "A/caf\xE9", "latin-1 name");

    JobOutcome outcome = runJob(items()); // a pipe that is opened blocks the job for ever
    // completed() and allSent() answer different questions: the job came to its regular end, yet
    // some items stayed behind.
    EXPECT_TRUE(outcome.completed()) << outcome.errorName;
    EXPECT_FALSE(outcome.allSent());
    // A folder is read in no fixed order, so the names are compared as a set.
    std::set<std::string> notSent(outcome.notSent.begin(), outcome.notSent.end());
    EXPECT_EQ(notSent, (std::set<std::string>{
                           "A/pipe (a named pipe, not a regular file)",
                           "A/dangling (a link to something that is not there)",
                           "A/caf\\xE9 (the name is not valid UTF-8)"}));
    EXPECT_EQ(window_.endAlerts,
              std::vector<std::string>{"The upload finished with 3 items not sent."});
    EXPECT_TRUE(log_.contains("Not sent: A/pipe (a named pipe, not a regular file)"));
    EXPECT_FALSE(log_.contains("The session is completed successfully"));
    EXPECT_EQ(readBytes(remote("A/f")), readBytes(local_ / "A/f"));
    EXPECT_EQ(readBytes(remote("h")), readBytes(local_ / "h"));
    for (const auto& entry : fs::recursive_directory_iterator(server_->root()))
        EXPECT_EQ(entry.path().filename().string().find("caf"), std::string::npos)
            << "a name was changed on the way: " << entry.path();
    // What was left out must not keep the bar from reaching its end.
    EXPECT_EQ(window_.lastDisplay.progressValue, window_.lastDisplay.progressMaximum);
}

TEST_F(JobPipeline, DamagedSidecarIsAskedAboutForItsOwnFileAndTheOthersGo)
{
    // An empty "._f": the file's fork and Finder information cannot be read.
    writeBytes(local_ / "A/._f", "");
    settings_.setCompressBeforeSending(true);
    settings_.setCompressionType(0);
    // The same damage is met in both ways of compressing. In one archive the file has to be
    // dropped from the middle of it; with an archive per file, that one archive is missing.
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "one archive" : "an archive per file");
        settings_.setCompressAll(all);
        window_ = ScriptedJobWindow();
        window_.answers = {{alertcode::Ignore}};
        JobOutcome outcome = runJob(items());
        EXPECT_TRUE(outcome.completed()) << outcome.errorName << "\n" << log_.all();
        // The comparison with a single question also shows that the intact files raised none.
        EXPECT_EQ(window_.asked,
                  std::vector<std::string>{"\"A/f\" could not be added to the archive."});
        ASSERT_EQ(outcome.notSent.size(), 1u);
        EXPECT_TRUE(outcome.notSent[0].starts_with("A/f (")) << outcome.notSent[0];
        EXPECT_EQ(window_.endAlerts,
                  std::vector<std::string>{"The upload finished with 1 item not sent."});
        if (all) {
            std::string listing = run("lsar -t " + quoted(remote("Archive.sit")));
            // lsar -t unpacks the archive as a test. The number in front of "passed" is not
            // compared, just that nothing failed.
            EXPECT_NE(listing.find(" passed, 0 failed."), std::string::npos) << listing;
            listing = run("lsar " + quoted(remote("Archive.sit")));
            for (const char* entry : {"A/B/g", "h"})
                EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;
            // An entry begun for the damaged file must not remain in the finished archive.
            EXPECT_EQ(listing.find("A/f"), std::string::npos) << listing;
            fs::remove(remote("Archive.sit"));
        } else {
            EXPECT_FALSE(fs::exists(remote("A/f.sit")));
            for (const char* sent : {"A/B/g.sit", "h.sit"})
                EXPECT_NE(run("lsar -t " + quoted(remote(sent))).find(" passed, 0 failed."),
                          std::string::npos)
                    << sent;
            fs::remove_all(remote("A"));
            fs::remove(remote("h.sit"));
        }
    }
}

TEST_F(JobPipeline, ProgressEndsAtTheBytesSentWithPerFileArchivesAndComments)
{
    // Random bytes grow when they are archived, so this file pushes the number of bytes sent above
    // its size on disk, and a total planned from the file sizes has to be corrected upwards.
    writeBytes(local_ / "r", noise(60000));
    settings_.setCompressBeforeSending(true);
    settings_.setCompressAll(false);
    settings_.setCompressionType(1);
    settings_.setCopyInstructions(true);
    settings_.setCommentForAll(false);
    settings_.setCommentInArchive(false);
    settings_.setCommentFileType(0);
    window_.comment = "beside";
    // The fullest the bar has been at any display, as a fraction. Displays with a maximum of zero
    // are passed over to avoid dividing by it.
    double highest = 0;
    window_.onDisplay = [&](const JobDisplay& display) {
        if (display.status == jobtexts::kUploading && display.progressMaximum > 0)
            highest = std::max(highest, display.progressValue / display.progressMaximum);
    };
    JobOutcome outcome = runJob({(local_ / "A").string(), (local_ / "h").string(),
                                 (local_ / "r").string()});
    ASSERT_TRUE(outcome.allSent()) << outcome.errorName << "\n" << log_.all();
    // The root was empty before the job, so the files in it add up to exactly what the job sent,
    // archives and comments files included.
    std::uintmax_t sent = 0;
    for (const auto& entry : fs::recursive_directory_iterator(server_->root()))
        if (entry.is_regular_file())
            sent += entry.file_size();
    EXPECT_EQ(window_.lastDisplay.progressMaximum, static_cast<double>(sent));
    EXPECT_EQ(window_.lastDisplay.progressValue, window_.lastDisplay.progressMaximum);
    // The final values could agree although the bar had overshot on the way; this checks the
    // displays in between.
    EXPECT_LE(highest, 1.0);
    EXPECT_EQ(window_.lastDisplay.counter, "0");
}

TEST_F(JobPipeline, ArchiveThatCannotBeMadeIsNamedInTheEndAlert)
{
    // No engine where the archiver looks for it.
    StuffitFrameworkWrapper::releaseStuffitFrameworkWrapper();
    // The path is static and so shared by the whole process, which is why it is put back right
    // after the job, before the results are looked at.
    StuffitArchiver::setFrameworkPath((temporary_.path() / "none.framework").string());
    settings_.setCompressBeforeSending(true);
    settings_.setCompressAll(true);
    settings_.setCompressionType(0);
    JobOutcome outcome = runJob(items());
    StuffitArchiver::setFrameworkPath(STUFFIT_FRAMEWORK);
    EXPECT_EQ(outcome.errorName, "Cannot Create Archive");
    EXPECT_FALSE(outcome.allSent());
    EXPECT_EQ(window_.endAlerts,
              std::vector<std::string>{"Archive file Archive.sit could not be created."});
    // The job failed before there was anything to send, so the items must not have gone up
    // uncompressed instead.
    EXPECT_TRUE(fs::is_empty(server_->root()));
}

TEST_F(JobPipeline, CommentsFileThatCannotBeMadeIsNamedOrListed)
{
    // Temporary files cannot be made at all.
    setenv("TMPDIR", (temporary_.path() / "missing").c_str(), 1);
    settings_.setCopyInstructions(true);
    settings_.setCommentFileType(1);
    window_.comment = "note";

    // The one comments file of the job: the job ends, naming it.
    settings_.setCommentForAll(true);
    // The comments file belongs to the whole job here, so failing to make it ends the job, while
    // the second half loses one file and goes on to the end.
    JobOutcome forAll = runJob({(local_ / "h").string()});
    EXPECT_EQ(forAll.errorName, "Cannot Create File");
    EXPECT_EQ(window_.endAlerts,
              std::vector<std::string>{"Comments file \"h.xml\" could not be created."});
    EXPECT_TRUE(log_.contains("Transfer failed."));

    // A comments file per file: that file is not sent, and the end says so.
    settings_.setCommentForAll(false);
    window_ = ScriptedJobWindow();
    window_.comment = "note";
    JobOutcome perFile = runJob({(local_ / "h").string()});
    EXPECT_TRUE(perFile.completed()) << perFile.errorName;
    // h itself could be read; it is held back because it would arrive without its comment.
    EXPECT_EQ(perFile.notSent, std::vector<std::string>{"h (its comments file could not be made)"});
    EXPECT_EQ(window_.endAlerts,
              std::vector<std::string>{"The upload finished with 1 item not sent."});
    EXPECT_TRUE(fs::is_empty(server_->root()));
}

namespace {

using sendalo::peers::DataFault;
using sendalo::peers::FtpData;
using sendalo::peers::FtpScript;

const char kStopQuestion[] =
    "Abort uploading...  Do you want to delete the files and folders already uploaded?";

// Runs a job for `paths` on a worker thread of its own, as the application does, while
// `stopper` acts on it from another thread, as the job begins or (`stopperFirst`) to its
// end before the job starts its steps. Should the job not end, the test fails after a
// generous bound instead of hanging, and `release` lets the job go (by closing the
// server, say).
JobOutcome runStopped(const SendaloPreferences& settings, const std::vector<std::string>& paths,
                      ScriptedJobWindow& window, const std::function<void(JobController&)>& stopper,
                      const std::function<void()>& release, bool stopperFirst = false)
{
    // "made" hands the job's address to this thread, "go" holds the job back until it may start,
    // "stopperDone" keeps it alive while the stopper uses it, and "ended" carries the outcome.
    std::promise<JobController*> made;
    std::promise<void> go, stopperDone;
    std::promise<JobOutcome> ended;
    std::future<JobOutcome> outcome = ended.get_future();
    std::thread worker([&] {
        // The job lives on the worker's stack, so its address is valid only until the worker
        // function returns.
        JobController job(settings, 1, &window);
        made.set_value(&job);
        go.get_future().wait();
        ended.set_value(job.sendFiles(paths));
        stopperDone.get_future().wait(); // the job stays until the stopper is done with it
    });
    // Waits until the constructor has finished, so the stopper does not get a half-made job.
    JobController* job = made.get_future().get();
    std::thread stopping([&] {
        stopper(*job);
        stopperDone.set_value();
    });
    // Joining here completes the stop request before "go" is given, so the job finds it already
    // set when it starts.
    if (stopperFirst)
        stopping.join();
    go.set_value();
    // The wait has a limit, but a job that hangs past it must still be released below, since
    // joining its thread would otherwise block for good.
    bool finished = outcome.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Joined before release() runs, because the stopper still looks at the server that release()
    // destroys. The stoppers end by themselves, as after() gives up in time.
    if (stopping.joinable())
        stopping.join();
    if (!finished) {
        ADD_FAILURE() << "the stop did not end the job";
        release();
    }
    worker.join();
    // The outcome is there in either case: the worker sets it before it can be joined.
    return outcome.get();
}

// Waits (within a generous bound) until `condition` holds, then a little longer, so that
// the job is inside the wait that follows.
void after(const std::function<bool()>& condition)
{
    // 600 steps of 50 ms make about 30 seconds. If the condition has not come true by then the
    // function returns all the same, and the caller's own checks have to show the failure.
    for (int i = 0; i < 600 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

bool sent(const sendalo::peers::ScriptedFtpServer& server, const std::string& command)
{
    // Compares the beginning of the line, so "STOR" also finds "STOR big.bin". With 0 as position,
    // rfind looks at the start and nowhere else.
    for (const auto& line : server.commands())
        if (line.rfind(command, 0) == 0)
            return true;
    return false;
}

// The job's conversation up to the transfer of `name`: login, the path check, the
// listing that looks for a name clash, MACB and the data connection.
FtpScript uploadConversation(const std::string& name)
{
    // The steps stand in the order in which the job sends its commands. The first expects nothing,
    // because an FTP server speaks first. For LIST and STOR the preliminary 150 goes out before
    // the data and the 226 after it. MACB is refused, as by a server that takes no Mac files.
    return {{.reply = "220 ready\r\n"},
            {.expect = "USER sendalo", .reply = "331 password\r\n"},
            {.expect = "PASS secret", .reply = "230 in\r\n"},
            {.expect = "TYPE I", .reply = "200 binary\r\n"},
            {.expect = "CWD /", .reply = "250 ok\r\n"},
            {.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
             .data = FtpData::Pasv},
            {.expect = "LIST", .reply = "226 listed\r\n", .data = FtpData::Send,
             .preliminary = "150 here\r\n"},
            {.expect = "MACB D", .reply = "500 unknown\r\n"},
            {.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
             .data = FtpData::Pasv},
            {.expect = "STOR " + name, .reply = "226 stored\r\n", .data = FtpData::Store,
             .preliminary = "150 go\r\n"}};
}

// The same conversation, silent from the step that expects `command` on.
FtpScript silentAt(FtpScript script, const std::string& command)
{
    // Works on a copy, so one conversation can serve for several cases. The command has to equal
    // the step's whole text; if none matches, the script comes back unchanged and nothing falls
    // silent.
    for (auto& step : script) {
        if (step.expect != command)
            continue;
        // Steps that move data fail on the data connection, so the job hangs in the transfer
        // itself; for the others the reply is held back.
        if (step.data == FtpData::Send || step.data == FtpData::Store)
            step.fault = DataFault::NeverAccept; // the data connection is never served
        else
            step.silent = true;
        break;
    }
    return script;
}

// Needs no real server: the scripted ones stop answering at a chosen point, which puts the job
// into a known wait.
class JobStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Big enough that the socket buffers fill and a send has to wait for the server.
        std::ofstream(local_ / "big.bin", std::ios::binary).close();
        // resize_file needs an existing file, hence the empty one made first. 48 << 20 is 50331648
        // bytes, and the added part reads as zeros without being written here.
        fs::resize_file(local_ / "big.bin", 48u << 20);
    }
    SendaloPreferences settings(std::uint16_t port) const
    {
        // User and password are the ones that the scripted USER and PASS steps expect.
        SendaloPreferences s = settingsFor(port, "sendalo", "secret");
        s.setPreserveResourceForks(false);
        return s;
    }
    std::vector<std::string> items() const { return {(local_ / "big.bin").string()}; }

    LocalFolder local_;
    LogLines log_;
};

} // namespace

TEST_F(JobStop, StopEndsEveryWaitOnASilentServerAndTheJobEndsStopped)
{
    using Server = sendalo::peers::ScriptedFtpServer;
    struct Case {
        const char* what;
        FtpScript script;
        const char* stopAfter; // the command after which the job waits; "" at the connection
        bool asked;            // uploading: the stop question comes and is answered Stop
    };
    const FtpScript conversation = uploadConversation("big.bin");
    // One case for each kind of wait: greeting, reply to a command, listing, and sending the data.
    // The first two and the path check come before uploading, so a stop there ends the job without
    // a question.
    const Case cases[] = {
        {"the greeting never comes", {{.silent = true}}, "", false},
        {"PASS is never answered", silentAt(conversation, "PASS secret"), "PASS", false},
        {"checking the path is never answered", silentAt(conversation, "CWD /"), "CWD", false},
        {"the listing never ends", silentAt(conversation, "LIST"), "LIST", true},
        {"the data connection is never read", silentAt(conversation, "STOR big.bin"), "STOR",
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Held by pointer so that the release function can destroy it, which breaks the connection
        // a stuck job waits on. Each case starts with a new server at the beginning of its script.
        auto server = std::make_unique<Server>(k.script);
        ScriptedJobWindow window;
        // Stays unused in the cases where no question is expected.
        window.answers = {{alertcode::Stop}};
        JobOutcome outcome = runStopped(
            settings(server->port()), items(), window,
            [&](JobController& job) {
                after([&] {
                    // Tests the first character: an empty string is false, and then the connection
                    // itself is what to wait for, because before the greeting the job has sent no
                    // command.
                    return *k.stopAfter ? sent(*server, k.stopAfter)
                                        : server->connectionCount() > 0;
                });
                job.stop();
            },
            [&] { server.reset(); });
        EXPECT_EQ(outcome.errorName, "Job Is Stopped");
        EXPECT_EQ(outcome.status, jobtexts::kStopped);
        // Both directions matter: the question must come when files may have been uploaded, and
        // must not come before that.
        EXPECT_EQ(window.asked, k.asked ? std::vector<std::string>{kStopQuestion}
                                        : std::vector<std::string>{})
            << log_.all();
        EXPECT_TRUE(window.endAlerts.empty());
    }
}

TEST_F(JobStop, StopBeforeTheJobConnectsStopsIt)
{
    sendalo::peers::ScriptedFtpServer server(uploadConversation("big.bin"));
    ScriptedJobWindow window;
    // The last argument lets stop() finish before the job takes its first step. As the job is not
    // expected to reach a server, there is nothing to release.
    JobOutcome outcome = runStopped(
        settings(server.port()), items(), window, [](JobController& job) { job.stop(); }, [] {},
        true);
    EXPECT_EQ(outcome.errorName, "Job Is Stopped");
    // The request made before the start must not be reset by starting; a single connection would
    // show that it was.
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(window.asked.empty());
}

TEST_F(JobStop, CancelGoesOnWaitingAndDeleteRemovesOverANewConnection)
{
    // The server never reads the data; after Delete the job logs in again and removes it.
    FtpScript script = silentAt(uploadConversation("big.bin"), "STOR big.bin");
    // The first connection is stuck in its unread STOR and cannot carry another command. The added
    // steps are a second login that ends in the deletion.
    script.insert(script.end(), {{.reply = "220 again\r\n"},
                                 {.expect = "USER sendalo", .reply = "331 password\r\n"},
                                 {.expect = "PASS secret", .reply = "230 in\r\n"},
                                 {.expect = "TYPE I", .reply = "200 binary\r\n"},
                                 {.expect = "CWD /", .reply = "250 ok\r\n"},
                                 {.expect = "DELE big.bin", .reply = "250 deleted\r\n"}});
    auto server = std::make_unique<sendalo::peers::ScriptedFtpServer>(script);
    ScriptedJobWindow window;
    // One answer for each of the two stops, in this order.
    window.answers = {{alertcode::Cancel}, {alertcode::Delete}};
    JobOutcome outcome = runStopped(
        settings(server->port()), items(), window,
        [&](JobController& job) {
            after([&] { return sent(*server, "STOR"); });
            job.stop();
            // Cancel withdraws the request; the transfer goes on waiting, and a second stop
            // is asked about again.
            after([&] { return !job.ftpFileTransfer().isStopRequested(); });
            // Sent after the first request has been withdrawn; an earlier one would merge with it
            // and bring no second question.
            job.stop();
        },
        [&] { server.reset(); });
    EXPECT_EQ(outcome.errorName, "Job Is Stopped");
    EXPECT_EQ(window.asked, (std::vector<std::string>{kStopQuestion, kStopQuestion}));
    // Waits for the server to get to the end of its script, which includes the steps of the second
    // login.
    ASSERT_TRUE(server->waitUntilDone()) << log_.all();
    EXPECT_TRUE(sent(*server, "DELE big.bin"));
}

TEST_F(JobStop, StopWhileMailingEndsTheWaitForTheMailServer)
{
    sendalo::peers::ScriptedFtpServer server(uploadConversation("big.bin"));
    // Takes the connection but sends no greeting, so the job waits at the very start of the mail
    // conversation.
    auto mail = std::make_unique<sendalo::peers::ScriptedSmtpServer>(
        sendalo::peers::SmtpScript{{.silent = true}});
    SendaloPreferences s = settings(server.port());
    s.setSendEMailNotification(true);
    s.setMailServerName("127.0.0.1");
    s.setMailServerPort(std::to_string(mail->port()));
    s.setMessageFrom("uploader@example.org");
    s.setMessageDestinationAddresses("a@example.org");
    ScriptedJobWindow window;
    JobOutcome outcome = runStopped(
        s, items(), window,
        [&](JobController& job) {
            // A connection to the mail server means that the upload is over, since the
            // notification follows it.
            after([&] { return mail->connectionCount() > 0; });
            job.stop();
        },
        [&] { mail.reset(); });
    EXPECT_EQ(outcome.errorName, "Job Is Stopped");
    // The question about deleting belongs to the upload. While mailing, a stop ends the job at
    // once.
    EXPECT_TRUE(window.asked.empty());
    // The file that was already stored stays on the server, although the job counts as stopped.
    EXPECT_TRUE(server.hasFile("big.bin"));
}
