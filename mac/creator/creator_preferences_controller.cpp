/*
 * Holds the two preference check boxes as flags apart from the settings record: they are loaded
 * from it once, changed by clicks, and written back only by ok().
 */
#include "creator_preferences_controller.h"

#include "app_delegate.h"
#include "custom_alert_controller.h"
#include "preferences.h"
#include "sheet_window.h"

CreatorPreferencesController::CreatorPreferencesController(XCreatorPreferences& preferences)
    : _preferences(preferences)
{
}

CreatorPreferencesController& CreatorPreferencesController::controller()
{
    static CreatorPreferencesController shared(AppDelegate::preferences());
    return shared;
}

void CreatorPreferencesController::windowDidLoad()
{
    if (_loaded)
        return;
    _loaded = true;
    _showOnStartup = _preferences.isShowOnStartup();
    _useMetallic = _preferences.getUseMetallicStyle();
}

bool CreatorPreferencesController::changeWindowStyle(bool on)
{
    _useMetallic = on;
    // Compared with the stored flag, not the box's last state: with false stored, switching on
    // gives the notice and switching off again does not.
    if (on == _preferences.getUseMetallicStyle())
        return false;
    auto alert = CustomAlertController::customAlertWithMessageText(kNoticeMessage, "OK", "", "", "");
    alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::None, alertcode::None);
    infoAlertPanelDidEnd(alert->runSheetModalForWindow(_window));
    return true;
}

bool CreatorPreferencesController::ok()
{
    // Both flags enter the record first, so one save covers them.
    _preferences.setIsShowOnStartup(_showOnStartup);
    _preferences.setUseMetallicStyle(_useMetallic);
    return _preferences.savePreferences();
}
