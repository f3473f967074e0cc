#include "uninstall.h"

#include "shell_extension_install.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Written without a hive, since the same path is used below both the machine's and the current
// user's hive.
constexpr wchar_t productRoot[] = L"SOFTWARE\\Quillmoth\\Sendalo";
constexpr wchar_t uninstallList[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t markKey[] = L"Software\\SendaloUninstallerTest";

// Turns each char into one wchar_t without decoding, so it gives the right text for ASCII only.
std::wstring widen(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// A build path as Wine sees it: the host's root is drive Z.
std::wstring winePath(const char* unixPath)
{
    std::wstring path = L"Z:" + widen(unixPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring versionKey(const std::wstring& name)
{
    return std::wstring(productRoot) + L"\\" + name + L"\\Version_5.1.2.55";
}

// Any failure to open the key counts as absent, a refused access included.
bool keyExists(HKEY hive, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// True for a file and for a folder alike, so the tests use it for both.
bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An existing file is emptied and written anew, but its folder has to exist already. A failed
// ASSERT leaves this helper and not the calling test, which goes on with the failure recorded.
void writeFile(const std::wstring& path, const std::string& content = "x")
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << std::string(path.begin(), path.end());
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

// Stores UTF-16 text as REG_BINARY with its closing null: "Acme" takes (4 + 1) * 2 = 10 bytes.
// RegSetKeyValueW creates the key when it is not there, so the first value written also makes the
// record.
void setBinaryText(HKEY hive, const std::wstring& key, const wchar_t* name,
                   const std::wstring& text)
{
    ASSERT_EQ(RegSetKeyValueW(hive, key.c_str(), name, REG_BINARY, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void setString(HKEY hive, const std::wstring& key, const wchar_t* name, const std::wstring& text)
{
    ASSERT_EQ(RegSetKeyValueW(hive, key.c_str(), name, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void makeFolders(const std::wstring& path)
{
    // The search starts at index 3 to step over "C:\". For "C:\a\b" the rounds create "C:\a" and
    // then, once no backslash is left and substr takes the whole text, "C:\a\b". A folder that
    // exists already makes CreateDirectoryW fail, which does no harm here.
    for (std::size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        if (at == std::wstring::npos)
            break;
    }
}

// Starts the uninstaller; a process without handles when it could not be started.
PROCESS_INFORMATION startUninstaller(const std::wstring& arguments)
{
    const std::wstring program = winePath(UNINSTALLER_EXE);
    // CreateProcessW may write into the command line, so it gets a modifiable string of its own.
    // The program is quoted because its path can hold spaces.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return {};
    return process;
}

// Waits for a started uninstaller and gives its exit code (0xFFFFFFFF when it never ran).
DWORD exitCodeOf(PROCESS_INFORMATION& process)
{
    if (!process.hProcess)
        return 0xFFFFFFFF;
    // Waits without a limit: a run that shows a box nobody answers would hang the test here. Runs
    // with "/S" are expected to ask nothing.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    // Both handles are closed here but keep their old values in the caller's structure, so it must
    // not be waited on or passed in a second time.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Runs the uninstaller and gives its exit code.
DWORD runUninstaller(const std::wstring& arguments)
{
    PROCESS_INFORMATION process = startUninstaller(arguments);
    return exitCodeOf(process);
}

// One installation as the installer leaves it: program file and logs in the default layout
// below `base`, two shortcuts in a group (plain files stand in for them), the record in the
// current user's version key, the product keys of both hives and the uninstall entry.
struct Installation {
    std::wstring name, appName, folder, program, desktopLink, groupFolder, groupLink;
    std::wstring productKey() const { return std::wstring(productRoot) + L"\\" + name; }
    std::wstring key() const { return versionKey(name); }
    std::wstring entryKey() const
    {
        return std::wstring(uninstallList) + L"\\Quillmoth Sendalo (" + appName + L")";
    }

    // The folders come first because writeFile does not create them. The object only describes
    // what it made and has no clean-up of its own; the fixture's TearDown removes the files and
    // keys.
    Installation(const std::wstring& base, const std::wstring& baseName,
                 const std::wstring& displayName, bool allUsers)
        : name(baseName), appName(displayName)
    {
        folder = base + L"\\Quillmoth\\Sendalo\\" + name;
        program = folder + L"\\" + name + L".exe";
        desktopLink = base + L"\\Desktop\\" + name + L".lnk";
        groupFolder = base + L"\\Programs\\" + name + L" group";
        groupLink = groupFolder + L"\\" + name + L".lnk";
        makeFolders(folder);
        makeFolders(base + L"\\Desktop");
        makeFolders(groupFolder);
        // Two bytes are enough for a file that is merely deleted. The test that needs a running
        // program copies a real one over it.
        writeFile(program, "MZ");
        writeFile(folder + L"\\" + name + L".log");
        writeFile(folder + L"\\" + name + L".1.log");
        writeFile(folder + L"\\" + name + L".2.log");
        writeFile(desktopLink);
        writeFile(groupLink);

        // The record's texts are binary values, while the product keys and the uninstall entry
        // below use ordinary strings.
        setBinaryText(HKEY_CURRENT_USER, key(), L"AppName", appName);
        setBinaryText(HKEY_CURRENT_USER, key(), L"PathInstall", folder);
        setBinaryText(HKEY_CURRENT_USER, key(), L"FileName", name + L".exe");
        setBinaryText(HKEY_CURRENT_USER, key(), L"LnkDesktop", desktopLink);
        setBinaryText(HKEY_CURRENT_USER, key(), L"LnkStartMenu", groupLink);
        setBinaryText(HKEY_CURRENT_USER, key(), L"LnkStartMenuGroup", groupFolder);
        setBinaryText(HKEY_CURRENT_USER, key(), L"Settings", L"saved settings");
        const BYTE one = 1;
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            setString(hive, productKey(), L"AppRunPath", program);
            RegSetKeyValueW(hive, productKey().c_str(), L"ShellContextMenu", REG_BINARY, &one, 1);
        }
        // The machine's version key exists only for an installation for all users.
        if (allUsers)
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, key().c_str(), L"AllUser", REG_BINARY, &one, 1);
        setString(HKEY_CURRENT_USER, entryKey(), L"DisplayName", L"Quillmoth Sendalo (" + appName + L")");
        setString(HKEY_CURRENT_USER, entryKey(), L"UninstallString", L"\"" + program + L"\" -u");
    }
};

// Carries the search through the single LPARAM of EnumWindows: process and title go in, the window
// comes out. `found` stays null when no window matches.
struct BoxSearch {
    DWORD processId;
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK matchBox(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<BoxSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[256] = {}, className[64] = {};
    GetWindowTextW(window, title, 256);
    GetClassNameW(window, className, 64);
    // All four conditions are needed: another process may show the same title, the process may own
    // other windows, "#32770" is the window class of dialogs and so of message boxes, and a box
    // that is not visible yet is left for a later round. TRUE continues the enumeration and FALSE
    // ends it at the first match.
    if (owner != search->processId || search->title != title ||
        std::wstring(className) != L"#32770" || !IsWindowVisible(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// The message box the process shows under that title, once it is up (nothing when the
// process ends first or after a minute).
HWND waitForBox(const PROCESS_INFORMATION& process, const std::wstring& title)
{
    for (int round = 0; round < 600; ++round) {
        BoxSearch search{process.dwProcessId, title};
        EnumWindows(matchBox, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        // Waiting on the process doubles as the pause between two looks: 600 rounds of 100 ms make
        // up the minute, and a process that ends stops the search at once.
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            return nullptr;
    }
    return nullptr;
}

std::wstring boxText(HWND box)
{
    wchar_t text[512] = {};
    // The message of a box is the child control with the identifier 0xFFFF. Text beyond 511
    // characters would be cut off.
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    return text;
}

// Answers the box and waits until it has gone.
void answer(HWND box, int button)
{
    // Posts the same command that a click on the button would cause, without waiting for the other
    // process to handle it. The wait for the box to go matters when the next box has the same
    // title: waitForBox could otherwise return the old one.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    for (int round = 0; round < 600 && IsWindow(box); ++round)
        Sleep(100);
}

class UninstallerRun : public ::testing::Test {
protected:
    // The product keys are cleared because a product left from an earlier run would keep the
    // uninstaller from treating the test's installation as the last one. A fatal failure here
    // keeps the test body from running.
    void SetUp() override
    {
        wchar_t temporary[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temporary);
        // Process number and tick count keep the folder apart from those of other runs.
        // CreateDirectoryW also fails on an existing folder, so an old tree is not reused.
        base_ = std::wstring(temporary) + L"sendalo-uninstaller-" +
                std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(base_.c_str(), nullptr));
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            RegDeleteTreeW(hive, productRoot);
        RegDeleteTreeW(HKEY_CURRENT_USER, markKey);
        const std::optional<std::wstring> path = shellExtensionPath();
        ASSERT_TRUE(path);
        extension_ = *path;
        saved_ = extension_ + L".saved-by-test";
        // False when no library was there to move aside, in which case TearDown has nothing to put
        // back.
        hadExtension_ = MoveFileExW(extension_.c_str(), saved_.c_str(), MOVEFILE_REPLACE_EXISTING);
        ASSERT_TRUE(CopyFileW(winePath(FAKE_EXTENSION_DLL).c_str(), extension_.c_str(), FALSE));
    }

    void TearDown() override
    {
        DeleteFileW(extension_.c_str());
        if (hadExtension_)
            MoveFileExW(saved_.c_str(), extension_.c_str(), MOVEFILE_REPLACE_EXISTING);
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            RegDeleteTreeW(hive, productRoot);
        RegDeleteTreeW(HKEY_CURRENT_USER, markKey);
        // The uninstall entries lie outside the product root, so deleting that tree does not reach
        // them. Their keys are worked out from the Installation objects, which `owned_` still
        // holds at this point.
        for (const Installation* installation : installations_)
            RegDeleteTreeW(HKEY_CURRENT_USER, installation->entryKey().c_str());
        SHFileOperationLessDelete(base_);
    }

    // Removes the test's folder tree (files, then folders, deepest first).
    static void SHFileOperationLessDelete(const std::wstring& folder)
    {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // Without this check the recursion would enter the folder itself again and climb
                // to its parent.
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    SHFileOperationLessDelete(path);
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(search, &found));
            // Closed before the folder is removed, since an open search can keep the folder in
            // use.
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    // Each installation is allocated on its own, so a returned reference stays valid when a later
    // call makes `owned_` grow. The tests rely on this when they hold two or three of them.
    Installation& install(const std::wstring& name, const std::wstring& appName,
                          bool allUsers = false)
    {
        owned_.emplace_back(std::make_unique<Installation>(base_, name, appName, allUsers));
        installations_.push_back(owned_.back().get());
        return *owned_.back();
    }

    bool extensionUnregistered() const
    {
        DWORD value = 0, size = sizeof value;
        return RegGetValueW(HKEY_CURRENT_USER, markKey, L"Unregistered", RRF_RT_REG_DWORD,
                            nullptr, &value, &size) == ERROR_SUCCESS &&
               value == 1;
    }

    // Nothing of the installation was touched.
    void expectIntact(const Installation& installation)
    {
        // Checks that things exist and not what they contain, so it also holds after a test has
        // put another program in the place of the installed one.
        EXPECT_TRUE(exists(installation.program));
        EXPECT_TRUE(exists(installation.folder + L"\\" + installation.name + L".log"));
        EXPECT_TRUE(exists(installation.desktopLink));
        EXPECT_TRUE(exists(installation.groupLink));
        EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, installation.key()));
        EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, installation.productKey()));
        EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, installation.entryKey()));
        // The shared library belongs to the check: as long as this installation stays, the library
        // has to remain in place and registered.
        EXPECT_TRUE(exists(extension_));
        EXPECT_FALSE(extensionUnregistered());
    }

    std::wstring base_, extension_, saved_;
    bool hadExtension_ = false;
    std::vector<std::unique_ptr<Installation>> owned_;
    // Plain pointers into `owned_`, which TearDown goes through to find the uninstall entries.
    std::vector<const Installation*> installations_;
};

TEST_F(UninstallerRun, RemovesTheLastInstallationWithItsExtension)
{
    // Both rounds share one fixture, so the second also depends on the first having left no
    // product behind.
    for (bool allUsers : {false, true}) {
        SCOPED_TRACE(allUsers ? "for all users" : "for the current user");
        // A display name of two words: the entry is found by the whole name.
        const Installation& acme = install(allUsers ? L"Acme All" : L"Acme", L"Acme Upload v5.1.2.55",
                                           allUsers);
        EXPECT_EQ(runUninstaller(L"/S " + acme.key()), 0u);

        EXPECT_FALSE(exists(acme.program));
        for (const wchar_t* log : {L".log", L".1.log", L".2.log"})
            EXPECT_FALSE(exists(acme.folder + L"\\" + acme.name + log)) << log;
        // The default layout goes up to the company folder, no further.
        EXPECT_FALSE(exists(acme.folder));
        EXPECT_FALSE(exists(base_ + L"\\Quillmoth\\Sendalo"));
        EXPECT_FALSE(exists(base_ + L"\\Quillmoth"));
        EXPECT_TRUE(exists(base_));
        EXPECT_FALSE(exists(acme.desktopLink));
        EXPECT_FALSE(exists(acme.groupLink));
        EXPECT_FALSE(exists(acme.groupFolder));
        // "Programs" is empty by now and still has to stay: the group folder goes, its parent does
        // not.
        EXPECT_TRUE(exists(base_ + L"\\Programs"));

        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, acme.entryKey()));
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            EXPECT_FALSE(keyExists(hive, acme.productKey()));
            // The registry is cleared in the same way as the folders: the company key goes once
            // nothing is left in it, and the climb ends below "SOFTWARE".
            EXPECT_FALSE(keyExists(hive, L"SOFTWARE\\Quillmoth"));
            EXPECT_TRUE(keyExists(hive, L"SOFTWARE"));
        }
        // The mark can be made only while the library still exists, so the mark together with the
        // absent file shows that unregistering came before deleting.
        EXPECT_TRUE(extensionUnregistered());
        EXPECT_FALSE(exists(extension_));

        // The next round starts with a fresh extension.
        RegDeleteTreeW(HKEY_CURRENT_USER, markKey);
        ASSERT_TRUE(CopyFileW(winePath(FAKE_EXTENSION_DLL).c_str(), extension_.c_str(), FALSE));
    }
}

TEST_F(UninstallerRun, KeepsWhatIsNotItsOwn)
{
    const Installation& acme = install(L"Acme", L"Acme v5.1.2.55");
    const Installation& other = install(L"Other", L"Other v5.1.2.55");
    // A file of the user and a sub-folder keep the installation folder.
    writeFile(acme.folder + L"\\notes.txt");
    CreateDirectoryW((acme.folder + L"\\data").c_str(), nullptr);
    // It has the ending of a shortcut, but the record names another file, so it has to stay and
    // keeps the group folder with it.
    writeFile(acme.groupFolder + L"\\readme.lnk");

    EXPECT_EQ(runUninstaller(L"/S " + acme.key()), 0u);

    EXPECT_FALSE(exists(acme.program));
    // The logs go even though the user's files keep the folder itself.
    EXPECT_FALSE(exists(acme.folder + L"\\Acme.1.log"));
    EXPECT_TRUE(exists(acme.folder + L"\\notes.txt"));
    EXPECT_TRUE(exists(acme.folder + L"\\data"));
    EXPECT_FALSE(exists(acme.groupLink));
    EXPECT_TRUE(exists(acme.groupFolder + L"\\readme.lnk"));
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        EXPECT_FALSE(keyExists(hive, acme.productKey()));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, acme.entryKey()));

    // The other installation keeps everything, and so does the shared extension.
    expectIntact(other);
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, other.productKey()));
}

TEST_F(UninstallerRun, RefusesWhileTheUploaderRunsOrItsFileIsLocked)
{
    // A display name whose first word differs from the program's base name: the running
    // Uploader is recognised by the base name.
    const Installation& acme = install(L"AcmeUp", L"Acme Upload v5.1.2.55");
    {
        // The mutex name holds the base name "AcmeUp". A check built on the display name's first
        // word would look for "Acme" and take the Uploader for closed. The mutex exists for as
        // long as a handle to it is open, so CloseHandle ends the pretence.
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"MutextFTP2-AcmeUp-MutexFTP2");
        ASSERT_NE(mutex, nullptr);
        EXPECT_NE(runUninstaller(L"/S " + acme.key()), 0u);
        CloseHandle(mutex);
        expectIntact(acme);
    }
    {
        // The handle shares reading but not deletion, so deleting the program fails while it is
        // open. The uninstaller has to run into this before it removes anything else, as
        // expectIntact also looks at the shortcuts and keys.
        HANDLE locked = CreateFileW(acme.program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        EXPECT_NE(runUninstaller(L"/S " + acme.key()), 0u);
        CloseHandle(locked);
        expectIntact(acme);
    }
    {
        // The program itself running: the system refuses to delete it. A copy of the
        // uninstaller stands in for it and waits at its first question.
        ASSERT_TRUE(CopyFileW(winePath(UNINSTALLER_EXE).c_str(), acme.program.c_str(), FALSE));
        // Started without "/S", so it asks and stays open. No installation has this key, so no
        // display name is recorded and the title shows the general name "Uploader".
        std::wstring commandLine = L"\"" + acme.program + L"\" " + versionKey(L"NotInstalled");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION running{};
        ASSERT_TRUE(CreateProcessW(acme.program.c_str(), commandLine.data(), nullptr, nullptr,
                                   FALSE, 0, nullptr, nullptr, &startup, &running));
        HWND box = waitForBox(running, L"Uploader - Uninstall");
        ASSERT_NE(box, nullptr);
        EXPECT_NE(runUninstaller(L"/S " + acme.key()), 0u);
        // The answer is No, so the copy ends without removing anything and the program file is
        // free again for the last run.
        answer(box, IDNO);
        WaitForSingleObject(running.hProcess, INFINITE);
        CloseHandle(running.hThread);
        CloseHandle(running.hProcess);
        expectIntact(acme);
    }
    // Once the Uploader is gone, the removal goes through.
    EXPECT_EQ(runUninstaller(L"/S " + acme.key()), 0u);
    EXPECT_FALSE(exists(acme.program));
}

TEST_F(UninstallerRun, TouchesOnlyShortcutsAndItsOwnFolders)
{
    // A record whose desktop shortcut names a document: the document stays.
    const Installation& acme = install(L"Acme", L"Acme v5.1.2.55");
    const std::wstring document = base_ + L"\\Desktop\\report.doc";
    writeFile(document);
    setBinaryText(HKEY_CURRENT_USER, acme.key(), L"LnkDesktop", document);
    // An installation outside the default layout: its empty parent folder stays.
    const Installation& tools = install(L"Tools", L"Tools v5.1.2.55");
    const std::wstring ownFolder = base_ + L"\\Apps\\Tools";
    makeFolders(ownFolder);
    // Only the program moves; the logs stay in the default folder. With "PathInstall" changed
    // below, the uninstaller has to go by the record and not by where the installation was first
    // laid out.
    ASSERT_TRUE(MoveFileW(tools.program.c_str(), (ownFolder + L"\\Tools.exe").c_str()));
    setBinaryText(HKEY_CURRENT_USER, tools.key(), L"PathInstall", ownFolder);
    // A file name with a folder part reaches outside the installation: refused.
    const Installation& escape = install(L"Escape", L"Escape v5.1.2.55");
    // Seen from the folder "Escape", this path leads to Acme's program. That is why this run comes
    // first: Acme.exe must still exist for its survival to mean something.
    setBinaryText(HKEY_CURRENT_USER, escape.key(), L"FileName", L"..\\Acme\\Acme.exe");

    EXPECT_NE(runUninstaller(L"/S " + escape.key()), 0u);
    EXPECT_TRUE(exists(acme.program));
    EXPECT_TRUE(exists(escape.program));
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, escape.key()));

    EXPECT_EQ(runUninstaller(L"/S " + acme.key()), 0u);
    EXPECT_FALSE(exists(acme.program));
    EXPECT_TRUE(exists(document));

    EXPECT_EQ(runUninstaller(L"/S " + tools.key()), 0u);
    EXPECT_FALSE(exists(ownFolder));
    EXPECT_TRUE(exists(base_ + L"\\Apps"));
}

TEST_F(UninstallerRun, AsksFirstAndRetriesUntilTheUploaderIsGone)
{
    const Installation& acme = install(L"AcmeUp", L"Acme Upload v5.1.2.55");
    const Installation& other = install(L"Other", L"Other v5.1.2.55");
    std::vector<std::wstring> asked;
    UninstallQuestions questions;
    // `asked` collects the questions of all the runs in this test in order, and is compared as a
    // whole further down.
    questions.confirm = [&](const std::wstring& shortName) {
        asked.push_back(L"confirm " + shortName);
        return false;
    };
    EXPECT_EQ(uninstall(acme.key(), questions), UninstallOutcome::declined);
    expectIntact(acme);

    // Retry while the Uploader runs; the second retry finds it closed.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"MutextFTP2-AcmeUp-MutexFTP2");
    ASSERT_NE(mutex, nullptr);
    questions.confirm = [&](const std::wstring& shortName) {
        asked.push_back(L"confirm " + shortName);
        return true;
    };
    questions.retryWhileRunning = [&](const std::wstring& shortName) {
        asked.push_back(L"retry " + shortName);
        EXPECT_TRUE(exists(acme.program));
        // The count includes the declined run: its confirm is entry 1, the second confirm entry 2,
        // the first retry entry 3 and the second retry entry 4. So the mutex is still open after
        // the first retry and closed before the second one returns. Clearing the variable prevents
        // a second CloseHandle below.
        if (asked.size() == 4) {
            CloseHandle(mutex);
            mutex = nullptr;
        }
        return true;
    };
    EXPECT_EQ(uninstall(acme.key(), questions), UninstallOutcome::removed);
    // The questions use the short name "Acme", the first word of the display name, although the
    // running check goes by "AcmeUp".
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"confirm Acme", L"confirm Acme", L"retry Acme",
                                                L"retry Acme"}));
    if (mutex)
        CloseHandle(mutex);
    EXPECT_FALSE(exists(acme.program));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, acme.key()));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, acme.entryKey()));

    // Cancel leaves the installation.
    HANDLE otherMutex = CreateMutexW(nullptr, FALSE, L"MutextFTP2-Other-MutexFTP2");
    // `confirm` still answers yes from the run before, so this run gets as far as the question
    // about the running Uploader and ends there.
    questions.retryWhileRunning = [](const std::wstring&) { return false; };
    EXPECT_EQ(uninstall(other.key(), questions), UninstallOutcome::cancelled);
    CloseHandle(otherMutex);
    expectIntact(other);
}

TEST_F(UninstallerRun, AsksThroughMessageBoxes)
{
    const Installation& acme = install(L"AcmeUp", L"Acme Upload v5.1.2.55");
    const Installation& other = install(L"Other", L"Other v5.1.2.55");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"MutextFTP2-AcmeUp-MutexFTP2");
    ASSERT_NE(mutex, nullptr);

    // Passes the key without "/S", which is what makes the uninstaller ask through boxes.
    auto start = [](const Installation& installation) {
        PROCESS_INFORMATION process = startUninstaller(installation.key());
        EXPECT_NE(process.hProcess, nullptr);
        return process;
    };

    PROCESS_INFORMATION process = start(acme);
    HWND box = waitForBox(process, L"Acme - Uninstall");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(boxText(box), L"Are you sure you want to completely remove \"Acme\"?");
    answer(box, IDYES);
    for (bool stillRunning : {true, false}) {
        box = waitForBox(process, L"Acme - Uninstall");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(boxText(box), L"Please exit Acme before uninstalling!");
        EXPECT_TRUE(exists(acme.program));
        // In the first round the mutex stays open, so Retry brings the same question again. In the
        // second it is closed before the answer is given; closing it afterwards would race with
        // the uninstaller's next check and could bring a third box.
        if (!stillRunning)
            CloseHandle(mutex);
        answer(box, IDRETRY);
    }
    EXPECT_EQ(exitCodeOf(process), 0u);
    EXPECT_FALSE(exists(acme.program));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, acme.key()));

    process = start(other);
    box = waitForBox(process, L"Other - Uninstall");
    ASSERT_NE(box, nullptr);
    answer(box, IDNO);
    EXPECT_NE(exitCodeOf(process), 0u);
    expectIntact(other);
}

TEST_F(UninstallerRun, RefusesKeysOutsideTheProduct)
{
    const Installation& acme = install(L"Acme", L"Acme v5.1.2.55");
    // The same record under a foreign key: nothing may be removed through it.
    const std::wstring foreign = L"SOFTWARE\\SendaloUninstallerForeign\\Acme\\Version_5.1.2.55";
    // The copied "PathInstall" and "FileName" lead to Acme's real files, so a run that accepted
    // the foreign key would show up in expectIntact.
    for (const wchar_t* name : {L"AppName", L"PathInstall", L"FileName"}) {
        wchar_t buffer[1100] = {};
        DWORD size = sizeof buffer;
        // Reads the raw bytes whatever their type. The stored text has its closing null and the
        // buffer starts zeroed, so it can be passed on as a string.
        ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, acme.key().c_str(), name, RRF_RT_ANY, nullptr,
                               buffer, &size),
                  ERROR_SUCCESS);
        setBinaryText(HKEY_CURRENT_USER, foreign, name, buffer);
    }
    // Three ways to be wrong: another root, the product key without its version part, and a path
    // that has ".." in it although it starts with the product root and ends with the right
    // version.
    for (const std::wstring& key :
         {foreign, std::wstring(productRoot) + L"\\Acme", std::wstring(productRoot) + L"\\..\\Acme\\Version_5.1.2.55"}) {
        SCOPED_TRACE(std::string(key.begin(), key.end()));
        EXPECT_NE(runUninstaller(L"/S " + key), 0u);
        expectIntact(acme);
    }
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, foreign));
    // This key lies outside the product root, so TearDown would leave it behind.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\SendaloUninstallerForeign");
}

// The order matters: the run without a key must leave Acme whole, because the last case cuts a
// value from its record. Each refusal has to give a non-zero exit code.
TEST_F(UninstallerRun, EndsWithoutARecordOrProgram)
{
    const Installation& acme = install(L"Acme", L"Acme v5.1.2.55");
    // No argument at all: ends at once.
    EXPECT_NE(runUninstaller(L"/S"), 0u);
    expectIntact(acme);
    // A program file that is not there: nothing else is removed either.
    const Installation& gone = install(L"Gone", L"Gone v5.1.2.55");
    ASSERT_TRUE(DeleteFileW(gone.program.c_str()));
    EXPECT_NE(runUninstaller(L"/S " + gone.key()), 0u);
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, gone.key()));
    EXPECT_TRUE(exists(gone.desktopLink));
    // A record without "FileName".
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, acme.key().c_str(), L"FileName"),
              ERROR_SUCCESS);
    EXPECT_NE(runUninstaller(L"/S " + acme.key()), 0u);
    EXPECT_TRUE(exists(acme.program));
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, acme.key()));
}

// Windows keeps the renames and deletions put off until its next start in a value of this key.
constexpr wchar_t sessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Nothing is returned when the value does not exist, which is different from an empty one:
// restorePendingDeletions then deletes the value instead of writing it.
std::optional<std::vector<BYTE>> pendingDeletionsValue()
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, sessionManagerKey, L"PendingFileRenameOperations",
                     RRF_RT_ANY, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> bytes(size);
    RegGetValueW(HKEY_LOCAL_MACHINE, sessionManagerKey, L"PendingFileRenameOperations",
                 RRF_RT_ANY, nullptr, bytes.data(), &size);
    // The second call reports the bytes it really wrote, which may be fewer than the size asked
    // for first.
    bytes.resize(size);
    return bytes;
}

// Puts back the bytes that pendingDeletionsValue read. Without an earlier value it removes the one
// that the test's run may have created.
void restorePendingDeletions(const std::optional<std::vector<BYTE>>& value)
{
    if (value)
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, sessionManagerKey, L"PendingFileRenameOperations",
                        REG_MULTI_SZ, value->data(), static_cast<DWORD>(value->size()));
    else
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, sessionManagerKey, L"PendingFileRenameOperations");
}

// The pending deletions the system carries out at its next start, as one text.
std::wstring pendingDeletions()
{
    const wchar_t* key = sessionManagerKey;
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ,
                     nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    // `size` counts bytes, so it is divided by the size of a character. The extra one leaves a
    // null at the end in any case.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ,
                 nullptr, text.data(), &size);
    // The list separates its paths by nulls. As bars they keep the end of each path visible, so a
    // search for "\name|" matches a complete file name.
    std::replace(text.begin(), text.end(), L'\0', L'|');
    return text;
}

TEST(UninstallerCopy, OnlyTheHandOffCopyRemovesItself)
{
    wchar_t temporary[MAX_PATH + 1] = {};
    ASSERT_TRUE(GetTempPathW(MAX_PATH + 1, temporary));
    const std::wstring number = std::to_wstring(GetCurrentProcessId());
    struct Case {
        std::wstring name;
        bool removed;
    };
    // With the process number 300 these are "uninst300.exe" and "sendalo-uninstaller-300.exe". The
    // second contains the word too but does not start with it, so it must not be taken for the
    // hand-off copy.
    const Case cases[] = {{L"uninst" + number + L".exe", true},
                          {L"sendalo-uninstaller-" + number + L".exe", false}};
    for (const Case& c : cases) {
        const std::wstring copy = std::wstring(temporary) + c.name;
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        ASSERT_TRUE(CopyFileW(winePath(UNINSTALLER_EXE).c_str(), copy.c_str(), FALSE));
        // Has to be read before the copy starts, or the restored list would contain the copy's own
        // entry.
        const std::optional<std::vector<BYTE>> before = pendingDeletionsValue();
        // The key is not one of the product's, so nothing is uninstalled, and "/S" keeps the run
        // from asking. What is left to see is how the copy treats its own file.
        std::wstring commandLine = L"\"" + copy + L"\" /S SOFTWARE\\NotOurs";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &process));
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Compared without letter case: the system keeps the path as it was given.
        std::wstring pending = pendingDeletions();
        std::wstring wanted = c.name;
        CharUpperBuffW(pending.data(), static_cast<DWORD>(pending.size()));
        CharUpperBuffW(wanted.data(), static_cast<DWORD>(wanted.size()));
        // The backslash in front and the bar behind tie the match to the whole file name.
        EXPECT_EQ(pending.find(L"\\" + wanted + L"|") != std::wstring::npos, c.removed)
            << std::string(pending.begin(), pending.end());
        // The prefix's next start is not left to delete it.
        restorePendingDeletions(before);
        // A pending deletion takes effect at the system's next start, so the file has to be
        // deleted here.
        DeleteFileW(copy.c_str());
    }
}

TEST(UninstallerRules, AcceptsOnlyVersionKeysOfTheProduct)
{
    struct Case {
        const wchar_t* key;
        std::optional<std::wstring> name;
    };
    // The fixed parts match in any letter case, while the name comes back as written. It has to be
    // exactly one part, neither blank nor "..", the version has to be this one, and a leading
    // backslash is refused.
    const Case cases[] = {
        {L"SOFTWARE\\Quillmoth\\Sendalo\\Acme\\Version_5.1.2.55", L"Acme"},
        {L"software\\quillmoth\\sendalo\\Acme Upload\\version_5.1.2.55", L"Acme Upload"},
        {L"SOFTWARE\\Quillmoth\\Sendalo\\Version_5.1.2.55", std::nullopt},
        {L"SOFTWARE\\Quillmoth\\Sendalo\\A\\B\\Version_5.1.2.55", std::nullopt},
        {L"SOFTWARE\\Quillmoth\\Sendalo\\..\\Version_5.1.2.55", std::nullopt},
        {L"SOFTWARE\\Quillmoth\\Sendalo\\ \\Version_5.1.2.55", std::nullopt},
        {L"SOFTWARE\\Quillmoth\\Sendalo\\Acme\\Version_5.1.2.54", std::nullopt},
        {L"SOFTWARE\\Quillmoth\\Sendalo\\Acme", std::nullopt},
        {L"SOFTWARE\\Microsoft\\Acme\\Version_5.1.2.55", std::nullopt},
        {L"\\SOFTWARE\\Quillmoth\\Sendalo\\Acme\\Version_5.1.2.55", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(productNameOfVersionKey(c.key), c.name) << std::wstring(c.key).size();
}

TEST(UninstallerRules, ShortNameAndCommandLine)
{
    EXPECT_EQ(uninstallShortName(L"Acme Upload v5.1.2.55"), L"Acme");
    // The text starts with a space, so its first word is empty and the general name takes its
    // place.
    EXPECT_EQ(uninstallShortName(L" v5.1.2.55"), L"Uploader");
    EXPECT_EQ(uninstallShortName(L""), L"Uploader");

    struct Case {
        const wchar_t* line;
        bool silent;
        const wchar_t* key;
    };
    // Whatever follows the program and an optional "/S" is the key, without quotes: spaces inside
    // it stay, as in "Acme Up", and those around it go. The switch works in both letter cases but
    // has to stand alone, so "/Sx" is read as a key.
    const Case cases[] = {
        {L"\"C:\\Temp\\uninst1.exe\" SOFTWARE\\Quillmoth\\Sendalo\\Acme Up\\Version_5.1.2.55",
         false, L"SOFTWARE\\Quillmoth\\Sendalo\\Acme Up\\Version_5.1.2.55"},
        {L"C:\\uninst.exe  /S   KEY X  ", true, L"KEY X"},
        {L"uninst.exe /s", true, L""},
        {L"uninst.exe /Sx", false, L"/Sx"},
        {L"\"C:\\Program Files\\u.exe\"", false, L""},
        {L"u.exe", false, L""},
    };
    for (const Case& c : cases) {
        const UninstallerCommandLine parsed = parseUninstallerCommandLine(c.line);
        EXPECT_EQ(parsed.silent, c.silent) << std::wstring(c.line).size();
        EXPECT_EQ(parsed.versionKey, c.key);
    }
}

TEST(UninstallerRules, ParentsOnlyInTheDefaultLayout)
{
    using Folders = std::vector<std::wstring>;
    // The nearest parent comes first, so folders removed in this order are emptied from the inside
    // out. The drive's "Program Files" is not in the list.
    EXPECT_EQ(defaultLayoutParents(L"C:\\Program Files\\Quillmoth\\Sendalo\\Acme"),
              (Folders{L"C:\\Program Files\\Quillmoth\\Sendalo", L"C:\\Program Files\\Quillmoth"}));
    EXPECT_EQ(defaultLayoutParents(L"C:\\Program Files\\Quillmoth\\Sendalo\\Acme\\"),
              (Folders{L"C:\\Program Files\\Quillmoth\\Sendalo", L"C:\\Program Files\\Quillmoth"}));
    EXPECT_EQ(defaultLayoutParents(L"D:\\Tools\\Acme"), Folders{});
    // The path ends at the product folder with no installation folder below it, so it does not
    // count as the default layout.
    EXPECT_EQ(defaultLayoutParents(L"C:\\Quillmoth\\Sendalo"), Folders{});
}

} // namespace
