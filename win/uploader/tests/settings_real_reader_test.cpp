// The Uploader's settings as independent readers see them: put-resources.exe brands a copy
// of uploader-settings.exe under Wine, wrestool (icoutils) lists what landed in the file,
// and Wine's own reg reads the value the copy stores for its user.
#include "password_crypto.h"
#include "process.h"
#include "settings_secrets.h"

#include "wine_programs.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sendalo::fixtures;
using namespace wine_programs;

namespace {

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// A .reg file as Wine writes it is UTF-16LE with a byte-order mark; its content is ASCII
// for our keys, so the low bytes are the text.
std::string regFileText(const std::string& raw)
{
    std::string out;
    std::size_t start = raw.rfind("\xFF\xFE", 0) == 0 ? 2 : 0;
    for (std::size_t i = start; i + 1 < raw.size(); i += 2)
        out += raw[i + 1] == '\0' ? raw[i] : '?';
    return out;
}

// The bytes of `"name"=hex:..` in an exported .reg text, continuation lines included;
// nothing when the value is missing or not REG_BINARY.
std::optional<std::string> regBinaryValue(const std::string& regText, const std::string& name)
{
    const std::string marker = "\"" + name + "\"=hex:";
    std::size_t at = regText.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    std::string bytes, digits;
    for (std::size_t i = at + marker.size(); i < regText.size(); ++i) {
        char c = regText[i];
        if (c == '\\') { // the line continues after its end
            i = regText.find('\n', i);
            if (i == std::string::npos)
                break;
            continue;
        }
        if (c == '\r' || c == '\n')
            break;
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        if (digits.size() == 2) {
            bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    return bytes;
}

// Sizes of the "BIN" resources with language 0 that wrestool lists, by id.
std::map<int, long> neutralBinResources(const std::string& listing)
{
    std::map<int, long> found;
    static const std::regex line(
        R"(--type='BIN' --name=(\d+) --language=0 \[(?:type=\S+ )?offset=0x[0-9a-fA-F]+ size=(\d+)\])");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
         it != std::sregex_iterator(); ++it)
        found[std::stoi((*it)[1])] = std::stol((*it)[2]);
    return found;
}

class SettingsRealReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(UPLOADER_SETTINGS_EXE)) << UPLOADER_SETTINGS_EXE;
        ASSERT_TRUE(fs::exists(PUT_RESOURCES_EXE)) << PUT_RESOURCES_EXE;
        // A base name of this test and process: the registry key is the shared prefix's.
        baseName_ = "RealReader" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    std::to_string(getpid());
        copy_ = fs::path(work_.path()) / (baseName_ + ".exe");
        fs::copy_file(UPLOADER_SETTINGS_EXE, copy_);
        deleteKey();
    }
    void TearDown() override { deleteKey(); }

    std::string settingsKey() const
    {
        return "HKCU\\SOFTWARE\\Quillmoth\\Sendalo\\" + baseName_ + "\\Version_5.1.2.55";
    }
    void deleteKey() const
    {
        runWine({"reg", "delete", "HKCU\\SOFTWARE\\Quillmoth\\Sendalo\\" + baseName_, "/f"});
    }
    Result putResources(const std::vector<std::string>& args) const
    {
        std::vector<std::string> command = {PUT_RESOURCES_EXE};
        command.insert(command.end(), args.begin(), args.end());
        return runWine(command);
    }

    TempDir work_{"settings-real-reader"};
    std::string baseName_;
    fs::path copy_;
};

TEST_F(SettingsRealReader, BrandedCopyKeepsItsSettingsWrappedInTheRegistry)
{
    if (runShell("command -v wrestool").status != 0)
        GTEST_SKIP() << "wrestool (icoutils) is not installed";
    const std::string host = "ftp.realreader.example", login = "reader-login-7731",
                      password = "Reader-pass-9914", smtpServer = "smtp.realreader.example",
                      smtpPassword = "Smtp-55219";

    // The e-mail part goes in from a file: sending on, the SMTP server and its password
    // in the installer's encrypted form (which fits the 80-unit field, zero included, only
    // for passwords of up to 11 bytes).
    std::string mailPart(3768, '\0');
    mailPart.replace(0, 4, int32(1));
    mailPart.replace(3236, 2 * smtpServer.size(), utf16(smtpServer, false));
    const std::string smtpHex = Encrypt(smtpPassword, prefEncrKey);
    ASSERT_FALSE(smtpHex.empty());
    mailPart.replace(3606, 2 * smtpHex.size(), utf16(smtpHex, false));
    const fs::path mailFile = fs::path(work_.path()) / "mail.bin";
    writeFile(mailFile.string(), mailPart);

    struct Put {
        int id;
        std::string data;
    };
    const std::string passwordHex = Encrypt(password, prefEncrKey);
    ASSERT_FALSE(passwordHex.empty());
    const std::vector<Put> puts = {
        {110, utf16("Acme Real Upload")}, {109, utf16(host)},
        {108, utf16("2121")},             {111, utf16("/incoming")},
        {112, utf16(login)},              {113, utf16(passwordHex)},
        {226, int32(0)},                  {290, std::string(1, '\2')},
    };
    std::vector<std::string> args = {windowsPath(copy_)};
    for (const Put& put : puts)
        args.push_back(std::to_string(put.id) + "=" + hex(put.data));
    args.push_back("306=@" + windowsPath(mailFile));
    Result written = putResources(args);
    ASSERT_EQ(written.status, 0) << written.output;

    // wrestool reads the file's resource directory on its own: every resource we wrote is
    // there as BIN, language 0, with its size.
    Result listing = runShell("wrestool -l " + shellQuoted(copy_.string()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    const std::map<int, long> neutral = neutralBinResources(listing.output);
    for (const Put& put : puts)
        EXPECT_EQ(neutral.count(put.id) ? neutral.at(put.id) : -1, static_cast<long>(put.data.size()))
            << "BIN " << put.id << "\n" << listing.output;
    EXPECT_EQ(neutral.count(306) ? neutral.at(306) : -1, 3768) << listing.output;
    EXPECT_EQ(neutral.size(), puts.size() + 1) << listing.output;

    Result first = runWine({windowsPath(copy_)});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(contains(first.output, "Acme Real Upload: settings from the resources")) << first.output;

    Result query = runWine({"reg", "query", settingsKey(), "/v", "Settings"});
    ASSERT_EQ(query.status, 0) << query.output;
    std::smatch queried;
    ASSERT_TRUE(std::regex_search(query.output, queried,
                                  std::regex(R"(Settings\s+REG_BINARY\s+([0-9A-Fa-f]+))")))
        << query.output;

    const fs::path exported = fs::path(work_.path()) / "settings.reg";
    Result exportRun = runWine({"reg", "export", settingsKey(), windowsPath(exported), "/y"});
    ASSERT_EQ(exportRun.status, 0) << exportRun.output;
    const std::string regText = regFileText(readFile(exported.string()));
    const std::optional<std::string> value = regBinaryValue(regText, "Settings");
    ASSERT_TRUE(value) << regText;
    ASSERT_GT(value->size(), 4u);
    EXPECT_EQ(value->substr(0, 4), std::string("SBK\1", 4));
    std::string queriedHex = queried[1].str();
    for (char& c : queriedHex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex(*value), queriedHex) << "reg query and reg export disagree";
    // Wrapped for the user: no secret, and no other text of the block, in the clear.
    for (const std::string& clear : {host, login, password, smtpServer, smtpPassword}) {
        EXPECT_FALSE(contains(*value, utf16(clear, false))) << clear << " as UTF-16";
        EXPECT_FALSE(contains(*value, clear)) << clear << " as UTF-8";
    }

    Result second = runWine({windowsPath(copy_)});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(contains(second.output, "Acme Real Upload: settings from the registry")) << second.output;
}

TEST_F(SettingsRealReader, PutResourcesRefusesBadArgumentsAndLeavesTheTargetAsItWas)
{
    const std::string before = readFile(copy_.string());
    const std::string target = windowsPath(copy_);
    const fs::path empty = fs::path(work_.path()) / "empty.bin";
    writeFile(empty.string(), "");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{target}, "usage: put-resources TARGET.exe"},
        {{target, "109"}, "\"109\" is not ID=HEXBYTES or ID=@FILE with a decimal ID"},
        {{target, "x1=00"}, "is not ID=HEXBYTES or ID=@FILE with a decimal ID"},
        {{target, "0=00"}, "resource ID 0 is outside 1 to 65535"},
        {{target, "65536=00"}, "resource ID 65536 is outside 1 to 65535"},
        {{target, "109=410"}, "resource 109: an odd number of hex digits"},
        // A good argument before a bad one is not written either.
        {{target, "109=4100", "110=4G00"}, "resource 110: \"4G\" is not a hex byte"},
        {{target, "111="}, "resource 111 is empty"},
        {{target, "306=@" + windowsPath(empty)}, "resource 306 is empty"},
        {{target, "306=@" + windowsPath(fs::path(work_.path()) / "missing.bin")},
         "cannot open \"Z:"},
        {{windowsPath(fs::path(work_.path()) / "missing.exe"), "109=4100"},
         "for its resources"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Result run = putResources(c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << run.output;
        EXPECT_TRUE(contains(run.output, c.args.size() > 1 ? "nothing written" : "exit 0 written"))
            << run.output;
    }
    EXPECT_TRUE(readFile(copy_.string()) == before) << "the target was changed";
    EXPECT_FALSE(fs::exists(fs::path(work_.path()) / "missing.exe"));
}

} // namespace
