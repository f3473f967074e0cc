/*
 * Plays the user's side of an upload job on a text terminal: alerts and panels come in as
 * controller objects, and an answer code or the panel's own result goes back to the job. Where an
 * answer was prepared in _answers it decides first, then an interactive session is asked through
 * prompt(), and otherwise a fixed fallback applies, usually stopping. Whatever prints first closes
 * a progress line left open by jobDisplayChanged, so the two kinds of output do not share a line.
 * _lastProblem keeps the reason for several of the refusals and failures along the way.
 */
#include "terminal_job_window.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "custom_alert_controller.h"
#include "job_texts.h"

namespace {

// Compares the return codes of the three ordinary buttons. Resume has its own button, which counts
// only while it is both visible and enabled.
bool offers(const CustomAlertController& alert, int code)
{
    return alert.defaultButtonReturnCode() == code || alert.alternateButtonReturnCode() == code ||
           alert.otherButtonReturnCode() == code ||
           (code == alertcode::Resume && alert.isVisibleResume() && alert.isEnabledResume());
}

bool isNameClash(const CustomAlertController& alert)
{
    return offers(alert, alertcode::Replace) || offers(alert, alertcode::DontReplace);
}

// Try Again or Ignore marks a failure by itself. Stop alone does so only without Cancel or Delete
// beside it, which keeps stop questions out of the retry counting in runAlertSheet.
bool isFailure(const CustomAlertController& alert)
{
    return offers(alert, alertcode::TryAgain) || offers(alert, alertcode::Ignore) ||
           (offers(alert, alertcode::Stop) && !offers(alert, alertcode::Cancel) &&
            !offers(alert, alertcode::Delete) && alert.messageText() != "Upload is complete.");
}

} // namespace

// Whether questions may be asked is the caller's decision; whether progress is redrawn in place
// depends on `out` being a terminal. The two are independent, so a session can prompt while its
// output goes to a log.
TerminalJobWindow::TerminalJobWindow(TerminalAnswers answers, bool interactive, std::FILE* out)
    : _answers(std::move(answers)), _interactive(interactive), _out(out)
{
    _outIsTerminal = isatty(fileno(out));
}

// The in-place progress line ends without a newline, so this must run before other text is
// printed. Calling it with no line open does nothing.
void TerminalJobWindow::endProgressLine()
{
    if (_progressLineOpen) {
        std::fputc('\n', _out);
        _progressLineOpen = false;
    }
}

std::string TerminalJobWindow::prompt(const std::string& question, bool hideInput)
{
    endProgressLine();
    std::fprintf(_out, "%s", question.c_str());
    // The question has no newline at its end, so it is flushed to be visible before the read
    // blocks.
    std::fflush(_out);
    termios saved{};
    // When standard input is not a terminal, tcgetattr fails and the line is read as usual, with
    // no settings to restore.
    bool hidden = hideInput && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hidden) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    if (!std::getline(std::cin, line))
        line.clear();
    if (hidden) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed either, so the line break is written here.
        std::fputc('\n', _out);
    }
    return line;
}

int TerminalJobWindow::ask(CustomAlertController& alert)
{
    struct Choice {
        std::string title;
        int code;
    };
    // Only buttons that have a title get a number, so the numbers run without gaps and index this
    // list, not the button positions.
    std::vector<Choice> choices;
    if (!alert.defaultText().empty())
        choices.push_back({alert.defaultText(), alert.defaultButtonReturnCode()});
    if (!alert.alternateText().empty())
        choices.push_back({alert.alternateText(), alert.alternateButtonReturnCode()});
    if (alert.isVisibleResume() && alert.isEnabledResume() && !alert.resumeText().empty())
        choices.push_back({alert.resumeText(), alertcode::Resume});
    if (!alert.otherText().empty())
        choices.push_back({alert.otherText(), alert.otherButtonReturnCode()});
    std::string menu;
    for (std::size_t i = 0; i < choices.size(); ++i)
        menu += "  [" + std::to_string(i + 1) + "] " + choices[i].title;
    for (;;) {
        std::string answer = prompt(menu + (alert.isVisibleApplyToAll() ? "  (add * for all)" : "") + ": ");
        // An empty line alone just asks again. The stream state tells it apart from the end of
        // input, where asking again would loop forever.
        if (answer.empty() && !std::cin)
            return alertcode::Stop; // the terminal went away
        // A trailing star means "for all": "2*" becomes "2" with `all` set and picks choices[1].
        // The star has no effect on an alert without that option.
        bool all = !answer.empty() && answer.back() == '*';
        if (all)
            answer.pop_back();
        std::size_t pick = 0;
        try {
            pick = std::stoul(answer);
        } catch (...) {
            // Text that is not a number becomes 0, which is outside the 1-based range, so the menu
            // is shown again.
            pick = 0;
        }
        if (pick >= 1 && pick <= choices.size()) {
            alert.setApplyToAll(all && alert.isVisibleApplyToAll());
            return choices[pick - 1].code;
        }
    }
}

int TerminalJobWindow::runAlertSheet(CustomAlertController& alert)
{
    endProgressLine();
    std::string text = alert.messageText();
    if (!alert.informationText().empty())
        text += " " + alert.informationText();
    std::fprintf(_out, "%s\n", text.c_str());

    // The end-of-job notice (a single "OK") asks nothing; short of a complete upload it is
    // the reason the run fails.
    if (alert.defaultText() == "OK" && alert.alternateText().empty() && alert.otherText().empty()) {
        if (alert.messageText() != "Upload is complete.")
            _lastProblem = alert.messageText();
        return alert.defaultButtonReturnCode();
    }

    // Tested before isFailure, since a clash alert that also offers Stop could match both.
    if (isNameClash(alert)) {
        if (_answers.onExists) {
            const std::string& how = *_answers.onExists;
            alert.setApplyToAll(true); // one flag answers every clash of the job
            if (how == "replace")
                return alertcode::Replace;
            if (how == "skip")
                return alertcode::DontReplace;
            if (how == "resume" && offers(alert, alertcode::Resume))
                return alertcode::Resume;
            if (how == "resume") {
                _lastProblem = "Resume is not possible here (\"Reloading Files\" is off or the "
                               "files are compressed).";
                std::fprintf(_out, "%s\n", _lastProblem.c_str());
            }
            // No prepared answer fitted, so the "for all" set above is withdrawn before stopping.
            alert.setApplyToAll(false);
            _lastProblem = _lastProblem.empty() ? text : _lastProblem;
            return alertcode::Stop;
        }
        if (_interactive)
            return ask(alert);
        // Nothing on the server is replaced without being asked.
        _lastProblem = text + " (use --on-exists=replace|skip|resume)";
        return alertcode::Stop;
    }

    if (isFailure(alert)) {
        _lastProblem = text;
        // A question that keeps coming back is given up after the retries allowed.
        _sameQuestionCount = text == _lastQuestion ? _sameQuestionCount + 1 : 1;
        _lastQuestion = text;
        if (_answers.onError) {
            const std::string& how = *_answers.onError;
            if (how == "retry" && offers(alert, alertcode::TryAgain) &&
                _sameQuestionCount <= _answers.retries)
                return alertcode::TryAgain;
            if (how == "ignore" && offers(alert, alertcode::Ignore))
                return alertcode::Ignore;
            return alertcode::Stop;
        }
        if (_interactive)
            return ask(alert);
        return alertcode::Stop;
    }

    // Stop questions (after Ctrl-C): stop, keeping what was uploaded.
    if (offers(alert, alertcode::Stop))
        return alertcode::Stop;
    return _interactive ? ask(alert) : alert.defaultButtonReturnCode();
}

int TerminalJobWindow::runCreateFilePanelSheet(CreateFilePanelController& panel)
{
    // The title is the only thing that tells the two uses of this panel apart, so this text must
    // match the panel's exactly.
    bool archive = panel.titleText() == "Enter archive file name:";
    const std::optional<std::string>& given = archive ? _answers.archiveName : _answers.commentsName;
    // A prepared name gets one attempt; if refused, the panel is stopped even in an interactive
    // session.
    if (given)
        return panel.ok(*given) == 1 ? 1 : panel.stop();
    if (!_interactive) {
        if (panel.ok(panel.fileName()) == 1)
            return 1;
        _lastProblem = "The proposed name \"" + panel.fileName() +
                       "\" cannot be taken: " + panel.refusal() + " (use " +
                       (archive ? "--archive-name" : "--comments-name") + ")";
        return panel.stop();
    }
    // A name that cannot be taken is said and asked for again, as the panel does.
    for (;;) {
        std::string typed = prompt(panel.titleText() + " [" + panel.fileName() + "] ");
        if (typed.empty() && !std::cin)
            return panel.stop(); // the terminal went away
        if (panel.ok(typed.empty() ? panel.fileName() : typed) == 1)
            return 1;
        std::fprintf(_out, "%s\n", panel.refusal().c_str());
    }
}

int TerminalJobWindow::runProxyLoginSheet(ProxyLoginWindowController& panel)
{
    if (!_interactive) {
        _lastProblem = "The proxy server asks for a login; run Sendalo at a terminal to enter it.";
        return panel.cancel();
    }
    std::string login = prompt("Proxy login [" + panel.proxyLogin() + "]: ");
    if (login.empty())
        login = panel.proxyLogin();
    std::string password = prompt("Proxy password: ", true);
    std::string save = prompt("Save the proxy password? [y/N] ");
    return panel.ok(login, password, save == "y" || save == "Y");
}

// With neither a prepared comment nor a user to ask, an empty comment is applied and the job goes
// on.
int TerminalJobWindow::runCommentPanelSheet(CopyInstructionsDataSource& panel)
{
    std::string comment;
    if (_answers.comment)
        comment = *_answers.comment;
    else if (_interactive)
        comment = prompt("Comment for the files: ");
    panel.setCommentText(comment);
    return panel.applyComments();
}

void TerminalJobWindow::jobDisplayChanged(const JobDisplay& display)
{
    if (display.status != _lastStatus) {
        _lastStatus = display.status;
        // A new phase starts its progress from the beginning, so the tenth reached in the previous
        // one is forgotten.
        _lastPercent = -1;
        const char* what = nullptr;
        switch (display.status) {
        case jobtexts::kConnecting: what = "Connecting..."; break;
        case jobtexts::kAuthorising: what = "Logging in..."; break;
        case jobtexts::kCheckingPath: what = "Checking the destination folder..."; break;
        case jobtexts::kScanning: what = "Scanning files and folders..."; break;
        case jobtexts::kCollectingComments: what = "Collecting comments..."; break;
        case jobtexts::kCompressing: what = "Compressing..."; break;
        case jobtexts::kUploading: what = "Uploading..."; break;
        case jobtexts::kDeleting: what = "Deleting what was uploaded..."; break;
        default: break;
        }
        if (what) {
            endProgressLine();
            std::fprintf(_out, "%s\n", what);
        }
    }
    // The maximum check also protects the division below from zero.
    if (display.status != jobtexts::kUploading || display.progressMaximum <= 0)
        return;
    // Multiplying first keeps the fraction: 3 of 8 gives 300 / 8, shown as 37. Values past the
    // maximum are capped at 100.
    int percent = static_cast<int>(display.progressValue * 100 / display.progressMaximum);
    if (percent > 100)
        percent = 100;
    if (_outIsTerminal) {
        std::fprintf(_out, "\r%3d%%  %s  %s  %s  %s", percent, display.itemName.c_str(),
                     display.bytesText.c_str(), display.speedText.c_str(),
                     display.timeRemaining.c_str());
        std::fflush(_out);
        // Tells endProgressLine that the cursor is still on this line.
        _progressLineOpen = true;
    } else if (percent / 10 != _lastPercent / 10) {
        // Without a terminal, a line every tenth keeps logs readable.
        _lastPercent = percent;
        std::fprintf(_out, "%3d%%  %s\n", percent, display.bytesText.c_str());
    }
}
