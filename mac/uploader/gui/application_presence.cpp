#include "application_presence.h"

#include <QApplication>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app_images.h"
#include "drag_window.h"
#include "main_menu.h"

namespace {

// Windows a user sees and works with; menus, tool tips and the like are not.
bool isApplicationWindow(const QWidget* widget)
{
    if (!widget->isWindow())
        return false;
    Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

} // namespace

ApplicationPresence::ApplicationPresence(MainMenu& menu, DragWindow& dragWindow,
                                         bool trayAvailable, Hooks hooks, QObject* parent)
    : QObject(parent), dragWindow_(dragWindow), hooks_(std::move(hooks))
{
    // Quitting on the last window is decided here, in either case.
    QApplication::setQuitOnLastWindowClosed(false);
    if (trayAvailable) {
        tray_ = std::make_unique<QSystemTrayIcon>(QIcon(appimages::applicationImage(64)));
        tray_->setToolTip(QApplication::applicationName());
        tray_->setContextMenu(menu.trayMenu());
        connect(tray_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        dragWindow_.showWindow();
                });
        tray_->show();
    } else {
        qApp->installEventFilter(this);
    }
}

ApplicationPresence::~ApplicationPresence()
{
    if (!tray_)
        qApp->removeEventFilter(this);
}

bool ApplicationPresence::requestQuit()
{
    unsigned running = hooks_.runningJobs ? hooks_.runningJobs() : 0;
    if (running > 0 && hooks_.confirmQuit && !hooks_.confirmQuit(running))
        return false;
    if (hooks_.quit)
        hooks_.quit();
    return true;
}

bool ApplicationPresence::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && watched->isWidgetType() &&
        isApplicationWindow(static_cast<QWidget*>(watched)) && !checkQueued_) {
        // After the event: a close may still be refused, and a window may replace another.
        checkQueued_ = true;
        QMetaObject::invokeMethod(this, &ApplicationPresence::checkLastWindow, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void ApplicationPresence::checkLastWindow()
{
    checkQueued_ = false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && isApplicationWindow(widget))
            return;
    if (!requestQuit())
        dragWindow_.showWindow(); // staying: the drag window is the way back
}
