// The upload job against the scripted FTP peer: what a hostile server does to a run, the
// replacement decisions, stopping with and without deleting, and the small text helpers.
// Every question the job asks is answered from a queue; one that was not expected fails.
#include "upload_job.h"

#include "item_scan.h"
#include "item_texts.h"
#include "scripted_ftp_server.h"
#include "settings_block.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sendalo::peers;

namespace {

using Answer = SessionQuestions::Answer;
using Buttons = SessionQuestions::Buttons;

// One question the test expects, in order: a message box whose text holds `contains`,
// or the replacement prompt for `contains` (the file name).
struct Expected {
    // Selects which method of ScriptedQuestions may take the entry: message, replaceFile or
    // messageWithCheckBox, in that order.
    enum Kind { Message, Replace, SuccessBox } kind;
    // A box matches when its text holds this anywhere; a replacement prompt must name exactly this
    // file.
    std::wstring contains;
    Buttons buttons = Buttons::Ok;
    Answer answer = Answer::Ok;
    // Read for Replace alone, and returned to the job as it stands; `buttons` and `answer` are
    // read for Message alone.
    int decision = 0;
    bool offerResume = false;
    bool ticked = false; // the success box's "Don't show this alert again."
};

// The buttons are part of the expectation: the right text with another set of buttons counts as an
// unexpected question.
Expected box(std::wstring contains, Buttons buttons, Answer answer)
{
    return {Expected::Message, std::move(contains), buttons, answer};
}

// `offerResume` is what the job must pass to the prompt, not an answer. A prompt that offers
// Resume where false is expected fails the test.
Expected replace(std::wstring name, int decision, bool offerResume = false)
{
    return {Expected::Replace, std::move(name), Buttons::Ok, Answer::Ok, decision, offerResume};
}

const std::wstring kCannotUpload = L"Cannot upload file \"a.txt\"";
const std::wstring kDeleteQuestion = L"Do you want to delete files and folders already uploaded?";

// Answers the job and the scan from one queue. A question that fits the front entry takes it off;
// one that does not fit leaves it there, so the same slip also shows up later in expectScriptKept
// as a question that was not asked.
class ScriptedQuestions : public SessionQuestions {
public:
    std::deque<Expected> expected;
    std::vector<std::wstring> asked; // every question's text, in order

    // Kind, text and buttons must all fit the front entry. The title and the icon are not
    // compared.
    Answer message(const std::wstring&, const std::wstring& text, Icon,
                   Buttons buttons) override
    {
        asked.push_back(text);
        if (expected.empty() || expected.front().kind != Expected::Message ||
            text.find(expected.front().contains) == std::wstring::npos ||
            expected.front().buttons != buttons) {
            // A non-fatal failure, so the run goes on with the fallback answer and the rest of the
            // conversation can still be reported.
            ADD_FAILURE() << "unexpected message: " << toUtf8(text);
            return fallback(buttons);
        }
        Answer answer = expected.front().answer;
        expected.pop_front();
        return answer;
    }
    bool messageWithCheckBox(const std::wstring&, const std::wstring& text,
                             const std::wstring&) override
    {
        asked.push_back(text);
        if (expected.empty() || expected.front().kind != Expected::SuccessBox ||
            text.find(expected.front().contains) == std::wstring::npos) {
            ADD_FAILURE() << "unexpected success box: " << toUtf8(text);
            return false;
        }
        bool ticked = expected.front().ticked;
        expected.pop_front();
        return ticked;
    }
    // The name is stored in `asked` with "replace " in front, which is the form
    // OverwriteAllHoldsForOneRunAndIsAskedAgainInTheNext compares with.
    int replaceFile(const std::wstring& fileName, bool offerResume) override
    {
        asked.push_back(L"replace " + fileName);
        if (expected.empty() || expected.front().kind != Expected::Replace ||
            expected.front().contains != fileName || expected.front().offerResume != offerResume) {
            ADD_FAILURE() << "unexpected replacement prompt for " << toUtf8(fileName)
                          << (offerResume ? " with" : " without") << " Resume";
            // Skip lets the run go on without storing the file, so a prompt out of turn does not
            // lead to a transfer.
            return kSkip;
        }
        int decision = expected.front().decision;
        expected.pop_front();
        return decision;
    }
    // From here on the dialogs cannot be scripted: a call is a failure whatever the queue holds,
    // and the returned value reads as a cancelled dialog.
    bool proxyLogin(bool, std::wstring&, std::wstring&) override
    {
        ADD_FAILURE() << "unexpected proxy login";
        return false;
    }
    std::optional<std::wstring> archiveName(const std::wstring&) override
    {
        ADD_FAILURE() << "unexpected archive name dialog";
        return std::nullopt;
    }
    std::optional<std::wstring> commentsName(const std::wstring&) override
    {
        ADD_FAILURE() << "unexpected comments name dialog";
        return std::nullopt;
    }
    bool collectComments(ItemList&) override
    {
        ADD_FAILURE() << "unexpected comments dialog";
        return false;
    }

private:
    // An answer that ends whatever asked, so that a wrong script cannot loop.
    static Answer fallback(Buttons buttons)
    {
        // Ignore, No and Cancel are chosen over Retry, which would bring the same question back
        // and could repeat without end.
        switch (buttons) {
        case Buttons::AbortRetryIgnore: return Answer::Ignore;
        case Buttons::YesNoCancel: return Answer::No;
        case Buttons::RetryCancel: return Answer::Cancel;
        default: return Answer::Ok;
        }
    }
};

// ---- the scripted conversation ----

FtpScript login()
{
    // Four steps but three commands: the greeting has no `expect` because the server speaks first.
    // ScriptedPeer leaves such steps out of its count.
    return {{.reply = "220 ready\r\n"},
            {.expect = "USER joe", .reply = "331 password\r\n"},
            {.expect = "PASS pw", .reply = "230 in\r\n"},
            {.expect = "TYPE I", .reply = "200 binary\r\n"}};
}

// With `exists` false the folder is refused with 550, which is what makes the job go on to MKD in
// the scripts for new folders.
FtpScript cwd(const std::string& path, bool exists = true)
{
    return {{.expect = "CWD " + path, .reply = exists ? "250 ok\r\n" : "550 no such folder\r\n"}};
}

// Opens each passive transfer in these scripts. The step that follows must be the command that
// uses the data connection, as in LIST, STOR or APPE.
FtpStep pasv()
{
    return {.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
            .data = FtpData::Pasv};
}

// A Unix style line for a plain file. The size is the field the resume tests depend on; owner and
// date are the same for all files.
std::string listingLine(const std::string& name, std::size_t size)
{
    return "-rw-r--r--   1 joe   users " + std::to_string(size) + " Dec 14 12:00 " + name + "\r\n";
}

// The existence check of one file (LIST by name), the file absent or present. A refused
// LIST of the name is followed by the folder's listing, which has no such file.
FtpScript absent(const std::string& name)
{
    // Two PASV commands but one data connection that is counted: the LIST refused with 550
    // transfers nothing, and the folder's listing that follows is sent with no lines in it.
    return {pasv(), {.expect = "LIST " + name, .reply = "550 no such file\r\n"}, pasv(),
            {.expect = "LIST", .reply = "226 listed\r\n", .data = FtpData::Send,
             .preliminary = "150 listing\r\n", .dataOut = ""}};
}

FtpScript present(const std::string& name, std::size_t size)
{
    // One PASV is enough here, since the listing of the name already answers the question and the
    // folder's listing is not asked for.
    return {pasv(),
            {.expect = "LIST " + name, .reply = "226 listed\r\n", .data = FtpData::Send,
             .preliminary = "150 listing\r\n", .dataOut = listingLine(name, size)}};
}

// The whole folder's listing, as the job reads it when it may resume.
FtpScript listing(const std::string& lines)
{
    // LIST without a name, so the job has to pick the file out of `lines` itself.
    return {pasv(),
            {.expect = "LIST", .reply = "226 listed\r\n", .data = FtpData::Send,
             .preliminary = "150 listing\r\n", .dataOut = lines}};
}

FtpScript store(const std::string& name, const std::string& command = "STOR")
{
    // The same exchange for both commands; APPE differs in how the server takes the data, as an
    // addition instead of a new file.
    return {pasv(),
            {.expect = command + " " + name, .reply = "226 stored\r\n",
             .data = command == "APPE" ? FtpData::Append : FtpData::Store,
             .preliminary = "150 go\r\n"}};
}

// The scripted server, knowing how many commands its script takes.
class ScriptedPeer : public ScriptedFtpServer {
public:
    // The count is taken once from the script passed in, so it stays the same while the server
    // works through its steps.
    explicit ScriptedPeer(const FtpScript& script)
        : ScriptedFtpServer(script),
          commandSteps(static_cast<std::size_t>(std::count_if(
              script.begin(), script.end(), [](const FtpStep& s) { return !s.expect.empty(); })))
    {
    }
    // Compared with the number of commands received in expectScriptKept. A plain login followed by
    // one CWD gives 4 here, from five steps.
    const std::size_t commandSteps;
};

// Matches by the start of the line, so a verb may carry its argument: "STOR c.txt" picks out the
// store of one file. The lines come back in the order they were sent, which lets tests compare the
// order of deletions.
std::vector<std::string> commandsStarting(const ScriptedFtpServer& server,
                                          std::initializer_list<const char*> verbs)
{
    std::vector<std::string> out;
    for (const std::string& line : server.commands())
        for (const char* verb : verbs)
            if (line.rfind(verb, 0) == 0)
                out.push_back(line);
    return out;
}

int countOf(const ScriptedFtpServer& server, const char* verb)
{
    return static_cast<int>(commandsStarting(server, {verb}).size());
}

// Repeats the letters a to w, so byte 22 is 'w' and byte 23 is 'a' again. Data sent from a wrong
// offset differs from the original unless the shift is a multiple of 23.
std::string pattern(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>('a' + i % 23);
    return out;
}

// ---- the fixture: a temporary folder with the files, the log and the session ----

class UploadJobTest : public testing::Test {
protected:
    UploadJobTest()
    {
        // The process id keeps parallel test processes apart, the counter keeps the fixtures
        // within one process apart.
        static int counter = 0;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root_ = fs::path(temp) / (L"uploader-job-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(counter++));
        fs::create_directories(root_ / L"files");
        logPath_ = (root_ / L"uploader.log").wstring();
        // The texts the tests look for, in boxes, log lines and status, are those of language
        // index 0. Another index would make the comparisons fail.
        tables_.setLanguage(sendalo::win::languageForIndex(0));
        // The session holds plain pointers to members of the fixture. A test that points one at a
        // local object has to put the old value back before that object goes out of scope.
        session_.questions = &questions_;
        session_.progress = &progress_;
        session_.texts = &tables_;
        session_.applicationName = L"Sendalo Test";
        session_.log.path = logPath_;
        session_.log.limitKb = L"1000";
    }
    ~UploadJobTest() override
    {
        // The overload with an error code does not throw for a file that cannot be removed, which
        // matters because an exception leaving a destructor ends the process.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts from the defaults and changes what the tests depend on. It needs a server that
    // already exists, because the port is asked from it; tests change the returned copy before
    // they build the job.
    SettingsBlock settingsFor(const ScriptedFtpServer& server) const
    {
        SettingsBlock b = defaultSettings(L"C:\\uploader.exe");
        // Takes the field by reference to its array type, so std::size gives its length. At most
        // one character less than that is copied, and wcsncpy fills the rest of that range with
        // zeros, which wipes what a longer default left behind.
        auto set = [](auto& field, const std::wstring& value) {
            wcsncpy(field, value.c_str(), std::size(field) - 1);
        };
        set(b.host, L"127.0.0.1");
        set(b.port, std::to_wstring(server.port()));
        set(b.login, L"joe");
        set(b.password, L"pw");
        set(b.destinationPath, L"/up");
        // No proxy may come between the job and the local server; the proxy login dialog would
        // count as a failure too.
        b.proxyAuto = 0;
        b.proxyNone = 1;
        set(b.logFilePath, logPath_);
        // Without the success box a completed run asks nothing, so most tests need no entry for
        // it. The folders-only test switches it back on.
        b.successMessage = 0;
        return b;
    }

    // Creates missing parent folders and replaces a file of the same name, so loops can call it
    // again for the same path. The stream is a temporary that closes at the end of its statement,
    // before the path is handed to the scan.
    std::wstring file(const std::wstring& relative, const std::string& bytes) const
    {
        fs::path p = root_ / L"files" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.wstring();
    }

    // Builds the path and creates nothing. The folder has to exist already, through file() or
    // create_directories, before it is scanned.
    std::wstring folder(const std::wstring& relative) const
    {
        return (root_ / L"files" / relative).wstring();
    }

    // The dropped paths scanned into `items` in order.
    void scan(ItemList& items, const std::vector<std::wstring>& paths)
    {
        // The scan shares the questions and texts with the job, so a question asked while scanning
        // would also have to be in the queue.
        ScanContext context;
        context.questions = &questions_;
        context.progress = &progress_;
        // Scanning is not stopped in these tests; the stops happen in the run.
        context.aborted = [] { return false; };
        context.applicationName = session_.applicationName;
        context.text = textsOf(tables_);
        for (const std::wstring& path : paths)
            ASSERT_EQ(scanPath(items, path, context), 1) << toUtf8(path);
    }

    // A job with waits short enough that a script mistake fails quickly.
    static void shortenWaits(UploadJob& job)
    {
        // Must be called before run(). The tests do so right after building the job.
        job.greetingTimeout = 10000;
        job.replyTimeout = 10000;
        job.transferReplyTimeout = 10000;
    }

    std::string log() const
    {
        // A log that does not exist gives an empty string, so a missing line then shows up as a
        // count of 0 in the caller's check.
        std::ifstream in(fs::path(logPath_), std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Looks for a part of the line, so what the log puts before or after the message does not
    // matter.
    std::vector<std::string> logLines(const std::string& containing) const
    {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find(containing) != std::string::npos)
                out.push_back(line);
        return out;
    }

    // Nothing unexpected: every expected question asked, the whole script run as written.
    void expectScriptKept(const ScriptedPeer& server)
    {
        // Remembered so that the list of commands below is printed for failures found here, and
        // not again for ones from an earlier case of the same test.
        const int failedBefore = failures();
        EXPECT_TRUE(questions_.expected.empty()) << questions_.expected.size()
                                                 << " expected questions were not asked";
        // Has to come before the commands are compared, since the server may still be working
        // through its last steps when run() returns.
        EXPECT_TRUE(server.waitUntilDone(5000));
        // Nothing after the script either: a command past its end is one the test did not
        // allow (a deletion that only got as far as entering the folder, say).
        EXPECT_EQ(server.commands().size(), server.commandSteps);
        for (const Mismatch& m : server.mismatches())
            ADD_FAILURE() << "step " << m.step << " expected \"" << m.expected << "\", got \""
                          << m.received << "\"";
        EXPECT_TRUE(server.problems().empty());
        // Mismatches name single steps; the full list shows where the conversation left the
        // script.
        if (failures() > failedBefore) {
            std::string all;
            for (const std::string& c : server.commands())
                all += "  " + c + "\n";
            ADD_FAILURE() << "the job sent:\n" << all;
        }
    }

    static int failures()
    {
        // A passing EXPECT adds no entry to the test's results, so this number grows with failures
        // and can be compared before and after.
        return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    fs::path root_;
    std::wstring logPath_;
    sendalo::win::LanguageTables tables_;
    ScriptedQuestions questions_;
    UploadProgress progress_;
    JobSession session_;
};

// ---- a hostile server ----

struct HostileCase {
    // Shown through SCOPED_TRACE, so a failure in the shared loop names its case.
    const char* name;
    FtpScript conversation; // after the login: the existence check and the store of a.txt
    int pasvCommands;       // every PASV the run sends, the existence check's included
    int dataConnections;    // data connections the server accepted, listings included
    // STOR commands the job gets to send. It is 0 when no data connection can be had, because the
    // job does not send the command without one.
    std::size_t storeCommands;
    // The answer to "Cannot upload file", then to the stop's question when it is Abort.
    std::vector<Expected> answers = {box(kCannotUpload, Buttons::AbortRetryIgnore, Answer::Ignore)};
    // A stop with deletion logs in again; nothing is there to delete.
    bool loginAgain = false;
};

TEST_F(UploadJobTest, HostileServerFailsTheFileAndTouchesNothingElse)
{
    // With the code, the space and the line end the reply is 17,006 characters long. It answers
    // STOR without a preliminary reply or any data.
    const std::string longLine = "451 " + std::string(17000, 'x') + "\r\n";
    // Passive refused, then active refused too on the new connection the job opens.
    const FtpScript refusedDataConnection =
        join({{{.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                .data = FtpData::Pasv, .fault = DataFault::Refuse}},
              login(), {{.expect = "TYPE I", .reply = "200 binary\r\n"}}, cwd("/up"),
              {{.expect = "PORT", .reply = "500 no active mode here\r\n"}}});
    // The numbers follow from the helpers. In the first case absent() takes two PASV and one
    // counted data connection, and the store adds one of each: 3 and 2. The overlong reply comes
    // without a transfer, so there the count stays at 1.
    const std::vector<HostileCase> cases = {
        {"control connection dropped mid-upload",
         join({absent("a.txt"),
               {pasv(),
                {.expect = "STOR a.txt", .close = Close::InsteadOfReply, .data = FtpData::Store,
                 .preliminary = "150 go\r\n", .dropAfter = 1000}}}),
         3, 2, 1},
        {"552 after the data, then Abort with deletion",
         join({absent("a.txt"),
               {pasv(),
                {.expect = "STOR a.txt", .reply = "552 quota exceeded\r\n",
                 .data = FtpData::Store, .preliminary = "150 go\r\n"}}}),
         3, 2, 1,
         {box(kCannotUpload, Buttons::AbortRetryIgnore, Answer::Abort),
          box(kDeleteQuestion, Buttons::YesNoCancel, Answer::Yes)},
         true},
        // The listings (of the name, then of the folder) fail as well, so the file counts
        // as absent.
        {"every data connection refused",
         join({refusedDataConnection, refusedDataConnection, refusedDataConnection}), 3, 0, 0},
        {"a reply line of 17,000 characters",
         join({absent("a.txt"), {pasv(), {.expect = "STOR a.txt", .reply = longLine}}}), 3, 1, 1,
         {box(kCannotUpload, Buttons::AbortRetryIgnore, Answer::Abort),
          box(kDeleteQuestion, Buttons::YesNoCancel, Answer::No)}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The log is appended to across jobs, while the checks below expect exactly one line for
        // each case.
        fs::remove(logPath_, ignored);
        ScriptedPeer server(
            join({login(), cwd("/up"), c.conversation, c.loginAgain ? login() : FtpScript{}}));
        questions_.expected.assign(c.answers.begin(), c.answers.end());
        // One answer means Ignore, which lets the run end as a failure. Two mean Abort and the
        // reply to the deletion question.
        const bool stopped = c.answers.size() > 1;
        ItemList items;
        scan(items, {file(L"a.txt", pattern(300000))});
        UploadJob job(settingsFor(server), session_);
        shortenWaits(job);

        // A failure ends the run with 0; a stop the user chose with 1.
        EXPECT_EQ(job.run(items), stopped ? 1 : 0);
        EXPECT_EQ(job.outcome().itemsDone, 0u);
        EXPECT_EQ(job.outcome().aborted, stopped);
        // True although nothing was deleted: the flag goes with the accepted login for the
        // deletion. A file answered with 552 is not on the list of things to remove, so no DELE
        // follows.
        EXPECT_EQ(job.outcome().deletedAfterAbort, c.loginAgain);
        expectScriptKept(server);
        EXPECT_EQ(countOf(server, "PASV"), c.pasvCommands);
        EXPECT_EQ(server.dataConnectionCount(), c.dataConnections);
        // Whatever the server does, the job must not delete, rename, create or append anything.
        EXPECT_EQ(commandsStarting(server, {"DELE", "RMD", "MKD", "APPE", "RNFR"}),
                  std::vector<std::string>{});
        EXPECT_EQ(commandsStarting(server, {"STOR"}).size(), c.storeCommands);
        EXPECT_EQ(logLines("[Error] [File \"up\\a.txt\" has not been uploaded]").size(), 1u)
            << log();
        EXPECT_EQ(logLines("Uploading has ended (uploaded 0 items of 1 item)").size(), 1u);
        // This does not match the error line, which has "not" between "has" and "been".
        EXPECT_TRUE(logLines("has been uploaded]").empty()) << log();
    }
}

TEST_F(UploadJobTest, RetryAfterTheControlConnectionDroppedSendsTheWholeFileAgain)
{
    const std::string data = pattern(300000);
    // After the drop the job logs in, sets the type and enters the folder again, then stores
    // without a second existence check. The 1000 bytes of the first attempt must not turn the
    // retry into an APPE.
    ScriptedPeer server(join({login(), cwd("/up"), absent("a.txt"),
                              {pasv(),
                               {.expect = "STOR a.txt", .close = Close::InsteadOfReply,
                                .data = FtpData::Store, .preliminary = "150 go\r\n",
                                .dropAfter = 1000}},
                              login(), {{.expect = "TYPE I", .reply = "200 binary\r\n"}},
                              cwd("/up"), store("a.txt")}));
    questions_.expected = {box(kCannotUpload, Buttons::AbortRetryIgnore, Answer::Retry)};
    ItemList items;
    scan(items, {file(L"a.txt", data)});
    UploadJob job(settingsFor(server), session_);
    shortenWaits(job);

    EXPECT_EQ(job.run(items), 1);
    EXPECT_EQ(job.outcome().itemsDone, 1u);
    expectScriptKept(server);
    // Compared inside EXPECT_TRUE so that a difference does not print two strings of 300,000
    // characters.
    EXPECT_TRUE(server.storedFile("a.txt") == data);
    EXPECT_EQ(logLines("[Info]  [File \"up\\a.txt\" has been uploaded]").size(), 1u) << log();
}

TEST_F(UploadJobTest, FoldersOnlyRunIsCompleteWhenEveryFolderIsThere)
{
    // The box's check box switches the success box off in the session's settings.
    for (bool ticked : {false, true}) {
        SCOPED_TRACE(ticked);
        std::error_code ignored;
        fs::remove(logPath_, ignored);
        // Empty is refused by CWD and then created. Old is there, so CWD has moved the session
        // into it and ".." is needed to come back. No file is involved, so no PASV appears.
        ScriptedPeer server(join({login(), cwd("/up"), cwd("Empty", false),
                                  {{.expect = "MKD Empty", .reply = "257 \"/up/Empty\"\r\n"}},
                                  cwd("Old"), cwd("..")}));
        fs::create_directories(root_ / L"files" / L"Empty");
        fs::create_directories(root_ / L"files" / L"Old");
        // The entry is built in full because box() and replace() do not make this kind; the last
        // value is the state of the check box.
        questions_.expected = {
            {Expected::SuccessBox, L"Your upload has been completed!", Buttons::Ok, Answer::Ok, 0,
             false, ticked}};
        ItemList items;
        scan(items, {folder(L"Empty"), folder(L"Old")});
        SettingsBlock settings = settingsFor(server);
        settings.successMessage = 1;
        // A separate copy from the one given to the job, so the check below sees what was written
        // through the session's pointer.
        SettingsBlock sessionSettings = settings;
        session_.sessionSettings = &sessionSettings;
        UploadJob job(settings, session_);
        shortenWaits(job);

        EXPECT_EQ(job.run(items), 1);
        // The block is local to this pass of the loop, so the pointer must not outlive it.
        session_.sessionSettings = nullptr;
        EXPECT_EQ(job.outcome().itemsDone, 2u);
        expectScriptKept(server);
        // Ticked turns the setting from 1 to 0; not ticked leaves it at 1.
        EXPECT_EQ(sessionSettings.successMessage, ticked ? 0 : 1);
        // One line for Empty alone: Old already existed and must not be reported as created.
        EXPECT_EQ(logLines("[Folder \"up\\Empty\" has been created]").size(), 1u) << log();
    }
}

// ---- replacement decisions ----

TEST_F(UploadJobTest, OverwriteAllHoldsForOneRunAndIsAskedAgainInTheNext)
{
    // The answer for a.txt covers b.txt as well, so b.txt goes straight to its store with no
    // listing and no prompt.
    FtpScript oneRun = join({present("a.txt", 3), store("a.txt"), store("b.txt")});
    ScriptedPeer server(join({login(), cwd("/up"), oneRun, login(), cwd("/up"), oneRun}));
    ItemList items;
    scan(items, {file(L"a.txt", "new a"), file(L"b.txt", "new b")});
    UploadJob job(settingsFor(server), session_);
    shortenWaits(job);
    // The same job and items run twice. The second script begins with the existence check of a.txt
    // again, which fails if the first run's decision is still in force.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        questions_.expected = {replace(L"a.txt", SessionQuestions::kOverwriteAll)};
        EXPECT_EQ(job.run(items), 1);
        EXPECT_EQ(job.outcome().itemsDone, 2u);
        EXPECT_TRUE(questions_.expected.empty());
    }
    // Comes after both runs because the script covers both; after the first one it would wait for
    // steps still to come.
    expectScriptKept(server);
    EXPECT_EQ(questions_.asked, (std::vector<std::wstring>{L"replace a.txt", L"replace a.txt"}));
    EXPECT_EQ(server.storedFile("a.txt"), "new a");
    EXPECT_EQ(server.storedFile("b.txt"), "new b");
}

TEST_F(UploadJobTest, SkipCountsTheFileAsDone)
{
    // The script ends with the listing: once Skip is chosen, no command follows for the file.
    ScriptedPeer server(join({login(), cwd("/up"), present("a.txt", 3)}));
    questions_.expected = {replace(L"a.txt", SessionQuestions::kSkip)};
    ItemList items;
    scan(items, {file(L"a.txt", "local")});
    UploadJob job(settingsFor(server), session_);
    shortenWaits(job);

    EXPECT_EQ(job.run(items), 1);
    EXPECT_EQ(job.outcome().itemsDone, 1u);
    expectScriptKept(server);
    EXPECT_TRUE(commandsStarting(server, {"STOR", "APPE"}).empty());
    EXPECT_EQ(logLines("Uploading has ended (uploaded 1 item of 1 item)").size(), 1u) << log();
}

struct ResumeCase {
    const char* name;
    std::size_t listedSize;
    FtpScript transfer;     // empty: the file is skipped
    std::string storedFile; // what the server holds of a.txt afterwards
};

// The local file has 10 bytes. With 4 listed, the transfer starts at offset 4 and sends "456789";
// with 10 nothing is left to send; 20 cannot be the start of this file, so it is stored from the
// beginning.
TEST_F(UploadJobTest, ResumeFollowsTheListedSize)
{
    const std::string local = "0123456789";
    const std::vector<ResumeCase> cases = {
        {"shorter copy: the rest is appended", 4, store("a.txt", "APPE"), "456789"},
        {"copy as large as the file: skipped", 10, {}, ""},
        {"larger copy: not a part of this file, sent whole", 20, store("a.txt"), local},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With resuming switched on, the job reads the whole folder. The line of other.txt comes
        // first, so a job that took the size from the first line would append from 4 in each case
        // and fail the other two.
        ScriptedPeer server(join({login(), cwd("/up"),
                                       listing(listingLine("other.txt", 4) +
                                               listingLine("a.txt", c.listedSize)),
                                       c.transfer}));
        // Resume is offered in all three cases, even where the size then leads to a skip or a full
        // store.
        questions_.expected = {replace(L"a.txt", SessionQuestions::kResume, true)};
        ItemList items;
        scan(items, {file(L"a.txt", local)});
        SettingsBlock settings = settingsFor(server);
        settings.resumeUpload = 1;
        UploadJob job(settings, session_);
        shortenWaits(job);

        EXPECT_EQ(job.run(items), 1);
        EXPECT_EQ(job.outcome().itemsDone, 1u);
        expectScriptKept(server);
        EXPECT_EQ(server.storedFile("a.txt"), c.storedFile);
        EXPECT_EQ(commandsStarting(server, {"STOR", "APPE"}).size(), c.transfer.empty() ? 0u : 1u);
    }
}

TEST_F(UploadJobTest, ResumeIsNotOfferedForAFileOf4GiB)
{
    // Sparse: the file takes no room on the disk.
    const std::wstring big = file(L"big.bin", "");
    // Opened without sharing, so the handle has to be closed before the scan and the job open the
    // file.
    HANDLE h = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end{};
    // That is 4,294,967,306 bytes. Cut to 32 bits the size would be 10, so the test also notices a
    // size that lost its upper half.
    end.QuadPart = (1LL << 32) + 10;
    // SetEndOfFile puts the end of the file at the current position, so the pointer has to be
    // moved first.
    EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);

    // The listed 100 bytes are fewer than the local size, so a shorter copy on the server is not
    // enough to get Resume offered.
    ScriptedPeer server(join({login(), cwd("/up"), listing(listingLine("big.bin", 100))}));
    // The last argument is the actual check, since a prompt with Resume does not match this entry.
    // Skip avoids sending 4 GiB.
    questions_.expected = {replace(L"big.bin", SessionQuestions::kSkip, false)};
    ItemList items;
    scan(items, {big});
    SettingsBlock settings = settingsFor(server);
    settings.resumeUpload = 1;
    UploadJob job(settings, session_);
    shortenWaits(job);

    EXPECT_EQ(job.run(items), 1);
    EXPECT_EQ(job.outcome().itemsDone, 1u);
    expectScriptKept(server);
}

// ---- stopping ----

// Dropped in this order: a.txt; Existing\x.txt (the folder is on the server already);
// Fresh\b.txt (the run creates the folder); Late\c.txt (on the server: its prompt stops).
FtpScript uploadUpToTheStop()
{
    // Seven items in all: a.txt, then three folders with one file each. Six are done when the
    // prompt for c.txt appears. A folder is probed from "/up", left again with ".." if it was
    // there, and then entered by its full path for its file.
    return join({login(), cwd("/up"),
                 absent("a.txt"), store("a.txt"),
                 cwd("Existing"), cwd(".."),
                 cwd("/up/Existing"), absent("x.txt"), store("x.txt"),
                 cwd("/up"), cwd("Fresh", false),
                 {{.expect = "MKD Fresh", .reply = "257 \"/up/Fresh\" created\r\n"}},
                 cwd("/up/Fresh"), absent("b.txt"), store("b.txt"),
                 cwd("/up"), cwd("Late"), cwd(".."),
                 cwd("/up/Late"), present("c.txt", 99)});
}

struct StopCase {
    const char* name;
    std::vector<Expected> answers;
    // The conversation after the last answer; empty when the run ends without another login.
    FtpScript after;
    // Also decides the expected deletedAfterAbort: true exactly when something is listed here.
    std::vector<std::string> removals; // DELE and RMD, in order
    unsigned itemsDone;
    bool aborted;
};

TEST_F(UploadJobTest, StopAtTheReplacementPromptRemovesOnlyWhatThisRunMade)
{
    // Removal follows the order of the upload. Existing loses x.txt but stays, because the run did
    // not create it, and Late is not touched at all. Fresh is empty by the time RMD is sent from
    // "/up", which the order has to ensure as a server may refuse to remove a folder with files in
    // it.
    const std::vector<StopCase> cases = {
        {"Yes: this run's files and folders removed",
         {replace(L"c.txt", SessionQuestions::kAbort),
          box(kDeleteQuestion, Buttons::YesNoCancel, Answer::Yes)},
         join({login(), cwd("/up"), {{.expect = "DELE a.txt", .reply = "250 deleted\r\n"}},
               cwd("/up/Existing"), {{.expect = "DELE x.txt", .reply = "250 deleted\r\n"}},
               cwd("/up/Fresh"), {{.expect = "DELE b.txt", .reply = "250 deleted\r\n"}},
               cwd("/up"), {{.expect = "RMD Fresh", .reply = "250 removed\r\n"}}}),
         {"DELE a.txt", "DELE x.txt", "DELE b.txt", "RMD Fresh"},
         6,
         true},
        {"Yes, but the new login is refused: nothing reported as removed",
         {replace(L"c.txt", SessionQuestions::kAbort),
          box(kDeleteQuestion, Buttons::YesNoCancel, Answer::Yes)},
         {{.reply = "220 ready\r\n"},
          {.expect = "USER joe", .reply = "530 not now\r\n"},
          {.expect = "TYPE I", .reply = "530 not logged in\r\n"}},
         {},
         6,
         true},
        {"No: nothing removed",
         {replace(L"c.txt", SessionQuestions::kAbort),
          box(kDeleteQuestion, Buttons::YesNoCancel, Answer::No),
          box(L"some files did not transfer successfully", Buttons::Ok, Answer::Ok)},
         {},
         {},
         6,
         true},
        {"Cancel: the prompt again, then Skip finishes the run",
         {replace(L"c.txt", SessionQuestions::kAbort),
          box(kDeleteQuestion, Buttons::YesNoCancel, Answer::Cancel),
          replace(L"c.txt", SessionQuestions::kSkip)},
         {},
         {},
         7,
         false},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer server(join({uploadUpToTheStop(), c.after}));
        questions_.expected.assign(c.answers.begin(), c.answers.end());
        questions_.asked.clear();
        ItemList items;
        // These three calls put the files in place; their folders are what is dropped, and the
        // scan finds the files inside. Each folder then counts as an item next to its file.
        file(L"Existing\\x.txt", "x");
        file(L"Fresh\\b.txt", "b");
        file(L"Late\\c.txt", "c");
        scan(items, {file(L"a.txt", "a"), folder(L"Existing"), folder(L"Fresh"), folder(L"Late")});
        UploadJob job(settingsFor(server), session_);
        shortenWaits(job);

        EXPECT_EQ(job.run(items), 1);
        EXPECT_EQ(job.outcome().aborted, c.aborted);
        EXPECT_EQ(job.outcome().deletedAfterAbort, !c.removals.empty());
        // 6 when the run stops at c.txt, 7 when Cancel brings the prompt back and Skip finishes
        // it.
        EXPECT_EQ(job.outcome().itemsDone, c.itemsDone);
        expectScriptKept(server);
        EXPECT_EQ(commandsStarting(server, {"DELE", "RMD"}), c.removals);
        // The other files are stored by name, so c.txt is named in full here instead of ruling out
        // STOR altogether.
        EXPECT_TRUE(commandsStarting(server, {"STOR c.txt", "APPE"}).empty());
    }
}

TEST_F(UploadJobTest, AStopInALaterRunOverTheSameItemsLeavesTheEarlierRunsFiles)
{
    // The second run stores nothing before it is stopped, so its deletion logs in and finds
    // nothing to do. A mark left on the items by the first run would show up as a DELE after that
    // login.
    ScriptedPeer server(join({login(), cwd("/up"), absent("a.txt"), store("a.txt"),
                              absent("b.txt"), store("b.txt"),
                              login(), cwd("/up"), present("a.txt", 1), present("b.txt", 1),
                              login()}));
    ItemList items;
    scan(items, {file(L"a.txt", "a"), file(L"b.txt", "b")});
    UploadJob job(settingsFor(server), session_);
    shortenWaits(job);
    EXPECT_EQ(job.run(items), 1);
    EXPECT_EQ(job.outcome().itemsDone, 2u);

    // Skip counts a.txt as done in this run without making it a file of this run, so Yes must not
    // remove it.
    questions_.expected = {replace(L"a.txt", SessionQuestions::kSkip),
                           replace(L"b.txt", SessionQuestions::kAbort),
                           box(kDeleteQuestion, Buttons::YesNoCancel, Answer::Yes)};
    EXPECT_EQ(job.run(items), 1);
    EXPECT_TRUE(job.outcome().aborted);
    expectScriptKept(server);
    EXPECT_TRUE(commandsStarting(server, {"DELE", "RMD"}).empty());
}

// The progress window's Cancel pressed while the first bytes of a file are on their way.
class CancellingProgress : public UploadProgress {
public:
    // Null until the test sets it, because the progress object has to be in the session before the
    // job is built. Null again after the stop has been asked for.
    UploadJob* job = nullptr;
    void setPosition(std::uint64_t position) override
    {
        // Position 0 is passed over, so the stop comes once some bytes have been reported.
        // Clearing the pointer makes it a single request however often the position is reported
        // afterwards.
        if (job && position > 0) {
            job->requestStop();
            job = nullptr;
        }
    }
};

TEST_F(UploadJobTest, CancelDuringTheTransferDeletesThePartialFileOnlyWhenAsked)
{
    struct Case {
        Answer answer;
        FtpScript after;
        std::vector<std::string> removals;
    };
    // With Yes the job needs a new login before DELE, as in the other stops. With No nothing
    // follows the store.
    const std::vector<Case> cases = {
        {Answer::Yes,
         join({login(), cwd("/up"), {{.expect = "DELE a.txt", .reply = "250 deleted\r\n"}}}),
         {"DELE a.txt"}},
        {Answer::No, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer == Answer::Yes ? "Yes" : "No");
        std::error_code ignored;
        fs::remove(logPath_, ignored);
        // The server answers the cut transfer with 226 like a full one, and the file must still
        // count as not uploaded: the job goes by its own stop, not by the reply.
        ScriptedPeer server(join({login(), cwd("/up"), absent("a.txt"), store("a.txt"), c.after}));
        // The stop leads straight to this question. "Cannot upload file" is not asked, since the
        // transfer ended at the user's wish.
        questions_.expected = {box(kDeleteQuestion, Buttons::YesNoCancel, c.answer)};
        ItemList items;
        // Large enough for the stop to fall while the file is still being sent.
        scan(items, {file(L"a.txt", pattern(3000000))});
        CancellingProgress progress;
        session_.progress = &progress;
        UploadJob job(settingsFor(server), session_);
        shortenWaits(job);
        progress.job = &job;

        EXPECT_EQ(job.run(items), 1);
        // `progress` ends with this pass of the loop, so the session goes back to the fixture's
        // own object.
        session_.progress = &progress_;
        EXPECT_TRUE(job.outcome().aborted);
        EXPECT_EQ(job.outcome().itemsDone, 0u);
        expectScriptKept(server);
        EXPECT_EQ(commandsStarting(server, {"DELE", "RMD"}), c.removals);
        EXPECT_EQ(logLines("[Error] [File \"up\\a.txt\" has not been uploaded]").size(), 1u)
            << log();
        EXPECT_TRUE(logLines("has been uploaded]").empty()) << log();
    }
}

// Archive builds are counted while they run (the tray's tip shows them), and only then.
class BuildWatchingProgress : public UploadProgress {
public:
    std::atomic<int>* counter = nullptr;
    // -1 tells "the status was not seen" apart from "seen while the counter was 0".
    int seenWhileCompressing = -1;
    int highest = 0;
    // Status changes serve as the moments to read the counter, both in and around the build.
    void setStatus(const std::wstring& text) override
    {
        int now = counter->load();
        highest = std::max(highest, now);
        if (text == L"Compressing file")
            seenWhileCompressing = now;
    }
};

TEST_F(UploadJobTest, ArchiveBuildsAreCountedWhileTheyRun)
{
    // The archive takes the file's name with ".zip" added, and the existence check asks for that
    // name, not for a.txt.
    ScriptedPeer server(
        join({login(), cwd("/up"), absent("a.txt.zip"), store("a.txt.zip")}));
    ItemList items;
    scan(items, {file(L"a.txt", pattern(5000))});
    std::atomic<int> building{0};
    BuildWatchingProgress progress;
    progress.counter = &building;
    session_.progress = &progress;
    session_.archivesBuilding = &building;
    SettingsBlock settings = settingsFor(server);
    settings.sendCompressed = 1;
    // One archive for each file. The test scripts no answers, so the archive name dialog would
    // fail it.
    settings.allInOneArchive = 0;
    UploadJob job(settings, session_);
    shortenWaits(job);

    EXPECT_EQ(job.run(items), 1);
    session_.progress = &progress_;
    expectScriptKept(server);
    // The counter has to go up before the status is set; the other way round this would be 0.
    EXPECT_EQ(progress.seenWhileCompressing, 1);
    EXPECT_EQ(progress.highest, 1);
    // The count must come down again after the build, or it would still stand at 1 here.
    EXPECT_EQ(building.load(), 0);
}

// ---- small functions ----

TEST(UploadJobTexts, ServerHostFrom)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ftp.example.com", "ftp.example.com"},
        {"ftp://ftp.example.com", "ftp.example.com"},
        {"http://files.example.com", "files.example.com"},
        {"FTP://Upper.example.com", "Upper.example.com"},
        {"ftp://", "ftp://"}, // nothing after the prefix: the whole text
        {"sftp://host", "sftp://host"},
        {"", ""},
    };
    for (const auto& [text, host] : cases)
        EXPECT_EQ(serverHostFrom(text), host) << text;
}

TEST(UploadJobTexts, ServerDisplayNameHidesPort21)
{
    // The port is left out for 21 alone; 22 and 2121 are added after a colon.
    EXPECT_EQ(serverDisplayName(L"ftp.example.com", 21), L"ftp.example.com");
    EXPECT_EQ(serverDisplayName(L"ftp.example.com", 2121), L"ftp.example.com:2121");
    EXPECT_EQ(serverDisplayName(L"127.0.0.1", 22), L"127.0.0.1:22");
}

TEST(UploadJobTexts, MailAddressesSplitAtSeparatorsAndSkipEmptyPieces)
{
    // Semicolon, comma, space, tab and line end all separate. Several in a row, or some at either
    // end, give no empty address, so a field of separators yields an empty list.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a@example.com", {"a@example.com"}},
        {"a@example.com;b@example.com,c@example.com d@example.com\te@example.com",
         {"a@example.com", "b@example.com", "c@example.com", "d@example.com", "e@example.com"}},
        {" ;, a@example.com ;;\r\n", {"a@example.com"}},
        {";, \t", {}},
        {"", {}},
    };
    for (const auto& [field, addresses] : cases)
        EXPECT_EQ(mailAddresses(field), addresses) << field;
}

} // namespace
