/*
 * Finds the two region resources in the given module and hands their bytes, with their exact size,
 * to the region readers, whose results fill the StartupPayload.
 */
#include "installer_startup.h"

namespace installer {

namespace {

// The bytes belong to the module: they are valid while it stays loaded and are not freed.
struct ResourceView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

ResourceView binResource(HMODULE module, int id)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"BIN");
    // A missing resource gives a null view, which the region readers treat like an unfilled
    // region.
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return {};
    return {static_cast<const std::uint8_t*>(data), SizeofResource(module, found)};
}

} // namespace

StartupPayload readStartupPayload(HMODULE module)
{
    StartupPayload payload;
    const ResourceView settings = binResource(module, 130);
    if (auto text = settingsTextOf(settings.data, settings.size))
        payload.settings = readInstallerSettings(*text);
    const ResourceView icon = binResource(module, 110);
    payload.icon = iconBytesOf(icon.data, icon.size);
    return payload;
}

} // namespace installer
