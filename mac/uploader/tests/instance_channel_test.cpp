// The one-instance socket: hand-over to the running one, a stale socket, a socket of
// another user, messages that are too large or malformed, and where the socket lives.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "instance_channel.h"

namespace fs = std::filesystem;

namespace {

// What the serving side received, in order.
struct Received {
    // A second channel's claim() occupies the test's thread while the first one receives, so the
    // two sides reach the list from different threads and share this lock.
    std::mutex mutex;
    std::vector<std::vector<std::string>> handOvers;

    // The returned function keeps a pointer to this object. The tests therefore declare Received
    // before the channel that serves with it, so that the channel is destroyed first.
    InstanceChannel::Receiver receiver()
    {
        return [this](const std::vector<std::string>& paths) {
            std::lock_guard<std::mutex> lock(mutex);
            handOvers.push_back(paths);
        };
    }
    // Returns a copy made under the lock, so a caller can compare it without holding anything.
    std::vector<std::vector<std::string>> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return handOvers;
    }
};

sockaddr_un addressOf(const std::string& path)
{
    // Zeroed first, and filled with at most one character less than the array holds, so the path
    // stays null-terminated. A longer path would be cut without notice.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Sends raw bytes; true when the other end answered "accepted".
bool sendRaw(const std::string& path, const std::string& bytes)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = addressOf(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    // A refused message is closed unread; what is not sent then does not matter.
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Ends the sending direction alone. The server then sees the end of a message that is shorter
    // than its header says, while the answer can still come back.
    shutdown(fd, SHUT_WR);
    char reply = 0;
    // A connection closed without an answer gives 0 and an error gives -1; both count as not
    // accepted.
    bool accepted = recv(fd, &reply, 1, 0) == 1 && reply == InstanceChannel::kAccepted;
    close(fd);
    return accepted;
}

// Gives each test a runtime folder of its own, and with it a socket path that no other test or
// running program uses. Channels are locals of the test bodies, so they are gone before TearDown
// removes the folder.
class Instance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so it needs a modifiable string.
        std::string pattern = (fs::temp_directory_path() / "sendalo-instance.XXXXXX").string();
        runtime_ = mkdtemp(pattern.data()); // 0700
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        // Asked for after the variable is set, because the path is derived from the runtime
        // folder.
        path_ = InstanceChannel::socketPath("com.example.Uploader");
    }
    void TearDown() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime_);
    }

    fs::path runtime_;
    std::string path_;
};

} // namespace

TEST_F(Instance, ALaterStartHandsItsPathsToTheRunningOne)
{
    EXPECT_EQ(path_, (runtime_ / "com.example.Uploader.instance").string());
    Received received;
    InstanceChannel first(path_);
    // The paths given to the claim that ends up serving do not come back through its own receiver:
    // the list checked below starts with "/b/two".
    ASSERT_EQ(first.claim({"/a/one"}), InstanceChannel::Claim::Serving) << first.problem();
    first.serve(received.receiver());
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    InstanceChannel second(path_);
    EXPECT_EQ(second.claim({"/b/two", "/b/three words"}), InstanceChannel::Claim::HandedOver);
    InstanceChannel third(path_);
    EXPECT_EQ(third.claim({}), InstanceChannel::Claim::HandedOver); // "come to the front"
    // A claim without paths still arrives as one hand-over, an empty list, so a receiver has to
    // cope with having nothing to open.
    EXPECT_EQ(received.all(), (std::vector<std::vector<std::string>>{{"/b/two", "/b/three words"}, {}}));

    // Another copy (another identifier) is not this one.
    InstanceChannel other(InstanceChannel::socketPath("com.example.Other"));
    EXPECT_EQ(other.claim({"/c"}), InstanceChannel::Claim::Serving);
}

TEST_F(Instance, AStaleSocketIsTakenOverAndTheSocketGoesAtTheEnd)
{
    {
        // What a crashed instance leaves: a socket file nobody listens on.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = addressOf(path_);
        // bind makes the file, and close does not remove it. As listen was not called, a later
        // connect is refused, which is how a stale socket differs from a live one.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    // Outlives the block, so the list can be read after the serving channel has been destroyed.
    Received received;
    {
        InstanceChannel first(path_);
        ASSERT_EQ(first.claim({}), InstanceChannel::Claim::Serving) << first.problem();
        first.serve(received.receiver());
        InstanceChannel second(path_);
        EXPECT_EQ(second.claim({"/x"}), InstanceChannel::Claim::HandedOver);
    }
    EXPECT_EQ(received.all(), (std::vector<std::vector<std::string>>{{"/x"}}));
    // symlink_status does not follow links, so even a dangling link left at the path would fail
    // this.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));

    // Something at the name that is no socket is left alone, and nobody serves.
    fs::create_directory(path_);
    InstanceChannel blocked(path_);
    EXPECT_EQ(blocked.claim({}), InstanceChannel::Claim::Standalone);
    EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(Instance, ARunningOneThatDoesNotTakeThePathsKeepsItsSocket)
{
    // Alive, of this user, but closing without an answer (busy, or another version).
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = addressOf(path_);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Once the socket listens, the system completes connections by itself, so the claim can
    // connect even before the peer thread reaches accept.
    ASSERT_EQ(listen(listener, 4), 0);
    std::thread peer([listener] { close(accept(listener, nullptr, nullptr)); });
    struct stat before {};
    ASSERT_EQ(lstat(path_.c_str(), &before), 0);

    InstanceChannel later(path_);
    // A peer that is alive but gives no answer must not be mistaken for a stale socket, or two
    // instances would serve at once.
    EXPECT_EQ(later.claim({"/z"}), InstanceChannel::Claim::Unanswered);
    EXPECT_FALSE(later.problem().empty());
    peer.join();
    struct stat after {};
    ASSERT_EQ(lstat(path_.c_str(), &after), 0);
    // An unlink followed by a new bind would make a new file; the unchanged inode shows that the
    // peer's socket was left in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    close(listener);
}

TEST_F(Instance, TooLargeOrMalformedMessagesAreDroppedAndServingGoesOn)
{
    Received received;
    InstanceChannel first(path_);
    ASSERT_EQ(first.claim({}), InstanceChannel::Claim::Serving);
    first.serve(received.receiver());

    // Builds a message whose header and body may disagree. The header is the length in four bytes,
    // highest first: 10 becomes 00 00 00 0a.
    auto withLength = [](std::uint32_t length, const std::string& body) {
        std::string header;
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>((length >> shift) & 0xff);
        return header + body;
    };
    // A path is followed by a null byte in the message. The first case has a path of kMaxMessage
    // characters, so its body is one byte over the bound. Strings with a null inside are built
    // with an explicit length, or they would end at it.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"longer than the bound", InstanceChannel::encode({"/" + std::string(InstanceChannel::kMaxMessage - 1, 'p')})},
        {"far longer than the bound", withLength(0xffffffffu, "")},
        {"relative path", InstanceChannel::encode({"relative/name"})},
        {"empty path", InstanceChannel::encode({"/a", ""})},
        {"last path not ended", withLength(3, std::string("/ab"))},
        {"shorter than its length", withLength(10, std::string("/a\0", 3))},
        {"half a header", std::string("\0\0", 2)},
    };
    // sendRaw also returns false when it cannot connect, so these checks alone do not show that
    // the server survived; the accepted messages after them do.
    for (const Case& c : cases)
        EXPECT_FALSE(sendRaw(path_, c.bytes)) << c.what;

    // With its null byte this path fills the bound exactly.
    std::string longest(InstanceChannel::kMaxMessage - 1, 'p');
    longest[0] = '/';
    EXPECT_TRUE(sendRaw(path_, InstanceChannel::encode({longest})));
    InstanceChannel second(path_);
    EXPECT_EQ(second.claim({"/fine"}), InstanceChannel::Claim::HandedOver);
    auto all = received.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], std::vector<std::string>{longest});
    EXPECT_EQ(all[1], std::vector<std::string>{"/fine"});
}

TEST_F(Instance, ASocketOfAnotherUserIsNotGivenThePathsButReplaced)
{
    if (getuid() != 0)
        GTEST_SKIP() << "making a socket of another user needs root";
    // Over "ready" the child says that it listens; over "report" it returns the number of bytes it
    // was sent.
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bound here, then listening as "nobody": its peer credentials are nobody's.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = addressOf(path_);
        // The bind comes first because the folder is open to root alone. The group is changed
        // before the user, since the process may not change it after giving up root.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            setgid(65534) != 0 || setuid(65534) != 0 || listen(fd, 4) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        int connection = accept(fd, nullptr, nullptr);
        std::size_t total = 0;
        char buffer[256];
        // Reads until the other side closes, so the total covers whatever was sent before that.
        for (ssize_t n; (n = read(connection, buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(n);
        std::string count = std::to_string(total);
        (void)!write(report[1], count.data(), count.size());
        _exit(0);
    }
    // With the parent's write ends closed, a child that dies early gives end of file on the reads
    // below instead of blocking them.
    close(ready[1]);
    close(report[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    Received received;
    InstanceChannel first(path_);
    EXPECT_EQ(first.claim({"/secret/plan.pdf"}), InstanceChannel::Claim::Serving);
    // A problem can be reported together with Serving: the claim succeeded, but the reason for
    // replacing the socket is kept.
    EXPECT_NE(first.problem().find("another user"), std::string::npos) << first.problem();
    first.serve(received.receiver());

    char count[32] = {};
    // One byte less than the zeroed buffer is read, so the text stays null-terminated.
    ASSERT_GT(read(report[0], count, sizeof count - 1), 0);
    EXPECT_STREQ(count, "0"); // not one byte went to the other user's program
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(report[0]);

    InstanceChannel second(path_);
    EXPECT_EQ(second.claim({"/y"}), InstanceChannel::Claim::HandedOver);
    EXPECT_EQ(received.all(), (std::vector<std::vector<std::string>>{{"/y"}}));
}

TEST_F(Instance, TheSocketLivesInAPrivateRuntimeFolder)
{
    const std::string fallback = "/tmp/sendalo-" + std::to_string(getuid());
    fs::create_directory(runtime_ / "open");
    fs::permissions(runtime_ / "open", fs::perms(0755));
    struct Case {
        const char* what;
        std::string runtime; // XDG_RUNTIME_DIR; empty: unset
        // The folder runtimeFolder() has to return for this value of the variable.
        std::string folder;
    } cases[] = {
        {"private runtime folder", runtime_.string(), runtime_.string()},
        {"unset", "", fallback},
        {"relative", "run/user", fallback},
        {"readable by others", (runtime_ / "open").string(), fallback},
        {"missing", (runtime_ / "missing").string(), fallback},
    };
    for (const Case& c : cases) {
        if (c.runtime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        EXPECT_EQ(InstanceChannel::runtimeFolder(), c.folder) << c.what;
    }
    struct stat info {};
    // The fallback folder exists by now because the calls above made it or found it. lstat makes
    // sure it is a folder itself and not a link to one.
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // An identifier too long for a socket address gets a short name of its own.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // 120 characters exceed sun_path (108 bytes on Linux, 104 on macOS) even without the folder in
    // front.
    std::string longA = InstanceChannel::socketPath(std::string(120, 'a'));
    std::string longB = InstanceChannel::socketPath(std::string(120, 'b'));
    EXPECT_FALSE(longA.empty());
    // Strictly smaller, which leaves room for the terminating null.
    EXPECT_LT(longA.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_NE(longA, longB);
}
