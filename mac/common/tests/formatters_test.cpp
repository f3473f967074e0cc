// The input formatters: each rule's clauses, and that the object for a text agrees with
// the test applied while typing.
#include "formatters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace formatters;

namespace {

struct Case {
    std::string text;
    bool accepted;
};

// Runs every case through both the typing test and the object for the text; a text
// formatter's object is the text itself exactly when it is accepted.
void expectTextCases(const TextFormatter& formatter, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(formatter.isPartialStringValid(c.text), c.accepted);
        const auto object = formatter.getObjectValue(c.text);
        if (c.accepted) {
            ASSERT_TRUE(object.has_value());
            EXPECT_EQ(*object, c.text);
            EXPECT_EQ(formatter.stringForObjectValue(*object), c.text);
        } else {
            EXPECT_FALSE(object.has_value());
        }
    }
}

PortNumberFormatter makeNumberFormatter(unsigned maxLength, std::uint64_t maximum)
{
    PortNumberFormatter formatter;
    formatter.setFormat("#####");
    formatter.setMinimum(1);
    formatter.setMaximum(maximum);
    formatter.setMaxLength(maxLength);
    return formatter;
}

void expectNumberCases(const PortNumberFormatter& formatter, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(formatter.isPartialStringValid(c.text), c.accepted);
        EXPECT_EQ(formatter.getObjectValue(c.text).has_value(), c.accepted);
    }
}

} // namespace

TEST(PortNumberFormatterTest, PortFieldAcceptsOnlyPortNumbers)
{
    const auto port = makeNumberFormatter(5, 65535);
    expectNumberCases(port, {
        {"", true},
        {"1", true},
        {"21", true},
        {"6553", true},
        {"10000", true},
        {"65535", true},
        {"65536", false},  // full length, over the maximum
        {"99999", false},
        {"123456", false}, // longer than the maximum length
        {"0", false},      // leading zero
        {"00021", false},
        {"021", false},
        {"8O", false},     // letter O
        {"-1", false},
        {"+21", false},
        {"2 1", false},
        {" 21", false},
        {"2.1", false},
        {"\xEF\xBC\x92\xEF\xBC\x91", false}, // full-width "21"
        {"\xD9\xA3", false},                 // Arabic-Indic digit three
    });
}

TEST(PortNumberFormatterTest, LogSizeFieldAcceptsUpToAMillion)
{
    const auto logSize = makeNumberFormatter(7, 1000000);
    expectNumberCases(logSize, {
        {"1000000", true},
        {"999999", true},
        {"1000001", false},
        {"9999999", false},
        {"10000000", false},
    });
}

TEST(PortNumberFormatterTest, OnlyAFullLengthTextIsHeldAgainstTheMaximum)
{
    // A shorter text may still be on its way to a valid one, so it is not compared.
    const auto formatter = makeNumberFormatter(5, 500);
    expectNumberCases(formatter, {
        {"999", true},
        {"9999", true},
        {"99999", false},
        {"10000", false},
    });

    PortNumberFormatter noMaximum;
    noMaximum.setMaxLength(5);
    expectNumberCases(noMaximum, {{"99999", true}, {"100000", false}});
}

TEST(PortNumberFormatterTest, MinimumIsNotTested)
{
    auto formatter = makeNumberFormatter(5, 65535);
    formatter.setMinimum(1024);
    EXPECT_TRUE(formatter.isPartialStringValid("21"));
    EXPECT_EQ(formatter.getObjectValue("21"), 21u);
}

TEST(PortNumberFormatterTest, NewFormatterAcceptsOnlyTheEmptyText)
{
    PortNumberFormatter formatter;
    EXPECT_EQ(formatter.maxLength(), 0u);
    expectNumberCases(formatter, {{"", true}, {"1", false}});

    formatter.setMaxLength(5);
    EXPECT_EQ(formatter.maxLength(), 5u);
    EXPECT_TRUE(formatter.isPartialStringValid("1"));
}

TEST(PortNumberFormatterTest, ObjectIsTheDecimalValue)
{
    const auto port = makeNumberFormatter(5, 65535);
    EXPECT_EQ(port.getObjectValue(""), 0u);
    EXPECT_EQ(port.getObjectValue("21"), 21u);
    EXPECT_EQ(port.getObjectValue("65535"), 65535u);
    EXPECT_EQ(port.getObjectValue("65536"), std::nullopt);

    PortNumberFormatter wide;
    wide.setMaxLength(12);
    EXPECT_EQ(wide.getObjectValue("4294967295"), 4294967295u);
    EXPECT_EQ(wide.getObjectValue("99999999999"), 4294967295u); // saturates, never wraps
}

TEST(PortNumberFormatterTest, ShowsTheUnsignedValue)
{
    const PortNumberFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(21u), "21");
    EXPECT_EQ(formatter.stringForObjectValue(0u), "0");
    EXPECT_EQ(formatter.stringForObjectValue(4294967295u), "4294967295");
    EXPECT_EQ(formatter.stringForObjectValue(std::nullopt), "0");
}

TEST(ServerNameFormatterTest, RefusesBlanksLeadingAndDoubledDots)
{
    expectTextCases(ServerNameFormatter{}, {
        {"", true},
        {"h", true},
        {"ftp.example.com", true},
        {"127.0.0.1", true},
        {"host-1.example", true},
        {"example.", true}, // trailing "." passes while typing
        {"\xE4\xBE\x8B.jp", true}, // non-ASCII label
        {"@;", true},              // only "." is a separator here
        {".", false},
        {".example.com", false},
        {"example..com", false},
        {"example.com..", false},
        {"ftp example.com", false},
        {" ftp.example.com", false},
        {"ftp.example.com ", false},
        {"ftp\t.example.com", false},
    });
}

TEST(MailAddressFormatterTest, OneAddressWithoutDoubledSeparators)
{
    expectTextCases(MailAddressFormatter{}, {
        {"", true},
        {"user", true},
        {"user@", true},
        {"user@example", true},
        {"user@example.com", true},
        {"first.last@mail.example.com", true},
        {"user@example.", true},
        {"@user", false},           // leading "@"
        {".user", false},           // leading "."
        {"user@example.com@", false}, // second "@"
        {"user@ex@ample.com", false},
        {"user@@example.com", false},
        {"user@.example.com", false}, // "." right after "@"
        {"user.@example.com", false}, // "@" right after "."
        {"first..last@example.com", false},
        {"user@example..com", false},
        {"us er@example.com", false},
        {"user@example.com ", false},
        {"user\t@example.com", false},
    });
}

TEST(ListMailAddressFormatterTest, AddressesClosedBySemicolons)
{
    expectTextCases(ListMailAddressFormatter{}, {
        {"", true},
        {"a", true},
        {"a@example.com", true},
        {"a@example.com;", true},
        {"a@example.com;b@example.org", true},
        {"first.last@mail.example.com;b@example.org;", true},
        {"a.b@c.d.e;f@g.h", true},
        // The last address is open: no "@" or "." asked of it yet.
        {"a@example.com;b", true},
        {"a@example.com;b@", true},
        {"a@example.com;b@example", true},
        // First character.
        {";", false},
        {";a@example.com", false},
        {".a@example.com", false},
        {"@example.com", false},
        // Separators right after separators.
        {"a@example.com;;", false},
        {"a@example.com;@b.org", false},
        {"a@example.com;.b@c.org", false},
        {"a@example.;", false},
        {"a.@example.com", false},
        {"a@.example.com", false},
        {"a..b@example.com", false},
        {"a@@example.com", false},
        // Blanks.
        {"a@example.com; b@example.org", false},
        {"a @example.com", false},
        {"a@example.com\t", false},
        // At most one "@" per address begun.
        {"a@b@example.com", false},
        {"a@example.com;b@c@example.org", false},
        // An address closed by ";" needs an "@" and a "." after its last "@".
        {"a;", false},
        {"a.example.com;", false},
        {"a@example;", false},
        {"first.last@example;", false},
        {"a@example.com;b@example;", false},
        {"a@example.com;b;", false},
    });
}

TEST(ListMailAddressFormatterTest, TypingAClosingSemicolonIsRefusedButThePrefixStays)
{
    // The field keeps its previous text: every prefix was acceptable, only the ";" is not.
    const ListMailAddressFormatter formatter;
    const std::string typed = "user@example;";
    for (std::size_t n = 0; n < typed.size(); ++n)
        EXPECT_TRUE(formatter.isPartialStringValid(typed.substr(0, n))) << typed.substr(0, n);
    EXPECT_FALSE(formatter.isPartialStringValid(typed));
}
