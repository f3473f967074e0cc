/*
 * Answers a session's questions by running each dialog on the UI thread, whichever thread asks. A
 * question packs its dialog call into a lambda, and onUiThread passes the lambda's address by
 * SendMessageW to a message-only window, whose procedure calls it. The asking thread stays blocked
 * until the dialog closes, so the lambdas can write straight into its local variables. Every
 * dialog gets the window that owner_ names at that moment, or none. The small functions before the
 * class code translate icons, buttons, results and file extensions.
 */
#include "window_questions.h"

#include "comments_files.h"

namespace uploader {

namespace {

constexpr wchar_t kWindowClass[] = L"SendaloUploaderQuestions";
constexpr UINT kRunTask = WM_APP + 1;

// lParam carries the address of a std::function that belongs to the sender. It stays valid because
// SendMessageW doesn't return before this procedure does; a posted message would leave it
// dangling.
LRESULT CALLBACK questionsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRunTask) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The length test comes first because the subtraction would wrap on a shorter text. For
// "notes.HTML" and ".html" the comparison starts at 10 - 5 = 5 and ignores case.
bool endsWithNoCase(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() &&
           CompareStringOrdinal(text.c_str() + (text.size() - end.size()),
                                static_cast<int>(end.size()), end.c_str(),
                                static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

// Icon and button flags occupy separate bits, so they combine with OR: Warning with OkCancel gives
// MB_ICONWARNING | MB_OKCANCEL.
UINT messageBoxFlags(SessionQuestions::Icon icon, SessionQuestions::Buttons buttons)
{
    UINT flags = 0;
    switch (icon) {
    case SessionQuestions::Icon::Error: flags |= MB_ICONERROR; break;
    case SessionQuestions::Icon::Warning: flags |= MB_ICONWARNING; break;
    case SessionQuestions::Icon::Information: flags |= MB_ICONINFORMATION; break;
    case SessionQuestions::Icon::Question: flags |= MB_ICONQUESTION; break;
    }
    switch (buttons) {
    case SessionQuestions::Buttons::Ok: flags |= MB_OK; break;
    case SessionQuestions::Buttons::OkCancel: flags |= MB_OKCANCEL; break;
    case SessionQuestions::Buttons::RetryCancel: flags |= MB_RETRYCANCEL; break;
    case SessionQuestions::Buttons::AbortRetryIgnore: flags |= MB_ABORTRETRYIGNORE; break;
    case SessionQuestions::Buttons::YesNoCancel: flags |= MB_YESNOCANCEL; break;
    }
    return flags;
}

SessionQuestions::Answer answerOfMessageBox(int result)
{
    switch (result) {
    case IDOK: return SessionQuestions::Answer::Ok;
    case IDRETRY: return SessionQuestions::Answer::Retry;
    case IDABORT: return SessionQuestions::Answer::Abort;
    case IDIGNORE: return SessionQuestions::Answer::Ignore;
    case IDYES: return SessionQuestions::Answer::Yes;
    case IDNO: return SessionQuestions::Answer::No;
    default: return SessionQuestions::Answer::Cancel;  // also a box that could not be shown
    }
}

// The result is the extension as commentsExtension spells it, not as typed. A name that ends with
// none of the three gets the Html one.
std::wstring commentsExtensionOf(const std::wstring& proposed)
{
    for (CommentsType type : {CommentsType::Html, CommentsType::Xml, CommentsType::Csv})
        if (endsWithNoCase(proposed, commentsExtension(type)))
            return commentsExtension(type);
    return commentsExtension(CommentsType::Html);
}

WindowQuestions::WindowQuestions(DialogContext context, std::function<HWND()> owner)
    : context_(std::move(context)), owner_(std::move(owner)), uiThread_(GetCurrentThreadId())
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = questionsProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);  // a second session finds it registered already
    // A child of HWND_MESSAGE is never visible and gets no broadcasts; it only receives what is
    // sent to it. If creation fails, window_ is null and onUiThread calls tasks directly.
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
}

// Windows lets only the thread that created a window destroy it.
WindowQuestions::~WindowQuestions()
{
    if (window_)
        DestroyWindow(window_);
}

// proxyLogin reads remember_ on the UI thread, so set it from there too. A later call replaces the
// earlier function.
void WindowQuestions::onRememberProxy(
    std::function<void(bool, const std::wstring&, const std::wstring&)> remember)
{
    remember_ = std::move(remember);
}

// A call from the UI thread runs at once, without a message. From another thread the call blocks,
// so the UI thread must not itself be waiting for that thread, or neither goes on.
void WindowQuestions::onUiThread(const std::function<void()>& task)
{
    if (GetCurrentThreadId() == uiThread_ || !window_)
        task();
    else
        SendMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(&task));
}

SessionQuestions::Answer WindowQuestions::message(const std::wstring& title,
                                                  const std::wstring& text, Icon icon,
                                                  Buttons buttons)
{
    // Stays 0 if the task sets nothing, which answerOfMessageBox turns into Cancel.
    int result = 0;
    onUiThread([&] {
        result = MessageBoxW(owner_ ? owner_() : nullptr, text.c_str(), title.c_str(),
                             messageBoxFlags(icon, buttons));
    });
    return answerOfMessageBox(result);
}

bool WindowQuestions::messageWithCheckBox(const std::wstring& title, const std::wstring& text,
                                          const std::wstring& checkBoxText)
{
    bool ticked = false;
    onUiThread([&] {
        ticked = customMessageBox(owner_ ? owner_() : nullptr, context_, text, title,
                                  MB_OK | MB_ICONINFORMATION, checkBoxText, false)
                     .checked;
    });
    return ticked;
}

int WindowQuestions::replaceFile(const std::wstring& fileName, bool offerResume)
{
    // Abort is the answer unless the prompt gives another.
    int decision = kAbort;
    onUiThread([&] {
        decision = replacementPrompt(owner_ ? owner_() : nullptr, context_, fileName, offerResume);
    });
    return decision;
}

// login and password are the caller's own strings, handed to the dialog while the caller waits.
// The remember function also runs before the caller continues, and only for an accepted login.
bool WindowQuestions::proxyLogin(bool isAutoProxy, std::wstring& login, std::wstring& password)
{
    bool accepted = false;
    onUiThread([&] {
        bool remember = false;
        accepted = proxyLoginDialog(owner_ ? owner_() : nullptr, context_, login, password,
                                    remember);
        if (accepted && remember && remember_)
            remember_(isAutoProxy, login, password);
    });
    return accepted;
}

std::optional<std::wstring> WindowQuestions::archiveName(const std::wstring& proposed)
{
    std::optional<std::wstring> name;
    onUiThread([&] { name = archiveNameDialog(owner_ ? owner_() : nullptr, context_, proposed); });
    return name;
}

std::optional<std::wstring> WindowQuestions::commentsName(const std::wstring& proposed)
{
    std::optional<std::wstring> name;
    onUiThread([&] {
        name = commentsNameDialog(owner_ ? owner_() : nullptr, context_, proposed,
                                  commentsExtensionOf(proposed));
    });
    return name;
}

// The dialog gets the session's own list, not a copy, while the asking thread is held in
// onUiThread.
bool WindowQuestions::collectComments(ItemList& items)
{
    bool accepted = false;
    onUiThread([&] { accepted = commentsDialog(owner_ ? owner_() : nullptr, context_, items); });
    return accepted;
}

} // namespace uploader
