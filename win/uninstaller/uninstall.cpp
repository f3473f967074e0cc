/*
 * Removes one installation that is named by a registry key. The key's form is checked first, its
 * record is read into memory, and only then are files, folders, shortcuts and registry keys
 * deleted. The record has to be read before the keys go, because the later steps take their paths
 * from it. The program file is deleted first, since it is the only deletion whose failure can end
 * the run; failures after it are passed over. The shell extension comes last, when the key walk
 * has shown whether the product root still exists.
 */
#include "uninstall.h"

#include "settings_block.h"
#include "shell_extension_install.h"
#include "shell_state.h"

#include <objbase.h>

#include <cwctype>

namespace {

constexpr wchar_t versionKeyName[] = L"Version_5.1.2.55";
constexpr wchar_t uninstallListKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t topmostKey[] = L"SOFTWARE\\Quillmoth";
// Counted in characters, with a stored terminator included. A longer value makes the query fail,
// so it is treated as missing and never used cut short.
constexpr std::size_t maxRecordText = 1024;

bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    // Ordinal comparison does not depend on the user's locale, so the same paths and keys match on
    // every system.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool endsWithIgnoringCase(const std::wstring& text, const std::wstring& tail)
{
    // The length test must come first: without it the subtraction would wrap around for a text
    // shorter than the tail.
    return text.size() >= tail.size() &&
           equalsIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

std::optional<std::wstring> readText(HKEY key, const wchar_t* name)
{
    wchar_t buffer[maxRecordText + 1] = {};
    DWORD type = 0;
    DWORD size = maxRecordText * sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_BINARY && type != REG_SZ)
        return std::nullopt;
    // The size comes back in bytes, so it is halved, and an odd last byte of a binary value is
    // dropped. Stored text may or may not include its terminator, so it is cut at the first null
    // character.
    std::wstring text(buffer, size / sizeof(wchar_t));
    if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos)
        text.resize(end);
    return text;
}

std::wstring parentOf(const std::wstring& path)
{
    // "C:\A\B" gives "C:\A". A path without a separator gives an empty string, which callers take
    // as having no parent.
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring withoutTrailingSlashes(std::wstring path)
{
    // Stopping at three characters keeps the slash of a drive root: "C:\App\\" becomes "C:\App",
    // but "C:\" stays as it is.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

bool isDigits(const std::wstring& text)
{
    if (text.empty())
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

bool fileExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool uploaderRunning(const std::wstring& baseName)
{
    const std::wstring name = L"MutextFTP2-" + baseName + L"-MutexFTP2";
    // The handle is closed at once, because holding it would keep the mutex alive and make the
    // next check report a program that has already ended.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex) {
        CloseHandle(mutex);
        return true;
    }
    // A mutex we may not open still exists.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

// Only shortcut files are deleted through the record: a value pointing elsewhere is ignored.
void deleteShortcut(const std::optional<std::wstring>& path)
{
    if (path && endsWithIgnoringCase(*path, L".lnk"))
        DeleteFileW(path->c_str());
}

void removeShellExtension(const std::wstring& folder)
{
    std::wstring path;
    if (folder.empty()) {
        const std::optional<std::wstring> systemPath = shellExtensionPath();
        if (!systemPath)
            return;
        path = *systemPath;
    } else {
        path = withoutTrailingSlashes(folder) + L"\\" + shellExtensionFileName;
    }
    // The library's unregister function may need COM. A result of S_FALSE also counts as success
    // and must be balanced, hence the SUCCEEDED test before CoUninitialize.
    const HRESULT com = CoInitialize(nullptr);
    // Unregistering runs code inside the library, so it has to happen before the file is deleted.
    // If the library cannot be loaded, the deletion is still tried.
    if (HMODULE library = LoadLibraryW(path.c_str())) {
        using Unregister = HRESULT(STDAPICALLTYPE*)();
        if (auto unregister = reinterpret_cast<Unregister>(
                reinterpret_cast<void*>(GetProcAddress(library, "DllUnregisterServer"))))
            unregister();
        // A loaded library's file cannot be deleted, so it is released first.
        FreeLibrary(library);
    }
    DeleteFileW(path.c_str());
    if (SUCCEEDED(com))
        CoUninitialize();
}

} // namespace

std::optional<std::wstring> productNameOfVersionKey(const std::wstring& versionKey)
{
    const std::wstring root = std::wstring(productRootKey) + L"\\";
    const std::wstring tail = std::wstring(L"\\") + versionKeyName;
    // Demands at least one character between root and tail, which also keeps the two from
    // overlapping and the length computed below from wrapping.
    if (versionKey.size() <= root.size() + tail.size())
        return std::nullopt;
    if (!equalsIgnoringCase(versionKey.substr(0, root.size()), root) ||
        !endsWithIgnoringCase(versionKey, tail))
        return std::nullopt;
    const std::wstring name =
        versionKey.substr(root.size(), versionKey.size() - root.size() - tail.size());
    // One key name: no separator, and not a name the registry would read as a step.
    if (name.find_first_of(L"\\/") != std::wstring::npos || name == L"." || name == L"..")
        return std::nullopt;
    if (name.find_first_not_of(L" ") == std::wstring::npos)
        return std::nullopt;
    return name;
}

std::wstring uninstallShortName(const std::wstring& appName)
{
    // "Foo Bar" gives "Foo". Without a blank the whole name is kept, and a name that starts with a
    // blank gives "Uploader".
    const std::wstring shortName = appName.substr(0, appName.find(L' '));
    return shortName.empty() ? L"Uploader" : shortName;
}

UninstallerCommandLine parseUninstallerCommandLine(const std::wstring& commandLine)
{
    std::size_t at = 0;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        // An unclosed quote swallows the whole line, which leaves the version key empty.
        at = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        while (at < commandLine.size() && !std::iswspace(commandLine[at]))
            ++at;
    }
    auto skipBlanks = [&] {
        while (at < commandLine.size() && std::iswspace(commandLine[at]))
            ++at;
    };
    skipBlanks();
    UninstallerCommandLine result;
    // The switch must stand alone: "/S key" is silent, while "/Software" is left untouched as the
    // start of the key.
    if (commandLine.size() - at >= 2 && commandLine[at] == L'/' &&
        (commandLine[at + 1] == L'S' || commandLine[at + 1] == L's') &&
        (commandLine.size() - at == 2 || std::iswspace(commandLine[at + 2]))) {
        result.silent = true;
        at += 2;
        skipBlanks();
    }
    // The rest is taken whole, so a key with blanks inside needs no quotes; quotes around it would
    // be kept as part of the key.
    std::wstring key = commandLine.substr(at);
    while (!key.empty() && std::iswspace(key.back()))
        key.pop_back();
    result.versionKey = key;
    return result;
}

InstallationRecord readInstallationRecord(const std::wstring& versionKey)
{
    InstallationRecord record;
    HKEY key = nullptr;
    // A key that cannot be opened gives a record with no values, which uninstall reports as
    // noRecord.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, versionKey.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return record;
    record.appName = readText(key, L"AppName");
    record.pathInstall = readText(key, L"PathInstall");
    record.fileName = readText(key, L"FileName");
    record.lnkDesktop = readText(key, L"LnkDesktop");
    record.lnkStartMenu = readText(key, L"LnkStartMenu");
    record.lnkStartMenuGroup = readText(key, L"LnkStartMenuGroup");
    RegCloseKey(key);
    return record;
}

std::vector<std::wstring> programLogFiles(const std::wstring& programPath)
{
    std::vector<std::wstring> files;
    // The Uploader's default log: the program path with its extension replaced by ".log".
    std::wstring stem = programPath;
    const std::size_t slash = stem.find_last_of(L"\\/");
    const std::size_t dot = stem.find_last_of(L'.');
    // A dot counts only after the last separator. For "C:\v1.2\App" the dot belongs to the folder,
    // so nothing is cut.
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
        stem.resize(dot);
    const std::wstring log = stem + L".log";
    if (fileExists(log))
        files.push_back(log);
    const std::wstring folder = parentOf(stem);
    const std::wstring stemName = slash == std::wstring::npos ? stem : stem.substr(slash + 1);
    WIN32_FIND_DATAW found{};
    // The wildcard lets through more than numbered backups, and Windows may also match it against
    // short file names, so each name is checked again below.
    const std::wstring pattern = stem + L".*.log";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        // In this loop "continue" jumps to the FindNextFileW condition, so skipping an entry still
        // moves the search on.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring name = found.cFileName;
        // Exactly "<stem>.<n>.log": a backup the log rotation made.
        if (name.size() <= stemName.size() + 5 ||
            !equalsIgnoringCase(name.substr(0, stemName.size() + 1), stemName + L".") ||
            !endsWithIgnoringCase(name, L".log"))
            continue;
        // The 5 stands for the dot after the stem and the four characters of ".log". For stem
        // "App" and "App.12.log" this takes 10 - 3 - 5 = 2 characters from position 4: "12".
        const std::wstring number =
            name.substr(stemName.size() + 1, name.size() - stemName.size() - 5);
        if (isDigits(number))
            files.push_back(folder + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

std::vector<std::wstring> defaultLayoutParents(const std::wstring& installFolder)
{
    const std::wstring folder = withoutTrailingSlashes(installFolder);
    const std::wstring sendalo = parentOf(folder);
    const std::wstring quillmoth = parentOf(sendalo);
    if (sendalo.empty() || quillmoth.empty() || folder.size() == sendalo.size() + 1)
        return {};
    if (!endsWithIgnoringCase(sendalo, L"\\Quillmoth\\Sendalo"))
        return {};
    // Innermost first, because a folder can be removed only once it is empty.
    // "C:\Quillmoth\Sendalo\Main" gives "C:\Quillmoth\Sendalo", then "C:\Quillmoth".
    return {sendalo, quillmoth};
}

void deleteKeyTowardsRoot(HKEY hive, const std::wstring& key)
{
    // The prefix is compared with a backslash added, so a sibling such as "SOFTWARE\Quillmoth2" is
    // refused.
    const std::wstring topmost = topmostKey;
    std::wstring current = key;
    // Only keys at or below the company key: the walk never reaches "SOFTWARE".
    if (!equalsIgnoringCase(current, topmost) &&
        !(current.size() > topmost.size() &&
          equalsIgnoringCase(current.substr(0, topmost.size() + 1), topmost + L"\\")))
        return;
    for (;;) {
        // RegDeleteKeyW fails on a key that still has subkeys. This ends the walk at the first key
        // shared with another installation and leaves that one's data alone.
        const LSTATUS status = RegDeleteKeyW(hive, current.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return;
        if (equalsIgnoringCase(current, topmost))
            return;
        current = parentOf(current);
    }
}

UninstallOutcome uninstall(const std::wstring& versionKey, const UninstallQuestions& questions,
                           const RemovalEnvironment& environment)
{
    // Must stay ahead of everything else: the same string is later handed to the key deletion.
    if (!productNameOfVersionKey(versionKey))
        return UninstallOutcome::badKey;
    const InstallationRecord record = readInstallationRecord(versionKey);
    const std::wstring shortName = uninstallShortName(record.appName.value_or(L""));
    // A missing confirm function counts as yes. Nothing has been deleted up to this point, nor is
    // it before the loop below.
    if (questions.confirm && !questions.confirm(shortName))
        return UninstallOutcome::declined;

    if (!record.appName || !record.pathInstall || !record.fileName || record.fileName->empty() ||
        record.pathInstall->empty())
        return UninstallOutcome::noRecord;
    // A file name with a folder part could name a file outside the installation.
    if (record.fileName->find_first_of(L"\\/:") != std::wstring::npos)
        return UninstallOutcome::noRecord;
    const std::wstring folder = withoutTrailingSlashes(*record.pathInstall);
    const std::wstring program = folder + L"\\" + *record.fileName;
    if (!canOpenForReading(program))
        return UninstallOutcome::noProgram;

    // The Uploader holds its mutex under the program's base name, not the display name.
    const std::wstring baseName = programBaseName(program);
    for (;;) {
        // Deletion is tried only when the mutex is not found. A failed deletion, for instance of a
        // locked file, leads to the same question as a running program, and a missing retry
        // function counts as cancel.
        if (!uploaderRunning(baseName) && DeleteFileW(program.c_str()))
            break;
        if (!questions.retryWhileRunning || !questions.retryWhileRunning(shortName))
            return UninstallOutcome::cancelled;
    }
    for (const std::wstring& log : programLogFiles(program))
        DeleteFileW(log.c_str());

    // The working folder must not keep the installation folder busy.
    wchar_t temporary[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, temporary))
        SetCurrentDirectoryW(temporary);
    // RemoveDirectoryW removes empty folders only, so files that the user put there keep the
    // folder. The parents are tried only after the folder itself has gone, and the first one that
    // stays ends the climb.
    if (RemoveDirectoryW(folder.c_str()))
        for (const std::wstring& parent : defaultLayoutParents(folder))
            if (!RemoveDirectoryW(parent.c_str()))
                break;

    deleteShortcut(record.lnkDesktop);
    deleteShortcut(record.lnkStartMenu);
    // Comes after the shortcuts, since the group folder can go only when nothing is left in it.
    if (record.lnkStartMenuGroup && !record.lnkStartMenuGroup->empty())
        RemoveDirectoryW(record.lnkStartMenuGroup->c_str());

    // A name with a separator would name another key of the list.
    if (record.appName->find(L'\\') == std::wstring::npos) {
        const std::wstring entry =
            std::wstring(uninstallListKey) + L"\\Quillmoth Sendalo (" + *record.appName + L")";
        RegDeleteKeyW(HKEY_CURRENT_USER, entry.c_str());
    }

    // Both hives are walked separately, so a key that stays in one does not stop the cleaning of
    // the other.
    deleteKeyTowardsRoot(HKEY_LOCAL_MACHINE, versionKey);
    deleteKeyTowardsRoot(HKEY_CURRENT_USER, versionKey);

    HKEY root = nullptr;
    // Only a root that is really not found means that no installation is left. Another error, such
    // as denied access, proves nothing, so the extension is kept.
    const LSTATUS rootStatus =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, productRootKey, 0, KEY_QUERY_VALUE, &root);
    if (rootStatus == ERROR_SUCCESS)
        RegCloseKey(root);
    else if (rootStatus == ERROR_FILE_NOT_FOUND)
        removeShellExtension(environment.extensionFolder);
    return UninstallOutcome::removed;
}
