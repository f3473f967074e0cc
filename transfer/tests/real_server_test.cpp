// Uploads to real FTP servers on loopback, directly and through a real proxy, and a
// real mail delivery; every byte is compared on the server's disk.
#include "real_servers.h"
#include "send_mail.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using transfer_test::Client;
using transfer_test::patternBytes;
using transfer_test::readFile;

namespace {

// Uploads files through the client to FTP servers, an HTTP proxy and a mail server that really
// run, then compares what arrived with what was sent. The FTP tests run once for each pair of
// server and transfer mode: AnyFtpServer hides which server it is, clientFor makes a matching
// client, and the result is read from the server's root folder instead of being fetched back over
// FTP. A test asks for the skip reason before it starts a server, so a machine that lacks one
// skips the test. The sample tree is built once and shared, so tests must leave it unchanged.
enum class ServerKind { Pyftpdlib, Proftpd };

// Holds exactly one of the two servers for its whole life. The accessors test `py` and otherwise
// use `pro` unchecked, so a third kind would need a change in each of them.
struct AnyFtpServer {
    explicit AnyFtpServer(ServerKind kind)
    {
        if (kind == ServerKind::Pyftpdlib)
            py = std::make_unique<PyFtpdServer>();
        else
            pro = std::make_unique<ProftpdServer>();
    }
    // Static, so that it can be asked before a server is constructed.
    static std::string skipReason(ServerKind kind)
    {
        return kind == ServerKind::Pyftpdlib ? PyFtpdServer::skipReason()
                                             : ProftpdServer::skipReason();
    }
    uint16_t port() const { return py ? py->port() : pro->port(); }
    std::string root() const { return py ? py->root() : pro->root(); }
    std::string user() const { return py ? py->user() : pro->user(); }
    std::string password() const { return py ? py->password() : pro->password(); }
    std::string log() const { return py ? py->log() : pro->log(); }

    std::unique_ptr<PyFtpdServer> py;
    std::unique_ptr<ProftpdServer> pro;
};

// Takes the login from the server, so both kinds work without further setup. The client is not
// connected yet; the caller still has to log in.
std::unique_ptr<Client> clientFor(const AnyFtpServer& server, bool active)
{
    auto c = std::make_unique<Client>(server.port(), "", active, server.user().c_str(),
                                      server.password().c_str());
    // Real servers take their time on a busy machine; keep the library's own waits.
    c->ftp.engine().transferReplyTimeout = 60000;
    c->ftp.engine().probeLineTimeout = 7000;
    c->ftp.engine().greetingTimeout = 60000;
    return c;
}

// Uploads a local folder tree below `remoteParent` the way the uploaders do.
bool uploadTree(FTPTransport& ftp, const fs::path& local, const std::string& remoteParent)
{
    // The folder's own name becomes the remote name, so `local` must not end in a separator:
    // "a/tree" gives "tree", but "a/tree/" gives an empty name.
    std::string name = local.filename().string();
    // MakeDir needs somewhere to put this, but the value is not used; only the return value
    // decides whether to go on.
    signed char created = 0;
    if (!ftp.MakeDir(name.c_str(), remoteParent.c_str(), &created))
        return false;
    // Avoids a double slash when the parent is the root: "/" gives "/tree", and "/home/joe" gives
    // "/home/joe/tree".
    std::string remote = remoteParent + (remoteParent.ends_with('/') ? "" : "/") + name;
    // Lists one level only, in no defined order; deeper levels come from the recursive call, which
    // creates its folder before it sends anything into it.
    for (const auto& entry : fs::directory_iterator(local)) {
        bool ok = entry.is_directory()
                      ? uploadTree(ftp, entry.path(), remote)
                      : ftp.SendFile(entry.path().filename().string().c_str(), remote.c_str(),
                                     entry.path().filename().string().c_str(),
                                     local.string().c_str(), nullptr, 0, false, nullptr);
        // The first failure ends the whole upload, because each level passes the false on to its
        // caller.
        if (!ok)
            return false;
    }
    return true;
}

// Walks the local side and looks up the counterpart of each entry, so it shows that everything
// sent has arrived; it does not look for extra entries on the server.
void expectSameTree(const fs::path& local, const fs::path& remote)
{
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(local)) {
        fs::path there = remote / fs::relative(entry.path(), local);
        if (entry.is_directory()) {
            EXPECT_TRUE(fs::is_directory(there)) << there;
            continue;
        }
        ++files;
        // Stops here when the file is absent, since file_size below would throw. An ASSERT leaves
        // only this function, not the test that called it.
        ASSERT_TRUE(fs::exists(there)) << there;
        EXPECT_EQ(fs::file_size(there), entry.file_size()) << there;
        // Compared inside EXPECT_TRUE so that a difference does not print up to 50 MiB of content.
        EXPECT_TRUE(readFile(there) == readFile(entry.path())) << there << " differs";
    }
    // Keeps an empty or partial walk from passing unnoticed. The number has to follow the files
    // written by sampleTree.
    EXPECT_EQ(files, 4u);
}

// 0 B, 1 B, 1 MiB and 50 MiB, two folders deep.
const transfer_test::TempDir& sampleTree()
{
    // Static, so the parameterized runs share one folder and the 50 MiB are generated just once.
    static transfer_test::TempDir dir;
    static bool made = false;
    if (!made) {
        dir.write("tree/empty.txt", "");
        dir.write("tree/one.txt", "1");
        dir.write("tree/sub/mid.bin", patternBytes(1 << 20, 2));
        // The space in the name also checks that commands and listing lines keep such a name
        // whole.
        dir.write("tree/sub/deeper/big name.bin", patternBytes(50 << 20, 3));
        made = true;
    }
    return dir;
}

struct ServerAndMode {
    ServerKind kind;
    bool active;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ServerAndMode. Without it a failure would show the raw bytes of the parameter.
void PrintTo(const ServerAndMode& p, std::ostream* os)
{
    *os << (p.kind == ServerKind::Pyftpdlib ? "pyftpdlib" : "proftpd")
        << (p.active ? ", active" : ", passive");
}

class RealFtp : public ::testing::TestWithParam<ServerAndMode> {};

} // namespace

TEST_P(RealFtp, UploadsAFolderTreeByteForByte)
{
    auto [kind, active] = GetParam();
    if (auto why = AnyFtpServer::skipReason(kind); !why.empty())
        GTEST_SKIP() << why;
    AnyFtpServer server(kind);
    auto c = clientFor(server, active);
    ASSERT_TRUE(c->login()) << c->log.all() << server.log();
    // Asked from the server after login, because the start directory need not be "/".
    std::string home = c->ftp.GetCurrentServerPath();
    ASSERT_TRUE(uploadTree(c->ftp, sampleTree().path() / "tree", home)) << c->log.all();
    // The configured mode worked by itself: no fall-back switched it.
    EXPECT_EQ(c->ftp.engine().activeMode, active);
    expectSameTree(sampleTree().path() / "tree", fs::path(server.root()) / "tree");

    // What the server lists is what was sent.
    std::list<_FILEINFO> listing;
    ASSERT_TRUE(c->ftp.GetFileList((home + (home.ends_with('/') ? "" : "/") + "tree/sub/deeper").c_str(),
                                   listing));
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing.front().name, "big name.bin");
    EXPECT_EQ(listing.front().size, 50u << 20);
    EXPECT_TRUE(c->ftp.CheckFile("big name.bin", c->ftp.engine().currentDirectory.c_str()));
}

TEST_P(RealFtp, ResumesAFileCutInHalfWithAppe)
{
    auto [kind, active] = GetParam();
    if (auto why = AnyFtpServer::skipReason(kind); !why.empty())
        GTEST_SKIP() << why;
    AnyFtpServer server(kind);
    transfer_test::TempDir local;
    // 3145745 bytes, an odd number, so the halves differ: 1572872 bytes go up first and 1572873
    // remain.
    const std::string content = patternBytes(3 * 1024 * 1024 + 17, 9);
    local.write("whole/data.bin", content);
    // Both files have the same name in different folders, so the second SendFile continues the
    // remote file of the first.
    local.write("half/data.bin", content.substr(0, content.size() / 2));

    auto c = clientFor(server, active);
    ASSERT_TRUE(c->login()) << c->log.all() << server.log();
    std::string home = c->ftp.GetCurrentServerPath();
    ASSERT_TRUE(c->ftp.SendFile("data.bin", home.c_str(), "data.bin",
                                (local.path() / "half").string().c_str(), nullptr, 0, false,
                                nullptr));
    // The size already on the server, from its listing, is where the upload goes on.
    std::list<_FILEINFO> listing;
    ASSERT_TRUE(c->ftp.GetFileList(home.c_str(), listing));
    ASSERT_EQ(listing.size(), 1u);
    // Taken from the listing, not from the local size, as a resuming uploader would do; the
    // single-entry check above makes front() valid.
    unsigned long offset = listing.front().size;
    EXPECT_EQ(offset, content.size() / 2);
    ASSERT_TRUE(c->ftp.SendFile("data.bin", home.c_str(), "data.bin",
                                (local.path() / "whole").string().c_str(), nullptr, offset, false,
                                nullptr))
        << c->log.all();
    // The whole content is compared: starting again from byte 0, or at a wrong offset, would give
    // a different file.
    EXPECT_TRUE(readFile(fs::path(server.root()) / "data.bin") == content);

    // And it goes away again.
    EXPECT_TRUE(c->ftp.DeleteFile("data.bin", home.c_str()));
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "data.bin"));
}

// Both servers in both modes, four runs per test. The name function is needed because GoogleTest
// allows only letters, digits and underscores in these names, which the PrintTo text with its
// comma and space does not meet.
INSTANTIATE_TEST_SUITE_P(Servers, RealFtp,
                         ::testing::Values(ServerAndMode{ServerKind::Pyftpdlib, false},
                                           ServerAndMode{ServerKind::Pyftpdlib, true},
                                           ServerAndMode{ServerKind::Proftpd, false},
                                           ServerAndMode{ServerKind::Proftpd, true}),
                         [](const auto& info) {
                             return std::string(info.param.kind == ServerKind::Pyftpdlib
                                                    ? "pyftpdlib"
                                                    : "proftpd") +
                                    (info.param.active ? "Active" : "Passive");
                         });

namespace {

// Filled by the callback below and never emptied by it, so it has to be cleared before each
// attempt.
std::vector<unsigned long> proxyStatuses;
void recordProxyStatus(unsigned long* status) { proxyStatuses.push_back(*status); }

} // namespace

TEST(RealProxy, UploadThroughTinyproxy)
{
    if (auto why = TinyproxyServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    if (auto why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    PyFtpdServer ftpServer;
    TinyproxyServer proxy(Account{"proxyuser", "proxy-Secret1"});
    transfer_test::TempDir local;
    const std::string content = patternBytes(2 * 1024 * 1024, 5);
    local.write("via-proxy.bin", content);

    // Builds a fresh client for each attempt, so nothing carries over from the refused one. It
    // captures by reference and is used only while both servers are alive.
    auto viaProxy = [&](const char* login, const char* password) {
        auto c = std::make_unique<Client>(ftpServer.port(), "", false, ftpServer.user().c_str(),
                                          ftpServer.password().c_str());
        c->ftp.SetIsProxyEnabled(true);
        c->ftp.SetProxyHostName("127.0.0.1");
        c->ftp.SetProxyPort(std::to_string(proxy.port()).c_str());
        c->ftp.SetProxyLogin(login);
        c->ftp.SetProxyPassword(password);
        c->ftp.SetCheckProxyErrorCallback(recordProxyStatus);
        return c;
    };

    // tinyproxy refuses CONNECT with 401 rather than 407: the attempt fails and is reported.
    proxyStatuses.clear();
    auto refused = viaProxy("proxyuser", "wrong");
    EXPECT_FALSE(refused->login());
    EXPECT_EQ(proxyStatuses, (std::vector<unsigned long>{401}));

    // Drops the 401 of the first attempt; otherwise the check for an empty list below would fail.
    proxyStatuses.clear();
    auto c = viaProxy("proxyuser", "proxy-Secret1");
    ASSERT_TRUE(c->login()) << c->log.all() << proxy.log();
    ASSERT_TRUE(c->ftp.SendFile("via-proxy.bin", c->ftp.GetCurrentServerPath(), "via-proxy.bin",
                                local.str().c_str(), nullptr, 0, false, nullptr))
        << c->log.all() << proxy.log();
    EXPECT_TRUE(readFile(fs::path(ftpServer.root()) / "via-proxy.bin") == content);
    EXPECT_TRUE(proxyStatuses.empty());
    // Control and data connection both went through the proxy.
    EXPECT_EQ(std::count_if(c->log.records.begin(), c->log.records.end(),
                            [](const auto& r) { return r.message.starts_with("Connected to proxy"); }),
              2);
}

TEST(RealMail, DeliveryToAiosmtpdWithAuthLogin)
{
    if (auto why = AiosmtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    // Without PLAIN on offer the client's first attempt is refused and LOGIN must carry it.
    AiosmtpdServer server(Account{"mailer", "mail-Secret1"}, true, {"PLAIN"});
    _MAIL_INFO mail;
    mail.mailServer = "127.0.0.1";
    mail.mailPort = server.port();
    mail.sender = "uploader@example.com";
    mail.recipient = "owner@example.com";
    mail.subject = "Files arrived";
    mail.mailUser = server.user();
    mail.mailPassword = server.password();
    // A line with a lone dot would end the message early if it were sent as it is, and the line
    // with two dots shows whether exactly one added dot is taken off again.
    mail.body = "Three files arrived.\n.\n..two dots\nend";
    std::string error;
    ASSERT_EQ(SendMail(&mail, &error), 0) << error << server.log();
    // Waits for the server to record the mail before its list is read.
    ASSERT_TRUE(server.waitForMessages(1));
    ReceivedMail received = server.messages().at(0);
    EXPECT_EQ(received.from, "uploader@example.com");
    EXPECT_EQ(received.to, (std::vector<std::string>{"owner@example.com"}));
    EXPECT_EQ(received.authUser, "mailer");
    // The first empty line separates header from body; the 4 skips its two CR LF pairs.
    std::string body = received.data.substr(received.data.find("\r\n\r\n") + 4);
    // The dots are back as written, line feeds have become CR LF, and the last line, which had no
    // ending, has gained one.
    EXPECT_EQ(body, "Three files arrived.\r\n.\r\n..two dots\r\nend\r\n");
}
