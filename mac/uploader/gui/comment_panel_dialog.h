// The comment panel drawn with Qt: the List/Tree switch, a column browser of the job's
// items (20-point rows with 16 x 16 icons), the information box, the comment field, the
// "apply to all" box, Apply and Cancel. Every control only forwards to the panel's model
// and redraws from it; the dialog ends with the model's answer (2 Apply, 3 Cancel).
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>

#include <vector>

class CopyInstructionsDataSource;
class FileParamInfo;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QToolButton;

// One row of the browser: the icon at the left with a 4-point margin, vertically centred,
// then the name; 20 points high, as wide as the text plus the icon plus 8 points.
class FileInfoBrowserCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeight = 20;
    static constexpr int kIconSide = 16;
    static constexpr int kMargin = 4;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The 16 x 16 picture of a node: the "FolderIcon" image for a folder, the desktop's
    // icon of the file's type for a file.
    static QIcon iconForNode(const FileParamInfo& node);
};

class CommentPanelDialog : public QDialog {
    Q_OBJECT
public:
    CommentPanelDialog(CopyInstructionsDataSource& panel, QWidget* parent);
    ~CommentPanelDialog() override;

    static int run(CopyInstructionsDataSource& panel, QWidget* parent);

    // The browser's columns, left to right.
    const std::vector<QListWidget*>& browserColumns() const { return columns_; }

public slots:
    // Escape or the close box is Cancel.
    void reject() override;

private:
    void applyComments();
    void browserSingleClick(int column);
    // Every control from the model's state.
    void refresh();
    QListWidget* makeColumn(int index);

    CopyInstructionsDataSource& panel_;
    QToolButton* listButton_ = nullptr;
    QToolButton* treeButton_ = nullptr;
    QWidget* mSegmentedControl = nullptr;
    QButtonGroup* segments_ = nullptr;
    QScrollArea* mFilesBrowser = nullptr;
    QHBoxLayout* columnsLayout_ = nullptr;
    QGroupBox* mFileInfoBox = nullptr;
    QLabel* mFileName = nullptr;
    QLabel* mFileRelativePath = nullptr;
    QLabel* mFileSize = nullptr;
    QLabel* mDimFileSize = nullptr;
    QLabel* mCreatedDate = nullptr;
    QLabel* mModifiedDate = nullptr;
    QTextEdit* mCommentsTextView = nullptr;
    QCheckBox* mApplyCommentsToAll = nullptr;
    QPushButton* mApply = nullptr;
    QPushButton* mCancel = nullptr;

    std::vector<QListWidget*> columns_;
    // What each column shows, to rebuild only the columns whose content changed.
    std::vector<std::vector<FileParamInfo*>> shown_;
    // The column of the click being answered: the columns left of it keep the selection
    // that leads to it.
    int clickedColumn_ = -1;
    bool refreshing_ = false;
};
