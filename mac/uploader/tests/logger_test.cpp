#include "logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "notification_center.h"

namespace fs = std::filesystem;

namespace {

class LogFolder {
public:
    LogFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "sendalo-log.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~LogFolder()
    {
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
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} Upload 1\] Connection is established\.\r\n)"
                    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} Upload 2\] Überprüfung 日本\r\n)");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST(Logger, FileOverTheLimitIsEmptiedBeforeTheNextLine)
{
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    logger.dumpLog("Job", "after", 0);
    EXPECT_TRUE(contents(folder.file() + ".1").ends_with(" Job] before\r\n"));
    std::string log = contents(folder.file());
    EXPECT_TRUE(log.ends_with(" Job] after\r\n")) << log;
    EXPECT_EQ(log.find("before"), std::string::npos);
}

TEST(Logger, ClearEmptiesAndAnUnopenableFileIsSilent)
{
    LogFolder folder;
    Logger logger(folder.file(), 0, "50");
    logger.dumpLog("Job", "one", 0);
    logger.clearLog();
    EXPECT_EQ(fs::file_size(folder.file()), 0u);

    Logger nowhere(folder.file() + ".d/none/Uploader.log", 0, "50");
    nowhere.dumpLog("Job", "dropped", 0);
    nowhere.clearLog();
    EXPECT_FALSE(fs::exists(folder.file() + ".d"));

    Logger unreadableLimit(folder.file(), 0, "lots");
    EXPECT_EQ(unreadableLimit.logLimitBytes(), 50u * 1024);
}
