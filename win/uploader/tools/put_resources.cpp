// Writes configuration resources (type "BIN", language neutral) into a program file, as
// the installer brands an Uploader:
//   put-resources TARGET.exe ID=HEXBYTES|ID=@FILE ...
// Every argument is checked and every file read before the target is opened, and a failed
// update is discarded, so the target is either fully written or left as it was.
// Exit status: 0 written, 1 nothing written (the reason on standard error).
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

// Turns the message into one UTF-8 line on standard error, whatever the console's code page. The
// first conversion call only measures, the second fills a buffer of exactly that size. The length
// is passed explicitly, so no terminating zero is counted or written.
void say(const std::wstring& text) {
    const std::wstring line = L"put-resources: " + text + L"\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), n,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
              &written, nullptr);
}

// Callers pass GetLastError() here. In English, code 2 becomes "error 2, The system cannot find
// the file specified"; a code the system has no text for gives just "error N".
std::wstring errorText(DWORD code) {
    if (code == 0)
        return L"no reason given";
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own memory, hence the cast of the
    // pointer's address and the LocalFree below. IGNORE_INSERTS is needed because no arguments are
    // passed for texts that contain %1 and the like.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    // System messages usually end in a full stop and a line break, which would split the sentence
    // the text is put into.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return L"error " + std::to_wstring(code) + (text.empty() ? L"" : L", " + text);
}

// One parsed argument. parseArgument only hands these out with an id from 1 to 65535 and at least
// one byte of data.
struct Resource {
    WORD id;
    std::vector<std::uint8_t> data;
};

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Returns nullopt with `problem` filled in on failure. An empty file is a success here and gives
// an empty vector, which parseArgument then refuses.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::wstring& path,
                                                       std::wstring& problem) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = L"cannot open \"" + path + L"\" (" + errorText(GetLastError()) + L")";
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) != 0;
    // A resource's size is a DWORD, and a configuration resource is small.
    if (ok && size.QuadPart > 64 * 1024 * 1024) {
        problem = L"\"" + path + L"\" is too large for a resource";
        CloseHandle(file);
        return std::nullopt;
    }
    if (ok) {
        data.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        // A zero-length file needs no read. Otherwise the byte count must match too, since
        // ReadFile can succeed with fewer bytes than asked for.
        ok = data.empty() ||
             (ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr) &&
              got == data.size());
    }
    if (!ok)
        problem = L"cannot read \"" + path + L"\" (" + errorText(GetLastError()) + L")";
    CloseHandle(file);
    if (!ok)
        return std::nullopt;
    return data;
}

// ID=HEXBYTES or ID=@FILE; the id is decimal, 1 to 65535 (a resource id is 16 bits and
// 0 is not a valid one).
std::optional<Resource> parseArgument(const std::wstring& arg, std::wstring& problem) {
    // Only the first "=" separates, so 7=@a=b.bin means id 7 and the file a=b.bin. Without any
    // "=", substr takes the whole argument and the test below rejects it.
    const std::size_t eq = arg.find(L'=');
    const std::wstring idText = arg.substr(0, eq);
    // wcstoul would accept signs and leading spaces, so only digits are let through. Five digits
    // at most keep the number below 100000, which cannot overflow; 00007 is still read as 7.
    if (eq == std::wstring::npos || idText.empty() ||
        idText.find_first_not_of(L"0123456789") != std::wstring::npos || idText.size() > 5) {
        problem = L"\"" + arg + L"\" is not ID=HEXBYTES or ID=@FILE with a decimal ID";
        return std::nullopt;
    }
    const unsigned long id = std::wcstoul(idText.c_str(), nullptr, 10);
    // Five digits can still be too many: 70000 gets this far, and the cast to WORD would turn it
    // into 4464.
    if (id == 0 || id > 0xFFFF) {
        problem = L"resource ID " + idText + L" is outside 1 to 65535";
        return std::nullopt;
    }
    Resource resource{static_cast<WORD>(id), {}};
    const std::wstring value = arg.substr(eq + 1);
    if (!value.empty() && value[0] == L'@') {
        auto data = readWholeFile(value.substr(1), problem);
        if (!data)
            return std::nullopt;
        resource.data = std::move(*data);
    } else {
        // An even length guarantees that value[i + 1] exists in the loop below. An empty value
        // passes, skips the loop and is caught by the check for empty data.
        if (value.size() % 2 != 0) {
            problem = L"resource " + idText + L": an odd number of hex digits";
            return std::nullopt;
        }
        for (std::size_t i = 0; i < value.size(); i += 2) {
            const int high = hexDigit(value[i]), low = hexDigit(value[i + 1]);
            if (high < 0 || low < 0) {
                problem = L"resource " + idText + L": \"" + value.substr(i, 2) +
                          L"\" is not a hex byte";
                return std::nullopt;
            }
            // Both digits are known to be 0 to 15 here, so the sum fits a byte: "4F" gives 4 * 16
            // + 15 = 79.
            resource.data.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
    }
    // UpdateResource takes no data as "delete the resource", and Wine refuses an empty one;
    // an empty text is written as its terminating zero anyway.
    if (resource.data.empty()) {
        problem = L"resource " + idText + L" is empty; an empty resource cannot be written";
        return std::nullopt;
    }
    return resource;
}

} // namespace

int main() {
    int argc = 0;
    // The wide command line is split here because main's own arguments would be narrow and could
    // lose characters of a file name.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The program's name is skipped, leaving the target in args[0] and the resources from args[1]
    // on. The strings are copied before LocalFree releases the block that holds them.
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    if (args.size() < 2) {
        say(L"usage: put-resources TARGET.exe ID=HEXBYTES|ID=@FILE ...\n"
            L"writes each as resource type \"BIN\", language neutral; exit 0 written, 1 not");
        return 1;
    }

    std::vector<Resource> resources;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::wstring problem;
        auto resource = parseArgument(args[i], problem);
        if (!resource) {
            say(problem + L"; nothing written");
            return 1;
        }
        resources.push_back(std::move(*resource));
    }

    const std::wstring& target = args[0];
    // FALSE keeps the resources the target already has; TRUE would drop them all.
    HANDLE update = BeginUpdateResourceW(target.c_str(), FALSE);
    if (!update) {
        say(L"cannot open \"" + target + L"\" for its resources (" + errorText(GetLastError()) +
            L"); nothing written");
        return 1;
    }
    // These calls only collect the changes, and the file itself is changed by EndUpdateResourceW.
    // `r` is not const because UpdateResourceW takes the data through a non-const pointer.
    for (Resource& r : resources) {
        if (!UpdateResourceW(update, L"BIN", MAKEINTRESOURCEW(r.id),
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                             r.data.data(),
                             static_cast<DWORD>(r.data.size()))) {
            // Saved first, because EndUpdateResourceW may overwrite the last error. Its TRUE
            // discards everything collected so far, including resources that were accepted.
            const DWORD error = GetLastError();
            EndUpdateResourceW(update, TRUE);
            say(L"resource " + std::to_wstring(r.id) + L" cannot be written (" + errorText(error) +
                L"); nothing written");
            return 1;
        }
    }
    // FALSE commits the collected changes, so a target that cannot be written may only show up
    // here, after every UpdateResourceW has succeeded.
    if (!EndUpdateResourceW(update, FALSE)) {
        say(L"the resources of \"" + target + L"\" cannot be saved (" +
            errorText(GetLastError()) + L"); nothing written");
        return 1;
    }
    return 0;
}
