// ServerConnection against real FTP servers on loopback: the remote folder tree, the
// connection test, a refused login, and which thread each call runs on.
#include "connector_test_support.h"
#include "real_servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;
using namespace connector_test;
using namespace sendalo::fixtures;

namespace {

enum class ServerKind { Pyftpdlib, Proftpd };

// GoogleTest finds this by argument-dependent lookup when it prints a test parameter, so it has to
// stay in the same namespace as the enum.
void PrintTo(ServerKind kind, std::ostream* out)
{
    *out << (kind == ServerKind::Pyftpdlib ? "pyftpdlib" : "proftpd");
}

// One of the two servers, started for a test.
class AnyFtpServer {
public:
    // Exactly one of the two pointers is set here and stays set; the accessors below tell the
    // servers apart by testing py_.
    explicit AnyFtpServer(ServerKind kind)
    {
        if (kind == ServerKind::Pyftpdlib)
            py_ = std::make_unique<PyFtpdServer>();
        else
            pro_ = std::make_unique<ProftpdServer>();
    }
    // Static, because the fixtures must ask before they construct an object: the constructor
    // already creates the server.
    static std::string skipReason(ServerKind kind)
    {
        return kind == ServerKind::Pyftpdlib ? PyFtpdServer::skipReason()
                                             : ProftpdServer::skipReason();
    }
    std::uint16_t port() const { return py_ ? py_->port() : pro_->port(); }
    fs::path root() const { return py_ ? py_->root() : pro_->root(); }
    std::string log() const { return py_ ? py_->log() : pro_->log(); }
    // An empty password stands for the server's own, correct one; a test of a refused login passes
    // a wrong one instead.
    HostInfo host(const std::string& destination, const std::string& password = {}) const
    {
        const std::string& user = py_ ? py_->user() : pro_->user();
        const std::string& right = py_ ? py_->password() : pro_->password();
        return hostFor(port(), destination, user, password.empty() ? right : password);
    }

private:
    std::unique_ptr<PyFtpdServer> py_;
    std::unique_ptr<ProftpdServer> pro_;
};

std::vector<std::string> childNames(const FileParamInfo& node)
{
    std::vector<std::string> names;
    for (const auto& child : node.childs())
        names.push_back(child->fileName());
    // Sorted because the order of a server's listing is not part of what the tests check; the
    // expected lists must therefore be in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

// The connection, once its owner (this thread) has been handed it.
struct OpenConnection {
    // Starts the connection and then waits until the owner has been shown its panel. The owner is
    // built from ownerLog, so ownerLog must stay declared before it: members are initialized in
    // the order of their declaration.
    explicit OpenConnection(const HostInfo& host,
                            ServerConnection::ConnectorFactory makeConnector = {})
        : owner(std::make_shared<RecordingOwner>(ownerLog))
    {
        started = ServerConnection::startConnectServerThreadWithData(host, owner,
                                                                     std::move(makeConnector));
        handedOver = owner->waitForPanel();
    }
    // Closes the connection also when a failed ASSERT leaves the test early. A test that has
    // closed it already causes a second close here, which close() has to tolerate.
    ~OpenConnection() { started->close(); }
    // Goes through the connection the owner was given, not through started, so tests must assert
    // handedOver before they use this operator or the arrow.
    ServerConnection& operator*() const { return *owner->connection(); }
    ServerConnection* operator->() const { return owner->connection().get(); }

    std::shared_ptr<CallLog> ownerLog = std::make_shared<CallLog>();
    std::shared_ptr<RecordingOwner> owner;
    std::shared_ptr<ServerConnection> started;
    bool handedOver = false;
};

class RealServerConnectionTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees the
        // null server pointer.
        if (auto why = AnyFtpServer::skipReason(GetParam()); !why.empty())
            GTEST_SKIP() << why;
        server = std::make_unique<AnyFtpServer>(GetParam());
    }
    std::unique_ptr<AnyFtpServer> server;
};

TEST_P(RealServerConnectionTest, TreeReachesDownToTheDestinationFolder)
{
    fs::create_directories(server->root() / "a" / "b" / "c");
    fs::create_directories(server->root() / "a" / "other");
    fs::create_directories(server->root() / "x");
    mac_test::writeBytes((server->root() / "f.txt").string(), "file, not a folder");
    mac_test::writeBytes((server->root() / "a" / "g.txt").string(), "file, not a folder");

    OpenConnection connection(server->host("/a/b"));
    ASSERT_TRUE(connection.handedOver);
    EXPECT_TRUE(connection->connect());
    EXPECT_FALSE(connection->isConnectedWithError());
    EXPECT_EQ(connection->getServerPath(), "/a/b");

    FileParamInfoPtr tree = connection->root();
    // The chain of folders from the root down to the destination: for "/a/b" these are "/", "/a"
    // and "/a/b", hence three items.
    std::vector<FileParamInfoPtr> items = connection->destinationItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], tree);
    EXPECT_EQ(tree->fileName(), "/(ROOT)");
    EXPECT_EQ(tree->filePath(), "/");
    EXPECT_EQ(items[1]->fileName(), "a");
    EXPECT_EQ(items[1]->filePath(), "/a");
    EXPECT_EQ(items[2]->fileName(), "b");
    EXPECT_EQ(items[2]->filePath(), "/a/b");

    // Each folder on the way appears once, as the listed node of the chain.
    EXPECT_EQ(childNames(*tree), (Names{"a", "x"}));
    EXPECT_EQ(childNames(*items[1]), (Names{"b", "other"}));
    EXPECT_EQ(childNames(*items[2]), (Names{"c"}));
    // Compares the pointers, not the names: a second node for "a" with the same path would pass
    // the name checks but would leave the browser with two copies of one folder.
    for (const auto& child : tree->childs())
        if (child->fileName() == "a") {
            EXPECT_EQ(child, items[1]);
        }
    for (const auto& child : items[1]->childs())
        if (child->fileName() == "b") {
            EXPECT_EQ(child, items[2]);
        }
    EXPECT_TRUE(tree->isLoaded());
    EXPECT_TRUE(items[1]->isLoaded());
    EXPECT_TRUE(items[2]->isLoaded());

    // Opening a folder in the browser lists it.
    FileParamInfoPtr c = items[2]->childs().at(0);
    // The listing of "b" created this node, but its own content has not been asked for yet. After
    // the call it is loaded and still has no children, so isLoaded() is what tells an empty folder
    // from an unlisted one.
    EXPECT_FALSE(c->isLoaded());
    EXPECT_EQ(connection->setChildsForParent(c), c);
    EXPECT_TRUE(c->isLoaded());
    EXPECT_TRUE(c->childs().empty());
    EXPECT_TRUE(connection->disconnect());
}

TEST_P(RealServerConnectionTest, ConnectionTestUploadsTheTestFileAndRemovesIt)
{
    TestApplication application("Sendalo connection test\n");
    OpenConnection connection(server->host(""));
    ASSERT_TRUE(connection.handedOver);

    // Success arrives as a raised JobError too, so the test looks at the error's name to see how
    // the upload ended.
    expectJobError(jobErrorOf([&] { connection->sendFile(); }), "Upload Is Completed",
                   "vorlintu.tst");
    EXPECT_TRUE(fs::is_empty(server->root()));
    // The server's own log shows that the file went up (and was not only deleted).
    EXPECT_NE(server->log().find("vorlintu.tst"), std::string::npos) << server->log();
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerConnectionTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Proftpd),
                         [](const auto& info) {
                             // Gives the instances readable names in place of index numbers;
                             // GoogleTest accepts only letters, digits and underscores here.
                             return info.param == ServerKind::Pyftpdlib ? "pyftpdlib" : "proftpd";
                         });

class PyftpdConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = PyFtpdServer::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        server = std::make_unique<AnyFtpServer>(ServerKind::Pyftpdlib);
    }
    std::unique_ptr<AnyFtpServer> server;
};

TEST_F(PyftpdConnectionTest, RefusedLoginRaisesInvalidAutorization)
{
    // The hand-over succeeds even with a wrong password, because the login is not tried until
    // connect() is called.
    OpenConnection connection(server->host("/", "not-the-password"));
    ASSERT_TRUE(connection.handedOver);
    expectJobError(jobErrorOf([&] { connection->connect(); }), "Invalid Autorization", "127.0.0.1");
}

TEST_F(PyftpdConnectionTest, MissingDestinationShowsTheHomeFolderInstead)
{
    fs::create_directories(server->root() / "here");
    OpenConnection connection(server->host("/not-there"));
    ASSERT_TRUE(connection.handedOver);

    // A missing destination does not make connect() fail. The path falls back to "/", the chain
    // shrinks to the root alone, and isConnectedWithError() is what tells the caller about it.
    EXPECT_TRUE(connection->connect());
    EXPECT_TRUE(connection->isConnectedWithError());
    EXPECT_EQ(connection->getServerPath(), "/");
    FileParamInfoPtr tree = connection->root();
    EXPECT_EQ(childNames(*tree), (Names{"here"}));
    EXPECT_EQ(connection->destinationItems(), (std::vector<FileParamInfoPtr>{tree}));
}

TEST_F(PyftpdConnectionTest, OwnerCallsRunOnTheConnectionThreadAndAnswersComeBackToTheOwner)
{
    TestApplication application;
    fs::create_directories(server->root() / "a" / "b");
    auto connectorLog = std::make_shared<CallLog>();
    // The factory is handed over instead of a finished connector, so that the connector is also
    // made on the connection's thread; the check of "made" at the end relies on this. The log is
    // shared and outlives the connector.
    OpenConnection connection(server->host("/a"), [connectorLog] {
        return std::make_unique<RecordingConnector>(connectorLog);
    });
    ASSERT_TRUE(connection.handedOver);

    // The owner's calls arrive on the thread of this test, and the connection is set before the
    // panel is shown, so the panel can already use it.
    auto handOff = connection.ownerLog->calls();
    ASSERT_EQ(handOff.size(), 2u);
    EXPECT_EQ(handOff[0].first, "setServerConnection");
    EXPECT_EQ(handOff[1].first, "showConnectionPanel");
    EXPECT_EQ(handOff[0].second, std::this_thread::get_id());
    EXPECT_EQ(handOff[1].second, std::this_thread::get_id());
    EXPECT_EQ(connection.owner->connection(), connection.started);

    EXPECT_TRUE(connection->connect());
    FileParamInfoPtr tree = connection->root();
    // The last destination item is the node of "/a", so this lists the destination folder again
    // through the connector.
    connection->setChildsForParent(connection->destinationItems().back());
    expectJobError(jobErrorOf([&] { connection->sendFile(); }), "Upload Is Completed",
                   "vorlintu.tst");
    EXPECT_TRUE(connection->disconnect());
    std::thread::id connectionThread = connection->connectionThreadId();
    // Closed before the log is read, because the connector's destruction must already be recorded
    // as the last entry and must have happened on the connection's thread as well.
    connection.started->close();

    Names names = connectorLog->names();
    for (const char* expected : {"made", "connect", "authorization", "setServerPath", "root",
                                 "setChildsForParent", "sendTestFile", "disconnect"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    EXPECT_EQ(names.back(), "destroyed");
    EXPECT_NE(connectionThread, std::this_thread::get_id());
    for (const auto& [what, thread] : connectorLog->calls())
        EXPECT_EQ(thread, connectionThread) << what;
}

} // namespace
