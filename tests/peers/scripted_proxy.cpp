/*
 * Acts as an HTTP CONNECT proxy whose answers come from a list shared by all connections, one per
 * request head. An answer without a 2xx status goes out as it is, after which the connection ends
 * or waits for another request. A 2xx answer is sent only once the loopback target is connected;
 * then bytes are relayed both ways until both sides finish, one fails or the server stops.
 */
#include "scripted_proxy.h"

#include <cstdlib>

#ifndef _WIN32
#include <sys/select.h>
#endif

namespace sendalo::peers {

namespace {

bool isSuccess(const std::string& response)
{
    // "HTTP/1.1 200 ..."
    size_t space = response.find(' ');
    // Looks only at the first status digit: "HTTP/1.1 407 ..." has '4' there and opens no tunnel.
    return space != std::string::npos && space + 1 < response.size() && response[space + 1] == '2';
}

// "CONNECT host:port HTTP/1.1" -> host, port
bool connectTarget(const std::string& head, std::string& host, uint16_t& port)
{
    if (head.rfind("CONNECT ", 0) != 0)
        return false;
    size_t start = 8;
    size_t end = head.find(' ', start);
    if (end == std::string::npos)
        return false;
    std::string authority = head.substr(start, end - start);
    size_t colon = authority.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = authority.substr(0, colon);
    unsigned long p = std::strtoul(authority.c_str() + colon + 1, nullptr, 10);
    // strtoul gives 0 when no digits follow the colon, so a missing port is rejected along with 0
    // and 65536.
    if (p == 0 || p > 65535)
        return false;
    port = static_cast<uint16_t>(p);
    return true;
}

} // namespace

ScriptedProxy::ScriptedProxy(std::vector<ProxyReply> replies) : replies_(std::move(replies))
{
    // Started last, as serve() takes its answers from replies_.
    startListening();
}

ScriptedProxy::~ScriptedProxy()
{
    stop();
}

std::vector<std::string> ScriptedProxy::heads() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
}

bool ScriptedProxy::waitForHeads(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mu_);
    // Returns at once if enough heads are already there; otherwise serve() wakes it after each new
    // one.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return heads_.size() >= n; });
}

int ScriptedProxy::tunnelCount() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return tunnels_;
}

void ScriptedProxy::serve(socket_t s)
{
    std::string buf;
    for (;;) {
        size_t end;
        size_t searchFrom = 0;
        while ((end = buf.find("\r\n\r\n", searchFrom)) == std::string::npos) {
            // Backs up three bytes because the four-byte terminator may be split between reads:
            // after "...\r\n\r" the next "\n" completes it.
            searchFrom = buf.size() >= 3 ? buf.size() - 3 : 0;
            if (readSome(s, buf, -1) <= 0)
                return;
        }
        std::string head = buf.substr(0, end + 4);
        // Bytes behind the head are either the start of the next request or early tunnel data.
        std::string rest = buf.substr(end + 4);
        // Stays in force once the list is used up; being no 2xx, it never opens a tunnel.
        ProxyReply r{"HTTP/1.1 500 end of script\r\n\r\n", false};
        {
            std::lock_guard<std::mutex> lock(mu_);
            heads_.push_back(head);
            if (next_ < replies_.size())
                r = replies_[next_];
            ++next_;
        }
        cv_.notify_all();

        if (!isSuccess(r.response)) {
            if (!sendAll(s, r.response))
                return;
            if (!r.keepOpen) {
                finishSending(s);
                return;
            }
            // Lets a client retry on the same connection, for example after a 407, with bytes it
            // already sent kept.
            buf = rest;
            continue;
        }

        std::string host;
        uint16_t port = 0;
        socket_t t = kNoSocket;
        if (!connectTarget(head, host, port)) {
            addProblem("not a CONNECT request: " + head.substr(0, head.find('\r')));
        } else if (!isLoopbackHost(host)) {
            // Tests only ever talk to this machine.
            addProblem("refused tunnel target outside loopback: " + host);
        } else {
            // connectTo() takes an IPv4 address, so the name is translated here.
            t = connectTo(host == "localhost" ? "127.0.0.1" : host, port);
            if (!isValidSocket(t))
                addProblem("tunnel target refused: " + host + ":" + std::to_string(port));
        }
        // The scripted success is replaced by a 502, so the client is never told of a tunnel that
        // does not exist.
        if (!isValidSocket(t)) {
            sendAll(s, "HTTP/1.1 502 Bad Gateway\r\n\r\n");
            finishSending(s);
            return;
        }
        track(t);
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++tunnels_;
        }
        // Early bytes must reach the target before relay() forwards later ones, or the stream
        // would be out of order.
        if (sendAll(s, r.response) && (rest.empty() || sendAll(t, rest)))
            relay(s, t);
        release(t);
        return;
    }
}

void ScriptedProxy::relay(socket_t client, socket_t target)
{
    // [0]: client -> target, [1]: target -> client
    socket_t from[2] = {client, target};
    socket_t to[2] = {target, client};
    bool open[2] = {true, true};
    char buf[16384];
    while ((open[0] || open[1]) && !stopping()) {
        fd_set set;
        FD_ZERO(&set);
        socket_t highest = 0;
        for (int i = 0; i < 2; ++i) {
            if (open[i]) {
                FD_SET(from[i], &set);
                if (from[i] > highest)
                    highest = from[i];
            }
        }
        // Set anew on each round because select may change it, as it does the set. The 50 ms limit
        // lets an idle tunnel notice stop().
        timeval tv{0, 50 * 1000};
        if (::select(static_cast<int>(highest) + 1, &set, nullptr, nullptr, &tv) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !FD_ISSET(from[i], &set))
                continue;
            int n = recvSome(from[i], buf, sizeof buf);
            if (n < 0)
                return;
            if (n == 0) {
                open[i] = false;
                // Passes on the end of one direction only: a client that finished sending can
                // still receive the target's answer.
                shutdownSend(to[i]);
                continue;
            }
            // Only client bytes count as received; those that came with the head were already
            // recorded by readSome().
            if (i == 0)
                recordReceived(std::string_view(buf, static_cast<size_t>(n)));
            if (!sendAll(to[i], std::string_view(buf, static_cast<size_t>(n))))
                return;
        }
    }
}

} // namespace sendalo::peers
