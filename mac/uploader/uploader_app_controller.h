// The application: finds and loads the uploader's settings at start, prepares the StuffIt
// engine, and turns every set of files handed over (dropped, opened, chosen) into a job on
// a thread of its own. The windows and menus are the GUI's; this is the logic they call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job_controller.h"
#include "preferences.h"

class Logger;

// What the application asks of its user interface.
class ApplicationUI {
public:
    virtual ~ApplicationUI() = default;
    // A modal alert; returns the index of the button chosen (0 = the first).
    virtual int runApplicationAlert(const std::string& message, const std::string& information,
                                    const std::vector<std::string>& buttons) = 0;
    // A window for job number `jobNumber`, made on the job's thread; it lives until the job
    // has ended (jobEnded).
    virtual std::unique_ptr<JobWindow> makeJobWindow(unsigned jobNumber) = 0;
    // Shows the drag window (at start, when "Show Drag Window" is on).
    virtual void showDragWindow() {}
    // Carries `call` out on the main thread and waits for it. The settings record belongs
    // to the main thread (the preferences window edits it there); a job that saves a proxy
    // login goes through here. Without a main loop: at once.
    virtual void performOnMainThread(const std::function<void()>& call) { call(); }
};

class UploaderAppController {
public:
    enum class Start { Ready, Quit };

    // `ui` answers alerts and makes job windows; `applicationID` names the per-user settings
    // domain (in the preferences folder), by default the bundle's own identifier.
    explicit UploaderAppController(ApplicationUI& ui);
    UploaderAppController(ApplicationUI& ui, std::string applicationID);
    ~UploaderAppController();
    UploaderAppController(const UploaderAppController&) = delete;
    UploaderAppController& operator=(const UploaderAppController&) = delete;

    // The application's settings record, shared with the preferences window; jobs copy it.
    SendaloPreferences& preferences() { return _preferences; }
    unsigned jobCount() const;
    // Jobs started and not yet ended.
    unsigned runningJobCount() const;

    // The settings domain of this copy of Sendalo: the main bundle's CFBundleIdentifier, so
    // that two branded copies keep separate settings; the default domain when the bundle
    // names none or a name that cannot be a file name.
    static std::string applicationIdentifier();

    // Start-up: settings (first start, missing file), the StuffIt engine, the drag window,
    // then the files handed over while starting. Quit means: say nothing more, end.
    Start applicationDidFinishLaunching();
    // Files handed over by the system (dropped on the icon, opened from the file manager):
    // kept until start-up is done, a job at once afterwards.
    void openFiles(const std::vector<std::string>& paths);
    // A new job for the paths, on a thread of its own.
    void startUpload(const std::vector<std::string>& paths);
    // Quit: the settings are saved unless they were found missing at start.
    void applicationWillTerminate();
    // Waits for the jobs started so far (tests; quitting does not wait).
    void waitForJobs();

    // Where the settings live and where the packaged copy is.
    std::string settingsFilePath() const;
    std::string packagedSettingsPath() const;
    std::string firstStartMarkerPath() const;
    // The StuffIt engine's framework: in the application's Frameworks folder.
    static std::string stuffitFrameworkPath();

    static constexpr const char* kMissingSettingsMessage =
        "Sendalo could not find the settings file and will not be able to connect to its target "
        "server.";
    static constexpr const char* kMissingSettingsInformation =
        "If you have copied Sendalo from another machine, you need to obtain the original "
        "installation archive, which also contains the settings, and install Sendalo from it. "
        "Sendalo will now exit.";
    static constexpr const char* kKeepOldSettingsMessage =
        "Sendalo has found settings from a previous version on this machine. Would you like to "
        "keep the old settings?";

    // The settings at start: on the first start of this copy the packaged ones (or, when
    // the user's exist and `ui` answers OK, those); false when they are missing later.
    bool loadSettings();

private:
    bool prepareStuffitEngine();
    void saveProxyLogin(bool isAutoProxy, const std::string& login, const std::string& password);

    ApplicationUI& _ui;
    std::string _appID;
    SendaloPreferences _preferences;
    std::optional<std::vector<std::string>> _dragFiles;
    bool _launched = false;
    bool _isSavePreferences = true;
    mutable std::mutex _jobsMutex;
    unsigned _jobCount = 0;
    unsigned _runningJobs = 0;
    std::vector<std::thread> _jobs;
};
