// One Sendalo with windows per user and bundle identifier. The first one listens on a local
// socket in the user's runtime folder; a later start hands its files to it over that socket
// and ends, so that only one process owns (and saves) the user's settings.
//
// The socket lives in $XDG_RUNTIME_DIR when that is a private folder of this user, else in
// /tmp/sendalo-<uid> (made private). Both ends check that the other is the same user
// (SO_PEERCRED), and a message is bounded in size.
//
// Message: 4 bytes of length (big-endian), then the absolute paths, each ended by a NUL
// byte. The answer is one byte, kAccepted, once the paths were taken.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

class InstanceChannel {
public:
    // What a later start handed over (possibly nothing: "come to the front"). Called on the
    // channel's own thread.
    using Receiver = std::function<void(const std::vector<std::string>& paths)>;

    static constexpr std::size_t kMaxMessage = 1 << 20;
    static constexpr char kAccepted = 'A';

    // The folder for the socket; empty when no private folder can be had.
    static std::string runtimeFolder();
    // "<runtime folder>/<applicationID>.instance"; a hashed name when the path would not fit a
    // socket address; empty without a runtime folder.
    static std::string socketPath(const std::string& applicationID);

    enum class Claim {
        Serving,    // this process is the one: it listens (start with serve)
        HandedOver, // a running one took the paths: end now
        Unanswered, // a running one did not take them (problem() says why)
        Standalone, // no socket can be had here (problem() says why): run on its own
    };

    explicit InstanceChannel(std::string socketPath);
    ~InstanceChannel(); // stops serving and removes the socket it made
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Hands `paths` (absolute) to a running instance, or, when none answers at the socket
    // (no socket, a stale one, one of another user), takes the socket over.
    Claim claim(const std::vector<std::string>& paths);
    // Accepts hand-overs on a thread of its own until stop(); connections that arrived since
    // claim() wait in the socket's queue.
    void serve(Receiver receiver);
    void stop();

    const std::string& problem() const { return problem_; }
    const std::string& path() const { return path_; }

    // The message for `paths`.
    static std::string encode(const std::vector<std::string>& paths);

private:
    enum class Handover { Taken, NoListener, Refused, Unanswered };
    Handover handOver(const std::vector<std::string>& paths);
    bool listenHere();
    void acceptLoop();
    void answer(int connection);

    std::string path_;
    std::string problem_;
    int listener_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1; // stop() wakes the accepting thread
    Receiver receiver_;
    std::thread thread_;
    dev_t socketDevice_ = 0; // the socket file we made, so we only remove our own
    ino_t socketInode_ = 0;
};
