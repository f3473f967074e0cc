// Whole jobs against a scripted FTP server that breaks them: resumed uploads whose data
// connection keeps dropping, copies of 4 GiB and more, and listings whose sizes cannot be
// trusted. What matters is what the server ends up with.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "job_controller.h"
#include "job_test_support.h"
#include "mac_test_support.h"
#include "scripted_ftp_server.h"

namespace fs = std::filesystem;
using namespace job_test;
using namespace sendalo::peers;

namespace {

using Commands = std::vector<std::string>;

// User, password and path have to agree with kLogin, which expects "USER joe", "PASS pw" and "CWD
// /". The port comes from the scripted server of the running test, so settings are built anew for
// each job.
SendaloPreferences settingsFor(std::uint16_t port)
{
    SendaloPreferences settings("");
    settings.setHostName("127.0.0.1");
    settings.setPort(std::to_string(port));
    settings.setUser("joe");
    settings.setUserPassword("pw");
    settings.setPath("/");
    settings.setProxyMode(1);
    settings.setTransferDataMode(2);
    settings.setPreserveResourceForks(true);
    settings.setCompressBeforeSending(false);
    settings.setCopyInstructions(false);
    settings.setSendEMailNotification(false);
    settings.setReloading(true);
    return settings;
}

// Greeting, login and the check of the destination "/".
const FtpScript kLogin = {{.reply = "220 ready\r\n"},
                          {.expect = "USER joe", .reply = "331 password please\r\n"},
                          {.expect = "PASS pw", .reply = "230 logged in\r\n"},
                          {.expect = "TYPE I", .reply = "200 binary\r\n"},
                          {.expect = "CWD /", .reply = "250 ok\r\n"}};
// Opens the data connection, so both listing() and upload() put this step ahead of the command
// that moves data.
const FtpStep kPasv{
    .expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n", .data = FtpData::Pasv};
// The server refuses this command with 500, and the scripts go on to PASV all the same: the
// refusal must not fail the upload.
const FtpStep kMacbD{.expect = "MACB D", .reply = "500 unknown\r\n"};

// One line of a Unix style listing. The size is text rather than a number so that a case can list
// something like "5k".
std::string listed(const std::string& size, const std::string& name = "data.bin")
{
    return "-rw-r--r-- 1 joe joe " + size + " Dec 14 06:12 " + name + "\r\n";
}

// The two steps of reading a folder. Empty text stands for an empty folder: no name clash arises
// and the job goes straight to its upload.
FtpScript listing(const std::string& text)
{
    return {kPasv,
            {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
             .preliminary = "150 listing\r\n", .dataOut = text}};
}

// The steps of one file transfer. With dropAfter 0 the server takes everything and answers 226;
// any other value cuts the data connection after that many bytes and answers 426. Commands
// starting with APPE add to the stored file, others store it as new.
FtpScript upload(const std::string& command, size_t dropAfter = 0)
{
    return {kMacbD, kPasv,
            {.expect = command,
             .reply = dropAfter ? "426 Connection closed; transfer aborted.\r\n" : "226 done\r\n",
             .data = command.starts_with("APPE") ? FtpData::Append : FtpData::Store,
             .preliminary = "150 go\r\n",
             .dropAfter = dropAfter}};
}

// What one job needs on the local side. Fill the window's answers, and onDisplay if used, before
// run(), because the questions are asked while executeJob is working.
struct Job {
    mac_test::Folder local;
    ScriptedJobWindow window;
    LogLines log;

    JobOutcome run(const ScriptedFtpServer& server, const std::string& file)
    {
        return JobController::executeJob({local / file}, settingsFor(server.port()), 1, &window);
    }
};

// Commands after the login and the destination check.
Commands afterLogin(const ScriptedFtpServer& server)
{
    Commands all = server.commands();
    // A conversation that ended early gives an empty list, since begin() + 5 would lie past its
    // end.
    return all.size() < 5 ? Commands{} : Commands(all.begin() + 5, all.end());
}

} // namespace

// The first listing finds the name clash and the second gives the size to resume from. After a
// drop there is one listing only, because Try Again reads the size anew without asking about the
// clash a second time.
TEST(UploadIntegrity, RetriedResumeAppendsFromTheSizeTheServerShowsNow)
{
    // Every transfer drops after 300000 bytes; each Try Again starts where the server's
    // copy ends, so that it stays a beginning of the file and ends whole.
    ScriptedFtpServer server(join({kLogin, listing(listed("200000")), listing(listed("200000")),
                                   upload("APPE data.bin", 300000), listing(listed("500000")),
                                   upload("APPE data.bin", 300000), listing(listed("800000")),
                                   upload("APPE data.bin")}));
    Job job;
    const std::string content = mac_test::pattern(1000000);
    mac_test::writeBytes(job.local / "data.bin", content);
    // One answer for the clash, then one for each of the two dropped transfers, in the order the
    // questions come.
    job.window.answers = {{alertcode::Resume}, {alertcode::TryAgain}, {alertcode::TryAgain}};

    JobOutcome outcome = job.run(server, "data.bin");
    EXPECT_TRUE(outcome.completed()) << outcome.errorName << "\n" << job.log.all();
    EXPECT_TRUE(server.mismatches().empty()) << server.mismatches().front().received << " instead of " << server.mismatches().front().expected;
    // The scripted server holds only what was appended, not the 200000 bytes it claims to have
    // had. The three transfers bring 300000 + 300000 + 200000 = 800000 bytes, which is the content
    // from offset 200000 on.
    EXPECT_EQ(server.storedFile("data.bin"), content.substr(200000));
    EXPECT_FALSE(job.window.unscripted);
}

TEST(UploadIntegrity, FileThatShrinksWhileItIsSentIsAFailedUploadThatSaysWhy)
{
    // The server answers 226 as if all were well, so the failure can only come from the sending
    // side comparing what it read with the size it started from.
    ScriptedFtpServer server(join({kLogin, listing(""), upload("STOR data.bin")}));
    Job job;
    const std::string file = job.local / "data.bin";
    mac_test::writeBytes(file, mac_test::pattern(3000000));
    // Waiting for progress above 0 makes sure the job has already begun with 3000000 bytes. The
    // size check lets the cut happen once, as later calls find 200000 bytes.
    job.window.onDisplay = [&](const JobDisplay& display) {
        // Someone cuts the file down once its upload is under way.
        if (display.status == jobtexts::kUploading && display.progressValue > 0 &&
            fs::file_size(file) > 200000)
            fs::resize_file(file, 200000);
    };
    job.window.answers = {{alertcode::Stop}};

    JobOutcome outcome = job.run(server, "data.bin");
    EXPECT_EQ(outcome.errorName, "Job Is Stopped");
    // Exactly one question may be asked, and the test ends here otherwise, because informed[0] is
    // read next.
    ASSERT_EQ(job.window.asked, Commands{"Cannot upload file  \"data.bin\"."});
    EXPECT_NE(job.window.informed[0].find("became shorter while it was sent: it ended after 200000 "
                                          "of 3000000 bytes"),
              std::string::npos)
        << job.window.informed[0];
    EXPECT_TRUE(job.log.contains("became shorter while it was sent")) << job.log.all();
}

// One situation on the server and the transfer that must follow from it.
struct ResumeCase {
    const char* name;
    std::uint64_t localSize;        // a sparse file of this size
    std::string clashListing;       // the listing that finds the name clash
    std::optional<std::string> sizeListing; // the listing read to resume; none: LIST fails
    std::string transfer;           // "" (complete already), "APPE data.bin", "STOR data.bin"
    // What the transfer itself carries, not the final size on the server: a resumed file counts
    // only its missing end. It is not looked at when transfer is empty.
    std::uint64_t bytesSent;

    // GoogleTest finds this by its name and prints the case's name in messages; without it the
    // parameter would appear as raw bytes.
    friend void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }
};

class ResumeDecision : public ::testing::TestWithParam<ResumeCase> {};

// Builds the script from the case: login, the listing with the clash, the listing read for
// resuming, then the expected transfer if there is one. The user answers Resume each time, so the
// choice between APPE, STOR and nothing is the job's own.
TEST_P(ResumeDecision, FollowsTheListedSizeOnlyWhenItCanBeTrusted)
{
    const ResumeCase& c = GetParam();
    FtpScript script = join({kLogin, listing(c.clashListing)});
    if (c.sizeListing)
        script = join({script, listing(*c.sizeListing)});
    else
        script = join({script, {kPasv, {.expect = "LIST", .reply = "550 Cannot list\r\n"}}});
    // For a complete copy the script ends after the listing, leaving no step for an upload.
    if (!c.transfer.empty())
        script = join({script, upload(c.transfer)});
    ScriptedFtpServer server(script);

    Job job;
    fs::path file = job.local / "data.bin";
    mac_test::writeBytes(file.string(), "");
    // resize_file needs an existing file, hence the empty write before it. Growing it leaves a
    // hole that reads as zeros, so files above 4 GiB need hardly any disk space where the file
    // system supports holes.
    fs::resize_file(file, c.localSize);
    job.window.answers = {{alertcode::Resume}};

    JobOutcome outcome = job.run(server, "data.bin");
    EXPECT_TRUE(outcome.completed()) << outcome.errorName << "\n" << job.log.all();
    EXPECT_TRUE(server.mismatches().empty()) << "unexpected " << server.mismatches().front().received << " instead of " << server.mismatches().front().expected;
    // Only the transfer commands are compared, so that one sent twice or one too many shows up
    // along with a wrong one.
    Commands transfers;
    for (const auto& command : afterLogin(server))
        if (command.starts_with("APPE") || command.starts_with("STOR"))
            transfers.push_back(command);
    EXPECT_EQ(transfers, c.transfer.empty() ? Commands{} : Commands{c.transfer});
    if (!c.transfer.empty()) {
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(server.storedFile("data.bin").size(), c.bytesSent);
    }
}

// The 64-bit type matters: 4 * kGiB is 2^32, one more than 32 bits can hold.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024ull * 1024;

// Equal sizes mean nothing is sent, and a smaller listed size means the rest is appended: 10 MiB -
// 8 MiB = 2 MiB beyond the common 4 GiB. When the size is unreadable, missing or larger than the
// local file, the whole file goes by STOR. The case names become part of the test names, so they
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResumeDecision,
    ::testing::Values(
        // 4 GiB + 8 MiB on the server is complete, not 8 MiB of it.
        ResumeCase{"CompleteCopyOfMoreThan4GiB", 4 * kGiB + 8 * kMiB,
                   listed(std::to_string(4 * kGiB + 8 * kMiB)),
                   listed(std::to_string(4 * kGiB + 8 * kMiB)), "", 0},
        ResumeCase{"PartialCopyOfMoreThan4GiBGetsTheRest", 4 * kGiB + 10 * kMiB,
                   listed(std::to_string(4 * kGiB + 8 * kMiB)),
                   listed(std::to_string(4 * kGiB + 8 * kMiB)), "APPE data.bin", 2 * kMiB},
        ResumeCase{"SizeThatIsNoNumberSendsWhole", 5000, listed("5k"), listed("5k"),
                   "STOR data.bin", 5000},
        ResumeCase{"FileGoneFromTheListingSendsWhole", 5000, listed("100"),
                   listed("100", "other.bin"), "STOR data.bin", 5000},
        ResumeCase{"FailedListingSendsWhole", 5000, listed("100"), std::nullopt, "STOR data.bin",
                   5000},
        ResumeCase{"LargerCopySendsWhole", 5000, listed("9000"), listed("9000"), "STOR data.bin",
                   5000}),
    [](const auto& info) { return std::string(info.param.name); });
