// Sendalo Installer. The wizard is not part of this program yet; its silent entries serve
// the builder's checks:
//   sendalo-installer.exe /settings   prints the settings record read from its regions
//   sendalo-installer.exe /payload TARGET.exe [/shellmenu]
//                                     installs the Uploader at TARGET.exe with its settings
//                                     and icon (exit 0), or says why not (exit 1)
#include "installer_payload.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::u16string& text)
{
    if (text.empty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

void writeOut(const std::string& text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

void printSettings(const installer::StartupPayload& payload)
{
    const installer::InstallerSettings& s = payload.settings;
    std::string out;
    auto text = [&out](const char* key, const std::u16string& value) {
        out += std::string(key) + "=" + utf8(value) + "\n";
    };
    auto number = [&out](const char* key, long long value) {
        out += std::string(key) + "=" + std::to_string(value) + "\n";
    };
    auto flags = [&out](const char* key, const std::int32_t (&f)[3]) {
        out += std::string(key) + "=" + std::to_string(f[0]) + std::to_string(f[1]) +
               std::to_string(f[2]) + "\n";
    };
    text("Host", s.host);
    text("Port", s.port);
    text("User Name", s.userName);
    text("User Password", s.userPassword);
    number("Server Charset", s.serverCharset);
    text("Destination Path", s.destinationPath);
    flags("Transfer Data Mode", s.dataMode);
    flags("Proxy Mode", s.proxyMode);
    text("Proxy Server Name", s.proxyServerName);
    text("Proxy Server Port", s.proxyServerPort);
    text("Proxy Login", s.proxyLogin);
    text("Proxy Password", s.proxyPassword);
    text("Application Name", s.applicationName);
    text("Admin Password", s.adminPassword);
    number("Hide Server Details", s.hideServerDetails);
    number("Show Drag Window", s.showDragWindow);
    number("Verify Delivery", s.verifyDelivery);
    number("Reloading Files", s.reloadingFiles);
    number("Interface Language", s.interfaceLanguage);
    number("Compression", s.compression);
    number("Compression Level", s.compressionLevel);
    number("Compress All", s.compressAll);
    number("Comment File Type", s.commentFileType);
    number("Send e-mail Notification", s.sendMail);
    text("Message Subject", s.mailSubject);
    text("Mail Server Login", s.mailServerLogin);
    for (const std::string& key : s.undecryptable)
        out += "undecryptable=" + key + "\n";
    out += "icon bytes=" + std::to_string(payload.icon ? payload.icon->size() : 0) + "\n";
    writeOut(out);
}

} // namespace

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const installer::StartupPayload payload =
        installer::readStartupPayload(GetModuleHandleW(nullptr));
    if (argv && argc == 2 && std::wstring(argv[1]) == L"/settings") {
        printSettings(payload);
        return 0;
    }
    if (argv && (argc == 3 || argc == 4) && std::wstring(argv[1]) == L"/payload" &&
        (argc == 3 || std::wstring(argv[3]) == L"/shellmenu")) {
        const auto outcome = installer::installPayload(GetModuleHandleW(nullptr), argv[2],
                                                       payload, argc == 4 ? 1 : 0);
        if (!outcome.ok) {
            const std::string message = "error: " + utf8(std::u16string(
                reinterpret_cast<const char16_t*>(outcome.failure.c_str()))) + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.data(),
                      static_cast<DWORD>(message.size()), &written, nullptr);
            return 1;
        }
        return 0;
    }
    writeOut("usage: sendalo-installer.exe /settings | /payload TARGET.exe [/shellmenu]\n");
    return 2;
}
