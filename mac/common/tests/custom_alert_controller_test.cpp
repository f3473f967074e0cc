// The custom alert's model: the layout its window takes when it loads (which buttons show,
// where they move, how much the window narrows), the codes its buttons answer with, the
// apply-to-all choice, and the answer when no window can ask.
#include "custom_alert_controller.h"
#include "sheet_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A window whose user ticks (or not) apply-to-all and presses one button of the alert.
class ClickingWindow : public SheetWindow {
public:
    ClickingWindow(std::function<int(const CustomAlertController&)> press, bool tickApplyToAll)
        : press_(std::move(press)), tick_(tickApplyToAll)
    {
    }
    // Ticks the box before pressing, so the choice is already stored in the alert when the button
    // answers. The number the press returns is passed on as the sheet's answer.
    int runAlertSheet(CustomAlertController& alert) override
    {
        alert.setApplyToAll(tick_);
        return press_(alert);
    }

private:
    // Receives the alert as const: a press can read the code of a button, but cannot change the
    // alert it answers for.
    std::function<int(const CustomAlertController&)> press_;
    bool tick_;
};

// Shifts and narrowing in button widths (the four buttons are equally wide); -1: hidden.
struct LayoutCase {
    std::string name;
    std::string defaultText, alternateText, otherText, resumeText;
    // Kept apart from resumeText because a title alone does not show the button: the case "resume
    // not visible" has the title "Resume" and still expects -1.
    bool resumeVisible;
    bool applyToAllVisible;
    // A shown button moves right by one width for each hidden button before it in the order
    // default, alternate, resume, other. In "no default", default and resume are hidden, so
    // alternate moves by 1 and other by 2.
    int defaultShift, alternateShift, resumeShift, otherShift;
    // With three hidden buttons and no alternate or other title, 3 / 2 gives 1.5. With just resume
    // hidden, the one width is taken off in full and gives 1.
    double narrowing;
};

} // namespace

TEST(CustomAlertLayoutTest, HiddenButtonsGiveTheirRoomAndNarrowTheWindow)
{
    const AlertLayout nib = CustomAlertController::interfaceLayout();
    const double width = nib.defaultButton.width;
    // The table counts in one common button width. If the widths differed, the shifts and
    // narrowings below would be measured in the wrong unit, so the test ends here.
    ASSERT_EQ(nib.alternateButton.width, width);
    ASSERT_EQ(nib.resumeButton.width, width);
    ASSERT_EQ(nib.otherButton.width, width);

    const std::vector<LayoutCase> cases = {
        // Not all of default, alternate and other shown: the window narrows by half.
        {"only a default title", "OK", "", "", "", false, false, 0, -1, -1, -1, 1.5},
        {"resume visible without other", "Replace", "Don't Replace", "", "Resume", true, false, 0,
         0, 0, -1, 0.5},
        {"no alternate, apply-to-all shown", "Delete", "", "Stop", "", false, true, 0, -1, -1, 2,
         1},
        {"no default", "", "Cancel", "Stop", "", false, false, -1, 1, -1, 2, 1},
        // All three shown: by the whole room given up.
        {"resume not visible", "Stop", "Try Again", "Ignore", "Resume", false, false, 0, 0, -1, 1,
         1},
        {"all four", "Replace", "Don't Replace", "Stop", "Resume", true, true, 0, 0, 0, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new alert for each case keeps titles and visibility flags of the previous row from
        // leaking into this one.
        CustomAlertController alert;
        alert.setDefaultText(c.defaultText);
        alert.setAlternateText(c.alternateText);
        alert.setOtherText(c.otherText);
        alert.setResumeText(c.resumeText);
        alert.setVisibleResume(c.resumeVisible);
        alert.setVisibleApplyToAll(c.applyToAllVisible);
        // The layout is worked out from the titles and flags the alert holds at this moment, so
        // the setters have to come first.
        const AlertLayout layout = alert.awakeFromNib();

        // Holds references into nib, layout and c, which outlive the array within one pass of the
        // loop.
        struct Button {
            const char* name;
            const AlertControlFrame& before;
            const AlertControlFrame& after;
            int shift;
            const std::string& title;
        };
        const Button buttons[] = {
            {"default", nib.defaultButton, layout.defaultButton, c.defaultShift, c.defaultText},
            {"alternate", nib.alternateButton, layout.alternateButton, c.alternateShift,
             c.alternateText},
            {"resume", nib.resumeButton, layout.resumeButton, c.resumeShift, c.resumeText},
            {"other", nib.otherButton, layout.otherButton, c.otherShift, c.otherText},
        };
        // Counted from the expected shifts, not from the layout, so the check box position below
        // is tested against an independent number.
        int hiddenCount = 0;
        for (const Button& b : buttons) {
            SCOPED_TRACE(b.name);
            EXPECT_EQ(b.after.hidden, b.shift < 0);
            if (b.shift >= 0) {
                EXPECT_EQ(b.after.title, b.title);
                EXPECT_DOUBLE_EQ(b.after.x, b.before.x + b.shift * width);
            } else {
                ++hiddenCount;
            }
        }
        EXPECT_EQ(layout.applyToAll.hidden, !c.applyToAllVisible);
        // The check box moves by all the room given up.
        if (c.applyToAllVisible) {
            // In "no alternate, apply-to-all shown" two buttons are hidden: the box moves by 2
            // widths although the window narrows by just 1.
            EXPECT_DOUBLE_EQ(layout.applyToAll.x, nib.applyToAll.x + hiddenCount * width);
        }
        EXPECT_DOUBLE_EQ(layout.windowWidth, nib.windowWidth - c.narrowing * width);
    }
}

// Checks the halving rule on an alert built by the factory function, adding up the real widths of
// the hidden buttons instead of assuming that they are equal.
TEST(CustomAlertLayoutTest, OneButtonAlertNarrowsByHalfTheThreeHiddenButtons)
{
    const AlertLayout nib = CustomAlertController::interfaceLayout();
    auto alert =
        CustomAlertController::customAlertWithMessageText("Upload is complete.", "OK", "", "", "");
    const AlertLayout layout = alert->awakeFromNib();
    EXPECT_FALSE(layout.defaultButton.hidden);
    EXPECT_TRUE(layout.alternateButton.hidden);
    EXPECT_TRUE(layout.resumeButton.hidden);
    EXPECT_TRUE(layout.otherButton.hidden);
    const double hiddenWidths =
        nib.alternateButton.width + nib.resumeButton.width + nib.otherButton.width;
    EXPECT_DOUBLE_EQ(layout.windowWidth, nib.windowWidth - hiddenWidths / 2);
}

TEST(CustomAlertLayoutTest, TextsIconAndHeights)
{
    const AlertLayout nib = CustomAlertController::interfaceLayout();
    CustomAlertController alert;
    // Default and resume carry the same title here, yet they remain two buttons with their own
    // frames: being visible and being enabled are also separate settings, so resume shows but is
    // greyed out.
    alert.setDefaultText("Resume");
    alert.setResumeText("Resume");
    alert.setVisibleResume(true);
    alert.setEnabledResume(false);
    const AlertLayout layout = alert.awakeFromNib();
    EXPECT_FALSE(layout.resumeButton.hidden);
    EXPECT_FALSE(layout.resumeButton.enabled);
    EXPECT_EQ(layout.iconName, "sendalo.icns");
    EXPECT_EQ(layout.messageFontSize, 12);
    EXPECT_EQ(layout.informationFontSize, 10);
    // The message field and the window lose the same 30 units of height, so the window shrinks by
    // exactly what the message gives up.
    EXPECT_DOUBLE_EQ(layout.messageHeight, nib.messageHeight - 30);
    EXPECT_DOUBLE_EQ(layout.windowHeight, nib.windowHeight - 30);
}

TEST(CustomAlertAnswerTest, ApplyToAllIsReadAfterAnyButton)
{
    using Press = std::function<int(const CustomAlertController&)>;
    // Each press calls the method of one button, and that method returns the code recorded for it.
    // The name selects the expected code further down.
    const std::vector<std::pair<std::string, Press>> buttons = {
        {"default", [](const CustomAlertController& a) { return a.defaultButton(); }},
        {"alternate", [](const CustomAlertController& a) { return a.alternateButton(); }},
        {"other", [](const CustomAlertController& a) { return a.otherButton(); }},
        {"resume", [](const CustomAlertController& a) { return a.resumeButton(); }},
    };
    for (const auto& [name, press] : buttons) {
        // Both states are tried with a new alert, so a choice that was ignored, or stuck at one
        // value, would show up in one of the two passes.
        for (bool ticked : {true, false}) {
            SCOPED_TRACE(name + (ticked ? ", ticked" : ", not ticked"));
            auto alert = CustomAlertController::customAlertWithMessageText(
                "The file already exists.", "Replace", "Don't Replace", "Stop", "");
            alert->setVisibleApplyToAll(true);
            alert->setVisibleResume(true);
            alert->setResumeText("Resume");
            // One call records the codes of three buttons in the order default, alternate, other;
            // resume has its own setter.
            alert->setReturnCodeForDefaultButton(alertcode::Replace, alertcode::DontReplace,
                                                 alertcode::Stop);
            alert->setReturnCodeForResumeButton(alertcode::Resume);
            ClickingWindow window(press, ticked);
            const int code = alert->runSheetModalForWindow(&window);
            const int expected = name == "default"     ? alertcode::Replace
                                 : name == "alternate" ? alertcode::DontReplace
                                 : name == "other"     ? alertcode::Stop
                                                       : alertcode::Resume;
            EXPECT_EQ(code, expected);
            // The choice is read after the sheet has ended, which is when a caller needs it, and
            // it must not depend on which button was pressed.
            EXPECT_EQ(alert->isApplyToAll(), ticked);
        }
    }
}

TEST(CustomAlertAnswerTest, UnsetCodesAnswerMinusTwoAndResumeAnswersTen)
{
    auto alert = CustomAlertController::customAlertWithMessageText("Message", "A", "B", "C", "");
    EXPECT_EQ(alert->defaultButton(), -2);
    EXPECT_EQ(alert->alternateButton(), -2);
    EXPECT_EQ(alert->otherButton(), -2);
    // Resume ends the alert with 10 whatever code was recorded for it.
    EXPECT_EQ(alert->resumeButtonReturnCode(), 0);
    EXPECT_EQ(alert->resumeButton(), 10);

    // An unset code also passes through the sheet unchanged: the caller of runSheetModalForWindow
    // gets the -2 of the button itself.
    ClickingWindow window([](const CustomAlertController& a) { return a.defaultButton(); }, false);
    EXPECT_EQ(alert->runSheetModalForWindow(&window), -2);
    EXPECT_FALSE(alert->isApplyToAll());
}

// With a null window nobody can be asked. The answer is Stop if one of the three buttons carries
// that code, and None otherwise, so no other action is chosen on the user's behalf.
TEST(CustomAlertAnswerTest, WithoutWindowOnlyStopStands)
{
    struct Case {
        int defaultCode, alternateCode, otherCode;
        int expected;
    };
    // Stop stands in the first, third and second position in turn, which shows that its place does
    // not matter. The third row offers Replace, but without a Stop it yields None.
    const std::vector<Case> cases = {
        {alertcode::Stop, alertcode::Cancel, alertcode::None, alertcode::Stop},
        {alertcode::TryAgain, alertcode::Ignore, alertcode::Stop, alertcode::Stop},
        {alertcode::Replace, alertcode::DontReplace, alertcode::Cancel, alertcode::None},
        {alertcode::Delete, alertcode::Stop, alertcode::None, alertcode::Stop},
        {alertcode::None, alertcode::None, alertcode::None, alertcode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.defaultCode) + "/" + std::to_string(c.alternateCode) + "/" +
                     std::to_string(c.otherCode));
        CustomAlertController alert;
        alert.setReturnCodeForDefaultButton(c.defaultCode, c.alternateCode, c.otherCode);
        EXPECT_EQ(alert.runSheetModalForWindow(nullptr), c.expected);
        EXPECT_FALSE(alert.isApplyToAll());
    }
}
