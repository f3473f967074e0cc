// Build tool: turns one of our Classic programs into the MacBinary file the Creator
// carries. The executable becomes the data fork; the resource fork gets "vers" 1 and, for
// the uploader, an icon family drawn here; type 'APPL'.
//
//   make_classic_program uploader|archiver EXECUTABLE OUTPUT.bin
#include "classic_resources.h"
#include "mac_file.h"
#include "macbinary.h"
#include "resource_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string pascal(const std::string& text)
{
    return std::string(1, char(text.size())) + text;
}

std::string versionResource(const std::string& longText)
{
    // 1.0 final, region 0; the Creator sets the region for the owner's language.
    std::string bytes{char(0x01), char(0x00), char(0x80), char(0x00), char(0x00), char(0x00)};
    return bytes + pascal("1.0") + pascal("1.0, " + longText);
}

// An upward arrow inside a frame: the uploader's mark at any size.
bool isInk(int x, int y, int width, int height)
{
    const bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
    const int middle = width / 2;
    const int headEnd = height / 2;
    const bool head = y >= 2 && y < headEnd && std::abs(x - middle) <= y - 2;
    const bool shaft = y >= headEnd && y < height - 2 && std::abs(x - middle) <= width / 8;
    return frame || head || shaft;
}

// 1-bit icon followed by its mask (everything inside the frame).
std::string bitIcon(int width, int height)
{
    std::string icon, mask;
    for (int y = 0; y < height; ++y)
        for (int byte = 0; byte < width / 8; ++byte) {
            unsigned char bits = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (isInk(byte * 8 + bit, y, width, height))
                    bits |= 0x80 >> bit;
            icon += char(bits);
            mask += char(0xFF);
        }
    return icon + mask;
}

// Colour icons: 4 bits (index 6 blue, 0 white) or 8 bits (210 blue, 0 white) per pixel.
std::string colourIcon(int width, int height, int depth)
{
    std::string bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 8 / depth) {
            if (depth == 8) {
                bytes += char(isInk(x, y, width, height) ? 210 : 0);
            } else {
                int high = isInk(x, y, width, height) ? 6 : 0;
                int low = isInk(x + 1, y, width, height) ? 6 : 0;
                bytes += char(high << 4 | low);
            }
        }
    return bytes;
}

std::string bigEndian32(std::uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// An icon family file holding the 32-pixel 1-bit icon.
std::string icnsResource()
{
    const std::string element = "ICN#" + bigEndian32(8 + 256) + bitIcon(32, 32);
    return "icns" + bigEndian32(std::uint32_t(8 + element.size())) + element;
}

void addIconFamily(macfile::ResourceFile& resources)
{
    const std::string data[] = {
        icnsResource(),         bitIcon(32, 32),         bitIcon(16, 16),
        bitIcon(16, 12),        colourIcon(32, 32, 8),   colourIcon(16, 16, 8),
        colourIcon(16, 12, 8),  colourIcon(32, 32, 4),   colourIcon(16, 16, 4),
        colourIcon(16, 12, 4),
    };
    // Half as the application's own family (128), half as a custom icon (-16455): the
    // Creator replaces both kinds.
    for (std::size_t i = 0; i < std::size(classic::kIconTypes); ++i)
        resources.add(classic::kIconTypes[i],
                      i < 5 ? classic::kApplicationIconId : classic::kCustomIconId, data[i]);
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "make_classic_program: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail("usage: make_classic_program uploader|archiver EXECUTABLE OUTPUT.bin");
    const std::string kind = argv[1];
    if (kind != "uploader" && kind != "archiver")
        return fail("unknown kind " + kind);
    const bool uploader = kind == "uploader";
    const std::string name = uploader ? "ClassicUploader" : "StuffitArchiver";

    char stageTemplate[] = "/tmp/sendalo-classic-XXXXXX";
    if (!::mkdtemp(stageTemplate))
        return fail("cannot create a staging folder");
    const fs::path stage(stageTemplate);
    const fs::path program = stage / name;
    std::error_code failed;
    fs::copy_file(argv[2], program, fs::copy_options::overwrite_existing, failed);

    macfile::ResourceFile resources;
    resources.add(classic::kVersionType, 1,
                  versionResource(uploader ? "Sendalo Classic Uploader" : "Sendalo Archiver"));
    if (uploader)
        addIconFamily(resources);
    std::string fork;
    bool written = !failed && resources.write(&fork) && macfile::writeResourceFork(program, fork) &&
                   macfile::writeFinderInfo(program, {macfile::fourCC("APPL"),
                                                      macfile::fourCC(uploader ? "SnCU" : "SnSA"),
                                                      0});
    if (written) {
        fs::remove(argv[3], failed);
        auto archiver = MacBinaryArchiver::initWithFilePath(argv[3]);
        written = archiver && archiver->addFile(program.string());
    }
    fs::remove_all(stage, failed);
    return written ? 0 : fail("cannot write " + std::string(argv[3]));
}
