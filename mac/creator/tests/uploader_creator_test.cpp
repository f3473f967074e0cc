// The package builders against real readers: the Mac OS X package read by lsar/unar, its
// plists by Python's plistlib, its uploader started on a real FTP server; the Windows
// package read by unzip and its installer's regions by the installer's own reader. Also
// the refusals at the regions' capacities, the short name, Cancel and an unknown platform.
#include <gtest/gtest.h>

#include "archive_panel_controller.h"
#include "installer_regions.h"
#include "job_error.h"
#include "password_crypto.h"
#include "preference_keys.h"
#include "preferences.h"
#include "process.h"
#include "real_servers.h"
#include "settings_file.h"
#include "settings_secrets.h"
#include "stuffit_archiver.h"
#include "uploader_creator.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;
using namespace creator;
using namespace sendalo::fixtures;

namespace {

// Makes one shell word of any text by putting it in single quotes. A quote inside closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', which
// still counts as an argument.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// status is the command's exit code, or -1 when it could not be started or was ended by a signal.
// output holds what it printed, error text included.
struct ShellRun {
    int status = -1;
    std::string output;
};

ShellRun shell(const std::string& command)
{
    ShellRun run;
    // The shell applies redirections from left to right, so error text follows output to wherever
    // the command has already sent it. In a list such as "a && b" the added redirection covers b
    // alone.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    // Appending by length keeps zero bytes, which matters where unzip -p sends a whole program
    // through this pipe. A read of 0 ends the loop.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: an exit with 3 has to be unpacked to give
    // 3. A command killed by a signal has no exit code and gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A value of a plist read by Python's plistlib, an independent reader; "<error>" when it
// refuses the file.
std::string plistValue(const fs::path& file, const std::string& key)
{
    const ShellRun run = shell("/usr/bin/python3 -c " +
                          quoted("import plistlib,sys\n"
                                 "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                 "sys.stdout.write(str(d.get(sys.argv[2],'<none>')))") +
                          " " + quoted(file.string()) + " " + quoted(key));
    return run.status == 0 ? run.output : "<error>";
}

// What the build showed; cancels at the first progress when asked to.
class RecordingView : public ArchivePanelView {
public:
    void setIndicatorRange(double, double maximum) override { maximum_ = maximum; }
    void setIndicatorValue(double value) override
    {
        // Only a value above 0 triggers the cancel, so it falls after work has begun, and the
        // isStopped check keeps later progress calls from asking again. panel may still be null
        // here, since build() sets it only after the panel exists.
        if (cancelAtProgress && value > 0 && panel && !panel->isStopped())
            panel->onCancelArchiving();
    }
    void showBuildFailure(const std::string& message, const std::string& information) override
    {
        // The lock guards the writes. build() reads alerts without it, but only after
        // waitUntilEnded has returned.
        std::lock_guard<std::mutex> lock(mutex_);
        alerts.push_back(message + " / " + information);
    }
    void buildDidEnd() override {}

    bool cancelAtProgress = false;
    // Set by build() and not by a constructor, because the panel is made with a pointer to the
    // view and so comes second.
    ArchivePanelController* panel = nullptr;
    std::vector<std::string> alerts;
    double maximum_ = 0;

private:
    std::mutex mutex_;
};

installer::Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// An icon file of exactly `size` bytes: one image filling everything after the directory.
std::string iconFile(std::size_t size)
{
    // size must be at least 22, the length of the header and its one directory entry. The fields
    // below are written by index, and size - 22 would wrap round for anything smaller.
    std::string ico(size, '\x5a');
    // Writes the low byte first whatever the machine's own byte order, as the icon format
    // requires: 22 is stored as 16 00 in hex.
    auto put16 = [&ico](std::size_t at, unsigned v) {
        ico[at] = static_cast<char>(v & 0xff);
        ico[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xffff);
        put16(at + 2, v >> 16);
    };
    // The file header: a reserved zero, type 1 for an icon, and a count of one image.
    put16(0, 0);
    put16(2, 1);
    put16(4, 1);
    // The directory entry begins here with a width and height of 32. The image data itself is
    // filler, enough for tests that compare bytes and never draw the icon.
    ico[6] = 32;
    ico[7] = 32;
    ico[8] = 0;
    ico[9] = 0;
    put16(10, 1);
    put16(12, 32);
    // The image's length and then its offset. iconFile(3000) records 2978 bytes starting at 22, so
    // the image ends exactly where the file does.
    put32(14, static_cast<std::uint32_t>(size - 22));
    put32(18, 22);
    return ico;
}

// Gives each test a new folder holding its packages, unpacked files and working folders, and
// points the environment and the builders' resources there. googletest makes a new fixture object
// for each test, so a test may change resources_ without affecting the next.
class Builders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so it needs a string it can modify. This
        // comes before TMPDIR is set, because temp_directory_path reads that variable.
        std::string pattern = (fs::temp_directory_path() / "sendalo-builders.XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        tmp_ = dir_ / "tmp";
        fs::create_directories(tmp_);
        // The builds' private folders go here, so the test sees that they are removed.
        setenv("TMPDIR", tmp_.c_str(), 1);
        // Keeps state and settings that follow the XDG variables in the test's folder and out of
        // the user's own.
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        StuffitArchiver::setFrameworkPath(SENDALO_STUFFIT_FRAMEWORK);
        resources_.macApplication = SENDALO_APP_TEMPLATE;
        // Must follow mkdtemp, because windowsTemplate may write its file into dir_.
        resources_.windowsInstaller = windowsTemplate();
    }
    void TearDown() override
    {
        // Without this the next SetUp would look for its temporary folder inside the one removed
        // below, and temp_directory_path throws when the folder does not exist.
        unsetenv("TMPDIR");
        fs::remove_all(dir_);
    }

    // The real installer when the Windows build made one, else a program-like file holding
    // the installer's two unfilled regions between other bytes.
    std::string windowsTemplate(std::size_t padding = 4096)
    {
        // When the real installer is used, padding has no effect, so a test must take the size
        // from the file and not work it out from the padding.
        if (std::string real = SENDALO_INSTALLER_EXE; !real.empty() && fs::exists(real))
            return real;
        // Each of the three gaps gets its own filler byte. With the default padding the settings
        // region starts at 4098: two bytes of "MZ" and 4096 of filler.
        std::string body = "MZ" + std::string(padding, '\x90');
        const installer::Bytes cfg = installer::settingsTemplateRegion();
        const installer::Bytes ico = installer::iconTemplateRegion();
        body.append(cfg.begin(), cfg.end());
        body += std::string(padding, '\0');
        body.append(ico.begin(), ico.end());
        body += std::string(padding, '\xcc');
        // The padding is part of the name, so a large template does not overwrite the small one
        // SetUp made in the same folder.
        const fs::path path = dir_ / ("template-" + std::to_string(padding) + ".exe");
        writeFile(path.string(), body);
        return path.string();
    }

    // A definition with every value a build here needs except a server's port. These tests use 0
    // for the Mac package, 2 for the Windows one and 7 for a platform that is not known. The
    // default icon is an .icns, so a Windows test that wants its icon packed must choose an .ico
    // itself.
    XCreatorPreferences definition(int platform, const std::string& name)
    {
        XCreatorPreferences record("");
        record.setPlatform(platform);
        record.setAppName(name);
        record.setHostName("127.0.0.1");
        record.setServerName("127.0.0.1");
        record.setUser("sendalo");
        record.setUserPassword("ftp-Secret1");
        record.setAdminPassword("admin-Secret2");
        record.setPath("/");
        record.setUserSpecifyDestinationPath(true);
        record.setIconFilePath(SENDALO_DEFAULT_ICNS);
        return record;
    }

    // What is left of a finished build. package is the path that was asked for, and after a
    // refusal no file is expected there.
    struct Build {
        UploaderCreator::Outcome outcome{};
        std::vector<std::string> alerts;
        fs::path package;
    };
    // Runs one build from start to end and returns after it is over. A caller that reuses a panel
    // must also pass the view that panel was made with. Otherwise the alerts would be read from
    // ownView, which that panel does not know.
    Build build(const XCreatorPreferences& record, const std::string& packageName,
                ArchivePanelController* reuse = nullptr, RecordingView* view = nullptr)
    {
        // Declared before the panel that points to it, so the panel is destroyed first.
        RecordingView ownView;
        if (!view)
            view = &ownView;
        std::unique_ptr<ArchivePanelController> own;
        ArchivePanelController* panel = reuse;
        if (!panel) {
            own = std::make_unique<ArchivePanelController>(view);
            panel = own.get();
        }
        view->panel = panel;
        Build result;
        result.package = dir_ / packageName;
        // The panel must know the package's path before the job starts, since the job is handed
        // only the panel, the record and the resources.
        panel->setArchiveFilePath(result.package.string());
        panel->showArchivingPanel();
        panel->startArchiving([&](ArchivePanelController& p) {
            result.outcome = UploaderCreator::createUploaderFile(p, record, resources_);
        });
        // The job captures result and record by reference, so this function must not return while
        // it is running.
        panel->waitUntilEnded();
        result.alerts = view->alerts;
        return result;
    }

    // Nothing of the build is left: no package, no ".part", no working folder.
    void expectNothingLeft(const fs::path& package)
    {
        EXPECT_FALSE(fs::exists(package));
        EXPECT_FALSE(fs::exists(package.string() + ".part"));
        // The folder must be wholly empty, so any leftover fails the check whatever its name.
        EXPECT_TRUE(fs::is_empty(tmp_)) << "a working folder was left in " << tmp_;
    }

    fs::path dir_;
    fs::path tmp_;
    BuilderResources resources_;
};

// Builds twice. The first package is unpacked and its plists and icon are compared with the
// definition. The second carries a running server's port, and its program uploads a file there.
TEST_F(Builders, MacPackageOpensAndItsUploaderUploadsWithThePackagedSettings)
{
    const Build built = build(definition(0, "AcmeUp"), "AcmeUp.sit");
    ASSERT_EQ(built.outcome, UploaderCreator::Outcome::Complete)
        << (built.alerts.empty() ? "" : built.alerts.front());
    EXPECT_TRUE(built.alerts.empty());
    EXPECT_FALSE(fs::exists(built.package.string() + ".part"));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the working folder was not removed";

    const ShellRun test = shell("lsar -t " + quoted(built.package.string()));
    EXPECT_EQ(test.status, 0) << test.output;
    const fs::path out = dir_ / "out";
    // "-k hidden" has unar put any resource forks into hidden side files, so they do not appear as
    // extra visible items beside the application.
    const ShellRun extract =
        shell("unar -q -k hidden -o " + quoted(out.string()) + " " + quoted(built.package.string()));
    ASSERT_EQ(extract.status, 0) << extract.output;
    const fs::path app = out / "AcmeUp.app";
    ASSERT_TRUE(fs::is_directory(app)) << extract.output;

    const fs::path info = app / "Contents/Info.plist";
    EXPECT_EQ(plistValue(info, "CFBundleName"), "AcmeUp");
    EXPECT_EQ(plistValue(info, "CFBundleIconFile"), "AcmeUp.icns");
    EXPECT_EQ(plistValue(info, "CFBundleIdentifier"), "com.Quillmoth.AcmeUp");
    EXPECT_EQ(plistValue(info, "CFBundleExecutable"), "Sendalo"); // the rest kept
    EXPECT_EQ(readFile((app / "Contents/Resources/AcmeUp.icns").string()),
              readFile(SENDALO_DEFAULT_ICNS));

    const fs::path settings = app / "Contents/Resources/Sendalo.plist";
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Host", "127.0.0.1"}, {"Application Name", "AcmeUp"}, {"Log Level", "0"},
             {"Log Limit", "50"}, {"Show Completion", "1"}, {"Show Drag Window", "1"},
             {"OS Type", "<none>"}, {"Icon File Path", "<none>"},
             {"User Specify Destination Path", "<none>"}})
        EXPECT_EQ(plistValue(settings, key), value) << key;
    const std::string password = plistValue(settings, "User Password");
    // Two checks on purpose: the stored text is not the plain password, and it decrypts to that
    // password with the settings key.
    EXPECT_NE(password, "ftp-Secret1");
    EXPECT_EQ(Decrypt(password, prefEncrKey), "ftp-Secret1");
    EXPECT_EQ(Decrypt(plistValue(settings, "Admin Password"), prefEncrKey), "admin-Secret2");

    // Skipped here and not at the top, so the package is still examined on a machine without
    // pyftpdlib.
    if (std::string why = PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    PyFtpdServer server;
    XCreatorPreferences record = definition(0, "AcmeUp");
    // The port is known only once the server runs, which is why a second package is needed.
    record.setPort(std::to_string(server.port()));
    record.setTransferDataMode(2);
    // Both packages unpack to the same AcmeUp.app. Without this removal, the program left from the
    // first build could be mistaken for the second's.
    fs::remove_all(out);
    const Build served = build(record, "Served.sit");
    ASSERT_EQ(served.outcome, UploaderCreator::Outcome::Complete);
    // The package is now called Served.sit, but the application inside keeps the name from the
    // record, so the path in app still fits.
    ASSERT_EQ(shell("unar -q -k hidden -o " + quoted(out.string()) + " " +
                    quoted(served.package.string())).status, 0);
    const fs::path item = dir_ / "report.txt";
    writeFile(item.string(), "quarterly figures");
    // StuffIt 5 entries carry no Unix permissions: unar extracts the program without its
    // execute bit, which the user (or the Finder's own rules on a Mac) gives it back.
    const fs::path program = app / "Contents/MacOS/Sendalo";
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    // The command names only the file to send, so server, port, user and password must come from
    // the packaged settings. Input from /dev/null gives a prompt an immediate end of file instead
    // of letting it wait.
    const ShellRun upload = shell(quoted(program.string()) + " --upload " +
                             quoted(item.string()) + " </dev/null");
    EXPECT_EQ(upload.status, 0) << upload.output;
    // The definition's folder is "/", so the file arrives directly in the server's root.
    EXPECT_EQ(readFile(server.root() + "/report.txt"), "quarterly figures") << upload.output;
}

// A one-letter name can make the new plist shorter than the template's. If the file were
// overwritten without being cut, the old ending would remain after the new one.
TEST_F(Builders, MacInfoPlistOfAShortNameKeepsNoOldBytes)
{
    fs::create_directories(dir_ / "work");
    MacUploaderCreator builder("Q", dir_ / "work", resources_.macApplication);
    builder.setUploaderBundleInfo();
    const fs::path info = fs::path(builder.uploaderFilePath()) / "Contents/Info.plist";
    EXPECT_EQ(plistValue(info, "CFBundleName"), "Q");
    const std::string text = readFile(info.string());
    // "</plist>" has eight characters, so stepping back 7 from its last one lands on the "<". The
    // text from there must be the tag and exactly one newline, which rules out anything left
    // behind it.
    EXPECT_EQ(text.substr(text.find_last_not_of("\n") - 7), "</plist>\n") << text;
    EXPECT_EQ(text.find("org.sendalo.Sendalo"), std::string::npos);
}

TEST_F(Builders, MacIconIsTheChosenIcnsOrElseTheTemplatesUnderTheNewName)
{
    const fs::path chosen = dir_ / "brand.icns";
    // The length 8 is given because a plain C string would stop at the first zero byte. The
    // header's last byte, 0x0c, is the file's whole length: 8 bytes of header and 4 of "Acme" make
    // 12.
    writeFile(chosen.string(), std::string("icns\0\0\0\x0c", 8) + "Acme");
    const std::string templateIcon = readFile(resources_.macApplication + "/Contents/Resources/sendalo.icns");
    ASSERT_FALSE(templateIcon.empty());
    // brand.ico is never written. The builder must fall back to the template's icon because of the
    // name alone, whereas a missing .icns is refused further down.
    struct Case {
        std::string iconPath;
        std::string expected;
    } cases[] = {{chosen.string(), readFile(chosen.string())},
                 {"", templateIcon},
                 {(dir_ / "brand.ico").string(), templateIcon}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iconPath);
        // Each case works in its own folder, work0 to work2, so an Acme.icns left by an earlier
        // case cannot satisfy a later one.
        const fs::path work = dir_ / ("work" + std::to_string(n++));
        fs::create_directories(work);
        MacUploaderCreator builder("Acme", work, resources_.macApplication);
        builder.setUploaderBundleInfo();
        builder.setUploaderIcon(c.iconPath);
        EXPECT_EQ(readFile(builder.uploaderFilePath() + "/Contents/Resources/Acme.icns"), c.expected);
    }
    // A chosen icon that cannot be read is refused.
    fs::create_directories(dir_ / "work-missing");
    MacUploaderCreator builder("Acme", dir_ / "work-missing", resources_.macApplication);
    try {
        builder.setUploaderIcon((dir_ / "none.icns").string());
        // Reached only when nothing was thrown. An exception of another type is not caught below,
        // and googletest reports it as a failure.
        ADD_FAILURE() << "an unreadable icon was accepted";
    } catch (const JobError& error) {
        EXPECT_EQ(error.name, "Cannot Create Icon File");
    }
}

// Builds with a 3000-byte icon, takes the program out of the zip and reads both regions back with
// the installer's own functions, at offsets found in the template.
TEST_F(Builders, WindowsPackageHoldsTheSettingsAndIconInTheInstallersRegions)
{
    XCreatorPreferences record = definition(2, "Acme Upload");
    const fs::path ico = dir_ / "brand.ico";
    writeFile(ico.string(), iconFile(3000));
    record.setIconFilePath(ico.string());
    const Build built = build(record, "Acme.zip");
    ASSERT_EQ(built.outcome, UploaderCreator::Outcome::Complete)
        << (built.alerts.empty() ? "" : built.alerts.front());
    EXPECT_TRUE(fs::is_empty(tmp_));

    const ShellRun test = shell("unzip -t " + quoted(built.package.string()));
    ASSERT_EQ(test.status, 0) << test.output;
    const fs::path exe = dir_ / "Acme Upload.exe";
    ASSERT_EQ(shell("unzip -p " + quoted(built.package.string()) + " 'Acme Upload.exe' > " +
                    quoted(exe.string())).status, 0);
    const installer::Bytes program = bytesOf(readFile(exe.string()));
    // The filled regions lie where the template's unfilled ones do (the text and the icon
    // cover the opening markers).
    const installer::Bytes original = bytesOf(readFile(resources_.windowsInstaller));
    // Filling a region must replace bytes and never insert them. Equal sizes are also what lets
    // offsets found in the template be used in the program below.
    ASSERT_EQ(program.size(), original.size());

    const auto cfg = installer::findRegion(original, installer::settingsOpeningMarker(),
                                           installer::settingsClosingMarker());
    ASSERT_TRUE(cfg);
    const auto text = installer::settingsTextOf(program.data() + cfg->start, cfg->capacity);
    ASSERT_TRUE(text);
    EXPECT_EQ(findSettingsValue(*text, "Application Name"), "Acme Upload");
    EXPECT_EQ(findSettingsValue(*text, "Log Limit"), "50");
    // The record does carry a platform, but that choice belongs to the builder and must not be
    // among the packaged settings.
    EXPECT_EQ(findSettingsValue(*text, "OS Type"), std::nullopt);
    EXPECT_EQ(findSettingsPassword(*text, "User Password", prefEncrKey), "ftp-Secret1");

    const auto icon = installer::findRegion(original, installer::iconOpeningMarker(),
                                            installer::iconClosingMarker());
    // The assertion stops the test here when the markers are not found, before the result is
    // dereferenced.
    ASSERT_TRUE(icon);
    // The range handed to the reader runs on past the capacity to take in the closing marker,
    // which the settings read above leaves out.
    const auto iconBytes = installer::iconBytesOf(program.data() + icon->start,
                                                  icon->capacity + installer::iconClosingMarker().size());
    ASSERT_TRUE(iconBytes);
    EXPECT_EQ(*iconBytes, bytesOf(readFile(ico.string())));
}

TEST_F(Builders, WindowsPackagesInstallerReadsItsSettingsAndIconUnderWine)
{
    const std::string real = SENDALO_INSTALLER_EXE;
    // This test needs a program that really runs. The file windowsTemplate writes in its place
    // only has the regions.
    if (real.empty() || !fs::exists(real))
        GTEST_SKIP() << "no cross-built installer (the Windows build is off)";
    if (shell("command -v wine").status != 0)
        GTEST_SKIP() << "wine is not installed";
    XCreatorPreferences record = definition(2, "Acme Upload");
    const fs::path ico = dir_ / "brand.ico";
    writeFile(ico.string(), iconFile(3000));
    record.setIconFilePath(ico.string());
    const Build built = build(record, "Acme.zip");
    ASSERT_EQ(built.outcome, UploaderCreator::Outcome::Complete);
    const fs::path out = dir_ / "out";
    ASSERT_EQ(shell("unzip -q -d " + quoted(out.string()) + " " + quoted(built.package.string())).status, 0);
    // The installer's own report of what it read from its regions.
    const ShellRun settings = shell("cd " + quoted(out.string()) + " && WINEPREFIX=" +
                                    quoted((dir_ / "wineprefix").string()) +
                                    " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=' "
                                    "wine 'Acme Upload.exe' /settings 2>/dev/null");
    // The prefix's server goes before the test's folder does.
    shell("WINEPREFIX=" + quoted((dir_ / "wineprefix").string()) + " wineserver -w");
    // Checked only after wineserver has been waited for, because a failed ASSERT leaves the test
    // at once and TearDown then removes the prefix.
    ASSERT_EQ(settings.status, 0) << settings.output;
    // The password is expected in plain text, which shows that the installer decrypted it. 3000 is
    // the size asked of iconFile above.
    for (const char* line : {"Host=127.0.0.1", "Application Name=Acme Upload", "User Name=sendalo",
                             "User Password=ftp-Secret1", "Destination Path=/", "icon bytes=3000"})
        EXPECT_NE(settings.output.find(line), std::string::npos) << line << "\n" << settings.output;
}

// Tries both regions at their limits: an icon that fills its region exactly, one a single byte
// longer, and settings that cannot fit. A refusal must show one alert and leave nothing behind.
TEST_F(Builders, WindowsRegionsRefuseWhatDoesNotFit)
{
    const std::size_t capacity = installer::iconCapacity;
    // A message body as long as the whole settings capacity is sure to be too much, since the
    // other settings need room as well.
    struct Case {
        const char* what;
        std::size_t iconSize; // 0: the default .icns
        std::size_t bodySize; // of "Message Body"
        const char* refusal;  // nullptr: the package is built
    } cases[] = {
        {"icon at capacity", capacity, 0, nullptr},
        {"icon one byte over", capacity + 1, 0, "Cannot Create Icon File"},
        {"default icns", 0, 0, nullptr},
        {"settings over capacity", 0, installer::settingsCapacity, "Cannot Set Preferences"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XCreatorPreferences record = definition(2, "Acme");
        std::string ico;
        if (c.iconSize) {
            ico = iconFile(c.iconSize);
            writeFile((dir_ / "big.ico").string(), ico);
            record.setIconFilePath((dir_ / "big.ico").string());
        }
        // The items are taken out, changed and set back as a whole. In the cases with a bodySize
        // of 0 this stores an empty message body.
        SettingsDictionary items = record.preferencesItems();
        items[prefkey::kMessageBody] = std::string(c.bodySize, 'b');
        record.setPreferencesItems(items);
        const Build built = build(record, "Acme.zip");
        if (c.refusal) {
            EXPECT_EQ(built.outcome, UploaderCreator::Outcome::Failed);
            ASSERT_EQ(built.alerts.size(), 1u);
            // rfind with position 0 can match only at the start, so this means "begins with".
            // Whatever detail follows the refusal's name is left open.
            EXPECT_EQ(built.alerts[0].rfind(std::string(kBuildFailedMessage) + " / " + c.refusal, 0), 0u)
                << built.alerts[0];
            expectNothingLeft(built.package);
            continue;
        }
        ASSERT_EQ(built.outcome, UploaderCreator::Outcome::Complete);
        const installer::Bytes program =
            bytesOf(shell("unzip -p " + quoted(built.package.string()) + " Acme.exe").output);
        const auto place = installer::findRegion(
            bytesOf(readFile(resources_.windowsInstaller)), installer::iconOpeningMarker(),
            installer::iconClosingMarker());
        ASSERT_TRUE(place);
        // At full capacity the icon takes every byte before the closing marker, so the marker must
        // survive at start + capacity. An icon written one byte too far would damage it.
        if (c.iconSize) {
            // The installer's reader finds the whole icon, its closing marker right after it.
            const auto found = installer::iconBytesOf(program.data() + place->start,
                                                      installer::iconRegionSize);
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, bytesOf(ico));
            const std::string closing = installer::iconClosingMarker();
            EXPECT_TRUE(std::equal(closing.begin(), closing.end(),
                                   program.begin() + place->start + ico.size()));
        } else {
            // The default icon is an .icns, which is not put into the Windows program. The region
            // must therefore equal the unfilled template byte for byte, opening marker included.
            const installer::Bytes untouched = installer::iconTemplateRegion();
            EXPECT_TRUE(std::equal(untouched.begin(), untouched.end(),
                                   program.begin() + place->start));
        }
        // The cases share the name Acme.zip. Left in place, the package of a case that succeeds
        // would make the next refusal's expectNothingLeft fail.
        fs::remove(built.package);
    }
}

TEST_F(Builders, CancelDuringALargeBuildRemovesThePackageAndTheNextStartsClear)
{
    // A large installer: the zip archiver reports progress many times while packing it.
    resources_.windowsInstaller = windowsTemplate(24 * 1024 * 1024);
    // When the written template is used, its three gaps of 24 MiB make 72 MiB besides the regions,
    // so the cancel falls while there is still much to pack.
    RecordingView view;
    view.cancelAtProgress = true;
    ArchivePanelController panel(&view);
    // The panel and its view are passed together, and both are used again below, so the second
    // build shows whether anything of the cancelled one stayed behind.
    const Build cancelled = build(definition(2, "Acme"), "Acme.zip", &panel, &view);
    EXPECT_EQ(cancelled.outcome, UploaderCreator::Outcome::Failed);
    ASSERT_EQ(cancelled.alerts.size(), 1u);
    EXPECT_NE(cancelled.alerts[0].find("Stop Creating Archive File"), std::string::npos)
        << cancelled.alerts[0];
    expectNothingLeft(cancelled.package);

    view.cancelAtProgress = false;
    // Alerts pile up in a view over its builds, so the first build's must go before the next one
    // is checked for having none.
    view.alerts.clear();
    // Nothing in the test resets the panel. The stop request must have been cleared by the
    // cancelled build's own ending, or the next build could be taken for a cancelled one.
    EXPECT_FALSE(panel.isStopped());
    const Build next = build(definition(2, "Acme"), "Acme.zip", &panel, &view);
    EXPECT_EQ(next.outcome, UploaderCreator::Outcome::Complete);
    EXPECT_TRUE(next.alerts.empty());
    EXPECT_EQ(shell("unzip -t " + quoted(next.package.string())).status, 0);
    // The zip's one item is the installer, filled without changing its length, so the full range
    // equals the template's size on disk and the last value must reach it.
    EXPECT_EQ(panel.indicatorMaximum(), static_cast<double>(fs::file_size(resources_.windowsInstaller)));
    EXPECT_EQ(panel.indicatorValue(), panel.indicatorMaximum());
}

// Sets two outcomes apart: an unknown platform gives NotBuilt with no alert, while a known
// platform without its template gives Failed with exactly one.
TEST_F(Builders, UnknownPlatformBuildsAndShowsNothing_MissingTemplatesAreRefused)
{
    const Build unknown = build(definition(7, "Acme"), "Acme.sit");
    EXPECT_EQ(unknown.outcome, UploaderCreator::Outcome::NotBuilt);
    EXPECT_TRUE(unknown.alerts.empty());
    expectNothingLeft(unknown.package);

    // Empties every template path. 0, 1 and 2 must each be refused, so the check for a missing
    // template has to hold on each platform's route.
    resources_ = {};
    for (int platform : {0, 1, 2}) {
        SCOPED_TRACE(platform);
        const Build refused = build(definition(platform, "Acme"), "Acme.pkg");
        EXPECT_EQ(refused.outcome, UploaderCreator::Outcome::Failed);
        ASSERT_EQ(refused.alerts.size(), 1u);
        EXPECT_EQ(refused.alerts[0].rfind(std::string(kBuildFailedMessage) +
                                          " / Cannot Create Uploader", 0), 0u);
        // This also clears the way for the next turn of the loop, which builds to the same
        // Acme.pkg.
        expectNothingLeft(refused.package);
    }
}

} // namespace
