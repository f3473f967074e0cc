// The context-menu library as the shell uses it: loaded through COM from its registration,
// initialised with a dropped-file list, asked for its menu, invoked. The installed
// uploaders are fake product keys in the machine hive whose run path names a receiver
// program of ours that takes the hand-off as the Uploader does.
#include "shell_extension_ids.h"
#include "drop_data.h"
#include "test_support.h"
#include "win/common/tests/child_process.h"

#include "shell_state.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace shell_extension;
using namespace test_support;

struct ExpectedText {
    std::wstring key;
    const wchar_t* name; // null: the default value
    std::wstring value;
};

// Built from the shared classIdText, while the table below also spells the identifier out as a
// literal, so a changed constant shows up as a mismatch.
std::wstring classKey()
{
    return std::wstring(L"CLSID\\") + classIdText;
}

// The expected values are written out instead of being taken from shell_extension_ids.h. Stored
// registrations depend on the exact text, and a table made from the same constants would pass
// after an accidental edit. Only the library's path and the class key are computed.
std::vector<ExpectedText> registrationTable()
{
    return {
        {classKey(), nullptr, L"UploaderFTPShellExt Class"},
        {classKey() + L"\\InprocServer32", nullptr, dllPath},
        {classKey() + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {classKey() + L"\\ProgID", nullptr, L"UpLoaderFTPShell.UploaderFTPShellExt.1"},
        {classKey() + L"\\TypeLib", nullptr, L"{AFBE2498-53D2-4ef7-99FF-42BD7F5CD79A}"},
        {classKey() + L"\\VersionIndependentProgID", nullptr,
         L"UpLoaderFTPShell.UploaderFTPShellExt"},
        {L"UpLoaderFTPShell.UploaderFTPShellExt.1", nullptr, L"UploaderFTPShellExt Class"},
        {L"UpLoaderFTPShell.UploaderFTPShellExt.1\\CLSID", nullptr,
         L"{CBEA91A1-EDAA-480b-9836-8C26AA67769A}"},
        {L"UpLoaderFTPShell.UploaderFTPShellExt", nullptr, L"UploaderFTPShellExt Class"},
        {L"UpLoaderFTPShell.UploaderFTPShellExt\\CLSID", nullptr,
         L"{CBEA91A1-EDAA-480b-9836-8C26AA67769A}"},
        {L"UpLoaderFTPShell.UploaderFTPShellExt\\CurVer", nullptr,
         L"UpLoaderFTPShell.UploaderFTPShellExt.1"},
        {L"*\\ShellEx\\ContextMenuHandlers\\UploaderShellFTPExt", nullptr,
         L"{CBEA91A1-EDAA-480b-9836-8C26AA67769A}"},
        {L"Directory\\ShellEx\\ContextMenuHandlers\\UploaderShellFTPExt", nullptr,
         L"{CBEA91A1-EDAA-480b-9836-8C26AA67769A}"},
    };
}

void expectRegistered()
{
    for (const ExpectedText& expected : registrationTable()) {
        SCOPED_TRACE(toUtf8(expected.key) + " " +
                     (expected.name ? toUtf8(expected.name) : std::string("(default)")));
        // Compared as an optional, so the value has to exist as well as match.
        EXPECT_EQ(textValue(HKEY_CLASSES_ROOT, expected.key, expected.name),
                  std::optional<std::wstring>(expected.value));
    }
}

// Looks for the keys, not their values, so an emptied key left behind fails too. The shared
// ContextMenuHandlers parents are not in the table and may stay.
void expectUnregistered()
{
    for (const ExpectedText& expected : registrationTable()) {
        SCOPED_TRACE(toUtf8(expected.key));
        EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, expected.key));
    }
}

struct ProcessOutput {
    // Not zero, so a result that was never filled in can't pass for success.
    DWORD exitCode = 0xFFFFFFFF;
    std::string text;
};

// A program of Wine's (reg, regsvr32) as a child process, with its output.
ProcessOutput runProgram(const std::wstring& commandLine)
{
    const auto run = sendalo::win::testing::runChild({}, commandLine);
    return {run.exitCode, run.output};
}

// ---------------------------------------------------------------------------------------
// Registration

TEST(ShellExtensionRegistration, RegisterWritesEveryKeyAndUnregisterRemovesThem)
{
    ASSERT_EQ(registerLibrary("DllRegisterServer"), S_OK);
    expectRegistered();

    ASSERT_EQ(registerLibrary("DllUnregisterServer"), S_OK);
    expectUnregistered();
    // Removing what is already gone is no failure.
    EXPECT_EQ(registerLibrary("DllUnregisterServer"), S_OK);

    // Leaves the library registered again for whatever runs after this test.
    ASSERT_EQ(registerLibrary("DllRegisterServer"), S_OK);
}

// Here a separate process loads the library and calls its exports. The path check in
// expectRegistered thus also shows that the library registers its own file and not the program
// that loaded it.
TEST(ShellExtensionRegistration, Regsvr32RegistersAndUnregistersThroughTheExports)
{
    // /s keeps regsvr32 from showing a message box, which would hold up the run; /u selects
    // DllUnregisterServer. The path is quoted because it may contain blanks.
    const ProcessOutput unregistered =
        runProgram(L"regsvr32.exe /s /u \"" + dllPath + L"\"");
    EXPECT_EQ(unregistered.exitCode, 0u) << unregistered.text;
    const ProcessOutput gone =
        runProgram(L"reg.exe query \"HKCR\\CLSID\\" + std::wstring(classIdText) + L"\"");
    // reg.exe ends with a nonzero code when the key doesn't exist.
    EXPECT_NE(gone.exitCode, 0u) << gone.text;

    const ProcessOutput registered = runProgram(L"regsvr32.exe /s \"" + dllPath + L"\"");
    ASSERT_EQ(registered.exitCode, 0u) << registered.text;
    expectRegistered();

    // reg.exe as an independent reader.
    const ProcessOutput server = runProgram(L"reg.exe query \"HKCR\\CLSID\\" +
                                            std::wstring(classIdText) + L"\\InprocServer32\"");
    EXPECT_EQ(server.exitCode, 0u) << server.text;
    EXPECT_NE(server.text.find(toUtf8(dllPath)), std::string::npos) << server.text;
    EXPECT_NE(server.text.find("ThreadingModel"), std::string::npos) << server.text;
    EXPECT_NE(server.text.find("Apartment"), std::string::npos) << server.text;
    for (const wchar_t* parent : handlerParents) {
        const ProcessOutput handler = runProgram(L"reg.exe query \"HKCR\\" +
                                                 std::wstring(parent) + L"\\" + handlerName +
                                                 L"\"");
        EXPECT_EQ(handler.exitCode, 0u) << handler.text;
        EXPECT_NE(handler.text.find("{CBEA91A1-EDAA-480b-9836-8C26AA67769A}"),
                  std::string::npos)
            << handler.text;
    }
}

// ---------------------------------------------------------------------------------------
// Resources of the library, and the library as the Uploader's resource

TEST(ShellExtensionResources, TypeLibraryAndMenuBitmapAreCarried)
{
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the type library without registering it, so the test leaves the registry
    // as it was.
    ASSERT_EQ(LoadTypeLibEx(dllPath.c_str(), REGKIND_NONE, &library), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    // The identifier inside the library must be the one registerServer writes under TypeLib, or
    // the registration would point at nothing.
    EXPECT_TRUE(IsEqualGUID(attributes->guid, typeLibraryId));
    library->ReleaseTLibAttr(attributes);
    ITypeInfo* classInfo = nullptr;
    EXPECT_EQ(library->GetTypeInfoOfGuid(classId, &classInfo), S_OK);
    // EXPECT goes on after a failure, so the pointer may still be null here.
    if (classInfo)
        classInfo->Release();
    library->Release();

    // Loaded as data: DllMain doesn't run, and the handle serves for reading resources. The
    // numbers 1 and 203 below are typeLibraryResourceId and menuBitmapId written out, so a change
    // to either constant doesn't carry the test along.
    HMODULE data = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(FindResourceW(data, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
    HANDLE bitmap = LoadImageW(data, MAKEINTRESOURCEW(203), IMAGE_BITMAP, 0, 0, 0);
    ASSERT_NE(bitmap, nullptr);
    BITMAP info = {};
    ASSERT_NE(GetObjectW(bitmap, sizeof(info), &info), 0);
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 16);
    DeleteObject(bitmap);
    FreeLibrary(data);
}

TEST(ShellExtensionResources, LinkedResource139IsTheLibraryLanguageNeutral)
{
    // A null module means this test program, which has the library linked in. Asking for the
    // neutral language by name makes the lookup depend on how the resource is tagged and not on
    // the user's language.
    HRSRC found = FindResourceExW(nullptr, L"BIN", MAKEINTRESOURCEW(139),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ASSERT_NE(found, nullptr);
    const DWORD size = SizeofResource(nullptr, found);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(bytes, nullptr);
    const std::vector<std::uint8_t> expected = fileBytes(dllPath);
    // Without this check, an unreadable file could be compared as an empty list.
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(std::vector<std::uint8_t>(bytes, bytes + size) == expected);
}

// ---------------------------------------------------------------------------------------
// The handler over fake installed uploaders

struct MenuEntry {
    UINT type = 0;
    UINT id = 0;
    std::wstring text;
    // Null when the entry opens no submenu. The handle belongs to the menu it was read from and
    // goes when that menu is destroyed.
    HMENU submenu = nullptr;
    // True only when both the checked and the unchecked bitmap are set, since the shell menu's
    // picture is read from that pair.
    bool hasBitmap = false;
};

// Reads the items by position (the TRUE argument), because separators have no identifier to look
// them up by. A separator yields empty text.
std::vector<MenuEntry> entriesOf(HMENU menu)
{
    std::vector<MenuEntry> entries;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[600] = {};
        // Set up afresh for every item, since the call overwrites cch with the length it found.
        // The 599 leaves one of the 600 characters for the terminator.
        MENUITEMINFOW item = {};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU | MIIM_CHECKMARKS;
        item.dwTypeData = text;
        item.cch = 599;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item);
        entries.push_back({item.fType, item.wID, text, item.hSubMenu,
                           item.hbmpChecked != nullptr && item.hbmpUnchecked != nullptr});
    }
    return entries;
}

// The tests lean on the alphabetical order of these names: Added, Gone, Hidden, Shown. Hidden in
// front of Shown keeps the shown uploader away from index 0, and adding Added or Gone later shifts
// the indexes of the other two.
constexpr wchar_t hiddenName[] = L"Shell Test Hidden";
constexpr wchar_t shownName[] = L"Shell Test Shown";
constexpr wchar_t goneName[] = L"Shell Test Gone";
constexpr wchar_t addedName[] = L"Shell Test Added";

// Creates the product key or opens the existing one, so a second call with another shellMenu
// switches a product on or off. The run path is stored with its terminator, as binary unless the
// caller asks for another type.
void writeProduct(const std::wstring& name, BYTE shellMenu, const std::wstring& runPath,
                  DWORD runPathType = REG_BINARY)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, productKeyPath(name).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, shellContextMenuValue, 0, REG_BINARY, &shellMenu, 1);
    RegSetValueExW(key, appRunPathValue, 0, runPathType,
                   reinterpret_cast<const BYTE*>(runPath.c_str()),
                   static_cast<DWORD>((runPath.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void removeProduct(const std::wstring& name)
{
    // The result is ignored on purpose: TearDown removes all four products, including those a test
    // never wrote.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, productKeyPath(name).c_str());
}

// Enumeration index of an uploader under the machine's product root, and the number of
// subkeys there: what the menu's identifiers are measured against.
struct RootListing {
    std::vector<std::wstring> names;
    // With names {"Shell Test Hidden", "Shell Test Shown"} the shown uploader has index 1, so a
    // menu whose first identifier is 100 gives it 101. A name that isn't there gives -1.
    long indexOf(const std::wstring& name) const
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<long>(i);
        return -1;
    }
};

// A snapshot in the order RegEnumKeyExW delivers. It goes stale when a product is added or
// removed, so take it after the writes it should reflect. If the root can't be opened, the list is
// empty.
RootListing listRoot()
{
    RootListing listing;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, productRootKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return listing;
    wchar_t name[600];
    for (DWORD i = 0;; ++i) {
        // Reset on every pass: the call takes the buffer size in and leaves the name's length,
        // without the terminator, in the same variable.
        DWORD length = 600;
        if (RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        listing.names.emplace_back(name, length);
    }
    RegCloseKey(root);
    return listing;
}

// Registers the library and copies the receiver once for the suite, then gives each test a hidden
// and a shown product and a fresh handler object. Tests go through the shell's sequence: select
// hands over the paths, query builds the menu, invoke runs a command. Command offsets come from
// listing_, which has to match the products present when the menu was built.
class ShellExtensionMenu : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(registerLibrary("DllRegisterServer"), S_OK);
        // The receiver stands in for an installed Uploader, in a folder with blanks.
        folder_ = temporaryFolder() + L"sendalo shell test";
        CreateDirectoryW(folder_.c_str(), nullptr);
        receiver_ = folder_ + L"\\Shown Uploader.exe";
        // FALSE lets the copy replace one left by an earlier run. The blanks in its path make the
        // tests cover quoting in the command line.
        ASSERT_TRUE(CopyFileW(windowsPath(HANDOFF_RECEIVER).c_str(), receiver_.c_str(), FALSE));
    }

    void SetUp() override
    {
        writeProduct(hiddenName, 0, receiver_);
        writeProduct(shownName, 1, receiver_);
        // Goes through the registration written in SetUpTestSuite, so COM finds and loads the
        // library just as it would for the shell.
        ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                                   reinterpret_cast<void**>(&init_)),
                  S_OK);
        // A second reference to the same object, so both pointers need their own Release.
        ASSERT_EQ(init_->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu_)),
                  S_OK);
        // Taken after both products were written, so their indexes are in it.
        listing_ = listRoot();
    }

    void TearDown() override
    {
        // Null when SetUp stopped early or when a test released the pointer itself, as the
        // unloading test does.
        if (menu_)
            menu_->Release();
        if (init_)
            init_->Release();
        removeProduct(hiddenName);
        removeProduct(shownName);
        removeProduct(goneName);
        removeProduct(addedName);
        if (popup_)
            DestroyMenu(popup_);
    }

    // The data object lives on this function's stack and is gone on return. The handler must
    // therefore take the paths out during Initialize, and later queries work from what it kept.
    void select(const std::vector<std::wstring>& paths)
    {
        DropData data(paths);
        ASSERT_EQ(init_->Initialize(nullptr, &data, nullptr), S_OK);
    }

    // The shell's question; returns the identifiers reported as used.
    UINT query(UINT position = 0, UINT first = 100, UINT last = 0x7FFF, UINT flags = CMF_NORMAL)
    {
        // Uses a popup the test has already made, so it can hold items of its own. A second query
        // without a new popup adds to the same menu.
        if (!popup_)
            popup_ = CreatePopupMenu();
        const HRESULT result = menu_->QueryContextMenu(popup_, position, first, last, flags);
        EXPECT_TRUE(SUCCEEDED(result));
        // The low 16 bits of a successful result are the number of identifiers used up, counted
        // from the first: with the highest one at offset 4, the result is 5.
        return HRESULT_CODE(result);
    }

    HRESULT invoke(UINT offset, HWND owner = nullptr, DWORD mask = 0)
    {
        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof(info);
        info.fMask = mask;
        info.hwnd = owner;
        // The command is the offset from the first identifier, not the identifier itself: an
        // uploader shown as 102 in a menu starting at 100 is invoked with 2.
        info.lpVerb = MAKEINTRESOURCEA(offset);
        info.nShow = SW_SHOWNORMAL;
        return menu_->InvokeCommand(&info);
    }

    static std::wstring folder_;
    static std::wstring receiver_;
    IShellExtInit* init_ = nullptr;
    IContextMenu* menu_ = nullptr;
    HMENU popup_ = nullptr;
    // Taken in SetUp. A test that adds a product before its query must take it again, while one
    // that adds it after the query must keep the old one.
    RootListing listing_;
};

std::wstring ShellExtensionMenu::folder_;
std::wstring ShellExtensionMenu::receiver_;

TEST_F(ShellExtensionMenu, EntryTextNamesOneItemOrCountsSeveral)
{
    struct Case {
        std::vector<std::wstring> paths;
        std::wstring entry;
    };
    // The count is preceded by two blanks. For a single path only the last part is shown, whether
    // the path is written with backslashes or forward slashes.
    const Case cases[] = {
        {{L"C:\\Data\\a.txt", L"C:\\Data\\b.txt", L"C:\\Data\\Folder"}, L"Upload  (3 files)"},
        {{L"C:\\Data\\a.txt", L"C:\\Data\\b.txt"}, L"Upload  (2 files)"},
        {{L"C:\\Data\\report 2024.pdf"}, L"Upload \"report 2024.pdf\""},
        {{L"C:\\Data\\Folder"}, L"Upload \"Folder\""},
        {{L"Z:/srv/notes.txt"}, L"Upload \"notes.txt\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.entry));
        select(c.paths);
        // Without a new menu per case, the second query would leave 6 items instead of 3.
        if (popup_)
            DestroyMenu(popup_);
        popup_ = nullptr;
        query();
        const std::vector<MenuEntry> entries = entriesOf(popup_);
        // A separator, the entry and another separator; the entry is in the middle.
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[1].text, c.entry);
    }
}

TEST_F(ShellExtensionMenu, SubmenuListsOnlyUploadersWithTheShellMenuOn)
{
    select({L"C:\\Data\\a.txt", L"C:\\Data\\b.txt", L"C:\\Data\\c.txt"});
    popup_ = CreatePopupMenu();
    AppendMenuW(popup_, MF_STRING, 1, L"Open");
    AppendMenuW(popup_, MF_STRING, 2, L"Properties");
    const UINT first = 100;
    // Position 1 puts the addition between the two items already there, which must end up around
    // it unharmed: 2 + 3 = 5 items.
    const UINT used = query(1, first);

    // Every subkey uses up its index, shown or not.
    EXPECT_EQ(used, listing_.names.size());
    const std::vector<MenuEntry> entries = entriesOf(popup_);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].text, L"Open");
    EXPECT_TRUE(entries[1].type & MFT_SEPARATOR);
    EXPECT_EQ(entries[2].text, L"Upload  (3 files)");
    EXPECT_TRUE(entries[2].hasBitmap);
    EXPECT_TRUE(entries[3].type & MFT_SEPARATOR);
    EXPECT_EQ(entries[4].text, L"Properties");

    ASSERT_NE(entries[2].submenu, nullptr);
    const std::vector<MenuEntry> uploaders = entriesOf(entries[2].submenu);
    ASSERT_EQ(uploaders.size(), 1u);
    EXPECT_EQ(uploaders[0].text, shownName);
    // The identifier follows the position in the registry, not the position in the submenu: the
    // first line here doesn't get the first identifier.
    EXPECT_EQ(uploaders[0].id, first + static_cast<UINT>(listing_.indexOf(shownName)));
    EXPECT_TRUE(uploaders[0].hasBitmap);
}

TEST_F(ShellExtensionMenu, NothingIsAddedWithoutShownUploadersOrSelection)
{
    // Default item only.
    select({L"C:\\Data\\a.txt"});
    // The shell asks this way when it wants just the default action, for a double click for
    // example; an upload entry has no place there.
    EXPECT_EQ(query(0, 100, 0x7FFF, CMF_DEFAULTONLY), 0u);
    EXPECT_EQ(GetMenuItemCount(popup_), 0);

    // Every uploader hidden: no entry and no separators.
    writeProduct(shownName, 0, receiver_);
    EXPECT_EQ(query(), 0u);
    EXPECT_EQ(GetMenuItemCount(popup_), 0);
    // Shown again, so that the missing selection is the only possible reason for the empty menu
    // below.
    writeProduct(shownName, 1, receiver_);

    // A data object without a file list selects nothing.
    DropData empty({});
    // Accepted without an error, yet the earlier selection of a.txt must be dropped; otherwise the
    // next query would still offer it.
    EXPECT_EQ(init_->Initialize(nullptr, &empty, nullptr), S_OK);
    EXPECT_EQ(query(), 0u);
    EXPECT_EQ(GetMenuItemCount(popup_), 0);
}

TEST_F(ShellExtensionMenu, ShellMenuSwitchIsTheFirstByteOfABinaryOrDwordValue)
{
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data; // empty with REG_NONE: the value is missing
        bool shown;
    };
    // A nonzero first byte switches the uploader on if the value is binary or a DWORD. Text is
    // refused although its first byte is '1', and so is the 8-byte binary although it begins with
    // 1.
    const Case cases[] = {
        {"binary 1", REG_BINARY, {1}, true},
        {"binary 2", REG_BINARY, {2}, true},
        {"binary 0", REG_BINARY, {0}, false},
        {"missing", REG_NONE, {}, false},
        {"dword 1", REG_DWORD, {1, 0, 0, 0}, true},
        {"dword 0", REG_DWORD, {0, 0, 0, 0}, false},
        {"text", REG_SZ, {'1', 0, 0, 0}, false},
        {"longer binary", REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    select({L"C:\\Data\\a.txt"});
    const std::wstring key = productKeyPath(shownName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleted first, so the "missing" case really has no value and no case inherits the
        // previous one.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), shellContextMenuValue);
        if (c.type != REG_NONE) {
            ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), shellContextMenuValue,
                                      c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                      ERROR_SUCCESS);
        }
        if (popup_)
            DestroyMenu(popup_);
        popup_ = nullptr;
        query();
        // Either the whole group of separator, entry and separator, or nothing.
        EXPECT_EQ(GetMenuItemCount(popup_), c.shown ? 3 : 0);
    }
}

TEST_F(ShellExtensionMenu, IdentifiersStayWithinTheLastGiven)
{
    select({L"C:\\Data\\a.txt"});
    const long shownIndex = listing_.indexOf(shownName);
    const long hiddenIndex = listing_.indexOf(hiddenName);
    ASSERT_GT(shownIndex, hiddenIndex); // "Hidden" sorts first, so the shown one is not at 0
    const UINT first = 200;

    // One identifier too few for the shown uploader: it is left out, and with it the entry.
    EXPECT_EQ(query(0, first, first + static_cast<UINT>(shownIndex) - 1), 0u);
    EXPECT_EQ(GetMenuItemCount(popup_), 0);

    const UINT last = first + static_cast<UINT>(shownIndex);
    // Now the last identifier is exactly the one needed, which shows the limit is inclusive. In
    // the same example last is 201 and 2 identifiers are used.
    EXPECT_EQ(query(0, first, last), static_cast<UINT>(shownIndex) + 1);
    const std::vector<MenuEntry> entries = entriesOf(popup_);
    // The first query added nothing to this popup, so these 3 items all come from the second.
    ASSERT_EQ(entries.size(), 3u);
    const std::vector<MenuEntry> uploaders = entriesOf(entries[1].submenu);
    ASSERT_EQ(uploaders.size(), 1u);
    EXPECT_EQ(uploaders[0].id, last);
}

TEST_F(ShellExtensionMenu, InvokedUploaderIsStartedAndReceivesThePaths)
{
    // A path longer than MAX_PATH arrives whole.
    const std::wstring longPath = L"C:\\Data\\" + std::wstring(280, L'x') + L"\\deep.txt";
    // The long path has 8 + 280 + 9 = 297 characters, beyond the 260 of MAX_PATH.
    const std::vector<std::wstring> paths = {L"C:\\Data\\first file.txt", longPath,
                                             L"C:\\Data\\Folder"};
    select(paths);
    query(0, 100);
    // An uploader installed while the menu is open moves the enumeration indexes; the
    // command still goes to the one that was shown.
    writeProduct(addedName, 1, receiver_);
    // Makes sure the new product really pushed the shown one along; if it sorted behind, the test
    // would prove nothing about stale indexes.
    ASSERT_LT(listRoot().indexOf(addedName), listing_.indexOf(shownName));
    const std::wstring reportPath = receiver_ + L"." + shownName + L".txt";
    // A report from an earlier run could otherwise be mistaken for this one.
    DeleteFileW(reportPath.c_str());
    // Must exist before the command runs: the receiver merely opens the event by name and skips it
    // when there is none. Manual reset keeps it signalled until the wait gets to it.
    HANDLE received =
        CreateEventW(nullptr, TRUE, FALSE, (std::wstring(L"SendaloShellTestReceived_") + shownName).c_str());
    ASSERT_NE(received, nullptr);

    const HRESULT invoked = invoke(static_cast<UINT>(listing_.indexOf(shownName)));
    // A failed ASSERT leaves the test at once, so the handle is closed beforehand.
    if (invoked != S_OK)
        CloseHandle(received);
    ASSERT_EQ(invoked, S_OK);
    // Generous: only a hung receiver reaches it.
    ASSERT_EQ(WaitForSingleObject(received, 120000), WAIT_OBJECT_0);
    // The receiver closes its report before it sets the event, so the file can be read in full
    // from here on.
    CloseHandle(received);

    // The program's path is quoted, but the name after -p: is not, although it contains blanks.
    std::string expected = "command line: " + toUtf8(quotedPath(receiver_)) + " -p:" +
                           toUtf8(shownName) + "\n";
    for (const std::wstring& path : paths)
        expected += "path: " + toUtf8(path) + "\n";
    EXPECT_EQ(fileText(reportPath), expected);
    DeleteFileW(reportPath.c_str());
}

TEST_F(ShellExtensionMenu, CommandsOutsideTheShownMenuAreRefused)
{
    select({L"C:\\Data\\a.txt"});
    // Before the menu was built nothing is known.
    EXPECT_EQ(invoke(static_cast<UINT>(listing_.indexOf(shownName))), E_INVALIDARG);

    query();
    // A hidden uploader's index, an index past the menu, a verb given as text.
    EXPECT_EQ(invoke(static_cast<UINT>(listing_.indexOf(hiddenName))), E_INVALIDARG);
    // Valid offsets end at size - 1, so this is the first one past the menu.
    EXPECT_EQ(invoke(static_cast<UINT>(listing_.names.size())), E_INVALIDARG);
    CMINVOKECOMMANDINFO byVerb = {};
    byVerb.cbSize = sizeof(byVerb);
    // A real pointer instead of a small number in lpVerb marks the command as text.
    byVerb.lpVerb = "open";
    EXPECT_EQ(menu_->InvokeCommand(&byVerb), E_INVALIDARG);
}

// Finds the message box titled `caption`, reads its texts and answers it with OK.
struct BoxAnswer {
    // Filled by the answering thread and read by the test after join, so the plain fields need no
    // lock.
    std::wstring text;
    bool hasIcon = false;
    bool found = false;
};

// Called for each child window of the box; TRUE carries the enumeration on. Icon controls count
// only towards hasIcon and are kept out of the text, while the texts of the other statics are
// joined.
BOOL CALLBACK collectStatics(HWND child, LPARAM target)
{
    auto* answer = reinterpret_cast<BoxAnswer*>(target);
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Static") == 0) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            answer->hasIcon |= SendMessageW(child, STM_GETICON, 0, 0) != 0;
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        if (text[0] != L'\0' && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            answer->text += text;
    }
    return TRUE;
}

// Runs on its own thread, because InvokeCommand doesn't return while the box is open. It looks for
// the box every 50 ms until it finds one or is told to stop, so it also ends when no box appears.
void answerBox(const std::wstring& caption, BoxAnswer* answer, const std::atomic<bool>* stop)
{
    while (!*stop) {
        if (HWND box = FindWindowW(L"#32770", caption.c_str())) {
            EnumChildWindows(box, collectStatics, reinterpret_cast<LPARAM>(answer));
            answer->found = true;
            // Posted, not sent, so this thread doesn't wait for the box to close. The texts have
            // been read by then; afterwards the controls would be gone.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return;
        }
        Sleep(50);
    }
}

TEST_F(ShellExtensionMenu, DeletedProgramShowsTheErrorBoxWithItsPath)
{
    const std::wstring missing = folder_ + L"\\Deleted Uploader.exe";
    writeProduct(goneName, 1, missing, REG_SZ); // the installer writes text
    // The list from SetUp doesn't know the new product, which also sorts ahead of Hidden and Shown
    // and moves their indexes.
    listing_ = listRoot();
    select({L"C:\\Data\\a.txt"});
    query();

    std::atomic<bool> stop{false};
    BoxAnswer answer;
    std::thread driver(answerBox, std::wstring(goneName) + L" - Error", &answer, &stop);
    const HRESULT result = invoke(static_cast<UINT>(listing_.indexOf(goneName)));
    // invoke returns after the box was answered or without having shown one, so the thread is no
    // longer needed in either case; setting the flag before join keeps join from hanging.
    stop = true;
    driver.join();
    EXPECT_TRUE(FAILED(result));
    ASSERT_TRUE(answer.found);
    EXPECT_EQ(answer.text, L"Not found executable module!\n{" + missing + L"}");
    EXPECT_TRUE(answer.hasIcon);

    // When the caller wants no UI, no box appears (a driver would have answered one).
    stop = false;
    BoxAnswer unexpected;
    std::thread watcher(answerBox, std::wstring(goneName) + L" - Error", &unexpected, &stop);
    // The same failing command with the no-UI flag: the error must come back as a result alone.
    EXPECT_TRUE(FAILED(invoke(static_cast<UINT>(listing_.indexOf(goneName)), nullptr,
                              CMIC_MASK_FLAG_NO_UI)));
    stop = true;
    watcher.join();
    EXPECT_FALSE(unexpected.found);
}

TEST_F(ShellExtensionMenu, HelpTextOnlyForTheFirstCommand)
{
    const std::string help = "This is the simple shell extension's help";
    char narrow[128] = {};
    EXPECT_EQ(menu_->GetCommandString(0, GCS_HELPTEXTA, nullptr, narrow, 128), S_OK);
    EXPECT_EQ(std::string(narrow), help);

    wchar_t wide[128] = {};
    // The wide text travels through the same char pointer, but the size counts characters, so it
    // is 128 and not 256.
    EXPECT_EQ(menu_->GetCommandString(0, GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(wide),
                                      128),
              S_OK);
    EXPECT_EQ(std::wstring(wide), widen(help));

    // Cut to the buffer, always terminated.
    wchar_t small[10];
    // Filled with a visible character, so a missing terminator would show up in the comparison.
    std::fill(std::begin(small), std::end(small), L'#');
    EXPECT_EQ(menu_->GetCommandString(0, GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(small),
                                      10),
              S_OK);
    // Of the 10 characters one goes to the terminator, which leaves the 9 of "This is t".
    EXPECT_EQ(std::wstring(small), widen(help.substr(0, 9)));
    char smallNarrow[10];
    std::fill(std::begin(smallNarrow), std::end(smallNarrow), '#');
    EXPECT_EQ(menu_->GetCommandString(0, GCS_HELPTEXTA, nullptr, smallNarrow, 10), S_OK);
    EXPECT_EQ(std::string(smallNarrow).size(), 9u);

    struct Refused {
        UINT_PTR command;
        UINT type;
    };
    // The first row asks for help on a command other than 0; the rest ask command 0 for something
    // other than its help text.
    for (const Refused r : {Refused{1, GCS_HELPTEXTW}, Refused{0, GCS_VERBW},
                            Refused{0, GCS_VERBA}, Refused{0, GCS_VALIDATEW}}) {
        SCOPED_TRACE(std::to_string(r.command) + " " + std::to_string(r.type));
        wchar_t out[64] = {};
        EXPECT_EQ(menu_->GetCommandString(r.command, r.type, nullptr,
                                          reinterpret_cast<char*>(out), 64),
                  E_INVALIDARG);
    }
}

TEST_F(ShellExtensionMenu, LibraryStaysWhileAnObjectLivesOrIsLocked)
{
    // Looks the library up without adding a reference, so the test itself doesn't keep it loaded.
    // It is in memory because SetUp created an object from it.
    HMODULE loaded = GetModuleHandleW(L"UploaderShellFTP.dll");
    ASSERT_NE(loaded, nullptr);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(loaded, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);

    menu_->Release();
    // Cleared so that TearDown doesn't release it a second time.
    menu_ = nullptr;
    EXPECT_EQ(canUnload(), S_FALSE); // init_ is the same object, still held
    init_->Release();
    init_ = nullptr;
    EXPECT_EQ(canUnload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(classId, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The factory pointer held here doesn't count; the lock alone turns the answer to S_FALSE, and
    // S_OK returns after the unlock with the factory still in hand.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_OK);
    // No aggregation.
    IUnknown* inner = nullptr;
    // The factory just serves as a non-null outer object; it is refused before anything is done
    // with it.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                      reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    factory->Release();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The shell calls its handlers on an apartment thread.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 3;
    const int result = RUN_ALL_TESTS();
    // The tests leave the library registered, so the entry is taken out here once they have all
    // run, and the saved result still decides the exit code.
    registerLibrary("DllUnregisterServer");
    CoUninitialize();
    return result;
}
