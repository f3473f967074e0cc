// The Creator's preferences window logic over a settings record in a temporary
// preferences domain: when the notice is due, what OK stores, what Cancel leaves.
#include "creator_preferences_controller.h"

#include "custom_alert_controller.h"
#include "preference_keys.h"
#include "preferences.h"
#include "settings_test_support.h"
#include "sheet_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kDomain = "org.sendalo.tests.CreatorPreferences";

// Records each notice and answers it with its default button.
class RecordingWindow : public SheetWindow {
public:
    int runAlertSheet(CustomAlertController& alert) override
    {
        notices.push_back(alert);
        return alert.defaultButtonReturnCode();
    }
    std::vector<CustomAlertController> notices;
};

class CreatorPreferencesTest : public ::testing::Test {
protected:
    // The stored values the window starts from: show at start on, metallic off.
    void SetUp() override
    {
        XCreatorPreferences stored(kDomain);
        stored.setIsShowOnStartup(true);
        stored.setUseMetallicStyle(false);
        ASSERT_TRUE(stored.savePreferences());
    }
    // What a new run would read.
    static XCreatorPreferences reread() { return XCreatorPreferences(kDomain); }

    TempFolder config_;
    ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().string()};
};

TEST_F(CreatorPreferencesTest, BoxesTakeTheStoredValuesOnFirstLoad)
{
    XCreatorPreferences settings(kDomain);
    CreatorPreferencesController controller(settings);
    controller.windowDidLoad();
    EXPECT_TRUE(controller.showWindowOnStartupState());
    EXPECT_FALSE(controller.useMetallicState());
}

TEST_F(CreatorPreferencesTest, NoticeOnlyWhenTheStyleBoxLeavesTheStoredValue)
{
    XCreatorPreferences settings(kDomain);
    CreatorPreferencesController controller(settings);
    RecordingWindow window;
    controller.setWindow(&window);
    controller.windowDidLoad();

    // Away from the stored "off": the notice, with its texts.
    EXPECT_TRUE(controller.changeWindowStyle(true));
    ASSERT_EQ(window.notices.size(), 1u);
    const CustomAlertController& notice = window.notices.front();
    EXPECT_EQ(notice.messageText(),
              "Preference settings will take effect the next time Sendalo Creator is started.");
    EXPECT_EQ(notice.defaultText(), "OK");
    EXPECT_EQ(notice.alternateText(), "");
    EXPECT_EQ(notice.otherText(), "");
    EXPECT_EQ(notice.informationText(), "");

    // Back to the stored value: nothing.
    EXPECT_FALSE(controller.changeWindowStyle(false));
    EXPECT_EQ(window.notices.size(), 1u);
    // The notice changed nothing stored.
    EXPECT_FALSE(reread().getUseMetallicStyle());

    // Away again, then OK: the final state is stored.
    controller.changeWindowStyle(true);
    EXPECT_EQ(window.notices.size(), 2u);
    controller.setShowWindowOnStartupState(false);
    ASSERT_TRUE(controller.ok());
    XCreatorPreferences next = reread();
    EXPECT_TRUE(next.getUseMetallicStyle());
    EXPECT_FALSE(next.isShowOnStartup());
    EXPECT_EQ(next.preferencesItems().at(prefkey::kShowCreateWindowOnStartup), "0");
    EXPECT_EQ(next.preferencesItems().at(prefkey::kUseMetallicStyle), "1");
}

TEST_F(CreatorPreferencesTest, CancelStoresNothingAndKeepsTheBoxesAsLeft)
{
    XCreatorPreferences settings(kDomain);
    CreatorPreferencesController controller(settings);
    RecordingWindow window;
    controller.setWindow(&window);
    controller.windowDidLoad();
    controller.setShowWindowOnStartupState(false);
    controller.changeWindowStyle(true);
    controller.cancel();

    XCreatorPreferences next = reread();
    EXPECT_TRUE(next.isShowOnStartup());
    EXPECT_FALSE(next.getUseMetallicStyle());
    EXPECT_TRUE(settings.isShowOnStartup());
    EXPECT_FALSE(settings.getUseMetallicStyle());

    // Opened again: loading does not take the stored values a second time.
    controller.windowDidLoad();
    EXPECT_FALSE(controller.showWindowOnStartupState());
    EXPECT_TRUE(controller.useMetallicState());
}

} // namespace
