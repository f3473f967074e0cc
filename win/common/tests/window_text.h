// Texts and class names of this process's windows, for the window tests.
#pragma once

#include <windows.h>

#include <string>

namespace window_text {

// The whole text however long; empty for no window.
inline std::wstring textOf(HWND window)
{
    if (!window)
        return {};
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

inline std::wstring className(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

} // namespace window_text
