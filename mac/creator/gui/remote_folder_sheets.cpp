/*
 * Builds two window-modal dialogs once, up front, and afterwards just fills, opens and hides them
 * as the data source asks. Clicks travel the other way: each handler locks the weak source_ and
 * passes the action on, doing nothing when the source is gone. The folder columns hold no state of
 * their own; reloadBrowser() rebuilds them from the source's rows and selections, so
 * setDataSource() has to come before the browse sheet is shown. A timer on the GUI thread runs the
 * RunLoop between Qt events, which lets the source's work go on while a sheet is open.
 */
#include "remote_folder_sheets.h"

#include "custom_alert_dialog.h"
#include "notification_center.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

// The timer starts before the sheets exist, which is harmless: a tick needs Qt's event loop, and
// that does not run during construction.
RemoteFolderSheetsView::RemoteFolderSheetsView(QWidget* window, QLineEdit* destinationField)
    : QObject(window), window_(window), mPath(destinationField), runLoopTimer_(new QTimer(this))
{
    runLoopTimer_->setInterval(20);
    connect(runLoopTimer_, &QTimer::timeout, this, [this] {
        // An alert shown by a call of the loop runs its own event loop: the loop is not
        // entered again from there.
        if (pumping_)
            return;
        pumping_ = true;
        // An exception leaving this block would skip the reset of pumping_ below, and every later
        // tick would then return early.
        try {
            RunLoop::current().runOnce(std::chrono::milliseconds(0));
        } catch (...) {
            // A call's failure is its own business; the sheets keep running.
        }
        pumping_ = false;
    });
    runLoopTimer_->start();
    buildConnectionSheet();
    buildBrowseSheet();
}

// The dialogs are children of window_, not of this object, so they go with the window. The button
// connections name `this` as context and end here.
RemoteFolderSheetsView::~RemoteFolderSheetsView() = default;

void RemoteFolderSheetsView::buildConnectionSheet()
{
    mConnectToPanel = new QDialog(window_);
    mConnectToPanel->setObjectName("mConnectToPanel");
    mConnectToPanel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(mConnectToPanel);
    mConnectTo = new QLabel(mConnectToPanel);
    mConnectTo->setObjectName("mConnectTo");
    QFont bold = mConnectTo->font();
    bold.setBold(true);
    bold.setPointSize(12);
    mConnectTo->setFont(bold);
    layout->addWidget(mConnectTo);
    auto* spinner = new QProgressBar(mConnectToPanel);
    spinner->setObjectName("mProgress");
    spinner->setRange(0, 0); // turns until the sheet closes
    spinner->setTextVisible(false);
    layout->addWidget(spinner);
    auto* cancel = new QPushButton(tr("Cancel"), mConnectToPanel);
    cancel->setObjectName("mCancelConnection");
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto source = source_.lock())
            source->cancelConnection();
    });
    // Escape or the close box is Cancel too; the data source closes the sheet.
    connect(mConnectToPanel, &QDialog::rejected, this, [this] {
        // QDialog has already hidden itself when it emits rejected, so a closeConnectionSheet()
        // that follows finds nothing left to hide.
        if (auto source = source_.lock())
            source->cancelConnection();
    });
    mConnectToPanel->resize(360, 110);
}

void RemoteFolderSheetsView::buildBrowseSheet()
{
    mBrowsePathPanel = new QDialog(window_);
    mBrowsePathPanel->setObjectName("mBrowsePathPanel");
    mBrowsePathPanel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(mBrowsePathPanel);
    auto* scroll = new QScrollArea(mBrowsePathPanel);
    scroll->setWidgetResizable(true);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    mFilesBrowser = new QWidget;
    mFilesBrowser->setObjectName("mFilesBrowser");
    columnsLayout_ = new QHBoxLayout(mFilesBrowser);
    columnsLayout_->setContentsMargins(0, 0, 0, 0);
    columnsLayout_->setSpacing(1);
    // The stretch stays last: columns are inserted in front of it, which keeps them packed to the
    // left.
    columnsLayout_->addStretch(1);
    scroll->setWidget(mFilesBrowser);
    layout->addWidget(scroll, 1);
    mDestinationPath = new QLineEdit(mBrowsePathPanel);
    mDestinationPath->setObjectName("mDestinationPath");
    mDestinationPath->setReadOnly(true);
    layout->addWidget(mDestinationPath);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), mBrowsePathPanel);
    cancel->setObjectName("mCancelBrowse");
    auto* apply = new QPushButton(tr("Apply"), mBrowsePathPanel);
    apply->setObjectName("mApply");
    apply->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    // Neither button closes the sheet itself; it stays open until closeBrowseSheet() is called.
    connect(apply, &QPushButton::clicked, this, [this] {
        if (auto source = source_.lock())
            source->applySelectedPath();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto source = source_.lock())
            source->dontApplySelectedPath();
    });
    connect(mBrowsePathPanel, &QDialog::rejected, this, [this] {
        if (auto source = source_.lock())
            source->dontApplySelectedPath();
    });
    mBrowsePathPanel->resize(620, 360);
}

int RemoteFolderSheetsView::runAlertSheet(CustomAlertController& alert)
{
    return CustomAlertDialog::run(alert, window_);
}

void RemoteFolderSheetsView::showConnectionSheet(const std::string& connectTo)
{
    mConnectTo->setText(QString::fromStdString(connectTo));
    // open() returns without waiting for the user, so a cancel arrives later through the handlers
    // set up in buildConnectionSheet().
    mConnectToPanel->open();
}

void RemoteFolderSheetsView::closeConnectionSheet()
{
    // hide, not reject: the rejected signal means the user's Cancel.
    mConnectToPanel->hide();
}

void RemoteFolderSheetsView::showBrowseSheet(const std::string& path)
{
    mDestinationPath->setText(QString::fromStdString(path));
    // Reloading from column 0 drops whatever an earlier browse left behind, before the sheet
    // becomes visible.
    reloadBrowser(0);
    mBrowsePathPanel->open();
}

void RemoteFolderSheetsView::closeBrowseSheet()
{
    mBrowsePathPanel->hide();
}

void RemoteFolderSheetsView::setPathField(const std::string& path)
{
    // This is the browse sheet's own read-only field; setDestinationPathField() writes the one on
    // the definition window.
    mDestinationPath->setText(QString::fromStdString(path));
}

void RemoteFolderSheetsView::setDestinationPathField(const std::string& path)
{
    if (mPath)
        mPath->setText(QString::fromStdString(path));
}

// Keeps the columns left of `column` and rebuilds the rest. With columns 0 to 3 shown,
// reloadBrowser(2) deletes 3 and 2, then builds 2 if column 1 has a selection, and 3 if column 2
// has one. `column` must not exceed the number of columns shown, or positions in columns_ and
// column numbers would drift apart.
void RemoteFolderSheetsView::reloadBrowser(int column)
{
    auto source = source_.lock();
    while (static_cast<int>(columns_.size()) > column) {
        delete columns_.back();
        columns_.pop_back();
    }
    // The old columns are gone by now, so without a source the browser is left cut short at
    // `column`.
    if (!source)
        return;
    // A column for each selected folder on the way, and one for the last one's children.
    for (int index = column;; ++index) {
        // This decides the first pass, where the parent column was kept from before; later passes
        // are reached after a selection was found below.
        if (index > 0 && source->selectedRowInColumn(index - 1) < 0)
            break;
        auto* list = new QListWidget(mFilesBrowser);
        list->setObjectName(QString("column%1").arg(index));
        list->setMinimumWidth(150);
        for (int row = 0; row < source->numberOfRowsInColumn(index); ++row)
            list->addItem(QString::fromStdString(source->titleOfCell(row, index)) +
                          QString::fromUtf8(" \u25B8"));
        int selected = source->selectedRowInColumn(index);
        // Restoring a selection does not emit itemClicked, so the source is not called back from
        // here.
        if (selected >= 0)
            list->setCurrentRow(selected);
        columnsLayout_->insertWidget(index, list);
        columns_.push_back(list);
        // The captured index stays right for the list's lifetime, since columns are removed from
        // the right end and never shifted.
        connect(list, &QListWidget::itemClicked, this, [this, list, index](QListWidgetItem* item) {
            if (auto source = source_.lock())
                source->browserSingleClick(list->row(item), index);
        });
        if (selected < 0)
            break;
    }
}
