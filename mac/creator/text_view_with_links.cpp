/*
 * Scans a text for plain http addresses and turns each hit into a record of its address, place,
 * colour and underline. findLinks drives the scan: it lets isWhitespaceOrNewline decide where a
 * hit ends, then hands the filled attributes and range to the TextLink constructor.
 */
#include "text_view_with_links.h"

TextLink::TextLink(const LinkAttributes& attributes, LinkRange range)
    : _textOfLink(attributes.link), _colorOfText(attributes.foregroundColor), _rangeOfLink(range),
      _typeOfLink(WebAddress), _styleOfLink(attributes.underlineStyle)
{
}

namespace textlinks {

bool isWhitespaceOrNewline(char16_t c)
{
    switch (c) {
    case u' ': case u'\t': case u'\n': case u'\v': case u'\f': case u'\r':
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::vector<TextLink> findLinks(const std::u16string& text)
{
    static const std::u16string scheme = u"http://";
    std::vector<TextLink> links;
    size_t from = 0;
    for (;;) {
        const size_t start = text.find(scheme, from);
        if (start == std::u16string::npos)
            break;
        size_t end = start + scheme.size();
        while (end < text.size() && !isWhitespaceOrNewline(text[end]))
            ++end;
        LinkAttributes attributes;
        attributes.link = text.substr(start, end - start);
        attributes.underlineStyle = 1;
        attributes.foregroundColor = LinkColor::blueColor();
        links.emplace_back(attributes, LinkRange{static_cast<uint32_t>(start),
                                                 static_cast<uint32_t>(end - start)});
        from = start + scheme.size();
    }
    return links;
}

} // namespace textlinks
