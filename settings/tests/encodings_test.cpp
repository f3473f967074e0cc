// The server character sets; the same cases hold for iconv (Linux) and the code pages
// (Windows).
#include "encodings.h"

#include <gtest/gtest.h>

namespace {

// Two digits and a blank for each byte, so that a failed comparison shows escape and non-ASCII
// bytes legibly: 0xFC becomes "FC ".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned here: a negative char shifted right would index before the start
    // of digits.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
        out += ' ';
    }
    return out;
}

TEST(SettingsEncodings, Table)
{
    // A row's position is the index that the settings store, so the order of the rows is part of
    // the file format.
    const struct {
        const char* name;
        const char* charset;
        unsigned number;
    } expected[] = {
        {"UTF-8", "utf-8", 65001},
        {"Western (ISO)", "iso-8859-1", 28591},
        {"Western (Mac)", "macintosh", 10000},
        {"Western (Windows)", "windows-1252", 1252},
        {"Japanese (Shift-JIS)", "shift-jis", 932},
        {"Japanese (JIS)", "iso-2022-jp", 50220},
    };
    ASSERT_EQ(Encodings::count(), 6);
    const auto list = Encodings::encodingList();
    ASSERT_EQ(list.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Encodings::shownName(i), expected[i].name);
        EXPECT_EQ(Encodings::encodingName(i), expected[i].charset);
        EXPECT_EQ(Encodings::charsetName(i), expected[i].charset);
        EXPECT_EQ(Encodings::encoding(i), expected[i].number);
        // The list is keyed by the index as decimal text, "0" to "5", and at() throws when one is
        // missing.
        const auto& entry = list.at(std::to_string(i));
        EXPECT_EQ(entry.at("Encoding Name"), expected[i].charset);
        EXPECT_EQ(entry.at("Encoding Value"), std::to_string(expected[i].number));
        // With both names checked above, the size shows that an entry holds nothing else.
        EXPECT_EQ(entry.size(), 2u);
    }
    // An unknown stored index behaves as UTF-8.
    for (int i : {-1, 6, 1000}) {
        EXPECT_EQ(Encodings::shownName(i), "UTF-8");
        EXPECT_EQ(Encodings::encoding(i), 65001u);
    }
}

// The literal is split before "e" because a hex escape takes in every hex digit that follows:
// "\x9Fe" would be read as one escape.
#define GRUSSE "Gr\xC3\xBC\xC3\x9F" "e"
#define NICHI "\xE6\x97\xA5" // 日
#define HON "\xE6\x9C\xAC"   // 本
// ISO-2022-JP escape sequences: ESC $ B switches to two-byte JIS X 0208 characters, ESC ( B back
// to ASCII.
#define JIS_IN "\x1B$B"
#define JIS_OUT "\x1B(B"

TEST(SettingsEncodings, ConvertsFromUtf8)
{
    const struct {
        int index;
        const char* what;
        std::string utf8;
        std::string expected;
    } cases[] = {
        {0, "UTF-8 unchanged", GRUSSE ", " NICHI HON, GRUSSE ", " NICHI HON},
        {0, "UTF-8 unchanged, even when not valid", "a\xFF", "a\xFF"},
        {9, "unknown index as UTF-8", NICHI, NICHI},
        {1, "Latin-1", GRUSSE, "Gr\xFC\xDF" "e"},
        {1, "Latin-1 without kanji", NICHI HON " x", "?? x"},
        {2, "Mac Roman", "\xC3\xA9\xC3\xBC", "\x8E\x9F"},
        {3, "Windows-1252 euro", "\xE2\x82\xAC\xC3\xA9", "\x80\xE9"},
        {3, "no look-alike for A with macron", "\xC4\x80", "?"},
        {4, "Shift-JIS", NICHI HON, "\x93\xFA\x96\x7B"},
        {4, "Shift-JIS, code page 932 extension", "\xE2\x91\xA0", "\x87\x40"},
        {4, "Shift-JIS has no e acute", "a\xC3\xA9", "a?"},
        {5, "ISO-2022-JP", NICHI HON, JIS_IN "F|K\\" JIS_OUT},
        {5, "ISO-2022-JP mixed", "a" NICHI "b" HON, "a" JIS_IN "F|" JIS_OUT "b" JIS_IN "K\\" JIS_OUT},
        {5, "ISO-2022-JP, ? in ASCII", NICHI "\xC3\xA9" HON,
         JIS_IN "F|" JIS_OUT "?" JIS_IN "K\\" JIS_OUT},
        {5, "ISO-2022-JP has no half-width katakana", "\xEF\xBD\xB1", "?"},
        {1, "a byte that is not UTF-8", "a\xFF" "b", "a?b"},
        {4, "a character cut short: one ? a byte", "x\xE6\x97", "x??"},
        {5, "a stray continuation byte in JIS", NICHI "\x80", JIS_IN "F|" JIS_OUT "?"},
        {3, "empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(Encodings::convertFromUTF8(c.utf8, c.index)), hex(c.expected))
            << c.index << ": " << c.what;
}

} // namespace
