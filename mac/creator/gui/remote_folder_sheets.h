// The remote folder browser's sheets drawn with Qt, on the definition window: the
// connection sheet ("ftp://host", a spinning bar, Cancel), the browse sheet (a row of
// folder columns, the path field, Apply and Cancel) and the error sheet (the custom
// alert). Every sheet is window-modal and returns at once; the buttons call the data
// source. While the sheets exist, a timer runs this thread's RunLoop, so that the
// connection's hand-over and its step results arrive.
#pragma once

#include "remote_folder_data_source.h"

#include <QObject>

#include <memory>
#include <vector>

class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;
class QWidget;

class RemoteFolderSheetsView : public QObject, public RemoteFolderSheets {
    Q_OBJECT
public:
    // `window`: the definition window; `destinationField`: its destination path field
    // (may be null).
    RemoteFolderSheetsView(QWidget* window, QLineEdit* destinationField);
    ~RemoteFolderSheetsView() override;

    // The data source whose actions the buttons call (kept weakly).
    void setDataSource(const std::shared_ptr<RemoteFolderDataSource>& source) { source_ = source; }

    int runAlertSheet(CustomAlertController& alert) override;
    void showConnectionSheet(const std::string& connectTo) override;
    void closeConnectionSheet() override;
    void showBrowseSheet(const std::string& path) override;
    void closeBrowseSheet() override;
    void setPathField(const std::string& path) override;
    void reloadBrowser(int column) override;
    void setDestinationPathField(const std::string& path) override;

    QDialog* connectionSheet() const { return mConnectToPanel; }
    QDialog* browseSheet() const { return mBrowsePathPanel; }
    const std::vector<QListWidget*>& browserColumns() const { return columns_; }

private:
    void buildConnectionSheet();
    void buildBrowseSheet();

    std::weak_ptr<RemoteFolderDataSource> source_;
    QWidget* window_;
    QLineEdit* mPath;
    QTimer* runLoopTimer_;
    QDialog* mConnectToPanel = nullptr;
    QLabel* mConnectTo = nullptr;
    QDialog* mBrowsePathPanel = nullptr;
    QWidget* mFilesBrowser = nullptr;
    QHBoxLayout* columnsLayout_ = nullptr;
    QLineEdit* mDestinationPath = nullptr;
    std::vector<QListWidget*> columns_;
    bool pumping_ = false;
};
