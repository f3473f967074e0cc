// Texts of the Windows programs in the interface language.
//
// Dialog templates and string tables carry a marker before each translatable text:
// "#@KEY@#Default text". A language table (resource type "LNG", name 302, one per
// language) gives the text for a key; the default table is language 1024 (English).
// The lookup goes: active table, the active language's string table (for messages read by
// number), the default table, and finally the default text after the marker.
//
// Threading: any thread may translate while one thread sets the language; each table is
// locked for the whole of a load or a lookup.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <string_view>

#include "win/common/record_table.h"

namespace sendalo::win {

constexpr LANGID kDefaultLanguage = 1024;
constexpr LANGID kFrenchLanguage = 1036;
constexpr LANGID kGermanLanguage = 1031;
constexpr LANGID kJapaneseLanguage = 1041;
constexpr WORD kLanguageTableName = 302;
constexpr std::size_t kMaxMessageLength = 1024;

// The "Interface Language" setting's index: 0 English, 1 French, 2 German, 3 Japanese;
// anything else English.
LANGID languageForIndex(int index);

// Records of a table resource's text (UTF-8, optional byte order mark): one per
// `N. KEY="text"` line, with "" for a quote and \n for a line break.
void parseLanguageTable(std::string_view utf8, RecordTable& table);

// The sequence of printf conversions in a text ("%ls", "%d", ...; "%%" is no conversion).
std::wstring placeholdersOf(std::wstring_view text);

class LanguageTables {
public:
    // Resources come from `module` (the program itself by default).
    explicit LanguageTables(HMODULE module = nullptr);

    // Loads the default table if still empty, then the active table of `language`
    // (left empty when the program has no table for it).
    void setLanguage(LANGID language);
    LANGID language() const { return active_language_.load(); }

    // The text to show for `text` (which may carry a marker). `stringId` (0: none) names
    // the string that `text` came from, so the active language's own string can stand in.
    std::wstring translate(std::wstring_view text, UINT stringId = 0, bool defaultOnly = false) const;

    // String `stringId` of the program's string table (1024, else the active language),
    // translated and formatted with the arguments into at most 1024 characters; empty when
    // the program has no such string.
    std::wstring formatMessage(UINT stringId, bool defaultOnly, ...) const;
    std::wstring formatMessageV(UINT stringId, bool defaultOnly, va_list args) const;

    // The dialog template of the active language, else of 1024; nullptr when neither exists.
    const DLGTEMPLATE* loadDialog(UINT dialogId) const;

    // The caption and then each direct child in window order; a non-empty result replaces
    // the window's text.
    void translateWindow(HWND dialog) const;
    // Each text item of `menu` (not of its submenus).
    void translateMenu(HMENU menu) const;

    const RecordTable& defaultTable() const { return default_table_; }
    const RecordTable& activeTable() const { return active_table_; }

    // The text of `key` in `table`, empty when it has none.
    static std::wstring lookup(const RecordTable& table, std::wstring_view key);
    // String `stringId` of the string table in exactly `language`; empty when absent.
    std::wstring loadString(UINT stringId, LANGID language) const;

private:
    bool loadTable(RecordTable& table, LANGID language) const;
    bool hasResource(LPCWSTR type, LPCWSTR name, LANGID language) const;

    HMODULE module_;
    RecordTable default_table_{LockMode::ReaderWriter, false};
    RecordTable active_table_{LockMode::ReaderWriter, false};
    std::atomic<LANGID> active_language_{0}; // 0: not set
};

} // namespace sendalo::win
