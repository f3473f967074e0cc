// The two fixed-size regions of the installer program that a builder fills in a copy of
// it: the uploader's settings text and an icon file. Plain byte work without Windows
// calls, so the Creator's builder can patch a copy on any system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

using Bytes = std::vector<std::uint8_t>;

// The markers, kept as UTF-16 so their ASCII form occurs in the program file only inside
// the regions themselves: a builder takes the first occurrence of each.
std::string settingsOpeningMarker();
std::string settingsClosingMarker();
std::string iconOpeningMarker();
std::string iconClosingMarker();

// The unfilled regions: opening marker, CR LF, lines of 255 filler bytes 0xEF each with
// CR LF, closing marker, CR LF.
inline constexpr std::size_t settingsRegionSize = 10080;
inline constexpr std::size_t iconRegionSize = 100030;
inline constexpr std::size_t settingsCapacity = 10051;
inline constexpr std::size_t iconCapacity = 100001;
Bytes settingsTemplateRegion();
Bytes iconTemplateRegion();

// What the installer finds in a region resource (its bytes, nothing past its size).
// Nothing when the region was left unfilled (it still starts with its opening marker),
// is not longer than that marker, or holds a text of fewer than two bytes. The settings
// text ends at the first 0 byte or the resource's end.
std::optional<std::string> settingsTextOf(const std::uint8_t* region, std::size_t size);
// The icon bytes: those before the first closing marker, or the whole region.
std::optional<Bytes> iconBytesOf(const std::uint8_t* region, std::size_t size);

// Where a region lies in a whole program file: from the first opening marker to the first
// closing marker after it.
struct RegionPlace {
    std::size_t start = 0;    // first byte of the opening marker
    std::size_t capacity = 0; // up to the first byte of the closing marker
};
std::optional<RegionPlace> findRegion(const Bytes& file, std::string_view opening,
                                      std::string_view closing);

// The icon file's images as its directory describes them.
struct IconImage {
    std::uint8_t width = 0;  // 0 means 256
    std::uint8_t height = 0; // 0 means 256
    std::uint8_t colorCount = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};
// The directory of an icon file, or nothing with the reason in *why: reserved word 0, type
// 1, at least one image, the directory and every image inside the file.
std::optional<std::vector<IconImage>> parseIconFile(const Bytes& ico, std::string* why = nullptr);

// Fill the regions of a copy of the installer held in `file`. On refusal the file is left
// as it was and the message says why.
struct PatchResult {
    bool ok = false;
    std::string message;
};
// The text and one 0 byte from the start of the region; a text as long as the capacity
// is allowed (its 0 byte covers the closing marker's first byte).
PatchResult patchSettingsText(Bytes& file, std::string_view text);
// The icon file then the closing marker from the start of the region; the template's
// closing marker loses its first byte unless the new one lies over it.
PatchResult patchIcon(Bytes& file, const Bytes& ico);

} // namespace installer
