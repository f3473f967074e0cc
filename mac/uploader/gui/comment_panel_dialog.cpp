/*
 * Shows the comment panel as a modal dialog and keeps no answer of its own: the panel model holds
 * selection, view mode, comment text and file details. A click on the switch, the box or a browser
 * row is passed to the model first, then refresh() copies the model's new state back into the
 * controls. Typing is passed on without a redraw. Since that copying makes controls signal too,
 * refreshing_ marks it and the handlers that could be triggered by it return early. Apply and
 * Cancel close the dialog with the number the model returns, which run() hands to its caller.
 */
#include "comment_panel_dialog.h"

#include "bundle.h"
#include "copy_instructions_data_source.h"
#include "file_param_info.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kColumnWidth = 190;

// Tries the three formats in turn and takes the first that really yields a picture, so the result
// has something to draw even when the bundle holds no usable image.
QIcon folderIcon()
{
    // The application's own folder picture first, then the desktop's.
    for (const char* type : {"png", "tiff", "icns"}) {
        const std::string path = Bundle::mainBundle().pathForResource("FolderIcon", type);
        if (!path.empty()) {
            QIcon icon(QString::fromStdString(path));
            // An icon built from a path is not null even if the file cannot be decoded; asking for
            // a pixmap forces the load and shows whether it worked.
            if (!icon.pixmap(FileInfoBrowserCell::kIconSide).isNull())
                return icon;
        }
    }
    QIcon icon = QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_DirIcon) : icon;
}

// Falls back in steps: the desktop's icon for the path, the theme's icon for the MIME type, the
// theme's generic icon for that kind, and last the style's plain file icon.
QIcon fileIcon(const std::string& path)
{
    QIcon icon = QFileIconProvider().icon(QFileInfo(QString::fromStdString(path)));
    // An icon can be non-null and still hold no picture, hence the second test. The type is then
    // matched by the name's extension alone, without reading the file.
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path),
                                                               QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    }
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon) : icon;
}

} // namespace

// --- FileInfoBrowserCell ---

QIcon FileInfoBrowserCell::iconForNode(const FileParamInfo& node)
{
    return node.isDirectory() ? folderIcon() : fileIcon(node.filePath());
}

// Lets the style draw the row's background, then places icon and name by hand so that the margins
// are the same under every style.
void FileInfoBrowserCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's background (selection included) as the style draws it, without text or icon.
    opt.text.clear();
    opt.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect row = option.rect;
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    // In a 20-point row the 16-point icon gets (20 - 16) / 2 = 2 points above and below, and
    // starts 4 points from the left.
    const QRect iconRect(row.left() + kMargin, row.top() + (row.height() - kIconSide) / 2,
                         kIconSide, kIconSide);
    icon.paint(painter, iconRect);

    const bool selected = option.state & QStyle::State_Selected;
    // Disabled colours apply while refresh() has disabled the list, so the names grey out with it.
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    // The view uses the same painter for the following rows; without save and restore this row's
    // pen would carry over to them.
    painter->save();
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                         : QPalette::Text));
    // Text starts 4 + 16 + 4 = 24 points in and stops 4 before the right edge, so a row 180 wide
    // leaves 152 for the name. Longer names lose their middle, which keeps the beginning and the
    // extension readable.
    const QRect textRect = row.adjusted(kMargin + kIconSide + kMargin, 0, -kMargin, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                      option.fontMetrics.elidedText(text, Qt::ElideMiddle, textRect.width()));
    painter->restore();
}

QSize FileInfoBrowserCell::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const int textWidth =
        option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    return {textWidth + kIconSide + 8, kHeight};
}

// --- CommentPanelDialog ---

CommentPanelDialog::CommentPanelDialog(CopyInstructionsDataSource& panel, QWidget* parent)
    : QDialog(parent), panel_(panel)
{
    setObjectName("copyInstructionsPanel");
    // Blocks the window hierarchy the dialog belongs to, not the whole application.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(parent ? parent->windowTitle() : QString());

    auto* heading = new QLabel(tr("Enter comments for the files you upload:"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    mSegmentedControl = new QWidget;
    mSegmentedControl->setObjectName("mSegmentedControl");
    auto* segmentsLayout = new QHBoxLayout(mSegmentedControl);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    listButton_ = new QToolButton;
    listButton_->setObjectName("listSegment");
    listButton_->setText(tr("List"));
    treeButton_ = new QToolButton;
    treeButton_->setObjectName("treeSegment");
    treeButton_->setText(tr("Tree"));
    for (QToolButton* button : {listButton_, treeButton_}) {
        button->setCheckable(true);
        button->setMinimumWidth(64);
        segmentsLayout->addWidget(button);
    }
    // The button ids are the model's own view constants, so the id that idClicked delivers goes to
    // segControlClicked() without translation.
    segments_->addButton(listButton_, CopyInstructionsDataSource::kList);
    segments_->addButton(treeButton_, CopyInstructionsDataSource::kTree);

    auto* browserContent = new QWidget;
    columnsLayout_ = new QHBoxLayout(browserContent);
    columnsLayout_->setContentsMargins(0, 0, 0, 0);
    columnsLayout_->setSpacing(1);
    // The stretch stays last: refresh() inserts each column before it, which keeps the columns
    // packed to the left.
    columnsLayout_->addStretch();
    mFilesBrowser = new QScrollArea;
    mFilesBrowser->setObjectName("mFilesBrowser");
    mFilesBrowser->setWidget(browserContent);
    // The content widget follows the scroll area's size as columns come and go. Rows scroll inside
    // each list, so the area itself needs no vertical bar.
    mFilesBrowser->setWidgetResizable(true);
    mFilesBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for two columns: 2 * 190 + 4 = 384 points.
    mFilesBrowser->setMinimumSize(2 * kColumnWidth + 4, 200);

    mFileInfoBox = new QGroupBox(tr("Information"));
    mFileInfoBox->setObjectName("mFileInfoBox");
    auto makeField = [](const char* name) {
        auto* label = new QLabel;
        label->setObjectName(name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    mFileName = makeField("mFileName");
    mFileRelativePath = makeField("mFileRelativePath");
    mFileRelativePath->setWordWrap(true);
    mFileSize = makeField("mFileSize");
    mDimFileSize = makeField("mDimFileSize");
    mCreatedDate = makeField("mCreatedDate");
    mModifiedDate = makeField("mModifiedDate");
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(mFileSize);
    sizeRow->addWidget(mDimFileSize);
    sizeRow->addStretch();
    auto* info = new QFormLayout(mFileInfoBox);
    info->addRow(tr("Name:"), mFileName);
    info->addRow(tr("Where:"), mFileRelativePath);
    info->addRow(tr("Size:"), sizeRow);
    info->addRow(tr("Created:"), mCreatedDate);
    info->addRow(tr("Modified:"), mModifiedDate);
    mFileInfoBox->setMinimumWidth(240);

    mCommentsTextView = new QTextEdit;
    mCommentsTextView->setObjectName("mCommentsTextView");
    // The model receives plain text, so pasted formatting is dropped on entry. Tab moves to the
    // next control instead of being typed into the comment.
    mCommentsTextView->setAcceptRichText(false);
    mCommentsTextView->setTabChangesFocus(true);
    mCommentsTextView->setFixedHeight(90);

    mApplyCommentsToAll = new QCheckBox(tr("Apply comment to all files"));
    mApplyCommentsToAll->setObjectName("mApplyCommentsToAll");
    mCancel = new QPushButton(tr("Cancel"));
    mCancel->setObjectName("mCancel");
    // Push buttons in a dialog are auto-default unless told otherwise; with this off on both,
    // Return pressed in the browser triggers neither Cancel nor Apply.
    mCancel->setAutoDefault(false);
    mApply = new QPushButton(tr("Apply"));
    mApply->setObjectName("mApply");
    mApply->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(heading);
    top->addStretch();
    top->addWidget(mSegmentedControl);
    auto* middle = new QHBoxLayout;
    middle->addWidget(mFilesBrowser, 1);
    middle->addWidget(mFileInfoBox);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(mApplyCommentsToAll);
    bottom->addStretch();
    bottom->addWidget(mCancel);
    bottom->addWidget(mApply);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(20, 16, 20, 14);
    main->addLayout(top);
    main->addLayout(middle, 1);
    main->addWidget(new QLabel(tr("Comment:")));
    main->addWidget(mCommentsTextView);
    main->addLayout(bottom);

    // Needs no refreshing_ test, because idClicked is not emitted by the setChecked() call in
    // refresh(). Setting clickedColumn_ to -1 makes the redraw take the selection of every column
    // from the model.
    connect(segments_, &QButtonGroup::idClicked, this, [this](int segment) {
        panel_.segControlClicked(segment);
        clickedColumn_ = -1;
        refresh();
    });
    // Unlike a click signal, toggled also fires when refresh() sets the box, so the guard keeps
    // the model's own value from being sent back as a user's choice.
    connect(mApplyCommentsToAll, &QCheckBox::toggled, this, [this](bool ticked) {
        if (refreshing_)
            return;
        panel_.applyCommentsToAll(ticked);
        clickedColumn_ = -1;
        refresh();
    });
    // No redraw here: the field already shows what was typed. The guard covers setPlainText() in
    // refresh().
    connect(mCommentsTextView, &QTextEdit::textChanged, this, [this] {
        if (!refreshing_)
            panel_.setCommentText(mCommentsTextView->toPlainText().toStdString());
    });
    connect(mApply, &QPushButton::clicked, this, &CommentPanelDialog::applyComments);
    connect(mCancel, &QPushButton::clicked, this, &CommentPanelDialog::reject);

    refresh();
    mCommentsTextView->setFocus();
}

// Cutting by receiver also removes the lambda connections, since each was made with this dialog as
// its context object.
CommentPanelDialog::~CommentPanelDialog()
{
    // The controls die after this object (and the model may be gone by then): nothing
    // they signal while being torn down may reach the model.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

// Blocks until done() is called and returns the number given to it. The dialog holds a reference
// to the model, so the model must outlive this call.
int CommentPanelDialog::run(CopyInstructionsDataSource& panel, QWidget* parent)
{
    CommentPanelDialog dialog(panel, parent);
    return dialog.exec();
}

// The index is captured for good in the selection handler. That holds because refresh() adds and
// removes columns only at the right end, so a column never changes position. The list gets its
// parent when refresh() inserts it into the layout.
QListWidget* CommentPanelDialog::makeColumn(int index)
{
    auto* column = new QListWidget;
    column->setObjectName(QString("browserColumn%1").arg(index));
    column->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->setIconSize(QSize(FileInfoBrowserCell::kIconSide, FileInfoBrowserCell::kIconSide));
    column->setUniformItemSizes(true);
    // The view does not own its delegate; making the column its parent deletes both together.
    column->setItemDelegate(new FileInfoBrowserCell(column));
    column->setFixedWidth(kColumnWidth);
    connect(column, &QListWidget::itemSelectionChanged, this, [this, index] {
        if (!refreshing_)
            browserSingleClick(index);
    });
    return column;
}

// Sends the whole selection of the clicked column, not just the last row: rows 0 and 2 of column 1
// become {1, 0} and {1, 2}. Clearing the selection sends an empty list. clickedColumn_ has to be
// set before refresh(), which reads it.
void CommentPanelDialog::browserSingleClick(int column)
{
    std::vector<std::pair<int, int>> cells;
    QListWidget* list = columns_[column];
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->isSelected())
            cells.push_back({column, row});
    panel_.browserSingleClick(cells);
    clickedColumn_ = column;
    refresh();
}

// Brings the number of columns in line first, then their rows and selection, then the other
// controls. columns_ and shown_ must keep the same length, as both are indexed by column number.
void CommentPanelDialog::refresh()
{
    refreshing_ = true;

    const int count = panel_.numberOfColumns();
    while (static_cast<int>(columns_.size()) > count) {
        delete columns_.back();
        columns_.pop_back();
        shown_.pop_back();
    }
    while (static_cast<int>(columns_.size()) < count) {
        QListWidget* column = makeColumn(static_cast<int>(columns_.size()));
        // The size before the push is the new column's position: with two columns present it goes
        // in at 2 and the stretch moves to 3.
        columnsLayout_->insertWidget(static_cast<int>(columns_.size()), column);
        columns_.push_back(column);
        shown_.emplace_back();
    }

    for (int c = 0; c < count; ++c) {
        std::vector<FileParamInfo*> nodes;
        for (int row = 0; row < panel_.numberOfRowsInColumn(c); ++row)
            nodes.push_back(panel_.nodeAt(c, row));
        QListWidget* list = columns_[c];
        // Compares node pointers and their order. An unchanged column is not cleared, so it keeps
        // its items and scroll position.
        if (nodes != shown_[c]) {
            list->clear();
            for (FileParamInfo* node : nodes) {
                auto* item = new QListWidgetItem(FileInfoBrowserCell::iconForNode(*node),
                                                 QString::fromStdString(node->fileName()));
                item->setData(kNodeRole, QVariant::fromValue(static_cast<void*>(node)));
                item->setToolTip(QString::fromStdString(node->filePath()));
                list->addItem(item);
            }
            shown_[c] = std::move(nodes);
        }
        // The columns left of a click keep the selection that opened the next column.
        if (c >= clickedColumn_) {
            // After a click in column 1, column 0 is left alone while columns 1 and up take the
            // model's cells. A cell whose row does not exist yields a null item and is skipped.
            list->clearSelection();
            for (auto [column, row] : panel_.selectedCells())
                if (column == c && list->item(row))
                    list->item(row)->setSelected(true);
        }
        list->setEnabled(panel_.isBrowserEnabled());
    }

    (panel_.browseViewMode() == CopyInstructionsDataSource::kTree ? treeButton_ : listButton_)
        ->setChecked(true);
    mSegmentedControl->setEnabled(panel_.isViewSwitchEnabled());
    mApplyCommentsToAll->setChecked(panel_.isApplyToAll());

    // Setting the text resets the cursor and the undo history, so it is done only when the model's
    // comment differs from the field.
    const QString comment = QString::fromStdString(panel_.commentText());
    if (mCommentsTextView->toPlainText() != comment)
        mCommentsTextView->setPlainText(comment);

    const FileInfoView& info = panel_.fileInfoView();
    mFileName->setText(QString::fromStdString(info.fileName));
    mFileRelativePath->setText(QString::fromStdString(info.folder));
    mFileSize->setText(QString::fromStdString(info.size));
    // The unit appears only beside a size; with an empty size both labels stay blank.
    mDimFileSize->setText(info.size.empty() ? QString() : tr("bytes"));
    mCreatedDate->setText(QString::fromStdString(info.createdDate));
    mModifiedDate->setText(QString::fromStdString(info.modifiedDate));

    // Cleared last, because the signals caused above are delivered during the calls that cause
    // them.
    refreshing_ = false;
}

// Hands over the field's text once more before applying, so the model works with exactly what is
// on screen.
void CommentPanelDialog::applyComments()
{
    panel_.setCommentText(mCommentsTextView->toPlainText().toStdString());
    done(panel_.applyComments());
}

// Replaces QDialog's own rejected result with the model's number for Cancel.
void CommentPanelDialog::reject()
{
    done(panel_.cancelComments());
}
