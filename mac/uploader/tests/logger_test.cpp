/*
 * Runs real Logger objects over files in temporary folders and reads the files back to check what
 * reached the disk. Lines get there in two ways: straight through dumpLog, or as a posted
 * notification that a living logger picks up, which is how several threads write at once. The
 * cases cover the line format, the size limit, a replaced file, clearing, a missing folder and a
 * file that cannot be written. Each LogFolder must be declared before its Logger, so that the
 * logger is destroyed before the folder is removed.
 */
#include "logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "notification_center.h"

namespace fs = std::filesystem;

namespace {

class LogFolder {
public:
    LogFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string of its
        // own rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "sendalo-log.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~LogFolder()
    {
        // The error_code overload reports a failure in ignored instead of throwing a
        // filesystem_error out of a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file() const { return (path_ / "Uploader.log").string(); }

private:
    fs::path path_;
};

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names no logger: the line goes to the notification center, so a Logger must already exist to
// write it.
void postLog(const std::string& job, const std::string& message, int level)
{
    NotificationCenter::defaultCenter().postNotification(
        logkey::kDumpLogNotification, nullptr,
        {{logkey::kLevelOfLog, level},
         {logkey::kUploadingName, job},
         {logkey::kDescription, message}});
}

} // namespace

TEST(Logger, CreatesTheFileAndWritesDatedLinesFromAnyThreadAtOnce)
{
    LogFolder folder;
    Logger logger(folder.file(), 0, "50");
    ASSERT_TRUE(fs::exists(folder.file()));
    EXPECT_EQ(fs::file_size(folder.file()), 0u);

    // The poster's thread runs no loop: the line must be on disk when the post returns.
    std::thread([] { postLog("Upload 1", "Connection is established.", 0); }).join();
    postLog("Upload 2", "Überprüfung 日本", 2);

    std::string log = contents(folder.file());
    // Both lines must match in full and in the order of posting, each ended by CR LF; join()
    // guarantees that the first post has returned before the second is made.
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} Upload 1\] Connection is established\.\r\n)"
                    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} Upload 2\] Überprüfung 日本\r\n)");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST(Logger, FileOverTheLimitIsEmptiedBeforeTheNextLine)
{
    // A limit of "1" means 1024 bytes. A file of 1025 is emptied, so the log starts with "["; one
    // of exactly 1024 is kept and the new line follows its x characters.
    struct Case {
        std::size_t existing;
        bool emptied;
    } cases[] = {{1025, true}, {1024, false}, {0, false}};
    for (const Case& c : cases) {
        LogFolder folder;
        std::ofstream(folder.file(), std::ios::binary) << std::string(c.existing, 'x');
        Logger logger(folder.file(), 0, "1");
        EXPECT_EQ(logger.logLimitBytes(), 1024u);
        logger.dumpLog("Job", "next", 0);
        std::string log = contents(folder.file());
        std::string expectedStart = c.emptied ? "[" : std::string(c.existing, 'x') + "[";
        EXPECT_EQ(log.substr(0, expectedStart.size()), expectedStart) << c.existing;
        EXPECT_TRUE(log.ends_with(" Job] next\r\n"));
    }
}

TEST(Logger, LinesOfConcurrentJobsStayWhole)
{
    LogFolder folder;
    Logger logger(folder.file(), 0, "100000");
    auto job = [](const std::string& name) {
        for (int i = 0; i < 300; ++i)
            postLog(name, std::string(200, name.back()), 1);
    };
    std::thread a(job, "Job a"), b(job, "Job b");
    a.join();
    b.join();
    std::istringstream lines(contents(folder.file()));
    std::string line;
    int count = 0;
    // getline removes the LF and leaves the CR, hence the \r at the end. Letters of both jobs
    // mixed in one message fail the match.
    std::regex whole(R"(\[.* Job ([ab])\] (a{200}|b{200})\r)");
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    EXPECT_EQ(count, 600);
}

TEST(Logger, FollowsTheFileThePathNames)
{
    LogFolder folder;
    Logger logger(folder.file(), 0, "50");
    logger.dumpLog("Job", "before", 0);
    // Moved aside and replaced, as a log rotation does: later lines go to the new file.
    fs::rename(folder.file(), folder.file() + ".1");
    std::ofstream(folder.file()) << "";
    // More than a second passes before the next line, so the test asks for the switch to the new
    // file after that pause and not at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    logger.dumpLog("Job", "after", 0);
    EXPECT_TRUE(contents(folder.file() + ".1").ends_with(" Job] before\r\n"));
    std::string log = contents(folder.file());
    EXPECT_TRUE(log.ends_with(" Job] after\r\n")) << log;
    EXPECT_EQ(log.find("before"), std::string::npos);
}

TEST(Logger, ClearEmptiesAndKeepsAnUnreadableLimitAtItsDefault)
{
    LogFolder folder;
    Logger logger(folder.file(), 0, "50");
    logger.dumpLog("Job", "one", 0);
    logger.clearLog();
    EXPECT_EQ(fs::file_size(folder.file()), 0u);

    // The limit text is no number, so the limit becomes 50 · 1024 = 51200 bytes.
    Logger unreadableLimit(folder.file(), 0, "lots");
    EXPECT_EQ(unreadableLimit.logLimitBytes(), 50u * 1024);
}

TEST(Logger, MakesAMissingLogsFolder)
{
    LogFolder folder;
    // Neither the .d folder nor state inside it exists yet; both must be made before the file can
    // be created.
    const std::string nested = folder.file() + ".d/state/Uploader.log";
    Logger logger(nested, 0, "50");
    EXPECT_TRUE(fs::exists(nested));
    logger.dumpLog("Job", "first", 0);
    EXPECT_TRUE(contents(nested).ends_with(" Job] first\r\n"));
}

// A line that cannot be written is said, once for the logger's life, naming the file; a
// logger nobody listens to stays quiet and goes on.
TEST(Logger, ALogThatCannotBeWrittenIsSaidOnce)
{
    LogFolder folder;
    // A regular file stands where the first path needs a folder, so opening fails; its text is
    // compared at the end to show that it was left alone.
    std::ofstream(folder.file()) << "a file where the logs folder should be";
    const std::string cases[] = {
        folder.file() + "/Uploader.log", // cannot be opened
        "/dev/full",                     // opens, but no line fits
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        Logger logger(path, 0, "50");
        // This failure comes before a reporter is set and must not use up the one report; a later
        // line then brings it.
        logger.dumpLog("Job", "before anyone listens", 0);
        std::vector<std::string> said;
        logger.setProblemReporter([&said](const std::string& problem) { said.push_back(problem); });
        logger.dumpLog("Job", "one", 0);
        postLog("Job", "two", 0);
        // Neither the posted line nor the clearing may add a second report.
        logger.clearLog();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(path), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("cannot be written"), std::string::npos) << said[0];
    }
    EXPECT_EQ(contents(folder.file()), "a file where the logs folder should be");
}
