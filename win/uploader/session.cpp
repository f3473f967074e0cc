/*
 * Runs uploads on one worker thread per session and decides which session takes new paths. Callers
 * queue paths under a lock and signal an event; the worker wakes, takes the whole queue, scans it
 * into an item list and runs one job over it. That event stays signalled for the whole cycle, so
 * it also serves as the busy flag by which paths are sent to the main session or to a new one.
 * Stop requests come from other threads and reach the job through a pointer guarded by its own
 * lock.
 */
#include "session.h"

#include "instance.h"
#include "item_scan.h"
#include "item_texts.h"
#include "uploader_strings.h"

#include <algorithm>
#include <utility>

Session::Session(SessionsShared& shared, int number, SessionSetup setup)
    : shared_(shared), number_(number), setup_(std::move(setup))
{
    const SettingsBlock& block = setup_.settings;
    jobSession_.questions = setup_.questions;
    jobSession_.progress = setup_.progress;
    jobSession_.texts = setup_.texts;
    jobSession_.applicationName = setup_.applicationName;
    jobSession_.sessionNumber = number_;
    jobSession_.logLevel = block.logLevelIndex + 1;
    jobSession_.log.path = block.logFilePath;
    jobSession_.log.limitKb = block.logLimitKb;
    jobSession_.log.backupOldLogs = block.backupOldLogs != 0;
    jobSession_.successAlertOff = setup_.successAlertOff;
    jobSession_.archiveLock = &shared_.archiveLock;
    jobSession_.uploadsRunning = &shared_.uploadsRunning;
    jobSession_.archivesBuilding = &shared_.archivesBuilding;
    // The job session keeps this address, so new settings are assigned into the same object and
    // never replace it.
    jobSession_.sessionSettings = &setup_.settings;
    // Cancel in the job's stop question keeps the session running.
    jobSession_.stopWithdrawn = [this] {
        quitRequested_ = false;
        stopScanning_ = false;
        // The event is manual-reset: left signalled, it would still end the worker after this
        // cycle.
        ResetEvent(quitEvent_);
    };

    quitEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    startBusyEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listenerStopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Session::~Session()
{
    // The worker waits on the handles closed below, so it has to be joined first.
    if (worker_.joinable()) {
        requestQuit(false);
        worker_.join();
    }
    for (HANDLE h : {quitEvent_, startBusyEvent_, listenerStopEvent_})
        if (h)
            CloseHandle(h);
}

bool Session::start()
{
    if (!quitEvent_ || !startBusyEvent_ || !listenerStopEvent_ || worker_.joinable())
        return false;
    try {
        worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Session::addPaths(const std::vector<std::wstring>& paths)
{
    // Only exact matches with paths still waiting are dropped: "C:\a" and "c:\a" both stay, and a
    // path already taken by a running cycle can be queued again.
    std::lock_guard lock(pendingLock_);
    for (const std::wstring& path : paths)
        if (!path.empty() && std::find(pending_.begin(), pending_.end(), path) == pending_.end())
            pending_.push_back(path);
}

void Session::addCommandText(const std::wstring& text) { addPaths(parseCommandText(text)); }

std::vector<std::wstring> Session::takePending()
{
    std::lock_guard lock(pendingLock_);
    return std::exchange(pending_, {});
}

std::size_t Session::pendingCount() const
{
    std::lock_guard lock(pendingLock_);
    return pending_.size();
}

void Session::dispatch() { SetEvent(startBusyEvent_); }

bool Session::busy() const { return WaitForSingleObject(startBusyEvent_, 0) == WAIT_OBJECT_0; }

bool Session::ended() const
{
    // True before a start and after a join as well; in between, the event tells that the worker
    // has left its loop.
    return !worker_.joinable() || WaitForSingleObject(listenerStopEvent_, 0) == WAIT_OBJECT_0;
}

void Session::requestQuit(bool stopUpload)
{
    quitRequested_ = true;
    if (stopUpload) {
        // Set before the lock is taken, while the worker publishes the job first and reads this
        // flag afterwards. Whichever comes first, either this call finds the job or the worker
        // sees the flag.
        stopScanning_ = true;
        std::lock_guard lock(jobLock_);
        if (job_)
            job_->requestStop();
    }
    SetEvent(quitEvent_);
}

void Session::cancelUpload()
{
    std::lock_guard lock(jobLock_);
    if (job_)
        job_->requestStop();
}

void Session::waitUntilEnded()
{
    // A thread that joins itself would deadlock, so a call from the worker returns at once.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void Session::work()
{
    ++shared_.workersRunning;
    for (;;) {
        HANDLE events[2] = {quitEvent_, startBusyEvent_};
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, 1000);
        // With both events signalled the lower index is reported, so quit wins over waiting paths.
        // A cycle already running is not interrupted, as the events are looked at only between
        // cycles.
        if (woke == WAIT_OBJECT_0)
            break;
        if (woke != WAIT_OBJECT_0 + 1)
            continue;
        runCycle();
    }
    SetEvent(quitEvent_);
    SetEvent(listenerStopEvent_);
    --shared_.workersRunning;
}

void Session::idleUnlessPending()
{
    // The check and the reset share the lock of addPaths. A path is thus added either before the
    // check, which keeps the event set, or after the reset, where the dispatch that follows sets
    // it again.
    std::lock_guard lock(pendingLock_);
    if (pending_.empty())
        ResetEvent(startBusyEvent_);
}

void Session::setSettings(const SettingsBlock& settings)
{
    std::lock_guard lock(settingsLock_);
    nextSettings_ = settings;
}

void Session::takeNextSettings()
{
    std::lock_guard lock(settingsLock_);
    if (!nextSettings_)
        return;
    // Done on the worker between cycles, so no job sees its settings change. The log fields are
    // copies and have to be refreshed too; level index 0 gives level 1.
    setup_.settings = *nextSettings_;
    nextSettings_.reset();
    const SettingsBlock& block = setup_.settings;
    jobSession_.logLevel = block.logLevelIndex + 1;
    jobSession_.log.path = block.logFilePath;
    jobSession_.log.limitKb = block.logLimitKb;
    jobSession_.log.backupOldLogs = block.backupOldLogs != 0;
}

void Session::runCycle()
{
    takeNextSettings();
    std::vector<std::wstring> paths = takePending();
    items_.clear();
    UploadProgress* progress = setup_.progress;
    std::unique_ptr<UploadJob> job;
    ScanContext scan;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The job is created with the first path because scanning already needs it for the stop
        // question; a wake without paths creates none.
        if (i == 0) {
            scanning_ = true;
            job = std::make_unique<UploadJob>(setup_.settings, jobSession_);
            if (setup_.jobCreated)
                setup_.jobCreated(*job);
            {
                std::lock_guard lock(jobLock_);
                job_ = job.get();
            }
            // A stop requested before the job existed reaches it now.
            if (stopScanning_)
                job->requestStop();
            if (progress) {
                progress->setStatus(job->text(IDS_FILENAME_SCAN, false));
                progress->show(true);
                progress->enableCancel(true);
            }
            scan.questions = setup_.questions;
            scan.progress = progress;
            UploadJob* scanning = job.get();
            scan.aborted = [this, scanning] {
                return stopScanning_ || scanning->confirmAbort(false);
            };
            scan.applicationName = setup_.applicationName;
            scan.charsetIndex = setup_.settings.charsetIndex;
            if (setup_.texts)
                scan.text = textsOf(*setup_.texts);
        }
        // Zero gives up the whole cycle: if the second of three paths returns it, the items of the
        // first are dropped, the third is not scanned and no job runs.
        if (scanPath(items_, paths[i], scan) == 0) {
            items_.clear();
            break;
        }
    }
    scanning_ = false;
    if (!items_.empty()) {
        uploading_ = true;
        if (progress)
            progress->reset();
        job->run(items_);
        uploading_ = false;
        ++cyclesDone_;
    }
    idleUnlessPending();
    if (job) {
        {
            std::lock_guard lock(jobLock_);
            // Cleared under the lock before the job is destroyed, so that a cancel from another
            // thread can't reach a dead job.
            job_ = nullptr;
        }
        job.reset();
        if (progress) {
            progress->reset();
            progress->show(setup_.settings.alwaysShowProgress != 0);
        }
    }
}

// ---- the sessions of one run ----

Sessions::Close closeRequestRule(bool mainBusy, std::size_t extraSessions)
{
    return mainBusy || extraSessions > 0 ? Sessions::Close::MustAsk : Sessions::Close::MayClose;
}

Sessions::Sessions(SetupFor setupFor)
    : setupFor_(std::move(setupFor)), main_(std::make_unique<Session>(shared_, 0, setupFor_(0)))
{
}

Sessions::~Sessions()
{
    // Quit has to be signalled before the wait, or idle workers would never end. Running uploads
    // are left to finish.
    quitAll(false);
    waitUntilAllEnded();
}

bool Sessions::start() { return main_->start(); }

Session* Sessions::dispatch(const std::vector<std::wstring>& paths)
{
    // The main session turns busy within its own dispatch, so of two quick calls the first goes to
    // it and the second to session 1.
    if (!main_->busy()) {
        main_->addPaths(paths);
        main_->dispatch();
        return main_.get();
    }
    std::lock_guard lock(listLock_);
    const int number = nextNumber_++;
    auto session = std::make_unique<Session>(shared_, number, setupFor_(number));
    // Paths and event are set before the thread starts, so its first wait returns at once. If the
    // start fails, the session is discarded and its number stays used.
    session->addPaths(paths);
    session->dispatch();
    if (!session->start())
        return nullptr;
    extras_.push_back(std::move(session));
    return extras_.back().get();
}

std::size_t Sessions::extraSessions() const
{
    std::lock_guard lock(listLock_);
    return extras_.size();
}

Session* Sessions::extraSession(int number) const
{
    std::lock_guard lock(listLock_);
    for (const auto& session : extras_)
        if (session->number() == number)
            return session.get();
    return nullptr;
}

Sessions::Close Sessions::closeRequest() const
{
    return closeRequestRule(main_->busy(), extraSessions());
}

void Sessions::quitAll(bool stopUploads)
{
    main_->requestQuit(stopUploads);
    std::lock_guard lock(listLock_);
    for (const auto& session : extras_)
        session->requestQuit(stopUploads);
}

void Sessions::waitUntilAllEnded()
{
    main_->waitUntilEnded();
    std::lock_guard lock(listLock_);
    for (const auto& session : extras_)
        session->waitUntilEnded();
}
