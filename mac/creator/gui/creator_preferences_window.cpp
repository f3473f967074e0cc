/*
 * Puts two check boxes, OK and Cancel in front of a controller that holds the settings. Changes to
 * the boxes go to the controller at once, while OK and Cancel hide the window and leave the
 * outcome to the controller. The window registers itself with the controller while it exists, and
 * one shared instance is hidden and shown again instead of being rebuilt.
 */
#include "creator_preferences_window.h"

#include "creator_preferences_controller.h"
#include "custom_alert_dialog.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

CreatorPreferencesWindow::CreatorPreferencesWindow(CreatorPreferencesController& controller,
                                                   QWidget* parent)
    : QDialog(parent), controller_(controller)
{
    setObjectName("CreatorPreferencesWindow");
    setWindowTitle(tr("Preferences"));
    setAttribute(Qt::WA_QuitOnClose, false);

    mShowWindowOnStartupButton = new QCheckBox(tr("Show Create Window on startup"));
    mShowWindowOnStartupButton->setObjectName("mShowWindowOnStartupButton");
    mUseMetallicButton = new QCheckBox(tr("Use metallic window style"));
    mUseMetallicButton->setObjectName("mUseMetallicButton");
    mOKButton = new QPushButton(tr("OK"));
    mOKButton->setObjectName("mOKButton");
    mOKButton->setDefault(true);
    mCancelButton = new QPushButton(tr("Cancel"));
    mCancelButton->setObjectName("mCancelButton");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mCancelButton);
    buttons->addWidget(mOKButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addWidget(mShowWindowOnStartupButton);
    layout->addWidget(mUseMetallicButton);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    setMinimumWidth(360);

    connect(mOKButton, &QPushButton::clicked, this, [this] { ok(); });
    connect(mCancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    // clicked comes only from the user, so the setChecked() in showWindow() does not run a change
    // of window style.
    connect(mUseMetallicButton, &QCheckBox::clicked, this, [this](bool on) { changeWindowStyle(on); });
    // toggled also fires for setChecked(), so loading a changed value hands the controller its own
    // state back.
    connect(mShowWindowOnStartupButton, &QCheckBox::toggled, this,
            [this](bool on) { controller_.setShowWindowOnStartupState(on); });
    controller_.setWindow(this);
}

CreatorPreferencesWindow::~CreatorPreferencesWindow()
{
    // The controller holds a plain pointer to this window, which must not outlive it.
    controller_.setWindow(nullptr);
}

CreatorPreferencesWindow& CreatorPreferencesWindow::window()
{
    // Held by a plain pointer, so static destruction at exit does not destroy a widget after the
    // application object has gone.
    static CreatorPreferencesWindow* shared =
        new CreatorPreferencesWindow(CreatorPreferencesController::controller());
    return *shared;
}

void CreatorPreferencesWindow::showWindow()
{
    // The boxes are filled only while the controller reports the window as not loaded; later
    // showings keep them as they stand.
    if (!controller_.isWindowLoaded()) {
        controller_.windowDidLoad();
        mShowWindowOnStartupButton->setChecked(controller_.showWindowOnStartupState());
        mUseMetallicButton->setChecked(controller_.useMetallicState());
    }
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

int CreatorPreferencesWindow::runAlertSheet(CustomAlertController& alert)
{
    return CustomAlertDialog::run(alert, this);
}

void CreatorPreferencesWindow::reject()
{
    // QDialog::reject() alone would close the window without telling the controller.
    cancel();
}

void CreatorPreferencesWindow::ok()
{
    hide();
    controller_.ok();
}

void CreatorPreferencesWindow::cancel()
{
    hide();
    controller_.cancel();
}

void CreatorPreferencesWindow::changeWindowStyle(bool on)
{
    controller_.changeWindowStyle(on);
}
