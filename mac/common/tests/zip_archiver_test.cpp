// ZipArchiver writing real archives (our zip writer) from scanned nodes: entry names and order,
// data forks only, levels, progress, the stop question, failures and Zip64. Every archive is
// tested with unzip -t and read back by the strict zip inspector.
#include "zip_archiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_param_info.h"
#include "job_error.h"
#include "mac_test_support.h"
#include "notification_center.h"
#include "scripted_sheet_window.h"
#include "zip_inspect.h"

namespace fs = std::filesystem;
using mac_test::Folder;
using mac_test::quote;
using mac_test::writeBytes;

namespace {

// The -t option unpacks each entry in memory and checks its CRC. With -qq little but complaints is
// printed, so the output is worth showing when the exit status is not 0.
void expectUnzipAccepts(const std::string& archive)
{
    std::string output;
    EXPECT_EQ(mac_test::run("unzip -tqq " + quote(archive), &output), 0) << output;
}

// Keeps the order of the inspected entries, so comparisons with this list check order as well as
// names.
std::vector<std::string> entryNames(const ziptest::InspectedArchive& archive)
{
    std::vector<std::string> names;
    for (const auto& entry : archive.entries)
        names.push_back(entry.name);
    return names;
}

// Archives `paths` (scanned as the job scans dropped items) with the level setting.
ziptest::InspectedArchive zipItems(const std::string& archive,
                                   const std::vector<std::string>& paths, int levelSetting = 0)
{
    // The level is set before opening, and the archive is closed before anything reads it: a zip's
    // central directory stands at its end, and both unzip and the inspector need it.
    ZipArchiver archiver(archive);
    archiver.setCompressionLevel(levelSetting);
    archiver.openArchive();
    std::vector<FileParamInfoPtr> nodes;
    for (const auto& path : paths)
        nodes.push_back(FileParamInfo::initWithPath(path));
    archiver.addFilesToArchive(nodes);
    archiver.closeArchive();
    expectUnzipAccepts(archive);
    return ziptest::inspect(archive);
}

// The archiving notifications posted on this thread while it lives.
struct Progress {
    // One record serves both kinds of notification: item changes fill the name and the total,
    // progress updates all but the name. The fields that do not apply stay empty or 0.
    std::string itemName;
    std::uint64_t bytesDone = 0;
    std::uint64_t totalSize = 0;
    double percent = 0;
};

// Declare one before the archiving it should record. The registered lambdas hold this object's
// address, so it must stay where it was built for as long as it is registered.
class ArchivingNotifications {
public:
    ArchivingNotifications()
    {
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(this, archiving::kCompressedItemChangedNotification, nullptr,
                           [this](const Notification& n) {
                               // The looked-up values are dereferenced directly, so the
                               // notification has to carry both keys with exactly these types.
                               items.push_back(
                                   {*n.info<std::string>(archiving::kItemNameKey), 0,
                                    *n.info<std::uint64_t>(archiving::kOverallTotalSizeKey), 0});
                           });
        center.addObserver(this, archiving::kUpdateCompressionProgressIndicatorNotification,
                           nullptr, [this](const Notification& n) {
                               progress.push_back(
                                   {"", *n.info<std::uint64_t>(archiving::kBytesDoneKey),
                                    *n.info<std::uint64_t>(archiving::kOverallTotalSizeKey),
                                    *n.info<double>(archiving::kPercentCompressedSizeKey)});
                               // Called after the record is stored and while the notification is
                               // still being delivered, which lets a test step in between two
                               // pieces of a file.
                               if (onProgress)
                                   onProgress(progress.back());
                           });
    }
    // The center is shared by the whole process and would otherwise go on calling lambdas whose
    // object is gone.
    ~ArchivingNotifications() { NotificationCenter::defaultCenter().removeObserver(this); }

    std::vector<Progress> items;
    std::vector<Progress> progress;
    std::function<void(const Progress&)> onProgress;
};

// Posts on the calling thread and names that thread in the request, so it has to be called on the
// thread that runs the archiver. The window is the one that will be asked.
void requestStop(SheetWindow* window)
{
    NotificationCenter::defaultCenter().postNotification(
        archiving::kStopArchivingNotification, nullptr,
        {{fileparam::kCurrentThreadKey, std::this_thread::get_id()},
         {fileparam::kParentWindowKey, window}});
}

class ZipArchiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine without unzip reports a
        // skip and not a failure.
        std::string missing = mac_test::missingPrograms({"unzip"});
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
    // GoogleTest builds a new fixture object for each test, so each one starts with its own
    // folder.
    Folder dir;
};

TEST_F(ZipArchiverTest, EmptyFolderIsExactlyOneEntryNamedWithASlash)
{
    fs::create_directories(dir.path() / "Empty");
    auto archive = zipItems(dir / "out.zip", {dir / "Empty"});
    EXPECT_EQ(entryNames(archive), std::vector<std::string>{"Empty/"});
    // Only reached with a single entry in mind: the comparison above already requires the list to
    // be exactly "Empty/".
    EXPECT_EQ(archive.entries[0].uncompressedSize, 0u);
}

TEST_F(ZipArchiverTest, FoldersComeBeforeTheirChildrenWhoseNamesCarryTheFolderPath)
{
    fs::create_directories(dir.path() / "A");
    writeBytes(dir / "A/f", "file f\n");
    fs::create_directories(dir.path() / "N/M");
    writeBytes(dir / "N/M/g", "file g\n");
    writeBytes(dir / "top.txt", "top\n");

    // The result follows the order of these arguments, each folder being walked to its end before
    // the next item: N gives "N/", then "N/M/", then "N/M/g", and only then comes top.txt.
    auto archive = zipItems(dir / "out.zip", {dir / "A", dir / "N", dir / "top.txt"});
    EXPECT_EQ(entryNames(archive),
              (std::vector<std::string>{"A/", "A/f", "N/", "N/M/", "N/M/g", "top.txt"}));
    // Fatal on a mismatch, because the fixed indexes below would otherwise read past the end.
    ASSERT_EQ(archive.entries.size(), 6u);
    EXPECT_EQ(archive.entries[1].data, "file f\n");
    EXPECT_EQ(archive.entries[4].data, "file g\n");
    EXPECT_EQ(archive.entries[5].data, "top\n");
    // No attributes were given: files carry none, folders only the writer's folder bit.
    for (const auto& entry : archive.entries)
        EXPECT_EQ(entry.externalAttributes, entry.name.back() == '/' ? 0x10u : 0u) << entry.name;
}

TEST_F(ZipArchiverTest, FileWithResourceForkIsZippedWithItsDataForkOnlyButCountedWhole)
{
    const std::string data = "0123456789";
    const std::string fork(1000, 'r');
    mac_test::makeMacFile(dir / "Mac file",
                          {data, fork, {mac_test::fourCC("TEXT"), mac_test::fourCC("ttxt"), 0}});
    // A fatal assertion inside a helper only leaves the helper. This stops the test too, so that
    // it does not go on with a half-made file.
    ASSERT_FALSE(HasFatalFailure());

    ArchivingNotifications notifications;
    auto archive = zipItems(dir / "out.zip", {dir / "Mac file"});
    ASSERT_EQ(entryNames(archive), std::vector<std::string>{"Mac file"});
    EXPECT_EQ(archive.entries[0].data, data);

    // The announced total is 10 + 1000 + 128 = 1138 bytes, while only the 10 data bytes get
    // written. Progress for this file therefore ends at 10 * 100 / 1138, about 0.88 percent, and
    // not at 100.
    const std::uint64_t total = data.size() + fork.size() + 128;
    ASSERT_EQ(notifications.items.size(), 1u);
    EXPECT_EQ(notifications.items[0].itemName, "Mac file");
    EXPECT_EQ(notifications.items[0].totalSize, total);
    ASSERT_EQ(notifications.progress.size(), 1u);
    EXPECT_EQ(notifications.progress[0].bytesDone, data.size());
    EXPECT_EQ(notifications.progress[0].totalSize, total);
    EXPECT_DOUBLE_EQ(notifications.progress[0].percent, data.size() * 100.0 / total);
}

TEST_F(ZipArchiverTest, LargeFileIsReadInBlocksAndWrittenInPiecesWithProgressAfterEach)
{
    // Past one read block, ending in a part piece.
    const std::size_t size = ZipArchiver::kReadBlockSize + 2 * ZipArchiver::kWritePieceSize + 7;
    const std::string data = mac_test::pattern(size, 5);
    writeBytes(dir / "large.bin", data);

    ArchivingNotifications notifications;
    auto archive = zipItems(dir / "out.zip", {dir / "large.bin"});
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_TRUE(archive.entries[0].data == data);

    // One notification per piece: those of the full read block, then two whole pieces and the last
    // one of 7 bytes, which gives the + 3. The sum holds while the read block is a multiple of the
    // write piece.
    ASSERT_EQ(notifications.progress.size(),
              ZipArchiver::kReadBlockSize / ZipArchiver::kWritePieceSize + 3);
    std::uint64_t previous = 0;
    for (const auto& p : notifications.progress) {
        // The counter must grow strictly and by no more than one piece each time, so neither a
        // repeated notification nor a skipped piece goes unnoticed.
        EXPECT_GT(p.bytesDone, previous);
        EXPECT_LE(p.bytesDone - previous, ZipArchiver::kWritePieceSize);
        EXPECT_EQ(p.totalSize, size);
        previous = p.bytesDone;
    }
    EXPECT_EQ(previous, size);
    // This file has no resource fork, so the bytes written reach the announced total and the
    // percentage ends at 100.
    EXPECT_DOUBLE_EQ(notifications.progress.back().percent, 100.0);
}

TEST_F(ZipArchiverTest, CompressionLevelSettingPicksTheZipLevel)
{
    // Each row pairs a setting with the level it maps to and the traces that level leaves in the
    // entry. Setting 7 stands for values outside 0 to 3, which get the same default level -1 as
    // setting 0.
    struct Case {
        int setting;
        int zipLevel;
        std::uint16_t levelFlags; // general purpose bits 1-2: 0 normal, 2 maximum, 6 super fast
        bool shrinks;
        std::uint16_t method;     // level 0 is stored as it is (method 0)
    } cases[] = {
        {0, -1, 0, true, 8}, {1, 0, 0, false, 0},
        {2, 1, 6, true, 8},  {3, 9, 2, true, 8},  {7, -1, 0, true, 8},
    };
    // At least 200000 bytes of nearly equal lines, so that every compressing level gets below a
    // quarter of the size.
    std::string text;
    for (int line = 0; text.size() < 200000; ++line)
        text += "line " + std::to_string(line) + " of a text that compresses\n";
    writeBytes(dir / "text.txt", text);

    for (const auto& c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.setting));
        // Only used to ask for the mapped level and never opened; zipItems below makes its own
        // archiver, which writes the same path anew in each round.
        ZipArchiver archiver(dir / "level.zip");
        archiver.setCompressionLevel(c.setting);
        EXPECT_EQ(archiver.compressionLevel(), c.zipLevel);

        auto archive = zipItems(dir / "level.zip", {dir / "text.txt"}, c.setting);
        ASSERT_EQ(archive.entries.size(), 1u);
        const auto& entry = archive.entries[0];
        EXPECT_EQ(entry.method, c.method);
        // The mask keeps bits 1 and 2 only, so other flags of the entry do not disturb the
        // comparison.
        EXPECT_EQ(entry.flags & 0x6, c.levelFlags);
        // Shrinking means ending below a quarter of the original. A stored entry keeps its full
        // size, so the comparison is false for setting 1, as its row expects.
        EXPECT_EQ(entry.compressedSize < entry.uncompressedSize / 4, c.shrinks)
            << entry.compressedSize << " of " << entry.uncompressedSize;
        EXPECT_TRUE(entry.data == text);
    }
}

TEST_F(ZipArchiverTest, NonAsciiNamesAreMarkedUtf8)
{
    const std::string folder = "Gr\u00fc\u00dfe";
    const std::string file = "na\u00efve \u65e5\u672c.txt";
    fs::create_directories(dir.path() / folder);
    writeBytes(dir / (folder + "/" + file), "x");
    writeBytes(dir / "plain.txt", "y");

    auto archive = zipItems(dir / "out.zip", {dir / folder, dir / "plain.txt"});
    ASSERT_EQ(entryNames(archive),
              (std::vector<std::string>{folder + "/", folder + "/" + file, "plain.txt"}));
    // Bit 11 (0x800) of the general purpose flags declares the name to be UTF-8. It must be set
    // for the folder and for the file in it, and stay clear for the plain ASCII name.
    EXPECT_TRUE(archive.entries[0].flags & 0x800);
    EXPECT_TRUE(archive.entries[1].flags & 0x800);
    EXPECT_FALSE(archive.entries[2].flags & 0x800);

    // A reader that honours the flag lists the names as they were.
    std::string missing = mac_test::missingPrograms({"lsar"});
    // The checks above have run by now and count even without lsar; only the listing by a second
    // program is left out.
    if (!missing.empty())
        GTEST_SKIP() << missing;
    std::string output;
    ASSERT_EQ(mac_test::run("lsar " + quote(dir / "out.zip"), &output), 0) << output;
    EXPECT_NE(output.find(folder + "/" + file), std::string::npos) << output;
}

TEST_F(ZipArchiverTest, CancelToTheStopQuestionLetsTheArchiveComplete)
{
    // Two and a half pieces, so work is still left when the request arrives after the first one.
    const std::string data = mac_test::pattern(5 * ZipArchiver::kWritePieceSize / 2, 9);
    writeBytes(dir / "file.bin", data);
    mac_test::ScriptedSheetWindow window;
    // The answer is lined up beforehand, because the question comes while addFileToArchive is
    // running and the test cannot step in then.
    window.answer(alertcode::Cancel);

    ZipArchiver archiver(dir / "out.zip");
    archiver.openArchive();
    ArchivingNotifications notifications;
    // The request arrives while the file is being written, after its first piece.
    notifications.onProgress = [&](const Progress& p) {
        // Progress passes through 1, 2 and 2.5 pieces, so the equality holds once and a single
        // request is posted.
        if (p.bytesDone == ZipArchiver::kWritePieceSize)
            requestStop(&window);
    };
    // Returns normally after a Cancel. The file must then be complete, which the byte comparison
    // at the end confirms.
    archiver.addFileToArchive(*FileParamInfo::initWithPath(dir / "file.bin"));
    EXPECT_FALSE(archiver.isStopped());
    archiver.closeArchive();

    auto asked = window.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Abort uploading...  Are you sure you want to stop upload?");
    expectUnzipAccepts(dir / "out.zip");
    auto archive = ziptest::inspect(dir / "out.zip");
    ASSERT_EQ(archive.entries.size(), 1u);
    // Compares all the bytes, so a piece lost or written twice around the question would show.
    EXPECT_TRUE(archive.entries[0].data == data);
}

TEST_F(ZipArchiverTest, StopToTheStopQuestionRemovesTheArchiveAndStopsTheJob)
{
    writeBytes(dir / "first.txt", "first");
    writeBytes(dir / "second.txt", "second");
    mac_test::ScriptedSheetWindow window;
    window.answer(alertcode::Stop);

    ZipArchiver archiver(dir / "out.zip");
    archiver.openArchive();
    archiver.addFileToArchive(*FileParamInfo::initWithPath(dir / "first.txt"));
    // Posted between two files, when no add is running; the next add must be the one that raises
    // the error.
    requestStop(&window);
    try {
        archiver.addFileToArchive(*FileParamInfo::initWithPath(dir / "second.txt"));
        // Reached only when nothing was thrown. It records a failure without throwing, so the
        // checks after the block still run.
        ADD_FAILURE() << "no JobError";
    } catch (const JobError& error) {
        EXPECT_EQ(error.name, "Job Is Stopped");
    }
    EXPECT_TRUE(archiver.isStopped());
    // The archive already held first.txt, so stopping has to delete a file that exists and not
    // merely refrain from writing one.
    EXPECT_FALSE(fs::exists(dir / "out.zip"));
    EXPECT_EQ(window.asked().size(), 1u);
}

// Passes only if the step throws a JobError with this name. An exception of another type is not
// caught here and fails the test through GoogleTest.
void expectCannotCreateArchive(const std::function<void()>& step, const char* what)
{
    try {
        step();
        ADD_FAILURE() << what << ": no JobError";
    } catch (const JobError& error) {
        EXPECT_EQ(error.name, "Cannot Create Archive") << what;
    }
}

TEST_F(ZipArchiverTest, ArchiveThatCannotBeWrittenRaisesCannotCreateArchive)
{
    // Built outside the checked step: the constructor must accept the path, and only openArchive
    // may fail on it.
    ZipArchiver nowhere(dir / "missing folder/out.zip");
    expectCannotCreateArchive([&] { nowhere.openArchive(); }, "archive in a missing folder");

    // /dev/full takes the open and fails every write, as a full disk does: a large entry
    // fails while it is written, a small one at the latest when the archive is closed.
    writeBytes(dir / "big.bin", mac_test::pattern(3 * 1024 * 1024, 2));
    writeBytes(dir / "small.txt", "small");
    for (const char* name : {"big.bin", "small.txt"}) {
        ZipArchiver full("/dev/full");
        // Stored data keeps its size, so the 3 MiB of big.bin really reach the device and cannot
        // shrink to something a buffer would hold.
        full.setCompressionLevel(1); // stored
        full.openArchive();
        // Adding and closing form one step because the error may come from either; a test of the
        // add alone would miss a small entry that is still buffered.
        expectCannotCreateArchive(
            [&] {
                full.addFileToArchive(*FileParamInfo::initWithPath(dir / name));
                full.closeArchive();
            },
            name);
    }
}

// A sparse file past 4 GiB: the disk holds only the compressed archive.
TEST_F(ZipArchiverTest, FilePast4GiBGetsZip64Sizes)
{
    // That is 4294979641 bytes, above the 4294967295 a 32-bit size field can hold. The ull suffix
    // matters, since 4 << 30 does not fit an int.
    const std::uint64_t size = (4ull << 30) + 12345;
    {
        std::FILE* f = std::fopen((dir / "huge.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // Extends the empty file without writing data; the added range reads as zeros, which
        // compress very well.
        fs::resize_file(dir / "huge.bin", size);
    }
    writeBytes(dir / "after.txt", "after");
    ZipArchiver archiver(dir / "out.zip");
    archiver.setCompressionLevel(2);
    archiver.openArchive();
    archiver.addFileToArchive(*FileParamInfo::initWithPath(dir / "huge.bin"));
    // A small entry behind the huge one, so the reader must also find its way past the large
    // sizes.
    archiver.addFileToArchive(*FileParamInfo::initWithPath(dir / "after.txt"));
    archiver.closeArchive();

    // Leaves out the entry data, which would be more than 4 GiB here; the content is checked by
    // unzip below.
    auto archive = ziptest::inspect(dir / "out.zip", ziptest::EntryData::Skip);
    ASSERT_EQ(entryNames(archive), (std::vector<std::string>{"huge.bin", "after.txt"}));
    EXPECT_EQ(archive.entries[0].uncompressedSize, size);
    // The sizes stand both in the local header and in the central directory, and readers may use
    // either, so both must have the Zip64 form.
    EXPECT_TRUE(archive.entries[0].localZip64);
    EXPECT_TRUE(archive.entries[0].centralZip64);
    // unzip tests every byte against the CRC; the size shows in its listing.
    expectUnzipAccepts(dir / "out.zip");
    std::string output;
    ASSERT_EQ(mac_test::run("unzip -Zl " + quote(dir / "out.zip") + " huge.bin", &output), 0);
    // The spaces on both sides keep the size from matching as a part of a longer number.
    EXPECT_NE(output.find(" " + std::to_string(size) + " "), std::string::npos) << output;
}

} // namespace

// The classic end record counts entries in 16 bits. With the folder there are 66001, which cut to
// 16 bits would read as 465.
TEST_F(ZipArchiverTest, MoreThan65535ItemsAreAllListedByEveryReader)
{
    // A job of many small files: the end record must carry the real count (Zip64), or
    // readers disagree and some list only the first 65535.
    constexpr int kFiles = 66000;
    fs::create_directories(dir.path() / "many");
    // The temporary stream creates an empty file and closes it at the end of the statement, so
    // open files do not pile up over the loop.
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(dir.path() / "many" / ("f" + std::to_string(i)));
    zipItems(dir / "out.zip", {dir / "many"});
    std::string output;
    // The status of the pipeline is that of wc, so the number of lines is the real check on the
    // listing.
    ASSERT_EQ(mac_test::run("unzip -Z1 " + quote(dir / "out.zip") + " | wc -l", &output), 0);
    // One more than the files, for the entry "many/". stoi skips the blanks that some versions of
    // wc print before the number.
    EXPECT_EQ(std::stoi(output), kFiles + 1) << output;
    std::string missing = mac_test::missingPrograms({"lsar"});
    if (!missing.empty())
        GTEST_SKIP() << missing;
    // The last line of lsar -t is its summary, which must count each of the 66001 entries as
    // passed.
    ASSERT_EQ(mac_test::run("lsar -t " + quote(dir / "out.zip") + " | tail -1", &output), 0);
    EXPECT_NE(output.find(std::to_string(kFiles + 1) + " passed, 0 failed"), std::string::npos)
        << output;
}
