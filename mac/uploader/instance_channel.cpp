/*
 * Lets a single process serve a socket path and lets later starts pass their file paths to it.
 * claim() settles the role under a file lock: it first acts as a client through handOver(), and
 * when no usable listener is there it clears the name and calls listenHere(). After a Serving
 * result, serve() starts a thread that runs acceptLoop(), which gives each accepted connection to
 * answer(), so the receiver runs on that thread. stop() wakes the loop through a pipe and joins it
 * before the descriptors are closed.
 */
#include "instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A waiting peer must not hold the other end for long: the receiving side serves one
// hand-over at a time.
constexpr int kPeerTimeoutSeconds = 10;

bool isPrivateFolder(const std::string& path)
{
    // lstat does not follow links, so a symbolic link fails S_ISDIR even when its target would
    // pass. Mode 0700 passes the mask; 0750 leaves 050 and fails.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

std::string hashedName(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    // The unsigned type keeps bytes above 127 from being sign-extended, which would disturb the
    // upper bits of the hash.
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The >= leaves room for the closing NUL. A path that is too long is refused, not cut, since a
    // cut name would be a different socket.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void setTimeouts(int fd)
{
    timeval timeout{kPeerTimeoutSeconds, 0};
    // The limit holds for each single recv or send, not for the whole exchange. When it runs out
    // the call fails, and readAll() or writeAll() returns false.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool peerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           length == sizeof peer && peer.uid == getuid();
}

bool readAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        // A stream may deliver less than was asked for, hence the loop. Zero means the peer closed
        // early and counts as failure; a size of 0 succeeds without reading.
        ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE and by default
        // end this process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Holds an fd and closes it.
struct FileDescriptor {
    int fd;
    explicit FileDescriptor(int value) : fd(value) {}
    ~FileDescriptor()
    {
        // A negative value marks a failed call, or a descriptor whose ownership has moved on, as
        // at the end of listenHere().
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

} // namespace

std::string InstanceChannel::runtimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isPrivateFolder(runtime))
        return runtime;
    // A folder of someone else's (made first to catch our socket) is not used.
    std::string fallback = "/tmp/sendalo-" + std::to_string(getuid());
    // An existing folder is normal after an earlier start; isPrivateFolder() below decides whether
    // it can be used.
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(fallback) ? fallback : std::string();
}

std::string InstanceChannel::socketPath(const std::string& applicationID)
{
    std::string folder = runtimeFolder();
    if (folder.empty() || applicationID.empty())
        return {};
    std::string path = folder + "/" + applicationID + ".instance";
    sockaddr_un address{};
    if (path.size() < sizeof address.sun_path)
        return path;
    // The hash has a fixed length and depends only on the ID, so all starts with the same ID and
    // folder arrive at the same name.
    path = folder + "/" + hashedName(applicationID) + ".instance";
    return path.size() < sizeof address.sun_path ? path : std::string();
}

InstanceChannel::InstanceChannel(std::string socketPath) : path_(std::move(socketPath)) {}

InstanceChannel::~InstanceChannel()
{
    // The thread must be joined first, as acceptLoop() polls listener_ until it ends.
    stop();
    if (listener_ >= 0) {
        ::close(listener_);
        // Only our own socket: a later instance may have taken the name since.
        struct stat info {};
        if (lstat(path_.c_str(), &info) == 0 && info.st_dev == socketDevice_ &&
            info.st_ino == socketInode_)
            ::unlink(path_.c_str());
    }
}

std::string InstanceChannel::encode(const std::vector<std::string>& paths)
{
    std::string body;
    for (const auto& path : paths) {
        body += path;
        body += '\0';
    }
    std::uint32_t length = static_cast<std::uint32_t>(body.size());
    std::string message;
    // Highest byte first: a body of 258 bytes gives 0, 0, 1, 2. An empty list gives four zero
    // bytes and no body.
    for (int shift = 24; shift >= 0; shift -= 8)
        message += static_cast<char>((length >> shift) & 0xff);
    return message + body;
}

InstanceChannel::Handover InstanceChannel::handOver(const std::vector<std::string>& paths)
{
    sockaddr_un address{};
    if (!fillAddress(path_, address))
        return Handover::NoListener;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) {
        problem_ = std::string("cannot make a socket: ") + std::strerror(errno);
        return Handover::Unanswered;
    }
    if (connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means there is no file at the name, ECONNREFUSED that nobody listens behind it.
        // After any other error an instance may still be alive, so claim() leaves the socket
        // alone.
        if (errno == ENOENT || errno == ECONNREFUSED)
            return Handover::NoListener;
        problem_ = "cannot reach the running Sendalo at " + path_ + ": " + std::strerror(errno);
        return Handover::Unanswered;
    }
    // The paths are the user's business: never hand them to another user's program.
    if (!peerIsThisUser(socket.fd)) {
        problem_ = "the socket " + path_ + " belongs to another user; it was replaced";
        return Handover::Refused;
    }
    setTimeouts(socket.fd);
    std::string message = encode(paths);
    char reply = 0;
    // Taking off the 4 header bytes leaves the body length, so the limit is the one answer()
    // applies, tested before anything is sent.
    if (message.size() - 4 > kMaxMessage || !writeAll(socket.fd, message.data(), message.size()) ||
        !readAll(socket.fd, &reply, 1) || reply != kAccepted) {
        problem_ = "the running Sendalo did not take the files";
        return Handover::Unanswered;
    }
    return Handover::Taken;
}

bool InstanceChannel::listenHere()
{
    sockaddr_un address{};
    if (!fillAddress(path_, address)) {
        errno = ENAMETOOLONG;
        return false;
    }
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0 || bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    struct stat info {};
    // The mode is set before listen(), so no connection can succeed under the earlier mode. From
    // bind() on the file exists, so later failures remove it and keep errno for claim().
    if (::chmod(path_.c_str(), 0600) != 0 || listen(socket.fd, 16) != 0 ||
        lstat(path_.c_str(), &info) != 0) {
        int error = errno;
        ::unlink(path_.c_str());
        errno = error;
        return false;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        int error = errno;
        ::unlink(path_.c_str());
        errno = error;
        return false;
    }
    // The members change only after the last step that can fail; a false return leaves listener_
    // at -1.
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    socketDevice_ = info.st_dev;
    socketInode_ = info.st_ino;
    listener_ = socket.fd;
    socket.fd = -1;
    return true;
}

InstanceChannel::Claim InstanceChannel::claim(const std::vector<std::string>& paths)
{
    if (path_.empty()) {
        problem_ = "no private runtime folder for the instance socket";
        return Claim::Standalone;
    }
    // Two starts at once must not both find the name free (or stale) and both take it.
    FileDescriptor lock(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The lock lasts until claim() returns, so a second start waits here and then finds the first
    // one listening.
    if (lock.fd < 0 || flock(lock.fd, LOCK_EX) != 0) {
        problem_ = "cannot lock " + path_ + ".lock: " + std::strerror(errno);
        return Claim::Standalone;
    }
    switch (handOver(paths)) {
    case Handover::Taken:
        return Claim::HandedOver;
    case Handover::Unanswered:
        return Claim::Unanswered;
    // Both cases go on to take the name over. After Refused, problem_ keeps its text even if the
    // result is Serving.
    case Handover::Refused:
    case Handover::NoListener:
        break;
    }
    // What is left at the name is a stale socket of ours or one we refused; the folder is
    // private to this user, so anything else there is not ours to remove.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            problem_ = path_ + " is not a socket";
            return Claim::Standalone;
        }
        ::unlink(path_.c_str());
    }
    if (!listenHere()) {
        problem_ = "cannot listen at " + path_ + ": " + std::strerror(errno);
        return Claim::Standalone;
    }
    return Claim::Serving;
}

void InstanceChannel::serve(Receiver receiver)
{
    if (listener_ < 0 || thread_.joinable())
        return;
    // Set before the thread starts, so answer() can read it without a lock.
    receiver_ = std::move(receiver);
    thread_ = std::thread([this] { acceptLoop(); });
}

void InstanceChannel::stop()
{
    if (thread_.joinable()) {
        char wake = 0;
        // One byte is enough: acceptLoop() only tests whether the pipe is readable and never reads
        // it.
        while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void InstanceChannel::acceptLoop()
{
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the listener, so a stop wins over connections that are still waiting.
        if (watched[1].revents)
            return;
        if (watched[0].revents & POLLIN) {
            FileDescriptor connection(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.fd >= 0)
                answer(connection.fd);
        }
    }
}

void InstanceChannel::answer(int connection)
{
    // Leaving without a reply closes the connection, which the sender's handOver() reports as
    // Unanswered.
    if (!peerIsThisUser(connection))
        return;
    setTimeouts(connection);
    unsigned char header[4];
    if (!readAll(connection, reinterpret_cast<char*>(header), sizeof header))
        return;
    std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                           (std::uint32_t(header[2]) << 8) | header[3];
    // Checked before the buffer is allocated, as the length is whatever the peer wrote.
    if (length > kMaxMessage)
        return;
    std::string body(length, '\0');
    if (!readAll(connection, body.data(), body.size()))
        return;
    // This final NUL guarantees that find() below succeeds. For "/a", NUL, "/b", NUL the ends are
    // 2 and 5, and start moves from 0 to 3 to 6, which ends the loop.
    if (!body.empty() && body.back() != '\0')
        return;
    std::vector<std::string> paths;
    for (std::size_t start = 0; start < body.size();) {
        std::size_t end = body.find('\0', start);
        std::string path = body.substr(start, end - start);
        // The sender made its paths absolute: its working folder is not ours.
        if (path.empty() || path[0] != '/')
            return;
        paths.push_back(std::move(path));
        start = end + 1;
    }
    if (receiver_)
        receiver_(paths);
    // Sent after the receiver has returned, so the time it takes counts against the sender's
    // timeout.
    writeAll(connection, &kAccepted, 1);
}
