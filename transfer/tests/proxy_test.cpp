// The HTTP CONNECT tunnel under the control and data connections.
#include "scripted_ftp_server.h"
#include "scripted_proxy.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace sendalo::peers;
using namespace transfer_test;

namespace {

// Drives the FTP client through scripted CONNECT proxies and checks which requests reach the proxy
// and which outcomes reach the callbacks. The scripted proxy keeps the request heads it got, and
// tests compare them as whole strings with what connectHead builds, so header order and line
// endings count too. The callbacks leave their traces in the file-wide `calls`, which is why a
// test resets it before it starts a client. useProxy has to run before the connection is opened,
// since its settings decide the route.
const char* const kTunnelOpen = "HTTP/1.1 200 Connection established\r\n\r\n";
const char* const kAuthRequired = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                                  "Content-Length: 0\r\n\r\n";

// The steps of a plain login in the order the client must send them. A test that goes on to upload
// appends its own steps to this list.
FtpScript loginScript()
{
    return {{.reply = "220 ready\r\n"},
            {.expect = "USER joe", .reply = "331 password\r\n"},
            {.expect = "PASS pw", .reply = "230 in\r\n"},
            {.expect = "TYPE I", .reply = "200 binary\r\n"}};
}

std::string connectHead(unsigned short port, const std::string& base64)
{
    std::string target = "127.0.0.1:" + std::to_string(port);
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
           "\r\nProxy-Authorization: Basic " + base64 + "\r\n\r\n";
}

// Shared by the callbacks below, which are free functions and have no other place to leave
// results. Assigning {} brings back zero counts and empty strings, so a reset also wipes the
// default host and port.
struct ProxyCalls {
    std::vector<unsigned long> statuses;
    int loginRequests = 0;
    int defaultRequests = 0;
    std::string defaultHost, defaultPort;
};
ProxyCalls calls;

void recordStatus(unsigned long* status) { calls.statuses.push_back(*status); }

// The owner pointer is cast back to FTPTransport, so this may be registered only where the owner
// handed over really is one. The const is cast away because the setters change the transport.
// Detected and configured proxies have separate credentials, and isAutoProxy picks the pair to
// replace.
bool newCredentials(const void*, const void*, const void* owner, bool isAutoProxy)
{
    auto* ftp = const_cast<FTPTransport*>(static_cast<const FTPTransport*>(owner));
    ++calls.loginRequests;
    if (isAutoProxy) {
        ftp->SetAutoProxyLogin("auto2");
        ftp->SetAutoProxyPassword("pw2");
    } else {
        ftp->SetProxyLogin("user2");
        ftp->SetProxyPassword("pw2");
    }
    // True for the first two requests and false from the third on, which puts an end to the
    // retries if a proxy keeps refusing.
    return calls.loginRequests < 3;
}

// Returns true even when host and port are empty; an unknown proxy shows in the empty strings, not
// in the result.
bool proxyDefault(const void*, const void*, std::string* host, std::string* port)
{
    ++calls.defaultRequests;
    *host = calls.defaultHost;
    *port = calls.defaultPort;
    return true;
}

void useProxy(Client& c, unsigned short proxyPort, const char* login, const char* password)
{
    c.ftp.SetIsProxyEnabled(true);
    c.ftp.SetProxyHostName("127.0.0.1");
    c.ftp.SetProxyPort(std::to_string(proxyPort).c_str());
    c.ftp.SetProxyLogin(login);
    c.ftp.SetProxyPassword(password);
    c.ftp.SetCheckProxyErrorCallback(recordStatus);
}

} // namespace

TEST(Proxy, ControlAndDataConnectionsGoThroughTheTunnel)
{
    calls = {};
    FtpScript script = loginScript();
    // The refusal of this command must not stop the upload: the script goes straight on to CWD.
    script.push_back({.expect = "MACB D", .reply = "500 unknown\r\n"});
    script.push_back({.expect = "CWD /up", .reply = "250 ok\r\n"});
    script.push_back({.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                      .data = FtpData::Pasv});
    script.push_back({.expect = "STOR a.txt", .reply = "226 done\r\n", .data = FtpData::Store,
                      .preliminary = "150 go\r\n"});
    ScriptedFtpServer server(script);
    // One answer for the control connection and one for the data connection, each of which needs a
    // tunnel of its own.
    ScriptedProxy proxy({{kTunnelOpen}, {kTunnelOpen}});
    Client c(server.port());
    useProxy(c, proxy.port(), "user", "secret");
    TempDir dir;
    dir.write("a.txt", "tunnelled");

    ASSERT_TRUE(c.login()) << c.log.all();
    ASSERT_TRUE(c.ftp.SendFile("a.txt", "/up", "a.txt", dir.str().c_str(), nullptr, 0, false,
                               nullptr));
    // An ASSERT, because the next lines index both heads.
    ASSERT_EQ(proxy.heads().size(), 2u);
    EXPECT_EQ(proxy.heads()[0], connectHead(server.port(), "dXNlcjpzZWNyZXQ="));
    EXPECT_EQ(proxy.heads()[1], connectHead(server.passivePort(), "dXNlcjpzZWNyZXQ="));
    EXPECT_EQ(server.storedFile("a.txt"), "tunnelled");
    // The status callback reports failures only; two opened tunnels leave no entry.
    EXPECT_TRUE(calls.statuses.empty());
    EXPECT_TRUE(c.log.contains("Connected to proxy server \"127.0.0.1:" +
                               std::to_string(proxy.port()) + "\" with user \"user\"", 1, 0));
    // The encoded credentials are not written to the log.
    for (const auto& r : c.log.records)
        EXPECT_EQ(r.detail.find("dXNlcjpzZWNyZXQ="), std::string::npos);
}

TEST(Proxy, RefusalWith407AsksForNewCredentialsAndTriesAgain)
{
    calls = {};
    ScriptedFtpServer server(loginScript());
    ScriptedProxy proxy({{kAuthRequired}, {kTunnelOpen}});
    Client c(server.port());
    useProxy(c, proxy.port(), "", "");
    c.ftp.SetGetNewLoginInfoCallBack(newCredentials, nullptr, &c.log);

    ASSERT_TRUE(c.login()) << c.log.all();
    ASSERT_EQ(proxy.heads().size(), 2u);
    EXPECT_EQ(proxy.heads()[0], connectHead(server.port(), "Og==")); // Base64 of ":"
    EXPECT_EQ(proxy.heads()[1], connectHead(server.port(), "dXNlcjI6cHcy"));
    // Only the refusal is recorded. The second attempt succeeds and adds nothing.
    EXPECT_EQ(calls.statuses, (std::vector<unsigned long>{407}));
    EXPECT_EQ(calls.loginRequests, 1);
}

TEST(Proxy, HostWithoutADotIsReachedDirectly)
{
    calls = {};
    ScriptedFtpServer server(loginScript());
    ScriptedProxy proxy({{kTunnelOpen}});
    Client c(server.port());
    // The proxy is fully configured and would open a tunnel, so the dotless name is the one reason
    // for a connection count of 0.
    c.ftp.SetHostName("localhost");
    useProxy(c, proxy.port(), "user", "secret");
    ASSERT_TRUE(c.login()) << c.log.all();
    EXPECT_EQ(proxy.connectionCount(), 0);
}

TEST(Proxy, ProxyThatNeverAnswersEndsAtTheReplyTimeOut)
{
    calls = {};
    _Transport listener; // takes the connection and never says a word
    unsigned short port = 0;
    socket_t silent = listener._CreateServer(&port);
    ASSERT_NE(silent, kNoSocket);
    // Nothing has to listen on this FTP port, as the proxy never gets as far as relaying.
    Client c(21);
    useProxy(c, port, "user", "secret");
    // Shortened so that the test does not sit through the normal wait.
    c.ftp.engine().replyTimeout = 1000;
    EXPECT_FALSE(c.ftp.ConnectToServer());
    // Closed only after the attempt; closing earlier would turn the silence into a refused or
    // broken connection.
    listener._CloseSocket(&silent);
}

TEST(Proxy, UnreachableProxyIsReportedWithStatusZero)
{
    calls = {};
    unsigned short closedPort;
    {
        // Opened just to obtain a port number. Leaving the block closes the server, so a later
        // connection to that port is refused.
        ScriptedProxy gone({});
        closedPort = gone.port();
    }
    Client c(21);
    useProxy(c, closedPort, "user", "secret");
    EXPECT_FALSE(c.ftp.ConnectToServer());
    // Zero means that no HTTP status was received at all, unlike the 407 or 502 a proxy sends.
    EXPECT_EQ(calls.statuses, (std::vector<unsigned long>{0}));
    EXPECT_TRUE(c.log.contains("Did not connect to proxy server", 2, 0));
}

TEST(Proxy, AutoDetection)
{
    unsigned short closedPort;
    {
        ScriptedFtpServer gone({});
        closedPort = gone.port();
    }
    {
        SCOPED_TRACE("the hook knows no proxy: no proxy attempt is made");
        calls = {};
        ScriptedProxy proxy({{kTunnelOpen}});
        Client c(closedPort);
        c.ftp.SetIsAutoDetectProxy(true);
        c.ftp.SetGetProxyDefaultCallBack(proxyDefault, &c.log);
        EXPECT_FALSE(c.ftp.ConnectToServer());
        EXPECT_EQ(calls.defaultRequests, 1);
        EXPECT_EQ(proxy.connectionCount(), 0);
    }
    {
        SCOPED_TRACE("the direct connection fails and the detected proxy is used");
        calls = {};
        ScriptedProxy proxy({{kAuthRequired}, {kTunnelOpen}});
        // Set after the reset above, which would clear them, and after the proxy exists, because
        // its port is known only then.
        calls.defaultHost = "127.0.0.1";
        calls.defaultPort = std::to_string(proxy.port());
        Client c(closedPort);
        c.ftp.SetIsAutoDetectProxy(true);
        c.ftp.SetAutoProxyLogin("auto");
        c.ftp.SetAutoProxyPassword("pw");
        // The login of the configured proxy. It must not show up in the heads below and must still
        // be in place afterwards.
        c.ftp.SetProxyLogin("kept");
        c.ftp.SetCheckProxyErrorCallback(recordStatus);
        c.ftp.SetGetProxyDefaultCallBack(proxyDefault, &c.log);
        c.ftp.SetGetNewLoginInfoCallBack(newCredentials, nullptr, &c.log);
        // The proxy cannot reach the closed port either, and says so with 502.
        EXPECT_FALSE(c.ftp.ConnectToServer());
        ASSERT_EQ(proxy.heads().size(), 2u);
        EXPECT_EQ(proxy.heads()[0], connectHead(closedPort, "YXV0bzpwdw=="));  // auto:pw
        EXPECT_EQ(proxy.heads()[1], connectHead(closedPort, "YXV0bzI6cHcy"));  // auto2:pw2
        EXPECT_EQ(calls.statuses, (std::vector<unsigned long>{407, 502}));
        EXPECT_EQ(c.ftp.engine().proxyLogin, "kept"); // restored after the attempt
        // This block never calls SetIsProxyEnabled; the detection switched the proxy on and leaves
        // it on, while the login goes back to its earlier value.
        EXPECT_TRUE(c.ftp.engine().proxyEnabled);
    }
}
