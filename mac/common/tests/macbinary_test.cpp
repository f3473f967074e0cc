// MacBinary III: the header, the streaming encoder, the archive writer and the decoder.
#include "mac_test_support.h"
#include "macbinary.h"

#include "job_error.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mac_test;

namespace {

// Both bytes of the flags are nonzero because the header stores them apart, 0x21 at byte 73 and
// 0x04 at byte 101; losing either half shows.
const macfile::FinderInfo kTextInfo{fourCC("TEXT"), fourCC("ttxt"), 0x2104};

// The archive MacBinaryArchiver writes for `source`.
std::string archiveOf(const Folder& dir, const std::string& source)
{
    // The name already ends in .bin, so the archive lands at exactly this path. addFile writes it
    // at once, so the bytes can be read back right after.
    auto archiver = MacBinaryArchiver::initWithFilePath(dir / "out.bin");
    EXPECT_TRUE(archiver);
    // ASSERT_TRUE needs a function that returns void, so the null case is left by hand before the
    // pointer is used.
    if (!archiver)
        return {};
    EXPECT_TRUE(archiver->addFile(source));
    return bytesOf(archiver->archiveFilePath());
}

// The whole stream of MacBinaryIIIFile, read `length` bytes at a time.
std::string streamOf(const std::string& source, std::size_t length)
{
    // The length must be a multiple of 128, since Read refuses other sizes with -1. Zero ends the
    // stream; a negative result records a failure and also ends the loop.
    MacBinaryIIIFile file;
    EXPECT_TRUE(file.Open(source));
    std::string out, buffer(length, '\0');
    // The bound stops a Read that does not reach its end. The largest case here, 370176 bytes in
    // pieces of 128, needs 2892 reads that return data, far below it.
    for (int guard = 0; guard < 100000; ++guard) {
        long long n = file.Read(buffer.data(), length);
        EXPECT_GE(n, 0);
        if (n <= 0)
            break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(out.size(), file.GetFileSize());
    return out;
}

std::string times(const std::string& s, int n)
{
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

// Reads a big-endian number; the caller makes sure that four bytes exist from `at` on. The step
// through uint8_t matters where char is signed: a byte of 0x80 or more would otherwise spread its
// sign over the higher bytes.
std::uint32_t be32(const std::string& b, std::size_t at)
{
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

} // namespace

TEST(MacBinaryCrc, IsXmodem)
{
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits.
    EXPECT_EQ(macbinary::crc16("123456789", 9), 0x31C3);
    // With no input the start value 0 comes back.
    EXPECT_EQ(macbinary::crc16("", 0), 0);
    // Running CRC over two parts equals the CRC of the whole.
    EXPECT_EQ(macbinary::crc16("6789", 4, macbinary::crc16("12345", 5)), 0x31C3);
}

TEST(MacBinaryHeader, EveryByteOfAKnownHeader)
{
    // The lengths are chosen to expose byte order: 300 is 0x012C, and 0x01020304 has four
    // different bytes.
    MBHeaderIII h = MBHeaderIII::make("Read Me.txt", kTextInfo, 300, 0x01020304);
    auto b = h.bytes();

    // Starts as all zeros, so the loop below also proves that every byte not set here is zero in
    // the header.
    unsigned char want[128] = {};
    want[1] = 11;
    std::memcpy(want + 2, "Read Me.txt", 11);
    std::memcpy(want + 65, "TEXTttxt", 8);
    want[73] = 0x21;                  // high byte of the Finder flags
    want[85] = 0x01, want[86] = 0x2C; // data fork length 300
    want[87] = 1, want[88] = 2, want[89] = 3, want[90] = 4;
    want[101] = 0x04; // low byte
    std::memcpy(want + 102, "mBIN", 4);
    want[122] = 130;
    want[123] = 0;
    // Must come after all other fields are set, because it covers bytes 0 to 123. The result is
    // stored high byte first.
    std::uint16_t crc = macbinary::crc16(want, 124);
    want[124] = std::uint8_t(crc >> 8), want[125] = std::uint8_t(crc);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(int(b[i]), int(want[i])) << "byte " << i;

    // Parsing gives back every field.
    MBHeaderIII back = MBHeaderIII::parse(b.data());
    EXPECT_EQ(back.bytes(), b);
    EXPECT_EQ(back.crc, crc);
    EXPECT_EQ(back.flags(), 0x2104);
    // Each fork is rounded up to 128 on its own: 300 becomes 384, and 0x01020304 becomes
    // 0x01020380.
    EXPECT_EQ(back.encodedSize(), 128u + 384u + 0x01020380u);
}

TEST(MacBinaryHeader, CrcCoversBytes0To123AndFollowsEveryChange)
{
    const auto base = MBHeaderIII::make("a", kTextInfo, 1, 2).bytes();
    EXPECT_EQ(std::uint16_t(base[124] << 8 | base[125]), macbinary::crc16(base.data(), 124));
    // Each variant changes a single byte of the header: the name, the last letter of the type, the
    // low flag byte or the low byte of the resource fork length. A 16-bit CRC detects every change
    // confined to one byte, so the comparison below cannot fail by a chance collision.
    const std::vector<MBHeaderIII> changed = {
        MBHeaderIII::make("b", kTextInfo, 1, 2),
        MBHeaderIII::make("a", {fourCC("TEXu"), kTextInfo.creator, kTextInfo.flags}, 1, 2),
        MBHeaderIII::make("a", {kTextInfo.type, kTextInfo.creator, 0x2105}, 1, 2),
        MBHeaderIII::make("a", kTextInfo, 1, 3),
    };
    for (const auto& h : changed) {
        auto b = h.bytes();
        EXPECT_NE(std::memcmp(b.data() + 124, base.data() + 124, 2), 0);
        EXPECT_EQ(std::uint16_t(b[124] << 8 | b[125]), macbinary::crc16(b.data(), 124));
    }
}

TEST(MacBinaryHeader, NamesAreUtf8CutToWholeCharacters)
{
    const std::string e = "\xC3\xA9"; // é
    struct Case {
        std::string name;
        std::string stored;
    };
    const std::string long70(70, 'x');
    // The limit is 63 bytes, not characters. In the long cases the extension is set aside first:
    // ".txt" leaves 59 bytes, which hold 29 two-byte characters (58 bytes), so 62 bytes are
    // stored. The emoji would need 61 + 4 = 65 bytes and is dropped whole.
    const Case cases[] = {
        {"abcdefghij", "abcdefghij"},
        {"Caf" + e + " d" + e + "j\xC3\xA0.txt", "Caf" + e + " d" + e + "j\xC3\xA0.txt"},
        {std::string(63, 'n'), std::string(63, 'n')},
        // The extension survives a cut.
        {long70 + ".txt", std::string(59, 'x') + ".txt"},
        // 40 two-byte characters: 63 bytes would end inside the 32nd.
        {times(e, 40), times(e, 31)},
        // The same before an extension: 63 - 4 = 59 bytes end inside a character.
        {times(e, 40) + ".txt", times(e, 29) + ".txt"},
        // A four-byte character (an emoji) is not cut either.
        {std::string(61, 'a') + "\xF0\x9F\x98\x80", std::string(61, 'a')},
        // What follows the last dot is no extension when it is that long.
        {"a." + std::string(70, 'b'), "a." + std::string(61, 'b')},
        // Nor is a leading dot.
        {"." + long70, "." + std::string(62, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(macbinary::headerName(c.name), c.stored);
        auto b = MBHeaderIII::make(c.name, {}, 0, 0).bytes();
        // The length byte counts the UTF-8 bytes after the cut, so a reader that takes b[1] bytes
        // from offset 2 gets the stored name exactly.
        EXPECT_EQ(b[1], c.stored.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 2, b[1]), c.stored);
        // The name field spans bytes 2 to 64; what the name leaves free must be zero.
        for (std::size_t i = 2 + c.stored.size(); i < 65; ++i)
            EXPECT_EQ(b[i], 0) << "byte " << i;
    }
}

// Fork lengths and where they land: the stream of MacBinaryIIIFile, read in several
// piece sizes, is byte for byte what MacBinaryArchiver writes, and holds the forks at
// their places with zero padding.
TEST(MacBinaryEncoding, LayoutSizesAndStreamEqualsArchive)
{
    struct Case {
        std::size_t data, resource;
        std::uint64_t total;
    };
    // The sizes sit around the block limit: an empty fork takes no block, 128 stays 128, 1 grows
    // to 128, and 129 and 255 both grow to 256.
    const Case cases[] = {
        {300, 0, 128 + 384},
        {0, 128, 128 + 0 + 128},
        {0, 0, 128},
        {128, 1, 128 + 128 + 128},
        {129, 255, 128 + 256 + 256},
        {300000, 70001, 128 + 300032 + 70016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + " + " + std::to_string(c.resource));
        Folder dir;
        MacFile source{pattern(c.data, 1), pattern(c.resource, 2), kTextInfo};
        makeMacFile(dir / "f.txt", source);

        MacBinaryIIIFile file;
        ASSERT_TRUE(file.Open(dir / "f.txt"));
        // The total is known right after Open, before anything is read, which is what an upload
        // needs to announce its size.
        EXPECT_EQ(file.GetFileSize(), c.total);
        EXPECT_EQ(file.header().dataForkLength, c.data);
        EXPECT_EQ(file.header().resourceForkLength, c.resource);
        file.Close();

        std::string archive = archiveOf(dir, dir / "f.txt");
        ASSERT_EQ(archive.size(), c.total);
        // The header holds the true fork lengths without padding; a decoder needs them to tell
        // data from the zeros that follow.
        EXPECT_EQ(be32(archive, 83), c.data);
        EXPECT_EQ(be32(archive, 87), c.resource);
        // The resource fork starts at a block limit. For 129 and 255 bytes that is 128 + 256 =
        // 384, with 127 zeros before it and a single zero after it.
        std::size_t resourceAt = 128 + macbinary::roundUp128(c.data);
        EXPECT_TRUE(archive.compare(128, c.data, source.data) == 0);
        EXPECT_EQ(archive.substr(128 + c.data, resourceAt - 128 - c.data),
                  std::string(resourceAt - 128 - c.data, '\0'));
        // With an empty resource fork this offset equals the archive's size, which compare and
        // substr accept; an offset beyond the size would throw.
        EXPECT_TRUE(archive.compare(resourceAt, c.resource, source.resource) == 0);
        EXPECT_EQ(archive.substr(resourceAt + c.resource),
                  std::string(c.total - resourceAt - c.resource, '\0'));

        // One block, three blocks and a thousand blocks per read: the fork of 300032 padded bytes
        // is thus read in many small pieces and also in large ones, of which the last, 44032
        // bytes, does not fill the buffer.
        for (std::size_t length : {128u, 384u, 128000u})
            EXPECT_TRUE(streamOf(dir / "f.txt", length) == archive) << "pieces of " << length;
    }
}

TEST(MacBinaryEncoding, ReadGivesTheHeaderAloneThenOneForkAtATime)
{
    Folder dir;
    makeMacFile(dir / "f", {pattern(200), pattern(300, 2), {}});
    MacBinaryIIIFile file;
    ASSERT_TRUE(file.Open(dir / "f"));
    std::string buffer(1280, '\0');
    // The refused call does not move the position: the next one still delivers the header.
    EXPECT_EQ(file.Read(buffer.data(), 100), -1); // not a multiple of 128
    // The buffer could hold the whole stream of 128 + 256 + 384 = 768 bytes, yet a read stops at
    // the end of the header and of each fork. Callers must go on until 0 and not take a short read
    // for the end.
    EXPECT_EQ(file.Read(buffer.data(), 1280), 128);
    EXPECT_EQ(file.Read(buffer.data(), 1280), 256); // data fork and its padding
    EXPECT_EQ(file.Read(buffer.data(), 128), 128);  // resource fork, piece by piece
    EXPECT_EQ(file.Read(buffer.data(), 1280), 256);
    // The end is stable: further reads keep returning 0.
    EXPECT_EQ(file.Read(buffer.data(), 1280), 0);
    EXPECT_EQ(file.Read(buffer.data(), 1280), 0);
}

TEST(MacBinaryEncoding, MissingFileDoesNotOpen)
{
    Folder dir;
    MacBinaryIIIFile file;
    EXPECT_FALSE(file.Open(dir / "none"));
    // initWithFilePath succeeds here because it only needs the archive's place; the missing source
    // shows in addFile.
    EXPECT_FALSE(MacBinaryArchiver::initWithFilePath(dir / "a")->addFile(dir / "none"));
}

TEST(MacBinaryEncoding, ForkShorterThanAnnouncedFailsTheStream)
{
    Folder dir;
    makeMacFile(dir / "f", {pattern(1000), pattern(10, 2), {}});
    MacBinaryIIIFile file;
    ASSERT_TRUE(file.Open(dir / "f"));
    // Open has already fixed the data fork at 1000 bytes, so the stream can no longer shrink to
    // match the file.
    writeBytes(dir / "f", pattern(500)); // truncated while open
    std::string buffer(128000, '\0');
    EXPECT_EQ(file.Read(buffer.data(), buffer.size()), 128);
    // Only 500 of the 1000 bytes are there. Read reports an error instead of a short piece, and
    // the next call fails too, so the stream does not go on to the resource fork.
    EXPECT_EQ(file.Read(buffer.data(), buffer.size()), -1);
    EXPECT_EQ(file.Read(buffer.data(), buffer.size()), -1);
}

TEST(MacBinaryArchiver, ArchivePathGetsTheBinExtension)
{
    Folder dir;
    writeBytes(dir / "kept.bin", "old");
    struct Case {
        std::string given, archive, content;
    };
    // Only the last extension is replaced, and a name without one gets .bin added. Where no
    // archive exists, an empty one is created at once.
    const Case cases[] = {
        {"doc.txt", "doc.bin", ""},
        {"doc", "doc.bin", ""},
        {"archive.tar.gz", "archive.tar.bin", ""},
        {"kept.sit", "kept.bin", "old"}, // an existing archive is not emptied
    };
    for (const auto& c : cases) {
        auto archiver = MacBinaryArchiver::initWithFilePath(dir / c.given);
        ASSERT_TRUE(archiver) << c.given;
        EXPECT_EQ(archiver->archiveFilePath(), dir / c.archive);
        EXPECT_TRUE(fs::is_regular_file(dir / c.archive));
        EXPECT_EQ(bytesOf(dir / c.archive), c.content);
    }
    EXPECT_FALSE(MacBinaryArchiver::initWithFilePath(dir / "no/such/folder/x"));
    // A folder in the archive's place makes the creation fail, just as a missing parent folder
    // does.
    fs::create_directory(dir / "folder.bin");
    EXPECT_FALSE(MacBinaryArchiver::initWithFilePath(dir / "folder"));
}

TEST(MacBinaryArchiver, FailureLeavesTheArchiveAsItWas)
{
    Folder dir;
    makeMacFile(dir / "f", {pattern(1000), pattern(10, 2), kTextInfo});
    auto archiver = MacBinaryArchiver::initWithFilePath(dir / "a");
    ASSERT_TRUE(archiver);
    EXPECT_FALSE(archiver->writeArchive()); // nothing added yet
    ASSERT_TRUE(archiver->addFile(dir / "f"));
    const std::string good = bytesOf(dir / "a.bin");
    // 1000 bytes are padded to 1024 and 10 bytes to 128.
    EXPECT_EQ(good.size(), 128u + 1024u + 128u);

    // The failed call must not empty or shorten the archive that the earlier addFile wrote.
    EXPECT_FALSE(archiver->addFile(dir / "gone"));
    EXPECT_EQ(bytesOf(dir / "a.bin"), good);

    // The archive's place taken by a folder: the rename fails and no partial file stays.
    fs::remove(dir / "a.bin");
    fs::create_directories(dir / "a.bin/inside");
    EXPECT_FALSE(archiver->addFile(dir / "f"));
    // A temporary file left behind by the failed rename would be a fourth entry.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 3u) << "f, ._f and the folder a.bin";
}

// --- decoding -----------------------------------------------------------------------------

namespace {

// A source file and its finished archive src.bin, ready to decode. The folder is declared first,
// so it is made before the archive and removed after the archiver is gone.
struct DecodeFixture {
    Folder dir;
    MacFile source{pattern(1000, 3), pattern(333, 4), kTextInfo};
    std::unique_ptr<MacBinaryArchiver> archiver;

    DecodeFixture()
    {
        makeMacFile(dir / "src.txt", source);
        archiver = MacBinaryArchiver::initWithFilePath(dir / "src.txt");
        // EXPECT_TRUE, because the ASSERT macros cannot be used in a constructor. A null archiver
        // is caught before addFile is called on it.
        EXPECT_TRUE(archiver && archiver->addFile(dir / "src.txt"));
    }
};

} // namespace

TEST(MacBinaryDecoding, IntoANewFile)
{
    DecodeFixture f;
    f.archiver->decodeFileTo(f.dir / "new.txt", false);
    expectSameMacFile(readMacFile(f.dir / "new.txt"), f.source);
}

// An existing destination is kept without `replace` (a hard link to it sees the new
// forks) and recreated with it (the link keeps the old ones).
TEST(MacBinaryDecoding, IntoAnExistingFileWithAndWithoutReplace)
{
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        DecodeFixture f;
        // Both old forks are longer than the new ones, 5000 against 1000 and 2000 against 333
        // bytes, so any old tail left in place shows.
        const MacFile old{
            pattern(5000, 9), pattern(2000, 8), {fourCC("APPL"), fourCC("MACS"), 0x0400}};
        makeMacFile(f.dir / "dest", old);
        fs::create_hard_link(f.dir / "dest", f.dir / "link");

        f.archiver->decodeFileTo(f.dir / "dest", replace);

        expectSameMacFile(readMacFile(f.dir / "dest"), f.source); // longer data fork truncated
        EXPECT_EQ(bytesOf(f.dir / "link"), replace ? old.data : f.source.data);
        // Writing in place keeps the two names on one file, count 2; with replace the destination
        // is a new file with count 1.
        EXPECT_EQ(fs::hard_link_count(f.dir / "dest"), replace ? 1u : 2u);
    }
}

TEST(MacBinaryDecoding, EmptyForksInTheArchiveEmptyTheDestination)
{
    Folder dir;
    makeMacFile(dir / "empty", {});
    auto archiver = MacBinaryArchiver::initWithFilePath(dir / "empty");
    ASSERT_TRUE(archiver && archiver->addFile(dir / "empty"));
    makeMacFile(dir / "dest", {pattern(300), pattern(300, 2), kTextInfo});
    // The archive is a bare header with zero lengths and no Finder information. Decoding it must
    // still clear both forks and the type, creator and flags that the destination had.
    archiver->decodeFileTo(dir / "dest", false);
    expectSameMacFile(readMacFile(dir / "dest"), {});
}

TEST(MacBinaryDecoding, ForeignHeaderFieldsAreNotChecked)
{
    DecodeFixture f;
    std::string archive = bytesOf(f.archiver->archiveFilePath());
    std::memcpy(archive.data() + 102, "XXXX", 4); // signature
    archive[124] ^= 0x55;                         // CRC
    archive[122] = 129;                           // MacBinary II
    // The archiver made before the change is used again: decodeFileTo reads the archive from disk
    // when called, not from what addFile saw.
    writeBytes(f.archiver->archiveFilePath(), archive);
    f.archiver->decodeFileTo(f.dir / "out", false);
    expectSameMacFile(readMacFile(f.dir / "out"), f.source);
}

// Lengths that reach past the end of the archive are cut to what it holds.
TEST(MacBinaryDecoding, HostileLengthsStayInsideTheArchive)
{
    // The forks are appended as given, without padding, so the header can promise more than the
    // archive holds.
    auto withLengths = [](std::uint32_t data, std::uint32_t resource, const std::string& forks) {
        auto h = MBHeaderIII::make("x", kTextInfo, data, resource).bytes();
        return std::string(reinterpret_cast<const char*>(h.data()), h.size()) + forks;
    };
    const std::string body = pattern(300, 5);
    struct Case {
        const char* what;
        std::string archive;
        std::string data, resource;
    };
    // The resource fork's place follows from the announced data length, not from the bytes found.
    // A length of 10 puts it at 128 in the body, leaving 172 of 300 bytes. 0xFFFFFF81 rounds up to
    // 2^32, which in 32 bits would become 0 and return data bytes as resource fork; the expected
    // fork is empty.
    const Case cases[] = {
        {"huge data fork", withLengths(0xFFFFFFFF, 0, body), body, ""},
        {"huge both", withLengths(0xFFFFFFFF, 0xFFFFFFFF, body), body, ""},
        {"data fork longer than the file", withLengths(200, 10, body.substr(0, 150)),
         body.substr(0, 150), ""},
        {"resource fork cut short", withLengths(10, 0xFFFFFF00, body), body.substr(0, 10),
         body.substr(128)},
        {"data fork ends at 2^32 - 1, resource fork wraps", withLengths(0xFFFFFF81, 64, body), body,
         ""},
        {"header only", withLengths(1000, 1000, ""), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder dir;
        writeBytes(dir / "h.bin", c.archive);
        auto archiver = MacBinaryArchiver::initWithFilePath(dir / "h.bin");
        ASSERT_TRUE(archiver);
        archiver->decodeFileTo(dir / "out", false);
        // The Finder information comes from the header alone, so it is restored in every case,
        // even with no fork bytes at all.
        expectSameMacFile(readMacFile(dir / "out"), {c.data, c.resource, kTextInfo});
    }
}

TEST(MacBinaryDecoding, UnreadableOrShortArchiveDoesNothing)
{
    Folder dir;
    // 127 bytes is one short of a header, the longest archive that must still be ignored.
    for (const std::string& archive : {std::string(), std::string(127, 'x')}) {
        writeBytes(dir / "a.bin", archive);
        auto archiver = MacBinaryArchiver::initWithFilePath(dir / "a.bin");
        ASSERT_TRUE(archiver);
        // No exception and no file: the header has to be read before the destination is touched.
        archiver->decodeFileTo(dir / "out", true);
        EXPECT_FALSE(fs::exists(dir / "out"));
        fs::remove(dir / "a.bin");
        // Gone before decoding: nothing to read.
        archiver->decodeFileTo(dir / "out", true);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST(MacBinaryDecoding, DestinationThatCannotBeCreatedOrRemovedThrows)
{
    DecodeFixture f;
    fs::create_directories(f.dir / "full/inside");
    // Two ways to the same error: without the parent folder the file cannot be created, and a
    // folder with content cannot be removed for the replacement.
    for (auto [destination, replace] :
         {std::pair{f.dir / "no/such/folder/out", false}, std::pair{f.dir / "full", true}}) {
        SCOPED_TRACE(destination);
        try {
            f.archiver->decodeFileTo(destination, replace);
            ADD_FAILURE() << "no JobError";
        } catch (const JobError& e) {
            EXPECT_EQ(e.name, "Cannot Create File");
            EXPECT_EQ(e.reason, "");
        }
    }
    // Replacing must not delete a folder's content on the way to the error.
    EXPECT_TRUE(fs::is_directory(f.dir / "full/inside"));
}

TEST(MacBinaryDecoding, DataForkThatCannotBeWrittenEndsSilently)
{
    DecodeFixture f;
    fs::create_directory(f.dir / "folder"); // exists, not replaced, and no file
    EXPECT_NO_THROW(f.archiver->decodeFileTo(f.dir / "folder", false));
    EXPECT_TRUE(fs::is_directory(f.dir / "folder"));
    // After the data fork fails, neither the resource fork nor the Finder information may be
    // written, or a sidecar would stay beside the folder.
    EXPECT_FALSE(fs::exists(macfile::sidecarPath(f.dir / "folder")));
}
