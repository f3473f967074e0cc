// Data connections of _TR_FTP: passive and active mode with a remembered
// fall-back, the final reply, listings, the existence test and uploads.
// Included by tr_ftp.h.
#pragma once

#include "ftp_listing.h"

#include <cstdio>
#include <regex>

namespace ftp_detail {

// Six comma-separated numbers of a 227 reply: h1,h2,h3,h4,p1,p2. False when they are
// missing or one is outside 0-255, so that nothing is connected on a guess.
inline bool parsePassiveReply(const std::string& reply, std::uint32_t* address,
                              unsigned short* port)
{
    static const std::regex numbers(
        R"((\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3}))");
    std::smatch match;
    if (reply.size() > 1024 || !std::regex_search(reply, match, numbers))
        return false;
    int value[6];
    for (int i = 0; i < 6; ++i) {
        value[i] = std::atoi(match[i + 1].str().c_str());
        if (value[i] > 255)
            return false;
    }
    unsigned char bytes[4] = {static_cast<unsigned char>(value[0]), static_cast<unsigned char>(value[1]),
                              static_cast<unsigned char>(value[2]), static_cast<unsigned char>(value[3])};
    std::memcpy(address, bytes, 4);
    *port = static_cast<unsigned short>(value[4] * 256 + value[5]);
    return true;
}

} // namespace ftp_detail

template <class Link>
socket_t _TR_FTP<Link>::_CreateDataLink(const char* command, const char* path, unsigned long* code)
{
    return createDataLink(command, path, code, kMaxModeFallbacks);
}

template <class Link>
socket_t _TR_FTP<Link>::createDataLink(const char* command, const char* path, unsigned long* code,
                                       int retriesLeft)
{
    bool failedPassive = false;
    this->messagesAllowed = false;
    unsigned long lastCode = 0;
    socket_t dataSocket = kNoSocket;

    if (!activeMode) {
        commandText = "PASV\r\n";
        signed char timedOut = 0;
        unsigned long passiveCode = 0;
        _SendCommand(&passiveCode, transferReplyTimeout, &timedOut);
        if (timedOut) {
            activeMode = true;
            passiveCode = 0;
        } else if (passiveCode != 227) {
            passiveCode = _Synchronizing(path, 0, 227); // a late 227 is picked up
        }
        lastCode = passiveCode;
        failedPassive = true;

        std::uint32_t offeredAddress = 0;
        unsigned short dataPort = 0;
        bool parsed = passiveCode == 227 &&
                      ftp_detail::parsePassiveReply(lastReply, &offeredAddress, &dataPort);
        if (passiveCode == 227 && !parsed)
            this->logEvent(2, 1, "The reply to PASV holds no valid address: " +
                                     ftp_detail::printable(lastReply.c_str()));
        if (parsed) {
            // The data connection goes where the control connection went, whatever the
            // reply names, so that a server cannot send the client to another host.
            std::uint32_t controlPeer = this->currentPeerAddress();
            bool sameHost = offeredAddress == controlPeer;
            for (std::uint32_t a : resolveIPv4(this->hostName))
                sameHost = sameHost || a == offeredAddress;
            if (!sameHost)
                this->logEvent(2, 2, "The server offered a data connection at " +
                                         ftp_detail::dottedAddress(offeredAddress) +
                                         "; connecting to \"" + this->hostName + "\" instead");
            socket_t control = this->currentSocket;
            for (unsigned short attempt = 0; attempt < dataConnectAttempts; ++attempt) {
                if (attempt > 0 && !this->_Sleep(dataConnectDelay))
                    break;
                this->currentSocket = kNoSocket;
                if (this->_ConnectToServer(this->hostName.c_str(), dataPort, 0)) {
                    dataSocket = this->currentSocket;
                    break;
                }
            }
            this->currentSocket = control;
        }
        if (dataSocket != kNoSocket) {
            failedPassive = false;
            commandText = command;
            unsigned long transferCode = 0;
            int sent = _SendCommand(&transferCode, Link::kNoTimeout, nullptr);
            lastCode = transferCode;
            if (!sent || (transferCode != 125 && transferCode != 150)) {
                if (!sent || transferCode == 0)
                    _Synchronizing(nullptr, 0, 0);
                this->_CloseSocket(&dataSocket);
                if (transferCode == 425 && retriesLeft > 0) {
                    // The server could not open its end: start over on a fresh connection.
                    _Synchronizing(path, 1, 0);
                    return createDataLink(command, path, code, retriesLeft - 1);
                }
            }
        }
    }

    // The abort hook is asked only when there is an attempt to skip: it may ask the user.
    if ((failedPassive || activeMode) && !this->_SkipAbortProc(1)) {
        bool wasActive = activeMode;
        activeMode = false;
        if (failedPassive)
            _Synchronizing(path, 1, 0);
        unsigned short listenPort = 0;
        listenSocket = this->_CreateServer(&listenPort);
        if (listenSocket != kNoSocket) {
            commandText = "PORT " + portAddress() + "," + std::to_string(listenPort / 256) + "," +
                          std::to_string(listenPort % 256) + "\r\n";
            unsigned long portCode = 0;
            if (_SendCommand(&portCode, Link::kNoTimeout, nullptr) && portCode == 200) {
                commandText = command;
                unsigned long transferCode = 0;
                if (_SendCommand(&transferCode, transferReplyTimeout, nullptr) &&
                    (transferCode == 150 || transferCode == 125)) {
                    // Only the server may connect to the port it was told about.
                    this->acceptedPeers = resolveIPv4(this->hostName);
                    if (std::uint32_t peer = this->currentPeerAddress())
                        this->acceptedPeers.push_back(peer);
                    dataSocket = this->_WaitConnectToServer(listenSocket);
                    this->acceptedPeers.clear();
                }
                lastCode = transferCode;
                if (dataSocket != kNoSocket || transferCode == 550)
                    activeMode = true; // active mode works: keep it for this connection
            } else {
                lastCode = portCode;
            }
            this->_CloseSocket(&listenSocket);
        }
        if (!activeMode && wasActive && retriesLeft > 0) {
            _Synchronizing(path, 0, 0);
            return createDataLink(command, path, code, retriesLeft - 1);
        }
    }

    if (code)
        *code = lastCode;
    this->messagesAllowed = true;
    return dataSocket;
}

template <class Link>
std::string _TR_FTP<Link>::portAddress()
{
    // The address the control connection leaves from is the one the server can reach;
    // the host name's address is only a fall-back (it is often 127.0.1.1 on Linux).
    if (!this->proxyEnabled && this->currentSocket != kNoSocket) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (getsockname(this->currentSocket, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
            local.sin_family == AF_INET && local.sin_addr.s_addr != 0) {
            std::string dotted = ftp_detail::dottedAddress(local.sin_addr.s_addr);
            for (char& c : dotted)
                if (c == '.')
                    c = ',';
            return dotted;
        }
    }
    return localAddress;
}

template <class Link>
unsigned long _TR_FTP<Link>::_CloseDataLink(socket_t dataSocket, signed char abort, const char* path)
{
    if (dataSocket == kNoSocket)
        return 0;
    this->_CloseSocket(&dataSocket);
    unsigned long code = 0;
    if (abort) {
        commandText = "ABOR\r\n";
        _SendCommand(&code, Link::kNoTimeout, nullptr);
        _Synchronizing(nullptr, 0, 0);
        return code;
    }
    signed char timedOut = 0;
    finalReplyTimedOut = false;
    if (!receiveReply(transferReplyTimeout, &timedOut)) {
        if (!timedOut)
            return 0;
        // Some servers never send the final reply. Whether the data arrived is for the
        // caller to check (finalReplyTimedOut), on the new connection made here.
        finalReplyTimedOut = true;
        _Synchronizing(path, 1, 0);
        return 226;
    }
    _BuildTitleResponse(lastReply.c_str(), &code);
    return code;
}

template <class Link>
int _TR_FTP<Link>::readListing(const char* command, const char* path, std::string* text)
{
    unsigned long code = 0;
    socket_t dataSocket = _CreateDataLink(command, path, &code);
    if (dataSocket == kNoSocket)
        return 0;
    socket_t control = this->currentSocket;
    this->currentSocket = dataSocket;
    // A data connection that stalls, or a listing that never ends, fails the listing.
    int ok = this->_ReceiveAllLines(text, boundedWait(Link::kNoTimeout), nullptr, maxListingLength);
    dataSocket = this->currentSocket; // 0 when the read failed and closed it
    this->currentSocket = control;
    _CloseDataLink(dataSocket, 0, path);
    return ok;
}

template <class Link>
int _TR_FTP<Link>::_v_doGetListFiles(const char* path, std::list<_FILEINFO>& list)
{
    if (!_SetServerPath(path))
        return 0;
    std::string text;
    if (!readListing("LIST\r\n", path, &text))
        return 0;
    if (text.empty())
        return 1;
    std::size_t before = list.size();
    _GetListFilesUnix(text.c_str(), list);
    if (list.size() == before)
        _GetListFilesWindows(text.c_str(), list);
    return 1;
}

template <class Link>
int _TR_FTP<Link>::_v_doGetListFolders(const char* path, std::list<_FILEINFO>& list)
{
    if (!_v_doGetListFiles(path, list))
        return 0;
    list.remove_if([](const _FILEINFO& entry) { return entry.type == 1; });
    return 1;
}

template <class Link>
void _TR_FTP<Link>::_GetListFilesUnix(const char* text, std::list<_FILEINFO>& list)
{
    ftp_listing::parseUnix(text, list);
}

template <class Link>
void _TR_FTP<Link>::_GetListFilesWindows(const char* text, std::list<_FILEINFO>& list)
{
    ftp_listing::parseWindows(text, list);
}

template <class Link>
int _TR_FTP<Link>::_v_doCheckFile(const char* name, const char* path, signed char listByName)
{
    if (!_SetServerPath(path))
        return 0;
    if (!name)
        return 1;
    if (!argumentIsSafe(name, "file name"))
        return 0;
    std::string text;
    bool listed = cachedListing.empty() || listByName;
    if (listed) {
        std::string command = listByName ? "LIST " + std::string(name) + "\r\n" : "LIST\r\n";
        if (!readListing(command.c_str(), path, &text)) {
            // Many servers refuse LIST of a name they do not have (450, 550): only the
            // whole folder's listing tells whether the file is there.
            if (!listByName)
                return 0;
            cachedListing.clear();
            return _v_doCheckFile(name, path, 0);
        }
    } else {
        text = cachedListing;
    }
    bool found = ftp_listing::nameEndsLine(text, name);
    if (listByName && !found) {
        cachedListing.clear();
        return _v_doCheckFile(name, path, 0);
    }
    if (cachedListing.empty() && listed)
        cachedListing = text;
    return found;
}

template <class Link>
bool _TR_FTP<Link>::storeIsListed(const char* remoteName, const char* remotePath,
                                  std::uint64_t expectedSize)
{
    std::list<_FILEINFO> entries;
    std::string shown = "nothing";
    if (_v_doGetListFiles(remotePath, entries)) {
        shown = "no such file";
        for (const auto& entry : entries) {
            if (entry.type != 1 || entry.name != remoteName)
                continue;
            if (entry.sizeKnown && entry.size == expectedSize)
                return true;
            shown = entry.sizeKnown ? std::to_string(entry.size) + " bytes" : "no size";
            break;
        }
    }
    this->failureReason = "The server did not confirm the upload of \"" + std::string(remoteName) +
                          "\", and its listing shows " + shown + " where " +
                          std::to_string(expectedSize) + " bytes were expected.";
    this->logEvent(2, 0, this->failureReason);
    return false;
}

template <class Link>
int _TR_FTP<Link>::_v_doSendFile(const char* remoteName, const char* remotePath,
                                 UploadSource& source, std::uint64_t offset)
{
    if (!remoteName || !argumentIsSafe(remoteName, "file name") || !_SetServerPath(remotePath))
        return 0;
    std::string command = (offset ? "APPE " : "STOR ") + NormalizeFileName(remoteName) + "\r\n";
    unsigned long code = 0;
    socket_t dataSocket = _CreateDataLink(command.c_str(), remotePath, &code);
    if (dataSocket == kNoSocket)
        return 0;
    socket_t control = this->currentSocket;
    this->currentSocket = dataSocket;
    int ok = 0;
    try {
        ok = this->_SendFileData(source, offset);
    } catch (...) {
        // The application's stop callback may end the upload by throwing. The job goes on
        // with this connection (to delete what it sent, say), so the control connection
        // goes back in place and the server is told the transfer is abandoned.
        dataSocket = this->currentSocket;
        this->currentSocket = control;
        _CloseDataLink(dataSocket, 1, remotePath);
        throw;
    }
    dataSocket = this->currentSocket; // 0 when a send failed and closed it
    this->currentSocket = control;
    if (dataSocket == kNoSocket) {
        // The data connection broke. The server still answers the transfer; that reply
        // must not be taken for the next command's.
        signed char timedOut = 0;
        if (!receiveReply(transferReplyTimeout, &timedOut) && timedOut)
            _Synchronizing(remotePath, 1, 0);
        return 0;
    }
    unsigned long finalCode = _CloseDataLink(dataSocket, 0, remotePath);
    if (finalCode < 200 || finalCode > 299)
        return 0;
    // Without a final reply nothing says the server kept the data: only its listing can.
    if (ok && finalReplyTimedOut &&
        !storeIsListed(remoteName, remotePath, offset + this->bytesSentNow))
        return 0;
    return ok;
}
