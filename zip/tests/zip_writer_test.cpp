// The zip writer checked by the strict inspector: what the headers say, the data, adding to
// an archive, refused parameters and write failures. Runs on Linux and under Wine.
#include "zip_inspect.h"
#include "zip_test_files.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace ziptest;

namespace {

// Writes archives through the writer's C interface and reads them back with inspect(), which
// throws on a structural fault before any field is compared. Each round trip follows the same
// order: open the archive, open, fill and close one entry at a time, close the archive, and only
// then inspect. Parameterised cases vary level and write size; the others cover dates, reopening,
// refused arguments and extra fields. The full-disk cases leave no archive to inspect and look at
// return codes alone.
bool isAscii(const std::string& s)
{
    // The bytes are read as unsigned: with a signed char, those of a UTF-8 "ü" would be negative
    // and pass for ASCII.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

struct LevelCase {
    int level;
    std::size_t piece; // bytes per zipWriteInFileInZip call
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LevelCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const LevelCase& c, std::ostream* out)
{
    *out << "level " << c.level << ", " << c.piece << "-byte writes";
}

class ZipWriterLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ZipWriterLevels, EntriesReadBackAsWrittenWithHeadersThatSayWhatTheyAre)
{
    const LevelCase c = GetParam();
    Folder folder;
    const std::string path = folder / "sample.zip";
    const auto entries = sampleEntries();
    writeArchive(path, entries, c.level, c.piece);
    if (HasFatalFailure())
        return;

    InspectedArchive archive = inspect(path);
    ASSERT_EQ(archive.entries.size(), entries.size());
    EXPECT_FALSE(archive.zip64End);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const InspectedEntry& got = archive.entries[i];
        const SampleEntry& want = entries[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_TRUE(got.data == want.data)
            << got.data.size() << " bytes, want " << want.data.size();
        // Method 8 is deflate, 0 is stored. writeArchive always asks for Z_DEFLATED, so at level 0
        // the writer itself has to switch to stored.
        EXPECT_EQ(got.method, c.level == 0 ? 0 : 8);
        // Flag bit 11 declares the name to be UTF-8. It must be set just for names that need it,
        // and those also carry the Unicode Path field checked next.
        EXPECT_EQ(bool(got.flags & 0x0800), !isAscii(want.name));
        EXPECT_EQ(got.unicodePath, isAscii(want.name) ? "" : want.name);
        // Compression strength as zip readers show it: maximum, super fast or normal.
        const std::uint16_t levelBits = c.level == 9 ? 0x2 : c.level == 1 ? 0x6 : 0x0;
        // The mask picks bits 1 and 2 only, so the UTF-8 flag does not disturb the comparison.
        // Levels 6 and -1 both give 0; for stored entries these bits have to be clear.
        EXPECT_EQ(got.flags & 0x6, c.level == 0 ? 0 : levelBits);
        const bool isFolder = want.name.back() == '/';
        // 0x10 is the DOS directory attribute; the writer is given no attributes, so it must
        // derive this from the trailing slash.
        EXPECT_EQ(bool(got.externalAttributes & 0x10), isFolder);
        EXPECT_FALSE(got.localZip64 || got.centralZip64);
        // The version is ten times the number: 10 means 1.0, enough for a stored file, and 20
        // means 2.0, needed for deflate and for folders. At level 0 "one byte" gets 10 but "a/"
        // gets 20.
        EXPECT_EQ(got.versionNeeded, (c.level == 0 && !isFolder) ? 10 : 20);
    }
    // Positions 7 and 8 are "text.txt" and "random.bin" in sampleEntries(); reordering that list
    // requires changing these indexes.
    const InspectedEntry& text = archive.entries[7];
    const InspectedEntry& random = archive.entries[8];
    if (c.level == 0) {
        EXPECT_EQ(text.compressedSize, text.uncompressedSize);
        EXPECT_EQ(random.compressedSize, random.uncompressedSize);
    } else {
        EXPECT_LT(text.compressedSize, text.uncompressedSize / 4);
        // Incompressible data grows by no more than deflate's block overhead.
        EXPECT_LT(random.compressedSize, random.uncompressedSize + random.uncompressedSize / 100);
    }
}

// The write sizes differ so that piece borders fall in different places: at level 0 the 3145745
// bytes of "text.txt" go in as 48 pieces of 65536 and a last one of 17.
INSTANTIATE_TEST_SUITE_P(Levels, ZipWriterLevels,
                         ::testing::Values(LevelCase{-1, 100000}, LevelCase{0, 65536},
                                           LevelCase{1, 1000}, LevelCase{6, 102400},
                                           LevelCase{9, 4099}),
                         [](const auto& info) {
                             return "Level" + std::string(info.param.level < 0
                                                              ? "Default"
                                                              : std::to_string(info.param.level));
                         });

struct DateCase {
    // Serves as the entry's name in the archive and as the label of a failed comparison.
    const char* what;
    zip_fileinfo info;
    std::uint32_t dosDateTime;
};

constexpr std::uint32_t dos(unsigned year, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second)
{
    // Date in the high half, time in the low half, seconds in steps of two. 2021-06-15 13:45:30
    // gives 41, 6, 15 and 13, 45, 15, packed as 0x52CF6DAF. Years before 1980 cannot be expressed:
    // the unsigned subtraction would wrap.
    return ((year - 1980) << 9 | month << 5 | day) << 16 | (hour << 11 | minute << 5 | second / 2);
}

TEST(ZipWriter, EntryDateComesFromTheDosDateOrTheBrokenDownDate)
{
    // The broken-down date lists second, minute, hour, day, month, year, and its month counts from
    // 0, so 5 is June. A year of 99 means 1999, while 2021 is taken as it is. With nothing filled
    // in, the expected date is the earliest valid one, with month and day 1 rather than 0.
    const DateCase cases[] = {
        {"broken down, full year",
         {{30, 45, 13, 15, 5, 2021}, 0, 0, 0},
         dos(2021, 6, 15, 13, 45, 30)},
        {"broken down, years since 1900",
         {{58, 59, 23, 31, 11, 99}, 0, 0, 0},
         dos(1999, 12, 31, 23, 59, 58)},
        {"dosDate wins",
         {{30, 45, 13, 15, 5, 2021}, dos(2004, 2, 29, 6, 7, 8), 0, 0},
         dos(2004, 2, 29, 6, 7, 8)},
        {"all zero", {}, dos(1980, 1, 1, 0, 0, 0)},
    };
    Folder folder;
    const std::string path = folder / "dates.zip";
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& c : cases) {
        // The entries are closed without any write, which must give valid empty files.
        ASSERT_EQ(zipOpenNewFileInZip(zip, c.what, &c.info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, -1),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    InspectedArchive archive = inspect(path);
    ASSERT_EQ(archive.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(archive.entries[i].dosDateTime, cases[i].dosDateTime) << cases[i].what;
}

// Expects no entry to be open and leaves none open. A failed ASSERT ends only this helper; the
// calling test goes on but is marked as failed.
void addEntry(zipFile zip, const std::string& name, const std::string& data)
{
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 6),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), unsigned(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
}

TEST(ZipWriter, AddingToAnArchiveKeepsItsEntriesAndComment)
{
    Folder folder;
    const std::string path = folder / "grow.zip";
    const std::string big = compressibleText(300000);
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    addEntry(zip, "first.txt", "first\n");
    addEntry(zip, "dir/second.txt", big);
    ASSERT_EQ(zipClose(zip, "a rather long comment that a shorter one replaces later"), ZIP_OK);

    zip = zipOpen(path.c_str(), APPEND_STATUS_ADDINZIP);
    ASSERT_NE(zip, nullptr);
    addEntry(zip, "third.txt", "third\n");
    // A null comment on a reopened archive means keep the old one; the next reopening passes a
    // string, which replaces it.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

    InspectedArchive archive = inspect(path);
    ASSERT_EQ(archive.entries.size(), 3u);
    EXPECT_EQ(archive.entries[0].name, "first.txt");
    EXPECT_EQ(archive.entries[0].data, "first\n");
    EXPECT_TRUE(archive.entries[1].data == big);
    EXPECT_EQ(archive.entries[2].name, "third.txt");
    EXPECT_EQ(archive.entries[2].data, "third\n");
    EXPECT_EQ(archive.comment, "a rather long comment that a shorter one replaces later");

    // Nothing added and a shorter comment: the file must end with the new end record.
    zip = zipOpen(path.c_str(), APPEND_STATUS_ADDINZIP);
    ASSERT_NE(zip, nullptr);
    // The comment shrinks from 55 to 5 bytes, so the file must get shorter by 50. Leftover bytes
    // would follow the end record, and inspect() refuses that.
    ASSERT_EQ(zipClose(zip, "short"), ZIP_OK);
    archive = inspect(path);
    EXPECT_EQ(archive.entries.size(), 3u);
    EXPECT_EQ(archive.comment, "short");
}

TEST(ZipWriter, AddingRefusesWhatIsNoZipArchiveAndLeavesItAlone)
{
    Folder folder;
    const std::string notZip = folder / "notes.txt";
    const std::string content = compressibleText(5000);
    writeBytes(notZip, content);
    EXPECT_EQ(zipOpen(notZip.c_str(), APPEND_STATUS_ADDINZIP), nullptr);
    // A refused open must not have truncated or altered the file.
    EXPECT_TRUE(bytesOf(notZip) == content);
    // Adding does not create an absent archive, and creating one does not create its folder.
    EXPECT_EQ(zipOpen((folder / "missing.zip").c_str(), APPEND_STATUS_ADDINZIP), nullptr);
    EXPECT_EQ(zipOpen((folder / "no folder/new.zip").c_str(), APPEND_STATUS_CREATE), nullptr);
}

TEST(ZipWriter, RefusedEntriesLeaveTheArchiveUsable)
{
    Folder folder;
    const std::string path = folder / "refusals.zip";
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    // Writing or closing without an open entry has to be an error code, not a crash, and must not
    // spoil the handle for the calls that follow.
    EXPECT_EQ(zipWriteInFileInZip(zip, "x", 1), ZIP_PARAMERROR) << "no entry open";
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_PARAMERROR) << "no entry open";
    EXPECT_EQ(zipOpenNewFileInZip(zip, "bzip2", &info, nullptr, 0, nullptr, 0, nullptr, 12, 6),
              ZIP_PARAMERROR);
    EXPECT_EQ(zipOpenNewFileInZip(zip, "level 10", &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 10),
              ZIP_PARAMERROR);
    // The final 1 asks for raw mode, in which the caller would supply data already compressed.
    EXPECT_EQ(
        zipOpenNewFileInZip2(zip, "raw", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1),
        ZIP_PARAMERROR);
    // What gets this call refused is the non-null password; its other arguments are ordinary zlib
    // settings.
    EXPECT_EQ(zipOpenNewFileInZip3(zip, "encrypted", &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, 6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                   "secret", 0),
              ZIP_PARAMERROR);
    // Succeeds only if no refused open left an entry half open; the single entry found below shows
    // that none reached the central directory either.
    addEntry(zip, "kept.txt", "kept\n");
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

    InspectedArchive archive = inspect(path);
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].name, "kept.txt");
    EXPECT_EQ(archive.entries[0].data, "kept\n");
}

TEST(ZipWriter, CallerExtraFieldsAndCommentsAreStoredBesideOurOwn)
{
    Folder folder;
    const std::string path = folder / "extra.zip";
    // An extended-timestamp field (0x5455): flags 1, modification time.
    const std::string localExtra("\x55\x54\x05\x00\x01\x00\x00\x00\x60", 9);
    // The length is passed because the bytes contain zeros: built from the literal alone, the
    // string would stop after three. Nine is the 4-byte field header plus the 5 data bytes it
    // announces.
    const std::string centralExtra("\x55\x54\x05\x00\x01\x00\x00\x00\x60", 9);
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zip, "with extra", &info, localExtra.data(),
                                    uInt(localExtra.size()), centralExtra.data(),
                                    uInt(centralExtra.size()), "entry comment", Z_DEFLATED, 6, 1),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, "data", 4), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    ASSERT_EQ(zipClose(zip, "archive comment"), ZIP_OK);

    InspectedArchive archive = inspect(path);
    ASSERT_EQ(archive.entries.size(), 1u);
    const InspectedEntry& entry = archive.entries[0];
    EXPECT_EQ(entry.data, "data");
    EXPECT_EQ(entry.comment, "entry comment");
    EXPECT_EQ(archive.comment, "archive comment");
    // Asked for: the local header holds the Zip64 sizes; the central record needs none.
    EXPECT_TRUE(entry.localZip64);
    EXPECT_FALSE(entry.centralZip64);
    // 45 stands for version 4.5, the first with Zip64, and is required because of the local field
    // even though the sizes are tiny.
    EXPECT_EQ(entry.versionNeeded, 45);
}

#ifndef _WIN32
// /dev/full accepts the open and fails every write with ENOSPC, as a full disk does.
struct FullDiskCase {
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char* what;
    std::size_t size;
    int level;
};

void PrintTo(const FullDiskCase& c, std::ostream* out)
{
    *out << c.what;
}

class ZipWriterFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(ZipWriterFullDisk, FailureIsReportedNeverSuccess)
{
    const FullDiskCase c = GetParam();
    zipFile zip = zipOpen("/dev/full", APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    // Random bytes keep their size under deflate, so the large case at level 1 also pushes about 3
    // MiB to the device instead of shrinking into a buffer.
    const std::string data = randomBytes(c.size, 3);
    zip_fileinfo info{};
    bool failedEarly = false;
    int result =
        zipOpenNewFileInZip(zip, "f", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, c.level);
    failedEarly |= result != ZIP_OK;
    // Stops at the first error, as a caller would; the entry is then not closed, and zipClose has
    // to cope with it still open.
    for (std::size_t at = 0; at < data.size() && result == ZIP_OK; at += 102400) {
        result = zipWriteInFileInZip(zip, data.data() + at,
                                     unsigned(std::min<std::size_t>(102400, data.size() - at)));
        failedEarly |= result != ZIP_OK;
    }
    if (result == ZIP_OK)
        failedEarly |= zipCloseFileInZip(zip) != ZIP_OK;
    // Required for every size: with little or no data the first real write may come only here,
    // when buffered headers are flushed.
    EXPECT_NE(zipClose(zip, nullptr), ZIP_OK);
    // Whatever passes the stdio buffer must fail before the archive is closed.
    if (c.size > 1024 * 1024) {
        EXPECT_TRUE(failedEarly);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZipWriterFullDisk,
                         ::testing::Values(FullDiskCase{"Empty", 0, 6},
                                           FullDiskCase{"Small", 100, 6},
                                           FullDiskCase{"LargeStored", 3 * 1024 * 1024, 0},
                                           FullDiskCase{"LargeDeflated", 3 * 1024 * 1024, 1}),
                         [](const auto& info) { return std::string(info.param.what); });
#endif

} // namespace
