// Resource forks and Finder information in AppleDouble sidecars, through mac_file.h only;
// sidecars of other writers are built here byte by byte from the published layout.
#include "mac_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace mactest;
using macfile::FinderInfo;
using macfile::Fork;
using macfile::ForkReader;

// Found by argument lookup from the assertions.
namespace macfile {
bool operator==(const FinderInfo& a, const FinderInfo& b)
{
    return a.type == b.type && a.creator == b.creator && a.flags == b.flags;
}
void PrintTo(const FinderInfo& i, std::ostream* os)
{
    *os << std::hex << "{" << i.type << ", " << i.creator << ", " << i.flags << "}";
}
} // namespace macfile

namespace {

constexpr std::uint32_t kTEXT = 0x54455854;
constexpr std::uint32_t kTtxt = 0x74747874;

struct RawEntry {
    std::uint32_t id;
    std::string bytes;
};

// A sidecar whose table lists `entries` in their order; their bytes follow the table in
// `dataOrder` (indexes into entries), by default the table's order.
std::string appleDouble(const std::vector<RawEntry>& entries,
                        std::vector<std::size_t> dataOrder = {}, std::uint32_t version = 0x00020000)
{
    // An empty dataOrder means the table's order. A caller's own order must name each index once:
    // an index left out would keep offset 0 and its bytes would be missing.
    if (dataOrder.empty())
        for (std::size_t i = 0; i < entries.size(); ++i)
            dataOrder.push_back(i);
    std::vector<std::uint32_t> offsets(entries.size());
    // The header takes 26 bytes (magic 4, version 4, filler 16, count 2) and each table entry 12.
    // With one entry the data therefore starts at 38, with two at 50; tests below rely on both
    // numbers.
    std::uint32_t at = 26 + 12 * static_cast<std::uint32_t>(entries.size());
    std::string data;
    for (std::size_t i : dataOrder) {
        // Stored under the entry's own index, so the table keeps its order while the data may
        // follow another. With {2, 1, 0} the third entry's bytes come first, yet it is still
        // listed third.
        offsets[i] = at + static_cast<std::uint32_t>(data.size());
        data += entries[i].bytes;
    }
    std::string out = be32(0x00051607) + be32(version) + std::string(16, '\0') +
                      be16(static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += be32(entries[i].id) + be32(offsets[i]) +
               be32(static_cast<std::uint32_t>(entries[i].bytes.size()));
    return out + data;
}

// 32 bytes of Finder Info; the bytes after type, creator and flags (location, folder,
// extended info) carry a pattern so that losing them shows.
std::string finderInfoBytes(std::uint32_t type, std::uint32_t creator, std::uint16_t flags,
                            bool patternTail = false)
{
    // Type 4, creator 4 and flags 2 leave 22 of the 32 bytes.
    std::string tail(22, '\0');
    if (patternTail)
        for (std::size_t i = 0; i < tail.size(); ++i)
            tail[i] = static_cast<char>(0xA0 + i);
    return be32(type) + be32(creator) + be16(flags) + tail;
}

// The Finder Info entry as macOS writes it when it starts at `entryOffset`: 32 bytes,
// 2 bytes of padding, then an extended-attribute header, one attribute entry and its
// value. The attribute offsets count from the start of the sidecar.
std::string finderInfoWithAttribute(std::uint32_t entryOffset, const std::string& info,
                                    const std::string& name, const std::string& value)
{
    const std::string nameZ = name + '\0';
    // An attribute entry has 11 fixed bytes (value offset 4, length 4, flags 2, name length 1),
    // then the name with its NUL, rounded up to a multiple of 4. "com.example" gives 11 + 12 = 23,
    // so 24.
    const std::size_t entryLength = (11 + nameZ.size() + 3) & ~std::size_t(3);
    // 34 is the Finder Info with its padding and 36 the attribute header. For an entry at 50 named
    // "com.example" the value starts at 50 + 34 + 36 + 24 = 144.
    const std::uint32_t dataStart = entryOffset + 34 + 36 + static_cast<std::uint32_t>(entryLength);
    const auto valueLength = static_cast<std::uint32_t>(value.size());
    std::string e = info + std::string(2, '\0');
    // In order: magic, a zero field, end of the attribute data, its start, its length, 12 reserved
    // bytes, flags and the attribute count. An empty name gives a header that counts no
    // attributes.
    e += be32(0x41545452) + be32(0) + be32(dataStart + valueLength) + be32(dataStart) +
         be32(valueLength) + std::string(12, '\0') + be16(0) + be16(name.empty() ? 0 : 1);
    if (!name.empty()) {
        std::string attr =
            be32(dataStart) + be32(valueLength) + be16(0) + static_cast<char>(nameZ.size()) + nameZ;
        // Zero padding up to entryLength makes the value begin exactly where dataStart says.
        attr.resize(entryLength, '\0');
        e += attr + value;
    }
    return e;
}

struct Table {
    std::uint32_t id, offset, length;
};
std::vector<Table> tableOf(const std::string& sidecar)
{
    std::vector<Table> out;
    // The count is at offset 24 and the entries follow from 26 in steps of 12, each holding id,
    // offset and length. The offsets are taken as they stand, so this suits sidecars the test
    // expects to be well formed.
    for (std::size_t i = 0; i < get16(sidecar, 24); ++i)
        out.push_back({get32(sidecar, 26 + 12 * i), get32(sidecar, 30 + 12 * i),
                       get32(sidecar, 34 + 12 * i)});
    return out;
}
// Returns the first entry with the id, or null. The pointer leads into `table`, which must outlive
// it.
const Table* entryOf(const std::vector<Table>& table, std::uint32_t id)
{
    for (const Table& t : table)
        if (t.id == id)
            return &t;
    return nullptr;
}

// The value of the first extended attribute, found through the offsets the sidecar holds.
std::string firstAttributeValue(const std::string& sidecar)
{
    const auto table = tableOf(sidecar);
    const Table* info = entryOf(table, 9);
    // The attribute header follows 32 bytes of Finder Info and 2 of padding, hence 34.
    if (!info || get32(sidecar, info->offset + 34) != 0x41545452)
        return "(no attribute header)";
    // 70 is 34 + 36, the first attribute entry, which opens with the value's offset and length.
    // That offset counts from the start of the sidecar, so if a rewrite moved the entry without
    // adjusting it, other bytes would come back here.
    const std::uint32_t valueAt = get32(sidecar, info->offset + 70);
    const std::uint32_t valueLength = get32(sidecar, info->offset + 74);
    return sidecar.substr(valueAt, valueLength);
}

// Reads until the reader returns 0 and does not consult size(), so a wrong size cannot hide
// missing or extra bytes. An error yields a marker text that differs from the contents the tests
// expect.
std::string readWhole(ForkReader& reader, std::size_t block)
{
    std::string out;
    std::vector<char> buffer(block);
    for (;;) {
        const long long n = reader.read(buffer.data(), buffer.size());
        if (n < 0)
            return "(read error)";
        if (n == 0)
            return out;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

FinderInfo finderInfoOf(const std::string& path)
{
    FinderInfo info;
    info.type = 0xDEADBEEF; // must be overwritten
    EXPECT_TRUE(macfile::readFinderInfo(path, &info));
    return info;
}

std::string forkOf(const std::string& path)
{
    // The marker shows up in the comparison if the call reports success without setting its
    // output.
    std::string bytes = "(stale)";
    EXPECT_TRUE(macfile::readResourceFork(path, &bytes));
    return bytes;
}

} // namespace

TEST(SidecarPath, IsTheDotUnderscoreFileBeside)
{
    EXPECT_EQ(macfile::sidecarPath("dir/name"), "dir/._name");
    EXPECT_EQ(macfile::sidecarPath("name.txt"), "._name.txt");
    // The dot in the folder name must not matter: only the last path component gets the prefix.
    EXPECT_EQ(macfile::sidecarPath("/a/b.d/c"), "/a/b.d/._c");
    EXPECT_EQ(macfile::sidecarPath("/top"), "/._top");
}

TEST(AppleDouble, WritesForkAndFinderInfoInTheLayoutMacOSReads)
{
    TempDir dir;
    const std::string file = dir / "Report";
    writeFile(file, "data fork");
    const std::string fork = patternBytes(100000);
    const FinderInfo info{kTEXT, kTtxt, 0x4100};
    ASSERT_TRUE(macfile::writeResourceFork(file, fork));
    // Written after the fork, yet the Finder Info must come first in the file, so the layout
    // cannot simply follow the order of the calls.
    ASSERT_TRUE(macfile::writeFinderInfo(file, info));

    EXPECT_EQ(forkOf(file), fork);
    EXPECT_EQ(macfile::resourceForkSize(file), fork.size());
    EXPECT_EQ(finderInfoOf(file), info);
    EXPECT_EQ(readFile(file), "data fork");

    // Finder Info first and the resource fork last, as macOS writes "._" files.
    const std::string sidecar = readFile(dir / "._Report");
    EXPECT_EQ(get32(sidecar, 0), 0x00051607u);
    EXPECT_EQ(get32(sidecar, 4), 0x00020000u);
    EXPECT_EQ(sidecar.substr(8, 16), "Mac OS X        ");
    const auto table = tableOf(sidecar);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, 9u);
    // 26 + 2 * 12 = 50; the 32 bytes of Finder Info then put the fork at 82.
    EXPECT_EQ(table[0].offset, 50u);
    EXPECT_EQ(table[0].length, 32u);
    EXPECT_EQ(sidecar.substr(50, 32), finderInfoBytes(kTEXT, kTtxt, 0x4100));
    EXPECT_EQ(table[1].id, 2u);
    EXPECT_EQ(table[1].offset, 82u);
    EXPECT_EQ(table[1].length, fork.size());
    // Nothing may follow the fork, so the file ends at 82 plus its length.
    EXPECT_EQ(sidecar.size(), 82 + fork.size());

    // The sidecar takes the file's permissions; a rewrite keeps the sidecar's own.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // Clearing both values removes the sidecar, so the next write has to create a new one.
    // Otherwise the check for 0640 would meet a rewrite, which keeps the old permissions.
    ASSERT_TRUE(macfile::writeResourceFork(file, ""));
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{}));
    ASSERT_FALSE(exists(dir / "._Report"));
    ASSERT_TRUE(macfile::writeFinderInfo(file, info));
    struct stat st {};
    ASSERT_EQ(stat((dir / "._Report").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // 0604 differs from the file's 0640, so the result tells whether the rewrite kept the
    // sidecar's mode or copied the file's again.
    ASSERT_EQ(chmod((dir / "._Report").c_str(), 0604), 0);
    ASSERT_TRUE(macfile::writeResourceFork(file, "another fork"));
    ASSERT_EQ(stat((dir / "._Report").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // Only the sidecar was left beside the file (no temporary files).
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // A directory iterator has no specified order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"._Report", "Report"}));
}

TEST(AppleDouble, RewritingOneEntryKeepsTheOthers)
{
    TempDir dir;
    const std::string file = dir / "Doc";
    writeFile(file, "");
    const FinderInfo first{kTEXT, kTtxt, 0x0100};
    ASSERT_TRUE(macfile::writeFinderInfo(file, first));
    ASSERT_TRUE(macfile::writeResourceFork(file, patternBytes(5000, 1)));
    EXPECT_EQ(finderInfoOf(file), first);
    // 300 bytes replace 5000; a tail left over from the longer fork would show in the comparison
    // below.
    ASSERT_TRUE(macfile::writeResourceFork(file, patternBytes(300, 2)));
    EXPECT_EQ(finderInfoOf(file), first);
    const FinderInfo second{0x41504C20, 0x3F3F3F3F, 0x2000};
    ASSERT_TRUE(macfile::writeFinderInfo(file, second));
    EXPECT_EQ(forkOf(file), patternBytes(300, 2));
    EXPECT_EQ(finderInfoOf(file), second);

    // Another writer's sidecar: entries we do not know, and Finder Info bytes beyond type,
    // creator and flags, survive both kinds of rewrite.
    const std::string name = "Doc (real name)";
    // Four 32-bit values make the 16 bytes of a dates entry, each different so that a mix-up would
    // show.
    const std::string dates = be32(1) + be32(2) + be32(3) + be32(4);
    // Its resource fork comes first and its Finder Info third; ours go first and last.
    writeFile(
        dir / "._Doc",
        appleDouble(
            {{2, "old fork"}, {3, name}, {9, finderInfoBytes(kTEXT, kTtxt, 0, true)}, {8, dates}}));
    // Each kind of write rebuilds a sidecar that also holds the other's entry, so both are run
    // before the foreign entries are checked.
    ASSERT_TRUE(macfile::writeFinderInfo(file, second));
    ASSERT_TRUE(macfile::writeResourceFork(file, "new fork"));
    const std::string sidecar = readFile(dir / "._Doc");
    const auto table = tableOf(sidecar);
    ASSERT_EQ(table.size(), 4u);
    ASSERT_NE(entryOf(table, 3), nullptr);
    ASSERT_NE(entryOf(table, 8), nullptr);
    EXPECT_EQ(sidecar.substr(entryOf(table, 3)->offset, entryOf(table, 3)->length), name);
    EXPECT_EQ(sidecar.substr(entryOf(table, 8)->offset, entryOf(table, 8)->length), dates);
    // The first ten bytes must be the new type, creator and flags, while the 22 after them must
    // still carry the pattern of the original sidecar.
    EXPECT_EQ(sidecar.substr(entryOf(table, 9)->offset, 32),
              finderInfoBytes(second.type, second.creator, second.flags, true));
    EXPECT_EQ(forkOf(file), "new fork");
    // The original listed the fork first and the dates last, so these two checks show that the
    // rewrite reordered the table.
    EXPECT_EQ(table.front().id, 9u);
    EXPECT_EQ(table.back().id, 2u);
    EXPECT_EQ(table.back().offset + table.back().length, sidecar.size()) << "fork bytes not last";
}

TEST(AppleDouble, NothingLeftToKeepRemovesTheSidecar)
{
    TempDir dir;
    const std::string file = dir / "Doc";
    writeFile(file, "x");
    const std::string sidecar = dir / "._Doc";

    // Empty and zero values create nothing.
    ASSERT_TRUE(macfile::writeResourceFork(file, ""));
    // An all-zero FinderInfo counts as nothing to store, just as an empty fork does.
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{}));
    EXPECT_FALSE(exists(sidecar));

    ASSERT_TRUE(macfile::writeResourceFork(file, "fork"));
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{kTEXT, kTtxt, 0}));
    ASSERT_TRUE(macfile::writeResourceFork(file, ""));
    ASSERT_TRUE(exists(sidecar)); // the Finder Info is still there
    EXPECT_EQ(macfile::resourceForkSize(file), 0u);
    // The parentheses are needed: the preprocessor would otherwise split the macro's arguments at
    // the commas inside the braces.
    EXPECT_EQ(finderInfoOf(file), (FinderInfo{kTEXT, kTtxt, 0}));
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{}));
    EXPECT_FALSE(exists(sidecar));
    // Without a sidecar both readers still succeed, with an empty fork and zero Finder Info; the
    // helpers expect success as well as the value.
    EXPECT_EQ(forkOf(file), "");
    EXPECT_EQ(finderInfoOf(file), FinderInfo{});

    // What else a sidecar holds keeps it: a comment, or an extended attribute.
    struct Case {
        const char* what;
        std::string bytes;
        // Whether the sidecar must remain once its fork is emptied. The Finder Info proper is zero
        // in each case, so only the additional content decides.
        bool kept;
    } cases[] = {
        {"comment", appleDouble({{9, std::string(32, '\0')}, {4, "a comment"}, {2, "fork"}}), true},
        {"attribute",
         appleDouble({{9, finderInfoWithAttribute(50, std::string(32, '\0'), "com.example", "v")},
                      {2, "fork"}}),
         true},
        {"attribute header without attributes",
         appleDouble(
             {{9, finderInfoWithAttribute(50, std::string(32, '\0'), "", "")}, {2, "fork"}}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(sidecar, c.bytes);
        // The Finder Info is not written here, so this call alone must notice that nothing worth
        // keeping is left. In the last case that means looking into the attribute header and
        // finding a count of 0.
        ASSERT_TRUE(macfile::writeResourceFork(file, ""));
        EXPECT_EQ(exists(sidecar), c.kept);
        EXPECT_EQ(forkOf(file), "");
    }
}

TEST(AppleDouble, ReadsSidecarsOfOtherWriters)
{
    // 777 is not a multiple of the 100-byte blocks used below, so the last block is a partial one.
    const std::string fork = patternBytes(777, 3);
    const std::string info = finderInfoBytes(kTEXT, kTtxt, 0x0400, true);
    struct Case {
        const char* what;
        std::string bytes;
        std::string fork;
        FinderInfo info;
    } cases[] = {
        {"resource fork listed first, a dates entry, bytes in reverse order",
         appleDouble({{2, fork}, {8, std::string(16, '\x01')}, {9, info}}, {2, 1, 0}),
         fork,
         {kTEXT, kTtxt, 0x0400}},
        {"version 1 with real name and comment",
         appleDouble({{2, fork}, {3, "Doc"}, {4, "comment"}, {9, info}}, {1, 2, 3, 0}, 0x00010000),
         fork,
         {kTEXT, kTtxt, 0x0400}},
        {"macOS with extended attributes after the Finder Info",
         appleDouble(
             {{9, finderInfoWithAttribute(50, info, "com.apple.quarantine", "0081;x")}, {2, fork}}),
         fork,
         {kTEXT, kTtxt, 0x0400}},
        {"Finder Info only", appleDouble({{9, info}}), "", {kTEXT, kTtxt, 0x0400}},
        {"resource fork only", appleDouble({{2, fork}}), fork, {}},
        {"no entries", appleDouble({}), "", {}},
    };
    // Each sidecar goes through the one-call readers and through ForkReader, which must agree on
    // bytes and size. Entries absent from a sidecar read as an empty fork or zero Finder Info, not
    // as a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir / "Doc";
        writeFile(file, "");
        writeFile(dir / "._Doc", c.bytes);
        EXPECT_EQ(forkOf(file), c.fork);
        EXPECT_EQ(macfile::resourceForkSize(file), c.fork.size());
        EXPECT_EQ(finderInfoOf(file), c.info);
        ForkReader reader;
        ASSERT_TRUE(reader.open(file, Fork::Resource));
        EXPECT_EQ(reader.size(), c.fork.size());
        EXPECT_EQ(readWhole(reader, 100), c.fork);
    }
}

TEST(AppleDouble, DuplicateEntriesCountByTheirFirstListing)
{
    // Two resource forks and two Finder Infos, the second of each stored first: readers
    // take the first listed, and a rewrite keeps that one.
    TempDir dir;
    const std::string file = dir / "Doc";
    writeFile(file, "");
    // The data order {3, 2, 1, 0} puts the entry listed last at the lowest offset. A reader that
    // chose by position in the file would return "listed second".
    writeFile(dir / "._Doc", appleDouble({{2, "listed first"},
                                          {9, finderInfoBytes(kTEXT, kTtxt, 1)},
                                          {2, "listed second"},
                                          {9, finderInfoBytes(1, 2, 3)}},
                                         {3, 2, 1, 0}));
    EXPECT_EQ(forkOf(file), "listed first");
    EXPECT_EQ(finderInfoOf(file), (FinderInfo{kTEXT, kTtxt, 1}));
    // Rewrites the Finder Info while two resource forks are still listed; the check after it shows
    // that the first one was carried over.
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{kTEXT, kTtxt, 2}));
    EXPECT_EQ(forkOf(file), "listed first");
    ASSERT_TRUE(macfile::writeResourceFork(file, "new"));
    EXPECT_EQ(finderInfoOf(file), (FinderInfo{kTEXT, kTtxt, 2}));
    // Four entries have become two: the rewrites kept one of each id and dropped the duplicates.
    EXPECT_EQ(tableOf(readFile(dir / "._Doc")).size(), 2u);
}

TEST(AppleDouble, RewritesKeepMacOSExtendedAttributesReachable)
{
    TempDir dir;
    const std::string file = dir / "Doc";
    writeFile(file, "");
    const std::string info = finderInfoBytes(kTEXT, kTtxt, 0);
    const std::string value = "0081;5f000000;Safari;";

    // Finder Info first, fork last: a new fork of another size moves nothing.
    const std::string entry = finderInfoWithAttribute(50, info, "com.apple.quarantine", value);
    // Two entries make the data start at 50, the offset `entry` was built for; a different number
    // of entries would make its inner offsets wrong.
    writeFile(dir / "._Doc", appleDouble({{9, entry}, {2, "short"}}));
    ASSERT_TRUE(macfile::writeResourceFork(file, patternBytes(4000)));
    std::string sidecar = readFile(dir / "._Doc");
    // The entry is compared byte for byte, so the offsets inside it must be unchanged too.
    EXPECT_EQ(sidecar.substr(50, entry.size()), entry);
    EXPECT_EQ(firstAttributeValue(sidecar), value);
    EXPECT_EQ(forkOf(file), patternBytes(4000));

    // No resource fork entry yet: adding one moves the Finder Info 12 bytes on, and the
    // attribute offsets must follow it.
    const std::string alone = finderInfoWithAttribute(38, info, "com.apple.quarantine", value);
    writeFile(dir / "._Doc", appleDouble({{9, alone}}));
    // Checks the sidecar as built, so that a mismatch after the rewrite can only come from the
    // rewrite.
    ASSERT_EQ(firstAttributeValue(readFile(dir / "._Doc")), value);
    ASSERT_TRUE(macfile::writeResourceFork(file, "fork"));
    sidecar = readFile(dir / "._Doc");
    const auto table = tableOf(sidecar);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, 9u);
    EXPECT_EQ(table[0].offset, 50u);
    EXPECT_EQ(firstAttributeValue(sidecar), value);
    // `alone` starts at the entry itself, while the sidecar has it at 50, hence the added 50.
    // Fields 42 and 46 are 8 and 12 bytes into the attribute header. The name needs a 32-byte
    // attribute entry, so the data started at 38 + 34 + 36 + 32 = 140 and must now start at 152;
    // with the 21-byte value its end goes from 161 to 173.
    EXPECT_EQ(get32(sidecar, 50 + 42), get32(alone, 42) + 12); // end of the attribute data
    EXPECT_EQ(get32(sidecar, 50 + 46), get32(alone, 46) + 12); // start of the attribute data
    EXPECT_EQ(finderInfoOf(file), (FinderInfo{kTEXT, kTtxt, 0}));
    EXPECT_EQ(forkOf(file), "fork");
}

TEST(AppleDouble, HostileSidecarsFailCleanly)
{
    const std::string info = finderInfoBytes(kTEXT, kTtxt, 0);
    // The first 24 bytes only, without the entry count, so that a case can append a count and
    // table that contradict the bytes after them.
    const std::string header = be32(0x00051607) + be32(0x00020000) + std::string(16, '\0');
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"shorter than the header", header.substr(0, 20)},
        {"AppleSingle magic", be32(0x00051600) + appleDouble({{9, info}}).substr(4)},
        {"unknown version", appleDouble({{9, info}}, {}, 0x00030000)},
        {"entry table past the end", header + be16(1000) + be32(9) + be32(38) + be32(32) + info},
        {"resource fork past the end",
         header + be16(1) + be32(2) + be32(38) + be32(0xFFFFFFFF) + "abc"},
        {"offset plus length wraps at 32 bits",
         header + be16(1) + be32(2) + be32(0xFFFFFFF0) + be32(0x20) + "abc"},
        {"Finder Info shorter than its fixed part", appleDouble({{9, "TEXT"}, {2, "fork"}})},
        {"a later entry past the end", header + be16(2) + be32(9) + be32(50) + be32(32) + be32(8) +
                                           be32(60) + be32(1u << 30) + info},
    };
    // In the wrapping case 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which lies inside the 41-byte
    // file; a bounds check on the 32-bit sum would accept it. The count of 1000 would need a table
    // of 12000 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir / "Doc";
        writeFile(file, "data");
        writeFile(dir / "._Doc", c.bytes);

        std::string fork = "stale";
        // One bad entry makes the whole sidecar unreadable. The fork beside the short Finder Info
        // is intact, and so is the Finder Info before the overlong later entry, yet both readers
        // must refuse both sidecars.
        EXPECT_FALSE(macfile::readResourceFork(file, &fork));
        // A failed read must clear the output and not leave the caller's old value in it.
        EXPECT_EQ(fork, "");
        // The size has no way to report an error: 0 stands for an unreadable sidecar as well as
        // for an empty fork.
        EXPECT_EQ(macfile::resourceForkSize(file), 0u);
        FinderInfo got{1, 2, 3};
        EXPECT_FALSE(macfile::readFinderInfo(file, &got));
        EXPECT_EQ(got, FinderInfo{});
        ForkReader reader;
        EXPECT_FALSE(reader.open(file, Fork::Resource));
        // The same reader is used again after its failed open, and the data fork must open
        // whatever state the sidecar is in.
        ASSERT_TRUE(reader.open(file, Fork::Data));
        EXPECT_EQ(readWhole(reader, 16), "data");

        // What cannot be read is not replaced either.
        EXPECT_FALSE(macfile::writeResourceFork(file, "new"));
        EXPECT_FALSE(macfile::writeFinderInfo(file, FinderInfo{kTEXT, kTtxt, 0}));
        // The refused writes must leave the sidecar's bytes exactly as they were, since a rewrite
        // could not carry over entries it failed to read.
        EXPECT_EQ(readFile(dir / "._Doc"), c.bytes);
    }
}

TEST(AppleDouble, FailedWriteLeavesTheSidecarAsItWas)
{
    TempDir dir;
    const std::string file = dir / "Doc";
    writeFile(file, "");
    ASSERT_TRUE(macfile::writeResourceFork(file, "old fork"));
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{kTEXT, kTtxt, 0}));
    const std::string before = readFile(dir / "._Doc");

    // Files may not grow past 64 KiB for a moment: the new sidecar cannot be written.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit fails with an error that the code under test can handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges. The 200000 bytes below are well over 65536.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and signal handler are restored, because
    // both apply to the whole process, including the test's own output.
    const bool wrote = macfile::writeResourceFork(file, patternBytes(200000));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(wrote);
    EXPECT_EQ(readFile(dir / "._Doc"), before);
    EXPECT_EQ(forkOf(file), "old fork");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // The two are the file itself and its sidecar.
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

TEST(ForkReader, StreamsAndSeeksBothForks)
{
    TempDir dir;
    const std::string file = dir / "Doc";
    // Neither length is a multiple of 7: the last 7-byte block holds 2 bytes of the data fork and
    // 6 of the resource fork, so partial final reads are covered.
    const std::string data = patternBytes(300001, 7);
    const std::string fork = patternBytes(200003, 8);
    writeFile(file, data);
    ASSERT_TRUE(macfile::writeFinderInfo(file, FinderInfo{kTEXT, kTtxt, 0}));
    ASSERT_TRUE(macfile::writeResourceFork(file, fork));

    for (const auto& [which, bytes] :
         {std::pair{Fork::Data, data}, std::pair{Fork::Resource, fork}}) {
        SCOPED_TRACE(which == Fork::Data ? "data fork" : "resource fork");
        ForkReader reader;
        ASSERT_TRUE(reader.open(file, which));
        EXPECT_EQ(reader.size(), bytes.size());
        EXPECT_EQ(readWhole(reader, 7), bytes);

        char buffer[100];
        // The reader stands at the end after readWhole, so this also shows that seeking back makes
        // it readable again.
        ASSERT_TRUE(reader.seek(12345));
        ASSERT_EQ(reader.read(buffer, sizeof buffer), 100);
        EXPECT_EQ(std::string(buffer, 100), bytes.substr(12345, 100));
        // Only three bytes remain, so a request for 100 returns 3, and the next read returns 0 for
        // the end.
        ASSERT_TRUE(reader.seek(bytes.size() - 3));
        EXPECT_EQ(reader.read(buffer, sizeof buffer), 3);
        EXPECT_EQ(std::string(buffer, 3), bytes.substr(bytes.size() - 3));
        EXPECT_EQ(reader.read(buffer, sizeof buffer), 0);
        // One past the size is refused, and the reader must still be usable for the seek and full
        // read that follow.
        EXPECT_FALSE(reader.seek(bytes.size() + 1));
        ASSERT_TRUE(reader.seek(0));
        EXPECT_EQ(readWhole(reader, 65536), bytes);
    }
}

TEST(ForkReader, MissingForkIsEmptyAndMissingFileFails)
{
    TempDir dir;
    const std::string file = dir / "Doc";
    writeFile(file, "abc");
    ForkReader reader;
    // The file exists but has no sidecar, which opens as an empty fork.
    ASSERT_TRUE(reader.open(file, Fork::Resource));
    EXPECT_EQ(reader.size(), 0u);
    char c;
    EXPECT_EQ(reader.read(&c, 1), 0);
    // Seeking to exactly the size is allowed, here 0; one further is not.
    EXPECT_TRUE(reader.seek(0));
    EXPECT_FALSE(reader.seek(1));

    EXPECT_FALSE(reader.open(dir / "missing", Fork::Data));
    // A missing sidecar is fine, but a missing main file is an error for the resource fork too.
    EXPECT_FALSE(reader.open(dir / "missing", Fork::Resource));
    EXPECT_FALSE(reader.open(dir.path(), Fork::Data)) << "a folder has no data fork";
}

TEST(ForkReader, ReportsAForkCutShortWhileReading)
{
    TempDir dir;
    const std::string file = dir / "Doc";
    writeFile(file, "");
    ASSERT_TRUE(macfile::writeResourceFork(file, patternBytes(200000)));
    ForkReader reader;
    ASSERT_TRUE(reader.open(file, Fork::Resource));
    // The sidecar shrinks after the reader has opened it, so fewer bytes remain than the size the
    // reader found.
    ASSERT_EQ(truncate((dir / "._Doc").c_str(), 1000), 0);

    std::vector<char> buffer(4096);
    long long n = 0;
    std::uint64_t total = 0;
    // The loop stops on 0 and on -1 alike; the check after it demands -1, so a fork cut short is
    // not taken for one that ended normally. How many bytes arrive before the error is left open.
    while ((n = reader.read(buffer.data(), buffer.size())) > 0)
        total += static_cast<std::uint64_t>(n);
    EXPECT_EQ(n, -1) << "after " << total << " bytes";
    EXPECT_LT(total, 200000u);
}
