// POSIX sockets: non-blocking, every wait a poll of at most 0.5 s after which
// the abort hook is asked, so a stop is noticed within half a second; a wait that
// begins after Abort ends at once.
#include "transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kWaitSliceMs = 500;

// Makes a write to a closed connection fail with EPIPE instead of raising SIGPIPE, which by
// default ends the process. Where the option does not exist the body is empty, and kSendFlags
// covers platformSend() if the system has MSG_NOSIGNAL.
void switchOffBrokenPipeSignal([[maybe_unused]] int socket)
{
#ifdef SO_NOSIGPIPE
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Keeps socket descriptors away from 0, which the library uses for "no socket".
int notZero(int fd)
{
    if (fd != 0)
        return fd;
    // Duplicated before 0 is closed: with 0 still taken and 1 as the lowest number allowed, the
    // copy cannot land on 0 again.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    return moved;
}

} // namespace

_Transport::_Transport()
{
    _Activate();
}

_Transport::~_Transport()
{
    _DisconnectFromServer();
    _Deactivate();
}

int _Transport::_Activate() { return 1; }
void _Transport::_Deactivate() {}

// Sets a flag only, so a poll already running goes on to the end of its slice. The flag stays set
// until AbortReset(), and until then every wait loop here stops at its first check.
void _Transport::Abort() { abortRequested = true; }
void _Transport::AbortReset() { abortRequested = false; }

void _Transport::_CloseSocket(socket_t* socket)
{
    if (*socket == kNoSocket)
        return;
    // Done while the number still belongs to this connection: once it is closed, the system may
    // give the same descriptor to the next socket.
    forgetInput(*socket);
    shutdown(*socket, SHUT_RDWR);
    ::close(*socket);
    *socket = kNoSocket;
}

// platformSend() and platformReceive() rely on this mode: they reach their poll loops only after
// EAGAIN. On a blocking socket they would sit in the system call, where neither abort nor time-out
// is looked at.
void _Transport::_SetNonBlockingSockets()
{
    if (currentSocket == kNoSocket)
        return;
    int flags = fcntl(currentSocket, F_GETFL, 0);
    if (flags >= 0)
        fcntl(currentSocket, F_SETFL, flags | O_NONBLOCK);
}

// Takes the address in network byte order and the port in host order, so only the port is
// converted. On success the caller owns the non-blocking socket; on failure lastErrorCode holds
// the reason.
socket_t _Transport::platformConnect(std::uint32_t address, unsigned short port)
{
    // Send and receive buffers are left to the system: a fixed size switches off its
    // automatic tuning and caps throughput on any path with delay.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        lastErrorCode = errno;
        return kNoSocket;
    }
    s = notZero(s);
    switchOffBrokenPipeSignal(s);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    // Non-blocking from the start, so that waiting for a slow host also notices an abort.
    int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0) {
        // Both codes mean that the attempt goes on in the background, so it is not started again;
        // the loop below waits for the socket to become writable.
        if (errno != EINPROGRESS && errno != EINTR) {
            // Saved before close, which may overwrite errno.
            lastErrorCode = errno;
            ::close(s);
            return kNoSocket;
        }
        for (;;) {
            if (abortRequested) {
                lastErrorCode = ECANCELED;
                ::close(s);
                return kNoSocket;
            }
            pollfd p{s, POLLOUT, 0};
            int r = poll(&p, 1, kWaitSliceMs);
            if (r < 0 && errno != EINTR) {
                lastErrorCode = errno;
                ::close(s);
                return kNoSocket;
            }
            if (r > 0)
                break;
            if (_SkipAbortProc(1)) {
                lastErrorCode = ECANCELED;
                ::close(s);
                return kNoSocket;
            }
        }
        // Writable only says that the attempt has ended. SO_ERROR holds how: 0 when connected, or
        // a code such as ECONNREFUSED.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) < 0 || error != 0) {
            lastErrorCode = error ? error : errno;
            ::close(s);
            return kNoSocket;
        }
    }
    return s;
}

// Returns 1 only when all bytes have been handed to the system, otherwise 0 without telling how
// many went out. send may take just a part: if it accepts 6000 of 10000 bytes, done becomes 6000
// and the next call offers the remaining 4000.
int _Transport::platformSend(const unsigned char* data, unsigned long length)
{
    unsigned long done = 0;
    while (done < length) {
        ssize_t n = send(currentSocket, data + done, length - done, kSendFlags);
        if (n >= 0) {
            done += static_cast<unsigned long>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            lastErrorCode = errno;
            return 0;
        }
        // Not writable yet: wait in slices so that an abort is seen.
        for (;;) {
            if (abortRequested) {
                lastErrorCode = ECANCELED;
                return 0;
            }
            pollfd p{currentSocket, POLLOUT, 0};
            int r = poll(&p, 1, kWaitSliceMs);
            if (r < 0 && errno != EINTR) {
                lastErrorCode = errno;
                return 0;
            }
            if (r > 0)
                break;
            if (_SkipAbortProc(1)) {
                lastErrorCode = ECANCELED;
                return 0;
            }
        }
    }
    return 1;
}

// Returns with the first bytes that arrive, so *length may come back smaller than the room
// offered; 1 with *length 0 means the peer has closed its side. On failure *length is untouched,
// and *timedOut is set only for a time-out.
int _Transport::platformReceive(unsigned char* buffer, unsigned long* length, unsigned long timeout,
                                signed char* timedOut)
{
    // Time-outs are applied here as well: a silent server must not hold a wait forever.
    std::uint32_t started = clockTicks();
    for (;;) {
        ssize_t n = recv(currentSocket, buffer, *length, 0);
        if (n >= 0) {
            *length = static_cast<unsigned long>(n);
            return 1;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            lastErrorCode = errno;
            return 0;
        }
        for (;;) {
            if (abortRequested) {
                lastErrorCode = ECANCELED;
                return 0;
            }
            int slice = kWaitSliceMs;
            if (timeout != kNoTimeout) {
                // Counted from the start of the call, across retries. Unsigned subtraction stays
                // right when the 32-bit clock wraps: started at 0xFFFFFF00 and now 0x100 give 512.
                std::uint32_t elapsed = clockTicks() - started;
                if (elapsed >= timeout) {
                    if (timedOut)
                        *timedOut = 1;
                    lastErrorCode = ETIMEDOUT;
                    return 0;
                }
                // The last slice is shortened: with a timeout of 1200 and a silent peer the polls
                // last 500, 500 and 200 ms.
                if (timeout - elapsed < static_cast<unsigned long>(slice))
                    slice = static_cast<int>(timeout - elapsed);
            }
            pollfd p{currentSocket, POLLIN, 0};
            int r = poll(&p, 1, slice);
            if (r < 0 && errno != EINTR) {
                lastErrorCode = errno;
                return 0;
            }
            if (r > 0)
                break;
            if (_SkipAbortProc(1)) {
                lastErrorCode = ECANCELED;
                return 0;
            }
        }
    }
}

// *port goes in and out: 0 lets the system choose a free port, and getsockname reads back the
// number really bound, for example 49732. On failure it keeps its old value.
socket_t _Transport::_CreateServer(unsigned short* port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        lastErrorCode = errno;
        return kNoSocket;
    }
    s = notZero(s);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(*port);
    socklen_t size = sizeof local;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 || listen(s, 128) < 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) < 0) {
        lastErrorCode = errno;
        ::close(s);
        return kNoSocket;
    }
    *port = ntohs(local.sin_port);
    return s;
}

socket_t _Transport::_WaitConnectToServer(socket_t listenSocket)
{
    for (;;) {
        if (abortRequested)
            return kNoSocket;
        pollfd p{listenSocket, POLLIN, 0};
        int r = poll(&p, 1, kWaitSliceMs);
        if (r < 0 && errno != EINTR) {
            lastErrorCode = errno;
            return kNoSocket;
        }
        if (r <= 0) {
            if (_SkipAbortProc(1))
                return kNoSocket;
            continue;
        }
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (s < 0) {
            // The peer may give up between poll and accept; that costs this one connection, not
            // the whole wait.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            lastErrorCode = errno;
            return kNoSocket;
        }
        s = notZero(s);
        // An empty list lets every peer in. Entries must be in network byte order, since they are
        // compared with sin_addr as they stand.
        bool allowed = acceptedPeers.empty();
        for (std::uint32_t address : acceptedPeers)
            allowed = allowed || address == peer.sin_addr.s_addr;
        if (!allowed) {
            // Only the server may deliver data; anyone else who found the port is turned away.
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            logEvent(2, 2, std::string("Data connection from ") + text +
                               " refused: not the server");
            ::close(s);
            continue;
        }
        switchOffBrokenPipeSignal(s);
        int flags = fcntl(s, F_GETFL, 0);
        if (flags >= 0)
            fcntl(s, F_SETFL, flags | O_NONBLOCK);
        return s;
    }
}

// The result is in network byte order, as platformConnect() takes it. 0 stands for no socket, no
// connected peer or an address that is not IPv4.
std::uint32_t _Transport::currentPeerAddress() const
{
    if (currentSocket == kNoSocket)
        return 0;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(currentSocket, reinterpret_cast<sockaddr*>(&peer), &size) < 0 ||
        peer.sin_family != AF_INET)
        return 0;
    return peer.sin_addr.s_addr;
}
