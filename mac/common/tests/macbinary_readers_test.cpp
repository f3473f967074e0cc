// Our MacBinary files as independent readers see them: macutils' macunpack and The
// Unarchiver's lsar and unar get the same forks, type, creator and flags back.
#include "mac_test_support.h"
#include "macbinary.h"

#include <gtest/gtest.h>

#include <regex>

using namespace mac_test;

namespace {

struct Shape {
    const char* name;
    std::size_t data, resource;
};

void PrintTo(const Shape& s, std::ostream* os)
{
    *os << s.name;
}

// Every value of "  key: value" lines in lsar -L output, in order.
std::vector<std::string> valuesOf(const std::string& listing, const std::string& key)
{
    std::vector<std::string> values;
    std::regex line("^ *" + std::regex_replace(key, std::regex(R"([*.])"), R"(\$&)") +
                        R"(: *(.*)$)",
                    std::regex::multiline);
    for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it)
        values.push_back((*it)[1]);
    return values;
}

class MacBinaryReaders : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override
    {
        if (auto why = missingPrograms({"macunpack", "lsar", "unar"}); !why.empty())
            GTEST_SKIP() << why;
        const Shape& s = GetParam();
        source = {
            pattern(s.data, 7), pattern(s.resource, 8), {fourCC("TEXT"), fourCC("R*ch"), 0x0120}};
        makeMacFile(dir / "Sample file.txt", source);
        auto archiver = MacBinaryArchiver::initWithFilePath(dir / "Sample file.txt");
        ASSERT_TRUE(archiver && archiver->addFile(dir / "Sample file.txt"));
        archive = archiver->archiveFilePath();
        // The upload path streams the same bytes.
        MacBinaryIIIFile stream;
        ASSERT_TRUE(stream.Open(dir / "Sample file.txt"));
        EXPECT_EQ(stream.GetFileSize(), fs::file_size(archive));
    }

    Folder dir;
    MacFile source;
    std::string archive;
};

} // namespace

// macunpack -3 writes name.data, name.rsrc and name.info; -i lists type and creator.
TEST_P(MacBinaryReaders, Macunpack)
{
    std::string out;
    fs::create_directory(dir / "macunpack");
    ASSERT_EQ(run("cd " + quote(dir / "macunpack") + " && macunpack -3 " + quote(archive), &out), 0)
        << out;
    // macunpack turns the space into an underscore.
    EXPECT_TRUE(bytesOf(dir / "macunpack/Sample_file.txt.data") == source.data);
    EXPECT_TRUE(bytesOf(dir / "macunpack/Sample_file.txt.rsrc") == source.resource);

    ASSERT_EQ(run("macunpack -i " + quote(archive), &out), 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        out, m,
        std::regex(R"re(name="([^"]*)", type=(.{4}), author=(.{4}), data=(\d+), rsrc=(\d+))re")))
        << out;
    EXPECT_EQ(m[1], "Sample_file.txt");
    EXPECT_EQ(m[2], "TEXT");
    EXPECT_EQ(m[3], "R*ch");
    EXPECT_EQ(m[4], std::to_string(source.data.size()));
    EXPECT_EQ(m[5], std::to_string(source.resource.size()));
}

// lsar -L names the format and every entry's type, creator and Finder flags; unar -k
// hidden puts the resource fork and Finder information in the AppleDouble sidecar that
// the platform layer reads.
TEST_P(MacBinaryReaders, Unar)
{
    std::string out;
    ASSERT_EQ(run("lsar -L " + quote(archive), &out), 0) << out;
    EXPECT_NE(out.find(": MacBinary\n"), std::string::npos) << out;
    // One entry per fork that is not empty, each with the file's Finder information.
    const std::size_t entries = (source.data.empty() ? 0 : 1) + (source.resource.empty() ? 0 : 1);
    EXPECT_EQ(valuesOf(out, "Mac OS type code"),
              std::vector<std::string>(entries, "TEXT (0x54455854)"))
        << out;
    EXPECT_EQ(valuesOf(out, "Mac OS creator code"),
              std::vector<std::string>(entries, "R*ch (0x522a6368)"));
    EXPECT_EQ(valuesOf(out, "Mac OS Finder flags"), std::vector<std::string>(entries, "0x0120"));
    EXPECT_EQ(valuesOf(out, "Is a Mac OS resource fork").size(), source.resource.empty() ? 0u : 1u);

    ASSERT_EQ(run("unar -q -k hidden -o " + quote(dir / "unar") + " " + quote(archive), &out), 0)
        << out;
    // unar writes a sidecar only for a resource fork; without one it drops the Finder
    // information (which lsar showed above).
    MacFile expected = source;
    if (source.resource.empty())
        expected.info = {};
    expectSameMacFile(readMacFile(dir / "unar/Sample file.txt"), expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MacBinaryReaders,
                         ::testing::Values(Shape{"BothForks", 1000, 300},
                                           Shape{"ResourceForkOnly", 0, 256},
                                           Shape{"DataForkOnly", 384, 0},
                                           Shape{"LargeForks", 300001, 70001}),
                         [](const auto& info) { return std::string(info.param.name); });
