#include "server_connection.h"

#include "bundle.h"
#include "ftp_connector.h"
#include "job_error.h"
#include "notification_center.h"

#include <future>
#include <utility>

// What the connection thread works on. The connector and the flag belong to that thread:
// only calls carried out there touch them.
struct ServerConnection::Core {
    std::shared_ptr<RunLoop> loop; // the connection thread's; set before the connection is
                                   // handed out and never changed
    std::string hostName;
    std::unique_ptr<FTPConnector> connector;
    bool isConnectedWithError = false; // entering the destination folder failed

    FTPConnector& connectorOrThrow() const
    {
        // No connector could be made: the transport could not be created.
        if (!connector)
            throw JobError("Cannot Connect To Server", hostName);
        return *connector;
    }
};

ServerConnection::ServerConnection() : core_(std::make_shared<Core>()) {}

ServerConnection::~ServerConnection()
{
    close();
}

std::shared_ptr<ServerConnection> ServerConnection::startConnectServerThreadWithData(
    const HostInfo& host, const std::shared_ptr<ServerConnectionOwner>& owner,
    ConnectorFactory makeConnector)
{
    std::shared_ptr<RunLoop> ownerLoop = RunLoop::currentPtr();
    std::weak_ptr<ServerConnectionOwner> weakOwner = owner;
    std::shared_ptr<ServerConnection> connection(new ServerConnection());
    std::shared_ptr<Core> core = connection->core_;
    core->hostName = host.hostName();

    std::promise<std::shared_ptr<RunLoop>> loopReady;
    std::future<std::shared_ptr<RunLoop>> loop = loopReady.get_future();
    // The thread holds the core, not the connection: the connection may end first (its
    // destructor closes the thread), and only the hand-off below keeps it alive a while.
    connection->thread_ = std::thread([core, host, makeConnector = std::move(makeConnector),
                                       ownerLoop, weakOwner, handOff = connection,
                                       loopReady = std::move(loopReady)]() mutable {
        RunLoop& runLoop = RunLoop::current();
        loopReady.set_value(RunLoop::currentPtr());

        // Made here, so that its transport and its notifications belong to this thread.
        try {
            core->connector = makeConnector ? makeConnector() : FTPConnector::initWithMode(false);
            if (core->connector)
                core->connector->setHost(host);
        } catch (...) {
            core->connector.reset();
        }

        performOnThread(*ownerLoop, [connection = std::move(handOff), weakOwner] {
            if (auto owner = weakOwner.lock()) {
                owner->setServerConnection(connection);
                owner->showConnectionPanel();
            }
        });

        for (;;) {
            try {
                runLoop.run();
                break;
            } catch (...) {
                // Calls carry their exceptions back to their callers; anything else must
                // not end the thread before close does.
            }
        }
        // The transport closes its sockets on the thread that used them.
        core->connector.reset();
    });
    connection->threadId_ = connection->thread_.get_id();
    core->loop = loop.get();
    return connection;
}

void ServerConnection::close()
{
    std::lock_guard<std::mutex> lock(closeMutex_);
    if (core_->loop)
        core_->loop->stop();
    if (!thread_.joinable())
        return;
    // From a call the thread itself carries out (or the last reference dropped there), it
    // cannot wait for itself: it ends on its own once that call has returned.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

template <class F> auto ServerConnection::onConnectionThread(F&& call)
{
    std::shared_ptr<Core> core = core_;
    return performOnThreadAndWait(*core->loop, [core, &call] { return call(*core); });
}

bool ServerConnection::connect()
{
    return onConnectionThread([](Core& core) {
        FTPConnector& connector = core.connectorOrThrow();
        core.isConnectedWithError = false;
        connector.initServerPath();
        connector.connect();
        connector.authorization();
        if (!connector.setServerPath()) {
            connector.clearServerPath();
            core.isConnectedWithError = true;
        }
        connector.getServerPath();
        return true;
    });
}

FileParamInfoPtr ServerConnection::setChildsForParent(const FileParamInfoPtr& node)
{
    return onConnectionThread([&node](Core& core) {
        FTPConnector& connector = core.connectorOrThrow();
        connector.setDestinationPath(node->filePath());
        connector.setServerPath();
        return connector.setChildsForParent(node);
    });
}

void ServerConnection::sendFile(const std::string& testFilePath)
{
    onConnectionThread([&testFilePath](Core& core) {
        FTPConnector& connector = core.connectorOrThrow();
        std::string path = testFilePath;
        if (path.empty())
            path = Bundle::mainBundle().pathForResource("vorlintu", "tst");
        // A missing test file still gets its name, so that the failed upload names it.
        if (path.empty())
            path = Bundle::mainBundle().resourcePath() + "/vorlintu.tst";
        FileParamInfoPtr testFile = FileParamInfo::initWithPath(path);
        try {
            connector.initServerPath();
            connector.connect();
            connector.authorization();
            // Uploading into the login folder instead would test the wrong place.
            if (!connector.setServerPath())
                throw JobError("Incorrect Path", connector.destinationPath());
            connector.getServerPath();
            connector.sendTestFile(*testFile);
            connector.disconnect();
        } catch (...) {
            connector.disconnect();
            throw;
        }
    });
}

bool ServerConnection::disconnect()
{
    return onConnectionThread([](Core& core) {
        core.connectorOrThrow().disconnect();
        return true;
    });
}

FileParamInfoPtr ServerConnection::root()
{
    return onConnectionThread([](Core& core) { return core.connectorOrThrow().root(); });
}

std::vector<FileParamInfoPtr> ServerConnection::destinationItems()
{
    return onConnectionThread(
        [](Core& core) { return core.connectorOrThrow().destinationItems(); });
}

std::string ServerConnection::getServerPath()
{
    return onConnectionThread([](Core& core) { return core.connectorOrThrow().serverPath(); });
}

bool ServerConnection::isConnectedWithError()
{
    return onConnectionThread([](Core& core) { return core.isConnectedWithError; });
}
