/*
 * Runs one upload from the terminal, without windows. wantsCommandLine tells from the arguments
 * whether this mode is meant; runCommandLine then parses them, checks the paths, loads and checks
 * the settings, and hands the paths to a JobController that puts its questions to a
 * TerminalJobWindow. Wrong use and unusable settings end with status 2 before a job exists. While
 * the job runs, a second thread turns signals into a request to stop, and the job's outcome
 * decides the exit status.
 */
#include "command_line.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "create_file_panel_controller.h"
#include "job_controller.h"
#include "logger.h"
#include "settings_file.h"
#include "stuffit_archiver.h"
#include "uploader_app_controller.h"
#include "terminal_job_window.h"

namespace fs = std::filesystem;

namespace {

// Start-up questions without windows: said on standard error and answered with the
// default button (OK: keep the settings the user has).
class StartQuestions : public ApplicationUI {
public:
    int runApplicationAlert(const std::string& message, const std::string&,
                            const std::vector<std::string>&) override
    {
        std::fprintf(stderr, "Sendalo: %s\n", message.c_str());
        return 0;
    }
    // This object serves only while the settings are loaded; the job gets its own
    // TerminalJobWindow in runCommandLine.
    std::unique_ptr<JobWindow> makeJobWindow(unsigned) override { return nullptr; }
};

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The shell's convention of 128 plus the signal number, 2 for SIGINT. A second SIGTERM ends with
// the same status.
constexpr int kExitInterrupted = 130;

// Printed on standard output for --help and on standard error after a wrong argument. The option
// names and their values are repeated by hand in parse(), and the statuses in the constants above,
// so a change there belongs here too.
const char kHelp[] =
    "Usage: Sendalo --upload PATH... [options]\n"
    "\n"
    "Uploads the files and folders to the server of the uploader's settings, as one job,\n"
    "the way dropping them on the window does, and exits.\n"
    "\n"
    "Options:\n"
    "  --upload PATH...       the files and folders to upload (all arguments that follow\n"
    "                         and are not options)\n"
    "  --settings FILE        take the settings from FILE (a settings file as Sendalo\n"
    "                         Creator writes it) instead of the user's settings\n"
    "  --on-exists=ACTION     a file of the same name is on the server:\n"
    "                         replace, skip, resume or stop\n"
    "  --on-error=ACTION      a connection, login, folder or file fails:\n"
    "                         retry (up to 3 times), ignore (go on with the next item) or stop\n"
    "  --comment TEXT         the comment for all files, when the uploader asks for comments\n"
    "  --archive-name NAME    the name of the archive of all items\n"
    "  --comments-name NAME   the name of the comments file of all items\n"
    "  --help                 show this text\n"
    "\n"
    "Questions no option answers are asked at the terminal when there is one; otherwise the\n"
    "job stops rather than guess (a proposed archive or comments-file name is taken).\n"
    "Ctrl-C or SIGTERM stops the job, also while it waits for the server (a second one\n"
    "ends at once).\n"
    "\n"
    "Exit status: 0 when every item arrived, 1 when any was left out (they are\n"
    "listed) or the upload failed or was stopped, 2 for wrong use, 130 after a\n"
    "second Ctrl-C.\n";

struct Options {
    std::vector<std::string> paths;
    std::string settingsFile;
    TerminalAnswers answers;
    bool help = false;
    // Set once --upload has been seen; from then on a bare argument counts as a path, before it as
    // an error.
    bool upload = false;
};

// Accepts "--name=value" and "--name value". It returns true as soon as the option is recognized,
// even when its value is missing, so that parse() keeps that error and does not go on to call the
// option unknown. "--comments-name" is not taken for "--comment", because either the "=" or the
// end of the argument must follow the name.
bool takeValue(const std::string& arg, const char* name, int argc, char** argv, int* i,
               std::string* value, std::string* error)
{
    std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) == 0) {
        *value = arg.substr(prefix.size());
        return true;
    }
    // The next argument is the value whatever it looks like: after "--comment", even "--upload" is
    // the comment. Advancing *i keeps the loop in parse() from reading it again.
    if (arg == name) {
        if (*i + 1 >= argc) {
            *error = std::string(name) + " needs a value";
            return true;
        }
        *value = argv[++*i];
        return true;
    }
    return false;
}

// The job joins a file's folder and name, so a bare name given relative to the working
// folder must carry that folder, or it would be looked for at the top of the file system.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    // In /tmp, "a.txt" becomes "/tmp/a.txt". The path need not exist, links are not followed, and
    // the overload with an error code reports failure without throwing.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

// The same names the name panel takes: a file in the destination folder.
void checkName(const char* option, const std::string& name, std::string* error)
{
    std::string problem = CreateFilePanelController::nameProblem(name);
    // An earlier error is kept: when the value is missing, "needs a value" says more than a
    // complaint about an empty name.
    if (!problem.empty() && error->empty())
        *error = std::string(option) + " \"" + name + "\": " + problem;
}

bool parse(int argc, char** argv, Options* options, std::string* error)
{
    // The loop ends at the first error, so the message concerns the leftmost wrong argument.
    for (int i = 1; i < argc && error->empty(); ++i) {
        std::string arg = argv[i];
        std::string value;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--upload") {
            options->upload = true;
        } else if (takeValue(arg, "--settings", argc, argv, &i, &value, error)) {
            // Catches "--settings=", which takeValue accepts with an empty value; a value missing
            // altogether has its message already.
            if (value.empty() && error->empty())
                *error = "--settings needs a file";
            options->settingsFile = absolutePath(value);
        } else if (takeValue(arg, "--on-exists", argc, argv, &i, &value, error)) {
            if (value != "replace" && value != "skip" && value != "resume" && value != "stop")
                *error = "--on-exists takes replace, skip, resume or stop, not \"" + value + "\"";
            options->answers.onExists = value;
        } else if (takeValue(arg, "--on-error", argc, argv, &i, &value, error)) {
            if (value != "retry" && value != "ignore" && value != "stop")
                *error = "--on-error takes retry, ignore or stop, not \"" + value + "\"";
            options->answers.onError = value;
        } else if (takeValue(arg, "--comment", argc, argv, &i, &value, error)) {
            options->answers.comment = value;
        } else if (takeValue(arg, "--archive-name", argc, argv, &i, &value, error)) {
            checkName("--archive-name", value, error);
            options->answers.archiveName = value;
        } else if (takeValue(arg, "--comments-name", argc, argv, &i, &value, error)) {
            checkName("--comments-name", value, error);
            options->answers.commentsName = value;
        } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            *error = "unknown option " + arg;
        } else if (arg == "--") {
            // After a bare "--" the rest are paths, even names that begin with two dashes.
            for (++i; i < argc; ++i)
                options->paths.push_back(absolutePath(argv[i]));
        } else if (options->upload) {
            // An argument with a single dash, such as "-x", also ends up here as a path; only -h
            // has a meaning of its own.
            options->paths.push_back(absolutePath(arg));
        } else {
            *error = "\"" + arg + "\" is not an option; paths follow --upload";
        }
    }
    return error->empty();
}

// Ctrl-C and SIGTERM from a thread of its own: the first asks the job to stop (which ends
// any wait on the network at once), the second ends the process. Signal handlers cannot
// take locks, a waiting thread can.
class InterruptWatch {
public:
    explicit InterruptWatch(JobController& job) : job_(job)
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1); // ours: the job is over
        // The signals are blocked before the thread starts, because it inherits the mask and
        // sigwait needs them blocked. Unblocked, the first Ctrl-C would end the process by
        // default.
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        thread_ = std::thread([this] { watch(); });
    }
    ~InterruptWatch()
    {
        // The signal is blocked in that thread, so it stays pending if the thread is not waiting
        // at this moment and sigwait picks it up next. The old mask returns only after the join.
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    void watch()
    {
        int interrupts = 0;
        for (;;) {
            int signal = 0;
            if (sigwait(&set_, &signal) != 0 || signal == SIGUSR1)
                return;
            // Both signals share one count, so a Ctrl-C followed by a SIGTERM ends the process as
            // well.
            if (++interrupts >= 2) {
                std::fprintf(stderr, "\nSendalo: interrupted\n");
                // _exit runs no destructors or exit handlers, so a job that is slow to stop cannot
                // hold up the end.
                _exit(kExitInterrupted);
            }
            std::fprintf(stderr, signal == SIGINT ? "\nStopping... (Ctrl-C again to quit at once)\n"
                                                  : "\nStopping...\n");
            // This runs on the watching thread while sendFiles is busy on the main one, so stop()
            // has to allow calls from another thread.
            job_.stop();
        }
    }

    // Only a reference, so the job must outlive the watch.
    JobController& job_;
    sigset_t set_{};
    sigset_t previous_{};
    std::thread thread_;
};

} // namespace

// Looks for whole arguments at any position. Other options alone, such as --settings with a file,
// do not choose this mode.
bool wantsCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--upload" || arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

int runCommandLine(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "Sendalo: %s\n\n%s", error.c_str(), kHelp);
        return kExitUsage;
    }
    // Answered before the check for paths, since --help needs none. A wrong argument beside it has
    // already ended in the usage error above.
    if (options.help) {
        std::fputs(kHelp, stdout);
        return kExitCompleted;
    }
    if (options.paths.empty()) {
        std::fprintf(stderr, "Sendalo: nothing to upload: give the paths after --upload\n");
        return kExitUsage;
    }
    // All paths are checked before the job begins, so a mistyped last one stops the run before
    // anything is sent. A path that cannot be examined counts as missing.
    for (const auto& path : options.paths) {
        std::error_code ignored;
        if (!fs::exists(path, ignored)) {
            std::fprintf(stderr, "Sendalo: no such file or folder: %s\n", path.c_str());
            return kExitUsage;
        }
    }

    SendaloPreferences settings(UploaderAppController::applicationIdentifier());
    if (options.settingsFile.empty()) {
        // The first start of a packaged copy takes the settings it was packaged with, as
        // the windows do; the user's settings, once there, are kept.
        StartQuestions questions;
        UploaderAppController start(questions);
        start.loadSettings();
        settings.setPreferencesItems(start.preferences().preferencesItems());
    } else {
        auto values = readSettingsFile(options.settingsFile);
        if (!values) {
            std::fprintf(stderr, "Sendalo: cannot read the settings file %s\n",
                         options.settingsFile.c_str());
            return kExitUsage;
        }
        settings.setApplicationID(""); // a file given on the command line is not written back
        settings.setPreferencesItems(*values);
    }
    // Both sources of settings meet here and pass the same checks; an empty text means there is no
    // problem.
    if (std::string problem = settingsProblem(settings.preferencesItems()); !problem.empty()) {
        std::fprintf(stderr, "Sendalo: %s\n", problem.c_str());
        return kExitUsage;
    }
    if (settings.getHostName().empty()) {
        std::fprintf(stderr, "Sendalo: the settings name no server (\"Host\" is empty)\n");
        return kExitUsage;
    }

    // The job's lines go to the one log; a log that cannot be written is said once.
    Logger::controller().setProblemReporter(
        [](const std::string& problem) { std::fprintf(stderr, "Sendalo: %s\n", problem.c_str()); });
    StuffitArchiver::setFrameworkPath(UploaderAppController::stuffitFrameworkPath());
    // A login saved at the proxy question goes to the user's settings; a settings file given
    // on the command line is left as it is.
    bool fromUserSettings = options.settingsFile.empty();
    auto saveProxyLogin = [fromUserSettings](bool isAuto, const std::string& login,
                                             const std::string& password) {
        if (!fromUserSettings)
            return;
        // A separate preferences object is saved, not the `settings` this run works with.
        SendaloPreferences stored(UploaderAppController::applicationIdentifier());
        // isAuto chooses which of the two proxy logins is replaced; the other pair is not set
        // here.
        if (isAuto) {
            stored.setAutoProxyUserName(login);
            stored.setAutoProxyPassword(password);
        } else {
            stored.setProxyUserName(login);
            stored.setProxyPassword(password);
        }
        stored.savePreferences();
    };

    // A question needs standard error to be seen and standard input to be answered, so redirecting
    // either one makes the run non-interactive.
    bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    TerminalJobWindow window(options.answers, interactive);
    JobOutcome outcome;
    {
        // The order of these two matters: the watch is destroyed first and joins its thread, so no
        // stop() can reach a job that is already gone. `outcome` is declared outside because it is
        // needed after both.
        JobController job(settings, 1, &window, saveProxyLogin);
        InterruptWatch watch(job);
        outcome = job.sendFiles(options.paths);
    }
    if (outcome.allSent())
        return kExitCompleted; // "Upload is complete." was the job's last word

    if (!outcome.notSent.empty()) {
        std::fprintf(stderr, "Sendalo: %zu %s not sent:\n", outcome.notSent.size(),
                     outcome.notSent.size() == 1 ? "item" : "items");
        for (const auto& entry : outcome.notSent)
            std::fprintf(stderr, "  %s\n", entry.c_str());
    }
    // A job that ran to its end but left items out is explained by the list above; only one that
    // broke off gets a reason as well.
    if (outcome.completed())
        return kExitFailed;

    // The last problem the window was told of is preferred; the outcome's error name is the
    // fallback, with a stopped job put into plainer words.
    std::string why = window.lastProblem();
    if (why.empty())
        why = outcome.errorName == "Job Is Stopped" ? "the upload was stopped" : outcome.errorName;
    std::fprintf(stderr, "Sendalo: upload failed: %s\n", why.c_str());
    return kExitFailed;
}
