// The Creator's own preferences: show the definition window at start, and the metallic
// style of that window. The two check boxes live here as state; the Qt window
// (gui/creator_preferences_window.h) shows them and forwards its buttons. A change of the
// style box away from what is stored gets a notice, since the style is picked once per run.
#pragma once

#include <string>

class SheetWindow;
class XCreatorPreferences;

class CreatorPreferencesController {
public:
    static constexpr const char* kNoticeMessage =
        "Preference settings will take effect the next time Sendalo Creator is started.";

    explicit CreatorPreferencesController(XCreatorPreferences& preferences);
    CreatorPreferencesController(const CreatorPreferencesController&) = delete;
    CreatorPreferencesController& operator=(const CreatorPreferencesController&) = delete;

    // The one controller of the run, over the application's settings record; made on first
    // use.
    static CreatorPreferencesController& controller();

    // The window that notices are shown on as sheets (none: the notice is not shown).
    void setWindow(SheetWindow* window) { _window = window; }

    // The window's first loading: the boxes take the stored values. Later calls keep the
    // boxes as they were left, also after Cancel.
    void windowDidLoad();
    bool isWindowLoaded() const { return _loaded; }

    bool showWindowOnStartupState() const { return _showOnStartup; }
    bool useMetallicState() const { return _useMetallic; }
    void setShowWindowOnStartupState(bool on) { _showOnStartup = on; }

    // The metallic box was clicked to `on`: a notice sheet when that differs from the stored
    // flag. True when a notice was due.
    bool changeWindowStyle(bool on);
    // Closing the notice changes nothing.
    void infoAlertPanelDidEnd(int returnCode) { (void)returnCode; }

    // OK: both flags stored from the boxes and the settings saved. False when they could
    // not be written.
    bool ok();
    // Cancel: nothing stored.
    void cancel() {}

private:
    XCreatorPreferences& _preferences;
    SheetWindow* _window = nullptr;
    bool _loaded = false;
    bool _showOnStartup = false;
    bool _useMetallic = false;
};
