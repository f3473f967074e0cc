// The data fork of a local file as an upload source: where reading starts and how long
// the file is, also past 4 GiB where a 32-bit position would wrap.
#include "test_support.h"
#include "upload_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using transfer_test::TempDir;

namespace {

// Everything the source gives from its current position, read in small pieces.
std::string readToEnd(UploadSource& source)
{
    std::string out;
    char buffer[7];
    long long n;
    while ((n = source.read(buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    EXPECT_EQ(n, 0) << "the end reads as 0, not as a failure";
    return out;
}

} // namespace

TEST(PlainFileSource, StartsWhereAskedAndAPositionPastTheEndIsAnEmptyStream)
{
    TempDir dir;
    const std::string content = transfer_test::patternBytes(1000, 7);
    const std::string path = dir.write("f.dat", content).string();
    const struct {
        std::uint64_t start;
        std::string rest;
    } cases[] = {{0, content}, {333, content.substr(333)}, {1000, ""}, {5000, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start));
        PlainFileSource source(path);
        ASSERT_TRUE(source.open(c.start));
        EXPECT_EQ(source.size(), content.size());
        EXPECT_TRUE(readToEnd(source) == c.rest);
    }
    PlainFileSource missing((dir.path() / "gone.dat").string());
    EXPECT_FALSE(missing.open(0));
}

TEST(PlainFileSource, SizeAndStartBeyondFourGiB)
{
    TempDir dir;
    // Sparse: only the last bytes take room on disk.
    const std::uint64_t pastFourGiB = (std::uint64_t(5) << 30) + 3;
    const std::string path = (dir.path() / "big.dat").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(std::streamoff(pastFourGiB));
        out << "tail";
        ASSERT_TRUE(out.good());
    }
    PlainFileSource source(path);
    ASSERT_TRUE(source.open(pastFourGiB - 2));
    EXPECT_EQ(source.size(), pastFourGiB + 4);
    EXPECT_EQ(readToEnd(source), std::string("\0\0tail", 6));
}
