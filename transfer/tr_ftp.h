// The FTP client: control connection, resynchronisation and reconnection,
// login, directories, data connections, listings and uploads. A template over
// its link class so that the Windows uploader's job class can take the link's
// place.
#pragma once

#include "file_info.h"
#include "transport.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

class UploadSource;

template <class Link>
class _TR_FTP : public Link {
public:
    explicit _TR_FTP(signed char initialActiveMode);
    ~_TR_FTP() override;

    // Control connection.
    int _SendCommand(unsigned long* code, unsigned long timeout, signed char* timedOut);
    static int _BuildTitleResponse(const char* reply, unsigned long* code);
    unsigned long _Synchronizing(const char* path, signed char forceReconnect, unsigned long wantedCode);
    int _v_doConnectToServer() override;
    int _v_doAuthorization() override;
    int _v_doDisconnectFromServer() override;
    int _GetServerPath();
    int _SetServerPath(const char* path);
    int _v_doCheckDir(const char* name, const char* parent) override;
    int _v_doMakeDir(const char* name, const char* parent, signed char* created) override;
    int _v_doDeleteDir(const char* name, const char* parent) override;
    int _v_doDeleteFile(const char* name, const char* parent) override;
    static std::string NormalizeFileName(const char* name);
    int _v_doInitConnectProxy(const char* host, unsigned short port, unsigned long* status) override;
    int _GetLocalIP(std::string* address);
    const wchar_t* _v_doGetName() override { return L"FTP"; }

    // Data connections, listings, uploads.
    socket_t _CreateDataLink(const char* command, const char* path, unsigned long* code);
    unsigned long _CloseDataLink(socket_t dataSocket, signed char abort, const char* path);
    virtual int _v_doGetListFiles(const char* path, std::list<_FILEINFO>& list);
    virtual int _v_doGetListFolders(const char* path, std::list<_FILEINFO>& list);
    static void _GetListFilesUnix(const char* text, std::list<_FILEINFO>& list);
    static void _GetListFilesWindows(const char* text, std::list<_FILEINFO>& list);
    int _v_doCheckFile(const char* name, const char* path, signed char listByName) override;
    int _v_doSendFile(const char* remoteName, const char* remotePath, UploadSource& source,
                      std::uint64_t offset) override;

    std::string commandText;
    std::string lastReply;
    std::string currentDirectory;
    std::string cachedListing;
    std::string localAddress;
    socket_t listenSocket = kNoSocket;
    bool activeMode;
    bool allowResync = true;
    unsigned short dataConnectAttempts = 2;
    unsigned long dataConnectDelay = 500;
    bool reconnecting = false;

    // Waits in milliseconds; fields so that tests can shorten them.
    unsigned long greetingTimeout = 60000;
    unsigned long transferReplyTimeout = 60000; // PASV, active-mode transfer command, final reply
    unsigned long probeLineTimeout = 7000;
    // Every other reply and each read of a listing: a server that stops answering ends
    // the wait instead of holding the job for ever.
    unsigned long replyTimeout = 60000;
    // A listing longer than this fails rather than growing memory (a server that never
    // ends it); far beyond any real folder's listing.
    std::size_t maxListingLength = 64u * 1024 * 1024;

    // Set by _CloseDataLink when the final reply did not come in time.
    bool finalReplyTimedOut = false;
    // After a failed _v_doAuthorization: the server refused the user or the password, as
    // opposed to a connection that closed or answered nothing usable.
    bool loginRefused = false;

    // A passive/active fall-back that keeps failing alternates; this bounds it per data connection.
    static constexpr int kMaxModeFallbacks = 2;

    // Refuses an argument that would inject further commands, logging why.
    bool argumentIsSafe(const char* argument, const char* what);

protected:
    // True, and logged, when commandText is not a single command line.
    bool commandRefused();
    // Sends commandText unless it is refused, hiding a password from the log.
    int sendCommandText();
    // Reads one whole reply into lastReply.
    int receiveReply(unsigned long timeout, signed char* timedOut);
    // Reads a listing over a new data connection for `command`.
    int readListing(const char* command, const char* path, std::string* text);
    socket_t createDataLink(const char* command, const char* path, unsigned long* code,
                            int fallbacksLeft);
    // After a store whose final reply never came: whether the listing of `remotePath`
    // shows `remoteName` with `expectedSize` bytes.
    bool storeIsListed(const char* remoteName, const char* remotePath, std::uint64_t expectedSize);
    // A reply wait: `timeout`, or replyTimeout where the caller sets no limit.
    unsigned long boundedWait(unsigned long timeout) const
    {
        return timeout == Link::kNoTimeout ? replyTimeout : timeout;
    }

    // The PORT address: where the control connection leaves from.
    std::string portAddress();
};

#include "tr_ftp_control.inl"
#include "tr_ftp_data.inl"
