/*
 * Builds the proxy login sheet from the panel's values and turns its closing into the panel's
 * answer. The constructor fills the fields once, and nothing goes back while the user types: ok()
 * hands over login, password and check box together. ok() and reject() both finish through done(),
 * and the code given there is what exec(), and so run(), returns.
 */
#include "proxy_login_dialog.h"

#include "app_images.h"
#include "proxy_login_window_controller.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ProxyLoginDialog::ProxyLoginDialog(ProxyLoginWindowController& panel, QWidget* parent)
    : QDialog(parent), panel_(panel)
{
    setObjectName("proxyLoginPanel");
    setWindowModality(Qt::WindowModal);
    // Without a parent there is no title to borrow, so the sheet gets an empty one.
    setWindowTitle(parent ? parent->windowTitle() : QString());

    auto* icon = new QLabel;
    icon->setPixmap(appimages::applicationImage(48));
    icon->setAlignment(Qt::AlignTop);
    auto* message = new QLabel(tr("The proxy server requires a login."));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* information = new QLabel(tr("Enter the login and password for the proxy server."));
    information->setWordWrap(true);

    mLogin = new QLineEdit(QString::fromStdString(panel.proxyLogin()));
    mLogin->setObjectName("mLogin");
    mPassword = new QLineEdit(QString::fromStdString(panel.proxyPassword()));
    mPassword->setObjectName("mPassword");
    mPassword->setEchoMode(QLineEdit::Password);
    mSavePassword = new QCheckBox(tr("Save password"));
    mSavePassword->setObjectName("mSavePassword");
    mSavePassword->setChecked(panel.isSavePassword());

    auto* form = new QFormLayout;
    form->addRow(tr("Login:"), mLogin);
    form->addRow(tr("Password:"), mPassword);
    form->addRow(QString(), mSavePassword);

    mCancel = new QPushButton(tr("Cancel"));
    mCancel->setObjectName("mCancel");
    // Buttons in a QDialog are auto-default unless told otherwise; a focused Cancel would then
    // take the Return key from OK.
    mCancel->setAutoDefault(false);
    mOK = new QPushButton(tr("OK"));
    mOK->setObjectName("mOK");
    mOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mCancel);
    buttons->addWidget(mOK);

    auto* texts = new QVBoxLayout;
    texts->addWidget(message);
    texts->addWidget(information);
    texts->addLayout(form);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(20, 16, 20, 14);
    main->addLayout(top);
    main->addSpacing(8);
    main->addLayout(buttons);
    setMinimumWidth(420);

    connect(mOK, &QPushButton::clicked, this, &ProxyLoginDialog::ok);
    connect(mCancel, &QPushButton::clicked, this, &ProxyLoginDialog::reject);
    mLogin->setFocus();
}

int ProxyLoginDialog::run(ProxyLoginWindowController& panel, QWidget* parent)
{
    // The dialog lives on the stack and exec() blocks until it closes, so the reference it keeps
    // to the panel is needed no longer than this call.
    ProxyLoginDialog dialog(panel, parent);
    return dialog.exec();
}

void ProxyLoginDialog::ok()
{
    done(panel_.ok(mLogin->text().toStdString(), mPassword->text().toStdString(),
                   mSavePassword->isChecked()));
}

// QDialog sends Escape and the close box here as well as the Cancel click. done() does not call
// reject() again, so there is no recursion.
void ProxyLoginDialog::reject()
{
    done(panel_.cancel());
}
