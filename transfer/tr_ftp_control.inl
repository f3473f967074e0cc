// Control connection of _TR_FTP: commands and replies, resynchronisation and
// reconnection, login, destination path, directories. Included by tr_ftp.h.
#pragma once

#include "command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <arpa/inet.h>
#include <unistd.h>
#endif

namespace ftp_detail {

// The code of a reply: its leading number, or that of the first later line that starts
// with a digit.
inline int buildTitleResponse(const char* reply, unsigned long* code)
{
    if (!reply)
        return 0;
    if (std::isdigit(static_cast<unsigned char>(reply[0]))) {
        *code = static_cast<unsigned long>(std::atoi(reply));
        return 1;
    }
    *code = 0;
    for (const char* p = std::strstr(reply, "\r\n"); p; p = std::strstr(p + 2, "\r\n")) {
        if (std::isdigit(static_cast<unsigned char>(p[2]))) {
            *code = static_cast<unsigned long>(std::atoi(p + 2));
            break;
        }
    }
    return 1;
}

// Replies that refuse the user name or the password. Anything else that ends a login (a
// closed connection, no reply, text that is no reply) is a failed connection, not a
// refusal.
inline bool isLoginRefusal(unsigned long code)
{
    return code == 530 || code == 430 || code == 532;
}

inline unsigned long replyCode(const std::string& line)
{
    unsigned long code = 0;
    buildTitleResponse(line.c_str(), &code);
    return code;
}

inline std::string printable(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

inline std::string dottedAddress(std::uint32_t networkOrder)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

} // namespace ftp_detail

template <class Link>
_TR_FTP<Link>::_TR_FTP(signed char initialActiveMode) : activeMode(initialActiveMode != 0)
{
    _GetLocalIP(&localAddress);
}

template <class Link>
_TR_FTP<Link>::~_TR_FTP()
{
    this->_CloseSocket(&listenSocket);
}

template <class Link>
int _TR_FTP<Link>::_BuildTitleResponse(const char* reply, unsigned long* code)
{
    return ftp_detail::buildTitleResponse(reply, code);
}

template <class Link>
bool _TR_FTP<Link>::argumentIsSafe(const char* argument, const char* what)
{
    if (!argument || !std::strpbrk(argument, "\r\n"))
        return true;
    // A line break would end the command early and start another one of the sender's choosing.
    this->logEvent(2, 0, std::string("The ") + what + " \"" + ftp_detail::printable(argument) +
                             "\" contains a line break; nothing was sent");
    return false;
}

template <class Link>
bool _TR_FTP<Link>::commandRefused()
{
    // A line break inside a command would end it early and start another command of the
    // sender's choosing.
    if (isOneCommandLine(commandText))
        return false;
    this->logEvent(2, 0, "The command \"" + ftp_detail::printable(commandText.c_str()) +
                             "\" is not one line; nothing was sent");
    return true;
}

template <class Link>
int _TR_FTP<Link>::sendCommandText()
{
    // The one way a command leaves; a password never reaches the log.
    if (commandRefused())
        return 0;
    std::string shown = commandText;
    if (shown.rfind("PASS ", 0) == 0)
        shown = "PASS *hidden*\r\n";
    return this->_SendShown(commandText, shown);
}

template <class Link>
int _TR_FTP<Link>::receiveReply(unsigned long timeout, signed char* timedOut)
{
    Reply reply;
    int ok = this->_ReceiveReply(&reply, boundedWait(timeout), timedOut);
    lastReply = reply.text();
    return ok;
}

template <class Link>
int _TR_FTP<Link>::_SendCommand(unsigned long* code, unsigned long timeout, signed char* timedOut)
{
    if (commandRefused())
        return 0; // nothing to retry
    for (int attempt = 0;; ++attempt) {
        bool ok = sendCommandText() && receiveReply(timeout, timedOut);
        if (ok && lastReply.empty()) {
            // The server closed the connection instead of answering.
            this->_DisconnectFromServer();
            ok = false;
        }
        if (ok) {
            _BuildTitleResponse(lastReply.c_str(), code);
            return 1;
        }
        // One reconnection per command; none while a reconnection is already logging in,
        // nor once the transport is aborted.
        if (attempt > 0 || reconnecting || (timedOut && *timedOut) || this->abortRequested)
            return 0;
        std::string saved = commandText;
        std::string directory = currentDirectory;
        _Synchronizing(directory.empty() ? nullptr : directory.c_str(), 1, 0);
        commandText = saved;
    }
}

template <class Link>
unsigned long _TR_FTP<Link>::_Synchronizing(const char* path, signed char forceReconnect,
                                            unsigned long wantedCode)
{
    unsigned long result = 0;
    std::string pathCopy = path ? path : "";
    if (!forceReconnect) {
        this->lastErrorCode = 0;
        commandText = "TYPE I\r\n";
        if (sendCommandText()) {
            bool wasLogging = this->logEnabled;
            this->logEnabled = false;
            std::string collected, wantedReply;
            Reply reply;
            bool answered = false;
            int readOk = 1;
            for (;;) {
                readOk = this->_ReceiveReply(&reply, probeLineTimeout, nullptr);
                if (!readOk)
                    break;
                if (reply.lines.empty()) {
                    this->_DisconnectFromServer(); // closed by the server
                    break;
                }
                if (reply.code == 200 || reply.code == 530) {
                    answered = true;
                    break;
                }
                if (collected.size() > Link::kMaxLineLength) {
                    // A peer that never stops sending stray replies is not in step with us.
                    this->_DisconnectFromServer();
                    readOk = 0;
                    break;
                }
                collected += reply.text();
                if (wantedCode != 0 && reply.code == wantedCode) {
                    wantedReply = reply.text();
                    result = wantedCode;
                }
            }
            this->logEnabled = wasLogging;
            if (wasLogging) {
                if (!collected.empty())
                    this->_SetLogReceive(1, collected);
                this->_SetLogReceive(readOk, reply.text());
            }
            if (answered) {
                lastReply = wantedReply;
                return result;
            }
        }
        if (this->currentSocket != kNoSocket && this->lastErrorCode == 0)
            return result;
    }
    // A reconnection in progress does not start another; an aborted transport starts none.
    if (reconnecting || this->abortRequested)
        return result;

    allowResync = false;
    reconnecting = true;
    _v_doDisconnectFromServer();
    if (_v_doConnectToServer() && _v_doAuthorization()) {
        currentDirectory.clear();
        cachedListing.clear();
        allowResync = true;
        _Synchronizing(nullptr, 0, 0);
        if (!pathCopy.empty())
            _SetServerPath(pathCopy.c_str());
    }
    reconnecting = false;
    allowResync = true;
    return result;
}

template <class Link>
int _TR_FTP<Link>::_v_doConnectToServer()
{
    currentDirectory.clear();
    cachedListing.clear();
    this->_CloseSocket(&this->currentSocket);
    if (!argumentIsSafe(this->hostName.c_str(), "server name"))
        return 0;
    if (!this->_ConnectToServer(this->hostName.c_str(), this->port, reconnecting))
        return 0;
    if (!receiveReply(greetingTimeout, nullptr) || ftp_detail::replyCode(lastReply) != 220) {
        this->_DisconnectFromServer();
        return 0;
    }
    return 1;
}

template <class Link>
int _TR_FTP<Link>::_v_doAuthorization()
{
    loginRefused = false;
    if (!argumentIsSafe(this->user.c_str(), "user name") ||
        !argumentIsSafe(this->password.c_str(), "password")) {
        loginRefused = true; // no server would take them either
        return 0;
    }
    commandText = "USER " + this->user + "\r\n";
    if (!sendCommandText())
        return 0;
    // Stray greeting replies may still be in the socket: skip those coded 220.
    std::string reply;
    this->_ReceiveLineNotEqualCode(&reply, 220, boundedWait(Link::kNoTimeout), nullptr);
    if (reply.empty())
        this->_DisconnectFromServer(); // closed, or nothing usable came: this one is done
    lastReply = reply;
    unsigned long code = ftp_detail::replyCode(reply);
    if (code != 230) {
        unsigned long userCode = code;
        if (code != 331 && allowResync)
            code = _Synchronizing(nullptr, 0, 331);
        if (code != 331) {
            // A login tried again on a new connection may have been refused there.
            loginRefused = loginRefused || ftp_detail::isLoginRefusal(userCode);
            return 0;
        }
        commandText = "PASS " + this->password + "\r\n";
        if (!sendCommandText() || !receiveReply(Link::kNoTimeout, nullptr))
            return 0;
        if (lastReply.empty()) {
            this->_DisconnectFromServer(); // closed instead of answering
            return 0;
        }
        unsigned long passCode = ftp_detail::replyCode(lastReply);
        if (passCode != 230) {
            loginRefused = ftp_detail::isLoginRefusal(passCode);
            return 0;
        }
        _Synchronizing(nullptr, 0, 0); // the rest of a multi-line 230
    }
    if (commandText != "TYPE I\r\n") {
        commandText = "TYPE I\r\n";
        unsigned long typeCode = 0;
        _SendCommand(&typeCode, Link::kNoTimeout, nullptr);
    }
    _GetServerPath();
    return 1;
}

template <class Link>
int _TR_FTP<Link>::_v_doDisconnectFromServer()
{
    this->_CloseSocket(&this->currentSocket);
    return 1;
}

template <class Link>
int _TR_FTP<Link>::_GetServerPath()
{
    std::string& serverPath = this->serverPath;
    std::size_t start = serverPath.find_first_not_of(" \t\r\n");
    std::string destination = start == std::string::npos ? std::string() : serverPath.substr(start);
    if (!destination.empty() && (destination[0] == '/' || destination[0] == '\\'))
        return 1;

    commandText = "PWD\r\n";
    unsigned long code = 0;
    if (!_SendCommand(&code, Link::kNoTimeout, nullptr) || (code != 200 && code != 257))
        return 1;
    std::string directory;
    if (std::size_t open = lastReply.find('"'); open != std::string::npos) {
        std::size_t close = lastReply.find('"', open + 1);
        if (close == std::string::npos)
            close = lastReply.find_first_of("\r\n", open + 1);
        directory = lastReply.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                          : close - open - 1);
    }
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\')
        directory += '/';
    if (destination.rfind("./", 0) == 0 || destination.rfind(".\\", 0) == 0)
        destination.erase(0, 2);
    std::string result = directory + destination;
    if (!result.empty())
        serverPath = result;
    return 1;
}

template <class Link>
int _TR_FTP<Link>::_SetServerPath(const char* path)
{
    if (!path)
        return 1;
    if (!currentDirectory.empty() && currentDirectory == path)
        return 1;
    if (!argumentIsSafe(path, "path"))
        return 0;
    std::string wanted = path; // path may point into currentDirectory
    commandText = "CWD " + wanted + "\r\n";
    unsigned long code = 0;
    if (!_SendCommand(&code, Link::kNoTimeout, nullptr) || code != 250)
        return 0;
    currentDirectory = wanted;
    cachedListing.clear();
    return 1;
}

template <class Link>
int _TR_FTP<Link>::_v_doCheckDir(const char* name, const char* parent)
{
    std::string path = parent ? parent : "";
    if (name) {
        if (path.empty() || (path.back() != '/' && path.back() != '\\'))
            path += '/';
        path += name;
    }
    return _SetServerPath(path.c_str());
}

template <class Link>
int _TR_FTP<Link>::_v_doMakeDir(const char* name, const char* parent, signed char* created)
{
    if (created)
        *created = 0;
    if (!name || !argumentIsSafe(name, "folder name") || !_SetServerPath(parent))
        return 0;
    commandText = "CWD " + std::string(name) + "\r\n";
    unsigned long code = 0;
    if (_SendCommand(&code, Link::kNoTimeout, nullptr) && code == 250) {
        commandText = "CWD ..\r\n";
        if (_SendCommand(&code, Link::kNoTimeout, nullptr) && code == 250)
            return 1;
        currentDirectory.clear(); // the server is somewhere else now: enter again next time
        return 0;
    }
    commandText = "MKD " + std::string(name) + "\r\n";
    code = 0;
    bool made = _SendCommand(&code, Link::kNoTimeout, nullptr) && code == 257;
    if (created)
        *created = made;
    return made;
}

template <class Link>
int _TR_FTP<Link>::_v_doDeleteDir(const char* name, const char* parent)
{
    if (!name || !argumentIsSafe(name, "folder name") || !_SetServerPath(parent))
        return 0;
    commandText = "RMD " + std::string(name) + "\r\n";
    unsigned long code = 0;
    return _SendCommand(&code, Link::kNoTimeout, nullptr) && code == 250;
}

template <class Link>
int _TR_FTP<Link>::_v_doDeleteFile(const char* name, const char* parent)
{
    if (!name || !argumentIsSafe(name, "file name") || !_SetServerPath(parent))
        return 0;
    commandText = "DELE " + NormalizeFileName(name) + "\r\n";
    unsigned long code = 0;
    return _SendCommand(&code, Link::kNoTimeout, nullptr) && (code == 250 || code == 550);
}

template <class Link>
std::string _TR_FTP<Link>::NormalizeFileName(const char* name)
{
    std::string out;
    for (const char* p = name ? name : ""; *p; ++p) {
        out += *p;
        if (static_cast<unsigned char>(*p) == 0xFF)
            out += *p; // Telnet IAC is doubled on the control connection
    }
    return out;
}

template <class Link>
int _TR_FTP<Link>::_v_doInitConnectProxy(const char* host, unsigned short targetPort,
                                         unsigned long* status)
{
    *status = 0;
    if (!host || !argumentIsSafe(host, "server name"))
        return 0;
    std::string target = std::string(host) + ":" + std::to_string(targetPort);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                          "\r\nProxy-Authorization: Basic " + this->proxyAuthorization + "\r\n\r\n";
    // The credentials are only encoded, not encrypted: log the request without them.
    int sent = this->_SendShown(request, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                             "\r\nProxy-Authorization: Basic *hidden*\r\n\r\n");
    if (!sent)
        return 0;
    std::string head;
    int ok = this->_ReceiveUntilEmptyLine(&head, boundedWait(Link::kNoTimeout), nullptr);
    std::size_t space = head.find(' ');
    *status = space == std::string::npos
                  ? 0
                  : static_cast<unsigned long>(std::atoi(head.c_str() + space + 1));
    return ok && *status == 200;
}

template <class Link>
int _TR_FTP<Link>::_GetLocalIP(std::string* address)
{
    address->clear();
    char name[100] = "";
    if (gethostname(name, 99) != 0)
        return 0;
    std::vector<std::uint32_t> found = resolveIPv4(name);
    if (found.empty())
        return 0;
    std::string dotted = ftp_detail::dottedAddress(found.front());
    for (char& c : dotted)
        if (c == '.')
            c = ',';
    *address = dotted;
    return 1;
}
