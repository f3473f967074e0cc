/*
 * Blocking IPv4 TCP endpoints for tests: socket helpers, a client that buffers what it reads, and
 * a server base with one accept thread and one worker thread per connection. startListening()
 * binds a free loopback port, acceptLoop() hands each socket to serve() on a worker, and release()
 * closes it afterwards. ScriptedLineServer implements serve() as one list of steps shared by its
 * connections. mu_ guards the live sockets, the logs and the script position. Server waits for
 * input run in slices of at most 50 ms, so that stop() is noticed; it shuts down the sockets,
 * joins the threads and then closes the listener.
 */
#include "peer_net.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/select.h>
#endif

namespace sendalo::peers {

namespace {

#ifdef _WIN32
constexpr int kSendFlags = 0;
#else
// A client that vanished must not kill the test process with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// The library uses 0 as "no socket"; on POSIX fd 0 is a real descriptor when standard
// input is closed, so a socket landing there is moved out of the way.
socket_t normalized(socket_t s)
{
#ifdef _WIN32
    if (s == INVALID_SOCKET)
        return kNoSocket;
    return s;
#else
    if (s < 0)
        return kNoSocket;
    if (s == 0) {
        // The duplicate gets the lowest free descriptor from 3 up, clear of the standard streams.
        // The original is closed either way, so a failed duplication loses the socket and yields
        // kNoSocket.
        int moved = ::fcntl(s, F_DUPFD_CLOEXEC, 3);
        ::close(s);
        return moved < 0 ? kNoSocket : moved;
    }
    return s;
#endif
}

socket_t newTcpSocket()
{
#ifdef _WIN32
    return normalized(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
#else
    // Not inherited by servers the fixtures start.
    return normalized(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#endif
}

bool toSockaddr(const std::string& ip, uint16_t port, sockaddr_in& sa)
{
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                    &tail) != 4)
        return false;
    uint32_t host = 0;
    for (unsigned p : parts) {
        if (p > 255)
            return false;
        host = (host << 8) | p;
    }
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(host);
    return true;
}

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline that has passed gives 0, which select() takes as a plain poll; a negative timeout
    // would be an error there.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool parseNumbers(const std::string& text, std::vector<unsigned>& out)
{
    out.clear();
    unsigned value = 0;
    bool inNumber = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            value = value * 10 + static_cast<unsigned>(ch - '0');
            // Checked after each digit, so value never exceeds 655359 and cannot overflow on a
            // long run of digits.
            if (value > 65535)
                return false;
            inNumber = true;
        } else if (ch == ',') {
            // A comma needs a number before it, so "1,,2" is refused. The last number has no comma
            // after it and is added after the loop.
            if (!inNumber)
                return false;
            out.push_back(value);
            value = 0;
            inNumber = false;
        } else if (ch != ' ') {
            return false;
        }
    }
    if (inNumber)
        out.push_back(value);
    return true;
}

} // namespace

void ensureSocketsReady()
{
#ifdef _WIN32
    static std::once_flag once;
    // Winsock must be started before the first socket call of the process, and several threads may
    // get here at once.
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

bool isValidSocket(socket_t s)
{
#ifdef _WIN32
    return s != kNoSocket && s != INVALID_SOCKET;
#else
    return s > 0;
#endif
}

// Port 0 lets the system pick a free port, which localPort() then reports. The caller owns the
// returned socket.
socket_t listenOn(const std::string& ip, uint16_t port, int backlog)
{
    ensureSocketsReady();
    sockaddr_in sa;
    if (!toSockaddr(ip, port, sa))
        return kNoSocket;
    socket_t s = newTcpSocket();
    if (!isValidSocket(s))
        return kNoSocket;
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, backlog) != 0) {
        closeSocketHandle(s);
        return kNoSocket;
    }
    return s;
}

uint16_t localPort(socket_t s)
{
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    // 0 can stand for failure because a bound socket never has port 0.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

socket_t connectTo(const std::string& ip, uint16_t port)
{
    ensureSocketsReady();
    sockaddr_in sa;
    if (!toSockaddr(ip, port, sa))
        return kNoSocket;
    socket_t s = newTcpSocket();
    if (!isValidSocket(s))
        return kNoSocket;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        closeSocketHandle(s);
        return kNoSocket;
    }
    return s;
}

bool waitReadable(socket_t s, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    // 1500 ms becomes 1 s and 500000 microseconds; the microseconds must stay below one million.
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    int n = ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv);
    // End of stream and, on a listener, a waiting connection count as readable too. A timeout and
    // an error both give false.
    return n > 0;
}

bool sendAll(socket_t s, std::string_view data)
{
    while (!data.empty()) {
        // The length is passed as an int, so a larger block goes out in pieces of at most 1 MiB.
        int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
        int n = static_cast<int>(::send(s, data.data(), chunk, kSendFlags));
        if (n < 0) {
#ifndef _WIN32
            if (errno == EINTR)
                continue;
#endif
            return false;
        }
        // send() may take only part of the chunk; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int recvSome(socket_t s, char* buf, int len)
{
    for (;;) {
        int n = static_cast<int>(::recv(s, buf, len, 0));
#ifndef _WIN32
        if (n < 0 && errno == EINTR)
            continue;
#endif
        // Positive is a byte count, 0 the orderly end of the stream, negative an error.
        return n;
    }
}

// Closes one direction only: the other side reads end of stream, while this side can still
// receive.
void shutdownSend(socket_t s)
{
#ifdef _WIN32
    ::shutdown(s, SD_SEND);
#else
    ::shutdown(s, SHUT_WR);
#endif
}

// Wakes a thread that is blocked on the socket but keeps the descriptor reserved, so closing stays
// with its owner.
void shutdownBoth(socket_t s)
{
#ifdef _WIN32
    ::shutdown(s, SD_BOTH);
#else
    ::shutdown(s, SHUT_RDWR);
#endif
}

std::string pasvTuple(const std::string& ipCommas, uint16_t port)
{
    // Port 5282 is 20 * 256 + 162, so "127,0,0,1" becomes "127,0,0,1,20,162". parseActiveAddress()
    // does the reverse.
    return ipCommas + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
}

bool parseActiveAddress(const std::string& arg, std::string& ip, uint16_t& port)
{
    if (!arg.empty() && arg[0] == '|') {
        // EPRT |1|127.0.0.1|5282|
        char d = arg[0];
        std::vector<std::string> fields;
        size_t start = 1;
        for (size_t i = 1; i < arg.size(); ++i) {
            if (arg[i] == d) {
                fields.push_back(arg.substr(start, i - start));
                start = i + 1;
            }
        }
        if (fields.size() != 3 || fields[0] != "1")
            return false;
        sockaddr_in sa;
        unsigned long p = std::strtoul(fields[2].c_str(), nullptr, 10);
        // strtoul gives 0 when there is no number, which is refused together with port 0. sa is a
        // throwaway; the call only checks the address.
        if (p == 0 || p > 65535 || !toSockaddr(fields[1], 0, sa))
            return false;
        ip = fields[1];
        port = static_cast<uint16_t>(p);
        return true;
    }
    std::vector<unsigned> n;
    if (!parseNumbers(arg, n) || n.size() != 6)
        return false;
    // parseNumbers() lets values up to 65535 through, but here each one has to fit a byte.
    for (unsigned v : n)
        if (v > 255)
            return false;
    ip = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
         std::to_string(n[3]);
    port = static_cast<uint16_t>(n[4] * 256 + n[5]);
    return true;
}

bool parsePasvReply(const std::string& reply, std::string& ip, uint16_t& port)
{
    size_t open = reply.find('(');
    size_t close = reply.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos)
        return false;
    // For "227 Entering Passive Mode (127,0,0,1,20,162)" only the part between the brackets is
    // parsed. An extended reply such as "(|||5282|)" fails, because its first field is empty and
    // not "1".
    return parseActiveAddress(reply.substr(open + 1, close - open - 1), ip, port);
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    sockaddr_in sa;
    // The text must be a full numeric address first, so a host name that merely begins with "127."
    // does not pass.
    return toSockaddr(host, 0, sa) && host.rfind("127.", 0) == 0;
}

// ---- PlainClient ----

PlainClient::PlainClient(uint16_t port, const std::string& ip)
{
    connect(port, ip);
}

PlainClient::~PlainClient()
{
    close();
}

PlainClient::PlainClient(PlainClient&& other) noexcept
    : s_(other.s_), buf_(std::move(other.buf_)), ended_(other.ended_)
{
    // Ownership moves with the handle; otherwise both destructors would close the same socket.
    other.s_ = kNoSocket;
}

PlainClient& PlainClient::operator=(PlainClient&& other) noexcept
{
    if (this != &other) {
        // The socket held so far has to be closed before its handle is overwritten, or it would
        // leak.
        close();
        s_ = other.s_;
        buf_ = std::move(other.buf_);
        ended_ = other.ended_;
        other.s_ = kNoSocket;
    }
    return *this;
}

PlainClient PlainClient::adopt(socket_t s)
{
    PlainClient c;
    // The new client owns the socket from here on and closes it, so the caller must not.
    c.s_ = s;
    return c;
}

bool PlainClient::connect(uint16_t port, const std::string& ip)
{
    close();
    s_ = connectTo(ip, port);
    ended_ = false;
    buf_.clear();
    return connected();
}

bool PlainClient::send(std::string_view data)
{
    return connected() && sendAll(s_, data);
}

bool PlainClient::fill(Clock::time_point deadline)
{
    // Makes at most one read and appends it to buf_. False means that nothing was added, be it for
    // a timeout, the end or an error; ended_ tells a timeout from the other two.
    if (!connected() || ended_)
        return false;
    if (!waitReadable(s_, msLeft(deadline)))
        return false;
    char tmp[16384];
    int n = recvSome(s_, tmp, sizeof tmp);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
}

std::string PlainClient::readUntil(std::string_view delim, int timeoutMs)
{
    // One deadline covers the whole call, so a sender that trickles bytes cannot stretch the
    // timeout.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t searchFrom = 0;
    for (;;) {
        size_t pos = buf_.find(delim, searchFrom);
        if (pos != std::string::npos) {
            std::string out = buf_.substr(0, pos + delim.size());
            buf_.erase(0, pos + delim.size());
            return out;
        }
        // Resumes just early enough to find a delimiter split between two reads: with 10 bytes
        // buffered and "\r\n" sought, the search goes on at index 9, where a "\r" may be waiting
        // for its "\n".
        searchFrom = buf_.size() >= delim.size() ? buf_.size() - delim.size() + 1 : 0;
        if (!fill(deadline)) {
            // On a timeout or the end, the caller gets whatever has arrived and the buffer is
            // emptied. A result that lacks the delimiter is the sign of it.
            std::string out;
            out.swap(buf_);
            return out;
        }
    }
}

std::string PlainClient::readLine(int timeoutMs)
{
    return readUntil("\n", timeoutMs);
}

std::string PlainClient::readExactly(size_t n, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buf_.size() < n && fill(deadline)) {
    }
    // Shorter than n if time ran out or the stream ended; bytes beyond n stay buffered for the
    // next read.
    std::string out = buf_.substr(0, std::min(n, buf_.size()));
    buf_.erase(0, out.size());
    return out;
}

std::string PlainClient::readToEnd(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fill(deadline)) {
    }
    std::string out;
    out.swap(buf_);
    return out;
}

std::string PlainClient::readReply(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string first = readLine(msLeft(deadline));
    if (first.size() < 4 || first.back() != '\n' || first[3] != '-')
        return first;
    std::string out = first;
    // A reply that opens with "220-" runs on to the line that starts with "220 ". Lines between
    // them may start with anything else.
    const std::string last = first.substr(0, 3) + " ";
    for (;;) {
        std::string line = readLine(msLeft(deadline));
        out += line;
        // An empty or unfinished line means a timeout or the end, so the part received so far is
        // returned.
        if (line.empty() || line.back() != '\n' || line.rfind(last, 0) == 0)
            return out;
    }
}

bool PlainClient::atEnd(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buf_.empty() && !ended_ && fill(deadline)) {
    }
    // Unread bytes or a mere timeout give false. What fill() read stays in buf_ for the next read
    // call.
    return buf_.empty() && (ended_ || !connected());
}

void PlainClient::shutdownSend()
{
    if (connected())
        sendalo::peers::shutdownSend(s_);
}

void PlainClient::close()
{
    if (connected())
        closeSocketHandle(s_);
    // Makes a second close() harmless. buf_ is kept, so bytes already received can still be read.
    s_ = kNoSocket;
}

// ---- PeerServer ----

PeerServer::PeerServer()
{
    ensureSocketsReady();
}

PeerServer::~PeerServer()
{
    // The derived part of the object is gone by now, and a worker still in serve() would be using
    // it, so a derived class has to call stop() in its own destructor. A repeated call returns at
    // once.
    stop();
}

void PeerServer::startListening()
{
    listener_ = listenOn("127.0.0.1", 0);
    if (!isValidSocket(listener_))
        throw std::runtime_error("test peer: cannot listen on 127.0.0.1, error " +
                                 std::to_string(lastSocketError()));
    port_ = localPort(listener_);
    // Started last, because the thread uses listener_ from its first step.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void PeerServer::acceptLoop()
{
    while (!stopping()) {
        // The listener stays open until this thread has been joined, so the loop ends by looking
        // at the flag at least every 50 ms or so.
        if (!waitReadable(listener_, 50))
            continue;
        socket_t s = normalized(::accept(listener_, nullptr, nullptr));
        if (!isValidSocket(s))
            continue;
        // stop() sets its flag and walks live_ under the same mutex. A new socket is therefore
        // either in live_ for that walk or sees the flag here and is shut down at once; no worker
        // is left waiting on a live connection.
        std::lock_guard<std::mutex> lock(mu_);
        ++connections_;
        live_.insert(s);
        if (stopping())
            shutdownBoth(s);
        workers_.emplace_back([this, s] {
            serve(s);
            release(s);
        });
        cv_.notify_all();
    }
}

void PeerServer::stop()
{
    // Held to the end, so a second caller returns only after the first has finished the whole
    // shutdown.
    std::lock_guard<std::mutex> stopLock(stopMu_);
    if (stopped_)
        return;
    stopped_ = true;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        for (socket_t s : live_)
            shutdownBoth(s);
    }
    // Wakes workers that are waiting in pause(), which would otherwise sleep out their delay
    // before they could be joined.
    cv_.notify_all();
    // Not joinable if startListening() was never called or threw.
    if (acceptThread_.joinable())
        acceptThread_.join();
    // The accept thread was the only one adding workers.
    for (auto& t : workers_)
        t.join();
    workers_.clear();
    if (isValidSocket(listener_))
        closeSocketHandle(listener_);
    listener_ = kNoSocket;
}

int PeerServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}

std::string PeerServer::received() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

std::vector<std::string> PeerServer::problems() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return problems_;
}

bool PeerServer::pause(int ms)
{
    std::unique_lock<std::mutex> lock(mu_);
    // True when the full time has passed, false when the server is stopping. The condition runs
    // with mu_ held, so stopping() must not lock it.
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping(); });
}

void PeerServer::recordReceived(std::string_view bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    received_.append(bytes);
}

void PeerServer::addProblem(std::string text)
{
    std::lock_guard<std::mutex> lock(mu_);
    problems_.push_back(std::move(text));
}

// Returns the byte count, 0 at the end of the stream, -1 on an error or when the server is
// stopping, and -2 on a timeout. A negative timeoutMs waits without limit.
int PeerServer::readSome(socket_t s, std::string& into, int timeoutMs, bool record)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (stopping())
            return -1;
        int slice = 50;
        if (timeoutMs >= 0) {
            int left = msLeft(deadline);
            if (left == 0)
                return -2;
            slice = std::min(slice, left);
        }
        if (!waitReadable(s, slice))
            continue;
        char buf[16384];
        int n = recvSome(s, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            if (record)
                recordReceived(std::string_view(buf, static_cast<size_t>(n)));
            return n;
        }
        return n == 0 ? 0 : -1;
    }
}

socket_t PeerServer::acceptOne(socket_t listener, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stopping()) {
        int left = msLeft(deadline);
        if (left == 0)
            return kNoSocket;
        if (!waitReadable(listener, std::min(50, left)))
            continue;
        socket_t s = normalized(::accept(listener, nullptr, nullptr));
        if (isValidSocket(s)) {
            // From here stop() can shut the socket down. Whoever called acceptOne() has to hand it
            // to release().
            track(s);
            return s;
        }
    }
    return kNoSocket;
}

void PeerServer::track(socket_t s)
{
    std::lock_guard<std::mutex> lock(mu_);
    live_.insert(s);
    if (stopping())
        shutdownBoth(s);
}

void PeerServer::release(socket_t s)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Must come before the close: the system may give a closed descriptor's number to a new
        // connection at once, and this erase would then remove that one's entry.
        live_.erase(s);
    }
    closeSocketHandle(s);
}

void PeerServer::finishSending(socket_t s)
{
    // Closing a socket with unread input can send a reset that destroys replies still on their
    // way. So only sending ends here, and input is read and recorded until the client closes, for
    // one second at most.
    shutdownSend(s);
    std::string sink;
    auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    while (msLeft(deadline) > 0 && readSome(s, sink, msLeft(deadline), true) > 0) {
    }
}

// ---- ScriptedLineServer ----

ScriptedLineServer::ScriptedLineServer(size_t stepCount) : stepCount_(stepCount) {}

std::vector<std::string> ScriptedLineServer::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

std::vector<Mismatch> ScriptedLineServer::mismatches() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return mismatches_;
}

bool ScriptedLineServer::waitUntilDone(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mu_);
    // Looks at done_ and not next_: a step is taken before it runs and counted as done only after
    // it has finished.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return done_ >= stepCount_; });
}

bool ScriptedLineServer::takeStep(bool atConnect, size_t& step)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (next_ >= stepCount_)
        return false;
    // Looks only at the next step, so steps run in script order whichever connection takes them.
    // Testing and advancing under one lock keeps two connections from taking the same step.
    if (atConnect ? !isConnectStep(next_) : !runsWithoutCommand(next_))
        return false;
    step = next_++;
    return true;
}

void ScriptedLineServer::serve(socket_t s)
{
    Conn c{s, {}, false};
    auto run = [&](size_t step, const std::string& line) {
        execute(c, step, line);
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++done_;
        }
        cv_.notify_all();
    };

    size_t step = 0;
    // Steps meant for a new connection, such as a greeting, run before any command is read. A
    // later connection goes on where the shared script stands.
    while (!c.closed && takeStep(true, step))
        run(step, "");

    while (!c.closed && !stopping()) {
        if (takeStep(false, step)) {
            run(step, "");
            continue;
        }
        std::string line;
        if (!readLine(c, line))
            break;
        // The choice is made under the lock and carried out after it, because run() locks mu_
        // again and sending may block.
        enum { Run, Unexpected, End } what;
        {
            std::lock_guard<std::mutex> lock(mu_);
            commands_.push_back(line);
            if (next_ >= stepCount_) {
                what = End;
            } else if (!isConnectStep(next_) && !runsWithoutCommand(next_) &&
                       line.rfind(expectOf(next_), 0) == 0) {
                // The expected text has to match only the start of the line, so "USER" accepts
                // "USER anna".
                what = Run;
                step = next_++;
            } else {
                // next_ stays where it is, so the expected command can still come and the script
                // goes on.
                mismatches_.push_back({next_, expectOf(next_), line});
                what = Unexpected;
            }
        }
        if (what == Run)
            run(step, line);
        else
            send(c, what == End ? "500 end of script\r\n" : "500 unexpected\r\n");
    }
    if (c.closed && !stopping())
        finishSending(c.s);
}

bool ScriptedLineServer::readMore(Conn& c)
{
    if (c.closed)
        return false;
    // Waits without a time limit; data, the client's end, an error or stop() ends it.
    if (readSome(c.s, c.pending, -1) > 0)
        return true;
    c.closed = true;
    return false;
}

bool ScriptedLineServer::readLine(Conn& c, std::string& line)
{
    size_t searchFrom = 0;
    for (;;) {
        size_t pos = c.pending.find('\n', searchFrom);
        if (pos != std::string::npos) {
            line = c.pending.substr(0, pos);
            // Further commands that came in the same read stay in pending and are answered in
            // turn.
            c.pending.erase(0, pos + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        searchFrom = c.pending.size();
        if (!readMore(c))
            return false;
    }
}

void ScriptedLineServer::send(Conn& c, std::string_view bytes)
{
    if (bytes.empty() || c.closed)
        return;
    if (!sendAll(c.s, bytes))
        c.closed = true;
}

void ScriptedLineServer::reply(Conn& c, std::string_view bytes, int delayMs, bool silent,
                               Close close)
{
    // An interrupted delay means that the server is stopping, so the reply is dropped and the
    // connection marked as closed.
    if (delayMs > 0 && !pause(delayMs)) {
        c.closed = true;
        return;
    }
    // A silent step sends nothing but still obeys its close setting below.
    if (close != Close::InsteadOfReply && !silent)
        send(c, bytes);
    if (close != Close::No) {
        // The client sees end of stream at once; serve() drains and closes after the step
        // is counted as done.
        shutdownSend(c.s);
        c.closed = true;
    }
}

} // namespace sendalo::peers
