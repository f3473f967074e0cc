// The installer's payload step as readers that are not ours see it: installer-patch (the
// Linux build, as the Creator's builder runs it) fills a copy of an installer carrying a
// stand-in Uploader, the copy installs it under Wine,
// wrestool and icotool (icoutils) read the written program, and the program itself loads
// its settings as the Uploader's first start does.
#include "password_crypto.h"
#include "settings_secrets.h"

#include "wine_programs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wine_programs;

namespace {

const std::string installerExe = INSTALLER_EXE;
const std::string patchTool = PATCH_TOOL;
const std::string iconScript = ICON_SCRIPT;


bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Sizes of the "BIN" resources that wrestool lists, by id, for one language.
std::map<int, long> binResources(const std::string& listing, int language)
{
    std::map<int, long> found;
    static const std::regex line(
        R"(--type='BIN' --name=(\d+) --language=(\d+) \[(?:type=\S+ )?offset=0x[0-9a-fA-F]+ size=(\d+)\])");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
         it != std::sregex_iterator(); ++it)
        if (std::stoi((*it)[2]) == language)
            found[std::stoi((*it)[1])] = std::stol((*it)[3]);
    return found;
}

// "WIDTHxBITS" of every entry of the icon group 119: as icotool reads the group back
// (wrestool joins the group with its images), and as the group's own directory says.
std::vector<std::string> iconGroupEntries(const fs::path& program, const fs::path& scratch)
{
    const fs::path ico = scratch / "group.ico";
    fs::remove(ico);
    const Result extracted = runShell("wrestool -x --type=14 --name=119 -o " +
                                      shellQuoted(ico.string()) + " " +
                                      shellQuoted(program.string()));
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    const Result listed = runShell("icotool -l " + shellQuoted(ico.string()));
    EXPECT_EQ(listed.status, 0) << listed.output;
    std::vector<std::string> entries;
    static const std::regex line(R"(--width=(\d+) --height=\d+ --bit-depth=(\d+))");
    for (auto it = std::sregex_iterator(listed.output.begin(), listed.output.end(), line);
         it != std::sregex_iterator(); ++it)
        entries.push_back(std::string((*it)[1]) + "x" + std::string((*it)[2]));

    // The raw group: 6-byte header, then 14-byte entries (width, height, colours, reserved,
    // planes, bit count, bytes, icon id); every entry must describe the image under its id.
    const Result raw = runShell("wrestool -x --raw --type=14 --name=119 " +
                                shellQuoted(program.string()));
    EXPECT_EQ(raw.status, 0);
    const std::string& group = raw.output;
    auto u16 = [&group](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(group[at]) |
                                     (static_cast<unsigned char>(group[at + 1]) << 8));
    };
    EXPECT_GE(group.size(), 6 + 14 * entries.size());
    for (std::size_t i = 0; i < entries.size() && 6 + 14 * (i + 1) <= group.size(); ++i) {
        const std::size_t at = 6 + 14 * i;
        const std::string described = std::to_string(static_cast<unsigned char>(group[at])) +
                                      "x" + std::to_string(u16(at + 6));
        EXPECT_EQ(described, entries[i]) << "group entry " << i;
        const unsigned bytes = u16(at + 8) | (u16(at + 10) << 16);
        const Result image = runShell("wrestool -x --raw --type=3 --name=" +
                                      std::to_string(u16(at + 12)) + " " +
                                      shellQuoted(program.string()));
        EXPECT_EQ(image.output.size(), bytes) << "group entry " << i;
    }
    return entries;
}

class InstallerPayloadReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runShell("command -v wrestool && command -v icotool").status != 0)
            GTEST_SKIP() << "wrestool and icotool (icoutils) are not installed";
        folder_ = fs::temp_directory_path() /
                  ("installer-payload-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        if (!folder_.empty())
            fs::remove_all(folder_);
    }

    fs::path icon(const std::string& name, const std::vector<std::string>& images)
    {
        std::string command = "/usr/bin/python3 " + shellQuoted(iconScript) + " " +
                              shellQuoted((folder_ / name).string());
        for (const std::string& image : images)
            command += " " + image;
        command += " --fill 200";
        const Result made = runShell(command);
        EXPECT_EQ(made.status, 0) << made.output;
        return folder_ / name;
    }

    // A copy of the installer with the regions filled (either may be left unfilled).
    fs::path patchedInstaller(const std::string& settingsText, const fs::path& ico)
    {
        const fs::path copy = folder_ / "installer.exe";
        std::string command = shellQuoted(patchTool) + " " + shellQuoted(installerExe) + " " +
                              shellQuoted(copy.string());
        if (!settingsText.empty()) {
            std::ofstream(folder_ / "settings.plist", std::ios::binary) << settingsText;
            command += " --settings " + shellQuoted((folder_ / "settings.plist").string());
        }
        if (!ico.empty())
            command += " --icon " + shellQuoted(ico.string());
        const Result patched = runShell(command);
        EXPECT_EQ(patched.status, 0) << patched.output;
        return copy;
    }

    fs::path folder_;
};

std::string entry(const std::string& key, const std::string& value)
{
    return "<key>" + key + "</key><string>" + value + "</string>\n";
}

} // namespace

TEST_F(InstallerPayloadReal, InstalledUploaderCarriesThePatchedSettingsAndIcon)
{
    const std::string mailPassword = "a-mail-password-too-long-for-its-field";
    const std::string text = "<plist><dict>\n" + entry("Host", "ftp.payload.example") +
                             entry("Port", "2121") + entry("User Name", "payload-user") +
                             entry("User Password", Encrypt("Payload-pass-1", prefEncrKey)) +
                             entry("Admin Password", Encrypt("boss", prefEncrKey)) +
                             entry("Destination Path", "/incoming/acme") +
                             entry("Application Name", "Tom &amp; Jerry") +
                             entry("Proxy Mode", "2") +
                             entry("Message Body", std::string(1500, 'm')) +
                             entry("Mail Server Login", Encrypt(mailPassword, prefEncrKey)) +
                             "</dict></plist>\n";
    const fs::path installer = patchedInstaller(text, icon("owner.ico", {"32:8"}));
    const fs::path uploader = folder_ / "Acme.exe";
    const Result installed = runWine({installer.string(), "/payload", windowsPath(uploader), "/shellmenu"});
    ASSERT_EQ(installed.status, 0) << installed.output;

    const Result listing = runShell("wrestool -l " + shellQuoted(uploader.string()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    const std::map<int, long> neutral = binResources(listing.output, 0);
    auto textSize = [](std::size_t characters) { return static_cast<long>(2 * characters + 2); };
    std::map<int, long> expected = {
        {108, textSize(4)}, {109, textSize(19)}, {110, textSize(15)}, {111, textSize(14)},
        {112, textSize(12)},
        {113, textSize(Encrypt("Payload-pass-1", prefEncrKey).size())},
        {154, textSize(Encrypt("boss", prefEncrKey).size())},
        {198, 2}, {290, 1}, {306, 3768},
        {320, textSize(Encrypt(mailPassword, prefEncrKey).size())},
    };
    for (int id : {219, 220, 226, 227, 233, 236, 237, 245, 246, 288, 289, 291, 294, 304, 305,
                   307, 308, 309, 310})
        expected[id] = 4;
    EXPECT_EQ(neutral, expected) << listing.output;
    // The Uploader's own defaults stay beside them, under 1024.
    EXPECT_EQ(binResources(listing.output, 1024).size(), 6u) << listing.output;

    // One 32 by 32 image of 8 bits stands under every entry of the group.
    EXPECT_EQ(iconGroupEntries(uploader, folder_), std::vector<std::string>(9, "32x8"));

    const Result loaded = runWine({uploader.string()});
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    for (const char* line :
         {"application=Tom &amp; Jerry\n", "host=ftp.payload.example\n", "port=2121\n",
          "login=payload-user\n", "password=Payload-pass-1\n", "path=/incoming/acme\n",
          "admin password=boss\n", "proxy auto none manual=1\n"})
        EXPECT_TRUE(contains(loaded.output, line)) << line << loaded.output;
    EXPECT_TRUE(contains(loaded.output, "mail message=" + std::string(1023, 'm') + "\n"))
        << loaded.output;
    EXPECT_TRUE(contains(loaded.output, "smtp password=" + mailPassword + "\n")) << loaded.output;
}

TEST_F(InstallerPayloadReal, EachGroupEntryTakesTheBestMatchingImage)
{
    const fs::path installer =
        patchedInstaller("", icon("three.ico", {"16:32", "32:8", "48:4", "32:4"}));
    const fs::path uploader = folder_ / "Acme.exe";
    const Result installed = runWine({installer.string(), "/payload", windowsPath(uploader)});
    ASSERT_EQ(installed.status, 0) << installed.output;
    // The group held 16, 32 and 48 pixels at 4, 8 and 32 bits, in that order: the same
    // size and bit count where there is one, else the same size.
    EXPECT_EQ(iconGroupEntries(uploader, folder_),
              (std::vector<std::string>{"16x32", "16x32", "16x32", "32x4", "32x8", "32x8",
                                        "48x4", "48x4", "48x4"}));
}

TEST_F(InstallerPayloadReal, UnfilledInstallerWritesNumbersOnlyAndKeepsTheIcon)
{
    const fs::path uploader = folder_ / "Plain.exe";
    const Result installed = runWine({installerExe, "/payload", windowsPath(uploader)});
    ASSERT_EQ(installed.status, 0) << installed.output;
    const Result listing = runShell("wrestool -l " + shellQuoted(uploader.string()));
    const std::map<int, long> neutral = binResources(listing.output, 0);
    for (int id : {108, 109, 110, 111, 112, 113, 154, 238, 239, 240, 241, 320})
        EXPECT_EQ(neutral.count(id), 0u) << id;
    EXPECT_EQ(neutral.size(), 22u) << listing.output;
    // The numbers are zero, 236 carries the choice (none here): the stand-in reads them.
    const Result loaded = runWine({uploader.string()});
    EXPECT_TRUE(contains(loaded.output, "host=\n")) << loaded.output;
    EXPECT_TRUE(contains(loaded.output, "proxy auto none manual=0\n")) << loaded.output;
    EXPECT_EQ(iconGroupEntries(uploader, folder_),
              (std::vector<std::string>{"16x4", "16x8", "16x32", "32x4", "32x8", "32x32",
                                        "48x4", "48x8", "48x32"}));
}

TEST_F(InstallerPayloadReal, FailuresAreReportedWithTheirExitStatus)
{
    // No such folder: the program file cannot be created.
    const Result missing = runWine(
        {installerExe, "/payload", windowsPath(folder_ / "no-such-folder" / "Acme.exe")});
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_TRUE(contains(missing.output, "cannot create")) << missing.output;

    const Result usage = runWine({installerExe, "/payload"});
    EXPECT_EQ(usage.status, 2) << usage.output;
}
