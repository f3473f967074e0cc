// Winsock 2.2: overlapped sockets. Every wait watches the abort event beside the
// I/O event, so Abort() from another thread ends it at once, and wakes at least
// every 0.5 s to ask the abort hook, as the POSIX half does.
#include "transport.h"

#include <string>

namespace {

constexpr DWORD kWaitSliceMs = 500;

enum class Wake { ready, aborted, timedOut, failed };

// Waits until `event` is signalled, `timeout` ms have passed (kNoTimeout: never) or the
// owner agrees to abort. An abort the owner declines stays signalled (manual reset):
// waiting on it again would spin, so it is left out until AbortReset() clears it.
Wake waitWithAbort(_Transport& owner, HANDLE event, unsigned long timeout, int* error)
{
    const ULONGLONG started = GetTickCount64();
    bool abortDeclined = false;
    for (;;) {
        DWORD remaining = INFINITE;
        if (timeout != _Transport::kNoTimeout) {
            ULONGLONG elapsed = GetTickCount64() - started;
            remaining = elapsed >= timeout ? 0 : static_cast<DWORD>(timeout - elapsed);
        }
        DWORD slice = remaining < kWaitSliceMs ? remaining : kWaitSliceMs;
        if (abortDeclined && WaitForSingleObject(owner.abortEvent, 0) != WAIT_OBJECT_0)
            abortDeclined = false;

        DWORD r;
        if (abortDeclined) {
            r = WaitForSingleObject(event, slice);
            if (r == WAIT_OBJECT_0)
                r = WAIT_OBJECT_0 + 1;
        } else {
            HANDLE handles[2] = {owner.abortEvent, event};
            r = WaitForMultipleObjects(2, handles, FALSE, slice);
        }

        if (r == WAIT_OBJECT_0 + 1)
            return Wake::ready;
        if (r == WAIT_OBJECT_0) {
            if (owner._SkipAbortProc(1))
                return Wake::aborted;
            abortDeclined = true;
            continue;
        }
        if (r != WAIT_TIMEOUT) {
            *error = static_cast<int>(GetLastError());
            return Wake::failed;
        }
        if (remaining != INFINITE && slice == remaining)
            return Wake::timedOut;
        if (owner._SkipAbortProc(1))
            return Wake::aborted;
    }
}

// Waits for an overlapped operation on `s`. An operation that is given up is cancelled
// and waited for, because the system writes into its buffer and OVERLAPPED until it
// ends. Returns 1 with *bytes set, or 0 with *error set.
int finishOverlapped(_Transport& owner, SOCKET s, WSAOVERLAPPED* overlapped, unsigned long timeout,
                     DWORD* bytes, int* error, signed char* timedOut)
{
    DWORD flags = 0;
    Wake wake = waitWithAbort(owner, overlapped->hEvent, timeout, error);
    if (wake == Wake::ready) {
        if (WSAGetOverlappedResult(s, overlapped, bytes, FALSE, &flags))
            return 1;
        *error = WSAGetLastError();
        return 0;
    }
    CancelIoEx(reinterpret_cast<HANDLE>(s), overlapped);
    bool completed = WSAGetOverlappedResult(s, overlapped, bytes, TRUE, &flags) != FALSE;
    if (wake == Wake::timedOut) {
        // Data that arrived while the time ran out is kept rather than lost.
        if (completed)
            return 1;
        if (timedOut)
            *timedOut = 1;
        *error = WSAETIMEDOUT;
    } else if (wake == Wake::aborted) {
        *error = WSA_OPERATION_ABORTED;
    }
    return 0;
}

// An overlapped IPv4 stream socket that child processes do not inherit.
SOCKET newStreamSocket()
{
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) // Windows 7 before SP1
        s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    return s;
}

std::string dottedAddress(const in_addr& address)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

} // namespace

_Transport::_Transport()
{
    abortEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sendEvent = WSACreateEvent();
    receiveEvent = WSACreateEvent();
    _Activate();
}

_Transport::~_Transport()
{
    _DisconnectFromServer();
    _Deactivate();
    for (HANDLE* event : {&abortEvent, &sendEvent, &receiveEvent}) {
        if (*event)
            CloseHandle(*event);
        *event = nullptr;
    }
}

int _Transport::_Activate()
{
    WSADATA data{};
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
        lastErrorCode = rc;
        return 0;
    }
    // The start-up stays counted even with an older version, so _Deactivate() balances it.
    return data.wVersion == MAKEWORD(2, 2);
}

void _Transport::_Deactivate() { WSACleanup(); }

void _Transport::Abort()
{
    abortRequested = true;
    SetEvent(abortEvent);
}

void _Transport::AbortReset()
{
    abortRequested = false;
    ResetEvent(abortEvent);
}

void _Transport::_CloseSocket(socket_t* socket)
{
    if (*socket == kNoSocket)
        return;
    forgetInput(*socket);
    shutdown(*socket, SD_BOTH);
    closesocket(*socket);
    *socket = kNoSocket;
}

// Overlapped I/O takes the place of non-blocking sockets here.
void _Transport::_SetNonBlockingSockets() {}

socket_t _Transport::platformConnect(std::uint32_t address, unsigned short port)
{
    // Send and receive buffers are left to the system: a fixed size switches off its
    // automatic tuning and caps throughput on any path with delay.
    SOCKET s = newStreamSocket();
    if (s == INVALID_SOCKET) {
        lastErrorCode = WSAGetLastError();
        return kNoSocket;
    }
    WSAEVENT connected = WSACreateEvent();
    if (connected == WSA_INVALID_EVENT) {
        lastErrorCode = WSAGetLastError();
        closesocket(s);
        return kNoSocket;
    }
    // Connecting under event selection (non-blocking), so that waiting for a slow host
    // also notices an abort; the socket is made blocking again afterwards.
    int error = 0;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (WSAEventSelect(s, connected, FD_CONNECT) == SOCKET_ERROR)
        error = WSAGetLastError();
    else if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR)
        error = WSAGetLastError();
    while (error == WSAEWOULDBLOCK) {
        error = 0;
        Wake wake = waitWithAbort(*this, connected, kNoTimeout, &error);
        if (wake == Wake::aborted)
            error = WSA_OPERATION_ABORTED;
        if (wake != Wake::ready)
            break;
        WSANETWORKEVENTS events{};
        if (WSAEnumNetworkEvents(s, connected, &events) == SOCKET_ERROR)
            error = WSAGetLastError();
        else if (events.lNetworkEvents & FD_CONNECT)
            error = events.iErrorCode[FD_CONNECT_BIT];
        else
            error = WSAEWOULDBLOCK; // woken without a result: wait again
    }
    WSAEventSelect(s, nullptr, 0);
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    WSACloseEvent(connected);
    if (error != 0) {
        lastErrorCode = error;
        closesocket(s);
        return kNoSocket;
    }
    return s;
}

int _Transport::platformSend(const unsigned char* data, unsigned long length)
{
    while (length > 0) {
        WSABUF buffer{length, reinterpret_cast<char*>(const_cast<unsigned char*>(data))};
        WSAOVERLAPPED overlapped{};
        overlapped.hEvent = sendEvent;
        WSAResetEvent(sendEvent);
        DWORD sent = 0;
        if (WSASend(currentSocket, &buffer, 1, &sent, 0, &overlapped, nullptr) == SOCKET_ERROR) {
            int error = WSAGetLastError();
            if (error != WSA_IO_PENDING) {
                lastErrorCode = error;
                return 0;
            }
        }
        // An immediate completion signals the event too, so one path serves both.
        int error = 0;
        if (!finishOverlapped(*this, currentSocket, &overlapped, kNoTimeout, &sent, &error,
                              nullptr)) {
            lastErrorCode = error;
            return 0;
        }
        if (sent == 0) { // nothing moved: looping again would never end
            lastErrorCode = WSAECONNRESET;
            return 0;
        }
        data += sent;
        length -= sent;
    }
    return 1;
}

int _Transport::platformReceive(unsigned char* buffer, unsigned long* length, unsigned long timeout,
                                signed char* timedOut)
{
    WSABUF slot{*length, reinterpret_cast<char*>(buffer)};
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = receiveEvent;
    WSAResetEvent(receiveEvent);
    DWORD received = 0;
    DWORD flags = 0;
    if (WSARecv(currentSocket, &slot, 1, &received, &flags, &overlapped, nullptr) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSA_IO_PENDING) {
            lastErrorCode = error;
            return 0;
        }
    }
    int error = 0;
    if (!finishOverlapped(*this, currentSocket, &overlapped, timeout, &received, &error,
                          timedOut)) {
        lastErrorCode = error;
        return 0;
    }
    *length = received;
    return 1;
}

socket_t _Transport::_CreateServer(unsigned short* port)
{
    SOCKET s = newStreamSocket();
    if (s == INVALID_SOCKET) {
        lastErrorCode = WSAGetLastError();
        return kNoSocket;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(*port);
    int size = sizeof local;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
        listen(s, SOMAXCONN) == SOCKET_ERROR ||
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == SOCKET_ERROR) {
        lastErrorCode = WSAGetLastError();
        closesocket(s);
        return kNoSocket;
    }
    *port = ntohs(local.sin_port);
    return s;
}

socket_t _Transport::_WaitConnectToServer(socket_t listenSocket)
{
    WSAEVENT acceptEvent = WSACreateEvent();
    if (acceptEvent == WSA_INVALID_EVENT) {
        lastErrorCode = WSAGetLastError();
        return kNoSocket;
    }
    // Event selection also makes the listening socket non-blocking, so accept() below
    // only takes a connection that is already there.
    if (WSAEventSelect(listenSocket, acceptEvent, FD_ACCEPT) == SOCKET_ERROR) {
        lastErrorCode = WSAGetLastError();
        WSACloseEvent(acceptEvent);
        return kNoSocket;
    }

    SOCKET result = kNoSocket;
    for (;;) {
        sockaddr_in peer{};
        int size = sizeof peer;
        SOCKET s = accept(listenSocket, reinterpret_cast<sockaddr*>(&peer), &size);
        if (s == INVALID_SOCKET) {
            int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) {
                lastErrorCode = error;
                break;
            }
            Wake wake = waitWithAbort(*this, acceptEvent, kNoTimeout, &error);
            if (wake != Wake::ready) {
                lastErrorCode = wake == Wake::failed ? error : WSA_OPERATION_ABORTED;
                break;
            }
            WSANETWORKEVENTS events{};
            WSAEnumNetworkEvents(listenSocket, acceptEvent, &events); // resets the event
            continue;
        }
        // The accepted socket inherits the event selection and with it non-blocking mode;
        // overlapped I/O on it should behave as on a connected socket.
        WSAEventSelect(s, nullptr, 0);
        u_long blocking = 0;
        ioctlsocket(s, FIONBIO, &blocking);

        bool allowed = acceptedPeers.empty();
        for (std::uint32_t address : acceptedPeers)
            allowed = allowed || address == peer.sin_addr.s_addr;
        if (!allowed) {
            // Only the server may deliver data; anyone else who found the port is turned away.
            _v_doSetLog(2, 2,
                        ("Data connection from " + dottedAddress(peer.sin_addr) +
                         " refused: not the server")
                            .c_str(),
                        nullptr);
            _CloseSocket(&s);
            continue;
        }
        result = s;
        break;
    }

    WSAEventSelect(listenSocket, nullptr, 0);
    u_long blocking = 0;
    ioctlsocket(listenSocket, FIONBIO, &blocking);
    WSACloseEvent(acceptEvent);
    return result;
}

std::uint32_t _Transport::currentPeerAddress() const
{
    if (currentSocket == kNoSocket)
        return 0;
    sockaddr_in peer{};
    int size = sizeof peer;
    if (getpeername(currentSocket, reinterpret_cast<sockaddr*>(&peer), &size) == SOCKET_ERROR ||
        peer.sin_family != AF_INET)
        return 0;
    return peer.sin_addr.s_addr;
}
