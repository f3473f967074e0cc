// The link text view's logic: finding the web addresses in a text and the record kept for
// each. The Qt view (gui/link_text_view.h) applies what is found here to its document;
// positions and lengths count UTF-16 code units, as the view's text does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where a link sits in the text.
struct LinkRange {
    uint32_t location = 0;
    uint32_t length = 0;
    bool operator==(const LinkRange&) const = default;
};

// A colour as the view draws it.
struct LinkColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const LinkColor&) const = default;
    static LinkColor blueColor() { return {0, 0, 255}; }
};

// The attributes a link's characters get.
struct LinkAttributes {
    std::u16string link;     // the address
    int underlineStyle = 0;  // 1: single
    LinkColor foregroundColor;
};

class TextLink {
public:
    enum Type { WebAddress = 0 };

    TextLink(const LinkAttributes& attributes, LinkRange range);

    const std::u16string& linkText() const { return _textOfLink; }
    void setLinkText(const std::u16string& text) { _textOfLink = text; }
    const LinkColor& textColor() const { return _colorOfText; }
    void setTextColor(const LinkColor& color) { _colorOfText = color; }
    int linkType() const { return _typeOfLink; }
    void setLinkType(int type) { _typeOfLink = type; }
    LinkRange getLinkRange() const { return _rangeOfLink; }
    void setLinkRange(LinkRange range) { _rangeOfLink = range; }
    int linkStyle() const { return _styleOfLink; }

private:
    std::u16string _textOfLink;
    LinkColor _colorOfText;
    LinkRange _rangeOfLink;
    int32_t _typeOfLink = WebAddress;
    int32_t _styleOfLink = 0;
};

namespace textlinks {

// A blank or line break, as the address's end: every Unicode space separator, tab, the
// line and paragraph separators and the control line breaks.
bool isWhitespaceOrNewline(char16_t c);

// Every "http://" (exactly so; "HTTP://" is not an address here) with the characters up to
// the next blank or line break, or to the end of the text. The search goes on 7 characters
// after each start, so an address inside another's is found again.
std::vector<TextLink> findLinks(const std::u16string& text);

} // namespace textlinks
