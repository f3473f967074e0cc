// ServerConnection runs an FTPConnector on a thread of its own, for the Creator's remote
// folder browser and its connection test. Its owner lives on another thread (normally
// the main thread) and never touches the connector: every call the owner makes is carried
// out on the connection thread and waited for; a job error raised there reaches the
// caller unchanged.
//
//   auto connection = ServerConnection::startConnectServerThreadWithData(host, owner);
//   ... owner->setServerConnection(connection), then owner->showConnectionPanel(),
//       arrive on the starting thread's run loop ...
//   connection->connect(); auto tree = connection->root(); ...
//   connection->close();
//
// The connection holds its owner weakly, and the owner may hold the connection: either may
// go first. Destroying the last reference closes the thread.
#pragma once

#include "file_param_info.h"
#include "host_info.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FTPConnector;
class ServerConnection;

// What opened a connection. Both calls arrive on the thread that started it, from that
// thread's run loop (RunLoop), which must therefore be run.
class ServerConnectionOwner {
public:
    virtual ~ServerConnectionOwner() = default;
    virtual void setServerConnection(std::shared_ptr<ServerConnection> connection) = 0;
    virtual void showConnectionPanel() = 0;
};

class ServerConnection {
public:
    // Makes the connection's FTPConnector, on the connection thread.
    using ConnectorFactory = std::function<std::unique_ptr<FTPConnector>()>;

    // Starts the connection thread. There the connector is made (by default one with
    // passive data connections) and given `host`; then the connection is handed to the
    // owner with setServerConnection and showConnectionPanel. Returns the same connection,
    // so that the starter can close it even if the owner never takes it.
    static std::shared_ptr<ServerConnection>
    startConnectServerThreadWithData(const HostInfo& host,
                                     const std::shared_ptr<ServerConnectionOwner>& owner,
                                     ConnectorFactory makeConnector = {});

    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Each of these runs on the connection thread. A job error passes through unchanged;
    // once the thread has ended they throw std::runtime_error.

    // Connects, logs in and enters the destination folder, then reads the server path.
    // A destination folder that cannot be entered raises nothing: the browser shows the
    // server's home instead, and isConnectedWithError() tells so.
    bool connect();
    // Lists the node's remote folder into it (it becomes the destination path).
    FileParamInfoPtr setChildsForParent(const FileParamInfoPtr& node);
    // The connection test: uploads the test file (by default "vorlintu.tst" from the
    // application's resources) into the destination folder and deletes it again. Always
    // ends with a job error, "Upload Is Completed" when it worked; "Incorrect Path" when
    // the destination folder cannot be entered; a test file already there is left alone
    // ("Cannot Uplod Test File To Server").
    void sendFile(const std::string& testFilePath = {});
    bool disconnect();
    FileParamInfoPtr root();
    std::vector<FileParamInfoPtr> destinationItems();
    // The server path read at the last connect.
    std::string getServerPath();
    bool isConnectedWithError();

    // Ends the thread once the call it is carrying out (if any) has returned. Safe from
    // any thread, also more than once.
    void close();

    std::thread::id connectionThreadId() const { return threadId_; }

private:
    struct Core;
    ServerConnection();
    template <class F> auto onConnectionThread(F&& call);

    std::shared_ptr<Core> core_;
    std::thread thread_;
    std::thread::id threadId_;
    std::mutex closeMutex_;
};
