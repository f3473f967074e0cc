/*
 * Shows the state of an upload in a modeless dialog and passes cancel, drop and context-menu
 * events to the callbacks in setup_. create() builds the dialog, whose WM_INITDIALOG runs
 * initialise(); setters called before that do nothing. Setters may be called on any thread:
 * onUiThread() sends their work to the window's thread, where handle() runs it, so the controls
 * and display state are changed there. The file field is limited in how often it changes, with a
 * timer delivering the newest text. destroy() belongs on the thread that created the window.
 */
#include "progress_window.h"

#include "progress_window_ids.h"
#include "uploader_strings.h"

#include <commctrl.h>
#include <shellapi.h>

namespace uploader {

namespace {

constexpr UINT kRunOnUi = WM_APP + 0x40;
constexpr UINT_PTR kFileTimer = 1;
constexpr DWORD kFileInterval = 80;
constexpr const wchar_t* kVersion = L"5.1.2.55";
constexpr const wchar_t* kWebSite = L"https://www.sendalo.org/";
constexpr const wchar_t* kCoordValue = L"CoordWindowUploader";

// The rows that reset() fills with a dash. The no-server dialog may lack some of them, which
// setField() tolerates.
constexpr int kShownAsDash[] = {IDC_PROGRESS_STATUS, IDC_PROGRESS_THIRD, IDC_PROGRESS_DESTINATION,
                                IDC_PROGRESS_BYTES, IDC_PROGRESS_SPEED};

std::wstring slashesAsBackslashes(std::wstring text) {
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    return text;
}

// Loaded without LR_SHARED, so the caller owns the icon and has to free it with DestroyIcon;
// destroy() does that for the four icons kept by the window.
HICON loadIcon(HINSTANCE instance, int id, int size) {
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

} // namespace

// Drops one more character from the middle on each pass until the text fits. If nine characters
// fit, "abcdefghij" ends as "abc...hij" with keep at 6. The loop stops at five kept characters,
// two in front and three behind, and that text is returned even when it is still too wide.
std::wstring shortenMiddle(const std::wstring& text,
                           const std::function<bool(const std::wstring&)>& fits) {
    if (text.size() <= 5 || fits(text)) return text;
    std::wstring candidate;
    for (std::size_t keep = text.size() - 1; keep >= 5; --keep) {
        std::size_t head = keep / 2, tail = keep - head;
        candidate = text.substr(0, head) + L"..." + text.substr(text.size() - tail);
        if (fits(candidate)) break;
    }
    return candidate;
}

// Folder "dir/sub" and name "a.txt" give "dir\sub\a.txt". An empty folder must return early, both
// to avoid a leading backslash and because back() needs a non-empty text.
std::wstring fileFieldText(const std::wstring& name, const std::wstring& folder) {
    if (folder.empty()) return slashesAsBackslashes(name);
    std::wstring text = slashesAsBackslashes(folder);
    if (text.back() != L'\\') text += L'\\';
    return text + slashesAsBackslashes(name);
}

// Keeps 100 pixels free at the right and bottom. On a desktop 1920 wide, a window 400 wide may
// start at 1420, since it ends at 1820; starting at 1425 gives no position, and the caller then
// leaves the window where it is.
std::optional<POINT> cascadePosition(const RECT& previous, SIZE own, const RECT& desktop) {
    POINT place{previous.left + 25, previous.top + 25};
    if (place.x + own.cx > desktop.right - 100 || place.y + own.cy > desktop.bottom - 100)
        return std::nullopt;
    return place;
}

bool savedRectUsable(const RECT& r) { return r.top < r.bottom && r.left < r.right; }

// Windows parks a minimised window at large negative coordinates, which must not replace the saved
// place. The test is strict, so a window touching the left or top edge of the screen is not saved
// either.
bool rectWorthSaving(const RECT& r) {
    return r.left > 0 && r.top > 0 && r.right > 0 && r.bottom > 0;
}

ProgressWindow::~ProgressWindow() {
    // DestroyWindow works only on the thread that created the window. An owner that may release
    // this object on another thread has to call destroy() on the window's thread first.
    if (window_ && GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId())
        destroy();
}

bool ProgressWindow::create(const ProgressSetup& setup) {
    if (window_) return false;
    setup_ = setup;
    if (!setup_.instance) setup_.instance = GetModuleHandleW(nullptr);
    // The animation and progress bar classes must be registered before the dialog is created,
    // because a template that names an unknown window class makes the creation fail.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    UINT id = setup_.hideServer ? IDD_PROGRESS_NO_SERVER : IDD_PROGRESS;
    const DLGTEMPLATE* dialog = setup_.texts ? setup_.texts->loadDialog(id) : nullptr;
    // The pointer arrives as lParam of WM_INITDIALOG, so window_ is set and initialise() has run
    // by the time the create call returns.
    LPARAM self = reinterpret_cast<LPARAM>(this);
    HWND made = dialog ? CreateDialogIndirectParamW(setup_.instance, dialog, nullptr,
                                                    &ProgressWindow::dialogProc, self)
                       : CreateDialogParamW(setup_.instance, MAKEINTRESOURCEW(id), nullptr,
                                            &ProgressWindow::dialogProc, self);
    return made != nullptr;
}

// The window goes first because it still uses the icons, and window_ is cleared only afterwards
// because the WM_DESTROY handler needs it. Clearing the handles makes a second call do nothing.
void ProgressWindow::destroy() {
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    for (HICON* icon : {&bigIcon_, &smallIcon_, &detailsMore_, &detailsLess_}) {
        if (*icon) DestroyIcon(*icon);
        *icon = nullptr;
    }
}

// The message loop has to offer its messages here for Tab and Escape to work in a modeless dialog.
// On false, which is also the answer while no window exists, the loop dispatches the message
// itself.
bool ProgressWindow::isDialogMessage(MSG& message) {
    return window_ && IsDialogMessageW(window_, &message);
}

INT_PTR CALLBACK ProgressWindow::dialogProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<ProgressWindow*>(lParam);
        // Stored before initialise() because moving and sizing the window there already sends
        // messages that handle() has to receive. Messages that come before WM_INITDIALOG find no
        // pointer and get the default treatment.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
        self->initialise();
        return FALSE; // the window starts hidden; nothing to focus yet
    }
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    return self ? self->handle(message, wParam, lParam) : FALSE;
}

void ProgressWindow::initialise() {
    if (setup_.texts) setup_.texts->translateWindow(window_);
    SetWindowTextW(window_, setup_.title.c_str());

    bigIcon_ = loadIcon(setup_.instance, IDI_UPLOADER, GetSystemMetrics(SM_CXICON));
    smallIcon_ = loadIcon(setup_.instance, IDI_UPLOADER, GetSystemMetrics(SM_CXSMICON));
    if (bigIcon_) SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    if (smallIcon_) SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    detailsMore_ = loadIcon(setup_.instance, IDI_DETAILS_MORE, 16);
    detailsLess_ = loadIcon(setup_.instance, IDI_DETAILS_LESS, 16);

    SetDlgItemTextW(window_, IDC_PROGRESS_VERSION, (std::wstring(L"v") + kVersion).c_str());
    SetDlgItemTextW(window_, IDC_PROGRESS_INFO, L"www.sendalo.org");

    // Both heights are measured from the frame's top in screen coordinates, so they include the
    // title bar. A frame from 100 to 500 with the edge control at 300 gives 400 expanded and 200
    // collapsed. This has to happen before setExpanded(), which uses them and the two details
    // icons.
    RECT frame{};
    GetWindowRect(window_, &frame);
    expandedHeight_ = frame.bottom - frame.top;
    RECT edge{};
    GetWindowRect(GetDlgItem(window_, IDC_PROGRESS_DETAILS_EDGE), &edge);
    collapsedHeight_ = edge.top - frame.top;
    setExpanded(true);

    DragAcceptFiles(window_, TRUE);
    reset();
    placeWindow();
    setTopmost(setup_.topmost);
}

// SendMessageW returns only after the work has run, which is why the setters may capture by
// reference and pass a pointer to a local function object; posting the message would leave both
// dangling. The caller is blocked meanwhile, so it must not hold a lock that the UI thread is
// waiting for.
void ProgressWindow::onUiThread(const std::function<void()>& work) {
    if (!window_) return;
    if (GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId())
        work();
    else
        SendMessageW(window_, kRunOnUi, 0, reinterpret_cast<LPARAM>(&work));
}

void ProgressWindow::setField(int control, const std::wstring& text) {
    HWND field = GetDlgItem(window_, control);
    if (!field) return; // a row the hide-server dialog lacks
    RECT client{};
    GetClientRect(field, &client);
    HDC dc = GetDC(field);
    // The text is measured in the field's own font, as widths in the DC's default font would
    // shorten it at the wrong place. The old font goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0)));
    auto fits = [&](const std::wstring& candidate) {
        SIZE size{};
        GetTextExtentPoint32W(dc, candidate.c_str(), static_cast<int>(candidate.size()), &size);
        return size.cx <= client.right;
    };
    std::wstring shown = client.right > 0 ? shortenMiddle(text, fits) : text;
    SelectObject(dc, old);
    ReleaseDC(field, dc);
    SetWindowTextW(field, shown.c_str());
}

void ProgressWindow::setTopmost(bool topmost) {
    onUiThread([&] {
        SetWindowPos(window_, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
}

void ProgressWindow::setServerText(const std::wstring& text) {
    onUiThread([&] {
        // Remembered so that reset() can put it back. setConnectedTo() writes to the same field
        // without storing, so its text lasts only until the next reset.
        setup_.serverText = text;
        setField(IDC_PROGRESS_SERVER, text);
    });
}

void ProgressWindow::setStatus(const std::wstring& text) {
    onUiThread([&] { setField(IDC_PROGRESS_STATUS, text); });
}

void ProgressWindow::setAnimation(Animation animation) {
    onUiThread([&] {
        HWND player = GetDlgItem(window_, IDC_PROGRESS_ANIMATION);
        HWND idle = GetDlgItem(window_, IDC_PROGRESS_IDLE_ICON);
        int clip = animation == Animation::Connecting ? IDA_CONNECTING
                 : animation == Animation::Uploading  ? IDA_UPLOADING
                 : animation == Animation::Deleting   ? IDA_DELETING
                                                      : 0;
        if (!clip) {
            SendMessageW(player, ACM_STOP, 0, 0);
            ShowWindow(player, SW_HIDE);
            ShowWindow(idle, SW_SHOW);
            return;
        }
        // A missing clip leaves the control empty.
        SendMessageW(player, ACM_OPENW, reinterpret_cast<WPARAM>(setup_.instance),
                     reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(clip)));
        ShowWindow(idle, SW_HIDE);
        ShowWindow(player, SW_SHOW);
        // A repeat count of -1 plays the clip until it is stopped, and the range 0 to 0xFFFF means
        // from the first frame to the last.
        SendMessageW(player, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
    });
}

// Showing a text cancels whatever was waiting, so an older name cannot replace it later. The timer
// has to be killed because it would otherwise fire again and again.
void ProgressWindow::showFileNow(const std::wstring& text) {
    filePending_ = false;
    KillTimer(window_, kFileTimer);
    lastFileTick_ = GetTickCount();
    fileShownOnce_ = true;
    setField(IDC_PROGRESS_FILE, text);
}

void ProgressWindow::setFile(const std::wstring& name, const std::wstring& folder) {
    std::wstring text = fileFieldText(name, folder);
    onUiThread([&] {
        // The unsigned difference stays right when the tick count wraps to 0: from 0xFFFFFFF0 to
        // 0x10 is 32 ms.
        DWORD since = GetTickCount() - lastFileTick_;
        if (!fileShownOnce_ || since >= kFileInterval) {
            showFileNow(text);
            return;
        }
        // Too soon after the last one: the newest text is shown when the interval is over,
        // so the field never stays behind on an older file.
        pendingFile_ = text;
        // The timer is started once per wait, and later calls only replace the text. With a name
        // shown at tick 1000, calls at 1030 and 1050 set one timer of 50 ms, and the second name
        // appears at about 1080.
        if (!filePending_) {
            filePending_ = true;
            SetTimer(window_, kFileTimer, kFileInterval - since, nullptr);
        }
    });
}

void ProgressWindow::setDestination(const std::wstring& text) {
    std::wstring shown = slashesAsBackslashes(text);
    onUiThread([&] { setField(IDC_PROGRESS_DESTINATION, shown); });
}

void ProgressWindow::setConnectedTo(const std::wstring& text) {
    onUiThread([&] { setField(IDC_PROGRESS_SERVER, text); });
}

void ProgressWindow::setRange(std::uint64_t maximum) {
    onUiThread([&] {
        // The bar works with int positions while sizes here are 64-bit, so larger totals are
        // scaled down. A maximum of twice the limit gives a scale of 2.0, and a position equal to
        // that maximum lands on the limit. The scale is at least 1.0, so setPosition() does not
        // divide by zero even for an empty upload.
        scale_ = maximum > kProgressBarLimit
                     ? static_cast<double>(maximum) / static_cast<double>(kProgressBarLimit)
                     : 1.0;
        std::uint64_t top = maximum > kProgressBarLimit ? kProgressBarLimit : maximum;
        HWND bar = GetDlgItem(window_, IDC_PROGRESS_BAR);
        SendMessageW(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(top));
        SendMessageW(bar, PBM_SETPOS, 0, 0);
    });
}

void ProgressWindow::setPosition(std::uint64_t position) {
    onUiThread([&] {
        double scaled = static_cast<double>(position) / scale_;
        // A position beyond the announced maximum is held at the limit, so the value sent still
        // fits the control's int.
        if (scaled > static_cast<double>(kProgressBarLimit))
            scaled = static_cast<double>(kProgressBarLimit);
        SendDlgItemMessageW(window_, IDC_PROGRESS_BAR, PBM_SETPOS,
                            static_cast<WPARAM>(scaled), 0);
    });
}

void ProgressWindow::setBytesText(const std::wstring& text) {
    onUiThread([&] { setField(IDC_PROGRESS_BYTES, text); });
}

void ProgressWindow::setTimeText(const std::wstring& text) {
    onUiThread([&] { setField(IDC_PROGRESS_TIME, text); });
}

void ProgressWindow::setSpeedText(const std::wstring& text) {
    onUiThread([&] { setField(IDC_PROGRESS_SPEED, text); });
}

void ProgressWindow::setThirdText(const std::wstring& text) {
    onUiThread([&] { setField(IDC_PROGRESS_THIRD, text); });
}

void ProgressWindow::show(bool visible) {
    onUiThread([&] {
        if (!visible) {
            ShowWindow(window_, SW_HIDE);
            return;
        }
        // SW_SHOW would leave a minimised window minimised, so that case needs SW_RESTORE.
        ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    });
}

void ProgressWindow::enableCancel(bool enabled) {
    onUiThread([&] {
        // Disabling the button also stops Escape, because the IDCANCEL handler tests whether the
        // button is enabled. reset() enables both controls again.
        EnableWindow(GetDlgItem(window_, IDCANCEL), enabled);
        EnableWindow(GetDlgItem(window_, IDC_PROGRESS_DESTINATION), enabled);
    });
}

void ProgressWindow::reset() {
    onUiThread([&] {
        const auto* texts = setup_.texts;
        auto message = [texts](UINT id, const wchar_t* fallback) {
            std::wstring text = texts ? texts->formatMessage(id, false) : std::wstring();
            return text.empty() ? std::wstring(fallback) : text;
        };
        showFileNow(message(IDS_FILENAME_WAITING, L"Waiting for files"));
        // Has to follow showFileNow(), which sets the flag. That call also drops a file name still
        // waiting from the previous run.
        fileShownOnce_ = false; // the first file of the next run is shown at once
        setField(IDC_PROGRESS_TIME, message(IDS_REMAINING_READY, L"Ready to upload"));
        setField(IDC_PROGRESS_SERVER, setup_.serverText);
        for (int control : kShownAsDash) setField(control, L"-");
        EnableWindow(GetDlgItem(window_, IDCANCEL), TRUE);
        EnableWindow(GetDlgItem(window_, IDC_PROGRESS_DESTINATION), TRUE);
        scale_ = 1.0;
        HWND bar = GetDlgItem(window_, IDC_PROGRESS_BAR);
        SendMessageW(bar, PBM_SETRANGE32, 0, 100);
        SendMessageW(bar, PBM_SETPOS, 0, 0);
        // The connecting clip stays loaded, but the idle icon stands in its place.
        HWND player = GetDlgItem(window_, IDC_PROGRESS_ANIMATION);
        SendMessageW(player, ACM_STOP, 0, 0);
        SendMessageW(player, ACM_OPENW, reinterpret_cast<WPARAM>(setup_.instance),
                     reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDA_CONNECTING)));
        ShowWindow(player, SW_HIDE);
        ShowWindow(GetDlgItem(window_, IDC_PROGRESS_IDLE_ICON), SW_SHOW);
    });
}

void ProgressWindow::setExpanded(bool expanded) {
    onUiThread([&] {
        expanded_ = expanded;
        RECT frame{};
        GetWindowRect(window_, &frame);
        int height = expanded ? expandedHeight_ : collapsedHeight_;
        SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The icon stands for what the next click does. The static control does not take ownership
        // of it, so both icons stay loaded until destroy().
        HICON icon = expanded ? detailsLess_ : detailsMore_;
        SendDlgItemMessageW(window_, IDC_PROGRESS_DETAILS, STM_SETICON,
                            reinterpret_cast<WPARAM>(icon), 0);
    });
}

void ProgressWindow::placeWindow() {
    // SetWindowPos sends WM_MOVE before it returns, and saveRect() would then store the position
    // being restored; the flag holds it off.
    placing_ = true;
    RECT own{};
    GetWindowRect(window_, &own);
    // The saved position takes precedence over cascading: with a key set, placeAfter is ignored
    // even when nothing usable is stored. Only left and top are used, so the window keeps its own
    // size.
    if (!setup_.coordKey.empty()) {
        RECT saved{};
        DWORD size = sizeof(saved);
        if (RegGetValueW(HKEY_CURRENT_USER, setup_.coordKey.c_str(), kCoordValue,
                         RRF_RT_REG_BINARY, nullptr, &saved, &size) == ERROR_SUCCESS &&
            size == sizeof(saved) && savedRectUsable(saved))
            SetWindowPos(window_, nullptr, saved.left, saved.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (setup_.placeAfter) {
        RECT previous{}, desktop{};
        GetWindowRect(setup_.placeAfter, &previous);
        GetWindowRect(GetDesktopWindow(), &desktop);
        SIZE size{own.right - own.left, own.bottom - own.top};
        if (auto place = cascadePosition(previous, size, desktop))
            SetWindowPos(window_, nullptr, place->x, place->y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    placing_ = false;
}

void ProgressWindow::saveRect() {
    if (setup_.coordKey.empty() || placing_) return;
    RECT r{};
    if (!GetWindowRect(window_, &r) || !rectWorthSaving(r)) return;
    RegSetKeyValueW(HKEY_CURRENT_USER, setup_.coordKey.c_str(), kCoordValue, REG_BINARY, &r,
                    sizeof(r));
}

void ProgressWindow::dropped(HDROP drop) {
    std::vector<std::wstring> paths;
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // The reported length leaves out the terminator, hence the extra character for the buffer;
        // resize() then removes it again.
        std::wstring path(length + 1, L'\0');
        UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(got);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    // The drop handle is invalid from here on, so the paths have to be copied out first. Freeing
    // it before the callback keeps it from being held while the callback runs.
    DragFinish(drop);
    if (!paths.empty() && setup_.onDrop) setup_.onDrop(std::move(paths));
}

INT_PTR ProgressWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kRunOnUi:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return TRUE;
    case WM_TIMER:
        // KillTimer does not remove a WM_TIMER already in the queue, so a late one can still
        // arrive; the pending flag keeps it from showing an old name.
        if (wParam == kFileTimer && filePending_) showFileNow(pendingFile_);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDCANCEL:
            // Escape reaches here too; both mean the same as the button.
            if (IsWindowEnabled(GetDlgItem(window_, IDCANCEL)) && setup_.onCancel)
                setup_.onCancel();
            return TRUE;
        case IDC_PROGRESS_DETAILS:
            // A static control reports clicks only with the SS_NOTIFY style, so the template has
            // to keep it on this control and on the info text below.
            if (HIWORD(wParam) == STN_CLICKED) setExpanded(!expanded_);
            return TRUE;
        case IDC_PROGRESS_INFO:
            if (HIWORD(wParam) == STN_CLICKED)
                ShellExecuteW(window_, L"open", kWebSite, nullptr, nullptr, SW_SHOWNORMAL);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // Closing only hides: the session lives on.
        ShowWindow(window_, SW_HIDE);
        // TRUE keeps the dialog's default handling from turning the close into an IDCANCEL
        // command, which would cancel the upload.
        return TRUE;
    case WM_CONTEXTMENU:
        if (setup_.onContextMenu) setup_.onContextMenu();
        return TRUE;
    case WM_DROPFILES:
        dropped(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_MOVE:
        saveRect();
        return FALSE;
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wParam) == GetDlgItem(window_, IDC_PROGRESS_INFO)) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649))  /* IDC_HAND */);
            // A dialog procedure returns the result of this message through DWLP_MSGRESULT. TRUE
            // there stops further processing, which would set the arrow cursor again.
            SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORSTATIC: {
        int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id != IDC_PROGRESS_INFO && id != IDC_PROGRESS_VERSION) return FALSE;
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, id == IDC_PROGRESS_INFO ? RGB(0, 0, 255) : RGB(128, 128, 128));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        // Colour messages are an exception among dialog messages: the brush is returned directly.
        // It belongs to the system and must not be deleted.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DESTROY:
        KillTimer(window_, kFileTimer);
        return FALSE;
    }
    return FALSE;
}

} // namespace uploader
