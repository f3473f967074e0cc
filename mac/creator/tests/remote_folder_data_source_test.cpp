// The remote folder browser and the connection test against pyftpdlib and proftpd, a
// server that never answers, and the texts of the error sheet.
#include "remote_folder_data_source.h"

#include "custom_alert_controller.h"
#include "job_error.h"
#include "mac_test_support.h"
#include "notification_center.h"
#include "preferences.h"
#include "real_servers.h"
#include "scripted_ftp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using namespace sendalo::peers;
using Clock = std::chrono::steady_clock;

namespace {

// The path is fixed at build time by a macro. Every data source here is created with this file,
// and its bytes are later compared with what reached the server.
const std::string kTestFile = SENDALO_CREATOR_TEST_FILE;

// The sheets as a script: what was shown, and OK for every alert.
class RecordingSheets : public RemoteFolderSheets {
public:
    // Copies the texts and returns at once without showing anything, so no test blocks on a sheet.
    // The alert itself is not kept, since the reference need not outlive the call.
    int runAlertSheet(CustomAlertController& alert) override
    {
        alerts.push_back({alert.messageText(), alert.informationText()});
        return alertcode::Stop;
    }
    void showConnectionSheet(const std::string& text) override
    {
        connectTo = text;
        connectionSheetOpen = true;
    }
    void closeConnectionSheet() override { connectionSheetOpen = false; }
    void showBrowseSheet(const std::string& path) override
    {
        browseSheetOpen = true;
        pathField = path;
    }
    void closeBrowseSheet() override { browseSheetOpen = false; }
    void setPathField(const std::string& path) override { pathField = path; }
    // There is no view to refresh, so only the column number is noted. The tests read the columns
    // from the data source itself.
    void reloadBrowser(int column) override { reloadedFrom.push_back(column); }
    void setDestinationPathField(const std::string& path) override { destinationField = path; }

    std::string connectTo;
    bool connectionSheetOpen = false;
    bool browseSheetOpen = false;
    std::string pathField;
    std::string destinationField;
    // Grows over the whole test and is never cleared, so comparing the whole vector counts every
    // reload since the fixture was built.
    std::vector<int> reloadedFrom;
    // Kept in the order shown. A test that runs the source more than once clears it between runs
    // if it wants to count the alerts of one run.
    std::vector<RemoteFolderMessage> alerts;
};

enum class ServerKind { Pyftpdlib, Proftpd };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ServerKind. Failure output then shows the server's name instead of a raw value.
void PrintTo(ServerKind kind, std::ostream* out)
{
    *out << (kind == ServerKind::Pyftpdlib ? "pyftpdlib" : "proftpd");
}

// Reads in binary mode so the comparison is byte for byte. A file that cannot be opened gives an
// empty string.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted because directory_iterator promises no order. Subfolders are named but not entered, and a
// missing folder throws.
std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test runs once per ServerKind, against a fresh server, preferences and sheets. After SetUp
// exactly one of py_ and pro_ is set, and the helpers choose between them by testing py_.
class RemoteFolderTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override
    {
        std::string why = GetParam() == ServerKind::Pyftpdlib ? PyFtpdServer::skipReason()
                                                              : ProftpdServer::skipReason();
        // An empty reason means the server can run here. Skipping leaves SetUp early, so source
        // stays null, but the test body is then not run either.
        if (!why.empty())
            GTEST_SKIP() << why;
        startServer(true);
        source = RemoteFolderDataSource::create(preferences, sheets, kTestFile);
        source->setStepDelay(std::chrono::milliseconds(0));
    }
    // Also called in mid-test to swap the server. The preferences are filled in again each time
    // because port and root belong to the server object. The source already exists by then, so the
    // tests rely on it picking up preferences changed after its creation.
    void startServer(bool allowDelete)
    {
        py_.reset();
        pro_.reset();
        if (GetParam() == ServerKind::Pyftpdlib)
            py_ = std::make_unique<PyFtpdServer>(Account{"sendalo", "ftp-Secret1"}, allowDelete);
        else
            pro_ = std::make_unique<ProftpdServer>(Account{"sendalo", "ftp-Secret1"}, allowDelete);
        preferences.setHostName("127.0.0.1");
        preferences.setPort(std::to_string(py_ ? py_->port() : pro_->port()));
        preferences.setUser(py_ ? py_->user() : pro_->user());
        preferences.setUserPassword(py_ ? py_->password() : pro_->password());
    }
    // Valid for the current server only, so folders must be made after the last startServer call.
    fs::path root() const { return py_ ? py_->root() : pro_->root(); }
    // A folder the server's user may write into (proftpd's user owns its root only).
    fs::path writableFolder(const std::string& name) const
    {
        fs::path folder = root() / name;
        fs::create_directories(folder);
        // The folder is created by the test process, which may be another user than the server's.
        // Giving it the owner and group of the root lets the server write into it.
        struct stat owner {};
        if (::stat(root().c_str(), &owner) == 0) {
            EXPECT_EQ(::chown(folder.c_str(), owner.st_uid, owner.st_gid), 0);
        }
        return folder;
    }

    // Starts Browse (or Test) and runs the sheets' loop until the connection sheet is over.
    void run(bool test)
    {
        // startConnection leaves the work to the run loop, so the loop is turned until the state
        // is no longer Connecting, for at most 60 seconds. A failed ASSERT here returns from run()
        // only, not from the test, so callers check the alert count themselves before indexing
        // into the alerts.
        source->setIsSendFile(test);
        source->startConnection();
        ASSERT_TRUE(RunLoop::current().runUntil(
            [this] { return source->state() != RemoteFolderDataSource::State::Connecting; },
            std::chrono::seconds(60)));
        // The sheet names the host alone, although a port and a user are set too.
        EXPECT_EQ(sheets.connectTo, "ftp://127.0.0.1");
        EXPECT_FALSE(sheets.connectionSheetOpen);
    }
    // Sorted because the two servers may list in different orders. A position in this result is
    // therefore not a row number; rowOf gives that.
    std::vector<std::string> column(int n) const
    {
        std::vector<std::string> names;
        for (int row = 0; row < source->numberOfRowsInColumn(n); ++row)
            names.push_back(source->titleOfCell(row, n));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Gives the row in the source's own order, as browserSingleClick and selectedRowInColumn use
    // it, or -1 if no cell has that title.
    int rowOf(const std::string& name, int n) const
    {
        for (int row = 0; row < source->numberOfRowsInColumn(n); ++row)
            if (source->titleOfCell(row, n) == name)
                return row;
        return -1;
    }

    // Declared before source, as are the sheets, so both are destroyed after the object that was
    // created with them.
    XCreatorPreferences preferences{""};
    RecordingSheets sheets;
    std::shared_ptr<RemoteFolderDataSource> source;

private:
    std::unique_ptr<PyFtpdServer> py_;
    std::unique_ptr<ProftpdServer> pro_;
};

using Names = std::vector<std::string>;

TEST_P(RemoteFolderTest, BrowsesLevelByLevelAndAppliesThePickedFolder)
{
    fs::create_directories(root() / "a" / "b" / "c");
    fs::create_directories(root() / "a" / "other");
    fs::create_directories(root() / "x" / "y");
    mac_test::writeBytes((root() / "f.txt").string(), "a file, not a folder");
    preferences.setPath("/a/b/c");

    run(false);
    ASSERT_EQ(source->state(), RemoteFolderDataSource::State::Browsing);
    EXPECT_TRUE(sheets.alerts.empty());
    EXPECT_TRUE(sheets.browseSheetOpen);
    EXPECT_EQ(sheets.pathField, "/a/b/c");
    // The current path is shown listed down to its last folder, selected column by column.
    EXPECT_EQ(column(0), Names{"/(ROOT)"});
    // Column 0 holds the root entry and column n lists the folder n - 1 levels down: column 1 is
    // "/", column 2 is "/a", column 3 is "/a/b". The file f.txt lies in the root too but must not
    // appear, as only folders are offered.
    EXPECT_EQ(column(1), (Names{"a", "x"}));
    EXPECT_EQ(source->selectedRowInColumn(1), rowOf("a", 1));
    EXPECT_EQ(column(2), (Names{"b", "other"}));
    EXPECT_EQ(source->selectedRowInColumn(2), rowOf("b", 2));
    EXPECT_EQ(column(3), Names{"c"});
    EXPECT_EQ(source->selectedRowInColumn(3), 0);
    // The contents of "/a/b/c" itself, which has no subfolders.
    EXPECT_EQ(column(4), Names{});

    // "x" was never listed: a click lists it, and the next column shows its folder.
    source->browserSingleClick(rowOf("x", 1), 1);
    EXPECT_EQ(sheets.pathField, "/x");
    // A click in column 1 reloads from column 2 on. The single entry also shows that opening the
    // browse sheet asked for no reload.
    EXPECT_EQ(sheets.reloadedFrom, std::vector<int>{2});
    EXPECT_EQ(column(2), Names{"y"});
    source->browserSingleClick(0, 2);
    EXPECT_EQ(sheets.pathField, "/x/y");
    EXPECT_EQ(column(3), Names{});

    source->applySelectedPath();
    EXPECT_EQ(preferences.getPath(), "/x/y");
    EXPECT_EQ(sheets.destinationField, "/x/y");
    EXPECT_FALSE(sheets.browseSheetOpen);
    EXPECT_EQ(source->state(), RemoteFolderDataSource::State::Stopped);
}

TEST_P(RemoteFolderTest, ApplyWithNothingSelectedAndCancelChangeNothing)
{
    fs::create_directories(root() / "a");
    preferences.setPath("/a");
    run(false);
    ASSERT_EQ(source->state(), RemoteFolderDataSource::State::Browsing);
    // With no selection, applying must still end the session but write no path: the preferences
    // keep "/a" and the destination field keeps its initial empty text.
    source->clearSelection();
    source->applySelectedPath();
    EXPECT_EQ(preferences.getPath(), "/a");
    EXPECT_EQ(sheets.destinationField, "");
    EXPECT_EQ(source->state(), RemoteFolderDataSource::State::Stopped);

    // The same source is started again from Stopped.
    run(false);
    // Selects the root, so the selection differs from the stored "/a" and a cancel that applied it
    // would be noticed.
    source->browserSingleClick(0, 0);
    source->dontApplySelectedPath();
    EXPECT_EQ(preferences.getPath(), "/a");
    EXPECT_EQ(sheets.destinationField, "");
    EXPECT_FALSE(sheets.browseSheetOpen);
}

TEST_P(RemoteFolderTest, MissingPathWhileBrowsingOpensTheDefaultFolderAfterTheMessage)
{
    fs::create_directories(root() / "here");
    preferences.setPath("/not/there");
    run(false);
    ASSERT_EQ(source->state(), RemoteFolderDataSource::State::Browsing);
    ASSERT_EQ(sheets.alerts.size(), 1u);
    EXPECT_EQ(sheets.alerts[0].message,
              "The upload path is incorrect, will be opened default path for the user.");
    // Browsing goes on from the root after the alert, where the connection test below stops on the
    // same path.
    EXPECT_EQ(sheets.pathField, "/");
    EXPECT_EQ(column(1), Names{"here"});
    source->dontApplySelectedPath();
}

TEST_P(RemoteFolderTest, ConnectionTestUploadsAndDeletesTheTestFile)
{
    writableFolder("up");
    mac_test::writeBytes((root() / "up" / "keep.txt").string(), "the owner's file");
    preferences.setPath("/up");
    run(true);
    ASSERT_EQ(sheets.alerts.size(), 1u);
    EXPECT_EQ(sheets.alerts[0].message, "Sendalo Creator was able to connect to the FTP server "
                                        "and upload a test file successfully.");
    // The uploaded test file is gone again and the file that was there before is untouched.
    EXPECT_EQ(listing(root() / "up"), Names{"keep.txt"});
    EXPECT_EQ(source->state(), RemoteFolderDataSource::State::Stopped);
}

TEST_P(RemoteFolderTest, ConnectionTestOnAServerThatRefusesDeletingAsksToDeleteByHand)
{
    // Must come before the folder is made, because it replaces the server and with it the root.
    startServer(false);
    writableFolder("up");
    preferences.setPath("/up");
    run(true);
    ASSERT_EQ(sheets.alerts.size(), 1u);
    EXPECT_EQ(sheets.alerts[0].message, "Could not delete file \"vorlintu.tst\".");
    // The reason is left empty here, so this holds only while the informative text does not depend
    // on it. The wording itself is checked in EachErrorNameHasItsTexts.
    EXPECT_EQ(sheets.alerts[0].informativeText,
              remoteFolderMessageFor("Cannot Delete Test File", "").informativeText);
    // It arrived and stays, as the message says.
    EXPECT_EQ(readAll(root() / "up" / "vorlintu.tst"), readAll(kTestFile));
}

TEST_P(RemoteFolderTest, ConnectionTestLeavesAnExistingTestFileAlone)
{
    fs::path up = writableFolder("up");
    mac_test::writeBytes((up / "vorlintu.tst").string(), "someone else's");
    struct stat owner {};
    ASSERT_EQ(::stat(up.c_str(), &owner), 0);
    // The file gets the server's user as owner, so that its ownership is not what keeps it from
    // being overwritten or deleted.
    ASSERT_EQ(::chown((up / "vorlintu.tst").c_str(), owner.st_uid, owner.st_gid), 0);
    preferences.setPath("/up");
    run(true);
    ASSERT_EQ(sheets.alerts.size(), 1u);
    EXPECT_EQ(sheets.alerts[0].message, "Cannot upload file \"vorlintu.tst\".");
    EXPECT_EQ(readAll(root() / "up" / "vorlintu.tst"), "someone else's");
}

TEST_P(RemoteFolderTest, ConnectionTestIntoAMissingPathSaysIncorrectPath)
{
    preferences.setPath("/not/there");
    run(true);
    ASSERT_EQ(sheets.alerts.size(), 1u);
    EXPECT_EQ(sheets.alerts[0].message, "Could not find the specified path \"/not/there\" on the "
                                        "remote server. Please contact the server administrator.");
    // Nothing was uploaded to the root instead, and the missing folders were not created.
    EXPECT_EQ(listing(root()), Names{});
}

TEST_P(RemoteFolderTest, RefusedLoginGivesItsSheetInBothModes)
{
    preferences.setUserPassword("wrong-password");
    for (bool test : {false, true}) {
        SCOPED_TRACE(test ? "test" : "browse");
        // The sheets collect alerts across runs, so without this the second round would count two.
        sheets.alerts.clear();
        run(test);
        ASSERT_EQ(sheets.alerts.size(), 1u);
        EXPECT_EQ(sheets.alerts[0].message,
                  "Transfer failed: You have entered an invalid username or password.");
        EXPECT_EQ(sheets.alerts[0].informativeText,
                  "Please check that CAPS-LOCK is not on, and try again.");
        EXPECT_FALSE(sheets.browseSheetOpen);
        EXPECT_EQ(source->state(), RemoteFolderDataSource::State::Stopped);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteFolderTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Proftpd),
                         [](const auto& info) {
                             // The returned text becomes the end of the test name, as in
                             // Servers/RemoteFolderTest.RefusedLoginGivesItsSheetInBothModes/proftpd.
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must differ.
                             return std::string(info.param == ServerKind::Pyftpdlib ? "pyftpdlib"
                                                                                    : "proftpd");
                         });

TEST(RemoteFolderCancelTest, CancelEndsTheWaitForAServerThatNeverAnswers)
{
    // Accepts the connection and never says a word.
    ScriptedFtpServer server(FtpScript{FtpStep{.silent = true}});
    XCreatorPreferences preferences{""};
    preferences.setHostName("127.0.0.1");
    preferences.setPort(std::to_string(server.port()));
    preferences.setUser("joe");
    RecordingSheets sheets;
    auto source = RemoteFolderDataSource::create(preferences, sheets, kTestFile);
    source->setStepDelay(std::chrono::milliseconds(0));

    // Both rounds share one source, so the second also shows that it can be started again after a
    // cancel.
    for (bool test : {false, true}) {
        SCOPED_TRACE(test ? "test" : "browse");
        source->setIsSendFile(test);
        source->startConnection();
        // The sheet may open only once the loop runs, so the test waits for it before going on.
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return sheets.connectionSheetOpen; },
                                                std::chrono::seconds(10)));
        // Long enough for the step to be waiting on the server.
        RunLoop::current().runUntil(Clock::now() + std::chrono::milliseconds(300));
        ASSERT_EQ(source->state(), RemoteFolderDataSource::State::Connecting);

        auto before = Clock::now();
        source->cancelConnection();
        // The limit shows that cancelling does not sit out a long network timeout on the silent
        // server.
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
        EXPECT_FALSE(sheets.connectionSheetOpen);
        EXPECT_EQ(source->state(), RemoteFolderDataSource::State::Stopped);
        // Gives a late result of the cancelled step time to arrive, so that an alert raised by it
        // would be seen below.
        RunLoop::current().runUntil(Clock::now() + std::chrono::milliseconds(100));
        EXPECT_TRUE(sheets.alerts.empty()); // a cancelled wait is no error
    }
}

// One row of the table: the error name and reason passed in, then the two texts expected back.
struct MessageCase {
    const char* name;
    std::string reason, message, information;
};

TEST(RemoteFolderMessageTest, EachErrorNameHasItsTexts)
{
    const std::string deleteInfo =
        "Sendalo Creator was able to connect to the FTP server and upload a test file "
        "successfully. Please note that the test file could not be deleted, so you should "
        "delete it manually. The test file was named vorlintu.tst";
    // The names are matched as spelled, "Uplod" included. The middle two rows quote the reason in
    // the message, the first does not use its "h", and an unknown name gives two empty texts.
    const MessageCase cases[] = {
        {"Cannot Connect To Server", "h",
         "Check your connection, port number, server address and type.", ""},
        {"Cannot Delete Test File", "vorlintu.tst", "Could not delete file \"vorlintu.tst\".",
         deleteInfo},
        {"Cannot Uplod Test File To Server", "vorlintu.tst", "Cannot upload file \"vorlintu.tst\".",
         "Sendalo Creator was able to connect to the FTP server and upload a test file is failed."},
        {"Something Else", "x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteFolderMessage text = remoteFolderMessageFor(c.name, c.reason);
        EXPECT_EQ(text.message, c.message);
        EXPECT_EQ(text.informativeText, c.information);
    }
}

} // namespace
