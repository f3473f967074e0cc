// The settings resources the installer writes into the installed Uploader (type "BIN",
// language neutral), in the form the Uploader's settings start reads them.
#pragma once

#include "installer_settings.h"

#include <cstdint>
#include <vector>

namespace installer {

struct PayloadResource {
    int id;
    std::vector<std::uint8_t> data;
};

inline constexpr std::size_t mailRecordSize = 3768;

// Every resource of the table in writing order. Texts are UTF-16LE with their NUL and
// left out when empty; the secrets travel in the settings file's encrypted form (hex),
// which the Uploader decrypts; an encrypted mail password too long for its field in 306
// goes into resource 320 instead. shellMenu is the wizard's context-menu choice (236).
std::vector<PayloadResource> uploaderResources(const InstallerSettings& settings,
                                               std::int32_t shellMenu);

} // namespace installer
