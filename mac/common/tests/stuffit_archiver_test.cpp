// StuffitArchiver with the real engine from the build folder: trees of scanned nodes at
// every "Compression Level" setting, read back by lsar and unar; the archiving
// notifications; the stop question answered Cancel and Stop.
#include "stuffit_archiver.h"

#include "file_param_info.h"
#include "job_error.h"
#include "mac_test_support.h"
#include "notification_center.h"
#include "scripted_sheet_window.h"
#include "stuffit_framework_wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace mac_test;

namespace {

// The paths and "Compression type" of `lsar -L` per fork ("rsrc:" before a resource fork).
std::map<std::string, std::string> listedMethods(const std::string& archive)
{
    std::string output;
    EXPECT_EQ(run("lsar -L " + quote(archive), &output), 0) << output;
    std::map<std::string, std::string> methods;
    std::istringstream in(output);
    std::string line, path;
    bool resource = false;
    std::string method;
    // Stores the entry collected so far. It runs when the next entry begins and once after the
    // loop; the empty path keeps it from storing anything before the first entry. The prefix keeps
    // the two forks of one file apart, as they share a path.
    auto flush = [&] {
        if (!path.empty())
            methods[(resource ? "rsrc:" : "") + path] = method;
    };
    // The first line is not an item; it is dropped because it is not indented and would otherwise
    // be taken for a path.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // A line without indentation starts an entry, and the indented lines after it describe
        // that entry. Cutting at the last colon keeps colons inside a name.
        if (!line.empty() && line[0] != ' ') {
            flush();
            path = line.substr(0, line.rfind(':'));
            resource = false;
            // Stands unless a "Compression type:" line follows, so an entry without one is
            // reported as a folder.
            method = "folder";
        } else if (line.find("Is a Mac OS resource fork: Yes") != std::string::npos) {
            resource = true;
        } else if (auto at = line.find("Compression type:"); at != std::string::npos) {
            // The label is 17 characters long; the blanks that align the value after it are
            // skipped.
            method = line.substr(line.find_first_not_of(' ', at + 17));
        }
    }
    flush();
    return methods;
}

void expectIntact(const std::string& archive)
{
    std::string output;
    EXPECT_EQ(run("lsar -t " + quote(archive), &output), 0) << output;
    // The blank before the zero matters: without it "10 failed" would match as well.
    EXPECT_NE(output.find(" 0 failed"), std::string::npos) << output;
}

// The archiving notifications posted on this thread while it lives.
class ArchivingNotifications {
public:
    struct Item {
        std::string name;
        std::uint64_t total;
    };
    struct Step {
        std::uint64_t bytesDone, total;
        double percent;
    };

    // Registers both observers under this object's address, which the destructor uses to remove
    // them. The callbacks capture the same address, so the object must not be copied or moved
    // while it is registered.
    ArchivingNotifications()
    {
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(this, archiving::kCompressedItemChangedNotification, nullptr,
                           [this](const Notification& n) {
                               items.push_back(
                                   {*n.info<std::string>(archiving::kItemNameKey),
                                    *n.info<std::uint64_t>(archiving::kOverallTotalSizeKey)});
                           });
        center.addObserver(this, archiving::kUpdateCompressionProgressIndicatorNotification,
                           nullptr, [this](const Notification& n) {
                               steps.push_back(
                                   {*n.info<std::uint64_t>(archiving::kBytesDoneKey),
                                    *n.info<std::uint64_t>(archiving::kOverallTotalSizeKey),
                                    *n.info<double>(archiving::kPercentCompressedSizeKey)});
                               // Called while the notification is still being posted, so a test
                               // can act in the middle of a file. The step is stored first, which
                               // makes steps.back() valid here.
                               if (onStep)
                                   onStep(steps.back());
                           });
    }
    ~ArchivingNotifications() { NotificationCenter::defaultCenter().removeObserver(this); }

    std::vector<Item> items;
    std::vector<Step> steps;
    std::function<void(const Step&)> onStep;
};

// The request carries the id of the calling thread, by which an archiver tells whether its own job
// is meant.
void requestStop(SheetWindow* window)
{
    NotificationCenter::defaultCenter().postNotification(
        archiving::kStopArchivingNotification, nullptr,
        {{fileparam::kCurrentThreadKey, std::this_thread::get_id()},
         {fileparam::kParentWindowKey, window}});
}

// Repeatable text from a small vocabulary, so it compresses well. The 32-bit generator wraps
// around by design: seed 1 gives x = 1103527590, whose upper half 16838 leaves 38 modulo 300, so
// the text begins with "word38 ". The last word is cut to reach the exact size.
std::string text(std::size_t size, unsigned seed)
{
    std::string out;
    std::uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += "word" + std::to_string((x >> 16) % 300) + ((x >> 8) % 9 ? " " : "\n");
    }
    out.resize(size);
    return out;
}

class StuffitArchiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto why = missingPrograms({"lsar", "unar"}); !why.empty())
            GTEST_SKIP() << why;
        // The path is static state shared by all archivers, so it is set again for each test.
        StuffitArchiver::setFrameworkPath(STUFFIT_FRAMEWORK);
        fs::create_directories(dir / "Drop/Inner folder/Deeper");
        fs::create_directories(dir / "Drop/Empty folder");
        makeMacFile(dir / "Drop/Mac document",
                    {text(20000, 1), text(3000, 2), {fourCC("TEXT"), fourCC("ttxt"), 0x0100}});
        writeBytes(dir / "Drop/Inner folder/Deeper/notes ü.txt", text(300000, 3));
        // Noise that does not shrink: the listing must show it as "None" at each level, while the
        // texts around it are compressed.
        writeBytes(dir / "Drop/Inner folder/noise.bin", pattern(200000, 4));
        // Must appear neither in the archive nor in the notifications.
        writeBytes(dir / "Drop/.DS_Store", "hidden");
        writeBytes(dir / "loose file.txt", text(5000, 5));
    }

    // Nothing is written to disk before openArchive(). The result can be null, so callers assert
    // it before use.
    std::unique_ptr<StuffitArchiver> archiver(int levelSetting = 0)
    {
        auto made = StuffitArchiver::initWithFilePath(dir / "out.sit");
        EXPECT_TRUE(made);
        if (made)
            made->setCompressionLevel(levelSetting);
        return made;
    }

    Folder dir;
};

} // namespace

// Settings 0..3 (and any other): 1 stores every fork, the others compress what shrinks.
TEST_F(StuffitArchiverTest, TreesOfNodesAtEveryLevelSetting)
{
    // 9 lies outside the known settings and must behave like the compressing ones.
    for (int setting : {0, 1, 2, 3, 9}) {
        SCOPED_TRACE("Compression Level " + std::to_string(setting));
        fs::remove(dir / "out.sit");
        {
            // The inner block destroys the archiver before lsar and unar read the file.
            auto a = archiver(setting);
            ASSERT_TRUE(a);
            a->openArchive();
            a->addFilesToArchive({FileParamInfo::initWithPath(dir / "Drop"),
                                  FileParamInfo::initWithPath(dir / "loose file.txt")});
            a->closeArchive();
        }
        expectIntact(dir / "out.sit");
        const std::string compressed = setting == 1 ? "None" : "LZ+Huffman";
        EXPECT_EQ(listedMethods(dir / "out.sit"),
                  (std::map<std::string, std::string>{
                      {"Drop/", "folder"},
                      {"Drop/Empty folder/", "folder"},
                      {"Drop/Inner folder/", "folder"},
                      {"Drop/Inner folder/Deeper/", "folder"},
                      {"Drop/Inner folder/Deeper/notes ü.txt", compressed},
                      {"Drop/Inner folder/noise.bin", "None"},
                      {"rsrc:Drop/Mac document", compressed},
                      {"Drop/Mac document", compressed},
                      {"loose file.txt", compressed},
                  }));

        const std::string out = dir / ("out" + std::to_string(setting));
        std::string output;
        // -D keeps unar from adding an enclosing folder, so the paths below start directly in the
        // output folder; "-k hidden" writes resource forks to hidden companion files, from which
        // the Mac file is read back.
        ASSERT_EQ(run("unar -q -D -k hidden -o " + quote(out) + " " + quote(dir / "out.sit"), &output),
                  0)
            << output;
        expectSameMacFile(readMacFile(out + "/Drop/Mac document"),
                          readMacFile(dir / "Drop/Mac document"));
        for (const char* path : {"Drop/Inner folder/Deeper/notes ü.txt",
                                 "Drop/Inner folder/noise.bin", "loose file.txt"})
            EXPECT_TRUE(bytesOf(out + "/" + path) == bytesOf(dir / path)) << path;
        EXPECT_TRUE(fs::is_empty(out + "/Drop/Empty folder"));
        EXPECT_FALSE(fs::exists(out + "/Drop/.DS_Store"));
    }
}

TEST_F(StuffitArchiverTest, PostsEachItemAndItsProgress)
{
    ArchivingNotifications notifications;
    auto a = archiver();
    ASSERT_TRUE(a);
    a->openArchive();
    a->addFilesToArchive({FileParamInfo::initWithPath(dir / "Drop")});
    a->closeArchive();

    // Files in the order of the folder's scan, each with both forks as its total.
    std::multiset<std::string> names;
    for (const auto& item : notifications.items) {
        names.insert(item.name);
        if (item.name == "Mac document") {
            // 20000 bytes of data fork plus 3000 bytes of resource fork.
            EXPECT_EQ(item.total, 23000u);
        } else if (item.name == "notes ü.txt") {
            EXPECT_EQ(item.total, 300000u);
        }
    }
    // A multiset, so an item announced twice would fail the test; folders are not announced at
    // all.
    EXPECT_EQ(names, (std::multiset<std::string>{"Mac document", "notes ü.txt", "noise.bin"}));
    ASSERT_FALSE(notifications.steps.empty());
    for (const auto& step : notifications.steps) {
        EXPECT_GT(step.bytesDone, 0u);
        EXPECT_LE(step.bytesDone, step.total);
        EXPECT_DOUBLE_EQ(step.percent, step.bytesDone * 100.0 / step.total);
    }
    EXPECT_DOUBLE_EQ(notifications.steps.back().percent, 100.0);
}

// Cancel lets the archive complete; the question is asked once.
TEST_F(StuffitArchiverTest, StopQuestionAnsweredCancelLetsTheArchiveComplete)
{
    ScriptedSheetWindow window;
    // The answer is queued before the request, because a window without one returns
    // alertcode::None and the test would no longer be about Cancel.
    window.answer(alertcode::Cancel);
    auto a = archiver(2);
    ASSERT_TRUE(a);
    a->openArchive();
    requestStop(&window);
    a->addFilesToArchive({FileParamInfo::initWithPath(dir / "Drop")});
    EXPECT_FALSE(a->isStopped());
    a->closeArchive();
    ASSERT_EQ(window.asked().size(), 1u);
    EXPECT_EQ(window.asked()[0].message, "Abort uploading...  Are you sure you want to stop upload?");
    expectIntact(dir / "out.sit");
    // Four folders, two plain files and the two forks of the Mac document; the hidden file is not
    // counted.
    EXPECT_EQ(listedMethods(dir / "out.sit").size(), 8u);
}

// Stop in the middle of a file (asked from the engine's progress report) removes the
// archive and raises "Job Is Stopped"; closing afterwards does not bring the file back.
TEST_F(StuffitArchiverTest, StopQuestionAnsweredStopRemovesTheArchive)
{
    // Well beyond the 512 KiB at which the stop is requested, so that plenty of the file is left
    // when the answer comes.
    writeBytes(dir / "big.txt", text(3 * 1024 * 1024, 9));
    ScriptedSheetWindow window;
    window.answer(alertcode::Stop);
    ArchivingNotifications notifications;
    notifications.onStep = [&](const ArchivingNotifications::Step& step) {
        // The 5000 bytes of the loose file never reach this limit, so the request falls within the
        // big one. Once the window has been asked, later steps do not request again.
        if (step.bytesDone > 512 * 1024 && window.asked().empty())
            requestStop(&window);
    };
    auto a = archiver();
    ASSERT_TRUE(a);
    a->openArchive();
    // A complete item is in the archive before the stop, which shows that finished items are
    // removed along with the unfinished one.
    a->addFileToArchive(*FileParamInfo::initWithPath(dir / "loose file.txt"));
    try {
        a->addFileToArchive(*FileParamInfo::initWithPath(dir / "big.txt"));
        FAIL() << "no stop";
    } catch (const JobError& e) {
        EXPECT_EQ(e.name, "Job Is Stopped");
    }
    EXPECT_TRUE(a->isStopped());
    EXPECT_FALSE(fs::exists(dir / "out.sit"));
    // Both the explicit close and the destruction that follows run on a stopped archiver, and
    // neither may write the file again.
    a->closeArchive();
    a.reset();
    EXPECT_FALSE(fs::exists(dir / "out.sit"));
    ASSERT_EQ(window.asked().size(), 1u);
    // Progress stopped within the big file.
    EXPECT_LT(notifications.steps.back().bytesDone, notifications.steps.back().total);
}

// A stop request for another thread's job is not this archiver's business.
TEST_F(StuffitArchiverTest, StopRequestOfAnotherThreadIsIgnored)
{
    ScriptedSheetWindow window;
    auto a = archiver();
    ASSERT_TRUE(a);
    a->openArchive();
    // Joined before the files are added, so the request has been posted in full by then. Its
    // thread id differs from that of this thread, which is still running. No answer is queued,
    // since the window must not be asked.
    std::thread([&] { requestStop(&window); }).join();
    a->addFilesToArchive({FileParamInfo::initWithPath(dir / "Drop")});
    a->closeArchive();
    EXPECT_TRUE(window.asked().empty());
    expectIntact(dir / "out.sit");
}

TEST_F(StuffitArchiverTest, ArchiveThatCannotBeCreated)
{
    // Making the archiver succeeds although the folder is missing; the failure shows when the
    // archive is opened.
    auto a = StuffitArchiver::initWithFilePath(dir / "no such folder/out.sit");
    ASSERT_TRUE(a);
    try {
        a->openArchive();
        FAIL() << "opened";
    } catch (const JobError& e) {
        EXPECT_EQ(e.name, "Cannot Create Archive");
        EXPECT_EQ(e.reason, "");
    }
}

TEST_F(StuffitArchiverTest, ItemTheEngineRefuses)
{
    auto a = archiver();
    ASSERT_TRUE(a);
    a->openArchive();
    // The node is scanned while the file still exists, so the error comes from adding the item and
    // not from the scan.
    auto node = FileParamInfo::initWithPath(dir / "loose file.txt");
    fs::remove(dir / "loose file.txt"); // gone between the scan and the archiving
    try {
        a->addFileToArchive(*node);
        FAIL() << "added";
    } catch (const JobError& e) {
        EXPECT_EQ(e.name, "Cannot Add Item To Archive");
    }
    // A refused item does not spoil the archive: it can still be closed and then passes the test
    // of its integrity, here without any item in it.
    a->closeArchive();
    expectIntact(dir / "out.sit");
}

// Without an engine no archiver is made.
TEST(StuffitArchiverWithoutEngine, IsNotMade)
{
    // Released first, so that an engine loaded by an earlier test is not used in place of the
    // missing one.
    StuffitFrameworkWrapper::releaseStuffitFrameworkWrapper();
    StuffitArchiver::setFrameworkPath("/nonexistent/StuffIt.framework");
    Folder dir;
    EXPECT_EQ(StuffitArchiver::initWithFilePath(dir / "out.sit"), nullptr);
    // Restores the shared path for later tests, and shows that a failed attempt does not prevent a
    // later one from finding the engine.
    StuffitArchiver::setFrameworkPath(STUFFIT_FRAMEWORK);
    EXPECT_NE(StuffitArchiver::initWithFilePath(dir / "out.sit"), nullptr);
}
