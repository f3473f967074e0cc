// The input formatters of the preference and job fields: port numbers, host names, one
// mail address and a ";"-separated list of mail addresses.
//
// Each formatter gives the text for an object, the object for a text, and a yes/no for
// every partial text while the user types. The same acceptance test serves both, so a
// keystroke that would make the text unacceptable is refused and the field keeps its
// previous text. Texts are UTF-8; every character the tests look at is ASCII, and no
// byte of a multi-byte UTF-8 sequence can be mistaken for one, so the tests scan bytes.
//
// "Blank" means a space or a horizontal tab (the C library's isblank in the "C" locale):
// a pasted tab is no more part of a host name or an address than a space is. Line breaks
// cannot reach a single-line field, so they are not treated specially.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace formatters {

// Digits only, no leading "0", at most maxLength() characters, and a full-length text no
// greater than the maximum. The object is the text's decimal value (0 for an empty text).
class PortNumberFormatter {
public:
    using Object = std::uint32_t;

    // Number-formatter settings the callers make. Only the maximum takes part in the
    // test; the minimum is kept but not tested, since a text without a leading "0" can
    // never be 0.
    void setFormat(std::string format) { format_ = std::move(format); }
    const std::string& format() const { return format_; }
    void setMinimum(std::optional<std::uint64_t> minimum) { minimum_ = minimum; }
    std::optional<std::uint64_t> minimum() const { return minimum_; }
    void setMaximum(std::optional<std::uint64_t> maximum) { maximum_ = maximum; }
    std::optional<std::uint64_t> maximum() const { return maximum_; }

    // 0 at creation, which lets nothing but an empty text through until a caller sets it.
    void setMaxLength(unsigned maxLength) { _maxLength = maxLength; }
    unsigned maxLength() const { return _maxLength; }

    // The unsigned decimal value; an object without a numeric value shows as "0".
    std::string stringForObjectValue(std::optional<Object> object) const;
    // The value of an acceptable text (values past the largest Object saturate there,
    // which needs a maximum length of 10 or more); nothing for a refused text.
    std::optional<Object> getObjectValue(std::string_view text) const;
    bool isPartialStringValid(std::string_view partial) const;

private:
    bool accepts(std::string_view text) const;

    std::string format_;
    std::optional<std::uint64_t> minimum_;
    std::optional<std::uint64_t> maximum_;
    unsigned _maxLength = 0;
};

// Formatters whose object is the text itself: they answer the text when it passes
// `accepts` and nothing otherwise.
class TextFormatter {
public:
    virtual ~TextFormatter() = default;

    std::string stringForObjectValue(const std::string& object) const { return object; }
    std::optional<std::string> getObjectValue(std::string_view text) const;
    bool isPartialStringValid(std::string_view partial) const { return accepts(partial); }

    virtual bool accepts(std::string_view text) const = 0;
};

// No blank, no leading ".", no ".." anywhere. A trailing "." passes here: the field is
// checked once more when editing ends.
class ServerNameFormatter final : public TextFormatter {
public:
    bool accepts(std::string_view text) const override;
};

// No blank, no leading "." or "@", no "." or "@" right after a "." or "@", at most one "@".
class MailAddressFormatter final : public TextFormatter {
public:
    bool accepts(std::string_view text) const override;
};

// Addresses separated by ";". Scanning left to right: no blank; no leading ".", "@" or
// ";"; none of ".", "@", ";" right after another of them; never more "@" than addresses
// begun; and each address closed by a ";" holds an "@" with a "." somewhere after its last
// "@". The last, unclosed address is not checked for "@" or "." here, only when editing
// ends.
class ListMailAddressFormatter final : public TextFormatter {
public:
    bool accepts(std::string_view text) const override;
};

// The checks made when editing of a field ends (an empty text passes: whether a value is
// required is the window's business). Shared by every window that edits these fields.
// One sender: no trailing ".", and a "." somewhere after the first "@".
bool isCompleteMailAddress(std::string_view text);
// A list: no trailing "." or "@"; the part after the last ";" is empty or holds "@" and ".".
bool isCompleteMailAddressList(std::string_view text);
// A server name: no trailing ".".
bool isCompleteServerName(std::string_view text);

} // namespace formatters
