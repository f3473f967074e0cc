/*
 * Turns the web addresses of a plain text into clickable anchors and changes the pointer over
 * them. Setting the text replaces the document, then the found ranges are formatted in place. On
 * each mouse move the anchor under the pointer decides the cursor, which a delegate may choose
 * before the shared finger is used.
 */
#include "link_text_view.h"

#include "bundle.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QTextCursor>

TextViewWithLinks::TextViewWithLinks(QWidget* parent) : QTextBrowser(parent)
{
    setOpenExternalLinks(true);
    // Without tracking, move events arrive only while a button is held down, and the cursor would
    // not change on hovering.
    viewport()->setMouseTracking(true);
}

void TextViewWithLinks::setTextWithLinks(const QString& text)
{
    setPlainText(text);
    hiliteAndActivateURLs();
}

void TextViewWithLinks::hiliteAndActivateURLs()
{
    const QString text = toPlainText();
    // Kept in UTF-16 because QTextCursor counts positions in the same units, so the ranges found
    // can be used unchanged.
    const std::u16string plain(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
    std::vector<TextLink> found = textlinks::findLinks(plain);

    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (const TextLink& link : found) {
        const LinkRange range = link.getLinkRange();
        QTextCursor run(document());
        run.setPosition(int(range.location));
        // KeepAnchor turns the move into a selection: location 4 and length 10 select positions 4
        // to 14.
        run.setPosition(int(range.location + range.length), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(QString::fromUtf16(link.linkText().data(), qsizetype(link.linkText().size())));
        format.setFontUnderline(link.linkStyle() == 1);
        const LinkColor color = link.textColor();
        format.setForeground(QColor(color.red, color.green, color.blue));
        run.mergeCharFormat(format);
        _links.push_back(link);
    }
    cursor.endEditBlock();
}

QCursor TextViewWithLinks::cursorForLink(const QString& link, int index) const
{
    QCursor chosen;
    if (_cursorDelegate && _cursorDelegate(link, index, chosen))
        return chosen;
    return fingerCursor();
}

QCursor TextViewWithLinks::fingerCursor()
{
    static const QCursor finger = [] {
        const std::string path = Bundle::mainBundle().pathForResource("fingerCursor", "png");
        QPixmap image;
        if (!path.empty() && image.load(QString::fromStdString(path)))
            return QCursor(image, 0, 0);
        return QCursor(Qt::PointingHandCursor);
    }();
    return finger;
}

void TextViewWithLinks::mouseMoveEvent(QMouseEvent* event)
{
    QTextBrowser::mouseMoveEvent(event);
    // Only the part that is laid out in the visible rectangle can be under the pointer.
    const QPoint at = event->position().toPoint();
    // Both the event's position and anchorAt() use viewport coordinates, so no scroll offset is
    // added.
    const QString link = anchorAt(at);
    if (!link.isEmpty())
        viewport()->setCursor(cursorForLink(link, cursorForPosition(at).position()));
    else
        viewport()->unsetCursor();
}
