// The installer program started without arguments, as a user double-clicks it: a copy of the
// real sendalo-installer is filled by installer-patch, started, and its windows are driven
// from this process. A damaged payload is refused with a box before any wizard; a sound one
// installs the Uploader through the wizard in the language its settings name.
#include "wizard_ids.h"
#include "win/common/tests/child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path installerExe = INSTALLER_EXE;
const fs::path patchExe = PATCH_EXE;

// WM_GETTEXT rather than GetWindowText, which gives only the stored caption of another
// process's window (not an edit field's text).
std::wstring textOf(HWND window)
{
    wchar_t buffer[2048] = {};
    SendMessageW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

bool waitFor(const std::function<bool()>& ready)
{
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (ready())
            return true;
        Sleep(10);
    }
    return false;
}

// A visible dialog of process `pid` for which `wanted` holds.
HWND findDialog(DWORD pid, const std::function<bool(HWND)>& wanted)
{
    struct Search {
        DWORD pid;
        const std::function<bool(HWND)>* wanted;
        HWND found;
    } search{pid, &wanted, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (owner == s->pid && IsWindowVisible(window) && std::wstring(name) == L"#32770" &&
                (*s->wanted)(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitForDialog(DWORD pid, const std::function<bool(HWND)>& wanted)
{
    HWND found = nullptr;
    waitFor([&] { return (found = findDialog(pid, wanted)) != nullptr; });
    return found;
}

bool isFrame(HWND window)
{
    return GetDlgItem(window, IDC_WIZ_NEXT) != nullptr;
}

HWND page(HWND frame, int number)
{
    HWND found = GetDlgItem(frame, number);
    return found && IsWindowVisible(found) ? found : nullptr;
}

bool go(HWND frame, int button, int expectedPage)
{
    PostMessageW(frame, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(frame, button)));
    return waitFor([&] { return page(frame, expectedPage) != nullptr; });
}

// The installer started in the background; ended if it is still running when the test ends.
class Started {
public:
    explicit Started(const fs::path& program)
    {
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        started_ = CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr,
                                  FALSE, 0, nullptr, nullptr, &startup, &process_) != FALSE;
    }
    ~Started()
    {
        if (!started_)
            return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    bool started() const { return started_; }
    DWORD pid() const { return process_.dwProcessId; }
    // The exit code, or STILL_ACTIVE when it does not end.
    DWORD exitCode() const
    {
        WaitForSingleObject(process_.hProcess, 60000);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

class WizardProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("wizard-" + std::to_string(GetCurrentProcessId()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A copy of the installer filled with these settings entries.
    fs::path patched(const std::string& entries)
    {
        std::ofstream(folder_ / "settings.plist", std::ios::binary)
            << "<plist><dict>" << entries << "</dict></plist>";
        const fs::path copy = folder_ / "setup.exe";
        const std::wstring commandLine = L"\"" + patchExe.wstring() + L"\" \"" +
                                         installerExe.wstring() + L"\" \"" + copy.wstring() +
                                         L"\" --settings \"" +
                                         (folder_ / "settings.plist").wstring() + L"\"";
        const auto run = sendalo::win::testing::runChild(patchExe.wstring(), commandLine);
        EXPECT_TRUE(run.started && run.exitCode == 0) << run.output;
        return copy;
    }

    fs::path folder_;
};

std::string entry(const std::string& key, const std::string& value)
{
    return "<key>" + key + "</key><string>" + value + "</string>";
}

TEST_F(WizardProgram, DamagedPayloadIsRefusedWithItsReasonBeforeAnyWizard)
{
    const fs::path setup = patched(entry("Application Name", "Wizard Acme") +
                                   entry("Admin Password", "not hex at all"));
    Started installer(setup);
    ASSERT_TRUE(installer.started());
    HWND box = waitForDialog(installer.pid(), [](HWND w) { return !isFrame(w); });
    ASSERT_TRUE(box);
    EXPECT_EQ(textOf(box), L"Sendalo Installer");
    EXPECT_NE(textOf(GetDlgItem(box, 0xFFFF)).find(L"Admin Password"), std::wstring::npos)
        << textOf(GetDlgItem(box, 0xFFFF));
    EXPECT_EQ(findDialog(installer.pid(), isFrame), nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(installer.exitCode(), 2u);
}

// Interface Language 2 (German) speaks German from the first page; the program lands in the
// folder typed on the folder page.
TEST_F(WizardProgram, InstallsThroughTheWizardIntoTheChosenFolder)
{
    const std::wstring name = L"Wizard Acme";
    const fs::path setup = patched(entry("Application Name", "Wizard Acme") +
                                   entry("Interface Language", "2"));
    const fs::path chosen = folder_ / "Chosen" / "Wizard Acme";
    Started installer(setup);
    ASSERT_TRUE(installer.started());
    HWND frame = waitForDialog(installer.pid(), isFrame);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(waitFor([&] { return page(frame, IDD_PAGE_WELCOME) != nullptr; }));
    EXPECT_EQ(textOf(GetDlgItem(page(frame, IDD_PAGE_WELCOME), IDC_PAGE_TEXT)),
              L"Willkommen beim Sendalo Installer. Dieses Programm installiert Uploader "
              L"v5.1.2.55 (Wizard Acme) auf Ihrem Computer.");

    ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_LICENCE));
    SendMessageW(GetDlgItem(page(frame, IDD_PAGE_LICENCE), IDC_LIC_ACCEPT), BM_CLICK, 0, 0);
    ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_FOLDER));
    HWND folderPage = page(frame, IDD_PAGE_FOLDER);
    // The default lies below the programs folder of the maker.
    EXPECT_NE(textOf(GetDlgItem(folderPage, IDC_FOLDER_EDIT)).find(L"\\Quillmoth\\Sendalo\\Wizard Acme"),
              std::wstring::npos);
    SendMessageW(GetDlgItem(folderPage, IDC_FOLDER_EDIT), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(chosen.wstring().c_str()));
    ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_OPTIONS));
    // No shortcuts and no context menu: only the program, its keys and its uninstall entry.
    HWND options = page(frame, IDD_PAGE_OPTIONS);
    for (int id : {IDC_OPT_DESKTOP, IDC_OPT_GROUP, IDC_OPT_SHELL})
        SendMessageW(GetDlgItem(options, id), BM_CLICK, 0, 0);
    ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_READY));
    ASSERT_TRUE(go(frame, IDC_WIZ_NEXT, IDD_PAGE_COMPLETED))
        << "failed page shown: " << (page(frame, IDD_PAGE_FAILED) != nullptr);
    EXPECT_TRUE(fs::exists(chosen / "Wizard Acme.exe"));
    PostMessageW(frame, WM_COMMAND, MAKEWPARAM(IDC_WIZ_NEXT, BN_CLICKED), 0);
    EXPECT_EQ(installer.exitCode(), 0u);

    // What the installation registered for this name goes again.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Quillmoth\\Sendalo\\" + name).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"SOFTWARE\\Quillmoth\\Sendalo\\" + name).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER,
                   (L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmoth Sendalo (" +
                    name + L" v5.1.2.55)")
                       .c_str());
}

} // namespace
