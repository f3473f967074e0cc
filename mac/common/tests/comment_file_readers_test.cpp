// Comments files read by an independent reader: xmllint parses the XML file in every
// server character set and gives back the names and comments as they were meant; its HTML
// parser finds the character set the HTML header declares.
#include "comment_file.h"
#include "encodings.h"
#include "file_param_info.h"
#include "mac_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CommentFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = mac_test::missingPrograms({"xmllint"});
        if (!missing.empty())
            GTEST_SKIP() << missing;
        if (const char* old = std::getenv("TMPDIR"))
            oldTmpdir_ = old, hadTmpdir_ = true;
        fs::create_directories(folder_ / "tmp");
        setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmpdir_)
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    FileParamInfoPtr fileNode(const std::string& name, const std::string& comment)
    {
        const std::string path = folder_ / name;
        mac_test::writeBytes(path, "data");
        auto node = FileParamInfo::initWithPath(path);
        node->setComment(comment);
        return node;
    }

    // Writes the file and keeps it beside the test's files for the reader.
    std::string write(int type, int charset, const std::vector<FileParamInfoPtr>& nodes,
                      const std::string& name)
    {
        auto file = CommentFile::commentFileOfType(type, name, charset);
        EXPECT_TRUE(file);
        if (!file)
            return {};
        file->setHeader();
        for (const auto& node : nodes)
            file->setBody(*node);
        file->setEnd();
        const std::string kept = folder_ / name;
        fs::rename(file->filePath(), kept);
        return kept;
    }

    // What xmllint's XPath gives for `expression` (UTF-8); fails the test when it cannot
    // read the file.
    static std::string xpath(const std::string& path, const std::string& expression,
                             bool html = false)
    {
        std::string output;
        const int status = mac_test::run("xmllint " + std::string(html ? "--html " : "") +
                                             "--xpath " + mac_test::quote(expression) + " " +
                                             mac_test::quote(path) + " 2>/dev/null",
                                         &output);
        EXPECT_EQ(status, 0) << output;
        // xmllint ends what it prints with a line feed of its own.
        if (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }

    mac_test::Folder folder_;

private:
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
};

TEST_F(CommentFileReaderTest, XmlReadsBackInEveryCharacterSet)
{
    struct Case {
        int charset;
        std::string name, comment;         // UTF-8, as given
        std::string readName, readComment; // as xmllint reads them
    };
    const std::string marks = " <a&b> \"q\" ~ ]]> end\nnext";
    const std::vector<Case> cases = {
        {0, "Résumé 日本.txt", "café € 日本語 \xF0\x9F\x98\x80" + marks, "Résumé 日本.txt",
         "café € 日本語 \xF0\x9F\x98\x80" + marks},
        {1, "Résumé.txt", "café € 日本" + marks, "Résumé.txt", "café ? ??" + marks},
        {2, "Résumé.txt", "café € ∑" + marks, "Résumé.txt", "café € ∑" + marks},
        {3, "Résumé.txt", "café € 日" + marks, "Résumé.txt", "café € ?" + marks},
        {4, "日本.txt", "日本語 ①纊 café" + marks, "日本.txt", "日本語 ?? caf?" + marks},
        {5, "日本.txt", "日本語 café" + marks, "日本.txt", "日本語 caf?" + marks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Encodings::charsetName(c.charset));
        auto node = fileNode(c.name, c.comment);
        const std::string path =
            write(CommentFile::XML, c.charset, {node}, "c" + std::to_string(c.charset) + ".xml");
        std::string output;
        EXPECT_EQ(mac_test::run("xmllint --noout " + mac_test::quote(path), &output), 0) << output;
        EXPECT_EQ(xpath(path, "string(/archive/file/name)"), c.readName);
        EXPECT_EQ(xpath(path, "string(/archive/file/comment)"), c.readComment);
        EXPECT_EQ(xpath(path, "string(/archive/file/size)"), "4");
    }
}

TEST_F(CommentFileReaderTest, XmlWithSeveralRows)
{
    auto first = fileNode("one.txt", "first");
    auto second = fileNode("two.txt", "");
    second->removeComment();
    const std::string path = write(CommentFile::XML, 4, {first, second}, "rows.xml");
    EXPECT_EQ(xpath(path, "count(/archive/file)"), "2");
    EXPECT_EQ(xpath(path, "string(/archive/file[2]/name)"), "two.txt");
    EXPECT_EQ(xpath(path, "string(/archive/file[2]/comment)"), "");
}

TEST_F(CommentFileReaderTest, HtmlHeaderDeclaresTheCharacterSet)
{
    auto node = fileNode("日本.txt", "日本語のコメント");
    const std::string path = write(CommentFile::HTML, 4, {node}, "c.html");
    // Without the declaration the parser would not read Shift-JIS bytes as Japanese.
    EXPECT_EQ(xpath(path, "string(//table[2]/tr[2]/td[1])", true), "日本.txt");
    EXPECT_EQ(xpath(path, "string(//table[2]/tr[2]/td[4])", true), "日本語のコメント");
}

} // namespace
