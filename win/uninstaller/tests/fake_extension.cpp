// A stand-in for the context-menu library: its unregistration leaves a mark in the
// registry, so a test can tell that the uninstaller called it before deleting the file.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer()
{
    const DWORD one = 1;
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\SendaloUninstallerTest", L"Unregistered",
                    REG_DWORD, &one, sizeof one);
    return S_OK;
}
