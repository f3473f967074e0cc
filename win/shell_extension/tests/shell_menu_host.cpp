// shell-menu-host.exe: does what Explorer does with the context-menu library, for tests that
// run a real Uploader: creates the registered class, hands it the selected paths, builds
// the menu and chooses the uploader named NAME from its submenu.
//   shell-menu-host NAME PATH...
// Prints the submenu's entry text; exit status 0 when the command was invoked, 1 otherwise.
#include "drop_data.h"
#include "shell_extension_ids.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Any value above zero serves, as long as the same number is subtracted again before invoking. It
// keeps menu identifiers and command offsets visibly apart.
constexpr UINT kFirstId = 100;

// The buffer starts zeroed, so a failed query gives an empty string.
std::wstring itemText(HMENU menu, int index)
{
    wchar_t text[600] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_STRING;
    item.dwTypeData = text;
    item.cch = 599;
    GetMenuItemInfoW(menu, static_cast<UINT>(index), TRUE, &item);
    return text;
}

int run(const std::wstring& name, const std::vector<std::wstring>& paths)
{
    IShellExtInit* init = nullptr;
    if (FAILED(CoCreateInstance(shell_extension::classId, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                                reinterpret_cast<void**>(&init)))) {
        fputs("shell-menu-host: the class is not registered\n", stderr);
        return 1;
    }
    // Stays null unless QueryInterface succeeds, which is why its release at the end is
    // conditional.
    IContextMenu* menu = nullptr;
    DropData data(paths);
    int result = 1;
    HMENU popup = CreatePopupMenu();
    // The order matters: the selection must be in place before the menu is built, since the menu
    // depends on it. The first failure skips the rest and leaves result at 1.
    if (SUCCEEDED(init->Initialize(nullptr, &data, nullptr)) &&
        SUCCEEDED(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu))) &&
        SUCCEEDED(menu->QueryContextMenu(popup, 0, kFirstId, 0x7FFF, CMF_NORMAL))) {
        for (int i = 0; i < GetMenuItemCount(popup); ++i) {
            // Separators and plain commands have no submenu and are passed over.
            HMENU submenu = GetSubMenu(popup, i);
            if (!submenu)
                continue;
            std::wstring entry = itemText(popup, i);
            fwprintf(stdout, L"%ls\n", entry.c_str());
            for (int j = 0; j < GetMenuItemCount(submenu); ++j) {
                if (itemText(submenu, j) != name)
                    continue;
                CMINVOKECOMMANDINFO invoke = {};
                invoke.cbSize = sizeof(invoke);
                // The verb is the offset from the first identifier, not the identifier itself: an
                // item with identifier 102 is invoked as 102 - 100 = 2.
                invoke.lpVerb = MAKEINTRESOURCEA(GetMenuItemID(submenu, j) - kFirstId);
                invoke.nShow = SW_SHOWNORMAL;
                if (SUCCEEDED(menu->InvokeCommand(&invoke)))
                    result = 0;
            }
        }
    }
    if (result != 0)
        fputs("shell-menu-host: no such uploader in the menu, or the command failed\n", stderr);
    // Destroying the popup also destroys the submenus attached to it.
    DestroyMenu(popup);
    if (menu)
        menu->Release();
    // Both interfaces are released here, before wmain calls CoUninitialize.
    init->Release();
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        fputs("usage: shell-menu-host NAME PATH...\n", stderr);
        return 2;
    }
    // In this mode stdout takes wide output only, so the entry text is printed with fwprintf;
    // narrow messages go to stderr.
    _setmode(_fileno(stdout), _O_U8TEXT);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    int code = run(argv[1], std::vector<std::wstring>(argv + 2, argv + argc));
    CoUninitialize();
    return code;
}
