/*
 * Feeds small property-list texts, built in memory, to readInstallerSettings and compares the
 * fields of the record that comes back. The helpers join key and string pairs first and then wrap
 * them in a document, and passwords that should be readable go in as Encrypt output under
 * prefEncrKey. One test covers the whole mapping from keys to fields, two run tables of short
 * texts for cutting, decoding and number rules, and the last two cover passwords that do not
 * decrypt and text too short to read. The tests share no state, so they can run in any order.
 */
#include "installer_settings.h"

#include "password_crypto.h"
#include "settings_secrets.h"

#include <gtest/gtest.h>

#include <string>

using installer::InstallerSettings;
using installer::readInstallerSettings;

namespace {

// Nothing is escaped here, so a value reaches the reader exactly as the caller wrote it. The
// entity case below depends on that.
std::string entry(const std::string& key, const std::string& value)
{
    return "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
}

// With empty entries this still yields a complete document with an empty dict, which the last test
// uses to tell "read, but no keys" from "not read at all".
std::string plist(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

// Gives both sides of a comparison the same type, std::u16string, since the text fields are UTF-16
// while the input is UTF-8.
std::u16string u(const char16_t* s) { return s; }

} // namespace

TEST(InstallerSettings, EveryKeyReachesItsField)
{
    // Neighbouring text fields get different values, so a key that lands in the wrong field shows
    // up. The four secrets must be encrypted first, because a plain one would come back empty.
    const std::string text = plist(
        entry("Host", "ftp.example.test") + entry("Port", "2121") + entry("User Name", "anna") +
        entry("User Password", Encrypt("s3cret", prefEncrKey)) + entry("Server Charset", "4") +
        entry("Destination Path", "/in/box") + entry("Transfer Data Mode", "1") +
        entry("Proxy Mode", "2") + entry("Proxy Server Name", "proxy.test") +
        entry("Proxy Server Port", "3128") + entry("Proxy Login", "pl") +
        entry("Proxy Password", Encrypt("pp", prefEncrKey)) +
        entry("Application Name", "Acme Upload") +
        entry("Admin Password", Encrypt("admin", prefEncrKey)) +
        entry("Hide Server Details", "1") + entry("Show Drag Window", "0") +
        entry("Verify Delivery", "1") + entry("Reloading Files", "1") +
        entry("Interface Language", "2") + entry("Compression", "1") +
        entry("Compression Type", "3") + entry("Compression Level", "2") +
        entry("Compress All", "1") + entry("Copy Instructions", "1") +
        entry("Comment File For All", "1") + entry("Comment File In Archive", "1") +
        entry("Comment File Type", "0") + entry("Send e-mail Notification", "1") +
        entry("Message Destination Addresses", "a@x.test") + entry("Message From", "f@x.test") +
        entry("Message Subject", "New files") + entry("Message Body", "Hello") +
        entry("Mail Server Name", "smtp.test") + entry("Mail Server Port", "587") +
        entry("Mail Server User", "mu") + entry("Mail Server Login", Encrypt("mp", prefEncrKey)));
    const InstallerSettings s = readInstallerSettings(text);
    EXPECT_EQ(s.host, u(u"ftp.example.test"));
    EXPECT_EQ(s.port, u(u"2121"));
    EXPECT_EQ(s.userName, u(u"anna"));
    EXPECT_EQ(s.userPassword, u(u"s3cret"));
    EXPECT_EQ(s.serverCharset, 4);
    EXPECT_EQ(s.destinationPath, u(u"/in/box"));
    // The three flags are packed into one number so that a single comparison checks them all: "1"
    // sets the middle flag, 0*100 + 1*10 + 0 = 10.
    EXPECT_EQ(s.dataMode[0] * 100 + s.dataMode[1] * 10 + s.dataMode[2], 10);
    // Packed like the data mode: "2" sets the last flag, which gives 1.
    EXPECT_EQ(s.proxyMode[0] * 100 + s.proxyMode[1] * 10 + s.proxyMode[2], 1);
    EXPECT_EQ(s.proxyServerName, u(u"proxy.test"));
    EXPECT_EQ(s.proxyServerPort, u(u"3128"));
    EXPECT_EQ(s.proxyLogin, u(u"pl"));
    EXPECT_EQ(s.proxyPassword, u(u"pp"));
    // One key, "Application Name", fills both programName and applicationName.
    EXPECT_EQ(s.programName, u(u"Acme Upload"));
    EXPECT_EQ(s.applicationName, u(u"Acme Upload"));
    EXPECT_EQ(s.adminPassword, u(u"admin"));
    EXPECT_EQ(s.hideServerDetails, 1);
    EXPECT_EQ(s.showDragWindow, 1); // forced, whatever the text says
    EXPECT_EQ(s.verifyDelivery, 1);
    EXPECT_EQ(s.reloadingFiles, 1);
    EXPECT_EQ(s.interfaceLanguage, 2);
    EXPECT_EQ(s.compression, 1);
    EXPECT_EQ(s.compressionType, 3);
    EXPECT_EQ(s.compressionLevel, 2);
    EXPECT_EQ(s.compressAll, 1);
    EXPECT_EQ(s.copyInstructions, 1);
    EXPECT_EQ(s.commentFileForAll, 1);
    EXPECT_EQ(s.commentFileInArchive, 1);
    // The stored type is not the number in the text: "0" becomes 3. The table in
    // NumbersAndChoicesFollowTheirRules has the other values.
    EXPECT_EQ(s.commentFileType, 3);
    EXPECT_EQ(s.sendMail, 1);
    EXPECT_EQ(s.mailTo, u(u"a@x.test"));
    EXPECT_EQ(s.mailFrom, u(u"f@x.test"));
    EXPECT_EQ(s.mailSubject, u(u"New files"));
    EXPECT_EQ(s.mailBody, u(u"Hello"));
    EXPECT_EQ(s.mailServerName, u(u"smtp.test"));
    EXPECT_EQ(s.mailServerPort, u(u"587"));
    EXPECT_EQ(s.mailServerUser, u(u"mu"));
    EXPECT_EQ(s.mailServerLogin, u(u"mp"));
    EXPECT_TRUE(s.undecryptable.empty());
}

TEST(InstallerSettings, ValuesAreReadAsTheyStand)
{
    // Limits count UTF-16 units, and they differ by field: 127 for a host or user password, 128
    // for the admin password, 1023 for a mail body. In the surrogate case 126 letters plus a
    // two-unit character make 128 units; cutting at 127 would leave half a pair, so the whole
    // character goes and 126 remain.
    struct Case {
        const char* name;
        // A std::string, because the last case holds a 0 byte: the explicit length 8 keeps it
        // after the seven characters of "<plist>", where a plain C string would end.
        std::string text;
        // A pointer to member lets one loop check a different field in each row.
        std::u16string InstallerSettings::*field;
        // For bad UTF-8 the number of U+FFFD matters: a cut-off sequence such as E2 82 gives one,
        // the overlong C0 AF gives two, and the "(" after a lone C3 is kept.
        std::u16string expected;
    } cases[] = {
        {"entities stay as written", plist(entry("Application Name", "Tom &amp; Jerry")),
         &InstallerSettings::applicationName, u"Tom &amp; Jerry"},
        {"UTF-8 is decoded", plist(entry("Host", "h\xC3\xB6st\xF0\x9F\x93\x81")),
         &InstallerSettings::host, u"h\u00F6st\U0001F4C1"},
        {"an invalid sequence is replaced", plist(entry("Host", "a\xC3(b\xFF" "c\xE2\x82")),
         &InstallerSettings::host, u"a\uFFFD(b\uFFFDc\uFFFD"},
        {"an overlong form is replaced", plist(entry("Host", "x\xC0\xAFy")),
         &InstallerSettings::host, u"x\uFFFD\uFFFDy"},
        {"a message body is cut to 1023", plist(entry("Message Body", std::string(1500, 'm'))),
         &InstallerSettings::mailBody, std::u16string(1023, u'm')},
        {"a host is cut to 127", plist(entry("Host", std::string(200, 'h'))),
         &InstallerSettings::host, std::u16string(127, u'h')},
        {"a cut never splits a surrogate pair",
         plist(entry("Host", std::string(126, 'h') + "\xF0\x9F\x93\x81")),
         &InstallerSettings::host, std::u16string(126, u'h')},
        {"an admin password keeps 128",
         plist(entry("Admin Password", Encrypt(std::string(130, 'a'), prefEncrKey))),
         &InstallerSettings::adminPassword, std::u16string(128, u'a')},
        {"a user password is cut to 127",
         plist(entry("User Password", Encrypt(std::string(130, 'p'), prefEncrKey))),
         &InstallerSettings::userPassword, std::u16string(127, u'p')},
        {"a port is cut to 24", plist(entry("Port", std::string(30, '1'))),
         &InstallerSettings::port, std::u16string(24, u'1')},
        {"a missing key leaves the field", plist(entry("Hostname", "other")),
         &InstallerSettings::host, u""},
        {"a key without <string> leaves the field",
         plist("<key>Host</key>\n<integer>5</integer>\n"), &InstallerSettings::host, u""},
        {"nothing after a 0 byte is read",
         std::string("<plist>\0", 8) + entry("Host", "hidden"), &InstallerSettings::host, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readInstallerSettings(c.text).*c.field, c.expected);
    }
}

TEST(InstallerSettings, NumbersAndChoicesFollowTheirRules)
{
    struct Case {
        const char* key;
        const char* value;
        // Leading digits count and the rest is dropped, so "12abc" gives 12. Text that starts with
        // no digit, "-3" included, gives 0, and a value too large for 32 bits stops at 2147483647.
        std::int32_t number;        // for "Server Charset"
        // The choice is matched as text and not as a number: "0" gives 100, but "01" sets no flag
        // at all.
        int dataModeFlags;          // "Transfer Data Mode" as three digits
        // The accepted values run backwards, "2", "1", "0" to 1, 2, 3; anything else leaves 0.
        int commentType;
    } cases[] = {
        {"Server Charset", "12abc", 12, 0, 0},
        {"Server Charset", "abc", 0, 0, 0},
        {"Server Charset", "-3", 0, 0, 0},
        {"Server Charset", "99999999999", 2147483647, 0, 0},
        {"Transfer Data Mode", "0", 0, 100, 0},
        {"Transfer Data Mode", "2", 0, 1, 0},
        {"Transfer Data Mode", "3", 0, 0, 0},
        {"Transfer Data Mode", "01", 0, 0, 0},
        {"Comment File Type", "2", 0, 0, 1},
        {"Comment File Type", "1", 0, 0, 2},
        {"Comment File Type", "0", 0, 0, 3},
        {"Comment File Type", "7", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Each text has a single key, so the checks also show that the other two fields stay at
        // zero.
        const InstallerSettings s = readInstallerSettings(plist(entry(c.key, c.value)));
        EXPECT_EQ(s.serverCharset, c.number);
        EXPECT_EQ(s.dataMode[0] * 100 + s.dataMode[1] * 10 + s.dataMode[2], c.dataModeFlags);
        EXPECT_EQ(s.commentFileType, c.commentType);
    }
}

TEST(InstallerSettings, PasswordsThatDoNotDecryptStayEmptyAndAreNamed)
{
    // Two different failures, well-formed hex that does not decrypt and text that is not hex,
    // stand next to an empty password and a good one, to show that one bad entry does not spoil
    // the others.
    const std::string text =
        plist(entry("User Password", "00112233445566778899AABBCCDDEEFF") +
              entry("Admin Password", "not hex at all") + entry("Proxy Password", "") +
              entry("Mail Server Login", Encrypt("mail", prefEncrKey)));
    const InstallerSettings s = readInstallerSettings(text);
    EXPECT_EQ(s.userPassword, u(u""));
    EXPECT_EQ(s.adminPassword, u(u""));
    EXPECT_EQ(s.proxyPassword, u(u""));
    EXPECT_EQ(s.mailServerLogin, u(u"mail"));
    // The empty proxy password is not reported as a failure. The names come with the admin
    // password first although the text has the user password first, so the list does not follow
    // the order of the text.
    EXPECT_EQ(s.undecryptable, (std::vector<std::string>{"Admin Password", "User Password"}));
    // A plain password is never taken as it stands.
    EXPECT_EQ(readInstallerSettings(plist(entry("User Password", "plain"))).userPassword, u(u""));
}

TEST(InstallerSettings, TooShortTextLeavesTheRecordZero)
{
    // showDragWindow is the telltale: it is forced to 1 once a text is read, even one without
    // keys, so 0 here means that the reader gave up before filling anything.
    const InstallerSettings s = readInstallerSettings("x");
    EXPECT_EQ(s.showDragWindow, 0);
    EXPECT_TRUE(s.host.empty());
    EXPECT_EQ(readInstallerSettings(plist("")).showDragWindow, 1);
}
