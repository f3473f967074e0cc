// Socket helpers and the common server machinery shared by the scripted test peers.
// Blocking sockets and one thread per connection, so the same code runs on Linux
// and, built with mingw-w64, under Wine.
#pragma once

#include "socket_shim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sendalo::peers {

// Generous bound for anything a test waits for: the machines running the tests are
// shared and slow at times, and a wait that ends early only turns into a flaky test.
constexpr int kPeerWaitMs = 30000;

// Starts Winsock once per process on Windows; nothing to do elsewhere.
void ensureSocketsReady();

bool isValidSocket(socket_t s);

// A listening TCP socket on ip:port (port 0 picks an ephemeral one); kNoSocket on failure.
socket_t listenOn(const std::string& ip, uint16_t port = 0, int backlog = 16);
uint16_t localPort(socket_t s);
// Blocking connect to an IPv4 address; kNoSocket on failure.
socket_t connectTo(const std::string& ip, uint16_t port);
// True when s is readable (data, end of stream or a pending connection) within timeoutMs.
bool waitReadable(socket_t s, int timeoutMs);
bool sendAll(socket_t s, std::string_view data);
// Bytes read (> 0), 0 at end of stream, < 0 on error.
int recvSome(socket_t s, char* buf, int len);
void shutdownSend(socket_t s);
void shutdownBoth(socket_t s);

// "h1,h2,h3,h4,p1,p2" for an FTP 227 reply; ipCommas is "127,0,0,1" style.
std::string pasvTuple(const std::string& ipCommas, uint16_t port);
// Parses the argument of "PORT h1,h2,h3,h4,p1,p2" or "EPRT |1|ip|port|".
bool parseActiveAddress(const std::string& arg, std::string& ip, uint16_t& port);
// Parses "227 ... (h1,h2,h3,h4,p1,p2)" style text; ip gets dotted form.
bool parsePasvReply(const std::string& reply, std::string& ip, uint16_t& port);
// 127.x.x.x or "localhost".
bool isLoopbackHost(const std::string& host);

// A plain blocking client for tests: connect, send bytes, read with time-outs.
class PlainClient {
public:
    PlainClient() = default;
    explicit PlainClient(uint16_t port, const std::string& ip = "127.0.0.1");
    ~PlainClient();
    PlainClient(PlainClient&& other) noexcept;
    PlainClient& operator=(PlainClient&& other) noexcept;
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    // Takes ownership of an accepted or connected socket.
    static PlainClient adopt(socket_t s);

    bool connect(uint16_t port, const std::string& ip = "127.0.0.1");
    bool connected() const { return isValidSocket(s_); }
    bool send(std::string_view data);
    // One line including its "\n"; what was read so far (maybe "") on time-out or end of stream.
    std::string readLine(int timeoutMs = kPeerWaitMs);
    // Up to and including delim; what was read so far if it never came.
    std::string readUntil(std::string_view delim, int timeoutMs = kPeerWaitMs);
    std::string readExactly(size_t n, int timeoutMs = kPeerWaitMs);
    std::string readToEnd(int timeoutMs = kPeerWaitMs);
    // FTP/SMTP reply: lines up to the one starting "ddd " (multi-line replies use "ddd-").
    std::string readReply(int timeoutMs = kPeerWaitMs);
    // True once the other side closed (or the connection failed) and all buffered bytes were read.
    bool atEnd(int timeoutMs = kPeerWaitMs);
    void shutdownSend();
    void close();
    socket_t handle() const { return s_; }

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    socket_t s_ = kNoSocket;
    std::string buf_;
    bool ended_ = false;
};

// Accepts connections on 127.0.0.1 and hands each one to serve() on its own thread.
// stop() wakes every blocked wait and joins all threads; derived classes call it first
// in their destructor, because the threads use their members.
class PeerServer {
public:
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;
    virtual ~PeerServer();

    uint16_t port() const { return port_; }
    int connectionCount() const;
    // Every byte received from clients, all connections in arrival order.
    std::string received() const;
    // Things that went wrong on the peer's side (a data connection that never came,
    // an unparsable PORT, a refused tunnel target): a passing test expects none.
    std::vector<std::string> problems() const;
    void stop();

protected:
    PeerServer();
    // Opens the listener and starts accepting; throws std::runtime_error on failure.
    void startListening();
    virtual void serve(socket_t s) = 0;

    bool stopping() const { return stopping_.load(); }
    // Sleeps ms unless stopped first; false when stopped.
    bool pause(int ms);
    void recordReceived(std::string_view bytes);
    void addProblem(std::string text);
    // Waits for and reads some bytes into `into`, checking for stop in between.
    // > 0 bytes read, 0 end of stream, -1 error or stop, -2 time-out.
    int readSome(socket_t s, std::string& into, int timeoutMs, bool record = true);
    // Accepts one connection on listener; kNoSocket on time-out or stop.
    socket_t acceptOne(socket_t listener, int timeoutMs);
    // Sockets registered here are shut down by stop() so that no send stays blocked.
    void track(socket_t s);
    // Unregisters and closes.
    void release(socket_t s);
    // Signals end of stream to the client, then reads what it still sends (briefly) before
    // the caller closes: a close with unread bytes pending resets the connection, and the
    // client may then lose the last reply.
    void finishSending(socket_t s);

    mutable std::mutex mu_;
    mutable std::condition_variable cv_; // notified on stop and on progress that waiters care about

private:
    void acceptLoop();

    std::atomic<bool> stopping_{false};
    socket_t listener_ = kNoSocket;
    uint16_t port_ = 0;
    int connections_ = 0;
    std::string received_;
    std::vector<std::string> problems_;
    std::set<socket_t> live_;
    std::thread acceptThread_;
    std::vector<std::thread> workers_;
    std::mutex stopMu_;
    bool stopped_ = false;
};

// What a scripted step does with the control connection.
enum class Close {
    No,             // keep the connection
    InsteadOfReply, // close without sending the reply
    AfterReply,     // send the reply, then close
};

// A command that did not match the step the script expected next.
struct Mismatch {
    size_t step;          // index of the step that was expected
    std::string expected; // its expect prefix
    std::string received; // the line that arrived instead (without CR LF)
};

// Line-based scripted server. The script is consumed in order across all connections.
// Steps with an empty expect are sent when a connection is accepted, without reading
// (the greeting); the others match the next command line by prefix.
class ScriptedLineServer : public PeerServer {
public:
    // Command lines received, without CR LF, all connections in order.
    std::vector<std::string> commands() const;
    std::vector<Mismatch> mismatches() const;
    // Waits until every step ran; false on time-out.
    bool waitUntilDone(int timeoutMs = kPeerWaitMs) const;

protected:
    struct Conn {
        socket_t s;
        std::string pending; // bytes received but not consumed yet
        bool closed = false;
    };

    explicit ScriptedLineServer(size_t stepCount);
    virtual const std::string& expectOf(size_t step) const = 0;
    // Runs a step; line is the received command ("" for a step that reads none).
    virtual void execute(Conn& c, size_t step, const std::string& line) = 0;
    // A step sent when a connection is accepted.
    virtual bool isConnectStep(size_t step) const { return expectOf(step).empty(); }
    // A step that runs as soon as it is next on a connection, reading no command line.
    virtual bool runsWithoutCommand(size_t) const { return false; }

    void serve(socket_t s) override;
    // False on end of stream, error or stop.
    bool readLine(Conn& c, std::string& line);
    // Appends whatever arrives next to c.pending; false on end of stream, error or stop.
    bool readMore(Conn& c);
    // Sends bytes unless empty; marks the connection closed on failure.
    void send(Conn& c, std::string_view bytes);
    // The common tail of a step: delay, then reply and/or close.
    void reply(Conn& c, std::string_view bytes, int delayMs, bool silent, Close close);

private:
    bool takeStep(bool atConnect, size_t& step);

    size_t stepCount_;
    size_t next_ = 0; // next step to hand out
    size_t done_ = 0; // steps finished
    std::vector<std::string> commands_;
    std::vector<Mismatch> mismatches_;
};

} // namespace sendalo::peers
