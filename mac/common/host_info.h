// The server parameters a connector is fed with: where to connect, who logs in and
// where the files go. Texts are UTF-8; an unset text is empty.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class HostInfo {
public:
    explicit HostInfo(std::string hostName = {}) : _hostName(std::move(hostName)) {}
    static HostInfo initWithName(std::string hostName) { return HostInfo(std::move(hostName)); }

    const std::string& hostName() const { return _hostName; }
    void setHostName(std::string name) { _hostName = std::move(name); }
    const std::string& destinationPath() const { return _destinationPath; }
    void setDestinationPath(std::string path) { _destinationPath = std::move(path); }
    const std::string& userName() const { return _userName; }
    void setUserName(std::string name) { _userName = std::move(name); }
    const std::string& userPassword() const { return _userPassword; }
    void setUserPassword(std::string password) { _userPassword = std::move(password); }
    // Kept for the settings; the connector does not use it.
    std::uint16_t protocol() const { return _protocol; }
    void setProtocol(std::uint16_t protocol) { _protocol = protocol; }
    std::uint16_t port() const { return _port; }
    void setPort(std::uint16_t port) { _port = port; }

private:
    std::string _hostName;
    std::string _destinationPath;
    std::string _userName;
    std::string _userPassword;
    std::uint16_t _protocol = 0;
    std::uint16_t _port = 0;
};
