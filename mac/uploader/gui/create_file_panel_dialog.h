// The name panel drawn with Qt: the title, the name field filled with the proposed name,
// OK (enabled exactly while the field holds text) and Stop. Both answers go through the
// panel's model; the dialog ends with the model's answer (1 OK, 0 Stop). A name the model
// refuses leaves the dialog open with the reason below the field.
#pragma once

#include <QDialog>

class CreateFilePanelController;
class QLabel;
class QLineEdit;
class QPushButton;

class CreateFilePanelDialog : public QDialog {
    Q_OBJECT
public:
    CreateFilePanelDialog(CreateFilePanelController& panel, QWidget* parent);

    static int run(CreateFilePanelController& panel, QWidget* parent);

public slots:
    // Escape or the close box is Stop.
    void reject() override;

private:
    void ok();
    void controlTextDidChange(const QString& text);

    CreateFilePanelController& panel_;
    QLabel* mTitleText = nullptr;
    QLineEdit* mFileNameText = nullptr;
    QLabel* mMessageText = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mStopButton = nullptr;
};
