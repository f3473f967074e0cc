// A SheetWindow for tests: answers each alert with the next scripted code (and apply-to-all
// choice) and records what was asked, from any thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "custom_alert_controller.h"
#include "sheet_window.h"

namespace mac_test {

// Copies of what the alert showed, taken when it was asked, so a test can check them after the
// controller is gone.
struct AskedAlert {
    std::string message;
    std::string defaultText, alternateText, otherText;
    int defaultCode, alternateCode, otherCode;
    bool applyToAllVisible;
};

class ScriptedSheetWindow : public SheetWindow {
public:
    struct Answer {
        int code;
        bool applyToAll = false;
    };

    void answer(int code, bool applyToAll = false)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back({code, applyToAll});
    }

    int runAlertSheet(CustomAlertController& alert) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The alert is recorded before an answer is looked up, so one that finds the queue empty
        // still appears in asked().
        asked_.push_back({alert.messageText(), alert.defaultText(), alert.alternateText(),
                          alert.otherText(), alert.defaultButtonReturnCode(),
                          alert.alternateButtonReturnCode(), alert.otherButtonReturnCode(),
                          alert.isVisibleApplyToAll()});
        if (answers_.empty()) {
            // With no answer left the call returns at once instead of waiting; the alert's
            // apply-to-all choice stays as it was, and the flag lets a test notice.
            unscripted_ = true;
            return alertcode::None;
        }
        Answer next = answers_.front();
        answers_.pop_front();
        alert.setApplyToAll(next.applyToAll);
        return next.code;
    }

    // Returns a copy made under the lock, so the caller can walk it while another thread is still
    // asking.
    std::vector<AskedAlert> asked() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    // An alert came when no answer was left.
    bool askedUnscripted() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return unscripted_;
    }

private:
    // Mutable because the const getters lock it too.
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<AskedAlert> asked_;
    bool unscripted_ = false;
};

} // namespace mac_test
