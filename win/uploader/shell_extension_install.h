// Installing the context-menu library that the Uploader carries as resource BIN 139: it
// goes to the system folder once and is registered at every apply with the shell menu on.
// Its counterpart for applyShellMenu's `installExtension`.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

inline constexpr WORD shellExtensionResourceId = 139;
inline constexpr wchar_t shellExtensionFileName[] = L"UploaderShellFTP.dll";

// The Windows system folder, a backslash and the library's file name; nothing when the
// folder cannot be found.
std::optional<std::wstring> shellExtensionPath();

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
