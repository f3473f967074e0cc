// The engine's callbacks: status kinds 1, 2 and 3 with their values, the periodic call,
// exceptions thrown from a callback, and callbacks kept apart per thread.
#include "engine_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

using namespace engine_test;

namespace {

struct StatusCall {
    std::uint16_t kind;
    SEStatusRecord record;
    std::string name;
};

struct Recorder {
    std::vector<StatusCall> calls;
    int periodicCalls = 0;
    // Throws from the progress report past this many bytes of the item `stopItem`.
    std::string stopItem;
    std::uint64_t stopAfter = 0;
    std::string removeBeforeThrow; // the archive, removed by path as a stop does

    static int status(std::uint16_t kind, const SEStatusRecord* record, void* userData)
    {
        auto* self = static_cast<Recorder*>(userData);
        self->calls.push_back({kind, *record, record->itemName ? record->itemName : ""});
        if (kind == SE_STATUS_ITEM_PROGRESS && self->calls.back().name == self->stopItem &&
            record->bytesDone > self->stopAfter) {
            if (!self->removeBeforeThrow.empty())
                std::remove(self->removeBeforeThrow.c_str());
            throw std::runtime_error("stopped by the user");
        }
        return kind == SE_STATUS_OPERATION_START ? 0 : 1;
    }
    static int periodic(void* userData)
    {
        ++static_cast<Recorder*>(userData)->periodicCalls;
        return 1;
    }
};

// Installs the recorder's callbacks on the calling thread, as the archiver does.
class Callbacks {
public:
    Callbacks(SEEngineRef engine, Recorder* recorder)
    {
        EXPECT_EQ(NewEngineStatusCallback(&Recorder::status, &status_), SE_OK);
        EXPECT_EQ(NewEnginePeriodicCallback(&Recorder::periodic, &periodic_), SE_OK);
        EXPECT_EQ(SetStatusCallback(engine, status_), SE_OK);
        EXPECT_EQ(SetStatusCallbackUserData(engine, recorder), SE_OK);
        EXPECT_EQ(SetPeriodicCallback(engine, periodic_), SE_OK);
        EXPECT_EQ(SetPeriodicCallbackUserData(engine, recorder), SE_OK);
    }
    ~Callbacks()
    {
        DisposeEngineStatusCallback(status_);
        DisposeEnginePeriodicCallback(periodic_);
    }

private:
    SEStatusCallbackRef status_ = nullptr;
    SEPeriodicCallbackRef periodic_ = nullptr;
};

// Descriptors of this process that point at `path` (also once it is deleted).
int descriptorsOn(const std::string& path)
{
    int count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), ::closedir);
    while (const dirent* e = dir ? ::readdir(dir.get()) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n).rfind(path, 0) == 0)
            ++count;
    }
    return count;
}

class EngineCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "Items");
        makeMacFile(dir / "Items/A small file",
                    {pattern(300 * 1024, 1), pattern(40000, 2), {fourCC("TEXT"), 0, 0}});
        makeMacFile(dir / "Items/B big file", {std::string(3 * 1024 * 1024 + 17, 'z'), "", {}});
        makeMacFile(dir / "Items/C last file", {pattern(1000, 3), "", {}});
    }
    std::uint64_t itemBytes(const std::string& name) const
    {
        return fs::file_size(dir / ("Items/" + name)) +
               macfile::resourceForkSize(dir / ("Items/" + name));
    }

    Folder dir;
};

} // namespace

TEST_F(EngineCallbacks, StatusKindsArriveWithTheirValues)
{
    Recorder recorder;
    ArchiveSession session(dir / "status.sit");
    Callbacks callbacks(session.engine(), &recorder);
    ASSERT_EQ(session.add({dir / "Items"}), SE_OK);
    ASSERT_EQ(session.close(), SE_OK);

    const std::vector<std::string> names = {"A small file", "B big file", "C last file"};
    std::uint64_t operationTotal = 0;
    for (const auto& name : names)
        operationTotal += itemBytes(name);

    ASSERT_FALSE(recorder.calls.empty());
    const StatusCall& start = recorder.calls.front();
    EXPECT_EQ(start.kind, SE_STATUS_OPERATION_START);
    EXPECT_EQ(start.name, "status.sit");
    EXPECT_EQ(start.record.totalBytes, operationTotal);
    EXPECT_EQ(start.record.recordSize, sizeof(SEStatusRecord));

    // Each file: kind 2 with its name and both forks' size, then kind 3 rising to that
    // size in steps of no more than 100 KB.
    std::size_t at = 1;
    std::uint64_t operationDone = 0;
    int progressReports = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        ASSERT_LT(at, recorder.calls.size());
        const StatusCall& item = recorder.calls[at++];
        EXPECT_EQ(item.kind, SE_STATUS_ITEM_START);
        EXPECT_EQ(item.name, name);
        EXPECT_EQ(item.record.totalBytes, itemBytes(name));
        std::uint64_t done = 0;
        while (at < recorder.calls.size() && recorder.calls[at].kind == SE_STATUS_ITEM_PROGRESS) {
            const StatusCall& p = recorder.calls[at++];
            EXPECT_EQ(p.name, name);
            EXPECT_EQ(p.record.totalBytes, itemBytes(name));
            EXPECT_GT(p.record.bytesDone, done);
            EXPECT_LE(p.record.bytesDone - done, 102400u);
            EXPECT_EQ(p.record.operationBytesDone, operationDone + p.record.bytesDone);
            EXPECT_EQ(p.record.operationTotalBytes, operationTotal);
            done = p.record.bytesDone;
            ++progressReports;
        }
        EXPECT_EQ(done, itemBytes(name));
        operationDone += done;
    }
    EXPECT_EQ(at, recorder.calls.size());
    EXPECT_GE(recorder.periodicCalls, progressReports);
}

// A callback that throws (as the archiver raises "Job Is Stopped") passes through the
// engine; the item under way is dropped, and the archive can still be closed and released.
TEST_F(EngineCallbacks, AThrowingCallbackLeavesTheEngineUsable)
{
    Recorder recorder;
    recorder.stopItem = "B big file";
    recorder.stopAfter = 1024 * 1024;
    const std::string archive = dir / "stopped.sit";
    SEEngineRef engine = nullptr;
    ASSERT_EQ(OpenStuffItEngine(&engine), SE_OK);
    {
        ArchiveSession session(archive, SE_LEVEL_DEFAULT, engine);
        Callbacks callbacks(engine, &recorder);
        EXPECT_THROW(session.add({dir / "Items"}), std::runtime_error);
        EXPECT_EQ(session.close(), SE_OK);
    }
    EXPECT_EQ(descriptorsOn(archive), 0);
    // Only what was finished before: the first file, and not the one cut off.
    EXPECT_GT(fs::file_size(archive), itemBytes("A small file") / 2);
    EXPECT_LT(fs::file_size(archive), itemBytes("A small file") + 4096);

    // The same engine writes the next archive to the end.
    recorder = Recorder{};
    {
        ArchiveSession session(dir / "after.sit", SE_LEVEL_DEFAULT, engine);
        Callbacks callbacks(engine, &recorder);
        EXPECT_EQ(session.add({dir / "Items"}), SE_OK);
        EXPECT_EQ(session.close(), SE_OK);
    }
    EXPECT_EQ(recorder.calls.back().record.operationBytesDone,
              recorder.calls.front().record.totalBytes);
    EXPECT_EQ(CloseStuffItEngine(engine), SE_OK);
}

// A stop removes the archive by path before it raises; closing afterwards writes to the
// file handle only, so the archive does not come back.
TEST_F(EngineCallbacks, AnArchiveRemovedByAStopDoesNotReappear)
{
    Recorder recorder;
    const std::string archive = dir / "removed.sit";
    recorder.stopItem = "B big file";
    recorder.stopAfter = 200 * 1024;
    recorder.removeBeforeThrow = archive;
    {
        ArchiveSession session(archive);
        Callbacks callbacks(session.engine(), &recorder);
        EXPECT_THROW(session.add({dir / "Items"}), std::runtime_error);
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_EQ(session.close(), SE_OK);
    }
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(descriptorsOn(archive), 0);
}

// Options and callbacks belong to the thread that set them: a second job's callbacks do
// not receive the first job's reports, whatever the order of the calls.
TEST_F(EngineCallbacks, KeptApartPerThread)
{
    SEEngineRef engine = nullptr;
    ASSERT_EQ(OpenStuffItEngine(&engine), SE_OK);
    Recorder mine, theirs;
    Callbacks myCallbacks(engine, &mine);
    std::thread other([&] {
        Callbacks theirCallbacks(engine, &theirs);
        ArchiveSession session(dir / "theirs.sit", SE_LEVEL_NONE, engine);
        EXPECT_EQ(session.add({dir / "Items/B big file"}), SE_OK);
        EXPECT_EQ(session.close(), SE_OK);
    });
    other.join();
    {
        ArchiveSession session(dir / "mine.sit", SE_LEVEL_DEFAULT, engine);
        EXPECT_EQ(session.add({dir / "Items/B big file"}), SE_OK);
        EXPECT_EQ(session.close(), SE_OK);
    }
    ASSERT_FALSE(mine.calls.empty());
    ASSERT_FALSE(theirs.calls.empty());
    EXPECT_EQ(mine.calls.front().name, "mine.sit");
    EXPECT_EQ(theirs.calls.front().name, "theirs.sit");
    for (const auto* recorder : {&mine, &theirs}) {
        int starts = 0;
        for (const auto& c : recorder->calls)
            starts += c.kind == SE_STATUS_OPERATION_START;
        EXPECT_EQ(starts, 1);
    }
    // Their level 0 stored the file; my default level compressed it.
    EXPECT_GT(fs::file_size(dir / "theirs.sit"), itemBytes("B big file"));
    EXPECT_LT(fs::file_size(dir / "mine.sit"), itemBytes("B big file") / 100);
    EXPECT_EQ(CloseStuffItEngine(engine), SE_OK);
}

// Every engine call answers 0 for success and refuses missing or foreign handles.
TEST(EngineInterface, RefusesMissingAndForeignHandles)
{
    EXPECT_GT(GetStuffItEngineLibraryVersion() & 0xFFFF, 1791u);
    SEEngineRef engine = nullptr;
    ASSERT_EQ(OpenStuffItEngine(&engine), SE_OK);
    std::uint32_t major = 0, minor = 99, patch = 99, build = 0;
    EXPECT_EQ(GetVersionInfo(engine, &major, &minor, &patch, &build), SE_OK);
    EXPECT_EQ(major << 8 | minor << 4 | patch, GetStuffItEngineLibraryVersion() & 0xFFFF);

    EXPECT_EQ(OpenStuffItEngine(nullptr), SE_ERR_PARAM);
    EXPECT_EQ(SetFormatCompressionLevel(nullptr, SE_FORMAT_SIT5, 1), SE_ERR_PARAM);
    EXPECT_EQ(SetFormatCompressionLevel(engine, 0x7a697020 /* 'zip ' */, 1), SE_ERR_UNSUPPORTED);
    EXPECT_EQ(SetFormatCompressionMethod(engine, SE_FORMAT_SIT5, 15), SE_ERR_UNSUPPORTED);
    EXPECT_EQ(SetDeleteAction(engine, 1), SE_ERR_UNSUPPORTED);
    EXPECT_EQ(SetPostEncodingFormat(engine, 0x68717820 /* 'hqx ' */), SE_ERR_UNSUPPORTED);
    // A handle of one kind handed in for another.
    SEStringRef text = nullptr;
    ASSERT_EQ(NewStringRefFromCFString("x", &text), SE_OK);
    EXPECT_EQ(DisposeFSObject(reinterpret_cast<SEFSObjectRef>(text)), SE_ERR_PARAM);
    EXPECT_EQ(DisposeStringRef(text), SE_OK);

    Folder dir;
    SEFSObjectRef file = nullptr;
    SEArchiveRef archive = nullptr;
    ASSERT_EQ(NewFSObjectFromPath((dir / "x.sit").c_str(), &file), SE_OK);
    EXPECT_EQ(AcquireNewArchiveFromFSObject(engine, file, 0x7a697020, &archive),
              SE_ERR_UNSUPPORTED);
    ASSERT_EQ(AcquireNewArchiveFromFSObject(engine, file, SE_FORMAT_SIT5, &archive), SE_OK);
    EXPECT_EQ(OpenArchive(engine, archive, SE_PERMISSION_READ), SE_ERR_PERMISSION);
    EXPECT_EQ(CloseArchive(archive), SE_ERR_NOT_OPEN);
    ASSERT_EQ(OpenArchive(engine, archive, 255), SE_OK);
    EXPECT_EQ(CloseArchive(archive), SE_OK);
    SEArchiveObjectRef root = nullptr;
    ASSERT_EQ(AcquireRootArchiveObject(archive, &root), SE_OK);
    SEFSObjectListRef list = nullptr;
    ASSERT_EQ(NewFSObjectList(engine, &list), SE_OK);
    EXPECT_EQ(AddItemsToArchive(engine, root, list, nullptr, nullptr), SE_ERR_NOT_OPEN);
    EXPECT_EQ(DisposeFSObjectList(list), SE_OK);
    EXPECT_EQ(ReleaseArchiveObject(root), SE_OK);
    EXPECT_EQ(ReleaseArchive(archive), SE_OK);
    EXPECT_EQ(DisposeFSObject(file), SE_OK);
    EXPECT_EQ(CloseStuffItEngine(engine), SE_OK);
    // An empty archive is still a file of its own header.
    EXPECT_EQ(fs::file_size(dir / "x.sit"), 100u);
}
