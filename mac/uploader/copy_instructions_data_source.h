// The comment panel as a model: which items the browser lists (all files in one column,
// or a tree of the dropped items), what is selected, the comment text and the information
// about the selected item; Apply gives comments to the selected files (or to all), Cancel
// takes them away. A window (or the command line, or a test) drives it through the
// actions below and reads the state back.
#pragma once

#include <string>
#include <vector>

#include "file_param_info.h"

class CopyInstructionsDataSource;

// Where the comment panel is shown: 2 Apply, 3 Cancel.
class CommentPanelWindow {
public:
    virtual ~CommentPanelWindow() = default;
    virtual int runCommentPanelSheet(CopyInstructionsDataSource& panel) = 0;
};

// The information box of the panel.
struct FileInfoView {
    std::string fileName;
    std::string folder;       // the folder of the local path
    std::string size;         // bytes, decimal
    std::string createdDate;  // "%m/%d/%Y  %H:%M"
    std::string modifiedDate;
};

class CopyInstructionsDataSource {
public:
    static constexpr int kApply = 2;
    static constexpr int kCancel = 3;
    enum ViewMode { kList = 0, kTree = 1 };

    void setFileList(std::vector<FileParamInfoPtr> files) { _listOfFiles = std::move(files); }
    void setDirList(std::vector<FileParamInfoPtr> items) { _listOfDirs = std::move(items); }
    const std::vector<FileParamInfoPtr>& fileList() const { return _listOfFiles; }

    // Loads the panel (apply to all ticked, list view, everything selected) and shows it on
    // `window`: 2 Apply or 3 Cancel. Without a window nobody can comment: Cancel.
    int showCopyInstructionsPanelForWindow(CommentPanelWindow* window);
    // The state when the panel opens; called by showCopyInstructionsPanelForWindow.
    void loadPanel();

    // Actions of the panel's controls.
    int applyComments();  // Apply: 2
    int cancelComments(); // Cancel: 3
    void applyCommentsToAll(bool ticked);
    void segControlClicked(int segment);
    // The cells selected after a click: (column, row) pairs.
    void browserSingleClick(const std::vector<std::pair<int, int>>& selectedCells);
    void setCommentText(const std::string& text) { _commentText = text; }

    // The browser's content.
    int numberOfColumns() const { return static_cast<int>(_columns.size()); }
    int numberOfRowsInColumn(int column) const;
    FileParamInfo* nodeAt(int column, int row) const;

    const std::string& commentText() const { return _commentText; }
    bool isApplyToAll() const { return _applyToAll; }
    int browseViewMode() const { return _browseViewMode; }
    bool isBrowserEnabled() const { return !_applyToAll; }
    bool isViewSwitchEnabled() const { return !_applyToAll; }
    const std::vector<std::pair<int, int>>& selectedCells() const { return _selectedCells; }
    const FileInfoView& fileInfoView() const { return _fileInfo; }
    // The information box for `node` (empty fields for none).
    void setFileInfoView(const FileParamInfo* node);

private:
    void reloadColumns();
    void selectionRule();
    std::vector<FileParamInfo*> selectedNodes() const;

    std::vector<FileParamInfoPtr> _listOfFiles;
    std::vector<FileParamInfoPtr> _listOfDirs;
    std::vector<FileParamInfo*> _listOfSelectedItems;
    std::vector<std::vector<FileParamInfo*>> _columns;
    std::vector<std::pair<int, int>> _selectedCells;
    int _browseViewMode = kList;
    bool _applyToAll = true;
    std::string _commentText;
    FileInfoView _fileInfo;
};
