/*
 * Sets up the alert's texts, passes it to a window for the answer, and works out where its
 * controls sit. Return codes start as None, so a caller sets them between building the alert and
 * running it. The layout starts from the fixed frames of interfaceLayout; awakeFromNib then hides
 * unused buttons, shifts the rest and narrows the window.
 */
#include "custom_alert_controller.h"

#include "sheet_window.h"

std::unique_ptr<CustomAlertController> CustomAlertController::customAlertWithMessageText(
    const std::string& message, const std::string& defaultButton,
    const std::string& alternateButton, const std::string& otherButton,
    const std::string& informativeText)
{
    auto alert = std::make_unique<CustomAlertController>();
    alert->setMessageText(message);
    alert->setDefaultText(defaultButton);
    alert->setAlternateText(alternateButton);
    alert->setOtherText(otherButton);
    alert->setInformationText(informativeText);
    return alert;
}

int CustomAlertController::runSheetModalForWindow(SheetWindow* window)
{
    if (!window) {
        // Nobody can confirm: a request to stop stands where the alert offers Stop, and
        // nothing is deleted or replaced on a guess.
        for (int code : {_defaultButtonReturnCode, _alternateButtonReturnCode, _otherButtonReturnCode})
            if (code == alertcode::Stop)
                return code;
        return alertcode::None;
    }
    return window->runAlertSheet(*this);
}

AlertLayout CustomAlertController::interfaceLayout()
{
    // Buttons from the right: default, alternate, resume, other; the check box at the left.
    AlertLayout layout;
    layout.windowWidth = 560;
    layout.windowHeight = 180;
    layout.messageHeight = 60;
    layout.defaultButton = {454, 92, false, true, {}};
    layout.alternateButton = {356, 92, false, true, {}};
    layout.resumeButton = {258, 92, false, true, {}};
    layout.otherButton = {160, 92, false, true, {}};
    layout.applyToAll = {20, 120, false, true, {}};
    return layout;
}

AlertLayout CustomAlertController::awakeFromNib() const
{
    AlertLayout layout = interfaceLayout();
    layout.iconName = "sendalo.icns";
    layout.applyToAll.hidden = !_isVisibleApplyToAllButton;
    layout.resumeButton.enabled = _isEnableResumeButton;

    // A button without a title (resume: not shown) gives its room to the buttons after it.
    double offset = 0;
    // The calls below must go from the rightmost button to the left, because offset holds only the
    // widths of buttons hidden before this one. With resume hidden and three titles set, the other
    // button moves to 160 + 92 = 252.
    auto place = [&offset](AlertControlFrame& button, const std::string& title, bool shown) {
        if (title.empty() || !shown) {
            button.hidden = true;
            offset += button.width;
            return;
        }
        button.title = title;
        button.x += offset;
    };
    place(layout.defaultButton, _defaultText, true);
    place(layout.alternateButton, _alternateText, true);
    place(layout.resumeButton, _resumeText, _isVisibleResumeButton);
    place(layout.otherButton, _otherText, true);
    if (!layout.applyToAll.hidden)
        layout.applyToAll.x += offset;

    bool threeShown = !layout.defaultButton.hidden && !layout.alternateButton.hidden &&
                      !layout.otherButton.hidden;
    // With the three main buttons shown the window loses the whole offset, otherwise half. Stop
    // and Cancel alone hide resume and other, so offset is 184 and the width 560 - 92 = 468.
    layout.windowWidth -= threeShown ? offset : offset / 2;

    layout.messageFontSize = 12;
    layout.informationFontSize = 10;
    // Message and window shrink by the same 30: 60 becomes 30 and 180 becomes 150.
    layout.messageHeight -= 30;
    layout.windowHeight -= 30;
    return layout;
}
