// The installation itself, without windows: the installer's state (folder, options and the
// names derived from the application name) and the steps that install the branded
// Uploader. The wizard drives it on its copying page, the silent mode (/S) directly;
// questions come back through InstallReporter, so either can answer them.
#pragma once

#include "installer_startup.h"

#include <windows.h>

#include <optional>
#include <string>

namespace installer {

inline constexpr wchar_t installerVersion[] = L"5.1.2.55";

// One object for the whole run.
struct InstallerState {
    std::wstring applicationName; // the settings record's "Application Name"
    std::wstring folder;          // at most 260 characters
    bool desktopShortcut = true;
    bool programGroup = true;
    bool shellContextMenu = true;
    bool allUsers = false;
    bool agreementAccepted = false;

    // The application name and ".exe" (unless it holds ".exe"); "Uploader.exe" when empty.
    std::wstring fileName() const;
    // folder, a backslash when it has none at its end, the file name.
    std::wstring programPath() const;
    // The application name; when empty, the file name up to ".exe".
    std::wstring baseName() const;
    // base name, " v", the version.
    std::wstring displayName() const;
    // "SOFTWARE\Quillmoth\Sendalo\<base name>" and its "\Version_5.1.2.55".
    std::wstring productKey() const;
    std::wstring versionKey() const;
    // "Quillmoth Sendalo (<display name>)" below the current user's Uninstall key.
    std::wstring uninstallEntryKey() const;
};

// The state a run starts with: %PROGRAMFILES%\Quillmoth\Sendalo\<application name>, the
// four options at their defaults.
InstallerState initialInstallerState(const StartupPayload& payload);

// Why the installer's own regions cannot be installed from (a settings text without its
// 0 byte inside the region, a secret that does not decrypt, a damaged icon file), or
// nothing when they can. Checked before anything is written.
std::optional<std::wstring> payloadProblem(HMODULE installerModule,
                                           const StartupPayload& payload);

// How the installation thread talks to whoever started it. Progress calls come from the
// installation thread; the questions block it until answered.
class InstallReporter {
public:
    virtual ~InstallReporter() = default;
    // A caption by the installer's string number (25 or 26), then points 0..100.
    virtual void progressCaption(int stringNumber) = 0;
    virtual void progress(int points) = 0;
    // A shortcut could not be made: string 20 (desktop) or 21 (program group). true: go on.
    virtual bool continueAfterShortcutFailure(int stringNumber) = 0;
    // Settings of an earlier installation were found (string 31). true: keep them.
    virtual bool keepOldSettings() = 0;
};

enum class InstallResult {
    finished,
    failed,         // the payload step or the registration failed
    folderFailed,   // string 18
    copyFailed,     // string 19
    shortcutDeclined, // the user said No after a shortcut failure
};

// The installation steps, in order, on the calling thread (COM initialised here). The
// caller has already dealt with an existing program at the program path. Nothing of a
// failed run is left behind but what an earlier installation had put there.
InstallResult runInstallation(HMODULE installerModule, const StartupPayload& payload,
                              const InstallerState& state, InstallReporter& reporter);

} // namespace installer
