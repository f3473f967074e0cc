// The Winsock half of _Transport over loopback connections: overlapped data in
// both directions, time-outs, aborts from another thread and the peer filter of
// the accepting side.
#include "transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);
const std::uint32_t kOtherLoopback = htonl(0x7F000002); // 127.0.0.2

// Opens the platform half to the tests and records what it tells its owner.
class Probe : public _Transport {
public:
    using _Transport::currentPeerAddress;
    using _Transport::platformConnect;
    using _Transport::platformReceive;
    using _Transport::platformSend;

    void _v_doSetLog(int kind, int level, const char* message, const char*) override
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logs.push_back(std::to_string(kind) + "/" + std::to_string(level) + " " + message);
    }

    // Declines the first `declinedAborts` questions asked while an abort is pending.
    bool _SkipAbortProc(signed char) override
    {
        ++allQuestions;
        if (!abortRequested)
            return false;
        return ++abortQuestions > declinedAborts;
    }

    std::vector<std::string> logLines()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return logs;
    }

    std::atomic<int> allQuestions{0};
    std::atomic<int> abortQuestions{0};
    int declinedAborts = 0;

private:
    std::mutex logMutex;
    std::vector<std::string> logs;
};

// Receives until `total` bytes have come or the peer closes.
std::string receiveAll(Probe& side, std::size_t total)
{
    std::string got;
    std::vector<unsigned char> buffer(65536);
    while (got.size() < total) {
        unsigned long length = static_cast<unsigned long>(buffer.size());
        if (!side.platformReceive(buffer.data(), &length, _Transport::kNoTimeout, nullptr) ||
            length == 0)
            break;
        got.append(reinterpret_cast<const char*>(buffer.data()), length);
    }
    return got;
}

bool sendText(Probe& side, const std::string& text)
{
    return side.platformSend(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned long>(text.size()));
}

// A client socket bound to a chosen loopback address, which platformConnect cannot do.
socket_t connectFrom(std::uint32_t localAddress, unsigned short port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = localAddress;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = kLoopback;
    peer.sin_port = htons(port);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
        connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR) {
        closesocket(s);
        return kNoSocket;
    }
    return s;
}

// Two transports joined over loopback: `accepting` through _CreateServer and
// _WaitConnectToServer, `connecting` through platformConnect.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsigned short port = 0;
        socket_t listener = accepting._CreateServer(&port);
        ASSERT_NE(listener, kNoSocket) << accepting.lastError();
        ASSERT_NE(port, 0);
        auto accepted = std::async(std::launch::async,
                                   [&] { return accepting._WaitConnectToServer(listener); });
        connecting.currentSocket = connecting.platformConnect(kLoopback, port);
        accepting.currentSocket = accepted.get();
        accepting._CloseSocket(&listener);
        ASSERT_NE(connecting.currentSocket, kNoSocket) << connecting.lastError();
        ASSERT_NE(accepting.currentSocket, kNoSocket) << accepting.lastError();
    }

    // Calls Abort() on `target` from another thread while the caller is blocked.
    static std::thread abortSoon(Probe& target)
    {
        return std::thread([&target] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            target.Abort();
        });
    }

    Probe accepting;
    Probe connecting;
};

TEST_F(LoopbackPair, CarriesDataBothWaysUntilThePeerCloses)
{
    EXPECT_EQ(accepting.currentPeerAddress(), kLoopback);
    EXPECT_EQ(connecting.currentPeerAddress(), kLoopback);

    // Far more than the socket buffers hold, so the overlapped send has to wait for the
    // reader and may complete in parts.
    std::string big(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 5);
    auto sent = std::async(std::launch::async, [&] { return sendText(connecting, big); });
    std::string got = receiveAll(accepting, big.size());
    ASSERT_TRUE(sent.get()) << connecting.lastError();
    EXPECT_TRUE(got == big) << "received " << got.size() << " of " << big.size() << " bytes";

    ASSERT_TRUE(sendText(accepting, "226 done\r\n")) << accepting.lastError();
    EXPECT_EQ(receiveAll(connecting, 10), "226 done\r\n");

    connecting._CloseSocket(&connecting.currentSocket);
    EXPECT_EQ(connecting.currentSocket, kNoSocket);
    unsigned char byte = 0;
    unsigned long length = 1;
    signed char timedOut = 0;
    ASSERT_TRUE(accepting.platformReceive(&byte, &length, 5000, &timedOut))
        << accepting.lastError();
    EXPECT_EQ(length, 0u) << "a closed peer reads as zero bytes";
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(connecting.currentPeerAddress(), 0u);
}

TEST_F(LoopbackPair, ReceiveTimeOutIsReportedAsSuch)
{
    unsigned char buffer[16];
    unsigned long length = sizeof buffer;
    signed char timedOut = 0;
    EXPECT_FALSE(accepting.platformReceive(buffer, &length, 300, &timedOut));
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(accepting.lastError(), WSAETIMEDOUT);
    EXPECT_EQ(accepting.abortQuestions, 0);

    // Without a flag to set, a time-out is still a plain failure.
    length = sizeof buffer;
    EXPECT_FALSE(connecting.platformReceive(buffer, &length, 100, nullptr));
    EXPECT_EQ(connecting.lastError(), WSAETIMEDOUT);
}

TEST_F(LoopbackPair, AbortEndsEveryWait)
{
    // Nobody reads the other end, so this send stalls once the socket buffers are full.
    std::vector<unsigned char> flood(64 * 1024 * 1024, 'x');
    struct Case {
        const char* wait;
        int declinedAborts;
        std::function<bool(Probe&)> run; // true when the wait ended in success
    };
    const Case cases[] = {
        {"receive", 0,
         [](Probe& p) {
             unsigned char buffer[16];
             unsigned long length = sizeof buffer;
             signed char timedOut = 0;
             bool ok = p.platformReceive(buffer, &length, _Transport::kNoTimeout, &timedOut);
             EXPECT_EQ(timedOut, 0) << "an abort is no time-out";
             return ok;
         }},
        {"receive, abort agreed to on the second question", 1,
         [](Probe& p) {
             unsigned char buffer[16];
             unsigned long length = sizeof buffer;
             return p.platformReceive(buffer, &length, 60000, nullptr) != 0;
         }},
        {"send", 0,
         [&](Probe& p) {
             return p.platformSend(flood.data(), static_cast<unsigned long>(flood.size())) != 0;
         }},
        {"accept", 0,
         [](Probe& p) {
             unsigned short port = 0;
             socket_t listener = p._CreateServer(&port);
             EXPECT_NE(listener, kNoSocket);
             socket_t s = p._WaitConnectToServer(listener);
             p._CloseSocket(&listener);
             return s != kNoSocket;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        Probe& p = accepting;
        p.AbortReset();
        p.abortQuestions = 0;
        p.declinedAborts = c.declinedAborts;
        std::thread aborter = abortSoon(p);
        bool ok = c.run(p);
        aborter.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(p.lastError(), WSA_OPERATION_ABORTED);
        EXPECT_EQ(p.abortQuestions, c.declinedAborts + 1);
        if (HasFailure())
            break; // a lost connection would make the later cases fail for no reason of theirs
    }
}

TEST_F(LoopbackPair, DeclinedAbortKeepsWaitingWithoutSpinning)
{
    accepting.declinedAborts = 1000000;
    accepting.Abort();
    // The peer answers only after the owner was asked a few times: a wait that spun on
    // the still-signalled abort event would have asked thousands of times by then.
    std::thread peer([this] {
        while (accepting.abortQuestions < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sendText(connecting, "late");
    });
    unsigned char buffer[16];
    unsigned long length = sizeof buffer;
    bool ok = accepting.platformReceive(buffer, &length, _Transport::kNoTimeout, nullptr);
    peer.join();
    ASSERT_TRUE(ok) << accepting.lastError();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "late");
    EXPECT_GE(accepting.abortQuestions, 3);
    EXPECT_LT(accepting.abortQuestions, 10);
}

TEST_F(LoopbackPair, AbortResetLetsTheNextWaitRun)
{
    accepting.Abort();
    accepting.AbortReset();
    EXPECT_FALSE(accepting.abortRequested);
    unsigned char buffer[16];
    unsigned long length = sizeof buffer;
    signed char timedOut = 0;
    EXPECT_FALSE(accepting.platformReceive(buffer, &length, 200, &timedOut));
    EXPECT_EQ(timedOut, 1) << "the wait was ended by an abort that had been reset";
    EXPECT_EQ(accepting.lastError(), WSAETIMEDOUT);
    // Shorter than one wait slice: only a still-signalled abort event would have asked.
    EXPECT_EQ(accepting.allQuestions, 0);
}

TEST(TransportWin, DataConnectionFromAnotherHostIsRefused)
{
    Probe accepting;
    accepting.acceptedPeers = {kOtherLoopback};
    unsigned short port = 0;
    socket_t listener = accepting._CreateServer(&port);
    ASSERT_NE(listener, kNoSocket) << accepting.lastError();
    auto accepted =
        std::async(std::launch::async, [&] { return accepting._WaitConnectToServer(listener); });

    Probe intruder;
    intruder.currentSocket = intruder.platformConnect(kLoopback, port);
    ASSERT_NE(intruder.currentSocket, kNoSocket) << intruder.lastError();
    unsigned char byte = 0;
    unsigned long length = 1;
    bool ok = intruder.platformReceive(&byte, &length, 10000, nullptr);
    EXPECT_TRUE(!ok ? intruder.lastError() != WSAETIMEDOUT : length == 0)
        << "the refused connection is closed";

    Probe server;
    server.currentSocket = connectFrom(kOtherLoopback, port);
    ASSERT_NE(server.currentSocket, kNoSocket) << WSAGetLastError();
    accepting.currentSocket = accepted.get();
    accepting._CloseSocket(&listener);
    ASSERT_NE(accepting.currentSocket, kNoSocket) << accepting.lastError();
    ASSERT_EQ(accepting.currentPeerAddress(), kOtherLoopback);
    EXPECT_EQ(accepting.logLines(),
              std::vector<std::string>{"2/2 Data connection from 127.0.0.1 refused: not the server"});

    // The accepted socket left the listener's event selection and is blocking again: a
    // plain recv() waits for the data instead of failing with WSAEWOULDBLOCK.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        send(server.currentSocket, "150 ok", 6, 0);
    });
    char reply[6];
    int got = recv(accepting.currentSocket, reply, sizeof reply, MSG_WAITALL);
    int error = WSAGetLastError();
    late.join();
    ASSERT_EQ(got, 6) << error;
    EXPECT_EQ(std::string(reply, 6), "150 ok");
    ASSERT_TRUE(sendText(accepting, "226 ok")) << accepting.lastError();
    EXPECT_EQ(recv(server.currentSocket, reply, sizeof reply, MSG_WAITALL), 6);
}

TEST(TransportWin, AbortEndsAConnectThatHangs)
{
    // A listener whose backlog is full: Linux (and so Wine) drops further SYNs, which
    // leaves the next connect pending; Windows refuses it instead.
    Probe t;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = kLoopback;
    int size = sizeof local;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size), 0);
    unsigned short port = ntohs(local.sin_port);
    socket_t queued = t.platformConnect(kLoopback, port);
    ASSERT_NE(queued, kNoSocket) << t.lastError();

    std::thread aborter([&t] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t.Abort();
    });
    socket_t s = t.platformConnect(kLoopback, port);
    aborter.join();
    int error = t.lastError();
    t._CloseSocket(&queued);
    closesocket(listener);
    if (s != kNoSocket || error == WSAECONNREFUSED) {
        t._CloseSocket(&s);
        GTEST_SKIP() << "this system did not leave the connection pending";
    }
    EXPECT_EQ(error, WSA_OPERATION_ABORTED);
    EXPECT_EQ(t.abortQuestions, 1);
}

TEST(TransportWin, ConnectAndListenFailuresKeepTheSystemError)
{
    Probe t;
    unsigned short port = 0;
    socket_t listener = t._CreateServer(&port);
    ASSERT_NE(listener, kNoSocket) << t.lastError();

    Probe second;
    unsigned short samePort = port;
    EXPECT_EQ(second._CreateServer(&samePort), kNoSocket);
    EXPECT_EQ(second.lastError(), WSAEADDRINUSE);

    t._CloseSocket(&listener);
    EXPECT_EQ(listener, kNoSocket);
    EXPECT_EQ(t.platformConnect(kLoopback, port), kNoSocket);
    EXPECT_EQ(t.lastError(), WSAECONNREFUSED);
}

} // namespace
