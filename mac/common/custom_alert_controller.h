// The alert that asks the user about conflicts, stops and failures during a job, as a
// model: texts, button codes and the apply-to-all and resume choices, and the layout its
// window takes when it loads. A SheetWindow shows it and returns the chosen code.
#pragma once

#include <memory>
#include <string>

// Result codes of the alerts and panels.
namespace alertcode {
constexpr int None = -2;
constexpr int Cancel = 3;
constexpr int Stop = 4; // also OK
constexpr int TryAgain = 5;
constexpr int Ignore = 6;
constexpr int Delete = 7;
constexpr int Replace = 8;
constexpr int DontReplace = 9;
constexpr int Resume = 10;
} // namespace alertcode

class SheetWindow;

// Where a control sits: left edge, width, and whether it is shown.
struct AlertControlFrame {
    double x = 0;
    double width = 0;
    bool hidden = false;
    bool enabled = true;
    std::string title;
};

// The alert window's geometry after loading.
struct AlertLayout {
    AlertControlFrame defaultButton, alternateButton, resumeButton, otherButton;
    AlertControlFrame applyToAll;
    double windowWidth = 0;
    double windowHeight = 0;
    double messageHeight = 0;
    std::string iconName;
    double messageFontSize = 0; // bold system font
    double informationFontSize = 0;
};

class CustomAlertController {
public:
    CustomAlertController() = default;

    static std::unique_ptr<CustomAlertController> customAlertWithMessageText(
        const std::string& message, const std::string& defaultButton,
        const std::string& alternateButton, const std::string& otherButton,
        const std::string& informativeText);

    void setMessageText(const std::string& text) { _messageText = text; }
    void setInformationText(const std::string& text) { _informationText = text; }
    void setDefaultText(const std::string& text) { _defaultText = text; }
    void setAlternateText(const std::string& text) { _alternateText = text; }
    void setOtherText(const std::string& text) { _otherText = text; }
    void setResumeText(const std::string& text) { _resumeText = text; }
    void setVisibleApplyToAll(bool visible) { _isVisibleApplyToAllButton = visible; }
    void setVisibleResume(bool visible) { _isVisibleResumeButton = visible; }
    void setEnabledResume(bool enabled) { _isEnableResumeButton = enabled; }
    void setReturnCodeForDefaultButton(int defaultCode, int alternateCode, int otherCode)
    {
        _defaultButtonReturnCode = defaultCode;
        _alternateButtonReturnCode = alternateCode;
        _otherButtonReturnCode = otherCode;
    }
    void setReturnCodeForResumeButton(int code) { _resumeButtonReturnCode = code; }
    void setIcon(const std::string&) {} // the alert always shows the application's icon

    const std::string& messageText() const { return _messageText; }
    const std::string& informationText() const { return _informationText; }
    const std::string& defaultText() const { return _defaultText; }
    const std::string& alternateText() const { return _alternateText; }
    const std::string& otherText() const { return _otherText; }
    const std::string& resumeText() const { return _resumeText; }
    bool isVisibleApplyToAll() const { return _isVisibleApplyToAllButton; }
    bool isVisibleResume() const { return _isVisibleResumeButton; }
    bool isEnabledResume() const { return _isEnableResumeButton; }
    int defaultButtonReturnCode() const { return _defaultButtonReturnCode; }
    int alternateButtonReturnCode() const { return _alternateButtonReturnCode; }
    int otherButtonReturnCode() const { return _otherButtonReturnCode; }
    int resumeButtonReturnCode() const { return _resumeButtonReturnCode; }

    // Shows the alert on `window` and waits for the answer: the chosen button's code.
    // Without a window nobody can answer: Stop where a button offers it, else None.
    int runSheetModalForWindow(SheetWindow* window);

    // Button actions: the code each one ends the modal loop with.
    int defaultButton() const { return _defaultButtonReturnCode; }
    int alternateButton() const { return _alternateButtonReturnCode; }
    int otherButton() const { return _otherButtonReturnCode; }
    int resumeButton() const { return alertcode::Resume; }

    // The apply-to-all check box; the window that shows the alert sets it.
    bool isApplyToAll() const { return _isApplyToAll; }
    void setApplyToAll(bool ticked) { _isApplyToAll = ticked; }

    // The window as its interface file lays it out, before loading adjusts it.
    static AlertLayout interfaceLayout();
    // The layout after loading: hidden buttons and their room taken out, titles set.
    AlertLayout awakeFromNib() const;

private:
    std::string _messageText;
    std::string _informationText;
    std::string _defaultText;
    std::string _alternateText;
    std::string _otherText;
    std::string _resumeText;
    int _defaultButtonReturnCode = alertcode::None;
    int _alternateButtonReturnCode = alertcode::None;
    int _otherButtonReturnCode = alertcode::None;
    int _resumeButtonReturnCode = 0;
    bool _isVisibleApplyToAllButton = false;
    bool _isVisibleResumeButton = false;
    bool _isEnableResumeButton = true;
    bool _isApplyToAll = false;
};
