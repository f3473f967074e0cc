// File streaming callbacks, the active-mode peer check and the abort of a wait.
#include "scripted_ftp_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace sendalo::peers;
using namespace transfer_test;

namespace {

FtpScript uploadScript(const std::string& name, bool active = false, int portDelayMs = 0)
{
    FtpScript script = {{.reply = "220 ready\r\n"},
                        {.expect = "USER joe", .reply = "331 password\r\n"},
                        {.expect = "PASS pw", .reply = "230 in\r\n"},
                        {.expect = "TYPE I", .reply = "200 binary\r\n"},
                        {.expect = "MACB D", .reply = "500 unknown\r\n"},
                        {.expect = "CWD /up", .reply = "250 ok\r\n"}};
    if (active)
        script.push_back({.expect = "PORT", .reply = "200 ok\r\n", .delayMs = portDelayMs,
                          .data = FtpData::Port});
    else
        script.push_back({.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                          .data = FtpData::Pasv});
    script.push_back({.expect = "STOR " + name, .reply = "226 done\r\n", .data = FtpData::Store,
                      .preliminary = "150 go\r\n"});
    return script;
}

std::vector<unsigned long> progressSeen;
void recordProgress(unsigned long* bytes) { progressSeen.push_back(*bytes); }

// Stops after `chunksAllowed` chunks; the count lives in ctx1.
bool stopAfterChunks(const void* ctx1, const void*, const void*)
{
    auto* remaining = static_cast<int*>(const_cast<void*>(ctx1));
    return (*remaining)-- <= 0;
}

bool stopWhenFacadeStopped(const void*, const void*, const void* owner)
{
    return static_cast<const FTPTransport*>(owner)->IsStopped();
}

} // namespace

TEST(Streaming, ProgressOncePerChunkAndStopBetweenChunks)
{
    TempDir dir;
    const std::string content = patternBytes(250000);
    dir.write("big.bin", content);

    {
        ScriptedFtpServer server(uploadScript("big.bin"));
        Client c(server.port());
        progressSeen.clear();
        ASSERT_TRUE(c.login());
        ASSERT_TRUE(c.ftp.SendFile("big.bin", "/up", "big.bin", dir.str().c_str(), recordProgress,
                                   0, false, nullptr));
        EXPECT_EQ(progressSeen, (std::vector<unsigned long>{102400, 102400, 45200}));
        EXPECT_EQ(server.storedFile("big.bin"), content);
    }
    {
        // The stop callback is asked before every chunk; true ends the file with what was sent.
        ScriptedFtpServer server(uploadScript("big.bin"));
        Client c(server.port());
        int chunksAllowed = 1;
        c.ftp.SetStopUploadCallback(stopAfterChunks, &chunksAllowed, &c.log);
        progressSeen.clear();
        ASSERT_TRUE(c.login());
        EXPECT_TRUE(c.ftp.SendFile("big.bin", "/up", "big.bin", dir.str().c_str(), recordProgress,
                                   0, false, nullptr));
        EXPECT_EQ(progressSeen, (std::vector<unsigned long>{102400}));
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(server.storedFile("big.bin"), content.substr(0, 102400));
        EXPECT_TRUE(c.log.contains("The data has  been sent(size: 102400 bytes)", 1, 2));
    }
}

TEST(Streaming, FacadeStopIsSeenOnlyThroughTheStopCallback)
{
    TempDir dir;
    const std::string content = patternBytes(150000);
    dir.write("f.bin", content);
    for (bool withCallback : {false, true}) {
        SCOPED_TRACE(withCallback ? "with callback" : "without callback");
        ScriptedFtpServer server(uploadScript("f.bin"));
        Client c(server.port());
        if (withCallback)
            c.ftp.SetStopUploadCallback(stopWhenFacadeStopped, nullptr, &c.log);
        ASSERT_TRUE(c.login());
        c.ftp.Stop();
        EXPECT_TRUE(c.ftp.SendFile("f.bin", "/up", "f.bin", dir.str().c_str(), nullptr, 0, false,
                                   nullptr));
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(server.storedFile("f.bin"), withCallback ? std::string() : content);
    }
}

TEST(Streaming, MissingLocalFileFailsWithoutTouchingTheServer)
{
    TempDir dir;
    ScriptedFtpServer server(uploadScript("gone.txt"));
    Client c(server.port());
    ASSERT_TRUE(c.login());
    EXPECT_FALSE(c.ftp.SendFile("gone.txt", "/up", "gone.txt", dir.str().c_str(), nullptr, 0,
                                false, nullptr));
    // STOR would have emptied a copy already on the server.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER joe", "PASS pw", "TYPE I"}));
    EXPECT_TRUE(c.log.contains("Cannot open the file", 2));
}

namespace {

// Connects to 127.0.0.1:port from the other loopback address 127.0.0.2.
socket_t connectFromOtherAddress(unsigned short port)
{
    socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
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
    ScriptedFtpServer server(uploadScript("a.txt", true, 800));
    Client c(server.port(), "/up", true);
    ASSERT_TRUE(c.login());

    bool uploaded = false;
    std::thread upload([&] {
        uploaded = c.ftp.SendFile("a.txt", "/up", "a.txt", dir.str().c_str(), nullptr, 0, false,
                                  nullptr);
    });
    // Find the port the client announced and get there first, from 127.0.0.2.
    std::string portCommand;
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
    ASSERT_TRUE(parseActiveAddress(portCommand.substr(5), ip, port));
    socket_t intruder = connectFromOtherAddress(port);
    ASSERT_NE(intruder, kNoSocket);
    char byte;
    EXPECT_TRUE(waitReadable(intruder, kPeerWaitMs));
    EXPECT_EQ(::recv(intruder, &byte, 1, 0), 0) << "the intruder should have been closed";
    closeSocketHandle(intruder);

    upload.join();
    EXPECT_TRUE(uploaded) << c.log.all();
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
    // Waits without a time-out; only the stop flag can end it.
    EXPECT_FALSE(c.ftp.SetServerPath("/up"));
    stopper.join();
}
