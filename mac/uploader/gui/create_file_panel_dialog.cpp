/*
 * Asks for a file name in a modal dialog and lets the panel model judge it. Each edit updates
 * whether OK can be pressed; pressing it passes the text to the model, which either gives a final
 * answer that closes the dialog or refuses, and the user can try again.
 */
#include "create_file_panel_dialog.h"

#include "create_file_panel_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CreateFilePanelDialog::CreateFilePanelDialog(CreateFilePanelController& panel, QWidget* parent)
    : QDialog(parent), panel_(panel)
{
    setObjectName("createFilePanel");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(parent ? parent->windowTitle() : QString());

    mTitleText = new QLabel(QString::fromStdString(panel.titleText()));
    mTitleText->setObjectName("mTitleText");
    QFont bold = mTitleText->font();
    bold.setBold(true);
    mTitleText->setFont(bold);

    mFileNameText = new QLineEdit(QString::fromStdString(panel.fileName()));
    mFileNameText->setObjectName("mFileNameText");
    mFileNameText->setMinimumWidth(320);
    // Typing replaces the proposed name at once.
    mFileNameText->selectAll();

    // Why a typed name was refused; hidden until one is.
    mMessageText = new QLabel;
    mMessageText->setObjectName("mMessageText");
    mMessageText->setWordWrap(true);
    mMessageText->hide();

    mStopButton = new QPushButton(tr("Stop"));
    mStopButton->setObjectName("mStopButton");
    // Keeps OK the default button even when Stop has the focus.
    mStopButton->setAutoDefault(false);
    mOKButton = new QPushButton(tr("OK"));
    mOKButton->setObjectName("mOKButton");
    mOKButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mStopButton);
    buttons->addWidget(mOKButton);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(20, 16, 20, 14);
    main->addWidget(mTitleText);
    main->addWidget(mFileNameText);
    main->addWidget(mMessageText);
    main->addSpacing(8);
    main->addLayout(buttons);

    connect(mFileNameText, &QLineEdit::textChanged, this,
            &CreateFilePanelDialog::controlTextDidChange);
    connect(mOKButton, &QPushButton::clicked, this, &CreateFilePanelDialog::ok);
    connect(mStopButton, &QPushButton::clicked, this, &CreateFilePanelDialog::reject);
    // The field was filled before textChanged was connected, so OK's first state is set by hand.
    controlTextDidChange(mFileNameText->text());
}

// Returns the number passed to done(); the model must outlive the call.
int CreateFilePanelDialog::run(CreateFilePanelController& panel, QWidget* parent)
{
    CreateFilePanelDialog dialog(panel, parent);
    return dialog.exec();
}

void CreateFilePanelDialog::controlTextDidChange(const QString& text)
{
    mOKButton->setEnabled(CreateFilePanelController::isOKEnabled(text.toStdString()));
}

// kStillOpen means refused: the reason is read after ok(), and the name is selected again for
// retyping.
void CreateFilePanelDialog::ok()
{
    const int answer = panel_.ok(mFileNameText->text().toStdString());
    if (answer != CreateFilePanelController::kStillOpen) {
        done(answer);
        return;
    }
    mMessageText->setText(QString::fromStdString(panel_.refusal()));
    mMessageText->show();
    mFileNameText->setFocus();
    mFileNameText->selectAll();
}

// Ends with the model's answer instead of QDialog's own.
void CreateFilePanelDialog::reject()
{
    done(panel_.stop());
}
