// What a session asks its user and shows while it works. The Uploader's windows answer
// on the session's UI thread while the worker waits; the engine's command line answers
// from its options; tests answer from a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class ItemList;

class SessionQuestions {
public:
    enum class Icon { Error, Warning, Information, Question };
    enum class Buttons { Ok, OkCancel, RetryCancel, AbortRetryIgnore, YesNoCancel };
    enum class Answer { Ok, Cancel, Retry, Abort, Ignore, Yes, No };

    // Decisions of the replacement prompt; "all" ones hold for the rest of the run.
    enum Replace : std::uint16_t {
        kOverwrite = 1, kOverwriteAll = 2, kSkip = 3, kSkipAll = 4, kResume = 5,
        kResumeAll = 6, kAbort = 7
    };

    virtual ~SessionQuestions() = default;

    // A message box; the texts are already translated and formatted.
    virtual Answer message(const std::wstring& title, const std::wstring& text, Icon icon,
                           Buttons buttons) = 0;
    // The success box with its "Don't show this alert again." check box; true when ticked.
    virtual bool messageWithCheckBox(const std::wstring& title, const std::wstring& text,
                                     const std::wstring& checkBoxText) = 0;
    // "Confirm file replacement" for the remote name shown; one of Replace.
    virtual int replaceFile(const std::wstring& fileName, bool offerResume) = 0;
    // Proxy (or second-stage) credentials; false when cancelled.
    virtual bool proxyLogin(bool isAutoProxy, std::wstring& login, std::wstring& password) = 0;
    // The name dialogs; the engine checks the answer again with the same rule the dialog
    // applies. Nothing when cancelled.
    virtual std::optional<std::wstring> archiveName(const std::wstring& proposed) = 0;
    virtual std::optional<std::wstring> commentsName(const std::wstring& proposed) = 0;
    // The comments dialog over the session's items: sets `comment` (and `rfpath`,
    // `sizeStr`); false when cancelled.
    virtual bool collectComments(ItemList& items) = 0;
};

// The progress window as the engine drives it; every call may come from the worker.
class UploadProgress {
public:
    enum class Animation { None, Connecting, Uploading, Deleting };

    virtual ~UploadProgress() = default;
    virtual void setStatus(const std::wstring&) {}
    virtual void setAnimation(Animation) {}
    // The file line and its local folder.
    virtual void setFile(const std::wstring& /*name*/, const std::wstring& /*folder*/) {}
    virtual void setDestination(const std::wstring&) {}
    virtual void setConnectedTo(const std::wstring&) {}
    virtual void setRange(std::uint64_t /*maximum*/) {}
    virtual void setPosition(std::uint64_t) {}
    virtual void setBytesText(const std::wstring&) {}
    virtual void setTimeText(const std::wstring&) {}
    virtual void setSpeedText(const std::wstring&) {}
    virtual void setThirdText(const std::wstring&) {}
    virtual void show(bool) {}
    virtual void enableCancel(bool) {}
    // Back to the idle state between runs.
    virtual void reset() {}
};
