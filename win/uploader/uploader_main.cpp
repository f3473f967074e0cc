// The Uploader's entry: refuses systems before Windows 2000, then runs the program.
#include "uploader_program.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    OSVERSIONINFOW version = {};
    // GetVersionExW fails unless the structure states its own size.
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const bool known = GetVersionExW(&version) != FALSE;
#pragma GCC diagnostic pop
    // Windows 95, 98, Me and NT 4 all report major version 4 and are refused; Windows 2000 reports
    // 5 and passes.
    if (!known || version.dwMajorVersion <= 4) {
        MessageBoxW(nullptr, L"Uploader does not support this Windows version!", L"Sendalo",
                    MB_OK | MB_ICONERROR);
        return 0;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path too long for the buffer is cut and reported as MAX_PATH, so that length means failure
    // too.
    if (length == 0 || length >= MAX_PATH)
        return 0;
    int code = 0;
    {
        // The inner block destroys the program, and so joins its threads, before COM is closed on
        // this thread.
        uploader::UploaderProgram program(instance, std::wstring(path, length));
        code = program.run(GetCommandLineW());
    }
    CoUninitialize();
    return code;
}
