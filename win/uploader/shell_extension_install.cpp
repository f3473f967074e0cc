/*
 * Puts a DLL embedded in a program module on disk if needed, loads it and has it register itself.
 * installShellExtension tries the file at the target path first; only when that does not load and
 * no attributes can be read there does it fetch the resource bytes, write them and load the
 * result. Both ways end in registerLibrary, which also releases the module. The bytes travel as a
 * view into the carrying module, so that module must stay loaded until the write is over.
 */
#include "shell_extension_install.h"

#include <cstdint>

namespace {

ShellExtensionInstall registerLibrary(HMODULE library)
{
    // The result is stored before FreeLibrary because the called code lives in the library and
    // must not be unloaded while it runs.
    const bool done = callServerEntry(library, "DllRegisterServer");
    FreeLibrary(library);
    return done ? ShellExtensionInstall::registered : ShellExtensionInstall::noRegistration;
}

} // namespace

std::optional<CarriedLibrary> carriedShellExtension(HMODULE program)
{
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(shellExtensionResourceId), L"BIN");
    const DWORD size = found ? SizeofResource(program, found) : 0;
    HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (bytes == nullptr || size == 0)
        return std::nullopt;
    return CarriedLibrary{bytes, size};
}

bool writeLibraryFile(const std::wstring& path, const CarriedLibrary& library, DWORD disposition)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool complete =
        WriteFile(file, library.bytes, library.size, &written, nullptr) && written == library.size;
    // Closed before any delete: the file was opened with share mode 0, so DeleteFileW would fail
    // while this handle is open.
    CloseHandle(file);
    if (!complete)
        DeleteFileW(path.c_str());
    return complete;
}

bool callServerEntry(HMODULE library, const char* entry)
{
    using ServerEntry = HRESULT(WINAPI*)();
    auto call = reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(library, entry)));
    return call != nullptr && SUCCEEDED(call());
}

std::optional<std::wstring> shellExtensionPath()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // When the buffer is too small, the call returns the size it needs and no usable path, hence
    // the upper check.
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

    const std::optional<CarriedLibrary> carried = carriedShellExtension(program);
    if (!carried)
        return ShellExtensionInstall::noResource;
    // Created only when none exists, so a library another uploader or the installer put
    // there is never overwritten.
    if (!writeLibraryFile(libraryPath, *carried, CREATE_NEW))
        return ShellExtensionInstall::notWritten;
    HMODULE library = LoadLibraryW(libraryPath.c_str());
    return library ? registerLibrary(library) : ShellExtensionInstall::notLoadable;
}
