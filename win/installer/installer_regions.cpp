/*
 * Locates, reads and fills two fixed-size regions embedded in a program file, one for a settings
 * text and one for an icon file. The patch functions find a region by its markers in a whole file
 * image and write the new content from the opening marker on; the reading functions recognise a
 * filled region by that marker being gone. Both sides must agree on how content ends: a 0 byte for
 * the text, the closing marker for the icon.
 */
#include "installer_regions.h"

#include <algorithm>
#include <cstring>

namespace installer {

namespace {

// UTF-16 on purpose: see the header.
constexpr char16_t settingsOpen16[] = u"<thesearchtextuploadercfg>";
constexpr char16_t settingsClose16[] = u"</thesearchtextuploadercfg>";
constexpr char16_t iconOpen16[] = u"<thesearchtextuploaderico>";
constexpr char16_t iconClose16[] = u"</thesearchtextuploaderico>";

std::string ascii(const char16_t* text)
{
    std::string out;
    for (; *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// With 39 lines and the settings markers of 26 and 27 characters this gives 26 + 2 + 39 * 257 + 27
// + 2 = 10080 bytes, which is settingsRegionSize. The closing marker starts at 26 + 2 + 10023 =
// 10051, which is settingsCapacity, so markers, line count and constants have to change together.
Bytes templateRegion(const std::string& opening, const std::string& closing, int lines)
{
    Bytes region(opening.begin(), opening.end());
    region.push_back('\r');
    region.push_back('\n');
    for (int line = 0; line < lines; ++line) {
        region.insert(region.end(), 255, 0xEF);
        region.push_back('\r');
        region.push_back('\n');
    }
    region.insert(region.end(), closing.begin(), closing.end());
    region.push_back('\r');
    region.push_back('\n');
    return region;
}

// A filled region: present, longer than its opening marker and not starting with it.
bool isFilled(const std::uint8_t* region, std::size_t size, const std::string& opening)
{
    // The order matters: a null or short region stops here before memcmp reads opening.size()
    // bytes from it.
    return region && size > opening.size() &&
           std::memcmp(region, opening.data(), opening.size()) != 0;
}

std::size_t find(const Bytes& file, std::string_view what, std::size_t from)
{
    // Moving an iterator past the end is undefined, so a start beyond the file counts as not
    // found.
    if (from > file.size())
        return std::string_view::npos;
    auto at = std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(),
                          what.begin(), what.end());
    return at == file.end() ? std::string_view::npos
                            : static_cast<std::size_t>(at - file.begin());
}

std::uint16_t le16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(const Bytes& b, std::size_t at)
{
    // Each byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

} // namespace

std::string settingsOpeningMarker() { return ascii(settingsOpen16); }
std::string settingsClosingMarker() { return ascii(settingsClose16); }
std::string iconOpeningMarker() { return ascii(iconOpen16); }
std::string iconClosingMarker() { return ascii(iconClose16); }

Bytes settingsTemplateRegion()
{
    return templateRegion(settingsOpeningMarker(), settingsClosingMarker(), 39);
}

Bytes iconTemplateRegion()
{
    return templateRegion(iconOpeningMarker(), iconClosingMarker(), 389);
}

std::optional<std::string> settingsTextOf(const std::uint8_t* region, std::size_t size)
{
    if (!isFilled(region, size, settingsOpeningMarker()))
        return std::nullopt;
    // Only within the resource: a region without its 0 byte ends at the resource's end.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(region, 0, size));
    std::string text(reinterpret_cast<const char*>(region),
                     end ? static_cast<std::size_t>(end - region) : size);
    // A region patched with an empty text begins with its 0 byte; it passes isFilled and is turned
    // away here.
    if (text.size() < 2)
        return std::nullopt;
    return text;
}

std::optional<Bytes> iconBytesOf(const std::uint8_t* region, std::size_t size)
{
    if (!isFilled(region, size, iconOpeningMarker()))
        return std::nullopt;
    Bytes all(region, region + size);
    // After patching, leftover filler may follow the marker, so the bytes behind it are not part
    // of the icon.
    const std::size_t close = find(all, iconClosingMarker(), 0);
    if (close != std::string_view::npos)
        all.resize(close);
    return all;
}

std::optional<RegionPlace> findRegion(const Bytes& file, std::string_view opening,
                                      std::string_view closing)
{
    const std::size_t open = find(file, opening, 0);
    if (open == std::string_view::npos)
        return std::nullopt;
    // After the opening marker: a closing marker before it belongs to something else.
    const std::size_t close = find(file, closing, open + opening.size());
    if (close == std::string_view::npos)
        return std::nullopt;
    // The capacity counts from the opening marker, not from behind it, because the content written
    // later covers that marker.
    return RegionPlace{open, close - open};
}

std::optional<std::vector<IconImage>> parseIconFile(const Bytes& ico, std::string* why)
{
    auto refuse = [why](const char* reason) -> std::optional<std::vector<IconImage>> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (ico.size() < 6)
        return refuse("shorter than an icon file's header");
    if (le16(ico, 0) != 0 || le16(ico, 2) != 1)
        return refuse("not an icon file (reserved word or type)");
    const std::size_t count = le16(ico, 4);
    if (count == 0)
        return refuse("holds no image");
    // The count is at most 65535, so this is at most 1048566 and cannot overflow.
    const std::size_t directoryEnd = 6 + 16 * count;
    if (directoryEnd > ico.size())
        return refuse("its directory runs past the end of the file");
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        IconImage image;
        image.width = ico[at];
        image.height = ico[at + 1];
        image.colorCount = ico[at + 2];
        image.planes = le16(ico, at + 4);
        image.bitCount = le16(ico, at + 6);
        image.size = le32(ico, at + 8);
        image.offset = le32(ico, at + 12);
        // The sum is taken in 64 bits: an offset of 0xFFFFFFF0 with a size of 0x20 would wrap to
        // 0x10 in 32 bits and pass the check.
        if (image.size == 0 || image.offset < directoryEnd ||
            static_cast<std::uint64_t>(image.offset) + image.size > ico.size())
            return refuse("an image lies outside the file");
        images.push_back(image);
    }
    return images;
}

PatchResult patchSettingsText(Bytes& file, std::string_view text)
{
    const auto place = findRegion(file, settingsOpeningMarker(), settingsClosingMarker());
    if (!place)
        return {false, "The program has no settings region (its markers were not found)."};
    // A 0 byte inside would end the text early when settingsTextOf reads it back.
    if (text.find('\0') != std::string_view::npos)
        return {false, "The settings text contains a 0 byte."};
    if (text.size() > place->capacity)
        return {false, "The settings text has " + std::to_string(text.size()) +
                           " bytes; the settings region holds at most " +
                           std::to_string(place->capacity) + "."};
    std::copy(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(place->start));
    // This stays inside the file: even at full capacity it lands on the closing marker's first
    // byte.
    file[place->start + text.size()] = 0;
    return {true, {}};
}

PatchResult patchIcon(Bytes& file, const Bytes& ico)
{
    std::string why;
    if (!parseIconFile(ico, &why))
        return {false, "The icon file is damaged: " + why + "."};
    const std::string closing = iconClosingMarker();
    const auto place = findRegion(file, iconOpeningMarker(), closing);
    if (!place)
        return {false, "The program has no icon region (its markers were not found)."};
    if (ico.size() > place->capacity)
        return {false, "The icon file has " + std::to_string(ico.size()) +
                           " bytes; the icon region holds at most " +
                           std::to_string(place->capacity) + "."};
    const std::size_t oldClose = place->start + place->capacity;
    // Done before the copies, because the new marker may lie over this byte. With an icon as long
    // as the capacity the new marker begins exactly at oldClose, and zeroing afterwards would
    // break it.
    file[oldClose] = 0;
    auto at = file.begin() + static_cast<std::ptrdiff_t>(place->start);
    at = std::copy(ico.begin(), ico.end(), at);
    // Ends no later than the template's closing marker did, so the file never has to grow.
    std::copy(closing.begin(), closing.end(), at);
    return {true, {}};
}

} // namespace installer
