#include "ftp_connector.h"

#include "ftp_transport.h"
#include "job_error.h"
#include "macbinary_source.h"
#include "notification_center.h"

#include <exception>
#include <list>

namespace {

const char* const kCannotConnectToServer = "Cannot Connect To Server";
const char* const kInvalidAutorization = "Invalid Autorization";
const char* const kIncorrectPath = "Incorrect Path";
const char* const kFileAlreadyExistsOnServer = "File Already Exists On Server";
const char* const kUploadIsCompleted = "Upload Is Completed";
const char* const kCannotDeleteTestFile = "Cannot Delete Test File";
const char* const kCannotUplodTestFile = "Cannot Uplod Test File To Server";

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return folder;
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> pathComponents(const std::string& path)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

} // namespace

// The transport knows the connector that owns it, so that the callbacks reach it through
// the facade the transport hands them (the context slots are shared with other callbacks
// the upload driver registers).
class FTPConnector::Transport : public FTPTransport {
public:
    Transport(bool activeMode, FTPConnector& owner)
        : FTPTransport(static_cast<signed char>(activeMode)), connector(owner)
    {
    }
    static FTPConnector& connectorOf(const void* facade)
    {
        return static_cast<const Transport*>(static_cast<const FTPTransport*>(facade))->connector;
    }

    FTPConnector& connector;
};

std::unique_ptr<FTPConnector> FTPConnector::initWithMode(bool activeMode)
{
    try {
        return std::make_unique<FTPConnector>(activeMode);
    } catch (const std::exception&) {
        return nullptr;
    }
}

FTPConnector::FTPConnector(bool activeMode)
    : _ftpTransport(std::make_unique<Transport>(activeMode, *this)),
      _notificationThread(std::this_thread::get_id()), _notificationLoop(RunLoop::currentPtr()),
      _mode(activeMode)
{
    _ftpTransport->SetStopUploadCallback(&stopUploadTrampoline, this, this);
    _ftpTransport->SetGetProxyDefaultCallBack(&proxyDefaultTrampoline, this);
    _ftpTransport->SetGetNewLoginInfoCallBack(&newLoginTrampoline, this, this);
    _ftpTransport->SetCheckProxyErrorCallback(&_checkProxyError);
}

FTPConnector::~FTPConnector() = default;

FTPTransport& FTPConnector::ftpTransport()
{
    return *_ftpTransport;
}

std::unique_ptr<UploadSource> FTPConnector::uploadSourceFor(const FileParamInfo& node) const
{
    return makeUploadSource(node.filePath(), _isSendResources);
}

void FTPConnector::setHost(const HostInfo& host)
{
    _hostInfo = host;
    _ftpTransport->SetHostName(host.hostName().c_str());
    _ftpTransport->SetPort(host.port());
    _ftpTransport->SetPath(host.destinationPath().c_str());
    _ftpTransport->SetUser(host.userName().c_str());
    _ftpTransport->SetPassword(host.userPassword().c_str());
}

void FTPConnector::setProxy(const ProxyInfo& proxy)
{
    _proxyInfo = proxy;
    _ftpTransport->SetIsProxyEnabled(proxy.isProxyEnabled());
    _ftpTransport->SetIsAutoDetectProxy(proxy.isAutoDetectProxy());
    _ftpTransport->SetProxyHostName(proxy.proxyHostName().c_str());
    _ftpTransport->SetProxyPort(proxy.proxyPort().c_str());
    _ftpTransport->SetProxyLogin(proxy.proxyLogin().c_str());
    _ftpTransport->SetProxyPassword(proxy.proxyPassword().c_str());
    _ftpTransport->SetAutoProxyLogin(proxy.autoProxyLogin().c_str());
    _ftpTransport->SetAutoProxyPassword(proxy.autoProxyPassword().c_str());
}

void FTPConnector::setDestinationPath(const std::string& path)
{
    if (!_hostInfo)
        return;
    _hostInfo->setDestinationPath(path);
    _ftpTransport->SetPath(path.c_str());
}

std::string FTPConnector::destinationPath() const
{
    return _hostInfo ? _hostInfo->destinationPath() : std::string();
}

void FTPConnector::connect()
{
    std::string hostName = _hostInfo ? _hostInfo->hostName() : std::string();
    // Without a name there is nothing to reach; the transport would still go and ask for a
    // detected proxy.
    if (hostName.empty() || !_ftpTransport->ConnectToServer())
        throw JobError(kCannotConnectToServer, hostName);
}

void FTPConnector::disconnect()
{
    _ftpTransport->Stop();
    _ftpTransport->DisconnectFromServer();
}

void FTPConnector::authorization()
{
    // A login tried again after the server dropped the connection needs a new one.
    if (!_ftpTransport->IsConnected())
        FTPConnector::connect();
    if (_ftpTransport->Authorization())
        return;
    // Only a server that refused the user or the password makes it a matter of the login;
    // a connection that closed or answered nothing usable is a connection failure.
    throw JobError(_ftpTransport->LoginWasRefused() ? kInvalidAutorization : kCannotConnectToServer,
                   _hostInfo ? _hostInfo->hostName() : std::string());
}

void FTPConnector::checkPath()
{
    std::string path = _ftpTransport->GetCurrentServerPath();
    if (!_ftpTransport->CheckPath(path.c_str()))
        throw JobError(kIncorrectPath, destinationPath());
}

void FTPConnector::checkFile(const FileParamInfo& node)
{
    std::string remoteName = node.fileName();
    // Such a file goes up MacBinary-encoded under its name plus ".bin" (the transport
    // does not ask the server to decode it), so that is the name to look for.
    if (!_isMACBEnabled && sendsAsMacBinary(node.filePath(), _isSendResources))
        remoteName += MacBinarySource::kNameSuffix;
    std::string remoteFolder = remoteFolderOf(node);
    if (_ftpTransport->CheckFile(remoteName.c_str(), remoteFolder.c_str()) == 1)
        throw JobError(kFileAlreadyExistsOnServer, node.fileName());
}

FileParamInfoPtr FTPConnector::makeFolderNode(const std::string& name, const std::string& path)
{
    FileParamInfoPtr node = FileParamInfo::init();
    node->setFileName(name);
    node->setFilePath(path);
    node->setIsDirectory(true);
    return node;
}

FileParamInfoPtr FTPConnector::root()
{
    _destinationItems.clear();
    FileParamInfoPtr rootNode = makeFolderNode("/(ROOT)", "/");
    setChildsForParent(rootNode);
    _destinationItems.push_back(rootNode);

    FileParamInfoPtr previous = rootNode;
    for (const std::string& name : pathComponents(_serverPath)) {
        FileParamInfoPtr node = makeFolderNode(name, joinPath(previous->filePath(), name));
        setChildsForParent(node);
        node->setIsLoaded(true);
        // The listing of the previous folder made a child of this name already; the listed
        // node takes its place.
        previous->removeChild(*node);
        node->setParent(previous.get());
        previous->addChild(node);
        _destinationItems.push_back(node);
        previous = node;
    }
    return rootNode;
}

FileParamInfoPtr FTPConnector::setChildsForParent(const FileParamInfoPtr& parent)
{
    std::list<_FILEINFO> entries;
    if (_ftpTransport->GetFolederList(parent->filePath().c_str(), entries) != 1)
        return parent;
    for (const _FILEINFO& entry : entries) {
        if (entry.type != 2)
            continue;
        FileParamInfoPtr node =
            makeFolderNode(entry.name, joinPath(parent->filePath(), entry.name));
        node->setFileSize(entry.size);
        if (parent->isChilded(*node))
            continue;
        node->setParent(parent.get());
        parent->addChild(node);
    }
    parent->setIsLoaded(true);
    return parent;
}

void FTPConnector::initServerPath()
{
    std::string path = destinationPath();
    if (!path.empty())
        _ftpTransport->SetCurrentServerPath(path.c_str());
}

void FTPConnector::clearServerPath()
{
    _ftpTransport->SetCurrentServerPath(nullptr);
}

bool FTPConnector::setServerPath()
{
    std::string path = destinationPath();
    if (path.empty())
        return true;
    return _ftpTransport->SetServerPath(path.c_str()) != 0;
}

const std::string& FTPConnector::getServerPath()
{
    if (_ftpTransport->GetServerPath() == 1)
        _serverPath = _ftpTransport->GetCurrentServerPath();
    else
        _serverPath.clear();
    return _serverPath;
}

void FTPConnector::sendTestFile(const FileParamInfo& node)
{
    std::string remoteFolder = remoteFolderOf(node);
    // The test file is about reaching the folder: its data fork is enough.
    PlainFileSource source(node.filePath());
    // A file of that name already in the folder belongs to someone else: the test neither
    // overwrites nor deletes it.
    if (_ftpTransport->CheckFile(node.fileName().c_str(), remoteFolder.c_str()) == 1)
        throw JobError(kCannotUplodTestFile, node.fileName());
    if (!_ftpTransport->SendFile(node.fileName().c_str(), remoteFolder.c_str(), source, nullptr, 0,
                                 nullptr))
        throw JobError(kCannotUplodTestFile, node.fileName());
    if (!_ftpTransport->DeleteFile(node.fileName().c_str(), remoteFolder.c_str()))
        throw JobError(kCannotDeleteTestFile, node.fileName());
    // The transport counts a 550 answer as deleted (nothing there), which is also how
    // servers refuse the right to delete: the folder tells whether the file is gone.
    std::list<_FILEINFO> entries;
    if (_ftpTransport->GetFileList(remoteFolder.c_str(), entries) == 1)
        for (const auto& entry : entries)
            if (entry.type == 1 && entry.name == node.fileName())
                throw JobError(kCannotDeleteTestFile, node.fileName());
    throw JobError(kUploadIsCompleted, node.fileName());
}

bool FTPConnector::_stopUploadProc()
{
    return false;
}

bool FTPConnector::_getProxyDefault(std::string*, std::string*)
{
    return true;
}

bool FTPConnector::_getNewLoginInfo(bool)
{
    return false;
}

void FTPConnector::_checkProxyError(unsigned long*) {}

bool FTPConnector::stopUploadTrampoline(const void*, const void*, const void* owner)
{
    return Transport::connectorOf(owner)._stopUploadProc();
}

bool FTPConnector::proxyDefaultTrampoline(const void*, const void* owner, std::string* host,
                                          std::string* port)
{
    return Transport::connectorOf(owner)._getProxyDefault(host, port);
}

bool FTPConnector::newLoginTrampoline(const void*, const void*, const void* owner, bool isAutoProxy)
{
    return Transport::connectorOf(owner)._getNewLoginInfo(isAutoProxy);
}

std::string FTPConnector::folderPart(const std::string& relativePath)
{
    auto slash = relativePath.find_last_of('/');
    return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}

std::string FTPConnector::remoteFolderOf(const FileParamInfo& node)
{
    const char* current = _ftpTransport->GetCurrentServerPath();
    return joinPath(current ? current : "", folderPart(node.relativePath()));
}
