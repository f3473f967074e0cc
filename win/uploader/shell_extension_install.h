// Installing the context-menu library that the Uploader carries as resource BIN 139: it
// goes to the system folder once and is registered at every apply with the shell menu on.
// Its counterpart for applyShellMenu's `installExtension`.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

inline constexpr WORD shellExtensionResourceId = 139;
inline constexpr wchar_t shellExtensionFileName[] = L"UploaderShellFTP.dll";

// The Windows system folder, a backslash and the library's file name; nothing when the
// folder cannot be found.
std::optional<std::wstring> shellExtensionPath();

// The library as `program` carries it (BIN 139, neutral); nothing when it carries none.
struct CarriedLibrary {
    const std::uint8_t* bytes = nullptr;
    DWORD size = 0;
};
std::optional<CarriedLibrary> carriedShellExtension(HMODULE program);

// Writes the whole library file, created with `disposition` (CREATE_NEW never replaces a
// file, CREATE_ALWAYS does); a file that could not be written whole is removed.
bool writeLibraryFile(const std::wstring& path, const CarriedLibrary& library, DWORD disposition);

// Calls the loaded library's DllRegisterServer or DllUnregisterServer; false when it has
// none or the call fails.
bool callServerEntry(HMODULE library, const char* entry);

enum class ShellExtensionInstall {
    registered,    // loaded (as found or as written) and DllRegisterServer called
    notLoadable,   // a file is there but does not load: it is left as it is
    noResource,    // nothing to write: the program carries no library
    notWritten,    // the file could not be created or written
    noRegistration // loaded, but it has no DllRegisterServer or that failed
};

// A library already at `libraryPath` is registered as it is (an uploader never replaces
// it; the installer does). Otherwise resource BIN 139 of `program` is written there, the
// file created only when none exists, then loaded and registered.
ShellExtensionInstall installShellExtension(HMODULE program, const std::wstring& libraryPath);
