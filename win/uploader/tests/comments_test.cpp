/*
 * Checks the comments files an uploader produces in HTML, XML and CSV: escaping, rows, whole
 * files, file names, and the life of the temporary file. Expected output is written out as literal
 * bytes, so a changed blank or line end fails a test. The format functions are tested alone first,
 * and WholeFiles then requires that a CommentsFile writes the same bytes as those functions joined
 * together. Items are made with fileItem, except where a test needs a tree or only a file name.
 * The temporary file tests need a writable temporary folder.
 */
#include "comments_files.h"

#include "uploader_strings.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

// Sets just the four fields that a row prints. The date goes into the field called data.
Item fileItem(const std::wstring& rfpath, std::uint64_t size, const std::wstring& date,
              const std::wstring& comment)
{
    Item item;
    item.rfpath = rfpath;
    item.size = size;
    item.data = date;
    item.comment = comment;
    return item;
}

std::string readAll(const std::wstring& path)
{
    // Binary mode keeps "\r\n" as two characters; text mode would turn it into "\n" and hide
    // differences in line ends. A file that cannot be opened reads as an empty string.
    std::ifstream in(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The date of the HTML header: today in the user's long format.
std::string longDateUtf8()
{
    // Taken from the system at run time, so the expected header follows the date format of
    // whichever user runs the tests.
    wchar_t date[128] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, nullptr, nullptr, date, 128);
    return toUtf8(date);
}

// The part of the HTML file before the first row. Only the date varies; everything else, line ends
// included, is compared exactly.
std::string htmlHeader()
{
    return "<html>\r\n<head>\r\n"
           "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\r\n"
           "<title>Uploader report</title>\r\n<body>\r\n"
           "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\r\n<tr>\r\n"
           "<td valign=\"bottom\" align=right>uploaded - " +
           longDateUtf8() +
           "</td>\n\r</tr>\r\n</table>\r\n<table width=\"100%\" border=\"1\">\r\n<tr>\r\n"
           "<th><b>File name</b></th>\r\n<th><b>File size, bytes</b></th>\r\n"
           "<th><b>Date created</b></th>\r\n<th><b>User comment</b></th>\r\n</tr>\r\n";
}

TEST(UploaderComments, Escapes) {
    // HTML puts "<br>" in place of the "\n" and keeps the "\r", while CSV turns each of the two
    // into a blank, hence the double blank. CSV also blanks the semicolon, its field separator.
    // The literal with control characters is split into pieces because a hex escape swallows all
    // hex digits that follow: "\x01b" would be one character, not two.
    const struct {
        std::wstring text;
        std::wstring html;
        std::wstring xml;
        std::wstring csv;
    } cases[] = {
        {L"a<b & c", L"a&#60;b &#38; c", L"a&#60;b &#38; c", L"a<b & c"},
        {L"line one\r\nline two", L"line one\r<br>line two", L"line one\r\nline two",
         L"line one  line two"},
        {L"say \"hi\" ~home", L"say &#34;hi&#34; &#126;home", L"say &#34;hi&#34; &#126;home",
         L"say \"hi\" ~home"},
        {L"one;two", L"one;two", L"one;two", L"one two"},
        // Replacements are not escaped again.
        {L"&#60;", L"&#38;#60;", L"&#38;#60;", L"&#60 "},
        // Control characters: tab stays, the others (C0, DEL, C1) become blanks.
        {L"a\x01" L"b\tc\x1f" L"d\x7f" L"e\x85", L"a b\tc d e ", L"a b\tc d e ",
         L"a b\tc d e "},
        // "]]>" may not stand in XML text; a lone ">" is left alone.
        {L"x]]>y > z", L"x]]&#62;y > z", L"x]]&#62;y > z", L"x]]>y > z"},
        {L"Gr\u00fc\u00dfe \u65e5\u672c", L"Gr\u00fc\u00dfe \u65e5\u672c",
         L"Gr\u00fc\u00dfe \u65e5\u672c", L"Gr\u00fc\u00dfe \u65e5\u672c"},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases) {
        // The input is added to the failure message, since the table rows have no names of their
        // own.
        EXPECT_EQ(escapeHtml(c.text), c.html) << toUtf8(c.text);
        EXPECT_EQ(escapeXml(c.text), c.xml) << toUtf8(c.text);
        EXPECT_EQ(escapeCsv(c.text), c.csv) << toUtf8(c.text);
    }
}

TEST(UploaderComments, TypesAndExtensions) {
    // Besides the three known values the table tries the one below, the one above and the largest
    // byte; all three must fall back to HTML.
    const struct {
        std::uint8_t stored;
        CommentsType type;
        std::wstring extension;
    } cases[] = {
        {1, CommentsType::Html, L".html"}, {2, CommentsType::Xml, L".xml"},
        {3, CommentsType::Csv, L".csv"},   {0, CommentsType::Html, L".html"},
        {4, CommentsType::Html, L".html"}, {255, CommentsType::Html, L".html"},
    };
    for (const auto& c : cases) {
        // Converted to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(commentsTypeFor(c.stored), c.type) << int(c.stored);
        EXPECT_EQ(commentsExtension(commentsTypeFor(c.stored)), c.extension) << int(c.stored);
    }
}

// Two files through a CommentsFile, each format compared byte for byte.
TEST(UploaderComments, WholeFiles) {
    // 5000000000 is above 4294967295, the largest 32-bit value, so a size cut to 32 bits anywhere
    // on the way to the row would show.
    const Item photo = fileItem(L"photos\\june\\a.jpg", 5000000000ull, L"12/14/2026",
                                L"a<b & c\r\nsecond line");
    // Covers two more cases: an accented name, where each accented letter must come out as the two
    // bytes c3 a9, and an empty comment, which becomes "&nbsp;" in HTML but stays empty in XML and
    // CSV.
    const Item report = fileItem(L"r\u00e9sum\u00e9.pdf", 1234, L"1/2/2026", L"");
    const struct {
        CommentsType type;
        std::string text;
    } cases[] = {
        {CommentsType::Html,
         htmlHeader() +
             "\r\n<tr>\r\n<td>photos\\june\\a.jpg</td>\r\n"
             "<td align=\"center\">5000000000</td>\r\n<td align=\"center\">12/14/2026</td>\r\n"
             "<td>a&#60;b &#38; c\r<br>second line</td>\r\n</tr>\r\n"
             "\r\n<tr>\r\n<td>r\xc3\xa9sum\xc3\xa9.pdf</td>\r\n"
             "<td align=\"center\">1234</td>\r\n<td align=\"center\">1/2/2026</td>\r\n"
             "<td>&nbsp;</td>\r\n</tr>\r\n"
             "</table> </body> </html>"},
        {CommentsType::Xml,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<archive>\n\n"
         "<file>\r\n<name>photos\\june\\a.jpg</name>\r\n<size>5000000000</size>\r\n"
         "<date>12/14/2026</date>\r\n<comment>a&#60;b &#38; c\r\nsecond line</comment>\r\n"
         "</file>\r\n"
         "<file>\r\n<name>r\xc3\xa9sum\xc3\xa9.pdf</name>\r\n<size>1234</size>\r\n"
         "<date>1/2/2026</date>\r\n<comment></comment>\r\n</file>\r\n"
         "</archive>"},
        {CommentsType::Csv,
         "File name; File size (Bytes); Date created; User comment\n"
         "photos\\june\\a.jpg; 5000000000; 12/14/2026; a<b & c  second line\r\n"
         "r\xc3\xa9sum\xc3\xa9.pdf; 1234; 1/2/2026; \r\n"},
    };
    for (const auto& c : cases) {
        // The order matters: create writes the header, each appendRow one row, finish the footer.
        // ASSERT stops at the first failed step, so that a half-written file is not compared.
        CommentsFile file(c.type);
        ASSERT_TRUE(file.create());
        ASSERT_TRUE(file.appendRow(photo, true));
        ASSERT_TRUE(file.appendRow(report, true));
        ASSERT_TRUE(file.finish());
        // Read while the object still exists, because its destructor removes the file.
        EXPECT_EQ(readAll(file.localPath()), c.text) << int(c.type);
        EXPECT_EQ(commentsHeader(c.type) + commentsRow(c.type, photo, true) +
                      commentsRow(c.type, report, true) + commentsFooter(c.type),
                  c.text)
            << int(c.type);
    }
}

// NAME: the whole path below the dropped level for one file for all, else the last part;
// NAME and DATE are escaped like the comment.
TEST(UploaderComments, RowNames) {
    // With forAll false the name is cut after the last separator, and both "\" and "/" count as
    // one. An empty name gets "&nbsp;" in HTML, as an empty comment does.
    const struct {
        CommentsType type;
        std::wstring rfpath;
        bool forAll;
        std::string row;
    } cases[] = {
        {CommentsType::Csv, L"photos\\june\\a.jpg", true, "photos\\june\\a.jpg; 7; d; \r\n"},
        {CommentsType::Csv, L"photos\\june\\a.jpg", false, "a.jpg; 7; d; \r\n"},
        {CommentsType::Csv, L"photos/june/a.jpg", false, "a.jpg; 7; d; \r\n"},
        {CommentsType::Csv, L"a.jpg", false, "a.jpg; 7; d; \r\n"},
        {CommentsType::Xml, L"photos\\june\\a.jpg", false,
         "<file>\r\n<name>a.jpg</name>\r\n<size>7</size>\r\n<date>d</date>\r\n"
         "<comment></comment>\r\n</file>\r\n"},
        {CommentsType::Html, L"photos\\june\\a.jpg", false,
         "\r\n<tr>\r\n<td>a.jpg</td>\r\n<td align=\"center\">7</td>\r\n"
         "<td align=\"center\">d</td>\r\n<td>&nbsp;</td>\r\n</tr>\r\n"},
        {CommentsType::Html, L"", true,
         "\r\n<tr>\r\n<td>&nbsp;</td>\r\n<td align=\"center\">7</td>\r\n"
         "<td align=\"center\">d</td>\r\n<td>&nbsp;</td>\r\n</tr>\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commentsRow(c.type, fileItem(c.rfpath, 7, L"d", L""), c.forAll), c.row)
            << toUtf8(c.rfpath) << " " << c.forAll;

    // One name with something for each escaper. "lab\" is dropped as the folder part and \x01
    // becomes a blank in all three formats. In HTML and XML "&" and the quotes are replaced and
    // the semicolon stays. In CSV it is the reverse: "D; " turns into "D" and two blanks.
    const Item odd = fileItem(L"lab\\R&D; \"x\"\x01.txt", 5, L"1~<2>;", L"ok");
    EXPECT_EQ(commentsRow(CommentsType::Html, odd, false),
              "\r\n<tr>\r\n<td>R&#38;D; &#34;x&#34; .txt</td>\r\n<td align=\"center\">5</td>\r\n"
              "<td align=\"center\">1&#126;&#60;2>;</td>\r\n<td>ok</td>\r\n</tr>\r\n");
    EXPECT_EQ(commentsRow(CommentsType::Xml, odd, false),
              "<file>\r\n<name>R&#38;D; &#34;x&#34; .txt</name>\r\n<size>5</size>\r\n"
              "<date>1&#126;&#60;2>;</date>\r\n<comment>ok</comment>\r\n</file>\r\n");
    // The semicolon at the end of the date becomes a blank, so the one that follows is the
    // separator alone and the row keeps its four fields.
    EXPECT_EQ(commentsRow(CommentsType::Csv, odd, false), "R&D  \"x\" .txt; 5; 1~<2> ; ok\r\n");
}

TEST(UploaderComments, NameRules) {
    // The extension is added unless the name already ends with it, case ignored: "notes.CSV"
    // stays, while "notes.csv.txt" gets another ".csv" because only the end counts. A tab becomes
    // a blank here, although the escape functions keep it. An empty name and one with a slash or
    // backslash give no name, each with its own message id.
    const struct {
        std::wstring typed;
        CommentsType type;
        std::optional<std::wstring> name;
        unsigned error;
    } cases[] = {
        {L"report.pdf", CommentsType::Csv, L"report.pdf.csv", 0},
        {L"notes.csv", CommentsType::Csv, L"notes.csv", 0},
        {L"notes.CSV", CommentsType::Csv, L"notes.CSV", 0},
        {L"notes.csv.txt", CommentsType::Csv, L"notes.csv.txt.csv", 0},
        {L"x.html", CommentsType::Xml, L"x.html.xml", 0},
        {L"tab\there\x1f", CommentsType::Html, L"tab here .html", 0},
        {L"", CommentsType::Html, std::nullopt, IDS_COMMENTSNAME_EMPTY},
        {L"a/b", CommentsType::Xml, std::nullopt, IDS_FILENAME_ERROR},
        {L"/", CommentsType::Xml, std::nullopt, IDS_FILENAME_ERROR},
        {L"..\\up", CommentsType::Csv, std::nullopt, IDS_FILENAME_ERROR},
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so a success that failed to write 0 would be
        // noticed.
        unsigned error = 12345;
        EXPECT_EQ(commentsNameRule(c.typed, c.type, &error), c.name) << toUtf8(c.typed);
        EXPECT_EQ(error, c.error) << toUtf8(c.typed);
    }
    // The error pointer may be null when the caller only wants to know whether the name is
    // accepted.
    EXPECT_EQ(commentsNameRule(L"", CommentsType::Csv, nullptr), std::nullopt);

    // Only a ".zip" added by the uploader is taken off, and only once: "photos.zip.zip" gives
    // "photos.zip.html", but an uncompressed "photos.zip" keeps its own ending.
    const struct {
        std::wstring file;
        bool compressedByUs;
        CommentsType type;
        std::wstring name;
    } items[] = {
        {L"report.pdf.zip", true, CommentsType::Csv, L"report.pdf.csv"},
        {L"report.pdf", false, CommentsType::Csv, L"report.pdf.csv"},
        {L"photos.zip", false, CommentsType::Xml, L"photos.zip.xml"},
        {L"photos.zip.zip", true, CommentsType::Html, L"photos.zip.html"},
    };
    for (const auto& c : items) {
        Item item;
        item.file = c.file;
        EXPECT_EQ(itemCommentsName(item, c.compressedByUs, c.type), c.name) << toUtf8(c.file);
    }

    // With no items the archive name is used if there is one, otherwise the fixed name "comments".
    const ItemList none;
    EXPECT_EQ(proposedCommentsName(none, L"backup.zip", CommentsType::Csv), L"backup.zip.csv");
    EXPECT_EQ(proposedCommentsName(none, L"", CommentsType::Xml), L"comments.xml");
}

TEST(UploaderComments, TemporaryFile) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // Declared outside the block so that the path can still be checked after the CommentsFile is
    // destroyed.
    std::wstring path;
    {
        CommentsFile file(CommentsType::Csv);
        // Before create there is no file, so rows and finish must report failure.
        EXPECT_FALSE(file.valid());
        EXPECT_FALSE(file.appendRow(fileItem(L"a", 1, L"d", L""), true));
        EXPECT_FALSE(file.finish());

        ASSERT_TRUE(file.create());
        path = file.localPath();
        EXPECT_EQ(path.substr(0, wcslen(temp)), temp);
        EXPECT_EQ(path.substr(wcslen(temp), 3), L"upl");
        // Read before finish, so the header must have reached the file by the time create returns.
        EXPECT_EQ(readAll(path), "File name; File size (Bytes); Date created; User comment\n");

        // A reader holding the file open does not keep the rows out.
        HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(file.appendRow(fileItem(L"a", 1, L"d", L"c"), true));
        char buffer[256] = {};
        DWORD read = 0;
        // The handle was opened before the row was added and still reads from the start, so it
        // must see header and row together.
        ReadFile(reader, buffer, sizeof buffer, &read, nullptr);
        // Closed before the second create: this handle does not share deletion and would keep the
        // first file from being removed.
        CloseHandle(reader);
        EXPECT_EQ(std::string(buffer, read),
                  "File name; File size (Bytes); Date created; User comment\na; 1; d; c\r\n");

        // A second create starts a fresh file and removes the first.
        ASSERT_TRUE(file.create());
        EXPECT_NE(file.localPath(), path);
        EXPECT_FALSE(exists(path));
        path = file.localPath();
        // Finishing leaves the file in place for its user; it goes only when the object does, as
        // the check after the block shows.
        EXPECT_TRUE(file.finish());
        EXPECT_TRUE(exists(path));
    }
    EXPECT_FALSE(exists(path));
}

TEST(UploaderComments, RelativePathsOfTheTree) {
    // Two entries at the top, one file two folders deep and one empty folder. The pointers from
    // add are used after further entries are added, so the lists must not move their items.
    ItemList top;
    Item* report = top.add("report.pdf");
    report->file = L"report.pdf";
    report->size = 1234567;
    Item* photos = top.add("photos");
    photos->file = L"photos";
    photos->dir = true;
    Item* june = photos->children().add("june");
    june->file = L"june";
    june->dir = true;
    Item* picture = june->children().add("a.jpg");
    picture->file = L"a.jpg";
    picture->size = 999;
    Item* empty = photos->children().add("empty");
    empty->file = L"empty";
    empty->dir = true;

    fillRelativePaths(top);
    EXPECT_EQ(report->rfpath, L"report.pdf");
    // sizeStr is grouped for display, whereas rows print the plain size; 999 is too short to be
    // grouped.
    EXPECT_EQ(report->sizeStr, L"1,234,567");
    EXPECT_EQ(picture->rfpath, L"photos\\june\\a.jpg");
    EXPECT_EQ(picture->sizeStr, L"999");
    // The folder itself keeps an empty rfpath, though its name is part of the path of the picture
    // below it.
    EXPECT_EQ(photos->rfpath, L"");
    EXPECT_EQ(commentsRow(CommentsType::Csv, *picture, false), "a.jpg; 999; ; \r\n");
    EXPECT_EQ(commentsRow(CommentsType::Csv, *picture, true), "photos\\june\\a.jpg; 999; ; \r\n");

    // Two entries at the top and no archive name give "comments". A single entry lends its own
    // file name, and an archive name takes precedence over that.
    EXPECT_EQ(proposedCommentsName(top, L"", CommentsType::Csv), L"comments.csv");
    ItemList single;
    single.add("report.pdf")->file = L"report.pdf";
    EXPECT_EQ(proposedCommentsName(single, L"", CommentsType::Html), L"report.pdf.html");
    EXPECT_EQ(proposedCommentsName(single, L"all.zip", CommentsType::Html), L"all.zip.html");
}

} // namespace
