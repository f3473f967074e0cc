// "Sendalo Creator.app" as the build lays it out, read with xmllint (an independent reader
// of Info.plist) and checked file by file; the About window's fields from that bundle.
#include "about_window_controller.h"

#include "bundle.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kApp = CREATOR_APP;

// A file that cannot be opened gives an empty string rather than an exception, so callers see it
// as a failed size or content check.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The string value of `key` in an Info.plist, as xmllint reads it.
std::string plistValue(const fs::path& plist, const std::string& key)
{
    // In a plist dictionary each value follows its key, hence the first following sibling. A
    // missing key gives an empty string. The single quotes let the path contain spaces, but
    // neither path nor key may contain a quote.
    const std::string command = "xmllint --nonet --xpath \"string(/plist/dict/key[.='" + key +
                                "']/following-sibling::*[1])\" '" + plist.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "<xmllint did not start>";
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // A failed run returns a marker text, so a comparison with an expected value shows the cause
    // in its message.
    if (pclose(pipe) != 0)
        return "<xmllint failed>";
    if (!out.empty() && out.back() == '\n') // xmllint ends its answer with a line break
        out.pop_back();
    return out;
}

TEST(ApplicationBundle, InfoPlistNamesTheCreator)
{
    const fs::path plist = kApp / "Contents/Info.plist";
    ASSERT_TRUE(fs::is_regular_file(plist));
    EXPECT_EQ(plistValue(plist, "CFBundleExecutable"), "Sendalo Creator");
    EXPECT_EQ(plistValue(plist, "CFBundleIconFile"), "sendalo.icns");
    EXPECT_EQ(plistValue(plist, "CFBundleIdentifier"), "com.Quillmoth.SendaloCreator");
    EXPECT_FALSE(plistValue(plist, "CFBundleVersion").empty());
}

TEST(ApplicationBundle, EveryPartIsInPlace)
{
    const fs::path program = kApp / "Contents/MacOS/Sendalo Creator";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

    const std::string icns = readFile(kApp / "Contents/Resources/sendalo.icns");
    // Fatal, because bytes 4 to 7 are indexed below.
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // The length is stored with the high byte first: 00 00 01 08 means 264. Each char goes through
    // uint8_t, as a signed char from 0x80 up would otherwise spread its sign into the upper bits.
    const uint32_t declared = (uint32_t(uint8_t(icns[4])) << 24) | (uint32_t(uint8_t(icns[5])) << 16) |
                              (uint32_t(uint8_t(icns[6])) << 8) | uint32_t(uint8_t(icns[7]));
    // The declared length counts the 8 header bytes too, so a truncated copy fails here.
    EXPECT_EQ(declared, icns.size());

    const std::string cursor = readFile(kApp / "Contents/Resources/fingerCursor.png");
    EXPECT_EQ(cursor.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    EXPECT_EQ(readFile(kApp / "Contents/Resources/vorlintu.tst"), readFile(CREATOR_VORLINTU_SOURCE));
    // Two unreadable files would compare equal above, both being empty; this rules that out.
    EXPECT_FALSE(readFile(CREATOR_VORLINTU_SOURCE).empty());

    const fs::path framework = kApp / "Contents/Frameworks/StuffIt.framework";
    EXPECT_TRUE(fs::is_regular_file(framework / "StuffIt"));
    EXPECT_TRUE(fs::is_regular_file(framework / "Resources/Info.plist"));

    // The Mac OS X builder's template: this build's Sendalo, runnable as it is.
    const fs::path sendalo = kApp / "Contents/Resources/Sendalo.app";
    EXPECT_EQ(plistValue(sendalo / "Contents/Info.plist", "CFBundleExecutable"), "Sendalo");
    // Permissions are checked separately from content because a copy can lose the execute bit
    // while every byte is right.
    EXPECT_NE(fs::status(sendalo / "Contents/MacOS/Sendalo").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_TRUE(fs::is_regular_file(sendalo / "Contents/Resources/sendalo.icns"));
}

TEST(ApplicationBundle, AboutFieldsComeFromTheBuiltInfoPlist)
{
    auto bundle = Bundle::bundleWithPath(kApp.string());
    ASSERT_TRUE(bundle);
    const AboutFields fields = AboutWindowController::awakeFromNib(*bundle);
    const fs::path plist = kApp / "Contents/Info.plist";
    // The expected values come from xmllint, not from constants, so a new version number needs no
    // change here and two independent readers must agree.
    EXPECT_EQ(fields.name, plistValue(plist, "CFBundleExecutable"));
    EXPECT_EQ(fields.version, "Version " + plistValue(plist, "CFBundleVersion"));
    EXPECT_EQ(fields.iconPath, (kApp / "Contents/Resources/sendalo.icns").string());
}

TEST(ApplicationBundle, AboutIconIsEmptyWhenTheBundleLacksItsFile)
{
    struct Row {
        const char* iconFile;
        const char* present; // the file among the resources, or nullptr
        bool found;
    };
    // The last row puts outside.icns inside Resources while the plist entry points one folder up.
    // It would fail if the lookup dropped the folder part and accepted the file by its bare name.
    const Row rows[] = {
        {"missing.icns", nullptr, false},
        {"app", "app.icns", true},   // a bare name means an Apple icon file
        {"pic.png", "pic.png", true},
        {"../outside.icns", "outside.icns", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.iconFile);
        // A new folder for each row, so an icon written for one row cannot satisfy the next.
        TempFolder folder;
        const fs::path app = folder.path() / "X.app";
        fs::create_directories(app / "Contents/Resources");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the bundle is read.
        std::ofstream(app / "Contents/Info.plist")
            << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>X</string>"
               "<key>CFBundleVersion</key><string>9</string>"
               "<key>CFBundleIconFile</key><string>" << row.iconFile << "</string></dict></plist>\n";
        if (row.present)
            std::ofstream(app / "Contents/Resources" / row.present) << "icon";
        auto bundle = Bundle::bundleWithPath(app.string());
        ASSERT_TRUE(bundle);
        const AboutFields fields = AboutWindowController::awakeFromNib(*bundle);
        // Only whether a path was found is compared; name and version must be filled in even when
        // the icon is missing.
        EXPECT_EQ(!fields.iconPath.empty(), row.found);
        EXPECT_EQ(fields.name, "X");
        EXPECT_EQ(fields.version, "Version 9");
    }
}

} // namespace
