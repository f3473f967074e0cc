// The proxy login panel drawn with Qt: login, password (not echoed) and the "save
// password" box; OK and Cancel answer through the panel's model (1 OK, 0 Cancel).
#pragma once

#include <QDialog>

class ProxyLoginWindowController;
class QCheckBox;
class QLineEdit;
class QPushButton;

class ProxyLoginDialog : public QDialog {
    Q_OBJECT
public:
    ProxyLoginDialog(ProxyLoginWindowController& panel, QWidget* parent);

    static int run(ProxyLoginWindowController& panel, QWidget* parent);

public slots:
    // Escape or the close box is Cancel.
    void reject() override;

private:
    void ok();

    ProxyLoginWindowController& panel_;
    QLineEdit* mLogin = nullptr;
    QLineEdit* mPassword = nullptr;
    QCheckBox* mSavePassword = nullptr;
    QPushButton* mOK = nullptr;
    QPushButton* mCancel = nullptr;
};
