// How the Uploader starts: its command line, the objects that keep one instance per
// installed uploader, and the two pipes through which paths reach the running instance
// (a second start's listener pipe, and the context-menu extension's hand-off pipe).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct UploaderCommandLine {
    enum class Mode {
        items,     // paths in commandText (possibly none)
        uninstall, // "-u"
        handOff,   // "-p:" with handOffId; the paths come through the hand-off pipe
        refused,   // "-p:" with an id that cannot name a pipe
    };
    Mode mode = Mode::items;
    std::wstring handOffId;
    std::wstring commandText;
};

// The whole wide command line, program path first (GetCommandLineW).
UploaderCommandLine parseUploaderCommandLine(const std::wstring& commandLine);

// The paths of a command text, in order, each once. A quoted path runs to the next quote;
// otherwise to the next line feed when there is one, else to the next space.
std::vector<std::wstring> parseCommandText(const std::wstring& text);

inline constexpr std::size_t maxHandOffIdLength = 200;

// Names of the named objects; baseName is programBaseName() of the program file.
std::wstring singleInstanceEventName(const std::wstring& baseName);
std::wstring singleInstanceMutexName(const std::wstring& baseName);
std::wstring listenerPipeName(const std::wstring& baseName);
std::wstring handOffPipeName(const std::wstring& handOffId);
std::wstring handOffEventName(const std::wstring& handOffId);

// The single-instance event and mutex, with default security. alreadyRunning is set when
// the event existed before: another uploader with the same base name runs.
class SingleInstance {
public:
    explicit SingleInstance(const std::wstring& baseName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool created() const { return event_ != nullptr && mutex_ != nullptr; }
    bool alreadyRunning() const { return alreadyRunning_; }
    HANDLE event() const { return event_; }

private:
    HANDLE event_ = nullptr;
    HANDLE mutex_ = nullptr;
    bool alreadyRunning_ = false;
};

// Owns a LocalAlloc'ed security descriptor.
class PipeSecurity {
public:
    PipeSecurity();
    ~PipeSecurity();
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;

    bool valid() const { return descriptor_ != nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
    SECURITY_ATTRIBUTES* attributes() { return valid() ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The SID of the user the process runs as, as "S-1-5-...", or empty.
std::wstring currentUserSid();

// Both pipe servers: inbound, byte mode, one instance, the first instance of that name
// (a second server on the name is refused), local clients only, and only the current user
// and SYSTEM may open them. Overlapped, so that every wait can end. INVALID_HANDLE_VALUE
// on failure (GetLastError tells why).
HANDLE createUploaderPipe(const std::wstring& name);

// The end marker of a hand-off transfer.
inline constexpr std::uint8_t handOffTerminator[4] = {0xFF, 0xFF, 0xFF, 0xFF};
// The extension waits this long for the Uploader's event before it writes.
inline constexpr DWORD extensionWaitMs = 21000;
// The Uploader gives up on a hand-off after this long in all, so a writer that never
// ends its transfer cannot keep the process waiting.
inline constexpr DWORD handOffTotalTimeoutMs = 30000;

// One read of a pipe: ok false when the read failed (the pipe closed, or it timed out).
struct PipeChunk {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
};
// Reads at most maxBytes, waiting at most timeoutMs.
using PipeReader = std::function<PipeChunk(std::size_t maxBytes, DWORD timeoutMs)>;

// Collects a hand-off transfer: ends on FF FF FF FF at a code-unit boundary anywhere in
// the data (the marker and what follows are not kept), on a failed read, or when
// totalTimeoutMs has passed; an odd last byte is dropped.
std::wstring collectHandOff(const PipeReader& read, DWORD totalTimeoutMs);

// The listener's collection: everything until the client closes (or a read fails, or
// totalTimeoutMs passes); an odd last byte is dropped.
std::wstring collectUntilClosed(const PipeReader& read, DWORD totalTimeoutMs);

// A reader on an overlapped pipe handle; a read that does not finish in time is cancelled
// and counts as failed. A set stopEvent fails the read as well.
PipeReader overlappedPipeReader(HANDLE pipe, HANDLE stopEvent = nullptr);

// Waits for a client on an overlapped server pipe: true when one is connected, false on
// the stop event, the time-out or an error.
bool waitForPipeClient(HANDLE pipe, DWORD timeoutMs, HANDLE stopEvent = nullptr);

// The second start's side: hands the command text to the running instance's listener pipe.
// Up to attempts tries: open the pipe (a busy pipe is waited for once, 1000 ms), else wait
// retryDelayMs; then writes the whole text. False when every attempt failed.
bool sendToRunningInstance(const std::wstring& baseName, const std::wstring& commandText,
                           int attempts = 100, DWORD retryDelayMs = 300);

// The running instance's side, one client at a time: waits for a client (or stopEvent),
// reads what it sends until it closes and gives the paths it named. Nothing when stopped.
std::optional<std::vector<std::wstring>> receiveFromSecondStart(HANDLE listenerPipe,
                                                                HANDLE stopEvent,
                                                                DWORD clientTimeoutMs = 10000);

// The Uploader's side of a hand-off: the pipe and the event (signalled for the extension),
// then the paths the extension writes.
class HandOffServer {
public:
    explicit HandOffServer(const std::wstring& handOffId);
    ~HandOffServer();
    HandOffServer(const HandOffServer&) = delete;
    HandOffServer& operator=(const HandOffServer&) = delete;

    // False when the pipe could not be made (e.g. another process already serves the name).
    bool listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // Waits for the extension and collects its transfer within totalTimeoutMs in all.
    std::vector<std::wstring> receive(DWORD totalTimeoutMs = handOffTotalTimeoutMs);

private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

// The extension's side: waits for the Uploader's event (at most eventWaitMs), opens the
// pipe, checks that the process serving it is the one started (serverProcessId), writes
// the text, then the terminator as a write of its own.
bool sendHandOff(const std::wstring& handOffId, const std::wstring& commandText,
                 DWORD serverProcessId, DWORD eventWaitMs = extensionWaitMs);
