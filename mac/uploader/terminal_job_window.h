// A job window for the command line: questions are answered by the flags the user gave,
// or asked at the terminal when one is attached and no flag answers them; progress and
// messages go to the standard error stream.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "job_controller.h"

struct TerminalAnswers {
    std::optional<std::string> onExists; // replace, skip, resume, stop
    std::optional<std::string> onError;  // retry, ignore, stop
    std::optional<std::string> comment;
    std::optional<std::string> archiveName;
    std::optional<std::string> commentsName;
    int retries = 3; // --on-error=retry gives up after this many tries of one question
};

class TerminalJobWindow : public JobWindow {
public:
    // `interactive`: a terminal is attached to ask what the flags do not answer.
    TerminalJobWindow(TerminalAnswers answers, bool interactive, std::FILE* out = stderr);

    int runAlertSheet(CustomAlertController& alert) override;
    int runCreateFilePanelSheet(CreateFilePanelController& panel) override;
    int runProxyLoginSheet(ProxyLoginWindowController& panel) override;
    int runCommentPanelSheet(CopyInstructionsDataSource& panel) override;
    void jobDisplayChanged(const JobDisplay& display) override;

    // The last problem reported to the user, for the final message.
    const std::string& lastProblem() const { return _lastProblem; }

private:
    int ask(CustomAlertController& alert);
    std::string prompt(const std::string& question, bool hideInput = false);
    void endProgressLine();

    TerminalAnswers _answers;
    bool _interactive;
    std::FILE* _out;
    std::string _lastProblem;
    std::string _lastQuestion;
    int _sameQuestionCount = 0;
    int _lastStatus = -1;
    int _lastPercent = -1;
    bool _progressLineOpen = false;
    bool _outIsTerminal = false;
};
