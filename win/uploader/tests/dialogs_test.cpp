// The Uploader's dialogs as a user meets them: each is opened on the test's thread and
// driven from a second thread (texts typed, boxes ticked, buttons pressed), then its answer
// is checked. On the virtual display every dialog leaves a screenshot.
#include "comments_files.h"
#include "dialog_ids.h"
#include "dialogs.h"
#include "uploader_strings.h"
#include "window_questions.h"

#include "win/common/language_tables.h"
#include "win/common/window_shot.h"
#include "win/common/tests/window_text.h"

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace uploader;
using sendalo::win::LanguageTables;

using window_text::textOf;
using window_text::className;

namespace {

// The captions the tests wait for repeat this text as literals, so a change here needs the same
// change there, or waitForDialog finds nothing and the tests fail.
const std::wstring kApplication = L"Acme Upload";

// The visible dialog of `thread` with this caption; waits for it to open (null when it
// never does).
HWND waitForDialog(DWORD thread, const std::wstring& caption)
{
    // Carries the wanted caption in and the found window out through the callback's single LPARAM;
    // a lambda passed as a Windows callback cannot capture.
    struct Search {
        const std::wstring* caption;
        HWND found;
    };
    // 3000 tries with a sleep of 10 ms give a slow dialog about 30 seconds to appear.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        Search search{&caption, nullptr};
        EnumThreadWindows(
            thread,
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                // "#32770" is the window class Windows gives its dialogs, system message boxes
                // included, so the caption has to tell them apart. A dialog that exists but is not
                // yet visible is passed over, which keeps the driver from acting before it is
                // shown.
                if (IsWindowVisible(window) && className(window) == L"#32770" &&
                    textOf(window) == *s->caption) {
                    s->found = window;
                    // FALSE ends the enumeration at the first match. The call then reports no
                    // success either, so the result is read from search.found.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        Sleep(10);
    }
    return nullptr;
}

// Closes whatever dialogs `thread` still shows, so a failed step cannot hang the test.
void closeDialogsOf(DWORD thread)
{
    // Several rounds, because a dialog may have another box on top of it and can finish only after
    // that one has gone. Five rounds of 100 ms make this call last about half a second, even when
    // nothing is open.
    for (int round = 0; round < 5; ++round) {
        EnumThreadWindows(
            thread,
            [](HWND window, LPARAM) -> BOOL {
                // Visibility is not asked here, unlike in waitForDialog. The message is posted so
                // that this thread never waits for a dialog's answer.
                if (className(window) == L"#32770")
                    PostMessageW(window, WM_CLOSE, 0, 0);
                return TRUE;
            },
            0);
        Sleep(100);
    }
}

// Runs `open` (which shows a modal dialog) on this thread while `drive` works it from
// another thread.
void driven(const std::function<void(DWORD uiThread)>& drive, const std::function<void()>& open)
{
    // Taken before the thread starts: the same call inside the lambda would give the driver's own
    // id, and the searches would look among the wrong windows.
    const DWORD uiThread = GetCurrentThreadId();
    // The lambda holds references to this function's parameters and locals; the join before the
    // return keeps them valid.
    std::thread driver([&] {
        // A failed ASSERT inside `drive` returns from `drive` alone, so the clean-up below still
        // runs and the modal call on the other thread can end.
        drive(uiThread);
        // A dialog the steps did not close (a step that failed, a box nobody expected)
        // must not hang the test.
        bool open = true;
        // Since press only posts its message, the dialog is normally still open when `drive`
        // returns. It gets up to 1000 tries of 10 ms, about 10 seconds, to close by itself. This
        // `open` hides the function parameter of the same name inside the lambda.
        for (int attempt = 0; attempt < 1000 && open; ++attempt) {
            // Cleared before each look because the callback only ever sets it to true; it stays
            // false once no visible dialog is left.
            open = false;
            EnumThreadWindows(
                uiThread,
                [](HWND window, LPARAM data) -> BOOL {
                    if (IsWindowVisible(window) && className(window) == L"#32770")
                        *reinterpret_cast<bool*>(data) = true;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&open));
            if (open)
                Sleep(10);
        }
        if (open)
            ADD_FAILURE() << "a dialog is still open after the driver's last step";
        // HasFailure covers the whole current test, so after one failed row of a table the later
        // rows also go through closeDialogsOf and take a little longer.
        if (open || ::testing::Test::HasFailure())
            closeDialogsOf(uiThread);
    });
    // Blocks until the dialog ends. Its modal loop on this thread is what serves the messages the
    // driver sends, so the driver must already be running.
    open();
    // After the join, whatever the driver wrote into the test's locals can be read without a lock.
    driver.join();
}

// A button press as the dialog receives it; posted, since a press may open another box.
void press(HWND dialog, int id)
{
    // The low word carries the id, the high word the notification, and lParam the button's handle.
    // For an id without a control GetDlgItem gives null; as BN_CLICKED is 0, the message then
    // equals the bare command that Escape produces for IDCANCEL.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Ticks or clears a check box and tells the dialog, as a click does.
void tick(HWND dialog, int id, bool on)
{
    // BM_SETCHECK changes the mark without notifying the parent, hence the separate WM_COMMAND.
    // The mark comes first so that a handler reading the box finds the new state. Both messages
    // are sent, not posted, so the dialog has reacted by the time tick returns.
    SendDlgItemMessageW(dialog, id, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Replaces the field's whole text by typing over it.
void typeInto(HWND dialog, int id, const std::wstring& text)
{
    HWND edit = GetDlgItem(dialog, id);
    // The range 0 to -1 selects the whole text. Without it the new text would go in at the caret
    // or replace only what happened to be selected.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    // Goes through the edit control's own editing, so the dialog is told of the change even for a
    // multi-line field, where WM_SETTEXT sends no EN_CHANGE. An empty `text` deletes what was
    // there.
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring dialogText(HWND dialog, int id) { return textOf(GetDlgItem(dialog, id)); }

// The texts of a system message box's labels.
std::vector<std::wstring> labelsOf(HWND box)
{
    std::vector<std::wstring> labels;
    // Walks the direct children only, in their Z order. A label without text, such as one that
    // holds an icon, is left out.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (className(child) == L"Static" && !textOf(child).empty())
            labels.push_back(textOf(child));
    return labels;
}

HWND focusOf(DWORD thread)
{
    // GetFocus would answer for the calling thread, and the driver has no window with the focus;
    // this call can ask about another thread. It fails unless cbSize is set first, and a failure
    // comes back as null.
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Waits until `window` is gone and its dialog has finished handling what closed it.
void waitUntilClosed(HWND window, HWND dialog)
{
    // Gives up after about 30 seconds without reporting it; the caller's next checks have to
    // notice.
    for (int attempt = 0; attempt < 3000 && IsWindow(window); ++attempt)
        Sleep(10);
    // A message sent to another thread is answered only when that thread looks for messages again.
    // The return therefore comes after the handler that showed the box has gone on to set focus
    // and selection. WM_NULL itself does nothing.
    SendMessageW(dialog, WM_NULL, 0, 0);
}

void shot(HWND window, const wchar_t* name)
{
    // The picture only: let the dialog's thread finish painting what it just showed.
    SendMessageW(window, WM_NULL, 0, 0);
    Sleep(300);
    // A failed picture is recorded but does not leave the function, so the driver goes on to
    // answer the dialog.
    EXPECT_TRUE(sendalo::win::screenshotIfWanted(window, name)) << "screenshot " << name;
}

// GoogleTest builds a new fixture for each test, so a language set by one test does not reach the
// next.
class DialogsTest : public ::testing::Test {
protected:
    DialogsTest() { texts.setLanguage(sendalo::win::kDefaultLanguage); }

    DialogContext context()
    {
        DialogContext c;
        c.instance = GetModuleHandleW(nullptr);
        // Only a pointer to the fixture's tables: a context must not outlive the test that made
        // it, and a later setLanguage changes what it refers to.
        c.texts = &texts;
        c.applicationName = kApplication;
        // With a null instance LoadIconW returns a shared system icon, which must not be
        // destroyed; the context therefore needs no clean-up.
        c.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // the application icon
        return c;
    }

    LanguageTables texts;
};

// ---- replacement prompt ----

struct ReplaceCase {
    bool offerResume;
    int button;
    bool applyToAll;
    // The table below shows the scheme: overwrite is 1, skip 3 and resume 5, each one higher when
    // the choice applies to all. Abort gives 7 and Cancel 3 whether or not the box is ticked.
    int expected;
};

TEST_F(DialogsTest, ReplacementPromptGivesTheDecisionOfEachButton)
{
    // Ten rows offer resuming and four do not. Cancel with the box ticked is the row to watch: it
    // must stay a single skip (3) and not become skip-all (4).
    const ReplaceCase cases[] = {
        {true, IDC_REPLACE_OVERWRITE, false, 1}, {true, IDC_REPLACE_OVERWRITE, true, 2},
        {true, IDC_REPLACE_SKIP, false, 3},      {true, IDC_REPLACE_SKIP, true, 4},
        {true, IDC_REPLACE_RESUME, false, 5},    {true, IDC_REPLACE_RESUME, true, 6},
        {true, IDC_REPLACE_ABORT, false, 7},     {true, IDC_REPLACE_ABORT, true, 7},
        {true, IDCANCEL, false, 3},              {true, IDCANCEL, true, 3},
        {false, IDC_REPLACE_OVERWRITE, true, 2}, {false, IDC_REPLACE_SKIP, false, 3},
        {false, IDC_REPLACE_ABORT, false, 7},    {false, IDCANCEL, false, 3},
    };
    const DialogContext c = context();
    // One picture for each layout of the prompt is enough, so these flags live outside the loop
    // over the rows.
    bool shotWith = false, shotWithout = false;
    for (const ReplaceCase& test : cases) {
        // The rows share the same check lines, so a failure message needs the row's values to show
        // which one broke.
        SCOPED_TRACE(testing::Message() << "resume " << test.offerResume << " button "
                                        << test.button << " all " << test.applyToAll);
        // 0 is none of the decisions in the table, so a prompt that gave no answer cannot pass by
        // chance.
        int decision = 0;
        driven(
            [&](DWORD ui) {
                HWND dialog = waitForDialog(ui, L"Acme Upload - Confirm file replacement");
                ASSERT_NE(dialog, nullptr);
                // The name contains '&', which a label may draw as an underline. The window text
                // must still hold it once: a doubled '&&' would fail here.
                EXPECT_EQ(dialogText(dialog, IDC_REPLACE_INFO),
                          L"File \"holiday & more.jpg\" already exists on the remote server.");
                EXPECT_EQ(dialogText(dialog, IDC_REPLACE_QUESTION),
                          L"Do you want to overwrite this file?");
                // Without the offer the button must be absent from the dialog, not merely hidden,
                // since GetDlgItem finds hidden controls too.
                EXPECT_EQ(GetDlgItem(dialog, IDC_REPLACE_RESUME) != nullptr, test.offerResume);
                // DM_GETDEFID puts a marker in the high word beside the id in the low word, so
                // only the low word can be compared. Skip as the default means that Enter does not
                // overwrite a file.
                EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDC_REPLACE_SKIP);
                EXPECT_EQ(focusOf(ui), GetDlgItem(dialog, IDC_REPLACE_SKIP));
                if (test.offerResume && !shotWith) {
                    shot(dialog, L"uploader_replace_resume");
                    shotWith = true;
                } else if (!test.offerResume && !shotWithout) {
                    shot(dialog, L"uploader_replace");
                    shotWithout = true;
                }
                // Ticked before the press because the press ends the dialog, and the decision
                // depends on the box at that moment.
                if (test.applyToAll)
                    tick(dialog, IDC_REPLACE_ALL, true);
                press(dialog, test.button);
            },
            [&] { decision = replacementPrompt(nullptr, c, L"holiday & more.jpg", test.offerResume); });
        EXPECT_EQ(decision, test.expected);
    }
}

TEST_F(DialogsTest, ReplacementPromptWithoutResumeIgnoresAResumeCommand)
{
    const DialogContext c = context();
    int decision = 0;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Confirm file replacement");
            ASSERT_NE(dialog, nullptr);
            press(dialog, IDC_REPLACE_RESUME);  // no such button: the dialog stays
            SendMessageW(dialog, WM_NULL, 0, 0);
            EXPECT_TRUE(IsWindowVisible(dialog));
            // Posted messages keep their order, so the dialog takes the resume command before this
            // one. If that command had ended the dialog, the decision checked below would not be
            // kOverwrite.
            press(dialog, IDC_REPLACE_OVERWRITE);
        },
        [&] { decision = replacementPrompt(nullptr, c, L"a.txt", false); });
    EXPECT_EQ(decision, SessionQuestions::kOverwrite);
}

TEST_F(DialogsTest, ReplacementPromptSpeaksGerman)
{
    // The tables of this test's own fixture are switched; the context made next points to them.
    texts.setLanguage(sendalo::win::kGermanLanguage);
    const DialogContext c = context();
    int decision = 0;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Ersetzen der Datei bestätigen");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialogText(dialog, IDC_REPLACE_INFO),
                      L"Die Datei \"bericht.pdf\" ist auf dem Server bereits vorhanden.");
            // The '&' marks the access key and is part of the button's window text, so the
            // expected text has to include it.
            EXPECT_EQ(dialogText(dialog, IDC_REPLACE_SKIP), L"Ü&berspringen");
            EXPECT_EQ(dialogText(dialog, IDC_REPLACE_ALL), L"Für alle übernehmen");
            shot(dialog, L"uploader_replace_de");
            press(dialog, IDC_REPLACE_SKIP);
        },
        [&] { decision = replacementPrompt(nullptr, c, L"bericht.pdf", true); });
    EXPECT_EQ(decision, SessionQuestions::kSkip);
}

// ---- proxy login ----

TEST_F(DialogsTest, ProxyLoginReturnsTheEditedTextsAndTheCheckBox)
{
    const DialogContext c = context();
    // A known login with an empty password is the starting state that the focus check below relies
    // on.
    std::wstring login = L"alice", password;
    // Both flags start as the opposite of what is expected at the end, so an output the dialog
    // never wrote would fail.
    bool remember = false;
    bool accepted = false;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Proxy");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialogText(dialog, IDC_PROXYDLG_TEXT), L"Connect to proxy server as:");
            EXPECT_EQ(dialogText(dialog, IDC_PROXYDLG_LOGIN), L"alice");
            // No more than the settings keep.
            for (int field : {IDC_PROXYDLG_LOGIN, IDC_PROXYDLG_PASSWORD})
                EXPECT_EQ(SendDlgItemMessageW(dialog, field, EM_GETLIMITTEXT, 0, 0), 79);
            // The style bit makes the field show a mask in place of the typed characters. The test
            // looks at the style because reading the text from inside this process returns the
            // real password.
            EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, IDC_PROXYDLG_PASSWORD), GWL_STYLE) &
                        ES_PASSWORD);
            // The login is known, so the password is what the user types first.
            EXPECT_EQ(focusOf(ui), GetDlgItem(dialog, IDC_PROXYDLG_PASSWORD));
            shot(dialog, L"uploader_proxy");
            typeInto(dialog, IDC_PROXYDLG_LOGIN, L"bob");
            typeInto(dialog, IDC_PROXYDLG_PASSWORD, L"s3cret pass");
            tick(dialog, IDC_PROXYDLG_REMEMBER, true);
            press(dialog, IDOK);
        },
        [&] { accepted = proxyLoginDialog(nullptr, c, login, password, remember); });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(login, L"bob");
    EXPECT_EQ(password, L"s3cret pass");
    EXPECT_TRUE(remember);
}

TEST_F(DialogsTest, ProxyLoginCancelledLeavesTheValues)
{
    const DialogContext c = context();
    // All three in-out values start out recognisable, and `accepted` starts true, so both an
    // unwanted write and a missing answer show up.
    std::wstring login = L"alice", password = L"old";
    bool remember = true;
    bool accepted = true;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Proxy");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialogText(dialog, IDC_PROXYDLG_PASSWORD), L"old");
            // The caller's `remember` must arrive as a ticked box when the dialog opens.
            EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_PROXYDLG_REMEMBER, BM_GETCHECK, 0, 0),
                      BST_CHECKED);
            // An edit made before Cancel is the point of this test: the caller's login must still
            // be "alice" afterwards, so typed text may reach the caller only through OK.
            typeInto(dialog, IDC_PROXYDLG_LOGIN, L"mallory");
            press(dialog, IDCANCEL);
        },
        [&] { accepted = proxyLoginDialog(nullptr, c, login, password, remember); });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(login, L"alice");
    EXPECT_EQ(password, L"old");
    EXPECT_TRUE(remember);
}

// ---- custom message box ----

struct MessageCase {
    // `button` is the command sent and `expected.button` the answer. They differ in the table's
    // last row: a box with OK alone receives IDCANCEL and must report IDOK, still with its tick.
    UINT type;
    bool tickBox;
    int button;   // what the driver presses
    MessageBoxResult expected;
};

TEST_F(DialogsTest, MessageBoxReturnsButtonAndCheckState)
{
    const MessageCase cases[] = {
        {MB_OK | MB_ICONINFORMATION, true, IDOK, {IDOK, true}},
        {MB_OK | MB_ICONINFORMATION, false, IDOK, {IDOK, false}},
        {MB_OKCANCEL | MB_ICONWARNING, false, IDCANCEL, {IDCANCEL, false}},
        {MB_OKCANCEL | MB_ICONQUESTION, true, IDOK, {IDOK, true}},
        {MB_OK | MB_ICONERROR, true, IDCANCEL, {IDOK, true}},  // Escape on OK alone
    };
    const DialogContext c = context();
    bool shotTaken = false;
    for (const MessageCase& test : cases) {
        SCOPED_TRACE(testing::Message() << "type " << test.type << " button " << test.button);
        // 0 is not the id of a button, so a result left untouched fails the comparison.
        MessageBoxResult result{0, false};
        driven(
            [&](DWORD ui) {
                HWND box = waitForDialog(ui, L"Acme Upload - Information");
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(dialogText(box, IDC_MESSAGE_TEXT), L"Your upload has been completed!");
                EXPECT_EQ(dialogText(box, IDC_MESSAGE_CHECK), L"Don't show this alert again.");
                // MB_TYPEMASK strips the icon bits before the comparison: MB_OKCANCEL |
                // MB_ICONWARNING is 0x31 and becomes 0x01. Comparing with FALSE turns the BOOL
                // into a bool that can be matched with the right-hand side.
                EXPECT_EQ(IsWindowVisible(GetDlgItem(box, IDCANCEL)) != FALSE,
                          (test.type & MB_TYPEMASK) == MB_OKCANCEL);
                EXPECT_EQ(focusOf(ui), GetDlgItem(box, IDOK));
                if (!shotTaken) {
                    shot(box, L"uploader_message");
                    shotTaken = true;
                }
                // Rows without a tick leave the box as customMessageBox opened it, and the last
                // argument below opens it clear.
                if (test.tickBox)
                    tick(box, IDC_MESSAGE_CHECK, true);
                press(box, test.button);
            },
            [&] {
                result = customMessageBox(nullptr, c, L"Your upload has been completed!",
                                          L"Acme Upload - Information", test.type,
                                          L"Don't show this alert again.", false);
            });
        EXPECT_EQ(result.button, test.expected.button);
        EXPECT_EQ(result.checked, test.expected.checked);
    }
}

// The box grows with its text, keeps the whole text visible and sits in the middle of
// its owner.
TEST_F(DialogsTest, MessageBoxSizesItselfToItsTextAndCentresOnItsOwner)
{
    const DialogContext c = context();
    // A frameless popup of 600 by 400 at (100, 80) has its centre at (400, 280); the last checks
    // of this test use these numbers.
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 100, 80, 600, 400,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    const std::wstring shortText = L"Done.";
    // Eight lines, each ending in a newline; the 8 comes back in the height check below.
    std::wstring longText;
    for (int line = 0; line < 8; ++line)
        longText += L"A line of a long message that the box must show completely.\n";

    // Filled by the driver and read on the test's thread after driven has joined it. checkVisible
    // starts true, so a box that was never found cannot pass the check for a hidden check box.
    struct Seen {
        RECT box{}, text{};
        int lineHeight = 0;
        bool checkVisible = true;
    };
    auto open = [&](const std::wstring& text, Seen& seen) {
        driven(
            [&](DWORD ui) {
                HWND box = waitForDialog(ui, L"Acme Upload - Warning");
                ASSERT_NE(box, nullptr);
                GetWindowRect(box, &seen.box);
                HWND label = GetDlgItem(box, IDC_MESSAGE_TEXT);
                // A client rectangle starts at (0, 0), so right and bottom can be used below as
                // the label's width and height.
                GetClientRect(label, &seen.text);
                HDC dc = GetDC(label);
                // A newly fetched device context has the system font selected. The label's own
                // font must be selected first, or the line height would be that of a different
                // font.
                HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
                TEXTMETRICW metrics{};
                GetTextMetricsW(dc, &metrics);
                // tmHeight leaves out the extra spacing a font may ask for between lines, so eight
                // times this value is a lower bound for eight lines.
                seen.lineHeight = metrics.tmHeight;
                // The earlier font goes back in before the context is released, so the label's
                // font is not left selected in it.
                SelectObject(dc, old);
                ReleaseDC(label, dc);
                seen.checkVisible = IsWindowVisible(GetDlgItem(box, IDC_MESSAGE_CHECK)) != FALSE;
                // Everything is measured before this press, since the box and its label are
                // destroyed once it closes.
                press(box, IDOK);
            },
            [&] {
                customMessageBox(owner, c, text, L"Acme Upload - Warning",
                                 MB_OK | MB_ICONWARNING, L"", false);
            });
    };
    Seen small, large;
    open(shortText, small);
    open(longText, large);
    // Destroyed before the checks, so that a failing ASSERT cannot leave the window behind, and on
    // this thread, because only the creating thread may destroy it.
    DestroyWindow(owner);

    EXPECT_FALSE(small.checkVisible);  // no check-box text: no check box
    // Stops here when nothing was measured: with a line height of 0 the next comparison would hold
    // for any label.
    ASSERT_GT(large.lineHeight, 0);
    EXPECT_GE(large.text.bottom, 8 * large.lineHeight);  // every line of the text shows
    // The limit of four lines leaves slack for a label that does not shrink to exactly one line of
    // text.
    EXPECT_LT(small.text.bottom, 4 * small.lineHeight);
    EXPECT_GT(large.box.bottom - large.box.top, small.box.bottom - small.box.top);
    // A line of the long text fits its width.
    EXPECT_GT(large.text.right, small.text.right);
    for (const RECT& r : {small.box, large.box}) {
        // The expected centre is 400, which is 100 plus half of 600. The tolerance of 2 absorbs
        // rounding: a box 301 wide placed at 249 ends at 550, and (249 + 550) / 2 gives 399.
        EXPECT_NEAR((r.left + r.right) / 2, 100 + 300, 2);
        EXPECT_NEAR((r.top + r.bottom) / 2, 80 + 200, 2);
    }
}

// ---- about box ----

TEST_F(DialogsTest, AboutBoxShowsNameVersionAndOpensItsLinks)
{
    // Not const like the other contexts, because the link handler is put in afterwards.
    DialogContext c = context();
    std::vector<std::wstring> opened;
    // Collects the link targets in place of opening them, so the test starts no browser or mail
    // program.
    c.openLink = [&](const std::wstring& target) { opened.push_back(target); };
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - About");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialogText(dialog, IDC_ABOUT_NAME), L"Acme Upload");
            // The version is spelled out, so a new version number needs a change here as well.
            EXPECT_EQ(dialogText(dialog, IDC_ABOUT_VERSION), L"Version  5.1.2.55");
            // rfind with position 0 tries only the start of the text, which makes this a "begins
            // with" test; any other text gives npos.
            EXPECT_EQ(dialogText(dialog, IDC_ABOUT_TEXT).rfind(L"This application provides", 0), 0u);
            EXPECT_EQ(dialogText(dialog, IDC_ABOUT_WEB), L"www.quillmoth.com");
            shot(dialog, L"uploader_about");
            // The clicks are sent one after the other, so both are handled, in this order, before
            // OK is posted. The list compared at the end depends on that order.
            for (int link : {IDC_ABOUT_WEB, IDC_ABOUT_MAIL})
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(link, STN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, link)));
            press(dialog, IDOK);
        },
        [&] { aboutBox(nullptr, c); });
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"http://www.quillmoth.com/",
                                                  L"mailto:support@quillmoth.com"}));
}

// ---- archive and comments names ----

struct NameStep {
    // Typed over the field's whole content, so a refused text leaves nothing behind for the next
    // step.
    std::wstring typed;
    std::wstring refusal;  // the message expected; empty: the dialog closes
};

// Types each step's text and presses OK; a refused name is answered in its message box,
// after which the field must have the focus with its text selected.
void driveName(DWORD ui, const std::wstring& caption, const std::wstring& proposed,
               const std::vector<NameStep>& steps, const wchar_t* screenshot)
{
    // A function of its own that returns void, as ASSERT needs. A failed ASSERT leaves the
    // remaining steps undone, and driven then closes what is still open.
    HWND dialog = waitForDialog(ui, caption);
    ASSERT_NE(dialog, nullptr);
    HWND edit = GetDlgItem(dialog, IDC_NAME_EDIT);
    EXPECT_EQ(textOf(edit), proposed);
    if (screenshot)
        shot(dialog, screenshot);
    for (const NameStep& step : steps) {
        // Cuts each wide character down to a char, which is enough for the plain ASCII names used
        // as steps.
        SCOPED_TRACE(testing::Message() << "typed \"" << std::string(step.typed.begin(), step.typed.end()) << "\"");
        typeInto(dialog, IDC_NAME_EDIT, step.typed);
        press(dialog, IDOK);
        // The dialog is closing now, so an accepted name has to be the last step of its list.
        if (step.refusal.empty())
            return;
        // The error box has a caption of its own, so this wait cannot pick up the name dialog
        // behind it.
        HWND box = waitForDialog(ui, L"Acme Upload - Error");
        ASSERT_NE(box, nullptr);
        const std::vector<std::wstring> labels = labelsOf(box);
        EXPECT_NE(std::find(labels.begin(), labels.end(), step.refusal), labels.end());
        // Being owned by the dialog keeps the box in front of it and ties the two together.
        EXPECT_EQ(GetWindow(box, GW_OWNER), dialog);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        // Focus and selection are set after the box has closed; checking them sooner would race
        // with the dialog's handler.
        waitUntilClosed(box, dialog);
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(focusOf(ui), edit);
        // With both pointers null the answer packs the start into the low word and the end into
        // the high word. For "a/b.zip" that must be 0 and 7, the whole text; after an empty name
        // both are 0.
        const LRESULT selection = SendMessageW(edit, EM_GETSEL, 0, 0);
        EXPECT_EQ(LOWORD(selection), 0);
        EXPECT_EQ(HIWORD(selection), static_cast<WORD>(GetWindowTextLengthW(edit)));
    }
    press(dialog, IDCANCEL);  // every step was refused (or there was none)
}

TEST_F(DialogsTest, ArchiveNameRefusesEmptyAndSlashAndAppendsZip)
{
    const DialogContext c = context();
    const std::wstring empty = L"Please enter archive file name!";
    const std::wstring slash = L"This name cannot contain character '/' or '\\'!";
    struct Case {
        // `expected` is nullopt where the dialog is cancelled; otherwise it is the name after the
        // dialog's corrections.
        std::vector<NameStep> steps;
        std::optional<std::wstring> expected;
    };
    // The expected names show the corrections: "backup" gains ".zip", the tab in "my\tbackup"
    // becomes a space, and "Photos.ZIP" stays as typed because its ending counts whatever its
    // case. A refusal must not spoil the next attempt, so the first row gets through after two of
    // them.
    const Case cases[] = {
        {{{L"", empty}, {L"a/b.zip", slash}, {L"backup", L""}}, L"backup.zip"},
        {{{L"my\tbackup", L""}}, L"my backup.zip"},
        {{{L"a\\b", slash}, {L"Photos.ZIP", L""}}, L"Photos.ZIP"},
        {{}, std::nullopt},                 // cancelled at once
        {{{L"a/b", slash}}, std::nullopt},  // cancelled after a refusal
    };
    bool shotTaken = false;
    for (const Case& test : cases) {
        // Neither a name from the table nor nullopt, so a missing answer cannot be mistaken for a
        // cancelled dialog.
        std::optional<std::wstring> name = L"(not asked)";
        driven(
            [&](DWORD ui) {
                driveName(ui, L"Acme Upload - Archive file name", L"photos.zip", test.steps,
                          shotTaken ? nullptr : L"uploader_archive_name");
                shotTaken = true;
            },
            [&] { name = archiveNameDialog(nullptr, c, L"photos.zip"); });
        EXPECT_EQ(name, test.expected);
    }
}

TEST_F(DialogsTest, CommentsNameRefusesEmptyAndSlashAndAppendsTheExtension)
{
    const DialogContext c = context();
    std::optional<std::wstring> name;
    // The two refusals come first; then "notes" receives the extension passed as the last argument
    // and becomes "notes.csv".
    driven(
        [&](DWORD ui) {
            driveName(ui, L"Acme Upload - Comments file name", L"comments.csv",
                      {{L"", L"Please enter comments file name!"},
                       {L"x/y", L"This name cannot contain character '/' or '\\'!"},
                       {L"notes", L""}},
                      L"uploader_comments_name");
        },
        [&] { name = commentsNameDialog(nullptr, c, L"comments.csv", L".csv"); });
    EXPECT_EQ(name, std::optional<std::wstring>(L"notes.csv"));

    // A name that already ends in the extension must come back unchanged, not as "report.xml.xml".
    driven(
        [&](DWORD ui) {
            driveName(ui, L"Acme Upload - Comments file name", L"report.xml",
                      {{L"report.xml", L""}}, nullptr);
        },
        [&] { name = commentsNameDialog(nullptr, c, L"report.xml", L".xml"); });
    EXPECT_EQ(name, std::optional<std::wstring>(L"report.xml"));

    // With no steps driveName goes straight to Cancel. `name` still holds "report.xml" from the
    // run before, so nullopt shows that the new answer replaced it.
    driven([&](DWORD ui) { driveName(ui, L"Acme Upload - Comments file name", L"c.html", {}, nullptr); },
           [&] { name = commentsNameDialog(nullptr, c, L"c.html", L".html"); });
    EXPECT_EQ(name, std::nullopt);
}

// A program that has not loaded its tables yet still shows English texts.
TEST_F(DialogsTest, DialogsWithoutTablesShowTheEnglishTexts)
{
    DialogContext c = context();
    // Null stands for tables that are not there; the labels checked below must appear all the
    // same.
    c.texts = nullptr;
    std::optional<std::wstring> name;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Archive file name");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialogText(dialog, IDC_NAME_LABEL), L"Enter archive file name:");
            EXPECT_EQ(dialogText(dialog, IDCANCEL), L"Cancel");
            // Nothing is typed, so OK has to return the proposed name as it is.
            press(dialog, IDOK);
        },
        [&] { name = archiveNameDialog(nullptr, c, L"archive.zip"); });
    EXPECT_EQ(name, std::optional<std::wstring>(L"archive.zip"));
}

// ---- comments ----

// photos\june\a.jpg, photos\b.jpg and report.pdf, dropped from C:\Data.
struct CommentsTree {
    ItemList items{true};
    // These three point into `items` and are valid only as long as this tree exists; tests use
    // them to read what a dialog stored.
    Item* a = nullptr;
    Item* b = nullptr;
    Item* report = nullptr;

    CommentsTree()
    {
        Item* photos = items.add("photos");
        photos->file = L"photos";
        // Only the top-level items carry a path. The folder of a deeper file has to be put
        // together from its parents: for a.jpg that gives C:\Data\photos\june.
        photos->path = L"C:\\Data";
        photos->dir = true;
        Item* june = photos->children().add("june");
        june->file = L"june";
        june->dir = true;
        a = june->children().add("a.jpg");
        a->file = L"a.jpg";
        // Large enough to need digit grouping. The sizes 1234567, 10 and 5 also fall in list
        // order, so sorting by size has to reverse the rows.
        a->size = 1234567;
        a->data = L"01.06.2026";
        b = photos->children().add("b.jpg");
        b->file = L"b.jpg";
        b->size = 10;
        b->data = L"02.06.2026";
        report = items.add("report.pdf");
        report->file = L"report.pdf";
        report->path = L"C:\\Data";
        report->size = 5;
        report->data = L"03.06.2026";
    }
};

std::vector<int> selectedRowsOf(HWND list)
{
    std::vector<int> rows;
    // The search starts after the given row, so -1 begins at row 0 and each hit is the start for
    // the next search; -1 as an answer ends the loop. The rows come out in ascending order.
    for (int i = -1; (i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i),
                                                          LVNI_SELECTED))) != -1;)
        rows.push_back(i);
    return rows;
}

// Selects exactly `rows` (the first of them focused), as clicks with Ctrl would.
void selectRows(HWND list, const std::vector<int>& rows)
{
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // Row -1 addresses every row at once. With both bits in the mask and none in the state,
    // selection and focus are cleared, and an empty `rows` leaves it at that.
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    bool first = true;
    for (int row : rows) {
        LVITEMW on{};
        // The mask names both bits for each row, so rows after the first are explicitly set to
        // have no focus.
        on.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        on.state = LVIS_SELECTED | (first ? LVIS_FOCUSED : 0);
        // Each message changes the list separately, so the dialog passes through the states
        // between: for {0, 1} it sees nothing selected, then row 0, then both rows.
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
        first = false;
    }
}

std::wstring cell(HWND list, int row, int column)
{
    // Starts zeroed, so a row or column that does not exist reads as an empty text. The list may
    // write to this buffer because both threads belong to one process.
    wchar_t buffer[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

std::vector<std::wstring> column(HWND list, int index)
{
    std::vector<std::wstring> texts;
    // Asked on each call, since the rows are read in the order the list shows at that moment.
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row)
        texts.push_back(cell(list, row, index));
    return texts;
}

int rowOf(HWND list, const std::wstring& file)
{
    const std::vector<std::wstring> files = column(list, 0);
    // A file that is not listed gives the number of rows, one past the last valid index. Sorting
    // moves rows, so tests look a row up by its file after a header click.
    return static_cast<int>(std::find(files.begin(), files.end(), file) - files.begin());
}

void clickHeader(HWND dialog, int index)
{
    // Builds the notification a list view sends its parent for a header click: no item (-1), and
    // the column in iSubItem. As it is sent, the rows are in their new order when the function
    // returns.
    NMLISTVIEW click{};
    click.hdr.hwndFrom = GetDlgItem(dialog, IDC_CI_LIST);
    click.hdr.idFrom = IDC_CI_LIST;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = index;
    SendMessageW(dialog, WM_NOTIFY, IDC_CI_LIST, reinterpret_cast<LPARAM>(&click));
}

TEST_F(DialogsTest, CommentsDialogListsTheFilesAndSortsThem)
{
    const DialogContext c = context();
    CommentsTree tree;
    bool accepted = false;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Copy instructions");
            ASSERT_NE(dialog, nullptr);
            HWND list = GetDlgItem(dialog, IDC_CI_LIST);
            // Files appear in the order of the tree, deepest branch first; the folders themselves
            // get no row.
            EXPECT_EQ(column(list, 0), (std::vector<std::wstring>{
                                           L"photos\\june\\a.jpg", L"photos\\b.jpg", L"report.pdf"}));
            EXPECT_EQ(column(list, 1), (std::vector<std::wstring>{L"1,234,567", L"10", L"5"}));
            // Column titles and the 72/28 split of the width.
            HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
            wchar_t title[64] = {};
            HDITEMW item{};
            item.mask = HDI_TEXT;
            item.pszText = title;
            // The same buffer and item serve both titles, so the first has to be checked before
            // the second is fetched.
            item.cchTextMax = 64;
            SendMessageW(header, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            EXPECT_STREQ(title, L"File");
            SendMessageW(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
            EXPECT_STREQ(title, L"Size");
            const int fileWidth = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
            const int sizeWidth = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
            // Worked out from the measured widths because whole pixels rarely split exactly: 288
            // and 112 would be 72 percent, and one point either way is accepted.
            EXPECT_NEAR(fileWidth * 100.0 / (fileWidth + sizeWidth), 72.0, 1.0);

            clickHeader(dialog, 1);
            // Only numeric sorting gives this order. As text "1,234,567" comes before "10" and
            // "10" before "5", which would leave the rows as they were.
            EXPECT_EQ(column(list, 0), (std::vector<std::wstring>{
                                           L"report.pdf", L"photos\\b.jpg", L"photos\\june\\a.jpg"}));
            clickHeader(dialog, 0);
            // The whole relative path is compared, so photos\b.jpg comes before photos\june\a.jpg
            // although a.jpg is the smaller file name.
            EXPECT_EQ(column(list, 0), (std::vector<std::wstring>{
                                           L"photos\\b.jpg", L"photos\\june\\a.jpg", L"report.pdf"}));
            // The focused row's date and folder.
            selectRows(list, {rowOf(list, L"photos\\june\\a.jpg")});
            EXPECT_EQ(dialogText(dialog, IDC_CI_MODIFIED), L"01.06.2026");
            // Top folder and parent names joined, without the file name.
            EXPECT_EQ(dialogText(dialog, IDC_CI_PATH), L"C:\\Data\\photos\\june");
            EXPECT_EQ(dialogText(dialog, IDC_CI_SELECTION), L"1 item selected");
            press(dialog, IDOK);
        },
        [&] { accepted = commentsDialog(nullptr, c, tree.items); });
    EXPECT_TRUE(accepted);
    // After OK the relative path and the grouped size are also found in the item itself.
    EXPECT_EQ(tree.a->rfpath, L"photos\\june\\a.jpg");
    EXPECT_EQ(tree.a->sizeStr, L"1,234,567");
}

TEST_F(DialogsTest, CommentsDialogStoresTheTypedCommentForTheSelectedRows)
{
    const DialogContext c = context();
    CommentsTree tree;
    // A comment present from the start shows whether work on the other rows spills over to this
    // one.
    tree.report->comment = L"kept";
    bool accepted = false;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Copy instructions");
            ASSERT_NE(dialog, nullptr);
            HWND list = GetDlgItem(dialog, IDC_CI_LIST);
            HWND edit = GetDlgItem(dialog, IDC_CI_COMMENT);
            // The first row starts selected with the one-row placeholder, ready for typing.
            EXPECT_EQ(selectedRowsOf(list), std::vector<int>{0});
            EXPECT_EQ(textOf(edit), L"[Type your comments here]");
            EXPECT_EQ(focusOf(ui), edit);
            shot(dialog, L"uploader_comments");

            // Rows 0 and 1 are a.jpg and b.jpg; the comment typed next has to reach both.
            selectRows(list, {0, 1});
            EXPECT_EQ(dialogText(dialog, IDC_CI_SELECTION), L"2 items selected");
            EXPECT_EQ(textOf(edit), L"[Type your comments here]");
            // A multi-line edit field breaks lines at \r\n, and the checks below expect the pair
            // to be kept in the stored comment.
            typeInto(dialog, IDC_CI_COMMENT, L"Summer\r\nholiday");
            // Rows with the same comment show it; rows with different ones show nothing.
            selectRows(list, {1});
            EXPECT_EQ(textOf(edit), L"Summer\r\nholiday");
            selectRows(list, {1, 2});
            EXPECT_EQ(textOf(edit), L"");
            // The empty field shown for the mixed selection must not have been stored as a
            // comment: this row alone still reads "kept".
            selectRows(list, {2});
            EXPECT_EQ(textOf(edit), L"kept");
            selectRows(list, {});
            EXPECT_EQ(dialogText(dialog, IDC_CI_SELECTION), L"[Nothing selected]");
            // With no row selected a typed text would have no item to go to, so the field is
            // disabled.
            EXPECT_FALSE(IsWindowEnabled(edit));
            press(dialog, IDOK);
        },
        [&] { accepted = commentsDialog(nullptr, c, tree.items); });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(tree.a->comment, L"Summer\r\nholiday");
    EXPECT_EQ(tree.b->comment, L"Summer\r\nholiday");
    EXPECT_EQ(tree.report->comment, L"kept");
}

TEST_F(DialogsTest, CommentsDialogNeverStoresThePlaceholder)
{
    const DialogContext c = context();
    CommentsTree tree;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Copy instructions");
            ASSERT_NE(dialog, nullptr);
            HWND list = GetDlgItem(dialog, IDC_CI_LIST);
            selectRows(list, {0, 1, 2});
            EXPECT_EQ(dialogText(dialog, IDC_CI_COMMENT), L"[Type your comments here]");
            // Typed exactly as the placeholder, for one row and for several.
            typeInto(dialog, IDC_CI_COMMENT, L"[Type your comments here]");
            // From three rows to one: the text left in the field by the earlier selection must not
            // be stored on the way either.
            selectRows(list, {2});
            typeInto(dialog, IDC_CI_COMMENT, L"[Type your comments here]");
            press(dialog, IDOK);
        },
        [&] { commentsDialog(nullptr, c, tree.items); });
    // The placeholder is a prompt, so files without a comment must keep an empty one.
    for (const Item* item : {tree.a, tree.b, tree.report})
        EXPECT_EQ(item->comment, L"") << std::string(item->key);
}

TEST_F(DialogsTest, CommentsDialogApplyToAllSelectsEveryRow)
{
    const DialogContext c = context();
    CommentsTree tree;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Copy instructions");
            ASSERT_NE(dialog, nullptr);
            HWND list = GetDlgItem(dialog, IDC_CI_LIST);
            tick(dialog, IDC_CI_ALL, true);
            EXPECT_EQ(selectedRowsOf(list), (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(dialogText(dialog, IDC_CI_SELECTION), L"3 items selected");
            typeInto(dialog, IDC_CI_COMMENT, L"for everyone");
            // Clearing the box drops the selection, but comments already given stay, as the loop
            // at the end confirms.
            tick(dialog, IDC_CI_ALL, false);
            EXPECT_TRUE(selectedRowsOf(list).empty());
            EXPECT_EQ(dialogText(dialog, IDC_CI_SELECTION), L"[Nothing selected]");
            press(dialog, IDOK);
        },
        [&] { commentsDialog(nullptr, c, tree.items); });
    for (const Item* item : {tree.a, tree.b, tree.report})
        EXPECT_EQ(item->comment, L"for everyone") << std::string(item->key);
}

TEST_F(DialogsTest, CommentsDialogCancelOrCloseIsNoConsent)
{
    const DialogContext c = context();
    // 0 stands for closing the window with WM_CLOSE, anything else for the Cancel button; both
    // must return false.
    for (UINT closing : {UINT(IDCANCEL), UINT(0)}) {
        // Built anew in each round, so the second way of closing does not start from what the
        // first one left.
        CommentsTree tree;
        bool accepted = true;
        driven(
            [&](DWORD ui) {
                HWND dialog = waitForDialog(ui, L"Acme Upload - Copy instructions");
                ASSERT_NE(dialog, nullptr);
                if (closing)
                    press(dialog, IDCANCEL);
                else
                    PostMessageW(dialog, WM_CLOSE, 0, 0);
            },
            [&] { accepted = commentsDialog(nullptr, c, tree.items); });
        EXPECT_FALSE(accepted) << closing;
    }
}

// ---- the choosers ----

TEST(OpenFileBuffer, GivesEveryChosenPath)
{
    struct Case {
        std::wstring buffer;  // with its zeros
        std::vector<std::wstring> expected;
    };
    // The lengths are given because the zeros are part of the data: "C:\Data\a.txt" has 13
    // characters and two zeros, 15 in all. With several files the folder comes first and the names
    // follow. In the third row the folder already ends in a backslash, so joining must not add a
    // second one.
    const Case cases[] = {
        {std::wstring(L"C:\\Data\\a.txt\0\0", 15), {L"C:\\Data\\a.txt"}},
        {std::wstring(L"C:\\Data\0a.txt\0b c.txt\0\0", 23), {L"C:\\Data\\a.txt", L"C:\\Data\\b c.txt"}},
        {std::wstring(L"C:\\\0a.txt\0b.txt\0\0", 17), {L"C:\\a.txt", L"C:\\b.txt"}},
        {std::wstring(L"\0\0", 2), {}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(pathsOfOpenFileBuffer(test.buffer.data(), test.buffer.size()), test.expected);
}

TEST_F(DialogsTest, FolderChooserCarriesItsCaptionAndCancelChoosesNothing)
{
    const DialogContext c = context();
    // Differs from nullopt, so the last check proves that the chooser answered.
    std::optional<std::wstring> folder = L"(not asked)";
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Choose Folder");
            ASSERT_NE(dialog, nullptr);
            const std::vector<std::wstring> labels = labelsOf(dialog);
            EXPECT_NE(std::find(labels.begin(), labels.end(), L"Select the folder for uploading."),
                      labels.end());
            press(dialog, IDCANCEL);
        },
        [&] { folder = chooseFolder(nullptr, c); });
    EXPECT_EQ(folder, std::nullopt);
}

// The first edit field below `window` (the open-file dialog's file name).
HWND firstEdit(HWND window)
{
    HWND found = nullptr;
    // Visits children of children as well, which is needed when the field sits inside another
    // control.
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            if (className(child) == L"Edit" && IsWindowVisible(child)) {
                *reinterpret_cast<HWND*>(data) = child;
                // Stops at the first hit, so `found` is not overwritten by a later edit field;
                // without a hit it stays null.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The folder selected in the browser is the one returned.
TEST_F(DialogsTest, FolderChooserReturnsTheSelectedFolder)
{
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // GetTempPathW ends its result with a backslash, so the name can be appended directly.
    const std::wstring folder = std::wstring(temp) + L"sendalo-folder";
    // The result is not looked at: a folder left by an earlier run serves just as well.
    CreateDirectoryW(folder.c_str(), nullptr);
    const DialogContext c = context();
    std::optional<std::wstring> chosen;
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Choose Folder");
            ASSERT_NE(dialog, nullptr);
            // What a click on the folder in the tree does; the browser may still be filling
            // its tree, so until the folder shows as selected.
            HWND tree = FindWindowExW(dialog, nullptr, L"SysTreeView32", nullptr);
            ASSERT_NE(tree, nullptr);
            std::wstring selected;
            // Up to 500 tries of 10 ms. If the folder never shows as selected, OK is pressed all
            // the same and the comparison at the end fails.
            for (int attempt = 0; attempt < 500 && selected != L"sendalo-folder"; ++attempt) {
                // TRUE says that lParam holds a path and not an item id list.
                SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
                wchar_t text[MAX_PATH] = {};
                TVITEMW item{};
                item.mask = TVIF_TEXT;
                // The caret item is the selected one. It is null while nothing is selected, and
                // the text is then not asked for.
                item.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
                item.pszText = text;
                item.cchTextMax = MAX_PATH;
                if (item.hItem && SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
                    selected = text;
                if (selected != L"sendalo-folder")
                    Sleep(10);
            }
            press(dialog, IDOK);
        },
        [&] { chosen = chooseFolder(nullptr, c); });
    // Removed only after driven has returned, when the chooser is closed.
    RemoveDirectoryW(folder.c_str());
    EXPECT_EQ(chosen, std::optional<std::wstring>(folder));
}

TEST_F(DialogsTest, FileChooserReturnsEveryChosenFile)
{
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"sendalo-chooser";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"one.txt", L"two words.txt"}) {
        // CREATE_ALWAYS also takes over a file left by an earlier run.
        HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The file was opened without sharing, so nobody else could open it until this handle is
        // closed.
        CloseHandle(file);
    }
    struct Case {
        std::vector<std::wstring> typed;  // each typed and confirmed in turn
        std::vector<std::wstring> expected;
    };
    // The first row confirms one full path. In the second, confirming a folder only moves the
    // dialog there and leaves it open; the two quoted names are then read relative to it, and the
    // results must again be full paths.
    const Case cases[] = {
        {{folder + L"\\one.txt"}, {folder + L"\\one.txt"}},
        // Into the folder first, then two names at once.
        {{folder, L"\"one.txt\" \"two words.txt\""},
         {folder + L"\\one.txt", folder + L"\\two words.txt"}},
    };
    const DialogContext c = context();
    for (const Case& test : cases) {
        std::vector<std::wstring> files;
        driven(
            [&](DWORD ui) {
                HWND dialog = waitForDialog(ui, L"Acme Upload - Choose Files");
                ASSERT_NE(dialog, nullptr);
                HWND edit = firstEdit(dialog);
                ASSERT_NE(edit, nullptr);
                for (const std::wstring& typed : test.typed) {
                    // Replaces the whole text, so whatever the field held after the step before
                    // does not mix with this one.
                    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
                    press(dialog, IDOK);
                    SendMessageW(dialog, WM_NULL, 0, 0);
                }
            },
            [&] { files = chooseFiles(nullptr, c); });
        EXPECT_EQ(files, test.expected);
    }
    // The files go first, because RemoveDirectoryW removes only an empty folder.
    for (const wchar_t* name : {L"one.txt", L"two words.txt"})
        DeleteFileW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(DialogsTest, FileChooserCarriesItsTitleAndCancelChoosesNothing)
{
    const DialogContext c = context();
    // Starts with an entry, so an empty list at the end can only come from the chooser.
    std::vector<std::wstring> files = {L"(not asked)"};
    driven(
        [&](DWORD ui) {
            HWND dialog = waitForDialog(ui, L"Acme Upload - Choose Files");
            ASSERT_NE(dialog, nullptr);
            press(dialog, IDCANCEL);
        },
        [&] { files = chooseFiles(nullptr, c); });
    EXPECT_TRUE(files.empty());
}

// ---- questions from a worker thread ----

// The worker asks; the UI thread only pumps messages; a third thread answers the dialogs,
// which must belong to the UI thread and be owned by the owner window.
TEST_F(DialogsTest, WindowQuestionsAnswerAWorkerWhileTheUiThreadPumps)
{
    const DWORD ui = GetCurrentThreadId();
    HWND owner = CreateWindowExW(0, L"Static", L"progress", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // The owner is handed over as a function that returns the window. `questions` holds a context
    // pointing to the fixture's tables, which outlive it.
    WindowQuestions questions(context(), [owner] { return owner; });
    std::vector<std::tuple<bool, std::wstring, std::wstring, DWORD>> remembered;
    // The thread id is stored as well, because the callback is expected to run on the UI thread
    // although the worker asked.
    questions.onRememberProxy([&](bool isAuto, const std::wstring& login, const std::wstring& password) {
        remembered.emplace_back(isAuto, login, password, GetCurrentThreadId());
    });

    // Written by the worker alone and read after it has been joined. The starting values differ
    // from the expected answers wherever a default could otherwise pass.
    struct Answers {
        int replace = 0;
        SessionQuestions::Answer message = SessionQuestions::Answer::Ok;
        bool checked = false;
        bool proxy = false;
        bool proxyUnticked = false;
        std::wstring login, password;
        std::optional<std::wstring> archive, comments;
        bool commentsAccepted = false;
        DWORD workerThread = 0;
    } answers;
    CommentsTree tree;

    // Each call returns only when its dialog has been answered, so the questions come one at a
    // time, and the driver below must answer in exactly this order.
    std::thread worker([&] {
        answers.workerThread = GetCurrentThreadId();
        answers.replace = questions.replaceFile(L"a.txt", true);
        answers.message = questions.message(L"Acme Upload - Information", L"Stop the upload?",
                                            SessionQuestions::Icon::Question,
                                            SessionQuestions::Buttons::YesNoCancel);
        answers.checked = questions.messageWithCheckBox(L"Acme Upload - Information", L"Done!",
                                                        L"Don't show this alert again.");
        answers.login = L"alice";
        answers.proxy = questions.proxyLogin(true, answers.login, answers.password);
        // Separate variables, so the second login cannot overwrite the answers of the first that
        // are checked at the end.
        std::wstring login = L"carol", password;
        answers.proxyUnticked = questions.proxyLogin(false, login, password);
        answers.archive = questions.archiveName(L"a.txt.zip");
        answers.comments = questions.commentsName(L"notes.xml");
        answers.commentsAccepted = questions.collectComments(tree.items);
        // Ends the message loop below once the last question is answered. It waits in the UI
        // thread's queue, so it is not lost if it arrives between two reads.
        PostThreadMessageW(ui, WM_QUIT, 0, 0);
    });
    std::thread driver([&] {
        auto answer = [&](const std::wstring& caption, const std::function<void(HWND)>& act) {
            // Searches only windows of the UI thread, so finding the dialog also proves that it
            // does not belong to the worker.
            HWND dialog = waitForDialog(ui, caption);
            EXPECT_NE(dialog, nullptr) << std::string(caption.begin(), caption.end());
            // A missing dialog skips its action, but the remaining answers are still tried, so the
            // worker is not left waiting on them.
            if (!dialog)
                return;
            EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner);
            act(dialog);
            // The next question may carry the same caption: wait until this one is gone.
            for (int attempt = 0; attempt < 3000 && IsWindow(dialog); ++attempt)
                Sleep(10);
        };
        answer(L"Acme Upload - Confirm file replacement",
               [](HWND d) { tick(d, IDC_REPLACE_ALL, true); press(d, IDC_REPLACE_RESUME); });
        // This and the next question share a caption and are told apart by their order alone. Here
        // the system message box is expected, so its text is searched among the labels.
        answer(L"Acme Upload - Information", [](HWND d) {
            const std::vector<std::wstring> labels = labelsOf(d);
            EXPECT_NE(std::find(labels.begin(), labels.end(), L"Stop the upload?"), labels.end());
            PostMessageW(d, WM_COMMAND, IDNO, 0);
        });
        answer(L"Acme Upload - Information", [](HWND d) {
            EXPECT_EQ(dialogText(d, IDC_MESSAGE_TEXT), L"Done!");
            tick(d, IDC_MESSAGE_CHECK, true);
            press(d, IDOK);
        });
        // The login is left untouched and must come back as "alice", the value the worker passed
        // in.
        answer(L"Acme Upload - Proxy", [](HWND d) {
            typeInto(d, IDC_PROXYDLG_PASSWORD, L"pw");
            tick(d, IDC_PROXYDLG_REMEMBER, true);
            press(d, IDOK);
        });
        answer(L"Acme Upload - Proxy", [](HWND d) {  // not kept: the box stays clear
            typeInto(d, IDC_PROXYDLG_PASSWORD, L"other");
            press(d, IDOK);
        });
        // "all" replaces the proposed "a.txt.zip" completely, so the answer is "all.zip".
        answer(L"Acme Upload - Archive file name", [](HWND d) {
            EXPECT_EQ(dialogText(d, IDC_NAME_EDIT), L"a.txt.zip");
            typeInto(d, IDC_NAME_EDIT, L"all");
            press(d, IDOK);
        });
        answer(L"Acme Upload - Comments file name", [](HWND d) {
            typeInto(d, IDC_NAME_EDIT, L"notes");  // the extension comes from the proposal
            press(d, IDOK);
        });
        // The first row is selected when the dialog opens, so the comment goes to a.jpg without a
        // click.
        answer(L"Acme Upload - Copy instructions", [](HWND d) {
            typeInto(d, IDC_CI_COMMENT, L"first file");
            press(d, IDOK);
        });
        // After a failure a question may still be open with the worker waiting for it. Closing the
        // dialog lets the worker go on to its WM_QUIT, without which the loop below would not end.
        if (::testing::Test::HasFailure())
            closeDialogsOf(ui);
    });

    MSG msg;
    // Stops on 0, which is WM_QUIT, and also on -1, which reports an error. The dialogs the worker
    // asks for can appear only while this thread handles messages.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Both threads use locals of this test and the owner window, so they must be finished before
    // the window is destroyed and the answers are read.
    worker.join();
    driver.join();
    DestroyWindow(owner);

    EXPECT_EQ(answers.replace, SessionQuestions::kResumeAll);
    EXPECT_EQ(answers.message, SessionQuestions::Answer::No);
    EXPECT_TRUE(answers.checked);
    EXPECT_TRUE(answers.proxy);
    EXPECT_EQ(answers.login, L"alice");
    EXPECT_EQ(answers.password, L"pw");
    EXPECT_TRUE(answers.proxyUnticked);
    // Two logins were accepted, but only the one with the box ticked may be handed on. An ASSERT,
    // because the next line reads element 0.
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0], std::make_tuple(true, std::wstring(L"alice"), std::wstring(L"pw"), ui));
    EXPECT_EQ(answers.archive, std::optional<std::wstring>(L"all.zip"));
    EXPECT_EQ(answers.comments, std::optional<std::wstring>(L"notes.xml"));
    EXPECT_TRUE(answers.commentsAccepted);
    EXPECT_EQ(tree.a->comment, L"first file");
    EXPECT_NE(answers.workerThread, ui);
}

TEST(WindowQuestionsMapping, MessageBoxFlagsAndAnswers)
{
    using Q = SessionQuestions;
    EXPECT_EQ(messageBoxFlags(Q::Icon::Error, Q::Buttons::Ok), UINT(MB_ICONERROR | MB_OK));
    EXPECT_EQ(messageBoxFlags(Q::Icon::Question, Q::Buttons::YesNoCancel),
              UINT(MB_ICONQUESTION | MB_YESNOCANCEL));
    EXPECT_EQ(messageBoxFlags(Q::Icon::Warning, Q::Buttons::AbortRetryIgnore),
              UINT(MB_ICONWARNING | MB_ABORTRETRYIGNORE));
    EXPECT_EQ(messageBoxFlags(Q::Icon::Information, Q::Buttons::RetryCancel),
              UINT(MB_ICONINFORMATION | MB_RETRYCANCEL));
    EXPECT_EQ(messageBoxFlags(Q::Icon::Information, Q::Buttons::OkCancel),
              UINT(MB_ICONINFORMATION | MB_OKCANCEL));
    // The last pair covers 0, which MessageBoxW returns when it could not show the box; that
    // counts as Cancel, so a failure is never taken for agreement.
    const std::pair<int, Q::Answer> answers[] = {
        {IDOK, Q::Answer::Ok},         {IDCANCEL, Q::Answer::Cancel}, {IDRETRY, Q::Answer::Retry},
        {IDABORT, Q::Answer::Abort},   {IDIGNORE, Q::Answer::Ignore}, {IDYES, Q::Answer::Yes},
        {IDNO, Q::Answer::No},         {0, Q::Answer::Cancel},
    };
    for (const auto& [result, answer] : answers)
        EXPECT_EQ(answerOfMessageBox(result), answer) << result;
    // The extension comes back in lower case with its dot, whatever the case of the name.
    EXPECT_EQ(commentsExtensionOf(L"notes.XML"), L".xml");
    // Only the last extension counts: ".zip" in the middle belongs to the name.
    EXPECT_EQ(commentsExtensionOf(L"archive.zip.csv"), L".csv");
    EXPECT_EQ(commentsExtensionOf(L"comments.html"), L".html");
}

} // namespace
