// The preferences window drawn with Qt: seven tabs, the lock button and the two sheets,
// a thin view over PreferencesController. Widgets carry the controls' names as object
// names ("mHostPort"), so tests and style sheets can find them.
#pragma once

#include <QDialog>
#include <QPalette>

#include <array>
#include <utility>
#include <vector>

#include "preferences_controller.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QWidget;

class PreferencesWindow : public QDialog, public PreferencesSheetWindow {
    Q_OBJECT
public:
    // The window edits `preferences`, the application's live record; it lives for the
    // application's run and is shown again with showWindow.
    explicit PreferencesWindow(SendaloPreferences& preferences, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    PreferencesController& controller() { return controller_; }

    // showWindow: the controls as the controller holds them (the proxy tab re-read from
    // the settings), centred on the screen, in front.
    void showWindow();

    int runAlertSheet(CustomAlertController& alert) override;
    int runAdminPasswordSheet(AdminPasswordPanelController& panel) override;
    int runSMTPSheet(SMTPPanelController& panel) override;

public slots:
    // Closing the window by any means but OK is Cancel.
    void reject() override;

private:
    QWidget* buildServerTab();
    QWidget* buildUploaderTab();
    QWidget* buildFTPSettingsTab();
    QWidget* buildProxyTab();
    QWidget* buildCompressionTab();
    QWidget* buildCommentsTab();
    QWidget* buildEMailTab();

    QLineEdit* addField(QFormLayout* form, int tab, const QString& label, TextField field,
                        bool secure = false);
    QCheckBox* addCheckBox(const QString& title, CheckBox box, const char* name);
    QComboBox* addPopUp(QFormLayout* form, int tab, const QString& label, Choice choice,
                        const char* name, const std::vector<std::string>& items);
    // Radio buttons whose ids are the cells' tags (0, 1, ...), named name_tag.
    QButtonGroup* addRadioGroup(QWidget* owner, const QStringList& titles, Choice choice,
                                const char* name, QLayout* layout);
    QLabel* tabLabel(int tab, const QString& text);

    void onOK();
    void onTabChanged(int index);
    void onFocusChanged(QWidget* old, QWidget* now);

    // Every widget from the controller's controls.
    void refresh();
    // The keyboard focus to the field the controller chose.
    void applyFocus();
    QWidget* widgetFor(TextField field) const;
    TextField fieldFor(const QWidget* widget) const;

    PreferencesController controller_;

    QTabWidget* mTabView = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    QPushButton* mHelpButton = nullptr;
    QToolButton* mLockButton = nullptr;
    QLabel* mLockStatus = nullptr;
    QGroupBox* mManualProxyBox = nullptr;
    QLabel* mCommentsTypeLabel = nullptr;
    QPushButton* mCustomSMTPServer = nullptr;
    QPlainTextEdit* mMessageTextView = nullptr;
    QLineEdit* hostField_ = nullptr;
    QPalette hostPalette_;

    std::vector<std::pair<TextField, QLineEdit*>> fields_;
    std::vector<std::pair<CheckBox, QCheckBox*>> checkBoxes_;
    std::vector<std::pair<Choice, QComboBox*>> popUps_;
    std::vector<std::pair<Choice, QButtonGroup*>> radioGroups_;
    // The labels that go grey with their tab, by tab identifier.
    std::array<std::vector<QWidget*>, preftab::Count + 1> tabLabels_;
};
