// The platform-independent half of _Transport: connection rules with the
// proxy, line assembly over single-byte reads, counters and traffic messages.
#include "transport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <chrono>

#ifndef _WIN32
#include <netdb.h>
#endif

namespace {

// Gives the quoted form used in log messages: host ftp and port 21 become "ftp:21", quotes
// included.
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
// The base answer looks at the abort flag alone; a derived class can override it to end waits for
// further reasons.
bool _Transport::_SkipAbortProc(signed char) { return abortRequested; }

int _Transport::_ConnectToServerLow(const char* hostText, unsigned short port, signed char reconnect)
{
    std::string host = hostText ? hostText : "";
    // The erase count adds the 7 characters of the scheme to its position, so anything in front of
    // the scheme goes too.
    if (auto scheme = host.find("http://"); scheme != std::string::npos)
        host.erase(0, scheme + 7);

    lastErrorCode = 0;
    currentSocket = kNoSocket; // the caller keeps any socket it still needs
    if (abortRequested) {
        // A stop that came before the connection must not be lost to it.
#ifdef _WIN32
        lastErrorCode = WSA_OPERATION_ABORTED;
#else
        lastErrorCode = ECANCELED;
#endif
    } else {
        std::vector<std::uint32_t> addresses = resolveIPv4(host);
        // Only the first address is tried. A name that does not resolve leaves kNoSocket with
        // lastErrorCode still 0, because no socket call was made.
        if (!addresses.empty())
            currentSocket = platformConnect(addresses.front(), port);
    }
    if (currentSocket != kNoSocket)
        forgetInput(currentSocket); // a descriptor number can come back after a close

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

// Takes one of three routes: with autoDetectProxy a direct attempt and then the default proxy,
// with proxyEnabled the configured proxy, otherwise a direct connection. A proxy that refuses the
// login can be tried repeatedly, for as long as the application supplies new login data.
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
        // _ConnectToProxy reads the ordinary proxy fields, so the default proxy is put there for
        // the attempts. The configured values come back after the loop, on success and failure
        // alike.
        std::string savedHost = proxyHost, savedPort = proxyPort;
        std::string savedLogin = proxyLogin, savedPassword = proxyPassword;
        proxyHost = defaultHost;
        proxyPort = defaultPort;
        int ok = 0;
        for (;;) {
            // Copied again on each pass, so that a login changed during _v_doGetNewLoginInfo is
            // used by the next attempt.
            proxyLogin = autoProxyLogin;
            proxyPassword = autoProxyPassword;
            unsigned long status = 0;
            ok = _ConnectToProxy(host, port, reconnect, &status);
            // In HTTP, 407 asks for proxy authentication and 403 is a refusal; only these two lead
            // to a question for new login data. Any other status, including the initial 0, ends
            // the loop.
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
            // Starts from 0 for each attempt; otherwise a 407 from the previous one would prompt
            // for a login again when this attempt fails without any status.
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

// Puts a log message before and after the hook that does the work. The text names the proxy and
// the login but leaves the password out.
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
            // Reports speed at most about once a second, and not during the first second or for
            // 200 bytes or fewer. The unsigned differences stay right when the 32-bit clock wraps:
            // a start of 4294967000 and a now of 1000 give 1296.
            if (now - startTicks > 1000 && now - lastSpeedTicks > 1000 && bytesSent > 200) {
                lastSpeedTicks = now;
                _v_doSetSpeed(speedKiBPerSecond(bytesSent, now - startTicks));
            }
        }
    } else {
        _DisconnectFromServer();
    }
    if (logEnabled)
        _SetLogSend(ok, data, length);
    return ok;
}

// For example, 102400 bytes in 2000 ticks give 102400 / 2048 = 50. The elapsed time must not be 0;
// _Send calls this only after more than 1000 ticks.
double _Transport::speedKiBPerSecond(std::uint64_t bytes, std::uint32_t elapsedTicks)
{
    // Bytes per millisecond tick become KiB per second: x 1000 ms / 1024 bytes.
    return static_cast<double>(bytes) / (static_cast<double>(elapsedTicks) * 1.024);
}

int _Transport::_SendShown(const std::string& data, const std::string& shown)
{
    bool wasLogging = logEnabled;
    // _Send would log the real bytes, so its logging is off for the call and the previous setting
    // is restored afterwards. The message then reports the size of `data` together with the text
    // of `shown`.
    logEnabled = false;
    int ok = _Send(reinterpret_cast<const unsigned char*>(data.data()),
                   static_cast<unsigned long>(data.size()));
    logEnabled = wasLogging;
    if (logEnabled)
        logSend(ok, static_cast<unsigned long>(data.size()), shown);
    return ok;
}

// Finds the reader of a socket, or adds an empty one at first use. The reference points into a
// vector, so it must not be used after a call that adds or forgets an entry.
ReplyReader& _Transport::readerFor(socket_t socket)
{
    for (auto& pending : pendingInput)
        if (pending.socket == socket)
            return pending.reader;
    pendingInput.push_back({socket, {}});
    return pendingInput.back().reader;
}

void _Transport::forgetInput(socket_t socket)
{
    // readerFor searches before it adds, so a socket has at most one entry and the loop can stop
    // at the first match. The iterator is not valid after the erase either.
    for (auto it = pendingInput.begin(); it != pendingInput.end(); ++it) {
        if (it->socket == socket) {
            pendingInput.erase(it);
            return;
        }
    }
}

ReplyReader::Read _Transport::readFrom(unsigned long timeout, signed char* timedOut)
{
    // Translates platformReceive for the reader: -1 is a failure, 0 means the peer closed, and a
    // positive value is the byte count. The time-out applies to each read, not to a whole line or
    // reply. The pointer timedOut is captured, so it must stay valid as long as the returned
    // function is used.
    return [this, timeout, timedOut](unsigned char* buffer, std::size_t capacity) -> long long {
        unsigned long length = static_cast<unsigned long>(capacity);
        if (currentSocket == kNoSocket || !platformReceive(buffer, &length, timeout, timedOut))
            return -1;
        return static_cast<long long>(length);
    };
}

int _Transport::receiveEnded(ReplyReader::Status status)
{
    if (status == ReplyReader::Status::complete || status == ReplyReader::Status::closed)
        return 1;
    // Only the length limit is reported here; the callers log the failed read itself.
    if (status == ReplyReader::Status::tooLong && logEnabled)
        logEvent(2, 1, "A line longer than " + std::to_string(kMaxLineLength) +
                           " bytes was received; the connection was closed");
    _DisconnectFromServer();
    return 0;
}

int _Transport::_Receive(unsigned char* buffer, unsigned long* length, unsigned long timeout,
                         signed char* timedOut)
{
    int ok = 0;
    if (currentSocket != kNoSocket) {
        // What a line read left in the buffer comes first.
        ReplyReader& reader = readerFor(currentSocket);
        // On entry *length is the capacity and on return the count. Buffered bytes are handed out
        // without waiting for more, even when they fill only part of the buffer.
        if (reader.buffered() > 0) {
            *length = static_cast<unsigned long>(reader.takeBuffered(buffer, *length));
            ok = 1;
        } else {
            ok = platformReceive(buffer, length, timeout, timedOut);
        }
    }
    if (!ok)
        _DisconnectFromServer();
    if (logEnabled)
        _SetLogReceive(ok, buffer, ok ? *length : 0);
    return ok;
}

int _Transport::_ReceiveLine(std::string* line, unsigned long timeout, signed char* timedOut)
{
    line->clear();
    // Starting as failed sends a missing socket through the same path as a failed read. A closed
    // peer gives 1 as well, so success alone does not prove that the line is complete.
    ReplyReader::Status status = ReplyReader::Status::failed;
    if (currentSocket != kNoSocket)
        status = readerFor(currentSocket).readLine(line, readFrom(timeout, timedOut));
    int ok = receiveEnded(status);
    if (logEnabled)
        _SetLogReceive(ok, *line);
    return ok;
}

int _Transport::_ReceiveReply(Reply* reply, unsigned long timeout, signed char* timedOut)
{
    // The old contents go first, so that a failed read cannot leave the caller with the previous
    // reply.
    reply->code = 0;
    reply->lines.clear();
    ReplyReader::Status status = ReplyReader::Status::failed;
    if (currentSocket != kNoSocket)
        status = readerFor(currentSocket).readReply(reply, readFrom(timeout, timedOut));
    int ok = receiveEnded(status);
    if (logEnabled)
        _SetLogReceive(ok, reply->text());
    return ok;
}

int _Transport::_ReceiveAllLines(std::string* text, unsigned long timeout, signed char* timedOut,
                                 std::size_t maxLength)
{
    int ok = 0;
    if (currentSocket != kNoSocket) {
        ReplyReader& reader = readerFor(currentSocket);
        ReplyReader::Read read = readFrom(timeout, timedOut);
        std::string line;
        for (;;) {
            ReplyReader::Status status = reader.readLine(&line, read);
            // Appended before the status is looked at, so that text received just before the peer
            // closed is kept. The limit below also counts what `text` held on entry.
            text->append(line);
            if (text->size() > maxLength) {
                if (logEnabled)
                    logEvent(2, 1, "More than " + std::to_string(maxLength) +
                                       " bytes were received; the connection was closed");
                _DisconnectFromServer();
                break;
            }
            if (status == ReplyReader::Status::complete)
                continue;
            ok = receiveEnded(status); // the peer closing ends the text
            break;
        }
    }
    if (logEnabled)
        _SetLogReceive(ok, *text);
    return ok;
}

int _Transport::_ReceiveUntilEmptyLine(std::string* text, unsigned long timeout,
                                       signed char* timedOut)
{
    if (currentSocket == kNoSocket)
        return 0;
    ReplyReader& reader = readerFor(currentSocket);
    ReplyReader::Read read = readFrom(timeout, timedOut);
    std::string line;
    int ok = 0;
    for (;;) {
        // Each line may use only what the text so far has left of kMaxLineLength: after 100 bytes
        // the limit is 100 lower. The min stops the unsigned subtraction from wrapping when the
        // text is already longer.
        ReplyReader::Status status =
            reader.readLine(&line, read, kMaxLineLength - std::min(text->size(), kMaxLineLength));
        if (status != ReplyReader::Status::complete) {
            receiveEnded(status); // failure: closing before the empty line is no answer
            break;
        }
        text->append(line);
        // The comparison includes the line ending, and the empty line has by then become part of
        // the text.
        if (line == "\r\n") {
            ok = 1;
            break;
        }
    }
    if (logEnabled)
        _SetLogReceive(ok, *text);
    return ok;
}

int _Transport::_ReceiveLineNotEqualCode(std::string* text, unsigned short code,
                                         unsigned long timeout, signed char* timedOut)
{
    bool wasLogging = logEnabled;
    // _ReceiveReply would log each reply; with logging off, the skipped ones can be reported
    // together below, followed by the result.
    logEnabled = false;
    std::string skipped;
    Reply reply;
    int ok = 0;
    for (;;) {
        // A reply without lines means that the peer closed before sending anything. _ReceiveReply
        // counts that as success, but here it is a failure.
        if (!_ReceiveReply(&reply, timeout, timedOut) || reply.lines.empty())
            break;
        unsigned short replyCode = static_cast<unsigned short>(reply.code % 65536);
        // With `code` 150, replies of 150 and 0 are skipped and a 226 ends the loop.
        if (replyCode != 0 && replyCode != code) {
            text->append(reply.text());
            ok = 1;
            break;
        }
        skipped.append(reply.text());
        if (skipped.size() > kMaxLineLength) {
            // A peer that never stops sending them would hold the read for ever.
            _DisconnectFromServer();
            break;
        }
    }
    logEnabled = wasLogging;
    if (logEnabled) {
        // The reply that broke the limit is already in `skipped`, hence the cut.
        if (!skipped.empty())
            _SetLogReceive(1, skipped.substr(0, kMaxLineLength));
        _SetLogReceive(ok, *text);
    }
    return ok;
}

// Starts the measurement that _Send reports on; while startTicks is 0, _Send gives no speed.
void _Transport::InitCounters()
{
    startTicks = clockTicks();
    if (startTicks == 0)
        startTicks = 1; // 0 means "never started"
    lastSpeedTicks = 0;
    bytesSent = 0;
}

// The detail is passed on as a C string, so the log hook sees the data up to its first zero byte,
// while the message gives the full length.
void _Transport::_SetLogSend(signed char ok, const unsigned char* data, unsigned long length)
{
    logSend(ok, length, std::string(reinterpret_cast<const char*>(data), length));
}

// The length is a separate parameter because _SendShown passes a detail that can differ in size
// from what was sent.
void _Transport::logSend(signed char ok, unsigned long length, const std::string& detail)
{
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
    // At most 256 bytes are shown: 300 bytes appear as the first 256 and "...", while exactly 256
    // appear whole. The message above still gives the real size.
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
    // The caller's buffer must hold the whole result: for a 32-bit int up to 12 characters, as in
    // -2147483648 with its terminator. In radix 16 a negative value appears as its unsigned bit
    // pattern, so -1 gives ffffffff.
    std::sprintf(buffer, radix == 16 ? "%x" : "%d", value);
    return buffer;
}

wchar_t* _itow(int value, wchar_t* buffer, int radix)
{
    // The 34 is the bound handed to swprintf, counted in wide characters with the terminator; it
    // is not measured from the buffer.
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
    // Restricts the answer to IPv4 stream entries; without a socket type, getaddrinfo may list the
    // same address once for each type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return result;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        std::uint32_t address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        // Repeated addresses are dropped while the resolver's order is kept, which matters because
        // _ConnectToServerLow connects to the first entry.
        bool seen = false;
        for (std::uint32_t known : result)
            seen = seen || known == address;
        if (!seen)
            result.push_back(address);
    }
    // The list belongs to getaddrinfo and must be released here; the addresses were copied by
    // value, so the result does not depend on it.
    freeaddrinfo(found);
    return result;
}

std::uint32_t _Transport::clockTicks()
{
    using namespace std::chrono;
    // A steady clock does not jump when the system time is changed. The cast keeps the low 32
    // bits, which wrap after about 49.7 days, so compare ticks by their unsigned difference and
    // not by size.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
