// The Classic programs carry their parameters in their own resource fork, which on this
// system lives in the AppleDouble sidecar beside the running program file.
#pragma once

#include "mac_file.h"
#include "resource_file.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace classic {

// The running program's resources; false (and why) when they cannot be read.
inline bool loadOwnResources(macfile::ResourceFile* resources, std::string* error)
{
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        *error = "cannot find the program file: " + failed.message();
        return false;
    }
    std::string fork;
    if (!macfile::readResourceFork(self.string(), &fork)) {
        *error = "cannot read the resource fork of " + self.string();
        return false;
    }
    return resources->load(fork, error);
}

} // namespace classic
