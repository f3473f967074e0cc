/*
 * Turns a settings text into an InstallerSettings record. Two static tables of rules say which key
 * feeds which field, how its value is read and how long a text may get; apply looks a key up in
 * the text and stores the converted value through a pointer to member. readInstallerSettings runs
 * the first table, forces one field, then runs the second. A secret is decrypted before it is
 * converted to UTF-16 and cut, so its limit counts plain text.
 */
#include "installer_settings.h"

#include "password_crypto.h"
#include "settings_file.h"
#include "settings_secrets.h"

#include <climits>

namespace installer {

// Each turn of the loop consumes at least one byte, so it ends on any input. E2 82 AC, for
// example, starts as 2, becomes 0x82 and then 0x20AC, which is one code unit.
std::u16string utf16FromUtf8(std::string_view text)
{
    std::u16string out;
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char lead = byteAt(i);
        std::size_t extra = 0;
        char32_t code = 0;
        char32_t lowest = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, code = lead & 0x1F, lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, code = lead & 0x0F, lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, code = lead & 0x07, lowest = 0x10000;
        } else {
            // Stray continuation bytes, leads above F4, and C0 and C1, which could only begin
            // overlong forms, end up here.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        bool valid = true;
        for (; taken <= extra; ++taken) {
            // The byte that breaks the sequence is not counted in taken, so it is read again as a
            // lead: E2 41 gives U+FFFD and then 'A'.
            if (i + taken >= text.size() || (byteAt(i + taken) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (byteAt(i + taken) & 0x3F);
        }
        // The lowest bound rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
        if (!valid || code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            // One replacement for the lead and the continuation bytes that came with it.
            out.push_back(0xFFFD);
            i += taken;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += taken;
    }
    return out;
}

namespace {

enum class Kind { Text, Secret, Number, ThreeWay, CommentType };

// Only the pointer that kind calls for is set; the others stay null. CommentType needs none,
// because apply names its field directly.
struct KeyRule {
    const char* key;
    Kind kind;
    std::u16string InstallerSettings::*text = nullptr;
    std::size_t maxChars = 0;
    std::int32_t InstallerSettings::*number = nullptr;
    std::int32_t (InstallerSettings::*flags)[3] = nullptr;
};

KeyRule text(const char* key, std::u16string InstallerSettings::*field, std::size_t maxChars)
{
    return {key, Kind::Text, field, maxChars};
}
KeyRule secret(const char* key, std::u16string InstallerSettings::*field, std::size_t maxChars)
{
    return {key, Kind::Secret, field, maxChars};
}
KeyRule number(const char* key, std::int32_t InstallerSettings::*field)
{
    return {key, Kind::Number, nullptr, 0, field};
}
KeyRule threeWay(const char* key, std::int32_t (InstallerSettings::*flags)[3])
{
    return {key, Kind::ThreeWay, nullptr, 0, nullptr, flags};
}

// Cut to maxChars code units, never between the halves of a surrogate pair.
std::u16string cut(std::u16string text, std::size_t maxChars)
{
    if (text.size() > maxChars) {
        std::size_t keep = maxChars;
        // With maxChars 79 and a high surrogate as the 79th unit, 78 units remain.
        if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
            --keep;
        text.resize(keep);
    }
    return text;
}

// The decimal value of the leading digits; none gives 0, too many stop at the largest.
std::int32_t leadingNumber(const std::string& value)
{
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
        // Checked after each digit, so n cannot grow far enough to overflow. "12ab" gives 12, and
        // "-5" gives 0 because the sign is not a digit.
        if (n > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<std::int32_t>(n);
}

void apply(InstallerSettings& s, const KeyRule& rule, std::string_view settingsText)
{
    auto value = findSettingsValue(settingsText, rule.key);
    if (!value)
        return;
    switch (rule.kind) {
    case Kind::Text:
        s.*rule.text = cut(utf16FromUtf8(*value), rule.maxChars);
        break;
    case Kind::Secret:
        // An empty secret is stored as empty without being reported; only a non-empty value that
        // decrypts to nothing enters undecryptable.
        if (!value->empty()) {
            const std::string plain = Decrypt(*value, prefEncrKey);
            if (plain.empty())
                s.undecryptable.push_back(rule.key);
            *value = plain;
        }
        s.*rule.text = cut(utf16FromUtf8(*value), rule.maxChars);
        break;
    case Kind::Number:
        s.*rule.number = leadingNumber(*value);
        break;
    case Kind::ThreeWay:
        // The value is its own index, so "2" sets flags[2]; other values leave the flags as they
        // were.
        if (*value == "0" || *value == "1" || *value == "2")
            (s.*rule.flags)[(*value)[0] - '0'] = 1;
        break;
    case Kind::CommentType:
        // Other values leave the field at 0, which stays distinct from the choice "0", stored as
        // 3.
        if (*value == "2")
            s.commentFileType = 1;
        else if (*value == "1")
            s.commentFileType = 2;
        else if (*value == "0")
            s.commentFileType = 3;
        break;
    }
}

} // namespace

// The parameter is not called text as in the header, since that would hide the helper text() that
// the tables use.
InstallerSettings readInstallerSettings(std::string_view settingsText)
{
    const std::size_t zero = settingsText.find('\0');
    if (zero != std::string_view::npos)
        settingsText = settingsText.substr(0, zero);
    using S = InstallerSettings;
    // The installer's order: "Show Drag Window" is forced to 1 before the connection keys.
    static const KeyRule before[] = {
        number("Compression", &S::compression),
        number("Compress All", &S::compressAll),
        number("Compression Level", &S::compressionLevel),
        number("Compression Type", &S::compressionType),
        number("Copy Instructions", &S::copyInstructions),
        number("Comment File For All", &S::commentFileForAll),
        number("Comment File In Archive", &S::commentFileInArchive),
        {"Comment File Type", Kind::CommentType},
        number("Send e-mail Notification", &S::sendMail),
        text("Mail Server Name", &S::mailServerName, 79),
        text("Mail Server Port", &S::mailServerPort, 24),
        text("Mail Server User", &S::mailServerUser, 79),
        secret("Mail Server Login", &S::mailServerLogin, 79),
        text("Message Body", &S::mailBody, 1023),
        text("Message Destination Addresses", &S::mailTo, 255),
        text("Message From", &S::mailFrom, 79),
        text("Message Subject", &S::mailSubject, 255),
        text("Proxy Login", &S::proxyLogin, 127),
        threeWay("Proxy Mode", &S::proxyMode),
        secret("Proxy Password", &S::proxyPassword, 127),
        text("Proxy Server Name", &S::proxyServerName, 79),
        text("Proxy Server Port", &S::proxyServerPort, 24),
        threeWay("Transfer Data Mode", &S::dataMode),
        text("Application Name", &S::programName, 127),
        text("Application Name", &S::applicationName, 127),
        number("Interface Language", &S::interfaceLanguage),
        number("Hide Server Details", &S::hideServerDetails),
        number("Reloading Files", &S::reloadingFiles),
        number("Show Drag Window", &S::showDragWindow),
        number("Verify Delivery", &S::verifyDelivery),
        secret("Admin Password", &S::adminPassword, 128),
    };
    // Table order also fixes the order of names in undecryptable, so "User Password" can only come
    // last.
    static const KeyRule after[] = {
        text("User Name", &S::userName, 127),
        secret("User Password", &S::userPassword, 127),
        text("Destination Path", &S::destinationPath, 255),
        text("Port", &S::port, 24),
        text("Host", &S::host, 127),
        number("Server Charset", &S::serverCharset),
    };
    InstallerSettings s;
    // This returns before the forced field is set, so showDragWindow stays 0 for such a text.
    if (settingsText.size() < 2)
        return s;
    for (const KeyRule& rule : before)
        apply(s, rule, settingsText);
    s.showDragWindow = 1;
    for (const KeyRule& rule : after)
        apply(s, rule, settingsText);
    return s;
}

} // namespace installer
