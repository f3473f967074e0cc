// What the Creator writes into the two Classic Mac OS programs and what they read back:
// the uploader's settings as "uplP" resources (name = the key as a Pascal string, data =
// the value's UTF-8 bytes), and the archiving program's four path resources.
#pragma once

#include "resource_file.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace classic {

inline constexpr std::uint32_t kSettingType = macfile::fourCC("uplP");

struct SettingResource {
    const char* key;
    std::int16_t id;
};

// The keys the Classic uploader knows; any other key is not written.
inline constexpr SettingResource kSettingResources[] = {
    {"Host", 0},
    {"Port", 2},
    {"User Name", 3},
    {"User Password", 4},
    {"Server Charset", 5},
    {"Destination Path", 6},
    {"Application Name", 7},
    {"Admin Password", 8},
    {"Interface Language", 9},
    {"Verify Delivery", 12},
    {"Hide Server Details", 13},
    {"Transfer Data Mode", 15},
    {"Proxy Mode", 16},
    {"Proxy Server Name", 17},
    {"Proxy Server Port", 18},
    {"Proxy Login", 19},
    {"Proxy Password", 20},
    {"Compression", 21},
    {"Compression Type", 22},
    {"Compression Level", 23},
    {"Compress All", 24},
    {"Copy Instructions", 25},
    {"Comment File For All", 26},
    {"Comment File In Archive", 27},
    {"Comment File Type", 28},
};

constexpr std::optional<std::int16_t> settingResourceId(std::string_view key)
{
    for (const SettingResource& entry : kSettingResources)
        if (key == entry.key)
            return entry.id;
    return std::nullopt;
}

// The archiving program's parameters, each the UTF-8 bytes of a path.
inline constexpr std::uint32_t kArchiveNameType = macfile::fourCC("ArNm");   // archive's file name
inline constexpr std::uint32_t kArchiveFolderType = macfile::fourCC("ArFd"); // folder it goes in
inline constexpr std::uint32_t kItemFolderType = macfile::fourCC("FdPh");    // folder of the item
inline constexpr std::uint32_t kItemPathType = macfile::fourCC("FlPh");      // the item to pack
inline constexpr std::int16_t kArchiveNameId = 20000;
inline constexpr std::int16_t kArchiveFolderId = 20001;
inline constexpr std::int16_t kItemFolderId = 20002;
inline constexpr std::int16_t kItemPathId = 20003;

// The icon family an uploader carries, in the order they are replaced.
inline constexpr std::uint32_t kIconTypes[] = {
    macfile::fourCC("icns"), macfile::fourCC("ICN#"), macfile::fourCC("ics#"),
    macfile::fourCC("icm#"), macfile::fourCC("icl8"), macfile::fourCC("ics8"),
    macfile::fourCC("icm8"), macfile::fourCC("icl4"), macfile::fourCC("ics4"),
    macfile::fourCC("icm4"),
};
// The custom icon's id, and the id an application's own icon family commonly has.
inline constexpr std::int16_t kCustomIconId = -16455;
inline constexpr std::int16_t kApplicationIconId = 128;

inline constexpr std::uint32_t kVersionType = macfile::fourCC("vers");

} // namespace classic
