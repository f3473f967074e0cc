// The proxy that Windows' Internet settings name for FTP, used when a direct
// connection failed and proxy detection is on.
#pragma once

#include <string>

// Picks the FTP proxy out of a "ProxyServer" value: "ftp=host:port;http=..." takes the
// ftp entry, a value without "=" serves every protocol, a list without an ftp entry
// gives none. True when a host was found; an empty port becomes "3128".
bool proxyFromProxyServerValue(const std::string& value, std::string* host, std::string* port);

#ifdef _WIN32
// Reads "ProxyServer" under Software\Microsoft\Windows\CurrentVersion\Internet Settings of
// the current user, else of the local machine, and applies the rule above.
bool systemProxyForFtp(std::string* host, std::string* port);
#endif
