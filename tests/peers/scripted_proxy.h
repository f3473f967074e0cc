// An HTTP CONNECT proxy that answers from a table, for tests of a client's proxy support.
//
//   ScriptedProxy proxy({
//       {"HTTP/1.1 407 Proxy Authentication Required\r\n"
//        "Proxy-Authenticate: Basic realm=\"t\"\r\n\r\n"},
//       {"HTTP/1.1 200 Connection established\r\n\r\n"},
//   });
#pragma once

#include "peer_net.h"

#include <string>
#include <vector>

namespace sendalo::peers {

struct ProxyReply {
    // Raw bytes sent back. A 2xx status opens the tunnel to the CONNECT target after
    // they are sent; anything else is sent and the connection closed.
    std::string response{};
    // For a non-2xx reply: keep the connection and read the next request head on it.
    bool keepOpen = false;
};

// Request heads take the replies in order, across connections. Past the table, heads get
// "HTTP/1.1 500 end of script". A tunnel is made only to a loopback target (127.x or
// localhost); another target, or one that refuses, gets "502 Bad Gateway" and a problem().
// The tunnel relays both ways and passes on a half-close, ending when both sides closed.
// received() holds the heads and every byte the clients sent into tunnels.
class ScriptedProxy : public PeerServer {
public:
    explicit ScriptedProxy(std::vector<ProxyReply> replies);
    ~ScriptedProxy() override;

    // Every request head received (up to and including the empty line), in order.
    std::vector<std::string> heads() const;
    // Waits until n heads arrived; false on time-out.
    bool waitForHeads(size_t n, int timeoutMs = kPeerWaitMs) const;
    // Tunnels opened to a target.
    int tunnelCount() const;

protected:
    void serve(socket_t s) override;

private:
    void relay(socket_t client, socket_t target);

    const std::vector<ProxyReply> replies_;
    size_t next_ = 0;                // guarded by mu_
    std::vector<std::string> heads_; // guarded by mu_
    int tunnels_ = 0;                // guarded by mu_
};

} // namespace sendalo::peers
