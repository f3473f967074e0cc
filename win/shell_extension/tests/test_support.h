// Helpers shared by the context-menu library's tests: paths under Wine, files, the
// library's exports called directly, registry reads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Each byte becomes one wide character without decoding, so only ASCII text comes through
// unchanged.
inline std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Build paths are Linux paths; Wine's drive Z: is the root.
inline std::wstring windowsPath(const std::string& linuxPath)
{
    // For example, "/tmp/a.dll" becomes "Z:\tmp\a.dll".
    std::wstring path = L"Z:" + widen(linuxPath);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

inline const std::wstring dllPath = windowsPath(SHELL_EXTENSION_DLL);

inline std::wstring temporaryFolder()
{
    // GetTempPathW ends the folder with a backslash, so a file name can be appended directly.
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    return folder;
}

inline std::vector<std::uint8_t> fileBytes(const std::wstring& path)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string fileText(const std::wstring& path)
{
    const std::vector<std::uint8_t> bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The library loaded by us, as an installer calls it.
struct LoadedLibrary {
    HMODULE module = LoadLibraryW(dllPath.c_str());
    ~LoadedLibrary()
    {
        if (module)
            FreeLibrary(module);
    }
    HRESULT call(const char* exportName) const
    {
        auto function = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, exportName)));
        // E_NOTIMPL stands for an export that was not found; otherwise the export's own result is
        // passed on.
        return function ? function() : E_NOTIMPL;
    }
};

inline HRESULT registerLibrary(const char* exportName)
{
    // The library is loaded for this one call and unloaded when the function returns, after the
    // result has been taken.
    LoadedLibrary library;
    return library.call(exportName);
}

inline std::optional<std::wstring> textValue(HKEY root, const std::wstring& key, const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    // The size is in bytes and holds back one wide character: 2048 - 2 = 2046. A longer text makes
    // the read fail, so it gives nullopt, as a missing value does.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = REG_NONE;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, &type, buffer, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    return std::wstring(buffer);
}

inline bool keyExists(HKEY root, const std::wstring& path)
{
    // False also covers a key that exists but cannot be opened for reading.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace test_support
