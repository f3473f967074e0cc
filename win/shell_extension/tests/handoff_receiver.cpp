// Stands in for an installed Uploader that the context menu starts with "-p:<id>": it
// receives the hand-off as the Uploader does and writes its command line and the paths it
// got (UTF-8, one a line) to "<program>.<id>.txt", then sets the event
// "SendaloShellTestReceived_<id>" when the test made one.
#include "instance.h"
#include "wide_text.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int main()
{
    const std::wstring commandLine = GetCommandLineW();
    const UploaderCommandLine parsed = parseUploaderCommandLine(commandLine);
    if (parsed.mode != UploaderCommandLine::Mode::handOff)
        return 2;
    std::string report = "command line: " + toUtf8(commandLine) + "\n";
    HandOffServer server(parsed.handOffId);
    if (!server.listening()) {
        report += "not listening\n";
    } else {
        for (const std::wstring& path : server.receive())
            report += "path: " + toUtf8(path) + "\n";
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    {
        std::ofstream out(std::filesystem::path(std::wstring(self) + L"." + parsed.handOffId + L".txt"),
                          std::ios::binary | std::ios::trunc);
        out << report;
    }
    const std::wstring eventName = L"SendaloShellTestReceived_" + parsed.handOffId;
    if (HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str())) {
        SetEvent(done);
        CloseHandle(done);
    }
    return 0;
}
