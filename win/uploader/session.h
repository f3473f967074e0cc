// A session of the Uploader without its windows: the paths waiting for it, its item list,
// its worker thread with the start/busy and quit events, its copy of the settings block and
// its log level. The main session (number 0) takes new paths while it is idle; paths that
// arrive while it works start an extra session of their own. The windows hand in the
// questions and the progress display; so do the tests.
#pragma once

#include "upload_job.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What a session is given by whoever creates it.
struct SessionSetup {
    SessionQuestions* questions = nullptr;
    UploadProgress* progress = nullptr;
    const sendalo::win::LanguageTables* texts = nullptr;
    std::wstring applicationName;
    SettingsBlock settings{};
    // Called on the worker for every job before it scans or runs (the windows keep it for
    // their Cancel button; tests shorten its waits).
    std::function<void(UploadJob&)> jobCreated;
    // "Don't show this alert again." was ticked (called on the worker).
    std::function<void()> successAlertOff;
};

// Shared by every session of one run of the program.
struct SessionsShared {
    std::mutex archiveLock;           // one archive built at a time
    std::atomic<int> uploadsRunning{0};
    std::atomic<int> archivesBuilding{0}; // shown by the tray animation
    std::atomic<int> workersRunning{0}; // read by the tray animation
};

class Session {
public:
    Session(SessionsShared& shared, int number, SessionSetup setup);
    // Asks the worker to quit (without stopping a running job) and waits for it.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int number() const { return number_; }
    int logLevel() const { return jobSession_.logLevel; }

    // Starts the worker thread; false when it could not be started.
    bool start();

    // Adds paths to the pending list (a path already pending is ignored); parses a command
    // text first. Neither starts a cycle: dispatch() does.
    void addPaths(const std::vector<std::wstring>& paths);
    void addCommandText(const std::wstring& text);
    // Takes every pending path away (for a session that hands them on).
    std::vector<std::wstring> takePending();
    std::size_t pendingCount() const;
    // Wakes the worker for a cycle over the pending paths.
    void dispatch();

    // The progress window's Cancel: the running job (or scan) asks its stop question.
    void cancelUpload();

    // Set while the session scans or uploads; other sessions read it to decide where new
    // paths go.
    bool busy() const;
    bool scanning() const { return scanning_; }
    bool uploading() const { return uploading_; }
    bool quitRequested() const { return quitRequested_; }
    bool ended() const;

    // The quit request: the worker ends once it is idle. With `stopUpload` a running job
    // (and a running scan) is asked to stop; the job asks its user as a Cancel would.
    void requestQuit(bool stopUpload);
    // Waits until the worker thread has ended.
    void waitUntilEnded();

    // New settings (after the preferences' OK or Apply) for the next cycle; a running job
    // keeps the snapshot it started with.
    void setSettings(const SettingsBlock& settings);

    // Cycles that ran an upload job to its end.
    int cyclesDone() const { return cyclesDone_; }

private:
    void work();
    void runCycle();
    // Clears start/busy unless paths arrived meanwhile: those go in the next cycle.
    void idleUnlessPending();

    SessionsShared& shared_;
    const int number_;
    SessionSetup setup_;
    JobSession jobSession_;

    mutable std::mutex pendingLock_;
    std::vector<std::wstring> pending_;
    ItemList items_{true};

    HANDLE quitEvent_ = nullptr;
    HANDLE startBusyEvent_ = nullptr;
    HANDLE listenerStopEvent_ = nullptr;
    std::thread worker_;

    std::mutex settingsLock_;
    std::optional<SettingsBlock> nextSettings_;
    void takeNextSettings();

    std::mutex jobLock_;
    UploadJob* job_ = nullptr;
    std::atomic<bool> scanning_{false};
    std::atomic<bool> uploading_{false};
    std::atomic<bool> quitRequested_{false};
    std::atomic<bool> stopScanning_{false};
    std::atomic<int> cyclesDone_{0};
};

// The main session and the extra sessions, with the session list and its lock.
class Sessions {
public:
    // Makes the setup of a session with the given number (0 the main session).
    using SetupFor = std::function<SessionSetup(int number)>;
    explicit Sessions(SetupFor setupFor);
    ~Sessions();

    // Starts the main session's worker.
    bool start();
    Session& main() { return *main_; }
    SessionsShared& shared() { return shared_; }

    // New paths: into the main session when it is idle, otherwise into a new extra session
    // with the next number (numbers are never reused). Returns the session that took them.
    Session* dispatch(const std::vector<std::wstring>& paths);
    std::size_t extraSessions() const;
    Session* extraSession(int number) const;

    // What a close request (window close, Exit) needs.
    enum class Close { MayClose, MustAsk };
    Close closeRequest() const;
    // The answer to the quit question: Yes stops every running upload (each job asks about
    // deleting what it uploaded), No lets them finish. Both end every worker.
    void quitAll(bool stopUploads);
    void waitUntilAllEnded();

private:
    SessionsShared shared_;
    SetupFor setupFor_;
    std::unique_ptr<Session> main_;
    mutable std::mutex listLock_;
    std::vector<std::unique_ptr<Session>> extras_;
    int nextNumber_ = 1;
};

// The rule of a close request: asking is needed while the session is busy or extra
// sessions exist.
Sessions::Close closeRequestRule(bool mainBusy, std::size_t extraSessions);
