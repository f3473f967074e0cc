/*
 * Finds an FTP proxy's host and port in the Windows settings: the registry reader fetches one text
 * value and hands it to a string parser that needs no Windows.
 */
#include "system_proxy.h"

#ifdef _WIN32
#include <windows.h>
#endif

bool proxyFromProxyServerValue(const std::string& value, std::string* host, std::string* port)
{
    host->clear();
    port->clear();
    std::string taken;
    if (std::size_t ftp = value.find("ftp="); ftp != std::string::npos) {
        // 4 is the length of "ftp=". With no later ';' find gives npos, and the count npos - start
        // still takes the whole rest.
        std::size_t start = ftp + 4;
        taken = value.substr(start, value.find(';', start) - start);
    } else if (value.find('=') == std::string::npos) {
        taken = value;
    }
    std::size_t colon = taken.find(':');
    *host = taken.substr(0, colon);
    if (colon != std::string::npos)
        *port = taken.substr(colon + 1);
    if (host->empty())
        return false;
    if (port->empty())
        *port = "3128";
    return true;
}

#ifdef _WIN32
bool systemProxyForFtp(std::string* host, std::string* port)
{
    host->clear();
    port->clear();
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // The first root that holds the string decides, even when its value yields no host.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        char buffer[1024] = "";
        DWORD size = sizeof buffer - 1;
        if (RegGetValueA(root, key, "ProxyServer", RRF_RT_REG_SZ, nullptr, buffer, &size) ==
            ERROR_SUCCESS)
            return proxyFromProxyServerValue(buffer, host, port);
    }
    return false;
}
#endif
