// TextViewWithLinks: a read-only text view whose web addresses become links, drawn blue
// and underlined, opened in the browser when clicked, with the pointing-finger cursor over
// them. Which addresses are links is decided by textlinks::findLinks.
#pragma once

#include <QCursor>
#include <QTextBrowser>

#include <functional>
#include <vector>

#include "text_view_with_links.h"

class TextViewWithLinks : public QTextBrowser {
    Q_OBJECT
public:
    explicit TextViewWithLinks(QWidget* parent = nullptr);

    // Sets the text as its layout would and runs hiliteAndActivateURLs once.
    void setTextWithLinks(const QString& text);

    // Marks every address of the text as a link, in one editing batch; the links found are
    // kept in links().
    void hiliteAndActivateURLs();
    const std::vector<TextLink>& links() const { return _links; }

    // The cursor over a link: the delegate's when it gives one, else fingerCursor().
    QCursor cursorForLink(const QString& link, int index) const;
    // The shared pointing finger, made once from the application's "fingerCursor" image
    // with its hot spot at (0, 0); Qt's pointing hand when the image is missing.
    static QCursor fingerCursor();

    // The view's delegate for cursors: returns true and sets the cursor to choose one.
    using CursorDelegate = std::function<bool(const QString& link, int index, QCursor& cursor)>;
    void setCursorDelegate(CursorDelegate delegate) { _cursorDelegate = std::move(delegate); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::vector<TextLink> _links;
    CursorDelegate _cursorDelegate;
};
