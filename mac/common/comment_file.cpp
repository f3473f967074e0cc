/*
 * Builds a report on a set of files as CSV, XML or HTML text and stores it in a temporary folder
 * of its own. create reserves an empty file; the header and one body per file are then gathered as
 * UTF-8 in _fileData, and nothing reaches the disk before setEnd. setEnd adds the closing text,
 * converts everything to the chosen character set and writes it in one go. The calls must come in
 * that order, since each one only appends. A report that was never written is removed by the
 * destructor.
 */
#include "comment_file.h"

#include "encodings.h"
#include "file_param_info.h"
#include "job_error.h"
#include "temporary_file_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Gives the local date, month first, such as "03/09/2024", or an empty string when the time cannot
// be converted.
std::string formatDate(std::time_t time)
{
    std::tm local{};
    if (!::localtime_r(&time, &local))
        return {};
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%m/%d/%Y", &local);
    return std::string(text, length);
}

// Length of the well-formed UTF-8 character at text[pos], 0 when the bytes there are none.
std::size_t utf8Length(std::string_view text, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80)
        return 1;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, and
    // those above 0xF4 because they would exceed 0x10FFFF. `minimum` is the smallest value that
    // needs this length.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, value = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, value = lead & 0x07, minimum = 0x10000;
    else
        return 0;
    // A character cut off by the end of the text is refused before its missing bytes are read.
    if (text.size() - pos < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits. For E2 82 AC the value goes from 2 to 130 to 8364,
        // which is 0x20AC.
        value = value << 6 | (byte(i) & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 80 gives 0, below the minimum 0x800, and ED A0
    // 80 gives 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Local file names need not be UTF-8; a stray byte becomes "?" as in the other sets, so
// that a UTF-8 file stays readable.
std::string validUTF8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8Length(text, pos);
        if (length == 0) {
            out += '?';
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

// write may take only part of the data, so the loop goes on from `done`, and an interrupted call
// is repeated. Empty data succeeds without a write.
bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Code page 932 is Shift_JIS plus Microsoft's extensions (NEC and IBM rows, user-defined
// area). Under the name "shift-jis" strict readers (iconv, libxml2, Python) refuse
// those bytes and with them the whole file, so they become "?" like any other character
// the set lacks.
std::string shiftJISProper(const std::string& cp932)
{
    std::string out;
    out.reserve(cp932.size());
    for (std::size_t i = 0; i < cp932.size();) {
        const unsigned char lead = static_cast<unsigned char>(cp932[i]);
        const bool doubleByte = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
        // A lead byte at the very end has no partner. It gets length 1, which the test below turns
        // into "?".
        const std::size_t length = doubleByte && i + 1 < cp932.size() ? 2 : 1;
        // Double-byte characters pass with leads 0x81 to 0x84 and 0x88 to 0xEA, where the second
        // byte is not examined. Single bytes pass when they are ASCII or 0xA1 to 0xDF, so 0x80 and
        // 0xA0 become "?".
        const bool proper = doubleByte
                                ? length == 2 && !(lead >= 0x85 && lead <= 0x87) && lead <= 0xEA
                                : lead < 0x80 || (lead >= 0xA1 && lead <= 0xDF);
        if (proper)
            out.append(cp932, i, length);
        else
            out += '?';
        // Both bytes of a refused pair are skipped, so 0x87 0x40 gives one "?" and its second byte
        // is not read as "@".
        i += length;
    }
    return out;
}

// The XML and HTML table: these characters become numeric references.
const char* markupReference(char c)
{
    // A null result means the character needs no reference. ">" is not in the table; the XML
    // writer deals with the one case where it matters.
    switch (c) {
    case '<':
        return "&#60;";
    case '&':
        return "&#38;";
    case '"':
        return "&#34;";
    case '~':
        return "&#126;";
    default:
        return nullptr;
    }
}

} // namespace

// An empty folder path means create never succeeded, so there is nothing to remove. A written
// report is left in place, and its folder with it.
CommentFile::~CommentFile()
{
    if (_isWritten || _folderPath.empty())
        return;
    std::error_code ignored;
    // The file goes first because remove takes only an empty folder. The error code overloads keep
    // the destructor from throwing.
    fs::remove(_filePath, ignored);
    fs::remove(_folderPath, ignored);
}

// The members are set only after the file exists, so a failed create leaves the destructor nothing
// to clean up.
bool CommentFile::create(const std::string& fileName, int charsetIndex)
{
    // The name must be a single path component, or the file could land outside the new folder. The
    // explicit length 2 keeps the NUL in the search set; without it the string would end after
    // "/".
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return false;
    auto folder = TemporaryFileManager::createTemporaryFolder();
    if (!folder)
        return false;
    const std::string path = (fs::path(*folder) / fileName).string();
    // O_EXCL makes the call fail if the name already exists, and mode 0600 keeps the report
    // private to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::error_code ignored;
        // The folder has to be removed here, as _folderPath is not yet set and the destructor
        // would not know of it.
        fs::remove(*folder, ignored);
        return false;
    }
    ::close(fd);
    _folderPath = *folder;
    _filePath = path;
    _charsetIndex = charsetIndex;
    return true;
}

std::unique_ptr<CommentFile> CommentFile::commentFileOfType(int type, const std::string& fileName,
                                                            int charsetIndex)
{
    // Unknown types fall back to CSV. extensionOfType does the same, and the two must stay in step
    // or a file gets the wrong extension.
    switch (type) {
    case XML:
        return XMLCommentFile::initWithFileName(fileName, charsetIndex);
    case HTML:
        return HTMLCommentFile::initWithFileName(fileName, charsetIndex);
    default:
        return CSVCommentFile::initWithFileName(fileName, charsetIndex);
    }
}

std::string CommentFile::extensionOfType(int type)
{
    switch (type) {
    case XML:
        return "xml";
    case HTML:
        return "html";
    default:
        return "csv";
    }
}

// May be called again after a failure: _hasEnd is kept apart from _isWritten so that a second try
// does not append the closing text twice. Once the file is written, further calls do nothing.
void CommentFile::setEnd()
{
    if (_isWritten)
        return;
    if (!_hasEnd) {
        _fileData += endText();
        _hasEnd = true;
    }
    // Comments are not converted one by one: the whole text goes through the character set
    // once, which gives the bytes a conversion there and back would, and keeps the shift
    // states of ISO-2022-JP in step across the file.
    std::string bytes = Encodings::convertFromUTF8(validUTF8(_fileData), _charsetIndex);
    // Must follow the conversion, because it judges code page 932 bytes and not UTF-8.
    if (Encodings::encoding(_charsetIndex) == 932)
        bytes = shiftJISProper(bytes);
    // O_TRUNC drops what a failed earlier try may have left. O_EXCL would fail here, since create
    // has already made the file, and O_NOFOLLOW refuses a symbolic link put in its place.
    const int fd =
        ::open(_filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && writeAll(fd, bytes);
    // close can report a write error that came late, so its result counts too.
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    // _isWritten is still false here, so unless a later try succeeds the destructor removes the
    // incomplete file.
    if (!written)
        throw JobError("Cannot Create File", "");
    _isWritten = true;
}

std::string CommentFile::sizeText(const FileParamInfo& node)
{
    return std::to_string(node.fileSize());
}

std::string CommentFile::dateText(const FileParamInfo& node)
{
    return formatDate(node.fileProperties().creationDate);
}

std::string CommentFile::commentText(const FileParamInfo& node)
{
    return node.hasComment() ? node.comment() : std::string();
}

// The XML and HTML headers announce this name. It comes from the same index setEnd converts with,
// so the declaration and the bytes belong together.
std::string CommentFile::encodingName() const
{
    return Encodings::charsetName(_charsetIndex);
}

// CSV

std::unique_ptr<CSVCommentFile> CSVCommentFile::initWithFileName(const std::string& fileName,
                                                                 int charsetIndex)
{
    return make<CSVCommentFile>(fileName, charsetIndex);
}

void CSVCommentFile::setHeader()
{
    // The last field ends in ";" as well, and setBody does the same, so header and rows have equal
    // numbers of separators.
    _fileData += "File name; File size (Bytes); Date created; User comment;\n";
}

void CSVCommentFile::setBody(const FileParamInfo& node)
{
    // The name is escaped too: a ";" or line break in it would shift the row's fields.
    _fileData += validateData(node.fileName()) + ";" + sizeText(node) + ";" + dateText(node) + ";" +
                 validateData(commentText(node)) + ";\n";
}

// Each offending character becomes one space and the length stays the same: "a;b" gives "a b", and
// "\r\n" gives two spaces.
std::string CSVCommentFile::validateData(const std::string& text) const
{
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == ';')
            c = ' ';
    return out;
}

// XML

std::unique_ptr<XMLCommentFile> XMLCommentFile::initWithFileName(const std::string& fileName,
                                                                 int charsetIndex)
{
    return make<XMLCommentFile>(fileName, charsetIndex);
}

void XMLCommentFile::setHeader()
{
    _fileData += "<?xml version=\"1.0\" encoding=\"" + encodingName() + "\"?>\n<archive>\n";
}

void XMLCommentFile::setBody(const FileParamInfo& node)
{
    // Name and comment are free text and need escaping. Size and date consist of digits and
    // slashes, so they go in as they are.
    _fileData += "<file>\n<name>" + validateData(node.fileName()) + "</name>\n";
    _fileData += "<size>" + sizeText(node) + "</size>\n";
    _fileData += "<date>" + dateText(node) + "</date>\n";
    _fileData += "<comment>" + validateData(commentText(node)) + "</comment>\n";
    _fileData += "</file>\n";
}

std::string XMLCommentFile::validateData(const std::string& text) const
{
    std::string out;
    out.reserve(text.size());
    // Runs by index because the test for ">" looks back two characters in the source text. In
    // "a]]>" the ">" is at 3 and positions 1 and 2 are compared, while the ">" in "a>b" stays as
    // it is.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (const char* reference = markupReference(c)) {
            out += reference;
        } else if (c == '>' && i >= 2 && text.compare(i - 2, 2, "]]") == 0) {
            // "]]>" may not stand in XML text.
            out += "&#62;";
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            // Control characters cannot be carried by XML 1.0 at all, not even as references.
            out += '?';
        } else {
            // Bytes from 0x80 up arrive here as well. The unsigned cast above keeps them from
            // looking like control characters where char is signed, so UTF-8 text passes whole.
            out += c;
        }
    }
    return out;
}

// HTML

std::unique_ptr<HTMLCommentFile> HTMLCommentFile::initWithFileName(const std::string& fileName,
                                                                   int charsetIndex)
{
    return make<HTMLCommentFile>(fileName, charsetIndex);
}

// Opens the report table that setBody adds rows to. The date above it is the day the header is
// built, not a date of the listed files.
void HTMLCommentFile::setHeader()
{
    _fileData += "<html><head><meta http-equiv=\"content-type\" content=\"text/html\"";
    _fileData += "charset=\"" + encodingName() + "\"><title>Uploader report</title></head>";
    _fileData += "<body><table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">"
                 "<tr><td valign=\"bottom\" align=right>uploaded " +
                 formatDate(std::time(nullptr)) + "</td></tr></table>";
    _fileData += "<table width=\"100%\" border=\"1\">";
    _fileData += "<tr><th><b>File name</b></th><th><b>File size, Bytes</b></th>"
                 "<th><b>Date created</b></th><th><b>User comment</b></th></tr>";
}

void HTMLCommentFile::setBody(const FileParamInfo& node)
{
    // Cell and row stay open: the next row or the table's end closes them.
    _fileData += "<tr align=\"center\"><td>" + validateData(node.fileName()) + "</td><td>" +
                 sizeText(node) + "</td><td>" + dateText(node) + "</td><td>" +
                 validateData(commentText(node));
}

// A line feed becomes a line break, so comments keep their lines here, unlike in CSV. A carriage
// return passes unchanged, so "\r\n" gives one break and not two.
std::string HTMLCommentFile::validateData(const std::string& text) const
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (const char* reference = markupReference(c))
            out += reference;
        else if (c == '\n')
            out += "<br>";
        else
            out += c;
    }
    return out;
}
