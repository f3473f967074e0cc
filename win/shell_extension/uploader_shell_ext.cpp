/*
 * Adds a submenu of uploaders to Explorer's context menu and starts the chosen one with the
 * selected files. Initialize turns the selection into a path list, a last path and a count;
 * QueryContextMenu reads the uploaders from the registry, fills the submenu and keeps their names
 * by command offset. InvokeCommand uses such an offset to find the name, starts that uploader's
 * program and hands it the path list. The calls therefore depend on that order: without a
 * selection no menu is added, and without a menu no command is accepted.
 */
#include "uploader_shell_ext.h"

#include "module.h"
#include "shell_extension_ids.h"

#include "instance.h"
#include "shell_state.h"

#include <shellapi.h>

#include <cwchar>

namespace shell_extension {
namespace {

constexpr wchar_t helpText[] = L"This is the simple shell extension's help";
// Subkey names are read with room for this many characters.
constexpr DWORD maxUploaderNameLength = 521;

// "ShellContextMenu" of one uploader: one byte, off when missing. A wider value is read
// into a zeroed buffer and its first byte counts, so a DWORD written by hand works too.
bool shellMenuOn(HKEY root, const wchar_t* uploaderName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, uploaderName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    BYTE value[4] = {};
    DWORD size = sizeof(value);
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(key, shellContextMenuValue, nullptr, &type, value,
                                            &size);
    RegCloseKey(key);
    // A DWORD of 1 is stored as 01 00 00 00 and counts as on, while 256 is stored as 00 01 00 00
    // and counts as off. A value longer than four bytes fails the read and is off too.
    return status == ERROR_SUCCESS && (type == REG_BINARY || type == REG_DWORD) && size > 0 &&
           value[0] != 0;
}

// The subkeys of the product root in the machine hive, by enumeration index; the name is
// empty where the uploader's shell menu is off (or its name could not be read), so that
// indexes and command offsets stay the same.
std::vector<std::wstring> installedUploaders()
{
    std::vector<std::wstring> names;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, productRootKey, 0,
                      KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &root) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[maxUploaderNameLength + 1] = {};
        // Reset on each pass, because RegEnumKeyExW replaces it with the length of the name it
        // read.
        DWORD length = maxUploaderNameLength + 1;
        const LSTATUS status =
            RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        // The empty entry holds the place of the name that did not fit; without it every later
        // uploader would move down one offset.
        if (status == ERROR_MORE_DATA) {
            names.emplace_back();
            continue;
        }
        // Normally this is the end of the subkeys; another error also ends the list and keeps the
        // names read so far.
        if (status != ERROR_SUCCESS)
            break;
        // With subkeys A (on), B (off) and C (on) the result is "A", "", "C", so C keeps index 2.
        names.emplace_back(shellMenuOn(root, name) ? std::wstring(name, length)
                                                   : std::wstring());
    }
    RegCloseKey(root);
    return names;
}

std::wstring itemName(const std::wstring& path)
{
    // "C:\data\a.txt" gives "a.txt"; a path without a separator is returned whole, and one that
    // ends in a separator gives an empty name.
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The path is the application name, so a program at a shorter prefix of a path with
// blanks ("C:\Program.exe") is never started instead.
bool startUploader(const std::wstring& path, const std::wstring& uploaderName,
                   DWORD* processId)
{
    // CreateProcessW may write to its command line, so it gets a modifiable string of its own.
    std::wstring commandLine = quotedPath(path) + L" -p:" + uploaderName;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    *processId = process.dwProcessId;
    // Closing the handles does not stop the program; the caller goes on with the process id alone.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void copyBounded(wchar_t* target, UINT size, const wchar_t* text)
{
    if (size == 0)
        return;
    const std::size_t length = std::wcslen(text);
    // The size includes the terminator: "Upload" into a size of 4 copies three characters, "Upl",
    // and then the null.
    const std::size_t copied = length < size ? length : size - 1;
    std::wmemcpy(target, text, copied);
    target[copied] = L'\0';
}

void copyBounded(char* target, UINT size, const wchar_t* text)
{
    if (size == 0)
        return;
    // The length -1 makes the terminator part of the conversion, so a text that fits is already
    // closed.
    const int written = WideCharToMultiByte(CP_ACP, 0, text, -1, target,
                                            static_cast<int>(size), nullptr, nullptr);
    if (written == 0)
        target[size - 1] = '\0'; // the text did not fit: keep what was converted
}

// "Upload " and the selection: one item by its name in double quotes, otherwise the count.
std::wstring uploadEntryText(const std::wstring& lastPath, unsigned itemCount)
{
    std::wstring text = L"Upload ";
    if (itemCount == 1)
        return text + L"\"" + itemName(lastPath) + L"\"";
    wchar_t count[64] = {};
    std::swprintf(count, sizeof(count) / sizeof(count[0]), L" (%d files)",
                  static_cast<int>(itemCount));
    return text + count;
}

} // namespace

UploaderFTPShellExt::UploaderFTPShellExt()
{
    objectCreated();
}

UploaderFTPShellExt::~UploaderFTPShellExt()
{
    // LoadImageW was called without LR_SHARED, so the bitmap belongs to this object and is freed
    // with it.
    if (menuBitmap_ != nullptr)
        DeleteObject(menuBitmap_);
    objectDestroyed();
}

STDMETHODIMP UploaderFTPShellExt::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    // IUnknown is answered with the same base as IShellExtInit, because COM compares IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellExtInit))
        *object = static_cast<IShellExtInit*>(this);
    else if (IsEqualIID(riid, IID_IContextMenu))
        *object = static_cast<IContextMenu*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) UploaderFTPShellExt::AddRef()
{
    return ++references_;
}

STDMETHODIMP_(ULONG) UploaderFTPShellExt::Release()
{
    // The count is kept in a local, since the member is gone once the object has deleted itself.
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

STDMETHODIMP UploaderFTPShellExt::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY)
{
    // The old selection goes first, so a second call never mixes two selections, and a call
    // without usable data leaves a count of zero, for which QueryContextMenu adds nothing.
    itemCount_ = 0;
    pathList_.clear();
    lastPath_.clear();
    if (data == nullptr)
        return S_OK;
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (FAILED(data->GetData(&format, &medium)))
        return S_OK;
    HRESULT result = S_OK;
    if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
        // The index 0xFFFFFFFF asks for the number of files instead of a path.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length first, so no path is ever cut to a buffer's size.
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(length, L'\0');
            // The size passed is length + 1 because DragQueryFileW also writes a terminator, which
            // lands on the string's own closing null.
            if (length == 0 ||
                DragQueryFileW(drop, i, path.data(), length + 1) != length) {
                result = E_INVALIDARG;
                // Leaves the loop rather than the method, so that the memory is still unlocked and
                // the medium released. Paths gathered before the failure stay stored.
                break;
            }
            pathList_ += path;
            // The last path gets its newline too: two files give "C:\a\nC:\b\n".
            pathList_ += L'\n';
            lastPath_ = path;
            ++itemCount_;
        }
        GlobalUnlock(medium.hGlobal);
    } else {
        result = E_INVALIDARG;
    }
    ReleaseStgMedium(&medium);
    return result;
}

STDMETHODIMP UploaderFTPShellExt::QueryContextMenu(HMENU menu, UINT position, UINT firstCommand,
                                                   UINT lastCommand, UINT flags)
{
    // Cleared before any early return, so that InvokeCommand cannot act on names from an earlier
    // menu.
    uploaderNames_.clear();
    // The code part of the result tells the caller how many command offsets were used; zero means
    // none.
    if ((flags & CMF_DEFAULTONLY) != 0 || itemCount_ == 0)
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    // Loaded once and reused when the menu is built again on the same object.
    if (menuBitmap_ == nullptr)
        menuBitmap_ = static_cast<HBITMAP>(LoadImageW(
            moduleInstance(), MAKEINTRESOURCEW(menuBitmapId), IMAGE_BITMAP, 0, 0,
            LR_DEFAULTCOLOR));

    std::vector<std::wstring> names = installedUploaders();
    // Identifiers past lastCommand belong to other handlers: those uploaders are left out.
    const UINT available = lastCommand >= firstCommand ? lastCommand - firstCommand + 1 : 0;
    // With firstCommand 100 and lastCommand 102 three identifiers are available, so a fourth name
    // is cut off.
    if (names.size() > available)
        names.resize(available);

    HMENU submenu = CreatePopupMenu();
    if (submenu == nullptr)
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    int shown = 0;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index].empty())
            continue;
        // The identifier follows the index, not the number of items shown: "A", "", "C" from 100
        // gives 100 and 102, and 101 stays unused.
        const UINT command = firstCommand + static_cast<UINT>(index);
        if (!AppendMenuW(submenu, MF_STRING, command, names[index].c_str())) {
            // The slot is kept but emptied, so InvokeCommand refuses an uploader that never
            // reached the menu.
            names[index].clear();
            continue;
        }
        SetMenuItemBitmaps(submenu, command, MF_BYCOMMAND, menuBitmap_, menuBitmap_);
        ++shown;
    }
    if (shown == 0) {
        // Not yet attached to a parent menu, so nothing else would free it. Once inserted, it is
        // destroyed along with its parent.
        DestroyMenu(submenu);
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
    const std::wstring entry = uploadEntryText(lastPath_, itemCount_);
    InsertMenuW(menu, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    InsertMenuW(menu, position + 1, MF_BYPOSITION | MF_POPUP | MF_STRING,
                reinterpret_cast<UINT_PTR>(submenu), entry.c_str());
    SetMenuItemBitmaps(menu, position + 1, MF_BYPOSITION, menuBitmap_, menuBitmap_);
    InsertMenuW(menu, position + 2, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    uploaderNames_ = std::move(names);
    // Hidden slots count as well: "A", "", "C" returns 3, which is the highest offset used plus
    // one. The size comes from the member because names has been moved from.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(uploaderNames_.size()));
}

STDMETHODIMP UploaderFTPShellExt::InvokeCommand(CMINVOKECOMMANDINFO* info)
{
    // A verb may also be a pointer to a text; only numeric offsets are accepted here.
    if (info == nullptr || !IS_INTRESOURCE(info->lpVerb))
        return E_INVALIDARG;
    const std::size_t index = LOWORD(reinterpret_cast<UINT_PTR>(info->lpVerb));
    // Only an uploader the menu showed: a hidden one, or one added since, is not started.
    if (index >= uploaderNames_.size() || uploaderNames_[index].empty())
        return E_INVALIDARG;
    const std::wstring& name = uploaderNames_[index];

    // The path is looked up at the moment of the click, not when the menu was built; a missing one
    // becomes empty and ends in the error below.
    const std::wstring path = readAppRunPath(HKEY_LOCAL_MACHINE, name).value_or(L"");
    DWORD processId = 0;
    // The checks run left to right, and the hand-off comes last because it needs the id of the
    // started process. If it fails, the result is E_FAIL without a message box, although the
    // program has been started.
    if (!path.empty() && canOpenForReading(path) && startUploader(path, name, &processId))
        return sendHandOff(name, pathList_, processId) ? S_OK : E_FAIL;

    // The flag only silences the message; the error code is returned either way.
    if ((info->fMask & CMIC_MASK_FLAG_NO_UI) == 0) {
        const std::wstring text = L"Not found executable module!\n{" + path + L"}";
        const std::wstring caption = name + L" - Error";
        MessageBoxW(info->hwnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

STDMETHODIMP UploaderFTPShellExt::GetCommandString(UINT_PTR command, UINT type, UINT*, CHAR* name,
                                                   UINT size)
{
    // Only offset 0 gets a help text; other offsets are refused whatever the type.
    if (command != 0 || name == nullptr)
        return E_INVALIDARG;
    if (type == GCS_HELPTEXTW) {
        // For the wide type the caller's buffer holds wide characters despite its CHAR pointer,
        // and size counts characters, not bytes.
        copyBounded(reinterpret_cast<wchar_t*>(name), size, helpText);
        return S_OK;
    }
    if (type == GCS_HELPTEXTA) {
        copyBounded(name, size, helpText);
        return S_OK;
    }
    return E_INVALIDARG;
}

} // namespace shell_extension
