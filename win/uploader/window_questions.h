// The session's questions answered by the Uploader's dialogs. The worker thread of a session
// never opens a window: each question is sent (synchronously) to a message-only window of
// the UI thread, which opens the dialog owned by the session's progress window and hands
// the answer back.
#pragma once

#include "dialogs.h"
#include "session_questions.h"

#include <functional>

namespace uploader {

class WindowQuestions : public SessionQuestions {
public:
    // Construct and destroy on the UI thread: the message-only window lives there, and
    // that thread must keep pumping messages while a worker asks. `owner` gives the window
    // that owns the dialogs (the progress window; may give null).
    WindowQuestions(DialogContext context, std::function<HWND()> owner);
    ~WindowQuestions() override;
    WindowQuestions(const WindowQuestions&) = delete;
    WindowQuestions& operator=(const WindowQuestions&) = delete;

    // Called on the UI thread with the answer of a proxy login whose "Remember password"
    // was ticked, so the program can keep it in its settings.
    void onRememberProxy(std::function<void(bool isAutoProxy, const std::wstring& login,
                                            const std::wstring& password)> remember);

    Answer message(const std::wstring& title, const std::wstring& text, Icon icon,
                   Buttons buttons) override;
    bool messageWithCheckBox(const std::wstring& title, const std::wstring& text,
                             const std::wstring& checkBoxText) override;
    int replaceFile(const std::wstring& fileName, bool offerResume) override;
    bool proxyLogin(bool isAutoProxy, std::wstring& login, std::wstring& password) override;
    std::optional<std::wstring> archiveName(const std::wstring& proposed) override;
    std::optional<std::wstring> commentsName(const std::wstring& proposed) override;
    bool collectComments(ItemList& items) override;

    HWND window() const { return window_; }

private:
    // Runs `task` on the UI thread and returns when it is done.
    void onUiThread(const std::function<void()>& task);

    DialogContext context_;
    std::function<HWND()> owner_;
    std::function<void(bool, const std::wstring&, const std::wstring&)> remember_;
    HWND window_ = nullptr;
    DWORD uiThread_ = 0;
};

// The system message box's flags for a question, and its answer.
UINT messageBoxFlags(SessionQuestions::Icon icon, SessionQuestions::Buttons buttons);
SessionQuestions::Answer answerOfMessageBox(int result);
// The comments extension a proposed comments-file name ends with (".html", ".xml", ".csv").
std::wstring commentsExtensionOf(const std::wstring& proposed);

} // namespace uploader
