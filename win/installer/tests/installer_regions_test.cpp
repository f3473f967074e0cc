/*
 * Checks how the settings and icon regions are laid out, found, filled and read back, all on byte
 * vectors in memory. A template region is set between other bytes, findRegion gives its start and
 * capacity, a patch function writes into it, and the reading functions must return what went in.
 * Filling starts on the opening marker itself, so its presence is what marks a region as unfilled.
 * A refused patch must leave every byte of the file as it was. The test program carries both
 * template regions as resources, so that they can also be read as at startup.
 */
#include "installer_regions.h"
#include "installer_startup.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using installer::Bytes;

namespace {

// Takes the string's own length, so 0 bytes inside it are kept.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A program file stand-in: some bytes, the unfilled region, some bytes.
Bytes fileWith(const Bytes& region)
{
    // Bytes before and after the region make its start differ from 0 and let a write outside it
    // show up in a comparison.
    Bytes file = bytesOf("MZ program code before the region");
    file.insert(file.end(), region.begin(), region.end());
    const Bytes after = bytesOf("resources after the region");
    file.insert(file.end(), after.begin(), after.end());
    return file;
}

// Overwrites two bytes, low byte first, as icon files store them. The position must already exist
// in the vector, since nothing checks it.
void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    // The lowest byte goes first: 40 is stored as 28 00 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The width also serves as the height, and the size is the number of filler bytes the image gets.
struct ImageSpec {
    std::uint8_t width;
    std::uint16_t bitCount;
    std::uint32_t size;
};

// An icon file whose images are filled with their index, so a copy can be told apart.
Bytes iconFile(const std::vector<ImageSpec>& images)
{
    // All bytes start as 0, which leaves the reserved fields as they must be. Only the fields that
    // differ are set below.
    Bytes ico(6 + 16 * images.size());
    put16(ico, 2, 1);
    put16(ico, 4, static_cast<std::uint16_t>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::size_t at = 6 + 16 * i;
        ico[at] = ico[at + 1] = images[i].width;
        put16(ico, at + 4, 1);
        put16(ico, at + 6, images[i].bitCount);
        put32(ico, at + 8, images[i].size);
        // The offset is the file's length at this moment, so it must be stored before the image is
        // appended. For images of 40 and 20 bytes the directory ends at 38, the offsets are 38 and
        // 78, and the file ends at 98.
        put32(ico, at + 12, static_cast<std::uint32_t>(ico.size()));
        ico.insert(ico.end(), images[i].size, static_cast<std::uint8_t>(0xA0 + i));
    }
    return ico;
}

// Returns a copy, because the resource memory belongs to the module. A missing resource gives
// empty bytes.
Bytes ownResource(int id)
{
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), L"BIN");
    if (!found)
        return {};
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, found)));
    return Bytes(data, data + SizeofResource(self, found));
}

} // namespace

// Both regions have the same form: opening marker and line end, filler lines of 255 bytes 0xEF
// with a line end each, then closing marker and line end.
TEST(InstallerRegions, TemplatesHaveTheirLayoutAndAreWhatTheProgramCarries)
{
    struct Case {
        int resource;
        Bytes region;
        std::string opening, closing;
        std::size_t size, capacity, lines;
    } cases[] = {
        {130, installer::settingsTemplateRegion(), installer::settingsOpeningMarker(),
         installer::settingsClosingMarker(), installer::settingsRegionSize,
         installer::settingsCapacity, 39},
        {110, installer::iconTemplateRegion(), installer::iconOpeningMarker(),
         installer::iconClosingMarker(), installer::iconRegionSize, installer::iconCapacity, 389},
    };
    EXPECT_EQ(installer::settingsOpeningMarker(), "<thesearchtextuploadercfg>");
    EXPECT_EQ(installer::iconClosingMarker(), "</thesearchtextuploaderico>");
    // The sizes follow from the layout. For the settings, 26 bytes of marker, 2 of line end and 39
    // lines of 257 bytes make the capacity of 10051; 27 bytes of closing marker and 2 of line end
    // bring the region to 10080. For the icon, 28 plus 389 times 257 gives 100001.
    EXPECT_EQ(installer::settingsRegionSize, 10080u);
    EXPECT_EQ(installer::iconCapacity, 100001u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        // The size must be right before the checks below index into the region.
        ASSERT_EQ(c.region.size(), c.size);
        EXPECT_EQ(std::string(c.region.begin(), c.region.begin() + c.opening.size()), c.opening);
        std::size_t at = c.opening.size();
        EXPECT_EQ(c.region[at], '\r');
        EXPECT_EQ(c.region[at + 1], '\n');
        at += 2;
        for (std::size_t line = 0; line < c.lines; ++line, at += 257) {
            ASSERT_EQ(Bytes(c.region.begin() + at, c.region.begin() + at + 255), Bytes(255, 0xEF))
                << line;
            ASSERT_EQ(c.region[at + 255], '\r');
            ASSERT_EQ(c.region[at + 256], '\n');
        }
        // After the last line the position stands on the closing marker, and nothing but a line
        // end may follow it.
        EXPECT_EQ(std::string(c.region.begin() + at, c.region.end()), c.closing + "\r\n");
        const auto place = installer::findRegion(fileWith(c.region), c.opening, c.closing);
        ASSERT_TRUE(place);
        EXPECT_EQ(place->capacity, c.capacity);
        // The resource must match the template byte for byte, because filling relies on this
        // layout.
        EXPECT_EQ(ownResource(c.resource), c.region);
    }
}

// This goes through the program's real resources. An unfilled region is no error: the settings
// keep their empty and zero values, and there is no icon.
TEST(InstallerRegions, UnfilledRegionsOfTheProgramGiveNoSettingsAndNoIcon)
{
    const installer::StartupPayload payload = installer::readStartupPayload(GetModuleHandleW(nullptr));
    EXPECT_FALSE(payload.icon);
    EXPECT_TRUE(payload.settings.host.empty());
    EXPECT_EQ(payload.settings.showDragWindow, 0);
}

TEST(InstallerRegions, SettingsTextIsReadWithinTheResourceOnly)
{
    const std::string opening = installer::settingsOpeningMarker();
    // The text ends at its first 0 byte or at the end of the region. It is rejected if the region
    // still begins with the opening marker or is no longer than it, or if the text has fewer than
    // two bytes. The explicit lengths 17 and 2 keep the 0 byte in the string, which a plain
    // literal would drop.
    struct Case {
        const char* name;
        std::string region;
        std::optional<std::string> text;
    } cases[] = {
        {"unfilled", opening + "\r\n\xEF\xEF", std::nullopt},
        {"only the opening marker", opening, std::nullopt},
        {"text with its zero", std::string("<plist>a</plist>\0", 17).append(40, '\xEF'),
         "<plist>a</plist>"},
        {"no terminator: up to the end", "<plist><dict>no terminator</dict></plist>",
         "<plist><dict>no terminator</dict></plist>"},
        {"one byte", std::string("x\0", 2).append(40, '\xEF'), std::nullopt},
        {"empty text", std::string(1, '\0').append(40, '\xEF'), std::nullopt},
        {"not longer than the marker", std::string(opening.size(), 'x'), std::nullopt},
        {"shorter than the marker", "ab", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy has nothing readable behind it, so a read past the size would show.
        Bytes region(c.region.begin(), c.region.end());
        EXPECT_EQ(installer::settingsTextOf(region.data(), region.size()), c.text);
    }
    EXPECT_EQ(installer::settingsTextOf(nullptr, 0), std::nullopt);
}

TEST(InstallerRegions, IconBytesEndAtTheFirstClosingMarker)
{
    const std::string closing = installer::iconClosingMarker();
    const std::string opening = installer::iconOpeningMarker();
    // An icon may contain 0 bytes, so it is ended by a marker instead. The second closing marker
    // in one case must be ignored; without any marker the filler counts as icon data too.
    struct Case {
        const char* name;
        std::string region;
        std::optional<std::string> icon;
    } cases[] = {
        {"unfilled", opening + "\r\n\xEF", std::nullopt},
        {"icon then marker", "ICONDATA" + closing + "\xEF\xEF" + closing, "ICONDATA"},
        {"no marker: the whole region", "ICONDATA" + std::string(30, '\xEF'),
         "ICONDATA" + std::string(30, '\xEF')},
        {"not longer than the marker", std::string(opening.size(), 'x'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes region(c.region.begin(), c.region.end());
        const auto icon = installer::iconBytesOf(region.data(), region.size());
        // Both must agree before the expected value is dereferenced below.
        ASSERT_EQ(icon.has_value(), c.icon.has_value());
        if (icon) {
            EXPECT_EQ(std::string(icon->begin(), icon->end()), *c.icon);
        }
    }
}

TEST(InstallerRegions, ClosingMarkerCountsOnlyAfterTheOpeningOne)
{
    const std::string opening = installer::settingsOpeningMarker();
    const std::string closing = installer::settingsClosingMarker();
    // Both markers are present but in the wrong order, so there is no region.
    EXPECT_FALSE(installer::findRegion(bytesOf(closing + "....." + opening + "....."), opening,
                                       closing));
    const auto place = installer::findRegion(
        bytesOf(closing + "xx" + opening + "abc" + closing), opening, closing);
    ASSERT_TRUE(place);
    // The start is the first byte of the opening marker, here 27 + 2 = 29. The capacity runs from
    // there to the closing marker and so includes the opening one: 26 + 3 = 29.
    EXPECT_EQ(place->start, closing.size() + 2);
    EXPECT_EQ(place->capacity, opening.size() + 3);
    EXPECT_FALSE(installer::findRegion(bytesOf("no markers here"), opening, closing));
}

// The texts at 10051 and 10052 bytes pin the limit. A 0 byte inside is refused because reading
// would stop there and lose the rest.
TEST(InstallerPatch, SettingsTextUpToCapacityIsWrittenAndLongerIsRefused)
{
    const Bytes pristine = fileWith(installer::settingsTemplateRegion());
    const auto place = installer::findRegion(pristine, installer::settingsOpeningMarker(),
                                             installer::settingsClosingMarker());
    ASSERT_TRUE(place);
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* messagePart;
    } cases[] = {
        {"short text", "<plist>host</plist>", true, ""},
        {"exactly at capacity", std::string(installer::settingsCapacity, 'x'), true, ""},
        {"one byte over", std::string(installer::settingsCapacity + 1, 'x'), false, "at most 10051"},
        {"a 0 byte inside", std::string("ab\0cd", 5), false, "0 byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = pristine;
        const auto result = installer::patchSettingsText(file, c.text);
        EXPECT_EQ(result.ok, c.ok) << result.message;
        if (!c.ok) {
            EXPECT_NE(result.message.find(c.messagePart), std::string::npos) << result.message;
            EXPECT_EQ(file, pristine);
            continue;
        }
        // The text is followed by a 0 byte. At full capacity that byte falls on the first
        // character of the closing marker, which the reading side does not need.
        const std::size_t end = place->start + c.text.size();
        EXPECT_EQ(std::string(file.begin() + place->start, file.begin() + end), c.text);
        EXPECT_EQ(file[end], 0);
        // Everything after the 0 byte is left as it was.
        EXPECT_TRUE(std::equal(file.begin() + end + 1, file.end(), pristine.begin() + end + 1));
        const Bytes region(file.begin() + place->start,
                           file.begin() + place->start + installer::settingsRegionSize);
        EXPECT_EQ(installer::settingsTextOf(region.data(), region.size()), c.text);
    }
    Bytes noRegion = bytesOf("a program without regions");
    EXPECT_FALSE(installer::patchSettingsText(noRegion, "<plist/>").ok);
}

TEST(InstallerPatch, DamagedIconFilesAreRefused)
{
    // This file is 98 bytes long, with its images at 38 and 78. The damaged cases each change one
    // field of it, apart from the one that is too short.
    const Bytes good = iconFile({{32, 8, 40}, {16, 32, 20}});
    auto damaged = [&good](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // Size 21 for the second image ends at 99, one byte past the file. Offset 0xFFFFFFF0 plus 40
    // would wrap to 24 in 32 bits and look valid, so the sum must not be taken in that width.
    // Offset 6 lies inside the directory, which ends at 38, and 200 entries would need 3206 bytes.
    struct Case {
        const char* name;
        Bytes ico;
        const char* reason; // nullptr: accepted
    } cases[] = {
        {"sound", good, nullptr},
        {"shorter than a header", Bytes{0, 0, 1}, "header"},
        {"reserved word set", damaged([](Bytes& b) { put16(b, 0, 1); }), "reserved"},
        {"cursor type", damaged([](Bytes& b) { put16(b, 2, 2); }), "type"},
        {"no image", damaged([](Bytes& b) { put16(b, 4, 0); }), "no image"},
        {"directory past the end", damaged([](Bytes& b) { put16(b, 4, 200); }), "directory"},
        {"image past the end", damaged([](Bytes& b) { put32(b, 6 + 16 + 8, 21); }), "outside"},
        {"offset wraps around", damaged([](Bytes& b) { put32(b, 6 + 12, 0xFFFFFFF0u); }), "outside"},
        {"image inside the directory", damaged([](Bytes& b) { put32(b, 6 + 12, 6); }), "outside"},
        {"empty image", damaged([](Bytes& b) { put32(b, 6 + 8, 0); }), "outside"},
    };
    const Bytes pristine = fileWith(installer::iconTemplateRegion());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        // A reason is wanted only for a refusal; for the sound file just the result counts.
        EXPECT_EQ(installer::parseIconFile(c.ico, &why).has_value(), c.reason == nullptr);
        Bytes file = pristine;
        const auto result = installer::patchIcon(file, c.ico);
        EXPECT_EQ(result.ok, c.reason == nullptr);
        if (c.reason) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_NE(result.message.find("damaged"), std::string::npos) << result.message;
            EXPECT_EQ(file, pristine);
        }
    }
    // The reason is optional, so the parser can be called without a place to put it.
    const auto images = installer::parseIconFile(good);
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[1].width, 16);
    EXPECT_EQ((*images)[1].bitCount, 32);
    EXPECT_EQ((*images)[1].size, 20u);
    EXPECT_EQ((*images)[1].offset, 6u + 32 + 40);
}

TEST(InstallerPatch, IconIsWrittenWithItsMarkerAndReadBack)
{
    const Bytes pristine = fileWith(installer::iconTemplateRegion());
    const std::string closing = installer::iconClosingMarker();
    const auto place = installer::findRegion(pristine, installer::iconOpeningMarker(), closing);
    ASSERT_TRUE(place);
    // The place of the template's closing marker, which is also the end of the usable room.
    const std::size_t oldClose = place->start + place->capacity;
    const std::size_t headerAndDirectory = 6 + 16;
    // The limit applies to the whole icon file, so the 22 bytes of header and directory come off
    // the image: 99979 image bytes just fit.
    struct Case {
        const char* name;
        std::size_t imageSize;
        bool ok;
    } cases[] = {
        {"small icon", 300, true},
        {"exactly at capacity", installer::iconCapacity - headerAndDirectory, true},
        {"one byte over", installer::iconCapacity - headerAndDirectory + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ico = iconFile({{32, 8, static_cast<std::uint32_t>(c.imageSize)}});
        Bytes file = pristine;
        const auto result = installer::patchIcon(file, ico);
        ASSERT_EQ(result.ok, c.ok) << result.message;
        if (!c.ok) {
            EXPECT_NE(result.message.find("at most 100001"), std::string::npos) << result.message;
            EXPECT_EQ(file, pristine);
            continue;
        }
        EXPECT_EQ(file.size(), pristine.size());
        // A new closing marker directly follows the icon, since that is where reading stops.
        const std::size_t newClose = place->start + ico.size();
        EXPECT_EQ(std::string(file.begin() + newClose, file.begin() + newClose + closing.size()),
                  closing);
        // The template's closing marker loses its first byte, so it no longer counts as a marker.
        // An icon that fills the region puts the new marker exactly on the old one, which must
        // then stay whole.
        if (newClose != oldClose) {
            EXPECT_EQ(file[oldClose], 0);
        }
        // The full region, closing marker and line end included, is what the program gets as its
        // resource.
        const Bytes region(file.begin() + place->start,
                           file.begin() + place->start + installer::iconRegionSize);
        EXPECT_EQ(installer::iconBytesOf(region.data(), region.size()), ico);
    }
}
