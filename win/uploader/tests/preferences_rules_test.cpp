/*
 * Tests the rules that check and rewrite preference values. Tables first exercise the single rules
 * for ports, address lists, log paths, log limits and comments options; later tests run
 * validateSettings, which applies such rules to a whole SettingsBlock, changes it in place and
 * returns the first failure, if there is one. The table cases for validation start from a block
 * that passes and then alter it, so the reported page and control can be traced to that change.
 * Real temporary folders are needed because checking a log path creates the file.
 */
#include "preferences_rules.h"

#include "preferences_ids.h"
#include "uploader_strings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

using namespace uploader;

namespace {

// A private folder for log files, removed at the end of each test.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // The process id separates test processes running at the same time, and the counter
        // separates folders within one process, so no two live fixtures share files.
        path_ = std::filesystem::path(base) /
                (L"prefs_rules_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload reports failure without throwing, so a file that is still held
        // open cannot raise an exception out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::wstring file(const std::wstring& name) const { return (path_ / name).wstring(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// A block that passes validation: a log in `folder`, a server, mail off, direct connection.
SettingsBlock validBlock(const TempFolder& folder) {
    SettingsBlock block = defaultSettings(folder.file(L"Uploader.exe"));
    setBlockText(block.logFilePath, folder.file(L"uploader.log"));
    setBlockText(block.logLimitKb, L"1000");
    setBlockText(block.host, L"ftp.example.com");
    setBlockText(block.port, L"21");
    // The automatic flag is the one set here. Cases that later set proxyManual leave this flag at
    // 1 and still expect the manual fields to be checked, so validation must look at proxyManual
    // itself.
    block.proxyAuto = 1;
    block.proxyNone = 0;
    block.proxyManual = 0;
    block.sendMail = 0;
    return block;
}

// Fills every mail field with a valid value, so a case can then spoil one of them. Call it before
// that change, or it overwrites the bad value.
void turnMailOn(SettingsBlock& block) {
    block.sendMail = 1;
    setBlockText(block.mailTo, L"ops@example.com");
    setBlockText(block.mailFrom, L"uploader@example.com");
    setBlockText(block.mailSubject, L"Upload");
    setBlockText(block.smtpServer, L"smtp.example.com");
    setBlockText(block.smtpPort, L"25");
}

TEST(PreferencesRules, TextChecks) {
    const struct {
        std::wstring text;
        bool notBlank;
        // Empty text counts as digits only, since it holds no other character. A rule that needs a
        // number must therefore also ask notBlank.
        bool digitsOnly;
    } cases[] = {
        {L"", false, true},       {L" \t ", false, false}, {L"a", true, false},
        {L" 21 ", true, false},   {L"0021", true, true},   {L"12a", true, false},
        {L"-1", true, false},     {L"\x0661", true, false}, // an Arabic-Indic one is no digit here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notBlank(c.text), c.notBlank) << c.text;
        EXPECT_EQ(digitsOnly(c.text), c.digitsOnly) << c.text;
    }
}

TEST(PreferencesRules, PortRule) {
    const struct {
        std::wstring text;
        // Leading zeros are dropped before the size is judged, so a long run of zeros before 80
        // still gives 80, while 000 keeps a single zero. Blanks and signs are refused, not
        // trimmed.
        const wchar_t* stored; // nullptr: refused
    } cases[] = {
        {L"21", L"21"},       {L"00021", L"21"},  {L"0", L"0"},          {L"000", L"0"},
        {L"65535", L"65535"}, {L"65536", L"65536"}, {L"65537", nullptr}, {L"99999", nullptr},
        {L"000000000000000000000080", L"80"}, {L"123456", nullptr},
        {L"", nullptr},       {L"  ", nullptr},   {L" 21", nullptr},     {L"2 1", nullptr},
        {L"+21", nullptr},
    };
    for (const auto& c : cases) {
        const auto result = portText(c.text);
        if (c.stored) {
            // ASSERT leaves the test here when the result is empty, so the dereference below is
            // not reached.
            ASSERT_TRUE(result.has_value()) << c.text;
            EXPECT_EQ(*result, c.stored) << c.text;
        } else {
            EXPECT_FALSE(result.has_value()) << c.text;
        }
    }
}

TEST(PreferencesRules, AddressListRule) {
    const struct {
        std::wstring text;
        bool toPasses;
        bool fromPasses;
    } cases[] = {
        {L"a@b.com", true, true},
        {L"first.last@mail.example.org", true, true},
        {L"a@b.com; c@d.org", true, false},
        {L"a@b.com;c@d.org", true, false},
        {L"a@b.com,c@d.org", true, false},
        {L"a@b.com c@d.org", true, false},
        {L"a@b.com;", false, false},             // trailing separator
        {L"a@b.com; ", false, false},            // trailing separator and its skipped blank
        {L"a@b.com ;c@d.org", false, false},     // blank before the separator
        {L"a@b.com;;c@d.org", false, false},     // two separators in a row
        {L"a@b.com;  c@d.org", false, false},    // only one blank after a separator is skipped
        {L"", false, false},
        {L"@b.com", false, false},               // at sign first
        {L"a@.com", false, false},               // dot right after the at sign
        {L"a@bcom", false, false},               // no dot after the at sign
        {L"a.b@com", false, false},              // the dot only before the at sign
        {L"a@b.com.", false, false},             // ends with a dot
        {L"a@b@c.com", false, false},            // two at signs
        {L"ab.com", false, false},               // no at sign
        {L"a@b.com;x@.org", false, false},       // a bad second address
        {L" a@b.com", false, false},             // a leading blank is an empty first part
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addressListValid(c.text, false), c.toPasses) << "To: " << c.text;
        EXPECT_EQ(addressListValid(c.text, true), c.fromPasses) << "From: " << c.text;
    }
}

TEST(PreferencesRules, LogPathAndLimitRewrites) {
    const struct {
        std::wstring path;
        std::wstring stored;
    } paths[] = {
        {L"C:\\logs\\uploader", L"C:\\logs\\uploader.log"},
        {L"C:\\logs\\uploader.log", L"C:\\logs\\uploader.log"},
        {L"C:\\logs\\uploader.txt", L"C:\\logs\\uploader.txt"},
        {L"C:\\logs\\uploader.TXT", L"C:\\logs\\uploader.TXT.log"},
        {L"C:\\logs\\uploader.Log", L"C:\\logs\\uploader.Log.log"},
        {L"C:\\logs\\uploader.csv", L"C:\\logs\\uploader.csv.log"},
        {L"C:\\logs.txt\\uploader", L"C:\\logs.txt\\uploader.log"},
        {L"C:\\logs\\uploader.", L"C:\\logs\\uploader..log"},
        {L"", L".log"},
    };
    for (const auto& p : paths) EXPECT_EQ(logPathWithExtension(p.path), p.stored) << p.path;

    const struct {
        std::wstring text;
        // The leading digits are taken, their zeros dropped, and a value below 5 raised to 5: 12kb
        // gives 12, 007 gives 7, and 4 gives 5. Text without a leading digit, such as " 12", also
        // gives 5. Very long numbers come back unchanged, so the result must not pass through a
        // fixed-size integer. Validation is stricter and refuses 10k outright.
        std::wstring stored;
    } limits[] = {
        {L"1000", L"1000"}, {L"0", L"5"},     {L"4", L"5"},     {L"5", L"5"},
        {L"", L"5"},        {L"abc", L"5"},   {L"007", L"7"},   {L"0050", L"50"},
        {L"12kb", L"12"},   {L"000", L"5"},   {L" 12", L"5"},   {L"999999", L"999999"},
        {L"123456789012345678901234", L"123456789012345678901234"},
    };
    for (const auto& l : limits) EXPECT_EQ(logLimitText(l.text), l.stored) << l.text;
}

TEST(PreferencesRules, LogPathIsOpenedAndCreated) {
    TempFolder folder;
    const std::wstring fresh = folder.file(L"New.log");
    ASSERT_FALSE(std::filesystem::exists(fresh));
    // The check has a side effect: a file that did not exist is left behind, empty.
    EXPECT_EQ(checkLogPath(fresh), LogPathProblem::none);
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_EQ(std::filesystem::file_size(fresh), 0u);

    EXPECT_EQ(checkLogPath(folder.file(L"missing\\a.log")), LogPathProblem::cannotCreate);
    EXPECT_EQ(checkLogPath(folder.file(L"a?b.log")), LogPathProblem::symbols);
    EXPECT_EQ(checkLogPath(folder.file(L"a|b.log")), LogPathProblem::symbols);
    // Both problems are present here, and the forbidden symbol takes precedence over the missing
    // folder.
    EXPECT_EQ(checkLogPath(folder.file(L"missing\\a<b.log")), LogPathProblem::symbols);
}

TEST(PreferencesRules, CommentsRules) {
    // compress, allInOne, oneFile, inArchive -> oneFile, inArchive, enabled states
    const struct {
        // Without compression inArchive is cleared and oneFile kept. With compression and
        // allInOne, oneFile is forced to 1 and inArchive kept. With compression alone the two
        // exclude each other and oneFile wins: 1,0,1,1 ends as oneFile 1, inArchive 0.
        int compress, allInOne, oneFile, inArchive;
        int oneFileAfter, inArchiveAfter;
        // A box is disabled when its value is dictated by the other options. With compression
        // alone, the chosen box disables the other one, and both are enabled while neither is
        // chosen.
        bool oneFileEnabled, inArchiveEnabled;
    } cases[] = {
        {0, 0, 0, 1, 0, 0, true, false},
        {0, 1, 1, 1, 1, 0, true, false},
        {1, 1, 0, 0, 1, 0, false, true},
        {1, 1, 0, 1, 1, 1, false, true},
        {1, 0, 1, 1, 1, 0, true, false},
        {1, 0, 0, 1, 0, 1, false, true},
        {1, 0, 1, 0, 1, 0, true, false},
        {1, 0, 0, 0, 0, 0, true, true},
    };
    for (const auto& c : cases) {
        SettingsBlock block{};
        block.collectComments = 1;
        block.sendCompressed = c.compress;
        block.allInOneArchive = c.allInOne;
        block.oneCommentsFile = c.oneFile;
        block.commentsInArchive = c.inArchive;
        const CommentsBoxes boxes = applyCommentsRules(block);
        const std::string name = std::to_string(c.compress) + std::to_string(c.allInOne) +
                                 std::to_string(c.oneFile) + std::to_string(c.inArchive);
        EXPECT_EQ(block.oneCommentsFile, c.oneFileAfter) << name;
        EXPECT_EQ(block.commentsInArchive, c.inArchiveAfter) << name;
        EXPECT_EQ(boxes.oneFileEnabled, c.oneFileEnabled) << name;
        EXPECT_EQ(boxes.inArchiveEnabled, c.inArchiveEnabled) << name;

        // Without collecting comments both boxes are disabled; the flags follow the same rules.
        block.collectComments = 0;
        // This call starts from the flags the first call already rewrote, so just the box states
        // are asserted.
        const CommentsBoxes off = applyCommentsRules(block);
        EXPECT_FALSE(off.oneFileEnabled) << name;
        EXPECT_FALSE(off.inArchiveEnabled) << name;
    }

    const struct {
        int compress, allInOne, oneFile, inArchive, oneFileAfter, inArchiveAfter;
    } consistent[] = {
        {0, 0, 1, 1, 1, 0}, {0, 1, 0, 1, 0, 0}, {1, 1, 0, 0, 1, 0},
        {1, 1, 0, 1, 1, 1}, {1, 0, 1, 1, 1, 0}, {1, 0, 0, 1, 0, 1},
    };
    for (const auto& c : consistent) {
        // collectComments stays 0 here, yet the flags are still brought into line, so this
        // function must not depend on that option.
        SettingsBlock block{};
        block.sendCompressed = c.compress;
        block.allInOneArchive = c.allInOne;
        block.oneCommentsFile = c.oneFile;
        block.commentsInArchive = c.inArchive;
        makeCommentsConsistent(block);
        EXPECT_EQ(block.oneCommentsFile, c.oneFileAfter);
        EXPECT_EQ(block.commentsInArchive, c.inArchiveAfter);
    }
    // Format numbers start at 1. STREQ compares the characters, where EXPECT_EQ would compare
    // pointers.
    EXPECT_STREQ(commentsExtension(1), L".html");
    EXPECT_STREQ(commentsExtension(2), L".xml");
    EXPECT_STREQ(commentsExtension(3), L".csv");
}

TEST(PreferencesRules, ValidationSteps) {
    struct Case {
        const char* name;
        std::function<void(SettingsBlock&, const TempFolder&)> change;
        int page, control;
        // The shared field-error message comes with the id of a field name. The log path messages
        // stand alone, so their field is 0. The two SMTP cases expect the same control and differ
        // just in this id.
        UINT message, field;
    };
    const Case failures[] = {
        {"log path in a missing folder",
         [](SettingsBlock& b, const TempFolder& f) { setBlockText(b.logFilePath, f.file(L"no\\x.log")); },
         pageLog, IDC_LOG_PATH, IDS_PROP_LOG_CANNOTCREATE, 0},
        {"log path with a symbol",
         [](SettingsBlock& b, const TempFolder& f) { setBlockText(b.logFilePath, f.file(L"x*.log")); },
         pageLog, IDC_LOG_PATH, IDS_PROP_LOG_SYMBOL, 0},
        {"blank log limit", [](SettingsBlock& b, const TempFolder&) { setBlockText(b.logLimitKb, L" "); },
         pageLog, IDC_LOG_LIMIT, IDS_PROP_FIELDERROR, IDS_PROP_LOG_FILESIZE},
        {"log limit not digits", [](SettingsBlock& b, const TempFolder&) { setBlockText(b.logLimitKb, L"10k"); },
         pageLog, IDC_LOG_LIMIT, IDS_PROP_FIELDERROR, IDS_PROP_LOG_FILESIZE},
        {"blank server", [](SettingsBlock& b, const TempFolder&) { setBlockText(b.host, L"  "); },
         pageServer, IDC_SRV_HOST, IDS_PROP_FIELDERROR, IDS_PROP_SERVERNAME},
        {"port 65537", [](SettingsBlock& b, const TempFolder&) { setBlockText(b.port, L"65537"); },
         pageServer, IDC_SRV_PORT, IDS_PROP_FIELDERROR, IDS_PROP_SERVERPORT},
        {"empty port", [](SettingsBlock& b, const TempFolder&) { setBlockText(b.port, L""); },
         pageServer, IDC_SRV_PORT, IDS_PROP_FIELDERROR, IDS_PROP_SERVERPORT},
        {"manual proxy without host",
         [](SettingsBlock& b, const TempFolder&) {
             // The port is valid in this case, so the empty host is the one thing left to report.
             b.proxyManual = 1;
             setBlockText(b.proxyHost, L"");
             setBlockText(b.proxyPort, L"8080");
         },
         pageProxy, IDC_PROXY_HOST, IDS_PROP_FIELDERROR, IDS_PROP_PROXYHOST},
        {"manual proxy with a bad port",
         [](SettingsBlock& b, const TempFolder&) {
             b.proxyManual = 1;
             setBlockText(b.proxyHost, L"proxy");
             setBlockText(b.proxyPort, L"80a");
         },
         pageProxy, IDC_PROXY_PORT, IDS_PROP_FIELDERROR, IDS_PROP_PROXYPORT},
        {"bad To", [](SettingsBlock& b, const TempFolder&) { turnMailOn(b); setBlockText(b.mailTo, L"a@b.com;"); },
         pageMail, IDC_MAIL_TO, IDS_PROP_FIELDERROR, IDS_FIELD_MAIL_TO},
        {"two From", [](SettingsBlock& b, const TempFolder&) { turnMailOn(b); setBlockText(b.mailFrom, L"a@b.com; c@d.org"); },
         pageMail, IDC_MAIL_FROM, IDS_PROP_FIELDERROR, IDS_FIELD_MAIL_FROM},
        {"blank subject", [](SettingsBlock& b, const TempFolder&) { turnMailOn(b); setBlockText(b.mailSubject, L" "); },
         pageMail, IDC_MAIL_SUBJECT, IDS_PROP_FIELDERROR, IDS_FIELD_MAIL_SUBJECT},
        {"no SMTP server", [](SettingsBlock& b, const TempFolder&) { turnMailOn(b); setBlockText(b.smtpServer, L""); },
         pageMail, IDC_MAIL_SMTP, IDS_PROP_FIELDERROR, IDS_FIELD_MAIL_HOST},
        {"no SMTP port", [](SettingsBlock& b, const TempFolder&) { turnMailOn(b); setBlockText(b.smtpPort, L""); },
         pageMail, IDC_MAIL_SMTP, IDS_PROP_FIELDERROR, IDS_FIELD_MAIL_PORT},
        // The first failing step wins: a bad port is reported before bad mail fields.
        {"port before mail",
         [](SettingsBlock& b, const TempFolder&) { setBlockText(b.port, L"x"); turnMailOn(b); setBlockText(b.mailTo, L""); },
         pageServer, IDC_SRV_PORT, IDS_PROP_FIELDERROR, IDS_PROP_SERVERPORT},
    };
    for (const auto& c : failures) {
        // A new folder and block for each case keep log files and rewritten fields from leaking
        // into the next one.
        TempFolder folder;
        SettingsBlock block = validBlock(folder);
        c.change(block, folder);
        const auto failure = validateSettings(block);
        // The checks below dereference the failure, so an empty result has to end the test here.
        ASSERT_TRUE(failure.has_value()) << c.name;
        EXPECT_EQ(failure->page, c.page) << c.name;
        EXPECT_EQ(failure->control, c.control) << c.name;
        EXPECT_EQ(failure->messageId, c.message) << c.name;
        EXPECT_EQ(failure->fieldNameId, c.field) << c.name;
    }

    // The last four members are unused in this table, since success reports no page, control or
    // message.
    const Case passes[] = {
        {"defaults of the fixture", [](SettingsBlock&, const TempFolder&) {}, 0, 0, 0, 0},
        {"port 65536 and 0 proxy port",
         [](SettingsBlock& b, const TempFolder&) {
             setBlockText(b.port, L"65536");
             b.proxyManual = 1;
             setBlockText(b.proxyHost, L"proxy");
             // Zero is an accepted port: portText returns "0" for it, not an empty result.
             setBlockText(b.proxyPort, L"0");
         }, 0, 0, 0, 0},
        {"mail fields ignored while mail is off",
         [](SettingsBlock& b, const TempFolder&) {
             // The bad values below would each fail with mail on; clearing the flag must skip the
             // whole mail step.
             b.sendMail = 0;
             setBlockText(b.mailTo, L"nonsense;");
             setBlockText(b.mailFrom, L"");
             setBlockText(b.smtpServer, L"");
         }, 0, 0, 0, 0},
        {"proxy fields ignored unless manual",
         [](SettingsBlock& b, const TempFolder&) {
             // portText refuses 99999, so this block passes just because the proxy fields are not
             // examined.
             b.proxyManual = 0;
             setBlockText(b.proxyHost, L"");
             setBlockText(b.proxyPort, L"99999");
         }, 0, 0, 0, 0},
        {"mail on with a valid list",
         [](SettingsBlock& b, const TempFolder&) { turnMailOn(b); setBlockText(b.mailTo, L"a@b.com; c@d.org"); },
         0, 0, 0, 0},
    };
    for (const auto& c : passes) {
        TempFolder folder;
        SettingsBlock block = validBlock(folder);
        c.change(block, folder);
        EXPECT_FALSE(validateSettings(block).has_value()) << c.name;
    }
}

TEST(PreferencesRules, ValidationRewritesFields) {
    TempFolder folder;
    SettingsBlock block = validBlock(folder);
    // The capital extension is not recognised, so .log is added, and the file must be created
    // under the rewritten name.
    setBlockText(block.logFilePath, folder.file(L"Uploader.TXT"));
    setBlockText(block.port, L"00021");
    block.proxyManual = 1;
    setBlockText(block.proxyHost, L"proxy");
    setBlockText(block.proxyPort, L"0008080");
    // With compression off, commentsInArchive has to drop to 0 while oneCommentsFile keeps its 1.
    block.sendCompressed = 0;
    block.commentsInArchive = 1;
    block.oneCommentsFile = 1;

    ASSERT_FALSE(validateSettings(block).has_value());
    EXPECT_EQ(blockText(block.logFilePath), folder.file(L"Uploader.TXT.log"));
    // Windows matches file names without regard to case, so the lower-case spelling finds the same
    // file.
    EXPECT_TRUE(std::filesystem::exists(folder.file(L"uploader.txt.log")));
    EXPECT_EQ(blockText(block.port), L"21");
    EXPECT_EQ(blockText(block.proxyPort), L"8080");
    EXPECT_EQ(block.commentsInArchive, 0);
    EXPECT_EQ(block.oneCommentsFile, 1);

    // A failing step leaves the comments flags as they were.
    SettingsBlock failing = validBlock(folder);
    failing.sendCompressed = 0;
    failing.commentsInArchive = 1;
    // The blank server stops validation before the comments rules run; otherwise commentsInArchive
    // would be cleared, as in the block above.
    setBlockText(failing.host, L"");
    ASSERT_TRUE(validateSettings(failing).has_value());
    EXPECT_EQ(failing.commentsInArchive, 1);
}

TEST(PreferencesRules, PagesBehindThePassword) {
    // The loop covers the full page range, so a newly added page is expected to need the password
    // unless it is exempted here.
    for (int page = 0; page < preferencesPageCount; ++page)
        EXPECT_EQ(pageNeedsPassword(page), page != pageGeneral && page != pageLog) << page;
}

TEST(PreferencesRules, BlockTextsAreCutToCapacity) {
    SettingsBlock block{};
    setBlockText(block.host, std::wstring(200, L'h'));
    // Of 200 characters 79 remain, which leaves room for the terminator; longer text is cut
    // without an error.
    EXPECT_EQ(blockText(block.host), std::wstring(79, L'h'));
    setBlockText(block.port, L"21");
    EXPECT_EQ(blockText(block.port), L"21");
}

} // namespace
