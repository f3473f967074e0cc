// The installer wizard's frame, pages and the copying page's talk with the installation
// thread.
#include "wizard.h"

#include "wizard_ids.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace installer {

namespace {

using sendalo::win::LanguageTables;

constexpr wchar_t kBoxTitle[] = L"Sendalo Installer";
constexpr std::size_t kMaxCandidate = 255;
constexpr int kMaxBackslashes = 22;
// A fixed figure: updateSpace shows it and keeps Next disabled while the drive has less.
constexpr unsigned long long kRequiredKilobytes = 1024;

// Reports of the installation thread to the copying page.
constexpr UINT kMsgStart = WM_APP + 1;    // posted by the page itself once it shows
constexpr UINT kMsgCaption = WM_APP + 2;  // wParam: string number
constexpr UINT kMsgProgress = WM_APP + 3; // wParam: 0..100
// Sent rather than posted, because the installation thread needs the answer before it can go on.
constexpr UINT kMsgAsk = WM_APP + 4;      // sent; wParam: string number; returns 1 for Yes
constexpr UINT kMsgDone = WM_APP + 5;     // wParam: InstallResult

std::wstring textOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    // The extra unit is for the NUL that GetWindowTextW writes; the resize then cuts the text to
    // the count really copied.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(std::max(0, GetWindowTextW(window, text.data(), length + 1))));
    return text;
}

// A table's text with its "%s" (or "%ls") placeholders filled in order. A text whose
// placeholders are anything else, or more or fewer than the values, is shown as it stands:
// texts come from tables and are never handed to printf.
std::wstring filled(const std::wstring& format, std::initializer_list<const wchar_t*> values)
{
    // With the value "C", "100%% of %s" becomes "100% of C", while "%d of %s" comes back
    // unchanged.
    std::wstring out;
    auto value = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (end < format.size() && format[end] == L'l')
            ++end;
        // Gives up on the whole text, not just on this placeholder, so that no half-filled text is
        // shown.
        if (end >= format.size() || format[end] != L's' || value == values.end())
            return format;
        out += *value++;
        i = end;
    }
    return value == values.end() ? out : format;
}

class Wizard;

// The installation thread's side of the copying page.
class PageReporter final : public InstallReporter {
public:
    explicit PageReporter(HWND page) : page_(page) {}
    void progressCaption(int stringNumber) override
    {
        // Posting returns at once, so the installation thread does not wait for the page to draw,
        // and posted reports arrive in the order they were made.
        PostMessageW(page_, kMsgCaption, static_cast<WPARAM>(stringNumber), 0);
    }
    void progress(int points) override
    {
        PostMessageW(page_, kMsgProgress, static_cast<WPARAM>(points), 0);
    }
    bool continueAfterShortcutFailure(int stringNumber) override
    {
        // Blocks the installation thread until the window's own thread has shown the box and
        // answered. That thread must therefore keep handling messages while the installation runs;
        // if it joined the worker at this point, both would wait for ever.
        return SendMessageW(page_, kMsgAsk, static_cast<WPARAM>(stringNumber), 0) == 1;
    }
    bool keepOldSettings() override
    {
        return SendMessageW(page_, kMsgAsk, IDS_WIZ_OLD_SETTINGS, 0) == 1;
    }

private:
    // Not owned. The copying page keeps this window alive during the installation by disabling
    // Back, Next and Cancel.
    HWND page_;
};

// The frame window holds the buttons, a caption strip and one page at a time. Each page is a child
// dialog, created by showPage and destroyed by leavePage, so whatever must outlast it is kept in
// state_. Buttons lead through next() and back() to pageAfter and pageBefore, which choose the
// next page from page_ and installed_. Everything runs on the thread that calls run(), except
// hooks_.install, which runs on worker_ and talks back through window messages.
class Wizard {
public:
    Wizard(HINSTANCE resources, const LanguageTables& tables, InstallerState& state,
           WizardHooks hooks)
        : resources_(resources), tables_(tables), state_(state), hooks_(std::move(hooks))
    {
        // Without a hook of the caller's, links go to the shell, which picks the registered
        // program, such as the browser or, for mailto:, the mail program.
        if (!hooks_.openLink)
            hooks_.openLink = [](const std::wstring& link) {
                ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            };
    }

    ~Wizard()
    {
        // The thread uses hooks_ and reporter_ of this object, so it has to end before they are
        // destroyed; destroying a joinable std::thread would also terminate the program.
        if (worker_.joinable())
            worker_.join();
        if (boldFont_)
            DeleteObject(boldFont_);
        if (titleFont_)
            DeleteObject(titleFont_);
        if (linkFont_)
            DeleteObject(linkFont_);
        if (whiteBrush_)
            DeleteObject(whiteBrush_);
        if (captionPicture_)
            DeleteObject(captionPicture_);
    }

    // Shows the wizard and handles messages until it is left. Returns true only after a finished
    // installation, so false covers quitting, a failure and a frame that could not be created.
    bool run()
    {
        const DLGTEMPLATE* frameTemplate = tables_.loadDialog(IDD_WIZARD_FRAME);
        if (!frameTemplate)
            return false;
        frame_ = CreateDialogIndirectParamW(resources_, frameTemplate, nullptr, &Wizard::frameProc,
                                            reinterpret_cast<LPARAM>(this));
        if (!frame_)
            return false;
        HACCEL keys = LoadAcceleratorsW(resources_, MAKEINTRESOURCEW(IDR_WIZARD_KEYS));
        ShowWindow(frame_, SW_SHOW);
        UpdateWindow(frame_);
        MSG msg;
        // quit() sets done_; WM_QUIT and a GetMessageW error end the loop too.
        while (!done_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Accelerators come first because IsDialogMessageW would otherwise take keys for its
            // own keyboard handling. Both tests of frame_ matter, as it is null once quit() has
            // run.
            if (frame_ && keys && TranslateAcceleratorW(frame_, keys, &msg))
                continue;
            if (frame_ && IsDialogMessageW(frame_, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Still set only when the loop ended without quit().
        if (frame_)
            DestroyWindow(frame_);
        if (keys)
            DestroyAcceleratorTable(keys);
        return installed_;
    }

private:
    // The wizard behind one of its dialogs: handed over as the WM_INITDIALOG parameter and
    // kept with the window; nothing for messages that come before it.
    static Wizard* ownerOf(HWND window, UINT message, LPARAM lParam)
    {
        if (message == WM_INITDIALOG)
            SetWindowLongPtrW(window, DWLP_USER, lParam);
        return reinterpret_cast<Wizard*>(GetWindowLongPtrW(window, DWLP_USER));
    }

    // ---- the frame ----

    static INT_PTR CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Wizard* self = ownerOf(window, message, lParam);
        return self ? self->frameMessage(window, message, wParam, lParam) : FALSE;
    }

    INT_PTR frameMessage(HWND window, UINT message, WPARAM wParam, LPARAM)
    {
        switch (message) {
        case WM_INITDIALOG: {
            // CreateDialogIndirectParamW returns only after this message, but button(), enable()
            // and showPage() below already need the handle.
            frame_ = window;
            tables_.translateWindow(window);
            // LR_SHARED leaves the icons to the system, so the destructor does not free them.
            HICON big = static_cast<HICON>(LoadImageW(resources_, MAKEINTRESOURCEW(IDI_INSTALLER),
                                                      IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                      GetSystemMetrics(SM_CYICON), LR_SHARED));
            HICON small = static_cast<HICON>(LoadImageW(resources_, MAKEINTRESOURCEW(IDI_INSTALLER),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), LR_SHARED));
            SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
            SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
            // Fonts, picture and brush must exist before the caption and the first page are
            // created, since those use them from their own WM_INITDIALOG on.
            makeFonts(window);
            captionPicture_ = static_cast<HBITMAP>(LoadImageW(
                resources_, MAKEINTRESOURCEW(IDB_CAPTION_PICTURE), IMAGE_BITMAP, 0, 0, 0));
            whiteBrush_ = CreateSolidBrush(RGB(255, 255, 255));
            if (const DLGTEMPLATE* t = tables_.loadDialog(IDD_WIZARD_CAPTION))
                caption_ = CreateDialogIndirectParamW(resources_, t, window, &Wizard::captionProc,
                                                      reinterpret_cast<LPARAM>(this));
            // Child dialogs carry their numbers as ids, so GetDlgItem finds them.
            if (caption_)
                SetWindowLongPtrW(caption_, GWLP_ID, IDD_WIZARD_CAPTION);
            showPage(IDD_PAGE_WELCOME);
            return FALSE; // the page set the focus
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case IDC_WIZ_NEXT:
                // The command can also come from an accelerator key, which knows nothing of the
                // button's state, so a disabled button is checked for here.
                if (IsWindowEnabled(button(IDC_WIZ_NEXT)))
                    next();
                return TRUE;
            case IDC_WIZ_BACK:
                if (IsWindowEnabled(button(IDC_WIZ_BACK)))
                    back();
                return TRUE;
            // The dialog manager sends IDCANCEL for Esc, so Esc acts like the Cancel button and is
            // ignored while that is disabled.
            case IDCANCEL:
            case IDC_WIZ_CANCEL:
                if (IsWindowEnabled(button(IDC_WIZ_CANCEL)))
                    askToQuit();
                return TRUE;
            case IDC_WIZ_ABOUT:
                showAbout();
                return TRUE;
            }
            break;
        case WM_CLOSE:
            // The completed page disables Cancel, so it needs its own test and closes without a
            // question. While files are copied Cancel is disabled as well, and closing does
            // nothing.
            if (page_ == IDD_PAGE_COMPLETED)
                quit();
            else if (IsWindowEnabled(button(IDC_WIZ_CANCEL)))
                askToQuit();
            return TRUE;
        }
        return FALSE;
    }

    void makeFonts(HWND window)
    {
        // The fonts are derived from the dialog's own font, or from the stock GUI font if it has
        // none set, so they follow its face and size.
        LOGFONTW base{};
        HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
        GetObjectW(dialogFont ? static_cast<HGDIOBJ>(dialogFont) : GetStockObject(DEFAULT_GUI_FONT),
                   sizeof(base), &base);
        LOGFONTW bold = base;
        bold.lfWeight = FW_BOLD;
        boldFont_ = CreateFontIndirectW(&bold);
        LOGFONTW title = bold;
        // lfHeight is usually negative and the factor keeps its sign: -12 becomes -18, one and a
        // half times as high.
        title.lfHeight = base.lfHeight * 3 / 2;
        titleFont_ = CreateFontIndirectW(&title);
        LOGFONTW link = base;
        link.lfUnderline = TRUE;
        linkFont_ = CreateFontIndirectW(&link);
    }

    HWND button(int id) const { return GetDlgItem(frame_, id); }

    // The label is more than text: next() reads it back to decide whether the button ends the
    // wizard.
    void setNextText(UINT stringNumber)
    {
        SetWindowTextW(button(IDC_WIZ_NEXT), tables_.formatMessage(stringNumber, false).c_str());
    }

    void enable(int id, bool on)
    {
        HWND control = button(id);
        // A disabled control that keeps the focus would leave the keyboard without effect, so the
        // focus moves to the next control first.
        if (!on && GetFocus() == control)
            SendMessageW(frame_, WM_NEXTDLGCTL, 0, FALSE);
        EnableWindow(control, on ? TRUE : FALSE);
    }

    // The label decides before the page does: while it contains the Finish text, the wizard ends.
    // A page without a successor gives 0 and nothing happens.
    void next()
    {
        const std::wstring finish = tables_.formatMessage(IDS_WIZ_FINISH, false);
        // An empty Finish text would be found in every label and end the wizard on its first page,
        // hence the test for empty.
        if (!finish.empty() && textOf(button(IDC_WIZ_NEXT)).find(finish) != std::wstring::npos) {
            quit();
            return;
        }
        if (const int to = pageAfter(page_, installed_))
            showPage(to);
    }

    void back()
    {
        if (const int to = pageBefore(page_))
            showPage(to);
    }

    int ask(UINT stringNumber, UINT flags)
    {
        return MessageBoxW(frame_, tables_.formatMessage(stringNumber, false).c_str(), kBoxTitle,
                           flags);
    }

    void askToQuit()
    {
        if (ask(IDS_WIZ_QUIT, MB_YESNO | MB_ICONWARNING) == IDYES)
            quit();
    }

    // Runs inside a message handler of the windows it destroys. The object itself lives on, since
    // run() is still on the stack, but callers must not touch the windows afterwards.
    void quit()
    {
        done_ = true;
        if (page_window_) {
            DestroyWindow(page_window_);
            page_window_ = nullptr;
        }
        // The caption is a child and goes with the frame. frame_ turns null so that run() neither
        // passes messages to the window nor destroys it a second time.
        DestroyWindow(frame_);
        frame_ = nullptr;
        // Wake the loop, which checks done_ after each message.
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    }

    // ---- pages ----

    static bool fillsFrame(int page)
    {
        // These pages hide the caption strip, take the whole area and are painted white; the
        // others start below the strip.
        return page == IDD_PAGE_WELCOME || page == IDD_PAGE_COMPLETED || page == IDD_PAGE_FAILED;
    }

    // Must run while page_ still names the page being left, because the switch picks the button
    // changes by it. Before the first page there is no page window and nothing to do.
    void leavePage()
    {
        if (!page_window_)
            return;
        switch (page_) {
        case IDD_PAGE_READY:
            setNextText(IDS_WIZ_NEXT);
            break;
        case IDD_PAGE_COPYING:
            enable(IDC_WIZ_BACK, true);
            enable(IDC_WIZ_NEXT, true);
            enable(IDC_WIZ_CANCEL, true);
            break;
        case IDD_PAGE_FAILED:
            setNextText(IDS_WIZ_NEXT);
            enable(IDC_WIZ_NEXT, true);
            break;
        }
        DestroyWindow(page_window_);
        page_window_ = nullptr;
    }

    void showPage(int page)
    {
        leavePage();
        // Set before the page is created: initPage and the colour messages read page_ during the
        // creation.
        page_ = page;
        const DLGTEMPLATE* t = tables_.loadDialog(static_cast<UINT>(page));
        // Buttons first: a page's creation may set them again.
        enable(IDC_WIZ_BACK, page != IDD_PAGE_WELCOME);
        enable(IDC_WIZ_CANCEL, true);
        enable(IDC_WIZ_NEXT, true);
        // These are dialog units; MapDialogRect turns them into pixels by the frame's font, so the
        // layout grows with the font.
        RECT area{0, 0, 330, 190};
        MapDialogRect(frame_, &area);
        RECT captionArea{0, 0, 330, 36};
        MapDialogRect(frame_, &captionArea);
        const bool full = fillsFrame(page);
        // A missing caption is tolerated: pages then show without a title strip.
        if (caption_) {
            ShowWindow(caption_, full ? SW_HIDE : SW_SHOW);
            SetWindowPos(caption_, nullptr, 0, 0, area.right, captionArea.bottom,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            if (!full)
                setCaption(page);
        }
        // The page's WM_INITDIALOG, and with it initPage, runs inside this call, before
        // page_window_ has its new value.
        page_window_ = t ? CreateDialogIndirectParamW(resources_, t, frame_, &Wizard::pageProc,
                                                      reinterpret_cast<LPARAM>(this))
                         : nullptr;
        // If the page cannot be created its area stays empty, but page_ and the buttons already
        // stand for it, so the user can still move on or back.
        if (!page_window_)
            return;
        SetWindowLongPtrW(page_window_, GWLP_ID, page);
        // One pixel stays free below the strip. With an area 380 pixels high and a strip of 72,
        // the page starts at 73 and is 307 high.
        const int top = full ? 0 : captionArea.bottom + 1;
        SetWindowPos(page_window_, HWND_TOP, 0, top, area.right, area.bottom - top, 0);
        ShowWindow(page_window_, SW_SHOW);
        // The page's first usable control gets the focus, else Next, else About, which this class
        // does not disable. WM_NEXTDLGCTL is used instead of SetFocus because it also keeps the
        // default button's frame right.
        HWND first = GetNextDlgTabItem(page_window_, nullptr, FALSE);
        if (first && IsWindowEnabled(first) && IsWindowVisible(first))
            SendMessageW(frame_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        else
            SendMessageW(frame_, WM_NEXTDLGCTL,
                         reinterpret_cast<WPARAM>(IsWindowEnabled(button(IDC_WIZ_NEXT))
                                                      ? button(IDC_WIZ_NEXT)
                                                      : button(IDC_WIZ_ABOUT)),
                         TRUE);
    }

    void setCaption(int page)
    {
        // A title left at 0 selects the display name below; string numbers used as titles must
        // therefore not be 0.
        UINT title = 0;
        UINT subtitle = 0;
        switch (page) {
        case IDD_PAGE_LICENCE: title = IDS_WIZ_LICENCE_TITLE; subtitle = IDS_WIZ_LICENCE_SUBTITLE; break;
        case IDD_PAGE_FOLDER: title = IDS_WIZ_FOLDER_TITLE; subtitle = IDS_WIZ_FOLDER_SUBTITLE; break;
        case IDD_PAGE_OPTIONS: title = IDS_WIZ_OPTIONS_TITLE; subtitle = IDS_WIZ_OPTIONS_SUBTITLE; break;
        case IDD_PAGE_READY: title = IDS_WIZ_READY_TITLE; subtitle = IDS_WIZ_READY_SUBTITLE; break;
        case IDD_PAGE_COPYING: subtitle = IDS_WIZ_COPYING_SUBTITLE; break;
        }
        // The copying page's title names what is installed and its version.
        const std::wstring titleText =
            title ? tables_.formatMessage(title, false) : state_.displayName();
        SetDlgItemTextW(caption_, IDC_CAP_TITLE, titleText.c_str());
        SetDlgItemTextW(caption_, IDC_CAP_SUBTITLE, tables_.formatMessage(subtitle, false).c_str());
    }

    static INT_PTR CALLBACK captionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Wizard* self = ownerOf(window, message, lParam);
        if (!self)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG:
            self->tables_.translateWindow(window);
            SendDlgItemMessageW(window, IDC_CAP_TITLE, WM_SETFONT,
                                reinterpret_cast<WPARAM>(self->boldFont_), FALSE);
            return FALSE;
        case WM_ERASEBKGND: {
            RECT client;
            GetClientRect(window, &client);
            HDC dc = reinterpret_cast<HDC>(wParam);
            // White lies under the picture, so the strip is still painted if the picture did not
            // load.
            FillRect(dc, &client, self->whiteBrush_);
            if (self->captionPicture_) {
                BITMAP info{};
                GetObjectW(self->captionPicture_, sizeof(info), &info);
                HDC memory = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(memory, self->captionPicture_);
                // Stretched to the strip, whose pixel size depends on the font.
                StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, info.bmWidth,
                           info.bmHeight, SRCCOPY);
                // The picture has to leave the memory DC before that is deleted, as it is used
                // again for the next repaint.
                SelectObject(memory, old);
                DeleteDC(memory);
            }
            // A dialog procedure passes most results through DWLP_MSGRESULT, and its own TRUE only
            // says that the message was handled. The 1 tells Windows that the background is
            // already drawn.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 1);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC:
            // Transparent text and a hollow brush let the picture show through behind the labels.
            // For the colour messages the brush is returned directly, not through DWLP_MSGRESULT.
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
        }
        return FALSE;
    }

    static INT_PTR CALLBACK pageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Wizard* self = ownerOf(window, message, lParam);
        return self ? self->pageMessage(window, message, wParam, lParam) : FALSE;
    }

    INT_PTR pageMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_INITDIALOG:
            // Comes before initPage, which reads texts back from the controls and fills in their
            // placeholders.
            tables_.translateWindow(window);
            initPage(window);
            return FALSE;
        case WM_CTLCOLORDLG:
            if (fillsFrame(page_))
                return reinterpret_cast<INT_PTR>(whiteBrush_);
            break;
        case WM_CTLCOLORSTATIC:
            if (fillsFrame(page_)) {
                // Text is drawn on its own background colour, so it has to match the white brush
                // or the labels would show as boxes.
                SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
                return reinterpret_cast<INT_PTR>(whiteBrush_);
            }
            break;
        case WM_COMMAND:
            pageCommand(window, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == IDC_LIC_TEXT && header->code == EN_LINK) {
                const auto* link = reinterpret_cast<const ENLINK*>(lParam);
                // EN_LINK reports several mouse events over a link, movement among them; only the
                // release of the left button opens it.
                if (link->msg == WM_LBUTTONUP)
                    openLicenceLink(header->hwndFrom, link->chrg);
            }
            return TRUE;
        }
        case kMsgStart:
            startInstallation(window);
            return TRUE;
        case kMsgCaption:
            SetDlgItemTextW(window, IDC_COPY_CAPTION,
                            tables_.formatMessage(static_cast<UINT>(wParam), false,
                                                  state_.fileName().c_str())
                                .c_str());
            // A new caption starts a new run of the bar, so range and position are set back each
            // time.
            SendDlgItemMessageW(window, IDC_COPY_PROGRESS, PBM_SETRANGE32, 0, 100);
            SendDlgItemMessageW(window, IDC_COPY_PROGRESS, PBM_SETPOS, 0, 0);
            return TRUE;
        case kMsgProgress:
            SendDlgItemMessageW(window, IDC_COPY_PROGRESS, PBM_SETPOS, wParam, 0);
            return TRUE;
        case kMsgAsk: {
            // The question about old settings is an ordinary choice; the other question sent here
            // reports a failed shortcut and gets the error icon.
            const UINT flags = wParam == IDS_WIZ_OLD_SETTINGS ? MB_YESNO | MB_ICONQUESTION
                                                              : MB_YESNO | MB_ICONERROR;
            const bool yes = ask(static_cast<UINT>(wParam), flags) == IDYES;
            // This is the value SendMessageW returns to the waiting PageReporter, which takes 1 as
            // Yes.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, yes ? 1 : 0);
            return TRUE;
        }
        case kMsgDone:
            installationDone(static_cast<InstallResult>(wParam));
            return TRUE;
        }
        return FALSE;
    }

    // Runs during the page's creation, when page_window_ is not yet set, so controls must be
    // reached through the page parameter. It comes after showPage has given the buttons their
    // general state and may override that.
    void initPage(HWND page)
    {
        switch (page_) {
        case IDD_PAGE_WELCOME: {
            SendDlgItemMessageW(page, IDC_PAGE_BOLD, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), FALSE);
            // "Uploader v<version> (<name>)": the version and a short caption naming the upload.
            const std::wstring caption = L"(" + state_.baseName() + L")";
            // The control's own text is the format. It can be replaced because each visit creates
            // the page anew, with its placeholders back in place.
            SetDlgItemTextW(page, IDC_PAGE_TEXT,
                            filled(textOf(GetDlgItem(page, IDC_PAGE_TEXT)),
                                   {installerVersion, caption.c_str()})
                                .c_str());
            break;
        }
        case IDD_PAGE_COMPLETED:
        case IDD_PAGE_FAILED:
            SendDlgItemMessageW(page, IDC_PAGE_BOLD, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), FALSE);
            SetDlgItemTextW(page, IDC_PAGE_TEXT,
                            filled(textOf(GetDlgItem(page, IDC_PAGE_TEXT)), {installerVersion})
                                .c_str());
            // After a failure Back and Cancel are open and Next is not; after success Next, now
            // labelled Finish, is the only way on.
            enable(IDC_WIZ_BACK, page_ == IDD_PAGE_FAILED);
            enable(IDC_WIZ_CANCEL, page_ == IDD_PAGE_FAILED);
            enable(IDC_WIZ_NEXT, page_ == IDD_PAGE_COMPLETED);
            setNextText(IDS_WIZ_FINISH);
            break;
        case IDD_PAGE_LICENCE:
            initLicence(page);
            break;
        case IDD_PAGE_FOLDER:
            // The formats must be saved before the edit field is filled: that raises EN_CHANGE,
            // and updateSpace then overwrites both labels with filled texts.
            spaceRequiredFormat_ = textOf(GetDlgItem(page, IDC_FOLDER_REQUIRED));
            spaceAvailableFormat_ = textOf(GetDlgItem(page, IDC_FOLDER_AVAILABLE));
            // Limits what the user can type, not what SetDlgItemTextW puts in.
            SendDlgItemMessageW(page, IDC_FOLDER_EDIT, EM_LIMITTEXT, MAX_PATH, 0);
            SetDlgItemTextW(page, IDC_FOLDER_EDIT, state_.folder.c_str()); // EN_CHANGE updates
            updateSpace(page);
            break;
        case IDD_PAGE_OPTIONS:
            // The controls show state_, which pageCommand keeps up to date, so the choices survive
            // leaving the page and coming back.
            CheckDlgButton(page, IDC_OPT_DESKTOP, state_.desktopShortcut ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(page, IDC_OPT_GROUP, state_.programGroup ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(page, IDC_OPT_SHELL, state_.shellContextMenu ? BST_CHECKED : BST_UNCHECKED);
            CheckRadioButton(page, IDC_OPT_ALL_USERS, IDC_OPT_CURRENT_USER,
                             state_.allUsers ? IDC_OPT_ALL_USERS : IDC_OPT_CURRENT_USER);
            break;
        case IDD_PAGE_READY:
            setNextText(IDS_WIZ_INSTALL);
            break;
        case IDD_PAGE_COPYING:
            // With all three disabled the user can neither quit nor change the page, so the window
            // stays there for the reports of the installation thread.
            enable(IDC_WIZ_BACK, false);
            enable(IDC_WIZ_NEXT, false);
            enable(IDC_WIZ_CANCEL, false);
            setNextText(IDS_WIZ_INSTALL);
            SendDlgItemMessageW(page, IDC_COPY_PROGRESS, PBM_SETRANGE32, 0, 100);
            // Started once the page shows, so its questions have a page to stand over.
            PostMessageW(page, kMsgStart, 0, 0);
            break;
        }
    }

    void pageCommand(HWND page, int id, int code)
    {
        switch (id) {
        case IDC_LIC_ACCEPT:
        case IDC_LIC_DECLINE:
            if (code == BN_CLICKED) {
                // Either radio button leads here and the accept button alone is read, so declining
                // takes the consent back and disables Next again.
                state_.agreementAccepted = IsDlgButtonChecked(page, IDC_LIC_ACCEPT) == BST_CHECKED;
                enable(IDC_WIZ_NEXT, state_.agreementAccepted);
            }
            break;
        case IDC_FOLDER_EDIT:
            // Comes for typing and also when browse() or initPage sets the text, so every change
            // of the field reaches state_ by this one path.
            if (code == EN_CHANGE) {
                state_.folder = textOf(GetDlgItem(page, IDC_FOLDER_EDIT));
                updateSpace(page);
            }
            break;
        case IDC_FOLDER_BROWSE:
            if (code == BN_CLICKED)
                browse(page);
            break;
        case IDC_OPT_DESKTOP:
        case IDC_OPT_GROUP:
        case IDC_OPT_SHELL:
        case IDC_OPT_ALL_USERS:
        case IDC_OPT_CURRENT_USER:
            if (code == BN_CLICKED) {
                // A click on any of these controls reads them all again; the two user choices are
                // a radio pair, so one of them is enough.
                state_.desktopShortcut = IsDlgButtonChecked(page, IDC_OPT_DESKTOP) == BST_CHECKED;
                state_.programGroup = IsDlgButtonChecked(page, IDC_OPT_GROUP) == BST_CHECKED;
                state_.shellContextMenu = IsDlgButtonChecked(page, IDC_OPT_SHELL) == BST_CHECKED;
                state_.allUsers = IsDlgButtonChecked(page, IDC_OPT_ALL_USERS) == BST_CHECKED;
            }
            break;
        }
    }

    // ---- licence ----

    void initLicence(HWND page)
    {
        HWND text = GetDlgItem(page, IDC_LIC_TEXT);
        // Set before the text is streamed in, so that addresses in it become links; ENM_LINK then
        // makes the control report mouse events over them.
        SendMessageW(text, EM_AUTOURLDETECT, TRUE, 0);
        SendMessageW(text, EM_SETEVENTMASK, 0, ENM_LINK);
        HRSRC found = FindResourceW(resources_, MAKEINTRESOURCEW(IDR_LICENCE_RTF), L"BIN");
        HGLOBAL loaded = found ? LoadResource(resources_, found) : nullptr;
        // The reading position in the resource, handed to the stream callback as its cookie. The
        // memory belongs to the loaded module, so nothing is freed afterwards.
        struct Source {
            const char* data;
            DWORD left;
        } source{loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr,
                 found ? SizeofResource(resources_, found) : 0};
        if (source.data) {
            EDITSTREAM stream{};
            stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
            stream.pfnCallback = [](DWORD_PTR cookie, LPBYTE buffer, LONG wanted,
                                    LONG* given) -> DWORD {
                auto* s = reinterpret_cast<Source*>(cookie);
                // Hands out the smaller of what is left and what is wanted. With 5000 bytes left
                // and 4096 wanted the calls give 4096, then 904, and a count of 0 marks the end.
                const DWORD n = std::min<DWORD>(s->left, static_cast<DWORD>(wanted));
                std::memcpy(buffer, s->data, n);
                s->data += n;
                s->left -= n;
                *given = static_cast<LONG>(n);
                return 0;
            };
            // The message returns only when reading is done, so the local source and stream live
            // long enough.
            SendMessageW(text, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
        }
        CheckRadioButton(page, IDC_LIC_ACCEPT, IDC_LIC_DECLINE,
                         state_.agreementAccepted ? IDC_LIC_ACCEPT : IDC_LIC_DECLINE);
        // showPage has enabled Next before, so this has to follow: without consent the page cannot
        // be passed.
        enable(IDC_WIZ_NEXT, state_.agreementAccepted);
    }

    void openLicenceLink(HWND text, CHARRANGE range)
    {
        if (range.cpMax <= range.cpMin)
            return;
        // cpMax is the position after the last character: 10 to 25 is 15 characters, and one more
        // unit holds the NUL.
        std::wstring link(static_cast<std::size_t>(range.cpMax - range.cpMin) + 1, L'\0');
        TEXTRANGEW request{range, link.data()};
        const LRESULT n = SendMessageW(text, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&request));
        // Drops the NUL and anything that was not filled, so the hook gets just the link.
        link.resize(static_cast<std::size_t>(std::max<LRESULT>(0, n)));
        if (!link.empty())
            hooks_.openLink(link);
    }

    // ---- folder ----

    void updateSpace(HWND page)
    {
        // Runs on every change of the folder field, so half-typed folders come through here as
        // well and must not raise error boxes.
        const std::wstring drive = driveOf(state_.folder);
        SetDlgItemTextW(page, IDC_FOLDER_REQUIRED,
                        filled(spaceRequiredFormat_, {drive.c_str()}).c_str());
        SetDlgItemTextW(page, IDC_FOLDER_AVAILABLE,
                        filled(spaceAvailableFormat_, {drive.c_str()}).c_str());
        // The comma stays in place if the locale gives no separator.
        wchar_t separator[8] = L",";
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8);
        // The free space for this user on the drive's root, in K.
        const std::wstring root = state_.folder.find(L':') != std::wstring::npos
                                      ? drive + L":\\"
                                      : state_.folder;
        ULARGE_INTEGER available{};
        // Stays 0 for an empty folder or a failed query, which shows 0 K and disables Next below.
        unsigned long long kilobytes = 0;
        if (!root.empty() && GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr))
            kilobytes = available.QuadPart / 1024;
        SetDlgItemTextW(page, IDC_FOLDER_REQUIRED_K,
                        (withThousands(kRequiredKilobytes, separator) + L" K").c_str());
        SetDlgItemTextW(page, IDC_FOLDER_AVAILABLE_K,
                        (withThousands(kilobytes, separator) + L" K").c_str());
        // Exactly 1024 K, or 1048576 bytes, is enough; a single byte less rounds down to 1023 K
        // and is refused.
        enable(IDC_WIZ_NEXT, kilobytes >= kRequiredKilobytes);
    }

    void browse(HWND page)
    {
        // The new dialog style needs OLE on this thread. Only a successful call is paired with
        // OleUninitialize below, and "already initialised" counts as one.
        const HRESULT ole = OleInitialize(nullptr);
        const std::wstring title = tables_.formatMessage(IDS_WIZ_BROWSE_TITLE, false);
        const std::wstring caption = tables_.formatMessage(IDS_WIZ_BROWSE_CAPTION, false);
        BROWSEINFOW info{};
        info.hwndOwner = frame_;
        info.lpszTitle = title.c_str();
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        // A callback cannot capture, so the window title comes in through lParam. The string
        // behind it is a local that outlives the dialog call.
        info.lpfn = [](HWND window, UINT message, LPARAM, LPARAM data) -> int {
            if (message == BFFM_INITIALIZED)
                SetWindowTextW(window, reinterpret_cast<const wchar_t*>(data));
            return 0;
        };
        info.lParam = reinterpret_cast<LPARAM>(caption.c_str());
        PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
        std::wstring path;
        // Null when the user cancelled. The list was allocated by the shell and has to be freed
        // here.
        if (chosen) {
            wchar_t buffer[MAX_PATH] = {};
            // Fails for shell places that are not folders on disk; the path then stays empty and
            // the folder field is left as it was.
            if (SHGetPathFromIDListW(chosen, buffer))
                path = buffer;
            CoTaskMemFree(chosen);
        }
        if (SUCCEEDED(ole))
            OleUninitialize();
        if (path.empty())
            return;
        const BrowsedFolder result = browsedFolderCandidate(path, state_.applicationName);
        // A refused folder is reported and dropped, so the field keeps its old text.
        if (result.refusal) {
            ask(result.refusal, MB_OK | MB_ICONERROR);
            return;
        }
        SetDlgItemTextW(page, IDC_FOLDER_EDIT, result.candidate.c_str()); // EN_CHANGE stores it
    }

    // ---- copying ----

    void startInstallation(HWND page)
    {
        // Only a final backslash is added, and none to an empty folder. It goes into state_ before
        // programPath() is asked and before the snapshot is taken.
        if (!state_.folder.empty() && state_.folder.back() != L'\\')
            state_.folder += L'\\';
        const std::wstring program = state_.programPath();
        if (GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // Any answer but OK goes back to the folder page. showPage destroys the page whose
            // message is being handled, so the function has to leave at once.
            if (ask(IDS_WIZ_OVERWRITE, MB_OKCANCEL | MB_ICONWARNING) != IDOK) {
                showPage(IDD_PAGE_FOLDER);
                return;
            }
            DeleteFileW(program.c_str());
        }
        // Assigning to a thread that is still joinable would terminate the program.
        if (worker_.joinable())
            worker_.join();
        reporter_ = std::make_unique<PageReporter>(page);
        // The thread works on its own copy, so it shares no settings with the window's thread.
        const InstallerState snapshot = state_;
        worker_ = std::thread([this, page, snapshot] {
            // Also the answer when no install hook was given, which leads to the failed page.
            InstallResult result = InstallResult::failed;
            if (hooks_.install)
                result = hooks_.install(snapshot, *reporter_);
            // The thread's last act. The window's thread joins it only after this message, when no
            // further question can be waiting.
            PostMessageW(page, kMsgDone, static_cast<WPARAM>(result), 0);
        });
    }

    void installationDone(InstallResult result)
    {
        if (worker_.joinable())
            worker_.join();
        // Only the folder and copy failures get a box here. The other two unsuccessful results go
        // straight to the failed page.
        switch (result) {
        case InstallResult::finished:
            break;
        case InstallResult::folderFailed:
            ask(IDS_WIZ_FOLDER_FAILED, MB_OK | MB_ICONERROR);
            break;
        case InstallResult::copyFailed:
            ask(IDS_WIZ_COPY_FAILED, MB_OK | MB_ICONERROR);
            break;
        case InstallResult::failed:
        case InstallResult::shortcutDeclined:
            break;
        }
        // Must be set before next(), where pageAfter uses it to choose between the completed and
        // the failed page. The label still reads Install at this point, so next() does not take it
        // for Finish.
        installed_ = result == InstallResult::finished;
        next();
    }

    // ---- About ----

    void showAbout()
    {
        // The dialog is modal but its own message loop also serves the page behind it, so progress
        // goes on during an installation.
        const DLGTEMPLATE* t = tables_.loadDialog(IDD_WIZARD_ABOUT);
        if (t)
            DialogBoxIndirectParamW(resources_, t, frame_, &Wizard::aboutProc,
                                    reinterpret_cast<LPARAM>(this));
    }

    static INT_PTR CALLBACK aboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Wizard* self = ownerOf(window, message, lParam);
        if (!self)
            return FALSE;
        switch (message) {
        case WM_INITDIALOG: {
            self->tables_.translateWindow(window);
            const std::wstring version =
                self->tables_.translate(L"#@DLG_ABOUT_VER@#Version") + L" " + installerVersion;
            SetDlgItemTextW(window, IDC_ABOUT_VERSION, version.c_str());
            SendDlgItemMessageW(window, IDC_ABOUT_NAME, WM_SETFONT,
                                reinterpret_cast<WPARAM>(self->boldFont_), FALSE);
            for (int id : {IDC_ABOUT_WEB, IDC_ABOUT_SUPPORT})
                SendDlgItemMessageW(window, id, WM_SETFONT,
                                    reinterpret_cast<WPARAM>(self->linkFont_), FALSE);
            // TRUE lets the dialog manager set the first focus, which the frame and its pages
            // arrange themselves.
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            if (id == IDC_ABOUT_WEB || id == IDC_ABOUT_SUPPORT) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, RGB(0, 0, 204));
                SetBkMode(dc, TRANSPARENT);
                // The system owns this brush, so it is not deleted; it matches the dialog's face
                // behind the blue text.
                return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        }
        case WM_SETCURSOR: {
            // wParam is the window under the pointer, here one of the dialog's controls.
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(wParam));
            if (id == IDC_ABOUT_WEB || id == IDC_ABOUT_SUPPORT) {
                SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)) /* the hand */);
                // A result of TRUE stops Windows from putting the ordinary arrow back.
                SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            break;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case IDC_ABOUT_WEB:
            case IDC_ABOUT_SUPPORT:
                // A label sends this only if its template gives it the SS_NOTIFY style.
                if (HIWORD(wParam) == STN_CLICKED) {
                    // The visible text is itself the target, so changing or translating these
                    // labels changes what opens; the support label gets mailto: in front.
                    const std::wstring text = textOf(GetDlgItem(window, LOWORD(wParam)));
                    self->hooks_.openLink(LOWORD(wParam) == IDC_ABOUT_SUPPORT ? L"mailto:" + text
                                                                              : text);
                }
                return TRUE;
            case IDOK:
            case IDCANCEL:
                EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            break;
        }
        return FALSE;
    }

    HINSTANCE resources_;
    const LanguageTables& tables_;
    // The caller's object, changed in place as the user makes choices, so the caller sees them
    // after run(), even when the wizard was cancelled.
    InstallerState& state_;
    WizardHooks hooks_;
    // Null before the creation and again after quit().
    HWND frame_ = nullptr;
    HWND caption_ = nullptr;
    HWND page_window_ = nullptr;
    // The number of the current page, 0 before the first one; it can name a page whose window
    // could not be created.
    int page_ = 0;
    bool done_ = false;
    // True only after the installation finished; run() returns it.
    bool installed_ = false;
    HFONT boldFont_ = nullptr;
    HFONT titleFont_ = nullptr;
    HFONT linkFont_ = nullptr;
    HBRUSH whiteBrush_ = nullptr;
    HBITMAP captionPicture_ = nullptr;
    // Texts of the folder page with their placeholders, kept because the labels themselves are
    // overwritten.
    std::wstring spaceRequiredFormat_;
    std::wstring spaceAvailableFormat_;
    // Used by the running thread, so it is replaced only after the thread before has been joined.
    std::unique_ptr<PageReporter> reporter_;
    std::thread worker_;
};

} // namespace

// Appends the application name to the chosen folder: "C:\Apps" and "Uploader" give
// "C:\Apps\Uploader", and "C:\" gets no second backslash. The candidate is filled in even when
// refusal is set, and a refusal of 0 means accepted.
BrowsedFolder browsedFolderCandidate(std::wstring_view chosen, std::wstring_view applicationName)
{
    BrowsedFolder result;
    result.candidate.assign(chosen);
    if (result.candidate.empty() || result.candidate.back() != L'\\')
        result.candidate += L'\\';
    result.candidate += applicationName;
    std::size_t backslashes = 0;
    for (wchar_t c : result.candidate)
        backslashes += c == L'\\' ? 1 : 0;
    // Length is tested first, so a path that is both too long and too deep is reported as too
    // long. 255 characters and 22 backslashes still pass.
    if (result.candidate.size() > kMaxCandidate)
        result.refusal = IDS_WIZ_PATH_TOO_LONG;
    else if (backslashes > static_cast<std::size_t>(kMaxBackslashes))
        result.refusal = IDS_WIZ_PATH_TOO_DEEP;
    return result;
}

std::wstring withThousands(unsigned long long value, std::wstring_view separator)
{
    std::wstring digits = std::to_wstring(value);
    std::wstring out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Separates wherever a multiple of three digits remains: 1234567 gives 1,234,567, split
        // with 6 and with 3 left. The test of i keeps 123456 from starting with a separator.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

// "C:\Tools" gives "C" without the colon, which updateSpace adds back for the root. Without a
// colon the whole text is returned.
std::wstring driveOf(std::wstring_view folder)
{
    const std::size_t colon = folder.find(L':');
    return std::wstring(colon == std::wstring_view::npos ? folder : folder.substr(0, colon));
}

// The forward order of the pages. Only leaving the copying page depends on the outcome; 0 means
// that nothing follows, as for the two final pages.
int pageAfter(int page, bool installed)
{
    switch (page) {
    case IDD_PAGE_WELCOME: return IDD_PAGE_LICENCE;
    case IDD_PAGE_LICENCE: return IDD_PAGE_FOLDER;
    case IDD_PAGE_FOLDER: return IDD_PAGE_OPTIONS;
    case IDD_PAGE_OPTIONS: return IDD_PAGE_READY;
    case IDD_PAGE_READY: return IDD_PAGE_COPYING;
    case IDD_PAGE_COPYING: return installed ? IDD_PAGE_COMPLETED : IDD_PAGE_FAILED;
    }
    return 0;
}

// Not the reverse of pageAfter: from the copying page and both final pages the way back leads to
// the folder, so that a failed installation can be tried elsewhere. The welcome page gives 0.
int pageBefore(int page)
{
    switch (page) {
    case IDD_PAGE_LICENCE: return IDD_PAGE_WELCOME;
    case IDD_PAGE_FOLDER: return IDD_PAGE_LICENCE;
    case IDD_PAGE_OPTIONS: return IDD_PAGE_FOLDER;
    case IDD_PAGE_READY: return IDD_PAGE_OPTIONS;
    case IDD_PAGE_COPYING:
    case IDD_PAGE_COMPLETED:
    case IDD_PAGE_FAILED: return IDD_PAGE_FOLDER;
    }
    return 0;
}

// Blocks until the wizard is left and returns true only for a finished installation. The rich-edit
// library has to be loaded before the licence page is created, because a dialog with an unknown
// control class normally cannot be created; the static handle loads it once.
bool runWizard(HINSTANCE resources, const sendalo::win::LanguageTables& tables,
               InstallerState& state, WizardHooks hooks)
{
    // Registers the progress bar's class for the copying page.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The licence page's rich-text control lives in this library.
    static HMODULE richEdit = LoadLibraryW(L"riched20.dll");
    (void)richEdit;
    Wizard wizard(resources, tables, state, std::move(hooks));
    return wizard.run();
}

} // namespace installer
