// The one entry point of the FTP client: server operations under simple names,
// each returning non-zero for success.
#pragma once

#include "file_info.h"
#include "tr_link.h"
#include "transfer_exception.h"
#include "upload_source.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

template <class Link>
class _TR_FTP;

class FTPTransport {
public:
    explicit FTPTransport(signed char activeMode);
    virtual ~FTPTransport();

    int ConnectToServer();
    int Authorization();
    int DisconnectFromServer();
    int CheckPath(const char* path);
    int CheckDir(const char* name, const char* parent);
    int CheckFile(const char* name, const char* dir);
    int MakeDir(const char* name, const char* parent, signed char* created);
    int DeleteDir(const char* name, const char* parent);
    int DeleteFile(const char* name, const char* parent);
    int GetFileList(const char* path, std::list<_FILEINFO>& list);
    int GetFolederList(const char* path, std::list<_FILEINFO>& list);
    int GetServerPath();
    const char* GetCurrentServerPath();
    void SetCurrentServerPath(const char* path);
    int SetServerPath(const char* path);
    // Uploads `source` as remoteDir/remoteName: with APPE from `offset` when the source is
    // resumable and the offset is not 0, else whole with STOR. "MACB D" goes first; a
    // source with a name suffix then asks "MACB E", and where the server does not answer
    // 200 the suffix is appended to the name and *nameChanged set. A source that cannot
    // be opened fails the call before anything is sent to the server.
    int SendFile(const char* remoteName, const char* remoteDir, UploadSource& source,
                 SendFileCallback progress, std::uint64_t offset, bool* nameChanged);
    // The data fork of localDir/localName, as a PlainFileSource. `sendResources` means
    // nothing here: a caller that wants resource forks sent passes a source that
    // carries them.
    int SendFile(const char* remoteName, const char* remoteDir, const char* localName,
                 const char* localDir, SendFileCallback progress, std::uint64_t offset,
                 bool sendResources, bool* nameChanged);
    // Why the last SendFile failed, in words for the user, when the reason is one a person
    // can act on; empty otherwise.
    const std::string& LastFailure() const;
    // After Authorization failed: true when the server refused the user name or password,
    // false when the login failed for want of a usable connection (closed, no reply,
    // garbage).
    bool LoginWasRefused() const;
    // Whether a control connection is open.
    bool IsConnected() const;
    int CheckMACBEnabled(bool enable);
    unsigned long GetOffset();

    void SetHostName(const char* name);
    void SetPort(unsigned short port);
    void SetPath(const char* path);
    void SetUser(const char* name);
    void SetPassword(const char* password);
    void SetIsProxyEnabled(bool enabled);
    void SetIsAutoDetectProxy(bool enabled);
    void SetProxyHostName(const char* name);
    void SetProxyPort(const char* port);
    void SetProxyLogin(const char* login);
    void SetProxyPassword(const char* password);
    void SetAutoProxyLogin(const char* login);
    void SetAutoProxyPassword(const char* password);

    // The user's stop request, from any thread: the stop-upload callback asks about it
    // between chunks and in every wait; Continue withdraws it. An operation whose wait the
    // callback ended by throwing raises that exception once the engine has unwound.
    void Stop();
    void Continue();
    bool IsStopped() const;
    // From any thread: every wait ends at once with failure and no connection is started,
    // until AbortReset.
    void Abort();
    void AbortReset();
    bool IsAborted() const;

    void SetStopUploadCallback(StopUploadCallback fn, const void* ctx1, const void* ctx2);
    void SetGetProxyDefaultCallBack(GetProxyDefaultCallback fn, const void* ctx);
    void SetGetNewLoginInfoCallBack(GetNewLoginInfoCallback fn, const void* ctx1, const void* ctx2);
    void SetCheckProxyErrorCallback(CheckProxyErrorCallback fn);
    void SetSetLogCallback(SetLogCallback fn, const void* ctx);

    // The engine, for tests and for callers that tune its waits.
    _TR_FTP<_TRLink>& engine() { return *transport; }

private:
    // `result`, unless the stop callback threw during the operation: then that is raised.
    int finish(int result);

    std::unique_ptr<_TR_FTP<_TRLink>> transport;
    std::string currentPathCopy;
};
