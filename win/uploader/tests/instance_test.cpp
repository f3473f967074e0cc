/*
 * Checks how one start of the uploader passes file paths to another, from parsing the command line
 * to named pipes between real processes. The parsing, naming and access rules are tested alone
 * first, and the reading loop is fed from a script without a pipe. The pipe tests then send
 * sentText and expect sentPaths, first between threads and then with a child process. That child
 * is this same program: main() looks for a role argument before GoogleTest starts and runs the
 * role instead of the tests. Kernel object names contain the parent's process id, so the child
 * receives them as arguments.
 */
#include "instance.h"

#include <gtest/gtest.h>

#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Mode = UploaderCommandLine::Mode;

// Paths with blanks, quotes around them, a line-feed list and a non-ASCII letter.
const std::wstring sentText = L"\"C:\\My Files\\a b.txt\" C:\\plain.txt \"D:\\\u00dcber\\x\"";
// What parsing sentText must give: quotes removed, blanks inside them kept. The CommandText test
// checks this pair without a pipe, so if it passes and a round trip fails, the transport is the
// place to look.
const std::vector<std::wstring> sentPaths = {L"C:\\My Files\\a b.txt", L"C:\\plain.txt",
                                             L"D:\\\u00dcber\\x"};

// The process id keeps two test programs running at once from meeting in the same pipe or mutex.
// The result contains blanks, so it needs quotes on a child's command line.
std::wstring uniqueName(const wchar_t* what) {
    return std::wstring(L"Sendalo Test ") + what + L" " + std::to_wstring(GetCurrentProcessId());
}

// Gives the bytes as they travel through the pipe, low byte first: L"a" becomes 61 00. It relies
// on the 16-bit wchar_t of Windows.
std::vector<std::uint8_t> bytesOf(const std::wstring& text) {
    std::vector<std::uint8_t> bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// Takes a by value and appends to that copy, so named pieces such as ab can be used again in other
// cases.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The end marker of a hand-off: two code units of FFFF.
const std::vector<std::uint8_t> ff4 = {0xFF, 0xFF, 0xFF, 0xFF};

// Everything after the first -p: is the id, blanks and a further -p: included, so "x -p:one-p:two"
// gives "one-p:two". An id may have 200 characters; 201, none at all, or a slash or backslash in
// it are refused, yet the id is still reported. -u counts in either case but only as a whole word:
// -ux is ordinary text.
TEST(UploaderInstance, CommandLine) {
    const std::wstring id200(200, L'a');
    const struct {
        std::wstring line;
        Mode mode;
        std::wstring id;
        std::wstring text;
    } cases[] = {
        {L"\"C:\\Program Files\\Acme\\acme.exe\"", Mode::items, L"", L""},
        {L"\"C:\\Program Files\\Acme\\acme.exe\" -u", Mode::uninstall, L"", L""},
        {L"\"C:\\Program Files\\Acme\\acme.exe\" -U ", Mode::uninstall, L"", L""},
        {L"acme.exe -u", Mode::uninstall, L"", L""},
        {L"acme.exe -ux", Mode::items, L"", L"-ux"},
        {L"acme.exe -p:acme", Mode::handOff, L"acme", L""},
        {L"\"C:\\A B\\acme.exe\" -p:Acme Upload", Mode::handOff, L"Acme Upload", L""},
        {L"acme.exe x -p:one-p:two", Mode::handOff, L"one-p:two", L""},
        {L"acme.exe -p:" + id200, Mode::handOff, id200, L""},
        {L"acme.exe -p:" + id200 + L"a", Mode::refused, id200 + L"a", L""},
        {L"acme.exe -p:..\\evil", Mode::refused, L"..\\evil", L""},
        {L"acme.exe -p:a/b", Mode::refused, L"a/b", L""},
        {L"acme.exe -p:", Mode::refused, L"", L""},
        {L"\"C:\\A B\\acme.exe\"   \"C:\\x y.txt\" C:\\z.txt", Mode::items, L"",
         L"\"C:\\x y.txt\" C:\\z.txt"},
        {L"acme.exe C:\\z.txt", Mode::items, L"", L"C:\\z.txt"},
    };
    for (const auto& c : cases) {
        const UploaderCommandLine parsed = parseUploaderCommandLine(c.line);
        EXPECT_EQ(parsed.mode, c.mode) << c.line;
        EXPECT_EQ(parsed.handOffId, c.id) << c.line;
        EXPECT_EQ(parsed.commandText, c.text) << c.line;
    }
}

// A line feed changes what separates paths. Without one, blanks split unquoted text; with one,
// "C:\a b\c.txt" stays a single path because only the line ends count. A closing quote ends a path
// even with no blank after it, an open quote runs to the end, empty quotes give nothing, and a
// repeated path is kept once.
TEST(UploaderInstance, CommandText) {
    const struct {
        std::wstring text;
        std::vector<std::wstring> paths;
    } cases[] = {
        {L"", {}},
        {L"  \t\r\n", {}},
        {L"C:\\a.txt", {L"C:\\a.txt"}},
        {L"\"C:\\My Files\\a.txt\" C:\\b.txt", {L"C:\\My Files\\a.txt", L"C:\\b.txt"}},
        {L"C:\\a b\\c.txt\nC:\\d e.txt", {L"C:\\a b\\c.txt", L"C:\\d e.txt"}},
        {L"C:\\a b.txt\r\nC:\\c.txt\r\n", {L"C:\\a b.txt", L"C:\\c.txt"}},
        {L"\"C:\\q r\"\nC:\\s t\nC:\\u v", {L"C:\\q r", L"C:\\s t", L"C:\\u v"}},
        {L"C:\\a.txt  \t C:\\b.txt", {L"C:\\a.txt", L"C:\\b.txt"}},
        {L"\"C:\\open quote", {L"C:\\open quote"}},
        {L"\"\" C:\\a.txt", {L"C:\\a.txt"}},
        {L"C:\\a.txt C:\\a.txt \"C:\\a.txt\"", {L"C:\\a.txt"}},
        {L"\"C:\\q\"C:\\r", {L"C:\\q", L"C:\\r"}},
        {sentText, sentPaths},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCommandText(c.text), c.paths) << c.text;
}

// Blanks in the base name must pass into the names unchanged. A named object is found only by its
// exact name, so a changed letter would part programs that use the old and the new form.
TEST(UploaderInstance, NamesForABaseNameWithBlanks) {
    EXPECT_EQ(singleInstanceEventName(L"Acme Upload"), L"MutextFTP-Acme Upload-MutexFTP");
    EXPECT_EQ(singleInstanceMutexName(L"Acme Upload"), L"MutextFTP2-Acme Upload-MutexFTP2");
    EXPECT_EQ(listenerPipeName(L"Acme Upload"), L"\\\\.\\pipe\\Acme Upload_5.1.2.55");
    EXPECT_EQ(handOffPipeName(L"Acme Upload"), L"\\\\.\\pipe\\VESKANO_Acme Upload");
    EXPECT_EQ(handOffEventName(L"Acme Upload"), L"VESKANO_Acme Upload");
}

TEST(UploaderInstance, SecondInstanceSeesTheFirst) {
    const std::wstring base = uniqueName(L"single");
    SingleInstance first(base);
    ASSERT_TRUE(first.created());
    EXPECT_FALSE(first.alreadyRunning());
    // Other programs (the uninstaller) look for the mutex by name.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, singleInstanceMutexName(base).c_str());
    EXPECT_NE(mutex, nullptr);
    // Closed at once, so that this extra handle doesn't keep the mutex alive beyond the
    // SingleInstance objects.
    if (mutex)
        CloseHandle(mutex);
    {
        // Built while first is still alive. created() is true here as well: a second start gets
        // its objects, and only alreadyRunning() tells the two apart.
        SingleInstance second(base);
        EXPECT_TRUE(second.created());
        EXPECT_TRUE(second.alreadyRunning());
    }
    // A name that merely begins with the same text belongs to a different program.
    SingleInstance other(base + L"x");
    EXPECT_FALSE(other.alreadyRunning());
}

// Reads the DACL of a descriptor back as (SID text, access mask, ACE type).
struct AceSeen {
    std::wstring sid;
    ACCESS_MASK mask;
    BYTE type;
    // Lets whole lists be compared, so the order of the entries counts too.
    bool operator==(const AceSeen&) const = default;
};

// Reports through present whether there is a real DACL, and through isProtected whether it is
// closed to inherited entries. A null DACL counts as not present: Windows lets everyone in with
// one, while an empty DACL lets nobody in.
std::vector<AceSeen> acesOf(PSECURITY_DESCRIPTOR descriptor, bool& present, bool& isProtected) {
    BOOL daclPresent = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    std::vector<AceSeen> aces;
    present = GetSecurityDescriptorDacl(descriptor, &daclPresent, &dacl, &defaulted) &&
              daclPresent && dacl;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    isProtected = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                  (control & SE_DACL_PROTECTED);
    if (!present)
        return aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            break;
        // Allow and deny entries have the same layout, so this cast reads both; the type is kept
        // so that a deny entry can't pass for an allow entry.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* sid = nullptr;
        std::wstring sidText;
        // SidStart is the first part of the SID, which continues behind the structure. The text is
        // allocated by Windows and must be released with LocalFree.
        if (ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
            sidText = sid;
            LocalFree(sid);
        }
        aces.push_back({sidText, allowed->Mask, allowed->Header.AceType});
    }
    return aces;
}

TEST(UploaderInstance, PipeSecurityAllowsOnlyTheUserAndSystem) {
    const std::wstring user = currentUserSid();
    ASSERT_FALSE(user.empty());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(user.rfind(L"S-1-5-", 0), 0u) << user;

    PipeSecurity security;
    ASSERT_TRUE(security.valid());
    ASSERT_NE(security.attributes(), nullptr);
    EXPECT_EQ(security.attributes()->lpSecurityDescriptor, security.descriptor());
    EXPECT_FALSE(security.attributes()->bInheritHandle);

    bool present = false, isProtected = false;
    const std::vector<AceSeen> aces = acesOf(security.descriptor(), present, isProtected);
    EXPECT_TRUE(present);
    EXPECT_TRUE(isProtected);
    // S-1-5-18 is the Local System account. The lists must agree in order and length, so an
    // additional entry for anyone else fails the test.
    const std::vector<AceSeen> expected = {
        {L"S-1-5-18", GENERIC_ALL, ACCESS_ALLOWED_ACE_TYPE},
        {user, GENERIC_ALL, ACCESS_ALLOWED_ACE_TYPE},
    };
    EXPECT_EQ(aces, expected);

    // The same DACL in text form: D:P is a protected DACL, and each A;;GA entry allows full
    // access, to SY (Local System) and then to the user.
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        security.descriptor(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(std::wstring(text), L"D:P(A;;GA;;;SY)(A;;GA;;;" + user + L")");
    LocalFree(text);
}

TEST(UploaderInstance, SecondServerOnTheSameNameIsRefused) {
    const std::wstring name = listenerPipeName(uniqueName(L"first"));
    HANDLE first = createUploaderPipe(name);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    // The first handle has to stay open during this call, since the refusal depends on the name
    // already being served.
    HANDLE second = createUploaderPipe(name);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    CloseHandle(first);

    const std::wstring id = uniqueName(L"handoff");
    HandOffServer firstHandOff(id);
    EXPECT_TRUE(firstHandOff.listening());
    HandOffServer secondHandOff(id);
    EXPECT_FALSE(secondHandOff.listening());
    // An id with a backslash is refused by the server as well, not only by the command line.
    HandOffServer refused(L"a\\b");
    EXPECT_FALSE(refused.listening());
}

// A scripted pipe: each call hands out the next chunk; after the script every read fails.
std::wstring collectScripted(std::deque<PipeChunk> script, int* reads = nullptr) {
    // Counts the read that fails after the script too, so the number shows exactly where the
    // collection stopped.
    int count = 0;
    const std::wstring text = collectHandOff(
        [&](std::size_t maxBytes, DWORD) {
            ++count;
            if (script.empty())
                return PipeChunk{};
            PipeChunk next = std::move(script.front());
            script.pop_front();
            // A real read can't return more than was asked for, so a script that did so would test
            // nothing real.
            EXPECT_LE(next.bytes.size(), maxBytes);
            return next;
        },
        handOffTotalTimeoutMs);
    if (reads)
        *reads = count;
    return text;
}

// The read count matters as much as the text: a terminator must stop the loop at once, while a
// writer that just closes costs one more, failing read. In the last odd-byte case 41 00 42 and FF
// FF FF FF join to the units 0041, FF42 and FFFF with one FF left over; no unit pair is the
// marker, so only the third read ends it.
TEST(UploaderInstance, HandOffEndsAtTheTerminator) {
    const auto ab = bytesOf(L"C:\\a C:\\b");
    const struct {
        const char* what;
        std::deque<PipeChunk> script;
        std::wstring text;
        int reads;
    } cases[] = {
        {"terminator as its own read", {{true, ab}, {true, ff4}, {true, bytesOf(L"x")}},
         L"C:\\a C:\\b", 2},
        {"terminator after the text in one read", {{true, ab + ff4 + bytesOf(L"junk")}},
         L"C:\\a C:\\b", 1},
        {"terminator split over two reads",
         {{true, ab + std::vector<std::uint8_t>{0xFF, 0xFF}}, {true, {0xFF, 0xFF, 0x41, 0}}},
         L"C:\\a C:\\b", 2},
        {"terminator with more bytes in its read", {{true, ab}, {true, ff4 + ab}},
         L"C:\\a C:\\b", 2},
        // U+FF00 U+FFFF U+00FF: FF FF FF FF at an odd offset is text, not the end.
        {"marker bytes off a code-unit boundary",
         {{true, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}}, {true, ff4}},
         std::wstring{L'\xFF00', L'\xFFFF', L'\x00FF'}, 2},
        {"failed read ends, its bytes dropped", {{true, ab}, {false, bytesOf(L"zz")}},
         L"C:\\a C:\\b", 2},
        {"writer closed without terminator", {{true, ab}}, L"C:\\a C:\\b", 2},
        {"odd last byte dropped", {{true, {0x41, 0x00, 0x42}}}, L"A", 2},
        // After an odd write the marker is off the boundary: text until the pipe closes.
        {"marker after an odd byte", {{true, {0x41, 0x00, 0x42}}, {true, ff4}},
         std::wstring{L'A', L'\xFF42', L'\xFFFF'}, 3},
        {"nothing at all", {}, L"", 1},
    };
    for (const auto& c : cases) {
        int reads = 0;
        EXPECT_EQ(collectScripted(c.script, &reads), c.text) << c.what;
        EXPECT_EQ(reads, c.reads) << c.what;
    }
}

TEST(UploaderInstance, HandOffEndsAfterTheTotalTimeOut) {
    // A writer that keeps sending without ever ending: the collection still ends, and no
    // read is allowed to wait beyond what is left of the total.
    constexpr DWORD total = 300;
    DWORD longestWait = 0;
    int reads = 0;
    const std::wstring text = collectHandOff(
        [&](std::size_t, DWORD timeoutMs) {
            longestWait = std::max(longestWait, timeoutMs);
            ++reads;
            // Waits no longer than allowed and at most 20 ms, so the total of 300 ms is used up
            // over several reads.
            Sleep(std::min<DWORD>(timeoutMs, 20));
            return PipeChunk{true, bytesOf(L"a")};
        },
        total);
    EXPECT_LE(longestWait, total);
    // Every read delivers one letter, so equal lengths show that nothing received before the time
    // ran out was lost.
    EXPECT_EQ(text, std::wstring(static_cast<std::size_t>(reads), L'a'));
    EXPECT_GT(handOffTotalTimeoutMs, extensionWaitMs);
}

TEST(UploaderInstance, ListenerRoundTripBetweenThreads) {
    const std::wstring base = uniqueName(L"listener");
    HANDLE pipe = createUploaderPipe(listenerPipeName(base));
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    // A manual-reset event: once set it stays set, so a wait that begins after SetEvent ends as
    // well.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // A start that wrote and ended before the listener first waited for a client.
    ASSERT_TRUE(sendToRunningInstance(base, L"C:\\early.txt", 1, 0));
    // The text has to be still readable although its sender has finished. Sending and receiving
    // happen on one thread here, so the send must not wait for a reader.
    const auto early = receiveFromSecondStart(pipe, stop);
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(*early, std::vector<std::wstring>{L"C:\\early.txt"});

    bool sent = false;
    // The thread writes sent, so it may be read only after join().
    std::thread secondStart([&] { sent = sendToRunningInstance(base, sentText, 20, 50); });
    const auto received = receiveFromSecondStart(pipe, stop);
    secondStart.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, sentPaths);

    // The pipe serves the next start as well; then the stop event ends the wait.
    std::thread thirdStart([&] { sent = sendToRunningInstance(base, L"C:\\next.txt", 20, 50); });
    const auto next = receiveFromSecondStart(pipe, stop);
    thirdStart.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, std::vector<std::wstring>{L"C:\\next.txt"});

    // The stop gives no value at all, which a caller can tell apart from a list without paths.
    SetEvent(stop);
    EXPECT_FALSE(receiveFromSecondStart(pipe, stop).has_value());
    CloseHandle(stop);
    CloseHandle(pipe);
}

TEST(UploaderInstance, SendingWithoutARunningInstanceFails) {
    // No pipe has this name, so the call must give up and return false instead of waiting on.
    EXPECT_FALSE(sendToRunningInstance(uniqueName(L"nobody"), sentText, 3, 10));
}

TEST(UploaderInstance, HandOffRoundTripBetweenThreads) {
    const std::wstring id = uniqueName(L"handoff threads");
    HandOffServer server(id);
    ASSERT_TRUE(server.listening());
    bool sent = false;
    // The sender is told which process should own the pipe. Both ends are in this program, so that
    // is its own id.
    std::thread extension([&] { sent = sendHandOff(id, sentText, GetCurrentProcessId(), 5000); });
    const std::vector<std::wstring> received = server.receive();
    extension.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, sentPaths);
}

TEST(UploaderInstance, HandOffRefusesAnotherServerProcess) {
    const std::wstring id = uniqueName(L"handoff pid");
    HandOffServer server(id);
    ASSERT_TRUE(server.listening());
    // Starts as true, so the false expected below can only come from sendHandOff.
    bool sent = true;
    // Windows process ids are multiples of four, so adding 4 gives a plausible id that is surely
    // not this process.
    std::thread extension(
        [&] { sent = sendHandOff(id, sentText, GetCurrentProcessId() + 4, 5000); });
    // No text will arrive, so the wait gets its own limit of 5000 ms.
    const std::vector<std::wstring> received = server.receive(5000);
    extension.join();
    EXPECT_FALSE(sent);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(sendHandOff(L"a/b", sentText, GetCurrentProcessId(), 0));
}

// This test program started again as the other process.
struct Child {
    PROCESS_INFORMATION info{};
    bool started = false;
    // The program's own path goes first in quotes, so that the role is argument 1 in the child. No
    // handles are inherited: parent and child find each other only by the names passed here.
    // CreateProcessW may write to the command line, which is why it gets line's own buffer and not
    // a constant.
    explicit Child(const std::wstring& arguments) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started = CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &info) != FALSE;
    }
    DWORD wait() {
        // 99 remains if the child didn't start or didn't end within 120 seconds. The roles return
        // 0 to 3, so it can't be mistaken for one of their results.
        DWORD code = 99;
        if (started && WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0)
            GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
    // Closing the handles doesn't end the child, so a test that needs it finished has to call
    // wait() first.
    ~Child() {
        if (started) {
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
    }
};

TEST(UploaderInstance, ListenerRoundTripBetweenProcesses) {
    const std::wstring base = uniqueName(L"processes");
    HANDLE pipe = createUploaderPipe(listenerPipeName(base));
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Child child(L"--second-start \"" + base + L"\"");
    // Must stop the test here: without a child nobody would write to the pipe, and nothing sets
    // the stop event.
    ASSERT_TRUE(child.started);
    const auto received = receiveFromSecondStart(pipe, stop);
    EXPECT_EQ(child.wait(), 0u);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, sentPaths);
    CloseHandle(stop);
    CloseHandle(pipe);
}

TEST(UploaderInstance, HandOffRoundTripBetweenProcesses) {
    const std::wstring id = uniqueName(L"handoff processes");
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring result = std::wstring(folder) + L"sendalo-handoff-" +
                                std::to_wstring(GetCurrentProcessId()) + L".txt";
    // Removes what an earlier run with the same process id may have left, so the file read below
    // comes from this child.
    DeleteFileW(result.c_str());
    Child child(L"--hand-off-server \"" + id + L"\" \"" + result + L"\"");
    ASSERT_TRUE(child.started);
    // The child owns the pipe in this test, so its process id is the one to expect. The long limit
    // leaves it time to start and create the pipe.
    EXPECT_TRUE(sendHandOff(id, sentText, child.info.dwProcessId, 60000));
    // The result is complete only when the child has ended, so this wait has to come before the
    // file is opened.
    EXPECT_EQ(child.wait(), 0u);

    std::vector<std::wstring> received;
    std::ifstream in(std::filesystem::path(result), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the deletion, since Windows normally refuses to delete a file that is still
    // open this way.
    in.close();
    DeleteFileW(result.c_str());
    // The file holds raw 16-bit code units without a byte order mark, so two bytes make one
    // character.
    std::wstring all(bytes.size() / 2, L'\0');
    std::memcpy(all.data(), bytes.data(), all.size() * 2);
    for (std::size_t start = 0, end; start < all.size(); start = end + 1) {
        end = all.find(L'\n', start);
        received.push_back(all.substr(start, end - start));
        // The last path has no line feed after it. substr has then already taken the rest, and the
        // break is needed because npos + 1 would wrap to 0 and start over.
        if (end == std::wstring::npos)
            break;
    }
    EXPECT_EQ(received, sentPaths);
}

// The child roles; a role's exit code tells the parent whether it got through.
int secondStart(const std::wstring& base) {
    return sendToRunningInstance(base, sentText, 100, 100) ? 0 : 1;
}

// Exit codes: 2 if the pipe could not be created, 3 if writing the result failed, 0 otherwise. An
// empty list still gives 0, so the parent has to compare the paths themselves.
int handOffServer(const std::wstring& id, const std::wstring& resultFile) {
    HandOffServer server(id);
    if (!server.listening())
        return 2;
    const std::vector<std::wstring> paths = server.receive();
    std::wstring joined;
    // A line feed can't occur in a Windows file name, so the parent can split the text without
    // doubt. It stands only between paths, not after the last.
    for (std::size_t i = 0; i < paths.size(); ++i)
        joined += (i ? L"\n" : L"") + paths[i];
    std::ofstream out(std::filesystem::path(resultFile), std::ios::binary);
    out.write(reinterpret_cast<const char*>(joined.data()),
              static_cast<std::streamsize>(joined.size() * 2));
    return out ? 0 : 3;
}

} // namespace

// The roles are chosen before GoogleTest is set up, so a child never runs the tests or starts
// children of its own. The arguments are taken from the wide command line because argv could lose
// letters outside the code page.
int main(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv && wargc == 3 && std::wstring(wargv[1]) == L"--second-start")
        return secondStart(wargv[2]);
    if (wargv && wargc == 4 && std::wstring(wargv[1]) == L"--hand-off-server")
        return handOffServer(wargv[2], wargv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
