// The bottom of the transfer library: one TCP socket at a time, optional HTTP
// proxy rules, waits that always look at the abort flag, and traffic logging.
#pragma once

#include "reply_reader.h"
#include "socket_shim.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class _Transport {
public:
    _Transport();
    virtual ~_Transport();

    _Transport(const _Transport&) = delete;
    _Transport& operator=(const _Transport&) = delete;

    // Hooks (virtual slots 1 to 6); they do nothing useful here.
    virtual void _v_doSetLog(int kind, int level, const char* message, const char* detail);
    // The speed since InitCounters in KiB per second.
    virtual void _v_doSetSpeed(double kibPerSecond);
    virtual bool _v_doGetProxyDefault(std::string* host, std::string* port);
    virtual bool _v_doGetNewLoginInfo(signed char isAutoProxy);
    virtual bool _v_doConnectToProxy(const char* host, unsigned short port, signed char reconnect,
                                     unsigned long* status);
    virtual bool _SkipAbortProc(signed char);

    // Connection and sockets.
    int _ConnectToServer(const char* host, unsigned short port, signed char reconnect);
    int _ConnectToServerLow(const char* host, unsigned short port, signed char reconnect);
    int _ConnectToProxy(const char* host, unsigned short port, signed char reconnect,
                        unsigned long* status);
    int _DisconnectFromServer();
    void _CloseSocket(socket_t* socket);
    void _SetNonBlockingSockets();
    socket_t _CreateServer(unsigned short* port);
    socket_t _WaitConnectToServer(socket_t listenSocket);
    int _Activate();
    void _Deactivate();

    // Data; all work on currentSocket. Time-outs in ms, kNoTimeout waits without limit.
    static constexpr unsigned long kNoTimeout = static_cast<unsigned long>(-1);
    // A reply or listing line longer than this fails the read instead of growing memory.
    static constexpr std::size_t kMaxLineLength = ReplyReader::kMaxReplyLength;

    int _Send(const unsigned char* data, unsigned long length);
    int _Receive(unsigned char* buffer, unsigned long* length, unsigned long timeout,
                 signed char* timedOut);
    int _ReceiveLine(std::string* line, unsigned long timeout, signed char* timedOut);
    // Lines until the peer closes; more than `maxLength` bytes in all fails the read (and
    // closes the connection) rather than growing memory without end.
    int _ReceiveAllLines(std::string* text, unsigned long timeout, signed char* timedOut,
                         std::size_t maxLength = static_cast<std::size_t>(-1));
    int _ReceiveUntilEmptyLine(std::string* text, unsigned long timeout, signed char* timedOut);
    // Skips whole replies coded `code` or without a code; the first other reply is
    // appended to `text`.
    int _ReceiveLineNotEqualCode(std::string* text, unsigned short code, unsigned long timeout,
                                 signed char* timedOut);
    // One whole reply, multi-line ones assembled, logged once. Success also when the peer
    // closed first: then the reply holds what came (no lines when nothing did).
    int _ReceiveReply(Reply* reply, unsigned long timeout, signed char* timedOut);
    // Sends `data` but logs `shown` in its place, for text that carries a secret.
    int _SendShown(const std::string& data, const std::string& shown);

    // Control; Abort may be called from another thread. While it is set, no connection is
    // started and every wait ends with failure; it stays set until AbortReset.
    void Abort();
    void AbortReset();
    void InitCounters();

    // Traffic messages.
    void _SetLogSend(signed char ok, const unsigned char* data, unsigned long length);
    void _SetLogReceive(signed char ok, const unsigned char* data, unsigned long length);
    void _SetLogReceive(signed char ok, const std::string& text);

    // The system error of the last failed socket call on this object (0: none).
    int lastError() const { return lastErrorCode; }

    // Milliseconds of a monotonic clock; the speed estimate counts in these ticks.
    static std::uint32_t clockTicks();
    static double speedKiBPerSecond(std::uint64_t bytes, std::uint32_t elapsedTicks);

    bool useSSL = false;
    bool autoDetectProxy = false;
    bool proxyEnabled = false;
    std::string proxyHost;
    std::string proxyPort;
    std::string proxyLogin, proxyPassword;
    std::string autoProxyLogin, autoProxyPassword;
    socket_t currentSocket = kNoSocket;
    // Written by Abort from any thread; every wait reads it.
    std::atomic<bool> abortRequested{false};
    bool logEnabled = true;
    std::uint64_t bytesSent = 0;
    std::uint32_t startTicks = 0;
    std::uint32_t lastSpeedTicks = 0;

    // Active-mode data connections are accepted only from these IPv4 addresses
    // (network byte order); empty accepts any peer.
    std::vector<std::uint32_t> acceptedPeers;

protected:
    // TLS is not offered; these exist so that a connection asking for it fails.
    int _CreateSSL() { return 0; }
    int _InitSSL() { return 0; }
    int _ConnectSSL() { return 0; }
    int _SendSSL() { return 0; }
    int _ReceiveSSL() { return 0; }

    // IPv4 address of the peer of currentSocket (network byte order), 0 when unknown.
    std::uint32_t currentPeerAddress() const;

    void logEvent(int kind, int level, const std::string& message, const char* detail = nullptr)
    {
        _v_doSetLog(kind, level, message.c_str(), detail);
    }

    int lastErrorCode = 0;

    // Input read from a socket but not handed out yet stays with that socket: the control
    // and the data connection take turns in currentSocket.
    ReplyReader& readerFor(socket_t socket);
    void forgetInput(socket_t socket);
    ReplyReader::Read readFrom(unsigned long timeout, signed char* timedOut);
    // 1 when a read ended well (complete, or the peer closed); otherwise closes the
    // connection, saying why when the text was too long, and gives 0.
    int receiveEnded(ReplyReader::Status status);
    void logSend(signed char ok, unsigned long length, const std::string& detail);

    // The platform's half (transport_posix.cpp / transport_win.cpp). Each returns 1 on
    // success and 0 on failure with lastErrorCode set; none of them logs or closes.
    // Connects a new IPv4 stream socket to address:port (network byte order).
    socket_t platformConnect(std::uint32_t address, unsigned short port);
    // Writes all `length` bytes, waiting in 0.5 s slices that ask _SkipAbortProc(1).
    int platformSend(const unsigned char* data, unsigned long length);
    // One read of at most *length bytes; *length becomes the count (0: peer closed).
    int platformReceive(unsigned char* buffer, unsigned long* length, unsigned long timeout,
                        signed char* timedOut);

private:
    struct PendingInput {
        socket_t socket;
        ReplyReader reader;
    };
    std::vector<PendingInput> pendingInput;

#ifdef _WIN32
public:
    HANDLE abortEvent = nullptr;
    HANDLE sendEvent = nullptr;
    HANDLE receiveEvent = nullptr;
#endif
};

// Resolves a host text (a name or a dotted address) to its IPv4 addresses, in
// network byte order; empty when it does not resolve.
std::vector<std::uint32_t> resolveIPv4(const std::string& host);

namespace transfer {
// Formats with "%x" for radix 16 and "%d" otherwise (the C library's own itoa is not portable).
char* itoa(int value, char* buffer, int radix);
wchar_t* _itow(int value, wchar_t* buffer, int radix);
} // namespace transfer
