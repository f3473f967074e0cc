/*
 * Hands this model to the window's sheet and keeps what the user typed; any sheet answer other
 * than 1 comes back as 0.
 */
#include "proxy_login_window_controller.h"

#include "sheet_window.h"

int ProxyLoginWindowController::showProxyLoginPanelForWindow(SheetWindow* window)
{
    if (!window)
        return 0;
    return window->runProxyLoginSheet(*this) == 1 ? 1 : 0;
}

int ProxyLoginWindowController::ok(const std::string& login, const std::string& password,
                                   bool savePassword)
{
    _login = login;
    _password = password;
    _isSavePassword = savePassword;
    return 1;
}
