/*
 * Decides whether the text of a field may stand, and turns accepted text into its object. Each
 * `accepts` scans bytes from left to right and refuses at the first offence, keeping no state
 * between calls. Conversion runs that same test first, so refused text never yields a value. The
 * completeness functions at the end look only for what a half-typed text may still lack; they do
 * not repeat the tests for blanks or doubled separators, so a text must have passed `accepts` as
 * well.
 */
#include "formatters.h"

#include <limits>

namespace formatters {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal value of an all-digit text, stopping at `ceiling` so that long texts cannot wrap.
std::uint64_t decimalValue(std::string_view digits, std::uint64_t ceiling)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Testing before multiplying keeps the arithmetic from wrapping. With ceiling 4294967295
        // and value 429496729, a digit 5 gives exactly the ceiling, while a 6 exceeds the limit of
        // 429496728 and returns the ceiling. The ceiling must be at least 9, or the subtraction
        // itself would wrap.
        if (value > (ceiling - digit) / 10)
            return ceiling;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::string PortNumberFormatter::stringForObjectValue(std::optional<Object> object) const
{
    return std::to_string(object.value_or(0));
}

std::optional<PortNumberFormatter::Object> PortNumberFormatter::getObjectValue(
    std::string_view text) const
{
    if (!accepts(text))
        return std::nullopt;
    // Saturating at the largest Object keeps the narrowing cast from losing bits.
    return static_cast<Object>(decimalValue(text, std::numeric_limits<Object>::max()));
}

bool PortNumberFormatter::isPartialStringValid(std::string_view partial) const
{
    return accepts(partial);
}

// With a maximum length of 5 and a maximum of 65535, "6553" passes and "65536" is refused.
bool PortNumberFormatter::accepts(std::string_view text) const
{
    if (text.size() > _maxLength)
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    // This refuses "0" itself as well as "080".
    if (!text.empty() && text.front() == '0')
        return false;
    // Only a text of full length is held against the maximum; a shorter one is taken to
    // be still on its way.
    if (text.size() == _maxLength && maximum_ &&
        decimalValue(text, std::numeric_limits<std::uint64_t>::max()) > *maximum_)
        return false;
    return true;
}

std::optional<std::string> TextFormatter::getObjectValue(std::string_view text) const
{
    if (!accepts(text))
        return std::nullopt;
    return std::string(text);
}

bool ServerNameFormatter::accepts(std::string_view text) const
{
    char previous = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isBlank(c))
            return false;
        if (c == '.' && (i == 0 || previous == '.'))
            return false;
        previous = c;
    }
    return true;
}

bool MailAddressFormatter::accepts(std::string_view text) const
{
    const auto separator = [](char c) { return c == '.' || c == '@'; };
    int ats = 0;
    char previous = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isBlank(c))
            return false;
        if (separator(c) && (i == 0 || separator(previous)))
            return false;
        if (c == '@' && ++ats > 1)
            return false;
        previous = c;
    }
    return true;
}

bool ListMailAddressFormatter::accepts(std::string_view text) const
{
    const auto separator = [](char c) { return c == '.' || c == '@' || c == ';'; };
    std::size_t addressesBegun = 1;
    std::size_t ats = 0;
    // Within the address being scanned: whether it holds an "@", and a "." after its last.
    bool addressHasAt = false;
    bool dotAfterLastAt = false;
    char previous = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isBlank(c))
            return false;
        if (separator(c) && (i == 0 || separator(previous)))
            return false;
        if (c == '@') {
            if (++ats > addressesBegun)
                return false;
            addressHasAt = true;
            dotAfterLastAt = false;
        } else if (c == '.') {
            if (addressHasAt)
                dotAfterLastAt = true;
        } else if (c == ';') {
            if (!addressHasAt || !dotAfterLastAt)
                return false;
            ++addressesBegun;
            addressHasAt = false;
            dotAfterLastAt = false;
        }
        previous = c;
    }
    return true;
}

bool isCompleteMailAddress(std::string_view text)
{
    // Must come first: back() is undefined on an empty view.
    if (text.empty())
        return true;
    if (text.back() == '.')
        return false;
    const auto at = text.find('@');
    // The "@" is tested first because npos + 1 would wrap to 0 and search the whole text.
    // "j.doe@host" fails, since its only "." precedes the "@".
    return at != std::string_view::npos && text.find('.', at + 1) != std::string_view::npos;
}

bool isCompleteMailAddressList(std::string_view text)
{
    if (text.empty())
        return true;
    if (text.back() == '.' || text.back() == '@')
        return false;
    // Addresses closed by ";" were tested during the scan, so only the last one is left. After a
    // trailing ";" it is empty, which passes.
    const auto separator = text.rfind(';');
    const std::string_view last =
        separator == std::string_view::npos ? text : text.substr(separator + 1);
    return last.empty() ||
           (last.find('@') != std::string_view::npos && last.find('.') != std::string_view::npos);
}

bool isCompleteServerName(std::string_view text)
{
    return text.empty() || text.back() != '.';
}

} // namespace formatters
