/*
 * Builds small folder trees on disk, scans them with FileParamInfo::initWithPath and checks the
 * nodes that come back: counts, sizes, paths, comments, renaming and deletion. During a scan, news
 * travels through the default notification center, so an observer such as AnnouncedFiles or
 * LeftOutItems has to exist before the scan starts. The ScanStop tests use the same channel in the
 * other direction: a stop request is posted while a file is being announced, and the scan then
 * asks the scripted window whether to go on. Observers are registered under their own address and
 * must be removed before they or their captured variables disappear.
 */
#include "file_param_info.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <functional>
#include <thread>

#include "job_error.h"
#include "mac_test_support.h"
#include "notification_center.h"
#include "scripted_sheet_window.h"
#include "temporary_file_manager.h"

namespace fs = std::filesystem;
using mac_test::Folder;
using mac_test::writeBytes;

namespace {

// Counts "AddFileToContainerNotification" on this thread while it lives.
class AnnouncedFiles {
public:
    AnnouncedFiles()
    {
        NotificationCenter::defaultCenter().addObserver(
            this, fileparam::kAddFileToContainerNotification, nullptr,
            [this](const Notification& n) {
                // Keeps bare pointers without owning the nodes, so the scanned tree has to be
                // alive when names() is called.
                nodes.push_back(static_cast<const FileParamInfo*>(n.object));
            });
    }
    ~AnnouncedFiles() { NotificationCenter::defaultCenter().removeObserver(this); }
    // Relative paths as they are now (a child is announced before its parent re-bases it).
    std::vector<std::string> names() const
    {
        std::vector<std::string> paths;
        for (const FileParamInfo* node : nodes)
            paths.push_back(node->relativePath());
        // Sorted because the order in which a folder lists its entries is not fixed.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    std::vector<const FileParamInfo*> nodes;
};

// "ItemIsLeftOutNotification" on this thread while it lives: name -> reason.
class LeftOutItems {
public:
    LeftOutItems()
    {
        NotificationCenter::defaultCenter().addObserver(
            this, fileparam::kItemIsLeftOutNotification, nullptr, [this](const Notification& n) {
                const auto* name = n.info<std::string>(fileparam::kNameKey);
                const auto* reason = n.info<std::string>(fileparam::kReasonKey);
                // A missing name or reason is recorded as "?", so it fails the comparison instead
                // of being dereferenced as null. A second report under the same name would replace
                // the first.
                items[name ? *name : "?"] = reason ? *reason : "?";
            });
    }
    ~LeftOutItems() { NotificationCenter::defaultCenter().removeObserver(this); }
    std::map<std::string, std::string> items;
};

// `thread` names the job that is to stop, which need not be the thread that posts. `window` is
// where the question is asked; it may be null when no question will follow.
void postStopRequest(std::thread::id thread, SheetWindow* window)
{
    NotificationCenter::defaultCenter().postNotification(
        fileparam::kStopFilesScanningNotification, nullptr,
        {{fileparam::kCurrentThreadKey, thread}, {fileparam::kParentWindowKey, window}});
}

} // namespace

TEST(FileParamInfo, FolderOfHiddenEntriesOnlyIsEmptyAndAnnouncesNothing)
{
    Folder dir;
    // Hidden means a name that starts with a dot. The folder .git is skipped as a whole, so it
    // does not raise dirCount and its config file is not announced.
    fs::create_directories(dir.path() / "Only hidden/.git");
    writeBytes(dir / "Only hidden/.DS_Store", "xxxx");
    writeBytes(dir / "Only hidden/.git/config", "yyyy");
    AnnouncedFiles announced;

    auto node = FileParamInfo::initWithPath(dir / "Only hidden");
    EXPECT_TRUE(node->isDirectory());
    EXPECT_TRUE(node->childs().empty());
    EXPECT_EQ(node->fileSize(), 0u);
    EXPECT_EQ(node->fileCount(), 0u);
    EXPECT_EQ(node->dirCount(), 0u);
    EXPECT_TRUE(announced.nodes.empty());
}

TEST(FileParamInfo, FileSizeCountsTheResourceForkWithRoomForAMacBinaryHeader)
{
    struct Case {
        std::string data, fork;
        // A fork that is not empty counts with 128 bytes more: "R" gives 1 + 128 = 129, and with
        // 10 data bytes the total is 139. Without a fork the extra is 0, not 128.
        std::uint64_t resourceSize, total;
    } cases[] = {
        {"0123456789", "R", 129, 139},
        {"0123456789", "", 0, 10},
        {"", std::string(1000, 'r'), 1128, 1128},
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        Folder dir;
        writeBytes(dir / "f", c.data);
        // For an empty fork nothing is written, so the case covers a file that has no resource
        // fork at all.
        if (!c.fork.empty()) {
            ASSERT_TRUE(macfile::writeResourceFork(dir / "f", c.fork));
        }
        auto node = FileParamInfo::initWithPath(dir / "f");
        EXPECT_FALSE(node->isDirectory());
        EXPECT_EQ(node->dataForkSize(), c.data.size());
        EXPECT_EQ(node->resourceForkSize(), c.resourceSize);
        EXPECT_EQ(node->fileSize(), c.total);
        EXPECT_EQ(node->fileName(), "f");
        EXPECT_EQ(node->relativePath(), "f");
        EXPECT_TRUE(node->fileProperties().exists);
    }
}

TEST(FileParamInfo, TreeCountsSizesRelativePathsAndAnnouncements)
{
    Folder dir;
    fs::create_directories(dir.path() / "A/B/Empty");
    writeBytes(dir / "A/f", "12345");
    writeBytes(dir / "A/B/g", "1234567");
    ASSERT_TRUE(macfile::writeResourceFork(dir / "A/B/g", "xy"));
    AnnouncedFiles announced;

    auto a = FileParamInfo::initWithPath(dir / "A");
    EXPECT_EQ(a->fileCount(), 2u);
    EXPECT_EQ(a->dirCount(), 2u); // B and B/Empty
    // f has 5 bytes; g has 7 data bytes, 2 fork bytes and the 128 added for a fork, which makes
    // 142 together. The folders add nothing.
    EXPECT_EQ(a->fileSize(), 5u + 7u + 2u + 128u);
    ASSERT_EQ(a->childs().size(), 2u); // the sidecar "._g" is hidden
    const FileParamInfo* b = nullptr;
    // Looks B up by its kind rather than by index, as the order of the children is not fixed.
    for (const auto& child : a->childs()) {
        EXPECT_EQ(child->getParent(), a.get());
        EXPECT_EQ(child->root(), a.get());
        if (child->isDirectory())
            b = child.get();
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->relativePath(), "A/B");
    EXPECT_EQ(b->fileCount(), 1u);
    EXPECT_EQ(b->dirCount(), 1u);
    EXPECT_EQ(announced.names(), (std::vector<std::string>{"A/B/g", "A/f"}));
    EXPECT_EQ(a->root(), a.get());

    // Re-basing moves the whole subtree; renaming changes only the last component.
    a->setRelativePath("Outer");
    EXPECT_EQ(a->relativePath(), "Outer/A");
    for (const auto& child : b->childs()) {
        if (!child->isDirectory()) {
            EXPECT_EQ(child->relativePath(), "Outer/A/B/g");
        }
    }
    auto archive = FileParamInfo::init();
    archive->setFileName("upl_123");
    EXPECT_EQ(archive->relativePath(), "upl_123");
    archive->setFileName("Archive.zip");
    EXPECT_EQ(archive->relativePath(), "Archive.zip");
    EXPECT_EQ(archive->fileName(), "Archive.zip");
}

// A missing path raises no error. The node looks like a file of 0 bytes, and
// fileProperties().exists is what tells it from a real empty file.
TEST(FileParamInfo, MissingPathIsAnEmptyFileThatIsStillAnnounced)
{
    Folder dir;
    AnnouncedFiles announced;
    auto node = FileParamInfo::initWithPath(dir / "gone");
    EXPECT_FALSE(node->isDirectory());
    EXPECT_FALSE(node->fileProperties().exists);
    EXPECT_EQ(node->fileSize(), 0u);
    EXPECT_EQ(announced.names(), std::vector<std::string>{"gone"});
}

TEST(FileParamInfo, SpecialFilesDanglingLinksAndNamesThatAreNotUtf8AreLeftOutAndReported)
{
    Folder dir;
    fs::create_directories(dir.path() / "A/Sub");
    writeBytes(dir / "A/f", "12345");
    writeBytes(dir / "A/Sub/g", "123");
    ASSERT_EQ(::mkfifo((dir / "A/Sub/pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "A/nowhere", dir.path() / "A/dangling");
    // The byte E9 opens a three-byte sequence in UTF-8, but the name ends right after it, so the
    // name cannot be decoded.
    writeBytes(dir / "A/caf\xE9", "latin-1 name");
    // The literal is split because a hex escape takes as many hex digits as follow: without the
    // break, the "d" of "dir" would become part of the escape.
    fs::create_directories(dir.path() / "A/bad\xFF\xFE" "dir");
    writeBytes(dir / "A/bad\xFF\xFE" "dir/inside", "x");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir / "A/sock";
    // sun_path is a fixed array. The path must be shorter than it, so that a zero byte from the
    // initialised struct remains as the terminator.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding is what creates the socket entry in the folder; closing the descriptor later does
    // not remove it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    AnnouncedFiles announced;
    LeftOutItems leftOut;
    auto a = FileParamInfo::initWithPath(dir / "A"); // a pipe opened here would never return
    ::close(sock);

    // Bad bytes are reported as readable text, a backslash, "x" and two hex digits, so the doubled
    // backslash here is one real character. The file inside the bad folder has no entry of its
    // own, because the folder is left out whole.
    std::map<std::string, std::string> expected = {
        {"A/Sub/pipe", "a named pipe, not a regular file"},
        {"A/sock", "a socket, not a regular file"},
        {"A/dangling", "a link to something that is not there"},
        {"A/caf\\xE9", "the name is not valid UTF-8"},
        {"A/bad\\xFF\\xFEdir", "the name is not valid UTF-8"},
    };
    EXPECT_EQ(leftOut.items, expected);
    EXPECT_EQ(announced.names(), (std::vector<std::string>{"A/Sub/g", "A/f"}));
    EXPECT_EQ(a->fileCount(), 2u);
    EXPECT_EQ(a->dirCount(), 1u);
    // f with 5 bytes and Sub/g with 3. The folder count of 1 is Sub alone, as the scanned folder
    // does not count itself.
    EXPECT_EQ(a->fileSize(), 8u);
    ASSERT_EQ(a->childs().size(), 2u);

    // A given path that is itself such an item is marked, and reported by its own name.
    LeftOutItems top;
    auto pipe = FileParamInfo::initWithPath(dir / "A/Sub/pipe");
    EXPECT_EQ(pipe->leftOutReason(), "a named pipe, not a regular file");
    EXPECT_EQ(top.items, (std::map<std::string, std::string>{{"pipe", pipe->leftOutReason()}}));
}

TEST(FileParamInfo, FolderThatCannotBeReadIsLeftOutAndReported)
{
    // Root passes permission checks, so the folder would be read and the case could not arise.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder whatever its permissions";
    Folder dir;
    fs::create_directories(dir.path() / "A/Locked");
    writeBytes(dir / "A/Locked/secret", "abc");
    writeBytes(dir / "A/f", "12");
    fs::permissions(dir.path() / "A/Locked", fs::perms::none);
    LeftOutItems leftOut;
    auto a = FileParamInfo::initWithPath(dir / "A");
    // Access is given back right after the scan, since the entry inside cannot be listed or
    // removed while the folder has no permissions.
    fs::permissions(dir.path() / "A/Locked", fs::perms::owner_all);
    EXPECT_EQ(leftOut.items, (std::map<std::string, std::string>{
                                 {"A/Locked", "the folder cannot be read (Permission denied)"}}));
    EXPECT_EQ(a->childs().size(), 1u);
    // An unreadable folder is dropped from the tree rather than kept as an empty one, so the count
    // stays at 0.
    EXPECT_EQ(a->dirCount(), 0u);
}

TEST(FileParamInfo, LinkBackToAnAncestorDoesNotRecurse)
{
    Folder dir;
    fs::create_directories(dir.path() / "L/sub");
    writeBytes(dir / "L/sub/file", "abc");
    // A relative link target is resolved from the folder holding the link: ".." in L/sub leads to
    // L, and "." in L leads to L itself. Following either would never end.
    fs::create_directory_symlink("..", dir.path() / "L/sub/up");
    fs::create_directory_symlink(".", dir.path() / "L/self");

    auto node = FileParamInfo::initWithPath(dir / "L");
    EXPECT_EQ(node->fileCount(), 1u);
    EXPECT_EQ(node->dirCount(), 3u); // sub, sub/up and self, the last two left empty
    EXPECT_EQ(node->fileSize(), 3u);
}

TEST(FileParamInfo, CommentsGoToTheFilesBelowAFolder)
{
    Folder dir;
    fs::create_directories(dir.path() / "A/B");
    writeBytes(dir / "A/f", "1");
    writeBytes(dir / "A/B/g", "2");
    auto a = FileParamInfo::initWithPath(dir / "A");

    a->setComment("for the printer");
    // A folder passes the comment down and keeps none for itself.
    EXPECT_EQ(a->comment(), "");
    EXPECT_FALSE(a->hasComment());
    int files = 0;
    // Declared as std::function because the lambda calls itself by name, which a variable declared
    // with auto could not do in its own initialiser.
    std::function<void(const FileParamInfo&)> visit = [&](const FileParamInfo& node) {
        for (const auto& child : node.childs()) {
            if (child->isDirectory()) {
                EXPECT_FALSE(child->hasComment());
                visit(*child);
            } else {
                ++files;
                EXPECT_TRUE(child->hasComment());
                EXPECT_EQ(child->comment(), "for the printer");
            }
        }
    };
    visit(*a);
    // Proves that the walk reached f and B/g; with no files visited, the checks inside it would
    // pass without testing anything.
    EXPECT_EQ(files, 2);

    a->removeComment();
    for (const auto& child : a->childs()) {
        if (!child->isDirectory()) {
            EXPECT_FALSE(child->hasComment());
        }
    }
}

TEST(FileParamInfo, ChildrenAreReplacedByNameAndPlacedInTheNextColumn)
{
    auto parent = FileParamInfo::init();
    parent->setBrowseLocation({2, 5});
    auto first = FileParamInfo::init();
    first->setFileName("a");
    auto second = FileParamInfo::init();
    second->setFileName("b");
    parent->addChild(first);
    parent->addChild(second);
    // The column is the parent's 2 plus 1. The row is the position among the children, 1 for the
    // second, and has nothing to do with the parent's row 5.
    EXPECT_EQ(second->browserLocation().column, 3);
    EXPECT_EQ(second->browserLocation().row, 1);

    auto sameName = FileParamInfo::init();
    sameName->setFileName("a");
    // This node was never added: children are matched by file name, not by identity, so it stands
    // for `first` here and in the removal below.
    EXPECT_TRUE(parent->isChilded(*sameName));
    parent->removeChild(*sameName);
    ASSERT_EQ(parent->childs().size(), 1u);
    EXPECT_EQ(parent->childs()[0]->fileName(), "b");
    EXPECT_FALSE(parent->isChilded(*sameName));
}

TEST(FileParamInfo, ReleaseRemovesOnlyFilesMarkedForDeletion)
{
    Folder dir;
    writeBytes(dir / "kept", "k");
    writeBytes(dir / "temporary", "t");
    ASSERT_TRUE(macfile::writeResourceFork(dir / "temporary", "fork"));
    {
        auto kept = FileParamInfo::initWithPath(dir / "kept");
        auto temporary = FileParamInfo::initWithPath(dir / "temporary");
        temporary->setIsDeleting(true);
    }
    EXPECT_TRUE(fs::exists(dir / "kept"));
    EXPECT_FALSE(fs::exists(dir / "temporary"));
    EXPECT_FALSE(fs::exists(macfile::sidecarPath(dir / "temporary")));

    // A temporary folder made for one file goes with it.
    setenv("TMPDIR", dir.path().c_str(), 1);
    auto folder = TemporaryFileManager::createTemporaryFolder();
    unsetenv("TMPDIR");
    ASSERT_TRUE(folder);
    writeBytes(*folder + "/Comments.csv", "x");
    {
        setenv("TMPDIR", dir.path().c_str(), 1);
        auto comments = FileParamInfo::initWithPath(*folder + "/Comments.csv");
        comments->setIsDeleting(true);
        // Released by hand while TMPDIR still has the value under which the folder was created, so
        // that creation and clean-up see the same temporary location.
        comments.reset();
        unsetenv("TMPDIR");
    }
    EXPECT_FALSE(fs::exists(*folder));
}

TEST(FileParamInfo, RenameFileMovesBothForksAndRefusesAnExistingName)
{
    Folder dir;
    writeBytes(dir / "upl_-42", "archive bytes");
    ASSERT_TRUE(macfile::writeResourceFork(dir / "upl_-42", "res"));
    writeBytes(dir / "taken.sit", "other");
    auto node = FileParamInfo::initWithPath(dir / "upl_-42");

    // A plain rename on this platform would silently replace the existing file. Here the call
    // returns false, and both the other file and the node's own path stay as they were.
    EXPECT_FALSE(node->renameFile("taken.sit"));
    EXPECT_EQ(mac_test::bytesOf(dir / "taken.sit"), "other");
    EXPECT_EQ(node->filePath(), dir / "upl_-42");

    ASSERT_TRUE(node->renameFile("Archive.sit"));
    EXPECT_EQ(node->fileName(), "Archive.sit");
    EXPECT_EQ(node->filePath(), dir / "Archive.sit");
    EXPECT_FALSE(fs::exists(dir / "upl_-42"));
    EXPECT_EQ(mac_test::bytesOf(dir / "Archive.sit"), "archive bytes");
    std::string fork;
    ASSERT_TRUE(macfile::readResourceFork(dir / "Archive.sit", &fork));
    EXPECT_EQ(fork, "res");
}

// A stop request posted from another thread while the first file is announced; it is
// asked about at the next folder entry.
class ScanStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several files are needed: the request arrives with the first announcement and is looked
        // at when the next entry comes up, so there has to be a next one.
        for (int i = 0; i < 5; ++i)
            writeBytes(dir_ / ("f" + std::to_string(i)), "data");
    }

    // Scans dir_ and posts one stop request that names the job thread `named`. The request is
    // posted from a separate thread in any case; what varies is whether it names the scanning one.
    FileParamInfoPtr scanWithStopFrom(std::thread::id named)
    {
        bool posted = false;
        NotificationCenter::defaultCenter().addObserver(
            this, fileparam::kAddFileToContainerNotification, nullptr,
            [&](const Notification&) {
                // exchange returns the old value, false just for the first file, so later
                // announcements do not post again.
                if (std::exchange(posted, true))
                    return;
                // Joined at once: the announcement does not return until the request has been
                // posted, so the scan meets it at the next entry on every run.
                std::thread([&] { postStopRequest(named, &window_); }).join();
            });
        // The observer captures local variables by reference, so it must go before they do. A
        // destructor does this also when a JobError leaves the scan.
        struct Unsubscribe {
            void* self;
            ~Unsubscribe() { NotificationCenter::defaultCenter().removeObserver(self); }
        } unsubscribe{this};
        return FileParamInfo::initWithPath(dir_.path().string());
    }

    Folder dir_;
    mac_test::ScriptedSheetWindow window_;
};

TEST_F(ScanStop, StopAnswerEndsTheJob)
{
    window_.answer(alertcode::Stop);
    try {
        scanWithStopFrom(std::this_thread::get_id());
        FAIL() << "no job error";
    } catch (const JobError& e) {
        EXPECT_EQ(e.name, "Job Is Stopped");
        EXPECT_EQ(e.reason, "");
    }
    auto asked = window_.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Abort uploading...  Are you sure you want to stop upload?");
    EXPECT_EQ(asked[0].defaultText, "Stop");
    EXPECT_EQ(asked[0].alternateText, "Cancel");
    EXPECT_EQ(asked[0].otherText, "");
    EXPECT_EQ(asked[0].defaultCode, 4);
    EXPECT_EQ(asked[0].alternateCode, 3);
    // The question has two buttons; the third has no title and keeps the -2 that an unset button
    // answers with.
    EXPECT_EQ(asked[0].otherCode, -2);
    EXPECT_FALSE(asked[0].applyToAllVisible);
}

TEST_F(ScanStop, CancelAnswerGoesOnScanning)
{
    window_.answer(alertcode::Cancel);
    AnnouncedFiles announced;
    auto root = scanWithStopFrom(std::this_thread::get_id());
    // One question for one request: after Cancel the stop flag is cleared, the remaining entries
    // are scanned without asking again, and the total still reaches 5.
    EXPECT_EQ(window_.asked().size(), 1u);
    EXPECT_EQ(root->fileCount(), 5u);
    EXPECT_EQ(announced.nodes.size(), 5u);
    EXPECT_FALSE(root->isStopFileScaning());
}

TEST_F(ScanStop, RequestForAnotherJobThreadIsIgnored)
{
    std::thread::id other;
    // The thread has already ended, but it ran while this one was alive, so its id is certain to
    // differ from that of the scanning thread.
    std::thread([&] { other = std::this_thread::get_id(); }).join();
    auto root = scanWithStopFrom(other);
    EXPECT_TRUE(window_.asked().empty());
    EXPECT_EQ(root->fileCount(), 5u);
}

TEST(FileParamInfo, AttachedArchiveNoLongerHearsStopRequests)
{
    Folder dir;
    writeBytes(dir / "archive.zip", "zip");
    auto item = FileParamInfo::initWithPath(dir.path().string());
    auto archive = FileParamInfo::initWithPath(dir / "archive.zip");
    item->setArchiveFile(archive);
    // No scan is running, so the request just sets the flag on nodes that still listen and nobody
    // is asked, which is why a null window is enough. The item hears it; its archive stopped
    // listening when it was attached.
    postStopRequest(std::this_thread::get_id(), nullptr);
    EXPECT_TRUE(item->isStopFileScaning());
    EXPECT_FALSE(archive->isStopFileScaning());
}
