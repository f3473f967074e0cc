// A child process of a Windows test program, run to its end with its output collected.
#pragma once

#include <windows.h>

#include <string>

namespace sendalo::win::testing {

struct ChildRun {
    bool started = false;
    DWORD startError = 0; // GetLastError when it did not start
    DWORD exitCode = 0xFFFFFFFF;
    std::string output; // standard output and error
};

// `application` names the program file; when empty the command line's first word does,
// found on the search path (Wine's reg.exe, regsvr32.exe).
inline ChildRun runChild(const std::wstring& application, std::wstring commandLine)
{
    ChildRun result;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        result.startError = GetLastError();
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    result.started = CreateProcessW(application.empty() ? nullptr : application.c_str(),
                                    commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process) != FALSE;
    if (!result.started)
        result.startError = GetLastError();
    CloseHandle(writeEnd);
    if (result.started) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
            result.output.append(buffer, got);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}

} // namespace sendalo::win::testing
