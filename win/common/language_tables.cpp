/*
 * Turns marked texts such as "#@KEY@#Save" into the chosen language, using tables and strings held
 * in the module's resources. setLanguage() parses the language tables into two record tables, one
 * for the default language and one for the active one, each filled and read under its guard.
 * Messages, windows and menus all go through translate(), which tries the active language, then
 * the default table, then the text behind the marker. A translation is used only if its printf
 * conversions match that text.
 */
#include "win/common/language_tables.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace sendalo::win {

namespace {

constexpr const wchar_t* kLanguageTableType = L"LNG";
// The wide forms of RT_STRING and RT_DIALOG (the plain names follow UNICODE, unset here).
const LPCWSTR kStringTableType = MAKEINTRESOURCEW(6);
const LPCWSTR kDialogType = MAKEINTRESOURCEW(5);

bool isAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool isKeySeparator(wchar_t c) { return c == L' ' || c == L'\t' || c == L'=' || c == L':'; }

// Turns a doubled quote into one quote and a backslash followed by n into a line break; any other
// backslash stays. The parser calls this only after it has found the closing quote, because it
// needs the doubled quotes to tell the two apart.
std::wstring unescape(std::wstring_view raw) {
    std::wstring text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == L'"' && i + 1 < raw.size() && raw[i + 1] == L'"') {
            text += L'"';
            ++i;
        } else if (raw[i] == L'\\' && i + 1 < raw.size() && raw[i + 1] == L'n') {
            text += L'\n';
            ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// The first call measures, the second converts. The byte count is passed explicitly, so no
// terminator is counted: the two bytes of "é" give a length of 1.
std::wstring fromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

struct LanguageSearch {
    WORD wanted;
    bool found;
};

BOOL CALLBACK matchLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    auto* search = reinterpret_cast<LanguageSearch*>(param);
    if (language != search->wanted) return TRUE;
    search->found = true;
    return FALSE;
}

} // namespace

LANGID languageForIndex(int index) {
    switch (index) {
    case 1: return kFrenchLanguage;
    case 2: return kGermanLanguage;
    case 3: return kJapaneseLanguage;
    default: return kDefaultLanguage;
    }
}

// Adds one record for each complete row. The row 12. KEY "Say ""hi""" skips to the K, ends the key
// at the blank and stores the text Say "hi". A key has to begin with an ASCII letter, since
// everything before one is skipped. Existing records are not removed here; loadTable() clears
// first.
void parseLanguageTable(std::string_view utf8, RecordTable& table) {
    // loadTable() already holds a guard on this table, and setLanguage() one more for the default
    // table, so the guard has to nest on one thread.
    RecordTable::WriteGuard guard(table);
    if (!guard.held()) return;
    table.defineColumns("id txt");
    // The resource is read as zero-terminated text.
    utf8 = utf8.substr(0, utf8.find('\0'));
    const std::wstring text = fromUtf8(utf8);
    const std::size_t n = text.size();
    std::size_t i = (n > 0 && text[0] == 0xFEFF) ? 1 : 0;
    for (;;) {
        // Past the line number, its full stop, the blank and the line break.
        while (i < n && !isAsciiLetter(text[i])) ++i;
        if (i >= n) break;
        const std::size_t keyStart = i;
        while (i < n && !isKeySeparator(text[i])) ++i;
        const std::wstring_view key(text.data() + keyStart, i - keyStart);
        while (i < n && isKeySeparator(text[i])) ++i;
        if (i < n && text[i] == L'"') ++i; // some rows have no opening quote
        const std::size_t textStart = i;
        bool closed = false;
        while (i < n) {
            if (text[i] == L'"') {
                if (i + 1 < n && text[i + 1] == L'"') {
                    i += 2;
                    continue;
                }
                closed = true;
                break;
            }
            ++i;
        }
        if (!closed) break; // a text cut short is not a row
        const std::wstring value = unescape(std::wstring_view(text.data() + textStart, i - textStart));
        ++i;
        RecordTable::Record* record = table.addRecord(key);
        // The position is already past the closing quote, so a refused record costs only its own
        // row.
        if (!record) continue;
        // Columns 0 and 1 are "id" and "txt". Sizes are in bytes and no terminator is stored;
        // lookup() divides by sizeof(wchar_t) to get the length back.
        table.setValue(*record, 0, key.data(), key.size() * sizeof(wchar_t));
        table.setValue(*record, 1, value.data(), value.size() * sizeof(wchar_t));
    }
}

// Reduces a format to what decides its arguments, in order: "%-5d of %*lu, 100%%" gives "%d%*lu".
// Flags, width digits and precision are dropped because they take no argument, so a translation
// may change them; swapping %s and %d gives a different result.
std::wstring placeholdersOf(std::wstring_view text) {
    std::wstring found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') continue;
        ++i;
        if (i < text.size() && text[i] == L'%') continue;
        found += L'%';
        while (i < text.size() && wcschr(L"-+ #0", text[i]) && text[i] != 0) ++i;
        while (i < text.size() && ((text[i] >= L'0' && text[i] <= L'9') || text[i] == L'.' ||
                                   text[i] == L'*')) {
            if (text[i] == L'*') found += L'*'; // a width taken from the arguments
            ++i;
        }
        // Length modifiers (h, l, ll, L, I64, ...) and then the conversion letter.
        while (i < text.size()) {
            const wchar_t c = text[i];
            if (c == L'I') {
                found += c;
                ++i;
                while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') found += text[i++];
                continue;
            }
            // wcschr also finds the terminator of its list, so a zero character has to be ruled
            // out first.
            if (c != 0 && wcschr(L"hlLjzt", c)) {
                found += c;
                ++i;
                continue;
            }
            if (isAsciiLetter(c)) found += c;
            break;
        }
    }
    return found;
}

LanguageTables::LanguageTables(HMODULE module)
    : module_(module ? module : GetModuleHandleW(nullptr)) {}

bool LanguageTables::hasResource(LPCWSTR type, LPCWSTR name, LANGID language) const {
    LanguageSearch search{language, false};
    // The return value is not used: stopping the enumeration at a match makes the call report
    // failure as well, so only search.found tells.
    EnumResourceLanguagesW(module_, type, name, matchLanguage, reinterpret_cast<LONG_PTR>(&search));
    return search.found;
}

bool LanguageTables::loadTable(RecordTable& table, LANGID language) const {
    RecordTable::WriteGuard guard(table);
    // Cleared before the resource is looked for, so a language without a table leaves this one
    // empty rather than filled with the previous language.
    if (!guard.held() || !table.clear()) return false;
    const LPCWSTR name = MAKEINTRESOURCEW(kLanguageTableName);
    // Asked by exact language: the system's own fallback would hand back another table.
    if (!hasResource(kLanguageTableType, name, language)) return false;
    HRSRC found = FindResourceExW(module_, kLanguageTableType, name, language);
    HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
    const auto* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!bytes) return false;
    parseLanguageTable(std::string_view(bytes, SizeofResource(module_, found)), table);
    return true;
}

void LanguageTables::setLanguage(LANGID language) {
    {
        RecordTable::WriteGuard guard(default_table_);
        if (guard.held() && default_table_.count() == 0) loadTable(default_table_, kDefaultLanguage);
    }
    loadTable(active_table_, language);
    // Stored even when no table was loaded, because loadString() and loadDialog() can still find
    // resources in that language.
    active_language_.store(language);
}

std::wstring LanguageTables::lookup(const RecordTable& table, std::wstring_view key) {
    // Held across the find and the copy, so a load on another thread cannot free the record.
    RecordTable::ReadGuard guard(table);
    const RecordTable::Record* record = table.find(key);
    std::span<const std::uint8_t> bytes;
    if (!record || !table.getValue(*record, 1, bytes)) return {};
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::wstring LanguageTables::loadString(UINT stringId, LANGID language) const {
    // Strings are stored in blocks of sixteen, numbered from 1: id 1000 lies in block 1000 / 16 +
    // 1 = 63, behind 1000 % 16 = 8 other entries.
    const LPCWSTR block = MAKEINTRESOURCEW(stringId / 16 + 1);
    if (!hasResource(kStringTableType, block, language)) return {};
    HRSRC found = FindResourceExW(module_, kStringTableType, block, language);
    HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
    const auto* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!words) return {};
    // Sixteen entries, each a length and that many UTF-16 units; a short block ends early.
    const std::size_t total = SizeofResource(module_, found) / sizeof(WORD);
    std::size_t at = 0;
    for (UINT entry = 0; entry < stringId % 16; ++entry) {
        if (at >= total) return {};
        // One word for the length and then the text; an unused entry has length 0 and takes just
        // that word.
        at += 1 + words[at];
    }
    if (at >= total) return {};
    const std::size_t length = words[at];
    // A length that runs past the resource gives an empty result, which callers treat as a missing
    // string.
    if (at + 1 + length > total) return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(words + at + 1), length);
}

// For "#@ABC@#Save" the markers are found at 0 and 5, so the key is "ABC" and the fallback "Save".
// Anything before the opening marker is dropped. A text without both markers comes back unchanged,
// and one with an empty key gives its fallback without a search.
std::wstring LanguageTables::translate(std::wstring_view text, UINT stringId, bool defaultOnly) const {
    std::wstring_view key;
    std::wstring_view fallback = text;
    if (const auto open = text.find(L"#@"); open != std::wstring_view::npos) {
        if (const auto close = text.find(L"@#", open + 2); close != std::wstring_view::npos) {
            key = text.substr(open + 2, close - open - 2);
            fallback = text.substr(close + 2);
        }
    }
    if (key.empty()) return std::wstring(fallback);
    // A table text whose conversions differ from the default text's would be formatted
    // with the wrong arguments: such a text is passed over.
    const std::wstring expected = placeholdersOf(fallback);
    const auto usable = [&](const std::wstring& candidate) {
        return !candidate.empty() && placeholdersOf(candidate) == expected;
    };
    const LANGID language = active_language_.load();
    // With defaultOnly the active language is left out, both its table and its string resource.
    if (!defaultOnly) {
        std::wstring found = lookup(active_table_, key);
        if (usable(found)) return found;
        if (stringId != 0 && language != 0 && language != kDefaultLanguage) {
            found = loadString(stringId, language);
            if (usable(found)) return found;
        }
    }
    std::wstring found = lookup(default_table_, key);
    if (usable(found)) return found;
    return std::wstring(fallback);
}

std::wstring LanguageTables::formatMessageV(UINT stringId, bool defaultOnly, va_list args) const {
    // The default language's string comes first, as its text sets the conversions a translation
    // must match; the active language's string serves only when there is none. An id found in
    // neither gives an empty result.
    std::wstring source = loadString(stringId, kDefaultLanguage);
    const LANGID language = active_language_.load();
    if (source.empty() && language != 0 && language != kDefaultLanguage)
        source = loadString(stringId, language);
    if (source.empty()) return {};
    const std::wstring format = translate(source, stringId, defaultOnly);
    std::vector<wchar_t> buffer(kMaxMessageLength + 1, L'\0');
    // Bounded: a longer message is cut, and the terminator is set whatever the result.
    _vsnwprintf(buffer.data(), kMaxMessageLength, format.c_str(), args);
    buffer[kMaxMessageLength] = L'\0';
    return std::wstring(buffer.data());
}

std::wstring LanguageTables::formatMessage(UINT stringId, bool defaultOnly, ...) const {
    va_list args;
    va_start(args, defaultOnly);
    std::wstring text = formatMessageV(stringId, defaultOnly, args);
    va_end(args);
    return text;
}

// Falls back to the default language, and returns null when that has no such dialog either. The
// template lies in the module's own memory: it must not be freed and lasts as long as the module
// is loaded.
const DLGTEMPLATE* LanguageTables::loadDialog(UINT dialogId) const {
    const LPCWSTR name = MAKEINTRESOURCEW(dialogId);
    LANGID language = active_language_.load();
    if (language == 0 || !hasResource(kDialogType, name, language)) language = kDefaultLanguage;
    if (!hasResource(kDialogType, name, language)) return nullptr;
    HRSRC found = FindResourceExW(module_, kDialogType, name, language);
    HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
    return loaded ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
}

namespace {

std::wstring windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    // The reported length may be larger than the text really copied, so the string is cut to the
    // copied count, which also drops the terminator.
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

} // namespace

// Covers the window and its direct children, not windows nested deeper. The shown text replaces
// the marked one, key included, so a second call finds no marker and changes nothing.
void LanguageTables::translateWindow(HWND dialog) const {
    const auto apply = [this](HWND window) {
        const std::wstring text = windowText(window);
        if (text.empty()) return;
        const std::wstring shown = translate(text);
        if (!shown.empty() && shown != text) SetWindowTextW(window, shown.c_str());
    };
    apply(dialog);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        apply(child);
}

void LanguageTables::translateMenu(HMENU menu) const {
    // A failed call gives -1, and the loop then does not run.
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STRING;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        if ((info.fType & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW)) || info.cch == 0) continue;
        // The first call returned only the length. For a text of 4 characters the buffer gets 5,
        // room for the terminator, and the second call sets cch back to 4.
        std::wstring text(info.cch + 1, L'\0');
        info.dwTypeData = text.data();
        info.cch = static_cast<UINT>(text.size());
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        text.resize(info.cch);
        const std::wstring shown = translate(text);
        if (shown.empty() || shown == text) continue;
        MENUITEMINFOW update{};
        update.cbSize = sizeof(update);
        // Only the text is named, so the item keeps its id, state and submenu. Submenus are not
        // entered; each needs a call of its own.
        update.fMask = MIIM_STRING;
        update.dwTypeData = const_cast<wchar_t*>(shown.c_str());
        SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &update);
    }
}

} // namespace sendalo::win
