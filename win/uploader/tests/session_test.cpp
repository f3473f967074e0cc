// Sessions without windows against scripted FTP peers: one cycle per batch of paths, paths
// that arrive during a job wait for the next cycle, an extra session uploads beside a busy
// main session, a quit request stops a running job through the job's own question, and a
// batch whose scan fails is dropped whole. The questions come from a script; a replacement
// prompt can be held open so that the test acts while a job is surely running.
#include "session.h"

#include "scripted_ftp_server.h"
#include "settings_block.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sendalo::peers;

namespace {

using Answer = SessionQuestions::Answer;
using Buttons = SessionQuestions::Buttons;

// message() looks for this as part of the text asked, so it must follow the wording of the job's
// stop question.
const std::wstring kDeleteQuestion = L"Do you want to delete files and folders already uploaded?";

// Answers from a queue; a replacement prompt may be held until the test releases it.
class ScriptedQuestions : public SessionQuestions {
public:
    // One queued answer. Entries are used strictly in order, and the replace flag decides which
    // fields count: a message is matched by a substring and its buttons and gets the answer field,
    // while a replacement prompt is matched by the whole file name and gets the decision.
    struct Expected {
        std::wstring contains; // message text, or the file name of a replacement prompt
        bool replace = false;
        Buttons buttons = Buttons::Ok;
        Answer answer = Answer::Ok;
        int decision = 0;
        bool hold = false;
    };

    void expect(Expected e)
    {
        std::lock_guard lock(mutex_);
        expected_.push_back(std::move(e));
    }
    // Waits until a held prompt is open; false when none opened within a minute.
    bool waitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        // The predicate also covers a prompt that opened before this call. holding_ is never
        // reset, so one object can announce one held prompt; a second wait would return at once.
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return holding_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // Stays true, so a prompt that opens after the release does not wait, and a second release
        // by ReleaseAtEnd changes nothing.
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::wstring> asked() const
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Zero at the end of a test shows that each queued question was really asked, because an entry
    // leaves the queue only when it matched.
    std::size_t unanswered() const
    {
        std::lock_guard lock(mutex_);
        return expected_.size();
    }

    Answer message(const std::wstring&, const std::wstring& text, Icon, Buttons buttons) override
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(text);
        // The empty test has to come first, since front() on an empty deque is undefined. Only the
        // front entry is compared, so a right question out of turn fails too.
        if (expected_.empty() || expected_.front().replace ||
            text.find(expected_.front().contains) == std::wstring::npos ||
            expected_.front().buttons != buttons) {
            ADD_FAILURE() << "unexpected message: " << toUtf8(text);
            // The job still needs an answer after the failure, and it must be one that the shown
            // buttons offer.
            return buttons == Buttons::YesNoCancel ? Answer::No : Answer::Ok;
        }
        Answer answer = expected_.front().answer;
        expected_.pop_front();
        return answer;
    }
    bool messageWithCheckBox(const std::wstring&, const std::wstring& text,
                             const std::wstring&) override
    {
        ADD_FAILURE() << "unexpected success box: " << toUtf8(text);
        return false;
    }
    int replaceFile(const std::wstring& fileName, bool) override
    {
        std::unique_lock lock(mutex_);
        asked_.push_back(L"replace " + fileName);
        if (expected_.empty() || !expected_.front().replace ||
            expected_.front().contains != fileName) {
            ADD_FAILURE() << "unexpected replacement prompt for " << toUtf8(fileName);
            return kSkip;
        }
        // Copied because pop_front() destroys the entry, while its hold flag and decision are
        // still read afterwards.
        Expected e = expected_.front();
        expected_.pop_front();
        if (e.hold) {
            holding_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex; otherwise release() in the test thread could never set
            // released_.
            changed_.wait(lock, [this] { return released_; });
        }
        return e.decision;
    }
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
    mutable std::mutex mutex_;
    // Serves both directions, holding_ towards the test and released_ towards the worker. Each
    // waiter checks its own flag, so a wake-up meant for the other does no harm.
    std::condition_variable changed_;
    std::deque<Expected> expected_;
    std::vector<std::wstring> asked_;
    bool holding_ = false;
    bool released_ = false;
};

// Releases a held prompt when a test ends early, so that the worker can end.
struct ReleaseAtEnd {
    ScriptedQuestions& questions;
    // Locals are destroyed in reverse order, so the guard has to be declared after the session:
    // then the prompt is released before the session's destructor runs.
    ~ReleaseAtEnd() { questions.release(); }
};

ScriptedQuestions::Expected heldReplace(const std::wstring& name, int decision)
{
    return {name, true, Buttons::Ok, Answer::Ok, decision, true};
}

// ---- the scripted conversation ----

FtpScript login()
{
    // The first step expects no command because an FTP server greets first. Name, password and
    // folder must match setupFor(). CWD has to stay last, since one test swaps the last step for
    // another folder.
    return {{.reply = "220 ready\r\n"},
            {.expect = "USER joe", .reply = "331 password\r\n"},
            {.expect = "PASS pw", .reply = "230 in\r\n"},
            {.expect = "TYPE I", .reply = "200 binary\r\n"},
            {.expect = "CWD /up", .reply = "250 ok\r\n"}};
}

// FTP opens a new data connection for each listing or transfer, so the scripts below repeat this
// step before each LIST and STOR. The {pasv} mark stands where the reply carries the address and
// port.
FtpStep pasv()
{
    return {.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
            .data = FtpData::Pasv};
}

// The exchange for a name the server does not have: the LIST of the name fails with 550, then a
// LIST of the whole folder succeeds without a line, and no replacement prompt is due.
FtpScript absent(const std::string& name)
{
    return {pasv(), {.expect = "LIST " + name, .reply = "550 no such file\r\n"}, pasv(),
            {.expect = "LIST", .reply = "226 listed\r\n", .data = FtpData::Send,
             .preliminary = "150 listing\r\n", .dataOut = ""}};
}

// One Unix-style line settles that the file exists, so no folder listing follows. For "a.txt" and
// 3 the line ends in "users 3 Dec 14 12:00 a.txt", and the tests then expect a replacement prompt.
FtpScript present(const std::string& name, std::size_t size)
{
    return {pasv(),
            {.expect = "LIST " + name, .reply = "226 listed\r\n", .data = FtpData::Send,
             .preliminary = "150 listing\r\n",
             .dataOut = "-rw-r--r--   1 joe   users " + std::to_string(size) +
                        " Dec 14 12:00 " + name + "\r\n"}};
}

FtpScript store(const std::string& name)
{
    return {pasv(), {.expect = "STOR " + name, .reply = "226 stored\r\n",
                     .data = FtpData::Store, .preliminary = "150 go\r\n"}};
}

std::vector<std::string> commandsStarting(const ScriptedFtpServer& server, const char* verb)
{
    std::vector<std::string> out;
    // rfind() limited to position 0 is a prefix test, so a verb that appears later in a line does
    // not count.
    for (const std::string& line : server.commands())
        if (line.rfind(verb, 0) == 0)
            out.push_back(line);
    return out;
}

void expectScriptKept(const ScriptedFtpServer& server)
{
    // Waits first, since the server may still be finishing its last step when the session already
    // reports the job as done.
    EXPECT_TRUE(server.waitUntilDone(5000));
    for (const Mismatch& m : server.mismatches())
        ADD_FAILURE() << "step " << m.step << " expected \"" << m.expected << "\", got \""
                      << m.received << "\"";
    EXPECT_TRUE(server.problems().empty());
}

// Waits for a state the worker reaches; the cap only keeps a broken build from hanging.
bool eventually(const std::function<bool()>& condition)
{
    // 3000 rounds of 20 ms allow about a minute. The condition is checked before each sleep, so a
    // state already reached costs no delay.
    for (int i = 0; i < 3000; ++i) {
        if (condition())
            return true;
        Sleep(20);
    }
    return condition();
}

// ---- the fixture: a temporary folder with the files, the log and the session setups ----

class SessionTest : public testing::Test {
protected:
    SessionTest()
    {
        static int counter = 0;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps parallel runs apart and the counter keeps tests within one process
        // apart, as in uploader-session-4711-0 and uploader-session-4711-1.
        root_ = fs::path(temp) / (L"uploader-session-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(counter++));
        fs::create_directories(root_ / L"files");
        tables_.setLanguage(sendalo::win::languageForIndex(0));
    }
    ~SessionTest() override
    {
        // With an error code the removal reports a file that is still open instead of throwing out
        // of a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The setup of a session that uploads to `server`, asking `questions`.
    SessionSetup setupFor(const ScriptedFtpServer& server, ScriptedQuestions& questions)
    {
        // The setup holds plain pointers to the questions and to fixture members, so these must
        // outlive the session. Test locals die before fixture members, and the tests declare their
        // questions before their session.
        SessionSetup setup;
        setup.questions = &questions;
        setup.progress = &progress_;
        setup.texts = &tables_;
        setup.applicationName = L"Sendalo Test";
        SettingsBlock& b = setup.settings;
        b = defaultSettings(L"C:\\uploader.exe");
        // Taking the array by reference keeps its length for std::size. At most length minus one
        // characters are copied, 79 for the 80 of host, so the last element keeps its default;
        // wcsncpy fills the rest with zeros.
        auto set = [](auto& field, const std::wstring& value) {
            wcsncpy(field, value.c_str(), std::size(field) - 1);
        };
        set(b.host, L"127.0.0.1");
        set(b.port, std::to_wstring(server.port()));
        set(b.login, L"joe");
        set(b.password, L"pw");
        set(b.destinationPath, L"/up");
        b.proxyAuto = 0;
        // The server listens on this machine, so the job has to connect directly; a proxy login
        // question would fail the test.
        b.proxyNone = 1;
        set(b.logFilePath, (root_ / L"uploader.log").wstring());
        set(b.logLimitKb, L"1000");
        b.successMessage = 0;
        // The timeouts are fields of the job, not of the settings block, so they can be set only
        // once a job exists.
        setup.jobCreated = [](UploadJob& job) {
            job.greetingTimeout = 10000;
            job.replyTimeout = 10000;
            job.transferReplyTimeout = 10000;
        };
        return setup;
    }

    std::wstring file(const std::wstring& relative, const std::string& bytes) const
    {
        fs::path p = root_ / L"files" / relative;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a session sees its path. Binary mode keeps the bytes as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.wstring();
    }

    fs::path root_;
    sendalo::win::LanguageTables tables_;
    UploadProgress progress_;
    SessionsShared shared_;
};

TEST_F(SessionTest, PathsAddedToARunningSessionAreUploadedInOneCycle)
{
    // A single login() for both files makes the script fail if the session opens a second
    // connection.
    ScriptedFtpServer server(
        join({login(), absent("a.txt"), store("a.txt"), absent("b.txt"), store("b.txt")}));
    ScriptedQuestions questions;
    Session session(shared_, 0, setupFor(server, questions));
    ASSERT_TRUE(session.start());
    EXPECT_FALSE(session.busy());

    // A command text as the pipes deliver it: a quoted path, then a second one.
    session.addCommandText(L"\"" + file(L"a.txt", "first") + L"\" \"" +
                           file(L"b.txt", "second") + L"\"");
    EXPECT_EQ(session.pendingCount(), 2u);
    session.dispatch();
    // busy() is already true when dispatch() returns, so the wait below cannot mistake the idle
    // state before the job for the one after it.
    EXPECT_TRUE(session.busy());
    ASSERT_TRUE(eventually([&] { return session.cyclesDone() == 1 && !session.busy(); }));

    expectScriptKept(server);
    EXPECT_EQ(commandsStarting(server, "USER").size(), 1u); // one connection for both
    EXPECT_EQ(server.storedFile("a.txt"), "first");
    EXPECT_EQ(server.storedFile("b.txt"), "second");
    EXPECT_EQ(session.pendingCount(), 0u);
    EXPECT_EQ(shared_.uploadsRunning, 0);

    session.requestQuit(false);
    session.waitUntilEnded();
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(session.cyclesDone(), 1);
    EXPECT_EQ(shared_.workersRunning, 0);
}

TEST_F(SessionTest, PathsAddedWhileAJobRunsGoInTheNextCycle)
{
    // The second login() is there because each cycle makes its own connection.
    ScriptedFtpServer server(join({login(), present("a.txt", 3), store("a.txt"), login(),
                                   absent("b.txt"), store("b.txt")}));
    ScriptedQuestions questions;
    questions.expect(heldReplace(L"a.txt", SessionQuestions::kOverwrite));
    Session session(shared_, 0, setupFor(server, questions));
    ReleaseAtEnd releaseAtEnd{questions};
    ASSERT_TRUE(session.start());
    session.addPaths({file(L"a.txt", "new a")});
    session.dispatch();

    // An open prompt proves that the job has its paths and cannot finish yet, so whatever is added
    // now surely comes too late for it.
    ASSERT_TRUE(questions.waitUntilHeld());
    EXPECT_TRUE(session.uploading());
    session.addPaths({file(L"b.txt", "new b")});
    session.dispatch();
    EXPECT_EQ(session.pendingCount(), 1u); // the running job does not take it
    questions.release();

    // No dispatch() follows the release, so the session itself has to start the second cycle for
    // the path left pending.
    ASSERT_TRUE(eventually([&] { return session.cyclesDone() == 2 && !session.busy(); }));
    expectScriptKept(server);
    EXPECT_EQ(questions.unanswered(), 0u);
    EXPECT_EQ(commandsStarting(server, "USER").size(), 2u);
    EXPECT_EQ(commandsStarting(server, "STOR"),
              (std::vector<std::string>{"STOR a.txt", "STOR b.txt"}));
    EXPECT_EQ(server.storedFile("a.txt"), "new a");
    EXPECT_EQ(server.storedFile("b.txt"), "new b");
}

TEST_F(SessionTest, NewSettingsReachTheNextCycleNotTheRunningJob)
{
    FtpScript second = login();
    // Only the folder step of the second login differs. The script thereby checks both folders:
    // CWD /up in the first cycle, CWD /other in the second.
    second.back() = {.expect = "CWD /other", .reply = "250 ok\r\n"};
    ScriptedFtpServer server(join({login(), present("a.txt", 3), store("a.txt"), second,
                                   absent("b.txt"), store("b.txt")}));
    ScriptedQuestions questions;
    questions.expect(heldReplace(L"a.txt", SessionQuestions::kOverwrite));
    SessionSetup setup = setupFor(server, questions);
    SettingsBlock changed = setup.settings;
    wcsncpy(changed.destinationPath, L"/other", std::size(changed.destinationPath) - 1);
    Session session(shared_, 0, setup);
    ReleaseAtEnd releaseAtEnd{questions};
    ASSERT_TRUE(session.start());
    session.addPaths({file(L"a.txt", "new a")});
    session.dispatch();

    // The preferences' OK while the job waits at its prompt: that job keeps "/up".
    ASSERT_TRUE(questions.waitUntilHeld());
    session.setSettings(changed);
    session.addPaths({file(L"b.txt", "new b")});
    session.dispatch();
    questions.release();

    ASSERT_TRUE(eventually([&] { return session.cyclesDone() == 2 && !session.busy(); }));
    expectScriptKept(server);
    EXPECT_EQ(server.storedFile("a.txt"), "new a");
    EXPECT_EQ(server.storedFile("b.txt"), "new b");
}

TEST_F(SessionTest, ExtraSessionUploadsBesideTheBusyMainSession)
{
    ScriptedFtpServer mainServer(join({login(), present("a.txt", 3), store("a.txt")}));
    // With a server for each session, the stored files show which session did which upload.
    ScriptedFtpServer extraServer(join({login(), absent("b.txt"), store("b.txt")}));
    ScriptedQuestions mainQuestions, extraQuestions;
    mainQuestions.expect(heldReplace(L"a.txt", SessionQuestions::kOverwrite));
    std::vector<int> numbersSetUp;
    Sessions sessions([&](int number) {
        // Records each request for a setup; the last check expects 0 and then 1, so neither
        // session is set up twice.
        numbersSetUp.push_back(number);
        return number == 0 ? setupFor(mainServer, mainQuestions)
                           : setupFor(extraServer, extraQuestions);
    });
    ReleaseAtEnd releaseAtEnd{mainQuestions};
    ASSERT_TRUE(sessions.start());
    EXPECT_EQ(sessions.closeRequest(), Sessions::Close::MayClose);

    EXPECT_EQ(sessions.dispatch({file(L"a.txt", "main")}), &sessions.main());
    ASSERT_TRUE(mainQuestions.waitUntilHeld());
    EXPECT_EQ(sessions.closeRequest(), Sessions::Close::MustAsk);

    // The main session is busy: the next paths start session 1 on its own connection, and
    // it finishes while the main session's job still waits for its answer.
    Session* extra = sessions.dispatch({file(L"b.txt", "extra")});
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->number(), 1);
    EXPECT_EQ(sessions.extraSession(1), extra);
    ASSERT_TRUE(eventually([&] { return extra->cyclesDone() == 1 && !extra->busy(); }));
    EXPECT_TRUE(sessions.main().uploading());
    EXPECT_EQ(sessions.shared().uploadsRunning, 1); // the main session's job alone
    expectScriptKept(extraServer);
    EXPECT_EQ(extraServer.storedFile("b.txt"), "extra");
    EXPECT_TRUE(mainServer.storedFile("b.txt").empty());

    mainQuestions.release();
    ASSERT_TRUE(eventually([&] { return sessions.main().cyclesDone() == 1 &&
                                        !sessions.main().busy(); }));
    expectScriptKept(mainServer);
    EXPECT_EQ(mainServer.storedFile("a.txt"), "main");
    EXPECT_EQ(sessions.shared().uploadsRunning, 0);
    // An idle extra session still makes a close request ask.
    EXPECT_EQ(sessions.closeRequest(), Sessions::Close::MustAsk);

    sessions.quitAll(false);
    sessions.waitUntilAllEnded();
    EXPECT_TRUE(sessions.main().ended());
    EXPECT_TRUE(extra->ended());
    EXPECT_EQ(sessions.shared().workersRunning, 0);
    EXPECT_EQ(numbersSetUp, (std::vector<int>{0, 1}));
}

TEST_F(SessionTest, QuitRequestDuringAJobAsksTheStopQuestionAndEndsTheWorker)
{
    ScriptedFtpServer server(join({login(), present("a.txt", 3)}));
    ScriptedQuestions questions;
    // The prompt is answered with overwrite, yet the quit request has to win before the upload
    // starts, which is why the script has no STOR.
    questions.expect(heldReplace(L"a.txt", SessionQuestions::kOverwrite));
    questions.expect({kDeleteQuestion, false, Buttons::YesNoCancel, Answer::No});
    Session session(shared_, 0, setupFor(server, questions));
    ReleaseAtEnd releaseAtEnd{questions};
    ASSERT_TRUE(session.start());
    session.addPaths({file(L"a.txt", "new a")});
    session.dispatch();

    ASSERT_TRUE(questions.waitUntilHeld());
    session.requestQuit(true);
    EXPECT_TRUE(session.quitRequested());
    // Released only after the request is set, so the job meets it right after the prompt. In the
    // other order the STOR could already be under way.
    questions.release();

    session.waitUntilEnded();
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(questions.unanswered(), 0u);
    EXPECT_EQ(questions.asked().size(), 2u);
    EXPECT_TRUE(commandsStarting(server, "STOR").empty());
    // A stopped job still counts as a cycle, unlike a batch that the scan refuses.
    EXPECT_EQ(session.cyclesDone(), 1);
    EXPECT_FALSE(session.busy());
    EXPECT_EQ(shared_.uploadsRunning, 0);
    EXPECT_EQ(shared_.workersRunning, 0);
}

TEST_F(SessionTest, ScanReturningZeroDiscardsTheWholeBatch)
{
    // Two files of one level with one remote name: the scan refuses the batch, and the
    // file before them is not uploaded either.
    ScriptedFtpServer server(FtpScript{});
    ScriptedQuestions questions;
    Session session(shared_, 0, setupFor(server, questions));
    ASSERT_TRUE(session.start());
    // Each file is given as a path of its own, so its folder does not count and both same.txt
    // files would become /up/same.txt.
    session.addPaths({file(L"ok.txt", "fine"), file(L"one\\same.txt", "1"),
                      file(L"two\\same.txt", "2")});
    session.dispatch();
    // The cycle count stays 0 for a refused batch, so only busy() can tell the end; this works
    // because dispatch() sets it before returning.
    ASSERT_TRUE(eventually([&] { return !session.busy(); }));

    EXPECT_EQ(session.cyclesDone(), 0);
    EXPECT_EQ(session.pendingCount(), 0u);
    EXPECT_TRUE(server.commands().empty());
    EXPECT_TRUE(server.storedFile("ok.txt").empty());
    session.requestQuit(false);
    session.waitUntilEnded();
    EXPECT_EQ(shared_.workersRunning, 0);
}

TEST(SessionCloseRule, AsksWhileBusyOrWhileExtraSessionsExist)
{
    struct Case {
        bool mainBusy;
        std::size_t extras;
        Sessions::Close expected;
    };
    // The rule takes plain values, so it is tested without threads or servers. Either condition
    // alone is enough to ask.
    const Case cases[] = {
        {false, 0, Sessions::Close::MayClose},
        {true, 0, Sessions::Close::MustAsk},
        {false, 1, Sessions::Close::MustAsk},
        {true, 2, Sessions::Close::MustAsk},
    };
    for (const Case& c : cases)
        EXPECT_EQ(closeRequestRule(c.mainBusy, c.extras), c.expected)
            << c.mainBusy << " " << c.extras;
}

} // namespace
