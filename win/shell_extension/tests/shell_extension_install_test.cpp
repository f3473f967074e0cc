// The Uploader's side: writing the library it carries as BIN 139 (linked into this test
// program) to a folder that stands in for the system folder, and registering it.
#include "shell_extension_ids.h"
#include "test_support.h"

#include "shell_extension_install.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace test_support;

std::vector<std::uint8_t> carriedLibrary()
{
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(shellExtensionResourceId), L"BIN");
    if (!found)
        return {};
    const auto* bytes =
        static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
    return {bytes, bytes + SizeofResource(nullptr, found)};
}

void writeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::wstring> registeredServer()
{
    return textValue(HKEY_CLASSES_ROOT,
                     std::wstring(L"CLSID\\") + shell_extension::classIdText +
                         L"\\InprocServer32",
                     nullptr);
}

class ShellExtensionInstallation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registerLibrary("DllUnregisterServer"), S_OK);
        folder_ = temporaryFolder() + L"sendalo system folder " +
                  std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        library_ = folder_ + L"\\" + shellExtensionFileName;
        DeleteFileW(library_.c_str());
    }

    void TearDown() override
    {
        // The copy is unregistered before it goes; the build's library serves the others.
        if (HMODULE copy = LoadLibraryW(library_.c_str())) {
            auto unregister = reinterpret_cast<HRESULT(WINAPI*)()>(
                reinterpret_cast<void*>(GetProcAddress(copy, "DllUnregisterServer")));
            if (unregister)
                unregister();
            FreeLibrary(copy);
        }
        DeleteFileW(library_.c_str());
        RemoveDirectoryW(folder_.c_str());
        registerLibrary("DllRegisterServer");
    }

    std::wstring folder_;
    std::wstring library_;
};

TEST_F(ShellExtensionInstallation, CarriedLibraryIsWrittenOnceAndRegisteredFromThere)
{
    const std::vector<std::uint8_t> carried = carriedLibrary();
    ASSERT_FALSE(carried.empty());
    EXPECT_EQ(installShellExtension(GetModuleHandleW(nullptr), library_),
              ShellExtensionInstall::registered);
    EXPECT_TRUE(fileBytes(library_) == carried);
    EXPECT_EQ(registeredServer(), std::optional<std::wstring>(library_));

    // At the next apply the library found there is registered again, not rewritten: an
    // older copy (marked by bytes after its image) stays.
    ASSERT_EQ(registerLibrary("DllUnregisterServer"), S_OK);
    std::vector<std::uint8_t> older = carried;
    for (char c : std::string("older copy"))
        older.push_back(static_cast<std::uint8_t>(c));
    writeFile(library_, older);
    EXPECT_EQ(installShellExtension(GetModuleHandleW(nullptr), library_),
              ShellExtensionInstall::registered);
    EXPECT_TRUE(fileBytes(library_) == older);
    EXPECT_EQ(registeredServer(), std::optional<std::wstring>(library_));
}

TEST_F(ShellExtensionInstallation, UnloadableFileOrMissingResourceChangesNothing)
{
    // A file that is no library is neither replaced nor registered.
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'd', 'l', 'l'};
    writeFile(library_, junk);
    EXPECT_EQ(installShellExtension(GetModuleHandleW(nullptr), library_),
              ShellExtensionInstall::notLoadable);
    EXPECT_TRUE(fileBytes(library_) == junk);
    EXPECT_EQ(registeredServer(), std::nullopt);

    // A program without the resource writes no file.
    DeleteFileW(library_.c_str());
    EXPECT_EQ(installShellExtension(GetModuleHandleW(L"kernel32.dll"), library_),
              ShellExtensionInstall::noResource);
    EXPECT_EQ(GetFileAttributesW(library_.c_str()), INVALID_FILE_ATTRIBUTES);

    // A folder that does not exist: nothing can be written.
    const std::wstring nowhere = folder_ + L"\\missing\\" + shellExtensionFileName;
    EXPECT_EQ(installShellExtension(GetModuleHandleW(nullptr), nowhere),
              ShellExtensionInstall::notWritten);
    EXPECT_EQ(registeredServer(), std::nullopt);
}

TEST(ShellExtensionPath, SystemFolderAndFileName)
{
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(shellExtensionPath(),
              std::optional<std::wstring>(std::wstring(system) + L"\\UploaderShellFTP.dll"));
}

} // namespace
