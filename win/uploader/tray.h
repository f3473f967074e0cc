// The main session's presence in the notification area and on the desktop: the tray icon
// with its tip and animation, the tray menu with the sessions submenu, the accelerators and
// the floating basket window.
#pragma once

#include "win/common/language_tables.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct SessionsShared;

namespace uploader {

constexpr UINT kTrayIconId = 152;
constexpr UINT kTrayCallbackMessage = 1024;
constexpr std::size_t kTrayTipLimit = 63;

// Icon resources of the five tray images (Windows XP and later).
constexpr std::array<int, 5> kTrayImageIds = {168, 170, 171, 174, 279};

// Tray menu and its commands.
constexpr UINT kTrayMenuId = 153;
constexpr UINT kAcceleratorsId = 103;
constexpr UINT kCmdChooseFiles = 40002;
constexpr UINT kCmdExit = 40005;
constexpr UINT kCmdAbout = 40008;
constexpr UINT kCmdPreferences = 40011;
constexpr UINT kCmdLogsView = 40023;
constexpr UINT kCmdChooseFolder = 40026;
// 13000 the main session; 13000 + n the n-th extra session in list order.
constexpr UINT kCmdSessionBase = 13000;

// The texts of the tip in the interface language.
struct TrayTexts {
    std::wstring sending = L"Uploading: ";
    std::wstring compressing = L"Compressing: ";
    std::wstring authorisation = L"Checking authorisation";
    std::wstring ready = L"Ready to upload";
};
TrayTexts trayTexts(const sendalo::win::LanguageTables& texts);

// The application name as the tip shows it: cut to 36 characters and "..." when longer
// than 35.
std::wstring trayApplicationName(const std::wstring& name);
// Name, line feed, "Ready to upload"; at most 63 characters.
std::wstring trayReadyTip(const std::wstring& name, const TrayTexts& texts);
// Name and, on separate lines, the uploads and archive builds running (each only above
// zero; "Checking authorisation" when both are zero); at most 63 characters.
std::wstring trayBusyTip(const std::wstring& name, int uploads, int compressions,
                         const TrayTexts& texts);

// The icon in the notification area (id 152, callback message 1024).
class TrayIcon {
public:
    TrayIcon() = default;
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    bool add(HWND owner, HICON icon, const std::wstring& tip);
    bool modify(HICON icon, const std::wstring& tip);
    bool remove();
    bool added() const { return added_; }

private:
    HWND owner_ = nullptr;
    bool added_ = false;
};

// Loads the five tray images (16 x 16); a missing one stays null.
std::array<HICON, 5> loadTrayImages(HINSTANCE instance);

// The animation thread of the main session: while uploads or archive builds run it cycles
// the five images (an extra pause on the first) with the counts in the tip; while idle it
// shows the first image with the ready tip.
struct TrayAnimationSetup {
    SessionsShared* shared = nullptr;
    std::function<bool()> mainBusy;
    // Shows image `index` (0..4) with `tip`; called on the animation thread.
    std::function<void(int index, const std::wstring& tip)> show;
    std::wstring applicationName;
    TrayTexts texts;
};

class TrayAnimation {
public:
    TrayAnimation() = default;
    ~TrayAnimation();
    TrayAnimation(const TrayAnimation&) = delete;
    TrayAnimation& operator=(const TrayAnimation&) = delete;

    bool start(TrayAnimationSetup setup);
    // Sets the quit event and waits for the thread.
    void stop();

private:
    void run();

    TrayAnimationSetup setup_;
    HANDLE quit_ = nullptr;
    std::thread thread_;
};

// An extra session as the sessions submenu lists it.
struct SessionMenuEntry {
    int number = 0;
    bool visible = false;
};

// The tray menu (resource 153 in the interface language, translated) with its first entry
// replaced by the sessions submenu. The result is the menu to destroy; its first submenu
// is the one to track.
HMENU buildTrayMenu(HINSTANCE instance, const sendalo::win::LanguageTables& texts,
                    bool mainVisible, const std::vector<SessionMenuEntry>& extras);
// Opens `menu`'s popup at `at` with `owner` in the foreground before and after; the chosen
// command, 0 when none.
UINT trackTrayMenu(HWND owner, HMENU menu, POINT at);

// Builds the menu, opens it at the cursor and destroys it: the chosen command, 0 when none.
UINT showTrayMenu(HWND owner, HINSTANCE instance, const sendalo::win::LanguageTables& texts,
                  bool mainVisible, const std::vector<SessionMenuEntry>& extras);

// What a tray callback (message 1024) asks for.
enum class TrayEvent { None, ToggleWindows, Menu };
TrayEvent trayEventFor(WPARAM iconId, LPARAM mouseMessage);

// Left double-click on the tray icon: with the main progress window visible every progress
// window is hidden, otherwise every one is shown and restored.
void toggleProgressWindows(HWND mainWindow, const std::vector<HWND>& extraWindows);
// A session chosen in the sessions submenu: its window shown, restored and focused.
void bringForward(HWND window);

HACCEL loadUploaderAccelerators(HINSTANCE instance = nullptr);

// Where the basket goes: the stored rectangle's left and top, or 0,0 when that rectangle
// lies off the desktop.
POINT basketPosition(const RECT& stored, const RECT& desktop);

// The floating basket: a small always-topmost picture that accepts dropped files.
struct BasketSetup {
    HINSTANCE instance = nullptr;
    const sendalo::win::LanguageTables* texts = nullptr;
    std::wstring applicationName;   // the tooltip
    RECT stored{};                  // the settings block's rectangle
    std::function<void()> onContextMenu;
    std::function<void(std::vector<std::wstring>)> onDrop;
};

class BasketWindow {
public:
    BasketWindow() = default;
    ~BasketWindow();
    BasketWindow(const BasketWindow&) = delete;
    BasketWindow& operator=(const BasketWindow&) = delete;

    // On the owning UI thread; the window starts hidden.
    bool create(const BasketSetup& setup);
    void destroy();
    HWND window() const { return window_; }
    void show(bool visible);
    // The current rectangle on the screen, for the settings block.
    RECT rect() const;

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void initialise();

    BasketSetup setup_;
    HWND window_ = nullptr;
    HWND tooltip_ = nullptr;
    HBRUSH background_ = nullptr;
    bool dragging_ = false;
    POINT grab_{};
};

} // namespace uploader
