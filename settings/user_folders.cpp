/*
 * Resolves each per-user folder from an environment variable first and a fallback second. The two
 * XDG folders fall back to a path under homeFolder(), which itself falls back to the password
 * database and then to "/". Nothing is created or looked up on disk.
 */
#include "user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// The XDG rule: a relative path in the variable is ignored.
std::filesystem::path absoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value has '\0' at index 0, so it counts as unset.
    if (!value || value[0] != '/')
        return {};
    return value;
}

std::filesystem::path xdgFolder(const char* variable, const char* underHome)
{
    auto folder = absoluteFromEnvironment(variable);
    return folder.empty() ? homeFolder() / underHome : folder;
}

} // namespace

std::filesystem::path homeFolder()
{
    auto home = absoluteFromEnvironment("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path preferencesFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path logsFolder()
{
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

std::filesystem::path temporaryFolder()
{
    auto folder = absoluteFromEnvironment("TMPDIR");
    return folder.empty() ? std::filesystem::path("/tmp") : folder;
}
