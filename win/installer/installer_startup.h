// What the installer reads from its own placeholder regions when it starts.
#pragma once

#include "installer_regions.h"
#include "installer_settings.h"

#include <windows.h>

#include <optional>

namespace installer {

struct StartupPayload {
    InstallerSettings settings; // zero and empty when the settings region is unfilled
    std::optional<Bytes> icon;  // the icon file's bytes when the icon region was filled
};

// Reads BIN 130 (settings) and BIN 110 (icon) of module, looked up without naming a
// language; nothing past a resource's size is read.
StartupPayload readStartupPayload(HMODULE module);

} // namespace installer
