// Sendalo Creator's application delegate: start-up (log file, settings, StuffIt engine, the
// definition window when asked for), the menu's actions and their enabling, and the
// settings saved at the end. The windows are reached through CreatorUI; the definition
// window registers itself (registerDefinitionWindow) so that the delegate never depends
// on it.
#pragma once

#include <functional>
#include <string>

class XCreatorPreferences;

// What the delegate asks of the user interface.
class CreatorUI {
public:
    virtual ~CreatorUI() = default;
    virtual void showPreferencesWindow() = 0;
    virtual void showAboutWindow() = 0;
    // Opens `url` in the default browser; false when nothing could open it.
    virtual bool openURL(const std::string& url) = 0;
};

// The definition window as the delegate sees it.
struct DefinitionWindowHook {
    std::function<void()> showWindow;
    std::function<bool()> isWindowVisible;
};

class AppDelegate {
public:
    static constexpr const char* kNewUploaderTitle = "New Uploader...";
    static constexpr const char* kHomePageURL = "http://www.quillmoth.com/";
    static constexpr const char* kLogFileName = "QuillmothSendaloCreator.log";

    explicit AppDelegate(CreatorUI& ui) : _ui(ui) {}

    // The Creator's settings record, one for the process, loaded when first asked for
    // (at start-up).
    static XCreatorPreferences& preferences();

    // The definition window registers how it is shown and whether it is visible; until it
    // has, "New Uploader..." is disabled.
    static void registerDefinitionWindow(DefinitionWindowHook hook);
    static void unregisterDefinitionWindow();
    static bool hasDefinitionWindow();

    // Where standard error goes: the log folder's "QuillmothSendaloCreator.log".
    static std::string logFilePath();
    // The Creator's own copy of the StuffIt engine, in its Frameworks folder; nothing is
    // placed in a system folder.
    static std::string stuffitFrameworkPath();

    // Standard error reopened for appending on the log file (false when it cannot be).
    static bool redirectStandardError();

    // Start-up after the log is in place: the settings, the StuffIt engine, and the
    // definition window when "Show Create Window on Startup" is on.
    void applicationDidFinishLaunching();
    // The end: the settings are saved.
    bool applicationWillTerminate();

    // Menu actions.
    void newUploader();
    void prefernces();
    void about();
    bool homePage();
    // "New Uploader..." is disabled while the definition window is visible (and while
    // there is none); every other item is enabled.
    bool validateMenuItem(const std::string& title) const;

    // Whether the StuffIt engine was loaded at start-up.
    bool isStuffitEngineLoaded() const { return _stuffitLoaded; }

private:
    CreatorUI& _ui;
    bool _stuffitLoaded = false;
};
