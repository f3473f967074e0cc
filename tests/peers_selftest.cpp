// Shows that the scripted peers and the real-server fixtures behave as protocol tests
// rely on, using nothing but plain sockets on the client side.
#include "scripted_ftp_server.h"
#include "scripted_proxy.h"
#include "scripted_smtp_server.h"

#ifndef _WIN32
#include "real_servers.h"

#include <csignal>
#include <filesystem>
#include <memory>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace sendalo::peers;

namespace {

// Bytes that make a transfer check meaningful: NUL, CR LF, high bytes, and more than one
// socket read.
std::string binaryPayload(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // The i >> 9 term shifts the pattern by one every 512 bytes, so a lost or repeated block
    // changes the content. With seed 1, byte 4 is 19 and byte 516 is 20, where i * 131 alone would
    // repeat every 256 bytes.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    // The explicit length 4 keeps the NUL, which would otherwise end the literal. For n of 4 or
    // more the size stays n; a smaller n would grow to 4 bytes.
    s.replace(0, 4, std::string("\r\n\0\xff", 4));
    return s;
}

// Opens the data connection that a 227 reply announces, on 127.0.0.1 whatever it names.
PlainClient openPassive(const std::string& reply227)
{
    std::string ip;
    uint16_t port = 0;
    // The announced address is parsed but not used. A reply that cannot be parsed gives a
    // default-constructed client, so tests that need the connection check connected() next.
    if (!parsePasvReply(reply227, ip, port))
        return {};
    return PlainClient(port);
}

// "PORT h1,h2,h3,h4,p1,p2" for a listener on 127.0.0.1.
std::string portCommand(socket_t listener)
{
    // Port 5000, for example, is written as 19,136, since 19 * 256 + 136 = 5000.
    return "PORT " + pasvTuple("127,0,0,1", localPort(listener)) + "\r\n";
}

// Polls a condition the peers reach on their own threads.
template <class Pred> bool eventually(Pred pred)
{
    for (int i = 0; i < kPeerWaitMs / 10; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last check after the final sleep catches a condition that became true during it.
    return pred();
}

// Takes one connection and leaves the listener open, so one listener can serve several transfers
// and its owner still has to close it.
PlainClient acceptClient(socket_t listener)
{
    // Waiting first bounds the call: accept alone would block for good if the peer never connects.
    if (!waitReadable(listener, kPeerWaitMs))
        return {};
    return PlainClient::adopt(::accept(listener, nullptr, nullptr));
}

// ---------- scripted FTP server: control connection conversations ----------

struct Exchange {
    std::string send;   // bytes to send first ("" = none)
    std::string expect; // bytes that must come back next, exactly
};

struct ConversationCase {
    const char* name;
    FtpScript script;
    std::vector<Exchange> talk; // one connection
    std::vector<std::string> commands;
    // Only commands that failed to match a waiting step. In MismatchWaitsOnTheSameStep, PASS early
    // is one and leaves the script at step 1, so USER joe still matches; the later NOOP is past
    // the end and is not counted, hence 1.
    size_t mismatches;
};

const std::string kLongLine = "220 " + std::string(17000, 'x') + "\r\n";
// The length must be given because the first byte is NUL; without it the string would be empty.
// The bytes hold LF CR but no CR LF, so a reader must go by count, not by line end.
const std::string kGarbage = std::string("\x00\xff\xfe garbage\n\r\x7f", 14);

std::vector<ConversationCase> conversationCases()
{
    return {
        {"MultiLineGreetingAndLogin",
         {{.reply = "220-Welcome\r\n220-second line\r\n220 ready\r\n"},
          {.expect = "USER joe", .reply = "331 password please\r\n"},
          {.expect = "PASS pw", .reply = "230 logged in\r\n"}},
         {{"", "220-Welcome\r\n220-second line\r\n220 ready\r\n"},
          {"USER joe\r\n", "331 password please\r\n"},
          {"PASS pw\r\n", "230 logged in\r\n"}},
         {"USER joe", "PASS pw"},
         0},
        {"PipelinedAndSplitCommands",
         {{.reply = "220 hi\r\n"},
          {.expect = "USER joe", .reply = "331 pw\r\n"},
          {.expect = "PASS pw", .reply = "230 ok\r\n"},
          {.expect = "TYPE I", .reply = "200 binary\r\n"}},
         {{"", "220 hi\r\n"},
          {"USER joe\r\nPASS pw\r\n", "331 pw\r\n230 ok\r\n"},
          {"TYP", ""},
          {"E I\r\n", "200 binary\r\n"}},
         {"USER joe", "PASS pw", "TYPE I"},
         0},
        {"SeveralRepliesInOneStep",
         {{.reply = "220 hi\r\n"}, {.expect = "STOR", .reply = "150 opening\r\n226 done\r\n"}},
         {{"", "220 hi\r\n"}, {"STOR a.txt\r\n", "150 opening\r\n226 done\r\n"}},
         {"STOR a.txt"},
         0},
        {"LongLineAndGarbage",
         {{.reply = kLongLine}, {.expect = "NOOP", .reply = kGarbage}},
         {{"", kLongLine}, {"NOOP\r\n", kGarbage}},
         {"NOOP"},
         0},
        {"MismatchWaitsOnTheSameStep",
         {{.reply = "220 hi\r\n"}, {.expect = "USER joe", .reply = "331 pw\r\n"}},
         {{"", "220 hi\r\n"},
          {"PASS early\r\n", "500 unexpected\r\n"},
          {"USER joe\r\n", "331 pw\r\n"},
          {"NOOP\r\n", "500 end of script\r\n"}},
         {"PASS early", "USER joe", "NOOP"},
         1},
        {"SilentAndDelayedSteps",
         {{.reply = "220 hi\r\n"},
          {.expect = "NOOP", .reply = "200 never sent\r\n", .silent = true},
          {.expect = "FEAT", .reply = "211 end\r\n", .delayMs = 150}},
         // Had NOOP been answered, its reply would come before FEAT's.
         {{"", "220 hi\r\n"}, {"NOOP\r\nFEAT\r\n", "211 end\r\n"}},
         {"NOOP", "FEAT"},
         0},
    };
}

// gtest finds this overload by argument-dependent lookup and prints the case name; otherwise a
// failure would dump the bytes of the struct.
void PrintTo(const ConversationCase& tc, std::ostream* os)
{
    *os << tc.name;
}

class FtpConversation : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(FtpConversation, RepliesExactlyAsScripted)
{
    const ConversationCase& tc = GetParam();
    ScriptedFtpServer server(tc.script);
    PlainClient client(server.port());
    ASSERT_TRUE(client.connected());
    std::string sent;
    for (const auto& ex : tc.talk) {
        ASSERT_TRUE(client.send(ex.send));
        sent += ex.send;
        // Reading by count handles replies without a line end and several replies in a row. A
        // surplus reply would appear at the start of the next exchange and fail there.
        EXPECT_EQ(client.readExactly(ex.expect.size()), ex.expect) << "after sending " << ex.send;
    }
    // The server works on its own thread, so the test waits for the script's end before it reads
    // the records.
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(server.commands(), tc.commands);
    EXPECT_EQ(server.mismatches().size(), tc.mismatches);
    EXPECT_EQ(server.received(), sent);
    EXPECT_EQ(server.connectionCount(), 1);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, FtpConversation, ::testing::ValuesIn(conversationCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedFtpServer, RecordsMismatchDetails)
{
    ScriptedFtpServer server({{.reply = "220 hi\r\n"}, {.expect = "USER joe", .reply = "331\r\n"}});
    PlainClient client(server.port());
    client.readLine();
    client.send("USER bob\r\n");
    EXPECT_EQ(client.readLine(), "500 unexpected\r\n");
    auto m = server.mismatches();
    ASSERT_EQ(m.size(), 1u);
    // Steps count from 0 and the greeting is step 0, so the USER step is 1.
    EXPECT_EQ(m[0].step, 1u);
    EXPECT_EQ(m[0].expected, "USER joe");
    EXPECT_EQ(m[0].received, "USER bob");
    // The mismatch left step 1 waiting, so the script cannot finish. A time-out is the expected
    // result here, and 100 ms keeps the test short.
    EXPECT_FALSE(server.waitUntilDone(100));
}

TEST(ScriptedFtpServer, ScriptContinuesOnTheNextConnection)
{
    // One script spans both connections. The drop uses up step 1 although no reply is sent, so the
    // second connection starts at step 2, the next greeting.
    ScriptedFtpServer server({
        {.reply = "220 first\r\n"},
        {.expect = "USER joe", .reply = "331 dropped\r\n", .close = Close::InsteadOfReply},
        {.reply = "220 second\r\n"},
        {.expect = "USER joe", .reply = "331 pw\r\n"},
        {.expect = "QUIT", .reply = "221 bye\r\n", .close = Close::AfterReply},
    });
    PlainClient first(server.port());
    EXPECT_EQ(first.readLine(), "220 first\r\n");
    first.send("USER joe\r\n");
    EXPECT_TRUE(first.atEnd()) << "the connection closes without a reply";

    PlainClient second(server.port());
    EXPECT_EQ(second.readLine(), "220 second\r\n");
    second.send("USER joe\r\n");
    EXPECT_EQ(second.readLine(), "331 pw\r\n");
    second.send("QUIT\r\n");
    EXPECT_EQ(second.readLine(), "221 bye\r\n");
    EXPECT_TRUE(second.atEnd());

    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.received(), "USER joe\r\nUSER joe\r\nQUIT\r\n");
    EXPECT_TRUE(server.mismatches().empty());
}

// ---------- scripted FTP server: data connections ----------

TEST(ScriptedFtpServer, PassiveStoreAppendAndList)
{
    // The sizes add up to the 200777 in the listing, and different seeds make the parts distinct,
    // so an append that overwrites or lands in the wrong place would show.
    const std::string part1 = binaryPayload(200000, 1);
    const std::string part2 = binaryPayload(777, 2);
    const std::string listing = "-rw-r--r-- 1 u g 200777 Jan 1 00:00 a.txt\r\n";
    ScriptedFtpServer server({
        {.reply = "220 hi\r\n"},
        {.expect = "PASV",
         .reply = "227 Entering Passive Mode ({pasv}).\r\n",
         .data = FtpData::Pasv},
        {.expect = "STOR a.txt",
         .reply = "226 stored\r\n",
         .data = FtpData::Store,
         .preliminary = "150 go\r\n"},
        {.expect = "PASV",
         .reply = "227 Entering Passive Mode ({pasv}).\r\n",
         .data = FtpData::Pasv},
        {.expect = "APPE a.txt",
         .reply = "226 appended\r\n",
         .data = FtpData::Append,
         .preliminary = "150 go\r\n"},
        {.expect = "EPSV",
         .reply = "229 Entering Extended Passive Mode (|||{port}|)\r\n",
         .data = FtpData::Pasv},
        {.expect = "LIST",
         .reply = "226 listed\r\n",
         .data = FtpData::Send,
         .preliminary = "150 here\r\n",
         .dataOut = listing},
    });
    PlainClient c(server.port());
    c.readLine();

    // Both rounds use a fresh PASV, since each data connection serves one transfer. The data
    // connection is opened before the transfer command, while the bytes wait for the 150.
    for (const auto& [verb, bytes] : {std::pair{"STOR", part1}, std::pair{"APPE", part2}}) {
        c.send("PASV\r\n");
        const std::string r227 = c.readLine();
        ASSERT_EQ(r227.rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u) << r227;
        PlainClient data = openPassive(r227);
        ASSERT_TRUE(data.connected());
        c.send(std::string(verb) + " a.txt\r\n");
        EXPECT_EQ(c.readLine(), "150 go\r\n");
        ASSERT_TRUE(data.send(bytes));
        // Closing is what marks the end of the file; the server sends its 226 only after it.
        data.close();
        EXPECT_EQ(c.readLine().substr(0, 4), "226 ");
    }

    c.send("EPSV\r\n");
    const std::string r229 = c.readLine();
    EXPECT_EQ(r229, "229 Entering Extended Passive Mode (|||" +
                        std::to_string(server.passivePort()) + "|)\r\n");
    PlainClient data(server.passivePort());
    c.send("LIST\r\n");
    EXPECT_EQ(c.readLine(), "150 here\r\n");
    // Reading to the end shows that the server closes the data connection after the listing,
    // without which the client could not tell that it is complete.
    EXPECT_EQ(data.readToEnd(), listing);
    EXPECT_EQ(c.readLine(), "226 listed\r\n");

    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(server.storedFile("a.txt"), part1 + part2);
    EXPECT_EQ(server.storedFiles().size(), 1u);
    EXPECT_EQ(server.dataConnectionCount(), 3);
    EXPECT_TRUE(server.problems().empty());
    EXPECT_TRUE(server.mismatches().empty());
}

TEST(ScriptedFtpServer, ActiveModeConnectsToTheClient)
{
    const std::string payload = binaryPayload(50000, 3);
    ScriptedFtpServer server({
        {.reply = "220 hi\r\n"},
        {.expect = "PORT", .reply = "200 ok\r\n", .data = FtpData::Port},
        {.expect = "STOR b.bin",
         .reply = "226 stored\r\n",
         .data = FtpData::Store,
         .preliminary = "150 go\r\n"},
        {.expect = "EPRT", .reply = "200 ok\r\n", .data = FtpData::Port},
        {.expect = "LIST",
         .reply = "226 listed\r\n",
         .data = FtpData::Send,
         .preliminary = "150 here\r\n",
         .dataOut = "b.bin\r\n"},
    });
    PlainClient c(server.port());
    c.readLine();

    // The listener has to exist before PORT, because the command carries its port number.
    socket_t listener = listenOn("127.0.0.1");
    ASSERT_TRUE(isValidSocket(listener));
    c.send(portCommand(listener));
    EXPECT_EQ(c.readLine(), "200 ok\r\n");
    c.send("STOR b.bin\r\n");
    EXPECT_EQ(c.readLine(), "150 go\r\n");
    {
        // The inner block ends the life of data, which closes the connection and so ends the file.
        // Without that the 226 below would not come.
        PlainClient data = acceptClient(listener);
        ASSERT_TRUE(data.connected());
        ASSERT_TRUE(data.send(payload));
    }
    EXPECT_EQ(c.readLine(), "226 stored\r\n");

    // In EPRT, 1 stands for IPv4 and the port is one plain number instead of two bytes. The same
    // listener is announced again, so a second connection arrives on it.
    c.send("EPRT |1|127.0.0.1|" + std::to_string(localPort(listener)) + "|\r\n");
    EXPECT_EQ(c.readLine(), "200 ok\r\n");
    c.send("LIST\r\n");
    EXPECT_EQ(c.readLine(), "150 here\r\n");
    PlainClient data = acceptClient(listener);
    EXPECT_EQ(data.readToEnd(), "b.bin\r\n");
    EXPECT_EQ(c.readLine(), "226 listed\r\n");
    closeSocketHandle(listener);

    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(server.storedFile("b.bin"), payload);
    EXPECT_EQ(server.dataConnectionCount(), 2);
    EXPECT_TRUE(server.problems().empty());
}

TEST(ScriptedFtpServer, PasvAddressOverrideStillListensOnLoopback)
{
    ScriptedFtpServer server({
        {.reply = "220 hi\r\n"},
        {.expect = "PASV",
         .reply = "227 Entering Passive Mode ({pasv}).\r\n",
         .data = FtpData::Pasv,
         .pasvAddress = "127,0,0,2"},
        {.expect = "STOR x", .reply = "226 ok\r\n", .data = FtpData::Store},
    });
    PlainClient c(server.port());
    c.readLine();
    c.send("PASV\r\n");
    const std::string r227 = c.readLine();
    const uint16_t p = server.passivePort();
    EXPECT_EQ(r227, "227 Entering Passive Mode (" + pasvTuple("127,0,0,2", p) + ").\r\n");
    PlainClient data(p); // a client ignoring the foreign address uses the control peer's
    ASSERT_TRUE(data.connected());
    c.send("STOR x\r\n");
    data.send("abc");
    data.close();
    EXPECT_EQ(c.readLine(), "226 ok\r\n");
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(server.storedFile("x"), "abc");
}

TEST(ScriptedFtpServer, DataConnectionFaults)
{
    ScriptedFtpServer server({
        {.reply = "220 hi\r\n"},
        // Refused: nothing listens on the announced port.
        {.expect = "PASV",
         .reply = "227 Entering Passive Mode ({pasv}).\r\n",
         .data = FtpData::Pasv,
         .fault = DataFault::Refuse},
        // Closed at once: the client sees end of stream on its data connection.
        {.expect = "PASV",
         .reply = "227 Entering Passive Mode ({pasv}).\r\n",
         .data = FtpData::Pasv},
        {.expect = "RETR f",
         .reply = "426 broken\r\n",
         .data = FtpData::Send,
         .fault = DataFault::CloseImmediately,
         .preliminary = "150 go\r\n",
         .dataOut = "data"},
        // Never accepted: the reply comes without a data connection.
        {.expect = "PASV",
         .reply = "227 Entering Passive Mode ({pasv}).\r\n",
         .data = FtpData::Pasv},
        {.expect = "STOR g",
         .reply = "425 no data connection\r\n",
         .data = FtpData::Store,
         .fault = DataFault::NeverAccept},
    });
    PlainClient c(server.port());
    c.readLine();

    c.send("PASV\r\n");
    PlainClient refused = openPassive(c.readLine());
    EXPECT_FALSE(refused.connected());

    c.send("PASV\r\n");
    PlainClient closed = openPassive(c.readLine());
    ASSERT_TRUE(closed.connected());
    c.send("RETR f\r\n");
    EXPECT_EQ(c.readLine(), "150 go\r\n");
    // The order matters: the 150 arrives, then the data connection ends without any of dataOut,
    // and the 426 follows on the control connection.
    EXPECT_TRUE(closed.atEnd());
    EXPECT_EQ(c.readLine(), "426 broken\r\n");

    c.send("PASV\r\n");
    // connected() is not checked here: the system can complete the connection from the listen
    // queue although the server never accepts it.
    PlainClient pending = openPassive(c.readLine());
    c.send("STOR g\r\n");
    EXPECT_EQ(c.readLine(), "425 no data connection\r\n");

    ASSERT_TRUE(server.waitUntilDone());
    // Counts accepted data connections: just the one for RETR. The refused one and the one never
    // accepted do not count.
    EXPECT_EQ(server.dataConnectionCount(), 1);
    EXPECT_FALSE(server.hasFile("g"));
    EXPECT_TRUE(server.problems().empty());
}

TEST(ScriptedFtpServer, ActiveAddressOutsideLoopbackIsNeverContacted)
{
    ScriptedFtpServer server({
        {.reply = "220 hi\r\n"},
        {.expect = "PORT", .reply = "200 ok\r\n", .data = FtpData::Port},
    });
    PlainClient c(server.port());
    c.readLine();
    c.send("PORT 192,0,2,1,4,1\r\n");
    EXPECT_EQ(c.readLine(), "200 ok\r\n");
    ASSERT_TRUE(server.waitUntilDone());
    ASSERT_EQ(server.problems().size(), 1u);
    EXPECT_NE(server.problems()[0].find("outside loopback"), std::string::npos);
}

// A peer must stop promptly whatever the client does: stay connected mid-transfer, keep
// a silent step waiting, or vanish. A hang here shows up as the test's time-out.
TEST(ScriptedFtpServer, StopsWhileClientsHang)
{
    // These outlive the server, so its destructor has to end connections that the clients still
    // hold open.
    PlainClient control, data, idle;
    {
        ScriptedFtpServer server({
            {.reply = "220 hi\r\n"},
            {.expect = "PASV", .reply = "227 ({pasv})\r\n", .data = FtpData::Pasv},
            {.expect = "STOR big", .reply = "226\r\n", .data = FtpData::Store},
        });
        control.connect(server.port());
        control.readLine();
        control.send("PASV\r\n");
        data = openPassive(control.readLine());
        control.send("STOR big\r\n");
        ASSERT_TRUE(data.send(binaryPayload(100000, 4))); // and never closed
        idle.connect(server.port());                      // after the script: only reads
        PlainClient vanished(server.port());
        vanished.close();
        // The greeting is no command, so 2 means PASV and STOR were both read. Without this wait
        // the block could end before the transfer began, and the stop would not be tested in the
        // middle of it.
        ASSERT_TRUE(eventually([&] { return server.commands().size() == 2; }))
            << "the server is inside the transfer";
    }
    EXPECT_TRUE(control.atEnd());
    EXPECT_TRUE(idle.atEnd());
}

// ---------- scripted SMTP server ----------

TEST(ScriptedSmtpServer, RecordsDataExactlyAsReceived)
{
    ScriptedSmtpServer server({
        {.reply = "220-mail.test ESMTP\r\n220 ready\r\n"},
        {.expect = "EHLO", .reply = "250-mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"},
        {.expect = "MAIL FROM:<a@x.test>", .reply = "250 ok\r\n"},
        {.expect = "RCPT TO:<b@y.test>", .reply = "250 ok\r\n"},
        {.expect = "DATA", .reply = "354 go ahead\r\n"},
        {.reply = "250 queued\r\n", .readData = true},
        {.expect = "MAIL FROM:<>", .reply = "250 ok\r\n"},
        {.expect = "DATA", .reply = "354 go ahead\r\n"},
        {.reply = "250 queued\r\n", .readData = true},
        {.expect = "QUIT", .reply = "221 bye\r\n", .close = Close::AfterReply},
    });
    // "..\r\n" is a stuffed lone dot, not the end.
    const std::string body = "Subject: t\r\n\r\n..leading dot\r\n..\r\nnot the end\r\n\r\n.\r\n";
    PlainClient c(server.port());
    EXPECT_EQ(c.readReply(), "220-mail.test ESMTP\r\n220 ready\r\n");
    c.send("EHLO me\r\n");
    EXPECT_EQ(c.readReply(), "250-mail.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
    // Pipelined, and the body split so that its terminator straddles two packets.
    c.send("MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n");
    EXPECT_EQ(c.readLine(), "250 ok\r\n");
    EXPECT_EQ(c.readLine(), "250 ok\r\n");
    EXPECT_EQ(c.readLine(), "354 go ahead\r\n");
    // The first send ends with the CR LF before the closing dot, the second starts with the dot.
    // The server cuts the message off after the dot's line and keeps the rest pending, so MAIL and
    // DATA behind it are read as commands.
    c.send(body.substr(0, body.size() - 3));
    c.send(body.substr(body.size() - 3) + "MAIL FROM:<>\r\nDATA\r\n");
    EXPECT_EQ(c.readLine(), "250 queued\r\n");
    EXPECT_EQ(c.readLine(), "250 ok\r\n");
    EXPECT_EQ(c.readLine(), "354 go ahead\r\n");
    c.send(".\r\nQUIT\r\n"); // empty message
    EXPECT_EQ(c.readLine(), "250 queued\r\n");
    EXPECT_EQ(c.readLine(), "221 bye\r\n");
    EXPECT_TRUE(c.atEnd());

    ASSERT_TRUE(server.waitUntilDone());
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], body);
    EXPECT_EQ(messages[1], ".\r\n");
    // Message text is not logged as commands, so neither message appears here, whereas received()
    // below holds every byte, both messages included.
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"EHLO me", "MAIL FROM:<a@x.test>", "RCPT TO:<b@y.test>",
                                        "DATA", "MAIL FROM:<>", "DATA", "QUIT"}));
    EXPECT_EQ(server.received(), "EHLO me\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\n"
                                 "DATA\r\n" +
                                     body + "MAIL FROM:<>\r\nDATA\r\n.\r\nQUIT\r\n");
    EXPECT_TRUE(server.problems().empty());
}

TEST(ScriptedSmtpServer, SilentMismatchAndCloseWithoutReply)
{
    ScriptedSmtpServer server({
        {.reply = "220 ready\r\n"},
        {.expect = "EHLO", .reply = "250 never\r\n", .silent = true},
        {.expect = "HELO", .reply = "250 hi\r\n"},
        {.expect = "AUTH PLAIN", .reply = "535 no\r\n", .close = Close::InsteadOfReply},
    });
    PlainClient c(server.port());
    c.readLine();
    c.send("EHLO a\r\nNOOP\r\nHELO a\r\nAUTH PLAIN AGFAYg==\r\n");
    // EHLO is silent but moves the script on, NOOP fails against the HELO step and gets the 500,
    // HELO matches, and AUTH PLAIN ends the connection with its 535 unsent.
    EXPECT_EQ(c.readToEnd(), "500 unexpected\r\n250 hi\r\n");
    ASSERT_TRUE(server.waitUntilDone());
    ASSERT_EQ(server.mismatches().size(), 1u);
    EXPECT_EQ(server.mismatches()[0].received, "NOOP");
}

TEST(ScriptedSmtpServer, ConnectionLostInsideData)
{
    ScriptedSmtpServer server({
        {.reply = "220 ready\r\n"},
        {.expect = "DATA", .reply = "354 go\r\n"},
        {.reply = "250 queued\r\n", .readData = true},
    });
    {
        // The block closes the client in the middle of the message, after the CR LF and dot but
        // before the last CR LF.
        PlainClient c(server.port());
        c.readLine();
        c.send("DATA\r\n");
        c.readLine();
        c.send("half a message\r\n.");
    }
    ASSERT_TRUE(server.waitUntilDone());
    // With the terminator never found, execute takes all pending bytes as the message, so the
    // partial end is kept too. The step still counts as done, which lets waitUntilDone() succeed.
    EXPECT_EQ(server.messages(), std::vector<std::string>{"half a message\r\n."});
    EXPECT_EQ(server.problems().size(), 1u);
}

// ---------- scripted proxy ----------

const std::string kProxy407 = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"t\"\r\n\r\n";
const std::string kProxy200 = "HTTP/1.1 200 Connection established\r\n\r\n";

// extra must be whole header lines, each with its CR LF, as the final CR LF is the empty line that
// ends the head. An empty extra gives a head with Host alone.
std::string connectHead(uint16_t port, const std::string& extra = "")
{
    return "CONNECT 127.0.0.1:" + std::to_string(port) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

TEST(ScriptedProxy, RefusesThenTunnelsBothWays)
{
    ScriptedFtpServer target({
        {.reply = "220 behind the proxy\r\n"},
        {.expect = "USER joe", .reply = "331 pw\r\n"},
        {.expect = "QUIT", .reply = "221 bye\r\n", .close = Close::AfterReply},
    });
    ScriptedProxy proxy({{kProxy407}, {kProxy200}});
    const std::string head1 = connectHead(target.port());
    const std::string head2 = connectHead(target.port(), "Proxy-Authorization: Basic dTpw\r\n");

    PlainClient first(proxy.port());
    first.send(head1);
    // This reply does not set keepOpen, so the proxy closes and reading to the end returns the
    // whole reply. The client has to connect again to retry.
    EXPECT_EQ(first.readToEnd(), kProxy407);

    PlainClient second(proxy.port());
    second.send(head2 + "USER joe\r\n"); // bytes right after the head go through too
    EXPECT_EQ(second.readExactly(kProxy200.size()), kProxy200);
    EXPECT_EQ(second.readLine(), "220 behind the proxy\r\n");
    EXPECT_EQ(second.readLine(), "331 pw\r\n");
    second.send("QUIT\r\n");
    EXPECT_EQ(second.readLine(), "221 bye\r\n");
    EXPECT_TRUE(second.atEnd()) << "the target's close reaches the client";

    ASSERT_TRUE(target.waitUntilDone());
    EXPECT_EQ(proxy.heads(), (std::vector<std::string>{head1, head2}));
    EXPECT_EQ(proxy.connectionCount(), 2);
    EXPECT_EQ(proxy.tunnelCount(), 1);
    EXPECT_EQ(proxy.received(), head1 + head2 + "USER joe\r\nQUIT\r\n");
    EXPECT_EQ(target.received(), "USER joe\r\nQUIT\r\n");
    EXPECT_TRUE(proxy.problems().empty());
}

TEST(ScriptedProxy, KeepOpenReadsTheNextHeadOnTheSameConnection)
{
    ScriptedFtpServer target({{.reply = "220 hi\r\n"}});
    // keepOpen in the first reply leaves the connection for the next head, so the client reads the
    // 407 by count; readToEnd would wait for a close that does not come.
    ScriptedProxy proxy({{kProxy407, true}, {kProxy200}});
    PlainClient c(proxy.port());
    c.send(connectHead(target.port()));
    EXPECT_EQ(c.readExactly(kProxy407.size()), kProxy407);
    c.send(connectHead(target.port(), "Proxy-Authorization: Basic dTpw\r\n"));
    EXPECT_EQ(c.readExactly(kProxy200.size()), kProxy200);
    EXPECT_EQ(c.readLine(), "220 hi\r\n");
    ASSERT_TRUE(proxy.waitForHeads(2));
    EXPECT_EQ(proxy.connectionCount(), 1);
}

TEST(ScriptedProxy, RefusesTargetsOutsideLoopbackAndRunsOutOfReplies)
{
    // The table allows the tunnel, but the target check overrides it, and the refused head still
    // uses up the one reply. That is why the next client gets the 500, although its target is on
    // loopback.
    ScriptedProxy proxy({{kProxy200}});
    PlainClient c(proxy.port());
    c.send("CONNECT ftp.example.com:21 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.readToEnd(), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
    EXPECT_EQ(proxy.tunnelCount(), 0);
    ASSERT_EQ(proxy.problems().size(), 1u);

    PlainClient late(proxy.port());
    late.send("CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(late.readToEnd(), "HTTP/1.1 500 end of script\r\n\r\n");
}

// ---------- real servers (Linux) ----------

#ifndef _WIN32

using namespace sendalo::fixtures;

// Just enough FTP client to show a server accepts what uploads need.
class MiniFtp {
public:
    // Reads the greeting at once, since replies are matched to commands purely by order: one
    // unread reply would shift every later cmd() by one.
    explicit MiniFtp(uint16_t port) : c_(port) { greeting = c_.readReply(); }

    std::string cmd(const std::string& line)
    {
        c_.send(line + "\r\n");
        return c_.readReply();
    }

    void login(const std::string& user, const std::string& password)
    {
        ASSERT_EQ(cmd("USER " + user).substr(0, 3), "331");
        ASSERT_EQ(cmd("PASS " + password).substr(0, 3), "230");
        ASSERT_EQ(cmd("TYPE I").substr(0, 3), "200");
    }

    // Sends bytes with STOR or APPE over PASV or PORT; the final reply.
    std::string upload(const std::string& verb, const std::string& name, const std::string& bytes,
                       bool active)
    {
        PlainClient data;
        socket_t listener = kNoSocket;
        if (active) {
            listener = listenOn("127.0.0.1");
            // cmd adds its own CR LF, so the 2 bytes at the end of portCommand's result are cut
            // off.
            std::string r = cmd(portCommand(listener).substr(0, portCommand(listener).size() - 2));
            if (r.substr(0, 3) != "200")
                return "PORT failed: " + r;
        } else {
            data = openPassive(cmd("PASV"));
        }
        std::string prelim = cmd(verb + " " + name);
        // An empty reply is covered as well, since prelim[0] is then the NUL after the text. The
        // error text does not start with 226, so callers that compare the first 3 characters fail.
        if (prelim[0] != '1')
            return "no 1xx: " + prelim;
        if (active) {
            // In active mode the server connects to the client, so the connection is taken only
            // after the transfer command was accepted.
            data = acceptClient(listener);
            closeSocketHandle(listener);
        }
        data.send(bytes);
        data.close();
        return c_.readReply();
    }

    std::string list()
    {
        PlainClient data = openPassive(cmd("PASV"));
        std::string prelim = cmd("LIST");
        if (prelim[0] != '1')
            return "no 1xx: " + prelim;
        std::string text = data.readToEnd();
        // proftpd holds the 226 back until the client closes too (its linger time-out).
        data.close();
        // The final reply is not checked, but it has to be read so that the next cmd() gets its
        // own reply.
        c_.readReply();
        return text;
    }

    std::string greeting;

private:
    PlainClient c_;
};

// Holds the server through its base class, next to a copy of what a client needs, so tests need
// not know which server runs. It must live as long as the server is used.
struct FtpTarget {
    std::unique_ptr<RealServer> server;
    uint16_t port;
    std::string root, user, password;
};

// Gives each server class a start function of the same type, so that FtpServerKind can hold it as
// a plain function pointer.
template <class Server> FtpTarget startFtp()
{
    auto s = std::make_unique<Server>();
    // Filled while s still owns the server: after the move s is null, and port() or root() could
    // not be called through it.
    FtpTarget t{nullptr, s->port(), s->root(), s->user(), s->password()};
    t.server = std::move(s);
    return t;
}

struct FtpServerKind {
    const char* name;
    // Returns an empty string when the server can run here, otherwise the reason shown for the
    // skip.
    std::string (*skipReason)();
    FtpTarget (*start)();
};

void PrintTo(const FtpServerKind& kind, std::ostream* os)
{
    *os << kind.name;
}

class RealServerFtp : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealServerFtp, AcceptsUploadsInBothModes)
{
    if (auto why = GetParam().skipReason(); !why.empty())
        GTEST_SKIP() << why;
    FtpTarget ftp = GetParam().start();
    const std::string first = binaryPayload(300000, 5);
    const std::string more = binaryPayload(1000, 6);
    const std::string other = binaryPayload(4096, 7);

    MiniFtp s(ftp.port);
    EXPECT_EQ(s.greeting.substr(0, 3), "220");
    s.login(ftp.user, ftp.password);
    EXPECT_EQ(s.cmd("MKD dir").substr(0, 3), "257");
    EXPECT_EQ(s.cmd("CWD dir").substr(0, 3), "250");
    EXPECT_EQ(s.upload("STOR", "a.bin", first, false).substr(0, 3), "226");
    EXPECT_EQ(s.upload("APPE", "a.bin", more, false).substr(0, 3), "226");
    EXPECT_EQ(s.upload("STOR", "b.bin", other, true).substr(0, 3), "226");
    EXPECT_EQ(s.upload("STOR", "b.bin", more, true).substr(0, 3), "226"); // overwrite
    // The files are read from the server's root on disk, so the check does not rest on FTP
    // downloads. a.bin has 300000 + 1000 = 301000 bytes.
    EXPECT_EQ(readFile(ftp.root + "/dir/a.bin"), first + more);
    EXPECT_EQ(readFile(ftp.root + "/dir/b.bin"), more);
    const std::string listing = s.list();
    EXPECT_NE(listing.find("a.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("b.bin"), std::string::npos) << listing;

    // Both files go first, since RMD is meant for an empty directory, and CWD .. leaves it before
    // it is removed.
    EXPECT_EQ(s.cmd("DELE a.bin").substr(0, 3), "250");
    EXPECT_EQ(s.cmd("DELE b.bin").substr(0, 3), "250");
    EXPECT_EQ(s.cmd("CWD ..").substr(0, 3), "250");
    EXPECT_EQ(s.cmd("RMD dir").substr(0, 3), "250");
    EXPECT_FALSE(std::filesystem::exists(ftp.root + "/dir"));
    EXPECT_EQ(s.cmd("QUIT").substr(0, 3), "221");
}

TEST_P(RealServerFtp, RefusesAWrongPasswordAndStopsCleanly)
{
    if (auto why = GetParam().skipReason(); !why.empty())
        GTEST_SKIP() << why;
    // Declared outside the block, as they are needed after ftp and its server are destroyed.
    pid_t pid;
    uint16_t port;
    {
        FtpTarget ftp = GetParam().start();
        pid = ftp.server->pid();
        port = ftp.port;
        MiniFtp s(ftp.port);
        EXPECT_EQ(s.cmd("USER " + ftp.user).substr(0, 3), "331");
        EXPECT_EQ(s.cmd("PASS wrong").substr(0, 3), "530");
    }
    // Signal 0 sends nothing and only tests whether the process exists. A process that ended but
    // was not waited for would still be found, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the server process is gone";
    EXPECT_FALSE(PlainClient(port).connected());
}

INSTANTIATE_TEST_SUITE_P(RealServer, RealServerFtp,
                         ::testing::Values(FtpServerKind{"pyftpdlib", &PyFtpdServer::skipReason,
                                                         &startFtp<PyFtpdServer>},
                                           FtpServerKind{"proftpd", &ProftpdServer::skipReason,
                                                         &startFtp<ProftpdServer>}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealServerTinyproxy, TunnelsToAnyLoopbackPort)
{
    if (auto why = TinyproxyServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    ScriptedFtpServer target(
        {{.reply = "220 through tinyproxy\r\n"}, {.expect = "NOOP", .reply = "200 fine\r\n"}});
    TinyproxyServer proxy;
    PlainClient c(proxy.port());
    c.send(connectHead(target.port()));
    // Stops right after the empty line, so the target's greeting, which may arrive together with
    // the head, is left for readLine().
    const std::string head = c.readUntil("\r\n\r\n");
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.0 200") << head;
    EXPECT_EQ(c.readLine(), "220 through tinyproxy\r\n");
    c.send("NOOP\r\n");
    EXPECT_EQ(c.readLine(), "200 fine\r\n");
    ASSERT_TRUE(target.waitUntilDone());
}

TEST(RealServerTinyproxy, BasicAuthentication)
{
    if (auto why = TinyproxyServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    // One greeting is enough, as only the case with the right credentials reaches the target.
    ScriptedFtpServer target({{.reply = "220 hi\r\n"}});
    TinyproxyServer proxy({"proxyuser", "proxy-Secret1"});
    // Checked first, because a proxy running without authentication would otherwise only show up
    // as a wrong status in the cases below.
    ASSERT_TRUE(proxy.requiresAuth());

    struct Case {
        std::string header;
        std::string status;
    };
    for (const Case& tc : {
             Case{"", "HTTP/1.0 407"},
             // tinyproxy answers wrong credentials with 401, not 407.
             Case{"Proxy-Authorization: Basic " + base64("proxyuser:wrong") + "\r\n",
                  "HTTP/1.0 401"},
             Case{"Proxy-Authorization: Basic " + base64("proxyuser:proxy-Secret1") + "\r\n",
                  "HTTP/1.0 200"},
         }) {
        PlainClient c(proxy.port());
        c.send(connectHead(target.port(), tc.header));
        const std::string head = c.readUntil("\r\n\r\n");
        EXPECT_EQ(head.substr(0, 12), tc.status) << tc.header << head;
    }
    ASSERT_TRUE(target.waitUntilDone());
}

// Adds the last CR LF itself, so line may also be a whole message that ends in "\r\n.": the CR LF
// added here completes the terminator. Only the 3-digit code is returned, even for a multi-line
// reply.
std::string smtpReplyCode(PlainClient& c, const std::string& line)
{
    c.send(line + "\r\n");
    return c.readReply().substr(0, 3);
}

TEST(RealServerAiosmtpd, AuthenticatesAndStoresMessages)
{
    if (auto why = AiosmtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    AiosmtpdServer smtp;
    {
        PlainClient c(smtp.port());
        EXPECT_EQ(c.readReply().substr(0, 3), "220");
        c.send("EHLO client.test\r\n");
        const std::string ehlo = c.readReply();
        EXPECT_NE(ehlo.find("AUTH LOGIN PLAIN"), std::string::npos) << ehlo;
        // The PLAIN text is an empty authorization identity, NUL, user, NUL, password. The NULs
        // need an explicit length, since a bare "\0" would make an empty string. After the 535 the
        // same connection goes on to a correct attempt.
        EXPECT_EQ(smtpReplyCode(c, "AUTH PLAIN " + base64(std::string("\0", 1) + smtp.user() +
                                                          std::string("\0", 1) + "wrong")),
                  "535");
        EXPECT_EQ(smtpReplyCode(c, "AUTH PLAIN " + base64(std::string("\0", 1) + smtp.user() +
                                                          std::string("\0", 1) + smtp.password())),
                  "235");
        EXPECT_EQ(smtpReplyCode(c, "MAIL FROM:<from@x.test>"), "250");
        EXPECT_EQ(smtpReplyCode(c, "RCPT TO:<one@y.test>"), "250");
        EXPECT_EQ(smtpReplyCode(c, "RCPT TO:<two@y.test>"), "250");
        EXPECT_EQ(smtpReplyCode(c, "DATA"), "354");
        EXPECT_EQ(smtpReplyCode(c, "Subject: hi\r\n\r\n..dot\r\nline\r\n."), "250");
        EXPECT_EQ(smtpReplyCode(c, "QUIT"), "221");
    }
    {
        PlainClient c(smtp.port());
        c.readReply();
        EXPECT_EQ(smtpReplyCode(c, "EHLO client.test"), "250");
        // AUTH LOGIN asks twice: each 334 invites one base64 line, first the user, then the
        // password, and 235 confirms the login.
        EXPECT_EQ(smtpReplyCode(c, "AUTH LOGIN"), "334");
        EXPECT_EQ(smtpReplyCode(c, base64(smtp.user())), "334");
        EXPECT_EQ(smtpReplyCode(c, base64(smtp.password())), "235");
        EXPECT_EQ(smtpReplyCode(c, "MAIL FROM:<>"), "250");
        EXPECT_EQ(smtpReplyCode(c, "RCPT TO:<one@y.test>"), "250");
        EXPECT_EQ(smtpReplyCode(c, "DATA"), "354");
        // This client leaves without QUIT, and its message must still be stored, as the 250
        // accepted it.
        EXPECT_EQ(smtpReplyCode(c, "x\r\n."), "250");
    }
    ASSERT_TRUE(smtp.waitForMessages(2));
    const auto mail = smtp.messages();
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].from, "from@x.test");
    EXPECT_EQ(mail[0].to, (std::vector<std::string>{"one@y.test", "two@y.test"}));
    EXPECT_EQ(mail[0].authUser, smtp.user());
    // The server has removed the stuffed dot and the closing dot line, so "..dot" comes back as
    // ".dot"; ScriptedSmtpServer keeps both.
    EXPECT_EQ(mail[0].data, "Subject: hi\r\n\r\n.dot\r\nline\r\n");
    EXPECT_EQ(mail[1].from, "<>");
    EXPECT_EQ(mail[1].data, "x\r\n");
}

TEST(RealServerAiosmtpd, RequiredAuthRefusesAnonymousMail)
{
    if (auto why = AiosmtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    // With true, mail without a login is refused: the 530 comes at MAIL, while EHLO still works.
    AiosmtpdServer smtp({"u", "p"}, true);
    PlainClient c(smtp.port());
    c.readReply();
    EXPECT_EQ(smtpReplyCode(c, "EHLO client.test"), "250");
    EXPECT_EQ(smtpReplyCode(c, "MAIL FROM:<a@x.test>"), "530");
}

#endif // !_WIN32

} // namespace
