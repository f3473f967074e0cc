/*
 * Keeps the state of a comment panel and moves comments between its text and the file nodes.
 * Opening the panel, ticking apply to all and switching the view all rebuild the first column and
 * then run selectionRule, which selects that whole column while the tick is on. A click first
 * commits the typed text to the old selection, then replaces selection, columns and text. Columns
 * and selections hold raw pointers to nodes owned by the two lists, so the lists must be set
 * before loadPanel runs.
 */
#include "copy_instructions_data_source.h"

#include <ctime>
#include <filesystem>

namespace {

std::string formatDate(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%m/%d/%Y  %H:%M", &local);
    return text;
}

} // namespace

int CopyInstructionsDataSource::showCopyInstructionsPanelForWindow(CommentPanelWindow* window)
{
    loadPanel();
    if (!window)
        return cancelComments();
    int result = window->runCommentPanelSheet(*this);
    // This only maps the sheet's answer, anything but Apply counting as Cancel. The nodes are
    // changed by applyComments and cancelComments, which are not called after the sheet returns.
    return result == kApply ? kApply : kCancel;
}

void CopyInstructionsDataSource::loadPanel()
{
    _applyToAll = true;
    _browseViewMode = kList;
    _commentText.clear();
    _listOfSelectedItems.clear();
    reloadColumns();
    selectionRule();
}

void CopyInstructionsDataSource::reloadColumns()
{
    _columns.clear();
    std::vector<FileParamInfo*> first;
    for (const auto& node : _browseViewMode == kList ? _listOfFiles : _listOfDirs)
        first.push_back(node.get());
    _columns.push_back(std::move(first));
    _selectedCells.clear();
}

int CopyInstructionsDataSource::numberOfRowsInColumn(int column) const
{
    if (column < 0 || column >= numberOfColumns())
        return 0;
    return static_cast<int>(_columns[column].size());
}

FileParamInfo* CopyInstructionsDataSource::nodeAt(int column, int row) const
{
    // A column out of range has 0 rows, so this one test rejects a bad column as well as a bad row
    // before the indexing below.
    if (row < 0 || row >= numberOfRowsInColumn(column))
        return nullptr;
    return _columns[column][row];
}

std::vector<FileParamInfo*> CopyInstructionsDataSource::selectedNodes() const
{
    std::vector<FileParamInfo*> nodes;
    for (auto [column, row] : _selectedCells)
        if (FileParamInfo* node = nodeAt(column, row))
            nodes.push_back(node);
    return nodes;
}

void CopyInstructionsDataSource::selectionRule()
{
    if (_applyToAll) {
        // Everything in the first column is selected and the browser is locked.
        _columns.resize(1);
        _selectedCells.clear();
        for (int row = 0; row < numberOfRowsInColumn(0); ++row)
            _selectedCells.push_back({0, row});
    }
    auto nodes = selectedNodes();
    // The box describes exactly one item; with none or several selected its fields are emptied.
    setFileInfoView(nodes.size() == 1 ? nodes.front() : nullptr);
    _listOfSelectedItems = nodes;
}

void CopyInstructionsDataSource::applyCommentsToAll(bool ticked)
{
    _applyToAll = ticked;
    // After unticking, the rebuilt column has no selected cells, so selectionRule leaves an empty
    // selection and an empty box.
    reloadColumns();
    selectionRule();
}

void CopyInstructionsDataSource::segControlClicked(int segment)
{
    _browseViewMode = segment == kTree ? kTree : kList;
    reloadColumns();
    selectionRule();
}

void CopyInstructionsDataSource::browserSingleClick(
    const std::vector<std::pair<int, int>>& selectedCells)
{
    // What was typed belongs to the items selected before this click.
    if (!_commentText.empty())
        for (FileParamInfo* node : _listOfSelectedItems)
            node->setComment(_commentText);

    // The new cells are checked against the columns as they stood before the click, so this must
    // come before the resize below.
    _selectedCells.clear();
    for (auto cell : selectedCells)
        if (nodeAt(cell.first, cell.second))
            _selectedCells.push_back(cell);
    auto nodes = selectedNodes();

    // In the tree, a single selected folder opens its entries in the next column.
    if (!_selectedCells.empty()) {
        int column = _selectedCells.back().first;
        // Columns right of the last selected cell belong to an earlier path. A click on a folder
        // at (1, 2) keeps columns 0 and 1, then adds its entries as column 2.
        _columns.resize(column + 1);
        if (_browseViewMode == kTree && nodes.size() == 1 && nodes.front()->isDirectory()) {
            std::vector<FileParamInfo*> entries;
            for (const auto& child : nodes.front()->childs())
                entries.push_back(child.get());
            _columns.push_back(std::move(entries));
        }
    }

    if (nodes.size() == 1) {
        setFileInfoView(nodes.front());
        _commentText = nodes.front()->hasComment() ? nodes.front()->comment() : std::string();
    } else {
        setFileInfoView(nullptr);
        _commentText.clear();
    }
    _listOfSelectedItems = nodes;
}

int CopyInstructionsDataSource::applyComments()
{
    if (_applyToAll) {
        for (const auto& node : _listOfFiles)
            node->setComment(_commentText);
    } else if (!_listOfSelectedItems.empty()) {
        _listOfSelectedItems.back()->setComment(_commentText);
    }
    return kApply;
}

int CopyInstructionsDataSource::cancelComments()
{
    // Covers the whole file list, so comments already committed by earlier clicks are withdrawn
    // too.
    for (const auto& node : _listOfFiles)
        node->setHasComment(false);
    return kCancel;
}

void CopyInstructionsDataSource::setFileInfoView(const FileParamInfo* node)
{
    if (!node) {
        _fileInfo = {};
        return;
    }
    _fileInfo.fileName = node->fileName();
    _fileInfo.folder = std::filesystem::path(node->filePath()).parent_path().string();
    _fileInfo.size = std::to_string(node->fileSize());
    _fileInfo.createdDate = formatDate(node->fileProperties().creationDate);
    _fileInfo.modifiedDate = formatDate(node->fileProperties().modificationDate);
}
