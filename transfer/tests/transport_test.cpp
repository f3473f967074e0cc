// Line assembly, traffic messages and the listening socket of the transport,
// over a real loopback connection.
#include "test_support.h"
#include "transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A transport that keeps what it logs.
struct RecordingTransport : _Transport {
    void _v_doSetLog(int kind, int level, const char* message, const char* detail) override
    {
        // A null detail is stored as "(none)", so a test can tell it from an empty one.
        records.push_back({kind, level, message, detail ? detail : "(none)"});
    }
    std::vector<transfer_test::LogRecord> records;
};

// Two transports joined by a loopback TCP connection: `client` talks, `server` answers.
struct Pair {
    Pair()
    {
        unsigned short port = 0;
        listener = server._CreateServer(&port);
        EXPECT_NE(listener, kNoSocket);
        EXPECT_NE(port, 0) << "the system's port comes back";
        // The system completes this connection from the listener's queue before anyone accepts it.
        // That is why one thread can connect first and call _WaitConnectToServer afterwards.
        EXPECT_TRUE(client._ConnectToServerLow("127.0.0.1", port, 0));
        server.currentSocket = server._WaitConnectToServer(listener);
        EXPECT_NE(server.currentSocket, kNoSocket);
        // Drops the messages of connecting, so that a test can index the client's records from 0.
        client.records.clear();
    }
    ~Pair() { server._CloseSocket(&listener); }
    void serverSends(const std::string& bytes)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(server._Send(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned long>(bytes.size())));
    }

    RecordingTransport client, server;
    socket_t listener = kNoSocket;
};

} // namespace

TEST(Transport, LinesEndAtCarriageReturnLineFeedOnly)
{
    Pair p;
    // The few bytes wait in the socket buffers, so the test can send everything, close, and only
    // then read on the same thread.
    p.serverSends("220 a\nb\r\n331 next\r\npartial");
    p.server._DisconnectFromServer();
    std::string line;
    ASSERT_TRUE(p.client._ReceiveLine(&line, _Transport::kNoTimeout, nullptr));
    EXPECT_EQ(line, "220 a\nb\r\n"); // a lone LF does not end the line
    ASSERT_TRUE(p.client._ReceiveLine(&line, _Transport::kNoTimeout, nullptr));
    EXPECT_EQ(line, "331 next\r\n");
    ASSERT_TRUE(p.client._ReceiveLine(&line, _Transport::kNoTimeout, nullptr));
    EXPECT_EQ(line, "partial"); // the peer closed mid-line
    // A closed connection is a success with an empty line, not a failure. Callers have to check
    // for the empty text to notice the end.
    ASSERT_TRUE(p.client._ReceiveLine(&line, _Transport::kNoTimeout, nullptr));
    EXPECT_EQ(line, ""); // and then nothing more
}

TEST(Transport, ReadingUntilCloseUntilEmptyLineAndPastACode)
{
    {
        Pair p;
        p.serverSends("-rw 1 a\r\n-rw 2 b\r\n");
        p.server._DisconnectFromServer();
        std::string text;
        EXPECT_TRUE(p.client._ReceiveAllLines(&text, _Transport::kNoTimeout, nullptr));
        EXPECT_EQ(text, "-rw 1 a\r\n-rw 2 b\r\n");
    }
    {
        Pair p;
        // The connection stays open and the wait has no limit, so a read that went on past the
        // empty line would hang here. "after" must not appear in the text.
        p.serverSends("HTTP/1.1 200 OK\r\nX: y\r\n\r\nafter");
        std::string text;
        EXPECT_TRUE(p.client._ReceiveUntilEmptyLine(&text, _Transport::kNoTimeout, nullptr));
        EXPECT_EQ(text, "HTTP/1.1 200 OK\r\nX: y\r\n\r\n");
    }
    {
        Pair p;
        p.serverSends("HTTP/1.1 200 OK\r\n");
        p.server._DisconnectFromServer();
        std::string text;
        // Unlike _ReceiveLine, this call treats a close before its terminator as a failure, so a
        // cut-off header is not taken for a whole one.
        EXPECT_FALSE(p.client._ReceiveUntilEmptyLine(&text, _Transport::kNoTimeout, nullptr));
    }
    {
        Pair p;
        p.serverSends("220-more\r\n220 end\r\nno code\r\n331 pass\r\n");
        std::string text;
        // Skips both forms of 220, with a hyphen and with a space, and also the line that has no
        // code. The first line with a different code ends the search.
        EXPECT_TRUE(p.client._ReceiveLineNotEqualCode(&text, 220, _Transport::kNoTimeout, nullptr));
        EXPECT_EQ(text, "331 pass\r\n");
    }
}

TEST(Transport, TrafficMessages)
{
    Pair p;
    const std::string big(300, 'x');
    const unsigned char command[] = "PASS secret\r\n";
    p.client.records.clear();
    // 13 is the 11 characters of the text plus CR LF; the array's closing zero byte is not sent.
    ASSERT_TRUE(p.client._Send(command, 13));
    ASSERT_EQ(p.client.records.size(), 1u);
    EXPECT_EQ(p.client.records[0].kind, 1);
    EXPECT_EQ(p.client.records[0].level, 2);
    EXPECT_EQ(p.client.records[0].message, "The data has been sent(size: 13 bytes)");
    EXPECT_EQ(p.client.records[0].detail, "PASS secret\r\n"); // the consumer masks it

    // Received data is logged with at most 256 bytes of detail.
    p.client._SetLogReceive(1, reinterpret_cast<const unsigned char*>(big.data()), 300);
    // The message gives the full size even though the detail is cut: 300 bytes received, 256 shown
    // and then three dots.
    EXPECT_EQ(p.client.records.back().message, "The data has been received (size: 300 bytes)");
    EXPECT_EQ(p.client.records.back().detail, std::string(256, 'x') + "...");

    // A failed send closes the socket and says so.
    p.client._DisconnectFromServer();
    // Clearing after the disconnect leaves the failed send's message as the first record.
    p.client.records.clear();
    EXPECT_FALSE(p.client._Send(command, 13));
    EXPECT_EQ(p.client.records.at(0).kind, 2);
    // rfind with position 0 matches only at the start. The error code that follows depends on the
    // system and is left unchecked.
    EXPECT_EQ(p.client.records.at(0).message.rfind("The data has not been sent (size: 13 bytes; error code: ", 0), 0u);
}

TEST(Transport, ConnectionMessagesAndTimeOut)
{
    RecordingTransport t;
    unsigned short closedPort = 0;
    socket_t s = t._CreateServer(&closedPort);
    // Closing the listener frees a port the system has just handed out, so nothing should be
    // listening there when the client tries it.
    t._CloseSocket(&s);
    EXPECT_FALSE(t._ConnectToServerLow("http://127.0.0.1", closedPort, 1));
    ASSERT_EQ(t.records.size(), 1u);
    EXPECT_EQ(t.records[0].message,
              "Connection with \"127.0.0.1:" + std::to_string(closedPort) + "\" has not been established");
    EXPECT_EQ(t.records[0].kind, 2);
    EXPECT_EQ(t.records[0].level, 0);

    Pair p;
    std::string line;
    signed char timedOut = 0;
    // The server is connected but silent, so only the 200 ms limit can end this read.
    EXPECT_FALSE(p.client._ReceiveLine(&line, 200, &timedOut));
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(p.client.currentSocket, kNoSocket) << "a failed read closes the socket";
}

TEST(Transport, SpeedIsKiBPerSecond)
{
    // 1,024,000 bytes in 1000 ms ticks are 1000 KiB per second; 2048 bytes in 500 ms, 4.
    EXPECT_DOUBLE_EQ(_Transport::speedKiBPerSecond(1024000, 1000), 1000.0);
    EXPECT_DOUBLE_EQ(_Transport::speedKiBPerSecond(2048, 500), 4.0);
}

TEST(Transport, EndlessTextFailsInsteadOfGrowing)
{
    {
        // A listing longer than the caller allows.
        Pair p;
        p.serverSends("-rw 1 a\r\n-rw 2 b\r\n-rw 3 c\r\n");
        p.server._DisconnectFromServer();
        std::string text;
        // Each line is 9 bytes, so the first fits the limit of 12 and the second brings the total
        // to 18. The failure also discards the connection with its unread rest.
        EXPECT_FALSE(p.client._ReceiveAllLines(&text, _Transport::kNoTimeout, nullptr, 12));
        EXPECT_EQ(p.client.currentSocket, kNoSocket);
    }
    {
        // Replies to skip that never stop coming.
        Pair p;
        std::string flood;
        // Each reply is a short line of 16 bytes; it is their sum that passes kMaxLineLength. The
        // limit therefore has to count the skipped lines together, not one by one.
        while (flood.size() <= _Transport::kMaxLineLength)
            flood += "220 still here\r\n";
        // The closing 331 would end the skipping successfully if there were no limit, so a false
        // result can only come from the limit.
        p.serverSends(flood + "331 pass\r\n");
        std::string text;
        EXPECT_FALSE(p.client._ReceiveLineNotEqualCode(&text, 220, _Transport::kNoTimeout, nullptr));
        EXPECT_EQ(p.client.currentSocket, kNoSocket);
    }
}
