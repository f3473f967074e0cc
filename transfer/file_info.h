#pragma once

#include <cstdint>
#include <string>

// One entry of a directory listing.
struct _FILEINFO {
    std::string name;       // as the server wrote it (server character set)
    std::uint64_t size = 0; // bytes; 0 for folders of a Windows-format listing
    std::uint32_t type = 0; // 1 file, 2 folder
    // False when the listing gave no number for the size: then `size` must not be used
    // for a decision (whether a copy is complete, where to resume).
    bool sizeKnown = false;
};
