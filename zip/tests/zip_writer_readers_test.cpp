// Archives of the zip writer read by the readers a user has: unzip (Info-ZIP) and lsar/unar
// (The Unarchiver), including Zip64 archives past 4 GiB and 65535 entries.
#include "zip_inspect.h"
#include "zip_test_files.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

using namespace ziptest;

namespace {

// Writes archives with the zip writer into a temporary folder and has command-line readers judge
// them by exit status, printed counts, extracted trees or piped bytes. Most commands go through
// run(), with every path quoted for the shell first. Small archives are extracted and compared
// with the sample entries. Entries past 4 GiB come from a generated stream whose running CRC is
// the reference for the header that inspect() reports, so the content is never held in memory. An
// archive must be closed with zipClose before a reader sees it.
std::string quote(const std::string& s)
{
    // Inside single quotes the shell takes each character literally except the quote itself. That
    // one closes the string, adds an escaped quote and opens a new string: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its exit status, with standard output and error in *output.
int run(const std::string& command, std::string* output)
{
    output->clear();
    // The redirection is appended to the text, so in a pipeline it covers the last command only.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // Callers compare with 0, so a shell that could not be started counts as a failed command.
    if (!pipe)
        return -1;
    char buffer[4096];
    std::size_t n;
    // Read to the end before pclose: a child still writing to a closed pipe would be killed and
    // report a failure of its own.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    // This is a wait status, not the bare exit code: exit 1 arrives as 256 on Linux. Only the
    // comparison with 0 is meaningful.
    return ::pclose(pipe);
}

class ZipWriterReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string ignored;
        // A skip in SetUp also keeps the test body from running, so the tests below may take all
        // three programs for granted.
        for (const char* program : {"unzip", "lsar", "unar"})
            if (run(std::string("command -v ") + program, &ignored) != 0)
                GTEST_SKIP() << program << " not installed (scripts/install-deps)";
    }

    // unzip -t and lsar -t both test every entry and find no fault. lsar 1.10 cannot go past
    // an entry of more than 4 GiB (it fails the same on Info-ZIP zip's archives), so archives
    // with such entries are left to unzip.
    static void expectReadersAccept(const std::string& archive, std::size_t entries,
                                    bool withLsar = true)
    {
        std::string output;
        EXPECT_EQ(run("unzip -tqq " + quote(archive), &output), 0) << output;
        if (!withLsar)
            return;
        EXPECT_EQ(run("lsar -t " + quote(archive), &output), 0) << output;
        std::smatch counts;
        // The match holds iterators into output, so output must stay unchanged until both counts
        // are read. For the ten sample entries the line has to say "10 passed, 0 failed"; the
        // total matters because a reader that overlooks an entry would still report no failures.
        ASSERT_TRUE(std::regex_search(output, counts, std::regex(R"((\d+) passed, (\d+) failed)")))
            << output;
        EXPECT_EQ(counts[2].str(), "0") << output;
        EXPECT_EQ(std::stoull(counts[1].str()), entries) << output.substr(0, 2000);
    }

    // Every entry extracted under its own name, files byte for byte.
    static void expectTree(const fs::path& root, const std::vector<SampleEntry>& entries)
    {
        // Counting everything below root catches files a reader invented or renamed. It works only
        // if every parent folder is an entry of its own, as "a/" and "a/b/" are for
        // "a/b/nested.txt"; an implied folder would make the count too high.
        std::size_t found = 0;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it)
            ++found;
        EXPECT_EQ(found, entries.size()) << root;
        for (const auto& entry : entries) {
            const fs::path path = root / entry.name;
            if (entry.name.back() == '/') {
                EXPECT_TRUE(fs::is_directory(path)) << path;
            } else {
                ASSERT_TRUE(fs::is_regular_file(path)) << path;
                // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of
                // content.
                EXPECT_TRUE(bytesOf(path.string()) == entry.data) << path;
            }
        }
    }
};

// The parameter is the compression level; the base fixture still skips when a reader is absent.
class ZipWriterReadersLevels : public ZipWriterReaders,
                               public ::testing::WithParamInterface<int> {};

TEST_P(ZipWriterReadersLevels, UnzipAndUnarExtractEveryEntryAsWritten)
{
    Folder folder;
    const std::string archive = folder / "sample.zip";
    const auto entries = sampleEntries();
    writeArchive(archive, entries, GetParam());
    // A failed ASSERT in writeArchive only leaves that helper, so the test has to stop by itself.
    if (HasFatalFailure())
        return;
    expectReadersAccept(archive, entries.size());

    std::string output;
    ASSERT_EQ(run("unzip -qq " + quote(archive) + " -d " + quote(folder / "unzip"), &output), 0)
        << output;
    expectTree(folder.path() / "unzip", entries);
    // -D keeps unar from wrapping the files in a folder of their own, which would shift every path
    // expectTree looks for.
    ASSERT_EQ(run("unar -q -D -o " + quote(folder / "unar") + " " + quote(archive), &output), 0)
        << output;
    expectTree(folder.path() / "unar", entries);
}

INSTANTIATE_TEST_SUITE_P(Levels, ZipWriterReadersLevels, ::testing::Values(-1, 0, 1, 6, 9),
                         [](const auto& info) {
                             // Test names may not contain a minus sign, so -1 becomes
                             // "LevelDefault" while 9 becomes "Level9".
                             return "Level" + (info.param < 0 ? std::string("Default")
                                                              : std::to_string(info.param));
                         });

TEST_F(ZipWriterReaders, MoreThan65535EntriesGetTheZip64EndRecord)
{
    Folder folder;
    const std::string archive = folder / "many.zip";
    // The ordinary end record counts entries in 16 bits, so 70000 does not fit and the Zip64 end
    // record has to carry the count.
    const std::size_t count = 70000;
    zipFile zip = zipOpen(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    for (std::size_t i = 0; i < count; ++i) {
        // Names are spread over folders of 1000 files, and each file holds its own name: entry
        // 69999 is "d69/f69999" with that same text as data, so a mixed-up entry is noticed.
        const std::string name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, 6),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, name.data(), unsigned(name.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

    InspectedArchive inspected = inspect(archive);
    EXPECT_TRUE(inspected.zip64End);
    ASSERT_EQ(inspected.entries.size(), count);
    EXPECT_EQ(inspected.entries.back().data, "d69/f69999");
    expectReadersAccept(archive, count);
    std::string output;
    // One name per line, counted by wc. The status is that of wc, so the number is what decides.
    ASSERT_EQ(run("unzip -Z1 " + quote(archive) + " | wc -l", &output), 0);
    EXPECT_EQ(std::stoull(output), count);
}

TEST_F(ZipWriterReaders, ReadersTakeAnArchiveThatWasAddedTo)
{
    Folder folder;
    const std::string archive = folder / "grown.zip";
    std::vector<SampleEntry> entries = sampleEntries();
    // The first five entries end with "a/b/nested.txt"; the other five, including the non-ASCII
    // names and both large files, are added after reopening.
    std::vector<SampleEntry> firstPart(entries.begin(), entries.begin() + 5);
    writeArchive(archive, firstPart, 6);
    if (HasFatalFailure())
        return;
    zipFile zip = zipOpen(archive.c_str(), APPEND_STATUS_ADDINZIP);
    ASSERT_NE(zip, nullptr);
    for (std::size_t i = 5; i < entries.size(); ++i) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(zip, entries[i].name.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, Z_DEFLATED, 6),
                  ZIP_OK);
        // Here the data goes in with a single call, up to 3 MiB, where writeArchive uses pieces of
        // 100000 bytes.
        ASSERT_EQ(
            zipWriteInFileInZip(zip, entries[i].data.data(), unsigned(entries[i].data.size())),
            ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    expectReadersAccept(archive, entries.size());
    std::string output;
    ASSERT_EQ(run("unzip -qq " + quote(archive) + " -d " + quote(folder / "out"), &output), 0)
        << output;
    expectTree(folder.path() / "out", entries);
}

// Past 4 GiB: generated data, so only the archive itself takes disk space.

constexpr std::uint64_t kBeyond4GiB = (4ull << 30) + (1 << 20) + 5;

// Mostly zeros, each MiB numbered: compresses to a few MiB, yet a misplaced block shows.
struct GeneratedStream {
    std::uint64_t size;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    // One buffer serves all pieces, so a view from next() is valid only until the following call.
    std::string block = std::string(1 << 20, '\0');

    // The next piece (at most 1 MiB), empty at the end.
    std::string_view next()
    {
        // Each piece but the last is a full MiB, so this is the number of the piece. For
        // kBeyond4GiB the indexes run from 0 to 4097, and the last piece is 5 bytes long: just
        // "block".
        const std::uint64_t index = produced >> 20;
        const std::string label = "block " + std::to_string(index) + "\n";
        std::fill(block.begin(), block.begin() + 32, '\0');
        std::copy(label.begin(), label.end(), block.begin());
        // The minimum is taken in 64 bits, before narrowing. At the end it is 0, which leaves the
        // CRC as it is and returns the empty view that stops the caller.
        const std::size_t take =
            std::size_t(std::min<std::uint64_t>(block.size(), size - produced));
        produced += take;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), uInt(take));
        return {block.data(), take};
    }
};

// Writes the generated stream of `size` bytes as one entry; returns its CRC.
uLong writeGeneratedEntry(zipFile zip, const char* name, std::uint64_t size, int level, int zip64,
                          int* closeResult)
{
    zip_fileinfo info{};
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The last argument
    // asks for room for Zip64 sizes, which must be decided before the data is known.
    EXPECT_EQ(zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    level, zip64),
              ZIP_OK);
    GeneratedStream stream{size};
    for (std::string_view piece = stream.next(); !piece.empty(); piece = stream.next()) {
        int result = zipWriteInFileInZip(zip, piece.data(), unsigned(piece.size()));
        if (result != ZIP_OK) {
            ADD_FAILURE() << "write failed at " << stream.produced << ": " << result;
            break;
        }
    }
    *closeResult = zipCloseFileInZip(zip);
    return stream.crc;
}

// Size and CRC of what `unzip -p` gives for one entry.
void expectUnzipped(const std::string& archive, const std::string& name, std::uint64_t size,
                    uLong crc)
{
    // Standard error is left out of the pipe, since a message mixed into the data would change
    // size and CRC. Data is digested in chunks, not collected as run() does.
    std::FILE* pipe = ::popen(("unzip -p " + quote(archive) + " " + quote(name)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string buffer(1 << 20, '\0');
    std::uint64_t got = 0;
    uLong gotCrc = crc32(0, nullptr, 0);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        got += n;
        gotCrc = crc32(gotCrc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
    }
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(got, size) << name;
    EXPECT_EQ(gotCrc, crc) << name;
}

TEST_F(ZipWriterReaders, DeflatedEntryPast4GiBCarriesZip64Sizes)
{
    Folder folder;
    const std::string archive = folder / "big.zip";
    zipFile zip = zipOpen(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    int closed = ZIP_OK;
    const uLong crc = writeGeneratedEntry(zip, "big.bin", kBeyond4GiB, 1, 1, &closed);
    ASSERT_EQ(closed, ZIP_OK);
    int afterClosed = ZIP_OK;
    const uLong afterCrc = writeGeneratedEntry(zip, "after.bin", 3000, 6, 0, &afterClosed);
    ASSERT_EQ(afterClosed, ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    // The archive staying under 64 MiB is what keeps the second entry's offset within 32 bits, so
    // that entry and the end record need no Zip64 below.
    EXPECT_LT(fs::file_size(archive), 64u << 20);

    InspectedArchive inspected = inspect(archive, EntryData::Skip);
    ASSERT_EQ(inspected.entries.size(), 2u);
    const InspectedEntry& big = inspected.entries[0];
    EXPECT_EQ(big.uncompressedSize, kBeyond4GiB);
    EXPECT_EQ(big.crc, crc);
    EXPECT_TRUE(big.localZip64);
    EXPECT_TRUE(big.centralZip64);
    EXPECT_FALSE(inspected.entries[1].centralZip64);
    EXPECT_FALSE(inspected.zip64End);

    // unzip -t inflates every byte and checks it against the size and CRC of the headers,
    // which are those of the generated stream: piping 4 GiB out again would add nothing.
    expectReadersAccept(archive, 2, false);
    expectUnzipped(archive, "after.bin", 3000, afterCrc);
}

TEST_F(ZipWriterReaders, StoredEntryPast4GiBMovesLaterOffsetsIntoZip64)
{
    Folder folder;
    const auto space = fs::space(folder.path());
    // Skipping is decided before anything is written; the stored entry takes its full size on
    // disk.
    if (space.available < (6ull << 30))
        GTEST_SKIP() << "needs 6 GiB free in " << folder.path() << " for a stored 4 GiB entry";
    const std::string archive = folder / "stored.zip";
    zipFile zip = zipOpen(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    int closed = ZIP_OK;
    const uLong crc = writeGeneratedEntry(zip, "stored.bin", kBeyond4GiB, 0, 1, &closed);
    ASSERT_EQ(closed, ZIP_OK);
    const uLong afterCrc = writeGeneratedEntry(zip, "after.bin", 3000, 6, 0, &closed);
    ASSERT_EQ(closed, ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

    InspectedArchive inspected = inspect(archive, EntryData::Skip);
    ASSERT_EQ(inspected.entries.size(), 2u);
    EXPECT_EQ(inspected.entries[0].method, 0);
    EXPECT_EQ(inspected.entries[0].compressedSize, kBeyond4GiB);
    // The second entry starts past 4 GiB: its offset, and the directory's, need Zip64.
    EXPECT_GT(inspected.entries[1].localHeaderOffset, 0xFFFFFFFFull);
    EXPECT_TRUE(inspected.entries[1].centralZip64);
    EXPECT_TRUE(inspected.zip64End);

    EXPECT_EQ(inspected.entries[0].crc, crc);
    expectReadersAccept(archive, 2, false);
    expectUnzipped(archive, "after.bin", 3000, afterCrc);
}

TEST_F(ZipWriterReaders, EntryPast4GiBOpenedWithoutZip64FailsInsteadOfTruncating)
{
    Folder folder;
    const std::string archive = folder / "truncated.zip";
    zipFile zip = zipOpen(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    int closed = ZIP_OK;
    // The last 0 declines Zip64. Deflated data stays small, so only the uncompressed size
    // overflows: cut to 32 bits, 4296015877 would read 1048581. The helper fails the test on a
    // refused write, so the error has to appear at the close.
    writeGeneratedEntry(zip, "big.bin", kBeyond4GiB, 1, 0, &closed);
    EXPECT_NE(closed, ZIP_OK);
    // The error must persist: an archive with a failed entry may not end in a successful close.
    EXPECT_NE(zipClose(zip, nullptr), ZIP_OK);
}

} // namespace
