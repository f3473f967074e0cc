// Names under which the context-menu extension is known to COM and to the shell. Stored
// registry keys and every installed uploader use them exactly as written here.
#pragma once

#include <windows.h>

namespace shell_extension {

inline constexpr wchar_t classIdText[] = L"{CBEA91A1-EDAA-480b-9836-8C26AA67769A}";
inline constexpr CLSID classId = {0xCBEA91A1, 0xEDAA, 0x480b,
                                  {0x98, 0x36, 0x8C, 0x26, 0xAA, 0x67, 0x76, 0x9A}};
inline constexpr wchar_t typeLibraryIdText[] = L"{AFBE2498-53D2-4ef7-99FF-42BD7F5CD79A}";
inline constexpr GUID typeLibraryId = {0xAFBE2498, 0x53D2, 0x4ef7,
                                       {0x99, 0xFF, 0x42, 0xBD, 0x7F, 0x5C, 0xD7, 0x9A}};

inline constexpr wchar_t progId[] = L"UpLoaderFTPShell.UploaderFTPShellExt.1";
inline constexpr wchar_t versionIndependentProgId[] = L"UpLoaderFTPShell.UploaderFTPShellExt";
inline constexpr wchar_t classDescription[] = L"UploaderFTPShellExt Class";
inline constexpr wchar_t handlerName[] = L"UploaderShellFTPExt";
inline constexpr wchar_t threadingModel[] = L"Apartment";

// Where the handler entry goes in the classes root: every file, every folder.
inline constexpr const wchar_t* handlerParents[] = {
    L"*\\ShellEx\\ContextMenuHandlers",
    L"Directory\\ShellEx\\ContextMenuHandlers",
};

// The file name under which an uploader installs the library in the system folder.
inline constexpr wchar_t libraryFileName[] = L"UploaderShellFTP.dll";

// Resources of the library.
inline constexpr WORD menuBitmapId = 203;
inline constexpr WORD typeLibraryResourceId = 1;

} // namespace shell_extension
