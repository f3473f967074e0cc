// The link finder of the link text view: which characters of a text become links.
#include "text_view_with_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Location and length count UTF-16 units, the units of std::u16string, not whole characters.
struct Expected {
    uint32_t location, length;
    std::u16string address;
};

struct Case {
    const char* name;
    std::u16string text;
    std::vector<Expected> links;
};

// In the first row "See " puts the first address at 4; its 18 units end at 22, the blank and "and
// " follow, and the second starts at 27. In the row with one address inside another, the search
// resumes at 7, just after the first scheme, and finds the next at 9, so links may overlap. In the
// last row the emoji takes two units and the blank one, which gives 3.
const Case kCases[] = {
    {"two addresses, a blank after the first, the second ending the text",
     u"See http://a.example/x and http://b.example",
     {{4, 18, u"http://a.example/x"}, {27, 16, u"http://b.example"}}},
    {"no address", u"nothing to link here, only www.example.org", {}},
    {"the word http without its \"://\" is not an address", u"the http protocol, http:/x", {}},
    {"capitals in the scheme are not an address", u"HTTP://A.EXAMPLE and Http://b", {}},
    {"an address ends at a line break", u"http://a.example\nnext line", {{0, 16, u"http://a.example"}}},
    {"an address ends at a tab or a no-break space",
     u"http://a\thttp://b\u00A0c", {{0, 8, u"http://a"}, {9, 8, u"http://b"}}},
    {"the scheme alone is a link of its own", u"http://", {{0, 7, u"http://"}}},
    {"the search goes on after the scheme, inside an address",
     u"http://x/http://y", {{0, 17, u"http://x/http://y"}, {9, 8, u"http://y"}}},
    {"positions count UTF-16 units", u"\U0001F600 http://e", {{3, 8, u"http://e"}}},
};

TEST(ApplicationLinks, FindsWebAddressesAsTheTableSays)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextLink> found = textlinks::findLinks(c.text);
        // The loop below indexes both lists by the same i, so a difference in size has to end the
        // test here.
        ASSERT_EQ(found.size(), c.links.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].getLinkRange(), (LinkRange{c.links[i].location, c.links[i].length}));
            EXPECT_TRUE(found[i].linkText() == c.links[i].address);
            EXPECT_EQ(found[i].textColor(), LinkColor::blueColor());
            EXPECT_EQ(found[i].linkType(), TextLink::WebAddress);
            EXPECT_EQ(found[i].linkStyle(), 1);
        }
    }
}

TEST(ApplicationLinks, TextLinkKeepsWhatItIsGiven)
{
    TextLink link(LinkAttributes{u"http://q", 1, LinkColor::blueColor()}, LinkRange{3, 8});
    link.setLinkText(u"http://r");
    link.setTextColor(LinkColor{1, 2, 3});
    link.setLinkRange(LinkRange{5, 8});
    EXPECT_TRUE(link.linkText() == u"http://r");
    EXPECT_EQ(link.textColor(), (LinkColor{1, 2, 3}));
    EXPECT_EQ(link.getLinkRange(), (LinkRange{5, 8}));
}

} // namespace
