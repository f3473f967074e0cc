// The installation steps driven as the wizard drives them, with answers of its own, in this
// program: it carries the stand-in Uploader as BIN 114 and unfilled regions.
#include "installation.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using installer::InstallerState;
using installer::InstallResult;

// Plays the user: the answers are set beforehand, and each call leaves a trace that the tests can
// check. Both questions go into one list, so the order in which they are asked can be compared
// too.
class ScriptedAnswers : public installer::InstallReporter {
public:
    void progressCaption(int number) override { captions.push_back(number); }
    void progress(int points) override { lastPoints = points; }
    bool continueAfterShortcutFailure(int number) override
    {
        asked.push_back(number);
        return goOn;
    }
    bool keepOldSettings() override
    {
        // This call brings no number of its own, so a fixed 31 marks the question in asked.
        asked.push_back(31);
        return keep;
    }
    bool goOn = true;
    bool keep = true;
    std::vector<int> captions;
    std::vector<int> asked;
    int lastPoints = -1;
};

std::wstring shellFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// True for directories as well as files, so a directory lying where a shortcut belongs counts too.
bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A value's bytes, or nothing at all when it is absent.
std::optional<std::string> value(HKEY hive, const std::wstring& key, const wchar_t* name)
{
    char data[2048] = {};
    DWORD size = sizeof data;
    // The bytes come back without expanding variables; for a text value the size includes the
    // terminating zero, which recorded() therefore adds. A value over 2048 bytes does not fit and
    // reads as absent.
    if (RegGetValueW(hive, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, nullptr, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::string(data, size);
}

// A text as the record holds it: UTF-16 with its terminating zero.
std::string recorded(const std::wstring& text)
{
    // An empty text becomes two zero bytes, which keeps a value recorded as empty apart from an
    // absent one.
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// Runs installations against the real shell folders and registry. Each test adjusts the choices in
// state_ before the run, and TearDown clears both the current user's and the common places.
// Writing the common folders and HKEY_LOCAL_MACHINE normally takes an elevated process.
class RunInstallationAnswers : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temporary[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temporary);
        // The process id gives two test programs running at once different names and folders.
        state_.applicationName = L"Unit Inst " + std::to_wstring(GetCurrentProcessId());
        state_.folder = std::wstring(temporary) + state_.applicationName;
        base_ = state_.baseName();
    }
    void TearDown() override
    {
        // The program goes first, because RemoveDirectoryW takes only an empty directory.
        DeleteFileW(state_.programPath().c_str());
        RemoveDirectoryW(state_.folder.c_str());
        for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY}) {
            const std::wstring link = shellFolder(csidl) + L"\\" + base_ + L".lnk";
            // The link's place may hold a shortcut or, where a test blocked it, a directory; the
            // call that does not fit simply fails.
            DeleteFileW(link.c_str());
            RemoveDirectoryW(link.c_str());
        }
        for (int csidl : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
            const std::wstring group = shellFolder(csidl) + L"\\Quillmoth Sendalo";
            DeleteFileW((group + L"\\" + base_ + L".lnk").c_str());
            // The group stays if other entries lie in it, since only an empty directory is
            // removed.
            RemoveDirectoryW(group.c_str());
        }
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            RegDeleteTreeW(hive, state_.productKey().c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, state_.uninstallEntryKey().c_str());
    }

    std::wstring desktopLink(int csidl = CSIDL_DESKTOPDIRECTORY) const
    {
        return shellFolder(csidl) + L"\\" + base_ + L".lnk";
    }

    InstallerState state_;
    std::wstring base_;
};

// The blocked desktop shortcut leads to question 20 and the stored Settings value to question 31.
// After a yes and then a no the run must still finish, with the group shortcut made and the old
// value gone.
TEST_F(RunInstallationAnswers, YesAfterAShortcutFailureGoesOnAndNoDropsTheOldSettings)
{
    // A folder where the desktop shortcut belongs: it cannot be made.
    ASSERT_TRUE(CreateDirectoryW(desktopLink().c_str(), nullptr));
    const std::wstring version = state_.versionKey();
    const BYTE saved[] = {1, 2, 3};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, version.c_str(), L"Settings", REG_BINARY, saved,
                              sizeof saved),
              ERROR_SUCCESS);
    state_.shellContextMenu = false;
    ScriptedAnswers answers;
    answers.keep = false;

    ASSERT_EQ(installer::runInstallation(GetModuleHandleW(nullptr), {}, state_, answers),
              InstallResult::finished);
    EXPECT_EQ(answers.asked, (std::vector<int>{20, 31}));
    EXPECT_EQ(answers.captions, (std::vector<int>{25, 26}));
    EXPECT_EQ(answers.lastPoints, 100);
    EXPECT_TRUE(exists(state_.programPath()));
    EXPECT_FALSE(value(HKEY_CURRENT_USER, version, L"Settings").has_value());
    // No desktop shortcut is recorded; the group's is.
    EXPECT_EQ(value(HKEY_CURRENT_USER, version, L"LnkDesktop"), recorded(L""));
    const std::wstring groupLink =
        shellFolder(CSIDL_PROGRAMS) + L"\\Quillmoth Sendalo\\" + base_ + L".lnk";
    EXPECT_TRUE(exists(groupLink));
    EXPECT_EQ(value(HKEY_CURRENT_USER, version, L"LnkStartMenu"), recorded(groupLink));
    // The menu was not chosen: off in both hives.
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        EXPECT_EQ(value(hive, state_.productKey(), L"ShellContextMenu"), std::string(1, '\0'));
    EXPECT_FALSE(value(HKEY_LOCAL_MACHINE, version, L"AllUser").has_value());
}

// With allUsers set, the shortcut belongs on the common desktop and not on the user's own, yet its
// path is still recorded under HKEY_CURRENT_USER.
TEST_F(RunInstallationAnswers, AllUsersPutsTheShortcutOnTheCommonDesktopAndMarksTheMachine)
{
    state_.allUsers = true;
    state_.programGroup = false;
    const std::wstring version = state_.versionKey();
    const BYTE saved[] = {9};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, version.c_str(), L"Settings", REG_BINARY, saved,
                              sizeof saved),
              ERROR_SUCCESS);
    ScriptedAnswers answers; // keeps the settings
    ASSERT_EQ(installer::runInstallation(GetModuleHandleW(nullptr), {}, state_, answers),
              InstallResult::finished);
    EXPECT_TRUE(exists(desktopLink(CSIDL_COMMON_DESKTOPDIRECTORY)));
    EXPECT_FALSE(exists(desktopLink()));
    EXPECT_EQ(value(HKEY_CURRENT_USER, version, L"LnkDesktop"),
              recorded(desktopLink(CSIDL_COMMON_DESKTOPDIRECTORY)));
    // Without a program group the value is still written, as an empty text.
    EXPECT_EQ(value(HKEY_CURRENT_USER, version, L"LnkStartMenu"), recorded(L""));
    EXPECT_TRUE(value(HKEY_CURRENT_USER, version, L"Settings").has_value());
    // The comparison covers the length too, so a four-byte number 1 would not match.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, version, L"AllUser"), std::string(1, '\1'));
}

// Declining after the failed shortcut must undo what was already done: the program file, its
// folder and the product key.
TEST_F(RunInstallationAnswers, NoAfterAShortcutFailureTakesEverythingBack)
{
    ASSERT_TRUE(CreateDirectoryW(desktopLink().c_str(), nullptr));
    ScriptedAnswers answers;
    answers.goOn = false;
    EXPECT_EQ(installer::runInstallation(GetModuleHandleW(nullptr), {}, state_, answers),
              InstallResult::shortcutDeclined);
    // Only 20 is expected, as the run ends without asking about old settings.
    EXPECT_EQ(answers.asked, std::vector<int>{20});
    EXPECT_FALSE(exists(state_.programPath()));
    EXPECT_FALSE(exists(state_.folder));
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, state_.productKey().c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
}

} // namespace
