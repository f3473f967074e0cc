// Uploads of files with a resource fork: the MACB conversation, the MacBinary stream on
// the data connection, its chunks, progress and stop.
#include "mac_test_support.h"
#include "macbinary.h"
#include "scripted_ftp_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace sendalo::peers;
using transfer_test::Client;
using Commands = std::vector<std::string>;

namespace {

const macfile::FinderInfo kInfo{mac_test::fourCC("TEXT"), mac_test::fourCC("ttxt"), 0x0100};

FtpScript uploadScript(const std::string& macbE, const std::string& transfer)
{
    FtpScript script = {{.reply = "220 ready\r\n"},
                        {.expect = "USER joe", .reply = "331 password\r\n"},
                        {.expect = "PASS pw", .reply = "230 in\r\n"},
                        {.expect = "TYPE I", .reply = "200 binary\r\n"},
                        {.expect = "MACB D", .reply = "500 unknown\r\n"}};
    if (!macbE.empty())
        script.push_back({.expect = "MACB E", .reply = macbE});
    script.push_back({.expect = "CWD /up", .reply = "250 ok\r\n"});
    script.push_back({.expect = "PASV",
                      .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                      .data = FtpData::Pasv});
    script.push_back({.expect = transfer,
                      .reply = "226 done\r\n",
                      .data = transfer.starts_with("APPE") ? FtpData::Append : FtpData::Store,
                      .preliminary = "150 go\r\n"});
    return script;
}

// The file "f.txt" in its own folder, and the MacBinary file MacBinaryArchiver makes of it.
struct MacSource {
    explicit MacSource(const mac_test::MacFile& file) : file(file)
    {
        mac_test::makeMacFile(dir / "f.txt", file);
        auto archiver = MacBinaryArchiver::initWithFilePath(reference / "f");
        EXPECT_TRUE(archiver && archiver->addFile(dir / "f.txt"));
        encoded = mac_test::bytesOf(reference / "f.bin");
    }
    std::string folder() const { return dir.path().string(); }

    mac_test::Folder dir, reference;
    mac_test::MacFile file;
    std::string encoded;
};

std::vector<unsigned long> progressSeen;
void recordProgress(unsigned long* bytes)
{
    progressSeen.push_back(*bytes);
}

// ctx1 of the stop callback; ctx2 is shared with the log callback and holds the log.
struct StopCounter {
    int allowed; // calls that say go on; the next one says stop
    int calls = 0;
};
bool stopAfter(const void* ctx1, const void*, const void*)
{
    auto* counter = static_cast<StopCounter*>(const_cast<void*>(ctx1));
    return counter->calls++ >= counter->allowed;
}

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
        {"any reply but 200 is a refusal", true, true, "202 not needed\r\n", 0, "STOR f.txt.bin",
         true, true},
        {"empty resource fork: plain data fork", false, true, "", 0, "STOR f.txt", false, false},
        {"resources not wanted: plain data fork", true, false, "", 0, "STOR f.txt", false, false},
        // The stream starts at its first byte whatever the resume offset, so it replaces
        // the partial copy instead of being appended to it.
        {"resumed upload", true, true, "200 ok\r\n", 1000, "STOR f.txt", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MacSource source({data, c.hasResource ? resource : "", kInfo});
        ScriptedFtpServer server(uploadScript(c.macbE, c.transfer));
        Client client(server.port());
        ASSERT_TRUE(client.login());
        bool nameChanged = !c.nameChanged;
        EXPECT_TRUE(client.ftp.SendFile("f.txt", "/up", "f.txt", source.folder().c_str(), nullptr,
                                        c.offset, c.sendResources, &nameChanged))
            << client.log.all();
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(nameChanged, c.nameChanged);

        Commands expected = {"USER joe", "PASS pw", "TYPE I", "MACB D"};
        if (!c.macbE.empty())
            expected.push_back("MACB E");
        expected.insert(expected.end(), {"CWD /up", "PASV", c.transfer});
        EXPECT_EQ(server.commands(), expected);

        const std::string stored = server.storedFile(c.transfer.substr(5));
        EXPECT_TRUE(stored == (c.encoded ? source.encoded : data))
            << stored.size() << " bytes stored";
        const std::string sent = std::to_string(stored.size());
        EXPECT_TRUE(client.log.contains("The data has  been sent(size: " + sent + " bytes)", 1, 2));
        // A MacBinary stream is always sent whole, so it starts at offset 0.
        EXPECT_EQ(client.ftp.GetOffset(), (c.encoded ? 0 : c.offset) + stored.size());
    }
}

TEST(MacBinaryUpload, ProgressPerChunkAndStopBetweenChunks)
{
    // 128 + 200064 + 100096 bytes: the header, then each fork in chunks of up to 128000,
    // the chunk that ends a fork carrying its padding.
    MacSource source({mac_test::pattern(200000, 3), mac_test::pattern(100000, 4), kInfo});
    ASSERT_EQ(source.encoded.size(), 300288u);
    const std::vector<unsigned long> chunks = {128, 128000, 72064, 100096};

    for (int allowed : {100, 2, 0}) {
        SCOPED_TRACE("chunks allowed: " + std::to_string(allowed));
        ScriptedFtpServer server(uploadScript("200 ok\r\n", "STOR f.txt"));
        Client client(server.port());
        StopCounter counter{allowed};
        client.ftp.SetStopUploadCallback(stopAfter, &counter, &client.log);
        progressSeen.clear();
        ASSERT_TRUE(client.login());
        // A stop is no failure: what was sent is the result.
        EXPECT_TRUE(client.ftp.SendFile("f.txt", "/up", "f.txt", source.folder().c_str(),
                                        recordProgress, 0, true, nullptr));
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
        EXPECT_TRUE(server.storedFile("f.txt") == source.encoded.substr(0, bytes));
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
    MacSource source({mac_test::pattern(5000, 5), mac_test::pattern(100, 6), kInfo});
    ScriptedFtpServer server(uploadScript("500 unknown\r\n", "STOR f.txt.bin"));
    Client client(server.port());
    int calls = 0;
    truncateTarget = source.dir / "f.txt";
    client.ftp.SetStopUploadCallback(truncateAfterHeader, &calls, &client.log);
    ASSERT_TRUE(client.login());
    bool nameChanged = false;
    EXPECT_FALSE(client.ftp.SendFile("f.txt", "/up", "f.txt", source.folder().c_str(), nullptr, 0,
                                     true, &nameChanged));
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_TRUE(nameChanged);
    // The header went out; nothing that would claim to be the data fork followed it.
    EXPECT_TRUE(server.storedFile("f.txt.bin") == source.encoded.substr(0, 128));
    EXPECT_TRUE(client.log.contains("Cannot read the file", 2)) << client.log.all();
    EXPECT_TRUE(client.log.contains("The data has not been sent.", 1, 2));
}
