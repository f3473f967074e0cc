// The drag window: a small window whose view takes files and folders dropped from the
// file manager and hands their paths to the application (which starts a job for them).
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMimeData;

class DragView : public QWidget {
    Q_OBJECT
public:
    // What a completed drop hands over: the dropped paths, in the drag's order.
    using StartConnection = std::function<void(const std::vector<std::string>& paths)>;

    static constexpr int kHighlightWidth = 6;

    explicit DragView(QWidget* parent = nullptr);

    // The answer to a completed drop (the application controller's startUpload).
    void setStartConnection(StartConnection startConnection);
    // The paths of the last drop, kept until the next one replaces them.
    const std::vector<std::string>& dragedFiles() const { return _files; }
    bool isHighlighted() const { return _isHighlight; }

    // The local files a drag carries; empty when it carries none.
    static std::vector<std::string> fileNames(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHighlight(bool on);

    QLabel* mImageView = nullptr;
    QLabel* mTextView = nullptr;
    std::vector<std::string> _files;
    bool _isHighlight = false;
    StartConnection startConnection_;
};

class DragWindow : public QWidget {
    Q_OBJECT
public:
    explicit DragWindow(QWidget* parent = nullptr);

    DragView* dragView() const { return view_; }
    // Shows the window in front, as the key window.
    void showWindow();

signals:
    // The window was shown or closed (by the menu or by its close box).
    void shownChanged(bool shown);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    DragView* view_ = nullptr;
};
