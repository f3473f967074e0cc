// The Creator's preferences window: the two check boxes, OK and Cancel, and the notice
// shown as a sheet. One window for the run; the state of the boxes is the controller's.
#pragma once

#include <QDialog>

#include "sheet_window.h"

class CreatorPreferencesController;
class QCheckBox;
class QPushButton;

class CreatorPreferencesWindow : public QDialog, public SheetWindow {
    Q_OBJECT
public:
    explicit CreatorPreferencesWindow(CreatorPreferencesController& controller,
                                      QWidget* parent = nullptr);
    ~CreatorPreferencesWindow() override;

    // The window of the run over CreatorPreferencesController::controller(), made on first
    // use.
    static CreatorPreferencesWindow& window();

    // Loaded on first use (the boxes take the stored values), centred, brought to the front.
    void showWindow();

    int runAlertSheet(CustomAlertController& alert) override;

    QCheckBox* showWindowOnStartupButton() const { return mShowWindowOnStartupButton; }
    QCheckBox* useMetallicButton() const { return mUseMetallicButton; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }

public slots:
    void reject() override; // the close box and Escape: Cancel

private:
    void ok();
    void cancel();
    void changeWindowStyle(bool on);

    CreatorPreferencesController& controller_;
    QCheckBox* mShowWindowOnStartupButton = nullptr;
    QCheckBox* mUseMetallicButton = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mCancelButton = nullptr;
};
