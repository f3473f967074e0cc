// The installer wizard as a user meets it: the wizard runs on the test's thread and a second
// thread clicks through it (buttons, radio buttons, the folder field, message boxes) and
// reads back what it shows. The installation is a script standing in for the real one, so
// every report and question of the copying page can be produced. On the virtual display
// every page leaves a screenshot.
#include "wizard.h"
#include "wizard_ids.h"

#include "win/common/language_tables.h"
#include "win/common/window_shot.h"
#include "win/common/tests/window_text.h"

#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace installer;
using sendalo::win::LanguageTables;

using window_text::textOf;
using window_text::className;

namespace {

const std::wstring kApplication = L"Acme Upload";

// Waits until `ready` holds; false when it never does (the step then fails, not hangs).
bool waitFor(const std::function<bool()>& ready)
{
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (ready())
            return true;
        Sleep(10);
    }
    return false;
}

struct Found {
    DWORD thread;
    std::function<bool(HWND)> wanted;
    HWND window = nullptr;
};

HWND findWindowOf(DWORD thread, const std::function<bool(HWND)>& wanted)
{
    Found search{thread, wanted};
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Found*>(data);
            if (IsWindowVisible(window) && className(window) == L"#32770" && s->wanted(window)) {
                s->window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.window;
}

// The wizard's frame (the dialog with the Next button).
HWND waitForFrame(DWORD thread)
{
    HWND frame = nullptr;
    waitFor([&] {
        frame = findWindowOf(thread, [](HWND w) { return GetDlgItem(w, IDC_WIZ_NEXT) != nullptr; });
        return frame != nullptr;
    });
    return frame;
}

// A message box of the wizard: titled "Sendalo Installer", owned by the frame.
HWND waitForBox(DWORD thread, HWND frame)
{
    HWND box = nullptr;
    waitFor([&] {
        box = findWindowOf(thread, [frame](HWND w) {
            return GetWindow(w, GW_OWNER) == frame && textOf(w) == L"Sendalo Installer" &&
                   GetDlgItem(w, IDC_WIZ_NEXT) == nullptr;
        });
        return box != nullptr;
    });
    return box;
}

// The text of a message box (its static has the id 0xFFFF).
std::wstring boxText(HWND box)
{
    return textOf(GetDlgItem(box, 0xFFFF));
}

// Answers a message box and waits until it is gone.
void answer(HWND box, int button)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    waitFor([box] { return !IsWindow(box); });
}

// The page shown now: the frame's child dialog whose id is the page's number.
HWND page(HWND frame, int number)
{
    HWND found = GetDlgItem(frame, number);
    return found && IsWindowVisible(found) ? found : nullptr;
}

bool waitForPage(HWND frame, int number)
{
    return waitFor([&] { return page(frame, number) != nullptr; });
}

// A button press as the frame receives it; posted, since a press may open a box.
void press(HWND frame, int id)
{
    PostMessageW(frame, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(frame, id)));
}

// Next or Back, and the page it leads to.
bool go(HWND frame, int button, int expectedPage)
{
    press(frame, button);
    return waitForPage(frame, expectedPage);
}

// Clicks a radio button or check box of a page, as the mouse would.
void click(HWND dialog, int id)
{
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// The window that has the keyboard focus on the wizard's thread.
HWND focusOf(DWORD thread)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

bool enabled(HWND frame, int id)
{
    return IsWindowEnabled(GetDlgItem(frame, id)) != FALSE;
}

std::wstring nextText(HWND frame)
{
    return textOf(GetDlgItem(frame, IDC_WIZ_NEXT));
}

void shot(HWND frame, const wchar_t* name)
{
    UpdateWindow(frame);
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(100);
    sendalo::win::screenshotIfWanted(frame, name);
}

// Closes what is still open, so a failed step cannot hang the test.
void closeEverything(DWORD thread)
{
    for (int round = 0; round < 5; ++round) {
        EnumThreadWindows(
            thread,
            [](HWND window, LPARAM) -> BOOL {
                if (className(window) == L"#32770") {
                    if (GetDlgItem(window, IDC_WIZ_NEXT))
                        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_WIZ_CANCEL, BN_CLICKED), 0);
                    else
                        PostMessageW(window, WM_COMMAND, IDYES, 0);
                }
                return TRUE;
            },
            0);
        Sleep(200);
    }
}

// The installation's stand-in: records the state it was given and runs a script against the
// reporter.
struct ScriptedInstall {
    std::function<InstallResult(InstallReporter&)> script = [](InstallReporter&) {
        return InstallResult::finished;
    };
    std::vector<InstallerState> runs;
    std::mutex lock;

    InstallResult operator()(const InstallerState& state, InstallReporter& reporter)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            runs.push_back(state);
        }
        return script(reporter);
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return runs.size();
    }
};

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        root_ = std::wstring(temp) + L"sendalo-wizard-" + std::to_wstring(GetCurrentProcessId());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        state_.applicationName = kApplication;
        state_.folder = root_ + L"\\Programs\\" + kApplication;
        tables_.setLanguage(sendalo::win::kDefaultLanguage);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Runs the wizard on this thread while `drive` works it from another; true when the
    // wizard ended after a finished installation.
    bool run(const std::function<void(HWND frame, DWORD uiThread)>& drive)
    {
        const DWORD uiThread = GetCurrentThreadId();
        std::thread driver([&] {
            HWND frame = waitForFrame(uiThread);
            if (!frame) {
                ADD_FAILURE() << "the wizard never showed";
                return;
            }
            drive(frame, uiThread);
            if (!waitFor([frame] { return !IsWindow(frame); })) {
                ADD_FAILURE() << "the wizard is still open after the driver's last step";
                closeEverything(uiThread);
            }
        });
        WizardHooks hooks;
        hooks.install = [this](const InstallerState& state, InstallReporter& reporter) {
            return install_(state, reporter);
        };
        hooks.openLink = [this](const std::wstring& link) { links_.push_back(link); };
        const bool result = runWizard(GetModuleHandleW(nullptr), tables_, state_, hooks);
        driver.join();
        return result;
    }

    // From the welcome page to the ready page with the agreement accepted.
    static void toReady(HWND frame)
    {
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_LICENCE));
        click(page(frame, IDD_PAGE_LICENCE), IDC_LIC_ACCEPT);
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_FOLDER));
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_OPTIONS));
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_READY));
    }

    std::wstring root_;
    InstallerState state_;
    LanguageTables tables_{GetModuleHandleW(nullptr)};
    ScriptedInstall install_;
    std::vector<std::wstring> links_;
};

TEST(WizardRules, PageOrderForwardAndBack)
{
    struct Case {
        int page;
        int next;
        int nextAfterFailure;
        int back;
    } cases[] = {
        {IDD_PAGE_WELCOME, IDD_PAGE_LICENCE, IDD_PAGE_LICENCE, 0},
        {IDD_PAGE_LICENCE, IDD_PAGE_FOLDER, IDD_PAGE_FOLDER, IDD_PAGE_WELCOME},
        {IDD_PAGE_FOLDER, IDD_PAGE_OPTIONS, IDD_PAGE_OPTIONS, IDD_PAGE_LICENCE},
        {IDD_PAGE_OPTIONS, IDD_PAGE_READY, IDD_PAGE_READY, IDD_PAGE_FOLDER},
        {IDD_PAGE_READY, IDD_PAGE_COPYING, IDD_PAGE_COPYING, IDD_PAGE_OPTIONS},
        {IDD_PAGE_COPYING, IDD_PAGE_COMPLETED, IDD_PAGE_FAILED, IDD_PAGE_FOLDER},
        {IDD_PAGE_COMPLETED, 0, 0, IDD_PAGE_FOLDER},
        {IDD_PAGE_FAILED, 0, 0, IDD_PAGE_FOLDER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pageAfter(c.page, true), c.next) << c.page;
        EXPECT_EQ(pageAfter(c.page, false), c.nextAfterFailure) << c.page;
        EXPECT_EQ(pageBefore(c.page), c.back) << c.page;
    }
}

TEST(WizardRules, BrowsedFolderLengthAndDepth)
{
    // A folder of `levels` components below C: ("C:\d\d..."), each `width` characters.
    const auto nested = [](int levels, std::size_t width) {
        std::wstring folder = L"C:";
        for (int i = 0; i < levels; ++i)
            folder += L"\\" + std::wstring(width, L'd');
        return folder;
    };
    struct Case {
        std::wstring chosen;
        std::wstring candidate;
        UINT refusal;
    } cases[] = {
        {L"D:\\Tools", L"D:\\Tools\\Acme Upload", 0},
        {L"D:\\", L"D:\\Acme Upload", 0},
        // 22 backslashes in all are allowed, 23 (a folder nested 23 levels deep) are not.
        {nested(21, 1), nested(21, 1) + L"\\Acme Upload", 0},
        {nested(22, 1), nested(22, 1) + L"\\Acme Upload", IDS_WIZ_PATH_TOO_DEEP},
        // 255 characters are allowed, 256 are not (length wins over depth).
        {nested(1, 240), nested(1, 240) + L"\\Acme Upload", 0},
        {nested(1, 241), nested(1, 241) + L"\\Acme Upload", IDS_WIZ_PATH_TOO_LONG},
        {nested(40, 10), nested(40, 10) + L"\\Acme Upload", IDS_WIZ_PATH_TOO_LONG},
    };
    ASSERT_EQ(cases[4].candidate.size(), 255u);
    for (const Case& c : cases) {
        const BrowsedFolder result = browsedFolderCandidate(c.chosen, kApplication);
        EXPECT_EQ(result.candidate, c.candidate);
        EXPECT_EQ(result.refusal, c.refusal) << result.candidate.size();
    }
}

TEST(WizardRules, ThousandsAndDrive)
{
    struct Case {
        unsigned long long value;
        const wchar_t* separator;
        std::wstring text;
    } cases[] = {
        {0, L",", L"0"},
        {999, L",", L"999"},
        {1000, L",", L"1,000"},
        {1024, L".", L"1.024"},
        {123456789, L"\u00a0", L"123\u00a0456\u00a0789"},
        {18446744073709551615ull, L",", L"18,446,744,073,709,551,615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withThousands(c.value, c.separator), c.text);
    EXPECT_EQ(driveOf(L"C:\\Program Files\\Quillmoth"), L"C");
    EXPECT_EQ(driveOf(L"\\\\server\\share\\x"), L"\\\\server\\share\\x");
}

// Every page in turn with its buttons, the agreement kept across Back, the folder set in the
// page, the options stored, the copying page's reports, and Finish. Leaves a picture of each.
TEST_F(WizardTest, NextThroughEveryPageInstallsWithTheChosenSettings)
{
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> copying{false};
    install_.script = [&](InstallReporter& reporter) {
        reporter.progressCaption(25);
        reporter.progress(40);
        copying = true;
        WaitForSingleObject(release, 30000);
        reporter.progressCaption(26);
        reporter.progress(100);
        return InstallResult::finished;
    };
    const std::wstring chosen = root_ + L"\\Chosen\\Acme Upload";
    const bool installed = run([&](HWND frame, DWORD thread) {
        // Welcome: the text names the version and the upload; no Back.
        ASSERT_TRUE(waitForPage(frame, IDD_PAGE_WELCOME));
        HWND welcome = page(frame, IDD_PAGE_WELCOME);
        EXPECT_EQ(textOf(GetDlgItem(welcome, IDC_PAGE_TEXT)),
                  L"Welcome to the Sendalo Installer. This program will install Uploader "
                  L"v5.1.2.55 (Acme Upload) on your computer.");
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(frame, IDD_WIZARD_CAPTION)));
        EXPECT_FALSE(enabled(frame, IDC_WIZ_BACK));
        EXPECT_TRUE(enabled(frame, IDC_WIZ_NEXT));
        shot(frame, L"installer_welcome");

        // Licence: the RTF's text, declined at first, so no Next.
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_LICENCE));
        HWND licence = page(frame, IDD_PAGE_LICENCE);
        const std::wstring agreement = textOf(GetDlgItem(licence, IDC_LIC_TEXT));
        EXPECT_NE(agreement.find(L"Sendalo Uploader Licence Agreement"), std::wstring::npos);
        EXPECT_EQ(agreement.find(L"\\rtf"), std::wstring::npos);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(frame, IDD_WIZARD_CAPTION)));
        EXPECT_EQ(textOf(GetDlgItem(GetDlgItem(frame, IDD_WIZARD_CAPTION), IDC_CAP_TITLE)),
                  L"License agreement");
        EXPECT_TRUE(enabled(frame, IDC_WIZ_BACK));
        EXPECT_FALSE(enabled(frame, IDC_WIZ_NEXT));
        click(licence, IDC_LIC_ACCEPT);
        EXPECT_TRUE(enabled(frame, IDC_WIZ_NEXT));
        click(licence, IDC_LIC_DECLINE);
        EXPECT_FALSE(enabled(frame, IDC_WIZ_NEXT));
        click(licence, IDC_LIC_ACCEPT);
        shot(frame, L"installer_licence");
        // Back and forward again: still accepted.
        ASSERT_TRUE(go(frame, IDC_WIZ_BACK, IDD_PAGE_WELCOME));
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_LICENCE));
        EXPECT_EQ(IsDlgButtonChecked(page(frame, IDD_PAGE_LICENCE), IDC_LIC_ACCEPT),
                  static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(enabled(frame, IDC_WIZ_NEXT));

        // Folder: the state's folder; a drive without space keeps Next disabled.
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_FOLDER));
        HWND folder = page(frame, IDD_PAGE_FOLDER);
        EXPECT_EQ(textOf(GetDlgItem(folder, IDC_FOLDER_EDIT)), root_ + L"\\Programs\\Acme Upload");
        EXPECT_EQ(focusOf(thread), GetDlgItem(folder, IDC_FOLDER_EDIT));
        SetDlgItemTextW(folder, IDC_FOLDER_EDIT, L"Q:\\Nowhere\\Acme Upload");
        EXPECT_EQ(textOf(GetDlgItem(folder, IDC_FOLDER_AVAILABLE)), L"Space available on Q:");
        EXPECT_EQ(textOf(GetDlgItem(folder, IDC_FOLDER_AVAILABLE_K)), L"0 K");
        EXPECT_FALSE(enabled(frame, IDC_WIZ_NEXT));
        SetDlgItemTextW(folder, IDC_FOLDER_EDIT, chosen.c_str());
        EXPECT_EQ(textOf(GetDlgItem(folder, IDC_FOLDER_REQUIRED)),
                  L"Space required on " + driveOf(chosen) + L":");
        EXPECT_EQ(textOf(GetDlgItem(folder, IDC_FOLDER_REQUIRED_K)).back(), L'K');
        EXPECT_TRUE(enabled(frame, IDC_WIZ_NEXT));
        shot(frame, L"installer_folder");

        // Options: defaults shown, every click stored.
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_OPTIONS));
        HWND options = page(frame, IDD_PAGE_OPTIONS);
        EXPECT_EQ(IsDlgButtonChecked(options, IDC_OPT_SHELL), static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(IsDlgButtonChecked(options, IDC_OPT_CURRENT_USER),
                  static_cast<UINT>(BST_CHECKED));
        click(options, IDC_OPT_SHELL);
        click(options, IDC_OPT_ALL_USERS);
        shot(frame, L"installer_options");

        // Ready: Next says Install; Back puts Next back.
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_READY));
        EXPECT_EQ(nextText(frame), L"&Install");
        shot(frame, L"installer_ready");
        ASSERT_TRUE(go(frame, IDC_WIZ_BACK, IDD_PAGE_OPTIONS));
        EXPECT_EQ(nextText(frame), L"&Next");
        EXPECT_EQ(IsDlgButtonChecked(page(frame, IDD_PAGE_OPTIONS), IDC_OPT_SHELL),
                  static_cast<UINT>(BST_UNCHECKED));
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_READY));

        // Copying: buttons disabled, closing ignored, the thread's caption and progress shown.
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_COPYING));
        ASSERT_TRUE(waitFor([&] { return copying.load(); }));
        HWND progress = page(frame, IDD_PAGE_COPYING);
        EXPECT_TRUE(waitFor([&] {
            return SendDlgItemMessageW(progress, IDC_COPY_PROGRESS, PBM_GETPOS, 0, 0) == 40;
        }));
        EXPECT_EQ(textOf(GetDlgItem(progress, IDC_COPY_CAPTION)), L"Copying Acme Upload.exe");
        EXPECT_FALSE(enabled(frame, IDC_WIZ_BACK));
        EXPECT_FALSE(enabled(frame, IDC_WIZ_NEXT));
        EXPECT_FALSE(enabled(frame, IDC_WIZ_CANCEL));
        EXPECT_TRUE(IsWindowEnabled(focusOf(thread)));
        EXPECT_EQ(textOf(GetDlgItem(GetDlgItem(frame, IDD_WIZARD_CAPTION), IDC_CAP_TITLE)),
                  L"Acme Upload v5.1.2.55");
        SendMessageW(frame, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(frame));
        shot(frame, L"installer_copying");
        SetEvent(release);

        // Completed: Finish only.
        ASSERT_TRUE(waitForPage(frame, IDD_PAGE_COMPLETED));
        EXPECT_EQ(nextText(frame), L"&Finish");
        EXPECT_TRUE(enabled(frame, IDC_WIZ_NEXT));
        EXPECT_FALSE(enabled(frame, IDC_WIZ_BACK));
        EXPECT_FALSE(enabled(frame, IDC_WIZ_CANCEL));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(frame, IDD_WIZARD_CAPTION)));
        shot(frame, L"installer_completed");
        press(frame, IDC_WIZ_NEXT);
    });
    CloseHandle(release);
    EXPECT_TRUE(installed);
    ASSERT_EQ(install_.count(), 1u);
    const InstallerState& used = install_.runs[0];
    EXPECT_EQ(used.folder, chosen + L"\\");
    EXPECT_EQ(used.programPath(), chosen + L"\\Acme Upload.exe");
    EXPECT_TRUE(used.agreementAccepted);
    EXPECT_TRUE(used.desktopShortcut);
    EXPECT_TRUE(used.programGroup);
    EXPECT_FALSE(used.shellContextMenu);
    EXPECT_TRUE(used.allUsers);
}

// Cancel and closing ask string 23; No stays, Yes quits without installing.
TEST_F(WizardTest, CancelAsksBeforeQuitting)
{
    const bool installed = run([&](HWND frame, DWORD thread) {
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_LICENCE));
        press(frame, IDC_WIZ_CANCEL);
        HWND box = waitForBox(thread, frame);
        ASSERT_TRUE(box);
        EXPECT_EQ(boxText(box), L"Are you sure you want to cancel Sendalo installation?");
        answer(box, IDNO);
        EXPECT_TRUE(page(frame, IDD_PAGE_LICENCE));
        PostMessageW(frame, WM_CLOSE, 0, 0);
        box = waitForBox(thread, frame);
        ASSERT_TRUE(box);
        answer(box, IDYES);
    });
    EXPECT_FALSE(installed);
    EXPECT_EQ(install_.count(), 0u);
}

// A failed installation ends on the failed page (the copy failure with its box); Back
// returns to the folder page and a second run can finish.
TEST_F(WizardTest, FailedInstallationShowsFailedPageAndBackRetries)
{
    install_.script = [](InstallReporter&) { return InstallResult::copyFailed; };
    const bool installed = run([&](HWND frame, DWORD thread) {
        toReady(frame);
        press(frame, IDC_WIZ_NEXT);
        HWND box = waitForBox(thread, frame);
        ASSERT_TRUE(box);
        EXPECT_EQ(boxText(box), L"Cannot copy the files.");
        answer(box, IDOK);
        ASSERT_TRUE(waitForPage(frame, IDD_PAGE_FAILED));
        EXPECT_EQ(textOf(GetDlgItem(page(frame, IDD_PAGE_FAILED), IDC_PAGE_BOLD)),
                  L"Installation not complete");
        EXPECT_EQ(nextText(frame), L"&Finish");
        EXPECT_FALSE(enabled(frame, IDC_WIZ_NEXT));
        EXPECT_TRUE(enabled(frame, IDC_WIZ_BACK));
        EXPECT_TRUE(enabled(frame, IDC_WIZ_CANCEL));
        shot(frame, L"installer_failed");

        ASSERT_TRUE(go(frame, IDC_WIZ_BACK, IDD_PAGE_FOLDER));
        EXPECT_EQ(nextText(frame), L"&Next");
        EXPECT_TRUE(enabled(frame, IDC_WIZ_NEXT));
        install_.script = [](InstallReporter&) { return InstallResult::finished; };
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_OPTIONS));
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_READY));
        press(frame, IDC_WIZ_NEXT);
        ASSERT_TRUE(waitForPage(frame, IDD_PAGE_COMPLETED));
        press(frame, IDC_WIZ_NEXT);
    });
    EXPECT_TRUE(installed);
    EXPECT_EQ(install_.count(), 2u);
}

// The thread's reports: each failure with its box (or none), the shortcut and settings
// questions answered by the user and handed back to the thread.
TEST_F(WizardTest, ReportsAndQuestionsOfTheInstallation)
{
    struct Case {
        const char* name;
        std::function<InstallResult(InstallReporter&)> script;
        std::vector<std::pair<std::wstring, int>> boxes; // text, answer
        int lastPage;
    };
    std::vector<bool> answers;
    std::mutex answersLock;
    const auto record = [&](bool a) {
        std::lock_guard<std::mutex> hold(answersLock);
        answers.push_back(a);
    };
    // The thread asks after a failed shortcut (string 20 or 21) and goes on only on Yes.
    const auto shortcutFailure = [&](int message) {
        return [&, message](InstallReporter& r) {
            const bool go = r.continueAfterShortcutFailure(message);
            record(go);
            return go ? InstallResult::finished : InstallResult::shortcutDeclined;
        };
    };
    const auto oldSettings = [&](InstallReporter& r) {
        record(r.keepOldSettings());
        return InstallResult::finished;
    };
    const std::wstring desktop = L"Cannot create the desktop icon.\nPlease make sure you have "
                                 L"sufficient permissions.\nWould you like to continue?";
    const std::wstring group = L"Cannot create the program group.\nPlease make sure you have "
                               L"sufficient permissions.\nWould you like to continue?";
    std::vector<Case> cases = {
        {"payload failed: no box", [](InstallReporter&) { return InstallResult::failed; }, {},
         IDD_PAGE_FAILED},
        {"folder failed", [](InstallReporter&) { return InstallResult::folderFailed; },
         {{L"Cannot create the folder.", IDOK}}, IDD_PAGE_FAILED},
        {"desktop shortcut: Yes goes on", shortcutFailure(20), {{desktop, IDYES}},
         IDD_PAGE_COMPLETED},
        {"program group: No stops", shortcutFailure(21), {{group, IDNO}}, IDD_PAGE_FAILED},
        {"old settings: No", oldSettings, {{L"Keep the previous settings?", IDNO}},
         IDD_PAGE_COMPLETED},
        {"old settings: Yes", oldSettings, {{L"Keep the previous settings?", IDYES}},
         IDD_PAGE_COMPLETED},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        install_.script = c.script;
        state_.agreementAccepted = false;
        const bool installed = run([&](HWND frame, DWORD thread) {
            toReady(frame);
            press(frame, IDC_WIZ_NEXT);
            for (const auto& [text, button] : c.boxes) {
                HWND box = waitForBox(thread, frame);
                ASSERT_TRUE(box);
                EXPECT_EQ(boxText(box), text);
                answer(box, button);
            }
            ASSERT_TRUE(waitForPage(frame, c.lastPage));
            if (c.lastPage == IDD_PAGE_COMPLETED) {
                // Closing the completed page quits without a question.
                PostMessageW(frame, WM_CLOSE, 0, 0);
            } else {
                press(frame, IDC_WIZ_CANCEL);
                HWND box = waitForBox(thread, frame);
                ASSERT_TRUE(box);
                answer(box, IDYES);
            }
        });
        std::vector<bool> expected;
        for (const auto& box : c.boxes)
            if (box.second == IDYES || box.second == IDNO)
                expected.push_back(box.second == IDYES);
        EXPECT_EQ(answers, expected);
        EXPECT_EQ(installed, c.lastPage == IDD_PAGE_COMPLETED);
    }
}

// A program already at the program path: Cancel returns to the folder page with the file
// left alone and nothing installed; OK deletes it and installs.
TEST_F(WizardTest, ExistingProgramAsksBeforeOverwriting)
{
    const std::wstring folder = state_.folder;
    std::filesystem::create_directories(folder);
    const std::wstring program = folder + L"\\Acme Upload.exe";
    const auto writeProgram = [&] {
        HANDLE file = CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    };
    writeProgram();
    std::atomic<bool> presentDuringInstall{true};
    install_.script = [&](InstallReporter&) {
        presentDuringInstall = GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES;
        return InstallResult::finished;
    };
    const bool installed = run([&](HWND frame, DWORD thread) {
        toReady(frame);
        press(frame, IDC_WIZ_NEXT);
        HWND box = waitForBox(thread, frame);
        ASSERT_TRUE(box);
        EXPECT_EQ(boxText(box), L"The uploader is already installed. Do you want to replace it?");
        answer(box, IDCANCEL);
        ASSERT_TRUE(waitForPage(frame, IDD_PAGE_FOLDER));
        EXPECT_TRUE(enabled(frame, IDC_WIZ_CANCEL));
        EXPECT_TRUE(enabled(frame, IDC_WIZ_BACK));
        EXPECT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(install_.count(), 0u);

        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_OPTIONS));
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_READY));
        press(frame, IDC_WIZ_NEXT);
        box = waitForBox(thread, frame);
        ASSERT_TRUE(box);
        answer(box, IDOK);
        ASSERT_TRUE(waitForPage(frame, IDD_PAGE_COMPLETED));
        press(frame, IDC_WIZ_NEXT);
    });
    EXPECT_TRUE(installed);
    EXPECT_EQ(install_.count(), 1u);
    EXPECT_FALSE(presentDuringInstall.load());
}

// A link of the licence opens on the left button's release (and not on its press); the About
// box shows the version and opens its links.
TEST_F(WizardTest, LinksOfTheLicenceAndAbout)
{
    run([&](HWND frame, DWORD thread) {
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_LICENCE));
        HWND licence = page(frame, IDD_PAGE_LICENCE);
        HWND text = GetDlgItem(licence, IDC_LIC_TEXT);
        EXPECT_TRUE(SendMessageW(text, EM_GETAUTOURLDETECT, 0, 0));
        FINDTEXTEXW find{};
        find.chrg = {0, -1};
        find.lpstrText = L"http://www.quillmoth.com/";
        ASSERT_GE(SendMessageW(text, EM_FINDTEXTEXW, FR_DOWN, reinterpret_cast<LPARAM>(&find)), 0);
        for (UINT mouse : {static_cast<UINT>(WM_LBUTTONDOWN), static_cast<UINT>(WM_LBUTTONUP)}) {
            ENLINK link{};
            link.nmhdr.hwndFrom = text;
            link.nmhdr.idFrom = IDC_LIC_TEXT;
            link.nmhdr.code = EN_LINK;
            link.msg = mouse;
            link.chrg = find.chrgText;
            SendMessageW(licence, WM_NOTIFY, IDC_LIC_TEXT, reinterpret_cast<LPARAM>(&link));
        }

        // F1 (the wizard's keys) opens About from wherever the focus is.
        HWND focused = focusOf(thread);
        ASSERT_TRUE(focused);
        PostMessageW(focused, WM_KEYDOWN, VK_F1, 0);
        HWND about = nullptr;
        ASSERT_TRUE(waitFor([&] {
            about = findWindowOf(thread, [](HWND w) { return GetDlgItem(w, IDC_ABOUT_VERSION) != nullptr; });
            return about != nullptr;
        }));
        EXPECT_EQ(textOf(about), L"About Sendalo Installer");
        EXPECT_EQ(textOf(GetDlgItem(about, IDC_ABOUT_VERSION)), L"Version 5.1.2.55");
        shot(about, L"installer_about");
        SendMessageW(about, WM_COMMAND, MAKEWPARAM(IDC_ABOUT_SUPPORT, STN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(about, IDC_ABOUT_SUPPORT)));
        PostMessageW(about, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(waitFor([&] { return !IsWindow(about); }));
        press(frame, IDC_WIZ_CANCEL);
        HWND box = waitForBox(thread, frame);
        ASSERT_TRUE(box);
        answer(box, IDYES);
    });
    EXPECT_EQ(links_, (std::vector<std::wstring>{L"http://www.quillmoth.com/",
                                                  L"mailto:support@quillmoth.com"}));
}

// German: the pages and boxes speak the chosen language.
TEST_F(WizardTest, GermanTexts)
{
    tables_.setLanguage(sendalo::win::kGermanLanguage);
    run([&](HWND frame, DWORD thread) {
        ASSERT_TRUE(waitForPage(frame, IDD_PAGE_WELCOME));
        EXPECT_EQ(textOf(GetDlgItem(page(frame, IDD_PAGE_WELCOME), IDC_PAGE_TEXT)),
                  L"Willkommen beim Sendalo Installer. Dieses Programm installiert Uploader "
                  L"v5.1.2.55 (Acme Upload) auf Ihrem Computer.");
        shot(frame, L"installer_welcome_de");
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_LICENCE));
        EXPECT_EQ(textOf(GetDlgItem(GetDlgItem(frame, IDD_WIZARD_CAPTION), IDC_CAP_TITLE)),
                  L"Lizenzvereinbarung");
        click(page(frame, IDD_PAGE_LICENCE), IDC_LIC_ACCEPT);
        ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_FOLDER));
        EXPECT_EQ(textOf(GetDlgItem(page(frame, IDD_PAGE_FOLDER), IDC_FOLDER_AVAILABLE)),
                  L"Verf\u00fcgbarer Speicherplatz auf " + driveOf(state_.folder) + L":");
        shot(frame, L"installer_folder_de");
        press(frame, IDC_WIZ_CANCEL);
        HWND box = waitForBox(thread, frame);
        ASSERT_TRUE(box);
        EXPECT_EQ(boxText(box), L"M\u00f6chten Sie die Sendalo-Installation wirklich abbrechen?");
        answer(box, IDYES);
    });
}

} // namespace
