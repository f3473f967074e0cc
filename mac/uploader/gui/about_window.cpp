/*
 * Builds a fixed-width window of centred labels once, and leaves the picture and the bundle's
 * texts to awakeFromNib. The constructor runs that step last, since it writes into labels that
 * must already exist. showWindow runs it again before it sizes, centres and raises the window, so
 * each showing asks the bundle anew.
 */
#include "about_window.h"

#include "app_images.h"
#include "bundle.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("aboutWindow");
    // Closing this window does not count when Qt decides whether the last window has gone and the
    // application should quit.
    setAttribute(Qt::WA_QuitOnClose, false);

    mImageView = new QLabel;
    mImageView->setObjectName("mImageView");
    mImageView->setAlignment(Qt::AlignCenter);

    mApplacationName = new QLabel;
    mApplacationName->setObjectName("mApplacationName");
    QFont bold = mApplacationName->font();
    bold.setBold(true);
    bold.setPointSizeF(16);
    mApplacationName->setFont(bold);
    mApplacationName->setAlignment(Qt::AlignCenter);

    mApplicationVersion = new QLabel;
    mApplicationVersion->setObjectName("mApplicationVersion");
    mApplicationVersion->setAlignment(Qt::AlignCenter);
    mApplicationVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* description = new QLabel(tr("Drop files and folders on the drag window or on the "
                                      "application to send them to the server."));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    QFont small = description->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    description->setFont(small);

    // The labels were made without a parent; adding them to a layout installed on this window
    // makes them its children, and it then frees them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(mImageView);
    layout->addWidget(mApplacationName);
    layout->addWidget(mApplicationVersion);
    layout->addSpacing(8);
    layout->addWidget(description);
    setFixedWidth(320);
    awakeFromNib();
}

void AboutWindow::awakeFromNib()
{
    const Bundle& bundle = Bundle::mainBundle();
    mImageView->setPixmap(appimages::bundleIcon(128));
    const QString name = QString::fromStdString(bundle.objectForInfoDictionaryKey("CFBundleExecutable"));
    mApplacationName->setText(name);
    setWindowTitle(tr("About %1").arg(name));
    mApplicationVersion->setText(
        tr("Version") + " " +
        QString::fromStdString(bundle.objectForInfoDictionaryKey("CFBundleVersion")));
}

void AboutWindow::showWindow()
{
    awakeFromNib();
    // Refits the height to the texts just set, before the frame is measured for centring; the
    // width stays 320.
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
