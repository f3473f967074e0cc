// The context-menu handler: one submenu that lists every installed uploader whose shell
// menu is on, and hands the selection to the chosen one through its hand-off pipe.
// Apartment threaded: the shell calls an object on one thread only.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <string>
#include <vector>

namespace shell_extension {

class UploaderFTPShellExt final : public IShellExtInit, public IContextMenu {
public:
    UploaderFTPShellExt();
    UploaderFTPShellExt(const UploaderFTPShellExt&) = delete;
    UploaderFTPShellExt& operator=(const UploaderFTPShellExt&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progIdKey) override;

    STDMETHODIMP QueryContextMenu(HMENU menu, UINT position, UINT firstCommand, UINT lastCommand,
                                  UINT flags) override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    STDMETHODIMP GetCommandString(UINT_PTR command, UINT type, UINT* reserved, CHAR* name,
                                  UINT size) override;

private:
    ~UploaderFTPShellExt();

    std::atomic<ULONG> references_{1};
    std::wstring pathList_;   // each selected path followed by a line feed
    unsigned itemCount_ = 0;
    std::wstring lastPath_;
    // The uploader names of the last menu by command offset; empty where one is hidden.
    std::vector<std::wstring> uploaderNames_;
    HBITMAP menuBitmap_ = nullptr; // shown beside the items while the menu is open
};

} // namespace shell_extension
