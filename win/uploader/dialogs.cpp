/*
 * Shows the uploader's modal dialogs and gives their answers back as plain values. A public
 * function fills a state struct on its own stack, runDialog opens the template and hands the
 * state's address to a dialog procedure, and openDialog keeps that address in the window so that
 * later messages find it. Answers come back in the state or in the code the dialog ends with. The
 * comments dialog differs: it writes into the caller's items while the user types. Files and
 * folders are chosen through the system's own dialogs.
 */
#include "dialogs.h"

#include "comments_files.h"
#include "dialog_ids.h"
#include "session_questions.h"
#include "settings_block.h"
#include "uploader_strings.h"
#include "zip_archives.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

namespace uploader {

using sendalo::win::LanguageTables;

namespace {

// The system's icons and cursors by their wide resource id (the headers give narrow ones
// in a program built without UNICODE).
LPCWSTR systemResource(LPSTR id)
{
    // The pointer holds an integer id in its low word, not the address of a text, so the id can be
    // taken out and packed again as a wide resource name.
    return MAKEINTRESOURCEW(LOWORD(reinterpret_cast<ULONG_PTR>(id)));
}

// Dialog code below may run without tables (a program that has not set its language yet).
const LanguageTables& tablesOf(const DialogContext& context)
{
    if (context.texts)
        return *context.texts;
    // Shared by all contexts without tables and kept until the program ends, so the returned
    // reference stays valid. call_once lets the first caller load the language while other threads
    // wait.
    static LanguageTables fallback;
    static std::once_flag loaded;
    std::call_once(loaded, [] { fallback.setLanguage(sendalo::win::kDefaultLanguage); });
    return fallback;
}

// The arguments after id pass through C varargs, so strings must be given as c_str() pointers, not
// as std::wstring objects, and must match the placeholders of the text.
std::wstring message(const DialogContext& context, UINT id, ...)
{
    va_list args;
    va_start(args, id);
    std::wstring text = tablesOf(context).formatMessageV(id, false, args);
    va_end(args);
    return text;
}

std::wstring windowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    // One extra place for the terminator: a length of 5 needs 6 characters. The reported length
    // can exceed the real text, so the string is cut to what was copied; a failed copy gives an
    // empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

std::wstring itemText(HWND dialog, int id) { return windowText(GetDlgItem(dialog, id)); }

// The one "%ls" of a translated label replaced by `value` ("%%" becomes "%"); no printf over
// a text that came from a table.
std::wstring fillPlaceholder(const std::wstring& pattern, const std::wstring& value)
{
    // Scans the pattern once and does not rescan value, so a file name with percent signs stays as
    // it is. "100%% of %ls" with "a.txt" becomes "100% of a.txt"; a second "%ls" is copied
    // unchanged.
    std::wstring out;
    bool filled = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'%' && i + 1 < pattern.size() && pattern[i + 1] == L'%') {
            out += L'%';
            // Both percent signs are consumed together. Otherwise the second one in "%%ls" would
            // be read as the start of a placeholder.
            ++i;
        } else if (!filled && pattern.compare(i, 3, L"%ls") == 0) {
            out += value;
            filled = true;
            i += 2;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Every dialog's state starts with its context; the dialog procedure finds it in
// GWLP_USERDATA from WM_INITDIALOG on.
struct DialogState {
    const DialogContext* context = nullptr;
};

// The address was stored from a DialogState pointer and is read back as the derived type, which
// works only while DialogState sits at offset zero: no virtual function in a derived state, no
// other base in front. The result is null until openDialog has run.
template <class State>
State* stateOf(HWND dialog)
{
    return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

// What every dialog does when it opens: keep its state, translate its texts, take the
// session's icon.
void openDialog(HWND dialog, LPARAM state, const std::wstring& caption)
{
    // Stored before anything else, because the steps that follow can send the dialog messages
    // whose handlers look the state up.
    SetWindowLongPtrW(dialog, GWLP_USERDATA, state);
    const DialogContext& context = *reinterpret_cast<DialogState*>(state)->context;
    tablesOf(context).translateWindow(dialog);
    if (!caption.empty())
        SetWindowTextW(dialog, caption.c_str());
    if (context.icon) {
        SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(context.icon));
        SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(context.icon));
    }
}

// The template in the interface language (else English) from the tables' program, else the
// context's own instance.
INT_PTR runDialog(HWND owner, const DialogContext& context, UINT id, DLGPROC procedure,
                  DialogState* state)
{
    // Without tables, or when they hold no such template, control falls through to the context's
    // instance. The result is the code given to EndDialog, or 0 or -1 when the dialog could not be
    // opened, so callers test for the codes they expect.
    if (context.texts) {
        if (const DLGTEMPLATE* found = context.texts->loadDialog(id))
            return DialogBoxIndirectParamW(context.instance, found, owner, procedure,
                                           reinterpret_cast<LPARAM>(state));
    }
    return DialogBoxParamW(context.instance, MAKEINTRESOURCEW(id), owner, procedure,
                           reinterpret_cast<LPARAM>(state));
}

void setIcon(HWND dialog, HICON icon)
{
    if (icon)
        SendDlgItemMessageW(dialog, IDC_DIALOG_ICON, STM_SETICON,
                            reinterpret_cast<WPARAM>(icon), 0);
}

// ---- replacement prompt ----

struct ReplaceState : DialogState {
    std::wstring fileName;
};

INT_PTR CALLBACK replaceProcedure(HWND dialog, UINT message_, WPARAM wParam, LPARAM lParam)
{
    switch (message_) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<ReplaceState*>(lParam);
        const DialogContext& context = *state->context;
        openDialog(dialog, lParam,
                   message(context, IDS_UW_TITLE, context.applicationName.c_str()));
        // The translated label is itself the pattern, so it has to be read after openDialog has
        // replaced the template's text.
        SetDlgItemTextW(dialog, IDC_REPLACE_INFO,
                        fillPlaceholder(itemText(dialog, IDC_REPLACE_INFO), state->fileName).c_str());
        setIcon(dialog, LoadIconW(nullptr, systemResource(IDI_WARNING)));
        // Skip gets the focus, so a hasty Enter leaves the existing file alone. FALSE tells the
        // dialog manager to keep this focus instead of setting its own.
        SetFocus(GetDlgItem(dialog, IDC_REPLACE_SKIP));
        return FALSE;
    }
    case WM_COMMAND: {
        const bool all = IsDlgButtonChecked(dialog, IDC_REPLACE_ALL) == BST_CHECKED;
        // Zero stands for no answer: a click on the check box, or another command without a code,
        // keeps the dialog open.
        int result = 0;
        switch (LOWORD(wParam)) {
        case IDC_REPLACE_OVERWRITE:
            result = all ? SessionQuestions::kOverwriteAll : SessionQuestions::kOverwrite;
            break;
        case IDC_REPLACE_SKIP:
        case IDCANCEL:
            result = all ? SessionQuestions::kSkipAll : SessionQuestions::kSkip;
            break;
        case IDC_REPLACE_RESUME:
            // Only the template with Resume has the button.
            if (GetDlgItem(dialog, IDC_REPLACE_RESUME))
                result = all ? SessionQuestions::kResumeAll : SessionQuestions::kResume;
            break;
        case IDC_REPLACE_ABORT:
            result = SessionQuestions::kAbort;
            break;
        default:
            break;
        }
        // Escape (IDCANCEL) skips this file only, whatever the check box says.
        if (LOWORD(wParam) == IDCANCEL)
            result = SessionQuestions::kSkip;
        if (result) {
            EndDialog(dialog, result);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

// ---- proxy login ----

// What the settings block keeps of a login or password.
constexpr int kProxyFieldCapacity =
    static_cast<int>(sizeof(SettingsBlock::proxyLogin) / sizeof(wchar_t)) - 1;

struct ProxyState : DialogState {
    std::wstring login;
    std::wstring password;
    bool remember = false;
};

INT_PTR CALLBACK proxyProcedure(HWND dialog, UINT message_, WPARAM wParam, LPARAM lParam)
{
    switch (message_) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<ProxyState*>(lParam);
        const DialogContext& context = *state->context;
        openDialog(dialog, lParam,
                   message(context, IDS_TITLE_PROXY, context.applicationName.c_str()));
        // Typing is limited to what fits the settings block beside its terminator. The limit is
        // computed from proxyLogin and used for the password as well.
        SendDlgItemMessageW(dialog, IDC_PROXYDLG_LOGIN, EM_LIMITTEXT, kProxyFieldCapacity, 0);
        SendDlgItemMessageW(dialog, IDC_PROXYDLG_PASSWORD, EM_LIMITTEXT, kProxyFieldCapacity, 0);
        SetDlgItemTextW(dialog, IDC_PROXYDLG_LOGIN, state->login.c_str());
        SetDlgItemTextW(dialog, IDC_PROXYDLG_PASSWORD, state->password.c_str());
        CheckDlgButton(dialog, IDC_PROXYDLG_REMEMBER, state->remember ? BST_CHECKED : BST_UNCHECKED);
        // The login is usually known: the password is what is missing.
        HWND first = GetDlgItem(dialog, state->login.empty() ? IDC_PROXYDLG_LOGIN : IDC_PROXYDLG_PASSWORD);
        SetFocus(first);
        SendMessageW(first, EM_SETSEL, 0, -1);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // Only OK copies the fields into the state. After Cancel it still holds the values it
            // was opened with.
            auto* state = stateOf<ProxyState>(dialog);
            state->login = itemText(dialog, IDC_PROXYDLG_LOGIN);
            state->password = itemText(dialog, IDC_PROXYDLG_PASSWORD);
            state->remember = IsDlgButtonChecked(dialog, IDC_PROXYDLG_REMEMBER) == BST_CHECKED;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- custom message box ----

struct MessageState : DialogState {
    std::wstring text;
    std::wstring caption;
    // MB_ flags as for MessageBoxW. The icon bits, the button type and MB_TOPMOST are read; a
    // button type other than MB_OKCANCEL gives a box with OK alone.
    UINT type = 0;
    std::wstring checkBoxText;
    bool checked = false;
};

// Gives the resource id, not a loaded icon. Null means no icon, and layOutMessageBox uses the same
// answer to decide whether to leave room for one.
LPCWSTR systemIconFor(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return systemResource(IDI_HAND);
    case MB_ICONQUESTION: return systemResource(IDI_QUESTION);
    case MB_ICONEXCLAMATION: return systemResource(IDI_EXCLAMATION);
    case MB_ICONASTERISK: return systemResource(IDI_ASTERISK);
    default: return nullptr;
    }
}

RECT childRect(HWND dialog, HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Sizes the box to its text and centres it on its owner (on the work area without one).
void layOutMessageBox(HWND dialog, const MessageState& state)
{
    // Lays out from top to bottom: text beside the icon, the optional check box, then the buttons
    // at the right. With margin 20, gap 10, no icon or check box, a text of 300 by 32 and two
    // buttons of 75 by 23, width goes from 320 to 340, OK lands at x 160, Cancel at 245, both at y
    // 72, and the client height is 115.
    HWND icon = GetDlgItem(dialog, IDC_DIALOG_ICON);
    HWND text = GetDlgItem(dialog, IDC_MESSAGE_TEXT);
    HWND check = GetDlgItem(dialog, IDC_MESSAGE_CHECK);
    HWND ok = GetDlgItem(dialog, IDOK);
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    const bool hasIcon = systemIconFor(state.type) != nullptr;
    const bool hasCheck = !state.checkBoxText.empty();
    const bool hasCancel = (state.type & MB_TYPEMASK) == MB_OKCANCEL;

    // MapDialogRect turns dialog units into pixels by the dialog's font: with base units of 8 by
    // 16 pixels, 10 across give 20 and 8 down give 16.
    RECT units{0, 0, 10, 8};  // the template's margin and line height, in pixels
    MapDialogRect(dialog, &units);
    const int margin = units.right;
    const RECT iconRect = childRect(dialog, icon);
    const RECT buttonRect = childRect(dialog, ok);
    const int buttonWidth = buttonRect.right - buttonRect.left;
    const int buttonHeight = buttonRect.bottom - buttonRect.top;
    const int gap = margin / 2;

    // The text: at most about half the screen wide, as high as it needs.
    HDC dc = GetDC(dialog);
    // Without the dialog's own font the device context would measure with its default one and give
    // wrong sizes. The old font goes back in before the context is released.
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    // The width limit has a floor: a screen 1920 wide gives 960, one 300 wide gives 200 instead of
    // 150. DT_CALCRECT draws nothing and sets the rectangle to the size the wrapped text needs, so
    // a short text gives a narrower box.
    RECT measured{0, 0, std::max(200, GetSystemMetrics(SM_CXSCREEN) / 2), 0};
    DrawTextW(dc, state.text.c_str(), static_cast<int>(state.text.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    RECT checkMeasured{0, 0, 0, 0};
    if (hasCheck)
        DrawTextW(dc, state.checkBoxText.c_str(), static_cast<int>(state.checkBoxText.size()),
                  &checkMeasured, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, oldFont);
    ReleaseDC(dialog, dc);

    const int left = hasIcon ? iconRect.right + margin : margin;
    const int iconHeight = hasIcon ? iconRect.bottom - iconRect.top : 0;
    const int textHeight = std::max<int>(measured.bottom, iconHeight);
    int width = left + measured.right;
    int y = margin + textHeight + gap;
    MoveWindow(text, left, margin, measured.right, textHeight, FALSE);
    if (hasCheck) {
        // The box itself and its gap take about two line heights.
        const int checkWidth = checkMeasured.right + 2 * units.bottom;
        MoveWindow(check, left, y, checkWidth, units.bottom + 2, FALSE);
        width = std::max(width, left + checkWidth);
        y += units.bottom + 2 + gap;
    }
    ShowWindow(check, hasCheck ? SW_SHOW : SW_HIDE);
    ShowWindow(icon, hasIcon ? SW_SHOW : SW_HIDE);
    ShowWindow(cancel, hasCancel ? SW_SHOW : SW_HIDE);
    EnableWindow(cancel, hasCancel);

    const int buttons = hasCancel ? 2 : 1;
    // The right margin is added once, after the button row had its chance to widen the box. x then
    // counts back from the right edge, so the last button ends one margin before it.
    width = std::max(width, margin + buttons * buttonWidth + (buttons - 1) * gap) + margin;
    int x = width - margin - buttons * buttonWidth - (buttons - 1) * gap;
    y += gap;
    MoveWindow(ok, x, y, buttonWidth, buttonHeight, FALSE);
    if (hasCancel)
        MoveWindow(cancel, x + buttonWidth + gap, y, buttonWidth, buttonHeight, FALSE);
    const int height = y + buttonHeight + margin;

    // Sizes so far are those of the client area. The window styles add the title bar and borders,
    // without which the lowest controls would be cut off.
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    RECT around{};
    HWND owner = GetWindow(dialog, GW_OWNER);
    // A hidden or minimised owner has no useful place on the screen, so it counts as none and the
    // work area is used.
    if (!owner || !IsWindowVisible(owner) || IsIconic(owner) || !GetWindowRect(owner, &around))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    const int cx = around.left + (around.right - around.left - frameWidth) / 2;
    const int cy = around.top + (around.bottom - around.top - frameHeight) / 2;
    SetWindowPos(dialog, nullptr, cx, cy, frameWidth, frameHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK messageProcedure(HWND dialog, UINT message_, WPARAM wParam, LPARAM lParam)
{
    switch (message_) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<MessageState*>(lParam);
        openDialog(dialog, lParam, state->caption);
        SetDlgItemTextW(dialog, IDC_MESSAGE_TEXT, state->text.c_str());
        SetDlgItemTextW(dialog, IDC_MESSAGE_CHECK, state->checkBoxText.c_str());
        CheckDlgButton(dialog, IDC_MESSAGE_CHECK, state->checked ? BST_CHECKED : BST_UNCHECKED);
        // The icon is set before the layout, because a static control can take the size of its
        // icon and layOutMessageBox reads that rectangle.
        if (LPCWSTR icon = systemIconFor(state->type))
            setIcon(dialog, LoadIconW(nullptr, icon));
        layOutMessageBox(dialog, *state);
        if (state->type & MB_TOPMOST)
            SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        MessageBeep(state->type & MB_ICONMASK);
        // Enter and Space answer OK, as in the system's box, whatever the check box holds.
        SetFocus(GetDlgItem(dialog, IDOK));
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            auto* state = stateOf<MessageState>(dialog);
            state->checked = IsDlgButtonChecked(dialog, IDC_MESSAGE_CHECK) == BST_CHECKED;
            // Escape on a box with OK only answers OK, as the system's box does.
            const bool hasCancel = (state->type & MB_TYPEMASK) == MB_OKCANCEL;
            EndDialog(dialog, LOWORD(wParam) == IDCANCEL && hasCancel ? IDCANCEL : IDOK);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- about box ----

void openLink(const DialogContext& context, const std::wstring& target)
{
    if (context.openLink)
        context.openLink(target);
    else
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool isLink(int id) { return id == IDC_ABOUT_WEB || id == IDC_ABOUT_MAIL; }

INT_PTR CALLBACK aboutProcedure(HWND dialog, UINT message_, WPARAM wParam, LPARAM lParam)
{
    switch (message_) {
    case WM_INITDIALOG: {
        const DialogContext& context = *reinterpret_cast<DialogState*>(lParam)->context;
        openDialog(dialog, lParam,
                   message(context, IDS_WINDOW_ABOUT, context.applicationName.c_str()));
        setIcon(dialog, context.icon ? context.icon : LoadIconW(nullptr, systemResource(IDI_APPLICATION)));
        SetDlgItemTextW(dialog, IDC_ABOUT_NAME, context.applicationName.c_str());
        SetDlgItemTextW(dialog, IDC_ABOUT_VERSION,
                        message(context, IDS_VERSION, settingsVersionText).c_str());
        std::wstring site = kMakerWebSite;
        // Shown without the scheme and the closing slash, as people write it.
        if (site.rfind(L"http://", 0) == 0)
            site.erase(0, 7);
        if (!site.empty() && site.back() == L'/')
            site.pop_back();
        SetDlgItemTextW(dialog, IDC_ABOUT_WEB, site.c_str());
        SetDlgItemTextW(dialog, IDC_ABOUT_MAIL, kSupportMail);
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
        // For this message lParam is the control and wParam its device context. The text colour
        // takes effect only when a brush is returned; a system colour brush is shared and needs no
        // deleting.
        if (isLink(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)))) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(0, 0, 255));
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        return FALSE;
    case WM_SETCURSOR:
        if (isLink(GetDlgCtrlID(reinterpret_cast<HWND>(wParam)))) {
            SetCursor(LoadCursorW(nullptr, systemResource(IDC_HAND)));
            // For this message the result goes through DWLP_MSGRESULT. Without TRUE there, the
            // default handling would go on and set the usual cursor again.
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Static controls send STN_CLICKED only with the SS_NOTIFY style, so the template has to
        // give that style to both links.
        if (isLink(id) && HIWORD(wParam) == STN_CLICKED) {
            const DialogContext& context = *stateOf<DialogState>(dialog)->context;
            openLink(context, id == IDC_ABOUT_WEB ? std::wstring(kMakerWebSite)
                                                  : L"mailto:" + std::wstring(kSupportMail));
            return TRUE;
        }
        if (id == IDOK || id == IDCANCEL) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

// ---- archive and comments names ----

struct NameState : DialogState {
    UINT titleId = 0;
    std::wstring proposed;
    std::function<std::optional<std::wstring>(const std::wstring&, unsigned*)> rule;
    std::wstring result;
};

INT_PTR CALLBACK nameProcedure(HWND dialog, UINT message_, WPARAM wParam, LPARAM lParam)
{
    switch (message_) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<NameState*>(lParam);
        const DialogContext& context = *state->context;
        openDialog(dialog, lParam,
                   message(context, state->titleId, context.applicationName.c_str()));
        HWND edit = GetDlgItem(dialog, IDC_NAME_EDIT);
        SetWindowTextW(edit, state->proposed.c_str());
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            auto* state = stateOf<NameState>(dialog);
            const DialogContext& context = *state->context;
            unsigned errorId = 0;
            // The rule may change the name, for instance by adding an extension, so its result is
            // kept and not the text of the field.
            std::optional<std::wstring> name = state->rule(itemText(dialog, IDC_NAME_EDIT), &errorId);
            if (!name) {
                MessageBoxW(dialog, message(context, errorId).c_str(),
                            message(context, IDS_ERROR, context.applicationName.c_str()).c_str(),
                            MB_OK | MB_ICONERROR);
                // Back to the field with the text selected, ready to be typed over.
                HWND edit = GetDlgItem(dialog, IDC_NAME_EDIT);
                // WM_NEXTDLGCTL moves the focus the way the Tab key does and keeps the default
                // button right, which a bare SetFocus would not.
                SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
                SendMessageW(edit, EM_SETSEL, 0, -1);
                return TRUE;
            }
            state->result = *name;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// The caller sets titleId, proposed and rule; the context is filled in here. Cancel and a dialog
// that could not open both give nullopt, as only IDOK counts.
std::optional<std::wstring> runNameDialog(HWND owner, const DialogContext& context, UINT id,
                                          NameState& state)
{
    state.context = &context;
    if (runDialog(owner, context, id, nameProcedure, &state) != IDOK)
        return std::nullopt;
    return state.result;
}

} // namespace

// offerResume chooses between two templates that share replaceProcedure. The final check treats
// the codes as one range, so kOverwrite has to be the lowest, above zero, and kAbort the highest;
// the -1 of a failed dialog call then falls outside.
int replacementPrompt(HWND owner, const DialogContext& context, const std::wstring& fileName,
                      bool offerResume)
{
    ReplaceState state;
    state.context = &context;
    state.fileName = fileName;
    const INT_PTR result = runDialog(owner, context, offerResume ? IDD_REPLACE_RESUME : IDD_REPLACE,
                                     replaceProcedure, &state);
    // A dialog that could not be shown must not overwrite anything.
    return result >= SessionQuestions::kOverwrite && result <= SessionQuestions::kAbort
               ? static_cast<int>(result)
               : SessionQuestions::kAbort;
}

// The three references give the first values and are changed only after OK; on Cancel or failure
// the caller's values stay untouched.
bool proxyLoginDialog(HWND owner, const DialogContext& context, std::wstring& login,
                      std::wstring& password, bool& remember)
{
    ProxyState state;
    state.context = &context;
    state.login = login;
    state.password = password;
    state.remember = remember;
    if (runDialog(owner, context, IDD_PROXY_LOGIN, proxyProcedure, &state) != IDOK)
        return false;
    login = state.login;
    password = state.password;
    remember = state.remember;
    return true;
}

MessageBoxResult customMessageBox(HWND owner, const DialogContext& context,
                                  const std::wstring& text, const std::wstring& caption, UINT type,
                                  const std::wstring& checkBoxText, bool checked)
{
    MessageState state;
    state.context = &context;
    state.text = text;
    state.caption = caption;
    state.type = type;
    state.checkBoxText = checkBoxText;
    state.checked = checked;
    const INT_PTR result = runDialog(owner, context, IDD_MESSAGE_BOX, messageProcedure, &state);
    // The dialog did not open, so nobody answered: the caller gets Cancel and its own check mark
    // back.
    if (result != IDOK && result != IDCANCEL)
        return {IDCANCEL, checked};
    return {static_cast<int>(result), state.checked};
}

void aboutBox(HWND owner, const DialogContext& context)
{
    DialogState state;
    state.context = &context;
    runDialog(owner, context, IDD_ABOUT, aboutProcedure, &state);
}

std::optional<std::wstring> archiveNameDialog(HWND owner, const DialogContext& context,
                                              const std::wstring& proposed)
{
    NameState state;
    state.titleId = IDS_TITLE_ARCHIVE;
    state.proposed = proposed;
    state.rule = [](const std::wstring& typed, unsigned* errorId) {
        return archiveNameRule(typed, errorId);
    };
    return runNameDialog(owner, context, IDD_ARCHIVE_NAME, state);
}

std::optional<std::wstring> commentsNameDialog(HWND owner, const DialogContext& context,
                                               const std::wstring& proposed,
                                               const std::wstring& extension)
{
    NameState state;
    state.titleId = IDS_TITLE_COMMENT;
    state.proposed = proposed;
    state.rule = [extension](const std::wstring& typed, unsigned* errorId) {
        return commentsNameRule(typed, extension, errorId);
    };
    return runNameDialog(owner, context, IDD_COMMENTS_NAME, state);
}

// Splits what the system's file dialog leaves in the buffer: null-terminated strings, closed by an
// empty one. One string is a full path and is returned as it is; several are a folder followed by
// names. "C:\data", "a.txt", "b.txt" give "C:\data\a.txt" and "C:\data\b.txt"; an empty buffer
// gives an empty list.
std::vector<std::wstring> pathsOfOpenFileBuffer(const wchar_t* buffer, std::size_t size)
{
    std::vector<std::wstring> parts;
    std::size_t i = 0;
    // Both loops also stop at size, so a buffer without its final terminators is not read past its
    // end.
    while (i < size && buffer[i]) {
        const std::size_t start = i;
        while (i < size && buffer[i])
            ++i;
        parts.emplace_back(buffer + start, i - start);
        ++i;
    }
    if (parts.size() <= 1)
        return parts;
    std::wstring folder = parts.front();
    if (folder.back() != L'\\')
        folder += L'\\';  // a drive's root already ends with one
    std::vector<std::wstring> paths;
    for (std::size_t k = 1; k < parts.size(); ++k)
        paths.push_back(folder + parts[k]);
    return paths;
}

std::vector<std::wstring> chooseFiles(HWND owner, const DialogContext& context)
{
    // The whole selection shares this buffer. A selection too long for it makes the call fail,
    // which the caller sees as an empty list, the same as Cancel. The zero fill also means that no
    // file name is proposed.
    std::vector<wchar_t> buffer(19999, L'\0');
    const std::wstring title = message(context, IDS_TITLE_FILEOPEN, context.applicationName.c_str());
    // Pairs of a shown name and a pattern. The list has to end with two nulls: one is written out,
    // the other is the literal's own terminator.
    static const wchar_t filter[] = L"All files\0*.*\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.hInstance = context.instance;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrTitle = title.c_str();
    // OFN_EXPLORER together with OFN_ALLOWMULTISELECT gives names separated by nulls, the form
    // pathsOfOpenFileBuffer splits; the old style separates them with spaces.
    dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                   OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog))
        return {};
    return pathsOfOpenFileBuffer(buffer.data(), buffer.size());
}

namespace {

struct FolderBrowse {
    std::wstring caption;
};

int CALLBACK folderCallback(HWND window, UINT message_, LPARAM, LPARAM data)
{
    // BROWSEINFOW has no field for the window's caption, lpszTitle being the text above the tree,
    // so the caption is set once the window exists.
    if (message_ == BFFM_INITIALIZED)
        SetWindowTextW(window, reinterpret_cast<FolderBrowse*>(data)->caption.c_str());
    // A typed name that is no folder keeps the browser open.
    if (message_ == BFFM_VALIDATEFAILEDW)
        return 1;
    return 0;
}

} // namespace

std::optional<std::wstring> chooseFolder(HWND owner, const DialogContext& context)
{
    // The folder browser needs COM on this thread. A thread already in apartment mode reports
    // success again and needs a matching CoUninitialize; one in the other mode reports failure and
    // must not be uninitialised here, hence the test at the end.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    FolderBrowse browse{message(context, IDS_TITLE_FOLDEROPEN, context.applicationName.c_str())};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = L"Select the folder for uploading.";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_VALIDATE | BIF_EDITBOX;
    info.lpfn = folderCallback;
    info.lParam = reinterpret_cast<LPARAM>(&browse);
    std::optional<std::wstring> chosen;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
        wchar_t path[MAX_PATH] = {};
        if (SHGetPathFromIDListW(list, path) && path[0])
            chosen = path;
        // The id list belongs to the caller and is freed while COM is still initialised.
        CoTaskMemFree(list);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return chosen;
}

// ---- comments ("Copy instruction") ----

namespace {

struct CommentRow {
    // Borrowed from the ItemList, which must keep its items alive while the dialog is open.
    Item* item;
    std::wstring folder;  // the local folder holding the file
};

struct CommentsState : DialogState {
    // The list view stores positions in this vector as its lParam values, so rows must not be
    // added, removed or reordered once fillList has run.
    std::vector<CommentRow> rows;
    std::wstring placeholderOne;   // shown for one selected row without a comment
    std::wstring placeholderMany;  // ... for several
    bool filling = false;          // the edit field is being set by the dialog, not typed
};

// Collects the files of one level and, by recursion, of the folders below it; a folder gets no row
// of its own. Each level's guard is held until its loop is done, subfolders included. A top-level
// folder photos with the path C:\data gives a.jpg inside it the folder C:\data\photos.
void collectRows(const ItemList& level, const std::wstring& folder, std::vector<CommentRow>& rows)
{
    auto lock = level.guard();
    for (const auto& item : level) {
        // Top-level items carry their own folder; the others are below their parent's.
        const std::wstring here = item->path.empty() ? folder : item->path;
        if (item->dir) {
            if (const ItemList* children = item->childList()) {
                std::wstring inside = here;
                if (!inside.empty() && inside.back() != L'\\')
                    inside += L'\\';
                collectRows(*children, inside + item->file, rows);
            }
        } else {
            rows.push_back({item.get(), here});
        }
    }
}

std::vector<int> selectedRows(HWND list)
{
    std::vector<int> rows;
    // The search starts after the given index, so -1 begins at the first row, and the loop ends
    // when -1 comes back. The results are display positions, which after a sort no longer match
    // the indexes of CommentsState::rows.
    for (int i = -1; (i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i),
                                                          LVNI_SELECTED))) != -1;)
        rows.push_back(i);
    return rows;
}

// Goes from a display position to its row through the entry's lParam, because sorting moves the
// entries but not state.rows. An unknown position, or a value outside rows, gives null.
CommentRow* rowAt(HWND list, CommentsState& state, int index)
{
    LVITEMW entry{};
    entry.mask = LVIF_PARAM;
    entry.iItem = index;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry)))
        return nullptr;
    const auto at = static_cast<std::size_t>(entry.lParam);
    return at < state.rows.size() ? &state.rows[at] : nullptr;
}

// The edit field and the texts beside it for the current selection.
void showSelection(HWND dialog, CommentsState& state)
{
    const DialogContext& context = *state.context;
    HWND list = GetDlgItem(dialog, IDC_CI_LIST);
    const std::vector<int> selected = selectedRows(list);

    std::wstring comment;
    if (!selected.empty()) {
        bool same = true;
        // Equal comments are shown once, differing ones as an empty field. Three rows with "x"
        // show "x", one "x" and one "y" show nothing, and rows that are all without a comment show
        // the placeholder.
        const std::wstring& first = rowAt(list, state, selected.front())->item->comment;
        for (int index : selected)
            same = same && rowAt(list, state, index)->item->comment == first;
        if (same)
            comment = first.empty() ? (selected.size() == 1 ? state.placeholderOne
                                                             : state.placeholderMany)
                                    : first;
    }
    // Setting the text can raise EN_CHANGE at once, and the flag keeps WM_COMMAND from writing the
    // shown text back into the items.
    state.filling = true;
    SetDlgItemTextW(dialog, IDC_CI_COMMENT, comment.c_str());
    state.filling = false;
    EnableWindow(GetDlgItem(dialog, IDC_CI_COMMENT), !selected.empty());

    std::wstring count;
    if (selected.empty())
        count = message(context, IDS_CI_NOTSEL);
    else
        count = std::to_wstring(selected.size()) + L" " +
                message(context, selected.size() == 1 ? IDS_CI_ITEM_SEL : IDS_CI_ITEMS_SEL);
    SetDlgItemTextW(dialog, IDC_CI_SELECTION, count.c_str());

    // Date and folder belong to the row with the focus, which need not be among the selected ones;
    // without such a row both fields are emptied.
    const int focused = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                      LVNI_FOCUSED));
    const CommentRow* row = focused >= 0 ? rowAt(list, state, focused) : nullptr;
    SetDlgItemTextW(dialog, IDC_CI_MODIFIED, row ? row->item->data.c_str() : L"");
    SetDlgItemTextW(dialog, IDC_CI_PATH, row ? row->folder.c_str() : L"");
}

// The typed text becomes the comment of every selected row; a placeholder is no comment.
void storeComment(HWND dialog, CommentsState& state)
{
    // Runs on each change of the field and writes straight into the items. Emptying the field
    // removes the comment from all selected rows, while a text equal to a placeholder leaves the
    // earlier comments in place.
    const std::wstring typed = itemText(dialog, IDC_CI_COMMENT);
    if (typed == state.placeholderOne || typed == state.placeholderMany)
        return;
    HWND list = GetDlgItem(dialog, IDC_CI_LIST);
    for (int index : selectedRows(list))
        if (CommentRow* row = rowAt(list, state, index))
            row->item->comment = typed;
}

struct SortRequest {
    const CommentsState* state;
    int column;
};

// first and second are lParam values, thus positions in rows: LVM_SORTITEMS passes those, not
// display positions.
int CALLBACK compareRows(LPARAM first, LPARAM second, LPARAM request)
{
    const auto* sort = reinterpret_cast<const SortRequest*>(request);
    const Item& a = *sort->state->rows[static_cast<std::size_t>(first)].item;
    const Item& b = *sort->state->rows[static_cast<std::size_t>(second)].item;
    // 9 comes before 10 here, where the texts would sort the other way. Equal sizes fall through
    // to the path.
    if (sort->column == 1 && a.size != b.size)
        return a.size < b.size ? -1 : 1;  // sizes by their value, not their text
    // CompareStringW returns 1, 2 or 3 for less, equal and greater; taking off CSTR_EQUAL, which
    // is 2, gives the -1, 0 or 1 a sort callback needs.
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.rfpath.c_str(), -1,
                          b.rfpath.c_str(), -1) - CSTR_EQUAL;
}

void fillList(HWND dialog, CommentsState& state)
{
    const DialogContext& context = *state.context;
    HWND list = GetDlgItem(dialog, IDC_CI_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    RECT client{};
    GetClientRect(list, &client);
    const int width = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
    const std::wstring titles[2] = {message(context, IDS_CI_FILE), message(context, IDS_CI_SIZE)};
    // The second column takes the remainder, so rounding loses no pixel: a width of 501 gives 360
    // and 141.
    const int widths[2] = {width * 72 / 100, width - width * 72 / 100};
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = c == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = widths[c];
        column.pszText = const_cast<wchar_t*>(titles[c].c_str());
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        LVITEMW entry{};
        entry.mask = LVIF_TEXT | LVIF_PARAM;
        entry.iItem = static_cast<int>(i);
        entry.pszText = const_cast<wchar_t*>(state.rows[i].item->rfpath.c_str());
        entry.lParam = static_cast<LPARAM>(i);
        // LVM_INSERTITEMW fills only the first column, so the size needs a second message. That
        // one uses the returned position, because a list with a sorting style could place the
        // entry elsewhere.
        const int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry)));
        entry.mask = LVIF_TEXT;
        entry.iItem = at;
        entry.iSubItem = 1;
        entry.pszText = const_cast<wchar_t*>(state.rows[i].item->sizeStr.c_str());
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&entry));
    }
    if (!state.rows.empty()) {
        LVITEMW first{};
        first.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        first.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    }
}

INT_PTR CALLBACK commentsProcedure(HWND dialog, UINT message_, WPARAM wParam, LPARAM lParam)
{
    switch (message_) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<CommentsState*>(lParam);
        const DialogContext& context = *state->context;
        openDialog(dialog, lParam, message(context, IDS_CI_ABOUT, context.applicationName.c_str()));
        state->placeholderOne = message(context, IDS_CI_CS);
        state->placeholderMany = message(context, IDS_CI_C);
        state->filling = true;  // no comment is stored while the list is being filled
        fillList(dialog, *state);
        state->filling = false;
        showSelection(dialog, *state);
        HWND edit = GetDlgItem(dialog, IDC_CI_COMMENT);
        // Without rows showSelection has disabled the field, which then cannot take the focus, so
        // TRUE leaves the choice to the dialog manager.
        if (IsWindowEnabled(edit)) {
            SetFocus(edit);
            SendMessageW(edit, EM_SETSEL, 0, -1);
            return FALSE;
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom != IDC_CI_LIST)
            return FALSE;
        auto* state = stateOf<CommentsState>(dialog);
        if (header->code == LVN_ITEMCHANGED) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // Only changes of selection or focus matter. While filling is set the refresh is left
            // out, as it would otherwise run again for row after row.
            if (!state->filling && (change->uChanged & LVIF_STATE) &&
                ((change->uOldState ^ change->uNewState) & (LVIS_SELECTED | LVIS_FOCUSED)))
                showSelection(dialog, *state);
        } else if (header->code == LVN_COLUMNCLICK) {
            const auto* click = reinterpret_cast<const NMLISTVIEW*>(lParam);
            SortRequest request{state, click->iSubItem};
            SendMessageW(header->hwndFrom, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&request),
                         reinterpret_cast<LPARAM>(compareRows));
        }
        return FALSE;
    }
    case WM_COMMAND: {
        auto* state = stateOf<CommentsState>(dialog);
        switch (LOWORD(wParam)) {
        case IDC_CI_COMMENT:
            if (HIWORD(wParam) == EN_CHANGE && !state->filling)
                storeComment(dialog, *state);
            else if (HIWORD(wParam) == EN_SETFOCUS) {
                // Typing replaces the placeholder instead of adding to it.
                const std::wstring shown = itemText(dialog, IDC_CI_COMMENT);
                // The selection is posted, not sent, so that it is made after the focus change has
                // finished.
                if (shown == state->placeholderOne || shown == state->placeholderMany)
                    PostMessageW(GetDlgItem(dialog, IDC_CI_COMMENT), EM_SETSEL, 0, -1);
            }
            return TRUE;
        case IDC_CI_ALL: {
            if (HIWORD(wParam) != BN_CLICKED)
                return FALSE;
            const bool all = IsDlgButtonChecked(dialog, IDC_CI_ALL) == BST_CHECKED;
            LVITEMW everything{};
            everything.stateMask = LVIS_SELECTED;
            everything.state = all ? LVIS_SELECTED : 0;
            state->filling = true;
            // Index -1 addresses all entries in one message. Their change notices are silenced by
            // the flag, and a single showSelection follows.
            SendDlgItemMessageW(dialog, IDC_CI_LIST, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                                reinterpret_cast<LPARAM>(&everything));
            state->filling = false;
            showSelection(dialog, *state);
            return TRUE;
        }
        // Nothing is copied here: the comments are already in the items, and the code only tells
        // which way the dialog was closed.
        case IDOK:
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    }
    default:
        return FALSE;
    }
}

} // namespace

bool commentsDialog(HWND owner, const DialogContext& context, ItemList& items)
{
    // Registers the list view class. A template that contains an unregistered class normally makes
    // the dialog fail to open.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // Has to come before the dialog opens: the list shows rfpath and sizeStr, and compareRows
    // sorts by rfpath.
    fillRelativePaths(items);
    CommentsState state;
    state.context = &context;
    collectRows(items, std::wstring(), state.rows);
    return runDialog(owner, context, IDD_COMMENTS, commentsProcedure, &state) == IDOK;
}

} // namespace uploader
