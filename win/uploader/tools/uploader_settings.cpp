// Loads the settings block the way the Uploader starts, prints where it came from and
// every problem met, and saves it as the Uploader does when its main session ends.
// Exit status: 0 loaded cleanly, 2 something was refused (defaults stood in), 1 not saved.
#include "settings_block.h"

#include <string>

namespace {

void write(DWORD handle, const std::wstring& text) {
    const std::wstring line = text + L"\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), n,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(handle), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
              nullptr);
}

} // namespace

int main() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        write(STD_ERROR_HANDLE, L"error: the program's own path cannot be read");
        return 1;
    }
    const LoadedSettings loaded = loadSettings(GetModuleHandleW(nullptr), path);
    write(STD_OUTPUT_HANDLE, loaded.applicationName + L": settings from " +
                                 (loaded.fromRegistry ? L"the registry" : L"the resources"));
    for (const std::wstring& problem : loaded.problems)
        write(STD_ERROR_HANDLE, L"error: " + problem);
    std::wstring problem;
    if (!saveSettings(loaded.block, programBaseName(path), problem)) {
        write(STD_ERROR_HANDLE, L"error: " + problem);
        return 1;
    }
    return loaded.problems.empty() ? 0 : 2;
}
