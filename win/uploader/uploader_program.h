// The Uploader as a program: its start and end, the hidden session windows that receive the
// tray, pipe and menu messages, the threads of the main session (listener, quit watcher,
// tray animation, already-running notifier) and the extra sessions with their own UI
// threads.
#pragma once

#include "dialogs.h"
#include "instance.h"
#include "preferences.h"
#include "progress_window.h"
#include "session.h"
#include "settings_block.h"
#include "tray.h"
#include "window_questions.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uploader {

// Messages of the hidden session window (the tray's callback is kTrayCallbackMessage).
inline constexpr UINT kSaveAndClose = 1025;
inline constexpr UINT kCommandText = 1034; // lParam: const std::wstring* (sent, not posted)
inline constexpr UINT kDispatch = 1044;
// Worker → main UI thread: "Don't show this alert again." was ticked.
inline constexpr UINT kSuccessAlertOff = WM_APP + 1;
// A progress window or the basket asks for the tray menu.
inline constexpr UINT kShowTrayMenu = WM_APP + 3;
// A session's UI thread → main UI thread: proxy credentials to remember (lParam: const
// RememberedProxy*, sent).
inline constexpr UINT kRememberProxy = WM_APP + 4;
struct RememberedProxy {
    bool isAutoProxy = false;
    std::wstring login;
    std::wstring password;
};

inline constexpr wchar_t kSessionWindowClass[] = L"Sendalo";

// True when the machine key says "installed for all users" or the user has an installation
// record: a start for anybody else ends with the "not installed" message.
bool installedForCurrentUser(const std::wstring& baseName);

class UploaderProgram {
public:
    UploaderProgram(HINSTANCE instance, std::wstring programPath);
    ~UploaderProgram();
    UploaderProgram(const UploaderProgram&) = delete;
    UploaderProgram& operator=(const UploaderProgram&) = delete;

    // The whole run for the given wide command line (program path first); the exit code.
    int run(const std::wstring& commandLine);

private:
    // One session's windows: the hidden window, its progress window and the dialogs' host.
    // The main session's live on the program's thread, an extra session's on a thread of
    // its own.
    struct SessionUi {
        int number = 0;
        HWND hidden = nullptr;
        ProgressWindow progress;
        std::unique_ptr<WindowQuestions> questions;
        std::thread thread; // extra sessions only
    };

    int startMain(const std::vector<std::wstring>& paths);
    bool makeSessionWindows(SessionUi& ui, HWND placeAfter);
    SessionSetup setupFor(int number);
    void runMessageLoop(SessionUi& ui);

    static LRESULT CALLBACK sessionWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(SessionUi& ui, UINT message, WPARAM wParam, LPARAM lParam);
    SessionUi* uiOf(HWND window);

    void takePaths(std::vector<std::wstring> paths);
    void closeRequest();
    void applySettings(bool atStart);
    void openPreferences();
    void showTrayMenu();
    void toggleProgressWindows();
    void showSession(int number);
    void saveSettings();

    // The main session was asked to quit (and has not withdrawn it).
    bool quitting() const;
    void listenerThread();
    void quitWatcherThread();
    void notifierThread();

    std::wstring text(UINT id, ...) const;
    DialogContext dialogContext() const;

    HINSTANCE instance_;
    std::wstring programPath_;
    std::wstring baseName_;
    std::wstring applicationName_;
    sendalo::win::LanguageTables texts_;
    SettingsBlock live_{}; // the main UI thread's block, saved at the end
    HICON icon_ = nullptr;

    std::unique_ptr<SingleInstance> singleInstance_;
    HANDLE quitEvent_ = nullptr;
    HANDLE listenerStop_ = nullptr;
    HANDLE listenerFinished_ = nullptr;
    HANDLE listenerPause_ = nullptr; // wakes the listener to look at the quit state

    SessionUi main_;
    std::mutex extrasLock_;
    std::map<int, std::unique_ptr<SessionUi>> extras_;
    std::unique_ptr<Sessions> sessions_;

    TrayIcon tray_;
    std::array<HICON, 5> trayImages_{};
    TrayAnimation trayAnimation_;
    BasketWindow basket_;
    std::unique_ptr<PreferencesWindow> preferences_;
    HACCEL accelerators_ = nullptr;
    bool choosingFiles_ = false;
    bool choosingFolder_ = false;

    std::thread listener_;
    std::thread quitWatcher_;
    std::thread notifier_;
};

} // namespace uploader
