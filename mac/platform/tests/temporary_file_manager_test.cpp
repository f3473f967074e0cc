/*
 * Checks the names, permissions, contents and failures of temporary files and folders inside a
 * folder made for each test. The fixture points TMPDIR at its own TempDir before a test body runs
 * and restores the variable afterwards. Name collisions are staged by seeding the generator,
 * drawing names in advance and seeding again.
 */
#include "temporary_file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Points the user's temporary folder at a folder of the test's own.
class TemporaryFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        oldTmpdir_ = old ? old : "";
        hadTmpdir_ = old != nullptr;
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmpdir_)
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Built before SetUp runs, so it lands under the original temporary folder, and destroyed
    // after TearDown has restored TMPDIR.
    mactest::TempDir dir_;
    std::string oldTmpdir_;
    // Tells an unset variable from one set to an empty string, which oldTmpdir_ alone cannot do.
    bool hadTmpdir_ = false;
};

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Drops the file type bits: a regular file of mode 0100600 gives 0600.
    return info.st_mode & 07777;
}

} // namespace

TEST_F(TemporaryFolderTest, NamesAreUplAndASigned16BitNumberInTheTemporaryFolder)
{
    std::regex pattern("upl_(-?[0-9]+)");
    bool sawNegative = false;
    for (int i = 0; i < 200; ++i) {
        fs::path path = TemporaryFileManager::temporaryFilePath();
        EXPECT_EQ(path.parent_path(), fs::path(dir_.path()));
        std::smatch match;
        std::string name = path.filename().string();
        ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
        long number = std::stol(match[1]);
        EXPECT_GE(number, -32768);
        EXPECT_LE(number, 32767);
        sawNegative = sawNegative || number < 0;
    }
    EXPECT_TRUE(sawNegative) << "200 draws without a negative number";
}

TEST_F(TemporaryFolderTest, CreatesPrivateFileFolderAndFileWithContents)
{
    auto file = TemporaryFileManager::createTemporaryFile();
    ASSERT_TRUE(file);
    EXPECT_TRUE(fs::is_regular_file(*file));
    EXPECT_EQ(fs::file_size(*file), 0u);
    EXPECT_EQ(modeOf(*file), 0600u);

    auto folder = TemporaryFileManager::createTemporaryFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(modeOf(*folder), 0700u);

    // The explicit length keeps the zero byte in the middle, where a plain C string would end
    // after 6 bytes. It also takes in the literal's closing zero: 13 written characters plus 1.
    std::string data("line\r\n\0binary", 14);
    auto withData = TemporaryFileManager::createTemporaryFileWithContents(data);
    ASSERT_TRUE(withData);
    EXPECT_EQ(mactest::readFile(*withData), data);
}

TEST_F(TemporaryFolderTest, SixTakenNamesGiveNoPathAndAnExistingFileIsNeverReused)
{
    // The same seed gives the same six names: take them all first.
    TemporaryFileManager::setRandomSeed(1234);
    std::vector<std::string> taken;
    for (int i = 0; i < 6; ++i) {
        // The six names must differ, since a repeated one would be overwritten and fail the "keep"
        // check below.
        taken.push_back(TemporaryFileManager::temporaryFilePath());
        mactest::writeFile(taken.back(), "keep " + std::to_string(i));
    }
    TemporaryFileManager::setRandomSeed(1234);
    EXPECT_FALSE(TemporaryFileManager::createTemporaryFile());
    TemporaryFileManager::setRandomSeed(1234);
    EXPECT_FALSE(TemporaryFileManager::createTemporaryFolder());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mactest::readFile(taken[i]), "keep " + std::to_string(i));

    // With five taken, the sixth name is used.
    fs::remove(taken[5]);
    TemporaryFileManager::setRandomSeed(1234);
    auto path = TemporaryFileManager::createTemporaryFile();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, taken[5]);
}

TEST_F(TemporaryFolderTest, UnwritableTemporaryFolderGivesNoPath)
{
    // The folder does not exist, so creation fails even for a user whom permissions would not
    // stop.
    setenv("TMPDIR", (dir_.path() + "/missing").c_str(), 1);
    EXPECT_FALSE(TemporaryFileManager::createTemporaryFile());
    EXPECT_FALSE(TemporaryFileManager::createTemporaryFolder());
    EXPECT_FALSE(TemporaryFileManager::createTemporaryFileWithContents("x"));
}
