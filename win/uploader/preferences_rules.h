// The preferences window's rules without windows: field checks, rewrites of the working
// copy, the comments boxes' states and the validation of a whole settings block.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "settings_block.h"

namespace uploader {

// Tab indexes of the preferences pages.
enum PreferencesPage : int {
    pageGeneral = 0, pageServer, pageUpload, pageFtp, pageProxy, pageCompression, pageComments,
    pageMail, pageLog, pageAdmin, preferencesPageCount
};
// General and Log are open to everyone; the other pages need the administrator password.
bool pageNeedsPassword(int page);

// At least one character that is not white space.
bool notBlank(std::wstring_view text);
// Every character a decimal digit (an empty text passes: pair it with notBlank).
bool digitsOnly(std::wstring_view text);

// A port field: not blank, digits only, at most 65536 (0 passes). Gives the value as plain
// decimal text (leading zeros dropped), nothing when the rule fails.
std::optional<std::wstring> portText(std::wstring_view text);

// The address list rule: parts split at ";", "," or white space (one white-space character
// right after a separator is skipped); every part holds one "@" (not first), a "." after it
// but not right after it, and does not end with ".". An empty part fails. `single` (From):
// any separator fails.
bool addressListValid(std::wstring_view text, bool single);

// ".log" appended unless the text after the last "." is exactly "txt" or "log".
std::wstring logPathWithExtension(std::wstring_view path);

enum class LogPathProblem { none, symbols, cannotCreate };
// Opens the lower-cased path for reading (created when absent, shared delete access) and
// closes it again. A path that cannot be opened is blamed on the characters *?"<>| when it
// holds one of them.
LogPathProblem checkLogPath(const std::wstring& path);
inline constexpr wchar_t logPathSymbols[] = L"*?\"<>|";

// The log limit as the Log page stores it: the leading digits as a decimal number (none
// gives 0), raised to 5 when below.
std::wstring logLimitText(std::wstring_view text);

// The User comments page's two dependent boxes after the comments rules; the rules may
// switch a flag of the block off or on. A box is enabled only while comments are collected.
struct CommentsBoxes {
    bool oneFileEnabled = true;
    bool inArchiveEnabled = true;
};
CommentsBoxes applyCommentsRules(SettingsBlock& block);

// The comments flags after a passed validation: compression off clears inside-the-archive;
// compression with one archive sets one-file-for-all; both flags on with separate archives
// clears inside-the-archive.
void makeCommentsConsistent(SettingsBlock& block);

// The extension that belongs to a comments type (1 HTML, 2 XML, 3 CSV).
const wchar_t* commentsExtension(int type);

// A failed validation step: the page and control to show, and the message: the string
// `messageId` formatted with `argument` (the field name's string for IDS_PROP_FIELDERROR,
// the symbols for IDS_PROP_LOG_SYMBOL, nothing for IDS_PROP_LOG_CANNOTCREATE).
struct ValidationFailure {
    int page = 0;
    int control = 0;
    UINT messageId = 0;
    UINT fieldNameId = 0; // for IDS_PROP_FIELDERROR
};

// Runs the validation steps in order over the working copy, rewriting fields on the way
// (log path extension, ports without leading zeros) and, when all pass, making the
// comments settings consistent. Gives the first failing step, nothing on success.
std::optional<ValidationFailure> validateSettings(SettingsBlock& block);

// Copies `text` into a block field of `capacity` characters (cut to capacity - 1).
void setBlockText(wchar_t* field, std::size_t capacity, std::wstring_view text);
template <std::size_t N>
void setBlockText(wchar_t (&field)[N], std::wstring_view text) {
    setBlockText(field, N, text);
}
template <std::size_t N>
std::wstring blockText(const wchar_t (&field)[N]) {
    return std::wstring(field, wcsnlen(field, N));
}

} // namespace uploader
