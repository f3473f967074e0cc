// Upload sources streamed through the facade (MACB, STOR or APPE, chunks, progress, stop,
// failures), the active-mode peer check, and the abort and stop of waits.
#include "scripted_ftp_server.h"
#include "test_support.h"
#include "upload_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <thread>

using namespace sendalo::peers;
using namespace transfer_test;

namespace {

// The callback type passes three untyped pointers, and this one reads only the third, which it
// casts back to the FTPTransport that asks the question. It turns the facade's Stop() into an
// answer for the upload loop, so Stop() has an effect only where this function is installed.
bool stopWhenFacadeStopped(const void*, const void*, const void* owner)
{
    return static_cast<const FTPTransport*>(owner)->IsStopped();
}

} // namespace

TEST(Streaming, ProgressOncePerChunkAndStopBetweenChunks)
{
    TempDir dir;
    // 250000 bytes make two full chunks and a short one: 102400 + 102400 + 45200. The progress
    // values expected below follow from that split.
    const std::string content = patternBytes(250000);
    dir.write("big.bin", content);

    {
        ScriptedFtpServer server(uploadScript("STOR big.bin"));
        Client c(server.port());
        // Both blocks record into the same vector, so each one clears it before its upload.
        // Otherwise the second would also see the three chunks of the first.
        progressSeen.clear();
        ASSERT_TRUE(c.login());
        ASSERT_TRUE(c.ftp.SendFile("big.bin", "/up", "big.bin", dir.str().c_str(), recordProgress,
                                   0, false, nullptr));
        EXPECT_EQ(progressSeen, (std::vector<unsigned long>{102400, 102400, 45200}));
        EXPECT_EQ(server.storedFile("big.bin"), content);
    }
    {
        // The stop callback is asked before every chunk; true ends the file with what was sent.
        ScriptedFtpServer server(uploadScript("STOR big.bin"));
        Client c(server.port());
        // With 1 the counter lets a single chunk through, so the question before the second chunk
        // ends the file at 102400 bytes.
        StopCounter counter{1};
        c.ftp.SetStopUploadCallback(&StopCounter::callback, &counter, &c.log);
        progressSeen.clear();
        ASSERT_TRUE(c.login());
        // An upload ended by the callback still counts as a success. The shortened file on the
        // server and the logged size are what tell it apart from a full one.
        EXPECT_TRUE(c.ftp.SendFile("big.bin", "/up", "big.bin", dir.str().c_str(), recordProgress,
                                   0, false, nullptr));
        EXPECT_EQ(progressSeen, (std::vector<unsigned long>{102400}));
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(server.storedFile("big.bin"), content.substr(0, 102400));
        EXPECT_TRUE(c.log.contains("The data has  been sent(size: 102400 bytes)", 1, 2));
    }
}

#ifndef _WIN32 // there a file open for reading cannot be cut short
TEST(Streaming, FileThatShrinksWhileItIsSentFails)
{
    TempDir dir;
    // Static, so that the lambda below can use the path without capturing it and still convert to
    // the callback type. It is assigned anew in each run because every run has its own temporary
    // folder.
    static std::filesystem::path shrinking;
    shrinking = dir.write("big.bin", patternBytes(300000));
    ScriptedFtpServer server(uploadScript("STOR big.bin"));
    Client c(server.port());
    ASSERT_TRUE(c.login());
    // Someone cuts the file down once the first chunk is on its way.
    SendFileCallback cut = [](unsigned long*) { std::filesystem::resize_file(shrinking, 120000); };
    EXPECT_FALSE(c.ftp.SendFile("big.bin", "/up", "big.bin", dir.str().c_str(), cut, 0, false,
                                nullptr));
    ASSERT_TRUE(server.waitUntilDone());
    // The first chunk takes 102400 bytes, then the file is cut to 120000, so the next read yields
    // only 17600 and the one after it nothing. The bytes already read stay on the server, but the
    // call must report failure because 300000 were announced at the start.
    EXPECT_EQ(server.storedFile("big.bin").size(), 120000u);
    const std::string why = "became shorter while it was sent: it ended after 120000 of 300000 bytes";
    EXPECT_TRUE(c.log.contains(why, 2, 0)) << c.log.all();
    EXPECT_NE(c.ftp.LastFailure().find(why), std::string::npos) << c.ftp.LastFailure();
}
#endif

TEST(Streaming, StopCallbackThatThrowsLeavesTheControlConnectionInPlace)
{
    TempDir dir;
    dir.write("big.bin", patternBytes(250000));
    FtpScript script = uploadScript("STOR big.bin");
    script.push_back({.expect = "ABOR", .reply = "226 Abort successful\r\n"});
    script.push_back({.expect = "TYPE I", .reply = "200 binary\r\n"});
    script.push_back({.expect = "DELE big.bin", .reply = "250 deleted\r\n"});
    ScriptedFtpServer server(script);
    Client c(server.port());
    // The application's way to stop: an exception of its own, after the first chunk.
    struct Stopped {};
    static int asked = 0;
    // The counter outlives the test because it is static, so a repeated run in the same process
    // has to start from zero again.
    asked = 0;
    c.ftp.SetStopUploadCallback(
        [](const void*, const void*, const void*) -> bool {
            // The first question finds 0 and answers false, which lets one chunk out. The second
            // finds 1 and throws, which is why exactly 102400 bytes are expected on the server.
            if (asked++ > 0)
                throw Stopped{};
            return false;
        },
        nullptr, &c.log);
    ASSERT_TRUE(c.login());
    EXPECT_THROW(c.ftp.SendFile("big.bin", "/up", "big.bin", dir.str().c_str(), nullptr, 0, false,
                                nullptr),
                 Stopped);
    // What the job does next reaches the server as a command, not as file data.
    EXPECT_TRUE(c.ftp.DeleteFile("big.bin", "/up")) << c.log.all();
    ASSERT_TRUE(server.waitUntilDone());
    std::vector<std::string> sent = server.commands();
    // The iterator arithmetic below needs at least four commands, so this check has to stop the
    // test before it steps in front of the vector's start.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
              (std::vector<std::string>{"STOR big.bin", "ABOR", "TYPE I", "DELE big.bin"}));
    EXPECT_TRUE(server.mismatches().empty());
    EXPECT_EQ(server.storedFile("big.bin").size(), 102400u);
}

TEST(Streaming, FacadeStopIsSeenOnlyThroughTheStopCallback)
{
    TempDir dir;
    const std::string content = patternBytes(150000);
    dir.write("f.bin", content);
    for (bool withCallback : {false, true}) {
        SCOPED_TRACE(withCallback ? "with callback" : "without callback");
        ScriptedFtpServer server(uploadScript("STOR f.bin"));
        Client c(server.port());
        if (withCallback)
            c.ftp.SetStopUploadCallback(stopWhenFacadeStopped, nullptr, &c.log);
        ASSERT_TRUE(c.login());
        // Stop() comes before SendFile, so with the callback the very first question answers true
        // and an empty file is stored. Without it nobody looks at the flag during the upload and
        // all 150000 bytes arrive. The call succeeds in both cases.
        c.ftp.Stop();
        EXPECT_TRUE(c.ftp.SendFile("f.bin", "/up", "f.bin", dir.str().c_str(), nullptr, 0, false,
                                   nullptr));
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(server.storedFile("f.bin"), withCallback ? std::string() : content);
    }
}

namespace {

// Bytes held in memory, with the traits a test chooses.
struct MemorySource : UploadSource {
    explicit MemorySource(std::string content) : bytes(std::move(content)) {}

    bool open(std::uint64_t start) override
    {
        // The start is limited to the length while still 64 bits wide, and only then narrowed. A
        // start of 12000 in 10000 bytes gives position 10000, so the next read returns 0; without
        // the limit the subtraction in read() would wrap around to a huge count.
        position = std::size_t(std::min<std::uint64_t>(start, bytes.size()));
        return opens;
    }
    // Returns the number of bytes delivered, 0 at the end and -1 on failure. The failure point is
    // compared with the position at the start of the call only, so a read that begins below
    // failFrom and reaches past it still succeeds in full.
    long long read(void* buffer, std::size_t count) override
    {
        if (position >= failFrom)
            return -1;
        // An endless source claims the whole buffer without writing to it, so what is sent has no
        // defined content. Its position runs past the end of bytes, which does no harm because the
        // subtraction is evaluated only for ordinary sources.
        std::size_t n = endless ? count : std::min(count, bytes.size() - position);
        if (!endless)
            std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return static_cast<long long>(n);
    }
    // An endless source also reports the length of bytes here, although its reads go on beyond it.
    std::uint64_t size() const override { return bytes.size(); }
    bool resumable() const override { return canResume; }
    std::string nameSuffix() const override { return suffix; }
    std::size_t chunkSize() const override { return chunk; }
    const std::string& path() const override { return name; }

    std::string bytes;
    // Used as the path in log messages; the failure tests look for exactly this text between the
    // quotes.
    std::string name = "memory/f.dat";
    // A suffix that is not empty makes the upload ask the server for MACB E. If that is refused,
    // the suffix is appended to the remote name.
    std::string suffix;
    std::size_t chunk = 4096;
    bool canResume = true;
    bool opens = true;
    bool endless = false;                   // chunks of whatever the buffer holds, for ever
    std::size_t failFrom = std::size_t(-1); // reads at or past this position fail
    std::size_t position = 0;
};

} // namespace

TEST(SourceUpload, MacbConversationResumeAndWhatIsStored)
{
    const std::string content = patternBytes(10000, 4);
    struct Case {
        const char* what;
        std::string suffix;
        bool resumable;
        unsigned long offset;
        std::string macbE; // reply to MACB E; empty: it must not be sent
        // The full transfer command expected from the client. Both STOR and APPE have four
        // letters, so the text from position 5 on is the name under which the server keeps the
        // file.
        std::string transfer;
        bool nameChanged;
    };
    const Case cases[] = {
        {"plain source: no MACB E", "", true, 0, "", "STOR f.dat", false},
        {"resumed plain source: APPE from the offset", "", true, 3000, "", "APPE f.dat", false},
        {"suffix, server takes MACB E: name kept", ".enc", false, 0, "200 on\r\n", "STOR f.dat",
         false},
        {"suffix, server refuses MACB E: suffix appended", ".enc", false, 0, "500 unknown\r\n",
         "STOR f.dat.enc", true},
        {"any reply but 200 is a refusal", ".enc", false, 0, "202 not needed\r\n",
         "STOR f.dat.enc", true},
        // Appending a stream that always starts at its first byte would corrupt the copy.
        {"not resumable: the offset is ignored", "", false, 3000, "", "STOR f.dat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource source(content);
        source.suffix = c.suffix;
        source.canResume = c.resumable;
        ScriptedFtpServer server(uploadScript(c.transfer, c.macbE));
        Client client(server.port());
        progressSeen.clear();
        ASSERT_TRUE(client.login());
        // Starts with the opposite of the expected value, so the check fails if SendFile leaves
        // the flag untouched, whether true or false is expected.
        bool nameChanged = !c.nameChanged;
        EXPECT_TRUE(client.ftp.SendFile("f.dat", "/up", source, recordProgress, c.offset,
                                        &nameChanged))
            << client.log.all();
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(nameChanged, c.nameChanged);

        // The whole conversation is compared in order, so an extra MACB E for a plain source or a
        // missing one for a suffix both fail. MACB D is expected in every case, and MACB E only
        // where the case has a reply for it.
        std::vector<std::string> expected = {"USER joe", "PASS pw", "TYPE I", "MACB D"};
        if (!c.macbE.empty())
            expected.push_back("MACB E");
        expected.insert(expected.end(), {"CWD /up", "PASV", c.transfer});
        EXPECT_EQ(server.commands(), expected);

        // An offset counts only for a resumable source. With 3000 the resumed case sends the last
        // 7000 of 10000 bytes, while the source that cannot resume sends all of them from 0.
        const unsigned long start = c.resumable ? c.offset : 0;
        // Compared as a plain truth value, so that a mismatch does not print thousands of pattern
        // bytes.
        EXPECT_TRUE(server.storedFile(c.transfer.substr(5)) == content.substr(start));
        // The offset is a position in the source, not the number of bytes sent: after a resume at
        // 3000 it still ends at 10000.
        EXPECT_EQ(client.ftp.GetOffset(), content.size());
        // Chunks of the source's own size.
        std::vector<unsigned long> chunks;
        // The step expression runs after the body, so it subtracts the chunk just added. 10000
        // bytes give 4096, 4096 and 1808; the 7000 of the resumed case give 4096 and 2904.
        for (std::size_t left = content.size() - start; left > 0; left -= chunks.back())
            chunks.push_back(std::min<unsigned long>(left, 4096));
        EXPECT_EQ(progressSeen, chunks);
        EXPECT_TRUE(client.log.contains(
            "The data has  been sent(size: " + std::to_string(content.size() - start) + " bytes)",
            1, 2));
    }
}

TEST(SourceUpload, SourceThatCannotBeOpenedFailsWithoutTouchingTheServer)
{
    TempDir dir;
    MemorySource unopenable("never read");
    unopenable.opens = false;
    const struct {
        const char* what;
        // Wraps the call because the two cases use different SendFile overloads, one taking a
        // local folder and name, the other a source object.
        std::function<int(FTPTransport&)> send;
        std::string path;
    } cases[] = {
        {"missing local file",
         [&](FTPTransport& ftp) {
             return ftp.SendFile("gone.txt", "/up", "gone.txt", dir.str().c_str(), nullptr, 0,
                                 false, nullptr);
         },
         dir.str() + "/gone.txt"}, // the facade joins folder and name with '/'
        {"source that does not open",
         [&](FTPTransport& ftp) {
             return ftp.SendFile("gone.txt", "/up", unopenable, nullptr, 0, nullptr);
         },
         unopenable.name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server(uploadScript("STOR gone.txt"));
        Client client(server.port());
        ASSERT_TRUE(client.login());
        EXPECT_FALSE(c.send(client.ftp));
        // STOR would have emptied a copy already on the server.
        EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER joe", "PASS pw", "TYPE I"}));
        EXPECT_TRUE(client.log.contains("Cannot open the file \"" + c.path + "\"", 2))
            << client.log.all();
    }
}

TEST(SourceUpload, ReadFailureEndsTheUploadWithWhatWasSent)
{
    const std::string content = patternBytes(20000, 5);
    MemorySource source(content);
    // Three chunks of 4096 end at 12288, so the fourth read starts exactly at the failure point
    // and returns -1. Of the 20000 bytes, 12288 have been sent by then.
    source.failFrom = 3 * 4096;
    ScriptedFtpServer server(uploadScript("STOR f.dat"));
    Client client(server.port());
    ASSERT_TRUE(client.login());
    EXPECT_FALSE(client.ftp.SendFile("f.dat", "/up", source, nullptr, 0, nullptr));
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_TRUE(server.storedFile("f.dat") == content.substr(0, 3 * 4096));
    EXPECT_TRUE(client.log.contains("Cannot read the file \"memory/f.dat\"", 2))
        << client.log.all();
    EXPECT_TRUE(client.log.contains("The data has not been sent.", 1, 2));
}

TEST(SourceUpload, StopFlagEndsASendThatWaitsForTheServer)
{
    // The server never takes the data connection: once the socket buffers are full, the
    // chunk being sent waits until the stop flag ends it.
    sendalo::peers::FtpScript script = uploadScript("STOR f.dat");
    // The transfer command is the last step of the upload script, so the fault applies to its data
    // connection and the login before it works normally.
    script.back().fault = DataFault::NeverAccept;
    ScriptedFtpServer server(script);
    Client client(server.port());
    MemorySource source(std::string(102400, 'x'));
    // The source must not run dry before the socket buffers are full, whatever their size, or the
    // send would never block.
    source.endless = true;
    source.chunk = 102400;
    ASSERT_TRUE(client.login());
    // The half second lets the upload get as far as the blocked send before the flag is set. The
    // flag is set on the engine itself, since no stop callback is installed here.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        client.ftp.engine()._SetIsStopped(1);
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ftp.SendFile("f.dat", "/up", source, nullptr, 0, nullptr));
    stopper.join();
    // The bound is far above the half second to allow for a slow machine, yet it still catches a
    // send that the flag does not end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(client.log.contains("The data has not been sent.", 1, 2)) << client.log.all();
}

namespace {

// Connects to 127.0.0.1:port from the other loopback address 127.0.0.2.
socket_t connectFromOtherAddress(unsigned short port)
{
    // Returns a connected socket that the caller has to close, or kNoSocket when binding or
    // connecting fails, in which case the socket is already closed here.
    socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding before connecting fixes the source address the other side will see. The port stays
    // 0, so the system picks a free one.
    local.sin_addr.s_addr = htonl(0x7F000002);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(0x7F000001);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        closeSocketHandle(s);
        return kNoSocket;
    }
    return s;
}

} // namespace

TEST(ActiveMode, DataConnectionFromAnotherHostIsRefused)
{
    TempDir dir;
    dir.write("a.txt", "from the server only");
    ScriptedFtpServer server(uploadScript("STOR a.txt", "", true, 800));
    Client c(server.port(), "/up", true);
    ASSERT_TRUE(c.login());

    bool uploaded = false;
    // SendFile blocks until a data connection arrives, so it runs in its own thread while this one
    // plays the intruder.
    std::thread upload([&] {
        uploaded = c.ftp.SendFile("a.txt", "/up", "a.txt", dir.str().c_str(), nullptr, 0, false,
                                  nullptr);
    });
    // Find the port the client announced and get there first, from 127.0.0.2.
    std::string portCommand;
    // Asks up to 600 times with 50 ms between tries, about 30 seconds in all, and ends as soon as
    // a command starting with PORT is found.
    for (int i = 0; i < 600 && portCommand.empty(); ++i) {
        for (const auto& command : server.commands())
            if (command.rfind("PORT ", 0) == 0)
                portCommand = command;
        if (portCommand.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(portCommand.empty());
    std::string ip;
    uint16_t port = 0;
    // The text after "PORT " holds four address bytes and two port bytes, the high one first. For
    // example, 127,0,0,1,195,80 means port 195 * 256 + 80 = 50000.
    ASSERT_TRUE(parseActiveAddress(portCommand.substr(5), ip, port));
    socket_t intruder = connectFromOtherAddress(port);
    ASSERT_NE(intruder, kNoSocket);
    char byte;
    // A close by the other side also makes a socket readable, and recv then returns 0. Waiting
    // first with a limit reports a connection that was kept open as a failure, before the blocking
    // recv is reached.
    EXPECT_TRUE(waitReadable(intruder, kPeerWaitMs));
    EXPECT_EQ(::recv(intruder, &byte, 1, 0), 0) << "the intruder should have been closed";
    closeSocketHandle(intruder);

    // The flag is a plain bool written by the other thread, so it may be read only after the join.
    upload.join();
    EXPECT_TRUE(uploaded) << c.log.all();
    // Refusing the intruder must not use up the wait for the data connection: the server's own
    // connection comes later and still has to be accepted.
    EXPECT_EQ(server.storedFile("a.txt"), "from the server only");
    EXPECT_TRUE(c.log.contains("Data connection from 127.0.0.2 refused", 2));
}

TEST(Abort, StopFlagEndsAWaitOnASilentServer)
{
    ScriptedFtpServer server({{.reply = "220 ready\r\n"},
                              {.expect = "USER joe", .reply = "331 password\r\n"},
                              {.expect = "PASS pw", .reply = "230 in\r\n"},
                              {.expect = "TYPE I", .reply = "200 binary\r\n"},
                              {.expect = "CWD /up", .silent = true}});
    Client c(server.port());
    ASSERT_TRUE(c.login());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.ftp.engine()._SetIsStopped(1);
    });
    // The reply time-out is far off; only the stop flag ends the wait this soon.
    EXPECT_FALSE(c.ftp.SetServerPath("/up"));
    stopper.join();
}

namespace {

// Runs `operation` while another thread calls `interrupt` after a short while, and gives
// its result. Should the interruption not end the operation, the test fails after a
// generous bound instead of hanging, and the link's own stop flag releases the wait.
int interruptedResult(Client& c, const std::function<int()>& operation,
                      const std::function<void()>& interrupt)
{
    // The promise carries either the result or an exception from the worker to the calling thread,
    // and its future allows a wait with a limit, which a thread's join does not.
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread worker([&] {
        try {
            result.set_value(operation());
        } catch (...) {
            // An exception that left the thread function would end the whole process. Stored here,
            // it is thrown again by get() in the caller, where EXPECT_THROW can catch it.
            result.set_exception(std::current_exception());
        }
    });
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        interrupt();
    });
    // Joined first, so that the 30 seconds below count from the moment the interruption has been
    // made.
    stopper.join();
    bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) {
        ADD_FAILURE() << "the interruption did not end the wait";
        c.ftp.engine()._SetIsStopped(1);
    }
    // The worker uses the promise and the caller's operation by reference, so it must have ended
    // before this function returns or throws.
    worker.join();
    return done.get();
}

// A server that is silent at `step` of an upload conversation from then on.
FtpScript silentFrom(const std::string& step)
{
    // Only steps whose command equals the given text become silent. A text that matches no step
    // leaves the ordinary upload script, so it has to be written exactly as the client sends it.
    FtpScript script = uploadScript("STOR f.dat");
    for (auto& s : script)
        if (s.expect == step)
            s.silent = true;
    return script;
}

} // namespace

TEST(Abort, AbortFromAnotherThreadEndsEveryWaitOfASilentServer)
{
    // Every wait here is without a time-out, so only the abort can end it.
    struct Case {
        const char* what;
        FtpScript script;
        std::function<bool(Client&)> before; // what must work first
        std::function<int(Client&)> operation;
    };
    auto nothing = [](Client&) { return true; };
    // The three preparations bring the client to the state just before the wait under test: not
    // connected, connected, or logged in. Their own waits must succeed, so the silent step always
    // lies behind them.
    auto connected = [](Client& c) { return c.ftp.ConnectToServer() != 0; };
    auto loggedIn = [](Client& c) { return c.login(); };
    MemorySource endless(std::string(102400, 'x'));
    endless.endless = true;
    endless.chunk = 102400;
    FtpScript neverRead = uploadScript("STOR f.dat");
    neverRead.back().fault = DataFault::NeverAccept;
    FtpScript listing = uploadScript("STOR f.dat");
    // Takes PASV and STOR off the end, so the steps up to the folder change stay and a listing can
    // follow in their place.
    listing.pop_back();
    listing.pop_back();
    listing.push_back({.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                       .data = FtpData::Pasv});
    // The preliminary 150 reply makes the client start waiting for the listing on a data
    // connection that the server never accepts, so neither data nor an end arrives.
    listing.push_back({.expect = "LIST", .fault = DataFault::NeverAccept,
                       .preliminary = "150 here it comes\r\n"});
    FtpScript probe = {{.reply = "220 ready\r\n"},
                       {.expect = "USER joe", .reply = "200 what?\r\n"},
                       {.expect = "TYPE I", .silent = true}};
    const Case cases[] = {
        {"the greeting never comes", {{.silent = true}}, nothing,
         [](Client& c) { return c.ftp.ConnectToServer(); }},
        {"PASS is never answered", silentFrom("PASS pw"), connected,
         [](Client& c) { return c.ftp.Authorization(); }},
        {"the resync probe is never answered", probe, connected,
         [](Client& c) { return c.ftp.Authorization(); }},
        {"checking the path is never answered", silentFrom("CWD /up"), loggedIn,
         [](Client& c) { return c.ftp.CheckPath("/up"); }},
        {"the listing never ends", listing, loggedIn,
         [](Client& c) {
             std::list<_FILEINFO> entries;
             return c.ftp.GetFileList("/up", entries);
         }},
        {"the data connection is never read", neverRead, loggedIn,
         [&](Client& c) { return c.ftp.SendFile("f.dat", "/up", endless, nullptr, 0, nullptr); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedFtpServer server(k.script);
        Client c(server.port());
        // Set before the preparation, because ConnectToServer already waits for the greeting. With
        // a finite limit an operation could fail by itself and return the expected 0 without the
        // abort having done anything.
        c.ftp.engine().greetingTimeout = _Transport::kNoTimeout;
        c.ftp.engine().probeLineTimeout = _Transport::kNoTimeout;
        c.ftp.engine().transferReplyTimeout = _Transport::kNoTimeout;
        ASSERT_TRUE(k.before(c)) << c.log.all();
        // Counted after the preparation. In the greeting case nothing has connected yet, so the
        // count is 0 and the comparison below raises it to the one connection the operation makes
        // itself. In the other cases it must not grow.
        int connections = server.connectionCount();
        EXPECT_EQ(interruptedResult(c, [&] { return k.operation(c); }, [&] { c.ftp.Abort(); }), 0);
        EXPECT_TRUE(c.ftp.IsAborted());
        // An aborted transport does not try again on a new connection.
        EXPECT_EQ(server.connectionCount(), std::max(connections, 1));
    }
}

TEST(Abort, AbortBeforeTheConnectionKeepsItFromBeingMade)
{
    ScriptedFtpServer server({{.reply = "220 ready\r\n"}});
    Client c(server.port());
    // An abort without a running operation is remembered: the next connect fails at once and the
    // server sees no connection until the state is reset.
    c.ftp.Abort();
    EXPECT_FALSE(c.ftp.ConnectToServer());
    EXPECT_EQ(server.connectionCount(), 0);
    // Reset, the same transport works again (the removal after a stop reconnects).
    c.ftp.AbortReset();
    EXPECT_TRUE(c.ftp.ConnectToServer()) << c.log.all();
}

TEST(Abort, StopRequestIsAskedAboutDuringAStalledSend)
{
    // The stop question must not wait for a chunk to get through: the server never reads.
    struct Stopped {};
    struct Case {
        const char* what;
        // Both callbacks look at the facade's stop flag and differ in how they answer, by
        // returning true or by throwing. They capture nothing and reach the transport only through
        // the owner pointer.
        StopUploadCallback callback;
        bool throws;
    };
    const Case cases[] = {
        {"the answer ends the transfer",
         [](const void*, const void*, const void* owner) {
             return static_cast<const FTPTransport*>(owner)->IsStopped();
         },
         false},
        {"the answer throws",
         [](const void*, const void*, const void* owner) -> bool {
             if (static_cast<const FTPTransport*>(owner)->IsStopped())
                 throw Stopped{};
             return false;
         },
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        FtpScript script = uploadScript("STOR f.dat");
        script.back().fault = DataFault::NeverAccept;
        ScriptedFtpServer server(script);
        Client c(server.port());
        // Without a limit on the transfer reply, the stalled send cannot end by running out of
        // time, so its end must come from the stop question.
        c.ftp.engine().transferReplyTimeout = _Transport::kNoTimeout;
        c.ftp.SetStopUploadCallback(k.callback, nullptr, &c.log); // the log shares the slot
        MemorySource source(std::string(102400, 'x'));
        source.endless = true;
        source.chunk = 102400;
        ASSERT_TRUE(c.login());
        auto send = [&] { return c.ftp.SendFile("f.dat", "/up", source, nullptr, 0, nullptr); };
        // The send runs in the helper's worker thread, so the exception reaches this check only by
        // way of the future. An answer of true instead gives the result 0, unlike a stop between
        // chunks, which counts as success: here a chunk was still under way.
        if (k.throws)
            EXPECT_THROW(interruptedResult(c, send, [&] { c.ftp.Stop(); }), Stopped);
        else
            EXPECT_EQ(interruptedResult(c, send, [&] { c.ftp.Stop(); }), 0);
        // What the answer threw is raised once, not again by the next operation.
        c.ftp.AbortReset();
        c.ftp.Continue();
        EXPECT_NO_THROW(c.ftp.DisconnectFromServer());
    }
}
