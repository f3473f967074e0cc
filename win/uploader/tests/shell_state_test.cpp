/*
 * Runs the shell integration functions against the real registry and file system and checks what
 * they leave behind: the stored program path, the start-with-Windows entry, the shell menu switch
 * and the uninstaller copy. Registry tests write through the function under test, then read the
 * value back raw, and several also ask a child reg.exe, so an error shared by writer and reader
 * would still show. The hand-off tests swap the temporary folder, the number source and the
 * launcher through UninstallEnvironment, so a launch is only recorded. Both fixtures build the
 * process ID into their names and remove what they created.
 */
#include "shell_state.h"

#include "wide_text.h"
#include "win/common/tests/child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The blanks matter: a Run value written without quotes around this path would differ from what
// the tests expect.
const std::wstring blankPath = L"C:\\Program Files\\Acme Upload\\Acme Upload.exe";

// The exit code starts as a value other than 0, so a result that was not filled in cannot pass for
// a success of reg.exe.
struct RegOutput {
    DWORD exitCode = 0xFFFFFFFF;
    std::string text;
};

// Wine's reg.exe as a child process: an independent reader of what we wrote.
RegOutput runReg(const std::wstring& arguments)
{
    // The arguments are appended as they are, so callers must put their own quotes around keys and
    // names that contain blanks.
    const auto run = sendalo::win::testing::runChild({}, L"reg.exe " + arguments);
    return {run.exitCode, run.output};
}

// Only the two hives used here are told apart; a handle other than HKEY_LOCAL_MACHINE comes out as
// HKCU.
std::wstring hiveName(HKEY hive)
{
    return hive == HKEY_LOCAL_MACHINE ? L"HKLM" : L"HKCU";
}

// reg.exe shows binary data as upper-case hex without separators.
std::string hexOf(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // Reading through an unsigned type keeps both digit indexes within 0 to 15. The byte 0x3A
        // gives 3 and then 10, which is "3A".
        const auto byte = static_cast<const std::uint8_t*>(data)[i];
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Asks RegGetValueW twice, first for the size and then for the data, and returns nothing if either
// call fails. Every type is accepted and expandable text is left unexpanded, so the tests judge
// the type themselves through the type argument.
std::optional<std::vector<std::uint8_t>> rawValue(HKEY hive, const std::wstring& key,
                                                  const std::wstring& name, DWORD* type)
{
    DWORD size = 0;
    if (RegGetValueW(hive, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, type, nullptr,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::uint8_t> data(size);
    if (RegGetValueW(hive, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, type,
                     data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // For text, the size from the first call may include room for a terminating zero that is not
    // stored. The second call reports the bytes really delivered, so the buffer is cut to that.
    data.resize(size);
    return data;
}

std::string readAll(const std::wstring& path)
{
    // Binary mode keeps "\r\n" as two characters. A file that cannot be opened reads as an empty
    // string, so comparing with the expected content fails in that case too.
    std::ifstream in(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::wstring& path)
{
    // True for folders as well as files; the check on the missing temporary folder relies on that.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns bare file names, not paths. Being a set, a result taken before an action can be compared
// with one taken after it, whatever order the file system lists them in. No match and a missing
// folder both give an empty set.
std::set<std::wstring> uninstCopiesIn(const std::wstring& folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\uninst*.exe").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered the first match, so it must be stored before asking for
    // the next one.
    do
        names.insert(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

std::wstring systemFolder()
{
    // The zeroed buffer makes the result an empty string if the call fails.
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

// Each test works under base names of its own process and removes what it wrote.
class ShellState : public ::testing::Test {
protected:
    // Cleans up before the test too, because process IDs are reused and an interrupted run may
    // have left values under the same names.
    void SetUp() override
    {
        const std::wstring pid = std::to_wstring(GetCurrentProcessId());
        plainName_ = L"ShellState" + pid;
        blankName_ = L"Shell State " + pid;
        cleanUp();
    }
    void TearDown() override { cleanUp(); }

    void cleanUp()
    {
        // The product key belongs to the test's name and can go as a whole tree. The Run key is
        // shared with other programs, so only the value of that name is deleted there. Results are
        // ignored because there is often nothing to delete.
        for (const std::wstring& name : {plainName_, blankName_}) {
            for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
                RegDeleteTreeW(hive, productKeyPath(name).c_str());
            RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, name.c_str());
        }
    }

    std::wstring plainName_;
    std::wstring blankName_;
};

TEST_F(ShellState, AppRunPathWrittenToBothHivesAsBinaryAndReadBack)
{
    writeAppRunPath(blankName_, blankPath);
    const std::wstring key = productKeyPath(blankName_);
    const auto* expected = reinterpret_cast<const std::uint8_t*>(blankPath.c_str());
    // The terminating zero is part of the stored data: the path has 44 characters, so 45 units of
    // 2 bytes make 90 bytes.
    const std::size_t expectedSize = (blankPath.size() + 1) * sizeof(wchar_t);
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        SCOPED_TRACE(toUtf8(hiveName(hive)));
        DWORD type = 0;
        const auto stored = rawValue(hive, key, appRunPathValue, &type);
        ASSERT_TRUE(stored);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(*stored, std::vector<std::uint8_t>(expected, expected + expectedSize));
        EXPECT_EQ(readAppRunPath(hive, blankName_), blankPath);

        const RegOutput reg =
            runReg(L"query \"" + hiveName(hive) + L"\\" + key + L"\" /v AppRunPath");
        EXPECT_EQ(reg.exitCode, 0u) << reg.text;
        EXPECT_NE(reg.text.find("REG_BINARY"), std::string::npos) << reg.text;
        // The hex digits must appear as one unbroken run, starting 43003A00 for "C:" in UTF-16LE.
        EXPECT_NE(reg.text.find(hexOf(expected, expectedSize)), std::string::npos) << reg.text;
    }
    // A later start from elsewhere replaces the path.
    writeAppRunPath(blankName_, L"D:\\Other\\Acme.exe");
    EXPECT_EQ(readAppRunPath(HKEY_LOCAL_MACHINE, blankName_), L"D:\\Other\\Acme.exe");
}

// One value as it might lie in the registry, and what the reader must make of it; an empty
// expected means the value is refused.
struct ReadCase {
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
    std::optional<std::wstring> expected;
};

std::vector<std::uint8_t> bytesOf(const std::wstring& text, bool withZero)
{
    // c_str() guarantees a zero after the last character, so reading one unit past size() is valid
    // when the zero is wanted.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.c_str());
    return {begin, begin + (text.size() + (withZero ? 1 : 0)) * sizeof(wchar_t)};
}

TEST_F(ShellState, AppRunPathReadOnlyFromTextOrBinaryAndAlwaysTerminated)
{
    // As many characters as the limit allows, which leaves no room for a zero. The reader must
    // then supply the end of the string itself.
    const std::wstring full(appRunPathMaxBytes / sizeof(wchar_t), L'A');
    // Eight characters give 16 bytes, and the extra 'Z' makes 17. Half a character cannot be used,
    // so the reader must return the eight whole ones.
    std::vector<std::uint8_t> odd = bytesOf(L"C:\\a.exe", false);
    odd.push_back('Z');
    // The number case holds bytes that would spell "C:" as UTF-16LE, so only a check of the type
    // can refuse it. The too-long case exceeds the limit by four characters, or 8 bytes, and must
    // give nothing rather than a shortened path.
    const std::vector<ReadCase> cases = {
        {"text with its zero", REG_SZ, bytesOf(blankPath, true), blankPath},
        {"binary with its zero", REG_BINARY, bytesOf(blankPath, true), blankPath},
        {"binary without a zero", REG_BINARY, bytesOf(L"C:\\a.exe", false), L"C:\\a.exe"},
        {"odd last byte dropped", REG_BINARY, odd, L"C:\\a.exe"},
        {"buffer filled without a zero", REG_BINARY, bytesOf(full, false), full},
        {"longer than the buffer", REG_BINARY, bytesOf(full + L"BBBB", false), std::nullopt},
        {"a number", REG_DWORD, {0x43, 0x00, 0x3A, 0x00}, std::nullopt},
        {"expandable text", REG_EXPAND_SZ, bytesOf(L"%TEMP%\\a.exe", true), std::nullopt},
        {"empty", REG_BINARY, {}, std::nullopt},
    };
    const std::wstring key = productKeyPath(plainName_);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            // Each case overwrites the value of the one before. The test stops if a write fails,
            // since the reader would otherwise be judged on the previous case's data.
            ASSERT_EQ(RegSetKeyValueW(hive, key.c_str(), appRunPathValue, c.type, c.data.data(),
                                      static_cast<DWORD>(c.data.size())),
                      ERROR_SUCCESS);
            EXPECT_EQ(readAppRunPath(hive, plainName_), c.expected);
        }
    }
    // First only the value is missing while its key remains; the last check then uses a name whose
    // key was not created here. Both must read as nothing.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), appRunPathValue);
    EXPECT_EQ(readAppRunPath(HKEY_LOCAL_MACHINE, plainName_), std::nullopt);
    EXPECT_EQ(readAppRunPath(HKEY_LOCAL_MACHINE, L"NoSuchUploader"), std::nullopt);
}

TEST_F(ShellState, RunValueHoldsTheQuotedPathAndFollowsTheOption)
{
    for (const std::wstring& name : {plainName_, blankName_}) {
        SCOPED_TRACE(toUtf8(name));
        applyStartWithWindows(name, blankPath, true);
        DWORD type = 0;
        const auto stored = rawValue(HKEY_CURRENT_USER, runKey, name, &type);
        ASSERT_TRUE(stored);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // The quotes are part of the stored text, so that Windows takes a path with blanks as one
        // program name.
        EXPECT_EQ(*stored, bytesOf(L"\"" + blankPath + L"\"", true));

        const std::wstring query =
            L"query \"HKCU\\" + std::wstring(runKey) + L"\" /v \"" + name + L"\"";
        RegOutput reg = runReg(query);
        EXPECT_EQ(reg.exitCode, 0u) << reg.text;
        // reg.exe puts four blanks between the type and the data, so this match also proves that
        // the data begins with the quote.
        EXPECT_NE(reg.text.find("REG_SZ    \"" + toUtf8(blankPath) + "\""), std::string::npos)
            << reg.text;

        applyStartWithWindows(name, blankPath, false);
        EXPECT_FALSE(rawValue(HKEY_CURRENT_USER, runKey, name, &type));
        reg = runReg(query);
        // reg.exe reports a failure when the queried value does not exist, which confirms the
        // removal from outside this process.
        EXPECT_NE(reg.exitCode, 0u) << reg.text;
        // Off again when there is nothing to delete changes nothing.
        applyStartWithWindows(name, blankPath, false);
        EXPECT_FALSE(rawValue(HKEY_CURRENT_USER, runKey, name, &type));
    }
}

TEST_F(ShellState, ShellMenuSwitchWrittenToBothHivesAfterTheExtensionIsInstalled)
{
    const std::wstring key = productKeyPath(blankName_);
    int installs = 0;
    // What the installer callback finds in the registry at the moment it is called; it shows
    // whether installing comes before writing the switch.
    std::optional<std::vector<std::uint8_t>> seenDuringInstall;
    const auto install = [&] {
        ++installs;
        DWORD type = 0;
        seenDuringInstall = rawValue(HKEY_LOCAL_MACHINE, key, shellContextMenuValue, &type);
    };
    struct Step {
        bool on;
        std::uint8_t flag;
        int installsAfter;
    };
    // Switching on must call the installer each time, switching off must not, so the count runs 1,
    // 1, 2. The final step starts from a stored 0, which is what makes the order of installing and
    // writing visible below.
    for (const Step& step : {Step{true, 1, 1}, Step{false, 0, 1}, Step{true, 1, 2}}) {
        SCOPED_TRACE(step.on ? "on" : "off");
        applyShellMenu(blankName_, step.on, install);
        EXPECT_EQ(installs, step.installsAfter);
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            DWORD type = 0;
            const auto stored = rawValue(hive, key, shellContextMenuValue, &type);
            ASSERT_TRUE(stored);
            EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
            EXPECT_EQ(*stored, std::vector<std::uint8_t>{step.flag});
            const RegOutput reg =
                runReg(L"query \"" + hiveName(hive) + L"\\" + key + L"\" /v ShellContextMenu");
            EXPECT_EQ(reg.exitCode, 0u) << reg.text;
            // The single byte prints as two digits, so a flag of 1 is looked for as "01".
            EXPECT_NE(reg.text.find("REG_BINARY    0" + std::to_string(step.flag)),
                      std::string::npos)
                << reg.text;
        }
    }
    // The extension was installed while the value still said off (from the step before).
    ASSERT_TRUE(seenDuringInstall);
    EXPECT_EQ(*seenDuringInstall, std::vector<std::uint8_t>{0});
    // An empty installer is allowed: the switch is still written.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    // The key was removed first because the last step left a 1 there, which would have let this
    // check succeed without any write.
    applyShellMenu(blankName_, true, nullptr);
    DWORD type = 0;
    EXPECT_EQ(rawValue(HKEY_LOCAL_MACHINE, key, shellContextMenuValue, &type),
              std::vector<std::uint8_t>{1});
}

TEST_F(ShellState, ApplyingSettingsSetsRunValueAndShellMenu)
{
    SettingsBlock settings = {};
    const std::wstring key = productKeyPath(plainName_);
    struct Case {
        std::int32_t startWithWindows, shellContextMenu;
    };
    // The start option alternates 1, 0, 1, 0, so the Run value is both created and removed. The
    // menu option runs 0, 1, 1, 0, so the third case finds the switch already on and must still
    // call the installer.
    for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{1, 1}, Case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.startWithWindows) + std::to_string(c.shellContextMenu));
        settings.startWithWindows = c.startWithWindows;
        settings.shellContextMenu = c.shellContextMenu;
        int installs = 0;
        applyInstalledState(settings, plainName_, blankPath, [&] { ++installs; });
        DWORD type = 0;
        EXPECT_EQ(rawValue(HKEY_CURRENT_USER, runKey, plainName_, &type).has_value(),
                  c.startWithWindows != 0);
        // The option is 0 or 1 and the counter is new for each case, so the option's value is also
        // the expected number of calls.
        EXPECT_EQ(installs, c.shellContextMenu);
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            EXPECT_EQ(rawValue(hive, key, shellContextMenuValue, &type),
                      std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.shellContextMenu)});
    }
}

// The hand-off, with the copy in a folder of this test and a launcher that only records.
class UninstallHandoff : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<std::wstring> temp = userTemporaryFolder();
        ASSERT_TRUE(temp);
        // The name is appended directly, which relies on the temporary folder ending in a
        // backslash. The replacement lookup below returns its folder in the same form.
        folder_ = *temp + L"shellstate" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        environment_.temporaryFolder = [this] {
            return std::optional<std::wstring>(folder_ + L"\\");
        };
        // Numbers count up from 4100, so a test knows which file name each attempt uses. The
        // callbacks refer to the fixture itself, so a test can change launchResult_ after this
        // set-up.
        environment_.nextNumber = [this] { return number_++; };
        environment_.launch = [this](const std::wstring& program, const std::wstring& parameters) {
            launches_.push_back({program, parameters});
            return launchResult_;
        };
    }
    void TearDown() override
    {
        // RemoveDirectoryW only removes an empty folder, so the copies have to go first.
        for (const std::wstring& name : uninstCopiesIn(folder_))
            DeleteFileW((folder_ + L"\\" + name).c_str());
        RemoveDirectoryW(folder_.c_str());
    }

    std::wstring copyPath(std::uint32_t number) const
    {
        return folder_ + L"\\uninst" + std::to_wstring(number) + L".exe";
    }

    std::wstring folder_;
    std::uint32_t number_ = 4100;
    bool launchResult_ = true;
    std::vector<std::pair<std::wstring, std::wstring>> launches_;
    UninstallEnvironment environment_;
};

TEST_F(UninstallHandoff, CopiesTheUninstallerAndStartsItWithTheVersionKey)
{
    const std::vector<std::uint8_t> program = uninstallerResource(GetModuleHandleW(nullptr));
    ASSERT_FALSE(program.empty());
    ASSERT_TRUE(runUninstallHandoff(GetModuleHandleW(nullptr), L"Acme Upload", environment_));
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].first, copyPath(4100));
    // The parameter is the versioned product key without a hive name in front.
    EXPECT_EQ(launches_[0].second,
              L"SOFTWARE\\Quillmoth\\Sendalo\\Acme Upload\\Version_5.1.2.55");
    // Comparing with the resource shows that the copy is complete; comparing with the fixed text
    // shows that the right resource was found.
    EXPECT_EQ(readAll(copyPath(4100)), std::string(program.begin(), program.end()));
    EXPECT_EQ(readAll(copyPath(4100)), "MZ stand-in uninstaller\r\n");
}

TEST_F(UninstallHandoff, FileAlreadyAtTheNameIsNeitherOverwrittenNorStarted)
{
    {
        // The inner block closes the stream, so the content is on disk before the hand-off meets
        // the file.
        std::ofstream planted(copyPath(4100).c_str(), std::ios::binary);
        planted << "planted";
    }
    ASSERT_TRUE(runUninstallHandoff(GetModuleHandleW(nullptr), L"Acme", environment_));
    EXPECT_EQ(readAll(copyPath(4100)), "planted");
    ASSERT_EQ(launches_.size(), 1u);
    // The taken name uses up 4100 and the next attempt gets 4101.
    EXPECT_EQ(launches_[0].first, copyPath(4101));
    EXPECT_EQ(readAll(copyPath(4101)), "MZ stand-in uninstaller\r\n");
}

TEST_F(UninstallHandoff, EveryNameTakenGivesUp)
{
    // The same number every time means each attempt meets the same existing file, so the hand-off
    // must stop trying after a limited number of attempts.
    environment_.nextNumber = [] { return 7u; };
    {
        std::ofstream planted(copyPath(7).c_str(), std::ios::binary);
        planted << "planted";
    }
    EXPECT_FALSE(runUninstallHandoff(GetModuleHandleW(nullptr), L"Acme", environment_));
    EXPECT_TRUE(launches_.empty());
    EXPECT_EQ(readAll(copyPath(7)), "planted");
}

TEST_F(UninstallHandoff, CopyThatCannotBeStartedIsRemoved)
{
    launchResult_ = false;
    EXPECT_FALSE(runUninstallHandoff(GetModuleHandleW(nullptr), L"Acme", environment_));
    // A failed launch is not repeated under another name.
    EXPECT_EQ(launches_.size(), 1u);
    EXPECT_FALSE(exists(copyPath(4100)));
}

TEST_F(UninstallHandoff, ProgramWithoutTheResourceStartsNothing)
{
    // kernel32.dll is loaded in every Windows process, so the handle is valid and only the
    // resource is absent.
    EXPECT_TRUE(uninstallerResource(GetModuleHandleW(L"kernel32.dll")).empty());
    EXPECT_FALSE(runUninstallHandoff(GetModuleHandleW(L"kernel32.dll"), L"Acme", environment_));
    EXPECT_TRUE(launches_.empty());
    EXPECT_TRUE(uninstCopiesIn(folder_).empty());
}

// When the temporary folder cannot be used, nothing goes to the system folder instead.
TEST_F(UninstallHandoff, NoSystemFolderFallbackWithoutTemporaryFolder)
{
    const std::wstring system = systemFolder();
    // The system folder may already hold matching files, so the test compares its content before
    // and after instead of expecting none.
    const std::set<std::wstring> before = uninstCopiesIn(system);

    environment_.temporaryFolder = [] { return std::optional<std::wstring>(); };
    EXPECT_FALSE(runUninstallHandoff(GetModuleHandleW(nullptr), L"Acme", environment_));

    // The real lookup, with TMP and TEMP naming a folder that does not exist, or the
    // Windows and system folders (where GetTempPath ends up when nothing else is set).
    wchar_t windowsFolder[MAX_PATH] = {};
    GetWindowsDirectoryW(windowsFolder, MAX_PATH);
    const std::wstring missing = folder_ + L"\\missing";
    wchar_t savedTmp[MAX_PATH] = {};
    wchar_t savedTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
    for (const std::wstring& unusable :
         {missing, std::wstring(windowsFolder), std::wstring(windowsFolder) + L"\\", system}) {
        SCOPED_TRACE(toUtf8(unusable));
        SetEnvironmentVariableW(L"TMP", unusable.c_str());
        SetEnvironmentVariableW(L"TEMP", unusable.c_str());
        const std::optional<std::wstring> lookedUp = userTemporaryFolder();
        // Copies the recording launcher and the number source and replaces only the folder lookup,
        // so even an unwanted success would start no program.
        UninstallEnvironment real = environment_;
        real.temporaryFolder = userTemporaryFolder;
        const bool started = runUninstallHandoff(GetModuleHandleW(nullptr), L"Acme", real);
        // The variables are put back before the results are checked, so the rest of the process
        // works with its own temporary folder again.
        SetEnvironmentVariableW(L"TMP", savedTmp);
        SetEnvironmentVariableW(L"TEMP", savedTemp);

        EXPECT_EQ(lookedUp, std::nullopt);
        EXPECT_FALSE(started);
    }
    EXPECT_TRUE(launches_.empty());
    EXPECT_EQ(uninstCopiesIn(system), before);
    EXPECT_EQ(uninstCopiesIn(windowsFolder), std::set<std::wstring>());
    // The lookup must not create the folder that the variables name.
    EXPECT_FALSE(exists(missing));
    // Restored, the real lookup finds the user's folder again.
    EXPECT_TRUE(userTemporaryFolder());
}

TEST_F(UninstallHandoff, WriteRefusesEmptyProgramAndMissingFolder)
{
    EXPECT_EQ(writeUninstallerCopy({}, folder_, environment_.nextNumber), std::nullopt);
    EXPECT_EQ(writeUninstallerCopy({'M', 'Z'}, folder_ + L"\\missing", environment_.nextNumber),
              std::nullopt);
    // Neither refusal may leave a file behind.
    EXPECT_TRUE(uninstCopiesIn(folder_).empty());
    // Without a folder separator given, the copy still lands inside the folder.
    const auto copy = writeUninstallerCopy({'M', 'Z'}, folder_, environment_.nextNumber);
    ASSERT_TRUE(copy);
    EXPECT_EQ(readAll(*copy), "MZ");
    // Searching backwards from position 0 can only match at the start, so this tests the beginning
    // of the path.
    EXPECT_EQ(copy->rfind(folder_ + L"\\uninst", 0), 0u);
}

} // namespace
