// The custom alert drawn with Qt: the application's icon, the message in bold 12 points,
// the information in 10 points, up to four buttons and the apply-to-all box, placed
// where the alert's model lays them out when its window loads. Shown window-modal on
// the asking window (the Cocoa sheet); a button ends the dialog with its recorded code.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "custom_alert_controller.h"

class QCheckBox;
class QLabel;
class QPushButton;

class CustomAlertDialog : public QDialog {
    Q_OBJECT
public:
    CustomAlertDialog(CustomAlertController& alert, QWidget* parent);

    // Shows the alert on `parent` and waits in the dialog's own loop: the chosen
    // button's code. The apply-to-all choice is left in the alert.
    static int run(CustomAlertController& alert, QWidget* parent);

    // An alert of the application itself (start-up), modal for the whole application
    // without a parent: up to three buttons, left to right as the default, alternate and
    // other button; the answer is the index of the button chosen (0 = the first).
    static int runApplicationAlert(const std::string& message, const std::string& information,
                                   const std::vector<std::string>& buttons,
                                   QWidget* parent = nullptr);

    // Every way out writes the apply-to-all state back into the alert first.
    void done(int code) override;

public slots:
    // Escape (or the window's close box) answers as the Cancel button where the alert has
    // one; an alert without one must be answered with a button.
    void reject() override;

private:
    QPushButton* addButton(const AlertControlFrame& frame, const char* name, int code, int y,
                           double narrowing);

    CustomAlertController& alert_;
    QLabel* mAlertIcon = nullptr;
    QLabel* mMessageTextView = nullptr;
    QLabel* mInformationTextView = nullptr;
    QPushButton* mDefaultButton = nullptr;
    QPushButton* mAlternateButton = nullptr;
    QPushButton* mResumeButton = nullptr;
    QPushButton* mOtherButton = nullptr;
    QCheckBox* mApplyToAllButton = nullptr;
};
