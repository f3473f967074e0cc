// The item list, scanning a temporary tree, and the zip archives read back by the strict
// zip inspector. Questions are answered from a script that records what was asked.
#include "item_list.h"
#include "item_scan.h"
#include "uploader_strings.h"
#include "wide_text.h"
#include "zip_archives.h"
#include "zip_inspect.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Plays the user for the code under test. message() records each call in `asked` and takes its
// reply from the front of `answers`; the other overrides return fixed refusals and record nothing,
// so an empty `asked` proves that no message box was requested, but says nothing about the other
// questions.
class ScriptedQuestions : public SessionQuestions {
public:
    struct Asked {
        std::wstring title;
        std::wstring text;
        Icon icon;
        Buttons buttons;
    };
    // Each answer may first change the world (e.g. create the missing file).
    std::deque<std::pair<Answer, std::function<void()>>> answers;
    // Calls to message() in the order they came, including those that got the default reply
    // because the script had run out.
    std::vector<Asked> asked;

    Answer message(const std::wstring& title, const std::wstring& text, Icon icon,
                   Buttons buttons) override
    {
        asked.push_back({title, text, icon, buttons});
        // The call is already recorded at this point, so a test that scripts nothing can still
        // count and compare the questions. Ok is the reply once the script is used up.
        if (answers.empty())
            return Answer::Ok;
        // Plain `auto` copies the pair. A reference would dangle after pop_front(), which destroys
        // the element before `before` runs.
        auto [answer, before] = answers.front();
        answers.pop_front();
        // Most answers carry no side effect and hold an empty std::function, which would throw if
        // called.
        if (before)
            before();
        return answer;
    }
    bool messageWithCheckBox(const std::wstring&, const std::wstring&,
                             const std::wstring&) override
    {
        return false;
    }
    int replaceFile(const std::wstring&, bool) override { return kAbort; }
    bool proxyLogin(bool, std::wstring&, std::wstring&) override { return false; }
    std::optional<std::wstring> archiveName(const std::wstring&) override { return {}; }
    std::optional<std::wstring> commentsName(const std::wstring&) override { return {}; }
    bool collectComments(ItemList&) override { return false; }
};

// Keeps what the code reports, so tests can look at the first and last texts with front() and
// back(). The second argument of setFile() is dropped, and `range` holds just the latest maximum.
class RecordingProgress : public UploadProgress {
public:
    std::vector<std::wstring> files, statuses, bytesTexts;
    std::uint64_t range = 0;
    void setFile(const std::wstring& name, const std::wstring&) override { files.push_back(name); }
    void setStatus(const std::wstring& s) override { statuses.push_back(s); }
    void setBytesText(const std::wstring& s) override { bytesTexts.push_back(s); }
    void setRange(std::uint64_t maximum) override { range = maximum; }
};

// A temporary folder with wide paths, removed with the test.
class TempTree {
public:
    // The process id separates test processes running at the same time, and the counter separates
    // trees within one process: the first two in process 1234 end in "1234-0" and "1234-1".
    TempTree()
    {
        static int counter = 0;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root_ = fs::path(temp) / (L"uploader-items-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(counter++));
        fs::create_directories(root_);
    }
    ~TempTree()
    {
        // The error_code overload does not throw on file system errors. A throw from a destructor
        // would end the whole test program, whereas a file that is still open merely leaves its
        // folder behind.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::wstring path(const std::wstring& relative = {}) const
    {
        // Joining an empty name would add a trailing separator to the root. Tests compare path()
        // with the folder stored in an item, which has none, so the empty case returns the root as
        // it is.
        return relative.empty() ? root_.wstring() : (root_ / relative).wstring();
    }
    // Creates the parent folders on the way and replaces an existing file. Binary mode keeps "\n"
    // as one byte, so sizes match the string. The temporary stream closes at the end of its
    // statement, so the content is on disk before the path is returned.
    std::wstring file(const std::wstring& relative, const std::string& bytes) const
    {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.wstring();
    }
    std::wstring folder(const std::wstring& relative) const
    {
        fs::create_directories(root_ / relative);
        return (root_ / relative).wstring();
    }

private:
    fs::path root_;
};

// Repeatable test content: the same size and seed give the same bytes, so a test can compare an
// unpacked entry with the string it wrote.
std::string bytes(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    unsigned value = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every run. Odd
        // positions take the low byte of the value shifted down by 16; even ones take i % 7, which
        // runs 0, 2, 4, 6, 1, 3, 5 and repeats.
        value = value * 1103515245u + 12345u;
        // Half predictable, half noise: deflate has something to do either way.
        out[i] = static_cast<char>(i % 2 ? value >> 16 : i % 7);
    }
    return out;
}

std::string narrow(const std::wstring& path)
{
    return toUtf8(path); // the temporary paths of the tests are ASCII
}

// A snapshot of the names present now. The failure test takes one before and one after and expects
// them equal, which shows that no half-made archive was left behind.
std::set<std::wstring> temporaryArchives()
{
    std::set<std::wstring> names;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Only the archives' own files: other test processes keep folders named "uploader-..."
    // in the same place.
    std::error_code ignored;
    // rfind() with position 0 can match only at the start, so it is a prefix test. The error_code
    // form of is_regular_file() yields false, not an exception, for an entry that disappears
    // during the walk.
    for (const auto& entry : fs::directory_iterator(temp))
        if (entry.path().filename().wstring().rfind(L"upl", 0) == 0 &&
            entry.path().extension() == L".tmp" && entry.is_regular_file(ignored))
            names.insert(entry.path().filename().wstring());
    return names;
}

// Lets a test pick children by name without relying on the order in which the file system lists
// them. The pointers are borrowed from the list and are good only while it still holds those
// items.
std::map<std::string, const Item*> byKey(const ItemList& list)
{
    std::map<std::string, const Item*> items;
    for (const auto& item : list)
        items[item->key] = item.get();
    return items;
}

// Both pointers may be null, for scans that are expected to ask or show nothing. The context only
// borrows them, so the objects must outlive it. Charset 0 yields UTF-8 remote names, as the name
// table below shows.
ScanContext scanContext(ScriptedQuestions* questions, UploadProgress* progress, int charset = 0)
{
    ScanContext context;
    context.questions = questions;
    context.progress = progress;
    context.applicationName = L"Acme Upload";
    context.charsetIndex = charset;
    return context;
}

// ---------------------------------------------------------------------------------------
// Item list

TEST(UploaderItems, ListKeepsKeysUniquePerLevelInInsertionOrder)
{
    ItemList list(true);
    Item* b = list.add("b");
    Item* a = list.add("a");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(list.add("a"), nullptr);
    EXPECT_NE(list.add("A"), nullptr); // exact comparison
    ASSERT_EQ(list.size(), 3u);
    // "b" was added first and stays first, although "a" would sort ahead of it.
    EXPECT_EQ(list[0].key, "b");
    EXPECT_EQ(list[1].key, "a");
    // The pointer from add() still names the same item after another item was added. Other code
    // leans on this, such as the tests that hold an Item across a rename.
    EXPECT_EQ(list.find("a"), a);
    EXPECT_EQ(list.find("c"), nullptr);

    // A child level has its own keys and shares the lock mode.
    EXPECT_NE(a->children().add("a"), nullptr);
    // children() gives a level to add to even when the item had none so far. childList() returns a
    // pointer, which the scan test checks for null before using it.
    EXPECT_TRUE(a->childList()->locked());
    EXPECT_TRUE(a->hasChildren());
    EXPECT_FALSE(b->hasChildren());

    // The name is taken by the other item, so the rename is refused and the item keeps its key.
    // The next call, with a free name, succeeds and find() sees the new key at once.
    EXPECT_FALSE(list.rename(*a, "b"));
    EXPECT_TRUE(list.rename(*a, "a.zip"));
    EXPECT_EQ(list.find("a.zip"), a);
    // This item belongs to no list, so renaming it through the list fails even though "x" is free.
    Item stranger;
    EXPECT_FALSE(list.rename(stranger, "x"));

    EXPECT_TRUE(list.remove(b));
    // The item has already left the list and may no longer exist, so remove() has to compare
    // addresses and must not read through the pointer.
    EXPECT_FALSE(list.remove(b));
    EXPECT_EQ(list.size(), 2u);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(ItemList().locked());
}

TEST(UploaderItems, TotalsAndGroupedSizes)
{
    ItemList list;
    Item* folder = list.add("d");
    folder->dir = true;
    Item* inner = folder->children().add("f");
    // More than 32 bits can hold (4,294,967,295), so a total kept in 32 bits would wrap and show
    // here.
    inner->size = 5000000000ull;
    folder->children().add("e")->dir = true;
    list.add("g")->size = 7;
    const TreeTotals totals = treeTotals(list);
    // Folders count as items: d, f, e and g make 4. Only the files add bytes, 5000000000 + 7.
    EXPECT_EQ(totals.items, 4u);
    EXPECT_EQ(totals.bytes, 5000000007ull);
    EXPECT_TRUE(totals.hasFiles);

    ItemList folders;
    // Folders alone give no files, however many items there are, so hasFiles cannot be derived
    // from the item count.
    folders.add("only")->dir = true;
    EXPECT_FALSE(treeTotals(folders).hasFiles);

    // The rows sit on both sides of a group boundary (999 and 1000), include zeros inside a group,
    // and end with the largest 64-bit value, whose 20 digits need six commas.
    const struct {
        std::uint64_t size;
        const wchar_t* text;
    } sizes[] = {{0, L"0"},           {999, L"999"},         {1000, L"1,000"},
                 {1234567, L"1,234,567"}, {100000, L"100,000"},
                 {18446744073709551615ull, L"18,446,744,073,709,551,615"}};
    for (const auto& s : sizes)
        EXPECT_EQ(groupedSize(s.size), s.text) << s.size;
}

TEST(UploaderItems, RemoteNamesInTheServerCharacterSet)
{
    // Each character the target set lacks becomes one underscore, so two kanji in windows-1252
    // give "__.txt". In the Shift-JIS row "{" is no stray character: it is the second byte of the
    // second kanji.
    const struct {
        const wchar_t* local;
        int charset;
        // Raw bytes in the target set. The windows-1252 literal is split before "e.txt" because a
        // hex escape swallows all hex digits after it, and "\xdfe" would be read as one oversized
        // character.
        std::string remote;
    } cases[] = {
        {L"report.pdf", 0, "report.pdf"},
        {L"\u65e5\u672c.txt", 0, "\xe6\x97\xa5\xe6\x9c\xac.txt"},
        {L"\u65e5\u672c.txt", 3, "__.txt"},                      // windows-1252
        {L"Gr\u00fc\u00dfe.txt", 3, "Gr\xfc\xdf" "e.txt"},
        {L"\u65e5\u672c.txt", 4, "\x93\xfa\x96{.txt"},           // Shift-JIS
        {L"a\u65e5.txt", 1, "a_.txt"},                           // iso-8859-1
        // ISO-2022-JP: "?" (0x3F) is the second byte of this kana, not a lost character.
        {L"\u305f", 5, "\x1b$B$?\x1b(B"},
        {L"\u305f\u00e9", 5, "\x1b$B$?\x1b(B_"},
    };
    // In the ISO-2022-JP rows, ESC $ B switches to two-byte characters and ESC ( B back to ASCII.
    // The accented letter of the last row has no code there, so its underscore comes after the
    // switch back; inside the two-byte part it would be read as half a character.
    for (const auto& c : cases)
        EXPECT_EQ(remoteNameFor(c.local, c.charset), c.remote) << toUtf8(c.local) << "/" << c.charset;
}

// ---------------------------------------------------------------------------------------
// Scanning

TEST(UploaderItems, ScanningAFolderGivesOneTopNodeWithItsTree)
{
    TempTree tree;
    tree.file(L"Data\\a.txt", "hello");
    tree.file(L"Data\\sub\\b.bin", bytes(70000, 1));
    tree.folder(L"Data\\empty");

    ItemList list(true);
    ScriptedQuestions questions;
    RecordingProgress progress;
    ScanContext context = scanContext(&questions, &progress);
    // The path is passed in quotes, which scanPath() has to strip. It returns 1 when the path was
    // added, 0 when the scan must stop and -1 when the path was skipped.
    ASSERT_EQ(scanPath(list, L"\"" + tree.path(L"Data") + L"\"", context), 1);
    EXPECT_TRUE(questions.asked.empty());

    ASSERT_EQ(list.size(), 1u);
    const Item& data = list[0];
    EXPECT_EQ(data.key, "Data");
    EXPECT_EQ(data.file, L"Data");
    EXPECT_TRUE(data.dir);
    // A top item keeps its parent folder in `path` and its own name in `file`. Items below leave
    // `path` empty, so their location has to be built by walking down from the top item.
    EXPECT_EQ(data.path, tree.path());
    EXPECT_TRUE(data.data.empty());

    ASSERT_NE(data.childList(), nullptr);
    auto children = byKey(*data.childList());
    ASSERT_EQ(children.size(), 3u) << "no \".\" or \"..\"";
    const Item* a = children["a.txt"];
    const Item* sub = children["sub"];
    const Item* empty = children["empty"];
    ASSERT_TRUE(a && sub && empty);
    EXPECT_FALSE(a->dir);
    EXPECT_EQ(a->size, 5u);
    EXPECT_TRUE(a->path.empty()) << "children take their folder from the parent";
    EXPECT_FALSE(a->data.empty());
    EXPECT_TRUE(sub->dir);
    EXPECT_TRUE(empty->dir);
    EXPECT_FALSE(empty->hasChildren());
    ASSERT_TRUE(sub->hasChildren());
    EXPECT_EQ((*sub->childList())[0].key, "b.bin");
    EXPECT_EQ((*sub->childList())[0].size, 70000u);

    // Data, a.txt, sub, b.bin and empty make 5: folders count, and so does the top node. The
    // counter lives in the context, so the second scan with the same context goes on to 6.
    EXPECT_EQ(context.counter, 5u);
    ASSERT_FALSE(progress.files.empty());
    EXPECT_EQ(progress.files.back(), L"Scanning files and folders: 5");

    // A single file at the top keeps its folder; the counter goes on.
    const std::wstring single = tree.file(L"c.txt", std::string(3, 'x'));
    ASSERT_EQ(scanPath(list, single, context), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].path, tree.path());
    EXPECT_EQ(list[1].size, 3u);
    EXPECT_EQ(context.counter, 6u);

    // A folder dropped with a trailing backslash is the same folder.
    ItemList again;
    ScanContext quiet = scanContext(&questions, nullptr);
    // With counting off the counter stays at 0, even though four items or more are added.
    quiet.counting = false;
    ASSERT_EQ(scanPath(again, tree.path(L"Data") + L"\\", quiet), 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].key, "Data");
    EXPECT_EQ(again[0].path, tree.path());
    EXPECT_EQ(again[0].childList()->size(), 3u);
    EXPECT_EQ(quiet.counter, 0u);
}

TEST(UploaderItems, ScanDateIsTheCreationDayInTheShortFormat)
{
    TempTree tree;
    // The scan reads the date from the file system, so the file needs a creation time that cannot
    // be confused with today.
    const std::wstring path = tree.file(L"dated.txt", "x");
    // A day long past, so a date taken from the clock would show.
    SYSTEMTIME when{2003, 1, 0, 2, 12, 0, 0, 0};
    FILETIME written{};
    // The fields are year, month, weekday, day and hour, so this is noon UTC on 2 January 2003;
    // the weekday is ignored by the conversion. Noon on that day falls in 2003 in every time zone,
    // which the year check further down relies on.
    ASSERT_TRUE(SystemTimeToFileTime(&when, &written));
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The null in the middle leaves the last access time as it is. Creation and last write both
    // get the old date.
    ASSERT_TRUE(SetFileTime(file, &written, nullptr, &written));
    CloseHandle(file);

    // Wine keeps no creation time of its own on Linux file systems: what it reports is used.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    SYSTEMTIME universal{}, local{};
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftCreationTime, &universal));
    // This conversion applies the daylight saving rules of the date itself, not those in force
    // today, so the expected day does not depend on when the test runs.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
    ASSERT_EQ(local.wYear, 2003);
    wchar_t expected[128];
    // The expected text is made with the current user's locale, so the test holds under any
    // regional setting. A result of 0 would mean the formatting failed.
    ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, expected, 128), 0);

    ItemList list;
    ScanContext context = scanContext(nullptr, nullptr);
    ASSERT_EQ(scanPath(list, path, context), 1);
    EXPECT_EQ(list[0].data, expected);
}

TEST(UploaderItems, MissingPathAsksAbortRetryIgnore)
{
    using A = SessionQuestions::Answer;
    TempTree tree;
    const std::wstring missing = tree.path(L"later.txt");
    // `result` is what scanPath() returns: -1 lets the caller go on with other paths, 0 ends the
    // scan, 1 means the item was added.
    const struct {
        const char* what;
        std::vector<A> answers;
        int result;
        std::size_t items;
    } cases[] = {
        {"ignore skips the path", {A::Ignore}, -1, 0},
        {"abort stops the scan", {A::Abort}, 0, 0},
        {"retry looks again", {A::Retry, A::Retry}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start with the file absent, as the retry case creates it. When there is
        // nothing to delete the call just fails, which does no harm.
        DeleteFileW(missing.c_str());
        ScriptedQuestions questions;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            std::function<void()> before;
            // The file appears while the second question is open.
            if (i == 1)
                before = [&] { tree.file(L"later.txt", "now"); };
            // In the retry case the first Retry finds the file still missing and leads to a second
            // question. Answering that one creates the file, so the next look succeeds and the
            // scan returns 1 after exactly two questions.
            questions.answers.emplace_back(c.answers[i], before);
        }
        ItemList list;
        ScanContext context = scanContext(&questions, nullptr);
        EXPECT_EQ(scanPath(list, missing, context), c.result);
        EXPECT_EQ(list.size(), c.items);
        // Equal counts show that the script was used up and that no further question fell through
        // to the default Ok.
        ASSERT_EQ(questions.asked.size(), c.answers.size());
        for (const auto& asked : questions.asked) {
            EXPECT_EQ(asked.title, L"Acme Upload - Error");
            EXPECT_EQ(asked.text, L"Cannot open item \"" + missing + L"\"!");
            EXPECT_EQ(asked.icon, SessionQuestions::Icon::Error);
            EXPECT_EQ(asked.buttons, SessionQuestions::Buttons::AbortRetryIgnore);
        }
    }

    // An upload stopped while the question was open ends the scan instead of looking again.
    bool stopped = false;
    ScriptedQuestions questions;
    // The flag goes up while the question is being answered, so scanPath() has to check `aborted`
    // after the reply and before looking again. Otherwise the file would still be missing and a
    // second question would be recorded.
    questions.answers.emplace_back(A::Retry, [&] { stopped = true; });
    ItemList list;
    ScanContext context = scanContext(&questions, nullptr);
    context.aborted = [&] { return stopped; };
    DeleteFileW(missing.c_str());
    EXPECT_EQ(scanPath(list, missing, context), 0);
    EXPECT_EQ(questions.asked.size(), 1u);
}

TEST(UploaderItems, ScanStopsOnDuplicateRemoteNamesAndOnAbort)
{
    TempTree tree;
    const std::wstring first = tree.file(L"one\\same.txt", "1");
    const std::wstring second = tree.file(L"two\\same.txt", "22");
    ItemList list;
    ScanContext context = scanContext(nullptr, nullptr);
    EXPECT_EQ(scanPath(list, first, context), 1);
    // The files lie in different folders, but both would be "same.txt" on the top level, where
    // keys are unique.
    EXPECT_EQ(scanPath(list, second, context), 0);

    // Two local names that become one remote name on a level stop the scan too.
    tree.file(L"three\\\u65e5.txt", "a");
    tree.file(L"three\\\u672c.txt", "b");
    ItemList narrowed;
    ScanContext western = scanContext(nullptr, nullptr, 3);
    // Under windows-1252 both names become "_.txt". The clash happens one level down, so the 0 has
    // to travel up from the child level to the outer call.
    EXPECT_EQ(scanPath(narrowed, tree.path(L"three"), western), 0);

    ItemList stopped;
    ScanContext aborted = scanContext(nullptr, nullptr);
    aborted.aborted = [] { return true; };
    EXPECT_EQ(scanPath(stopped, first, aborted), 0);
    EXPECT_TRUE(stopped.empty());
}

TEST(UploaderItems, UnrepresentableCharactersBecomeUnderscores)
{
    TempTree tree;
    const std::wstring path = tree.file(L"\u65e5\u672c.txt", "jp");
    ItemList list;
    ScanContext context = scanContext(nullptr, nullptr, 3); // windows-1252
    ASSERT_EQ(scanPath(list, path, context), 1);
    // The key is the remote name and loses the characters, while `file` keeps the local name,
    // which is still needed to open the file.
    EXPECT_EQ(list[0].key, "__.txt");
    EXPECT_EQ(list[0].file, L"\u65e5\u672c.txt");
}

// A junction (mount point) from `link` to the folder `target`, made as the file system keeps
// it: a reparse buffer with the NT path and the printed path.
bool makeJunction(const std::wstring& link, const std::wstring& target)
{
    // A reparse point is set on an existing empty folder, so the folder has to be made first.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // Backup semantics is what lets CreateFileW open a folder at all. The reparse flag opens the
    // folder itself and does not follow a link.
    HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    // The substitute name is what the system resolves and needs the NT prefix. The printed name is
    // for display and goes without it.
    const std::wstring substitute = L"\\??\\" + target;
    const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const std::size_t printBytes = target.size() * sizeof(wchar_t);
    // Tag, data length, reserved; four offsets/lengths; both names with their zeros.
    const std::size_t dataBytes = 8 + substituteBytes + 2 + printBytes + 2;
    // The 8-byte header is not part of the data length. For the target "C:\t" the names take 16
    // and 8 bytes, so the data is 8 + 16 + 2 + 8 + 2 = 36 and the buffer 44. The vector starts
    // zeroed, which supplies the reserved field and both terminators.
    std::vector<unsigned char> buffer(8 + dataBytes);
    // Writes the low byte first, the order the structure uses on Windows. Only 16 bits are kept,
    // so lengths must stay below 65536.
    auto put16 = [&](std::size_t at, std::size_t value) {
        buffer[at] = static_cast<unsigned char>(value);
        buffer[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, dataBytes);
    // Four fields follow: offset and length of the substitute name, then of the printed name.
    // Offsets count from byte 16, where the names begin, and lengths leave out the terminator,
    // hence the extra 2 in the second offset.
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, substituteBytes + 2);
    put16(14, printBytes);
    std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, target.data(), printBytes);
    DWORD returned = 0;
    const bool made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                      nullptr);
    // The handle was opened without sharing, so the folder could not be removed while it is open.
    // Removing it on failure frees the name for the caller's second attempt with a symbolic link.
    CloseHandle(folder);
    if (!made)
        RemoveDirectoryW(link.c_str());
    return made;
}

TEST(UploaderItems, ReparsePointsAreAddedButNotDescended)
{
    TempTree tree;
    tree.file(L"target\\inside.txt", "in");
    tree.folder(L"dropped");
    const std::wstring link = tree.path(L"dropped\\link");
    // The junction is tried first because creating a symbolic link usually needs a special
    // privilege or developer mode.
    if (!makeJunction(link, tree.path(L"target")) &&
        !CreateSymbolicLinkW(link.c_str(), tree.path(L"target").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no links here (error " << GetLastError() << ")";
    // Wine answers success without making a link, and shows Unix links as plain folders.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no reparse point was made here";

    ItemList list;
    ScanContext context = scanContext(nullptr, nullptr);
    ASSERT_EQ(scanPath(list, tree.path(L"dropped"), context), 1);
    ASSERT_TRUE(list[0].hasChildren());
    const Item& linked = (*list[0].childList())[0];
    EXPECT_EQ(linked.key, "link");
    EXPECT_TRUE(linked.dir);
    // Descending would have shown inside.txt here. A link may also point at one of its own parent
    // folders, and a scan that followed it would not come to an end.
    EXPECT_FALSE(linked.hasChildren());
}

// ---------------------------------------------------------------------------------------
// Archive names and temporary archives

TEST(UploaderItems, ArchiveNameRule)
{
    // Control characters become spaces, separators and empty names are refused, and ".zip" is
    // appended unless the name already contains it in any case. "a.zip.old" shows that it need not
    // be at the end.
    const struct {
        const wchar_t* typed;
        std::optional<std::wstring> name;
        unsigned error;
    } cases[] = {
        {L"backup", L"backup.zip", 0},
        {L"backup.zip", L"backup.zip", 0},
        {L"Backup.ZIP", L"Backup.ZIP", 0},
        {L"a.zip.old", L"a.zip.old", 0},
        {L"my\tbackup", L"my backup.zip", 0},
        {L"a\x01z\x1f", L"a z .zip", 0},
        {L"a/b.zip", std::nullopt, IDS_FILENAME_ERROR},
        {L"a\\b", std::nullopt, IDS_FILENAME_ERROR},
        {L"", std::nullopt, IDS_ARCHIVENAME_EMPTY},
    };
    for (const auto& c : cases) {
        // Starts with a value no case expects, so success has to write 0 and cannot just leave the
        // variable alone.
        unsigned error = 12345;
        EXPECT_EQ(archiveNameRule(c.typed, &error), c.name) << toUtf8(c.typed);
        EXPECT_EQ(error, c.error) << toUtf8(c.typed);
    }

    ItemList list;
    // Only a list with exactly one item lends its name to the archive; an empty list and one with
    // several items both give "archive.zip".
    EXPECT_EQ(proposedArchiveName(list), L"archive.zip");
    list.add("Data")->file = L"Data";
    EXPECT_EQ(proposedArchiveName(list), L"Data.zip");
    list.add("x")->file = L"x";
    EXPECT_EQ(proposedArchiveName(list), L"archive.zip");
}

TEST(UploaderItems, TemporaryArchiveIsANewEmptyFileInTheTemporaryFolder)
{
    const std::wstring first = makeTemporaryArchivePath();
    const std::wstring second = makeTemporaryArchivePath();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (const auto& path : {first, second}) {
        const fs::path p(path);
        // GetTempPathW() ends its result with a backslash and parent_path() does not, so one is
        // added before comparing.
        EXPECT_EQ(p.parent_path().wstring() + L"\\", std::wstring(temp)) << narrow(path);
        EXPECT_EQ(p.filename().wstring().rfind(L"upl", 0), 0u) << narrow(path);
        // The file exists as soon as its name is handed out, which reserves the name and keeps the
        // second call from getting the same one. The caller has to delete it.
        ASSERT_TRUE(fs::exists(p));
        EXPECT_EQ(fs::file_size(p), 0u);
        DeleteFileW(path.c_str());
    }
}

// ---------------------------------------------------------------------------------------
// Zip archives

struct ZipRecorder {
    ScriptedQuestions questions;
    RecordingProgress progress;
    std::vector<std::pair<std::wstring, bool>> logged;
    // The context holds pointers to this recorder's members, and its log function captures `this`.
    // The recorder must therefore stay in place and outlive each context it hands out.
    ZipContext context(int charset = 0, int level = -1)
    {
        ZipContext c;
        c.questions = &questions;
        c.progress = &progress;
        c.applicationName = L"Acme Upload";
        c.charsetIndex = charset;
        c.level = level;
        c.log = [this](const std::wstring& line, bool error) { logged.emplace_back(line, error); };
        return c;
    }
};

// Packs the DOS date into the high 16 bits and the time into the low ones, as a zip header read as
// one number. Noon on 2 January 2003 is 0x2E22 and 0x6000, so 0x2E226000. DOS times are local and
// count in steps of two seconds.
std::uint32_t dosTimeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    FILETIME local{};
    WORD date = 0, time = 0;
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
    FileTimeToDosDateTime(&local, &date, &time);
    return static_cast<std::uint32_t>(date) << 16 | time;
}

TEST(UploaderItems, PerFileZipHoldsTheFileAndItsCommentsFile)
{
    const int levels[] = {-1, 0, 1, 9};
    for (int level : levels) {
        SCOPED_TRACE(level);
        TempTree tree;
        // Three full blocks make 96000 bytes and leave 4000, so the short last block is covered as
        // well.
        const std::string content = bytes(100000, 7); // several 32000-byte blocks
        const std::wstring local = tree.file(L"report.pdf", content);
        const std::wstring comments = tree.file(L"upl-comments.tmp", "\"report.pdf\",\"ok\"\n");
        ItemList list;
        ScanContext scan = scanContext(nullptr, nullptr);
        ASSERT_EQ(scanPath(list, local, scan), 1);
        Item& item = list[0];

        ZipRecorder r;
        ZipContext context = r.context(0, level);
        std::uint64_t zipSize = 0;
        // On success the item is changed in place: `file` and `key` gain ".zip" and `cname`
        // receives the path of the temporary archive. That is why the reference taken above and
        // the lookup under the new key must agree.
        ASSERT_TRUE(makeFileZip(item, list, tree.path(), comments, "report.pdf.csv", context,
                                &zipSize));
        EXPECT_TRUE(r.questions.asked.empty());
        EXPECT_EQ(item.file, L"report.pdf.zip");
        EXPECT_EQ(item.key, "report.pdf.zip");
        EXPECT_EQ(list.find("report.pdf.zip"), &item);
        ASSERT_FALSE(item.cname.empty());
        // The reported size has to be taken once the archive is finished, as the directory at its
        // end counts too.
        EXPECT_EQ(zipSize, fs::file_size(item.cname));

        const ziptest::InspectedArchive archive = ziptest::inspect(narrow(item.cname));
        ASSERT_EQ(archive.entries.size(), 2u);
        EXPECT_EQ(archive.entries[0].name, "report.pdf");
        // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes of binary
        // data.
        EXPECT_TRUE(archive.entries[0].data == content);
        // Level 0 stores the bytes unchanged (method 0); the other levels, -1 included, use
        // deflate (method 8).
        EXPECT_EQ(archive.entries[0].method, level == 0 ? 0 : 8);
        EXPECT_EQ(archive.entries[0].dosDateTime, dosTimeOf(local));
        EXPECT_EQ(archive.entries[1].name, "report.pdf.csv");
        EXPECT_EQ(archive.entries[1].data, "\"report.pdf\",\"ok\"\n");

        const std::vector<std::pair<std::wstring, bool>> lines = {
            {L"Archive \"report.pdf.zip\" has been created", false},
            {L"File \"report.pdf\" has been added into archive \"report.pdf.zip\"", false},
            {L"File \"report.pdf.csv\" has been added into archive \"report.pdf.zip\"", false},
        };
        EXPECT_EQ(r.logged, lines);
        ASSERT_FALSE(r.progress.bytesTexts.empty());
        EXPECT_EQ(r.progress.bytesTexts.back(), L"Compressing file: 100%");
        ASSERT_FALSE(r.progress.statuses.empty());
        EXPECT_EQ(r.progress.statuses.front(), L"Compressing file");
        EXPECT_EQ(r.progress.statuses.back(), L"Uploading file");
        // The archive lies in the system's temporary folder, outside the test tree, so TempTree
        // does not remove it.
        DeleteFileW(item.cname.c_str());
    }
}

TEST(UploaderItems, EntryNamesInTheServerCharacterSet)
{
    const struct {
        const wchar_t* local;
        int charset;
        std::string entry;
        bool utf8Flag;
    } cases[] = {
        {L"\u65e5\u672c.txt", 0, "\xe6\x97\xa5\xe6\x9c\xac.txt", true},
        {L"plain.txt", 0, "plain.txt", false},
        // windows-1252 names go into the archive in the OEM code page (437 here).
        {L"Gr\u00fc\u00dfe.txt", 3, "Gr\x81\xe1" "e.txt", false},
        {L"\u65e5\u672c.txt", 4, "\x93\xfa\x96{.txt", false},
    };
    // The expected bytes 0x81 and 0xE1 are the two German letters in code page 437. Under another
    // OEM code page they would differ, so the test stops here first.
    ASSERT_EQ(GetOEMCP(), 437u);
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.local));
        TempTree tree;
        const std::wstring local = tree.file(c.local, "named");
        ItemList list;
        ScanContext scan = scanContext(nullptr, nullptr, c.charset);
        ASSERT_EQ(scanPath(list, local, scan), 1);
        ZipRecorder r;
        ZipContext context = r.context(c.charset);
        std::uint64_t size = 0;
        // Without a comments path the archive holds the file alone.
        ASSERT_TRUE(makeFileZip(list[0], list, tree.path(), {}, {}, context, &size));
        const auto archive = ziptest::inspect(narrow(list[0].cname));
        ASSERT_EQ(archive.entries.size(), 1u);
        EXPECT_EQ(archive.entries[0].name, c.entry);
        // Bit 11 of the flags marks a UTF-8 entry name. It is expected only when the name has
        // characters beyond ASCII, so "plain.txt" goes without it even under charset 0.
        EXPECT_EQ(bool(archive.entries[0].flags & 0x0800), c.utf8Flag);
        EXPECT_EQ(archive.entries[0].data, "named");
        DeleteFileW(list[0].cname.c_str());
    }
}

TEST(UploaderItems, FailedPerFileZipLeavesNothingBehind)
{
    TempTree tree;
    const std::wstring gone = tree.file(L"gone.txt", "soon gone");
    tree.file(L"taken.txt", "a");
    tree.file(L"taken.txt.zip", "b");
    ItemList list;
    ScanContext scan = scanContext(nullptr, nullptr);
    ASSERT_EQ(scanPath(list, gone, scan), 1);
    ASSERT_EQ(scanPath(list, tree.path(L"taken.txt"), scan), 1);
    ASSERT_EQ(scanPath(list, tree.path(L"taken.txt.zip"), scan), 1);
    // Deleted after the scan, so the list still has the item but the file can no longer be opened.
    DeleteFileW(gone.c_str());

    const std::set<std::wstring> before = temporaryArchives();
    {
        ZipRecorder r;
        ZipContext context = r.context();
        Item& item = *list.find("gone.txt");
        EXPECT_FALSE(makeFileZip(item, list, tree.path(), {}, {}, context, nullptr));
        // A failed zip must leave the item as the scan made it: a changed name or a filled `cname`
        // would point to an archive that does not exist.
        EXPECT_EQ(item.file, L"gone.txt");
        EXPECT_EQ(item.key, "gone.txt");
        EXPECT_TRUE(item.cname.empty());
        ASSERT_EQ(r.questions.asked.size(), 1u);
        EXPECT_EQ(r.questions.asked[0].title, L"Acme Upload - Error");
        EXPECT_EQ(r.questions.asked[0].text, L"Could not add file \"gone.txt\" into archive!\n");
        ASSERT_EQ(r.logged.size(), 2u);
        EXPECT_EQ(r.logged[1],
                  std::make_pair(std::wstring(
                                     L"File \"gone.txt\" has not been added into archive \"gone.txt.zip\""),
                                 true));
    }
    {
        // The zip's name is held by another item of the level: never two items under one name.
        ZipRecorder r;
        ZipContext context = r.context();
        // Its zip would be called "taken.txt.zip", a key the third item already holds, so the
        // rename cannot succeed.
        Item& item = *list.find("taken.txt");
        EXPECT_FALSE(makeFileZip(item, list, tree.path(), {}, {}, context, nullptr));
        EXPECT_EQ(item.key, "taken.txt");
        EXPECT_TRUE(item.cname.empty());
    }
    {
        // A missing comments file fails the zip too.
        ZipRecorder r;
        ZipContext context = r.context();
        Item& item = *list.find("taken.txt.zip");
        EXPECT_FALSE(makeFileZip(item, list, tree.path(), tree.path(L"no-comments.csv"),
                                 "taken.txt.zip.csv", context, nullptr));
        EXPECT_TRUE(item.cname.empty());
    }
    {
        // A stopped upload ends the compression quietly: no message, no zip left.
        ZipRecorder r;
        ZipContext context = r.context();
        context.aborted = [] { return true; };
        Item& item = *list.find("taken.txt.zip");
        EXPECT_FALSE(makeFileZip(item, list, tree.path(), {}, {}, context, nullptr));
        EXPECT_TRUE(r.questions.asked.empty());
        EXPECT_TRUE(item.cname.empty());
    }
    EXPECT_EQ(temporaryArchives(), before);
}

TEST(UploaderItems, SingleArchiveHoldsTheTreeUnderRelativeFolders)
{
    TempTree tree;
    const std::string a = "hello", b = bytes(70000, 3), c = bytes(40000, 5);
    tree.file(L"Data\\a.txt", a);
    tree.file(L"Data\\sub\\b.bin", b);
    tree.folder(L"Data\\empty");
    const std::wstring cPath = tree.file(L"other\\c.txt", c);
    const std::wstring comments = tree.file(L"all-comments.tmp", "<html></html>");

    ItemList list(true);
    ScanContext scan = scanContext(nullptr, nullptr);
    ASSERT_EQ(scanPath(list, tree.path(L"Data"), scan), 1);
    ASSERT_EQ(scanPath(list, cPath, scan), 1);

    // c.txt's own comments file goes beside it; the job names the local file in cname.
    Item& cItem = *list.find("c.txt");
    cItem.ciFile = L"c.txt.csv";
    // `cname` means something else here than after makeFileZip(): it is the local comments file to
    // be packed, and `ciFile` is the name that entry gets.
    cItem.cname = tree.file(L"c-comments.tmp", "\"c.txt\",\"note\"\n");

    ZipRecorder r;
    ZipContext context = r.context();
    // A folder name outside the ANSI code page: the archive is opened by its wide path.
    const std::wstring archivePath = tree.folder(L"\u65e5\u672c") + L"\\out.zip";
    ASSERT_TRUE(buildSingleArchive(list, archivePath, L"backup.zip", context, comments,
                                   "backup.zip.html"));
    EXPECT_TRUE(r.questions.asked.empty());
    // The range covers the content of the listed files, 5 + 70000 + 40000 = 110005 bytes. The two
    // comments files are not counted.
    EXPECT_EQ(r.progress.range, a.size() + b.size() + c.size());

    const std::wstring readable = tree.path(L"out.zip");
    // The inspector takes a narrow path, so the archive is copied to an ASCII name first. TRUE
    // makes the copy fail if the target exists.
    ASSERT_TRUE(CopyFileW(archivePath.c_str(), readable.c_str(), TRUE));
    const auto archive = ziptest::inspect(narrow(readable));
    std::map<std::string, std::string> entries;
    for (const auto& entry : archive.entries)
        entries[entry.name] = entry.data;
    // Entry names use forward slashes, while the log line checked below shows the same file with
    // backslashes. The empty folder gets no entry.
    const std::map<std::string, std::string> expected = {
        {"Data/a.txt", a},
        {"Data/sub/b.bin", b},
        {"c.txt", c},
        {"c.txt.csv", "\"c.txt\",\"note\"\n"},
        {"backup.zip.html", "<html></html>"},
    };
    EXPECT_TRUE(entries == expected) << archive.entries.size() << " entries";
    ASSERT_FALSE(r.logged.empty());
    EXPECT_EQ(r.logged.front().first, L"Archive \"backup.zip\" has been created");
    const std::pair<std::wstring, bool> added = {
        L"File \"Data\\sub\\b.bin\" has been added into archive \"backup.zip\"", false};
    EXPECT_NE(std::find(r.logged.begin(), r.logged.end(), added), r.logged.end());
}

TEST(UploaderItems, FailedSingleArchiveIsReportedAndRemoved)
{
    TempTree tree;
    tree.file(L"Data\\a.txt", "a");
    const std::wstring b = tree.file(L"Data\\b.txt", "b");
    ItemList list;
    ScanContext scan = scanContext(nullptr, nullptr);
    ASSERT_EQ(scanPath(list, tree.path(L"Data"), scan), 1);
    {
        ZipRecorder r;
        ZipContext context = r.context();
        // The parent folder does not exist and is not created for the caller, so opening the
        // archive fails before any file is added.
        const std::wstring nowhere = tree.path(L"missing\\out.zip");
        EXPECT_FALSE(buildSingleArchive(list, nowhere, L"backup.zip", context));
        ASSERT_EQ(r.questions.asked.size(), 1u);
        EXPECT_EQ(r.questions.asked[0].text,
                  L"Could not create archive \"" + nowhere + L" (backup.zip)\"!");
        ASSERT_EQ(r.logged.size(), 1u);
        EXPECT_EQ(r.logged[0],
                  std::make_pair(std::wstring(L"Archive \"backup.zip\" has not been created"), true));
    }
    {
        // A file that vanished after the scan: the half-written archive does not stay.
        DeleteFileW(b.c_str());
        ZipRecorder r;
        ZipContext context = r.context();
        const std::wstring archivePath = tree.path(L"out.zip");
        // The archive itself can be created this time, so the failure comes while files are being
        // added and the partly written file has to be deleted.
        EXPECT_FALSE(buildSingleArchive(list, archivePath, L"backup.zip", context));
        EXPECT_FALSE(fs::exists(archivePath));
        ASSERT_EQ(r.questions.asked.size(), 1u);
        EXPECT_EQ(r.questions.asked[0].text,
                  L"Could not add file \"Data\\b.txt\" into archive!\n");
    }
}

TEST(UploaderItems, FileOfFourGibibytesIsAZip64Entry)
{
    TempTree tree;
    const std::wstring path = tree.path(L"big.img");
    // The size is 4294967396. Cut to 32 bits it would read as 100, so a lost high part could not
    // go unnoticed.
    const std::uint64_t size = 0x100000000ull + 100; // just past 32-bit sizes
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    DWORD sparse = 0;
    // Marking the file sparse saves writing 4 GiB of zeros. The result is ignored because the size
    // can be set without it, just at the cost of real disk space.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &sparse, nullptr);
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    // The handle was opened without sharing, so it must be closed before makeFileZip() can open
    // the file.
    CloseHandle(file);
    ASSERT_TRUE(sized);

    ItemList list;
    ScanContext scan = scanContext(nullptr, nullptr);
    ASSERT_EQ(scanPath(list, path, scan), 1);
    EXPECT_EQ(list[0].size, size);
    ZipRecorder r;
    ZipContext context = r.context(0, 1);
    std::uint64_t zipSize = 0;
    ASSERT_TRUE(makeFileZip(list[0], list, tree.path(), {}, {}, context, &zipSize));
    const auto archive = ziptest::inspect(narrow(list[0].cname), ziptest::EntryData::Skip);
    // Deleted before the checks, since a failing ASSERT leaves the test at once and would leave
    // the archive behind.
    DeleteFileW(list[0].cname.c_str());
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].uncompressedSize, size);
    // A zip records the size in the header before the data and again in the central directory.
    // Both have 32-bit fields that are too small here, so each needs the zip64 extension.
    EXPECT_TRUE(archive.entries[0].localZip64);
    EXPECT_TRUE(archive.entries[0].centralZip64);
}

} // namespace
