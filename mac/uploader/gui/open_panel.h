// The open panel of "Open...": files and folders together, several at once, of any type.
// The desktop's file dialog chooses either files or one folder, so this is a small
// browser of our own over the file system.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTreeView;

class OpenPanel : public QDialog {
    Q_OBJECT
public:
    explicit OpenPanel(QWidget* parent = nullptr, const QString& startFolder = QString());

    // The panel on `parent`, from the user's home folder: the chosen paths, none when
    // cancelled.
    static std::vector<std::string> chooseItems(QWidget* parent = nullptr);

    // The folder shown.
    QString folder() const;
    void setFolder(const QString& folder);
    // The items selected now, with links resolved to what they point at.
    std::vector<std::string> selectedPaths() const;

private:
    void openIndex(const QModelIndex& index);
    void updateOpenButton();

    QFileSystemModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLineEdit* location_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
};
