// The context-menu library as the installation replaces it: this program carries the real
// Uploader (with the library as its BIN 139) as BIN 114, as the installer does.
#include "installation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the presence of this key is tested. The path of the library stored in it is never read
// here.
constexpr wchar_t classKey[] = L"CLSID\\{CBEA91A1-EDAA-480b-9836-8C26AA67769A}\\InprocServer32";
constexpr wchar_t productRoot[] = L"SOFTWARE\\Quillmoth\\Sendalo";

// Answers yes to both questions and drops the progress reports, so the three installations below
// run through without a user.
class AnswerYes : public installer::InstallReporter {
public:
    void progressCaption(int) override {}
    void progress(int) override {}
    bool continueAfterShortcutFailure(int) override { return true; }
    bool keepOldSettings() override { return true; }
};

// Every failure to open the key counts as not registered, not just a missing key.
bool registered()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Gives the raw bytes of the value, so a stored zero comes back as a string of one 0 byte and can
// be told from "absent". A value of another type or longer than 8 bytes also gives "absent",
// because RegGetValueW then fails.
std::string flag(HKEY hive, const std::wstring& key)
{
    char data[8] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(hive, key.c_str(), L"ShellContextMenu", RRF_RT_REG_BINARY, nullptr, data,
                     &size) != ERROR_SUCCESS)
        return "absent";
    return std::string(data, size);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> fileBytes(const std::wstring& path)
{
    std::vector<std::uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

// Maps the program as data, so none of its code runs, and copies BIN 139 out of it. The copy must
// be made before FreeLibrary, because LockResource points into the mapping. A missing program or
// resource gives an empty vector.
std::vector<std::uint8_t> libraryOf(const std::wstring& program)
{
    std::vector<std::uint8_t> bytes;
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(139), L"BIN") : nullptr;
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    if (const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr))
        bytes.assign(data, data + SizeofResource(module, found));
    if (module)
        FreeLibrary(module);
    return bytes;
}

// Three installations run on the same state, and their order matters: the second must undo the
// registration the first one made, and the third must make it again. The process id in the names
// keeps the keys and the folder apart from those of another run.
TEST(InstallationShellMenu, TheReplacedLibraryIsRegisteredWhileAnyProductWantsTheMenu)
{
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    installer::InstallerState state;
    state.applicationName = L"Menu Off " + pid;
    state.folder = std::wstring(temporary) + state.applicationName;
    state.desktopShortcut = false;
    state.programGroup = false;
    state.shellContextMenu = false;
    // A sibling key below the product root, with its one-byte flag set to 1, is enough to stand
    // for another installed product.
    const std::wstring other = std::wstring(productRoot) + L"\\Menu On " + pid;
    const BYTE on = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, other.c_str(), L"ShellContextMenu", REG_BINARY,
                              &on, 1),
              ERROR_SUCCESS);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring library = std::wstring(system) + L"\\UploaderShellFTP.dll";
    const HMODULE self = GetModuleHandleW(nullptr);
    AnswerYes answers;

    // Another installed uploader has the menu on: the new library is registered for it,
    // though this one's menu is off.
    ASSERT_EQ(installer::runInstallation(self, {}, state, answers), installer::InstallResult::finished);
    // The expected bytes come from the program just installed. They must not be empty, or an
    // unreadable library, which also reads as empty, would compare equal.
    const std::vector<std::uint8_t> carried = libraryOf(state.programPath());
    ASSERT_FALSE(carried.empty());
    EXPECT_TRUE(fileBytes(library) == carried);
    EXPECT_TRUE(registered());
    // The flag is written as 0 in both hives, not left out: "absent" would fail here.
    EXPECT_EQ(flag(HKEY_LOCAL_MACHINE, state.productKey()), std::string(1, '\0'));
    EXPECT_EQ(flag(HKEY_CURRENT_USER, state.productKey()), std::string(1, '\0'));

    // Nobody wants it: the old library is unregistered and the new one left so.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, other.c_str());
    ASSERT_EQ(installer::runInstallation(self, {}, state, answers), installer::InstallResult::finished);
    EXPECT_TRUE(fileBytes(library) == carried);
    EXPECT_FALSE(registered()) << "another product in this prefix may want the menu";

    // This one wants it.
    state.shellContextMenu = true;
    ASSERT_EQ(installer::runInstallation(self, {}, state, answers), installer::InstallResult::finished);
    EXPECT_TRUE(registered());
    EXPECT_EQ(flag(HKEY_LOCAL_MACHINE, state.productKey()), std::string(1, '\1'));

    // The file goes first, because RemoveDirectoryW removes only an empty folder.
    DeleteFileW(state.programPath().c_str());
    RemoveDirectoryW(state.folder.c_str());
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        RegDeleteTreeW(hive, state.productKey().c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, state.uninstallEntryKey().c_str());
}

} // namespace
