#include "item_scan.h"

#include "item_texts.h"
#include "uploader_strings.h"

#include <windows.h>

#include <vector>

namespace {

struct Found {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    FILETIME created{};
};

bool isAborted(const ScanContext& context)
{
    return context.aborted && context.aborted();
}

std::wstring stripQuotes(const std::wstring& path)
{
    std::size_t first = path.find_first_not_of(L'"');
    if (first == std::wstring::npos)
        return {};
    std::size_t last = path.find_last_not_of(L'"');
    return path.substr(first, last - first + 1);
}

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& name)
{
    if (!folder.empty() && !isSeparator(folder.back()))
        return folder + L"\\" + name;
    return folder + name;
}

// The folder holding `full` ("C:\" for "C:\Data", "C:\Data" for "C:\Data\Sub") and the
// item's own name; a drive root is named by its letter.
void splitPath(const std::wstring& full, std::wstring& folder, std::wstring& name)
{
    std::wstring path = full;
    while (path.size() > 3 && isSeparator(path.back()))
        path.pop_back();
    std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) {
        folder.clear();
        name = path;
    } else {
        name = path.substr(cut + 1);
        // Keep the separator of a root ("C:\", "\\server\share\" stays as it is).
        folder = path.substr(0, cut == 2 && path[1] == L':' ? cut + 1 : cut);
    }
    if (name.empty() && path.size() >= 2 && path[1] == L':')
        name = path.substr(0, 1);
}

// A file's size through its handle: for a symbolic link the size of what it names, which is
// what an upload reads.
std::uint64_t sizeOfTarget(const std::wstring& path, std::uint64_t fallback)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fallback;
    LARGE_INTEGER size{};
    const bool known = GetFileSizeEx(file, &size);
    CloseHandle(file);
    return known ? static_cast<std::uint64_t>(size.QuadPart) : fallback;
}

std::wstring shortDate(const FILETIME& utc)
{
    SYSTEMTIME universal{}, local{};
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return {};
    wchar_t text[128];
    const int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, text, 128);
    return n > 0 ? std::wstring(text) : std::wstring();
}

int scanFound(ItemList& list, const std::wstring& full, const Found& found, bool topLevel,
              ScanContext& context);

int scanChildren(Item& item, const std::wstring& folder, ScanContext& context)
{
    ItemList& children = item.children();
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(joinPath(folder, L"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 1; // an empty or unreadable folder is uploaded empty
    int result = 1;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        Found entry;
        entry.name = name;
        entry.attributes = data.dwFileAttributes;
        entry.size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        entry.created = data.ftCreationTime;
        result = scanFound(children, joinPath(folder, name), entry, false, context);
    } while (result != 0 && FindNextFileW(find, &data));
    FindClose(find);
    return result == 0 ? 0 : 1;
}

int scanFound(ItemList& list, const std::wstring& full, const Found& found, bool topLevel,
              ScanContext& context)
{
    if (isAborted(context))
        return 0;
    Item* item = nullptr;
    const bool folder = found.attributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool reparse = found.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    {
        // The UI thread may read a locked list meanwhile; the walk below runs unlocked.
        auto lock = list.guard();
        item = list.add(remoteNameFor(found.name, context.charsetIndex));
        if (!item)
            return 0;
        item->file = found.name;
        if (topLevel) {
            std::wstring name;
            splitPath(full, item->path, name);
        }
        if (folder) {
            item->dir = true;
            item->children();
        } else {
            item->size = reparse ? sizeOfTarget(full, found.size) : found.size;
            item->data = shortDate(found.created);
        }
    }

    if (context.counting) {
        ++context.counter;
        if (context.progress)
            context.progress->setFile(
                formatItemText(itemTextFormat(IDS_FILENAME_SCAN2, context.text).c_str(), static_cast<int>(context.counter)),
                {});
        if (context.counter % 100 == 0)
            Sleep(40); // lets the progress window keep up with a large tree
    }

    // A junction or link may lead back up the tree or somewhere the user never chose.
    if (!folder || reparse)
        return 1;
    return scanChildren(*item, full, context);
}

} // namespace

int scanPath(ItemList& list, const std::wstring& path, ScanContext& context)
{
    if (isAborted(context))
        return 0;
    const std::wstring dropped = stripQuotes(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    for (;;) {
        // Wildcards never reach the lookup: a dropped name is one item, not a pattern.
        if (!dropped.empty() && dropped.find_first_of(L"*?") == std::wstring::npos &&
            GetFileAttributesExW(dropped.c_str(), GetFileExInfoStandard, &data))
            break;
        using Q = SessionQuestions;
        Q::Answer answer = Q::Answer::Abort;
        if (context.questions) {
            const std::wstring title = formatItemText(itemTextFormat(IDS_ERROR, context.text).c_str(),
                                                      context.applicationName.c_str());
            const std::wstring text = formatItemText(itemTextFormat(IDS_CANNOT_OPENITEM, context.text).c_str(),
                                                     dropped.c_str());
            answer = context.questions->message(title, text, Q::Icon::Error,
                                                Q::Buttons::AbortRetryIgnore);
        }
        if (answer == Q::Answer::Ignore)
            return -1;
        if (answer != Q::Answer::Retry || isAborted(context))
            return 0;
    }

    // A path given relative to the current folder names the same item later on.
    std::vector<wchar_t> fullBuffer(32768);
    const DWORD n = GetFullPathNameW(dropped.c_str(), static_cast<DWORD>(fullBuffer.size()),
                                     fullBuffer.data(), nullptr);
    const std::wstring full =
        n > 0 && n < fullBuffer.size() ? std::wstring(fullBuffer.data(), n) : dropped;

    Found found;
    std::wstring folder;
    splitPath(full, folder, found.name);
    // The name as the file system spells it, not as it was typed.
    WIN32_FIND_DATAW spelled{};
    HANDLE find = FindFirstFileW(full.c_str(), &spelled);
    if (find != INVALID_HANDLE_VALUE) {
        found.name = spelled.cFileName;
        FindClose(find);
    }
    found.attributes = data.dwFileAttributes;
    found.size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    found.created = data.ftCreationTime;
    return scanFound(list, full, found, true, context);
}
