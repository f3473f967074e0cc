/*
 * Exercises the data source behind the comment panel without a window, by selecting cells and
 * setting text as a user would. The fixture scans a small real folder tree and hands the same
 * FileParamInfo objects to the panel and to the tests, so comments the panel stores can be read
 * back through files_. Both lists are set before loadPanel. Typed text belongs to the current
 * selection and is stored when the selection changes or when the comments are applied.
 */
#include "copy_instructions_data_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Folder A (f1, B/g) and file h, scanned; the files in a fixed order.
class CommentPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "sendalo-comments.XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        fs::create_directories(dir_ / "A/B");
        std::ofstream(dir_ / "A/f1") << "1";
        std::ofstream(dir_ / "A/B/g") << "22";
        std::ofstream(dir_ / "h") << "333";
        a_ = FileParamInfo::initWithPath((dir_ / "A").string());
        h_ = FileParamInfo::initWithPath((dir_ / "h").string());
        // This order gives the rows of the list view: f1 is row 0, g row 1 and h row 2. A scan
        // promises no order, so the files are looked up by name.
        files_ = {find(*a_, "f1"), find(*find(*a_, "B"), "g"), h_};
        panel_.setFileList(files_);
        panel_.setDirList({a_, h_});
        panel_.loadPanel();
    }
    void TearDown() override { fs::remove_all(dir_); }

    static FileParamInfoPtr find(const FileParamInfo& folder, const std::string& name)
    {
        for (const auto& child : folder.childs())
            if (child->fileName() == name)
                return child;
        // Throwing makes SetUp fail with the missing name, where a null pointer would be
        // dereferenced by the nested call for g.
        throw std::runtime_error("no " + name);
    }

    fs::path dir_;
    FileParamInfoPtr a_, h_;
    std::vector<FileParamInfoPtr> files_;
    CopyInstructionsDataSource panel_;
};

} // namespace

TEST_F(CommentPanel, OpensWithEverythingSelectedAndAppliesToAllFiles)
{
    EXPECT_TRUE(panel_.isApplyToAll());
    EXPECT_FALSE(panel_.isBrowserEnabled());
    EXPECT_FALSE(panel_.isViewSwitchEnabled());
    ASSERT_EQ(panel_.numberOfRowsInColumn(0), 3);
    EXPECT_EQ(panel_.selectedCells().size(), 3u);
    EXPECT_EQ(panel_.fileInfoView().fileName, ""); // several selected: no information

    panel_.setCommentText("for print");
    EXPECT_EQ(panel_.applyComments(), CopyInstructionsDataSource::kApply);
    for (const auto& file : files_) {
        EXPECT_TRUE(file->hasComment());
        EXPECT_EQ(file->comment(), "for print");
    }
}

TEST_F(CommentPanel, ClicksKeepTheTypedTextForTheItemsSelectedBefore)
{
    panel_.applyCommentsToAll(false);
    EXPECT_TRUE(panel_.isBrowserEnabled());
    // Each pair is a column and a row, so this selects f1 alone.
    panel_.browserSingleClick({{0, 0}});
    EXPECT_EQ(panel_.fileInfoView().fileName, "f1");
    EXPECT_EQ(panel_.fileInfoView().size, "1");
    EXPECT_EQ(panel_.fileInfoView().folder, (dir_ / "A").string());
    // Only the shape of the date is checked, because its value depends on when the test runs.
    EXPECT_TRUE(std::regex_match(panel_.fileInfoView().createdDate,
                                 std::regex(R"(\d\d/\d\d/\d{4}  \d\d:\d\d)")))
        << panel_.fileInfoView().createdDate;
    panel_.setCommentText("first");

    panel_.browserSingleClick({{0, 1}});
    EXPECT_EQ(files_[0]->comment(), "first");
    EXPECT_EQ(panel_.commentText(), ""); // g has none yet
    panel_.setCommentText("second");

    // Selects f1 and h together. The text field is empty although f1 has a comment, since the two
    // differ.
    panel_.browserSingleClick({{0, 0}, {0, 2}});
    EXPECT_EQ(files_[1]->comment(), "second");
    EXPECT_EQ(panel_.commentText(), "");
    EXPECT_EQ(panel_.fileInfoView().fileName, "");

    // Leaving the pair with nothing typed must not wipe f1's comment, so \"first\" is shown again.
    panel_.browserSingleClick({{0, 0}});
    EXPECT_EQ(panel_.commentText(), "first");
    panel_.setCommentText("changed");
    // No click follows the last edit, so applying has to store the pending text itself.
    panel_.applyComments();
    EXPECT_EQ(files_[0]->comment(), "changed");
    EXPECT_FALSE(files_[2]->hasComment());
}

TEST_F(CommentPanel, TreeShowsTheDroppedItemsThenTheEntriesOfTheSelectedFolder)
{
    panel_.applyCommentsToAll(false);
    panel_.segControlClicked(CopyInstructionsDataSource::kTree);
    ASSERT_EQ(panel_.numberOfColumns(), 1);
    EXPECT_EQ(panel_.nodeAt(0, 0), a_.get());
    EXPECT_EQ(panel_.nodeAt(0, 1), h_.get());

    panel_.browserSingleClick({{0, 0}});
    ASSERT_EQ(panel_.numberOfColumns(), 2);
    EXPECT_EQ(panel_.numberOfRowsInColumn(1), 2); // f1 and B

    // A comment typed for a folder reaches every file below it.
    panel_.setCommentText("whole folder");
    // Moving to h stores the text for folder A and closes A's column. The text reaches f1 directly
    // and g through B, but not h, which lies outside A.
    panel_.browserSingleClick({{0, 1}});
    EXPECT_EQ(panel_.numberOfColumns(), 1);
    EXPECT_EQ(files_[0]->comment(), "whole folder");
    EXPECT_EQ(files_[1]->comment(), "whole folder");
    EXPECT_FALSE(files_[2]->hasComment());
}

TEST_F(CommentPanel, CancelTakesTheCommentsAwayAndNoWindowMeansCancel)
{
    // The comments are applied first, so cancelling has to remove text already stored in the files
    // and not merely drop what was typed.
    panel_.setCommentText("x");
    panel_.applyComments();
    EXPECT_EQ(panel_.cancelComments(), CopyInstructionsDataSource::kCancel);
    for (const auto& file : files_)
        EXPECT_FALSE(file->hasComment());
    EXPECT_EQ(panel_.showCopyInstructionsPanelForWindow(nullptr), CopyInstructionsDataSource::kCancel);
}
