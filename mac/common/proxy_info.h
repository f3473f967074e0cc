// The HTTP proxy parameters a connector is fed with: the proxy set by hand (host, port,
// login) and the login used with a proxy found by automatic detection. Texts are UTF-8;
// a new record has every text empty and both flags clear.
#pragma once

#include <string>
#include <utility>

class ProxyInfo {
public:
    ProxyInfo() = default;

    const std::string& proxyHostName() const { return _hostName; }
    void setProxyHostName(std::string name) { _hostName = std::move(name); }
    // Decimal text, as the settings keep it.
    const std::string& proxyPort() const { return _hostPort; }
    void setProxyPort(std::string port) { _hostPort = std::move(port); }
    const std::string& proxyLogin() const { return _login; }
    void setProxyLogin(std::string login) { _login = std::move(login); }
    const std::string& proxyPassword() const { return _password; }
    void setProxyPassword(std::string password) { _password = std::move(password); }
    const std::string& autoProxyLogin() const { return _autoLogin; }
    void setAutoProxyLogin(std::string login) { _autoLogin = std::move(login); }
    const std::string& autoProxyPassword() const { return _autoPassword; }
    void setAutoProxyPassword(std::string password) { _autoPassword = std::move(password); }
    bool isProxyEnabled() const { return _isProxyEnabled; }
    void setIsProxyEnabled(bool enabled) { _isProxyEnabled = enabled; }
    bool isAutoDetectProxy() const { return _isAutoDetectProxy; }
    void setIsAutoDetectProxy(bool enabled) { _isAutoDetectProxy = enabled; }

private:
    std::string _hostName;
    std::string _hostPort;
    std::string _login;
    std::string _password;
    std::string _autoLogin;
    std::string _autoPassword;
    bool _isProxyEnabled = false;
    bool _isAutoDetectProxy = false;
};
