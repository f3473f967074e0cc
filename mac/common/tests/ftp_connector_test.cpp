// The server connector against scripted FTP servers and proxies: the exact commands it
// sends, the job errors it raises, the folder nodes it builds; and how a ServerConnection
// and its owner may end in any order.
#include "base64.h"
#include "connector_test_support.h"
#include "ftp_transport.h"
#include "scripted_ftp_server.h"
#include "scripted_proxy.h"
#include "tr_ftp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <initializer_list>
#include <ostream>
#include <stdexcept>

using namespace connector_test;
using namespace sendalo::peers;

namespace {

using Commands = std::vector<std::string>;

// Takes a by value, so appending to it leaves the caller's list alone. Both operands must already
// be Commands: a bare braced list cannot stand beside +, which is why a caller spells out
// Commands({...}).
Commands operator+(Commands a, const Commands& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Greeting and login; TYPE I is the login's own probe after PASS.
const FtpScript kLogin = {{.reply = "220 ready\r\n"},
                          {.expect = "USER joe", .reply = "331 password please\r\n"},
                          {.expect = "PASS pw", .reply = "230 logged in\r\n"},
                          {.expect = "TYPE I", .reply = "200 binary\r\n"}};
// Must match the client's half of kLogin: four script steps but three commands, because the
// greeting answers nothing. Changing one without the other makes afterLogin() report "(no login)".
const Commands kLoginCommands = {"USER joe", "PASS pw", "TYPE I"};
// A destination that is empty or relative is resolved against the home folder.
const FtpStep kPwd{.expect = "PWD", .reply = "257 \"/home/joe\" is the current folder\r\n"};
// Each LIST or STOR in the scripts has a PASV step of its own before it, since a data connection
// serves one transfer only.
const FtpStep kPasv{
    .expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n", .data = FtpData::Pasv};

// A LIST step that sends the given text over the data connection, between the 150 and 226 replies.
// The text goes out as passed, so each entry must bring its own CRLF.
FtpStep list(const std::string& listing)
{
    return {.expect = "LIST",
            .reply = "226 done\r\n",
            .data = FtpData::Send,
            .preliminary = "150 listing\r\n",
            .dataOut = listing};
}

// Drops the login prefix, so that a case lists just what follows it: USER joe, PASS pw, TYPE I,
// PWD gives {PWD}. A log without that prefix gives a marker that equals no expected list, so the
// comparison fails with a readable cause.
Commands afterLogin(const ScriptedFtpServer& server)
{
    Commands all = server.commands();
    // The size test has to come first: std::equal with three iterators reads as many elements from
    // all as kLoginCommands has, and would run past the end of a shorter log.
    if (all.size() < kLoginCommands.size() ||
        !std::equal(kLoginCommands.begin(), kLoginCommands.end(), all.begin()))
        return {"(no login)"};
    return Commands(all.begin() + kLoginCommands.size(), all.end());
}

// Brings a connector to the state after login, in the order the steps depend on: host first, then
// the path taken from it, then connection and login. With an empty or relative destination the
// login also sends PWD, so such scripts must continue with kPwd after kLogin.
std::unique_ptr<FTPConnector> loggedIn(const ScriptedFtpServer& server,
                                       const std::string& destination)
{
    auto connector = FTPConnector::initWithMode(false);
    connector->setHost(hostFor(server.port(), destination));
    connector->initServerPath();
    connector->connect();
    connector->authorization();
    return connector;
}

// Carries credentials meant to be refused: a test can tell this first attempt, who:wrong, from a
// later one that uses new:secret.
ProxyInfo proxyAt(const PeerServer& proxy)
{
    ProxyInfo info;
    info.setIsProxyEnabled(true);
    info.setProxyHostName("127.0.0.1");
    info.setProxyPort(std::to_string(proxy.port()));
    info.setProxyLogin("who");
    info.setProxyPassword("wrong");
    return info;
}

// A connector that finds a proxy and new proxy credentials the way the upload driver does,
// without asking anyone.
class ProxyAnsweringConnector : public FTPConnector {
public:
    explicit ProxyAnsweringConnector(std::uint16_t proxyPort)
        : FTPConnector(false), proxyPort_(proxyPort)
    {
    }
    // Counts of how often the base class called each override. A test reads them to prove that a
    // question was, or was not, asked.
    int proxyDefaultAsked = 0;
    int newLoginAsked = 0;

protected:
    // Answers with the scripted proxy and returns true for "found", so a direct connection that
    // fails would go on to this proxy and be seen in its connection count.
    bool _getProxyDefault(std::string* host, std::string* port) override
    {
        ++proxyDefaultAsked;
        *host = "127.0.0.1";
        *port = std::to_string(proxyPort_);
        return true;
    }
    // Puts the new credentials straight into the transport and returns true to have the request
    // tried again. The flag must be false here because the proxy was set by hand with proxyAt(),
    // not detected.
    bool _getNewLoginInfo(bool isAutoProxy) override
    {
        ++newLoginAsked;
        EXPECT_FALSE(isAutoProxy);
        ftpTransport().SetProxyLogin("new");
        ftpTransport().SetProxyPassword("secret");
        return true;
    }

private:
    std::uint16_t proxyPort_;
};

// Covers both ways to lack a name: a host record whose name is empty, and no host record at all.
// Both peers are really listening, so the zero counts at the end mean that nothing was attempted,
// not that nothing could answer.
TEST(FTPConnectorTest, ConnectWithoutHostNameRaisesBeforeAnyConnection)
{
    // Once a direct connection failed, the detected proxy would be asked for any name.
    ScriptedFtpServer server({{.reply = "220 ready\r\n"}});
    ScriptedProxy proxy({{"HTTP/1.1 502 Bad Gateway\r\n\r\n"}});
    ProxyInfo detect;
    detect.setIsAutoDetectProxy(true);

    ProxyAnsweringConnector named(proxy.port());
    named.setHost(hostFor(server.port(), "/up", "joe", "pw", ""));
    named.setProxy(detect);
    expectJobError(jobErrorOf([&] { named.connect(); }), "Cannot Connect To Server", "");

    ProxyAnsweringConnector withoutRecord(proxy.port());
    withoutRecord.setProxy(detect);
    expectJobError(jobErrorOf([&] { withoutRecord.connect(); }), "Cannot Connect To Server", "");

    // The sum covers both connectors: neither may have reached proxy detection, even though
    // detection is switched on for both.
    EXPECT_EQ(named.proxyDefaultAsked + withoutRecord.proxyDefaultAsked, 0);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(proxy.connectionCount(), 0);
}

// A connector whose waits are short, so that a server that stays silent ends a case soon.
struct QuickConnector : FTPConnector {
    QuickConnector() : FTPConnector(false)
    {
        // The waits belong to the transport's engine and have to be shortened before connect(),
        // whose wait for the greeting is already one of them.
        auto& engine = ftpTransport().engine();
        engine.greetingTimeout = engine.probeLineTimeout = engine.replyTimeout = 2000;
    }
};

struct LoginCase {
    const char* name;
    FtpScript script;
    // Compared with the name of the job error, so it must be spelled exactly as the connector
    // raises it.
    const char* error; // the first job error of connect and authorization

    // GoogleTest finds this by argument-dependent lookup and prints the case's name in its output
    // instead of the bytes of the struct.
    friend void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }
};

class LoginFailureTest : public ::testing::TestWithParam<LoginCase> {};

// Connect and login run in one callable, so the same check serves a server lost at the greeting
// and one lost at PASS. What counts is the kind of answer: a proper 530 is an invalid login, while
// a closed connection or an unreadable reply is a failed connection.
TEST_P(LoginFailureTest, OnlyARefusalIsAnInvalidLogin)
{
    ScriptedFtpServer server(GetParam().script);
    QuickConnector connector;
    connector.setHost(hostFor(server.port(), "/up"));
    expectJobError(jobErrorOf([&] {
                       connector.connect();
                       connector.authorization();
                   }),
                   GetParam().error, "127.0.0.1");
}

// The opening steps shared by the failure cases. They are kept apart from kLogin so that a script
// can break off after either of them.
const FtpStep kGreeting{.reply = "220 ready\r\n"};
const FtpStep kAskPassword{.expect = "USER joe", .reply = "331 password please\r\n"};

// The garbage replies lack the three-digit code of an FTP reply, so they must not pass for a
// refusal. UserRefused also scripts an answer to TYPE I, the probe that ends a login, and refuses
// that too; PassRefused stops at the 530 to PASS. The case names become part of the test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Logins, LoginFailureTest,
    ::testing::Values(
        LoginCase{"GreetingClosed", {{.close = Close::InsteadOfReply}}, "Cannot Connect To Server"},
        LoginCase{"GreetingGarbage", {{.reply = "hello there\r\n"}}, "Cannot Connect To Server"},
        LoginCase{"UserClosed",
                  {kGreeting, {.expect = "USER joe", .close = Close::InsteadOfReply}},
                  "Cannot Connect To Server"},
        LoginCase{
            "UserGarbage",
            {kGreeting, {.expect = "USER joe", .reply = "what?\r\n", .close = Close::AfterReply}},
            "Cannot Connect To Server"},
        LoginCase{"PassClosed",
                  {kGreeting, kAskPassword, {.expect = "PASS pw", .close = Close::InsteadOfReply}},
                  "Cannot Connect To Server"},
        LoginCase{"PassGarbage",
                  {kGreeting, kAskPassword, {.expect = "PASS pw", .reply = "\x01\x02 ok?\r\n"}},
                  "Cannot Connect To Server"},
        LoginCase{"UserRefused",
                  {kGreeting,
                   {.expect = "USER joe", .reply = "530 This account is disabled.\r\n"},
                   {.expect = "TYPE I", .reply = "530 Please login with USER and PASS.\r\n"}},
                  "Invalid Autorization"},
        LoginCase{
            "PassRefused",
            {kGreeting, kAskPassword, {.expect = "PASS pw", .reply = "530 Login incorrect.\r\n"}},
            "Invalid Autorization"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FTPConnectorTest, LoginAfterADroppedConnectionConnectsAgain)
{
    // One script spans two connections. Its first three steps end with the drop at PASS; kLogin
    // then starts over with a new greeting, which only a newly opened connection would read.
    ScriptedFtpServer server(
        join({{kGreeting, kAskPassword, {.expect = "PASS pw", .close = Close::InsteadOfReply}},
              kLogin}));
    QuickConnector connector;
    connector.setHost(hostFor(server.port(), "/up"));
    connector.connect();
    expectJobError(jobErrorOf([&] { connector.authorization(); }), "Cannot Connect To Server",
                   "127.0.0.1");
    // Asked again (Try Again), the login starts on a new connection.
    EXPECT_FALSE(jobErrorOf([&] { connector.authorization(); }).has_value());
    // connect() was called once, so the second connection can only have been opened inside
    // authorization().
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_TRUE(server.mismatches().empty());
}

// A complete response head: the empty line ends it and no body follows. The Basic challenge names
// the scheme in which the credentials are expected.
const std::string kProxyRefused = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"t\"\r\n\r\n";

// Three refusals are scripted although one request is expected. A connector that repeated itself
// would get an answer each time, and the count of request heads would show it.
TEST(FTPConnectorTest, ProxyRefusingTheLoginIsAskedOnceWithoutAUserInterface)
{
    // Without a login panel there are no new credentials: the same ones would only be
    // refused again, for ever.
    ScriptedProxy proxy({{kProxyRefused}, {kProxyRefused}, {kProxyRefused}});
    FTPConnector connector(false);
    // Port 21 is only the target named to the proxy. Since the proxy refuses every request, no FTP
    // server has to be listening there.
    connector.setHost(hostFor(21, "/up"));
    connector.setProxy(proxyAt(proxy));

    expectJobError(jobErrorOf([&] { connector.connect(); }), "Cannot Connect To Server",
                   "127.0.0.1");
    EXPECT_EQ(proxy.heads().size(), 1u);
}

// Follows one retry all the way round: the 407 makes the transport ask for a new login, the
// override supplies it, and the second request is granted. The tunnel then reaches the scripted
// FTP server, whose greeting lets connect() finish.
TEST(FTPConnectorTest, TransportCallbacksReachTheConnectorsOverrides)
{
    ScriptedFtpServer server({{.reply = "220 ready\r\n"}});
    ScriptedProxy proxy({{kProxyRefused}, {"HTTP/1.1 200 Connection established\r\n\r\n"}});
    ProxyAnsweringConnector connector(proxy.port());
    connector.setHost(hostFor(server.port(), "/up"));
    connector.setProxy(proxyAt(proxy));

    EXPECT_FALSE(jobErrorOf([&] { connector.connect(); }).has_value());
    EXPECT_EQ(connector.newLoginAsked, 1);
    // An ASSERT, because the next checks index both heads and would read past the end if the retry
    // had not happened.
    ASSERT_EQ(proxy.heads().size(), 2u);
    // HTTP Basic sends base64 of "login:password", so encoding the pair here shows exactly which
    // credentials each attempt carried.
    EXPECT_NE(proxy.heads()[0].find("Basic " + base64Encode("who:wrong")), std::string::npos);
    EXPECT_NE(proxy.heads()[1].find("Basic " + base64Encode("new:secret")), std::string::npos);
    EXPECT_EQ(proxy.tunnelCount(), 1);
}

// One destination and what must come of it. The command list starts right after TYPE I, so it
// includes the PWD that the login itself sends for an empty or relative destination.
struct DestinationCase {
    const char* name;
    std::string destination;
    FtpScript afterLogin;
    bool entered;      // setServerPath's answer
    Commands commands; // after the login
    std::string serverPath;

    friend void PrintTo(const DestinationCase& c, std::ostream* out) { *out << c.name; }
};

class SetServerPathTest : public ::testing::TestWithParam<DestinationCase> {};

// Both path getters must agree, whether or not the folder could be entered. The command log is
// compared only after the script has been played to its end, so a command still under way is not
// missed.
TEST_P(SetServerPathTest, EntersOnlyADestinationThatIsSet)
{
    const DestinationCase& c = GetParam();
    ScriptedFtpServer server(join({kLogin, c.afterLogin}));
    auto connector = loggedIn(server, c.destination);

    EXPECT_EQ(connector->setServerPath(), c.entered);
    EXPECT_EQ(connector->getServerPath(), c.serverPath);
    EXPECT_EQ(connector->serverPath(), c.serverPath);
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(afterLogin(server), c.commands);
    EXPECT_TRUE(server.mismatches().empty());
}

// The path reported and the path sent can differ: "up" goes out as CWD up, relative to the home
// folder, but is reported as /home/joe/up. The empty destination keeps the trailing slash of
// /home/joe/, and a missing folder is still reported although entering it failed.
INSTANTIATE_TEST_SUITE_P(
    Destinations, SetServerPathTest,
    ::testing::Values(
        // The login asks where home is; entering an empty destination sends nothing more.
        DestinationCase{"Empty", "", {kPwd}, true, {"PWD"}, "/home/joe/"},
        DestinationCase{"Absolute",
                        "/up",
                        {{.expect = "CWD /up", .reply = "250 ok\r\n"}},
                        true,
                        {"CWD /up"},
                        "/up"},
        DestinationCase{"Relative",
                        "up",
                        {kPwd, {.expect = "CWD up", .reply = "250 ok\r\n"}},
                        true,
                        {"PWD", "CWD up"},
                        "/home/joe/up"},
        DestinationCase{"Missing",
                        "/gone",
                        {{.expect = "CWD /gone", .reply = "550 no\r\n"}},
                        false,
                        {"CWD /gone"},
                        "/gone"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CheckPathCase {
    const char* name;
    std::string destination;
    FtpScript afterLogin;
    bool incorrect;
    Commands commands;

    friend void PrintTo(const CheckPathCase& c, std::ostream* out) { *out << c.name; }
};

class CheckPathTest : public ::testing::TestWithParam<CheckPathCase> {};

// Unlike setServerPath(), which answers false for a folder it cannot enter, checkPath() raises a
// job error. The streamed error->name is evaluated only when the expectation fails, which is only
// when there is an error to read.
TEST_P(CheckPathTest, MissingFolderRaisesIncorrectPathNamingTheDestination)
{
    const CheckPathCase& c = GetParam();
    ScriptedFtpServer server(join({kLogin, c.afterLogin}));
    auto connector = loggedIn(server, c.destination);

    auto error = jobErrorOf([&] { connector->checkPath(); });
    if (c.incorrect)
        expectJobError(error, "Incorrect Path", c.destination);
    else
        EXPECT_FALSE(error.has_value()) << error->name;
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(afterLogin(server), c.commands);
}

// For the relative destination the resolved folder is sent, CWD /home/joe/up, where
// setServerPath() sends CWD up. The 550 then leads to an error naming "up".
INSTANTIATE_TEST_SUITE_P(
    Paths, CheckPathTest,
    ::testing::Values(
        CheckPathCase{
            "Exists", "/up", {{.expect = "CWD /up", .reply = "250 ok\r\n"}}, false, {"CWD /up"}},
        CheckPathCase{"Missing",
                      "/missing",
                      {{.expect = "CWD /missing", .reply = "550 no\r\n"}},
                      true,
                      {"CWD /missing"}},
        // The folder looked for is the resolved one; the error names the path as given.
        CheckPathCase{"MissingRelative",
                      "up",
                      {kPwd, {.expect = "CWD /home/joe/up", .reply = "550 no\r\n"}},
                      true,
                      {"PWD", "CWD /home/joe/up"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first two flags work together: the name to look for gets ".bin" only if the file has a
// resource fork and resources are to be sent. With either one false, the plain name counts.
struct CheckFileCase {
    const char* name;
    bool resourceFork;
    bool sendResources;
    bool inFolder; // the file lies in a dropped folder "docs"
    std::string listedName;
    bool exists;

    friend void PrintTo(const CheckFileCase& c, std::ostream* out) { *out << c.name; }
};

class CheckFileTest : public ::testing::TestWithParam<CheckFileCase> {};

// Builds a real local file, with or without a resource fork, and checks it against a scripted
// listing. The relative path of its node picks the remote folder: docs/report.txt under /up is
// looked for in /up/docs.
TEST_P(CheckFileTest, LooksForTheNameTheFileIsSentUnder)
{
    const CheckFileCase& c = GetParam();
    mac_test::Folder local;
    std::filesystem::create_directories(local.path() / "docs");
    std::string file = c.inFolder ? local / "docs/report.txt" : local / "report.txt";
    mac_test::MacFile contents;
    contents.data = "data";
    contents.resource = c.resourceFork ? "fork" : "";
    mac_test::makeMacFile(file, contents);
    FileParamInfoPtr top = FileParamInfo::initWithPath(c.inFolder ? local / "docs" : file);
    // For a dropped folder the node is its first child, and docs holds just this one file. The
    // reference points into top's tree, so top has to stay alive until checkFile() has returned.
    const FileParamInfo& node = c.inFolder ? *top->childs().at(0) : *top;
    ASSERT_EQ(node.relativePath(), c.inFolder ? "docs/report.txt" : "report.txt");

    std::string folder = c.inFolder ? "/up/docs" : "/up";
    // The listing always holds other.txt as well, so a folder that merely has something in it does
    // not count as a match.
    ScriptedFtpServer server(join({kLogin,
                                   {{.expect = "CWD " + folder, .reply = "250 ok\r\n"},
                                    kPasv,
                                    list("-rw-r--r-- 1 joe joe 12 Dec 14 06:12 other.txt\r\n"
                                         "-rw-r--r-- 1 joe joe 12 Dec 14 06:12 " +
                                         c.listedName + "\r\n")}}));
    auto connector = loggedIn(server, "/up");
    connector->setIsSendResources(c.sendResources);

    // The error names the local file, report.txt, even when the entry that was found is
    // report.txt.bin.
    auto error = jobErrorOf([&] { connector->checkFile(node); });
    if (c.exists)
        expectJobError(error, "File Already Exists On Server", "report.txt");
    else
        EXPECT_FALSE(error.has_value()) << error->name;
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(afterLogin(server), (Commands{"CWD " + folder, "PASV", "LIST"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckFileTest,
    ::testing::Values(
        // A resource fork goes up MacBinary-encoded as name.bin: that is what counts.
        CheckFileCase{"ForkFindsBin", true, true, true, "report.txt.bin", true},
        CheckFileCase{"ForkIgnoresPlainName", true, true, true, "report.txt", false},
        CheckFileCase{"NoForkFindsPlainName", false, true, false, "report.txt", true},
        CheckFileCase{"NoForkIgnoresBin", false, true, false, "report.txt.bin", false},
        CheckFileCase{"ForkNotSentFindsPlainName", true, false, false, "report.txt", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a folder node in memory, without touching the disk. It starts with no children and not
// loaded, the state that the listing tests measure changes against.
FileParamInfoPtr folderNode(const std::string& name, const std::string& path)
{
    FileParamInfoPtr node = FileParamInfo::init();
    node->setFileName(name);
    node->setFilePath(path);
    node->setIsDirectory(true);
    return node;
}

TEST(FTPConnectorTest, ListingAddsEachRemoteFolderOnce)
{
    // Of the five entries only "Holiday Photos" may be added: "." and ".." are skipped, "a" is
    // already known and notes.txt is no folder. The blank in the new name checks that a name is
    // not cut at its first word.
    const std::string listing = "total 12\r\n"
                                "drwxr-xr-x 2 joe joe 4096 Dec 14 06:12 .\r\n"
                                "drwxr-xr-x 2 joe joe 4096 Dec 14 06:12 ..\r\n"
                                "drwxr-xr-x 2 joe joe 4096 Dec 14 06:12 a\r\n"
                                "-rw-r--r-- 1 joe joe   12 Dec 14 06:12 notes.txt\r\n"
                                "drwxr-xr-x 2 joe joe 8192 Dec 14 06:12 Holiday Photos\r\n";
    // One CWD serves both listings: the second call finds the connector already in /up and goes
    // straight to PASV.
    ScriptedFtpServer server(join({kLogin,
                                   {{.expect = "CWD /up", .reply = "250 ok\r\n"},
                                    kPasv,
                                    list(listing),
                                    kPasv,
                                    list(listing)}}));
    auto connector = loggedIn(server, "/up");

    // "a" was listed before (it has a child of its own): it stays as it is.
    FileParamInfoPtr parent = folderNode("up", "/up");
    FileParamInfoPtr known = folderNode("a", "/up/a");
    known->addChild(folderNode("deep", "/up/a/deep"));
    parent->addChild(known);

    EXPECT_EQ(connector->setChildsForParent(parent), parent);
    EXPECT_EQ(connector->setChildsForParent(parent), parent); // listed again
    ASSERT_TRUE(server.waitUntilDone());

    ASSERT_EQ(parent->childs().size(), 2u);
    // Compares pointers, so replacing "a" with an equal new node would fail too; its child "deep"
    // would be lost that way.
    EXPECT_EQ(parent->childs()[0], known);
    EXPECT_EQ(known->childs().size(), 1u);
    const FileParamInfo& added = *parent->childs()[1];
    EXPECT_EQ(added.fileName(), "Holiday Photos");
    EXPECT_EQ(added.filePath(), "/up/Holiday Photos");
    EXPECT_TRUE(added.isDirectory());
    EXPECT_EQ(added.fileSize(), 8192u);
    EXPECT_EQ(added.getParent(), parent.get());
    // Loaded means that a folder's own contents were listed. That holds for the parent now, but
    // not for the folder just found in it.
    EXPECT_TRUE(parent->isLoaded());
    EXPECT_FALSE(added.isLoaded());
    EXPECT_EQ(afterLogin(server), (Commands{"CWD /up", "PASV", "LIST", "PASV", "LIST"}));
}

// A folder that cannot be entered raises nothing here and still returns the parent. The caller can
// tell the failure from an empty folder only because isLoaded() stays false.
TEST(FTPConnectorTest, FailedListingLeavesTheParentAsItWas)
{
    ScriptedFtpServer server(
        join({kLogin, {{.expect = "CWD /gone", .reply = "550 no such folder\r\n"}}}));
    auto connector = loggedIn(server, "/up");
    FileParamInfoPtr parent = folderNode("gone", "/gone");

    EXPECT_EQ(connector->setChildsForParent(parent), parent);
    EXPECT_TRUE(parent->childs().empty());
    EXPECT_FALSE(parent->isLoaded());
    ASSERT_TRUE(server.waitUntilDone());
}

// The server does not know this command. The upload must carry on regardless, so the scripts
// continue with PASV.
const FtpStep kMacb{.expect = "MACB D", .reply = "500 unknown\r\n"};
// The folder's listing before the test file goes up: the file is not there yet.
const std::string kListingWithoutTestFile =
    "-rw-r--r--   1 joe  staff   12 Jan  1 12:00 other.txt\r\n";

FtpStep listStep(const std::string& listing)
{
    return {.expect = "LIST",
            .reply = "226 listed\r\n",
            .data = FtpData::Send,
            .preliminary = "150 here\r\n",
            .dataOut = listing};
}
// The same folder with the test file in it. As the first listing it means the name is taken; as
// the listing after DELE it means the file was not deleted.
const std::string kListingWithTestFile =
    "-rw-r--r--   1 joe  staff   5 Jan  1 12:00 vorlintu.tst\r\n";

// One course of the test upload after the first listing. The listing comes last and has a default,
// so only the case that starts with the file already there has to give one.
struct TestFileCase {
    const char* name;
    FtpScript afterList; // after the folder was listed
    std::string error;
    Commands commands; // after the LIST
    bool stored;
    std::string listing = kListingWithoutTestFile;

    friend void PrintTo(const TestFileCase& c, std::ostream* out) { *out << c.name; }
};

class SendTestFileTest : public ::testing::TestWithParam<TestFileCase> {};

// Runs through a ServerConnection with its own thread rather than a bare connector. sendFile()
// reports every outcome as a job error, success included, so each case expects one.
TEST_P(SendTestFileTest, UploadsAndDeletesTheTestFileAndSaysHowFarItGot)
{
    const TestFileCase& c = GetParam();
    // Supplies the contents of the test file, which are compared below with what the server
    // stored. It is created before the connection and so outlives it.
    TestApplication application("test file of the uploader\n");
    ScriptedFtpServer server(join({kLogin,
                                   {{.expect = "CWD /up", .reply = "250 ok\r\n"},
                                    kPasv,
                                    {.expect = "LIST",
                                     .reply = "226 listed\r\n",
                                     .data = FtpData::Send,
                                     .preliminary = "150 here\r\n",
                                     .dataOut = c.listing}},
                                   c.afterList}));
    auto owner = std::make_shared<RecordingOwner>();
    auto connection =
        ServerConnection::startConnectServerThreadWithData(hostFor(server.port(), "/up"), owner);
    // The connection is handed to its owner through the run loop of the thread that started it.
    // Waiting here gives that loop its turn; without a panel the rest of the test has nothing to
    // work on.
    ASSERT_TRUE(owner->waitForPanel());

    expectJobError(jobErrorOf([&] { connection->sendFile(); }), c.error, "vorlintu.tst");
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_TRUE(server.mismatches().empty());
    EXPECT_EQ(afterLogin(server), Commands({"CWD /up", "PASV", "LIST"}) + c.commands);
    if (c.stored) {
        EXPECT_EQ(server.storedFile("vorlintu.tst"), "test file of the uploader\n");
    }
    connection->close();
}

// After a 250 or a 550 to DELE the folder is listed again, and that listing decides: without the
// file the upload is completed, with it the deletion failed. A 450 is a failure at once, with no
// second listing. If STOR is refused, no DELE follows, since nothing of ours is there to remove.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SendTestFileTest,
    ::testing::Values(
        TestFileCase{"Completed",
                     {kMacb,
                      kPasv,
                      {.expect = "STOR vorlintu.tst",
                       .reply = "226 done\r\n",
                       .data = FtpData::Store,
                       .preliminary = "150 go\r\n"},
                      {.expect = "DELE vorlintu.tst", .reply = "250 deleted\r\n"},
                      kPasv,
                      listStep(kListingWithoutTestFile)},
                     "Upload Is Completed",
                     {"MACB D", "PASV", "STOR vorlintu.tst", "DELE vorlintu.tst", "PASV", "LIST"},
                     true},
        // 550 counts as deleted in the transport, but is also how a server refuses it.
        TestFileCase{"DeleteAnswered550",
                     {kMacb,
                      kPasv,
                      {.expect = "STOR vorlintu.tst",
                       .reply = "226 done\r\n",
                       .data = FtpData::Store,
                       .preliminary = "150 go\r\n"},
                      {.expect = "DELE vorlintu.tst", .reply = "550 permission denied\r\n"},
                      kPasv,
                      listStep(kListingWithTestFile)},
                     "Cannot Delete Test File",
                     {"MACB D", "PASV", "STOR vorlintu.tst", "DELE vorlintu.tst", "PASV", "LIST"},
                     true},
        TestFileCase{"DeleteRefused",
                     {kMacb,
                      kPasv,
                      {.expect = "STOR vorlintu.tst",
                       .reply = "226 done\r\n",
                       .data = FtpData::Store,
                       .preliminary = "150 go\r\n"},
                      {.expect = "DELE vorlintu.tst", .reply = "450 busy\r\n"}},
                     "Cannot Delete Test File",
                     {"MACB D", "PASV", "STOR vorlintu.tst", "DELE vorlintu.tst"},
                     true},
        TestFileCase{
            "UploadRefused",
            {kMacb, kPasv, {.expect = "STOR vorlintu.tst", .reply = "553 not allowed\r\n"}},
            "Cannot Uplod Test File To Server",
            {"MACB D", "PASV", "STOR vorlintu.tst"},
            false},
        // Someone else's file of that name is neither replaced nor deleted.
        TestFileCase{"AlreadyThere",
                     {},
                     "Cannot Uplod Test File To Server",
                     {},
                     false,
                     kListingWithTestFile}),
    [](const auto& info) { return std::string(info.param.name); });

// ServerConnection's thread and its owner may end in any order.

ServerConnection::ConnectorFactory recordingConnector(std::shared_ptr<CallLog> log)
{
    // The factory holds its own reference to the log, because it runs on the connection's thread
    // and the connector may outlive the test's local variables.
    return [log] { return std::make_unique<RecordingConnector>(log); };
}

// The owner goes before the loop has run, so the hand-off finds it gone. close() returns only
// after the connector has been destroyed, which lets the log be read without waiting. Later calls
// throw, but closing a second time must not.
TEST(ServerConnectionTest, ClosedConnectionRefusesCallsAndOwnerGoneFirstGetsNothing)
{
    auto connectorLog = std::make_shared<CallLog>();
    auto ownerLog = std::make_shared<CallLog>();
    auto owner = std::make_shared<RecordingOwner>(ownerLog);
    auto connection = ServerConnection::startConnectServerThreadWithData(
        HostInfo("127.0.0.1"), owner, recordingConnector(connectorLog));
    owner.reset();
    connection->close();
    // The hand-off is waiting here; with the owner gone it does nothing.
    RunLoop::current().runOnce(std::chrono::milliseconds(0));

    EXPECT_TRUE(ownerLog->names().empty());
    EXPECT_EQ(connectorLog->names(), (Commands{"made", "destroyed"}));
    EXPECT_THROW(connection->connect(), std::runtime_error);
    EXPECT_THROW(connection->root(), std::runtime_error);
    connection->close();
}

TEST(ServerConnectionTest, ReleasingTheLastReferenceEndsTheThread)
{
    auto connectorLog = std::make_shared<CallLog>();
    auto owner = std::make_shared<RecordingOwner>();
    // The returned pointer is dropped on purpose: once the hand-off has run, the owner holds the
    // reference that keeps the connection alive.
    ServerConnection::startConnectServerThreadWithData(HostInfo("127.0.0.1"), owner,
                                                       recordingConnector(connectorLog));
    ASSERT_TRUE(owner->waitForPanel());
    // Has to be read before the owner is reset, since the connection can be reached only through
    // the owner.
    std::thread::id connectionThread = owner->connection()->connectionThreadId();

    owner.reset(); // it held the only reference
    // Read without waiting: releasing the last reference must itself last until the thread has
    // destroyed the connector.
    auto calls = connectorLog->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, "destroyed");
    // The connector is made and destroyed on the connection's own thread, even though the release
    // came from this one.
    EXPECT_EQ(calls[0].second, connectionThread);
    EXPECT_EQ(calls[1].second, connectionThread);
}

TEST(ServerConnectionTest, StartingThreadEndingWithTheHandOffQueuedEndsTheConnection)
{
    auto connectorLog = std::make_shared<CallLog>();
    auto ownerLog = std::make_shared<CallLog>();
    // The owner and the local connection pointer both end with the lambda. What remains is the
    // hand-off in this thread's loop, which goes when the thread does.
    std::thread starter([&] {
        auto owner = std::make_shared<RecordingOwner>(ownerLog);
        auto connection = ServerConnection::startConnectServerThreadWithData(
            HostInfo("127.0.0.1"), owner, recordingConnector(connectorLog));
        // Answered from the connection's loop, so the hand-off is queued here by now; this
        // thread never runs its loop, and the hand-off holds the last reference as it ends.
        connection->isConnectedWithError();
    });
    // Once join() returns, the starting thread and its queued hand-off are gone, so the connector
    // must have been destroyed by now and the log needs no wait.
    starter.join();

    EXPECT_TRUE(ownerLog->names().empty());
    EXPECT_EQ(connectorLog->names(), (Commands{"made", "destroyed"}));
}

TEST(ServerConnectionTest, StartingThreadGoneBeforeTheHandOffEndsTheConnection)
{
    auto connectorLog = std::make_shared<CallLog>();
    auto ownerLog = std::make_shared<CallLog>();
    std::promise<void> starterGone;
    // A shared_future can be copied into the factory lambda, which a plain future would not allow.
    std::shared_future<void> gone = starterGone.get_future().share();
    std::thread::id starterId;
    std::thread starter([&] {
        auto owner = std::make_shared<RecordingOwner>(ownerLog);
        // The connector is made only once this thread has ended, so the hand-off finds no
        // loop to go to and the connection thread drops the last reference itself.
        ServerConnection::startConnectServerThreadWithData(
            HostInfo("127.0.0.1"), owner, [connectorLog, gone] {
                // Holds the connection's thread until the test releases it. Without this wait the
                // hand-off might still find the starting thread's loop, and the case would turn
                // into the one before.
                gone.wait();
                return std::make_unique<RecordingConnector>(connectorLog);
            });
    });
    // Taken before join(), after which get_id() no longer names the thread.
    starterId = starter.get_id();
    starter.join();
    starterGone.set_value();

    // Nothing here joins the connection's thread, so its end has to be awaited. Reading the log at
    // once could find only "made".
    ASSERT_TRUE(connectorLog->waitFor("destroyed"));
    auto calls = connectorLog->calls();
    ASSERT_EQ(calls.size(), 2u);
    // The connector must be destroyed by the thread that made it, and that thread is neither the
    // test's nor the starter. So the connection's thread was able to drop the last reference to
    // its own connection and still end properly.
    EXPECT_EQ(calls[1].second, calls[0].second);
    EXPECT_NE(calls[1].second, std::this_thread::get_id());
    EXPECT_NE(calls[1].second, starterId);
    EXPECT_TRUE(ownerLog->names().empty());
}

} // namespace
