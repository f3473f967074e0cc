// The platform-independent half of _Transport: connection rules with the
// proxy, line assembly over single-byte reads, counters and traffic messages.
#include "transport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <chrono>

#ifndef _WIN32
#include <netdb.h>
#endif

namespace {

std::string hostAndPort(const std::string& host, unsigned short port)
{
    return "\"" + host + ":" + std::to_string(port) + "\"";
}

} // namespace

void _Transport::_v_doSetLog(int, int, const char*, const char*) {}
void _Transport::_v_doSetSpeed(double) {}
bool _Transport::_v_doGetProxyDefault(std::string*, std::string*) { return false; }
bool _Transport::_v_doGetNewLoginInfo(signed char) { return false; }
bool _Transport::_v_doConnectToProxy(const char*, unsigned short, signed char, unsigned long*)
{
    return false;
}
bool _Transport::_SkipAbortProc(signed char) { return abortRequested; }

int _Transport::_ConnectToServerLow(const char* hostText, unsigned short port, signed char reconnect)
{
    std::string host = hostText ? hostText : "";
    if (auto scheme = host.find("http://"); scheme != std::string::npos)
        host.erase(0, scheme + 7);

    lastErrorCode = 0;
    currentSocket = kNoSocket; // the caller keeps any socket it still needs
    std::vector<std::uint32_t> addresses = resolveIPv4(host);
    if (!addresses.empty())
        currentSocket = platformConnect(addresses.front(), port);

    bool ok = currentSocket != kNoSocket;
    if (ok)
        _SetNonBlockingSockets();
    if (logEnabled) {
        logEvent(ok ? 1 : 2, reconnect ? 0 : 1,
                 "Connection with " + hostAndPort(host, port) +
                     (ok ? " has been established" : " has not been established"));
    }
    return ok;
}

int _Transport::_ConnectToServer(const char* host, unsigned short port, signed char reconnect)
{
    if (!host)
        return 0;
    if (proxyEnabled && !std::strchr(host, '.'))
        proxyEnabled = false; // an intranet name is reached directly

    if (autoDetectProxy) {
        if (_ConnectToServerLow(host, port, reconnect))
            return 1;
        std::string defaultHost, defaultPort;
        if (!_v_doGetProxyDefault(&defaultHost, &defaultPort) || defaultHost.empty())
            return 0;
        proxyEnabled = true;
        std::string savedHost = proxyHost, savedPort = proxyPort;
        std::string savedLogin = proxyLogin, savedPassword = proxyPassword;
        proxyHost = defaultHost;
        proxyPort = defaultPort;
        int ok = 0;
        for (;;) {
            proxyLogin = autoProxyLogin;
            proxyPassword = autoProxyPassword;
            unsigned long status = 0;
            ok = _ConnectToProxy(host, port, reconnect, &status);
            if (ok || !(status == 407 || status == 403) || !_v_doGetNewLoginInfo(1))
                break;
        }
        proxyHost = savedHost;
        proxyPort = savedPort;
        proxyLogin = savedLogin;
        proxyPassword = savedPassword;
        return ok;
    }
    if (proxyEnabled) {
        for (;;) {
            unsigned long status = 0;
            if (_ConnectToProxy(host, port, reconnect, &status))
                return 1;
            if (!(status == 407 || status == 403) || !_v_doGetNewLoginInfo(0))
                return 0;
        }
    }
    if (!_ConnectToServerLow(host, port, reconnect))
        return 0;
    return useSSL ? _CreateSSL() : 1;
}

int _Transport::_ConnectToProxy(const char* host, unsigned short port, signed char reconnect,
                                unsigned long* status)
{
    std::string continuation = "\"" + proxyHost + ":" + proxyPort + "\"";
    if (!proxyLogin.empty())
        continuation += " with user \"" + proxyLogin + "\"";
    if (logEnabled)
        logEvent(1, 0, "Connecting to proxy server " + continuation);
    bool ok = _v_doConnectToProxy(host, port, reconnect, status);
    if (logEnabled)
        logEvent(ok ? 1 : 2, 0,
                 (ok ? "Connected to proxy server " : "Did not connect to proxy server ") +
                     continuation);
    return ok;
}

int _Transport::_DisconnectFromServer()
{
    _CloseSocket(&currentSocket);
    return 1;
}

int _Transport::_Send(const unsigned char* data, unsigned long length)
{
    int ok = currentSocket != kNoSocket && platformSend(data, length);
    if (ok) {
        bytesSent += length;
        if (startTicks != 0) {
            std::uint32_t now = clockTicks();
            if (now - startTicks > 1000 && now - lastSpeedTicks > 1000 && bytesSent > 200) {
                lastSpeedTicks = now;
                _v_doSetSpeed(bytesSent / ((now - startTicks) * 1.24));
            }
        }
    } else {
        _DisconnectFromServer();
    }
    if (logEnabled)
        _SetLogSend(ok, data, length);
    return ok;
}

int _Transport::_Receive(unsigned char* buffer, unsigned long* length, unsigned long timeout,
                         signed char* timedOut)
{
    int ok = currentSocket != kNoSocket && platformReceive(buffer, length, timeout, timedOut);
    if (!ok)
        _DisconnectFromServer();
    if (logEnabled)
        _SetLogReceive(ok, buffer, ok ? *length : 0);
    return ok;
}

int _Transport::_ReceiveLine(std::string* line, unsigned long timeout, signed char* timedOut)
{
    line->clear();
    bool wasLogging = logEnabled;
    logEnabled = false;
    int ok = 1;
    for (;;) {
        unsigned char byte = 0;
        unsigned long count = 1;
        if (!_Receive(&byte, &count, timeout, timedOut)) {
            ok = 0;
            break;
        }
        if (count == 0)
            break; // peer closed: whatever was collected is the line
        line->push_back(static_cast<char>(byte));
        if (byte == '\n' && line->size() >= 2 && (*line)[line->size() - 2] == '\r')
            break;
        if (line->size() > kMaxLineLength) {
            // A peer that never ends its line must not grow memory without bound.
            logEnabled = wasLogging;
            if (logEnabled)
                logEvent(2, 1, "A line longer than " + std::to_string(kMaxLineLength) +
                                   " bytes was received; the connection was closed");
            _DisconnectFromServer();
            ok = 0;
            break;
        }
    }
    logEnabled = wasLogging;
    if (logEnabled)
        _SetLogReceive(ok, *line);
    return ok;
}

int _Transport::_ReceiveAllLines(std::string* text, unsigned long timeout, signed char* timedOut)
{
    bool wasLogging = logEnabled;
    logEnabled = false;
    int ok = 1;
    std::string line;
    for (;;) {
        if (!_ReceiveLine(&line, timeout, timedOut)) {
            ok = 0;
            break;
        }
        if (line.empty())
            break;
        text->append(line);
    }
    logEnabled = wasLogging;
    if (logEnabled)
        _SetLogReceive(ok, *text);
    return ok;
}

int _Transport::_ReceiveUntilEmptyLine(std::string* text, unsigned long timeout,
                                       signed char* timedOut)
{
    std::string line;
    for (;;) {
        if (!_ReceiveLine(&line, timeout, timedOut) || line.empty())
            return 0;
        text->append(line);
        if (line == "\r\n")
            return 1;
        if (text->size() > kMaxLineLength) {
            _DisconnectFromServer();
            return 0;
        }
    }
}

int _Transport::_ReceiveLineNotEqualCode(std::string* text, unsigned short code,
                                         unsigned long timeout, signed char* timedOut)
{
    bool wasLogging = logEnabled;
    logEnabled = false;
    std::string skipped, line;
    int ok = 0;
    for (;;) {
        if (!_ReceiveLine(&line, timeout, timedOut) || line.empty())
            break;
        unsigned short lineCode = static_cast<unsigned short>(std::atoi(line.c_str()) % 65536);
        if (lineCode != 0 && lineCode != code) {
            text->append(line);
            ok = 1;
            break;
        }
        if (skipped.size() < kMaxLineLength)
            skipped.append(line);
    }
    logEnabled = wasLogging;
    if (logEnabled) {
        if (!skipped.empty())
            _SetLogReceive(1, skipped);
        _SetLogReceive(ok, *text);
    }
    return ok;
}

void _Transport::InitCounters()
{
    startTicks = clockTicks();
    if (startTicks == 0)
        startTicks = 1; // 0 means "never started"
    lastSpeedTicks = 0;
    bytesSent = 0;
}

void _Transport::_SetLogSend(signed char ok, const unsigned char* data, unsigned long length)
{
    std::string detail(reinterpret_cast<const char*>(data), length);
    if (ok)
        logEvent(1, 2, "The data has been sent(size: " + std::to_string(length) + " bytes)",
                 detail.c_str());
    else
        logEvent(2, 2,
                 "The data has not been sent (size: " + std::to_string(length) +
                     " bytes; error code: " + std::to_string(lastErrorCode) + ")",
                 detail.c_str());
}

void _Transport::_SetLogReceive(signed char ok, const unsigned char* data, unsigned long length)
{
    if (!ok) {
        logEvent(2, 2, "The data has not been received (error code: " +
                           std::to_string(lastErrorCode) + ")");
        return;
    }
    std::string message = "The data has been received (size: " + std::to_string(length) + " bytes)";
    if (length == 0) {
        logEvent(1, 2, message);
        return;
    }
    std::string detail(reinterpret_cast<const char*>(data), length > 256 ? 256 : length);
    if (length > 256)
        detail += "...";
    logEvent(1, 2, message, detail.c_str());
}

void _Transport::_SetLogReceive(signed char ok, const std::string& text)
{
    _SetLogReceive(ok, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

namespace transfer {

char* itoa(int value, char* buffer, int radix)
{
    std::sprintf(buffer, radix == 16 ? "%x" : "%d", value);
    return buffer;
}

wchar_t* _itow(int value, wchar_t* buffer, int radix)
{
    std::swprintf(buffer, 34, radix == 16 ? L"%x" : L"%d", value);
    return buffer;
}

} // namespace transfer

// Both socket interfaces offer getaddrinfo, so name resolution is shared.
std::vector<std::uint32_t> resolveIPv4(const std::string& host)
{
    std::vector<std::uint32_t> result;
    if (host.empty())
        return result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return result;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        std::uint32_t address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        for (std::uint32_t known : result)
            seen = seen || known == address;
        if (!seen)
            result.push_back(address);
    }
    freeaddrinfo(found);
    return result;
}

std::uint32_t _Transport::clockTicks()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
