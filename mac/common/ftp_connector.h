// FTPConnector binds one FTPTransport to an uploader's connection parameters and turns
// the transport's yes/no results into named job errors:
//
//   "Cannot Connect To Server"        connect (reason: host name)
//   "Invalid Autorization"            authorization refused by the server (reason: host name)
//   "Cannot Connect To Server"        authorization on a connection that failed (host name)
//   "Incorrect Path"                  checkPath (reason: destination path)
//   "File Already Exists On Server"   checkFile (reason: the node's file name)
//   "Upload Is Completed", "Cannot Delete Test File", "Cannot Uplod Test File To Server"
//                                     sendTestFile, always one of them (reason: file name)
//
// It also builds the tree of remote folders that the destination browser shows, as
// inventory nodes. All transport calls of one connector belong to one thread: the thread
// that drives it (a job's worker thread, or the thread of a ServerConnection).
//
// The upload driver derives from it: it reaches the transport through ftpTransport() and
// replaces the transport's callbacks by overriding the hooks below.
#pragma once

#include "file_param_info.h"
#include "host_info.h"
#include "proxy_info.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FTPTransport;
class RunLoop;
class UploadSource;

class FTPConnector {
public:
    // The connector with a transport whose data connections are active (`activeMode`
    // set) or passive; nullptr when the transport cannot be made.
    static std::unique_ptr<FTPConnector> initWithMode(bool activeMode);
    // The same, throwing what the transport's creation throws.
    explicit FTPConnector(bool activeMode);
    virtual ~FTPConnector();
    FTPConnector(const FTPConnector&) = delete;
    FTPConnector& operator=(const FTPConnector&) = delete;

    // Parameters, handed on to the transport at once.
    virtual void setHost(const HostInfo& host);
    const std::optional<HostInfo>& host() const { return _hostInfo; }
    virtual void setProxy(const ProxyInfo& proxy);
    const std::optional<ProxyInfo>& proxy() const { return _proxyInfo; }
    // Only with a host record (otherwise ignored).
    virtual void setDestinationPath(const std::string& path);
    std::string destinationPath() const;

    virtual void connect();
    // Also ends a running transfer at its next chunk.
    virtual void disconnect();
    virtual void authorization();
    // The transport's current server path must exist on the server.
    virtual void checkPath();

    bool isSendResources() const { return _isSendResources; }
    void setIsSendResources(bool send) { _isSendResources = send; }
    bool isMACBEnabled() const { return _isMACBEnabled; }

    // Raises "File Already Exists On Server" when the node's remote file exists: its name
    // (plus ".bin" when a resource fork goes up MacBinary-encoded) in the current server
    // path joined with the folder part of its relative path.
    virtual void checkFile(const FileParamInfo& node);

    // The remote folder tree down to the server path read last (getServerPath): the root
    // node "/(ROOT)" (path "/") with every folder on the way listed. destinationItems()
    // is that chain, root first.
    virtual FileParamInfoPtr root();
    // Adds the parent's remote folders as children (no name twice) and marks it listed;
    // on a failed listing the parent stays as it was. Returns the parent.
    virtual FileParamInfoPtr setChildsForParent(const FileParamInfoPtr& parent);
    const std::vector<FileParamInfoPtr>& destinationItems() const { return _destinationItems; }

    // The transport's current server path: the destination path (when there is one), or
    // nothing, so that the login resolves it from the server's home folder.
    virtual void initServerPath();
    virtual void clearServerPath();
    // Enters the destination folder; true at once when there is no destination path.
    virtual bool setServerPath();
    // Reads the transport's current server path into serverPath().
    virtual const std::string& getServerPath();
    const std::string& serverPath() const { return _serverPath; }

    // Uploads the node's file to the current server path (plus the folder part of its
    // relative path) and deletes it again; always ends with a job error that tells how
    // far it went ("Upload Is Completed" when both worked).
    virtual void sendTestFile(const FileParamInfo& node);

    // The thread on which the connector was made: the one that drives its transport and
    // receives its notifications.
    std::thread::id notificationThread() const { return _notificationThread; }

    // "a/b" for the relative path "a/b/name"; "" for a top-level item.
    static std::string folderPart(const std::string& relativePath);

protected:
    FTPTransport& ftpTransport();
    // What goes up for the node's file: both forks as MacBinary when resource forks are
    // sent (isSendResources) and the file has one, else its data fork.
    std::unique_ptr<UploadSource> uploadSourceFor(const FileParamInfo& node) const;
    // Where the node goes on the server: the current server path joined with the folder
    // part of its relative path.
    std::string remoteFolderOf(const FileParamInfo& node);
    // The run loop of the creating thread, where notifications for the connector are
    // delivered.
    const std::shared_ptr<RunLoop>& notificationLoop() const { return _notificationLoop; }

    // The transport's callbacks, called on the thread that drives it; any of them may end
    // the operation by throwing a JobError. The defaults let a bare connector work without
    // a user interface.
    // Before every chunk of a file: true ends the transfer. Default: no stop is pending.
    virtual bool _stopUploadProc();
    // When a direct connection failed and the proxy is to be detected: fill in the proxy
    // to use. Default: true, nothing filled in (the transport then gives up).
    virtual bool _getProxyDefault(std::string* host, std::string* port);
    // After a proxy refused the login (403, 407): store new credentials and answer true to
    // try again. Default: false, since the same credentials would only be refused again.
    virtual bool _getNewLoginInfo(bool isAutoProxy);
    // After every failed proxy attempt, with its HTTP status (0: no answer). This callback
    // has no context, so it is a plain function; the upload driver registers its own with
    // ftpTransport().SetCheckProxyErrorCallback. Default: returns (the transport retries
    // where it can).
    static void _checkProxyError(unsigned long* status);

    // The items being uploaded (set by the upload driver).
    std::vector<FileParamInfoPtr> _listOfFileParamInfo;

private:
    class Transport;
    static bool stopUploadTrampoline(const void*, const void*, const void* owner);
    static bool proxyDefaultTrampoline(const void*, const void* owner, std::string* host,
                                       std::string* port);
    static bool newLoginTrampoline(const void*, const void*, const void* owner, bool isAutoProxy);
    static FileParamInfoPtr makeFolderNode(const std::string& name, const std::string& path);

    std::unique_ptr<Transport> _ftpTransport;
    std::optional<HostInfo> _hostInfo;
    std::optional<ProxyInfo> _proxyInfo;
    std::thread::id _notificationThread;
    std::shared_ptr<RunLoop> _notificationLoop;
    std::string _serverPath;
    std::vector<FileParamInfoPtr> _destinationItems;
    bool _mode;
    bool _isSendResources = true;
    bool _isMACBEnabled = false; // never set: the transport negotiates MacBinary per file
};
