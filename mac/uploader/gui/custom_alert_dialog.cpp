/*
 * Builds a fixed-size alert from the layout its controller computes and ends with the return code
 * of the button pressed. The constructor places the widgets top down: the measured text heights
 * decide the window's height, and that decides where the button row sits. A click goes through
 * done(), which writes the apply-to-all state into the controller before the dialog closes, and
 * reject() turns Escape into a click on the Cancel button. The controller is held by reference and
 * must outlive the dialog.
 */
#include "custom_alert_dialog.h"

#include "app_images.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 20;
constexpr int kTop = 15;
constexpr int kIconSide = 64;
// Left edge of both texts: 20 + 64 + 16 = 100, so a window 420 wide leaves 420 - 100 - 20 = 300
// for them.
constexpr int kTextLeft = kMargin + kIconSide + 16;
constexpr int kButtonHeight = 32;
constexpr int kBottomMargin = 14;

int rounded(double value)
{
    return static_cast<int>(std::lround(value));
}

} // namespace

CustomAlertDialog::CustomAlertDialog(CustomAlertController& alert, QWidget* parent)
    : QDialog(parent), alert_(alert)
{
    setObjectName("customAlert");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(parent ? parent->windowTitle() : QString());

    const AlertLayout interface = CustomAlertController::interfaceLayout();
    const AlertLayout layout = alert.awakeFromNib();
    // The bottom row keeps its distance to the right edge while the window narrows.
    const double narrowing = interface.windowWidth - layout.windowWidth;
    const int width = rounded(layout.windowWidth);
    const int textWidth = width - kTextLeft - kMargin;

    mAlertIcon = new QLabel(this);
    mAlertIcon->setObjectName("mAlertIcon");
    mAlertIcon->setPixmap(appimages::applicationImage(kIconSide));
    mAlertIcon->setGeometry(kMargin, kTop, kIconSide, kIconSide);

    mMessageTextView = new QLabel(QString::fromStdString(alert.messageText()), this);
    mMessageTextView->setObjectName("mMessageTextView");
    QFont bold = mMessageTextView->font();
    bold.setBold(true);
    bold.setPointSizeF(layout.messageFontSize);
    mMessageTextView->setFont(bold);
    mMessageTextView->setWordWrap(true);
    mMessageTextView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mMessageTextView->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Measured only after the font and word wrap are set, since heightForWidth() answers for the
    // label's current settings. The layout's height is a minimum, so a longer message pushes the
    // information text down instead of being cut off.
    const int messageHeight =
        std::max(rounded(layout.messageHeight), mMessageTextView->heightForWidth(textWidth));
    mMessageTextView->setGeometry(kTextLeft, kTop, textWidth, messageHeight);

    mInformationTextView = new QLabel(QString::fromStdString(alert.informationText()), this);
    mInformationTextView->setObjectName("mInformationTextView");
    QFont small = mInformationTextView->font();
    small.setPointSizeF(layout.informationFontSize);
    mInformationTextView->setFont(small);
    mInformationTextView->setWordWrap(true);
    mInformationTextView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mInformationTextView->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const int informationTop = kTop + messageHeight + 6;
    const int informationHeight = alert.informationText().empty()
                                      ? 0
                                      : mInformationTextView->heightForWidth(textWidth);
    mInformationTextView->setGeometry(kTextLeft, informationTop, textWidth, informationHeight);
    mInformationTextView->setVisible(informationHeight > 0);

    // The information view grows downwards and takes the window with it.
    const int baseHeight = rounded(layout.windowHeight);
    const int textBottom = informationTop + informationHeight;
    const int buttonRoom = kButtonHeight + kBottomMargin + 16;
    // The tallest of three needs wins: the layout's own height, the texts plus button room, and
    // the icon plus button room. With 32 + 14 + 16 = 62 for the buttons, the icon alone asks for
    // 15 + 64 + 62 = 141.
    const int height = std::max({baseHeight, textBottom + buttonRoom, kTop + kIconSide + buttonRoom});
    const int buttonTop = height - kBottomMargin - kButtonHeight;

    mDefaultButton = addButton(layout.defaultButton, "mDefaultButton", alert.defaultButton(),
                               buttonTop, narrowing);
    mAlternateButton = addButton(layout.alternateButton, "mAlternateButton",
                                 alert.alternateButton(), buttonTop, narrowing);
    mResumeButton = addButton(layout.resumeButton, "mResumeButton", alert.resumeButton(),
                              buttonTop, narrowing);
    mOtherButton = addButton(layout.otherButton, "mOtherButton", alert.otherButton(), buttonTop,
                             narrowing);
    if (!layout.defaultButton.hidden) {
        mDefaultButton->setDefault(true);
        mDefaultButton->setFocus();
    }

    mApplyToAllButton = new QCheckBox(tr("Apply to all"), this);
    mApplyToAllButton->setObjectName("mApplyToAllButton");
    mApplyToAllButton->setChecked(alert.isApplyToAll());
    mApplyToAllButton->setGeometry(rounded(layout.applyToAll.x - narrowing), buttonTop,
                                   rounded(layout.applyToAll.width), kButtonHeight);
    mApplyToAllButton->setVisible(!layout.applyToAll.hidden);

    setFixedSize(width, height);
}

// Makes a button even for a hidden frame, so reject() can walk the four pointers without a null
// check. The code is kept twice: in the click handler, which ends the dialog with it, and as a
// property, where reject() looks it up.
QPushButton* CustomAlertDialog::addButton(const AlertControlFrame& frame, const char* name,
                                          int code, int y, double narrowing)
{
    auto* button = new QPushButton(QString::fromStdString(frame.title), this);
    button->setObjectName(name);
    // Inside a dialog push buttons are auto-default, and one that got the focus would take over
    // Return from the default button.
    button->setAutoDefault(false);
    button->setGeometry(rounded(frame.x - narrowing), y, rounded(frame.width), kButtonHeight);
    button->setVisible(!frame.hidden);
    button->setEnabled(frame.enabled);
    button->setProperty("returnCode", code);
    connect(button, &QPushButton::clicked, this, [this, code] { done(code); });
    return button;
}

int CustomAlertDialog::run(CustomAlertController& alert, QWidget* parent)
{
    CustomAlertDialog dialog(alert, parent);
    return dialog.exec();
}

int CustomAlertDialog::runApplicationAlert(const std::string& message,
                                           const std::string& information,
                                           const std::vector<std::string>& buttons,
                                           QWidget* parent)
{
    auto title = [&buttons](std::size_t index) {
        return index < buttons.size() ? buttons[index] : std::string();
    };
    auto alert = CustomAlertController::customAlertWithMessageText(message, title(0), title(1),
                                                                   title(2), information);
    alert->setReturnCodeForDefaultButton(0, 1, 2);
    CustomAlertDialog dialog(*alert, parent);
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return dialog.exec();
}

void CustomAlertDialog::done(int code)
{
    // isHidden() tells whether the box itself was hidden, whatever the state of the window around
    // it; a box that was not offered counts as unchecked.
    alert_.setApplyToAll(!mApplyToAllButton->isHidden() && mApplyToAllButton->isChecked());
    QDialog::done(code);
}

// Does not call QDialog::reject(), which would end the dialog with code 0 whatever the buttons'
// codes are. Going through click() ends it with that button's own code by way of done(); with no
// visible, enabled Cancel button the dialog stays open.
void CustomAlertDialog::reject()
{
    for (QPushButton* button : {mDefaultButton, mAlternateButton, mResumeButton, mOtherButton})
        if (!button->isHidden() && button->isEnabled() &&
            button->property("returnCode").toInt() == alertcode::Cancel) {
            button->click();
            return;
        }
}
