// window-driver.exe: drives another process's windows from a test, one command per run,
// the way a user would (buttons clicked, texts read), through FindWindow and messages.
//   wait TITLE [MS]            waits until a top-level window titled TITLE exists; 0 found
//   gone TITLE [MS]            waits until no such window exists
//   click TITLE ID             presses button ID of the window
//   check TITLE ID 0|1         sets check box ID
//   settext TITLE ID TEXT      sets the text of control ID
//   text TITLE [ID]            prints the window's (or control ID's) text
//   message TITLE              prints the text of a message box (its static text)
//   focus TITLE                prints the id of the control that has the keyboard focus
//   command CLASS TITLE CMD    posts WM_COMMAND CMD to the window of that class and title
//   close TITLE                posts WM_CLOSE
//   shot TITLE FILE.png        saves a picture of the window
//   pipe NAME FILE             writes FILE's bytes into pipe \\.\pipe\NAME and closes it
//   controls TITLE             prints id, class and text of every child control
//   list                       prints every visible top-level window's title
// Titles are matched exactly; "@CLASS@TITLE" also asks for the window class. Exit status:
// 0 done, 1 not found / failed, 2 usage.
#include "win/common/window_shot.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Search {
    std::wstring title;
    std::wstring className;
    HWND found = nullptr;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 512);
    if (search->title != title)
        return TRUE;
    if (!search->className.empty()) {
        wchar_t name[256] = {};
        GetClassNameW(window, name, 256);
        if (search->className != name)
            return TRUE;
    }
    search->found = window;
    return FALSE;
}

HWND findWindow(const std::wstring& title, const std::wstring& className = {})
{
    Search search{title, className, nullptr};
    if (className.empty() && title.size() > 1 && title[0] == L'@') {
        std::size_t end = title.find(L'@', 1);
        if (end != std::wstring::npos) {
            search.className = title.substr(1, end - 1);
            search.title = title.substr(end + 1);
        }
    }
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitWindow(const std::wstring& title, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND window = findWindow(title))
            return window;
        if (GetTickCount() - start >= ms)
            return nullptr;
        Sleep(100);
    }
}

std::wstring windowText(HWND window)
{
    LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    LRESULT got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return text;
}

void printUtf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    fwrite(out.data(), 1, out.size(), stdout);
    fputc('\n', stdout);
}

BOOL CALLBACK messageStatic(HWND child, LPARAM param)
{
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (_wcsicmp(name, L"Static") == 0 && GetDlgCtrlID(child) == 0xFFFF) {
        *reinterpret_cast<HWND*>(param) = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK listControl(HWND child, LPARAM)
{
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    printf("%d ", GetDlgCtrlID(child));
    printUtf8(std::wstring(name) + L" " + windowText(child));
    return TRUE;
}

BOOL CALLBACK listWindow(HWND window, LPARAM)
{
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 512);
    if (title[0])
        printUtf8(title);
    return TRUE;
}

int usage()
{
    fputs("usage: window-driver COMMAND ARGS (see the source's head)\n", stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return usage();
    _setmode(_fileno(stdout), _O_BINARY); // lines end in "\n" as the tests compare them
    const std::wstring command = argv[1];
    auto arg = [&](int i) { return i < argc ? std::wstring(argv[i]) : std::wstring(); };
    const DWORD waitMs = 20000;

    if (command == L"list") {
        EnumWindows(listWindow, 0);
        return 0;
    }
    if (command == L"pipe" && argc == 4) {
        HANDLE file = CreateFileW(argv[3], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
        std::vector<char> bytes(GetFileSize(file, nullptr));
        DWORD read = 0;
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        CloseHandle(file);
        std::wstring name = L"\\\\.\\pipe\\" + arg(2);
        for (int attempt = 0; attempt < 50; ++attempt) {
            HANDLE pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) {
                Sleep(200);
                continue;
            }
            DWORD written = 0;
            bool ok = bytes.empty() || WriteFile(pipe, bytes.data(), read, &written, nullptr);
            CloseHandle(pipe);
            return ok && written == read ? 0 : 1;
        }
        return 1;
    }
    if (command == L"command" && argc == 5) {
        HWND window = nullptr;
        DWORD start = GetTickCount();
        while (!(window = findWindow(argv[3], argv[2])) && GetTickCount() - start < waitMs)
            Sleep(100);
        return window && PostMessageW(window, WM_COMMAND, wcstoul(argv[4], nullptr, 10), 0) ? 0 : 1;
    }
    if (argc < 3)
        return usage();
    const std::wstring title = argv[2];
    if (command == L"wait") {
        DWORD ms = argc > 3 ? wcstoul(argv[3], nullptr, 10) : waitMs;
        return waitWindow(title, ms) ? 0 : 1;
    }
    if (command == L"gone") {
        DWORD ms = argc > 3 ? wcstoul(argv[3], nullptr, 10) : waitMs;
        DWORD start = GetTickCount();
        while (findWindow(title)) {
            if (GetTickCount() - start >= ms)
                return 1;
            Sleep(100);
        }
        return 0;
    }

    HWND window = waitWindow(title, waitMs);
    if (!window) {
        fprintf(stderr, "no window titled \"%ls\"\n", title.c_str());
        return 1;
    }
    if (command == L"click" && argc == 4) {
        int id = static_cast<int>(wcstol(argv[3], nullptr, 10));
        HWND button = GetDlgItem(window, id);
        if (!button)
            return 1;
        return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                            reinterpret_cast<LPARAM>(button)) ? 0 : 1;
    }
    if (command == L"check" && argc == 5) {
        HWND box = GetDlgItem(window, static_cast<int>(wcstol(argv[3], nullptr, 10)));
        if (!box)
            return 1;
        SendMessageW(box, BM_SETCHECK, wcstol(argv[4], nullptr, 10) ? BST_CHECKED : BST_UNCHECKED, 0);
        return 0;
    }
    if (command == L"settext" && argc == 5) {
        HWND control = GetDlgItem(window, static_cast<int>(wcstol(argv[3], nullptr, 10)));
        return control && SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4])) ? 0 : 1;
    }
    if (command == L"text") {
        HWND target = argc > 3 ? GetDlgItem(window, static_cast<int>(wcstol(argv[3], nullptr, 10))) : window;
        if (!target)
            return 1;
        printUtf8(windowText(target));
        return 0;
    }
    if (command == L"message") {
        HWND label = nullptr;
        EnumChildWindows(window, messageStatic, reinterpret_cast<LPARAM>(&label));
        if (!label)
            return 1;
        printUtf8(windowText(label));
        return 0;
    }
    if (command == L"focus") {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus)
            return 1;
        printf("%d\n", GetDlgCtrlID(info.hwndFocus));
        return 0;
    }
    if (command == L"controls") {
        EnumChildWindows(window, listControl, 0);
        return 0;
    }
    if (command == L"close")
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (command == L"shot" && argc == 4)
        return sendalo::win::saveWindowPng(window, argv[3]) ? 0 : 1;
    return usage();
}
