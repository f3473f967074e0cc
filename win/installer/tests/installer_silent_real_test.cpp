// The installer's silent mode as an administrator's script meets it: installer-patch (as
// the Creator's builder runs it) fills a copy of the real installer, the copy runs with
// /S /D=folder under Wine, and what it leaves is read by readers that are not ours
// (wrestool, Wine's reg, the file system); then the installed Uploader uploads to
// pyftpdlib with the patched server, user and password.
#include "installer_regions.h"
#include "password_crypto.h"
#include "process.h"
#include "real_servers.h"
#include "settings_secrets.h"

#include "wine_programs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using namespace wine_programs;

namespace {

// The build passes these paths in as macros, so the tests run against the binaries of the same
// build tree.
const std::string installerExe = INSTALLER_EXE;
const std::string patchTool = PATCH_TOOL;
const std::string iconScript = ICON_SCRIPT;
// Equals IDOK of the Windows API; the window driver gets it as the button to click.
constexpr int kOk = 1;

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Values are not escaped, so they must not contain markup characters.
std::string entry(const std::string& key, const std::string& value)
{
    return "<key>" + key + "</key><string>" + value + "</string>\n";
}

// A registry value as Wine's reg prints it ("    NAME    TYPE    DATA"); empty when absent.
std::string regValue(const std::string& key, const std::string& name)
{
    // The result is type and data joined by one blank, for example "REG_BINARY 01", so a caller's
    // comparison checks the type as well.
    const Result r = runWine({"reg", "query", key, "/v", name});
    if (r.status != 0)
        return {};
    // The name goes into the pattern unescaped, so it must hold no regex characters. The data part
    // stops before a carriage return, which would otherwise end up in the compared value.
    const std::regex line("    " + name + "    (REG_\\w+)    ([^\\r\\n]*)");
    std::smatch m;
    return std::regex_search(r.output, m, line) ? std::string(m[1]) + " " + std::string(m[2]) : "";
}

bool keyExists(const std::string& key)
{
    return runWine({"reg", "query", key}).status == 0;
}

// "REG_BINARY 4100..." holding UTF-16 with its zero: the text (ASCII here); "!" when the
// value is not that.
std::string binaryText(const std::string& value)
{
    // "REG_BINARY 410042000000" gives "AB": each UTF-16 unit is four hex digits with the low byte
    // first, so the first two digits are the character. An absent value arrives as an empty
    // string, lacks the prefix and gives "!" too.
    const std::string prefix = "REG_BINARY ";
    if (value.rfind(prefix, 0) != 0 || (value.size() - prefix.size()) % 4 != 0)
        return "!";
    std::string text;
    for (std::size_t at = prefix.size(); at + 4 <= value.size(); at += 4)
        text += static_cast<char>(std::stoi(value.substr(at, 2), nullptr, 16));
    // The last unit must be a full zero, both bytes. It is checked here and then dropped, so
    // callers compare the bare text.
    if (text.empty() || text.back() != '\0' || value.substr(value.size() - 4) != "0000")
        return "!";
    text.pop_back();
    return text;
}

std::string bytesOf(const fs::path& file)
{
    return readFile(file.string());
}

// Each test gets its own server and work folder, but the Wine prefix outlives the test and name_
// is the same for all tests of one process. That is why TearDown has to clear the registry and
// shortcuts before the next test starts.
class InstallerSilentReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip checks come before the server is started, so a machine without the tools starts
        // nothing.
        if (runShell("command -v wrestool").status != 0)
            GTEST_SKIP() << "wrestool (icoutils) is not installed";
        if (auto why = PyFtpdServer::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        ftp_ = std::make_unique<PyFtpdServer>();
        folder_ = fs::path(work_.path());
        userFolder_ = prefixUserFolder();
        ASSERT_FALSE(userFolder_.empty());
    }
    void TearDown() override
    {
        // googletest runs TearDown after a skipped SetUp as well. ftp_ is still null then, and
        // nothing was installed that would need removing.
        if (ftp_)
            removeInstallationTraces(userFolder_, name_);
    }

    std::string uninstallKey() const { return uninstallEntryKey(name_); }
    std::string productKey(const char* hive) const
    {
        // hive is the short form, "HKCU" or "HKLM", as reg accepts it. The application name is the
        // last part of the key.
        return std::string(hive) + "\\SOFTWARE\\Quillmoth\\Sendalo\\" + name_;
    }
    fs::path desktopLink() const { return userFolder_ / "Desktop" / (name_ + ".lnk"); }
    fs::path groupLink() const { return groupShortcut(userFolder_, name_); }
    // A Windows path as the Linux side sees it: C: is the prefix's drive_c, Z: the root.
    static fs::path linuxPath(std::string windows)
    {
        for (char& c : windows)
            if (c == '\\')
                c = '/';
        if (windows.rfind("C:/", 0) == 0)
            return fs::path(WINEPREFIX_DIR) / "drive_c" / windows.substr(3);
        if (windows.rfind("Z:/", 0) == 0)
            return fs::path(windows.substr(2));
        return {};
    }

    // passwordHex must already be encrypted; a case may pass a bad one on purpose. The defaults
    // point the Uploader at this test's own server on the loopback address.
    std::string settingsText(const std::string& passwordHex, const std::string& host = "127.0.0.1",
                             const std::string& applicationName = {}) const
    {
        return "<plist><dict>\n" + entry("Host", host) +
               entry("Port", std::to_string(ftp_->port())) + entry("User Name", ftp_->user()) +
               entry("User Password", passwordHex) + entry("Destination Path", "/") +
               entry("Application Name", applicationName.empty() ? name_ : applicationName) +
               entry("Proxy Mode", "1") + "</dict></plist>\n";
    }

    fs::path makeIcon(const std::string& images, int fill)
    {
        // The fill value is part of the file name, so icons with different fills can exist side by
        // side.
        const fs::path ico = folder_ / ("owner-" + std::to_string(fill) + ".ico");
        const Result made = runShell("/usr/bin/python3 " + shellQuoted(iconScript) + " " +
                                     shellQuoted(ico.string()) + " " + images + " --fill " +
                                     std::to_string(fill));
        // An EXPECT, since googletest's ASSERT macros need a function that returns void. A failure
        // is recorded and the path is returned all the same.
        EXPECT_EQ(made.status, 0) << made.output;
        return ico;
    }

    // A copy of the installer with the settings text and the icon patched in.
    fs::path patchedInstaller(const std::string& text, const fs::path& ico, const std::string& name)
    {
        const fs::path copy = folder_ / name;
        // Every call rewrites the same settings file. That works because the patch tool has
        // finished before this method returns, so a later call cannot change an installer made
        // earlier.
        writeFile((folder_ / "settings.plist").string(), text);
        const Result patched = runShell(shellQuoted(patchTool) + " " + shellQuoted(installerExe) +
                                        " " + shellQuoted(copy.string()) + " --settings " +
                                        shellQuoted((folder_ / "settings.plist").string()) +
                                        " --icon " + shellQuoted(ico.string()));
        EXPECT_EQ(patched.status, 0) << patched.output;
        return copy;
    }

    Result install(const fs::path& installer, const std::string& destination)
    {
        // destination must be a Windows path, as from windowsPath. It travels as one list element
        // together with its switch, blanks included.
        return runWine({installer.string(), "/S", "/D=" + destination});
    }

    // Nothing of an installation named name_ is there.
    void expectNothingInstalled(const fs::path& destination)
    {
        // All checks are EXPECTs, so one run reports every leftover and not just the first.
        EXPECT_FALSE(fs::exists(destination)) << destination;
        EXPECT_FALSE(keyExists(productKey("HKCU")));
        EXPECT_FALSE(keyExists(productKey("HKLM")));
        EXPECT_FALSE(keyExists(uninstallKey()));
        EXPECT_FALSE(fs::exists(desktopLink()));
        EXPECT_FALSE(fs::exists(groupLink()));
    }

    TempDir work_{"installer-silent"};
    // Null until SetUp has passed its skip checks; TearDown relies on that.
    std::unique_ptr<PyFtpdServer> ftp_;
    fs::path folder_;
    // The Linux path of the prefix user's folder, below which the desktop shortcut is looked for.
    fs::path userFolder_;
    // Of this process: other runs in the same prefix install names of their own.
    std::string name_ = "Acme Inst " + std::to_string(getpid());
};

TEST_F(InstallerSilentReal, InstallsEverythingAndTheInstalledUploaderUploads)
{
    const fs::path ico = makeIcon("32:8", 200);
    const std::string passwordHex = Encrypt(ftp_->password(), prefEncrKey);
    // The settings reader does not report an empty password as a failure, so a failed encryption
    // is caught here and not much later as a refused login.
    ASSERT_FALSE(passwordHex.empty());
    const fs::path installer = patchedInstaller(settingsText(passwordHex), ico, "setup.exe");
    // Neither of the two folder levels exists yet, and one has a blank in its name, so the
    // installer must create both and keep the blank intact.
    const fs::path destination = folder_ / "Programs here" / name_;
    const std::string windowsDestination = windowsPath(destination);
    const Result installed = install(installer, windowsDestination);
    ASSERT_EQ(installed.status, 0) << installed.output;

    // The program goes directly into the folder, named after the application.
    const fs::path program = destination / (name_ + ".exe");
    const std::string windowsProgram = windowsDestination + "\\" + name_ + ".exe";
    ASSERT_TRUE(fs::exists(program));
    // One directory entry: the program itself, with no helper files or temporary leftovers beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1);

    // Its resources: every value the installer writes, neutral, with the sizes they carry.
    const Result listing = runShell("wrestool -l " + shellQuoted(program.string()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::map<int, long> neutral;
    // Takes name, language and size from each line of the listing. The "type=" part inside the
    // brackets is optional in the pattern, so lines with and without it match.
    static const std::regex binLine(
        R"(--type='BIN' --name=(\d+) --language=(\d+) \[(?:type=\S+ )?offset=0x[0-9a-fA-F]+ size=(\d+)\])");
    // Language 0 is the neutral one. 139 and 199 are left out because they are whole embedded
    // files, compared byte by byte further down.
    for (auto it = std::sregex_iterator(listing.output.begin(), listing.output.end(), binLine);
         it != std::sregex_iterator(); ++it)
        if (std::stoi((*it)[2]) == 0 && std::stoi((*it)[1]) != 139 && std::stoi((*it)[1]) != 199)
            neutral[std::stoi((*it)[1])] = std::stol((*it)[3]);
    auto textSize = [](std::size_t characters) { return static_cast<long>(2 * characters + 2); };
    // 109 is the host, 111 the one-character destination "/", and 113 the password in its
    // encrypted hex form, so its size follows the hex text and not the password.
    std::map<int, long> expected = {
        {108, textSize(std::to_string(ftp_->port()).size())}, {109, textSize(9)},
        {110, textSize(name_.size())}, {111, textSize(1)}, {112, textSize(ftp_->user().size())},
        {113, textSize(passwordHex.size())}, {198, 2}, {290, 1}, {306, 3768},
    };
    for (int id : {219, 220, 226, 227, 233, 236, 237, 245, 246, 288, 289, 291, 294, 304, 305,
                   307, 308, 309, 310})
        expected[id] = 4;
    // Whole maps are compared, so an extra neutral resource fails as surely as a missing one or a
    // wrong size.
    EXPECT_EQ(neutral, expected) << listing.output;
    // The uninstaller its uninstall command writes out travels inside it.
    EXPECT_EQ(runShell("wrestool -x --raw --type=BIN --name=199 " + shellQuoted(program.string())).output,
              bytesOf(UNINSTALLER_EXE));
    EXPECT_EQ(runShell("wrestool -x --raw --type=BIN --name=110 " + shellQuoted(program.string())).output,
              utf16(name_));

    // The icon group 119 now shows the owner's one image under each of its entries.
    const std::string ownerImage = bytesOf(ico).substr(6 + 16);
    // Resource type 14 is an icon group and type 3 a single icon. In the .ico file the one image
    // starts after a 6-byte header and a 16-byte entry, at byte 22. A group has the same header
    // but 14-byte entries, which end in an image id and not in a file offset.
    const Result group = runShell("wrestool -x --raw --type=14 --name=119 " + shellQuoted(program.string()));
    ASSERT_EQ(group.status, 0);
    ASSERT_GE(group.output.size(), 6u + 14u);
    // The count is a 16-bit field at byte 4; its low byte is enough for a small group, and the
    // size check below would expose a larger one.
    const std::size_t entries = static_cast<unsigned char>(group.output[4]);
    ASSERT_EQ(group.output.size(), 6 + 14 * entries);
    for (std::size_t i = 0; i < entries; ++i) {
        // The id is the last two bytes of an entry: for the second one, 6 + 14 + 12 = 32.
        const std::size_t at = 6 + 14 * i + 12;
        // The casts keep bytes of 0x80 and above from turning negative before they are combined,
        // low byte first.
        const int id = static_cast<unsigned char>(group.output[at]) |
                       (static_cast<unsigned char>(group.output[at + 1]) << 8);
        const Result image = runShell("wrestool -x --raw --type=3 --name=" + std::to_string(id) +
                                      " " + shellQuoted(program.string()));
        EXPECT_EQ(image.output, ownerImage) << "icon " << id;
    }

    // The registry: both hives, the record for the uninstaller, the uninstall entry.
    for (const char* hive : {"HKCU", "HKLM"}) {
        EXPECT_EQ(regValue(productKey(hive), "AppRunPath"), "REG_SZ " + windowsProgram) << hive;
        EXPECT_EQ(regValue(productKey(hive), "ShellContextMenu"), "REG_BINARY 01") << hive;
    }
    const std::string version = productKey("HKCU") + "\\Version_5.1.2.55";
    // Unlike the values above, these texts are stored as REG_BINARY with UTF-16 inside, hence
    // binaryText. A wrong type or a missing closing zero shows up as "!".
    EXPECT_EQ(binaryText(regValue(version, "AppName")), name_ + " v5.1.2.55");
    EXPECT_EQ(binaryText(regValue(version, "FileName")), name_ + ".exe");
    EXPECT_EQ(binaryText(regValue(version, "PathInstall")), windowsDestination);
    EXPECT_FALSE(keyExists(productKey("HKLM") + "\\Version_5.1.2.55")); // no AllUser
    EXPECT_EQ(regValue(uninstallKey(), "DisplayName"), "REG_SZ " + name_ + " v5.1.2.55");
    EXPECT_EQ(regValue(uninstallKey(), "DisplayIcon"), "REG_SZ " + windowsProgram + ",0");
    // The quotes belong to the stored command: the path has blanks, and without them Windows could
    // not tell where the program ends and "-u" begins.
    EXPECT_EQ(regValue(uninstallKey(), "UninstallString"), "REG_SZ \"" + windowsProgram + "\" -u");

    // The shortcuts are where the record says, for this user.
    const std::string desktop = binaryText(regValue(version, "LnkDesktop"));
    const std::string inGroup = binaryText(regValue(version, "LnkStartMenu"));
    const std::string groupFolder = binaryText(regValue(version, "LnkStartMenuGroup"));
    // The recorded Windows paths are mapped to Linux ones and compared with where the files are
    // expected, so the record and the disk must agree.
    EXPECT_EQ(linuxPath(desktop), desktopLink()) << desktop;
    EXPECT_EQ(linuxPath(inGroup), groupLink()) << inGroup;
    EXPECT_EQ(linuxPath(groupFolder), groupLink().parent_path()) << groupFolder;
    EXPECT_TRUE(fs::is_regular_file(desktopLink()));
    EXPECT_TRUE(fs::is_regular_file(groupLink()));
    EXPECT_TRUE(contains(bytesOf(desktopLink()), name_ + ".exe"));

    // The context-menu library the Uploader carries is in the system folder and registered.
    const fs::path library = fs::path(WINEPREFIX_DIR) / "drive_c" / "windows" / "system32" /
                             "UploaderShellFTP.dll";
    // The installed library must be byte for byte the one the program carries as resource 139.
    EXPECT_EQ(bytesOf(library),
              runShell("wrestool -x --raw --type=BIN --name=139 " + shellQuoted(program.string())).output);
    EXPECT_TRUE(contains(runWine({"reg", "query",
                                  "HKCR\\CLSID\\{CBEA91A1-EDAA-480b-9836-8C26AA67769A}\\InprocServer32"})
                             .output,
                         "UploaderShellFTP.dll"));

    // The installed Uploader, started with one path holding a blank (as Explorer passes a
    // file), uploads with what was patched in.
    const fs::path local = folder_ / "to send.bin";
    const std::string content = randomBytes(120000, 7);
    writeFile(local.string(), content);
    // Started in the background, because the Uploader shows windows that the lines below have to
    // answer before it can end.
    Background run({program.string(), windowsPath(local)});
    const fs::path remote = fs::path(ftp_->root()) / "to send.bin";
    // Compares the content and not just the existence, since the remote file can be there while
    // the upload is still writing it. The error window and the log are fetched only if the wait
    // fails, as googletest evaluates streamed text on failure alone.
    EXPECT_TRUE(waitFor([&] { return fs::exists(remote) && bytesOf(remote) == content; },
                        std::chrono::seconds(90)))
        << runWine({WINDOW_DRIVER_EXE, "message", name_ + " - Error"}).output
        << (fs::exists(destination / (name_ + ".log")) ? bytesOf(destination / (name_ + ".log")) : "");
    // The message box is answered first; after that the command goes to the main window, and the
    // process must end by itself with status 0.
    EXPECT_EQ(runWine({WINDOW_DRIVER_EXE, "click", name_ + " - Information", std::to_string(kOk)}).status, 0);
    ASSERT_EQ(runWine({WINDOW_DRIVER_EXE, "command", "Sendalo", name_, "40005"}).status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
}

TEST_F(InstallerSilentReal, ReinstallingReplacesTheProgramAndKeepsTheSavedSettings)
{
    const fs::path ico = makeIcon("32:8", 90);
    const std::string passwordHex = Encrypt(ftp_->password(), prefEncrKey);
    const fs::path destination = folder_ / name_;
    const fs::path program = destination / (name_ + ".exe");
    // The host names differ between the two installers, so resource 109 tells which one wrote the
    // program. Nothing is uploaded here, so neither host has to exist.
    const fs::path first = patchedInstaller(settingsText(passwordHex, "first.example"), ico, "first.exe");
    ASSERT_EQ(install(first, windowsPath(destination)).status, 0);
    // The Uploader saved its settings in the meantime.
    const std::string version = productKey("HKCU") + "\\Version_5.1.2.55";
    // Stands in for settings saved by a running Uploader. The bytes are arbitrary and just need to
    // be recognised later; /f keeps reg from asking before it overwrites.
    ASSERT_EQ(runWine({"reg", "add", version, "/v", "Settings", "/t", "REG_BINARY", "/d", "0102", "/f"}).status, 0);

    const fs::path second = patchedInstaller(settingsText(passwordHex, "second.example"), ico, "second.exe");
    const Result again = install(second, windowsPath(destination));
    ASSERT_EQ(again.status, 0) << again.output;
    // Shows that the program was really replaced: the second host is inside, with no second file
    // in the folder.
    EXPECT_EQ(runShell("wrestool -x --raw --type=BIN --name=109 " + shellQuoted(program.string())).output,
              utf16("second.example"));
    EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1);
    // The version key is written again by the second installation, yet this value in it must
    // survive.
    EXPECT_EQ(regValue(version, "Settings"), "REG_BINARY 0102");
    EXPECT_TRUE(fs::is_regular_file(desktopLink()));
    EXPECT_EQ(regValue(uninstallKey(), "UninstallString"),
              "REG_SZ \"" + windowsPath(program) + "\" -u");
}

TEST_F(InstallerSilentReal, FailuresLeaveNothingBehind)
{
    const std::string goodPassword = Encrypt(ftp_->password(), prefEncrKey);
    // Damage done to a patched copy, and where it is asked to install.
    struct Case {
        // Each row is one way to fail. The rows with damaged input expect status 2, and those
        // where the installation itself cannot be carried out expect 1.
        const char* what;
        std::string password;
        // Changes the bytes of the finished installer in place. The icon's bytes come along so
        // that a row can find where they were patched in.
        std::function<void(std::string& installerBytes, const std::string& icoBytes)> damage;
        // A function, because the path depends on the folder that the loop sets up for each case.
        std::function<std::string(const fs::path& folder)> destination;
        // The shortcut row puts a directory where the .lnk file should go, so creating the
        // shortcut must fail after the program folder has been made.
        std::function<void()> before; // the machine as the case needs it
        int status;
        std::string message;
        // ".exe" leaves an empty base name, so shortcuts made for it would be called just ".lnk";
        // the end of the loop looks for those too.
        std::string applicationName = {}; // name_ when empty
    };
    auto plainFolder = [](const fs::path& folder) { return folder / "target"; };
    const Case cases[] = {
        {"settings text without its end", goodPassword,
         [](std::string& bytes, const std::string&) {
             const std::size_t at = bytes.find("<plist><dict>");
             ASSERT_NE(at, std::string::npos);
             // Starts at the zero that ends the text and blanks everything up to the end of the
             // settings region, so no terminator is left in it.
             for (std::size_t i = bytes.find('\0', at); i < at + installer::settingsRegionSize; ++i)
                 bytes[i] = ' ';
         },
         [&](const fs::path& f) { return windowsPath(plainFolder(f)); }, {}, 2,
         "settings are damaged: their text does not end"},
        {"password that does not decrypt", "00112233445566778899", {},
         [&](const fs::path& f) { return windowsPath(plainFolder(f)); }, {}, 2,
         "User Password cannot be decrypted"},
        {"icon whose image lies outside the file", goodPassword,
         [](std::string& bytes, const std::string& ico) {
             const std::size_t at = bytes.find(ico);
             ASSERT_NE(at, std::string::npos);
             // The offset is a 32-bit field, low byte first, at byte 12 of the entry after the
             // 6-byte header. Setting its highest byte to 0x70 makes it at least 0x70000000, far
             // past the end of the icon.
             bytes[at + 6 + 12 + 3] = '\x70'; // the first image's offset
         },
         [&](const fs::path& f) { return windowsPath(plainFolder(f)); }, {}, 2,
         "icon is damaged"},
        {"folder below an existing file", goodPassword, {},
         [&](const fs::path& f) { return windowsPath(f / "a file" / "target"); },
         {}, 1, "Cannot create destination folder"},
        {"folder name refused below new folders", goodPassword, {},
         [&](const fs::path& f) { return windowsPath(f / "new1" / "new2" / "bad*name"); },
         {}, 1, "Cannot create destination folder"},
        {"desktop shortcut that cannot be made", goodPassword, {},
         [&](const fs::path& f) { return windowsPath(f / "new1" / "target"); },
         [&] { fs::create_directories(desktopLink()); }, 1, "Cannot create the icon on the desktop"},
        // Its keys would be the product root itself: nothing is registered, and the program
        // and shortcuts already made are removed again.
        {"application name that leaves no base name", goodPassword, {},
         [&](const fs::path& f) { return windowsPath(f / "new1" / "target"); }, {}, 1,
         "could not be written or registered", ".exe"},
    };
    const fs::path ico = makeIcon("16:4", 33);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case with one file in it. That file blocks the path in one row and is
        // the only entry allowed to remain in all of them. The installer itself lies outside, so
        // it does not disturb the count.
        const fs::path place = folder_ / "case";
        fs::remove_all(place);
        fs::create_directories(place);
        writeFile((place / "a file").string(), "in the way");
        fs::path installer = patchedInstaller(settingsText(c.password, "127.0.0.1", c.applicationName),
                                              ico, "setup.exe");
        // An empty std::function tests as false, so rows without damage run the patched copy
        // unchanged.
        if (c.damage) {
            std::string bytes = bytesOf(installer);
            c.damage(bytes, bytesOf(ico));
            writeFile(installer.string(), bytes);
        }
        // Runs after patching and directly before the installer, so the obstacle is there for this
        // run.
        if (c.before)
            c.before();
        const Result run = install(installer, c.destination(place));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << run.output;
        // Only what the case put there is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1);
        EXPECT_EQ(bytesOf(place / "a file"), "in the way");
        // The obstacle of the shortcut row is taken away before expectNothingInstalled, which
        // would otherwise count it as a leftover. It also has to go before the next case.
        if (fs::is_directory(desktopLink()))
            fs::remove(desktopLink());
        // Checks the topmost folder the installer had to create: removing just the innermost one
        // would leave new1 behind.
        expectNothingInstalled(place / "new1");
        EXPECT_FALSE(fs::exists(userFolder_ / "Desktop" / ".lnk"));
        EXPECT_FALSE(fs::exists(groupLink().parent_path() / ".lnk"));
    }
}

} // namespace
