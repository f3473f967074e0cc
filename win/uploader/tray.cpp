/*
 * Shows the state of uploads in the notification area and offers a small translucent window that
 * accepts dropped files. The animation thread polls shared counters and hands an image number and
 * a tip to a callback, while the icon class keeps the shell's copy in step through add, modify and
 * remove. Mouse messages from the icon are turned into events, and the menu is rebuilt for each
 * showing and returns the chosen command. The drop window is a dialog whose procedure binds it to
 * its object on WM_INITDIALOG and then forwards messages, which reach the program through the
 * callbacks in its setup.
 */
#include "tray.h"

#include "session.h"
#include "uploader_strings.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>

namespace uploader {

namespace {

constexpr UINT kBasketDialogId = 217;
// On the 0 to 255 scale of SetLayeredWindowAttributes, 160 is about 63 percent opaque.
constexpr BYTE kBasketOpacity = 160;
constexpr COLORREF kBasketColour = RGB(150, 150, 150);

std::wstring limited(std::wstring text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

// An empty result from the language tables counts as a missing text, so the fallback appears
// instead of a blank line or menu item.
std::wstring formatted(const sendalo::win::LanguageTables& texts, UINT id, const std::wstring& fallback) {
    std::wstring text = texts.formatMessage(id, false);
    return text.empty() ? fallback : text;
}

// The resource `id` of `type` in the interface language, else the default one.
HRSRC findLocalised(HMODULE module, LPCWSTR type, UINT id, LANGID language) {
    HRSRC found = nullptr;
    // A language of 0 skips this lookup and goes straight to the default language.
    if (language) found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), language);
    if (!found)
        found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), sendalo::win::kDefaultLanguage);
    // Last resort: the system picks a language by its own order. Note that FindResourceW takes the
    // name before the type, the reverse of FindResourceExW above.
    if (!found) found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    return found;
}

} // namespace

TrayTexts trayTexts(const sendalo::win::LanguageTables& texts) {
    // A default-constructed object supplies the built-in texts, and each text falls back by
    // itself: one missing translation does not affect the other three.
    TrayTexts defaults;
    TrayTexts result;
    result.sending = formatted(texts, IDS_TRAY_STATUSSENDING, defaults.sending);
    result.compressing = formatted(texts, IDS_TRAY_STATUSCOMPRESSION, defaults.compressing);
    result.authorisation = formatted(texts, IDS_TRAY_STATUSAUTORIZATION, defaults.authorisation);
    result.ready = formatted(texts, IDS_TRAY_STATUSREADY, defaults.ready);
    return result;
}

std::wstring trayApplicationName(const std::wstring& name) {
    if (name.size() <= 35) return name;
    return name.substr(0, 36) + L"...";
}

// The cut is made from the end of the joined text, so a tip that is too long loses part of its
// status line before any of the name.
std::wstring trayReadyTip(const std::wstring& name, const TrayTexts& texts) {
    return limited(trayApplicationName(name) + L"\n" + texts.ready, kTrayTipLimit);
}

// Lines appear only for counts above zero: 2 uploads and 0 compressions give the name and the
// sending line ending in 2. With both at zero the work has not reached either stage, and the
// authorisation text is shown.
std::wstring trayBusyTip(const std::wstring& name, int uploads, int compressions,
                         const TrayTexts& texts) {
    std::wstring tip = trayApplicationName(name);
    if (uploads > 0) tip += L"\n" + texts.sending + std::to_wstring(uploads);
    if (compressions > 0) tip += L"\n" + texts.compressing + std::to_wstring(compressions);
    if (uploads <= 0 && compressions <= 0) tip += L"\n" + texts.authorisation;
    return limited(tip, kTrayTipLimit);
}

// ---- TrayIcon

namespace {
// The shell identifies an icon by its window and id together, so adding, changing and deleting
// must all start from this same pair. The rest of the structure is zeroed, which putTip relies on.
NOTIFYICONDATAW iconData(HWND owner) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = owner;
    data.uID = kTrayIconId;
    return data;
}
void putTip(NOTIFYICONDATAW& data, const std::wstring& tip) {
    std::wstring text = limited(tip, kTrayTipLimit);
    // Copies at most one character less than the array holds; wcsncpy does not terminate a full
    // copy, and the zero already in the last place does that.
    wcsncpy(data.szTip, text.c_str(), sizeof(data.szTip) / sizeof(data.szTip[0]) - 1);
    // Adds its flag to those present, so callers must assign uFlags before calling this; an
    // assignment afterwards would drop the tip.
    data.uFlags |= NIF_TIP;
}
} // namespace

TrayIcon::~TrayIcon() { remove(); }

bool TrayIcon::add(HWND owner, HICON icon, const std::wstring& tip) {
    // A second add changes the existing icon and ignores the owner passed in: the icon stays with
    // the window it was first added for.
    if (added_) return modify(icon, tip);
    NOTIFYICONDATAW data = iconData(owner);
    data.uFlags = NIF_MESSAGE | NIF_ICON;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon;
    putTip(data, tip);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // State is recorded only once the shell has accepted the icon, so a failed add can simply be
    // tried again.
    owner_ = owner;
    added_ = true;
    return true;
}

bool TrayIcon::modify(HICON icon, const std::wstring& tip) {
    if (!added_) return false;
    NOTIFYICONDATAW data = iconData(owner_);
    data.uFlags = NIF_ICON;
    data.hIcon = icon;
    putTip(data, tip);
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool TrayIcon::remove() {
    if (!added_) return false;
    NOTIFYICONDATAW data = iconData(owner_);
    // Cleared before the shell is asked, so a refused delete is not repeated by the destructor.
    // False therefore means either that no icon was there or that the shell refused.
    added_ = false;
    return Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
}

// Positions in the array match the image numbers the animation passes to its callback. An image
// that cannot be loaded leaves a null handle in its place. The icons are loaded without LR_SHARED,
// so the caller owns them and releases them with DestroyIcon.
std::array<HICON, 5> loadTrayImages(HINSTANCE instance) {
    if (!instance) instance = GetModuleHandleW(nullptr);
    std::array<HICON, 5> images{};
    for (std::size_t i = 0; i < images.size(); ++i)
        images[i] = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kTrayImageIds[i]),
                                                  IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    return images;
}

// ---- TrayAnimation

TrayAnimation::~TrayAnimation() { stop(); }

bool TrayAnimation::start(TrayAnimationSetup setup) {
    // Refuses while a thread is still attached, and without the three members that run() uses
    // unchecked.
    if (thread_.joinable() || !setup.shared || !setup.show || !setup.mainBusy) return false;
    // Stored before the thread starts and left alone while it runs, which is why run() reads it
    // without a lock.
    setup_ = std::move(setup);
    // A manual-reset event, so once set it stays set and whichever wait comes next in run() sees
    // it.
    quit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!quit_) return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Signals, joins, then closes, in that order: closing the event first would leave run() waiting on
// a dead handle. Calling it again does nothing. It must not be called from the show or mainBusy
// callbacks, which run on the thread being joined, and those callbacks must not wait for the
// thread that calls this.
void TrayAnimation::stop() {
    if (quit_) SetEvent(quit_);
    if (thread_.joinable()) thread_.join();
    if (quit_) CloseHandle(quit_);
    quit_ = nullptr;
}

// The thread's body alternates between an idle phase, which shows one still image and polls, and a
// busy phase, which cycles through the images. Both callbacks are called on this thread.
void TrayAnimation::run() {
    const std::wstring ready = trayReadyTip(setup_.applicationName, setup_.texts);
    // Waiting on the event takes the place of sleeping, so stop() interrupts even the longest
    // pause at once.
    auto quitWithin = [this](DWORD ms) { return WaitForSingleObject(quit_, ms) == WAIT_OBJECT_0; };
    bool quit = false;
    while (!quit) {
        // A single running worker does not count as activity by itself; it takes a second one or a
        // busy main session to start the animation.
        if (setup_.shared->workersRunning.load() <= 1 && !setup_.mainBusy()) {
            setup_.show(0, ready);
            // Until the main session starts work (it has no event to wait on from here).
            while (!(quit = quitWithin(200)) && !setup_.mainBusy()) {
            }
            // Returns to the outer test, which ends the loop if the wait was broken by stop() and
            // otherwise judges the state afresh.
            continue;
        }
        for (int image = 0; image < 5 && !quit; ++image) {
            // The counters are read again for every frame, so the numbers in the tip follow the
            // work during a cycle.
            setup_.show(image, trayBusyTip(setup_.applicationName,
                                           setup_.shared->uploadsRunning.load(),
                                           setup_.shared->archivesBuilding.load(), setup_.texts));
            // The first image rests longer than the others: a full cycle takes 600 + 4 x 200 =
            // 1400 ms.
            quit = quitWithin(image == 0 ? 600 : 200);
            // Leaves the cycle early when work has ended, so the ready tip does not wait for the
            // remaining images.
            if (setup_.shared->workersRunning.load() <= 1 && !setup_.mainBusy()) break;
        }
    }
    // The last callback of the thread. As stop() joins, it has finished by the time stop()
    // returns.
    setup_.show(1, ready);
}

// ---- Tray menu

HMENU buildTrayMenu(HINSTANCE instance, const sendalo::win::LanguageTables& texts,
                    bool mainVisible, const std::vector<SessionMenuEntry>& extras) {
    if (!instance) instance = GetModuleHandleW(nullptr);
    // The resource is looked up by hand because LoadMenuW has no language parameter;
    // LoadMenuIndirectW then builds the menu from the template found.
    HRSRC found = findLocalised(instance, MAKEINTRESOURCEW(4) /* menu */, kTrayMenuId, texts.language());
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    HMENU menu = loaded ? LoadMenuIndirectW(LockResource(loaded)) : nullptr;
    // The resource is a menu bar that only serves as a container; what is shown is its first
    // submenu. The whole menu is returned, and the caller destroys it.
    HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
    if (!popup) {
        if (menu) DestroyMenu(menu);
        return nullptr;
    }
    texts.translateMenu(popup);

    HMENU sessions = CreatePopupMenu();
    // The text tells whether the main window is showing, and the literals stand in when the tables
    // have no entry.
    std::wstring mainText = formatted(
        texts, mainVisible ? IDS_POPUPMENU_SESSIONMAIN_V : IDS_POPUPMENU_SESSIONMAIN_H,
        mainVisible ? L"Session Main (visible)" : L"Session Main (hidden)");
    AppendMenuW(sessions, MF_STRING, kCmdSessionBase, mainText.c_str());
    if (!extras.empty()) AppendMenuW(sessions, MF_SEPARATOR, 0, nullptr);
    // Commands are numbered by position: the main session has kCmdSessionBase and the extras
    // follow from +1. A choice of kCmdSessionBase + 2 is extras[1], whatever session number its
    // text shows, so the caller must map it with the same vector.
    UINT command = kCmdSessionBase;
    for (const SessionMenuEntry& extra : extras) {
        std::wstring text = texts.formatMessage(
            extra.visible ? IDS_POPUPMENU_SESSION_V : IDS_POPUPMENU_SESSION_H, false, extra.number);
        AppendMenuW(sessions, MF_STRING, ++command, text.c_str());
    }
    std::wstring title = formatted(texts, IDS_POPUPMENU_SESSION, L"Uploader sessions");
    // Replaces the popup's first entry, so the menu resource must keep a placeholder for the
    // sessions there. From here the submenu belongs to the popup, and destroying the outer menu
    // frees it as well.
    ModifyMenuW(popup, 0, MF_BYPOSITION | MF_POPUP | MF_STRING,
                reinterpret_cast<UINT_PTR>(sessions), title.c_str());
    return menu;
}

UINT trackTrayMenu(HWND owner, HMENU menu, POINT at) {
    HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
    if (!popup) return 0;
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(owner);
    // TPM_RETURNCMD with TPM_NONOTIFY makes the choice come back as the return value and sends the
    // owner no WM_COMMAND. Zero means the menu was dismissed.
    UINT chosen = static_cast<UINT>(TrackPopupMenu(
        popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
    SetForegroundWindow(owner);
    // An empty message makes the owner's queue turn once more after the menu; without it a
    // notification-area menu can vanish at once the next time it is opened.
    PostMessageW(owner, WM_NULL, 0, 0);
    return chosen;
}

// Builds the menu afresh each time, so language, visibility and the list of sessions are current.
// Zero covers both a menu that could not be built and one closed without a choice.
UINT showTrayMenu(HWND owner, HINSTANCE instance, const sendalo::win::LanguageTables& texts,
                  bool mainVisible, const std::vector<SessionMenuEntry>& extras) {
    HMENU menu = buildTrayMenu(instance, texts, mainVisible, extras);
    if (!menu) return 0;
    POINT at{};
    GetCursorPos(&at);
    UINT chosen = trackTrayMenu(owner, menu, at);
    DestroyMenu(menu);
    return chosen;
}

// Reads the classic callback layout, with the icon's id in wParam and the mouse message in lParam.
// The menu opens on release of the right button, and other messages give None.
TrayEvent trayEventFor(WPARAM iconId, LPARAM mouseMessage) {
    if (iconId != kTrayIconId) return TrayEvent::None;
    switch (static_cast<UINT>(mouseMessage)) {
    case WM_LBUTTONDBLCLK: return TrayEvent::ToggleWindows;
    case WM_RBUTTONUP: return TrayEvent::Menu;
    default: return TrayEvent::None;
    }
}

void toggleProgressWindows(HWND mainWindow, const std::vector<HWND>& extraWindows) {
    // The main window alone decides for the whole group, so windows in mixed states end up alike.
    // A minimised window still counts as visible, so a minimised main window is hidden first and
    // restored by the next call. With no main window the extras are shown.
    const bool hide = mainWindow && IsWindowVisible(mainWindow);
    std::vector<HWND> all = extraWindows;
    all.insert(all.begin(), mainWindow);
    for (HWND window : all) {
        if (!window) continue;
        if (hide)
            ShowWindow(window, SW_HIDE);
        else
            ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    }
}

void bringForward(HWND window) {
    if (!window) return;
    // Restoring comes first, since a minimised window would otherwise receive the focus without
    // becoming usable.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(window);
}

HACCEL loadUploaderAccelerators(HINSTANCE instance) {
    if (!instance) instance = GetModuleHandleW(nullptr);
    return LoadAcceleratorsW(instance, MAKEINTRESOURCEW(kAcceleratorsId));
}

// ---- Basket

POINT basketPosition(const RECT& stored, const RECT& desktop) {
    // A window counts as off the desktop when no more than 5 pixels would show at an edge: on a
    // desktop 1920 wide, a left edge of 1915 is reset to the corner and 1914 is kept. An all-zero
    // rectangle also lands at the corner.
    bool off = stored.right <= desktop.left + 5 || stored.left >= desktop.right - 5 ||
               stored.bottom <= desktop.top + 5 || stored.top >= desktop.bottom - 5;
    return off ? POINT{0, 0} : POINT{stored.left, stored.top};
}

BasketWindow::~BasketWindow() {
    // DestroyWindow works only on the thread that created the window, so the destructor checks
    // which thread it is on.
    if (window_ && GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId())
        destroy();
}

bool BasketWindow::create(const BasketSetup& setup) {
    if (window_) return false;
    // Copied, so the name and callbacks live as long as this object; texts is a pointer, and what
    // it points to must outlive the window.
    setup_ = setup;
    if (!setup_.instance) setup_.instance = GetModuleHandleW(nullptr);
    // Registers the tooltip class, which initialise() needs while the dialog is still being
    // created.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // Made before the dialog because handle() returns it as soon as the window asks for its
    // colours.
    background_ = CreateSolidBrush(kBasketColour);
    // Prefers the dialog template in the interface language and falls back to the one in the
    // module's resources.
    const DLGTEMPLATE* dialog = setup_.texts ? setup_.texts->loadDialog(kBasketDialogId) : nullptr;
    LPARAM self = reinterpret_cast<LPARAM>(this);
    HWND made = dialog ? CreateDialogIndirectParamW(setup_.instance, dialog, nullptr,
                                                    &BasketWindow::dialogProc, self)
                       : CreateDialogParamW(setup_.instance, MAKEINTRESOURCEW(kBasketDialogId),
                                            nullptr, &BasketWindow::dialogProc, self);
    return made != nullptr;
}

void BasketWindow::destroy() {
    // The tooltip is owned by the window and would be destroyed along with it, leaving a stale
    // handle here, so it goes first. The brush goes last, when no window can ask for it any more.
    if (tooltip_) DestroyWindow(tooltip_);
    tooltip_ = nullptr;
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    if (background_) DeleteObject(background_);
    background_ = nullptr;
}

void BasketWindow::show(bool visible) {
    // Shown without activation, so the window the user is typing in keeps the focus.
    if (window_) ShowWindow(window_, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
}

RECT BasketWindow::rect() const {
    RECT r{};
    if (window_) GetWindowRect(window_, &r);
    return r;
}

INT_PTR CALLBACK BasketWindow::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<BasketWindow*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        // Set here because CreateDialog has not returned yet, while initialise() already works on
        // window_.
        self->window_ = window;
        self->initialise();
        // FALSE tells the dialog manager not to set the focus to a control.
        return FALSE;
    }
    auto* self = reinterpret_cast<BasketWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    // Some messages arrive before WM_INITDIALOG, when no object is attached yet; they get the
    // default handling.
    return self ? self->handle(message, wParam, lParam) : FALSE;
}

void BasketWindow::initialise() {
    if (setup_.texts) setup_.texts->translateWindow(window_);
    LONG_PTR extended = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    SetWindowLongPtrW(window_, GWL_EXSTYLE,
                      extended | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_ACCEPTFILES);
    // Works only on a window that already has WS_EX_LAYERED, so it has to follow the style change.
    SetLayeredWindowAttributes(window_, 0, kBasketOpacity, LWA_ALPHA);

    // Sized to the picture.
    HWND picture = GetWindow(window_, GW_CHILD);
    RECT size{};
    if (picture) GetWindowRect(picture, &size);
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    POINT place = basketPosition(setup_.stored, desktop);
    // Takes its size from the first child control; without one, SWP_NOSIZE keeps the size from the
    // dialog template.
    SetWindowPos(window_, HWND_TOPMOST, place.x, place.y,
                 picture ? size.right - size.left : 0, picture ? size.bottom - size.top : 0,
                 SWP_NOACTIVATE | (picture ? 0 : SWP_NOSIZE));

    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               window_, nullptr, setup_.instance, nullptr);
    if (tooltip_) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        // The tool is the window itself rather than a rectangle in it, and TTF_SUBCLASS lets the
        // tooltip pick up the mouse messages without any relaying in handle().
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(window_);
        tool.lpszText = const_cast<wchar_t*>(setup_.applicationName.c_str());
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_INITIAL, 200);
        SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 5000);
    }
    DragAcceptFiles(window_, TRUE);
}

INT_PTR BasketWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN: {
        POINT cursor{};
        GetCursorPos(&cursor);
        RECT r = rect();
        // Remembers where inside the window it was gripped. With the left edge at 100 and the
        // cursor at 130 the offset is 30; a move to 180 then puts the edge at 150.
        grab_ = {cursor.x - r.left, cursor.y - r.top};
        dragging_ = true;
        // With the mouse captured, moves still arrive when a quick drag takes the cursor outside
        // the small window.
        SetCapture(window_);
        return TRUE;
    }
    case WM_MOUSEMOVE:
        if (dragging_) {
            POINT cursor{};
            GetCursorPos(&cursor);
            SetWindowPos(window_, nullptr, cursor.x - grab_.x, cursor.y - grab_.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return TRUE;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (dragging_) {
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight back into this
            // handler; the nested call then finds nothing to do. Capture lost to another window
            // ends the drag through the same branch.
            dragging_ = false;
            if (message == WM_LBUTTONUP) ReleaseCapture();
        }
        return TRUE;
    case WM_RBUTTONUP:
        if (setup_.onContextMenu) setup_.onContextMenu();
        return TRUE;
    case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::wstring> paths;
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            UINT length = DragQueryFileW(drop, i, nullptr, 0);
            // The reported length leaves out the terminator, so the buffer has one character more;
            // resizing to the count actually copied removes it again. A path of 10 characters uses
            // a buffer of 11.
            std::wstring path(length + 1, L'\0');
            path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
            if (!path.empty()) paths.push_back(std::move(path));
        }
        // The paths are copies by now, so the drop is released before the callback, whatever that
        // does or however long it takes.
        DragFinish(drop);
        if (!paths.empty() && setup_.onDrop) setup_.onDrop(std::move(paths));
        return TRUE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        // For the colour messages a dialog procedure returns the brush itself as its result. The
        // brush still belongs to this object and is deleted in destroy().
        return reinterpret_cast<INT_PTR>(background_);
    case WM_CLOSE:
        // Closing merely hides the window; it keeps its position and show(true) brings it back.
        ShowWindow(window_, SW_HIDE);
        return TRUE;
    }
    (void)lParam;
    return FALSE;
}

} // namespace uploader
