// The progress window of a session: a modeless dialog on the session's UI thread that shows
// the state of the upload, accepts dropped files and carries the Cancel button. The worker
// drives it through UploadProgress; every such call is a synchronous send to the window, so
// the UI thread must keep pumping messages while a job runs.
#pragma once

#include "session_questions.h"

#include "win/common/language_tables.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace uploader {

struct ProgressSetup {
    HINSTANCE instance = nullptr;
    const sendalo::win::LanguageTables* texts = nullptr;
    std::wstring title;            // application name, or "%ls - Session %d"
    bool hideServer = false;
    bool topmost = false;
    std::wstring serverText;       // host and port for the idle state
    std::wstring coordKey;         // HKCU key for "CoordWindowUploader"; empty: not stored
    HWND placeAfter = nullptr;     // extra sessions: 25 px right and down of this window
    std::function<void()> onCancel;                          // UI thread
    std::function<void(std::vector<std::wstring>)> onDrop;   // UI thread
    std::function<void()> onContextMenu;                     // right button: the tray menu
};

// The largest range the progress bar is given; larger totals are scaled down to it.
constexpr std::uint64_t kProgressBarLimit = 2000000000ull;

// `text` shortened by replacing its middle with "..." until `fits` accepts it, keeping at
// least five of its characters.
std::wstring shortenMiddle(const std::wstring& text,
                           const std::function<bool(const std::wstring&)>& fits);

// The file field's text: folder, a backslash and name, with every "/" shown as "\".
std::wstring fileFieldText(const std::wstring& name, const std::wstring& folder);

// Where an extra session's window goes: 25 px right and down of `previous`, unless that
// comes within 100 px of the desktop's right or bottom edge (then nothing: the system's
// place stays).
std::optional<POINT> cascadePosition(const RECT& previous, SIZE own, const RECT& desktop);

// The saved rectangle is used when it is a real rectangle; it is saved while all four
// coordinates are positive.
bool savedRectUsable(const RECT& r);
bool rectWorthSaving(const RECT& r);

class ProgressWindow : public UploadProgress {
public:
    ProgressWindow() = default;
    ~ProgressWindow() override;
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // On the owning UI thread; creates the modeless dialog (hidden) in the idle state.
    bool create(const ProgressSetup& setup);
    // On the owning UI thread.
    void destroy();
    HWND window() const { return window_; }
    bool isDialogMessage(MSG& message);

    void setTopmost(bool topmost);
    void setServerText(const std::wstring& text);

    // UploadProgress; callable from any thread.
    void setStatus(const std::wstring& text) override;
    void setAnimation(Animation animation) override;
    void setFile(const std::wstring& name, const std::wstring& folder) override;
    void setDestination(const std::wstring& text) override;
    void setConnectedTo(const std::wstring& text) override;
    void setRange(std::uint64_t maximum) override;
    void setPosition(std::uint64_t position) override;
    void setBytesText(const std::wstring& text) override;
    void setTimeText(const std::wstring& text) override;
    void setSpeedText(const std::wstring& text) override;
    void setThirdText(const std::wstring& text) override;
    void show(bool visible) override;
    void enableCancel(bool enabled) override;
    void reset() override;

    // The details part below the progress bar: shown (expanded) or not.
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void initialise();
    // Runs `work` on the window's thread and waits for it.
    void onUiThread(const std::function<void()>& work);
    void setField(int control, const std::wstring& text);
    void showFileNow(const std::wstring& text);
    void placeWindow();
    void saveRect();
    void dropped(HDROP drop);

    ProgressSetup setup_;
    HWND window_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HICON detailsMore_ = nullptr;
    HICON detailsLess_ = nullptr;
    bool expanded_ = true;
    int expandedHeight_ = 0;
    int collapsedHeight_ = 0;
    double scale_ = 1.0;
    DWORD lastFileTick_ = 0;
    bool fileShownOnce_ = false;
    std::wstring pendingFile_;
    bool filePending_ = false;
    bool placing_ = false;
};

} // namespace uploader
