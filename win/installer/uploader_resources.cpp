/*
 * Turns the installer's settings into a list of numbered binary resources, one call of
 * uploaderResources building the whole list. Texts become UTF-16LE bytes and numbers four
 * little-endian bytes, while passwords pass through UTF-8 and encryption first and are then stored
 * as hex text. The mail settings are gathered into one record of fixed size with each text at a
 * fixed offset. Numbers, offsets and widths form a layout shared with the reader of the resources,
 * so a change here needs the same change there.
 */
#include "uploader_resources.h"

#include "password_crypto.h"
#include "settings_secrets.h"

#include <algorithm>

namespace installer {

namespace {

using Data = std::vector<std::uint8_t>;

std::string utf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A surrogate pair becomes one code point, and ++i consumes its second half: D83D DE00
            // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and is replaced by U+FFFD.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For example U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string encrypted(const std::u16string& plain)
{
    // An empty secret stays empty instead of becoming the cipher text of nothing, so the caller's
    // text() leaves its resource out.
    if (plain.empty())
        return {};
    const std::string hex = Encrypt(utf8(plain), prefEncrKey);
    return std::u16string(hex.begin(), hex.end());
}

// The low byte goes first whatever the machine's own byte order: "A" gives 41 00 00 00, the last
// two bytes being the NUL.
Data textData(const std::u16string& text)
{
    Data data;
    for (char16_t unit : text) {
        data.push_back(static_cast<std::uint8_t>(unit));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

Data numberData(std::int32_t value)
{
    // Shifting the unsigned value keeps negative numbers well defined; -1 gives four FF bytes.
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// A text field of `units` code units at `offset`, zero-filled after its NUL; a longer
// text is cut to leave room for the NUL.
void putField(Data& record, std::size_t offset, std::size_t units, const std::u16string& text)
{
    // The NUL itself is not written: the record must arrive zero-filled. units must be at least 1,
    // or units - 1 wraps round. A field of 25 units keeps 24.
    const std::size_t n = std::min(text.size(), units - 1);
    for (std::size_t i = 0; i < n; ++i) {
        record[offset + 2 * i] = static_cast<std::uint8_t>(text[i]);
        record[offset + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
}

} // namespace

std::vector<PayloadResource> uploaderResources(const InstallerSettings& s, std::int32_t shellMenu)
{
    std::vector<PayloadResource> out;
    auto text = [&out](int id, const std::u16string& value) {
        if (!value.empty())
            out.push_back({id, textData(value)});
    };
    // Unlike a text, a number is written even when it is 0.
    auto number = [&out](int id, std::int32_t value) { out.push_back({id, numberData(value)}); };

    text(108, s.port);
    text(109, s.host);
    text(110, s.applicationName);
    text(111, s.destinationPath);
    text(112, s.userName);
    text(113, encrypted(s.userPassword));
    text(154, encrypted(s.adminPassword));
    // Fixed content that depends on no setting: the same two bytes textData gives for an empty
    // text.
    out.push_back({198, Data{0, 0}});
    number(219, s.compression);
    number(220, s.compressionLevel);
    number(226, s.verifyDelivery);
    number(227, s.hideServerDetails);
    number(233, s.compressAll);
    number(236, shellMenu);
    number(237, s.proxyMode[2]);
    text(238, s.proxyServerName);
    text(239, s.proxyServerPort);
    text(240, s.proxyLogin);
    text(241, encrypted(s.proxyPassword));
    number(245, s.serverCharset);
    number(246, s.interfaceLanguage);
    number(288, s.commentFileForAll);
    number(289, s.commentFileInArchive);
    // A single byte, not the four that number() would write.
    out.push_back({290, Data{s.commentFileType}});
    number(291, s.copyInstructions);
    number(294, s.showDragWindow);
    number(304, s.proxyMode[1]);
    number(305, s.proxyMode[0]);

    // The fields lie end to end: the number takes 4 bytes, mailTo 256 units from 4 to 516,
    // mailFrom 80 units from 516 to 676, and so on up to 3766.
    Data mail(mailRecordSize, 0);
    const Data send = numberData(s.sendMail);
    std::copy(send.begin(), send.end(), mail.begin());
    putField(mail, 4, 256, s.mailTo);
    putField(mail, 516, 80, s.mailFrom);
    putField(mail, 676, 256, s.mailSubject);
    putField(mail, 1188, 1024, s.mailBody);
    putField(mail, 3236, 80, s.mailServerName);
    putField(mail, 3396, 25, s.mailServerPort);
    putField(mail, 3446, 80, s.mailServerUser);
    const std::u16string mailSecret = encrypted(s.mailServerLogin);
    // 79 units and the NUL fill the field. Cut hex could not be decrypted, so a longer secret
    // leaves the field zero and goes out whole as resource 320.
    const bool secretFits = mailSecret.size() < 80;
    if (secretFits)
        putField(mail, 3606, 80, mailSecret);
    out.push_back({306, std::move(mail)});
    number(307, s.reloadingFiles);
    number(308, s.dataMode[0]);
    number(309, s.dataMode[1]);
    number(310, s.dataMode[2]);
    if (!secretFits)
        text(320, mailSecret);
    return out;
}

} // namespace installer
