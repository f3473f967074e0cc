/*
 * A modal file browser built from a file system model and a flat tree view. The view's root index
 * is the current folder, and setFolder is the one place that moves it, whether the request comes
 * from the up button, the location line or an activated row. Each move drops the selection and so
 * greys the Open button. On acceptance the selected rows are turned into a list of distinct paths.
 */
#include "open_panel.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <set>

OpenPanel::OpenPanel(QWidget* parent, const QString& startFolder) : QDialog(parent)
{
    setObjectName("openPanel");
    setWindowTitle(tr("Open"));

    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    model_->setRootPath(QDir::rootPath());

    upButton_ = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent), QString());
    upButton_->setObjectName("upButton");
    upButton_->setToolTip(tr("Enclosing folder"));
    location_ = new QLineEdit;
    location_->setObjectName("location");

    view_ = new QTreeView;
    view_->setObjectName("items");
    view_->setModel(model_);
    // Without expandable branches the view shows one folder's contents at a time; going deeper
    // means replacing the root index through openIndex.
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSortingEnabled(true);
    view_->sortByColumn(0, Qt::AscendingOrder);
    view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    openButton_ = buttons->addButton(tr("Open"), QDialogButtonBox::AcceptRole);
    openButton_->setObjectName("openButton");

    auto* top = new QHBoxLayout;
    top->addWidget(upButton_);
    top->addWidget(location_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view_, 1);
    layout->addWidget(buttons);
    resize(640, 420);

    connect(upButton_, &QPushButton::clicked, this, [this] {
        QDir dir(folder());
        // cdUp fails at the file system root, and the panel then stays where it is.
        if (dir.cdUp())
            setFolder(dir.absolutePath());
    });
    connect(location_, &QLineEdit::returnPressed, this, [this] {
        // Text that does not name an existing folder is ignored and left in the line for the user
        // to correct.
        if (QFileInfo(location_->text()).isDir())
            setFolder(location_->text());
    });
    connect(view_, &QTreeView::activated, this, &OpenPanel::openIndex);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OpenPanel::updateOpenButton);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Comes last because setFolder uses the model, the view, the location line and the Open
    // button.
    setFolder(startFolder.isEmpty() ? QDir::homePath() : startFolder);
}

std::vector<std::string> OpenPanel::chooseItems(QWidget* parent)
{
    OpenPanel panel(parent);
    if (panel.exec() != QDialog::Accepted)
        return {};
    return panel.selectedPaths();
}

QString OpenPanel::folder() const
{
    return model_->filePath(view_->rootIndex());
}

void OpenPanel::setFolder(const QString& folder)
{
    // Makes a relative path absolute and folds dots, so "/a/b/../c" is shown and looked up as
    // "/a/c".
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    view_->setRootIndex(model_->index(clean));
    location_->setText(clean);
    // Rows selected in the folder being left would otherwise still be returned by selectedPaths,
    // though no longer visible.
    view_->clearSelection();
    updateOpenButton();
}

void OpenPanel::openIndex(const QModelIndex& index)
{
    // A folder opens in the panel; a file is chosen.
    if (model_->isDir(index) && view_->selectionModel()->selectedRows().size() <= 1)
        setFolder(model_->filePath(index));
    else
        accept();
}

// Gives paths in the order the selection model lists the rows. When a link and its target are both
// selected they resolve to the same path, and the set keeps the first one only.
std::vector<std::string> OpenPanel::selectedPaths() const
{
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        QFileInfo info(model_->filePath(index));
        // A link is taken as what it points at, as an alias would be.
        const QString path = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
        if (!path.isEmpty() && seen.insert(path.toStdString()).second)
            paths.push_back(path.toStdString());
    }
    return paths;
}

void OpenPanel::updateOpenButton()
{
    openButton_->setEnabled(view_->selectionModel()->hasSelection());
}
