// The link class: server and login parameters, the application's callbacks,
// the HTTP CONNECT tunnel and the streaming of an upload source into the data
// connection. The FTP protocol class derives from it.
#pragma once

#include "transport.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

class UploadSource;

using SendFileCallback = void (*)(unsigned long* bytesInChunk);
using StopUploadCallback = bool (*)(const void* ctx1, const void* ctx2, const void* owner);
using GetProxyDefaultCallback = bool (*)(const void* ctx, const void* owner, std::string* host,
                                         std::string* port);
using GetNewLoginInfoCallback = bool (*)(const void* ctx1, const void* ctx2, const void* owner,
                                         bool isAutoProxy);
using CheckProxyErrorCallback = void (*)(unsigned long* status);
using SetLogCallback = void (*)(const void* ctx, int kind, int level, const char* message,
                                const char* detail);

class _TRLink : public _Transport {
public:
    _TRLink() = default;
    ~_TRLink() override = default;

    void _v_doSetLog(int kind, int level, const char* message, const char* detail) override;
    bool _v_doGetProxyDefault(std::string* host, std::string* port) override;
    bool _v_doGetNewLoginInfo(signed char isAutoProxy) override;
    bool _v_doConnectToProxy(const char* host, unsigned short port, signed char reconnect,
                             unsigned long* status) override;
    // True while the transport is aborted or stopped. While the application's stop request
    // is pending it also asks the stop-upload callback, so that a wait on a silent server
    // cannot keep the question away.
    bool _SkipAbortProc(signed char) override;

    // Protocol operations, implemented by the FTP class.
    virtual int _v_doConnectToServer() = 0;
    virtual int _v_doAuthorization() = 0;
    virtual int _v_doDisconnectFromServer() = 0;
    virtual int _v_doInitConnectProxy(const char* host, unsigned short port, unsigned long* status) = 0;
    virtual int _v_doMakeDir(const char* name, const char* parent, signed char* created) = 0;
    virtual int _v_doDeleteFile(const char* name, const char* parent) = 0;
    virtual int _v_doDeleteDir(const char* name, const char* parent) = 0;
    virtual int _v_doCheckFile(const char* name, const char* path, signed char listByName) = 0;
    virtual int _v_doCheckDir(const char* name, const char* parent) = 0;
    virtual int _v_doSendFile(const char* remoteName, const char* remotePath, UploadSource& source,
                              std::uint64_t offset) = 0;
    virtual const wchar_t* _v_doGetName() { return L"Unknown Server"; }

    // Parameters.
    void _SetHostName(const char* name) { hostName = name ? name : ""; }
    void _SetPort(unsigned short value) { port = value; }
    void _SetPath(const char* path) { serverPath = path ? path : ""; }
    void _SetUser(const char* name) { user = name ? name : ""; }
    void _SetPassword(const char* text) { password = text ? text : ""; }
    std::string _GetCurrentServerPath() const { return serverPath; }
    void _SetCurrentServerPath(const char* path) { serverPath = path ? path : ""; }
    unsigned long _GetOffset() const { return offset; }
    bool _IsStopped() const { return stopped; }
    void _SetIsStopped(signed char value) { stopped = value != 0; }
    // The desktop build does not pause between data-connection attempts.
    virtual bool _Sleep(unsigned long) { return true; }

    // Callback registration; the two context slots are shared, the last registration wins.
    void _SetSendFileCallback(SendFileCallback fn) { sendFileCallback = fn; }
    void _SetStopUploadCallback(StopUploadCallback fn, const void* ctx1, const void* ctx2,
                                const void* ownerObject);
    void _SetGetProxyDefaultCallBack(GetProxyDefaultCallback fn, const void* ctx,
                                     const void* ownerObject);
    void _SetGetNewLoginInfoCallBack(GetNewLoginInfoCallback fn, const void* ctx1, const void* ctx2,
                                     const void* ownerObject);
    void _SetCheckProxyErrorCallback(CheckProxyErrorCallback fn) { checkProxyErrorCallback = fn; }
    void _SetSetLogCallback(SetLogCallback fn, const void* ctx);

    // Streams the opened source into the data connection held in currentSocket, in chunks
    // of its chunk size; `offset` counts on from `startOffset`. A source that ends before
    // the size it announced fails: the server would otherwise keep a short copy as if it
    // were whole.
    int _SendFileData(UploadSource& source, std::uint64_t startOffset);
    void _SetLog(signed char ok, unsigned long long bytes);

    // What the stop-upload callback threw during a wait, for the facade to raise once the
    // operation has unwound; null when nothing is kept. Taking it clears it.
    std::exception_ptr takeDeferredStop();
    // Why the last upload failed, in words for the user, when the reason is one a person
    // can act on (a file that changed while it was sent, a store the server did not
    // confirm); empty otherwise.
    std::string failureReason;
    // Bytes the last _SendFileData put into the data connection (the resume offset not
    // included).
    std::uint64_t bytesSentNow = 0;

    bool messagesAllowed = true;
    std::atomic<bool> stopped{false};
    // The application's stop request (FTPTransport::Stop), set from any thread.
    std::atomic<bool> stopRequested{false};
    std::exception_ptr deferredStop;
    std::uint32_t offset = 0;
    unsigned short port = 0;
    std::string hostName;
    std::string serverPath;
    std::string user, password;
    std::string proxyAuthorization;

    SendFileCallback sendFileCallback = nullptr;
    StopUploadCallback stopUploadCallback = nullptr;
    GetProxyDefaultCallback getProxyDefaultCallback = nullptr;
    GetNewLoginInfoCallback getNewLoginInfoCallback = nullptr;
    CheckProxyErrorCallback checkProxyErrorCallback = nullptr;
    SetLogCallback setLogCallback = nullptr;
    const void* context1 = nullptr;
    const void* context2 = nullptr;
    const void* owner = nullptr;
};
