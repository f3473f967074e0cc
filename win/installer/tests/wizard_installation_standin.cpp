// The installer state's derived names for the wizard tests, which replace the installation
// itself by a script. (The installer program links the real installation.)
#include "installation.h"

namespace installer {

std::wstring InstallerState::fileName() const
{
    if (applicationName.empty())
        return L"Uploader.exe";
    return applicationName.find(L".exe") == std::wstring::npos ? applicationName + L".exe"
                                                                : applicationName;
}

std::wstring InstallerState::programPath() const
{
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path + fileName();
}

std::wstring InstallerState::baseName() const
{
    if (!applicationName.empty())
        return applicationName;
    const std::wstring file = fileName();
    return file.substr(0, file.find(L".exe"));
}

std::wstring InstallerState::displayName() const
{
    return baseName() + L" v" + installerVersion;
}

} // namespace installer
