// The proxy login panel, as a model: asks for the proxy's login and password when the
// proxy refuses the stored ones. A SheetWindow shows it (fields filled with proxyLogin()
// and proxyPassword()) and answers with ok(...) or cancel().
#pragma once

#include <string>

class SheetWindow;

class ProxyLoginWindowController {
public:
    void setProxyLogin(const std::string& login) { _login = login; }
    const std::string& proxyLogin() const { return _login; }
    void setProxyPassword(const std::string& password) { _password = password; }
    const std::string& proxyPassword() const { return _password; }
    // The "save password" check box, as the user left it with OK.
    bool isSavePassword() const { return _isSavePassword; }

    // Shows the panel on `window` and waits: 1 OK (the entered login and password are
    // kept), 0 Cancel. Without a window, or with any answer but OK, Cancel.
    int showProxyLoginPanelForWindow(SheetWindow* window);

    // OK: the fields become the login and password; 1.
    int ok(const std::string& login, const std::string& password, bool savePassword);
    // Cancel: 0, nothing changes.
    int cancel() { return 0; }

private:
    std::string _login;
    std::string _password;
    bool _isSavePassword = false;
};
