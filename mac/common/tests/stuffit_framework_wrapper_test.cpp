// StuffitFrameworkWrapper: loading the engine's framework by path, looking every function
// up by name, the version check, and the one wrapper of the application.
#include "stuffit_framework_wrapper.h"

#include "mac_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace mac_test;
using Wrapper = StuffitFrameworkWrapper;

namespace {

// The stand-in engine's behaviour for one test.
class StandIn {
public:
    // The settings travel through the process environment, so a StandIn must be built before the
    // wrapper is created and must outlive the checks on its log.
    explicit StandIn(const char* version, bool openFails = false)
    {
        ::setenv("STAND_IN_STUFFIT_VERSION", version, 1);
        // Set only for the failing case; otherwise the variable stays absent, because the
        // destructor of the previous StandIn removed it.
        if (openFails)
            ::setenv("STAND_IN_STUFFIT_OPEN_FAILS", "1", 1);
        ::setenv("STAND_IN_STUFFIT_LOG", log_.c_str(), 1);
    }
    // Tests share one process, so whatever is left set here would reach the next one. Removing a
    // variable that was not set does no harm.
    ~StandIn()
    {
        ::unsetenv("STAND_IN_STUFFIT_VERSION");
        ::unsetenv("STAND_IN_STUFFIT_OPEN_FAILS");
        ::unsetenv("STAND_IN_STUFFIT_LOG");
    }
    // Reads the file anew at each call, so the answer covers what has been logged up to that
    // moment.
    std::string log() const { return bytesOf(log_); }

private:
    // Must stay declared before log_: members are initialised in declaration order, and the path
    // of the log is built from this folder.
    Folder dir_;
    std::string log_ = dir_ / "log";
};

} // namespace

TEST(StuffitFrameworkWrapper, LoadsTheEngineAndFindsEveryFunction)
{
    // Starts at a value other than the expected one, so the check below proves that initWithPath
    // wrote the result. The other tests that check a result do the same.
    Wrapper::LoadResult result = Wrapper::NotFound;
    auto wrapper = Wrapper::initWithPath(STUFFIT_FRAMEWORK, &result);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(result, Wrapper::Loaded);
    EXPECT_TRUE(wrapper->missingFunctions().empty())
        << "missing: " << ::testing::PrintToString(wrapper->missingFunctions());
    EXPECT_NE(wrapper->engine(), nullptr);
    // Both bounds are exclusive: the newest refused version itself would fail here, and so would
    // the unknown version.
    EXPECT_GT(wrapper->stuffItEngineLibraryVersion(), Wrapper::kNewestRefusedVersion);
    EXPECT_LT(wrapper->stuffItEngineLibraryVersion(), Wrapper::kUnknownVersion);
    std::uint32_t major = 0, minor = 0, patch = 0, build = 0;
    EXPECT_TRUE(wrapper->getVersionMajor(&major, &minor, &patch, &build));
    EXPECT_GE(major, 7u);
    // Yes exactly when the function answers 0.
    EXPECT_TRUE(wrapper->setDeleteAction(0));
    EXPECT_FALSE(wrapper->setDeleteAction(1));
    // The two calls differ only in the format, so the refusal of the second comes from the format
    // and not from the level -2.
    EXPECT_TRUE(wrapper->setFormatCompressionLevel(SE_FORMAT_SIT5, -2));
    EXPECT_FALSE(wrapper->setFormatCompressionLevel(0x7a697020 /* 'zip ' */, -2));
}

// A whole archive through the wrapper's operations, as the archiver makes it.
TEST(StuffitFrameworkWrapper, WritesAnArchiveThroughItsOperations)
{
    auto wrapper = Wrapper::initWithPath(STUFFIT_FRAMEWORK);
    ASSERT_TRUE(wrapper);
    Folder dir;
    writeBytes(dir / "note.txt", std::string(5000, 'n'));
    // Static, so the address given to the engine stays valid even if a fatal assertion leaves the
    // test while the callback is still installed.
    static int statusCalls = 0;
    // A static is initialised only once; without this line a repeated run in the same process
    // would start from the old count.
    statusCalls = 0;
    // The lambda captures nothing, which lets it become a plain function pointer; the counter
    // reaches it through the data argument instead.
    SEStatusCallbackRef status = wrapper->newEngineStatusCallback(
        [](std::uint16_t, const SEStatusRecord*, void* data) {
            ++*static_cast<int*>(data);
            return 1;
        });
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(wrapper->setStatusCallback(status));
    EXPECT_TRUE(wrapper->setStatusCallbackUserData(&statusCalls));

    SEFSObjectRef file = nullptr, item = nullptr;
    SEArchiveRef archive = nullptr;
    SEArchiveObjectRef root = nullptr, folder = nullptr;
    SEFSObjectListRef list = nullptr;
    SEStringRef name = nullptr;
    // Only names the archive to be made: the folder is new and holds nothing but note.txt so far.
    ASSERT_TRUE(wrapper->newFSObjectFromPath(dir / "out.sit", &file));
    // From here each step uses a handle filled in by an earlier one: file to archive, archive to
    // root, root to folder. A failure is therefore fatal to the test, as the next call would be
    // given a null handle.
    ASSERT_TRUE(wrapper->acquireNewArchiveFromFSObject(file, SE_FORMAT_SIT5, &archive));
    ASSERT_TRUE(wrapper->openArchive(archive, 255));
    ASSERT_TRUE(wrapper->acquireRootArchiveObject(archive, &root));
    ASSERT_TRUE(wrapper->newStringRefFromCFString("Folder", &name));
    ASSERT_TRUE(wrapper->acquireNewFolderInArchive(root, name, true, &folder));
    ASSERT_TRUE(wrapper->newFSObjectFromPath(dir / "note.txt", &item));
    ASSERT_TRUE(wrapper->newFSObjectList(&list));
    ASSERT_TRUE(wrapper->addFSObjectToFSObjectList(item, list));
    EXPECT_TRUE(wrapper->addItemsToArchive(folder, list, nullptr, nullptr));
    // Same folder and list as the line before; only the last argument differs, so the password
    // alone turns the answer to no.
    EXPECT_FALSE(wrapper->addItemsToArchive(folder, list, nullptr, "password"));
    // Every handle obtained above is given back from here on. The list goes before the item it
    // refers to, and the archive is closed before it is released.
    EXPECT_TRUE(wrapper->disposeFSObjectList(list));
    EXPECT_TRUE(wrapper->disposeFSObject(item));
    EXPECT_TRUE(wrapper->disposeStringRef(name));
    EXPECT_TRUE(wrapper->releaseArchiveObject(folder));
    EXPECT_TRUE(wrapper->closeArchive(archive));
    EXPECT_TRUE(wrapper->releaseArchive(archive));
    EXPECT_TRUE(wrapper->releaseArchiveObject(root));
    EXPECT_TRUE(wrapper->disposeFSObject(file));
    // The callback is uninstalled before its handle is disposed of, so the engine is not left with
    // a handle that is gone.
    EXPECT_TRUE(wrapper->setStatusCallback(nullptr));
    EXPECT_TRUE(wrapper->disposeEngineStatusCallback(status));

    EXPECT_GT(statusCalls, 2); // operation start, item start, progress
    // Read only after the archive was closed and released, when its content is complete.
    const std::string written = bytesOf(dir / "out.sit");
    EXPECT_EQ(written.substr(0, 16), "StuffIt (c)1997-");
    EXPECT_NE(written.find("note.txt"), std::string::npos);
}

namespace {

// A function pointer suffices for make because the lambdas below capture nothing. The name serves
// both as the printed value and, with underscores, as the end of the test's name.
struct Missing {
    const char* name;
    void (*make)(const Folder&); // lays out what exists at dir/"StuffIt.framework"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Missing; otherwise a failure would print the raw bytes of the struct.
void PrintTo(const Missing& m, std::ostream* os)
{
    *os << m.name;
}

} // namespace

class StuffitFrameworkMissing : public ::testing::TestWithParam<Missing> {};

TEST_P(StuffitFrameworkMissing, IsReportedAsNotFound)
{
    Folder dir;
    GetParam().make(dir);
    Wrapper::LoadResult result = Wrapper::Loaded;
    EXPECT_EQ(Wrapper::initWithPath(dir / "StuffIt.framework", &result), nullptr);
    EXPECT_EQ(result, Wrapper::NotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StuffitFrameworkMissing,
    ::testing::Values(
        Missing{"no folder", [](const Folder&) {}},
        Missing{"folder without library",
                [](const Folder& d) { fs::create_directories(d / "StuffIt.framework/Resources"); }},
        Missing{"library that is not one",
                [](const Folder& d) {
                    fs::create_directories(d / "StuffIt.framework");
                    // Here a file does exist at the library's path, so the answer must come from
                    // the failed load and not from a missing file.
                    writeBytes(d / "StuffIt.framework/StuffIt", "not a shared library");
                }},
        Missing{"a file instead of the folder",
                [](const Folder& d) { writeBytes(d / "StuffIt.framework", "x"); }}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them to
        // be unique: "no folder" becomes "no_folder".
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

namespace {

struct VersionCase {
    // Kept as text because it is handed over in an environment variable; decimal and hexadecimal
    // forms both occur below.
    const char* version;
    Wrapper::LoadResult expected;
};

void PrintTo(const VersionCase& v, std::ostream* os)
{
    *os << v.version;
}

} // namespace

class StuffitEngineVersion : public ::testing::TestWithParam<VersionCase> {};

// Only the low 16 bits are the version; 1791 and below are too old. The engine was opened
// to ask, and is closed again.
TEST_P(StuffitEngineVersion, DecidesWhetherTheEngineIsUsed)
{
    StandIn standIn(GetParam().version);
    Wrapper::LoadResult result = Wrapper::NotFound;
    auto wrapper = Wrapper::initWithPath(STAND_IN_FRAMEWORK, &result);
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_EQ(wrapper != nullptr, GetParam().expected == Wrapper::Loaded);
    // An accepted engine is closed when its wrapper goes, so this must come before the log is
    // read. For a refused version the pointer is already null, and the close must have been logged
    // by initWithPath.
    wrapper.reset();
    EXPECT_EQ(standIn.log(), "open\nclose\n");
}

// 1791 and 1792 are the two sides of the limit. 0x106FF is 67327 as a whole, but its low 16 bits
// are 0x06FF, or 1791, so it is refused; 0x0802 is 2050 and passes.
INSTANTIATE_TEST_SUITE_P(Versions, StuffitEngineVersion,
                         ::testing::Values(VersionCase{"1791", Wrapper::TooOld},
                                           VersionCase{"0", Wrapper::TooOld},
                                           VersionCase{"0x106FF", Wrapper::TooOld},
                                           VersionCase{"1792", Wrapper::Loaded},
                                           VersionCase{"0x0802", Wrapper::Loaded}));

TEST(StuffitFrameworkWrapper, AnEngineThatWillNotOpenGivesNoWrapper)
{
    // Version 2050 would be accepted, so only the failed opening can be the reason for the
    // refusal. The empty log shows that an engine that never opened is not closed either.
    StandIn standIn("2050", true);
    Wrapper::LoadResult result = Wrapper::Loaded;
    EXPECT_EQ(Wrapper::initWithPath(STAND_IN_FRAMEWORK, &result), nullptr);
    EXPECT_EQ(result, Wrapper::NotOpened);
    EXPECT_EQ(standIn.log(), "");
}

// An engine lacking functions: each operation of a missing function answers no (and the
// callback constructors no handle), without calling anything.
TEST(StuffitFrameworkWrapper, MissingFunctionsAnswerNo)
{
    StandIn standIn("2050");
    auto wrapper = Wrapper::initWithPath(STAND_IN_FRAMEWORK);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->missingFunctions().size(), 42u - 4u);
    EXPECT_FALSE(wrapper->getVersionMajor(nullptr, nullptr, nullptr));
    SEFSObjectRef object = nullptr;
    EXPECT_FALSE(wrapper->newFSObjectFromPath("/tmp/x", &object));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(wrapper->newEngineStatusCallback([](std::uint16_t, const SEStatusRecord*, void*) {
                  return 1;
              }),
              nullptr);
    EXPECT_FALSE(wrapper->setStatusCallbackUserData(nullptr));
    EXPECT_FALSE(wrapper->setDeleteAction(0)); // present, answers non-zero
    EXPECT_TRUE(wrapper->closeEngine());
    EXPECT_FALSE(wrapper->closeEngine()); // no engine left to close
}

// One wrapper per application: a failed creation leaves none and is tried again; once
// made, every caller gets the same one, whatever path it names.
TEST(StuffitFrameworkWrapper, OneWrapperPerApplication)
{
    // The shared wrapper outlives single tests; one left by earlier code would be returned for the
    // nonexistent path below and hide the failure.
    Wrapper::releaseStuffitFrameworkWrapper();
    Wrapper::LoadResult result = Wrapper::Loaded;
    EXPECT_EQ(Wrapper::stuffitFrameworkWrapper("/nonexistent/StuffIt.framework", &result),
              nullptr);
    EXPECT_EQ(result, Wrapper::NotFound);

    auto first = Wrapper::stuffitFrameworkWrapper(STUFFIT_FRAMEWORK, &result);
    ASSERT_TRUE(first);
    EXPECT_EQ(result, Wrapper::Loaded);
    // Reset so that Loaded can only come from the next call, which must report success although
    // its path does not exist.
    result = Wrapper::NotFound;
    EXPECT_EQ(Wrapper::stuffitFrameworkWrapper("/nonexistent/StuffIt.framework", &result), first);
    EXPECT_EQ(result, Wrapper::Loaded);
    Wrapper::releaseStuffitFrameworkWrapper();
    // Still usable by whoever holds it.
    EXPECT_TRUE(first->setDeleteAction(0));
}
