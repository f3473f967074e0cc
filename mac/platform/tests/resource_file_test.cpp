/*
 * Checks how resource forks are read, edited and written, starting from a small fork put together
 * byte by byte so that the code is not judged by its own output alone. Most tests go round through
 * written() and loaded(), which report failures themselves, and compare the resource lists as Row
 * values. The malformed cases and the damage test alter that same good fork, the former at offsets
 * derived from its layout. A change to handMadeFork() therefore means changing the offset
 * constants and the case table with it.
 */
#include "mac_file.h"
#include "resource_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

using namespace mactest;
using macfile::fourCC;
using macfile::ResourceFile;
using macfile::ResourceInfo;

namespace {

constexpr std::uint32_t kVers = fourCC("vers");
constexpr std::uint32_t kIcon = fourCC("ICN#");
constexpr std::uint32_t kUplP = fourCC("uplP");

// A fork assembled by hand from the documented layout: types 'TEST' (1 named "A" with
// attribute 0x20, and -2 empty without a name) and 'STR ' (128 "hi").
std::string handMadeFork()
{
    // Data offset, map offset, data length, map length. The data takes 6 + 4 + 6 = 16 bytes, so
    // the map starts at 256 + 16 = 272.
    const std::string header = be32(256) + be32(272) + be32(16) + be32(84);
    std::string fork = header + std::string(240, '\0');
    // Each item is a 4-byte length followed by its bytes, so the empty one still takes 4.
    fork += be32(2) + "xy" + be32(0) + be32(2) + "hi"; // data at 0, 6 and 10
    fork += header + be32(0) + be16(0) + be16(0);      // map header
    // Both count from the start of the map. The type list follows 28 bytes of map header, and the
    // names follow 18 bytes of types and three 12-byte references: 28 + 18 + 36 = 82. Two bytes of
    // names make the map 84 long.
    fork += be16(28) + be16(82);                       // type list, name list
    // Counts are stored less one, so 1 means two. Reference list offsets count from the start of
    // the type list: 2 + 2 * 8 = 18 for 'TEST', and two references later 18 + 24 = 42 for 'STR '.
    fork += be16(1) + "TEST" + be16(1) + be16(18) + "STR " + be16(0) + be16(42);
    // Id, name offset, then one attribute byte with a 3-byte data offset. The explicit length 4 is
    // needed because the literal holds zero bytes, at which it would otherwise be cut.
    fork += be16(1) + be16(0) + std::string("\x20\x00\x00\x00", 4) + be32(0);
    // 0xFFFE is the id -2, and the name offset 0xFFFF marks a resource without a name.
    fork += be16(0xFFFE) + be16(0xFFFF) + std::string("\x00\x00\x00\x06", 4) + be32(0);
    fork += be16(128) + be16(0xFFFF) + std::string("\x00\x00\x00\x0A", 4) + be32(0);
    // A name is one length byte and its characters.
    fork += std::string("\x01") + "A";
    return fork;
}
// Where fields of handMadeFork() lie.
constexpr std::size_t kMap = 272;
constexpr std::size_t kTypeList = kMap + 28;
// The type list takes a 2-byte count and two 8-byte entries, 18 bytes in all.
constexpr std::size_t kReferences = kTypeList + 18;
constexpr std::size_t kNames = kMap + 82;

// Overwrites in place, so the size and later offsets stay as they were as long as the new bytes
// end within the old ones.
std::string patched(std::string bytes, std::size_t at, const std::string& with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

// The fields of a ResourceInfo that the tests compare, in a type that can be tested for equality
// and printed.
struct Row {
    std::uint32_t type;
    std::int16_t id;
    std::optional<std::string> name;
    std::uint8_t attributes;
    std::uint32_t size;
    bool operator==(const Row&) const = default;
};
// Used by gtest when a comparison fails. The attributes go through int because a std::uint8_t
// would print as a character.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "'" << macfile::fourCCText(r.type) << "' " << r.id << " "
              << (r.name ? "\"" + *r.name + "\"" : "(no name)") << " attr " << int(r.attributes)
              << " size " << r.size;
}
std::vector<Row> rows(const std::vector<ResourceInfo>& list)
{
    std::vector<Row> out;
    for (const ResourceInfo& i : list)
        out.push_back({i.type, i.id, i.name, i.attributes, i.size});
    return out;
}

// A failed write is recorded, but the test goes on with whatever bytes came back.
std::string written(const ResourceFile& file)
{
    std::string bytes;
    std::string error;
    EXPECT_TRUE(file.write(&bytes, &error)) << error;
    return bytes;
}

// data() gives null for an absent resource; the substitute text turns that into a readable
// mismatch instead of a null dereference.
std::string dataOf(const ResourceFile& file, std::uint32_t type, std::int16_t id)
{
    const std::string* data = file.data(type, id);
    return data ? *data : "(no such resource)";
}

ResourceFile loaded(const std::string& bytes)
{
    ResourceFile file;
    std::string error;
    EXPECT_TRUE(file.load(bytes, &error)) << error;
    return file;
}

} // namespace

TEST(ResourceFile, ReadsAndWritesTheDocumentedLayout)
{
    ResourceFile built;
    ASSERT_TRUE(built.add(fourCC("TEST"), 1, "xy", "A", 0x20));
    ASSERT_TRUE(built.add(fourCC("TEST"), -2, ""));
    ASSERT_TRUE(built.add(fourCC("STR "), 128, "hi"));
    // Types come out in the order they were first added, and so do the resources within a type, so
    // the adds above follow the hand-made fork.
    EXPECT_EQ(written(built), handMadeFork());

    const ResourceFile read = loaded(handMadeFork());
    EXPECT_EQ(read.types(), (std::vector<std::uint32_t>{fourCC("TEST"), fourCC("STR ")}));
    EXPECT_EQ(rows(read.list()), (std::vector<Row>{{fourCC("TEST"), 1, "A", 0x20, 2},
                                                   {fourCC("TEST"), -2, std::nullopt, 0, 0},
                                                   {fourCC("STR "), 128, std::nullopt, 0, 2}}));
    EXPECT_EQ(dataOf(read, fourCC("STR "), 128), "hi");
    EXPECT_EQ(read.data(fourCC("STR "), 129), nullptr);
    EXPECT_EQ(written(read), handMadeFork());

    // The 240 bytes after the header belong to the system and the application: kept.
    const std::string withReserved = patched(handMadeFork(), 16, patternBytes(240, 4));
    EXPECT_EQ(written(loaded(withReserved)), withReserved);
}

TEST(ResourceFile, EmptyForks)
{
    // What the Resource Manager writes for a file without resources: a type count of -1.
    const std::string header = be32(256) + be32(256) + be32(0) + be32(30);
    // The map is 30 bytes: 28 up to the type list and 2 for the count. With no data, the map
    // starts right at 256.
    const std::string managerEmpty = header + std::string(240, '\0') + header + be32(0) + be16(0) +
                                     be16(0) + be16(28) + be16(30) + be16(0xFFFF);
    for (const std::string& bytes : {std::string(), managerEmpty}) {
        ResourceFile file;
        // Loading must throw away what the object held before, even when the new fork is empty.
        file.add(kVers, 1, "stale");
        ASSERT_TRUE(file.load(bytes));
        EXPECT_TRUE(file.empty());
        EXPECT_TRUE(file.list().empty());
        EXPECT_EQ(written(file), "") << "no resources: an empty fork";
    }
}

TEST(ResourceFile, AddReplaceRemoveSurviveWritingAndReloading)
{
    const std::string icon = patternBytes(256, 1);
    ResourceFile file;
    ASSERT_TRUE(file.add(kVers, 1, patternBytes(20, 2)));
    ASSERT_TRUE(file.add(kIcon, 128, icon, "Application", 0x20));
    ASSERT_TRUE(file.add(kUplP, 128, "server", "Server"));
    ASSERT_TRUE(file.add(kUplP, 129, "folder", "Folder"));
    ASSERT_TRUE(file.add(kUplP, 130, "", std::string())); // an empty name is still a name
    // add() refuses a type and id already present and leaves the old data: the list below still
    // shows 6 bytes for 129, not the 5 of "again".
    EXPECT_FALSE(file.add(kUplP, 129, "again"));

    const std::string first = written(file);
    ResourceFile reloaded = loaded(first);
    EXPECT_EQ(rows(reloaded.list()), (std::vector<Row>{{kVers, 1, std::nullopt, 0, 20},
                                                       {kIcon, 128, "Application", 0x20, 256},
                                                       {kUplP, 128, "Server", 0, 6},
                                                       {kUplP, 129, "Folder", 0, 6},
                                                       {kUplP, 130, "", 0, 0}}));
    EXPECT_EQ(dataOf(reloaded, kIcon, 128), icon);
    EXPECT_EQ(written(reloaded), first) << "our own output must come back unchanged";

    // Replace keeps the place; a new id or type goes to the end of its list.
    ASSERT_TRUE(reloaded.replace(kUplP, 129, "another folder", "Folder 2", 0x08));
    // There is no 'vers' 2 yet, so this replace() acts as an add.
    ASSERT_TRUE(reloaded.replace(kVers, 2, "v2"));
    EXPECT_TRUE(reloaded.remove(kIcon, 128));
    EXPECT_FALSE(reloaded.remove(kIcon, 128));
    EXPECT_FALSE(reloaded.remove(kUplP, 999));
    EXPECT_TRUE(reloaded.remove(kUplP, 128));

    // Through a resource fork on disk, as callers combine the two.
    TempDir dir;
    writeFile(dir / "Settings", "");
    ASSERT_TRUE(macfile::writeResourceFork(dir / "Settings", written(reloaded)));
    std::string fork;
    ASSERT_TRUE(macfile::readResourceFork(dir / "Settings", &fork));
    const ResourceFile again = loaded(fork);
    // 'ICN#' lost its only resource above, so the type itself is gone too.
    EXPECT_EQ(again.types(), (std::vector<std::uint32_t>{kVers, kUplP}));
    EXPECT_EQ(rows(again.list()), (std::vector<Row>{{kVers, 1, std::nullopt, 0, 20},
                                                    {kVers, 2, std::nullopt, 0, 2},
                                                    {kUplP, 129, "Folder 2", 0x08, 14},
                                                    {kUplP, 130, "", 0, 0}}));
    EXPECT_EQ(dataOf(again, kUplP, 129), "another folder");
    EXPECT_EQ(dataOf(again, kVers, 1), patternBytes(20, 2));
    EXPECT_EQ(rows(again.list(kVers)),
              (std::vector<Row>{{kVers, 1, std::nullopt, 0, 20}, {kVers, 2, std::nullopt, 0, 2}}));
    EXPECT_FALSE(again.info(kIcon, 128).has_value());

    // Removing the last resource leaves an empty fork, which removes the sidecar.
    ResourceFile last = again;
    for (const ResourceInfo& r : again.list())
        ASSERT_TRUE(last.remove(r.type, r.id));
    EXPECT_TRUE(last.types().empty());
    ASSERT_TRUE(macfile::writeResourceFork(dir / "Settings", written(last)));
    EXPECT_FALSE(exists(dir / "._Settings"));
}

TEST(ResourceFile, MalformedForksGiveAnErrorAndNoResources)
{
    const std::string good = handMadeFork();
    // The offsets follow the layout above. A type entry is 4 bytes of type, 2 of count and 2 of
    // offset, so kTypeList + 2 + 8 + 6 is where 'STR ' points to its references. Data offset 0x0E
    // leaves 2 of the 16 data bytes, too few for a length; length 13 at offset 0 would end at 17.
    // Id 1 written at kReferences + 12 turns the second 'TEST' resource into a double of the
    // first.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error; // part of the message
    } cases[] = {
        {"truncated header", good.substr(0, 10), "header"},
        {"data area past the end", patched(good, 8, be32(1000)), "data area"},
        {"map offset past the end", patched(good, 4, be32(static_cast<std::uint32_t>(good.size()))),
         "map"},
        {"map length past the end", patched(good, 12, be32(85)), "map"},
        {"map shorter than its header", patched(good, 12, be32(20)), "map"},
        {"type list offset outside the map", patched(good, kMap + 24, be16(0xFFF0)), "type list"},
        {"more types than the map holds", patched(good, kTypeList, be16(50)), "type list"},
        {"reference list outside the map", patched(good, kTypeList + 2 + 8 + 6, be16(0xFF00)),
         "reference list"},
        {"more resources than the reference list holds", patched(good, kTypeList + 2 + 4, be16(9)),
         "reference list"},
        {"name offset outside the name list", patched(good, kReferences + 2, be16(2)), "name"},
        {"name running past the map", patched(good, kNames, "\x05"), "name"},
        {"name list offset outside the map", patched(good, kMap + 26, be16(200)), "name list"},
        {"data offset outside the data area",
         patched(good, kReferences + 24 + 5, std::string("\x00\x00\x0E", 3)), "data"},
        {"data length past the data area", patched(good, 256, be32(13)), "data"},
        {"the same resource twice", patched(good, kReferences + 12, be16(1)), "twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a filled object, so that being empty afterwards shows the failed load
        // cleared it.
        ResourceFile file = loaded(good);
        std::string error;
        EXPECT_FALSE(file.load(c.bytes, &error));
        // The message has to name the damaged part, which shows that the fork was refused for the
        // intended reason.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(file.empty());
        EXPECT_TRUE(file.list().empty());
    }
}

TEST(ResourceFile, RefusesWhatTheLayoutCannotHold)
{
    ResourceFile file;
    // A name's length is kept in one byte, so 255 characters is the limit.
    EXPECT_FALSE(file.add(kUplP, 1, "x", std::string(256, 'n')));
    EXPECT_FALSE(file.replace(kUplP, 1, "x", std::string(256, 'n')));
    EXPECT_TRUE(file.empty());
    ASSERT_TRUE(file.add(kUplP, 1, "x", std::string(255, 'n')));
    EXPECT_EQ(loaded(written(file)).info(kUplP, 1)->name, std::string(255, 'n'));

    // The second resource's data would start past what 24 bits can address.
    ASSERT_TRUE(file.add(fourCC("PICT"), 1, std::string(0x1000000, 'p')));
    // The data before it takes 4 + 1 and 4 + 0x1000000 bytes, so this would start at 0x1000009,
    // above the largest offset 0xFFFFFF. Adding still works; the limit only shows when write()
    // lays out the fork.
    ASSERT_TRUE(file.add(fourCC("PICT"), 2, "q"));
    std::string bytes = "stale";
    std::string error;
    EXPECT_FALSE(file.write(&bytes, &error));
    EXPECT_NE(error.find("24-bit"), std::string::npos) << error;
}

// Every single-byte change of a valid fork either fails to load or loads into something
// that writes and reloads to the same resources (and, under the sanitizers, reads nothing
// outside the bytes).
TEST(ResourceFile, DamagedBytesLoadConsistentlyOrFail)
{
    const std::string good = handMadeFork();
    std::size_t loadedCount = 0;
    // 356 bytes with 5 values each make 1780 loads. Where a byte already has the value, the
    // unchanged fork has to pass as well.
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string damaged = good;
            damaged[at] = static_cast<char>(value);
            ResourceFile file;
            std::string error;
            if (!file.load(damaged, &error)) {
                EXPECT_FALSE(error.empty());
                EXPECT_TRUE(file.empty());
                continue;
            }
            ++loadedCount;
            std::string bytes;
            ASSERT_TRUE(file.write(&bytes, &error)) << "byte " << at << ": " << error;
            const ResourceFile again = loaded(bytes);
            // Compares resources, not bytes, because a fork that still loads may be laid out
            // differently when written again.
            ASSERT_EQ(rows(again.list()), rows(file.list())) << "byte " << at;
            for (const ResourceInfo& r : file.list())
                ASSERT_EQ(dataOf(again, r.type, r.id), dataOf(file, r.type, r.id));
        }
    }
    EXPECT_GT(loadedCount, 0u) << "no damaged fork loaded: the test checks nothing";
}
