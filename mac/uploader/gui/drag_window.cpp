#include "drag_window.h"

#include "app_images.h"
#include "bundle.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

// --- DragView ---

DragView::DragView(QWidget* parent) : QWidget(parent)
{
    setObjectName("dragView");
    setAcceptDrops(true);

    // The picture and the text pass every drag on to this view (they take no drops).
    mImageView = new QLabel;
    mImageView->setObjectName("dragImageView");
    mImageView->setPixmap(appimages::applicationImage(128));
    mImageView->setAlignment(Qt::AlignCenter);

    mTextView = new QLabel(tr("Drag files here to start uploading"));
    mTextView->setObjectName("mTextView");
    QFont font = mTextView->font();
    font.setPointSizeF(22);
    font.setBold(true);
    mTextView->setFont(font);
    mTextView->setAlignment(Qt::AlignCenter);
    mTextView->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    layout->addWidget(mImageView);
    layout->addSpacing(12);
    layout->addWidget(mTextView);
    layout->addStretch();
}

void DragView::setStartConnection(StartConnection startConnection)
{
    startConnection_ = std::move(startConnection);
}

std::vector<std::string> DragView::fileNames(const QMimeData* data)
{
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) {
            // A folder's URL may end in "/": the item is the folder, not an empty name in it.
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (!path.isEmpty())
                paths.push_back(path.toStdString());
        }
    return paths;
}

void DragView::setHighlight(bool on)
{
    if (_isHighlight != on) {
        _isHighlight = on;
        update();
    }
}

void DragView::dragEnterEvent(QDragEnterEvent* event)
{
    if (fileNames(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    // The frame shows even when the source forbids copying; the drop is refused then,
    // with no action. The drag is still taken as ours, so that its leave or drop comes
    // here and takes the frame away again.
    setHighlight(true);
    event->setDropAction(event->possibleActions() & Qt::CopyAction ? Qt::CopyAction
                                                                   : Qt::IgnoreAction);
    event->accept();
}

void DragView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!fileNames(event->mimeData()).empty() && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DragView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setHighlight(false);
    event->accept();
}

void DragView::dropEvent(QDropEvent* event)
{
    setHighlight(false);
    std::vector<std::string> paths = fileNames(event->mimeData());
    // Only a copy of files is taken; anything else leaves the last drop as it was.
    if (paths.empty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    _files = std::move(paths);
    if (startConnection_)
        startConnection_(_files);
}

void DragView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!_isHighlight)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
    pen.setWidth(kHighlightWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const int half = kHighlightWidth / 2;
    painter.drawRect(rect().adjusted(half, half, -half, -half));
}

// --- DragWindow ---

DragWindow::DragWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("dragWindow");
    // The application's name as the package was branded.
    const Bundle& bundle = Bundle::mainBundle();
    std::string name = bundle.objectForInfoDictionaryKey("CFBundleName");
    if (name.empty())
        name = bundle.objectForInfoDictionaryKey("CFBundleExecutable");
    setWindowTitle(name.empty() ? tr("Sendalo") : QString::fromStdString(name));
    setAttribute(Qt::WA_QuitOnClose, false);
    view_ = new DragView;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(440, 320);
}

void DragWindow::showWindow()
{
    const bool wasShown = isVisible();
    show();
    raise();
    activateWindow();
    if (!wasShown)
        emit shownChanged(true);
}

void DragWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit shownChanged(false);
}
