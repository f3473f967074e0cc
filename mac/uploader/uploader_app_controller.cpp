/*
 * Brings the application from launch to running uploads: it checks the StuffIt engine, loads the
 * settings, and gives every accepted set of paths a job on its own thread. Paths that arrive
 * through openFiles during start-up are queued and become one job when
 * applicationDidFinishLaunching finishes; later ones start a job directly. Job threads share the
 * thread list and both counters with the main thread under _jobsMutex. They work on a copy of the
 * settings record and change the record itself only through performOnMainThread.
 */
#include "uploader_app_controller.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "bundle.h"
#include "logger.h"
#include "settings_file.h"
#include "stuffit_archiver.h"
#include "stuffit_framework_wrapper.h"
#include "user_folders.h"

namespace fs = std::filesystem;

UploaderAppController::UploaderAppController(ApplicationUI& ui)
    : UploaderAppController(ui, applicationIdentifier())
{
}

// Members are initialised in the order of their declaration, so _appID must stay declared before
// _preferences, which is built from it. The parameter has already been moved from by then.
UploaderAppController::UploaderAppController(ApplicationUI& ui, std::string applicationID)
    : _ui(ui), _appID(std::move(applicationID)), _preferences(_appID)
{
    Logger::controller();
}

UploaderAppController::~UploaderAppController()
{
    // Quitting does not wait for running jobs.
    std::lock_guard<std::mutex> lock(_jobsMutex);
    for (auto& job : _jobs)
        if (job.joinable())
            job.detach();
}

unsigned UploaderAppController::jobCount() const
{
    std::lock_guard<std::mutex> lock(_jobsMutex);
    // Only ever incremented, so it is also the number of the latest job; 0 means that none has
    // been started.
    return _jobCount;
}

unsigned UploaderAppController::runningJobCount() const
{
    std::lock_guard<std::mutex> lock(_jobsMutex);
    return _runningJobs;
}

std::string UploaderAppController::applicationIdentifier()
{
    std::string identifier = Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier");
    // The identifier names files and a socket: reverse-DNS characters only, so that a
    // hand-edited Info.plist cannot point the settings outside the preferences folder.
    bool usable = !identifier.empty() && identifier.size() <= 200 && identifier[0] != '.' &&
                  identifier.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "0123456789.-_") == std::string::npos;
    // "a.b-c" passes; "../x" fails on its leading dot and "a/b" on the slash, and both give the
    // default domain.
    return usable ? identifier : SendaloPreferences::kDefaultApplicationID;
}

std::string UploaderAppController::settingsFilePath() const
{
    return (preferencesFolder() / (_appID + ".plist")).string();
}

std::string UploaderAppController::packagedSettingsPath() const
{
    return Bundle::mainBundle().pathForResource("Sendalo", "plist");
}

std::string UploaderAppController::firstStartMarkerPath() const
{
    // Beside the settings, so that it goes when the user's settings folder goes.
    return (preferencesFolder() / (_appID + ".started")).string();
}

std::string UploaderAppController::stuffitFrameworkPath()
{
    std::string frameworks = Bundle::mainBundle().privateFrameworksPath();
    if (!frameworks.empty())
        return (fs::path(frameworks) / "StuffIt.framework").string();
    return "/Library/Frameworks/StuffIt.framework";
}

bool UploaderAppController::loadSettings()
{
    // With an error_code, a failed file check reads as false instead of throwing, so a file that
    // cannot be examined counts as missing.
    std::error_code error;
    std::string settingsFile = settingsFilePath();
    bool settingsExist = fs::exists(settingsFile, error);
    std::string marker = firstStartMarkerPath();

    // The marker, not the settings file, tells a first start. No marker but existing settings
    // leads to the question below; a marker without settings leads to the missing-settings alert.
    if (!fs::exists(marker, error)) {
        fs::create_directories(fs::path(marker).parent_path(), error);
        // Only the marker's existence counts, so it stays empty. If it cannot be created, start-up
        // goes on and the next start is treated as the first again.
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        std::string chosen = packagedSettingsPath();
        if (settingsExist) {
            int answer = _ui.runApplicationAlert(kKeepOldSettingsMessage, "", {"OK", "Cancel"});
            if (answer == 0)
                chosen = settingsFile;
        }
        if (!chosen.empty()) {
            // A file that yields no values leaves the record as the constructor made it, and the
            // first start still succeeds.
            if (auto values = readSettingsFile(chosen))
                _preferences.setPreferencesItems(*values);
        }
        _preferences.savePreferences();
        return true;
    }

    if (!settingsExist) {
        // Makes applicationWillTerminate skip its save; a record written then could pass for real
        // settings at the next start.
        _isSavePreferences = false;
        _ui.runApplicationAlert(kMissingSettingsMessage, kMissingSettingsInformation, {"OK"});
        return false;
    }
    return true;
}

bool UploaderAppController::prepareStuffitEngine()
{
    StuffitArchiver::setFrameworkPath(stuffitFrameworkPath());
    // Preset so that the switch has a defined value even if the call leaves it untouched.
    StuffitFrameworkWrapper::LoadResult result = StuffitFrameworkWrapper::Loaded;
    auto wrapper = StuffitFrameworkWrapper::stuffitFrameworkWrapper(stuffitFrameworkPath(), &result);
    switch (result) {
    case StuffitFrameworkWrapper::NotFound:
        _ui.runApplicationAlert(StuffitFrameworkWrapper::kNotFoundMessage, "", {"OK"});
        return false;
    case StuffitFrameworkWrapper::TooOld:
        _ui.runApplicationAlert(StuffitFrameworkWrapper::kTooOldMessage, "", {"OK"});
        return false;
    default:
        // An engine that loads but does not open leaves StuffIt archives unavailable.
        return true;
    }
}

UploaderAppController::Start UploaderAppController::applicationDidFinishLaunching()
{
    // The system-version check of the Mac has no counterpart here.
    if (!prepareStuffitEngine())
        return Start::Quit;
    if (!loadSettings())
        return Start::Quit;
    if (_preferences.getShowDragWindow())
        _ui.showDragWindow();
    // From here on openFiles starts jobs itself instead of queueing.
    _launched = true;
    if (_dragFiles && !_dragFiles->empty())
        startUpload(*_dragFiles);
    return Start::Ready;
}

void UploaderAppController::openFiles(const std::vector<std::string>& paths)
{
    if (!_launched) {
        if (!_dragFiles)
            _dragFiles.emplace();
        // Calls during start-up add up: one with two paths and one with three end as a single job
        // with five.
        _dragFiles->insert(_dragFiles->end(), paths.begin(), paths.end());
        return;
    }
    _dragFiles = paths;
    startUpload(paths);
}

void UploaderAppController::startUpload(const std::vector<std::string>& paths)
{
    SendaloPreferences settings = _preferences; // the job's own copy, taken on the main thread
    // Held until the thread is in _jobs. The job takes the same lock at its end, so it cannot
    // lower _runningJobs before it has been counted and stored.
    std::lock_guard<std::mutex> lock(_jobsMutex);
    unsigned number = ++_jobCount;
    ++_runningJobs;
    _jobs.emplace_back([this, paths, settings, number] {
        {
            // The window is destroyed at the end of this inner block, before the counter drops, so
            // a job no longer counted as running has no window left.
            std::unique_ptr<JobWindow> window = _ui.makeJobWindow(number);
            JobController::executeJob(
                paths, settings, number, window.get(),
                [this](bool isAuto, const std::string& login, const std::string& password) {
                    saveProxyLogin(isAuto, login, password);
                });
        }
        std::lock_guard<std::mutex> lock(_jobsMutex);
        --_runningJobs;
    });
}

void UploaderAppController::saveProxyLogin(bool isAutoProxy, const std::string& login,
                                           const std::string& password)
{
    // Capturing by reference relies on performOnMainThread returning only after the call has run;
    // an implementation that merely queued it would leave the references dangling.
    _ui.performOnMainThread([&] {
        if (isAutoProxy) {
            _preferences.setAutoProxyUserName(login);
            _preferences.setAutoProxyPassword(password);
        } else {
            _preferences.setProxyUserName(login);
            _preferences.setProxyPassword(password);
        }
        _preferences.savePreferences();
    });
}

void UploaderAppController::applicationWillTerminate()
{
    if (_isSavePreferences)
        _preferences.savePreferences();
}

void UploaderAppController::waitForJobs()
{
    // The threads are moved out and joined without the lock, because each job needs _jobsMutex to
    // finish and joining under it would deadlock. Jobs started after the swap are not waited for.
    std::vector<std::thread> jobs;
    {
        std::lock_guard<std::mutex> lock(_jobsMutex);
        jobs.swap(_jobs);
    }
    for (auto& job : jobs)
        if (job.joinable())
            job.join();
}
