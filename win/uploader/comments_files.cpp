/*
 * Builds a report on uploaded items as HTML, XML or CSV and writes it as UTF-8 to a temporary
 * file. Free functions produce the header, one row for an item and the footer; CommentsFile
 * appends them in that order through create, appendRow and finish, and deletes the file when it is
 * destroyed. Rows take their names from rfpath, which fillRelativePaths fills in, so that has to
 * run first. Other functions work out the name that the report is given, which is unrelated to the
 * temporary file's name.
 */
#include "comments_files.h"

#include "uploader_strings.h"
#include "wide_text.h"

#include <windows.h>

#include <algorithm>

namespace {

bool isControl(wchar_t c)
{
    // Covers the range below 32, then DEL and the C1 controls up to 0x9f.
    return c < 32 || (c >= 0x7f && c <= 0x9f);
}

// Tab, CR and LF are the only control characters the formats keep; the others would make
// the XML ill-formed and mean nothing to a reader of the HTML or CSV.
bool isDroppedControl(wchar_t c)
{
    return isControl(c) && c != L'\t' && c != L'\r' && c != L'\n';
}

// One pass: a replacement is never looked at again, so "&" in "&#60;" stays as it is.
std::wstring escapeMarkup(const std::wstring& text, bool breakLines)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // Numeric references are used because they work in both HTML and XML without any declared
        // entity names.
        switch (c) {
        case L'<': out += L"&#60;"; break;
        case L'"': out += L"&#34;"; break;
        case L'~': out += L"&#126;"; break;
        case L'&': out += L"&#38;"; break;
        case L'\n':
            if (breakLines)
                out += L"<br>";
            else
                out += c;
            break;
        // The test on i keeps the look back inside the text. In "a]]>" the sign stands at index 3
        // with brackets at 2 and 1, so it is escaped; in "a>b" it stays.
        case L'>':
            // "]]>" may not appear in XML character data; this is its only ">" escaped.
            if (i >= 2 && text[i - 1] == L']' && text[i - 2] == L']')
                out += L"&#62;";
            else
                out += c;
            break;
        default:
            // A space rather than nothing, so words on both sides of a dropped character do not
            // run together.
            out += isDroppedControl(c) ? L' ' : c;
        }
    }
    return out;
}

std::wstring lastPart(const std::wstring& path)
{
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool endsWithNoCase(const std::wstring& text, const std::wstring& tail)
{
    // Has to come first, or the pointer below would start before the text.
    if (text.size() < tail.size())
        return false;
    return CompareStringOrdinal(text.data() + (text.size() - tail.size()),
                                static_cast<int>(tail.size()), tail.data(),
                                static_cast<int>(tail.size()), TRUE) == CSTR_EQUAL;
}

// Today's date as the user writes it in full; the comments file is read by people.
std::wstring longDateToday()
{
    wchar_t date[128] = {};
    // On failure the header is still written, just without a date.
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, nullptr, nullptr, date, 128) == 0)
        return {};
    return date;
}

void fillLevel(const ItemList& level, const std::wstring& prefix)
{
    // Held while the deeper levels are filled too, so a child list's guard is taken while its
    // parent's is still held. Other code that needs both should keep this order.
    auto lock = level.guard();
    for (const auto& item : level) {
        // A file "a.txt" in folder "docs" gets "docs\a.txt". A top-level item has an empty prefix
        // and so gets no leading backslash. Folders pass their path down but have no rfpath set
        // here.
        const std::wstring path = prefix.empty() ? item->file : prefix + L"\\" + item->file;
        if (item->dir) {
            if (const ItemList* children = item->childList())
                fillLevel(*children, path);
        } else {
            item->rfpath = path;
            item->sizeStr = groupedSize(item->size);
        }
    }
}

} // namespace

CommentsType commentsTypeFor(std::uint8_t settingsValue)
{
    switch (settingsValue) {
    case 2: return CommentsType::Xml;
    case 3: return CommentsType::Csv;
    // Any value other than 2 and 3, including 0, falls back to HTML.
    default: return CommentsType::Html;
    }
}

const wchar_t* commentsExtension(CommentsType type)
{
    switch (type) {
    case CommentsType::Xml: return L".xml";
    case CommentsType::Csv: return L".csv";
    case CommentsType::Html: break;
    }
    return L".html";
}

std::wstring escapeHtml(const std::wstring& text)
{
    return escapeMarkup(text, true);
}

std::wstring escapeXml(const std::wstring& text)
{
    return escapeMarkup(text, false);
}

std::wstring escapeCsv(const std::wstring& text)
{
    // Fields are not quoted, so a semicolon or line break inside one would split the row. Each
    // becomes a space: "a;b" turns into "a b". Tabs and quotes stay.
    std::wstring out = text;
    for (auto& c : out)
        if (c == L';' || c == L'\r' || c == L'\n' || isDroppedControl(c))
            c = L' ';
    return out;
}

std::string commentsHeader(CommentsType type)
{
    // The XML header leaves "archive" open and the HTML header leaves its second table open for
    // the rows; commentsFooter closes them, so the two must change together.
    switch (type) {
    case CommentsType::Xml:
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<archive>\n\n";
    case CommentsType::Csv:
        return "File name; File size (Bytes); Date created; User comment\n";
    case CommentsType::Html: break;
    }
    // The line of the date cell ends "\n\r" in the files readers already parse; kept.
    return "<html>\r\n<head>\r\n<meta http-equiv=\"content-type\" content=\"text/html; "
           "charset=utf-8\">\r\n<title>Uploader report</title>\r\n<body>\r\n<table border=\"0\" "
           "cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\r\n<tr>\r\n<td "
           "valign=\"bottom\" align=right>uploaded - " +
           toUtf8(escapeHtml(longDateToday())) +
           "</td>\n\r</tr>\r\n</table>\r\n<table width=\"100%\" border=\"1\">\r\n<tr>\r\n"
           "<th><b>File name</b></th>\r\n<th><b>File size, bytes</b></th>\r\n"
           "<th><b>Date created</b></th>\r\n<th><b>User comment</b></th>\r\n</tr>\r\n";
}

std::string commentsFooter(CommentsType type)
{
    switch (type) {
    case CommentsType::Xml: return "</archive>";
    case CommentsType::Csv: return {};
    case CommentsType::Html: break;
    }
    return "</table> </body> </html>";
}

std::string commentsRow(CommentsType type, const Item& item, bool forAll)
{
    // With forAll the row shows the path within the upload, such as "docs\a.txt"; otherwise only
    // "a.txt".
    const std::wstring name = forAll ? item.rfpath : lastPart(item.rfpath);
    const std::string size = std::to_string(item.size);
    switch (type) {
    case CommentsType::Xml:
        return "<file>\r\n<name>" + toUtf8(escapeXml(name)) + "</name>\r\n<size>" + size +
               "</size>\r\n<date>" + toUtf8(escapeXml(item.data)) + "</date>\r\n<comment>" +
               toUtf8(escapeXml(item.comment)) + "</comment>\r\n</file>\r\n";
    case CommentsType::Csv:
        return toUtf8(escapeCsv(name)) + "; " + size + "; " + toUtf8(escapeCsv(item.data)) +
               "; " + toUtf8(escapeCsv(item.comment)) + "\r\n";
    case CommentsType::Html: break;
    }
    // The placeholder is added after escaping, because escapeHtml would turn its "&" into "&#38;"
    // and the reader would see the code itself.
    const std::string nameCell = name.empty() ? "&nbsp;" : toUtf8(escapeHtml(name));
    const std::string commentCell =
        item.comment.empty() ? "&nbsp;" : toUtf8(escapeHtml(item.comment));
    return "\r\n<tr>\r\n<td>" + nameCell + "</td>\r\n<td align=\"center\">" + size +
           "</td>\r\n<td align=\"center\">" + toUtf8(escapeHtml(item.data)) +
           "</td>\r\n<td>" + commentCell + "</td>\r\n</tr>\r\n";
}

std::optional<std::wstring> commentsNameRule(const std::wstring& typed, CommentsType type,
                                             unsigned* errorId)
{
    return commentsNameRule(typed, std::wstring(commentsExtension(type)), errorId);
}

std::optional<std::wstring> commentsNameRule(const std::wstring& typed,
                                             const std::wstring& extension, unsigned* errorId)
{
    unsigned error = 0;
    if (typed.empty())
        error = IDS_COMMENTSNAME_EMPTY;
    else if (typed.find_first_of(L"/\\") != std::wstring::npos)
        error = IDS_FILENAME_ERROR;  // the name is stored into the destination folder only
    // Written on success too, as 0, so the caller never sees an old error. The pointer may be
    // null.
    if (errorId)
        *errorId = error;
    if (error)
        return std::nullopt;

    // Works on a copy in which control characters become blanks. With ".csv", "notes" becomes
    // "notes.csv", "Notes.CSV" stays because case is ignored, and "notes.csv.txt" becomes
    // "notes.csv.txt.csv".
    std::wstring name = typed;
    for (auto& c : name)
        if (c < 32)
            c = L' ';
    // Judged by the end of the name: "notes.csv.txt" is not yet a ".csv" file.
    if (!endsWithNoCase(name, extension))
        name += extension;
    return name;
}

std::wstring proposedCommentsName(const ItemList& topLevel, const std::wstring& archiveName,
                                  CommentsType type)
{
    const wchar_t* extension = commentsExtension(type);
    if (!archiveName.empty())
        return archiveName + extension;
    // The guard spans both the count and the access to the first item, so both see the same list.
    // An empty list, like one with several items, ends at "comments".
    auto lock = topLevel.guard();
    if (topLevel.size() == 1)
        return topLevel[0].file + extension;
    return std::wstring(L"comments") + extension;
}

std::wstring itemCommentsName(const Item& item, bool compressedByUs, CommentsType type)
{
    std::wstring base = item.file;
    static const std::wstring zip = L".zip";
    // With compressedByUs, "photo.zip" gives "photo.html"; otherwise "photo.zip.html". The match
    // is case-sensitive, and a file named just ".zip" keeps its name, so the base is not emptied.
    if (compressedByUs && base.size() > zip.size() &&
        base.compare(base.size() - zip.size(), zip.size(), zip) == 0)
        base.resize(base.size() - zip.size());
    return base + commentsExtension(type);
}

void fillRelativePaths(ItemList& topLevel)
{
    fillLevel(topLevel, {});
}

CommentsFile::~CommentsFile()
{
    // An empty path_ means that no file is owned. Whoever needs the report must be done with it
    // before this object goes.
    if (!path_.empty())
        DeleteFileW(path_.c_str());
}

bool CommentsFile::create()
{
    // Calling create again drops the earlier report and starts a new one.
    if (!path_.empty()) {
        DeleteFileW(path_.c_str());
        path_.clear();
    }
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // A length above MAX_PATH is the size that would have been needed, and the buffer then holds
    // no usable path.
    if (length == 0 || length > MAX_PATH)
        return false;
    wchar_t file[MAX_PATH] = {};
    // GetTempFileNameW creates the empty file, so the name is ours from here on.
    if (GetTempFileNameW(folder, L"upl", 0, file) == 0 &&
        GetTempFileNameW(folder, L"uci", 0, file) == 0)
        return false;
    path_ = file;
    // If the header cannot be written, the file is removed and path_ cleared, so the object is
    // back to owning nothing.
    if (!append(commentsHeader(type_))) {
        DeleteFileW(path_.c_str());
        path_.clear();
        return false;
    }
    return true;
}

bool CommentsFile::appendRow(const Item& item, bool forAll)
{
    return valid() && append(commentsRow(type_, item, forAll));
}

bool CommentsFile::finish()
{
    // Call this once, after the last row: nothing records that the footer was written, and a later
    // row would land behind it.
    return valid() && append(commentsFooter(type_));
}

bool CommentsFile::append(const std::string& utf8)
{
    // Readers may look at the file while rows are added; nobody else may write it.
    HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The file is opened afresh for each piece and never created here, so one deleted in the
    // meantime makes the append fail.
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool written = true;
    std::size_t done = 0;
    while (done < utf8.size()) {
        // At most 1 MiB a time, which keeps the count within a DWORD. A text of 2.5 MiB takes
        // three full writes; a short write just continues from where it stopped.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - done, 1u << 20));
        DWORD wrote = 0;
        // A write of zero bytes counts as failure, since the loop would otherwise never end.
        if (!WriteFile(file, utf8.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            written = false;
            break;
        }
        done += wrote;
    }
    CloseHandle(file);
    // After a failure the bytes already written stay in the file. An empty text, such as the CSV
    // footer, skips the loop and succeeds.
    return written;
}
