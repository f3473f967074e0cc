// Listings and replies as real servers write them, through the parsers.
#include "ftp_listing.h"
#include "system_proxy.h"
#include "tr_ftp.h"
#include "tr_link.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using Ftp = _TR_FTP<_TRLink>;

namespace {

// The part of a _FILEINFO that the tables compare. It stays an aggregate so that a row can be
// written as {"photos", 4096, 2}; sizeKnown comes last with a default, so a row names it just when
// the size could not be read. In the tables type 1 is a file and type 2 a folder.
struct Entry {
    std::string name;
    std::uint64_t size;
    std::uint32_t type;
    bool sizeKnown = true;
    // Compares sizeKnown too, so an unreadable size, stored as 0, does not pass for a file that
    // really has 0 bytes.
    bool operator==(const Entry&) const = default;
    // GoogleTest finds this through argument-dependent lookup and prints readable entries when a
    // comparison fails, instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const Entry& e)
    {
        return out << e.name << " " << e.size << " type " << e.type
                   << (e.sizeKnown ? "" : " (size unknown)");
    }
};

// Keeps the list's order, so the comparisons also fail when a parser returns the right entries in
// a different order.
std::vector<Entry> entries(const std::list<_FILEINFO>& list)
{
    std::vector<Entry> out;
    for (const auto& e : list)
        out.push_back({e.name, e.size, e.type, e.sizeKnown});
    return out;
}

struct ListingCase {
    const char* what;
    const char* text;
    std::vector<Entry> unixEntries;    // from the Unix parser
    std::vector<Entry> windowsEntries; // from the Windows parser
};

// The large sizes sit at the limits of the integer types. 4303355904 is 4294967296 + 8388608, so a
// parser that kept 32 bits would report 8388608. 18446744073709551616 is 2^64, one more than a
// std::uint64_t can hold, so that entry is still listed but with size 0 and sizeKnown false.
const ListingCase listingCases[] = {
    {"pyftpdlib",
     "-rw-r--r--   1 joe      joe          1024 Dec 14 06:12 report.pdf\r\n"
     "drwxr-xr-x   3 joe      joe          4096 Dec 14 06:12 photos\r\n",
     {{"report.pdf", 1024, 1}, {"photos", 4096, 2}},
     {}},
    {"proftpd with total line, link and dot entries",
     "total 12\r\n"
     "drwxr-xr-x   2 ftp      ftp          4096 Jan  1  2025 .\r\n"
     "drwxr-xr-x   2 ftp      ftp          4096 Jan  1  2025 ..\r\n"
     "lrwxrwxrwx   1 ftp      ftp             9 Jan  1  2025 link -> target\r\n"
     "-rw-r--r--   1 ftp      ftp       5000000 Jan  1  2025 big.bin\r\n",
     {{"big.bin", 5000000, 1}},
     {}},
    {"folder with two words and a name with blanks inside",
     "drwxr-xr-x 1 owner group 0 Mar  3 10:00 Holiday Photos\n"
     "-rw-r--r-- 1 owner group 7 Mar  3 10:00 a  b.txt\n",
     {{"Holiday Photos", 0, 2}, {"a  b.txt", 7, 1}},
     {}},
    {"Windows server (IIS)",
     "12-14-26  06:12AM       <DIR>          Holiday Photos\r\n"
     "12-14-26  06:13AM                 2048 notes.txt\r\n",
     {},
     {{"Holiday Photos", 0, 2}, {"notes.txt", 2048, 1}}},
    {"sizes of 4 GiB and more keep all their digits",
     "-rw-r--r--   1 joe      joe    4303355904 Dec 14 06:12 disk.img\r\n"
     "-rw-r--r--   1 joe      joe    18446744073709551616 Dec 14 06:12 beyond.img\r\n",
     {{"disk.img", 4303355904, 1}, {"beyond.img", 0, 1, false}},
     {}},
    {"Windows server with a file of more than 4 GiB",
     "12-14-26  06:13AM           4303355904 disk.img\r\n",
     {},
     {{"disk.img", 4303355904, 1}}},
    {"size fields that are not numbers are not trusted",
     "-rw-r--r-- 1 joe joe 12k Dec 14 06:12 odd.txt\r\n"
     "-rw-r--r-- 1 joe joe -5 Dec 14 06:12 negative.txt\r\n",
     {{"odd.txt", 0, 1, false}, {"negative.txt", 0, 1, false}},
     {}},
    {"only a total line", "total 0\r\n", {}, {}},
    {"nothing in either format", "\r\n\r\n", {}, {}},
};

} // namespace

TEST(Listing, ParsersTurnRealLinesIntoEntries)
{
    for (const auto& c : listingCases) {
        SCOPED_TRACE(c.what);
        // Fresh lists for each row, since the parsers append and entries of an earlier row would
        // otherwise stay in.
        std::list<_FILEINFO> unixList, windowsList;
        Ftp::_GetListFilesUnix(c.text, unixList);
        Ftp::_GetListFilesWindows(c.text, windowsList);
        EXPECT_EQ(entries(unixList), c.unixEntries);
        // The Windows result is compared just for rows that expect nothing from the Unix parser.
        // In the other rows the empty windowsEntries is a placeholder, not an expectation.
        if (c.unixEntries.empty()) {
            EXPECT_EQ(entries(windowsList), c.windowsEntries);
        }
    }
}

TEST(Listing, ParsersAppendToWhatTheCallerPassed)
{
    std::list<_FILEINFO> list{{"kept", 1, 1}};
    Ftp::_GetListFilesUnix("-rw-r--r-- 1 a b 5 Jan 1 2020 new\r\n", list);
    // A parser that cleared the list first would leave 1 entry here. ASSERT ends the test on a
    // wrong count, so front() is never called on an empty list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().name, "kept");
}

TEST(Listing, NameMustEndALineAfterABlank)
{
    // The last line has no line break on purpose: last.bin must be found although the text ends
    // right after it.
    const std::string text = "-rw-r--r-- 1 a b 5 Jan 1 2020 old report.txt\r\n"
                              "-rw-r--r-- 1 a b 5 Jan 1 2020 x.txtz\r\n"
                              "-rw-r--r-- 1 a b 5 Jan 1 2020 last.bin";
    struct {
        const char* name;
        bool found;
    } cases[] = {
        {"report.txt", true}, // ends a longer name after a blank: counts as present
        {"old report.txt", true},
        {"x.txt", false},     // followed by more text
        {"port.txt", false},  // not after a blank
        {"last.bin", true},   // at the very end of the text
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp_listing::nameEndsLine(text, c.name), c.found) << c.name;
}

TEST(Reply, CodeIsTheLeadingNumberOrThatOfALaterLine)
{
    struct {
        const char* reply;
        unsigned long code;
    } cases[] = {
        {"220 Welcome\r\n", 220},
        {"230-Hello\r\n", 230},
        {" text\r\n331 Password\r\n", 331},
        {"garbage\r\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        // No row expects 99, so a call that leaves code untouched fails, even in the rows that
        // expect 0.
        unsigned long code = 99;
        // A reply without a number still returns true and sets code to 0; the null reply below is
        // the case that returns false.
        EXPECT_TRUE(Ftp::_BuildTitleResponse(c.reply, &code));
        EXPECT_EQ(code, c.code) << c.reply;
    }
    unsigned long code = 0;
    EXPECT_FALSE(Ftp::_BuildTitleResponse(nullptr, &code));
}

TEST(Reply, PassiveAddressNeedsSixNumbersInRange)
{
    // The last two numbers are the high and low byte of the port: 4,1 gives 4 * 256 + 1 = 1025 and
    // 200,10 gives 51210. Brackets are optional, but five numbers, or one above 255, make the
    // reply invalid.
    struct {
        const char* reply;
        bool ok;
        unsigned short port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1).\r\n", true, 1025},
        {"227 Entering Passive Mode 127,0,0,1,200,10\r\n", true, 51210},
        {"227 =127,0,0,1,0,21\r\n", true, 21},
        {"227 Entering Passive Mode (127,0,0,1,4).\r\n", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,256,1).\r\n", false, 0},
        {"227 Entering Passive Mode (999,0,0,1,4,1).\r\n", false, 0},
        {"227 \x01\x02garbage,,,\r\n", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t address = 0;
        unsigned short port = 0;
        EXPECT_EQ(ftp_detail::parsePassiveReply(c.reply, &address, &port), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
}

TEST(Names, TelnetEscapeByteIsDoubled)
{
    // The literals are split because a hex escape takes in every hex digit after it, and b is one:
    // "\xffb" would be read as a single character.
    EXPECT_EQ(Ftp::NormalizeFileName("a\xff" "b\xff"), "a\xff\xff" "b\xff\xff");
    EXPECT_EQ(Ftp::NormalizeFileName("plain.txt"), "plain.txt");
}

TEST(SystemProxy, FtpEntryOfTheInternetSettings)
{
    // An entry without a protocol, such as c:8080, also serves FTP, and a missing port becomes
    // 3128. A list that names other protocols but not ftp counts as no proxy.
    struct {
        const char* value;
        bool found;
        const char* host;
        const char* port;
    } cases[] = {
        {"http=a:80;ftp=b:21;https=a:443", true, "b", "21"},
        {"ftp=b:21", true, "b", "21"},
        {"c:8080", true, "c", "8080"},
        {"d", true, "d", "3128"},
        {"http=a:80;https=a:443", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        // The host is checked in every row, so a lookup that finds nothing must replace "x" with
        // an empty string. The port is compared just when a proxy was found.
        std::string host = "x", port = "y";
        EXPECT_EQ(proxyFromProxyServerValue(c.value, &host, &port), c.found) << c.value;
        EXPECT_EQ(host, c.host) << c.value;
        if (c.found) {
            EXPECT_EQ(port, c.port) << c.value;
        }
    }
}

#ifdef _WIN32
TEST(SystemProxy, ReadsTheCurrentUsersInternetSettings)
{
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // An array rather than a pointer, so that sizeof yields the 20 characters plus the terminating
    // null, which the size of a REG_SZ value must include.
    const char value[] = "http=a:80;ftp=b:2121";
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key, "ProxyServer", REG_SZ, value, sizeof value),
              ERROR_SUCCESS);
    std::string host, port;
    EXPECT_TRUE(systemProxyForFtp(&host, &port));
    EXPECT_EQ(host, "b");
    EXPECT_EQ(port, "2121");
    RegDeleteKeyValueA(HKEY_CURRENT_USER, key, "ProxyServer");
}
#endif
