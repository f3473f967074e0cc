/*
 * Runs the mail server sheet as a local dialog over the panel, which holds the current values
 * while the sheet is open. User edits go to the panel at once through its setters, and the
 * handlers read back from it whether Apply is enabled and which text to restore after a refusal.
 * The two buttons ask the panel for the code that exec() returns.
 */
#include "smtp_panel_dialog.h"

#include "formatter_validator.h"
#include "preferences_controller.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

int runSMTPPanelDialog(SMTPPanelController& panel, QWidget* parent)
{
    QDialog sheet(parent);
    sheet.setObjectName("mSMTPPanel");
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle(QObject::tr("Mail Server"));

    auto* server = new QLineEdit(qt(panel.serverName()));
    server->setObjectName("mServerName");
    // setValidator does not take ownership; the field is passed as the validator's parent so that
    // both are deleted together.
    server->setValidator(new FormatterValidator(
        [&panel](std::string_view text) {
            return panel.serverNameFormatter().isPartialStringValid(text);
        },
        server));
    auto* port = new QLineEdit(qt(panel.serverPort()));
    port->setObjectName("mServerPort");
    port->setValidator(new FormatterValidator(
        [&panel](std::string_view text) {
            return panel.portFormatter().isPartialStringValid(text);
        },
        port));
    auto* user = new QLineEdit(qt(panel.userName()));
    user->setObjectName("mUserName");
    auto* login = new QLineEdit(qt(panel.login()));
    login->setObjectName("mLogin");
    login->setEchoMode(QLineEdit::Password);
    auto* dontApply = new QPushButton(QObject::tr("Don't Apply"));
    dontApply->setObjectName("mDontApply");
    dontApply->setAutoDefault(false);
    auto* apply = new QPushButton(QObject::tr("Apply"));
    apply->setObjectName("mApply");
    apply->setDefault(true);
    apply->setEnabled(panel.isApplyEnabled());

    // textEdited comes from the user's typing and not from setText, so restoring the panel's text
    // after a refusal does not call this handler again. The captured references are to locals of
    // this function, which stay alive while exec() runs.
    QObject::connect(server, &QLineEdit::textEdited, &sheet, [&](const QString& text) {
        if (!panel.setServerName(text.toStdString()))
            server->setText(qt(panel.serverName()));
        apply->setEnabled(panel.isApplyEnabled());
    });
    QObject::connect(port, &QLineEdit::textEdited, &sheet, [&](const QString& text) {
        if (!panel.setServerPort(text.toStdString()))
            port->setText(qt(panel.serverPort()));
        apply->setEnabled(panel.isApplyEnabled());
    });
    // User name and password have no validator and no refusal, and they leave the Apply button as
    // it is.
    QObject::connect(user, &QLineEdit::textEdited, &sheet,
                     [&](const QString& text) { panel.setUserName(text.toStdString()); });
    QObject::connect(login, &QLineEdit::textEdited, &sheet,
                     [&](const QString& text) { panel.setLogin(text.toStdString()); });
    QObject::connect(apply, &QPushButton::clicked, &sheet, [&] {
        // kStillOpen means the panel has not finished, so the sheet stays up for another try; any
        // other answer closes it and becomes the result.
        const int result = panel.onApply();
        if (result != SMTPPanelController::kStillOpen)
            sheet.done(result);
    });
    QObject::connect(dontApply, &QPushButton::clicked, &sheet,
                     [&] { sheet.done(panel.onDontApply()); });

    auto* form = new QFormLayout;
    form->addRow(QObject::tr("Outgoing mail server:"), server);
    form->addRow(QObject::tr("Port:"), port);
    form->addRow(QObject::tr("User name:"), user);
    form->addRow(QObject::tr("Password:"), login);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(dontApply);
    buttons->addWidget(apply);
    auto* layout = new QVBoxLayout(&sheet);
    // The fields and buttons were made without a parent. Nesting their layouts in the sheet's own
    // layout gives them to the sheet, whose destructor deletes them.
    layout->addLayout(form);
    layout->addLayout(buttons);
    sheet.setMinimumWidth(400);
    return sheet.exec();
}
