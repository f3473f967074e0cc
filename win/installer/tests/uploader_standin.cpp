// A stand-in Uploader for the installer's tests: it carries the Uploader's configuration
// defaults and an icon group 119 of nine images, and loads its settings from its own
// resources as a first start of the Uploader does, printing what it got.
#include "settings_block.h"
#include "wide_text.h"

#include <string>

int main()
{
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const ConfigResources resources = readConfigResources(GetModuleHandleW(nullptr));
    SettingsBlock block = defaultSettings(path);
    applyConfigResources(block, resources);
    sanitizeSettings(block);
    std::wstring out;
    auto line = [&out](const wchar_t* name, const std::wstring& value) {
        out += std::wstring(name) + L"=" + value + L"\n";
    };
    auto number = [&line](const wchar_t* name, long long value) {
        line(name, std::to_wstring(value));
    };
    line(L"application", resources.applicationName.value_or(L""));
    line(L"host", block.host);
    line(L"port", block.port);
    line(L"login", block.login);
    line(L"password", block.password);
    line(L"path", block.destinationPath);
    line(L"admin password", block.adminPassword);
    number(L"proxy auto none manual", block.proxyAuto * 100 + block.proxyNone * 10 + block.proxyManual);
    line(L"mail message", block.mailMessage);
    line(L"smtp password", block.smtpPassword);
    for (const std::wstring& problem : resources.problems)
        line(L"problem", problem);
    const std::string text = toUtf8(out);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
    return resources.problems.empty() ? 0 : 2;
}
