// The preferences window on its own thread, driven from a second thread the way a user
// would: tab clicks, button clicks, texts typed into edits, message boxes answered.
#include "preferences.h"

#include "preferences_ids.h"
#include "preferences_rules.h"
#include "uploader_strings.h"
#include "win/common/window_shot.h"
#include "win/common/tests/window_text.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace uploader;
using sendalo::win::LanguageTables;

using window_text::textOf;

namespace {

// Shared by the fixture, which hands it to the window, and by the title checks. Message boxes
// raised by validation and the password prompt carry the bare name, while other dialogs add a
// suffix, as in "Acme Upload - SMTP Settings".
const std::wstring appName = L"Acme Upload";

// Waits (bounded, so a broken window fails the test instead of hanging it) until `find`
// gives a window.
HWND waitFor(const std::function<HWND()>& find) {
    // 1500 tries with a 20 ms sleep give a limit of about 30 seconds. The condition is tested
    // before the sleep, so something already there is returned without delay, and null means the
    // limit ran out.
    for (int i = 0; i < 1500; ++i) {
        if (HWND found = find()) return found;
        Sleep(20);
    }
    return nullptr;
}

// Borrows the polling and the time limit of waitFor. HWND(1) is just a non-null token for "true"
// and must not be passed to a window function. The result is false once the limit has run out.
bool waitUntil(const std::function<bool()>& condition) {
    return waitFor([&] { return condition() ? HWND(1) : HWND(nullptr); }) != nullptr;
}

std::wstring itemText(HWND dialog, int id) { return textOf(GetDlgItem(dialog, id)); }

// "#32770" is the class Windows gives to its dialogs, message boxes and common dialogs included,
// so one test covers every modal window the tests meet. A name too long for the buffer is cut off
// and simply fails to match.
bool isDialog(HWND window) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    return std::wstring(name) == L"#32770";
}

// The dialog that takes input on `thread`: a modal dialog disables its owner, so the one
// visible and enabled top-level dialog is the innermost.
HWND activeDialog(DWORD thread) {
    // The enumeration callback has to convert to a plain function pointer and so cannot capture.
    // The result travels through the LPARAM in this struct instead, and stays null when nothing
    // matches.
    struct Search {
        HWND found = nullptr;
    } search;
    // Top-level windows of the thread are enumerated, not children, so the page inside the
    // preferences window is not mistaken for a dialog of its own although it has the same class.
    // Returning FALSE ends the search at the first match. The return value of the call is not
    // used, since stopping early also makes it FALSE.
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) -> BOOL {
            if (IsWindowVisible(window) && IsWindowEnabled(window) && isDialog(window)) {
                reinterpret_cast<Search*>(data)->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The text of a message box: its static text control.
std::wstring messageBoxText(HWND box) {
    // 0xFFFF is the id a standard message box gives its text. If no control has that id, the texts
    // of all direct "Static" children are joined. A dialog with a labelled field can therefore
    // give a text too, which is why waitForMessageBox also takes a window to leave out.
    if (HWND text = GetDlgItem(box, 0xFFFF)) return textOf(text);
    std::wstring all;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (std::wstring(name) == L"Static") all += textOf(child);
    }
    return all;
}

// GetFocus would report the focus of the calling thread, which is the driver and not the one that
// owns the window. GetGUIThreadInfo reads the state of another thread, but fails unless cbSize is
// filled in first. A failure looks the same as no focus: null.
HWND focusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// A private folder for the log, removed at the end of the test.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // The process id keeps test programs running side by side apart, and the counter separates
        // the fixtures within one program: process 4120 makes prefs_window_4120_0, then
        // prefs_window_4120_1.
        path_ = std::filesystem::path(base) / (L"prefs_window_" + std::to_wstring(GetCurrentProcessId()) +
                                               L"_" + std::to_wstring(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The overload taking an error_code does not report a failed removal by throwing, which
        // matters in a destructor. A file still held open leaves the folder behind without failing
        // the test.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::wstring file(const std::wstring& name) const { return (path_ / name).wstring(); }

private:
    // Shared by all TempFolder objects of the process, and static so that the next test's folder
    // gets a new number.
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// What the driver thread sees of the open window.
class Driver {
public:
    // Keeps a reference to the window object and the id of the thread that runs it. The handles
    // are looked up again at each call instead of being stored, because the page inside the window
    // changes with the tab.
    Driver(PreferencesWindow& preferences, DWORD uiThread) : preferences_(preferences), ui_(uiThread) {}

    HWND window() const { return preferences_.window(); }
    HWND tabs() const { return GetDlgItem(window(), IDC_PREF_TABS); }
    // The page is a child dialog of the window. Controls on a page must be looked up through it,
    // because GetDlgItem searches direct children alone. The tabs and the OK, Cancel and Apply
    // buttons belong to the window itself.
    HWND page() const { return FindWindowExW(window(), nullptr, L"#32770", nullptr); }
    HWND control(int id) const { return GetDlgItem(page(), id); }
    int selectedTab() const { return static_cast<int>(SendMessageW(tabs(), TCM_GETCURSEL, 0, 0)); }
    // The control writes into a buffer on the driver's stack. That works across threads because
    // both belong to one process and SendMessageW does not return before the message has been
    // handled.
    std::wstring tabText(int index) const {
        wchar_t buffer[128] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buffer;
        item.cchTextMax = 128;
        SendMessageW(tabs(), TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        return buffer;
    }
    HWND active() const { return activeDialog(ui_); }
    HWND focus() const { return focusOf(ui_); }

    // A page is shown when the control only it has is there.
    bool waitForPage(int marker) const {
        // clickTab returns before the click has been handled, so a test must wait here before
        // touching the new page; otherwise control() would still search the old one. The page is
        // fetched anew in each part of the test, as it may be replaced between two tries.
        return waitUntil([&] { return page() && GetDlgItem(page(), marker) && IsWindowVisible(page()); });
    }

    // A mouse click on a tab, as the user gives it (posted: it may open the password prompt).
    void clickTab(int index) const {
        // TCM_GETITEMRECT answers in the client coordinates of the tab control, which are also
        // what the mouse messages expect, so nothing needs converting. A tab from 60 to 120 across
        // and 2 to 22 down is clicked at (90, 12).
        RECT r{};
        SendMessageW(tabs(), TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PostMessageW(tabs(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(tabs(), WM_LBUTTONUP, 0, at);
    }
    // A click that returns when it has been handled.
    static void click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
    // A click whose handling may open a modal window.
    static void post(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }
    // Sent rather than posted, so the text is in the edit and its parent has handled any
    // notification when this returns. Tests rely on that when they check a button's state on the
    // next line.
    static void setText(HWND edit, const std::wstring& text) {
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }

    // Waits for a dialog other than `previous` to take input.
    HWND waitForDialogOver(HWND previous) const {
        // Right after a posted click the old dialog is still the active one, so merely asking for
        // an active dialog would give back `previous`. Null after the time limit, which callers
        // check before using the handle.
        return waitFor([&] {
            HWND now = active();
            return now && now != previous ? now : nullptr;
        });
    }
    // Waits for a message box (a dialog with a text, neither `over` nor the window).
    HWND waitForMessageBox(HWND over) const {
        // `over` is the dialog the box is expected to cover, such as the password prompt. It has
        // to be left out because it remains visible and enabled until the posted click is handled,
        // and may hold a static text of its own.
        return waitFor([&] {
            HWND now = active();
            return now && now != over && now != window() && !messageBoxText(now).empty() ? now
                                                                                         : nullptr;
        });
    }
    // Answers the message box in front: its text, after pressing `button`.
    std::wstring answerBox(HWND over, int button = IDOK) const {
        // The order matters: the text is read while the box exists, then the button is pressed,
        // then the box must be gone before returning. Without the last wait, a following answerBox
        // or waitForMessageBox could find the same box again.
        HWND box = waitForMessageBox(over);
        // A missing box gives a marker instead of an empty string, so a failed comparison says
        // what went wrong. PasswordGuardsPages also compares against this exact text.
        if (!box) return L"<no message box>";
        const std::wstring text = messageBoxText(box);
        // Posting the command with the button's id does the same as pressing it, without having to
        // find the button, and serves IDOK and IDCANCEL alike.
        PostMessageW(box, WM_COMMAND, button, 0);
        waitUntil([&] { return !IsWindow(box); });
        return text;
    }
    bool applyEnabled() const { return IsWindowEnabled(GetDlgItem(window(), IDC_PREF_APPLY)) != FALSE; }

    // The picture is taken once the window's thread has nothing left to paint, so it does
    // not draw into the window while it is being copied.
    void shot(HWND window, const std::wstring& name) const {
        SendMessageW(window, WM_NULL, 0, 0);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        SendMessageW(window, WM_NULL, 0, 0);
        // Copying wide characters one by one into a narrow string is enough for the failure
        // message, as the shot names used here are plain ASCII.
        EXPECT_TRUE(sendalo::win::screenshotIfWanted(window, name)) << std::string(name.begin(), name.end());
    }

private:
    PreferencesWindow& preferences_;
    DWORD ui_;
};

// Each test fills live_, then calls run(). The window runs on the test's own thread and edits
// live_, while the driver thread operates it through Driver. After run() has returned, the driver
// has been joined and the test can check live_, applied_ and the returned value without a second
// thread around.
class PreferencesWindowTest : public ::testing::Test {
protected:
    // Called by the test framework before each test, and again by tests that open the window
    // several times with fresh settings. It rebuilds the whole block, so a password or a bad field
    // set earlier is gone. It does not reset applied_ or empty the folder.
    void SetUp() override {
        texts_.setLanguage(sendalo::win::kDefaultLanguage);
        live_ = defaultSettings(folder_.file(L"Uploader.exe"));
        setBlockText(live_.host, L"ftp.example.com");
        setBlockText(live_.port, L"21");
        // Puts the log inside the temporary folder, so that clearing or creating it during a test
        // touches nothing else.
        setBlockText(live_.logFilePath, folder_.file(L"uploader.log"));
        setBlockText(live_.logLimitKb, L"1000");
        // Mail off and automatic proxy form a block that passes validation on OK with the mail
        // fields left empty. A test that turns mail on must fill them in or turn it off again
        // before OK.
        live_.sendMail = 0;
        live_.proxyAuto = 1;
        live_.proxyNone = 0;
        live_.proxyManual = 0;
        live_.preferencesTab = 0;
    }

    // Opens the window on this thread while `drive` runs on another; the driver's last
    // step closes the window (Cancel is pressed if it did not).
    bool run(const std::function<void(Driver&)>& drive) {
        // The driver has to be started first, because open() below does not return until the
        // window is closed. Until then the new thread polls for the window, and it learns the id
        // of the window's thread from the handle.
        std::atomic<bool> done{false};
        std::thread driver([&] {
            HWND window = waitFor([&] { return preferences_.window(); });
            if (window) {
                Driver ui(preferences_, GetWindowThreadProcessId(window, nullptr));
                // The first page, or the stored one that replaced it at once.
                if (waitUntil([&] { return IsWindowVisible(window) && ui.page(); })) drive(ui);
                else ADD_FAILURE() << "no page appeared";
                // Whatever the driver left open: close it, innermost first.
                while (preferences_.window()) {
                    HWND front = ui.active();
                    PostMessageW(front ? front : preferences_.window(), WM_COMMAND, IDCANCEL, 0);
                    Sleep(50);
                }
            } else {
                ADD_FAILURE() << "the preferences window did not open";
            }
            done = true;
        });
        // Blocks this thread in the window's message loop. The callback counts how often the
        // window asks for its settings to be applied.
        const bool confirmed = preferences_.open(live_, [this] { ++applied_; });
        // The thread uses `done`, `drive` and members of the fixture by reference, so it must have
        // finished before this function returns.
        driver.join();
        EXPECT_TRUE(done.load());
        return confirmed;
    }

    // The order of the members matters. preferences_ is given a pointer to texts_, so texts_ must
    // be built before it and destroyed after it. The folder comes first and is therefore removed
    // last.
    TempFolder folder_;
    LanguageTables texts_{GetModuleHandleW(nullptr)};
    PreferencesWindow preferences_{GetModuleHandleW(nullptr), &texts_, appName};
    SettingsBlock live_{};
    // Rises with each call of the apply callback: 1 after a single Apply, still 0 after OK alone.
    int applied_ = 0;
};

// `marker` is a control found on that page and no other, which is how waitForPage tells that the
// page has really changed. `shot` names the picture taken of it.
struct PageMarker {
    int tab;
    int marker;
    const wchar_t* shot;
};
// pageGeneral comes first because it is the page already open at the start, and the loop in
// EveryPageShowsTheWorkingCopy does not click it. A new page needs its tab, a control of its own
// and a picture name here.
constexpr PageMarker pages[] = {
    {pageGeneral, IDC_GEN_RUN, L"uploader_preferences_general"},
    {pageServer, IDC_SRV_HOST, L"uploader_preferences_server"},
    {pageUpload, IDC_UPL_RESUME, L"uploader_preferences_upload"},
    {pageFtp, IDC_FTP_ACTIVE, L"uploader_preferences_ftp"},
    {pageProxy, IDC_PROXY_AUTO, L"uploader_preferences_proxy"},
    {pageCompression, IDC_ZIP_SEND, L"uploader_preferences_compression"},
    {pageComments, IDC_CIP_COLLECT, L"uploader_preferences_comments"},
    {pageMail, IDC_MAIL_SEND, L"uploader_preferences_mail"},
    {pageLog, IDC_LOG_PATH, L"uploader_preferences_log"},
    {pageAdmin, IDC_ADMIN_PASSWORD, L"uploader_preferences_admin"},
};

TEST_F(PreferencesWindowTest, EveryPageShowsTheWorkingCopy) {
    // Manual proxy is chosen because the host and port fields are hidden in the other modes, as
    // DependentControls checks. The checks further down need them visible.
    live_.proxyManual = 1;
    live_.proxyAuto = 0;
    setBlockText(live_.proxyHost, L"proxy.example.com");
    setBlockText(live_.proxyPort, L"3128");
    live_.sendMail = 1;
    setBlockText(live_.mailTo, L"ops@example.com");
    setBlockText(live_.mailFrom, L"up@example.com");
    setBlockText(live_.mailSubject, L"Uploaded");
    setBlockText(live_.mailMessage, L"Files arrived.");
    // Index 2 must come back as the third of the six entries in the character set list.
    live_.charsetIndex = 2;
    live_.collectComments = 1;
    live_.sendCompressed = 1;
    // Type 2 stands for XML: the XML button must be checked and CSV not. DependentControls covers
    // HTML, stored as 1.
    live_.commentsFileType = 2;

    const bool confirmed = run([&](Driver& d) {
        EXPECT_EQ(textOf(d.window()), appName + L" - Preferences");
        EXPECT_FALSE(d.applyEnabled());
        for (const PageMarker& p : pages) {
            if (p.tab != pageGeneral) d.clickTab(p.tab);
            ASSERT_TRUE(d.waitForPage(p.marker)) << p.tab;
            EXPECT_EQ(d.selectedTab(), p.tab);
            d.shot(d.window(), p.shot);
        }
        EXPECT_EQ(d.tabText(pageCompression), L"Compression");
        EXPECT_EQ(d.tabText(pageComments), L"User comments");
        // Browsing the pages changes nothing.
        EXPECT_FALSE(d.applyEnabled());

        d.clickTab(pageServer);
        ASSERT_TRUE(d.waitForPage(IDC_SRV_HOST));
        EXPECT_EQ(textOf(d.control(IDC_SRV_HOST)), L"ftp.example.com");
        EXPECT_EQ(textOf(d.control(IDC_SRV_PORT)), L"21");
        EXPECT_EQ(SendMessageW(d.control(IDC_SRV_CHARSET), CB_GETCURSEL, 0, 0), 2);
        EXPECT_EQ(SendMessageW(d.control(IDC_SRV_CHARSET), CB_GETCOUNT, 0, 0), 6);
        EXPECT_NE(GetWindowLongW(d.control(IDC_SRV_HOST), GWL_STYLE) & ES_READONLY, 0);

        d.clickTab(pageProxy);
        ASSERT_TRUE(d.waitForPage(IDC_PROXY_AUTO));
        EXPECT_TRUE(IsWindowVisible(d.control(IDC_PROXY_HOST)));
        EXPECT_EQ(textOf(d.control(IDC_PROXY_PORT)), L"3128");
        // The asterisks are red on the button face.
        HDC dc = CreateCompatibleDC(nullptr);
        const LRESULT brush = SendMessageW(d.page(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(d.control(IDC_ASTERISK_1)));
        EXPECT_EQ(GetTextColor(dc), RGB(250, 25, 25));
        // Handles can be compared because the system keeps one brush per system colour. Such a
        // brush is not the caller's to delete.
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
        DeleteDC(dc);

        d.clickTab(pageComments);
        ASSERT_TRUE(d.waitForPage(IDC_CIP_COLLECT));
        EXPECT_EQ(IsDlgButtonChecked(d.page(), IDC_CIP_XML), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(d.page(), IDC_CIP_CSV), BST_UNCHECKED);

        d.clickTab(pageMail);
        ASSERT_TRUE(d.waitForPage(IDC_MAIL_SEND));
        EXPECT_EQ(textOf(d.control(IDC_MAIL_TO)), L"ops@example.com");
        // The message editor and the SMTP settings dialog, both left with Cancel.
        d.post(d.control(IDC_MAIL_EDIT));
        HWND editor = d.waitForDialogOver(d.window());
        ASSERT_TRUE(editor);
        EXPECT_EQ(textOf(editor), appName + L" - Notification message");
        EXPECT_EQ(itemText(editor, IDC_EDITOR_TEXT), L"Files arrived.");
        d.shot(editor, L"uploader_preferences_message");
        PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
        // The owner is enabled again when its modal dialog ends, so the window being the active
        // dialog once more shows that the editor has closed. Posting the next click sooner could
        // reach a window that is still disabled.
        ASSERT_TRUE(waitUntil([&] { return d.active() == d.window(); }));
        d.post(d.control(IDC_MAIL_SMTP));
        HWND smtp = d.waitForDialogOver(d.window());
        ASSERT_TRUE(smtp);
        EXPECT_EQ(textOf(smtp), appName + L" - SMTP Settings");
        d.shot(smtp, L"uploader_preferences_smtp");
        PostMessageW(smtp, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(waitUntil([&] { return d.active() == d.window(); }));
        // Opening the SMTP settings counts as an edit; the editor left with Cancel did not.
        // (The window enables Apply once the dialog has returned, just after it is gone.)
        EXPECT_TRUE(waitUntil([&] { return d.applyEnabled(); }));
        d.post(GetDlgItem(d.window(), IDC_PREF_CANCEL));
    });
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(applied_, 0);
}

// Both cases start on the General page and press OK. The window must show the message, then turn
// to the page with the faulty field, focus that field and select its whole text, ready to be typed
// over.
TEST_F(PreferencesWindowTest, ValidationFailureShowsPageAndFocusesControl) {
    const struct {
        const char* name;
        std::function<void(SettingsBlock&)> change;
        std::wstring message;
        int tab, control;
    } cases[] = {
        {"port 65537", [](SettingsBlock& b) { setBlockText(b.port, L"65537"); },
         L"\"Server port\" field is empty or incorrect!", pageServer, IDC_SRV_PORT},
        {"To with a trailing separator",
         [](SettingsBlock& b) {
             b.sendMail = 1;
             setBlockText(b.mailTo, L"a@b.com;");
             setBlockText(b.mailFrom, L"c@d.org");
         },
         L"\"To\" field is empty or incorrect!", pageMail, IDC_MAIL_TO},
    };
    for (const auto& c : cases) {
        // Starts each case from a fresh block. Otherwise the bad port of the first case would
        // still be there in the second and could be reported in place of the "To" field.
        SetUp();
        c.change(live_);
        const SettingsBlock before = live_;
        const bool confirmed = run([&](Driver& d) {
            d.post(GetDlgItem(d.window(), IDC_PREF_OK));
            HWND box = d.waitForMessageBox(d.window());
            ASSERT_TRUE(box) << c.name;
            EXPECT_EQ(textOf(box), appName) << c.name;
            EXPECT_EQ(d.answerBox(d.window()), c.message) << c.name;
            // The focus moves after the box has been answered, so it is waited for. Once it is
            // there, the tab and the selection are settled and can be read directly.
            ASSERT_TRUE(waitUntil([&] { return d.focus() == d.control(c.control); })) << c.name;
            EXPECT_EQ(d.selectedTab(), c.tab) << c.name;
            EXPECT_TRUE(IsWindowVisible(d.control(c.control))) << c.name;
            const DWORD selection = static_cast<DWORD>(SendMessageW(d.control(c.control), EM_GETSEL, 0, 0));
            EXPECT_EQ(LOWORD(selection), 0) << c.name;
            EXPECT_EQ(HIWORD(selection), textOf(d.control(c.control)).size()) << c.name;
        });
        EXPECT_FALSE(confirmed) << c.name;
        // A refused OK must leave the live block as it was, bad value included, rather than store
        // a corrected or half-read copy.
        EXPECT_EQ(blockText(live_.port), blockText(before.port)) << c.name;
    }
}

TEST_F(PreferencesWindowTest, OkStoresTabAndRewrittenFields) {
    // Two values that OK rewrites: "uploads" has no extension and becomes "uploads.log", which
    // must also exist on disk afterwards, and "0021" loses its leading zeros and becomes "21".
    setBlockText(live_.logFilePath, folder_.file(L"uploads"));
    setBlockText(live_.port, L"0021");
    live_.sendCompressed = 1;
    live_.commentsInArchive = 1;
    const bool confirmed = run([&](Driver& d) {
        // Compression off, then OK: the inside-the-archive flag is stored off.
        d.clickTab(pageCompression);
        ASSERT_TRUE(d.waitForPage(IDC_ZIP_SEND));
        EXPECT_TRUE(IsWindowEnabled(d.control(IDC_ZIP_LEVEL)));
        // Compression starts switched on, so one click turns it off. The level and the
        // single-archive box depend on it and must be disabled by the time the sent click returns.
        d.click(d.control(IDC_ZIP_SEND));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_ZIP_LEVEL)));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_ZIP_ALL)));
        EXPECT_TRUE(d.applyEnabled());
        // Moving on to another page before OK checks that the edit made on the compression page is
        // kept. It also makes FTP the page shown when OK is pressed, which is the tab stored in
        // preferencesTab.
        d.clickTab(pageFtp);
        ASSERT_TRUE(d.waitForPage(IDC_FTP_ACTIVE));
        d.click(d.control(IDC_FTP_PASSIVE));
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
    });
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(live_.preferencesTab, pageFtp);
    EXPECT_EQ(blockText(live_.logFilePath), folder_.file(L"uploads.log"));
    EXPECT_TRUE(std::filesystem::exists(folder_.file(L"uploads.log")));
    EXPECT_EQ(blockText(live_.port), L"21");
    EXPECT_EQ(live_.sendCompressed, 0);
    EXPECT_EQ(live_.commentsInArchive, 0);
    EXPECT_EQ(live_.dataModePassive, 1);
    EXPECT_EQ(live_.dataModeAuto, 0);
    EXPECT_EQ(applied_, 0); // OK leaves applying to the caller
}

// Walks through one opening with a password set: wrong entry, empty entry, Cancel, an unguarded
// page, then the right entry. The second run keeps the same live_, password included, to show that
// being unlocked lasts for one opening only.
TEST_F(PreferencesWindowTest, PasswordGuardsPages) {
    setBlockText(live_.adminPassword, L"Secret");
    const bool confirmed = run([&](Driver& d) {
        d.clickTab(pageServer);
        HWND prompt = d.waitForDialogOver(d.window());
        ASSERT_TRUE(prompt);
        EXPECT_EQ(textOf(prompt), appName);
        ASSERT_TRUE(GetDlgItem(prompt, IDC_PROMPT_PASSWORD));
        EXPECT_TRUE(waitUntil([&] { return d.focus() == GetDlgItem(prompt, IDC_PROMPT_PASSWORD); }));
        d.shot(prompt, L"uploader_preferences_password");

        // Wrong case: the message, and the prompt stays with its entry selected.
        Driver::setText(GetDlgItem(prompt, IDC_PROMPT_PASSWORD), L"secret");
        d.post(GetDlgItem(prompt, IDOK));
        // The prompt is passed as the dialog to leave out, since the message appears over it and
        // it remains the active dialog until the posted OK is handled.
        EXPECT_EQ(d.answerBox(prompt),
                  L"You have entered an invalid password!\nPlease check that CAPS-LOCK is not on, and try again.");
        EXPECT_TRUE(IsWindow(prompt));
        EXPECT_TRUE(waitUntil([&] { return d.focus() == GetDlgItem(prompt, IDC_PROMPT_PASSWORD); }));
        // An empty entry never matches.
        Driver::setText(GetDlgItem(prompt, IDC_PROMPT_PASSWORD), L"");
        d.post(GetDlgItem(prompt, IDOK));
        EXPECT_NE(d.answerBox(prompt), L"<no message box>");

        // Cancel: back on the tab that was left, the old page stays.
        d.post(GetDlgItem(prompt, IDCANCEL));
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(prompt); }));
        EXPECT_EQ(d.selectedTab(), pageGeneral);
        EXPECT_TRUE(d.control(IDC_GEN_RUN));

        // Log is open to everyone.
        d.clickTab(pageLog);
        ASSERT_TRUE(d.waitForPage(IDC_LOG_PATH));
        // The page has already been shown at this point, so the window still being the active
        // dialog means that no prompt came up on the way.
        EXPECT_EQ(d.active(), d.window());

        // The right password opens the page, and after it every page opens freely.
        d.clickTab(pageServer);
        prompt = d.waitForDialogOver(d.window());
        ASSERT_TRUE(prompt);
        Driver::setText(GetDlgItem(prompt, IDC_PROMPT_PASSWORD), L"Secret");
        d.post(GetDlgItem(prompt, IDOK));
        ASSERT_TRUE(d.waitForPage(IDC_SRV_HOST));
        EXPECT_EQ(d.selectedTab(), pageServer);
        d.clickTab(pageAdmin);
        ASSERT_TRUE(d.waitForPage(IDC_ADMIN_PASSWORD));
        EXPECT_EQ(d.active(), d.window());
        d.post(GetDlgItem(d.window(), IDC_PREF_CANCEL));
    });
    EXPECT_FALSE(confirmed);

    // The next opening asks again.
    const bool again = run([&](Driver& d) {
        d.clickTab(pageUpload);
        HWND prompt = d.waitForDialogOver(d.window());
        ASSERT_TRUE(prompt);
        EXPECT_TRUE(GetDlgItem(prompt, IDC_PROMPT_PASSWORD));
        PostMessageW(prompt, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(prompt); }));
        EXPECT_EQ(d.selectedTab(), pageGeneral);
    });
    EXPECT_FALSE(again);
}

// No tab is clicked here: the prompt comes from the stored tab alone. run() can still hand over to
// the driver, because the General page is there while the password is being asked for, and that
// page stays after Cancel.
TEST_F(PreferencesWindowTest, StoredGuardedTabAsksAtOnce) {
    setBlockText(live_.adminPassword, L"Secret");
    live_.preferencesTab = pageProxy;
    run([&](Driver& d) {
        HWND prompt = d.waitForDialogOver(d.window());
        ASSERT_TRUE(prompt);
        EXPECT_TRUE(GetDlgItem(prompt, IDC_PROMPT_PASSWORD));
        PostMessageW(prompt, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(prompt); }));
        EXPECT_EQ(d.selectedTab(), pageGeneral);
        EXPECT_TRUE(d.control(IDC_GEN_RUN));
    });

    // Without a password the stored tab opens directly.
    SetUp();
    live_.preferencesTab = pageProxy;
    run([&](Driver& d) {
        ASSERT_TRUE(d.waitForPage(IDC_PROXY_AUTO));
        EXPECT_EQ(d.selectedTab(), pageProxy);
        EXPECT_EQ(d.active(), d.window());
    });
}

// The empty host is a fault on a guarded page, so OK cannot simply turn to it. The prompt comes
// first and the validation message follows in both runs; the answer to the prompt decides whether
// the window ends up on the Server page or stays on General.
TEST_F(PreferencesWindowTest, LockedValidationFailureAsksForThePassword) {
    setBlockText(live_.adminPassword, L"Secret");
    setBlockText(live_.host, L"");
    run([&](Driver& d) {
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
        HWND prompt = d.waitForDialogOver(d.window());
        ASSERT_TRUE(prompt);
        ASSERT_TRUE(GetDlgItem(prompt, IDC_PROMPT_PASSWORD)) << "the password prompt comes first";
        Driver::setText(GetDlgItem(prompt, IDC_PROMPT_PASSWORD), L"Secret");
        d.post(GetDlgItem(prompt, IDOK));
        EXPECT_EQ(d.answerBox(prompt), L"\"Server\" field is empty or incorrect!");
        EXPECT_EQ(d.selectedTab(), pageServer);
        EXPECT_TRUE(waitUntil([&] { return d.focus() == d.control(IDC_SRV_HOST); }));
    });

    // Refusing the password keeps the guarded page closed; the message still tells why.
    SetUp();
    setBlockText(live_.adminPassword, L"Secret");
    setBlockText(live_.host, L"");
    run([&](Driver& d) {
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
        HWND prompt = d.waitForDialogOver(d.window());
        ASSERT_TRUE(prompt);
        PostMessageW(prompt, WM_COMMAND, IDCANCEL, 0);
        EXPECT_EQ(d.answerBox(prompt), L"\"Server\" field is empty or incorrect!");
        EXPECT_EQ(d.selectedTab(), pageGeneral);
        EXPECT_TRUE(d.control(IDC_GEN_RUN));
    });
}

// One edit is applied and a second one abandoned. The always-on-top flag must reach the live block
// at once and outlast Cancel, while the basket flag must not arrive at all.
TEST_F(PreferencesWindowTest, ApplyChangesLiveBlockAndCancelKeepsIt) {
    live_.alwaysOnTop = 0;
    live_.showBasket = 0;
    const bool confirmed = run([&](Driver& d) {
        d.click(d.control(IDC_GEN_FOREGROUND));
        EXPECT_TRUE(d.applyEnabled());
        d.post(GetDlgItem(d.window(), IDC_PREF_APPLY));
        // Apply being disabled again is the sign that the posted click has been handled. The live
        // block is read after that and not before.
        ASSERT_TRUE(waitUntil([&] { return !d.applyEnabled(); }));
        EXPECT_EQ(live_.alwaysOnTop, 1);
        d.click(d.control(IDC_GEN_BASKET));
        EXPECT_TRUE(d.applyEnabled());
        d.post(GetDlgItem(d.window(), IDC_PREF_CANCEL));
    });
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(applied_, 1);
    EXPECT_EQ(live_.alwaysOnTop, 1);
    EXPECT_EQ(live_.showBasket, 0);
}

TEST_F(PreferencesWindowTest, DependentControls) {
    // Separate archives and neither comments box ticked is the starting point in which both boxes
    // are available. Ticking one then disables the other, and unticking it brings the other back.
    live_.sendCompressed = 1;
    live_.allInOneArchive = 0;
    live_.collectComments = 1;
    live_.oneCommentsFile = 0;
    live_.commentsInArchive = 0;
    live_.sendMail = 0;
    const bool confirmed = run([&](Driver& d) {
        d.clickTab(pageProxy);
        ASSERT_TRUE(d.waitForPage(IDC_PROXY_AUTO));
        EXPECT_FALSE(IsWindowVisible(d.control(IDC_PROXY_HOST)));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_MANDATORY_NOTE)));
        d.click(d.control(IDC_PROXY_MANUAL));
        EXPECT_TRUE(IsWindowVisible(d.control(IDC_PROXY_HOST)));
        EXPECT_TRUE(IsWindowVisible(d.control(IDC_PROXY_GROUP)));
        EXPECT_TRUE(IsWindowEnabled(d.control(IDC_MANDATORY_NOTE)));
        d.click(d.control(IDC_PROXY_NONE));
        EXPECT_FALSE(IsWindowVisible(d.control(IDC_PROXY_PORT)));

        // The two comments boxes exclude each other while archives are separate.
        d.clickTab(pageComments);
        ASSERT_TRUE(d.waitForPage(IDC_CIP_COLLECT));
        EXPECT_TRUE(IsWindowEnabled(d.control(IDC_CIP_ALL)));
        EXPECT_TRUE(IsWindowEnabled(d.control(IDC_CIP_ARCHIVE)));
        d.click(d.control(IDC_CIP_ARCHIVE));
        EXPECT_EQ(IsDlgButtonChecked(d.page(), IDC_CIP_ARCHIVE), BST_CHECKED);
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_CIP_ALL)));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_CIP_ALL_LABEL)));
        EXPECT_EQ(d.focus(), d.control(IDC_CIP_ARCHIVE));
        d.click(d.control(IDC_CIP_ARCHIVE));
        EXPECT_EQ(IsDlgButtonChecked(d.page(), IDC_CIP_ARCHIVE), BST_UNCHECKED);
        EXPECT_TRUE(IsWindowEnabled(d.control(IDC_CIP_ALL)));
        // This tick is left in place. It survives the disabling of the whole group and the visits
        // to other pages, and comes out at the end as oneCommentsFile being 1.
        d.click(d.control(IDC_CIP_ALL));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_CIP_ARCHIVE)));
        // Turns collecting off, which disables the type buttons and both boxes. The step at the
        // end of the test has to turn it on again before HTML can be chosen.
        d.click(d.control(IDC_CIP_COLLECT));
        for (int id : {IDC_CIP_CSV, IDC_CIP_XML, IDC_CIP_HTML, IDC_CIP_ALL, IDC_CIP_ARCHIVE, IDC_CIP_TYPE_LABEL})
            EXPECT_FALSE(IsWindowEnabled(d.control(id))) << id;

        d.clickTab(pageMail);
        ASSERT_TRUE(d.waitForPage(IDC_MAIL_SEND));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_MAIL_TO)));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_MAIL_SMTP)));
        d.click(d.control(IDC_MAIL_SEND));
        for (int id : {IDC_MAIL_TO, IDC_MAIL_FROM, IDC_MAIL_SUBJECT, IDC_MAIL_MESSAGE, IDC_MAIL_EDIT,
                       IDC_MAIL_SMTP, IDC_ASTERISK_1, IDC_MAIL_TO_LABEL})
            EXPECT_TRUE(IsWindowEnabled(d.control(id))) << id;
        // The second click turns mail off again. With it on, OK would have to validate the empty
        // address fields.
        d.click(d.control(IDC_MAIL_SEND));
        EXPECT_FALSE(IsWindowEnabled(d.control(IDC_MAIL_SUBJECT)));

        // A type button sets the type and its extension.
        d.clickTab(pageComments);
        ASSERT_TRUE(d.waitForPage(IDC_CIP_COLLECT));
        d.click(d.control(IDC_CIP_COLLECT));
        d.click(d.control(IDC_CIP_HTML));
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
    });
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(live_.proxyNone, 1);
    EXPECT_EQ(live_.proxyManual, 0);
    EXPECT_EQ(live_.collectComments, 1);
    EXPECT_EQ(live_.commentsFileType, 1);
    EXPECT_EQ(blockText(live_.commentsFileExtension), L".html");
    EXPECT_EQ(live_.oneCommentsFile, 1);
    EXPECT_EQ(live_.sendMail, 0);
}

TEST_F(PreferencesWindowTest, TypingLimitsAndHiddenServer) {
    live_.hideServerName = 1;
    live_.sendMail = 1;
    // Rows of the same page stand next to each other, so the loop clicks a tab just when the page
    // changes. The limits are counted in characters: 5 is enough for the largest port, 65535.
    const struct {
        int tab, control, limit;
    } limits[] = {
        {pageServer, IDC_SRV_PORT, 5},   {pageProxy, IDC_PROXY_PORT, 5}, {pageMail, IDC_MAIL_TO, 255},
        {pageMail, IDC_MAIL_FROM, 79},   {pageMail, IDC_MAIL_SUBJECT, 255},
        {pageMail, IDC_MAIL_MESSAGE, 1023}, {pageLog, IDC_LOG_PATH, 250}, {pageLog, IDC_LOG_LIMIT, 6},
        {pageAdmin, IDC_ADMIN_PASSWORD, 128},
    };
    run([&](Driver& d) {
        for (const auto& l : limits) {
            if (d.selectedTab() != l.tab) {
                d.clickTab(l.tab);
                // Waits for the very control of this row rather than the page's marker, since the
                // tab can be selected a moment before the new page and its controls are there.
                ASSERT_TRUE(waitUntil([&] { return d.selectedTab() == l.tab && d.control(l.control); }));
            }
            EXPECT_EQ(SendMessageW(d.control(l.control), EM_GETLIMITTEXT, 0, 0), l.limit) << l.control;
        }
        // A hidden server name shows one asterisk per character and is never read back.
        d.clickTab(pageServer);
        ASSERT_TRUE(d.waitForPage(IDC_SRV_HOST));
        // "ftp.example.com" has 15 characters: 3 and a dot, 7 and a dot, then 3.
        EXPECT_EQ(textOf(d.control(IDC_SRV_HOST)), std::wstring(15, L'*'));
        d.clickTab(pageGeneral);
        ASSERT_TRUE(d.waitForPage(IDC_GEN_RUN));
        // Mail is on with empty fields: switch it off so OK passes.
        d.clickTab(pageMail);
        ASSERT_TRUE(d.waitForPage(IDC_MAIL_SEND));
        d.click(d.control(IDC_MAIL_SEND));
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
    });
    // The Server page was opened, left and followed by OK, so the fifteen asterisks had every
    // chance to be stored as the host. The real name must still be in the block.
    EXPECT_EQ(blockText(live_.host), L"ftp.example.com");
}

// The system's file chooser has the dialog class as well, so waitForDialogOver finds it like any
// other. Leaving it with Cancel must change neither the path nor the Apply button.
TEST_F(PreferencesWindowTest, LogFileChooser) {
    run([&](Driver& d) {
        d.clickTab(pageLog);
        ASSERT_TRUE(d.waitForPage(IDC_LOG_PATH));
        d.post(d.control(IDC_LOG_BROWSE));
        HWND chooser = d.waitForDialogOver(d.window());
        ASSERT_TRUE(chooser);
        EXPECT_EQ(textOf(chooser), appName + L" - Select Log File");
        PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(waitUntil([&] { return d.active() == d.window(); }));
        EXPECT_EQ(textOf(d.control(IDC_LOG_PATH)), blockText(live_.logFilePath));
        EXPECT_FALSE(d.applyEnabled());
    });
}

TEST_F(PreferencesWindowTest, MessageEditorAndSmtpDialogEditTheWorkingCopy) {
    live_.sendMail = 1;
    setBlockText(live_.mailTo, L"ops@example.com");
    setBlockText(live_.mailFrom, L"up@example.com");
    setBlockText(live_.mailSubject, L"Uploaded");
    setBlockText(live_.mailMessage, L"Old text");
    setBlockText(live_.smtpServer, L"smtp.example.com");
    setBlockText(live_.smtpPort, L"25");
    const bool confirmed = run([&](Driver& d) {
        d.clickTab(pageMail);
        ASSERT_TRUE(d.waitForPage(IDC_MAIL_SEND));
        EXPECT_FALSE(d.applyEnabled());

        // Unchanged text from the editor enables nothing.
        d.post(d.control(IDC_MAIL_EDIT));
        HWND editor = d.waitForDialogOver(d.window());
        ASSERT_TRUE(editor);
        PostMessageW(editor, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(waitUntil([&] { return d.active() == d.window(); }));
        EXPECT_FALSE(d.applyEnabled());

        d.post(d.control(IDC_MAIL_EDIT));
        editor = d.waitForDialogOver(d.window());
        ASSERT_TRUE(editor);
        // An edit control separates lines with "\r\n". The text must reach the page and later the
        // stored block with both characters intact.
        Driver::setText(GetDlgItem(editor, IDC_EDITOR_TEXT), L"Hello\r\nthere");
        PostMessageW(editor, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(waitUntil([&] { return d.active() == d.window(); }));
        EXPECT_EQ(textOf(d.control(IDC_MAIL_MESSAGE)), L"Hello\r\nthere");
        EXPECT_TRUE(d.applyEnabled());

        d.post(d.control(IDC_MAIL_SMTP));
        HWND smtp = d.waitForDialogOver(d.window());
        ASSERT_TRUE(smtp);
        EXPECT_EQ(itemText(smtp, IDC_SMTP_HOST), L"smtp.example.com");
        EXPECT_EQ(itemText(smtp, IDC_SMTP_PORT), L"25");
        // Host and port are emptied in turn, each while the other is filled, to show that either
        // one missing is enough to disable OK. The login is not part of that condition.
        Driver::setText(GetDlgItem(smtp, IDC_SMTP_HOST), L"");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(smtp, IDOK)));
        Driver::setText(GetDlgItem(smtp, IDC_SMTP_HOST), L"mail.example.net");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(smtp, IDOK)));
        Driver::setText(GetDlgItem(smtp, IDC_SMTP_PORT), L"");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(smtp, IDOK)));
        Driver::setText(GetDlgItem(smtp, IDC_SMTP_PORT), L"587");
        Driver::setText(GetDlgItem(smtp, IDC_SMTP_LOGIN), L"mailer");
        PostMessageW(smtp, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(waitUntil([&] { return d.active() == d.window(); }));
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
    });
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(blockText(live_.mailMessage), L"Hello\r\nthere");
    EXPECT_EQ(blockText(live_.smtpServer), L"mail.example.net");
    EXPECT_EQ(blockText(live_.smtpPort), L"587");
    EXPECT_EQ(blockText(live_.smtpLogin), L"mailer");
}

TEST_F(PreferencesWindowTest, LogPageClearsAndViews) {
    const std::wstring log = folder_.file(L"old.log");
    { std::FILE* f = _wfopen(log.c_str(), L"w"); ASSERT_TRUE(f); std::fputs("line\n", f); std::fclose(f); }
    setBlockText(live_.logFilePath, log);
    run([&](Driver& d) {
        d.clickTab(pageLog);
        ASSERT_TRUE(d.waitForPage(IDC_LOG_PATH));
        EXPECT_EQ(textOf(d.control(IDC_LOG_PATH)), log);
        EXPECT_EQ(textOf(d.control(IDC_LOG_LIMIT)), L"1000");

        // Cancel keeps the file; OK removes it. Neither is an edit.
        d.post(d.control(IDC_LOG_CLEAR));
        // The question ends with the path shown on the page, so the expected text is built from
        // the same `log` string.
        EXPECT_EQ(d.answerBox(d.window(), IDCANCEL), L"Are you sure you want to clear the log?\n" + log);
        EXPECT_TRUE(std::filesystem::exists(log));
        d.post(d.control(IDC_LOG_CLEAR));
        // The box is first fetched for its title, which answerBox does not return. answerBox then
        // finds the same box again and presses OK.
        HWND box = d.waitForMessageBox(d.window());
        ASSERT_TRUE(box);
        EXPECT_EQ(textOf(box), appName + L" - Information");
        d.answerBox(d.window(), IDOK);
        EXPECT_FALSE(std::filesystem::exists(log));
        EXPECT_FALSE(d.applyEnabled());

        // The subfolder "no" is not created, so this path cannot exist. Unlike clearing the log,
        // typing it is an edit and enables Apply.
        const std::wstring missing = folder_.file(L"no\\such.log");
        Driver::setText(d.control(IDC_LOG_PATH), missing);
        EXPECT_TRUE(d.applyEnabled());
        d.post(d.control(IDC_LOG_VIEW));
        box = d.waitForMessageBox(d.window());
        ASSERT_TRUE(box);
        EXPECT_EQ(textOf(box), appName + L" - Error");
        EXPECT_EQ(d.answerBox(d.window()), L"Not found log file: " + missing);

        // A limit below 5 is stored as 5 when the page is read.
        Driver::setText(d.control(IDC_LOG_PATH), log);
        // "003" is read as the number 3, which is below the minimum, so "5" is stored. The path
        // was put back to the temporary folder just before, so the missing subfolder plays no part
        // in OK.
        Driver::setText(d.control(IDC_LOG_LIMIT), L"003");
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
    });
    EXPECT_EQ(blockText(live_.logLimitKb), L"5");
}

// Checks that open() may be called while the window is already open: the inner call must return
// false without starting over, and the first window keeps its handle and its edits.
TEST_F(PreferencesWindowTest, SecondOpenBringsTheWindowToFront) {
    // A timer of this thread fires inside the window's modal loop, as a second
    // Preferences command would.
    static PreferencesWindow* target = nullptr;
    static SettingsBlock* block = nullptr;
    static std::atomic<int> secondResult{-1};
    target = &preferences_;
    block = &live_;
    secondResult = -1;
    // With no window given, the timer belongs to this thread and fires when a message loop here
    // dispatches it, which happens inside open(). It is killed before the second open() so that it
    // cannot fire again if that call pumps messages too.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        secondResult = target->open(*block, {}) ? 1 : 0;
    });
    ASSERT_NE(timer, 0u);
    live_.alwaysOnTop = 0;
    const bool confirmed = run([&](Driver& d) {
        HWND first = d.window();
        d.click(d.control(IDC_GEN_FOREGROUND));
        ASSERT_TRUE(waitUntil([] { return secondResult.load() != -1; }));
        EXPECT_EQ(secondResult.load(), 0);
        EXPECT_EQ(d.window(), first);
        EXPECT_TRUE(IsWindowVisible(first));
        // The edit made before survives the second command.
        EXPECT_EQ(IsDlgButtonChecked(d.page(), IDC_GEN_FOREGROUND), BST_CHECKED);
        d.post(GetDlgItem(d.window(), IDC_PREF_OK));
    });
    EXPECT_TRUE(confirmed);
    // OK still confirms the first window normally after the second call, and its edit is stored.
    EXPECT_EQ(live_.alwaysOnTop, 1);
}

TEST_F(PreferencesWindowTest, GermanTexts) {
    // Switched before run(), so the window is built with German texts. The window reads the same
    // texts_ object through its pointer, and SetUp returns to the default language for the next
    // test.
    texts_.setLanguage(sendalo::win::kGermanLanguage);
    run([&](Driver& d) {
        EXPECT_EQ(textOf(d.control(IDC_GEN_RUN)), L"Uploader beim Start von Windows starten");
        EXPECT_EQ(d.tabText(pageGeneral), L"Allgemein");
        d.shot(d.window(), L"uploader_preferences_general_de");
    });
}

} // namespace
