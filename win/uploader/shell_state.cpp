/*
 * Writes the program's registry values under the machine and user hives, reads its run path back,
 * and starts an embedded uninstaller from a temporary copy. The registry writers share setValue,
 * which drops errors, so a refused machine hive does not keep the user hive from being written.
 * runUninstallHandoff is a chain in fixed order: resource bytes, folder, copy, launch; the first
 * step that fails ends it with false, and a copy that did not start is deleted. The folder, the
 * number in the file name and the launcher come in as functions, so callers can replace them.
 */
#include "shell_state.h"

#include <shellapi.h>

namespace {

// Writes one value under `keyPath` of `hive`; failures are ignored by design.
void setValue(HKEY hive, const std::wstring& keyPath, const wchar_t* name, DWORD type,
              const void* data, DWORD size)
{
    HKEY key = nullptr;
    // Opens the key or creates it with missing parents, asking only for the right to set values.
    // Without rights on the hive this fails and nothing is written.
    if (RegCreateKeyExW(hive, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

// A folder path without its trailing separators, for comparing folders.
std::wstring withoutTrailingSeparator(std::wstring path)
{
    // The limit of 3 keeps a drive root whole: "C:\Temp\" becomes "C:\Temp", but "C:\" stays,
    // since "C:" alone would mean the current folder of that drive.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

bool sameFolder(const std::wstring& a, const std::wstring& b)
{
    // Ordinal comparison with case ignored (the TRUE), so the result does not depend on the user's
    // language. The -1 lengths mean that both strings end at their zero.
    return CompareStringOrdinal(withoutTrailingSeparator(a).c_str(), -1,
                                withoutTrailingSeparator(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::uint32_t clockNumber()
{
    static std::uint32_t step = 0;
    // The step makes repeated calls differ even within one clock tick: the first is mixed with
    // 7919, the second with 15838. The retry loop in writeUninstallerCopy depends on this to get a
    // new name after a collision.
    return static_cast<std::uint32_t>(GetTickCount64()) ^ (GetCurrentProcessId() << 16) ^
           (++step * 7919u);
}

} // namespace

std::wstring productKeyPath(const std::wstring& baseName)
{
    return std::wstring(productRootKey) + L"\\" + baseName;
}

std::wstring quotedPath(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

void writeAppRunPath(const std::wstring& baseName, const std::wstring& programPath)
{
    const std::wstring key = productKeyPath(baseName);
    // The size is in bytes and includes the terminator: a path of 20 characters gives (20 + 1) * 2
    // = 42.
    const DWORD size = static_cast<DWORD>((programPath.size() + 1) * sizeof(wchar_t));
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        setValue(hive, key, appRunPathValue, REG_BINARY, programPath.c_str(), size);
}

bool canOpenForReading(const std::wstring& path)
{
    // All three share flags are given, so a program that is running or open elsewhere is not
    // refused merely because this call would share less.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::optional<std::wstring> readAppRunPath(HKEY hive, const std::wstring& baseName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, productKeyPath(baseName).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // One slot more than is read, so the terminator always has a place.
    wchar_t buffer[appRunPathMaxBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = REG_NONE;
    DWORD size = appRunPathMaxBytes;
    const LSTATUS status = RegQueryValueExW(key, appRunPathValue, nullptr, &type,
                                            reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // A longer value leaves the buffer undefined, and a cut path names another file.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_BINARY) ||
        size > appRunPathMaxBytes)
        return std::nullopt;
    // The index is in characters: the full 2046 bytes put the zero at 1023, the last of 1024
    // slots, and 7 bytes put it at 3, over the half character.
    buffer[size / sizeof(wchar_t)] = L'\0';
    // Built up to the first zero, so a stored terminator and anything after it do not become part
    // of the path.
    std::wstring path(buffer);
    if (path.empty())
        return std::nullopt;
    return path;
}

void applyStartWithWindows(const std::wstring& baseName, const std::wstring& programPath,
                           bool on)
{
    if (on) {
        // Quoted: an unquoted path with blanks lets Windows start "C:\Program.exe" instead.
        const std::wstring text = quotedPath(programPath);
        setValue(HKEY_CURRENT_USER, runKey, baseName.c_str(), REG_SZ, text.c_str(),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    // A value that is not there makes this fail without effect, so switching off twice is
    // harmless.
    RegDeleteValueW(key, baseName.c_str());
    RegCloseKey(key);
}

void applyShellMenu(const std::wstring& baseName, bool on,
                    const std::function<void()>& installExtension)
{
    // Runs before the switch is written. The callback returns nothing, so the flag is set to 1
    // even when the installation did not succeed.
    if (on && installExtension)
        installExtension();
    const BYTE flag = on ? 1 : 0;
    const std::wstring key = productKeyPath(baseName);
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        setValue(hive, key, shellContextMenuValue, REG_BINARY, &flag, 1);
}

void applyInstalledState(const SettingsBlock& settings, const std::wstring& baseName,
                         const std::wstring& programPath,
                         const std::function<void()>& installExtension)
{
    applyStartWithWindows(baseName, programPath, settings.startWithWindows != 0);
    applyShellMenu(baseName, settings.shellContextMenu != 0, installExtension);
}

bool shellLaunch(const std::wstring& program, const std::wstring& parameters)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // The call finishes the launch before it returns, which matters when the calling thread has no
    // message loop or ends soon afterwards.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = nullptr; // the default verb
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

std::optional<std::wstring> userTemporaryFolder()
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    // GetTempPathW does not check that the folder exists, so this is done here; a plain file of
    // that name is refused too.
    const DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    // GetTempPath itself answers with the Windows folder when no variable names one.
    wchar_t windows[MAX_PATH] = {};
    wchar_t system[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    GetSystemDirectoryW(system, MAX_PATH);
    // GetTempPathW ends its answer with a backslash and the other two calls normally do not, so
    // "C:\Windows\" and "C:\Windows" must count as the same folder.
    if (sameFolder(folder, windows) || sameFolder(folder, system))
        return std::nullopt;
    std::wstring path(folder, length);
    if (path.back() != L'\\')
        path += L'\\';
    return path;
}

std::vector<std::uint8_t> uninstallerResource(HMODULE module)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(uninstallerResourceId), L"BIN");
    if (!found)
        return {};
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (!data || size == 0)
        return {};
    // Copies the bytes, so the result stays valid whatever happens to the module later.
    return {data, data + size};
}

std::optional<std::wstring> writeUninstallerCopy(const std::vector<std::uint8_t>& program,
                                                 const std::wstring& folder,
                                                 const std::function<std::uint32_t()>& nextNumber)
{
    if (program.empty() || folder.empty())
        return std::nullopt;
    std::wstring prefix = folder;
    if (prefix.back() != L'\\' && prefix.back() != L'/')
        prefix += L'\\';
    prefix += L"uninst";
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint32_t number = nextNumber ? nextNumber() : clockNumber();
        const std::wstring path = prefix + std::to_wstring(number) + L".exe";
        // CREATE_NEW: a file someone placed at the name is never taken over or replaced.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Only a taken name is worth another number. Other errors, such as a missing folder or
            // denied access, would meet the next name as well, so they end the loop at once.
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            return std::nullopt;
        }
        DWORD written = 0;
        const bool complete = WriteFile(file, program.data(), static_cast<DWORD>(program.size()),
                                        &written, nullptr) &&
                              written == program.size();
        // A failed close counts as a failed write. It also has to come before the delete, because
        // the handle shares nothing.
        const bool closed = CloseHandle(file) != FALSE;
        if (complete && closed)
            return path;
        DeleteFileW(path.c_str());
        return std::nullopt;
    }
    return std::nullopt;
}

bool runUninstallHandoff(HMODULE module, const std::wstring& baseName,
                         const UninstallEnvironment& environment)
{
    const std::vector<std::uint8_t> program = uninstallerResource(module);
    if (program.empty())
        return false;
    const std::optional<std::wstring> folder =
        environment.temporaryFolder ? environment.temporaryFolder() : std::nullopt;
    if (!folder)
        return false;
    const std::optional<std::wstring> copy =
        writeUninstallerCopy(program, *folder, environment.nextNumber);
    if (!copy)
        return false;
    // On success the copy stays on disk, since the started program runs from it. An empty launch
    // function is treated like a failed start.
    if (environment.launch && environment.launch(*copy, settingsKeyPath(baseName)))
        return true;
    DeleteFileW(copy->c_str());
    return false;
}
