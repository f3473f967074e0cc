/*
 * Puts a plain interface over the protocol engine, which holds the connection, the settings and
 * the stop and abort flags. Operations that talk to the server pass their result through finish,
 * except for disconnecting, so an exception from the stop callback reaches the caller only after
 * the engine has returned. Uploading has the most logic of its own: it checks the names, opens the
 * source, settles the encoding with the server and only then starts the transfer.
 */
#include "ftp_transport.h"

#include "tr_ftp.h"

FTPTransport::FTPTransport(signed char activeMode)
    : transport(std::make_unique<_TR_FTP<_TRLink>>(activeMode))
{
}

// Defined here because the header only declares the engine's template, and unique_ptr needs the
// complete type to delete it.
FTPTransport::~FTPTransport() = default;

// The engine call is the argument, so it has already ended when this body runs. A held exception
// wins over any result, even success.
int FTPTransport::finish(int result)
{
    if (std::exception_ptr stop = transport->takeDeferredStop())
        std::rethrow_exception(stop);
    return result;
}

// Stop only sets a flag, which a stop callback can read back through IsStopped; Abort goes to the
// engine, whose sending loop fails before the next chunk once it sees abortRequested.
void FTPTransport::Stop() { transport->stopRequested = true; }
void FTPTransport::Continue() { transport->stopRequested = false; }
bool FTPTransport::IsStopped() const { return transport->stopRequested; }
void FTPTransport::Abort() { transport->Abort(); }
void FTPTransport::AbortReset() { transport->AbortReset(); }
bool FTPTransport::IsAborted() const { return transport->abortRequested; }

int FTPTransport::ConnectToServer() { return finish(transport->_v_doConnectToServer()); }
int FTPTransport::Authorization() { return finish(transport->_v_doAuthorization()); }
int FTPTransport::DisconnectFromServer() { return transport->_v_doDisconnectFromServer(); }
int FTPTransport::CheckPath(const char* path)
{
    // Shares the engine's folder check with CheckDir: no name, and the whole path in the parent's
    // place.
    return finish(transport->_v_doCheckDir(nullptr, path));
}
int FTPTransport::CheckDir(const char* name, const char* parent)
{
    return finish(transport->_v_doCheckDir(name, parent));
}
int FTPTransport::CheckFile(const char* name, const char* dir)
{
    return finish(transport->_v_doCheckFile(name, dir, 0));
}
int FTPTransport::MakeDir(const char* name, const char* parent, signed char* created)
{
    return finish(transport->_v_doMakeDir(name, parent, created));
}
int FTPTransport::DeleteDir(const char* name, const char* parent)
{
    return finish(transport->_v_doDeleteDir(name, parent));
}
int FTPTransport::DeleteFile(const char* name, const char* parent)
{
    return finish(transport->_v_doDeleteFile(name, parent));
}
int FTPTransport::GetFileList(const char* path, std::list<_FILEINFO>& list)
{
    return finish(transport->_v_doGetListFiles(path, list));
}
int FTPTransport::GetFolederList(const char* path, std::list<_FILEINFO>& list)
{
    return finish(transport->_v_doGetListFolders(path, list));
}
int FTPTransport::GetServerPath()
{
    return finish(transport->_GetServerPath());
}
const char* FTPTransport::GetCurrentServerPath()
{
    // The returned pointer refers to this member, so it holds only until the next call or the end
    // of this object.
    currentPathCopy = transport->_GetCurrentServerPath();
    return currentPathCopy.c_str();
}
void FTPTransport::SetCurrentServerPath(const char* path) { transport->_SetCurrentServerPath(path); }
int FTPTransport::SetServerPath(const char* path)
{
    return finish(transport->_SetServerPath(path));
}

int FTPTransport::SendFile(const char* remoteName, const char* remoteDir, UploadSource& source,
                           SendFileCallback progress, std::uint64_t offset, bool* nameChanged)
{
    transport->_SetSendFileCallback(progress);
    // Cleared ahead of the checks, so that an upload that ends early does not report the reason of
    // a previous one.
    transport->failureReason.clear();
    if (!transport->argumentIsSafe(remoteName, "file name") ||
        !transport->argumentIsSafe(remoteDir, "path"))
        return 0;
    // A stream that always starts at its first byte must replace what is on the server:
    // appending it to a partial copy would corrupt the file.
    if (!source.resumable())
        offset = 0;
    // A source that cannot be read must not cost the copy already on the server: STOR
    // would truncate it before the first byte is read.
    if (!source.open(offset)) {
        transport->_v_doSetLog(2, 0, ("Cannot open the file \"" + source.path() + "\"").c_str(),
                               nullptr);
        return 0;
    }
    std::string name = remoteName ? remoteName : "";
    if (nameChanged)
        *nameChanged = false;
    // Switches off a mode that an earlier upload on this connection may have left on. The answer
    // is ignored, as a server without the command has nothing to switch off.
    CheckMACBEnabled(false);
    // A server that takes MACB E decodes the stream again; on any other the file keeps
    // the encoding and says so by its name.
    const std::string suffix = source.nameSuffix();
    // The server is asked only when there is a suffix. With suffix ".x" and any answer but 200,
    // "a" is stored as "a.x", and the flag tells the caller to look for it under that name.
    if (!suffix.empty() && !CheckMACBEnabled(true)) {
        name += suffix;
        if (nameChanged)
            *nameChanged = true;
    }
    return finish(transport->_v_doSendFile(name.c_str(), remoteDir, source, offset));
}

int FTPTransport::SendFile(const char* remoteName, const char* remoteDir, const char* localName,
                           const char* localDir, SendFileCallback progress, std::uint64_t offset,
                           bool /*sendResources*/, bool* nameChanged)
{
    std::string dir = localDir ? localDir : "";
    std::string name = localName ? localName : "";
    // Folder "/tmp" and name "a" give "/tmp/a"; the test for "/" avoids "//a". A null or empty
    // folder also gives "/a". The source lives on this stack frame, which is enough because the
    // upload ends before the call returns.
    PlainFileSource source(dir == "/" ? dir + name : dir + "/" + name);
    return SendFile(remoteName, remoteDir, source, progress, offset, nameChanged);
}

int FTPTransport::CheckMACBEnabled(bool enable)
{
    transport->commandText = enable ? "MACB E\r\n" : "MACB D\r\n";
    // Starts at 0 so that an exchange that brings no reply code cannot pass for 200. Both the
    // exchange and the code must be good, and a held stop exception is raised before the code is
    // compared.
    unsigned long code = 0;
    return finish(transport->_SendCommand(&code, _Transport::kNoTimeout, nullptr)) && code == 200;
}

// Refers to the engine's own string, which the next SendFile clears; copy it to keep it longer.
const std::string& FTPTransport::LastFailure() const { return transport->failureReason; }
bool FTPTransport::LoginWasRefused() const { return transport->loginRefused; }
// Looks at the socket handle alone and sends nothing to the server.
bool FTPTransport::IsConnected() const { return transport->currentSocket != kNoSocket; }

unsigned long FTPTransport::GetOffset() { return transport->_GetOffset(); }

void FTPTransport::SetHostName(const char* name) { transport->_SetHostName(name); }
void FTPTransport::SetPort(unsigned short port) { transport->_SetPort(port); }
void FTPTransport::SetPath(const char* path) { transport->_SetPath(path); }
void FTPTransport::SetUser(const char* name) { transport->_SetUser(name); }
void FTPTransport::SetPassword(const char* password) { transport->_SetPassword(password); }
void FTPTransport::SetIsProxyEnabled(bool enabled) { transport->proxyEnabled = enabled; }
void FTPTransport::SetIsAutoDetectProxy(bool enabled) { transport->autoDetectProxy = enabled; }
// The proxy texts are assigned straight to engine strings, which cannot be built from a null
// pointer, so null is turned into an empty text here.
void FTPTransport::SetProxyHostName(const char* name) { transport->proxyHost = name ? name : ""; }
void FTPTransport::SetProxyPort(const char* port) { transport->proxyPort = port ? port : ""; }
void FTPTransport::SetProxyLogin(const char* login) { transport->proxyLogin = login ? login : ""; }
void FTPTransport::SetProxyPassword(const char* password)
{
    transport->proxyPassword = password ? password : "";
}
void FTPTransport::SetAutoProxyLogin(const char* login)
{
    transport->autoProxyLogin = login ? login : "";
}
void FTPTransport::SetAutoProxyPassword(const char* password)
{
    transport->autoProxyPassword = password ? password : "";
}

void FTPTransport::SetStopUploadCallback(StopUploadCallback fn, const void* ctx1, const void* ctx2)
{
    // Passing this as the owner lets the callback reach the transport it was called for. The
    // contexts are handed on as plain pointers, so what they point to must outlive their use by
    // the callback.
    transport->_SetStopUploadCallback(fn, ctx1, ctx2, this);
}
void FTPTransport::SetGetProxyDefaultCallBack(GetProxyDefaultCallback fn, const void* ctx)
{
    transport->_SetGetProxyDefaultCallBack(fn, ctx, this);
}
void FTPTransport::SetGetNewLoginInfoCallBack(GetNewLoginInfoCallback fn, const void* ctx1,
                                              const void* ctx2)
{
    transport->_SetGetNewLoginInfoCallBack(fn, ctx1, ctx2, this);
}
void FTPTransport::SetCheckProxyErrorCallback(CheckProxyErrorCallback fn)
{
    transport->_SetCheckProxyErrorCallback(fn);
}
void FTPTransport::SetSetLogCallback(SetLogCallback fn, const void* ctx)
{
    transport->_SetSetLogCallback(fn, ctx);
}
