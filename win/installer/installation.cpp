/*
 * Carries out an installation from the choices held in the installer state. The Uploader is first
 * built with its settings and icon in a temporary file, then moved into the chosen folder, and
 * only then come shortcuts, the context-menu library and the registry. Folders, program and
 * shortcuts are recorded as they are made, so a run that fails or is declined can take them away
 * again. Registry writes start after the last point at which a run can fail, so undoing never has
 * to touch them. The state's methods derive file name, paths and keys from the application name,
 * the folder and the version.
 */
#include "installation.h"

#include "installer_payload.h"
#include "installer_regions.h"
#include "settings_block.h"
#include "shell_extension_install.h"
#include "shell_state.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>
#include <vector>

namespace installer {

namespace {

constexpr wchar_t uninstallRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t programGroupName[] = L"Quillmoth Sendalo";

std::wstring withTrailingBackslash(std::wstring path)
{
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path;
}

// Copying unit by unit is enough because wchar_t is a 16-bit UTF-16 unit on Windows, so surrogate
// pairs stay intact.
std::wstring wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Widens byte by byte without any code page, so it is right for ASCII text only.
std::wstring wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The first test is needed: INVALID_FILE_ATTRIBUTES has every bit set, so the folder bit alone
    // would make a missing path look like a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Creates `folder` and its missing parents; the ones this call created are appended to
// `created`, outermost first. A path ending in a drive's ":" counts as existing.
bool createFolderTree(std::wstring folder, std::vector<std::wstring>& created)
{
    // Trailing separators go first, otherwise the part after the last one would be empty.
    // "C:\A\B\" becomes "C:\A\B", whose parents are then "C:\A" and "C:", where the recursion
    // ends.
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.empty())
        return false;
    if (folder.back() == L':' || isFolder(folder))
        return true;
    if (exists(folder))
        return false; // a file stands where the folder should be
    const std::size_t slash = folder.find_last_of(L"\\/");
    // The parent is made before this folder, which gives the outermost-first order. A separator at
    // position 0 has no parent to make. Folders made before a failure stay listed, so the caller
    // can remove them.
    if (slash != std::wstring::npos && slash > 0 && !createFolderTree(folder.substr(0, slash), created))
        return false;
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        created.push_back(folder);
        return true;
    }
    // Creation also fails when someone else made the folder in the meantime. That counts as
    // success, but the folder is not listed and so a rollback leaves it alone.
    return isFolder(folder);
}

std::optional<std::wstring> shellFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    // The flag has the shell create the folder if it doesn't exist yet, so a new profile without
    // one still gives a path.
    if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::nullopt;
    return std::wstring(path);
}

// A shortcut at `link` to `target`, without arguments or working folder.
bool makeShortcut(const std::wstring& target, const std::wstring& link)
{
    IShellLinkW* shellLink = nullptr;
    // COM must be initialised on this thread, which runInstallation does through ComScope before
    // any shortcut is made.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shellLink))))
        return false;
    bool saved = false;
    if (SUCCEEDED(shellLink->SetPath(target.c_str()))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            saved = SUCCEEDED(file->Save(link.c_str(), TRUE));
            file->Release();
        }
    }
    shellLink->Release();
    // Save can report success without a file on a folder that refuses writes.
    return saved && exists(link);
}

// Creates the key with its missing parents and reports nothing. If a hive can't be written, that
// value is left out and the installation goes on.
void setValue(HKEY hive, const std::wstring& key, const wchar_t* name, DWORD type,
              const void* data, DWORD size)
{
    HKEY opened = nullptr;
    if (RegCreateKeyExW(hive, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(opened);
}

// The size is in bytes and includes the closing zero: "AB" is stored as (2 + 1) * 2 = 6 bytes.
// That holds for REG_BINARY too, so a reader of such a value finds terminated text.
void setText(HKEY hive, const std::wstring& key, const wchar_t* name, DWORD type,
             const std::wstring& text)
{
    setValue(hive, key, name, type, text.c_str(),
             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void setByte(HKEY hive, const std::wstring& key, const wchar_t* name, std::uint8_t byte)
{
    setValue(hive, key, name, REG_BINARY, &byte, 1);
}

// Whether any installed product (below the machine's product root) has its shell menu on.
bool anyProductWantsShellMenu()
{
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, productRootKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    bool wanted = false;
    wchar_t name[256];
    for (DWORD i = 0; !wanted; ++i) {
        // The call overwrites the length with that of the name it found, so it has to be set to
        // the full buffer again for every key.
        DWORD length = 256;
        if (RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        BYTE value[4] = {};
        DWORD size = sizeof value;
        DWORD type = 0;
        HKEY product = nullptr;
        if (RegOpenKeyExW(root, name, 0, KEY_QUERY_VALUE, &product) != ERROR_SUCCESS)
            continue;
        // Only the first byte counts, whatever the value's type. A value longer than 4 bytes makes
        // the query fail and counts as not wanted.
        wanted = RegQueryValueExW(product, shellContextMenuValue, nullptr, &type, value, &size) ==
                     ERROR_SUCCESS &&
                 size >= 1 && value[0] == 1;
        RegCloseKey(product);
    }
    RegCloseKey(root);
    return wanted;
}

bool callServerEntry(const std::wstring& library, const char* entry)
{
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module)
        return false;
    // The leading :: picks the global function that takes a loaded module, not this one that takes
    // a path.
    const bool done = ::callServerEntry(module, entry);
    FreeLibrary(module);
    return done;
}

// Replaces the context-menu library in the system folder with BIN 139 of `program` (loaded
// as data) and registers it when this product or any other installed one wants the menu.
// True when it is registered.
bool replaceShellExtension(HMODULE program, bool wanted)
{
    const std::optional<std::wstring> target = shellExtensionPath();
    if (!target)
        return false;
    // Fetched before the installed library is touched, so an old one stays registered when there
    // is nothing to replace it with.
    const std::optional<CarriedLibrary> carried = carriedShellExtension(program);
    if (!carried)
        return false;

    // Loading serves as the test for a usable old library. The handle is given back at once
    // because callServerEntry loads the file itself, and a module still loaded in this process
    // would keep the file from being deleted.
    if (HMODULE old = LoadLibraryW(target->c_str())) {
        FreeLibrary(old);
        callServerEntry(*target, "DllUnregisterServer");
        // Swaps the last three characters, so a path ending in "menu.dll" becomes one ending in
        // "menu.old". The path must therefore end in a three-letter extension.
        const std::wstring moved = target->substr(0, target->size() - 3) + L"old";
        // A library the shell still holds can be renamed but not deleted: then at restart.
        if (MoveFileExW(target->c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING) &&
            !DeleteFileW(moved.c_str()))
            MoveFileExW(moved.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    if (!writeLibraryFile(*target, *carried, CREATE_ALWAYS))
        return false;
    // The new file stays in the system folder even when nobody wants the menu; it is just not
    // registered.
    if (!wanted && !anyProductWantsShellMenu())
        return false;
    const bool registered = callServerEntry(*target, "DllRegisterServer");
    // False also when the library was registered only for another product's sake, because the
    // caller stores the result as this product's own setting.
    return registered && wanted;
}

// The temporary file of the payload: created here and nowhere else (CREATE_NEW), with a
// handle kept that neither reads nor writes, so the payload step and the resource update
// can open it while the installation can tell that the file it moves is still this one.
struct TemporaryProgram {
    std::wstring path;
    HANDLE held = INVALID_HANDLE_VALUE;

    bool create()
    {
        std::wstring folder;
        if (const auto temporary = userTemporaryFolder()) {
            // The file name is appended directly, so this folder has to end in a backslash
            // already.
            folder = *temporary;
        } else {
            wchar_t system[MAX_PATH] = {};
            const UINT length = GetSystemDirectoryW(system, MAX_PATH);
            // On a buffer that is too small the call returns the size it needs, which is why a
            // length of MAX_PATH or more counts as failure.
            if (length == 0 || length >= MAX_PATH)
                return false;
            folder = withTrailingBackslash(system);
        }
        DWORD number = GetTickCount() ^ (GetCurrentProcessId() << 16);
        // The multiplier and the added 1 run through all 65536 values of the low 16 bits before
        // one repeats, so the 64 attempts try 64 different names. Low bits of 002A give
        // ins002A.tmp.
        for (int attempt = 0; attempt < 64; ++attempt, number = number * 69069 + 1) {
            wchar_t name[16];
            swprintf(name, 16, L"ins%04X.tmp", number & 0xFFFF);
            const std::wstring candidate = folder + name;
            held = CreateFileW(candidate.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (held != INVALID_HANDLE_VALUE) {
                path = candidate;
                return true;
            }
            // Only a name already in use is worth another attempt; other errors, such as a folder
            // that can't be written, end the search.
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
        return false;
    }

    // Whether the file now at `path` is the one created above.
    bool unchanged() const
    {
        // With the reparse flag a link put at this path is opened itself and not followed, so it
        // can't pass for the file it points to.
        HANDLE now = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (now == INVALID_HANDLE_VALUE)
            return false;
        BY_HANDLE_FILE_INFORMATION a = {}, b = {};
        // Volume serial number and file index together identify a file whatever its name. The
        // handle kept since creation stops the index from being given to another file meanwhile.
        const bool same = GetFileInformationByHandle(held, &a) && GetFileInformationByHandle(now, &b) &&
                          a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                          a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
        CloseHandle(now);
        return same;
    }

    void release()
    {
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    }

    ~TemporaryProgram()
    {
        release();
        if (!path.empty())
            DeleteFileW(path.c_str()); // gone already once moved
    }
};

// What this run put on the disk, removed again when it fails.
struct Created {
    std::vector<std::wstring> folders; // outermost first
    std::wstring program;
    std::vector<std::wstring> shortcuts;
    std::wstring groupFolder;

    // Goes from the inside out, because RemoveDirectoryW removes only empty folders: links before
    // their group folder, the program before its folder, and the deepest folder first. A folder
    // that holds anything else simply stays.
    void rollBack() const
    {
        for (const std::wstring& link : shortcuts)
            DeleteFileW(link.c_str());
        if (!groupFolder.empty())
            RemoveDirectoryW(groupFolder.c_str());
        if (!program.empty())
            DeleteFileW(program.c_str());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            RemoveDirectoryW(it->c_str());
    }
};

// A successful CoInitializeEx must be matched by one CoUninitialize, even if COM was already
// running on the thread. After a failure, such as a different threading model, there must be none.
struct ComScope {
    const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ~ComScope()
    {
        if (initialised)
            CoUninitialize();
    }
};

} // namespace

// "Photos" gives "Photos.exe", a name that already contains ".exe" is kept as it is, and an empty
// one falls back to the default, so the result is never empty.
std::wstring InstallerState::fileName() const
{
    if (applicationName.empty())
        return L"Uploader.exe";
    if (applicationName.find(L".exe") != std::wstring::npos)
        return applicationName;
    return applicationName + L".exe";
}

std::wstring InstallerState::programPath() const
{
    return withTrailingBackslash(folder) + fileName();
}

std::wstring InstallerState::baseName() const
{
    // Cut the same way as the Uploader cuts its own file name, so both find one key.
    return programBaseName(fileName());
}

std::wstring InstallerState::displayName() const
{
    return baseName() + L" v" + installerVersion;
}

// The path is relative to a hive; the installation uses the same one below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER.
std::wstring InstallerState::productKey() const
{
    return productKeyPath(baseName());
}

std::wstring InstallerState::versionKey() const
{
    return productKey() + L"\\Version_" + installerVersion;
}

// Base name and version are both part of the key, so installing the same pair again overwrites its
// own entry, while another version gets a separate one.
std::wstring InstallerState::uninstallEntryKey() const
{
    return std::wstring(uninstallRoot) + L"\\Quillmoth Sendalo (" + displayName() + L")";
}

InstallerState initialInstallerState(const StartupPayload& payload)
{
    InstallerState state;
    state.applicationName = wide(payload.settings.programName);
    std::wstring programFiles;
    // The first call returns the size with the closing zero, the second the length without it: 17
    // and 16 for "C:\Program Files". If the variable grew in between, the length is not below the
    // size, and the text is emptied so that the fallback applies.
    if (const DWORD size = GetEnvironmentVariableW(L"PROGRAMFILES", nullptr, 0)) {
        programFiles.resize(size);
        const DWORD length = GetEnvironmentVariableW(L"PROGRAMFILES", programFiles.data(), size);
        programFiles.resize(length < size ? length : 0);
    }
    if (programFiles.empty())
        programFiles = shellFolder(CSIDL_PROGRAM_FILES).value_or(L"C:\\Program Files");
    state.folder = programFiles + L"\\Quillmoth\\Sendalo\\" + state.applicationName;
    return state;
}

// Returns the text of the first problem found, or nothing when the payload can be used. It only
// reads, so it can run before anything is installed.
std::optional<std::wstring> payloadProblem(HMODULE installerModule, const StartupPayload& payload)
{
    HRSRC found = FindResourceW(installerModule, MAKEINTRESOURCEW(130), L"BIN");
    HGLOBAL loaded = found ? LoadResource(installerModule, found) : nullptr;
    const auto* region = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    const std::size_t size = found ? SizeofResource(installerModule, found) : 0;
    // Settings text without a zero byte inside the resource has no end of its own. If the resource
    // can't be found, this check is passed over and reports nothing.
    if (region && settingsTextOf(region, size) && !std::memchr(region, 0, size))
        return std::wstring(L"The installer's settings are damaged: their text does not end "
                            L"inside its region.");
    if (!payload.settings.undecryptable.empty()) {
        std::wstring keys;
        for (const std::string& key : payload.settings.undecryptable)
            keys += (keys.empty() ? L"" : L", ") + wide(key);
        return L"The installer's settings are damaged: " + keys + L" cannot be decrypted.";
    }
    if (payload.icon) {
        std::string why;
        if (!parseIconFile(*payload.icon, &why))
            return L"The installer's icon is damaged: " + wide(why) + L".";
    }
    return std::nullopt;
}

// How a run must end depends on how far it got: a plain return while only the temporary file
// exists, failWith once folders may have been made, and finish once the installed program is open.
// A new step has to use the one that fits its place.
InstallResult runInstallation(HMODULE installerModule, const StartupPayload& payload,
                              const InstallerState& state, InstallReporter& reporter)
{
    ComScope com;
    Created created;
    auto failWith = [&created](InstallResult result) {
        created.rollBack();
        return result;
    };

    // 1, 2: the Uploader with its settings and icon, into a file of our own.
    TemporaryProgram temporary;
    if (!temporary.create())
        return InstallResult::failed;
    const std::int32_t shellMenu = state.shellContextMenu ? 1 : 0;
    if (!installPayload(installerModule, temporary.path, payload, shellMenu).ok)
        return InstallResult::failed;

    // 3: the folder.
    reporter.progressCaption(25);
    reporter.progress(0);
    if (!createFolderTree(state.folder, created.folders))
        return failWith(InstallResult::folderFailed);

    // 4: the program into place.
    const std::wstring programPath = state.programPath();
    if (exists(programPath) && !DeleteFileW(programPath.c_str()))
        DeleteFileW(programPath.c_str());
    reporter.progress(10);
    reporter.progress(20);
    // The payload was written through the path, so this confirms, right before the move, that the
    // path still names the file created above.
    if (!temporary.unchanged())
        return failWith(InstallResult::copyFailed);
    reporter.progress(40);
    // The temporary folder may be on another volume, where a plain rename fails and a copy is
    // needed. Write-through makes the call return only when the file has reached the disk.
    if (!MoveFileExW(temporary.path.c_str(), programPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return failWith(InstallResult::copyFailed);
    temporary.release();
    // With the path cleared, the destructor won't delete a file that someone else has since
    // created under the old name.
    temporary.path.clear();
    created.program = programPath;
    reporter.progress(100);

    // 5: the keys, only when the installed program opens.
    reporter.progressCaption(26);
    reporter.progress(0);
    // Opened as data, so none of its code runs. The handle shows that the program can be read and
    // later supplies the context-menu library.
    HMODULE installed = LoadLibraryExW(programPath.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    const std::wstring baseName = state.baseName();
    const bool keysFormed = installed != nullptr && !baseName.empty();
    const std::wstring productKey = state.productKey();
    const std::wstring versionKey = state.versionKey();
    reporter.progress(10);
    const std::wstring displayName = state.displayName();
    const std::wstring linkName = baseName + L".lnk";
    // The program is let go before anything of a failed run is removed.
    auto finish = [&installed, &created](InstallResult result) {
        if (installed)
            FreeLibrary(installed);
        installed = nullptr;
        if (result != InstallResult::finished)
            created.rollBack();
        return result;
    };

    // 6: desktop shortcut.
    std::wstring desktopLink;
    if (state.desktopShortcut) {
        reporter.progress(20);
        const auto common = shellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
        const auto own = shellFolder(CSIDL_DESKTOPDIRECTORY);
        // The link is removed from both desktops, so changing between all users and one user
        // leaves no second link from an earlier installation.
        for (const auto& desktop : {common, own})
            if (desktop)
                DeleteFileW((withTrailingBackslash(*desktop) + linkName).c_str());
        const auto& desktop = state.allUsers ? common : own;
        if (desktop && makeShortcut(programPath, withTrailingBackslash(*desktop) + linkName)) {
            desktopLink = withTrailingBackslash(*desktop) + linkName;
            created.shortcuts.push_back(desktopLink);
        } else if (!reporter.continueAfterShortcutFailure(20)) {
            // A shortcut that can't be made ends the run only if the user declines to go on.
            // Everything made so far, the program included, is then removed.
            return finish(InstallResult::shortcutDeclined);
        }
    }

    // 7: program group.
    std::wstring groupLink, groupFolder;
    if (state.programGroup) {
        reporter.progress(40);
        const auto programs = shellFolder(state.allUsers ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS);
        bool made = false;
        if (programs) {
            const std::wstring folder = withTrailingBackslash(*programs) + programGroupName;
            const bool existed = isFolder(folder);
            if (existed || CreateDirectoryW(folder.c_str(), nullptr)) {
                // Only a group folder made by this run is noted for removal; one that was already
                // there may hold other links.
                if (!existed)
                    created.groupFolder = folder;
                const std::wstring link = folder + L"\\" + linkName;
                // makeShortcut takes the existence of the link as proof of success, so an old link
                // left here could hide a failed save.
                DeleteFileW(link.c_str());
                if (makeShortcut(programPath, link)) {
                    created.shortcuts.push_back(link);
                    groupLink = link;
                    groupFolder = folder;
                    made = true;
                }
            }
        }
        // One question covers every way this step can fail: no programs folder, no group folder or
        // no link.
        if (!made && !reporter.continueAfterShortcutFailure(21))
            return finish(InstallResult::shortcutDeclined);
    }

    // Never keys at the root of a hive: without them nothing is registered.
    if (!keysFormed)
        return finish(InstallResult::failed);

    // 8.1: the context-menu library.
    reporter.progress(60);
    const bool registered = replaceShellExtension(installed, state.shellContextMenu);
    // The value tells whether the menu is really registered, not what the user chose: if the
    // library couldn't be replaced, 0 is stored even though the menu was wanted.
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        setByte(hive, productKey, shellContextMenuValue, registered ? 1 : 0);
    if (state.allUsers) {
        setByte(HKEY_LOCAL_MACHINE, versionKey, L"AllUser", 1);
    } else {
        // The key is opened and not created: without an earlier installation there is no value to
        // remove, and no empty key should appear.
        HKEY version = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, versionKey.c_str(), 0, KEY_SET_VALUE, &version) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(version, L"AllUser"); // an earlier installation's choice
            RegCloseKey(version);
        }
    }

    // 8.2: where the program is.
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        setText(hive, productKey, appRunPathValue, REG_SZ, programPath);

    // 8.3: what the uninstaller reads.
    const std::wstring programFolder = programPath.substr(0, programPath.find_last_of(L'\\'));
    const std::pair<const wchar_t*, std::wstring> record[] = {
        {L"LnkDesktop", desktopLink},   {L"LnkStartMenu", groupLink},
        {L"LnkStartMenuGroup", groupFolder}, {L"AppName", displayName},
        {L"FileName", state.fileName()}, {L"PathInstall", programFolder},
    };
    // Names of links that weren't made are stored as empty text, a single zero character, so a
    // path left by an earlier installation doesn't survive.
    for (const auto& [name, text] : record)
        setText(HKEY_CURRENT_USER, versionKey, name, REG_BINARY, text);

    // 8.4: settings an earlier installation's Uploader saved.
    HKEY version = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, versionKey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      &version) == ERROR_SUCCESS) {
        DWORD size = 0;
        // Without a buffer the query returns only the size. The order of the conditions matters:
        // the user is asked only when there are saved settings that aren't empty.
        if (RegQueryValueExW(version, L"Settings", nullptr, nullptr, nullptr, &size) ==
                ERROR_SUCCESS &&
            size > 0 && !reporter.keepOldSettings())
            RegDeleteValueW(version, L"Settings");
        RegCloseKey(version);
    }

    // 9: the entry in the list of installed programs.
    reporter.progress(80);
    const std::wstring entry = state.uninstallEntryKey();
    // The entry goes into the current user's list even when the shortcuts were made for all users.
    setText(HKEY_CURRENT_USER, entry, L"DisplayName", REG_SZ, displayName);
    setText(HKEY_CURRENT_USER, entry, L"DisplayIcon", REG_SZ, programPath + L",0");
    // The path is quoted because it may contain spaces, and -u stays outside the quotes so that it
    // arrives as an argument.
    setText(HKEY_CURRENT_USER, entry, L"UninstallString", REG_SZ, quotedPath(programPath) + L" -u");

    reporter.progress(100);
    // Even a successful run has to leave through finish, which closes the installed program; with
    // this result it removes nothing.
    return finish(InstallResult::finished);
}

} // namespace installer
