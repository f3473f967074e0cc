// The Sendalo program from the command line: exit status and messages for a completed
// upload, a refused login, a missing path, an unreachable server, a name clash, and a stop
// by signal while the server keeps silent.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "preferences.h"
#include "process.h"
#include "real_servers.h"
#include "scripted_ftp_server.h"
#include "settings_file.h"

namespace fs = std::filesystem;
using namespace sendalo::fixtures;

namespace {

// Runs the built Sendalo program as a separate process and judges it by its exit status, its
// printed text and the files that reach a local server. The fixture provides a temporary folder
// with items to send, and its environment variables are inherited by the program; settingsFile
// writes the settings that a run is then given. Status 0 means a completed run, 1 a job that
// failed or left something out, and 2 arguments or settings refused before any job. Tests that
// need PyFtpdServer skip themselves when it cannot be used, and the signal test starts the program
// directly because it needs its process id.
struct Result {
    // Stays -1 when the pipe cannot be opened, and is set to -1 when the shell does not exit
    // normally, so it cannot be mistaken for an exit status.
    int status = -1;
    std::string output; // standard output and error together
};

// Makes one shell word of the text. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\\''s'. An empty
// text becomes '' and still counts as an argument, which the tests of empty names rely on.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs Sendalo without a terminal (standard input from /dev/null), in `folder` when given.
Result runSendalo(const std::vector<std::string>& arguments, const std::string& folder = "")
{
    // The folder change happens in the child shell, so the test's own working folder stays as it
    // is. With && the program does not run at all if the change fails.
    std::string command = folder.empty() ? "" : "cd " + quoted(folder) + " && ";
    command += quoted(SENDALO_PROGRAM);
    for (const auto& argument : arguments)
        command += " " + quoted(argument);
    // popen hands back standard output only, so standard error is joined to it. With /dev/null as
    // input the program has no terminal at which to ask a question.
    command += " </dev/null 2>&1";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Reads until the program closes its output, in pieces of up to 4096 bytes. Closing the pipe
    // earlier could end a program that is still writing.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, n);
    int status = pclose(pipe);
    // pclose returns a wait status, not an exit code, and WEXITSTATUS has a meaning only after
    // WIFEXITED.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "sendalo-cli.XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        // The program's own log and settings stay in the test's folder.
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // Temporary files that the program makes by way of TMPDIR land in the test's folder and go
        // away with it.
        setenv("TMPDIR", dir_.c_str(), 1);
        fs::create_directories(dir_ / "items/Folder");
        std::ofstream(dir_ / "items/Folder/report.txt") << "quarterly figures";
        std::ofstream(dir_ / "items/photo.jpg") << std::string(100000, 'p');
    }
    void TearDown() override
    {
        // Must be undone before the next SetUp: temp_directory_path follows TMPDIR and would throw
        // on the folder removed below.
        unsetenv("TMPDIR");
        fs::remove_all(dir_);
    }

    // The changes are put in after the setters have run, as plain strings, so a test can store a
    // value such as \"abc\" for the port. The path is the same on each call, and a later call
    // replaces the earlier file.
    std::string settingsFile(std::uint16_t port, const std::string& password,
                             const SettingsDictionary& changes = {})
    {
        SendaloPreferences settings("");
        settings.setHostName("127.0.0.1");
        settings.setPort(std::to_string(port));
        settings.setUser("sendalo");
        settings.setUserPassword(password); // stored encrypted, as the Creator writes it
        settings.setPath("/");
        settings.setProxyMode(1);
        settings.setTransferDataMode(2);
        SettingsDictionary items = settings.preferencesItems();
        for (const auto& [key, value] : changes)
            items[key] = value;
        std::string path = (dir_ / "Sendalo.plist").string();
        EXPECT_TRUE(writeSettingsFile(path, items));
        return path;
    }

    fs::path dir_;
};

} // namespace

TEST_F(CommandLine, HelpAndWrongUse)
{
    Result help = runSendalo({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--upload", "--settings", "--on-exists", "--on-error", "--comment",
                               "--archive-name", "--comments-name"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;

    // Wrong use ends with status 2, apart from the 1 of a failed upload, so a calling script can
    // tell the two from each other.
    Result unknown = runSendalo({"--upload", "--frobnicate", "x"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("unknown option --frobnicate"), std::string::npos);

    Result badAnswer = runSendalo({"--upload", "--on-exists=maybe", "x"});
    EXPECT_EQ(badAnswer.status, 2);
    EXPECT_NE(badAnswer.output.find("--on-exists takes replace, skip, resume or stop"),
              std::string::npos);

    Result missing = runSendalo({"--upload", (dir_ / "items/none").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("no such file or folder: " + (dir_ / "items/none").string()),
              std::string::npos)
        << missing.output;
}

TEST_F(CommandLine, UploadsAndReportsCompletion)
{
    std::string why = PyFtpdServer::skipReason();
    if (!why.empty())
        GTEST_SKIP() << why;
    PyFtpdServer server;
    Result result = runSendalo({"--settings", settingsFile(server.port(), server.password()),
                             "--upload", (dir_ / "items/Folder").string(),
                             (dir_ / "items/photo.jpg").string()});
    ASSERT_EQ(result.status, 0) << result.output << server.log();
    EXPECT_NE(result.output.find("Upload is complete."), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(server.root()) / "Folder/report.txt"));
    EXPECT_EQ(fs::file_size(fs::path(server.root()) / "photo.jpg"), 100000u);

    // The same again: the clash is not answered by a flag and nobody can be asked.
    Result clash = runSendalo({"--settings", settingsFile(server.port(), server.password()),
                            "--upload", (dir_ / "items/photo.jpg").string()});
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.output.find("already exists"), std::string::npos) << clash.output;
    EXPECT_NE(clash.output.find("--on-exists"), std::string::npos) << clash.output;

    // The local photo shrinks from 100000 bytes to 3. A remote size of 3 afterwards proves
    // replacement, since skipping would have left 100000.
    std::ofstream(dir_ / "items/photo.jpg") << "new";
    Result replaced = runSendalo({"--settings", settingsFile(server.port(), server.password()),
                               "--on-exists=replace", "--upload",
                               (dir_ / "items/photo.jpg").string()});
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_EQ(fs::file_size(fs::path(server.root()) / "photo.jpg"), 3u);

    // Paths relative to the working folder, a bare file name among them, and the settings
    // file too.
    std::ofstream(dir_ / "items/notes.txt") << "read me";
    // The returned path is not needed, because the run below names the same file as
    // ../Sendalo.plist, seen from the items folder.
    settingsFile(server.port(), server.password());
    // Folder/report.txt is on the server since the first run, so without the replace flag this run
    // would meet a clash.
    Result relative = runSendalo({"--settings", "../Sendalo.plist", "--on-exists=replace",
                                  "--upload", "notes.txt", "Folder"},
                                 (dir_ / "items").string());
    EXPECT_EQ(relative.status, 0) << relative.output;
    EXPECT_EQ(fs::file_size(fs::path(server.root()) / "notes.txt"), 7u);
    // The log's folder did not exist before the first run; it was made.
    std::ifstream log(dir_ / "state/Uploader.log");
    std::string firstLine;
    std::getline(log, firstLine);
    EXPECT_NE(firstLine.find("Start uploading to 127.0.0.1"), std::string::npos) << firstLine;
}

// Settings that cannot be used are refused, naming the file or the key, before any
// connection: nothing is cut to 16 bits or read as 0, nothing waits on a FIFO.
TEST_F(CommandLine, RefusesSettingsItCannotUse)
{
    const std::string photo = (dir_ / "items/photo.jpg").string();
    struct Case {
        const char* key;
        const char* value;
    };
    // Cut to 16 bits, 70000 would become port 4464 and 65536 would become 0, while a lenient
    // number parser would read \"abc\" as 0. Such values have to be refused, not quietly changed.
    const Case values[] = {
        {"Port", "abc"},    {"Port", "70000"},          {"Proxy Server Port", "65536"},
        {"Log Limit", "0"}, {"Compression Level", "9"}, {"Comment File Type", "x"}};
    for (const Case& c : values) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // Port 1 is closed: a job that went ahead would fail with status 1, not 2.
        Result result =
            runSendalo({"--settings", settingsFile(1, "x", {{c.key, c.value}}), "--upload", photo});
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find("\"" + std::string(c.key) + "\" is \"" + c.value + "\""),
                  std::string::npos)
            << result.output;
    }

    // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so a
    // program that simply opened it would hang this test.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    {
        // Seeking to the limit and writing one byte gives a file of kMaxSettingsFileSize + 1
        // bytes, the smallest size over the limit. The inner scope closes the stream, so the byte
        // is on disk before the program runs.
        std::ofstream huge(dir_ / "huge.plist", std::ios::binary);
        huge.seekp(kMaxSettingsFileSize);
        huge.put(' ');
    }
    // These fail in different ways when read: a folder has no content to read, /dev/zero never
    // ends, /dev/null is empty, the FIFO would block, and the last one is too large.
    for (const std::string& unreadable :
         {dir_.string(), std::string("/dev/zero"), std::string("/dev/null"),
          (dir_ / "fifo").string(), (dir_ / "huge.plist").string()}) {
        SCOPED_TRACE(unreadable);
        Result result = runSendalo({"--settings", unreadable, "--upload", photo});
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find("cannot read the settings file " + unreadable),
                  std::string::npos)
            << result.output;
    }

    // A relative path is named as the absolute one it stands for.
    Result missing = runSendalo({"--settings", "none.plist", "--upload", photo}, dir_.string());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(
        missing.output.find("cannot read the settings file " + (dir_ / "none.plist").string()),
        std::string::npos)
        << missing.output;
}

TEST_F(CommandLine, RefusesNamesThatLeaveTheDestinationFolder)
{
    const std::string photo = (dir_ / "items/photo.jpg").string();
    for (const char* option : {"--archive-name", "--comments-name"}) {
        for (const char* name : {"../up", "a/b", "..", "", "a\\b", "line\nbreak"}) {
            SCOPED_TRACE(std::string(option) + " " + name);
            Result result = runSendalo({option, name, "--upload", photo});
            EXPECT_EQ(result.status, 2) << result.output;
            // No settings file is named in these runs, so status 2 alone would not show why they
            // were refused. The message has to name the option.
            EXPECT_NE(result.output.find(std::string("Sendalo: ") + option), std::string::npos)
                << result.output;
        }
    }
}

// A log that cannot be written is said once on standard error; the job goes on.
TEST_F(CommandLine, SaysOnceThatTheLogCannotBeWritten)
{
    // A regular file stands where XDG_STATE_HOME points, so neither the folder nor the log in it
    // can be created, whatever rights the user has.
    std::ofstream(dir_ / "state") << "a file where the logs folder should be";
    Result result = runSendalo(
        {"--settings", settingsFile(1, "x"), "--upload", (dir_ / "items/photo.jpg").string()});
    EXPECT_EQ(result.status, 1) << result.output; // nobody listens on port 1
    const std::string said =
        "Sendalo: the log " + (dir_ / "state/Uploader.log").string() + " cannot be written";
    const auto first = result.output.find(said);
    ASSERT_NE(first, std::string::npos) << result.output;
    // The second search begins one character after the first hit, so any repetition of the message
    // would be found.
    EXPECT_EQ(result.output.find(said, first + 1), std::string::npos) << result.output;
    // The connection error shows that the job went on past the log failure and reached the
    // network.
    EXPECT_NE(result.output.find("Could not connect to server"), std::string::npos)
        << result.output;
}

TEST_F(CommandLine, ItemLeftOutFailsTheRunAndIsNamed)
{
    std::string why = PyFtpdServer::skipReason();
    if (!why.empty())
        GTEST_SKIP() << why;
    PyFtpdServer server;
    // A named pipe has no file content to send. It is placed beside report.txt so that the test
    // also shows the rest of the folder still being uploaded.
    ASSERT_EQ(mkfifo((dir_ / "items/Folder/pipe").c_str(), 0600), 0);
    Result result = runSendalo({"--settings", settingsFile(server.port(), server.password()),
                                "--upload", (dir_ / "items/Folder").string()});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("The upload finished with 1 item not sent."), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Folder/pipe (a named pipe, not a regular file)"),
              std::string::npos)
        << result.output;
    // The message of a full success must not appear next to the report of a missing item.
    EXPECT_EQ(result.output.find("Upload is complete."), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(fs::path(server.root()) / "Folder/report.txt"));
}

TEST_F(CommandLine, RefusedLoginAndUnreachableServerFailWithTheirReason)
{
    std::string why = PyFtpdServer::skipReason();
    if (!why.empty())
        GTEST_SKIP() << why;
    PyFtpdServer server;
    Result refused = runSendalo({"--settings", settingsFile(server.port(), "wrong"), "--upload",
                              (dir_ / "items/photo.jpg").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("invalid username or password"), std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "photo.jpg"));

    // A port nobody listens on: taken from the system, then let go.
    std::uint16_t closedPort = 0;
    {
        // The zeroed address asks for port 0, which lets the system choose a free one, and
        // getsockname then tells which it was. The socket never listens, and closing it frees the
        // port, so connections to it are refused.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        closedPort = ntohs(address.sin_port);
        close(probe);
    }
    // Retrying has a limit, 3 tries of one question by default in TerminalAnswers, so this run
    // ends with status 1 even though the server never appears.
    Result unreachable = runSendalo({"--settings", settingsFile(closedPort, "x"), "--on-error=retry",
                                  "--upload", (dir_ / "items/photo.jpg").string()});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.output.find("Could not connect to server"), std::string::npos)
        << unreachable.output;
}

TEST_F(CommandLine, OneSignalStopsAJobThatWaitsOnASilentServer)
{
    // SIGTERM and the first Ctrl-C both stop the job; the server never greets, so only the
    // stop can end the wait.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        // Made anew for each signal, so the connection count starts at 0 and the wait below cannot
        // be satisfied by the previous round.
        sendalo::peers::ScriptedFtpServer server(sendalo::peers::FtpScript{{.silent = true}});
        std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
        // Started without a shell in between, so the pid belongs to Sendalo and the signal reaches
        // the program itself.
        ChildProcess sendalo({SENDALO_PROGRAM, "--settings", settingsFile(server.port(), "x"),
                              "--upload", (dir_ / "items/photo.jpg").string()},
                             out, err);
        // Waits up to 600 times 50 ms, about 30 seconds, for the connection. A signal sent earlier
        // might arrive before the program has begun the wait under test.
        for (int i = 0; i < 600 && server.connectionCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(server.connectionCount(), 1) << readFile(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // inside the wait
        ASSERT_EQ(kill(sendalo.pid(), signal), 0);
        std::optional<int> status = sendalo.waitExit(30000);
        ASSERT_TRUE(status.has_value()) << "Sendalo did not end";
        // The program has to handle the signal and exit by itself. Under the default action the
        // signal would kill it, and WIFEXITED would be false.
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_NE(readFile(err).find("Sendalo: upload failed: the upload was stopped"),
                  std::string::npos)
            << readFile(err);
    }
}
