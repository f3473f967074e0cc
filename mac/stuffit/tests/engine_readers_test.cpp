// Our StuffIt archives as The Unarchiver sees them: lsar -t checks every entry's CRC,
// lsar -L lists names, sizes, forks, type, creator and method, and unar -k hidden gives
// back the same forks and Finder information (the resource fork in a "._" sidecar).
#include "engine_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <regex>
#include <set>
#include <stdexcept>

using namespace engine_test;

namespace {

// Text that compresses like prose: words of a small vocabulary in a fixed random order.
std::string prose(std::size_t size, unsigned seed)
{
    // Four entries end a line or a word in a way that splits it: "mac\n" and "written\n" break the
    // text into lines, the others end in a space, so words can be joined without a separator.
    static const char* const words[] = {
        "archive ", "folder ", "resource ", "fork ",    "upload ", "server ",   "the ",
        "of ",      "and ",    "Finder ",   "creator ", "type ",   "stuffed ",  "file ",
        "a ",       "to ",     "in ",       "data ",    "mac\n",   "window ",   "engine ",
        "level ",   "bytes ",  "every ",    "which ",   "is ",     "written\n", "folders "};
    std::string out;
    out.reserve(size + 16);
    // The arithmetic wraps at 32 bits, so the seed alone fixes the text: a test may call prose
    // again with the same arguments and compare, instead of keeping the first result.
    std::uint32_t x = seed * 2654435761u + 7;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        // The index comes from the upper half of x, because the low bits of such a generator
        // repeat in short cycles; the lowest one merely alternates.
        out += words[(x >> 16) % (sizeof words / sizeof *words)];
    }
    // The loop overshoots by less than one word. The longest, "resource ", has 9 bytes, so the 16
    // spare bytes reserved above suffice, and the cut may fall inside a word.
    out.resize(size);
    return out;
}

// Takes the first run of digits followed by " bytes", so a text like "2.9 KB (3000 bytes)" gives
// 3000 and the rounded figure is passed over.
std::uint64_t sizeIn(const std::string& lsarSize)
{
    std::smatch m;
    if (std::regex_search(lsarSize, m, std::regex(R"((\d+) bytes)")))
        return std::stoull(m[1]);
    // With no match the result is the largest 64-bit value, which can neither equal the size of a
    // test fork nor pass the check for less than half of it.
    return ~0ull;
}

// One row of the test tree, used twice: SetUp writes the file from it and the test compares the
// listing and the extracted file with it.
struct SourceFile {
    std::string relativePath;
    MacFile file;
    bool compressible; // worth compressing at a level other than 0
};

// Each row covers a different shape: both forks with Finder flags, a resource fork alone, no bytes
// at all, a deep path, a name outside ASCII, and two forks of several MiB, one of which does not
// compress.
std::vector<SourceFile> treeFiles()
{
    return {
        {"Read Me", {prose(3000, 1), prose(5000, 2), {fourCC("TEXT"), fourCC("ttxt"), 0x0120}},
         true},
        {"Resource only", {"", pattern(700, 3), {fourCC("rsrc"), fourCC("RSED"), 0}}, false},
        {"Empty", {}, false},
        {"Level 1/Level 2/Level 3/deep note.txt", {prose(900, 4), "", {}}, true},
        {"Grüße und Küsse – ✓.txt", {prose(1200, 5), "", {fourCC("TEXT"), fourCC("R*ch"), 0}},
         true},
        {"Large text.txt", {prose(3 * 1024 * 1024, 6), "", {}}, true},
        {"Noise.bin", {pattern(2 * 1024 * 1024, 7), "", {}}, false},
    };
}

// The parameter is the compression level. Each level gets a freshly written tree, so a run does
// not depend on what another left behind.
class EngineArchiveTree : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the body can rely on both
        // programs and on the finished tree.
        if (auto why = missingPrograms({"lsar", "unar"}); !why.empty())
            GTEST_SKIP() << why;
        tree = dir / "Tree";
        for (const SourceFile& f : files) {
            // "Read Me" makes only Tree itself here, while the deep note makes three levels below
            // it.
            fs::create_directories(fs::path(tree + "/" + f.relativePath).parent_path());
            makeMacFile(tree + "/" + f.relativePath, f.file);
        }
        // No file leads to this folder, so it reaches the archive only if folders are stored as
        // entries of their own.
        fs::create_directories(tree + "/Nothing here");
        // Hidden entries are left out, as everywhere in the application.
        writeBytes(tree + "/.hidden", "secret");
        fs::create_directories(tree + "/.hidden folder");
        writeBytes(tree + "/.hidden folder/inner", "secret");
        // A fixed date (2001-02-03 04:05:06 UTC) to find again after extraction.
        struct timespec times[2] = {{981173106, 0}, {981173106, 0}};
        // The date is set after makeMacFile has written the file, since a later write would
        // replace it with the current time.
        ASSERT_EQ(::utimensat(AT_FDCWD, (tree + "/Read Me").c_str(), times, 0), 0);
    }

    Folder dir;
    std::string tree;
    const std::vector<SourceFile> files = treeFiles();
};

} // namespace

// Packs the tree with a single add, then checks it in three ways: the CRC test, the listing fork
// by fork, and the files that unar writes.
TEST_P(EngineArchiveTree, ListedAndExtractedAsWritten)
{
    const int level = GetParam();
    const std::string archive = dir / "tree.sit";
    {
        // The inner block ends the session before lsar opens the file. close() has already cleared
        // the root and the archive, which leaves the engine for the destructor to close.
        ArchiveSession session(archive, level);
        ASSERT_EQ(session.add({tree}), SE_OK);
        ASSERT_EQ(session.close(), SE_OK);
    }
    expectIntact(archive);

    const auto listing = listArchive(archive);
    std::set<std::string> folders;
    // A file with two forks has two entries under one path, hence one map per fork. The pointers
    // lead into `listing`, which must stay unchanged while they are used.
    std::map<std::string, const Listed*> dataForks, resourceForks;
    for (const Listed& e : listing) {
        // "/." occurs wherever a name below Tree begins with a dot, so this catches the hidden
        // file, the hidden folder and what lies in it.
        EXPECT_EQ(e.path.find("/."), std::string::npos) << "hidden entry listed: " << e.path;
        if (e.isFolder())
            folders.insert(e.path);
        else
            (e.isResourceFork() ? resourceForks : dataForks)[e.path] = &e;
    }
    EXPECT_EQ(folders, (std::set<std::string>{"Tree", "Tree/Level 1", "Tree/Level 1/Level 2",
                                               "Tree/Level 1/Level 2/Level 3",
                                               "Tree/Nothing here"}));
    for (const SourceFile& f : files) {
        SCOPED_TRACE(f.relativePath);
        const std::string path = "Tree/" + f.relativePath;
        // lsar lists the data fork unless it is empty beside a resource fork.
        const bool dataListed = !f.file.data.empty() || f.file.resource.empty();
        // These two must be ASSERTs: after a missing entry, operator[] below would insert a null
        // pointer and the next line would dereference it.
        ASSERT_EQ(dataForks.count(path), dataListed ? 1u : 0u);
        ASSERT_EQ(resourceForks.count(path), f.file.resource.empty() ? 0u : 1u);
        const Listed& any = dataListed ? *dataForks[path] : *resourceForks[path];
        char type[32], creator[32];
        // The code is searched for as eight hexadecimal digits in parentheses, so whatever else
        // lsar prints in that field does not matter.
        std::snprintf(type, sizeof type, "(0x%08x)", f.file.info.type);
        std::snprintf(creator, sizeof creator, "(0x%08x)", f.file.info.creator);
        EXPECT_NE(any["Mac OS type code"].find(type), std::string::npos) << any["Mac OS type code"];
        EXPECT_NE(any["Mac OS creator code"].find(creator), std::string::npos)
            << any["Mac OS creator code"];
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%04x", f.file.info.flags);
        // The flags are compared as a whole text: 0x0120 must read "0x0120", and no flags
        // "0x0000".
        EXPECT_EQ(any["Mac OS Finder flags"], flags);
        if (dataListed) {
            const Listed& d = *dataForks[path];
            EXPECT_EQ(sizeIn(d["Size"]), f.file.data.size());
            // Level 0 stores each data fork, and noise or an empty fork must be stored at the
            // other levels too, where packing would gain nothing.
            const bool compressed = level != 0 && f.compressible;
            EXPECT_EQ(d["Compression type"], compressed ? "LZ+Huffman" : "None");
            if (compressed) {
                // The smallest text here, the 900 bytes of the deep note, must come out below 450.
                EXPECT_LT(sizeIn(d["Compressed size"]), f.file.data.size() / 2);
            }
        }
        if (!f.file.resource.empty()) {
            EXPECT_EQ(sizeIn((*resourceForks[path])["Size"]), f.file.resource.size());
        }
    }

    const std::string out = dir / "out";
    std::string output;
    ASSERT_EQ(run("unar -q -k hidden -o " + quote(out) + " " + quote(archive), &output), 0)
        << output;
    for (const SourceFile& f : files) {
        SCOPED_TRACE(f.relativePath);
        // unar writes a sidecar only for a resource fork; type and creator of a file
        // without one were checked in the listing above.
        const MacFile got = readMacFile(out + "/Tree/" + f.relativePath);
        // Contents are compared inside EXPECT_TRUE because EXPECT_EQ would print both forks on
        // failure, and some have millions of bytes.
        if (f.file.resource.empty())
            EXPECT_TRUE(got.data == f.file.data);
        else
            expectSameMacFile(got, f.file);
    }
    EXPECT_TRUE(fs::is_directory(out + "/Tree/Nothing here"));
    EXPECT_TRUE(fs::is_empty(out + "/Tree/Nothing here"));
    // The listing has already shown no hidden entry; this confirms that extraction creates none
    // either.
    EXPECT_FALSE(fs::exists(out + "/Tree/.hidden"));
    EXPECT_FALSE(fs::exists(out + "/Tree/.hidden folder"));
    struct stat st {};
    ASSERT_EQ(::stat((out + "/Tree/Read Me").c_str(), &st), 0);
    // The date set in SetUp has to survive both the archive and the extraction, to the second.
    EXPECT_EQ(st.st_mtime, 981173106);
}

// 0 stores; 1, -1 (default), -2 (maximum) and any other level compress.
INSTANTIATE_TEST_SUITE_P(Levels, EngineArchiveTree, ::testing::Values(0, 1, -1, -2, 7),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // sign becomes a word: -1 is "minus1" and 7 is "level7".
                             return info.param < 0 ? "minus" + std::to_string(-info.param)
                                                   : "level" + std::to_string(info.param);
                         });

namespace {

// Inputs that reach the corners of the compressed format: the shortest and the longest
// matches and their escapes, the farthest distance, codes built from a sample that the
// rest of the fork does not resemble.
std::vector<std::pair<std::string, std::string>> cornerInputs()
{
    // The first string of each pair names the case and becomes a file name, so it must be unique
    // and free of slashes.
    std::vector<std::pair<std::string, std::string>> inputs;
    inputs.push_back({"one byte", "x"});
    // A run of one byte invites long matches at distance 1, which overlap the bytes they are
    // producing.
    inputs.push_back({"one byte repeated", std::string(100000, 'a')});

    // The block is random in itself, so a repeat is found only a whole period back, at 65535, the
    // largest number that fits in 16 bits.
    const std::string block = pattern(65535, 11);
    inputs.push_back({"period 65535", block + block + block});
    // One byte more puts the repeat at 65536, which no longer fits in 16 bits.
    const std::string wide = pattern(65536, 12);
    inputs.push_back({"period 65536", wide + wide});

    // Copies of one random block cut to lengths on both sides of each length escape.
    const std::string source = pattern(40000, 13);
    // The whole block comes first, so that the shorter copies after it have something to refer
    // back to.
    std::string lengths = source;
    for (std::size_t n : {3u, 4u, 63u, 64u, 65u, 66u, 1087u, 1088u, 1089u, 32831u, 32832u, 32833u,
                          39999u}) {
        lengths += source.substr(0, n);
        // Seven bytes with a seed of their own part the copies, so that a match stops at its n
        // instead of running on into what follows.
        lengths += pattern(7, static_cast<unsigned>(n));
    }
    inputs.push_back({"lengths at the escapes", lengths});

    // The 1.5 MiB of text come first, so codes fitted to the beginning meet bytes they were not
    // made for; the next case turns the order round.
    inputs.push_back({"text then noise", prose(1536 * 1024, 14) + pattern(1024 * 1024, 15)});
    inputs.push_back({"noise then text", pattern(1200 * 1024, 16) + prose(1024 * 1024, 17)});
    // The odd 4321 bytes beyond 4 MiB make the input end in the middle of a block, whatever power
    // of two the blocks have.
    inputs.push_back({"past the largest sample", prose(4 * 1024 * 1024 + 4321, 18)});
    return inputs;
}

} // namespace

class EngineCornerInputs : public ::testing::TestWithParam<int> {};

TEST_P(EngineCornerInputs, ComeBackByteForByte)
{
    if (auto why = missingPrograms({"lsar", "unar"}); !why.empty())
        GTEST_SKIP() << why;
    Folder dir;
    const auto inputs = cornerInputs();
    fs::create_directories(dir / "in");
    // All inputs go into one folder and one archive, so each fork also has to be decoded right
    // after a very different one.
    for (const auto& [name, bytes] : inputs)
        writeBytes(dir / ("in/" + name), bytes);
    const std::string archive = dir / "corners.sit";
    {
        ArchiveSession session(archive, GetParam());
        ASSERT_EQ(session.add({dir / "in"}), SE_OK);
        ASSERT_EQ(session.close(), SE_OK);
    }
    expectIntact(archive);
    std::string output;
    ASSERT_EQ(run("unar -q -o " + quote(dir / "out") + " " + quote(archive), &output), 0)
        << output;
    // The added folder is itself the top entry, so the files come back under out/in. The case name
    // is printed in place of the bytes.
    for (const auto& [name, bytes] : inputs)
        EXPECT_TRUE(bytesOf(dir / ("out/in/" + name)) == bytes) << name;
}

// Level 0 is left out because it stores the data, and these inputs would then exercise neither
// matches nor codes.
INSTANTIATE_TEST_SUITE_P(Levels, EngineCornerInputs, ::testing::Values(1, -1, -2),
                         [](const auto& info) {
                             return info.param < 0 ? "minus" + std::to_string(-info.param)
                                                   : "level" + std::to_string(info.param);
                         });

// Folders made in the archive, names taken twice, files added into those folders.
TEST(EngineFolders, MadeInTheArchiveAndRenamedOnConflict)
{
    if (auto why = missingPrograms({"lsar"}); !why.empty())
        GTEST_SKIP() << why;
    Folder dir;
    writeBytes(dir / "note.txt", prose(2000, 20));
    const std::string archive = dir / "folders.sit";
    {
        ArchiveSession session(archive);
        // The name is needed only for the call and is disposed of here; the returned folder
        // reference belongs to the caller, who releases it after the last add.
        auto newFolder = [&](SEArchiveObjectRef parent, const char* name) {
            SEStringRef text = nullptr;
            EXPECT_EQ(NewStringRefFromCFString(name, &text), SE_OK);
            SEArchiveObjectRef folder = nullptr;
            EXPECT_EQ(AcquireNewFolderInArchive(session.engine(), parent, text, 1, &folder),
                      SE_OK);
            EXPECT_EQ(DisposeStringRef(text), SE_OK);
            return folder;
        };
        SEArchiveObjectRef docs = newFolder(session.root(), "Docs");
        // The name is taken, so this folder becomes "Docs 1". `again` must refer to that one,
        // which the note added to it below proves.
        SEArchiveObjectRef again = newFolder(session.root(), "Docs");
        SEArchiveObjectRef inner = newFolder(docs, "Inner Ordner ü");
        EXPECT_EQ(session.add({dir / "note.txt"}, inner), SE_OK);
        // The second note in the same folder becomes "note 1.txt", with the number before the
        // extension. The two adds after it go to other folders, where the name is still free.
        EXPECT_EQ(session.add({dir / "note.txt"}, inner), SE_OK);
        EXPECT_EQ(session.add({dir / "note.txt"}, again), SE_OK);
        EXPECT_EQ(session.add({dir / "note.txt"}), SE_OK);
        for (SEArchiveObjectRef folder : {docs, again, inner})
            EXPECT_EQ(ReleaseArchiveObject(folder), SE_OK);
        ASSERT_EQ(session.close(), SE_OK);
    }
    expectIntact(archive);
    // A multiset keeps repeated paths apart; a set would hide two entries that ended up with the
    // same name.
    std::multiset<std::string> paths;
    for (const Listed& e : listArchive(archive))
        paths.insert(e.path);
    EXPECT_EQ(paths, (std::multiset<std::string>{
                         "Docs", "Docs/Inner Ordner ü", "Docs/Inner Ordner ü/note.txt",
                         "Docs/Inner Ordner ü/note 1.txt", "Docs 1", "Docs 1/note.txt",
                         "note.txt"}));
}

namespace {

// One case of the refusal test: `name` serves for messages and, with other characters replaced,
// for the test's name.
struct Refusal {
    const char* name;
    SEStatus expected;
    // Adds the offending item (or does the offending call) with the session's engine.
    std::function<SEStatus(ArchiveSession&, const Folder&)> attempt;
};

// GoogleTest finds this by its argument type, so it must stay in the namespace of Refusal; without
// it a failing case would be printed as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

} // namespace

class EngineRefusals : public ::testing::TestWithParam<Refusal> {};

// A refused item leaves the archive with what was added before, still valid.
TEST_P(EngineRefusals, LeaveAValidArchive)
{
    if (auto why = missingPrograms({"lsar"}); !why.empty())
        GTEST_SKIP() << why;
    Folder dir;
    writeBytes(dir / "before.txt", prose(5000, 30));
    const std::string archive = dir / "refused.sit";
    {
        ArchiveSession session(archive);
        ASSERT_EQ(session.add({dir / "before.txt"}), SE_OK);
        // An EXPECT, so that a wrong status still lets the archive be closed and examined below.
        EXPECT_EQ(GetParam().attempt(session, dir), GetParam().expected);
        ASSERT_EQ(session.close(), SE_OK);
    }
    expectIntact(archive);
    const auto listing = listArchive(archive);
    // Exactly one entry also means that nothing of the refused item was left behind. It is an
    // ASSERT because the next line reads the first element.
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].path, "before.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineRefusals,
    ::testing::Values(
        Refusal{"missing item", SE_ERR_NOT_FOUND,
                [](ArchiveSession& s, const Folder& d) { return s.add({d / "nowhere"}); }},
        Refusal{"fork of 4 GiB", SE_ERR_TOO_LARGE,
                [](ArchiveSession& s, const Folder& d) {
                    // Sparse: the size is refused before a byte is read.
                    std::FILE* f = std::fopen((d / "huge").c_str(), "wb");
                    // 4 << 30 is 4294967296, one more than 32 bits can hold. The cast comes before
                    // the shift because the shift would overflow an int.
                    EXPECT_EQ(::ftruncate(fileno(f), off_t(4) << 30), 0);
                    std::fclose(f);
                    return s.add({d / "huge"});
                }},
        Refusal{"password", SE_ERR_UNSUPPORTED,
                [](ArchiveSession& s, const Folder& d) {
                    // Built by hand because ArchiveSession::add passes a null last argument. The
                    // file itself was accepted a moment before, so only the password can be the
                    // reason for the refusal.
                    SEFSObjectListRef list = nullptr;
                    SEFSObjectRef item = nullptr;
                    NewFSObjectList(s.engine(), &list);
                    NewFSObjectFromPath((d / "before.txt").c_str(), &item);
                    AddFSObjectToFSObjectList(s.engine(), item, list);
                    const SEStatus status =
                        AddItemsToArchive(s.engine(), s.root(), list, nullptr, "secret");
                    DisposeFSObject(item);
                    DisposeFSObjectList(list);
                    return status;
                }},
        Refusal{"a special file", SE_ERR_PARAM,
                [](ArchiveSession& s, const Folder& d) {
                    // Opening a pipe for reading waits until something writes to it, so an engine
                    // that did not check the type first would hang here.
                    EXPECT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
                    return s.add({d / "pipe"});
                }},
        Refusal{"a special file inside a folder", SE_ERR_PARAM,
                [](ArchiveSession& s, const Folder& d) {
                    // The ordinary file beside the pipe must not be stored either, nor the folder:
                    // the test expects "before.txt" alone.
                    fs::create_directories(d / "Folder");
                    writeBytes(d / "Folder/ordinary", "text");
                    EXPECT_EQ(::mkfifo((d / "Folder/pipe").c_str(), 0600), 0);
                    return s.add({d / "Folder"});
                }},
        Refusal{"a second item of the list missing", SE_ERR_NOT_FOUND,
                [](ArchiveSession& s, const Folder& d) {
                    // The first path is good, yet it must not be added a second time: a list is
                    // refused as a whole.
                    return s.add({d / "before.txt", d / "nowhere"});
                }}),
    [](const auto& info) {
        // "fork of 4 GiB" becomes "fork_of_4_GiB". The cast below is needed because isalnum is
        // undefined for negative char values.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

namespace {

// Throws once more than 256 KiB of the 2 MiB second file are done, which is well inside it. Other
// reports get 1, with which the first file runs to its end.
int stopInSecondItem(std::uint16_t kind, const SEStatusRecord* record, void*)
{
    if (kind == SE_STATUS_ITEM_PROGRESS && std::string(record->itemName) == "2 second" &&
        record->bytesDone > 256 * 1024)
        throw std::runtime_error("stop");
    return 1;
}

} // namespace

// When a callback stops the engine in the middle of a file, closing finishes an archive of
// the items done before, which lsar and unar read as usual.
TEST(EngineStopped, ArchiveHoldsTheItemsFinishedBefore)
{
    if (auto why = missingPrograms({"lsar", "unar"}); !why.empty())
        GTEST_SKIP() << why;
    Folder dir;
    fs::create_directories(dir / "in/sub");
    writeBytes(dir / "in/1 first", prose(400 * 1024, 40));
    writeBytes(dir / "in/2 second", prose(2 * 1024 * 1024, 41));
    writeBytes(dir / "in/sub/3 third", prose(1000, 42));
    const std::string archive = dir / "stopped.sit";
    {
        ArchiveSession session(archive);
        SEStatusCallbackRef callback = nullptr;
        ASSERT_EQ(NewEngineStatusCallback(&stopInSecondItem, &callback), SE_OK);
        ASSERT_EQ(SetStatusCallback(session.engine(), callback), SE_OK);
        // The exception passes through AddItemsToArchive and add(), whose guard disposes of the
        // list on the way out.
        EXPECT_THROW(session.add({dir / "in"}), std::runtime_error);
        EXPECT_EQ(DisposeEngineStatusCallback(callback), SE_OK);
        ASSERT_EQ(session.close(), SE_OK);
    }
    expectIntact(archive);
    std::set<std::string> paths;
    for (const Listed& e : listArchive(archive))
        paths.insert(e.path);
    // The second file is missing although part of it had been processed, and "sub" because its
    // turn had not come.
    EXPECT_EQ(paths, (std::set<std::string>{"in", "in/1 first"}));
    std::string output;
    ASSERT_EQ(run("unar -q -o " + quote(dir / "out") + " " + quote(archive), &output), 0)
        << output;
    // The same size and seed produce the same text again, so the original need not be kept.
    EXPECT_TRUE(bytesOf(dir / "out/in/1 first") == prose(400 * 1024, 40));
}
