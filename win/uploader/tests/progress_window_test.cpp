// The Uploader's windows on a UI thread of their own, driven from the test thread as the
// worker drives them: progress window, tray icon, tray menu, tray animation and basket.
// With SENDALO_SCREENSHOTS set, every state worth looking at is saved as a PNG.
#include "progress_window.h"
#include "progress_window_ids.h"
#include "session.h"
#include "tray.h"

#include "win/common/language_tables.h"
#include "win/common/window_shot.h"
#include "win/common/tests/window_text.h"

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace uploader;

using window_text::textOf;

namespace {

// A thread with a message loop that owns the windows under test.
class UiThread {
public:
    // Returns once the helper window exists, so run() can be called straight away. The lock is
    // taken before the thread starts: loop() needs the same mutex to publish its handle, and gets
    // it when wait() lets go. The predicate also covers a notification that comes before the wait.
    UiThread() {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { loop(); });
        ready_.wait(lock, [this] { return helper_ != nullptr; });
    }
    // The close request is posted, not sent: helperProc destroys the window on its own thread and
    // posts the quit message, which ends the GetMessageW loop so that join() returns. A window
    // must be destroyed by the thread that created it, so this cannot be done from here.
    ~UiThread() {
        PostMessageW(helper_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    // Runs `work` on the UI thread and waits for it.
    void run(const std::function<void()>& work) {
        // Sending to a window of another thread blocks until its procedure has returned. That is
        // why the address of the caller's function object can travel in lParam, and why locals
        // captured by reference are still alive while it runs. A posted message would leave both
        // dangling.
        SendMessageW(helper_, WM_APP, 0, reinterpret_cast<LPARAM>(&work));
    }
    // Lets a test ask for the input state of the UI thread, which differs from that of the test
    // thread.
    DWORD id() const { return id_; }

private:
    // Static because Windows calls it without an object; what it needs arrives in the message
    // itself.
    static LRESULT CALLBACK helperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_APP) {
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return 0;
        }
        if (message == WM_CLOSE) {
            // Destroying the window alone would leave the loop waiting; the quit message makes
            // GetMessageW return 0.
            DestroyWindow(window);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // Body of the thread: creates the helper, publishes it to the constructor, then pumps messages
    // for this window and for each window later created through run().
    void loop() {
        WNDCLASSW kind{};
        kind.lpfnWndProc = &UiThread::helperProc;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"SendaloTestUiHelper";
        // The result is ignored on purpose of reuse: the class stays registered for the life of
        // the process, so from the second UiThread on this call fails and CreateWindowW uses the
        // existing class with the same procedure.
        RegisterClassW(&kind);
        // No WS_VISIBLE and no size: the window exists to receive messages and does not appear on
        // the screen.
        HWND helper = CreateWindowW(kind.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, kind.hInstance, nullptr);
        {
            // Both values are written under the lock and before the notification, so the
            // constructor cannot see the handle without the thread id.
            std::lock_guard lock(mutex_);
            id_ = GetCurrentThreadId();
            helper_ = helper;
        }
        ready_.notify_all();
        MSG message;
        // Greater than 0 leaves out both the quit message (0) and an error (-1); a plain truth
        // test would keep looping on -1.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Keyboard input goes to a child control, while IsDialogMessageW wants the top-level
            // window, hence GA_ROOT. Thread messages carry no window and skip the dialog step. The
            // helper is left out too, so its messages go straight to helperProc.
            HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
            if (root && root != helper && IsDialogMessageW(root, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // Guards helper_ and id_ during start-up. Afterwards neither changes, so run() and id() read
    // them without locking.
    std::mutex mutex_;
    std::condition_variable ready_;
    // Started in the constructor's body, not in an initializer, so helper_ and id_ below already
    // have their null values when loop() begins.
    std::thread thread_;
    HWND helper_ = nullptr;
    DWORD id_ = 0;
};

std::wstring itemText(HWND dialog, int id) { return textOf(GetDlgItem(dialog, id)); }

// Waits (without a time limit that decides anything) until `condition` holds; false only
// when it never does within a very generous bound, so a hang shows as a failure.
bool eventually(const std::function<bool()>& condition) {
    // 3000 rounds of at least 10 ms make about 30 seconds. The condition is polled on the calling
    // thread, so data it shares with the UI thread needs its own lock or an atomic. One more check
    // follows the last sleep.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        Sleep(10);
    }
    return condition();
}

// Shows the window even when no picture is wanted and leaves it visible, so checks on a hidden
// window must come before this call. The pause lies between two run() calls, on the test thread:
// sleeping inside run() would stop the UI thread from painting or handling timers.
void shot(UiThread& ui, HWND window, const wchar_t* name) {
    ui.run([&] {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
    });
    Sleep(150); // let the animation draw a frame; the picture is for people, not asserted
    ui.run([&] { sendalo::win::screenshotIfWanted(window, name); });
}

// Each test gets a fresh language table, UI thread and set of counters. The callbacks handed to
// the windows write into these members, and the tests read them after the message that triggered
// them has been handled.
class WindowsTest : public ::testing::Test {
protected:
    // A test for another language switches the table before it creates its window.
    void SetUp() override { texts.setLanguage(sendalo::win::kDefaultLanguage); }

    // Settings for an ordinary main window. They hold a pointer to the fixture's language table
    // and callbacks that capture the fixture, so a window made from them must be destroyed before
    // the fixture ends. coordKey, placeAfter and topmost keep their defaults unless a test sets
    // them.
    ProgressSetup setup(bool hideServer = false) {
        ProgressSetup s;
        s.texts = &texts;
        s.title = L"Acme Upload";
        s.hideServer = hideServer;
        s.serverText = L"ftp.example.com:21";
        s.onCancel = [this] { ++cancels; };
        // Runs on the thread that handles the drop, so the vector is replaced under the lock the
        // test takes when it compares.
        s.onDrop = [this](std::vector<std::wstring> paths) {
            std::lock_guard lock(droppedLock);
            dropped = std::move(paths);
        };
        s.onContextMenu = [this] { ++menus; };
        return s;
    }

    // A window belongs to the thread that creates it and gets its messages there. Creating it
    // through run() ties it to the pumping thread, not to the test thread, which has no message
    // loop.
    bool create(ProgressWindow& window, const ProgressSetup& s) {
        bool made = false;
        ui.run([&] { made = window.create(s); });
        return made;
    }
    // Goes through run() for the same reason as create(): DestroyWindow fails when called from a
    // thread that does not own the window.
    void destroy(ProgressWindow& window) {
        ui.run([&] { window.destroy(); });
    }

    // Declared before ui, so it is destroyed after the UI thread has been joined and outlives the
    // windows that point to it.
    sendalo::win::LanguageTables texts;
    UiThread ui;
    // Atomic because the callbacks count on the UI thread while the test thread reads.
    std::atomic<int> cancels{0};
    std::atomic<int> menus{0};
    std::mutex droppedLock;
    std::vector<std::wstring> dropped;
};

// ---- Pure rules

TEST(ProgressRules, ShortenMiddleKeepsBothEndsAndAtLeastFiveCharacters) {
    // The three dots count towards the limit. Twelve letters with room for ten keep 10 - 3 = 7,
    // and the odd one goes to the end: 3 + 3 + 4. The 20-character path with room for 13 keeps
    // ten, split 5 and 5. With room for 3 the result is still 2 + 3 + 3 = 8 characters, longer
    // than what fits.
    struct Case {
        std::wstring text;
        std::size_t fitsUpTo;
        std::wstring expected;
    } cases[] = {
        {L"short", 10, L"short"},
        {L"abcdefghij", 10, L"abcdefghij"},
        {L"abcdefghijkl", 10, L"abc...ijkl"},
        {L"C:\\folder\\report.txt", 13, L"C:\\fo...t.txt"},
        // Nothing fits: five characters stay around the dots.
        {L"abcdefghijkl", 3, L"ab...jkl"},
    };
    for (const Case& c : cases) {
        // shortenMiddle asks a callback whether a text fits, so the rule can be tested by counting
        // characters, without a window or a font.
        auto fits = [&](const std::wstring& t) { return t.size() <= c.fitsUpTo; };
        EXPECT_EQ(shortenMiddle(c.text, fits), c.expected) << c.text;
    }
}

// The name may hold a subfolder of its own. A folder that ends in a slash gets no second
// separator, as in C:/data/ plus sub/report.txt. An empty folder adds no leading backslash, while
// the folder "/" gives exactly one. Forward slashes in both parts are turned round.
TEST(ProgressRules, FileFieldShowsFolderBackslashNameWithBackslashes) {
    struct Case {
        const wchar_t* name;
        const wchar_t* folder;
        const wchar_t* expected;
    } cases[] = {
        {L"report.txt", L"C:\\data", L"C:\\data\\report.txt"},
        {L"sub/report.txt", L"C:/data/", L"C:\\data\\sub\\report.txt"},
        {L"archive.zip", L"", L"archive.zip"},
        {L"a/b", L"/", L"\\a\\b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileFieldText(c.name, c.folder), c.expected) << c.name << L" in " << c.folder;
}

// The new corner is the previous one plus 25 in both directions: 100,100 becomes 125,125. The
// window's own size is then added and must leave at least 100 px to the right and bottom edges of
// the desktop; otherwise no position is returned.
TEST(ProgressRules, ExtraSessionsCascadeUnlessNearTheDesktopEdge) {
    const RECT desktop{0, 0, 1280, 1024};
    const SIZE own{400, 250};
    struct Case {
        RECT previous;
        bool moves;
        // Left empty and not compared in the cases where no move is expected.
        POINT expected;
    } cases[] = {
        {{100, 100, 500, 350}, true, {125, 125}},
        // Right edge: 780 + 400 = 1180 is exactly 100 px from the right; one more is too near.
        {{755, 100, 1155, 350}, true, {780, 125}},
        {{756, 100, 1156, 350}, false, {}},
        // Bottom edge: 649 + 25 + 250 = 924 is exactly 100 px from the bottom.
        {{100, 649, 500, 899}, true, {125, 674}},
        {{100, 650, 500, 900}, false, {}},
    };
    for (const Case& c : cases) {
        auto place = cascadePosition(c.previous, own, desktop);
        // Checking for a value comes first, because the coordinates below may be read only when
        // there is one.
        ASSERT_EQ(place.has_value(), c.moves) << c.previous.left << "," << c.previous.top;
        if (place) {
            EXPECT_EQ(place->x, c.expected.x);
            EXPECT_EQ(place->y, c.expected.y);
        }
    }
}

// Two separate rules. A rectangle read back needs left < right and top < bottom, with equality
// already refused, so an all-zero one is unusable. A rectangle to be written must also not touch
// or cross the screen's left edge: left = 1 is kept, left = 0 and left = -5 are not.
TEST(ProgressRules, SavedRectangleRules) {
    EXPECT_TRUE(savedRectUsable({10, 10, 20, 20}));
    EXPECT_FALSE(savedRectUsable({10, 20, 20, 20}));  // top not above bottom
    EXPECT_FALSE(savedRectUsable({20, 10, 20, 20}));  // left not left of right
    EXPECT_FALSE(savedRectUsable({0, 0, 0, 0}));
    EXPECT_TRUE(rectWorthSaving({1, 1, 2, 2}));
    EXPECT_FALSE(rectWorthSaving({0, 10, 20, 20}));
    EXPECT_FALSE(rectWorthSaving({-5, 10, 20, 20}));
}

TEST(TrayRules, TipTexts) {
    TrayTexts t;
    // The three lengths straddle the cut. 35 letters stay whole, but 36 already get the dots and
    // so grow to 39; with 40 letters the last four are replaced by the dots.
    const std::wstring name35(35, L'n'), name36(36, L'n'), name40 = std::wstring(36, L'n') + L"tail";
    EXPECT_EQ(trayApplicationName(name35), name35);
    EXPECT_EQ(trayApplicationName(name36), name36 + L"...");
    EXPECT_EQ(trayApplicationName(name40), std::wstring(36, L'n') + L"...");

    // A count of zero drops its whole line. When both are zero the program is busy with neither,
    // and the tip names the authorisation check instead.
    struct Case {
        int uploads, compressions;
        std::wstring expected;
    } cases[] = {
        {2, 0, L"Acme\nUploading: 2"},
        {0, 1, L"Acme\nCompressing: 1"},
        {3, 1, L"Acme\nUploading: 3\nCompressing: 1"},
        {0, 0, L"Acme\nChecking authorisation"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trayBusyTip(L"Acme", c.uploads, c.compressions, t), c.expected);
    EXPECT_EQ(trayReadyTip(L"Acme", t), L"Acme\nReady to upload");

    // A long name with both lines stays within the 63 characters of the tip.
    std::wstring tip = trayBusyTip(name40, 12, 3, t);
    // Uncut it would be 39 characters of shortened name, 14 for the line feed and "Uploading: 12",
    // and 15 for the line feed and "Compressing: 3": 68 in all, five over the limit. The next
    // check shows that the cut does not touch the name line.
    EXPECT_EQ(tip.size(), kTrayTipLimit);
    EXPECT_EQ(tip.substr(0, 40), std::wstring(36, L'n') + L"...\n");
}

TEST(TrayRules, TipTextsFollowTheInterfaceLanguage) {
    sendalo::win::LanguageTables texts;
    texts.setLanguage(sendalo::win::kGermanLanguage);
    // A default TrayTexts holds the English words, as the test above relies on; this call takes
    // them from the language table instead. The language is therefore set before it.
    TrayTexts t = trayTexts(texts);
    EXPECT_EQ(trayBusyTip(L"Acme", 1, 2, t), L"Acme\nLade hoch: 1\nKomprimiere: 2");
    EXPECT_EQ(trayReadyTip(L"Acme", t), L"Acme\nBereit zum Hochladen");
}

// More than 5 px of the basket must remain on the desktop at every edge. A 42 px basket at left
// -37 ends at 5 and is treated as lost; at -36 it ends at 6 and stays. On the right, 1280 - 5 =
// 1275 is lost and 1274 stays. Being off in one direction resets both coordinates: 300,-37 becomes
// 0,0.
TEST(TrayRules, BasketGoesToZeroWhenStoredOffTheDesktop) {
    const RECT desktop{0, 0, 1280, 1024};
    struct Case {
        RECT stored;
        POINT expected;
    } cases[] = {
        {{300, 200, 342, 242}, {300, 200}},
        {{-37, 200, 5, 242}, {0, 0}},       // right <= left + 5
        {{-36, 200, 6, 242}, {-36, 200}},
        {{1275, 200, 1317, 242}, {0, 0}},   // left >= right - 5
        {{1274, 200, 1316, 242}, {1274, 200}},
        {{300, -37, 342, 5}, {0, 0}},       // bottom <= top + 5
        {{300, 1019, 342, 1061}, {0, 0}},   // top >= bottom - 5
        {{300, 1018, 342, 1060}, {300, 1018}},
    };
    for (const Case& c : cases) {
        POINT p = basketPosition(c.stored, desktop);
        EXPECT_EQ(p.x, c.expected.x) << c.stored.left << "," << c.stored.top;
        EXPECT_EQ(p.y, c.expected.y) << c.stored.left << "," << c.stored.top;
    }
}

// ---- Pictures drawn by the build

TEST(Art, IconsBitmapAndClipsLoad) {
    // The resources are looked up in the running test program itself, so they have to be linked
    // into it.
    HINSTANCE self = GetModuleHandleW(nullptr);
    // The program icon in each of its sizes, as its own image (not stretched from another).
    for (int size : {16, 32, 48}) {
        // The group is a directory that lists the images by size, each stored as a resource of its
        // own. Going through it by hand shows which image Windows would pick; LoadImageW would
        // scale a wrong one and hide the gap.
        HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(119), MAKEINTRESOURCEW(14));
        ASSERT_NE(group, nullptr);
        auto* directory = static_cast<BYTE*>(LockResource(LoadResource(self, group)));
        // Returns the closest match, not necessarily an exact one, which is why the width is
        // compared below. A failed lookup gives 0 and is caught by the range check.
        int image = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        EXPECT_GE(image, 2200) << size;
        EXPECT_LE(image, 2299) << size;
        HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(image), MAKEINTRESOURCEW(3));
        ASSERT_NE(found, nullptr) << size;
        // The image data starts with this header when the icon is stored as a bitmap. The memory
        // belongs to the loaded module, so nothing is freed.
        auto* header = static_cast<BITMAPINFOHEADER*>(LockResource(LoadResource(self, found)));
        EXPECT_EQ(header->biWidth, size);
        EXPECT_EQ(header->biBitCount, 32);
    }
    // Language neutral, so a branded program's replacement takes its place.
    EXPECT_NE(FindResourceExW(self, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(119),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)),
              nullptr);
    // Loading at 16 x 16 may scale, so this loop proves that each id exists and can be decoded,
    // not that it has an image of that size.
    for (int id : {119, 168, 170, 171, 174, 279, 204, 205, 206, 207, 274, 189, 192}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(self, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
        EXPECT_NE(icon, nullptr) << id;
        // Loaded without LR_SHARED, so the handle belongs to the test.
        if (icon) DestroyIcon(icon);
    }
    // Zero for width and height, without LR_DEFAULTSIZE, asks for the bitmap's real size, so the
    // two checks below measure the stored picture.
    HBITMAP basket = static_cast<HBITMAP>(
        LoadImageW(self, MAKEINTRESOURCEW(282), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    ASSERT_NE(basket, nullptr);
    BITMAP info{};
    GetObjectW(basket, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 42);
    EXPECT_EQ(info.bmHeight, 42);
    DeleteObject(basket);

    // Every clip opens in the animation control; an unknown one does not.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_ANIMATE_CLASS};
    // Registers the animation class; without it the window creation that follows would find no
    // such class.
    InitCommonControlsEx(&controls);
    // Created on the test thread. Messages sent to a window of the same thread call its procedure
    // directly, so no message loop is needed here.
    HWND player = CreateWindowW(ANIMATE_CLASSW, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                self, nullptr);
    ASSERT_NE(player, nullptr);
    for (int id : {186, 187, 195, 202, 203}) {
        EXPECT_TRUE(SendMessageW(player, ACM_OPENW, reinterpret_cast<WPARAM>(self),
                                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(id))))
            << id;
        // Plays frames 0 to 7 once.
        EXPECT_TRUE(SendMessageW(player, ACM_PLAY, 1, MAKELPARAM(0, 7))) << id;
    }
    // The counter-check: it shows that a true result above really depends on the clip being there.
    EXPECT_FALSE(SendMessageW(player, ACM_OPENW, reinterpret_cast<WPARAM>(self),
                              reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(2299))));
    DestroyWindow(player);
}

// ---- Progress window

TEST_F(WindowsTest, IdleStateTexts) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    // The handle may be used from the test thread: a message sent to it is carried out on the UI
    // thread before the call returns.
    HWND w = window.window();
    EXPECT_EQ(textOf(w), L"Acme Upload");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_FILE), L"Waiting for files");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_TIME), L"Ready to upload");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_SERVER), L"ftp.example.com:21");
    for (int id : {IDC_PROGRESS_STATUS, IDC_PROGRESS_DESTINATION, IDC_PROGRESS_BYTES,
                   IDC_PROGRESS_SPEED, IDC_PROGRESS_THIRD})
        EXPECT_EQ(itemText(w, id), L"-") << id;
    EXPECT_EQ(itemText(w, IDC_PROGRESS_FILE_LABEL), L"File:");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_SERVER_LABEL), L"Connected to:");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_VERSION), L"v5.1.2.55");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDCANCEL)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDC_PROGRESS_DESTINATION)));
    // The style bit is read instead of calling IsWindowVisible, which is also false when a parent
    // is hidden, and the dialog has not been shown yet.
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(w, IDC_PROGRESS_IDLE_ICON), GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(w, IDC_PROGRESS_ANIMATION), GWL_STYLE) & WS_VISIBLE);
    // Without this style Explorer does not offer dropped files to the window.
    EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_NE(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_FALSE(IsWindowVisible(w)); // created hidden

    // Back to idle after a run: every field returns.
    window.setStatus(L"Uploading file");
    window.setFile(L"a.txt", L"C:\\data");
    window.setBytesText(L"10 bytes of 20 bytes (50%)");
    window.setAnimation(UploadProgress::Animation::Uploading);
    window.enableCancel(false);
    window.reset();
    EXPECT_EQ(itemText(w, IDC_PROGRESS_STATUS), L"-");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_FILE), L"Waiting for files");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_BYTES), L"-");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDCANCEL)));
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(w, IDC_PROGRESS_IDLE_ICON), GWL_STYLE) & WS_VISIBLE);

    // The pictures come last, since taking one makes the window visible.
    shot(ui, w, L"uploader_progress_idle");
    window.setExpanded(false);
    shot(ui, w, L"uploader_progress_idle_collapsed");
    destroy(window);
}

TEST_F(WindowsTest, LargeTotalsScaleTheBar) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    HWND bar = GetDlgItem(window.window(), IDC_PROGRESS_BAR);
    // The bar counts in signed 32-bit numbers, so a total above 2,000,000,000 is mapped onto that
    // range: 1.5 of 3 thousand million becomes 1,000,000,000. A total of exactly 2,000,000,000 and
    // anything smaller goes through unscaled, which the odd position 1234567890 makes visible.
    struct Case {
        std::uint64_t total, position;
        long high, shown;
    } cases[] = {
        {3000000000ull, 1500000000ull, 2000000000, 1000000000},
        {3000000000ull, 3000000000ull, 2000000000, 2000000000},
        {2000000000ull, 1234567890ull, 2000000000, 1234567890},
        {1000, 500, 1000, 500},
    };
    for (const Case& c : cases) {
        // The range comes first, because the position is scaled by the total it sets.
        window.setRange(c.total);
        window.setPosition(c.position);
        PBRANGE range{};
        // The control fills in both limits through the pointer. That works across threads, since
        // both share the same address space.
        SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
        EXPECT_EQ(range.iLow, 0) << c.total;
        EXPECT_EQ(range.iHigh, c.high) << c.total;
        EXPECT_EQ(static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0)), c.shown) << c.total;
    }
    destroy(window);
}

TEST_F(WindowsTest, WorkerTextsArriveWhileTheUiThreadPumps) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    HWND w = window.window();
    // From a third thread, as the worker does.
    std::thread worker([&] {
        window.setFile(L"sub/report.txt", L"C:/data");
        window.setDestination(L"./incoming/today");
        window.setStatus(L"Uploading file");
    });
    // The texts are compared directly after the join, without polling: they have to be in the
    // controls by the time the setters return. The UI thread keeps pumping while this thread is
    // blocked here.
    worker.join();
    EXPECT_EQ(itemText(w, IDC_PROGRESS_FILE), L"C:\\data\\sub\\report.txt");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_DESTINATION), L".\\incoming\\today");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_STATUS), L"Uploading file");

    // A file right after another is held back, but the newest one is shown in the end.
    window.setFile(L"one.txt", L"C:\\x");
    // Comes too soon after the call before it to be shown at once, so the check polls. It asks for
    // the second name and accepts any delay within eventually()'s bound; whether the first name
    // was ever visible is not tested.
    window.setFile(L"two.txt", L"C:\\x");
    EXPECT_TRUE(eventually([&] { return itemText(w, IDC_PROGRESS_FILE) == L"C:\\x\\two.txt"; }));
    destroy(window);
}

TEST_F(WindowsTest, LongTextsLoseTheirMiddle) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    HWND w = window.window();
    // 303 characters with the drive, far wider than the field.
    std::wstring folder = L"C:/" + std::wstring(300, L'm');
    window.setFile(L"the-end-of-it.txt", folder);
    std::wstring shown = itemText(w, IDC_PROGRESS_FILE);
    // The exact length depends on the font and the field's width, so the test asks just for a
    // shorter text, the dots and both ends.
    EXPECT_LT(shown.size(), folder.size());
    EXPECT_NE(shown.find(L"..."), std::wstring::npos) << shown;
    EXPECT_EQ(shown.substr(0, 3), L"C:\\");
    EXPECT_EQ(shown.substr(shown.size() - 3), L"txt");
    // The slashes are turned in the shortened text as well, not just in one that fits.
    EXPECT_EQ(shown.find(L'/'), std::wstring::npos);

    std::wstring destination = L"./" + std::wstring(200, L'd') + L"/last";
    window.setDestination(destination);
    shown = itemText(w, IDC_PROGRESS_DESTINATION);
    EXPECT_NE(shown.find(L"..."), std::wstring::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 5), L"\\last");
    destroy(window);
}

TEST_F(WindowsTest, UploadingLooks) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    HWND w = window.window();
    // Shown first here, unlike in the idle test, so the IsWindowVisible check below has a visible
    // top-level window.
    window.show(true);
    window.setAnimation(UploadProgress::Animation::Uploading);
    window.setStatus(L"Uploading file");
    window.setThirdText(L"2 of 5 files");
    window.setFile(L"holiday-photos.zip", L"C:\\Users\\anna\\Pictures");
    window.setDestination(L".\\incoming");
    window.setConnectedTo(L"ftp.example.com:21");
    window.setRange(1000);
    window.setPosition(420);
    window.setBytesText(L"420 bytes of 1000 bytes (42%)");
    window.setSpeedText(L"12.5 KB/s");
    window.setTimeText(L"Time remaining: 0 Min 3 Sec");
    EXPECT_TRUE(IsWindowVisible(w));
    // The animation and the idle icon take turns: one style bit is set while the other is clear,
    // and None swaps them back further down.
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(w, IDC_PROGRESS_ANIMATION), GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(w, IDC_PROGRESS_IDLE_ICON), GWL_STYLE) & WS_VISIBLE);
    shot(ui, w, L"uploader_progress_uploading");
    window.setAnimation(UploadProgress::Animation::Connecting);
    window.setStatus(L"Connecting to server...");
    shot(ui, w, L"uploader_progress_connecting");
    window.setAnimation(UploadProgress::Animation::Deleting);
    window.setStatus(L"Deleting file");
    shot(ui, w, L"uploader_progress_deleting");
    window.setAnimation(UploadProgress::Animation::None);
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(w, IDC_PROGRESS_ANIMATION), GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(w, IDC_PROGRESS_IDLE_ICON), GWL_STYLE) & WS_VISIBLE);

    // The information line shows a hand; other fields keep the arrow.
    auto cursorHandled = [&](int id) {
        // WM_SETCURSOR names the child under the mouse in wParam. TRUE means the dialog has set a
        // cursor itself; FALSE leaves the choice to the default handling.
        return SendMessageW(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(w, id)),
                            MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    };
    EXPECT_EQ(cursorHandled(IDC_PROGRESS_INFO), TRUE);
    EXPECT_EQ(cursorHandled(IDC_PROGRESS_FILE), FALSE);

    // Closing hides the window; the session keeps it.
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_FALSE(IsWindowVisible(w));
    window.show(true);
    EXPECT_TRUE(IsWindowVisible(w));
    window.show(false);
    EXPECT_FALSE(IsWindowVisible(w));
    destroy(window);
}

TEST_F(WindowsTest, HideServerVariantHasNoServerRows) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup(true)));
    HWND w = window.window();
    // The controls are absent, not hidden, so GetDlgItem gives null and each setter for them has
    // to cope with that.
    for (int id : {IDC_PROGRESS_SERVER, IDC_PROGRESS_SERVER_LABEL, IDC_PROGRESS_DESTINATION,
                   IDC_PROGRESS_TO_LABEL})
        EXPECT_EQ(GetDlgItem(w, id), nullptr) << id;
    // A full window beside it gives the height to compare with; fixed numbers would depend on the
    // font.
    ProgressWindow full;
    ASSERT_TRUE(create(full, setup(false)));
    RECT small{}, large{};
    GetWindowRect(w, &small);
    GetWindowRect(full.window(), &large);
    EXPECT_LT(small.bottom - small.top, large.bottom - large.top);
    // The engine still sends them; nothing breaks.
    window.setConnectedTo(L"ftp.example.com:21");
    window.setDestination(L"./x");
    // Follows the two setters whose controls do not exist, to show that the remaining fields still
    // update.
    window.setFile(L"a.txt", L"C:\\d");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_FILE), L"C:\\d\\a.txt");
    shot(ui, w, L"uploader_progress_noserver");
    destroy(full);
    destroy(window);
}

TEST_F(WindowsTest, CancelButtonEscapeCloseAndRightButton) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    HWND w = window.window();
    HWND cancel = GetDlgItem(w, IDCANCEL);
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    // Can be checked at once: SendMessageW returns after the handler, and with it the callback,
    // has finished.
    EXPECT_EQ(cancels.load(), 1);
    // Disabled while the job cannot be stopped: no call.
    window.enableCancel(false);
    EXPECT_FALSE(IsWindowEnabled(cancel));
    // The destination field is enabled and disabled together with Cancel.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_PROGRESS_DESTINATION)));
    // A disabled button cannot be clicked, but a command sent to the dialog directly still
    // arrives. The count staying at 1 shows that the dialog itself checks the state.
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    EXPECT_EQ(cancels.load(), 1);
    window.enableCancel(true);
    // Closing is not cancelling.
    SendMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(cancels.load(), 1);

    SendMessageW(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w), MAKELPARAM(10, 10));
    EXPECT_EQ(menus.load(), 1);
    destroy(window);
}

TEST_F(WindowsTest, DetailsIconSwitchesTheHeight) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    HWND w = window.window();
    HWND details = GetDlgItem(w, IDC_PROGRESS_DETAILS);
    auto height = [&] {
        RECT r{};
        GetWindowRect(w, &r);
        return r.bottom - r.top;
    };
    // The icon is the visible sign of the state, so the test compares handles: different when
    // collapsed, and the very same one after expanding again.
    auto shownIcon = [&] { return SendMessageW(details, STM_GETICON, 0, 0); };
    EXPECT_TRUE(window.expanded());
    const int expanded = height();
    // Taken while expanded, as the reference for both switches.
    const LRESULT lessIcon = shownIcon();
    EXPECT_NE(lessIcon, 0);

    SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDC_PROGRESS_DETAILS, STN_CLICKED),
                 reinterpret_cast<LPARAM>(details));
    EXPECT_FALSE(window.expanded());
    EXPECT_LT(height(), expanded);
    // The progress bar and Cancel stay inside the collapsed window; the byte counts do not.
    RECT frame{}, cancel{}, bytes{};
    GetWindowRect(w, &frame);
    GetWindowRect(GetDlgItem(w, IDCANCEL), &cancel);
    GetWindowRect(GetDlgItem(w, IDC_PROGRESS_BYTES), &bytes);
    EXPECT_LE(cancel.bottom, frame.bottom);
    // Collapsing just shortens the frame; the lower controls keep their place. GetWindowRect gives
    // screen coordinates that are not clipped by the parent, so the byte counts now start at or
    // below the frame's bottom edge.
    EXPECT_GE(bytes.top, frame.bottom);
    EXPECT_NE(shownIcon(), 0);
    EXPECT_NE(shownIcon(), lessIcon);

    SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDC_PROGRESS_DETAILS, STN_CLICKED),
                 reinterpret_cast<LPARAM>(details));
    EXPECT_TRUE(window.expanded());
    // Exactly the old height, so switching back and forth does not make the window creep.
    EXPECT_EQ(height(), expanded);
    EXPECT_EQ(shownIcon(), lessIcon);
    destroy(window);
}

TEST_F(WindowsTest, DroppedFilesReachTheSession) {
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    // The list ends with an empty string: the written \0 closes the second path and the literal's
    // own terminator closes the list. sizeof counts both. The blank in the second path shows that
    // paths are not split there.
    const wchar_t files[] = L"C:\\one.txt\0C:\\two folder\0";
    std::size_t bytes = sizeof(DROPFILES) + sizeof(files);
    // GHND gives movable memory filled with zeros, so the header fields not set below are zero.
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    ASSERT_NE(memory, nullptr);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The offset from the start of the block to the list, which follows directly after the header.
    // fWide tells the receiver that the characters are 16 bits wide; otherwise it would read them
    // as bytes.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), files, sizeof(files));
    GlobalUnlock(memory);
    // A drop message carries the memory handle as its wParam. By Windows convention the receiver
    // releases the block with DragFinish, so the test does not free it.
    SendMessageW(window.window(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    {
        std::lock_guard lock(droppedLock);
        EXPECT_EQ(dropped, (std::vector<std::wstring>{L"C:\\one.txt", L"C:\\two folder"}));
    }
    destroy(window);
}

TEST_F(WindowsTest, GermanLabels) {
    // Comes before create(), as the labels are read back without a further call to the window.
    texts.setLanguage(sendalo::win::kGermanLanguage);
    ProgressWindow window;
    ASSERT_TRUE(create(window, setup()));
    HWND w = window.window();
    EXPECT_EQ(itemText(w, IDC_PROGRESS_FILE_LABEL), L"Datei:");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_TO_LABEL), L"Nach:");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_SERVER_LABEL), L"Verbunden mit:");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_BYTES_LABEL), L"Hochgeladen:");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_SPEED_LABEL), L"Geschwindigkeit:");
    EXPECT_EQ(itemText(w, IDCANCEL), L"Abbrechen");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_FILE), L"Warte auf Dateien");
    EXPECT_EQ(itemText(w, IDC_PROGRESS_TIME), L"Bereit zum Hochladen");
    shot(ui, w, L"uploader_progress_idle_de");
    destroy(window);
}

TEST_F(WindowsTest, ExtraSessionTitleAndCascade) {
    ProgressWindow main;
    ASSERT_TRUE(create(main, setup()));
    // A known place far from the right and bottom edges. Near an edge the second window would not
    // be cascaded and the comparison below would fail.
    ui.run([&] { SetWindowPos(main.window(), nullptr, 100, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER); });
    ProgressSetup extraSetup = setup();
    extraSetup.title = L"Acme Upload - Session 2";
    // The window to cascade from; its rectangle is read when the extra window is created, after
    // the move above.
    extraSetup.placeAfter = main.window();
    ProgressWindow extra;
    ASSERT_TRUE(create(extra, extraSetup));
    EXPECT_EQ(textOf(extra.window()), L"Acme Upload - Session 2");
    RECT a{}, b{};
    GetWindowRect(main.window(), &a);
    GetWindowRect(extra.window(), &b);
    EXPECT_EQ(b.left, a.left + 25);
    EXPECT_EQ(b.top, a.top + 25);
    extra.show(true);
    shot(ui, extra.window(), L"uploader_progress_session");
    destroy(extra);
    destroy(main);
}

TEST_F(WindowsTest, MainWindowKeepsItsPlaceInTheRegistry) {
    const std::wstring key = L"Software\\SendaloTest\\ProgressPlace";
    // Clears what an interrupted earlier run may have left behind.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RECT stored{140, 120, 540, 370};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"CoordWindowUploader", REG_BINARY,
                              &stored, sizeof(stored)),
              ERROR_SUCCESS);
    ProgressSetup s = setup();
    // Set in this test alone, so that the windows of the others are not tied to a stored place.
    s.coordKey = key;
    ProgressWindow window;
    ASSERT_TRUE(create(window, s));
    RECT r{};
    GetWindowRect(window.window(), &r);
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(r.top, 120);

    // A move writes the new rectangle; one reaching off the screen's top-left does not.
    ui.run([&] { SetWindowPos(window.window(), nullptr, 200, 210, 0, 0, SWP_NOSIZE | SWP_NOZORDER); });
    // Read right after the move: the window handles its position change inside SetWindowPos, so
    // the new rectangle has been written when run() returns.
    RECT saved{};
    // Goes in as the buffer's size and comes back as the number of bytes read.
    DWORD size = sizeof(saved);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"CoordWindowUploader", RRF_RT_REG_BINARY,
                           nullptr, &saved, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(saved.left, 200);
    EXPECT_EQ(saved.top, 210);
    EXPECT_EQ(saved.right - saved.left, r.right - r.left);
    // Left = -20 is not worth saving, so the value from the move before must still be there: 200,
    // not -20.
    ui.run([&] { SetWindowPos(window.window(), nullptr, -20, 210, 0, 0, SWP_NOSIZE | SWP_NOZORDER); });
    // The previous read has overwritten it, so it is set again before the next one.
    size = sizeof(saved);
    RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"CoordWindowUploader", RRF_RT_REG_BINARY,
                 nullptr, &saved, &size);
    EXPECT_EQ(saved.left, 200);
    destroy(window);
    // Removed once the window is gone, so a late write cannot bring the key back before the next
    // part.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());

    // An unusable stored rectangle leaves the window where the system put it.
    RECT broken{300, 300, 100, 100};
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"CoordWindowUploader", REG_BINARY, &broken,
                    sizeof(broken));
    ProgressWindow again;
    ASSERT_TRUE(create(again, s));
    GetWindowRect(again.window(), &r);
    // Where the system places a window is not predictable, so the test can just rule out the
    // stored left edge.
    EXPECT_NE(r.left, 300);
    destroy(again);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\SendaloTest");
}

TEST_F(WindowsTest, TopmostFollowsTheSetting) {
    ProgressSetup s = setup();
    s.topmost = true;
    ProgressWindow window;
    ASSERT_TRUE(create(window, s));
    EXPECT_TRUE(GetWindowLongW(window.window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    window.setTopmost(false);
    EXPECT_FALSE(GetWindowLongW(window.window(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    destroy(window);
}

// ---- Tray

TEST_F(WindowsTest, TrayMenuListsTheSessions) {
    // The main window's visibility is one flag and the extra sessions are pairs of number and
    // visibility. The numbers 1 and 3 leave a gap on purpose, to tell a session's number from its
    // position in the list.
    HMENU menu = buildTrayMenu(nullptr, texts, true, {{1, true}, {3, false}});
    ASSERT_NE(menu, nullptr);
    // The resource is a menu bar with one popup; the popup is what the tray shows, and its first
    // entry is the sessions submenu.
    HMENU popup = GetSubMenu(menu, 0);
    HMENU sessions = GetSubMenu(popup, 0);
    ASSERT_NE(sessions, nullptr);
    auto textAt = [](HMENU m, int position) {
        wchar_t buffer[256] = {};
        GetMenuStringW(m, position, buffer, 256, MF_BYPOSITION);
        return std::wstring(buffer);
    };
    EXPECT_EQ(textAt(popup, 0), L"Uploader sessions");
    // Main, a separator and two extra sessions.
    ASSERT_EQ(GetMenuItemCount(sessions), 4);
    EXPECT_EQ(textAt(sessions, 0), L"Session Main (visible)");
    EXPECT_EQ(GetMenuItemID(sessions, 0), kCmdSessionBase);
    EXPECT_EQ(GetMenuState(sessions, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(textAt(sessions, 2), L"Session 1 (visible)");
    EXPECT_EQ(GetMenuItemID(sessions, 2), kCmdSessionBase + 1);
    EXPECT_EQ(textAt(sessions, 3), L"Session 3 (hidden)");
    // Commands follow the position, not the session number: session 3 is second in the list and
    // gets base + 2. Whoever handles the command has to look it up in the same list the menu was
    // built from.
    EXPECT_EQ(GetMenuItemID(sessions, 3), kCmdSessionBase + 2);

    // The other entries with their commands, translated.
    struct Entry {
        UINT command;
        const wchar_t* text;
    } entries[] = {
        {kCmdChooseFiles, L"Upload &files..."}, {kCmdChooseFolder, L"Upload f&older..."},
        {kCmdPreferences, L"&Preferences..."},  {kCmdLogsView, L"View &log"},
        {kCmdAbout, L"&About..."},              {kCmdExit, L"E&xit"},
    };
    for (const Entry& e : entries) {
        wchar_t buffer[256] = {};
        EXPECT_GT(GetMenuStringW(popup, e.command, buffer, 256, MF_BYCOMMAND), 0) << e.command;
        EXPECT_STREQ(buffer, e.text) << e.command;
    }
    // Also destroys the submenus, so popup and sessions are fetched again after the next build.
    DestroyMenu(menu);

    // Main hidden, no extra sessions: no separator; German texts.
    texts.setLanguage(sendalo::win::kGermanLanguage);
    menu = buildTrayMenu(nullptr, texts, false, {});
    ASSERT_NE(menu, nullptr);
    popup = GetSubMenu(menu, 0);
    sessions = GetSubMenu(popup, 0);
    EXPECT_EQ(textAt(popup, 0), L"Uploader-Sitzungen");
    ASSERT_EQ(GetMenuItemCount(sessions), 1);
    EXPECT_EQ(textAt(sessions, 0), L"Hauptsitzung (ausgeblendet)");
    wchar_t buffer[256] = {};
    GetMenuStringW(popup, kCmdExit, buffer, 256, MF_BYCOMMAND);
    EXPECT_STREQ(buffer, L"&Beenden");
    DestroyMenu(menu);
}

TEST_F(WindowsTest, TrayMenuOpensAtTheCursorAndReturnsTheChoice) {
    HWND owner = nullptr;
    // The menu's owner has to belong to the thread that tracks the menu, so it is created on the
    // UI thread.
    ui.run([&] {
        owner = CreateWindowW(L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    });
    // With nothing selected, Up wraps to the last entry, which is Exit. Down selects the sessions
    // entry, Right opens its submenu with the first item selected, and Return takes the main
    // session.
    struct Case {
        std::vector<WPARAM> keys;
        UINT expected;
        const wchar_t* shot;
    } cases[] = {
        {{VK_ESCAPE}, 0u, L"uploader_tray_menu"},      // dismissed: no command
        {{VK_UP, VK_RETURN}, kCmdExit, nullptr},       // the last entry
        {{VK_DOWN, VK_RIGHT, VK_RETURN}, kCmdSessionBase, nullptr}, // the submenu's first
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetCursorPos(60, 70));
        POINT menuCorner{};
        // A third thread is needed. While the menu is open the UI thread sits in the menu's own
        // loop and the test thread is blocked in run(), so neither could press a key.
        std::thread pick([&] {
            // The popup appears as a window of class #32768 while the menu is tracked.
            HWND popupWindow = nullptr;
            eventually([&] {
                popupWindow = FindWindowW(L"#32768", nullptr);
                return popupWindow && IsWindowVisible(popupWindow);
            });
            // Measured before the keys are sent, because they make the popup disappear.
            RECT placed{};
            GetWindowRect(popupWindow, &placed);
            menuCorner = POINT{placed.left, placed.top};
            if (c.shot) {
                Sleep(150); // drawn before the picture is taken; the picture is for people
                sendalo::win::screenshotIfWanted(popupWindow, c.shot);
            }
            // Posted keys are taken from the queue in order by the loop that tracks the menu.
            for (WPARAM key : c.keys) PostMessageW(popupWindow, WM_KEYDOWN, key, 0);
            // A menu the keys did not close would keep the UI thread forever: close it
            // (the test then fails on the command).
            if (!eventually([&] { return !IsWindowVisible(popupWindow); }))
                for (int i = 0; i < 3; ++i) PostMessageW(popupWindow, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        // Starts at a value no case expects, so the 0 of the dismissed menu must really come from
        // showTrayMenu.
        UINT chosen = 1;
        ui.run([&] { chosen = showTrayMenu(owner, nullptr, texts, true, {{2, true}}); });
        // After the join menuCorner can be read without a lock, as its writer has ended.
        pick.join();
        EXPECT_EQ(chosen, c.expected) << c.keys.size();
        EXPECT_EQ(menuCorner.x, 60);
        EXPECT_EQ(menuCorner.y, 70);
    }
    ui.run([&] { DestroyWindow(owner); });
}

TEST(TrayEvents, DoubleClickTogglesRightButtonOpensTheMenu) {
    // The menu opens when the right button is released, and a single left click does nothing. The
    // event must also carry the icon's own id.
    struct Case {
        WPARAM id;
        LPARAM mouse;
        TrayEvent expected;
    } cases[] = {
        {kTrayIconId, WM_LBUTTONDBLCLK, TrayEvent::ToggleWindows},
        {kTrayIconId, WM_RBUTTONUP, TrayEvent::Menu},
        {kTrayIconId, WM_LBUTTONUP, TrayEvent::None},
        {kTrayIconId, WM_MOUSEMOVE, TrayEvent::None},
        {kTrayIconId + 1, WM_RBUTTONUP, TrayEvent::None}, // not our icon
    };
    for (const Case& c : cases)
        EXPECT_EQ(trayEventFor(c.id, c.mouse), c.expected) << c.id << " " << c.mouse;
}

TEST_F(WindowsTest, DoubleClickShowsOrHidesEverySessionsWindow) {
    ProgressWindow main, extra1, extra2;
    ASSERT_TRUE(create(main, setup()));
    ASSERT_TRUE(create(extra1, setup()));
    ASSERT_TRUE(create(extra2, setup()));
    std::vector<HWND> extras{extra1.window(), extra2.window()};
    auto visible = [&] {
        return std::vector<bool>{IsWindowVisible(main.window()) != FALSE,
                                 IsWindowVisible(extras[0]) != FALSE,
                                 IsWindowVisible(extras[1]) != FALSE};
    };
    // Main hidden (one extra shown, one minimised): all come up.
    extra1.show(true);
    // A minimised window still counts as visible for IsWindowVisible. The IsIconic check after the
    // toggle therefore has to show that it was really restored.
    ui.run([&] { ShowWindow(extras[1], SW_SHOWMINNOACTIVE); });
    ui.run([&] { toggleProgressWindows(main.window(), extras); });
    EXPECT_EQ(visible(), (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(IsIconic(extras[1]));
    // Main visible: all go.
    ui.run([&] { toggleProgressWindows(main.window(), extras); });
    EXPECT_EQ(visible(), (std::vector<bool>{false, false, false}));

    // A session chosen in the menu comes forward.
    ui.run([&] { bringForward(extras[0]); });
    EXPECT_TRUE(IsWindowVisible(extras[0]));
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the structure's size is filled in.
    info.cbSize = sizeof(info);
    // Asks for the active window of the UI thread. GetActiveWindow would answer for the test
    // thread, which owns none of these windows.
    ASSERT_TRUE(GetGUIThreadInfo(ui.id(), &info));
    EXPECT_EQ(info.hwndActive, extras[0]);
    destroy(extra2);
    destroy(extra1);
    destroy(main);
}

TEST(TrayAccelerators, CtrlLOP) {
    HACCEL table = loadUploaderAccelerators();
    ASSERT_NE(table, nullptr);
    // Room for more than the three expected entries, so that a surplus one shows in the count
    // instead of being cut off.
    ACCEL entries[8] = {};
    int count = CopyAcceleratorTableW(table, entries, 8);
    ASSERT_EQ(count, 3);
    struct Expected {
        WORD key, command;
    } expected[] = {{'L', 40023}, {'O', 40002}, {'P', 40011}};
    for (const Expected& e : expected) {
        bool found = false;
        // The order in the table does not matter. Both flags must be set: FVIRTKEY makes the key a
        // virtual-key code, which for letters equals the capital letter, and FCONTROL asks for
        // Ctrl. Other flag bits are not looked at.
        for (int i = 0; i < count; ++i)
            if (entries[i].key == e.key && entries[i].cmd == e.command &&
                (entries[i].fVirt & (FCONTROL | FVIRTKEY)) == (FCONTROL | FVIRTKEY))
                found = true;
        EXPECT_TRUE(found) << static_cast<char>(e.key);
    }
    DestroyAcceleratorTable(table);
}

TEST_F(WindowsTest, TrayIconAddModifyRemove) {
    HWND owner = nullptr;
    ui.run([&] {
        owner = CreateWindowW(L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    });
    // The caller owns these icons and destroys them at the end, after the tray icon that showed
    // them has been removed.
    auto images = loadTrayImages(nullptr);
    for (HICON image : images) EXPECT_NE(image, nullptr);
    TrayIcon icon;
    bool added = false, modified = false, removed = false, again = false;
    ui.run([&] {
        // The four steps run in one call and are judged afterwards on the test thread. The second
        // removal must report failure instead of claiming success for an icon that is gone.
        added = icon.add(owner, images[0], trayReadyTip(L"Acme", TrayTexts{}));
        modified = icon.modify(images[3], trayBusyTip(L"Acme", 1, 0, TrayTexts{}));
        removed = icon.remove();
        again = icon.remove();
    });
    EXPECT_TRUE(added);
    EXPECT_TRUE(modified);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(again); // nothing left to remove
    EXPECT_FALSE(icon.added());
    for (HICON image : images) DestroyIcon(image);
    ui.run([&] { DestroyWindow(owner); });
}

TEST(TrayAnimationTest, CyclesWhileBusyAndRestsWhenIdle) {
    SessionsShared shared;
    std::atomic<bool> busy{false};
    std::mutex lock;
    // Records each image and tip in order. The lock is needed because the animation calls show
    // while the test searches the list.
    std::vector<std::pair<int, std::wstring>> shown;
    TrayAnimationSetup s;
    s.shared = &shared;
    s.mainBusy = [&] { return busy.load(); };
    s.show = [&](int image, const std::wstring& tip) {
        std::lock_guard guard(lock);
        shown.emplace_back(image, tip);
    };
    s.applicationName = L"Acme";
    auto seen = [&](int image, const std::wstring& tip) {
        std::lock_guard guard(lock);
        for (const auto& entry : shown)
            if (entry.first == image && entry.second == tip) return true;
        return false;
    };

    // Declared after everything its callbacks use, so it is destroyed first.
    TrayAnimation animation;
    ASSERT_TRUE(animation.start(s));
    const std::wstring ready = L"Acme\nReady to upload";
    EXPECT_TRUE(eventually([&] { return seen(0, ready); }));

    shared.workersRunning = 1;
    shared.uploadsRunning = 2;
    shared.archivesBuilding = 1;
    busy = true;
    const std::wstring working = L"Acme\nUploading: 2\nCompressing: 1";
    // Image 4 is the last of the five. Once it has appeared with the full tip, the other four must
    // have appeared with it too.
    EXPECT_TRUE(eventually([&] { return seen(4, working); }));
    for (int image = 0; image < 5; ++image) EXPECT_TRUE(seen(image, working)) << image;

    // Idle again: the first image with the ready tip, and it stays there.
    shared.uploadsRunning = 0;
    shared.archivesBuilding = 0;
    {
        std::lock_guard guard(lock);
        // The list already holds the ready tip from the start of the test; without clearing it,
        // the wait below would succeed at once.
        shown.clear();
    }
    busy = false;
    EXPECT_TRUE(eventually([&] { return seen(0, ready); }));

    animation.stop();
    std::lock_guard guard(lock);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), std::make_pair(1, ready));
}

// ---- Basket

TEST_F(WindowsTest, BasketWindow) {
    BasketWindow basket;
    BasketSetup s;
    s.texts = &texts;
    s.applicationName = L"Acme Upload";
    // 42 x 42 px, well inside the desktop, so the stored corner is used unchanged.
    s.stored = {300, 200, 342, 242};
    s.onContextMenu = [this] { ++menus; };
    bool made = false;
    ui.run([&] { made = basket.create(s); });
    ASSERT_TRUE(made);
    HWND w = basket.window();
    LONG ex = GetWindowLongW(w, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_LAYERED);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongW(w, GWL_STYLE) & WS_CAPTION);
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(w, nullptr, &alpha, &flags));
    // On a scale up to 255, so the basket is partly see-through. LWA_ALPHA confirms that this
    // value is the one in force.
    EXPECT_EQ(alpha, 160);
    EXPECT_TRUE(flags & LWA_ALPHA);
    RECT r = basket.rect();
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    // Sized to its picture (28 x 26 dialog units).
    EXPECT_GT(r.right - r.left, 20);
    EXPECT_GT(r.bottom - r.top, 20);

    SendMessageW(w, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(menus.load(), 1);

    // Dragging with the left button keeps the cursor's offset inside the basket.
    ASSERT_TRUE(SetCursorPos(310, 215));
    // The cursor at 310,215 lies 10,15 inside the basket at 300,200. After the move to 510,415 the
    // same offset puts the corner at 500,400. The client coordinates 210,215 in the next message
    // are the same point seen from the old corner.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 15));
    ASSERT_TRUE(SetCursorPos(510, 415));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(210, 215));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(210, 215));
    r = basket.rect();
    EXPECT_EQ(r.left, 500);
    EXPECT_EQ(r.top, 400);
    // Released: moving the mouse no longer moves it.
    ASSERT_TRUE(SetCursorPos(600, 600));
    // The point 600,600 seen from the basket's new corner 500,400, this time with no button held.
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(100, 200));
    EXPECT_EQ(basket.rect().left, 500);

    ui.run([&] { basket.show(true); });
    EXPECT_TRUE(IsWindowVisible(w));
    shot(ui, w, L"uploader_basket");
    ui.run([&] { basket.destroy(); });

    // Stored off the desktop: the corner.
    s.stored = {-100, 200, -58, 242};
    // The stored right edge is -58, left of the desktop, so the corner falls back to 0,0 although
    // the stored top of 200 was usable.
    BasketWindow lost;
    ui.run([&] { made = lost.create(s); });
    ASSERT_TRUE(made);
    r = lost.rect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    ui.run([&] { lost.destroy(); });
}

} // namespace
