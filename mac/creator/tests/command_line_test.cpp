// The Creator's command line: definitions loaded and checked, passwords encrypted, packages
// built for each platform, and the connection test and folder listing against pyftpdlib;
// in-process, and through the built program for its start-up.
#include "command_line.h"

#include "installer_regions.h"
#include "password_crypto.h"
#include "preference_keys.h"
#include "real_servers.h"
#include "settings_file.h"
#include "settings_secrets.h"
#include "settings_test_support.h"
#include "stuffit_archiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using namespace prefkey;

namespace {

// What one run produced, whether in-process or as a program. A status of -1 means that there was
// no regular exit.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The builders' templates for the in-process runs.
creator::BuilderResources builderTemplates;

// Runs the command line inside the test process, with strings in place of the three standard
// streams, so that output and messages can be checked apart. builderTemplates is read at the
// moment of the call; a test that builds packages must set it beforehand.
Outcome run(const std::vector<std::string>& arguments, const std::string& input = "")
{
    std::istringstream in(input);
    std::ostringstream out, err;
    Outcome result;
    result.status = creator::runCommandLine(arguments, in, out, err,
                                            {SENDALO_CREATOR_TEST_FILE, "", builderTemplates});
    result.out = out.str();
    result.err = err.str();
    return result;
}

std::string readAll(const fs::path& path)
{
    // Opened in binary mode so that the bytes are compared as they are. A file that cannot be
    // opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file and folder below `root`, with the contents of the files.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths are relative to the root, so a file reads like "incoming/kept.txt=the owner's
        // file" and a folder like "incoming". Comparing two such lists reveals files that were
        // added, removed or rewritten.
        std::string line = fs::relative(entry.path(), root).string();
        if (entry.is_regular_file())
            line += "=" + readAll(entry.path());
        entries.push_back(line);
    }
    // Directory iteration has no fixed order; without sorting, two lists of the same tree could
    // differ.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A definition that passes every check: a server, a destination path, an application name.
SettingsDictionary soundDefinition()
{
    // Host and ServerName name the same server, because two different ones are refused. The "0"
    // says that the user does not choose the destination, which makes the destination path a
    // required field.
    return {{kHost, "ftp.example.com"},
            {kServerName, "ftp.example.com"},
            {kPort, "21"},
            {kUserName, "owner"},
            {kUserPassword, Encrypt("secret", prefEncrKey)},
            {kUserSpecifyDestinationPath, "0"},
            {kDestinationPath, "/incoming"},
            {kApplicationName, "Acme Upload"}};
}

// Fixture for the in-process runs: writes definitions into a folder of its own and points the
// settings and state folders there.
class CommandLineTest : public ::testing::Test {
protected:
    // Stored settings and the log go to folders of the test, so that what the command line
    // writes there can be seen.
    void SetUp() override
    {
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (folder_.path() / "config").string());
        state_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (folder_.path() / "state").string());
    }
    // Writes a definition and returns its path for use as an argument. The default name is
    // overwritten by the next call, so a test that needs two definitions at once has to name the
    // second.
    std::string definition(const SettingsDictionary& items, const std::string& name = "def.plist")
    {
        const fs::path path = folder_.path() / name;
        EXPECT_TRUE(writeSettingsFile(path, items));
        return path.string();
    }
    fs::path path(const std::string& name) const { return folder_.path() / name; }
    // The user's stored Creator settings, as the windows keep them.
    fs::path storedCreatorSettings() const
    {
        return folder_.path() / "config" / "org.sendalo.SendaloCreator.plist";
    }

    TempFolder folder_;

private:
    // Declared after folder_ and therefore destroyed before it: the environment is restored while
    // the folder it pointed to still exists. They are pointers because SetUp creates them once the
    // folder's path is known.
    std::unique_ptr<ScopedEnv> config_, state_;
};

// ---- Definitions and their checks ----

const char* const kRemoved = "(removed)";

// One definition, described by how it departs from the sound one, and the result it must give.
struct DefinitionCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes; // kRemoved: the key left out
    int status;
    const char* message; // expected in standard error ("" for a passing definition)
};

TEST_F(CommandLineTest, DefinitionsAreCheckedAsTheWindowChecksThem)
{
    // An empty value and a missing key are different cases. With Host and ServerName both empty
    // the server is missing, but with one of them left out the other is enough. Messages are
    // matched in part, so several entries give just the words that identify the fault, such as
    // "Port" for 70000, which is above the highest port number of 65535.
    const std::vector<DefinitionCase> cases = {
        {"sound", {}, 0, ""},
        {"missing host", {{kHost, ""}, {kServerName, ""}}, 2,
         "tab 1 (Server), field Server Name: You must enter the server name."},
        {"only Host given", {{kServerName, kRemoved}}, 0, ""},
        {"only ServerName given", {{kHost, kRemoved}}, 0, ""},
        {"two servers", {{kServerName, "other.example.com"}}, 2,
         "names two servers"},
        {"missing destination path", {{kDestinationPath, ""}}, 2,
         "tab 1 (Server), field Destination Path: You must enter the destination path."},
        {"application name with /", {{kApplicationName, "Acme/Upload"}}, 2,
         "tab 2 (Uploader), field Application Name: The application name cannot name an "
         "application"},
        {"application name .exe for Windows", {{kOsType, "2"}, {kApplicationName, "a.exe"}}, 2,
         "tab 2 (Uploader), field Application Name: The application name cannot name a "
         "Windows program"},
        {"manual proxy without server", {{kProxyMode, "2"}}, 2,
         "tab 4 (Proxy), field Proxy Server Name: Proxy server name field is empty."},
        {"mail without address", {{kSendEmailNotification, "1"}}, 2,
         "tab 7 (E-mail), field To: Mail to field is empty."},
        {"unknown key", {{"Hots", "x"}}, 2, "unknown key \"Hots\""},
        {"plain password", {{kUserPassword, "secret"}}, 2,
         "\"User Password\" in"},
        {"port out of range", {{kPort, "70000"}}, 2, "Port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the sound definition, so that a failure can come only from the
        // changes listed for it.
        SettingsDictionary items = soundDefinition();
        for (const auto& [key, value] : c.changes) {
            if (value == kRemoved)
                items.erase(key);
            else
                items[key] = value;
        }
        // With no action named, the run does nothing but check the definition.
        const Outcome result = run({"--definition", definition(items)});
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0)
            EXPECT_EQ(result.out, "The definition passes the checks of every tab.\n");
        else
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(CommandLineTest, WrongUseAndUnreadableDefinitionsExit2)
{
    {
        // The stream is a temporary, so the file is written and closed at the end of the
        // statement, before a run reads it.
        std::ofstream(path("junk.plist")) << "not a property list";
    }
    // Used where the options themselves are wrong, so that the message cannot stem from the
    // definition.
    const std::string sound = definition(soundDefinition());
    // Covers files that are missing or unreadable, options that are unknown or lack a value, and
    // combinations that exclude each other. The folder "incoming" is refused because it does not
    // begin with a slash.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--definition", path("missing.plist").string()}, "does not exist"},
        {{"--definition", path("junk.plist").string()}, "is not a settings file"},
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"--test-connection"}, "--definition FILE is needed"},
        {{"--definition"}, "--definition needs a value"},
        {{"--definition", sound, "--build", "a", "--test-connection"}, "cannot be combined"},
        {{"--definition", sound, "--list-folders", "incoming"}, "from the server's root"},
        {{"--encrypt-password", "--definition", sound}, "takes no other option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Messages about wrong use belong on standard error; a script that reads standard output
        // must get nothing.
        EXPECT_EQ(result.out, "");
    }
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--list-folders PATH"), std::string::npos);
}

TEST_F(CommandLineTest, EncryptPasswordPrintsWhatDecryptsBack)
{
    // The input ends in a carriage return and a line feed, and neither may become part of the
    // password. The blank and the two-byte letter inside it have to stay.
    const Outcome result = run({"--encrypt-password"}, "p\xC3\xA4ss word\r\n");
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    // Removes the line feed that ends the printed line; the rest is exactly what goes into a
    // definition.
    const std::string encrypted = result.out.substr(0, result.out.size() - 1);
    EXPECT_NE(encrypted, "p\xC3\xA4ss word");
    EXPECT_EQ(Decrypt(encrypted, prefEncrKey), "p\xC3\xA4ss word");

    // A line without a password is refused, so no encrypted form of an empty password is printed.
    const Outcome empty = run({"--encrypt-password"}, "\n");
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.out, "");
}

// Runs a command for its verdict and discards its output. std::system returns a wait status, from
// which the exit code has to be extracted; -1 stands for a command that did not exit normally.
int shellStatus(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CommandLineTest, BuildWritesTheChosenPlatformsPackageAndExits0OnlyWhenItIsComplete)
{
    // The in-process runs have no application bundle around them in which to find the framework,
    // so its path is set here.
    StuffitArchiver::setFrameworkPath(SENDALO_STUFFIT_FRAMEWORK);
    // A Windows template: the installer's two unfilled regions inside other bytes.
    std::string installer = "MZ" + std::string(2048, '\x90');
    // append returns the string itself, so the 512 zero bytes follow each region and keep the two
    // apart. The string has the same name as the namespace, but before "::" only the namespace is
    // considered.
    for (const installer::Bytes& region :
         {installer::settingsTemplateRegion(), installer::iconTemplateRegion()})
        installer.append(region.begin(), region.end()) += std::string(512, '\0');
    std::ofstream(path("template.exe"), std::ios::binary) << installer;

    // One platform choice with what it must produce. Status 1 means that a sound request failed
    // while building, status 2 that the request itself was refused.
    struct Case {
        std::vector<std::string> platform; // the --platform option, if any
        bool templates;                    // the builders find their templates
        int status;
        const char* package;  // written (nullptr: nothing)
        const char* reader;   // the command that must accept it
        const char* message;  // in standard error
    } cases[] = {
        {{}, true, 0, "Acme.sit", "lsar -t", ""},
        {{"--platform", "windows"}, true, 0, "Acme.zip", "unzip -t", ""},
        {{"--platform=classic"}, true, 0, "Acme.sit", "lsar -t", ""},
        {{"--platform", "windows"}, false, 1, nullptr, nullptr, "Cannot Create Uploader"},
        {{"--platform", "beos"}, true, 2, nullptr, nullptr, "--platform takes mac"},
    };
    const std::string file = definition(soundDefinition());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform.empty() ? "definition's platform" : c.platform.back());
        // Cleared in every round, so that the case without templates does not inherit those of the
        // round before.
        builderTemplates = {};
        if (c.templates)
            builderTemplates = {SENDALO_APP_TEMPLATE, path("template.exe").string(),
                                SENDALO_CLASSIC_UPLOADER_BIN, SENDALO_CLASSIC_ARCHIVER_BIN};
        // The path is given without an extension. The platform supplies it: "Acme" becomes
        // "Acme.sit" for the Mac platforms and "Acme.zip" for Windows.
        std::vector<std::string> arguments = {"--definition", file, "--build", path("Acme").string()};
        // The first case adds nothing here, so the platform comes from the definition.
        arguments.insert(arguments.end(), c.platform.begin(), c.platform.end());
        const Outcome result = run(arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        // For the passing cases the expected message is empty, which is found in any text, so this
        // line tests the failing ones.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        if (c.package) {
            EXPECT_NE(result.out.find("Packing: 100%"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("is complete."), std::string::npos) << result.out;
            // An independent reader has to accept the archive; a file that merely exists would not
            // be enough.
            EXPECT_EQ(shellStatus(std::string(c.reader) + " '" + path(c.package).string() + "'"), 0);
            // Removed before the check below, which can then be the same for each case: whatever
            // it still finds was left behind by mistake.
            fs::remove(path(c.package));
        }
        for (const char* left : {"Acme.sit", "Acme.zip", "Acme.sit.part", "Acme.zip.part"})
            EXPECT_FALSE(fs::exists(path(left))) << left;
    }
    // The templates are global to these tests, so they are reset for the tests that run later in
    // the same process.
    builderTemplates = {};

    // A definition that fails a check never reaches the build.
    SettingsDictionary broken = soundDefinition();
    // An empty application name fails the check of the second tab, and the exit status is that of
    // a faulty definition, not of a failed build.
    broken[kApplicationName] = "";
    const Outcome refused =
        run({"--definition", definition(broken, "broken.plist"), "--build", path("B").string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("tab 2 (Uploader)"), std::string::npos) << refused.err;
}

// ---- Against pyftpdlib ----

class CommandLineServerTest : public CommandLineTest {
protected:
    // The skip comes first and returns at once, so neither the environment is changed nor a server
    // started when the FTP server cannot run.
    void SetUp() override
    {
        if (auto why = PyFtpdServer::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        CommandLineTest::SetUp();
        ftp_ = std::make_unique<PyFtpdServer>();
    }
    // Names the running server by Host alone, without ServerName, which the checks accept. The
    // password must already be encrypted; the destination can be changed by tests that need a
    // wrong or empty one.
    SettingsDictionary serverDefinition(const std::string& encryptedPassword,
                                        const std::string& destination = "/incoming")
    {
        return {{kHost, "127.0.0.1"},
                {kPort, std::to_string(ftp_->port())},
                {kUserName, ftp_->user()},
                {kUserPassword, encryptedPassword},
                {kUserSpecifyDestinationPath, "0"},
                {kDestinationPath, destination},
                {kApplicationName, "Acme Upload"}};
    }
    // A pointer, so that the server starts in SetUp and not with the construction of the fixture,
    // which happens for skipped tests too.
    std::unique_ptr<PyFtpdServer> ftp_;
};

TEST_F(CommandLineServerTest, TestConnectionWithAnEncryptedPasswordLeavesTheFolderAsItWas)
{
    // The definition's destination has to exist on the server, or the connection test would fail
    // for that reason.
    fs::create_directories(fs::path(ftp_->root()) / "incoming");
    {
        // A file that was there before shows that the test upload leaves existing contents alone.
        std::ofstream(fs::path(ftp_->root()) / "incoming" / "kept.txt") << "the owner's file";
    }
    // Stored settings that differ from the definition in the application name, so an accidental
    // save of the definition would be visible.
    const std::string stored = settingsFileText({{kApplicationName, "Stored Name"}});
    {
        fs::create_directories(storedCreatorSettings().parent_path());
        std::ofstream(storedCreatorSettings()) << stored;
    }
    // Taken after the server's folder has been prepared; what is in it now must be there unchanged
    // after the run.
    const auto before = tree(ftp_->root());

    // The password goes through the command line's own encryption instead of a direct call, so
    // this also shows that its output can be used in a definition as printed.
    const Outcome encrypted = run({"--encrypt-password"}, ftp_->password() + "\n");
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    const std::string password = encrypted.out.substr(0, encrypted.out.size() - 1);
    const Outcome result =
        run({"--definition", definition(serverDefinition(password)), "--test-connection"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Sendalo Creator was able to connect to the FTP server and upload a "
                          "test file successfully.\n");
    // The connection test uploads a file, so equal trees mean that it has also been deleted again.
    EXPECT_EQ(tree(ftp_->root()), before);
    // The definition was this run's only: the user's stored settings are as they were.
    EXPECT_EQ(readAll(storedCreatorSettings()), stored);
}

TEST_F(CommandLineServerTest, FailedTestsPrintTheSheetsMessageAndExit1)
{
    // Present so that the first case can fail by its password alone. The second names a folder
    // that was not created.
    fs::create_directories(fs::path(ftp_->root()) / "incoming");
    const struct {
        const char* name;
        SettingsDictionary items;
        std::vector<const char*> messages;
    } cases[] = {
        {"wrong password",
         serverDefinition(Encrypt("not-the-password", prefEncrKey)),
         {"Transfer failed: You have entered an invalid username or password.\n",
          "Please check that CAPS-LOCK is not on, and try again.\n"}},
        {"missing destination",
         serverDefinition(Encrypt(ftp_->password(), prefEncrKey), "/nowhere"),
         {"Could not find the specified path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = tree(ftp_->root());
        const Outcome result = run({"--definition", definition(c.items), "--test-connection"});
        // Both definitions pass the checks, so the failure is the server's answer and gives 1
        // instead of 2.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        for (const char* message : c.messages)
            EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        // A failed test must leave nothing on the server either.
        EXPECT_EQ(tree(ftp_->root()), before);
    }
}

TEST_F(CommandLineServerTest, ListFoldersPrintsTheTreeBelowThePath)
{
    const fs::path root = ftp_->root();
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directories(root / "a" / "other");
    fs::create_directories(root / "x" / "y");
    {
        // Placed beside the folders "b" and "other" to show that files are left out of the
        // listing.
        std::ofstream(root / "a" / "file.txt") << "a file, not a folder";
    }
    // Browse needs no destination path: the definition leaves it to the user.
    SettingsDictionary items = serverDefinition(Encrypt(ftp_->password(), prefEncrKey), "");
    // With "1" the choice is left to the user, and the empty destination passes the checks.
    items[kUserSpecifyDestinationPath] = "1";
    const std::string file = definition(items);

    const Outcome all = run({"--definition", file, "--list-folders", "/"});
    EXPECT_EQ(all.status, 0) << all.err;
    // The starting folder is printed as given, and each level below it is indented by two more
    // blanks. A folder's contents follow it directly, so "x" comes after everything below "a".
    EXPECT_EQ(all.out, "/\n"
                       "  a\n"
                       "    b\n"
                       "      c\n"
                       "    other\n"
                       "  x\n"
                       "    y\n");

    const Outcome below = run({"--definition", file, "--list-folders", "/a"});
    EXPECT_EQ(below.status, 0) << below.err;
    // The depth is counted from the requested folder, not from the server's root: "b" stands at
    // four blanks in the listing above but at two here.
    EXPECT_EQ(below.out, "/a\n"
                         "  b\n"
                         "    c\n"
                         "  other\n");

    // A chain deeper than the listing goes (as a server's looping links would make) is cut
    // and said.
    fs::path deep = root / "deep";
    // Makes 34 nested folders, two more than are listed. They are created only now, so that the
    // listing of the root above stays short.
    for (int level = 1; level <= 34; ++level)
        deep /= "d" + std::to_string(level);
    fs::create_directories(deep);
    const Outcome cut = run({"--definition", file, "--list-folders", "/deep"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    std::string expected = "/deep\n";
    // Level n is indented by 2n blanks, so the last line printed is "d32" after 64 of them. "d33"
    // and "d34" must not appear.
    for (int level = 1; level <= 32; ++level)
        expected += std::string(2 * level, ' ') + "d" + std::to_string(level) + "\n";
    EXPECT_EQ(cut.out, expected);
    // The cut is reported on standard error while the status stays 0, so the listing on standard
    // output holds nothing but folders.
    EXPECT_NE(cut.err.find("folders deeper than 32 levels below /deep are not listed"),
              std::string::npos)
        << cut.err;

    const Outcome missing = run({"--definition", file, "--list-folders", "/nowhere"});
    // The path is well formed but not on the server, which makes this a failure of the request and
    // not wrong use.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("The upload path is incorrect"), std::string::npos) << missing.err;

    SettingsDictionary wrong = items;
    wrong[kUserPassword] = Encrypt("not-the-password", prefEncrKey);
    // The second definition gets a file name of its own and leaves the first one as it is.
    const Outcome refused =
        run({"--definition", definition(wrong, "wrong.plist"), "--list-folders", "/"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Transfer failed: You have entered an invalid username or "
                               "password."),
              std::string::npos)
        << refused.err;
}

// ---- The built program ----

Outcome runProgram(const std::vector<std::string>& arguments, const fs::path& folder)
{
    // Arguments are put in single quotes for the shell, which protects blanks but means that an
    // argument must not contain a single quote itself.
    std::string command = "'" + std::string(SENDALO_CREATOR_EXECUTABLE) + "'";
    for (const auto& argument : arguments)
        command += " '" + argument + "'";
    // Standard input is empty, so the program cannot wait for typing. Both outputs go to fixed
    // file names in the folder and are overwritten by the next run, which is why they are read
    // before returning.
    command += " </dev/null >'" + (folder / "out").string() + "' 2>'" + (folder / "err").string() + "'";
    const int status = std::system(command.c_str());
    Outcome result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readAll(folder / "out");
    result.err = readAll(folder / "err");
    return result;
}

TEST_F(CommandLineServerTest, TheProgramRunsTheCommandLineWithItsOwnTestFile)
{
    // The same destination as in the in-process test, but here the program must find its test file
    // by itself.
    fs::create_directories(fs::path(ftp_->root()) / "incoming");
    const std::string file =
        definition(serverDefinition(Encrypt(ftp_->password(), prefEncrKey)));
    const Outcome result = runProgram({"--definition", file, "--test-connection"}, folder_.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("upload a test file successfully"), std::string::npos);

    // The program builds with the templates and the engine of its own bundle.
    const Outcome built = runProgram({"--definition", file, "--build", path("Pkg").string()}, folder_.path());
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(shellStatus("lsar -t '" + path("Pkg.sit").string() + "'"), 0);

    // ServerName is absent from this definition, so emptying Host leaves it without a server.
    SettingsDictionary broken = serverDefinition("");
    broken[kHost] = "";
    const Outcome refused =
        runProgram({"--definition", definition(broken, "broken.plist")}, folder_.path());
    EXPECT_EQ(refused.status, 2);
    // Messages go to the terminal, not into the Creator's log.
    EXPECT_NE(refused.err.find("You must enter the server name."), std::string::npos)
        << refused.err;
    // The child process inherits the state folder set in SetUp, so a log written by one of the
    // three runs would have created it.
    EXPECT_FALSE(fs::exists(folder_.path() / "state"));
}

} // namespace
