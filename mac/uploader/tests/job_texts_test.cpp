/*
 * Checks the wording and the size rules of a job's display by passing literal numbers and names to
 * the functions of jobtexts and comparing the results. The tests share no state and need no job,
 * window or network, so they can run in any order.
 */
#include "job_texts.h"

#include <gtest/gtest.h>

using namespace jobtexts;

TEST(JobTexts, BytesOrKilobytesSpeedAndTimeRemaining)
{
    auto small = transferTexts(1000, 500, 10);
    EXPECT_EQ(small.bytes, "500 Bytes of 1000 Bytes");
    EXPECT_EQ(small.speed, "50.00 Bytes per second");
    EXPECT_EQ(small.timeRemaining, "10 sec");

    // The total picks the unit for the speed as well: 1024 bytes in 2 seconds is 512 per second,
    // shown as 0.50 KB because the total is 2048.
    auto large = transferTexts(2048, 1024, 2);
    EXPECT_EQ(large.bytes, "1.00 KB of 2.00 KB");
    EXPECT_EQ(large.speed, "0.50 KB per second");

    // R = (T/S)·E − E.
    EXPECT_EQ(transferTexts(6200, 100, 1).timeRemaining, "1 min 1 sec");
    // 6100 / 100 · 1 − 1 is exactly 60, which still counts as seconds; minutes appear above that.
    EXPECT_EQ(transferTexts(6100, 100, 1).timeRemaining, "60 sec");

    // Nothing sent yet, or no time elapsed: no division by zero, no remaining time.
    auto start = transferTexts(5000, 0, 0);
    EXPECT_EQ(start.bytes, "0.00 KB of 4.88 KB");
    EXPECT_EQ(start.speed, "0.00 KB per second");
    EXPECT_EQ(start.timeRemaining, "");
}

TEST(JobTexts, ProposedNames)
{
    EXPECT_EQ(proposedArchiveName({"photo.jpg"}, false, 1), "photo.jpg.zip");
    EXPECT_EQ(proposedArchiveName({"a", "b"}, false, 0), "Archive.sit");
    // With the flag set, two names still give the first one's name, while three fall back to
    // Archive.
    EXPECT_EQ(proposedArchiveName({"Reports", "Reports.csv"}, true, 1), "Reports.zip");
    EXPECT_EQ(proposedArchiveName({"a", "b", "c"}, true, 1), "Archive.zip");
    EXPECT_EQ(proposedCommentsName({"Reports"}, 0), "Reports.csv");
    EXPECT_EQ(proposedCommentsName({"a", "b"}, 2), "Comments.html");
    EXPECT_EQ(proposedCommentsName({"a"}, 1), "a.xml");
    EXPECT_EQ(withExtension("Archive", "zip"), "Archive.zip");
    EXPECT_EQ(withExtension("Archive.zip", "zip"), "Archive.zip");
    EXPECT_EQ(withExtension("report.txt", "csv"), "report.txt.csv");
}

TEST(JobTexts, TransferSizeFollowsCompressionAndForks)
{
    // In the two compressed rows the type decides, whatever preserve says: type 1 gives 10
    // although preserve is true, type 0 gives 139 although it is false.
    struct Case {
        bool compression;
        int type;
        bool preserve;
        std::uint64_t expected;
    } cases[] = {
        {true, 1, true, 10}, {true, 0, false, 139}, {false, 0, true, 139}, {false, 1, false, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transferSizeOf(139, 10, c.compression, c.type, c.preserve), c.expected);
}

TEST(JobTexts, AddressesSplitAtEverySemicolonKeepingEmptyParts)
{
    EXPECT_EQ(destinationAddresses("a@x.org;b@y.org;"),
              (std::vector<std::string>{"a@x.org", "b@y.org", ""}));
    EXPECT_EQ(destinationAddresses("a@x.org"), std::vector<std::string>{"a@x.org"});
    EXPECT_EQ(destinationAddresses(""), std::vector<std::string>{""});
}

TEST(JobTexts, StatusTexts)
{
    EXPECT_EQ(statusDisplay(kScanning).statusLabel, "Scanning files and folders:");
    EXPECT_EQ(statusDisplay(kUploading).itemStatus, "Uploading:");
    EXPECT_EQ(statusDisplay(kDeleting).statusLabel, "Items remaining to be deleted:");
    EXPECT_EQ(statusDisplay(kCompressing).statusLabel, "Items remaining to be compressed:");
}
