// A job window that answers from a script and records what the job showed and asked, and
// settings for a job against a test server.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "custom_alert_controller.h"
#include "job_controller.h"
#include "logger.h"
#include "notification_center.h"

namespace job_test {

class ScriptedJobWindow : public JobWindow {
public:
    struct Answer {
        int code;
        bool applyToAll = false;
    };

    // Alerts are answered in order; the end-of-job alert ("OK" only) is answered by itself.
    std::deque<Answer> answers;
    std::vector<std::string> asked;     // every alert's message
    std::vector<std::string> informed;  // and its information text
    std::vector<std::string> endAlerts; // the end-of-job alerts
    bool unscripted = false;

    // Name panel: the names to enter in order (none left: take the proposal), or Stop.
    std::deque<std::string> names;
    bool stopAtNamePanel = false;
    std::vector<std::string> proposedNames;
    std::vector<std::string> nameTitles;

    // Comment panel: the comment for all files, or Cancel.
    std::string comment;
    bool cancelComments = false;
    int commentPanels = 0;

    // Proxy login panel.
    std::string proxyLogin, proxyPassword;
    bool saveProxyPassword = false;
    int proxyPanels = 0;
    std::string proxyLoginShown;

    std::vector<int> statuses;
    JobDisplay lastDisplay;
    std::function<void(const JobDisplay&)> onDisplay;
    JobController* job = nullptr;

    int runAlertSheet(CustomAlertController& alert) override
    {
        bool endOfJob = alert.alternateText().empty() && alert.otherText().empty() &&
                        alert.defaultText() == "OK";
        if (endOfJob) {
            endAlerts.push_back(alert.messageText());
            return alertcode::Stop;
        }
        asked.push_back(alert.messageText());
        informed.push_back(alert.informationText());
        if (answers.empty()) {
            unscripted = true;
            return alertcode::Stop;
        }
        Answer next = answers.front();
        answers.pop_front();
        alert.setApplyToAll(next.applyToAll);
        return next.code;
    }

    int runCreateFilePanelSheet(CreateFilePanelController& panel) override
    {
        proposedNames.push_back(panel.fileName());
        nameTitles.push_back(panel.titleText());
        if (stopAtNamePanel)
            return panel.stop();
        std::string name = panel.fileName();
        if (!names.empty()) {
            name = names.front();
            names.pop_front();
        }
        return panel.ok(name);
    }

    int runProxyLoginSheet(ProxyLoginWindowController& panel) override
    {
        ++proxyPanels;
        proxyLoginShown = panel.proxyLogin();
        return panel.ok(proxyLogin, proxyPassword, saveProxyPassword);
    }

    int runCommentPanelSheet(CopyInstructionsDataSource& panel) override
    {
        ++commentPanels;
        if (cancelComments)
            return panel.cancelComments();
        panel.setCommentText(comment);
        return panel.applyComments();
    }

    void jobDisplayChanged(const JobDisplay& display) override
    {
        if (statuses.empty() || statuses.back() != display.status)
            statuses.push_back(display.status);
        lastDisplay = display;
        if (onDisplay)
            onDisplay(display);
    }

    void jobStarted(JobController& started) override { job = &started; }
    void jobEnded(const JobOutcome&) override { job = nullptr; }
};

// The job's log lines, as they are posted.
class LogLines {
public:
    LogLines()
    {
        NotificationCenter::defaultCenter().addObserverOnPostingThread(
            this, logkey::kDumpLogNotification, nullptr, [this](const Notification& n) {
                const auto* text = n.info<std::string>(logkey::kDescription);
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(text ? *text : std::string());
            });
    }
    ~LogLines() { NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const
    {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string text;
        for (const auto& line : lines())
            text += line + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace job_test
