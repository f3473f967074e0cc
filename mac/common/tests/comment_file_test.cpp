// The comments files: the exact bytes of each format, the escaping of names and comments,
// the character set of the written bytes, and what happens to the temporary file on the
// ways out (written, abandoned, write failure).
#include "comment_file.h"
#include "file_param_info.h"
#include "job_error.h"
#include "mac_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace comment_test {

std::string formatDate(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%m/%d/%Y", &local));
}

// Comment files are made in $TMPDIR: point it at a folder of the test's own.
class CommentFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TMPDIR"))
            oldTmpdir_ = old, hadTmpdir_ = true;
        fs::create_directories(temporary());
        setenv("TMPDIR", temporary().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmpdir_)
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    std::string temporary() const { return folder_ / "tmp"; }

    // A scanned file node: `data` in the data fork, `resource` in the resource fork.
    FileParamInfoPtr fileNode(const std::string& name, const std::string& data,
                              const std::string& resource = {})
    {
        const std::string path = folder_ / name;
        mac_test::makeMacFile(path, {data, resource, {}});
        return FileParamInfo::initWithPath(path);
    }

    // The bytes a writer of `type` leaves for `nodes`.
    static std::string written(int type, int charset, const std::vector<FileParamInfoPtr>& nodes)
    {
        auto file = CommentFile::commentFileOfType(type, "Comments", charset);
        if (!file) {
            ADD_FAILURE() << "no comment file";
            return {};
        }
        file->setHeader();
        for (const auto& node : nodes)
            file->setBody(*node);
        file->setEnd();
        return mac_test::bytesOf(file->filePath());
    }

    mac_test::Folder folder_;

private:
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
};

TEST_F(CommentFileTest, OneRowInEachFormat)
{
    const std::time_t before = std::time(nullptr);
    auto node = fileNode("report.txt", "0123456789", "R");
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(node->fileSize(), 139u); // 10 + 1 + the 128 of a MacBinary header
    node->setComment("Quarterly figures");
    // The date column is the node's creation date: the file was made just now.
    const std::time_t created = node->fileProperties().creationDate;
    EXPECT_GE(created, before - 1);
    EXPECT_LE(created, after + 1);
    const std::string date = formatDate(created);

    EXPECT_EQ(written(CommentFile::CSV, 0, {node}),
              "File name; File size (Bytes); Date created; User comment;\n"
              "report.txt;139;" + date + ";Quarterly figures;\n");

    EXPECT_EQ(written(CommentFile::XML, 0, {node}),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<archive>\n"
              "<file>\n<name>report.txt</name>\n<size>139</size>\n<date>" + date +
                  "</date>\n<comment>Quarterly figures</comment>\n</file>\n"
                  "</archive>\n");

    const std::string today = formatDate(std::time(nullptr));
    const std::string html = written(CommentFile::HTML, 0, {node});
    const std::string todayAfter = formatDate(std::time(nullptr));
    const auto expectedHTML = [&](const std::string& day) {
        return "<html><head><meta http-equiv=\"content-type\" content=\"text/html\""
               "charset=\"utf-8\"><title>Uploader report</title></head><body>"
               "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\"><tr>"
               "<td valign=\"bottom\" align=right>uploaded " + day + "</td></tr></table>"
               "<table width=\"100%\" border=\"1\"><tr><th><b>File name</b></th>"
               "<th><b>File size, Bytes</b></th><th><b>Date created</b></th>"
               "<th><b>User comment</b></th></tr>"
               "<tr align=\"center\"><td>report.txt</td><td>139</td><td>" + date +
               "</td><td>Quarterly figures"
               "</table></body></html>";
    };
    EXPECT_TRUE(html == expectedHTML(today) || html == expectedHTML(todayAfter)) << html;
}

TEST_F(CommentFileTest, TypesAndExtensions)
{
    const std::vector<std::pair<int, std::string>> types = {
        {CommentFile::CSV, "csv"}, {CommentFile::XML, "xml"}, {CommentFile::HTML, "html"}};
    for (const auto& [type, extension] : types) {
        EXPECT_EQ(CommentFile::extensionOfType(type), extension);
        auto file = CommentFile::commentFileOfType(type, "c." + extension, 0);
        ASSERT_TRUE(file);
        EXPECT_EQ(fs::path(file->filePath()).filename(), "c." + extension);
        // A fresh folder of its own in the temporary folder, holding the empty file.
        EXPECT_EQ(fs::path(file->filePath()).parent_path().parent_path(), temporary());
        EXPECT_TRUE(fs::is_regular_file(file->filePath()));
        EXPECT_EQ(fs::file_size(file->filePath()), 0u);
        file->setHeader();
        EXPECT_EQ(file->fileData().substr(0, 4),
                  type == CommentFile::CSV ? "File" : type == CommentFile::XML ? "<?xm" : "<htm");
    }
}

TEST_F(CommentFileTest, EscapingTable)
{
    auto csv = CSVCommentFile::initWithFileName("c.csv", 0);
    auto xml = XMLCommentFile::initWithFileName("c.xml", 0);
    auto html = HTMLCommentFile::initWithFileName("c.html", 0);
    ASSERT_TRUE(csv && xml && html);
    struct Case {
        std::string text, csv, xml, html;
    };
    const std::vector<Case> cases = {
        {"a<b&c", "a<b&c", "a&#60;b&#38;c", "a&#60;b&#38;c"},
        {"two\nlines", "two lines", "two\nlines", "two<br>lines"},
        {"a;b\r\nc", "a b  c", "a;b\r\nc", "a;b\r<br>c"},
        {"say \"hi\" ~x", "say \"hi\" ~x", "say &#34;hi&#34; &#126;x",
         "say &#34;hi&#34; &#126;x"},
        // One pass: what a replacement brings in is not escaped again.
        {"&#60; x\n<", "&#60  x <", "&#38;#60; x\n&#60;", "&#38;#60; x<br>&#60;"},
        {"a>b", "a>b", "a>b", "a>b"},
        // Beyond the table, only where XML could not be read otherwise.
        {"x]]>y", "x]]>y", "x]]&#62;y", "x]]>y"},
        {"bell\x07", "bell\x07", "bell?", "bell\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csv->validateData(c.text), c.csv);
        EXPECT_EQ(xml->validateData(c.text), c.xml);
        EXPECT_EQ(html->validateData(c.text), c.html);
    }
}

TEST_F(CommentFileTest, RowsEscapeWhatEachFormatEscapes)
{
    auto node = fileNode("a&b;c.txt", "x");
    node->setComment("Line one\nline <two> & three");
    auto bare = fileNode("plain.txt", "xy");
    const std::string date = formatDate(node->fileProperties().creationDate);
    const std::string bareDate = formatDate(bare->fileProperties().creationDate);

    // CSV: one line per row; a row without a comment ends with two semicolons. The name's
    // ";" would shift the fields, so it is escaped as the comment is.
    EXPECT_EQ(written(CommentFile::CSV, 0, {node, bare}),
              "File name; File size (Bytes); Date created; User comment;\n"
              "a&b c.txt;1;" + date + ";Line one line <two> & three;\n"
              "plain.txt;2;" + bareDate + ";;\n");

    const std::string xml = written(CommentFile::XML, 0, {node, bare});
    EXPECT_NE(xml.find("<name>a&#38;b;c.txt</name>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<comment>Line one\nline &#60;two> &#38; three</comment>\n"),
              std::string::npos) << xml;
    EXPECT_NE(xml.find("<name>plain.txt</name>\n<size>2</size>\n<date>" + bareDate +
                       "</date>\n<comment></comment>\n</file>\n</archive>\n"),
              std::string::npos) << xml;

    const std::string html = written(CommentFile::HTML, 0, {node, bare});
    EXPECT_NE(html.find("<tr align=\"center\"><td>a&#38;b;c.txt</td><td>1</td><td>" + date +
                        "</td><td>Line one<br>line &#60;two> &#38; three"
                        "<tr align=\"center\"><td>plain.txt</td><td>2</td><td>" + bareDate +
                        "</td><td></table></body></html>"),
              std::string::npos) << html;
}

TEST_F(CommentFileTest, WrittenInTheServerCharacterSet)
{
    auto node = fileNode("x", "0123456789", "R");
    const std::string date = formatDate(node->fileProperties().creationDate);
    struct Case {
        int charset;
        std::string comment; // UTF-8
        std::string bytes;   // in the file
    };
    const std::vector<Case> cases = {
        {0, "café € 日本語", "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {1, "café €", "caf\xE9 ?"},
        {2, "café €", "caf\x8E \xDB"},
        {3, "café €", "caf\xE9 \x80"},
        {4, "日本語 café", "\x93\xFA\x96\x7B\x8C\xEA caf?"},
        // Code page 932's own additions are not Shift_JIS: circled one, NEC and IBM rows.
        {4, "①㈱纊ⅰ 語", "???? \x8C\xEA"},
        {4, "\xF0\x9F\x98\x80!", "?!"},
        {5, "日本語 ok", "\x1B$BF|K\\8l\x1B(B ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("charset " + std::to_string(c.charset) + ": " + c.comment);
        node->setComment(c.comment);
        EXPECT_EQ(written(CommentFile::CSV, c.charset, {node}),
                  "File name; File size (Bytes); Date created; User comment;\n"
                  "x;139;" + date + ";" + c.bytes + ";\n");
    }

    // The headers name the set.
    node->setComment("日本語");
    const std::string xml = written(CommentFile::XML, 4, {node});
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"shift-jis\"?>\n<archive>\n", 0), 0u);
    EXPECT_NE(xml.find("<comment>\x93\xFA\x96\x7B\x8C\xEA</comment>"), std::string::npos);
    const std::string html = written(CommentFile::HTML, 5, {node});
    EXPECT_NE(html.find("content=\"text/html\"charset=\"iso-2022-jp\">"), std::string::npos);
}

TEST_F(CommentFileTest, NameThatIsNotUTF8IsWrittenReadable)
{
    auto node = fileNode("bad\xFF.txt", "x");
    const std::string xml = written(CommentFile::XML, 0, {node});
    EXPECT_NE(xml.find("<name>bad?.txt</name>"), std::string::npos) << xml;
}

TEST_F(CommentFileTest, WriteFailureRaisesCannotCreateFile)
{
    auto file = XMLCommentFile::initWithFileName("Comments.xml", 0);
    ASSERT_TRUE(file);
    file->setHeader();
    fs::remove_all(fs::path(file->filePath()).parent_path());
    try {
        file->setEnd();
        ADD_FAILURE() << "setEnd wrote into a removed folder";
    } catch (const JobError& error) {
        EXPECT_EQ(error.name, "Cannot Create File");
        EXPECT_EQ(error.reason, "");
    }
}

TEST_F(CommentFileTest, NoCommentFileWithoutAFolderOrForANameThatLeavesIt)
{
    for (const std::string name : {"", ".", "..", "../escaped.csv", "sub/c.csv"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CSVCommentFile::initWithFileName(name, 0));
    }
    // Nothing left behind by the refusals, nothing made beside the folder.
    EXPECT_TRUE(fs::is_empty(temporary()));

    setenv("TMPDIR", (folder_ / "missing").c_str(), 1);
    EXPECT_FALSE(XMLCommentFile::initWithFileName("Comments.xml", 0));
}

TEST_F(CommentFileTest, TemporaryFileGoesOnEveryWayOut)
{
    // Abandoned before it was written: file and folder go with the object.
    std::string abandoned;
    {
        auto file = HTMLCommentFile::initWithFileName("Comments.html", 0);
        ASSERT_TRUE(file);
        abandoned = file->filePath();
        file->setHeader();
    }
    EXPECT_FALSE(fs::exists(fs::path(abandoned).parent_path()));

    // A failed write: the same.
    {
        auto file = CSVCommentFile::initWithFileName("Comments.csv", 0);
        ASSERT_TRUE(file);
        abandoned = file->filePath();
        fs::remove(abandoned);
        fs::create_directory(abandoned); // cannot be opened for writing
        EXPECT_THROW(file->setEnd(), JobError);
        fs::remove(abandoned);
    }
    EXPECT_FALSE(fs::exists(fs::path(abandoned).parent_path()));

    // Written: the file outlives the writer and belongs to the node made for it, which
    // takes it and its folder away when it is released. setEnd writes only once.
    std::string kept;
    {
        auto file = CSVCommentFile::initWithFileName("Comments.csv", 0);
        ASSERT_TRUE(file);
        file->setHeader();
        file->setEnd();
        file->setEnd();
        kept = file->filePath();
    }
    EXPECT_EQ(mac_test::bytesOf(kept),
              "File name; File size (Bytes); Date created; User comment;\n");
    {
        auto node = FileParamInfo::initWithPath(kept);
        EXPECT_EQ(node->fileSize(), 58u);
        node->setIsDeleting(true);
        node->setIsCommentFile(true);
    }
    EXPECT_FALSE(fs::exists(fs::path(kept).parent_path()));
}

} // namespace comment_test
