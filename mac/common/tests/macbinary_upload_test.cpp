// Uploads of files with a resource fork: which source goes up, the MACB conversation, the
// MacBinary stream on the data connection, its chunks, progress and stop, and the failures
// that must not touch the server.
#include "mac_test_support.h"
#include "macbinary_source.h"
#include "scripted_ftp_server.h"
#include "test_support.h"
#include "upload_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace sendalo::peers;
using namespace transfer_test;
using Commands = std::vector<std::string>;

namespace {

const macfile::FinderInfo kInfo{mac_test::fourCC("TEXT"), mac_test::fourCC("ttxt"), 0x0100};

// The file "f.txt" in its own folder, and the MacBinary file MacBinaryArchiver makes of it.
struct MacSource {
    explicit MacSource(const mac_test::MacFile& file) : file(file)
    {
        mac_test::makeMacFile(dir / "f.txt", file);
        auto archiver = MacBinaryArchiver::initWithFilePath(reference / "f");
        EXPECT_TRUE(archiver && archiver->addFile(dir / "f.txt"));
        encoded = mac_test::bytesOf(reference / "f.bin");
    }
    std::string path() const { return dir / "f.txt"; }

    mac_test::Folder dir, reference;
    mac_test::MacFile file;
    std::string encoded;
};

} // namespace

TEST(MacBinaryUpload, MacbConversationAndWhatIsStored)
{
    const std::string data = mac_test::pattern(3000, 1), resource = mac_test::pattern(700, 2);
    struct Case {
        const char* what;
        bool hasResource;
        bool sendResources;
        std::string macbE; // reply to MACB E; empty: it must not be sent
        unsigned long offset;
        std::string transfer;
        bool encoded;
        bool nameChanged;
    };
    const Case cases[] = {
        {"server takes MACB E: name kept", true, true, "200 MacBinary on\r\n", 0, "STOR f.txt",
         true, false},
        {"server refuses MACB E: .bin appended", true, true, "500 unknown\r\n", 0, "STOR f.txt.bin",
         true, true},
        {"empty resource fork: plain data fork", false, true, "", 0, "STOR f.txt", false, false},
        {"resources not wanted: plain data fork", true, false, "", 0, "STOR f.txt", false, false},
        {"resources not wanted, resumed: data fork appended", true, false, "", 1000, "APPE f.txt",
         false, false},
        // The stream starts at its first byte whatever the resume offset, so it replaces
        // the partial copy instead of being appended to it.
        {"resumed upload", true, true, "200 ok\r\n", 1000, "STOR f.txt", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MacSource file({data, c.hasResource ? resource : "", kInfo});
        auto source = makeUploadSource(file.path(), c.sendResources);
        ScriptedFtpServer server(uploadScript(c.transfer, c.macbE));
        Client client(server.port());
        ASSERT_TRUE(client.login());
        bool nameChanged = !c.nameChanged;
        EXPECT_TRUE(client.ftp.SendFile("f.txt", "/up", *source, nullptr, c.offset, &nameChanged))
            << client.log.all();
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(nameChanged, c.nameChanged);

        Commands expected = {"USER joe", "PASS pw", "TYPE I", "MACB D"};
        if (!c.macbE.empty())
            expected.push_back("MACB E");
        expected.insert(expected.end(), {"CWD /up", "PASV", c.transfer});
        EXPECT_EQ(server.commands(), expected);

        const std::string stored = server.storedFile(c.transfer.substr(5));
        const std::string whole = c.encoded ? file.encoded : data;
        const unsigned long start = c.encoded ? 0 : c.offset;
        EXPECT_TRUE(stored == whole.substr(start)) << stored.size() << " bytes stored";
        EXPECT_EQ(source->size(), whole.size());
        const std::string sent = std::to_string(stored.size());
        EXPECT_TRUE(client.log.contains("The data has  been sent(size: " + sent + " bytes)", 1, 2));
        EXPECT_EQ(client.ftp.GetOffset(), whole.size());
    }
}

TEST(MacBinaryUpload, ProgressPerChunkAndStopBetweenChunks)
{
    // 128 + 200064 + 100096 bytes: the header, then each fork in chunks of up to 128000,
    // the chunk that ends a fork carrying its padding.
    MacSource file({mac_test::pattern(200000, 3), mac_test::pattern(100000, 4), kInfo});
    ASSERT_EQ(file.encoded.size(), 300288u);
    const std::vector<unsigned long> chunks = {128, 128000, 72064, 100096};

    for (int allowed : {100, 2, 0}) {
        SCOPED_TRACE("chunks allowed: " + std::to_string(allowed));
        ScriptedFtpServer server(uploadScript("STOR f.txt", "200 ok\r\n"));
        Client client(server.port());
        StopCounter counter{allowed};
        client.ftp.SetStopUploadCallback(&StopCounter::callback, &counter, &client.log);
        progressSeen.clear();
        ASSERT_TRUE(client.login());
        MacBinarySource source(file.path());
        // A stop is no failure: what was sent is the result.
        EXPECT_TRUE(client.ftp.SendFile("f.txt", "/up", source, recordProgress, 0, nullptr));
        ASSERT_TRUE(server.waitUntilDone());

        std::size_t sent = std::min<std::size_t>(allowed, chunks.size());
        EXPECT_EQ(progressSeen,
                  std::vector<unsigned long>(chunks.begin(), chunks.begin() + long(sent)));
        // Asked before every chunk, and once more: when it said stop, or before the read
        // that finds the end.
        EXPECT_EQ(counter.calls, int(sent) + 1);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < sent; ++i)
            bytes += chunks[i];
        EXPECT_TRUE(server.storedFile("f.txt") == file.encoded.substr(0, bytes));
        EXPECT_TRUE(client.log.contains(
            "The data has  been sent(size: " + std::to_string(bytes) + " bytes)", 1, 2));
    }
}

namespace {

// Cuts the data fork short once the header has gone out.
std::string truncateTarget;
bool truncateAfterHeader(const void* ctx1, const void*, const void*)
{
    auto* calls = static_cast<int*>(const_cast<void*>(ctx1));
    if ((*calls)++ == 1)
        mac_test::writeBytes(truncateTarget, "short");
    return false;
}

} // namespace

TEST(MacBinaryUpload, ForkThatShrinksMidStreamFailsTheUpload)
{
    MacSource file({mac_test::pattern(5000, 5), mac_test::pattern(100, 6), kInfo});
    ScriptedFtpServer server(uploadScript("STOR f.txt.bin", "500 unknown\r\n"));
    Client client(server.port());
    int calls = 0;
    truncateTarget = file.path();
    client.ftp.SetStopUploadCallback(truncateAfterHeader, &calls, &client.log);
    ASSERT_TRUE(client.login());
    bool nameChanged = false;
    MacBinarySource source(file.path());
    EXPECT_FALSE(client.ftp.SendFile("f.txt", "/up", source, nullptr, 0, &nameChanged));
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_TRUE(nameChanged);
    // The header went out; nothing that would claim to be the data fork followed it.
    EXPECT_TRUE(server.storedFile("f.txt.bin") == file.encoded.substr(0, 128));
    EXPECT_TRUE(client.log.contains("Cannot read the file \"" + file.path() + "\"", 2))
        << client.log.all();
    EXPECT_TRUE(client.log.contains("The data has not been sent.", 1, 2));
}

TEST(MacBinaryUpload, FileThatCannotBeEncodedFailsWithoutTouchingTheServer)
{
    // A data fork longer than the header's 32-bit field: there is no MacBinary stream of
    // it, and STOR would already have emptied the copy on the server.
    MacSource file({"", mac_test::pattern(100, 7), kInfo});
    {
        std::ofstream grow(file.path(), std::ios::binary);
        grow.seekp(std::streamoff(macbinary::kMaxForkLength));
        grow << "x";
    }
    ScriptedFtpServer server(uploadScript("STOR f.txt.bin", "500 unknown\r\n"));
    Client client(server.port());
    ASSERT_TRUE(client.login());
    auto source = makeUploadSource(file.path(), true);
    EXPECT_FALSE(client.ftp.SendFile("f.txt", "/up", *source, nullptr, 0, nullptr));
    EXPECT_EQ(server.commands(), (Commands{"USER joe", "PASS pw", "TYPE I"}));
    EXPECT_TRUE(client.log.contains("Cannot open the file \"" + file.path() + "\"", 2))
        << client.log.all();
}
