/*
 * Checks the resource list that uploaderResources builds from an InstallerSettings record, down to
 * ids, byte layout and encrypted texts. Each test fills a record, indexes the returned list by id
 * with byId, and compares the bytes with values decoded by number and fieldAt or encoded by utf16.
 * Encrypted fields are compared with a fresh Encrypt call under the same key, so the tests rely on
 * equal input giving equal output.
 */
#include "uploader_resources.h"

#include "password_crypto.h"
#include "settings_secrets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using installer::InstallerSettings;
using installer::PayloadResource;

namespace {

using Data = std::vector<std::uint8_t>;

// A repeated id is reported without ending the test, and the later data wins. The count must come
// before the assignment, which creates the entry.
std::map<int, Data> byId(const std::vector<PayloadResource>& resources)
{
    std::map<int, Data> out;
    for (const PayloadResource& r : resources) {
        EXPECT_EQ(out.count(r.id), 0u) << "written twice: " << r.id;
        out[r.id] = r.data;
    }
    return out;
}

// Decodes four little-endian bytes: 01 02 00 00 gives 513. Any other size gives -1, which no
// expectation here uses, so comparing the value also checks the width.
std::int64_t number(const Data& d)
{
    if (d.size() != 4)
        return -1;
    return static_cast<std::int32_t>(d[0] | (d[1] << 8) | (d[2] << 16) |
                                     (static_cast<std::uint32_t>(d[3]) << 24));
}

// Low byte first, then a two-byte terminator: U+00E9 becomes E9 00 00 00, and empty text becomes
// 00 00.
Data utf16(const std::u16string& text)
{
    Data d;
    for (char16_t c : text) {
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    d.push_back(0);
    d.push_back(0);
    return d;
}

// Stops at the first zero unit or after `units`. There is no bounds check, so the record must
// reach offset + 2 * units unless a zero comes earlier.
std::u16string fieldAt(const Data& record, std::size_t offset, std::size_t units)
{
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(record[offset + 2 * i] | (record[offset + 2 * i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// Turns each byte into one unit, which is correct only for ASCII such as hex digits.
std::u16string widened(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// 290 is left out because it holds a single byte, for which number would return -1.
const int numberIds[] = {219, 220, 226, 227, 233, 236, 237, 245, 246, 288, 289,
                         291, 294, 304, 305, 307, 308, 309, 310};

} // namespace

TEST(UploaderResources, EmptyRecordWritesNoTextAndZeroNumbersButTheShellChoice)
{
    const auto resources = byId(installer::uploaderResources(InstallerSettings{}, 1));
    for (int id : {108, 109, 110, 111, 112, 113, 154, 238, 239, 240, 241, 320})
        EXPECT_EQ(resources.count(id), 0u) << id;
    // 236 follows the second argument of uploaderResources, not the record: 1 here, 0 in the next
    // test.
    for (int id : numberIds)
        EXPECT_EQ(number(resources.at(id)), id == 236 ? 1 : 0) << id;
    EXPECT_EQ(resources.at(198), (Data{0, 0}));
    EXPECT_EQ(resources.at(290), (Data{0}));
    EXPECT_EQ(resources.at(306), Data(installer::mailRecordSize, 0));
}

TEST(UploaderResources, EveryItemLandsInItsResource)
{
    InstallerSettings s;
    s.host = u"ftp.example.test";
    s.port = u"2121";
    s.applicationName = u"Tom &amp; Jerry";
    s.programName = u"ignored here";
    s.destinationPath = u"/in";
    s.userName = u"anna";
    // The expected value encrypts the bytes C3 A9 for this last letter, so the password must
    // become UTF-8 before encryption.
    s.userPassword = u"pw\u00E9";
    s.adminPassword = u"admin";
    s.proxyServerName = u"proxy.test";
    s.proxyServerPort = u"3128";
    s.proxyLogin = u"pl";
    s.proxyPassword = u"pp";
    // One entry is set in each mode array, so just two of the ids 304, 305 and 307 to 310 may be
    // 1.
    s.proxyMode[2] = 1;
    s.dataMode[1] = 1;
    s.compression = 1;
    s.compressionLevel = 3;
    s.verifyDelivery = 1;
    s.hideServerDetails = 1;
    s.compressAll = 1;
    s.serverCharset = 7;
    s.interfaceLanguage = 2;
    s.commentFileForAll = 1;
    s.commentFileInArchive = 1;
    s.commentFileType = 2;
    s.copyInstructions = 1;
    s.showDragWindow = 1;
    s.reloadingFiles = 1;
    s.sendMail = 1;
    s.mailTo = u"to@x.test";
    s.mailFrom = u"from@x.test";
    s.mailSubject = u"Subject";
    // With its terminator this fills the 1024-unit field exactly, bytes 1188 to 3235.
    s.mailBody = std::u16string(1023, u'b');
    s.mailServerName = u"smtp.test";
    s.mailServerPort = u"587";
    s.mailServerUser = u"mu";
    s.mailServerLogin = u"mp";
    const auto r = byId(installer::uploaderResources(s, 0));

    struct TextCase {
        int id;
        std::u16string text;
    } texts[] = {
        {108, u"2121"}, {109, u"ftp.example.test"}, {110, u"Tom &amp; Jerry"}, {111, u"/in"},
        {112, u"anna"}, {238, u"proxy.test"}, {239, u"3128"}, {240, u"pl"},
        {113, widened(Encrypt("pw\xC3\xA9", prefEncrKey))},
        {154, widened(Encrypt("admin", prefEncrKey))},
        {241, widened(Encrypt("pp", prefEncrKey))},
    };
    for (const TextCase& t : texts)
        EXPECT_EQ(r.at(t.id), utf16(t.text)) << t.id;
    struct NumberCase {
        int id;
        std::int64_t value;
    } numbers[] = {
        {219, 1}, {220, 3}, {226, 1}, {227, 1}, {233, 1}, {236, 0}, {237, 1}, {245, 7},
        {246, 2}, {288, 1}, {289, 1}, {291, 1}, {294, 1}, {304, 0}, {305, 0}, {307, 1},
        {308, 0}, {309, 1}, {310, 0},
    };
    for (const NumberCase& n : numbers)
        EXPECT_EQ(number(r.at(n.id)), n.value) << n.id;
    EXPECT_EQ(r.at(290), (Data{2}));

    const Data& mail = r.at(306);
    // Fatal on mismatch, because the reads below index up to byte 3767. Each offset is the
    // previous one plus twice its units: 4 + 2 * 256 = 516.
    ASSERT_EQ(mail.size(), 3768u);
    EXPECT_EQ(number(Data(mail.begin(), mail.begin() + 4)), 1);
    EXPECT_EQ(fieldAt(mail, 4, 256), u"to@x.test");
    EXPECT_EQ(fieldAt(mail, 516, 80), u"from@x.test");
    EXPECT_EQ(fieldAt(mail, 676, 256), u"Subject");
    EXPECT_EQ(fieldAt(mail, 1188, 1024), std::u16string(1023, u'b'));
    EXPECT_EQ(fieldAt(mail, 3236, 80), u"smtp.test");
    EXPECT_EQ(fieldAt(mail, 3396, 25), u"587");
    EXPECT_EQ(fieldAt(mail, 3446, 80), u"mu");
    EXPECT_EQ(fieldAt(mail, 3606, 80), widened(Encrypt("mp", prefEncrKey)));
    // The last field ends at 3606 + 160 = 3766, leaving two zero bytes.
    EXPECT_EQ(mail[3766], 0);
    EXPECT_EQ(mail[3767], 0);
    EXPECT_EQ(r.count(320), 0u);
}

TEST(UploaderResources, LongMailPasswordTravelsInItsOwnResource)
{
    InstallerSettings s;
    s.mailServerLogin = u"a-mail-password-longer-than-the-field";
    const auto r = byId(installer::uploaderResources(s, 0));
    const std::u16string hex = widened(Encrypt("a-mail-password-longer-than-the-field", prefEncrKey));
    // Guards the premise: 80 or more digits leave no room for a terminator in the 80-unit field.
    ASSERT_GE(hex.size(), 80u);
    EXPECT_EQ(r.at(320), utf16(hex));
    // The field stays empty instead of holding a cut-off password.
    EXPECT_EQ(fieldAt(r.at(306), 3606, 80), u"");
}
