/*
 * Writes the program's log and opens or clears it for the user. An entry passes through
 * maskLogSecrets, then formatLogLine, then writeLogRaw, which rotates a full file before it
 * appends. One process-wide lock covers writing and clearing, so a rotation cannot fall between
 * another thread's size check and its write. The file is opened anew for each entry and no handle
 * is kept in between.
 */
#include "log_file.h"

#include "wide_text.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <mutex>

namespace {

// Check, rotate and write are one step for every thread of the process.
std::mutex logLock;

// Folds ASCII letters only, independent of the locale; text that ends before the prefix does is no
// match.
bool startsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (at + i >= text.size())
            return false;
        char c = text[at + i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        char p = prefix[i];
        if (p >= 'a' && p <= 'z')
            p = static_cast<char>(p - 'a' + 'A');
        if (c != p)
            return false;
    }
    return true;
}

// The handle is opened without the overlapped flag, so the write is synchronous and the structure
// only carries the offset, split into two 32-bit halves. A short write counts as failure.
bool writeAt(HANDLE file, LONGLONG offset, const std::string& bytes) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) &&
           written == bytes.size();
}

// Creates a missing file. Delete sharing is not granted, so the file cannot be moved or deleted
// while such a handle is open.
HANDLE openLog(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Moves the full log aside (or drops it); false when it has to stay.
bool rotate(const LogFileSettings& settings) {
    if (!settings.backupOldLogs)
        return DeleteFileW(settings.path.c_str()) != 0;
    // Takes the first free number from 0 to 98. With all 99 taken the log stays where it is, and
    // the caller then drops its line.
    for (int n = 0; n <= 98; ++n) {
        const std::wstring name = logBackupName(settings.path, n);
        if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES)
            continue;
        return MoveFileW(settings.path.c_str(), name.c_str()) != 0;
    }
    return false;
}

} // namespace

std::wstring logSessionTag(int session) {
    if (session == 0)
        return L"[Session Main] ";
    std::wstring tag = L"[Session " + std::to_wstring(session) + L"] ";
    // "[Session 7] " has 12 characters and gets 3 spaces, to line up with the 15 of "[Session
    // Main] ". Longer tags are not cut.
    if (tag.size() < 15)
        tag.append(15 - tag.size(), L' ');
    return tag;
}

std::string formatLogLine(const SYSTEMTIME& t, int session, const std::wstring& text, int type,
                          const std::string& extra) {
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%02d/%02d/%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour,
                  t.wMinute, t.wSecond);
    std::wstring line = L"[" + std::wstring(stamp) + L"] " + logSessionTag(session);
    // A line of another type gets no type tag.
    if (type == logInfo)
        line += L"[Info]  ";
    else if (type == logError)
        line += L"[Error] ";
    line += L"[" + text + L"]";
    std::string out = toUtf8(line);
    if (!extra.empty()) {
        out += "\r\n";
        // Line breaks become the visible characters \r and \n, so the detail takes up a single
        // line of the log.
        for (char c : extra) {
            if (c == '\r')
                out += "\\r";
            else if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
    }
    return out;
}

// Works line by line and needs the real line breaks, so it has to run before formatLogLine escapes
// them. A line starting with PASS is replaced whole, whereas PASV is kept.
std::string maskLogSecrets(const std::string& detail) {
    std::string out;
    std::size_t start = 0;
    while (start <= detail.size()) {
        std::size_t end = detail.find('\n', start);
        if (end == std::string::npos)
            end = detail.size();
        // Leaves a trailing CR out of the replaced part; it is added back below, so masking
        // preserves the line endings.
        std::size_t stop = end;
        if (stop > start && detail[stop - 1] == '\r')
            --stop;
        if (startsWithNoCase(detail, start, "PASS"))
            out += "PASS *hidden*";
        else if (startsWithNoCase(detail, start, "Proxy-Authorization:"))
            out += "Proxy-Authorization: *hidden*";
        else
            out.append(detail, start, stop - start);
        out.append(detail, stop, end - stop);
        if (end == detail.size())
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Level 1 admits class 0 alone, level 2 everything but class 2, level 3 everything; other levels
// admit nothing.
bool logAdmits(int sessionLevel, int lineClass) {
    switch (sessionLevel) {
    case 1: return lineClass == 0;
    case 2: return lineClass != 2;
    case 3: return true;
    default: return false;
    }
}

std::wstring logBackupName(const std::wstring& path, int n) {
    // Only a dot in the file name starts the extension, not one in a folder name.
    const std::size_t slash = path.find_last_of(L"\\/");
    std::size_t dot = path.find_last_of(L'.');
    if (dot != std::wstring::npos && slash != std::wstring::npos && dot < slash)
        dot = std::wstring::npos;
    // "log.txt" with n = 0 becomes "log.0.txt"; a name without an extension, "log", becomes
    // "log.0".
    if (dot == std::wstring::npos)
        return path + L"." + std::to_wstring(n);
    return path.substr(0, dot) + L"." + std::to_wstring(n) + path.substr(dot);
}

bool writeLogRaw(const LogFileSettings& settings, const std::string& line) {
    if (settings.path.empty())
        return false;
    std::lock_guard<std::mutex> hold(logLock);
    HANDLE file = openLog(settings.path);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // Empty or non-numeric text gives 0, which means no limit. A limit of 10 rotates once the file
    // has reached 10240 bytes; the check precedes the write, so the last line may run past it.
    const long long limitKb = std::wcstoll(settings.limitKb.c_str(), nullptr, 10);
    if (limitKb > 0 && size.QuadPart >= limitKb * 1024) {
        // Our own handle has to be closed first, or the move or delete would fail.
        CloseHandle(file);
        if (!rotate(settings))
            return false;
        file = openLog(settings.path);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        // The offset must come from the reopened file; the old size would leave a gap at its
        // start.
        GetFileSizeEx(file, &size);
    }
    const bool ok = writeAt(file, size.QuadPart, line) &&
                    writeAt(file, size.QuadPart + static_cast<LONGLONG>(line.size()), "\r\n");
    CloseHandle(file);
    return ok;
}

bool writeLogLine(const LogFileSettings& settings, int session, const std::wstring& text,
                  int type, const std::string& extra) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return writeLogRaw(settings, formatLogLine(now, session, text, type, maskLogSecrets(extra)));
}

bool writeLogStart(const LogFileSettings& settings, const std::wstring& applicationName) {
    return writeLogLine(settings, 0,
                        L"Start Sendalo (" + applicationName + L") v" + std::wstring(L"5.1.2.55"),
                        logInfo);
}

bool writeLogExit(const LogFileSettings& settings) {
    // The empty raw line leaves a blank line after the last entry of a run.
    return writeLogLine(settings, 0, L"Exit application", logInfo) && writeLogRaw(settings, "");
}

LogViewResult viewLogFile(const std::wstring& path, bool retry) {
    if (path.empty())
        return LogViewResult::NotFound;
    // Opening creates a missing file, so false means that the path could be neither opened nor
    // created.
    auto present = [&path] {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        return true;
    };
    if (!present()) {
        if (!retry)
            return LogViewResult::NotFound;
        Sleep(200);
        if (!present())
            return LogViewResult::NotFound;
    }
    // ShellExecuteW reports success with a value above 32; otherwise, as when no program is
    // associated with the file type, the system's "Open with" dialog is started.
    if (reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr,
                                                SW_SHOWNORMAL)) > 32)
        return LogViewResult::Opened;
    const std::wstring parameters = L"shell32.dll,OpenAs_RunDLL " + path;
    ShellExecuteW(nullptr, nullptr, L"rundll32.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
    return LogViewResult::OpenWithChooser;
}

bool clearLogFile(const std::wstring& path) {
    // Keeps the delete from meeting a handle that a writing thread of this process has open. A
    // file that is already gone counts as cleared.
    std::lock_guard<std::mutex> hold(logLock);
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}
