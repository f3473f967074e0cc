// The installer's start without arguments: the payload is checked before any window shows,
// then the wizard runs the real installation.
#include "wizard.h"

#include "installer_startup.h"

namespace installer {

int runInstallerWizard(HMODULE module)
{
    const StartupPayload payload = readStartupPayload(module);
    sendalo::win::LanguageTables tables(module);
    tables.setLanguage(sendalo::win::languageForIndex(payload.settings.interfaceLanguage));
    if (const std::optional<std::wstring> problem = payloadProblem(module, payload)) {
        MessageBoxW(nullptr, problem->c_str(), L"Sendalo Installer", MB_OK | MB_ICONERROR);
        return 2;
    }
    InstallerState state = initialInstallerState(payload);
    WizardHooks hooks;
    hooks.install = [module, &payload](const InstallerState& chosen, InstallReporter& reporter) {
        return runInstallation(module, payload, chosen, reporter);
    };
    return runWizard(module, tables, state, std::move(hooks)) ? 0 : 1;
}

} // namespace installer
