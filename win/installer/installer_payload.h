// Installation of the payload: the Uploader written from the installer's BIN 114, its
// settings resources written, and the owner's icon put over its icon group 119.
#pragma once

#include "installer_startup.h"

#include <windows.h>

#include <functional>
#include <string>

namespace installer {

struct PayloadOutcome {
    bool ok = false;
    std::wstring failure; // what failed, for the log; empty on success
};

// Progress points 0..100 as the steps pass.
using PayloadProgress = std::function<void(int)>;

// Writes the program file at target (replacing one that exists), then its resources;
// the first failed write ends the step without committing. installerModule is the
// program carrying BIN 114. shellMenu is the wizard's context-menu choice.
PayloadOutcome installPayload(HMODULE installerModule, const std::wstring& target,
                              const StartupPayload& payload, std::int32_t shellMenu,
                              const PayloadProgress& progress = {});

// Puts the images of an icon file over the icon group 119 of the program file: for each
// group entry the image of the same size and bit count, else of the same size, else the
// first; each entry is rewritten to describe the image put under it.
PayloadOutcome applyIcon(const std::wstring& program, const Bytes& ico);

} // namespace installer
