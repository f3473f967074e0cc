// The name panel and the proxy login panel: what a window is shown, what OK and
// Stop/Cancel leave in the panel, and the answer without a window.
#include "create_file_panel_controller.h"
#include "proxy_login_window_controller.h"
#include "sheet_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A window whose user acts on the panel it is shown; records what it was shown.
class PanelWindow : public SheetWindow {
public:
    std::function<int(CreateFilePanelController&)> onNamePanel;
    std::function<int(ProxyLoginWindowController&)> onProxyPanel;
    std::string shownName, shownTitle, shownLogin, shownPassword;

    int runAlertSheet(CustomAlertController&) override { return -2; }
    int runCreateFilePanelSheet(CreateFilePanelController& panel) override
    {
        shownName = panel.fileName();
        shownTitle = panel.titleText();
        return onNamePanel(panel);
    }
    int runProxyLoginSheet(ProxyLoginWindowController& panel) override
    {
        shownLogin = panel.proxyLogin();
        shownPassword = panel.proxyPassword();
        return onProxyPanel(panel);
    }
};

} // namespace

TEST(CreateFilePanelTest, OkKeepsTheRememberedExtension)
{
    struct Case {
        std::string proposed, entered, expected;
    };
    const std::vector<Case> cases = {
        {"Archive.zip", "Archive", "Archive.zip"},
        {"Archive.zip", "Archive.zip", "Archive.zip"},
        {"Comments.csv", "report.txt", "report.txt.csv"},
        {"Archive.sit", "Photos.2024.sit", "Photos.2024.sit"},
        {"Archive.zip", "My.Files", "My.Files.zip"},
        // Nothing remembered, nothing appended.
        {"Comments", "notes.txt", "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed + " <- " + c.entered);
        CreateFilePanelController panel;
        panel.setFileName(c.proposed);
        panel.setTitleText("Enter archive file name:");
        PanelWindow window;
        window.onNamePanel = [&](CreateFilePanelController& p) { return p.ok(c.entered); };
        EXPECT_EQ(panel.showCreateFilePanelForWindow(&window), 1);
        EXPECT_EQ(window.shownName, c.proposed);
        EXPECT_EQ(window.shownTitle, "Enter archive file name:");
        EXPECT_EQ(panel.fileName(), c.expected);
    }
}

TEST(CreateFilePanelTest, OkIsEnabledOnlyWithAName)
{
    EXPECT_FALSE(CreateFilePanelController::isOKEnabled(""));
    EXPECT_TRUE(CreateFilePanelController::isOKEnabled("a"));

    // A window that presses OK on an empty field anyway: the panel stays open, the
    // proposed name stands, and the panel is not taken as confirmed.
    CreateFilePanelController panel;
    panel.setFileName("Comments.xml");
    int okAnswer = 0;
    PanelWindow window;
    window.onNamePanel = [&](CreateFilePanelController& p) { return okAnswer = p.ok(""); };
    EXPECT_EQ(panel.showCreateFilePanelForWindow(&window), 0);
    EXPECT_EQ(okAnswer, CreateFilePanelController::kStillOpen);
    EXPECT_EQ(panel.fileName(), "Comments.xml");
}

// A typed name must stay a file in the destination folder: the panel refuses the others
// with the reason and asks again, keeping the proposed name.
TEST(CreateFilePanelTest, RefusesNamesThatLeaveTheFolder)
{
    struct Case {
        std::string entered;
        const char* reason; // part of the message
    };
    const std::vector<Case> cases = {
        {"../Archive", "\"/\""},
        {"sub/Archive", "\"/\""},
        {"/etc/passwd", "\"/\""},
        {"..\\Archive", "\"\\\""},
        {".", "not a file name"},
        {"..", "not a file name"},
        {"", "empty"},
        {"Arch\rive", "control"},
        {"Arch\nSTOR x", "control"},
        {std::string("a\0b", 3), "control"},
        {"tab\there", "control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        EXPECT_NE(CreateFilePanelController::nameProblem(c.entered).find(c.reason),
                  std::string::npos)
            << CreateFilePanelController::nameProblem(c.entered);

        CreateFilePanelController panel;
        panel.setFileName("Archive.zip");
        std::vector<int> answers;
        PanelWindow window;
        // The user types the bad name, is told why, then takes a good one.
        window.onNamePanel = [&](CreateFilePanelController& p) {
            answers.push_back(p.ok(c.entered));
            EXPECT_EQ(p.fileName(), "Archive.zip");
            EXPECT_NE(p.refusal().find(c.reason), std::string::npos) << p.refusal();
            answers.push_back(p.ok("Backup"));
            return answers.back();
        };
        EXPECT_EQ(panel.showCreateFilePanelForWindow(&window), 1);
        EXPECT_EQ(answers, (std::vector<int>{CreateFilePanelController::kStillOpen, 1}));
        EXPECT_EQ(panel.fileName(), "Backup.zip");
        EXPECT_EQ(panel.refusal(), "");
    }

    // Dots, blanks and characters beyond ASCII inside a name are fine.
    for (const char* name : {"..hidden", "a..b", "My Files", "Gr\xC3\xBC\xC3\x9F", ".profile"})
        EXPECT_EQ(CreateFilePanelController::nameProblem(name), "") << name;
}

TEST(CreateFilePanelTest, StopAndNoWindowLeaveTheName)
{
    CreateFilePanelController panel;
    panel.setFileName("Archive.zip");
    PanelWindow window;
    window.onNamePanel = [](CreateFilePanelController& p) { return p.stop(); };
    EXPECT_EQ(panel.showCreateFilePanelForWindow(&window), 0);
    EXPECT_EQ(panel.fileName(), "Archive.zip");
    EXPECT_EQ(panel.showCreateFilePanelForWindow(nullptr), 0);
    EXPECT_EQ(panel.fileName(), "Archive.zip");

    // The remembered extension survives a Stop.
    window.onNamePanel = [](CreateFilePanelController& p) { return p.ok("Backup"); };
    EXPECT_EQ(panel.showCreateFilePanelForWindow(&window), 1);
    EXPECT_EQ(panel.fileName(), "Backup.zip");
}

TEST(ProxyLoginPanelTest, OkCopiesTheFields)
{
    ProxyLoginWindowController panel;
    panel.setProxyLogin("old");
    panel.setProxyPassword("old-secret");
    PanelWindow window;
    window.onProxyPanel = [](ProxyLoginWindowController& p) {
        return p.ok("alice", "s3cret", true);
    };
    EXPECT_EQ(panel.showProxyLoginPanelForWindow(&window), 1);
    EXPECT_EQ(window.shownLogin, "old");
    EXPECT_EQ(window.shownPassword, "old-secret");
    EXPECT_EQ(panel.proxyLogin(), "alice");
    EXPECT_EQ(panel.proxyPassword(), "s3cret");
    EXPECT_TRUE(panel.isSavePassword());
}

TEST(ProxyLoginPanelTest, CancelAndNoWindowChangeNothing)
{
    ProxyLoginWindowController panel;
    panel.setProxyLogin("bob");
    panel.setProxyPassword("pw");
    PanelWindow window;
    window.onProxyPanel = [](ProxyLoginWindowController& p) { return p.cancel(); };
    EXPECT_EQ(panel.showProxyLoginPanelForWindow(&window), 0);
    EXPECT_EQ(panel.showProxyLoginPanelForWindow(nullptr), 0);
    EXPECT_EQ(panel.proxyLogin(), "bob");
    EXPECT_EQ(panel.proxyPassword(), "pw");
    EXPECT_FALSE(panel.isSavePassword());
}
