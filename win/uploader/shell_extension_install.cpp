#include "shell_extension_install.h"

#include <cstdint>

namespace {

ShellExtensionInstall registerLibrary(HMODULE library)
{
    using RegisterServer = HRESULT(WINAPI*)();
    auto registerServer = reinterpret_cast<RegisterServer>(
        reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    const bool done = registerServer != nullptr && SUCCEEDED(registerServer());
    FreeLibrary(library);
    return done ? ShellExtensionInstall::registered : ShellExtensionInstall::noRegistration;
}

// Creates the file only when none exists, so a library another uploader or the installer
// put there is never overwritten; a file that could not be written whole is removed.
bool writeNewFile(const std::wstring& path, const std::uint8_t* bytes, DWORD size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool complete = WriteFile(file, bytes, size, &written, nullptr) && written == size;
    CloseHandle(file);
    if (!complete)
        DeleteFileW(path.c_str());
    return complete;
}

} // namespace

std::optional<std::wstring> shellExtensionPath()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return std::wstring(folder, length) + L"\\" + shellExtensionFileName;
}

ShellExtensionInstall installShellExtension(HMODULE program, const std::wstring& libraryPath)
{
    if (HMODULE library = LoadLibraryW(libraryPath.c_str()))
        return registerLibrary(library);
    if (GetFileAttributesW(libraryPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        return ShellExtensionInstall::notLoadable;

    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(shellExtensionResourceId), L"BIN");
    const DWORD size = found ? SizeofResource(program, found) : 0;
    HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (bytes == nullptr || size == 0)
        return ShellExtensionInstall::noResource;
    if (!writeNewFile(libraryPath, bytes, size))
        return ShellExtensionInstall::notWritten;
    HMODULE library = LoadLibraryW(libraryPath.c_str());
    return library ? registerLibrary(library) : ShellExtensionInstall::notLoadable;
}
