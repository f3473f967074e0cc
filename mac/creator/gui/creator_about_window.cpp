/*
 * Shows a small window with an icon, a name and a version, keeping at most one as the current one.
 * showWindow() closes the window shown before, builds a new one from the given fields and centres
 * it on the primary screen. The window deletes itself on closing.
 */
#include "creator_about_window.h"

#include "app_images.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// A QPointer becomes null by itself when its window is deleted, so current() does not return a
// dangling pointer after the user closes the window.
QPointer<CreatorAboutWindow> shown;
}

CreatorAboutWindow::CreatorAboutWindow(const AboutFields& fields, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName("AboutWindow");
    // Closing this window must not count as closing the last window, which would end the
    // application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, true);

    mImageView = new QLabel;
    mImageView->setObjectName("mImageView");
    mImageView->setAlignment(Qt::AlignCenter);
    mImageView->setMinimumSize(128, 128);
    // An icon file that cannot be read leaves the image empty.
    if (!fields.iconPath.empty())
        mImageView->setPixmap(appimages::pixmapFromIconFile(QString::fromStdString(fields.iconPath), 128));

    mApplacationName = new QLabel(QString::fromStdString(fields.name));
    mApplacationName->setObjectName("mApplacationName");
    QFont bold = mApplacationName->font();
    bold.setBold(true);
    bold.setPointSizeF(16);
    mApplacationName->setFont(bold);
    mApplacationName->setAlignment(Qt::AlignCenter);

    mApplicationVersion = new QLabel(QString::fromStdString(fields.version));
    mApplicationVersion->setObjectName("mApplicationVersion");
    mApplicationVersion->setAlignment(Qt::AlignCenter);
    mApplicationVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);

    setWindowTitle(tr("About %1").arg(mApplacationName->text()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(mImageView);
    layout->addWidget(mApplacationName);
    layout->addWidget(mApplicationVersion);
    setFixedWidth(300);
}

CreatorAboutWindow* CreatorAboutWindow::showWindow(const AboutFields& fields)
{
    if (shown)
        shown->close();
    auto* window = new CreatorAboutWindow(fields);
    // From here the pointer follows the new window, so the deletion of the old one no longer
    // affects it.
    shown = window;
    // The size must be settled before the frame is centred.
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

CreatorAboutWindow* CreatorAboutWindow::current()
{
    return shown;
}
