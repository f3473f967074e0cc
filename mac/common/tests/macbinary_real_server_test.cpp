// A file with a resource fork uploaded to real FTP servers, which know nothing of MACB:
// it arrives as name.bin, and that file decodes to the original forks and Finder
// information with our decoder and with unar.
#include "mac_test_support.h"
#include "macbinary.h"
#include "macbinary_source.h"
#include "real_servers.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace sendalo::fixtures;
using transfer_test::Client;

namespace {

enum class ServerKind { Pyftpdlib, Proftpd };

// GoogleTest finds this by argument-dependent lookup and shows the server's name in its messages
// instead of the enum's raw value.
void PrintTo(ServerKind kind, std::ostream* os)
{
    *os << (kind == ServerKind::Pyftpdlib ? "pyftpdlib" : "proftpd");
}

class MacBinaryRealFtp : public ::testing::TestWithParam<ServerKind> {};

} // namespace

TEST_P(MacBinaryRealFtp, ResourceForkArrivesAsDecodableBinFile)
{
    const bool py = GetParam() == ServerKind::Pyftpdlib;
    // Only the server chosen by the parameter is asked, so a missing proftpd does not skip the
    // pyftpdlib run.
    if (auto why = py ? PyFtpdServer::skipReason() : ProftpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    // Declared outside the branch so that the chosen server lives until the end of the test; the
    // other pointer stays null, so each later use has to select by py.
    std::unique_ptr<PyFtpdServer> pyServer;
    std::unique_ptr<ProftpdServer> proServer;
    if (py)
        pyServer = std::make_unique<PyFtpdServer>();
    else
        proServer = std::make_unique<ProftpdServer>();
    const std::string root = py ? pyServer->root() : proServer->root();

    mac_test::Folder local, decoded;
    // The two seeds differ, so forks that arrive swapped or shifted do not compare equal.
    const mac_test::MacFile source{mac_test::pattern(300000, 11),
                                   mac_test::pattern(9000, 12),
                                   {mac_test::fourCC("TEXT"), mac_test::fourCC("ttxt"), 0x0100}};
    mac_test::makeMacFile(local / "Report.txt", source);

    Client client(py ? pyServer->port() : proServer->port(), "", false,
                  (py ? pyServer->user() : proServer->user()).c_str(),
                  (py ? pyServer->password() : proServer->password()).c_str());
    client.ftp.engine().transferReplyTimeout = 60000;
    client.ftp.engine().greetingTimeout = 60000;
    ASSERT_TRUE(client.login()) << client.log.all();
    std::string home = client.ftp.GetCurrentServerPath();
    bool nameChanged = false;
    auto upload = makeUploadSource(local / "Report.txt", true);
    ASSERT_TRUE(client.ftp.SendFile("Report.txt", home.c_str(), *upload, nullptr, 0, &nameChanged))
        << client.log.all();
    EXPECT_TRUE(nameChanged);
    // The suffix is added to the whole name, and the plain name must not appear beside it.
    EXPECT_FALSE(mac_test::fs::exists(root + "/Report.txt"));
    const std::string arrived = root + "/Report.txt.bin";
    ASSERT_TRUE(mac_test::fs::exists(arrived));
    // The header takes 128 bytes and each fork is padded to a multiple of 128: 300000 becomes 2344
    // blocks or 300032 bytes, 9000 becomes 71 blocks or 9088.
    EXPECT_EQ(mac_test::fs::file_size(arrived), 128u + 300032u + 9088u);

    // The archiver swaps the last extension for .bin, which leaves Report.txt.bin unchanged, and
    // it keeps the content of an existing archive, so this opens the uploaded file itself.
    auto archiver = MacBinaryArchiver::initWithFilePath(arrived);
    ASSERT_TRUE(archiver);
    archiver->decodeFileTo(decoded / "Report.txt", false);
    mac_test::expectSameMacFile(mac_test::readMacFile(decoded / "Report.txt"), source);

    // Checked this late so that our own decoder is tested even without unar; a failure recorded
    // above still counts as a failure after the skip.
    if (auto why = mac_test::missingPrograms({"unar"}); !why.empty())
        GTEST_SKIP() << why;
    std::string out;
    ASSERT_EQ(mac_test::run("unar -q -k hidden -o " + mac_test::quote(decoded / "unar") + " " +
                                mac_test::quote(arrived),
                            &out),
              0)
        << out;
    mac_test::expectSameMacFile(mac_test::readMacFile(decoded / "unar/Report.txt"), source);
}

INSTANTIATE_TEST_SUITE_P(Servers, MacBinaryRealFtp,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Proftpd),
                         [](const auto& info) {
                             return std::string(info.param == ServerKind::Pyftpdlib ? "pyftpdlib"
                                                                                    : "proftpd");
                         });
