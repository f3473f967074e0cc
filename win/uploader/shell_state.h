// What an installed Uploader keeps in the registry (its run path, the Run value, the
// shell-menu switch) and the hand-off to the uninstaller it carries as a resource.
// Registry writes report nothing on failure: a locked-down machine must not stop a start.
#pragma once

#include "settings_block.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr wchar_t productRootKey[] = L"SOFTWARE\\Quillmoth\\Sendalo";
inline constexpr wchar_t runKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t appRunPathValue[] = L"AppRunPath";
inline constexpr wchar_t shellContextMenuValue[] = L"ShellContextMenu";
// The resource (type "BIN", neutral) that holds the uninstaller program.
inline constexpr WORD uninstallerResourceId = 199;
// Readers of AppRunPath take at most this many bytes; anything longer is refused.
inline constexpr DWORD appRunPathMaxBytes = 2046;

// product root, a backslash, the program base name.
std::wstring productKeyPath(const std::wstring& baseName);

// A path in double quotes, so a command line with blanks in it names one program.
std::wstring quotedPath(const std::wstring& path);

// The file exists and opens for reading while others may read, write or delete it: an
// installed program found through the registry is there to be started or removed.
bool canOpenForReading(const std::wstring& path);

// At every start of the main session: "AppRunPath" (binary, UTF-16 with its zero) under
// the product key, machine hive first, then the current user's.
void writeAppRunPath(const std::wstring& baseName, const std::wstring& programPath);

// "AppRunPath" under the product key of `hive`, as the shell menu reads it: REG_SZ or
// REG_BINARY only, into a zeroed buffer with a forced terminator (an odd last byte is
// dropped). A missing, empty, differently typed or longer value gives nothing.
std::optional<std::wstring> readAppRunPath(HKEY hive, const std::wstring& baseName);

// Start with Windows: on writes the Run value of the current user (named by the base name,
// the program path in quotes); off deletes it.
void applyStartWithWindows(const std::wstring& baseName, const std::wstring& programPath,
                           bool on);

// Shell menu: on first calls `installExtension` (the context-menu library installed and
// registered; may be empty), then writes "ShellContextMenu" = 1; off writes 0 and leaves
// the extension registered, since other uploaders may still use it. Machine hive first,
// then the current user's.
void applyShellMenu(const std::wstring& baseName, bool on,
                    const std::function<void()>& installExtension);

// The registry part of applying settings: the Run value and the shell menu.
void applyInstalledState(const SettingsBlock& settings, const std::wstring& baseName,
                         const std::wstring& programPath,
                         const std::function<void()>& installExtension);

// Starts a program with parameters; true when it was started. Tests pass their own.
using ProgramLauncher =
    std::function<bool(const std::wstring& program, const std::wstring& parameters)>;
// The shell's default verb, shown normally, not waited for.
bool shellLaunch(const std::wstring& program, const std::wstring& parameters);

// The user's temporary folder (with its trailing backslash) when it exists as a folder;
// nothing otherwise, and nothing when it is the Windows or system folder (GetTempPath's
// own last resort). There is deliberately no fallback to a shared system folder.
std::optional<std::wstring> userTemporaryFolder();

// The bytes of resource BIN 199 of `module`; empty when it has none.
std::vector<std::uint8_t> uninstallerResource(HMODULE module);

// Writes `program` to `folder` + "uninst" + number + ".exe", created only when no file has
// that name (another number is tried then, up to 16); a file that cannot be written
// completely is removed. Returns its path, or nothing for empty bytes or no file.
std::optional<std::wstring> writeUninstallerCopy(const std::vector<std::uint8_t>& program,
                                                 const std::wstring& folder,
                                                 const std::function<std::uint32_t()>& nextNumber);

// What "-u" injects: where the copy may go, the numbers of its name, how it is started.
struct UninstallEnvironment {
    std::function<std::optional<std::wstring>()> temporaryFolder = userTemporaryFolder;
    std::function<std::uint32_t()> nextNumber;    // empty: from the clock and process id
    ProgramLauncher launch = shellLaunch;
};

// The "-u" hand-off: the uninstaller of `module` copied to the temporary folder and started
// with the version key as its only parameter (the uninstaller takes the rest of its command
// line as the key, so blanks in the base name need no quotes). True when it was started; a
// copy that could not be started is removed again.
bool runUninstallHandoff(HMODULE module, const std::wstring& baseName,
                         const UninstallEnvironment& environment = {});
