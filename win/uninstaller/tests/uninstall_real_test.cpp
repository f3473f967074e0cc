// Removal as an administrator and a customer meet it, under Wine: two uploaders installed
// silently by the real installer (filled by installer-patch as the Creator fills it), the
// first removed by the uninstaller it carries, run silently, while and after its Uploader
// runs; the second removed through its uninstall command ("-u"), answering the question.
#include "wine_programs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wine_programs;

namespace {

constexpr int kYes = 6;
const std::string productRoot = "SOFTWARE\\Quillmoth\\Sendalo";
const std::string uninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

bool keyExists(const std::string& key)
{
    return runWine({"reg", "query", key}).status == 0;
}

// A binary registry value holding UTF-16 text (ASCII here), as "reg query" prints it.
std::string textValue(const std::string& key, const std::string& name)
{
    const Result r = runWine({"reg", "query", key, "/v", name});
    const std::size_t at = r.output.find("REG_BINARY");
    if (r.status != 0 || at == std::string::npos)
        return {};
    std::string hexText;
    for (std::size_t i = at + 10; i < r.output.size() && r.output[i] != '\n'; ++i)
        if (std::isxdigit(static_cast<unsigned char>(r.output[i])))
            hexText += r.output[i];
    std::string text;
    for (std::size_t i = 0; i + 4 <= hexText.size(); i += 4) {
        const int c = std::stoi(hexText.substr(i, 2), nullptr, 16);
        if (c == 0)
            break;
        text += static_cast<char>(c);
    }
    return text;
}

// The Linux path of a Windows path of the prefix.
fs::path linuxPath(const std::string& windows)
{
    const Result r = runWine({"winepath", "-u", windows});
    std::string path = r.output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

class UninstallReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (runShell("command -v wrestool").status != 0)
            GTEST_SKIP() << "wrestool (icoutils) is not installed";
        const std::string id = std::to_string(getpid());
        nameA_ = "RemoveA" + id;
        nameB_ = "RemoveB" + id;
        folder_ = fs::temp_directory_path() / ("uninstall-real-" + id);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The last removal takes the context-menu library only when no product is left.
        runWine({"reg", "delete", "HKLM\\SOFTWARE\\Quillmoth", "/f"});
    }
    void TearDown() override
    {
        for (const std::string& name : {nameA_, nameB_}) {
            runWine({"reg", "delete", "HKCU\\" + productRoot + "\\" + name, "/f"});
            runWine({"reg", "delete", "HKLM\\" + productRoot + "\\" + name, "/f"});
            runWine({"reg", "delete", "HKCU\\" + uninstallRoot + "\\" + entryName(name), "/f"});
        }
        for (const fs::path& shortcut : shortcuts_)
            fs::remove(shortcut);
        if (!folder_.empty())
            fs::remove_all(folder_);
    }

    static std::string versionKey(const std::string& name)
    {
        return productRoot + "\\" + name + "\\Version_5.1.2.55";
    }
    static std::string entryName(const std::string& name)
    {
        return "Quillmoth Sendalo (" + name + " v5.1.2.55)";
    }

    // Installs the uploader named `name` silently into folder_/name; its program path.
    fs::path install(const std::string& name)
    {
        const fs::path settings = folder_ / (name + ".plist");
        std::ofstream(settings, std::ios::binary)
            << "<plist><dict>\n<key>Host</key><string>127.0.0.1</string>\n"
               "<key>Application Name</key><string>" << name << "</string>\n</dict></plist>\n";
        const fs::path installer = folder_ / (name + "-installer.exe");
        const Result patched = runShell(shellQuoted(PATCH_TOOL) + " " + shellQuoted(INSTALLER_EXE) +
                                        " " + shellQuoted(installer.string()) + " --settings " +
                                        shellQuoted(settings.string()));
        EXPECT_EQ(patched.status, 0) << patched.output;
        const Result installed =
            runWine({installer.string(), "/S", "/D=" + windowsPath(folder_ / name)});
        EXPECT_EQ(installed.status, 0) << installed.output;
        const std::string record = "HKCU\\" + versionKey(name);
        for (const char* value : {"LnkDesktop", "LnkStartMenu"})
            if (std::string path = textValue(record, value); !path.empty())
                shortcuts_.push_back(linuxPath(path));
        return folder_ / name / (name + ".exe");
    }

    Result driver(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {WINDOW_DRIVER_EXE};
        command.insert(command.end(), args.begin(), args.end());
        return runWine(command);
    }

    std::string nameA_, nameB_;
    fs::path folder_;
    std::vector<fs::path> shortcuts_;
};

} // namespace

TEST_F(UninstallReal, RemovesOneOfTwoInstallationsThenTheLastWithItsExtension)
{
    const fs::path programA = install(nameA_);
    const fs::path programB = install(nameB_);
    ASSERT_TRUE(fs::exists(programA));
    ASSERT_TRUE(fs::exists(programB));
    const fs::path extension = fs::path(WINEPREFIX_DIR) / "drive_c/windows/system32/UploaderShellFTP.dll";
    ASSERT_TRUE(fs::exists(extension));
    const fs::path desktopA = linuxPath(textValue("HKCU\\" + versionKey(nameA_), "LnkDesktop"));
    ASSERT_TRUE(fs::is_regular_file(desktopA)) << desktopA;

    // The uninstaller the installed Uploader carries, as its "-u" writes it out.
    const fs::path uninstaller = folder_ / "uninst.exe";
    const Result extracted = runShell("wrestool -x --raw --type=BIN --name=199 -o " +
                                      shellQuoted(uninstaller.string()) + " " +
                                      shellQuoted(programA.string()));
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    ASSERT_GT(fs::file_size(uninstaller), 0u);

    {
        // While A's Uploader runs, the silent removal is refused and nothing goes.
        Background running({programA.string()});
        ASSERT_EQ(driver({"wait", "@Sendalo@" + nameA_, "60000"}).status, 0)
            << driver({"list"}).output;
        const Result refused = runWine({uninstaller.string(), "/S", versionKey(nameA_)});
        EXPECT_NE(refused.status, 0) << refused.output;
        EXPECT_TRUE(fs::exists(programA));
        EXPECT_TRUE(keyExists("HKCU\\" + versionKey(nameA_)));
        ASSERT_EQ(driver({"command", "Sendalo", nameA_, "40005"}).status, 0);
        EXPECT_EQ(running.wait(std::chrono::seconds(60)), 0);
    }

    const Result removed = runWine({uninstaller.string(), "/S", versionKey(nameA_)});
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(folder_ / nameA_));
    EXPECT_FALSE(fs::exists(desktopA));
    EXPECT_FALSE(keyExists("HKCU\\" + productRoot + "\\" + nameA_));
    EXPECT_FALSE(keyExists("HKLM\\" + productRoot + "\\" + nameA_));
    EXPECT_FALSE(keyExists("HKCU\\" + uninstallRoot + "\\" + entryName(nameA_)));
    // B is untouched, and keeps the context-menu library it uses.
    EXPECT_TRUE(fs::exists(programB));
    EXPECT_TRUE(keyExists("HKCU\\" + versionKey(nameB_)));
    EXPECT_TRUE(keyExists("HKCU\\" + uninstallRoot + "\\" + entryName(nameB_)));
    EXPECT_TRUE(fs::exists(extension));

    // B through its uninstall command, as the list of installed programs starts it.
    Background command({programB.string(), "-u"});
    const std::string question = nameB_ + " - Uninstall";
    ASSERT_EQ(driver({"wait", question, "60000"}).status, 0) << driver({"list"}).output;
    EXPECT_NE(driver({"message", question}).output.find("completely remove \"" + nameB_ + "\"?"),
              std::string::npos);
    ASSERT_EQ(driver({"click", question, std::to_string(kYes)}).status, 0);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(folder_ / nameB_); }, std::chrono::seconds(60)));
    EXPECT_TRUE(waitFor([&] { return !fs::exists(extension); }, std::chrono::seconds(30)));
    EXPECT_FALSE(keyExists("HKCU\\" + productRoot + "\\" + nameB_));
    EXPECT_FALSE(keyExists("HKLM\\" + productRoot));
    EXPECT_FALSE(keyExists("HKCU\\" + uninstallRoot + "\\" + entryName(nameB_)));
    for (const fs::path& shortcut : shortcuts_)
        EXPECT_FALSE(fs::exists(shortcut)) << shortcut;
}
