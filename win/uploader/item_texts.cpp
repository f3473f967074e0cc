/*
 * Supplies message formats by string id and fills them in. The English default is looked up first
 * and handed to the translating function, which may replace it; formatItemText then puts the
 * arguments into the chosen format.
 */
#include "item_texts.h"

#include "win/common/language_tables.h"

#include <cstdarg>
#include <cwchar>
#include <iterator>

std::wstring itemDefaultText(unsigned id)
{
    // The program's own string table, English: the text behind the key's marker.
    static const sendalo::win::LanguageTables defaults;
    return defaults.translate(defaults.loadString(id, sendalo::win::kDefaultLanguage), id, true);
}

std::wstring formatItemText(const wchar_t* format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    // The arguments must match the format's specifiers, in a translated format too, as nothing
    // checks them here.
    const int n = std::vswprintf(buffer, std::size(buffer), format, args);
    va_end(args);
    // A text longer than the buffer is cut rather than lost.
    if (n < 0)
        buffer[std::size(buffer) - 1] = L'\0';
    return buffer;
}

std::wstring itemTextFormat(unsigned id,
                            const std::function<std::wstring(unsigned, const std::wstring&)>& translate)
{
    const std::wstring english = itemDefaultText(id);
    if (!translate)
        return english;
    std::wstring translated = translate(id, english);
    // An empty translation falls back to English, so a gap in the tables never blanks a message.
    return translated.empty() ? english : translated;
}

std::function<std::wstring(unsigned, const std::wstring&)>
textsOf(const sendalo::win::LanguageTables& tables)
{
    return [&tables](unsigned id, const std::wstring& english) {
        const std::wstring source = tables.loadString(id, sendalo::win::kDefaultLanguage);
        // An id the tables lack keeps the English text passed in by the caller.
        return source.empty() ? english : tables.translate(source, id);
    };
}
