// Comments files of an upload: the user's comment per file, delivered as HTML, XML or
// CSV, one file per uploaded file or one for all.
#pragma once

#include "item_list.h"

#include <cstdint>
#include <optional>
#include <string>

enum class CommentsType : std::uint8_t { Html = 1, Xml = 2, Csv = 3 };

// The type of the settings byte (anything else: HTML) and its extension (".html", ...).
CommentsType commentsTypeFor(std::uint8_t settingsValue);
const wchar_t* commentsExtension(CommentsType type);

// Escapes of the three formats (on the comment, the name and the date); control
// characters other than tab, CR and LF become a blank.
std::wstring escapeHtml(const std::wstring& text);
std::wstring escapeXml(const std::wstring& text);
std::wstring escapeCsv(const std::wstring& text);

// UTF-8 texts of a comments file.
std::string commentsHeader(CommentsType type);
std::string commentsFooter(CommentsType type);
// One file's row: NAME is rfpath, or only its last part when `forAll` is false.
std::string commentsRow(CommentsType type, const Item& item, bool forAll);

// The comments-name rule of the dialog: empty -> IDS_COMMENTSNAME_EMPTY, "/" or "\" ->
// IDS_FILENAME_ERROR; else the extension appended when absent, control characters blanks.
std::optional<std::wstring> commentsNameRule(const std::wstring& typed, CommentsType type,
                                             unsigned* errorId);
// The same rule for an extension given as text (the dialog is handed the extension).
std::optional<std::wstring> commentsNameRule(const std::wstring& typed,
                                             const std::wstring& extension, unsigned* errorId);
// The name the dialog starts with: the archive name (all in one), else the single
// top-level item's name, else "comments"; with the extension.
std::wstring proposedCommentsName(const ItemList& topLevel, const std::wstring& archiveName,
                                  CommentsType type);
// A per-item comments file's name: the file's name without the ".zip" its compression
// added, plus the extension.
std::wstring itemCommentsName(const Item& item, bool compressedByUs, CommentsType type);

// Fills rfpath (names below the dropped level joined with "\") and sizeStr of every file.
void fillRelativePaths(ItemList& topLevel);

// A local temporary comments file (prefix "upl", else "uci"), shared for readers.
class CommentsFile {
public:
    explicit CommentsFile(CommentsType type) : type_(type) {}
    ~CommentsFile();                 // deletes the local file
    CommentsFile(const CommentsFile&) = delete;
    CommentsFile& operator=(const CommentsFile&) = delete;

    // Creates the file with its header; false when it cannot be made.
    bool create();
    bool appendRow(const Item& item, bool forAll);
    bool finish();                   // the footer
    const std::wstring& localPath() const { return path_; }
    bool valid() const { return !path_.empty(); }

private:
    bool append(const std::string& utf8);
    CommentsType type_;
    std::wstring path_;
};
