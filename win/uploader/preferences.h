// The preferences window: ten pages on a tab control over a working copy of the settings
// block, eight of them behind the administrator password, with the password prompt, the
// notification-message editor and the SMTP settings dialog.
//
// Threading: everything runs on the UI thread that calls open(); window() may be read from
// any thread (tests).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "settings_block.h"
#include "win/common/language_tables.h"

namespace uploader {

class PreferencesWindow {
public:
    PreferencesWindow(HINSTANCE instance, const sendalo::win::LanguageTables* texts,
                      std::wstring applicationName);
    PreferencesWindow(const PreferencesWindow&) = delete;
    PreferencesWindow& operator=(const PreferencesWindow&) = delete;

    // Runs the window modally (no owner) over a working copy of `live`. Apply copies into
    // `live` and calls `apply`; OK copies into `live` and returns true (the caller saves and
    // applies); Cancel returns false. A second call while open brings the window to front
    // (and returns false: the first call gives the result).
    bool open(SettingsBlock& live, std::function<void()> apply);
    HWND window() const { return window_.load(); }

private:
    static INT_PTR CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
    static INT_PTR CALLBACK pageProc(HWND, UINT, WPARAM, LPARAM);
    static INT_PTR CALLBACK promptProc(HWND, UINT, WPARAM, LPARAM);
    static INT_PTR CALLBACK editorProc(HWND, UINT, WPARAM, LPARAM);
    static INT_PTR CALLBACK smtpProc(HWND, UINT, WPARAM, LPARAM);

    void initWindow(HWND window);
    void command(int id, int code, HWND control);
    void tabChanging();
    void tabChanged(int index);
    void selectStoredTab();
    void showPage(int index);
    void placePage();
    void fillLists();
    void fillPage();
    void readPage();
    void refillPage();
    bool pageCommand(int id, int code);
    void enableApply(bool enabled);
    bool validate();
    bool confirm(bool close);

    bool askPassword();
    std::wstring editMessage(const std::wstring& text);
    void editSmtp();
    void browseLog();
    void clearLog();
    void viewLog();

    std::wstring message(UINT id) const;
    std::wstring message(UINT id, const std::wstring& argument) const;

    HINSTANCE instance_;
    const sendalo::win::LanguageTables* texts_;
    std::wstring applicationName_;

    SettingsBlock working_{};
    SettingsBlock* live_ = nullptr;
    std::function<void()> apply_;

    std::atomic<HWND> window_{nullptr};
    HWND tabs_ = nullptr;
    HWND page_ = nullptr;
    int pageIndex_ = -1;
    int leftTab_ = 0;        // the tab selected just before the current change
    bool locked_ = true;
    bool filling_ = false;
    bool storedTabRequested_ = false;   // controls are being filled: their notifications are no changes
};

} // namespace uploader
