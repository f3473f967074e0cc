#include "command_line.h"

#include "bundle.h"
#include "creator_questions.h"
#include "archive_panel_controller.h"
#include "custom_alert_controller.h"
#include "new_uploader_controller.h"
#include "notification_center.h"
#include "password_crypto.h"
#include "preferences.h"
#include "remote_folder_data_source.h"
#include "settings_file.h"
#include "settings_secrets.h"
#include "stuffit_archiver.h"
#include "uploader_creator.h"

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace creator {

namespace {

// parse() does not read this text, so an added or changed option has to be edited in both places.
const char kHelp[] =
    "Usage: \"Sendalo Creator\" --definition FILE.plist [--platform mac|classic|windows]\n"
    "                         [--build PACKAGE | --test-connection | --list-folders PATH]\n"
    "       \"Sendalo Creator\" --encrypt-password\n"
    "\n"
    "Without options the Creator opens its windows.\n"
    "\n"
    "Options:\n"
    "  --definition FILE      load the uploader definition FILE, a settings file with the\n"
    "                         Creator's keys (passwords in their encrypted form), for this\n"
    "                         run only, and check it tab by tab as the window does\n"
    "  --build PACKAGE        build the uploader package PACKAGE from the definition\n"
    "                         (\".sit\" or, for Windows, \".zip\" is added when missing)\n"
    "  --platform NAME        the package's platform (mac, classic or windows) instead of\n"
    "                         the definition's \"OS Type\"\n"
    "  --test-connection      log in to the definition's server, upload the test file\n"
    "                         \"vorlintu.tst\" into its destination path and delete it\n"
    "  --list-folders PATH    print the server's folders below PATH as an indented tree\n"
    "  --encrypt-password     read a password on standard input and print its encrypted\n"
    "                         form, for writing a definition by hand\n"
    "  --help                 show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the build, the connection or the test failed,\n"
    "2 for wrong use, a definition that cannot be read or a check that fails.\n";

// The deepest folder level --list-folders descends to below PATH: a server whose links
// make a folder its own descendant must not keep it listing for ever.
constexpr int kMaxListDepth = 32;

// How long a connection or test may take before the command line gives up, as Cancel on
// the connection sheet would.
constexpr auto kConnectionLimit = std::chrono::minutes(5);

// What to do once the definition has passed its checks; None stops after the checks and only
// reports that they passed.
enum class Action { None, Build, TestConnection, ListFolders };

// The defaults mean "not given". The optionals let parse() tell an option that was left out from
// one that was given, which is how it refuses a second --definition or --platform.
struct Options {
    bool help = false;
    bool encryptPassword = false;
    std::optional<std::string> definition;
    std::optional<int> platform; // --platform, over "OS Type"
    Action action = Action::None;
    // Empty for None and TestConnection. For Build and ListFolders it is never empty, because
    // parse() refuses empty values.
    std::string actionValue; // the package or the path
};

// The tab's title for error messages; a number outside the known tabs gives "?" so that the
// message can still be printed.
const char* tabName(int tab)
{
    switch (tab) {
    case ServerTab: return "Server";
    case UploaderTab: return "Uploader";
    case FtpTab: return "FTP Settings";
    case ProxyTab: return "Proxy";
    case CompressionTab: return "Compression";
    case CommentsTab: return "Comments";
    case EmailTab: return "E-mail";
    default: return "?";
    }
}

// The field's label on its tab.
const char* fieldName(Field field)
{
    // There is no default label, so a compiler with switch warnings on can point out a newly added
    // Field that has no name here. None falls out of the switch and gives the empty string.
    switch (field) {
    case Field::HostName: return "Server Name";
    case Field::Port: return "Port";
    case Field::UserName: return "User Name";
    case Field::UserPassword: return "Password";
    case Field::DestinationPath: return "Destination Path";
    case Field::ApplicationName: return "Application Name";
    case Field::AdminPassword: return "Admin Password";
    case Field::ProxyServerName: return "Proxy Server Name";
    case Field::ProxyServerPort: return "Proxy Server Port";
    case Field::ProxyLogin: return "Proxy Login";
    case Field::ProxyPassword: return "Proxy Password";
    case Field::To: return "To";
    case Field::From: return "From";
    case Field::Subject: return "Subject";
    case Field::MessageBody: return "Message Body";
    case Field::None: break;
    }
    return "";
}

// Parses the arguments; an error message, or nothing.
std::optional<std::string> parse(const std::vector<std::string>& args, Options* options)
{
    // Records the one action of the run. Any second action is refused, also the same one repeated,
    // because Options has room for a single action and its value.
    auto setAction = [options](Action action, std::string value) -> std::optional<std::string> {
        if (options->action != Action::None)
            return "--build, --test-connection and --list-folders cannot be combined";
        options->action = action;
        options->actionValue = std::move(value);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--name VALUE" or "--name=VALUE".
        auto value = [&](const char* name, std::string* out) -> std::optional<std::string> {
            // The "=" belongs to the prefix, so "--platform=mac" is cut after 11 characters and
            // leaves "mac", while a longer option name that merely starts the same way does not
            // match.
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                *out = arg.substr(prefix.size());
            } else if (i + 1 < args.size()) {
                *out = args[++i];
            } else {
                return std::string(name) + " needs a value";
            }
            // Covers "--build=" as well as an empty separate argument. Later code counts on this:
            // the path check below calls front() on the value, which is undefined for an empty
            // string.
            if (out->empty())
                return std::string(name) + " needs a value";
            return std::nullopt;
        };
        // Tells whether this argument is the named option in either spelling; rfind with start
        // position 0 can only match at the beginning, so it serves as a "starts with" test.
        auto is = [&arg](const char* name) {
            return arg == name || arg.rfind(std::string(name) + "=", 0) == 0;
        };
        // Fresh for each argument: a branch leaves its message here and the test at the end of the
        // loop body returns it, so the first error ends the parsing.
        std::optional<std::string> error;
        std::string text;
        if (arg == "--help") {
            options->help = true;
        } else if (arg == "--encrypt-password") {
            options->encryptPassword = true;
        } else if (arg == "--test-connection") {
            error = setAction(Action::TestConnection, "");
        } else if (is("--definition")) {
            if (options->definition)
                return std::string("--definition is given twice");
            error = value("--definition", &text);
            options->definition = text;
        } else if (is("--build")) {
            // The value is fetched first and the action set only when that worked, so a missing
            // value is reported ahead of a clash between two actions.
            if (!(error = value("--build", &text)))
                error = setAction(Action::Build, text);
        } else if (is("--platform")) {
            if (options->platform)
                return std::string("--platform is given twice");
            if (!(error = value("--platform", &text))) {
                // The names are matched exactly, so "Mac" is refused. The number chosen here is
                // passed unchanged to the record's setPlatform.
                if (text == "mac")
                    options->platform = 0;
                else if (text == "classic")
                    options->platform = 1;
                else if (text == "windows")
                    options->platform = 2;
                else
                    return "--platform takes mac, classic or windows, not \"" + text + "\"";
            }
        } else if (is("--list-folders")) {
            if (!(error = value("--list-folders", &text)))
                error = setAction(Action::ListFolders, text);
        } else {
            return "unknown option \"" + arg + "\"";
        }
        if (error)
            return error;
    }
    // Tested after the loop, so "--help" excuses a missing definition but not a bad argument:
    // "--help --bogus" is still an error.
    if (options->help)
        return std::nullopt;
    // Has to come before the test for a definition, since encrypting a password works without one.
    if (options->encryptPassword) {
        if (options->definition || options->action != Action::None)
            return std::string("--encrypt-password takes no other option");
        return std::nullopt;
    }
    if (!options->definition)
        return std::string("--definition FILE is needed");
    // Only an absolute path is taken: "/pub" passes and "pub" does not.
    if (options->action == Action::ListFolders && options->actionValue.front() != '/')
        return std::string("--list-folders needs a path from the server's root (\"/...\")");
    return std::nullopt;
}

// One line from standard input, without its line end; asked for without echo on a
// terminal.
std::string readPassword(std::istream& in, std::ostream& err, bool terminalInput)
{
    std::string line;
#ifndef _WIN32
    // The terminal's settings are saved so that they can be put back after the read. When they
    // cannot be fetched, quiet stays false and the line is read with no prompt and no change to
    // the terminal.
    termios saved{};
    const bool quiet = terminalInput && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        // Clears the echo bit alone and leaves the other modes as they were. TCSAFLUSH also drops
        // input typed before the switch, so such characters do not end up in the password.
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
        // The prompt goes to the error stream, which leaves standard output with nothing but the
        // encrypted value when it is redirected to a file.
        err << "Password: " << std::flush;
    }
    std::getline(in, line);
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the line break is written here to keep later
        // output off the prompt's line.
        err << '\n';
    }
#else
    (void)err;
    (void)terminalInput;
    std::getline(in, line);
#endif
    // getline removes only the "\n"; input with Windows line ends would leave "abc\r", and the
    // "\r" would be encrypted as part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Prints the form that loadDefinition() accepts for password keys: both use prefEncrKey, so
// changing the key on one side alone would make printed values unusable in a definition.
int encryptPassword(std::istream& in, std::ostream& out, std::ostream& err, bool terminalInput)
{
    const std::string password = readPassword(in, err, terminalInput);
    if (password.empty()) {
        // An empty password is written as an empty value, not encrypted.
        err << "Sendalo Creator: no password on standard input\n";
        return kExitUsage;
    }
    const std::string encrypted = Encrypt(password, prefEncrKey);
    if (encrypted.empty()) {
        err << "Sendalo Creator: the password could not be encrypted\n";
        return kExitFailed;
    }
    out << encrypted << '\n';
    return kExitSuccess;
}

// The definition file over the Creator's defaults; a message when it cannot be used.
std::optional<std::string> loadDefinition(const std::string& file, XCreatorPreferences* record)
{
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // existing and gives the same message.
    std::error_code error;
    if (!fs::exists(file, error))
        return "the definition \"" + file + "\" does not exist";
    const std::optional<SettingsDictionary> definition = readSettingsFile(file);
    if (!definition)
        return "the definition \"" + file + "\" is not a settings file";
    // The record's present items serve twice: they supply the value of every key the definition
    // leaves out, and their keys are the list of known names. Nothing is written to the record
    // until the end.
    SettingsDictionary items = record->preferencesItems();
    for (const auto& [key, value] : *definition) {
        // A key the Creator does not know is a typing error: it would be left out silently.
        if (!items.count(key))
            return "the definition \"" + file + "\" has the unknown key \"" + key + "\"";
        // An empty stored password is allowed and means that none is set. For any other value an
        // empty result from Decrypt is taken as failure, which fits --encrypt-password refusing to
        // encrypt an empty password.
        if (isStoredPasswordKey(key) && !value.empty() && Decrypt(value, prefEncrKey).empty())
            return "the value of \"" + key + "\" in \"" + file +
                   "\" is not an encrypted password (--encrypt-password makes one)";
        items[key] = value;
    }
    // The window writes the server's name under both keys; the checks read "ServerName",
    // the connection "Host". A definition written by hand may give one of them.
    const bool hasHost = definition->count("Host") != 0;
    const bool hasServerName = definition->count("ServerName") != 0;
    // With only "Host" set to "alpha", "ServerName" becomes "alpha" too, and the other way round.
    // The last branch is reached when both or neither were given, and then the two values must be
    // equal.
    if (hasHost && !hasServerName)
        items["ServerName"] = items["Host"];
    else if (hasServerName && !hasHost)
        items["Host"] = items["ServerName"];
    else if (items["Host"] != items["ServerName"])
        return "the definition \"" + file + "\" names two servers (\"Host\" and \"ServerName\")";
    // Checked on the merged items rather than on the file alone, so defaults and the copied server
    // name are judged together with the definition's own values.
    const std::string problem = settingsProblem(items);
    if (!problem.empty())
        return "the definition \"" + file + "\": " + problem;
    // The only change to the record, made after every check, so a refused definition leaves it as
    // it was.
    record->setPreferencesItems(items);
    return std::nullopt;
}

// The definition window's questions have no one to answer them here: each is refused and
// said, so nothing goes on behind the owner's back.
class CommandLineQuestions : public CreatorQuestions {
public:
    explicit CommandLineQuestions(std::ostream& err) : err_(err) {}
    bool askOKCancel(const std::string& message, const std::string&) override
    {
        err_ << message << '\n';
        return false;
    }
    void showInvalidValue(const std::string& message, const std::string& information) override
    {
        err_ << message << ' ' << information << '\n';
    }
    void showWarning(const std::string& message) override { err_ << message << '\n'; }
    std::optional<std::string> askSaveName(const std::string&) override { return std::nullopt; }
    bool askReplace(const std::string& message) override
    {
        err_ << message << '\n';
        return false;
    }

private:
    std::ostream& err_;
};

// The browser's sheets as text: the alerts are kept to be printed when the step is over.
class CommandLineSheets : public RemoteFolderSheets {
public:
    explicit CommandLineSheets(std::ostream& err) : err_(err) {}
    int runAlertSheet(CustomAlertController& alert) override
    {
        // The alert is stored and the call returns at once, so the browser logic carries on
        // without waiting for a button.
        alerts.push_back({alert.messageText(), alert.informationText()});
        return alertcode::Stop;
    }
    void showConnectionSheet(const std::string& connectTo) override
    {
        err_ << "Connecting to " << connectTo << " ...\n" << std::flush;
    }
    void closeConnectionSheet() override {}
    void showBrowseSheet(const std::string& path) override
    {
        browsing = true;
        browsePath = path;
    }
    void closeBrowseSheet() override { browsing = false; }
    void setPathField(const std::string&) override {}
    void reloadBrowser(int) override {}
    void setDestinationPathField(const std::string&) override {}

    // In the order they were raised: testConnection() judges by the last one, listFolders() prints
    // them all.
    std::vector<RemoteFolderMessage> alerts;
    bool browsing = false;
    // The path handed over when the browser opened; listFolders() prints it as the root of the
    // tree.
    std::string browsePath;

private:
    std::ostream& err_;
};

// Message and detail on separate lines; an empty detail adds no blank line.
void print(std::ostream& stream, const RemoteFolderMessage& message)
{
    stream << message.message << '\n';
    if (!message.informativeText.empty())
        stream << message.informativeText << '\n';
}

// Runs the connection sheet's step; false when it did not end in time (then cancelled).
bool runConnection(RemoteFolderDataSource& source)
{
    source.startConnection();
    // Keeps the run loop turning until the source leaves the Connecting state or the limit passes.
    // Ending in time does not mean success, so callers still have to look at the state or at the
    // alerts.
    const bool ended = RunLoop::current().runUntil(
        [&source] { return source.state() != RemoteFolderDataSource::State::Connecting; },
        kConnectionLimit);
    if (!ended)
        source.cancelConnection();
    return ended;
}

// Success is recognised by the text of the last alert, so the text compared against must come from
// remoteFolderMessageFor(), as it does here.
int testConnection(XCreatorPreferences& record, const CommandLineResources& resources,
                   std::ostream& out, std::ostream& err)
{
    std::error_code error;
    // Tested before any connection is made, so a missing file is reported without contacting the
    // server.
    if (resources.testFilePath.empty() || !fs::is_regular_file(resources.testFilePath, error)) {
        err << "Sendalo Creator: the test file vorlintu.tst is missing from the Creator's "
               "resources\n";
        return kExitFailed;
    }
    // Declared before the source, and so destroyed after it: the source calls the sheets while it
    // runs and must not outlive them.
    CommandLineSheets sheets(err);
    auto source = RemoteFolderDataSource::create(record, sheets, resources.testFilePath);
    source->setIsSendFile(true);
    source->setStepDelay(std::chrono::milliseconds(0));
    // A timeout is reported with the message for a server that cannot be reached; alerts collected
    // up to then are not printed.
    if (!runConnection(*source)) {
        print(err, remoteFolderMessageFor("Cannot Connect To Server", record.getHostName()));
        return kExitFailed;
    }
    const RemoteFolderMessage completed = remoteFolderMessageFor("Upload Is Completed", "");
    // Guards the back() call below, which is undefined on an empty vector.
    if (sheets.alerts.empty()) {
        err << "Sendalo Creator: the connection test ended without a result\n";
        return kExitFailed;
    }
    const RemoteFolderMessage& result = sheets.alerts.back();
    if (result.message == completed.message) {
        print(out, result);
        return kExitSuccess;
    }
    print(err, result);
    return kExitFailed;
}

// Prints the folders of the node selected in `column` (those shown in column + 1), each
// followed by its own, listing them from the server as a click on them does.
void printFolders(RemoteFolderDataSource& source, int column, int depth, std::ostream& out,
                  bool* cut)
{
    // The depth counts from 0 for the folders directly below PATH, so levels 0 to 31 are printed
    // and the children of level 31 are cut. A folder at the limit without subfolders has no rows
    // and does not set the flag.
    const int rows = source.numberOfRowsInColumn(column + 1);
    if (rows > 0 && depth >= kMaxListDepth) {
        *cut = true;
        return;
    }
    // Names are collected before the first click, because clicks change what the browser shows.
    // Each keeps its original row: with "pub" in row 0 and "docs" in row 1, "docs" is printed
    // first but row 1 is clicked.
    std::vector<std::pair<std::string, int>> folders;
    for (int row = 0; row < rows; ++row)
        folders.emplace_back(source.titleOfCell(row, column + 1), row);
    std::sort(folders.begin(), folders.end());
    for (const auto& [name, row] : folders) {
        // Two spaces a level, starting with two, so that the first level already stands indented
        // below the path line.
        out << std::string(2 * static_cast<std::size_t>(depth + 1), ' ') << name << '\n';
        // The click selects the folder, and the recursion then reads the next column straight
        // away, so the click has to have filled that column by the time it returns.
        source.browserSingleClick(row, column + 1);
        printFolders(source, column + 1, depth + 1, out, cut);
    }
}

// The tree is printed only when the source reached Browsing without raising an alert; any alert
// means that the listing would not be of the path asked for.
int listFolders(XCreatorPreferences& record, const std::string& path, std::ostream& out,
                std::ostream& err)
{
    record.setPath(path); // this run's record only
    CommandLineSheets sheets(err);
    auto source = RemoteFolderDataSource::create(record, sheets, std::string());
    source->setIsSendFile(false);
    source->setStepDelay(std::chrono::milliseconds(0));
    if (!runConnection(*source)) {
        print(err, remoteFolderMessageFor("Cannot Connect To Server", record.getHostName()));
        return kExitFailed;
    }
    // The connection ended but no browser opened; the collected alerts are the only explanation,
    // so all of them are printed.
    if (source->state() != RemoteFolderDataSource::State::Browsing) {
        for (const auto& alert : sheets.alerts)
            print(err, alert);
        return kExitFailed;
    }
    if (!sheets.alerts.empty()) {
        // The window then browses from the user's login folder; here PATH was asked for.
        for (const auto& alert : sheets.alerts)
            print(err, alert);
        source->dontApplySelectedPath();
        return kExitFailed;
    }
    // The browser shows PATH selected in the last column that has a selection.
    int column = 0;
    // With selections in columns 1 and 2 and none in column 3, this stops at 2, and printFolders()
    // then starts with the folders in column 3.
    while (source->selectedRowInColumn(column + 1) >= 0)
        ++column;
    out << sheets.browsePath << '\n';
    bool cut = false;
    printFolders(*source, column, 0, out, &cut);
    source->dontApplySelectedPath();
    // Said on the error stream and without changing the exit status: the part that was printed is
    // still a valid listing.
    if (cut)
        err << "Sendalo Creator: folders deeper than " << kMaxListDepth
            << " levels below " << path << " are not listed\n";
    return kExitSuccess;
}

// The build progress panel as text: the bar's progress in tenths, the alert on standard
// error.
class CommandLineProgress : public ArchivePanelView {
public:
    CommandLineProgress(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    void setIndicatorRange(double, double maximum) override { maximum_ = maximum; }
    void setIndicatorValue(double value) override
    {
        // Until a positive range is set there is nothing to divide by, so earlier values are
        // ignored.
        if (maximum_ <= 0)
            return;
        // A value of 37 out of 150 gives 2.46, cut to 2 and printed as 20%. min() keeps a value
        // beyond the maximum at 100%.
        const int tenth = static_cast<int>(std::min(value / maximum_, 1.0) * 10);
        // Prints a line only when a higher tenth is reached, so many small steps do not flood the
        // output. Since shown_ starts at 0, "0%" is not printed, and a jump from 20% to 50% gives
        // one line.
        if (tenth <= shown_)
            return;
        shown_ = tenth;
        out_ << "Packing: " << tenth * 10 << "%\n" << std::flush;
    }
    void showBuildFailure(const std::string& message, const std::string& information) override
    {
        err_ << "Sendalo Creator: " << message << " (" << information << ")\n";
    }
    void buildDidEnd() override {}

private:
    std::ostream& out_;
    std::ostream& err_;
    double maximum_ = 0;
    int shown_ = 0;
};

int buildPackage(const XCreatorPreferences& record, const std::string& package,
                 const BuilderResources& builders, std::ostream& out, std::ostream& err)
{
    out << "Building \"" << package << "\".\n" << std::flush;
    CommandLineProgress progress(out, err);
    ArchivePanelController panel(&progress);
    panel.setArchiveFilePath(package);
    panel.showArchivingPanel();
    // Starts as Failed, so a run that ends without storing an outcome counts as a failure.
    UploaderCreator::Outcome outcome = UploaderCreator::Outcome::Failed;
    panel.startArchiving([&](ArchivePanelController& p) {
        outcome = UploaderCreator::createUploaderFile(p, record, builders);
    });
    // The callback writes to outcome and uses other locals by reference, so the wait must come
    // before the switch reads the result and before this function returns.
    panel.waitUntilEnded();
    switch (outcome) {
    case UploaderCreator::Outcome::Complete:
        out << "The package \"" << package << "\" is complete.\n";
        return kExitSuccess;
    case UploaderCreator::Outcome::NotBuilt:
        err << "Sendalo Creator: \"OS Type\" " << record.getPlatform()
            << " names no platform; nothing was built\n";
        return kExitFailed;
    // Prints nothing here, since the progress view's showBuildFailure() is the place where failure
    // text is written.
    case UploaderCreator::Outcome::Failed:
        break;
    }
    return kExitFailed;
}

} // namespace

bool wantsCommandLine(int argc, char** argv)
{
    // Starts at 1 to skip the program name. One dash is not enough, so an argument such as
    // "-psn_0_1234", which macOS can pass to a launched application, still opens the windows.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--", 0) == 0)
            return true;
    return false;
}

int runCommandLine(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const Bundle& bundle = Bundle::mainBundle();
    CommandLineResources resources{bundle.pathForResource("vorlintu", "tst"),
                                   bundle.pathForResource("sendalo", "icns"),
                                   BuilderResources::fromBundle(bundle)};
    // Mac OS X packages are written with the Creator's own copy of the engine.
    if (!bundle.privateFrameworksPath().empty())
        StuffitArchiver::setFrameworkPath(bundle.privateFrameworksPath() + "/StuffIt.framework");
#ifndef _WIN32
    // Decides whether readPassword() prompts and turns echo off; with piped input it reads the
    // line silently.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
#else
    const bool terminal = false;
#endif
    return runCommandLine(arguments, std::cin, std::cout, std::cerr, resources, terminal);
}

int runCommandLine(const std::vector<std::string>& arguments, std::istream& in,
                   std::ostream& out, std::ostream& err, const CommandLineResources& resources,
                   bool terminalInput)
{
    Options options;
    if (auto error = parse(arguments, &options)) {
        err << "Sendalo Creator: " << *error << "\n(--help lists the options)\n";
        return kExitUsage;
    }
    if (options.help) {
        out << kHelp;
        return kExitSuccess;
    }
    if (options.encryptPassword)
        return encryptPassword(in, out, err, terminalInput);

    // A record of this run only: no preference domain, so nothing is ever saved over the
    // user's Creator settings.
    XCreatorPreferences record("");
    if (auto error = loadDefinition(*options.definition, &record)) {
        err << "Sendalo Creator: " << *error << '\n';
        return kExitUsage;
    }
    // Applied after the definition, so that it wins over "OS Type", and before the controller is
    // made, so that the controller finds the override already in the record.
    if (options.platform)
        record.setPlatform(*options.platform);

    // The window's checks: Test and Browse check the Server tab (Browse without the
    // destination path, which it is there to find); Create checks every tab.
    CommandLineQuestions questions(err);
    NewUploaderController controller(record, questions, resources.defaultIconPath);
    // The window asks for the password again each time; the definition carries it.
    controller.form().userPassword.text = record.getUserPassword();
    // The tab checks throw their error while firstFailure() returns it; both end up here, so one
    // message format serves all actions.
    std::optional<FieldValueError> failure;
    try {
        if (options.action == Action::TestConnection)
            controller._validateFieldsOfTabView(ServerTab, true);
        else if (options.action == Action::ListFolders)
            controller._validateFieldsOfTabView(ServerTab, false);
        else
            failure = controller.firstFailure();
    } catch (const FieldValueError& error) {
        failure = error;
    }
    if (failure) {
        err << "Sendalo Creator: tab " << failure->tab << " (" << tabName(failure->tab)
            << "), field " << fieldName(failure->control) << ": " << failure->reason << '\n';
        return kExitUsage;
    }

    // The form into the record as the window hands it to the builder and the browser. The
    // record has no preference domain, so the save that ends this is refused by design.
    controller._updatePreferences();

    switch (options.action) {
    case Action::None:
        out << "The definition passes the checks of every tab.\n";
        return kExitSuccess;
    case Action::Build: {
        // The existence test below needs this final name: with an ending added, testing the name
        // as typed could miss a package that is already there.
        const std::string package = controller.packagePathFor(options.actionValue);
        std::error_code error;
        if (fs::exists(package, error)) {
            // The window asks before replacing; here nobody can be asked.
            err << "Sendalo Creator: \"" << package << "\" already exists\n";
            return kExitUsage;
        }
        return buildPackage(record, package, resources.builders, out, err);
    }
    case Action::TestConnection:
        return testConnection(record, resources, out, err);
    case Action::ListFolders:
        return listFolders(record, options.actionValue, out, err);
    }
    return kExitUsage;
}

} // namespace creator
