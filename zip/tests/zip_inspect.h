// A strict reader of the zip archives our writer makes, for the tests: it checks the structure
// that lenient readers forgive (end record exactly at the end, local headers that agree with
// the central directory, sizes and CRC of every entry, no overlaps) and hands back what each
// header says. It also runs where no other zip reader exists (Windows under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

struct InspectedEntry {
    std::string name;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDateTime = 0; // date in the high 16 bits
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t externalAttributes = 0;
    bool localZip64 = false;   // the local header carries a Zip64 field
    bool centralZip64 = false; // the central record carries a Zip64 field
    std::string unicodePath;   // the name in an Info-ZIP Unicode Path field (0x7075), if any
    std::string comment;
    std::string data; // empty unless kept
};

struct InspectedArchive {
    std::vector<InspectedEntry> entries; // in central-directory order
    std::string comment;
    bool zip64End = false; // a Zip64 end record and locator precede the end record
};

// What happens to entry data: kept in `data`, only checked (sizes, CRC, valid deflate), or
// not read at all (headers only).
enum class EntryData { Keep, Check, Skip };

// Reads and checks the archive; throws std::runtime_error naming the first fault.
InspectedArchive inspect(const std::string& path, EntryData data = EntryData::Keep);

} // namespace ziptest
