// The installer wizard: a frame with About, Back, Next and Cancel around one page at a time
// (welcome, licence, folder, options, ready, copying, completed, failed). The installation
// runs on a worker thread started from the copying page; it reports to that page with window
// messages and waits there for the answers to its questions.
#pragma once

#include "installation.h"

#include "win/common/language_tables.h"

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

namespace installer {

// What a folder chosen in the folder browser becomes: the folder, a backslash unless it
// ends in one, and the application name. refusal is 0, or the string that refuses it: 29
// (longer than 255 characters) or 30 (more than 22 backslashes, nested too deep).
struct BrowsedFolder {
    std::wstring candidate;
    UINT refusal = 0;
};
BrowsedFolder browsedFolderCandidate(std::wstring_view chosen, std::wstring_view applicationName);

// value written with `separator` between groups of three digits ("1,234,567").
std::wstring withThousands(unsigned long long value, std::wstring_view separator);

// The drive a folder lies on, as the folder page names it: the text before its ":" (the
// whole folder when it has none).
std::wstring driveOf(std::wstring_view folder);

// The page Next and Back lead to from `page` (dialog numbers); 0 when there is none.
int pageAfter(int page, bool installed);
int pageBefore(int page);

// What the wizard needs from outside, so a test can stand in for it.
struct WizardHooks {
    // The installation; called on the worker thread.
    std::function<InstallResult(const InstallerState&, InstallReporter&)> install;
    // Opens a link of the licence or the About box (default: the shell's "open" verb).
    std::function<void(const std::wstring&)> openLink;
};

// Shows the wizard (resources from `resources`, texts through `tables`) and runs its
// message loop until it quits. true when it quits after a finished installation.
bool runWizard(HINSTANCE resources, const sendalo::win::LanguageTables& tables,
               InstallerState& state, WizardHooks hooks);

// The installer started without arguments: reads its regions, sets the interface language,
// refuses a damaged payload with an error box (exit code 2, no wizard), else runs the wizard
// with the real installation. Returns the exit code.
int runInstallerWizard(HMODULE module);

} // namespace installer
