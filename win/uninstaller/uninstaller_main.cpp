// Sendalo Uninstaller: started by the Uploader's "-u" hand-off from a temporary copy, with
// the installation's version key as its argument. "/S" before the key: no questions, and
// the exit code says whether the installation was removed (0) or not.
#include "uninstall.h"

#include <windows.h>

#include <string>

namespace {

std::wstring titleFor(const std::wstring& shortName)
{
    return shortName + L" - Uninstall";
}

// The hand-off names its copies "uninst<number>.exe" in the user's temporary folder; only
// such a copy removes itself. A running program cannot be deleted, so the file goes when
// the system next allows it.
void removeOwnTemporaryCopy()
{
    wchar_t self[MAX_PATH + 1] = {};
    wchar_t temporary[MAX_PATH + 1] = {};
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH) || !GetTempPathW(MAX_PATH + 1, temporary))
        return;
    const std::wstring path = self;
    std::wstring folder = temporary;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    if (path.size() <= folder.size() ||
        CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
        return;
    const std::wstring name = path.substr(folder.size());
    if (name.size() < 11 || name.compare(0, 6, L"uninst") != 0 ||
        name.compare(name.size() - 4, 4, L".exe") != 0)
        return;
    for (std::size_t i = 6; i + 4 < name.size(); ++i)
        if (name[i] < L'0' || name[i] > L'9')
            return;
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const UninstallerCommandLine line = parseUninstallerCommandLine(GetCommandLineW());
    if (line.versionKey.empty())
        return 2;
    // Gives the Uploader that started us time to end.
    Sleep(1000);

    UninstallQuestions questions;
    if (line.silent) {
        questions.confirm = [](const std::wstring&) { return true; };
        questions.retryWhileRunning = [](const std::wstring&) { return false; };
    } else {
        questions.confirm = [](const std::wstring& shortName) {
            const std::wstring text =
                L"Are you sure you want to completely remove \"" + shortName + L"\"?";
            return MessageBoxW(nullptr, text.c_str(), titleFor(shortName).c_str(),
                               MB_YESNO | MB_ICONQUESTION) == IDYES;
        };
        questions.retryWhileRunning = [](const std::wstring& shortName) {
            const std::wstring text = L"Please exit " + shortName + L" before uninstalling!";
            return MessageBoxW(nullptr, text.c_str(), titleFor(shortName).c_str(),
                               MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
        };
    }
    const UninstallOutcome outcome = uninstall(line.versionKey, questions);
    removeOwnTemporaryCopy();
    switch (outcome) {
    case UninstallOutcome::removed: return 0;
    case UninstallOutcome::badKey: return 2;
    case UninstallOutcome::cancelled: return 3;
    default: return 1;
    }
}
