/*
 * Parses the program's command line and passes lists of paths between processes through named
 * pipes. Two routes share the same helpers: a second start sends its text to the listener pipe of
 * the running instance and ends it by closing, while a hand-off uses a pipe and an event named
 * after an id and ends its text with a terminator. Text travels as UTF-16LE bytes, is collected
 * under one time limit for the whole transfer and goes through parseCommandText on arrival. A
 * hand-off server must create its pipe before it sets the event, because the sender opens the pipe
 * once that event wakes it.
 */
#include "instance.h"

#include "settings_block.h"

#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <set>

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Returns a position no greater than text.size() when pos starts within it, so the result can go
// straight to substr, which then yields an empty string at the end.
std::size_t skipBlanks(const std::wstring& text, std::size_t pos) {
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// A text of blanks only gives an empty string: begin reaches the end, and the backward loop has
// nothing to take off.
std::wstring trimmed(const std::wstring& text) {
    std::size_t begin = skipBlanks(text, 0);
    std::size_t end = text.size();
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool equalsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    // Both must end together, or a prefix would match: "-ux" against "-u" leaves the loop at 2
    // with a character left in a, so they differ.
    return i == a.size() && !b[i];
}

// Checked on both sides, by the command line parser and server as well as by the sender, before
// the id becomes part of an object name.
bool validHandOffId(const std::wstring& id) {
    return !id.empty() && id.size() <= maxHandOffIdLength &&
           id.find_first_of(L"\\/") == std::wstring::npos;
}

// Two bytes make one character, low byte first: 41 00 becomes 0x0041, "A". An odd last byte, left
// by a transfer that broke off inside a character, is dropped.
std::wstring fromUtf16le(std::vector<std::uint8_t> bytes) {
    if (bytes.size() % 2)
        bytes.pop_back();
    std::wstring text(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
}

std::vector<std::uint8_t> toUtf16le(const std::wstring& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    return bytes;
}

// Writes in parts of at most 1 MiB and goes on after a short write: 2,500,000 bytes are requested
// as 1,048,576, 1,048,576 and 402,848 if each part is taken whole. A size of zero succeeds without
// a write; a write that moves nothing counts as failure, which keeps the loop from running
// forever.
bool writeAll(HANDLE handle, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!WriteFile(handle, data, part, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// A fixed end time shared by several waits, so that many small reads cannot each use the full
// time-out again.
class Deadline {
public:
    explicit Deadline(DWORD totalMs) : end_(GetTickCount64() + totalMs) {}
    DWORD remaining() const {
        const ULONGLONG now = GetTickCount64();
        // Testing for the passed end first keeps the unsigned subtraction from wrapping. The
        // difference never exceeds the DWORD given to the constructor, so the cast loses nothing.
        return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
    }

private:
    ULONGLONG end_;
};

// Ends an overlapped operation that did not finish: cancel it and wait until the system
// no longer uses the OVERLAPPED (it lives on our stack).
void cancelAndSettle(HANDLE handle, OVERLAPPED& ov) {
    CancelIoEx(handle, &ov);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &ov, &ignored, TRUE);
}

// A manual-reset event for one overlapped operation. It stays set after a wait has seen it, so
// GetOverlappedResult can still rely on it.
struct EventHandle {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~EventHandle() {
        if (handle)
            CloseHandle(handle);
    }
};

// Waits for the overlapped operation, the stop event or the time-out; true when the
// operation completed (its result still to be asked for).
bool waitOverlapped(HANDLE handle, OVERLAPPED& ov, DWORD timeoutMs, HANDLE stopEvent) {
    // The operation comes first because WaitForMultipleObjects reports the lowest signalled index:
    // if it has completed and the stop event is set too, the completion wins. A null stop event is
    // left out of the count, as a null handle would make the wait fail.
    HANDLE waits[2] = {ov.hEvent, stopEvent};
    const DWORD count = stopEvent ? 2 : 1;
    if (WaitForMultipleObjects(count, waits, FALSE, timeoutMs) == WAIT_OBJECT_0)
        return true;
    cancelAndSettle(handle, ov);
    return false;
}

} // namespace

UploaderCommandLine parseUploaderCommandLine(const std::wstring& commandLine) {
    // The program path: quoted up to its closing quote, else up to the first blank.
    std::size_t pos = 0;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        pos = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        const std::size_t space = commandLine.find(L' ');
        pos = space == std::wstring::npos ? commandLine.size() : space + 1;
    }
    // Both branches leave pos at or below the length, so a command line of the program path alone
    // gives empty arguments.
    const std::wstring arguments = commandLine.substr(skipBlanks(commandLine, pos));

    UploaderCommandLine result;
    // The switch counts only when it is the whole of the arguments, in either case; "-u" followed
    // by more text goes on to the checks below.
    if (equalsIgnoringCase(trimmed(arguments), L"-u")) {
        result.mode = UploaderCommandLine::Mode::uninstall;
        return result;
    }
    const std::size_t handOff = arguments.find(L"-p:");
    if (handOff != std::wstring::npos) {
        // The id becomes a pipe and an event name: nothing that could reach another
        // namespace or folder, and a bounded length.
        result.handOffId = trimmed(arguments.substr(handOff + 3));
        result.mode = validHandOffId(result.handOffId) ? UploaderCommandLine::Mode::handOff
                                                       : UploaderCommandLine::Mode::refused;
        return result;
    }
    // The text stays unsplit, with its quotes and line feeds, and the mode keeps its default.
    result.commandText = arguments;
    return result;
}

// Splits a text into paths, keeping the order of first appearance. A quoted path runs to its
// closing quote, or to the end of the text if there is none. Without line feeds a blank separates:
// "C:\a b" in quotes followed by C:\c gives two paths. With line feeds, C:\a b and C:\c d on two
// lines stay whole without quotes.
std::vector<std::wstring> parseCommandText(const std::wstring& text) {
    std::vector<std::wstring> paths;
    std::set<std::wstring> seen;
    // A text with line feeds is a list of lines, its last line included (a path there
    // may hold blanks just as well as on the lines before it).
    const bool lines = text.find(L'\n') != std::wstring::npos;
    std::size_t pos = skipBlanks(text, 0);
    while (pos < text.size()) {
        std::wstring path;
        if (text[pos] == L'"') {
            const std::size_t close = text.find(L'"', pos + 1);
            const std::size_t end = close == std::wstring::npos ? text.size() : close;
            path = text.substr(pos + 1, end - pos - 1);
            pos = close == std::wstring::npos ? text.size() : close + 1;
        } else {
            std::size_t end = text.find(lines ? L'\n' : L' ', pos);
            if (end == std::wstring::npos)
                end = text.size();
            path = text.substr(pos, end - pos);
            // Lines may end in CR LF; the CR is no part of the path.
            while (!path.empty() && path.back() == L'\r')
                path.pop_back();
            pos = end;
        }
        pos = skipBlanks(text, pos);
        // Duplicates are found by exact comparison, so two spellings that differ in case are both
        // kept. Empty quotes add nothing.
        if (!path.empty() && seen.insert(path).second)
            paths.push_back(std::move(path));
    }
    return paths;
}

// The object under this name is an event, although the text speaks of a mutex; the real mutex has
// the name built below.
std::wstring singleInstanceEventName(const std::wstring& baseName) {
    return L"MutextFTP-" + baseName + L"-MutexFTP";
}

std::wstring singleInstanceMutexName(const std::wstring& baseName) {
    return L"MutextFTP2-" + baseName + L"-MutexFTP2";
}

// The listener's creator and sendToRunningInstance must arrive at the same name; as the settings
// version is part of it, starts with different versions do not reach each other here.
std::wstring listenerPipeName(const std::wstring& baseName) {
    return L"\\\\.\\pipe\\" + baseName + L"_" + settingsVersionText;
}

std::wstring handOffPipeName(const std::wstring& handOffId) {
    return L"\\\\.\\pipe\\VESKANO_" + handOffId;
}

std::wstring handOffEventName(const std::wstring& handOffId) {
    return L"VESKANO_" + handOffId;
}

// A named object exists as long as some process holds a handle to it, so both handles are kept
// until destruction; that is what a later start detects. The mutex is created without being owned.
SingleInstance::SingleInstance(const std::wstring& baseName) {
    event_ = CreateEventW(nullptr, TRUE, FALSE, singleInstanceEventName(baseName).c_str());
    // The error code has to be read before CreateMutexW replaces it. If the event could not be
    // created at all, the instance counts as the first.
    alreadyRunning_ = event_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    mutex_ = CreateMutexW(nullptr, FALSE, singleInstanceMutexName(baseName).c_str());
}

SingleInstance::~SingleInstance() {
    if (mutex_)
        CloseHandle(mutex_);
    if (event_)
        CloseHandle(event_);
}

// Returns the SID in its text form, or an empty string on failure, which PipeSecurity takes as a
// reason to build no descriptor.
std::wstring currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::wstring result;
    DWORD size = 0;
    // The first call only asks for the size. The SID found by the second call lies inside buffer,
    // so the buffer must live until the conversion to text is done.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(user->User.Sid, &text)) {
            result = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return result;
}

// attributes_ only points to the descriptor, so the object must outlive the call that uses it. The
// conversion allocates the descriptor, and the destructor returns it with LocalFree.
PipeSecurity::PipeSecurity() {
    const std::wstring user = currentUserSid();
    if (user.empty())
        return;
    // Protected, so nothing is inherited from elsewhere: only SYSTEM and this user.
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;" + user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

PipeSecurity::~PipeSecurity() {
    if (descriptor_)
        LocalFree(descriptor_);
}

// Without a valid descriptor no pipe is made, rather than one with default access. The
// first-instance flag makes creation fail if the name is already taken, and the limit of one
// instance means a second client finds the pipe busy until the first is disconnected. Overlapped
// mode is what lets connecting and reading end on a time-out or stop event.
HANDLE createUploaderPipe(const std::wstring& name) {
    PipeSecurity security;
    if (!security.valid())
        return INVALID_HANDLE_VALUE;
    return CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 10001,
        10001, 0, security.attributes());
}

// Reads until the terminator, which is cut off together with anything after it. If a read fails or
// time runs out first, the text received so far is returned.
std::wstring collectHandOff(const PipeReader& read, DWORD totalTimeoutMs) {
    const Deadline deadline(totalTimeoutMs);
    std::vector<std::uint8_t> data;
    std::size_t scanned = 0; // even offsets below this hold no terminator
    for (DWORD left = deadline.remaining(); left > 0; left = deadline.remaining()) {
        PipeChunk chunk = read(10000, left);
        if (!chunk.ok)
            break;
        data.insert(data.end(), chunk.bytes.begin(), chunk.bytes.end());
        bool ended = false;
        // Steps by two bytes to stay on character boundaries, and keeps its place between chunks.
        // After 10 bytes without a terminator, scanned is 8, so one that began in the last two
        // bytes is still found when the next chunk arrives.
        for (; scanned + 4 <= data.size(); scanned += 2) {
            if (std::equal(std::begin(handOffTerminator), std::end(handOffTerminator),
                           data.begin() + static_cast<std::ptrdiff_t>(scanned))) {
                data.resize(scanned);
                ended = true;
                break;
            }
        }
        if (ended)
            break;
    }
    return fromUtf16le(std::move(data));
}

// Here the failed read after the client closes its end marks the end of the text, so no terminator
// is looked for.
std::wstring collectUntilClosed(const PipeReader& read, DWORD totalTimeoutMs) {
    const Deadline deadline(totalTimeoutMs);
    std::vector<std::uint8_t> data;
    for (DWORD left = deadline.remaining(); left > 0; left = deadline.remaining()) {
        PipeChunk chunk = read(9999, left);
        if (!chunk.ok)
            break;
        data.insert(data.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    return fromUtf16le(std::move(data));
}

// The returned reader copies the handle values but does not own them; both must stay open while it
// is in use.
PipeReader overlappedPipeReader(HANDLE pipe, HANDLE stopEvent) {
    return [pipe, stopEvent](std::size_t maxBytes, DWORD timeoutMs) {
        PipeChunk chunk;
        EventHandle done;
        if (!done.handle)
            return chunk;
        OVERLAPPED ov{};
        ov.hEvent = done.handle;
        chunk.bytes.resize(maxBytes);
        DWORD got = 0;
        // A read may complete at once, or be pending and complete during the wait; both go on to
        // GetOverlappedResult, which gives the byte count. Any other error, such as a closed pipe,
        // or a wait that ended early returns no bytes.
        if (!ReadFile(pipe, chunk.bytes.data(), static_cast<DWORD>(maxBytes), nullptr, &ov) &&
            (GetLastError() != ERROR_IO_PENDING ||
             !waitOverlapped(pipe, ov, timeoutMs, stopEvent))) {
            chunk.bytes.clear();
            return chunk;
        }
        chunk.ok = GetOverlappedResult(pipe, &ov, &got, FALSE) != FALSE;
        chunk.bytes.resize(chunk.ok ? got : 0);
        return chunk;
    };
}

bool waitForPipeClient(HANDLE pipe, DWORD timeoutMs, HANDLE stopEvent) {
    EventHandle done;
    if (!done.handle)
        return false;
    OVERLAPPED ov{};
    ov.hEvent = done.handle;
    if (ConnectNamedPipe(pipe, &ov))
        return true;
    switch (GetLastError()) {
    // The client opened the pipe between its creation and this call, so it is already connected.
    case ERROR_PIPE_CONNECTED:
        return true;
    case ERROR_NO_DATA: // the client wrote and closed already; what it wrote is still there
        return true;
    case ERROR_IO_PENDING: {
        if (!waitOverlapped(pipe, ov, timeoutMs, stopEvent))
            return false;
        DWORD ignored = 0;
        return GetOverlappedResult(pipe, &ov, &ignored, FALSE) != FALSE;
    }
    default:
        return false;
    }
}

// Only opening the pipe is retried. Once it is open, the result of the write is final, so the same
// text is not sent twice. With 3 attempts and a delay of 200 ms there are at most two pauses, 400
// ms in all, since none follows the last attempt.
bool sendToRunningInstance(const std::wstring& baseName, const std::wstring& commandText,
                           int attempts, DWORD retryDelayMs) {
    const std::wstring name = listenerPipeName(baseName);
    const std::vector<std::uint8_t> bytes = toUtf16le(commandText);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        // Busy means the listener exists but is serving another client, so wait up to a second for
        // it and try once more within the same attempt.
        if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), 1000);
            pipe = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        }
        if (pipe == INVALID_HANDLE_VALUE) {
            if (attempt + 1 < attempts)
                Sleep(retryDelayMs);
            continue;
        }
        const bool written = writeAll(pipe, bytes.data(), bytes.size());
        // Closing is the end mark that collectUntilClosed waits for.
        CloseHandle(pipe);
        return written;
    }
    return false;
}

// Serves one client per call. Nothing returned tells the caller to stop; an empty list means only
// that this round brought no paths, and the caller may call again.
std::optional<std::vector<std::wstring>> receiveFromSecondStart(HANDLE listenerPipe,
                                                                HANDLE stopEvent,
                                                                DWORD clientTimeoutMs) {
    if (!waitForPipeClient(listenerPipe, INFINITE, stopEvent)) {
        DisconnectNamedPipe(listenerPipe);
        // With the stop event set this returns at once; without a stop event, a failed wait ends
        // the listening.
        if (!stopEvent || WaitForSingleObject(stopEvent, 100) == WAIT_OBJECT_0)
            return std::nullopt;
        // The pause above keeps a lasting fault of the pipe from spinning the caller.
        return std::vector<std::wstring>{};
    }
    // A client that never closes is given up after clientTimeoutMs, so the next start
    // can still reach us.
    const std::wstring text =
        collectUntilClosed(overlappedPipeReader(listenerPipe, stopEvent), clientTimeoutMs);
    // Frees the single pipe instance, so that the next client can connect to the same handle.
    DisconnectNamedPipe(listenerPipe);
    return parseCommandText(text);
}

// The pipe is created before the event is set, so a sender woken by the event finds it there. For
// a refused id or a failed pipe the event is not touched.
HandOffServer::HandOffServer(const std::wstring& handOffId) {
    if (!validHandOffId(handOffId))
        return;
    pipe_ = createUploaderPipe(handOffPipeName(handOffId));
    if (pipe_ == INVALID_HANDLE_VALUE)
        return;
    // The extension may have made the event first; set it in either case.
    event_ = CreateEventW(nullptr, FALSE, TRUE, handOffEventName(handOffId).c_str());
    if (event_)
        SetEvent(event_);
}

HandOffServer::~HandOffServer() {
    if (pipe_ != INVALID_HANDLE_VALUE)
        CloseHandle(pipe_);
    if (event_)
        CloseHandle(event_);
}

// One time limit covers connecting and reading: of 5000 ms, a client that connects after 2000
// leaves 3000 for its text.
std::vector<std::wstring> HandOffServer::receive(DWORD totalTimeoutMs) {
    if (!listening())
        return {};
    const Deadline deadline(totalTimeoutMs);
    if (!waitForPipeClient(pipe_, deadline.remaining()))
        return {};
    const std::wstring text = collectHandOff(overlappedPipeReader(pipe_), deadline.remaining());
    DisconnectNamedPipe(pipe_);
    return parseCommandText(text);
}

bool sendHandOff(const std::wstring& handOffId, const std::wstring& commandText,
                 DWORD serverProcessId, DWORD eventWaitMs) {
    if (!validHandOffId(handOffId))
        return false;
    // Creating the event works whichever side comes first: it either makes it unset or opens the
    // one the server has set. The result of the wait is not used, since opening the pipe below
    // shows whether the server is there.
    if (HANDLE event = CreateEventW(nullptr, FALSE, FALSE, handOffEventName(handOffId).c_str())) {
        WaitForSingleObject(event, eventWaitMs);
        CloseHandle(event);
    }
    HANDLE pipe = CreateFileW(handOffPipeName(handOffId).c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    // Anyone may create a pipe of a guessable name first; the paths go only to the
    // program that was started for them.
    ULONG server = 0;
    // A failed query counts as a mismatch. The test must come before the first write, as bytes
    // once written cannot be taken back.
    bool sent = GetNamedPipeServerProcessId(pipe, &server) && server == serverProcessId;
    if (sent) {
        const std::vector<std::uint8_t> bytes = toUtf16le(commandText);
        // The terminator follows the text because collectHandOff stops there and need not wait for
        // the pipe to close.
        sent = writeAll(pipe, bytes.data(), bytes.size()) &&
               writeAll(pipe, handOffTerminator, sizeof handOffTerminator);
    }
    CloseHandle(pipe);
    return sent;
}
