/*
 * Checks how a settings block is built from program resources, kept in the registry and repaired
 * on loading. Most tests go through a real child process: BrandedCopy puts resources into a copy
 * of the tool and clears its registry key, run() starts it, and storedBlock() unwraps the value it
 * left behind. A test that wants an earlier value in place calls store() between construction and
 * run(). File and key both follow from the base name, so two living copies must not share one. The
 * index and text limits are tested in memory, without a child.
 */
#include "win/common/tests/child_process.h"
#include "settings_block.h"

#include "password_crypto.h"
#include "settings_secrets.h"

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns each byte into one character, which is right for ASCII only; UTF-8 text would come out
// wrong.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Meant for failure messages: a character outside ASCII becomes a question mark, so the result
// must not be compared or stored.
std::string narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s)
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// The tool's build path as Wine sees it: the host's root is drive Z.
std::wstring toolPath() {
    // A build path such as /build/tool.exe becomes Z:\build\tool.exe.
    std::wstring path = L"Z:" + widen(SETTINGS_TOOL);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// The extra character stays zero and forms the terminator, so "2121" gives 10 bytes: four
// characters and the end mark of two bytes each.
std::vector<std::uint8_t> utf16Text(const std::wstring& text) {
    std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.c_str(), text.size() * 2);
    return bytes;
}

std::vector<std::uint8_t> int32(std::int32_t v) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
}

std::wstring encrypted(const std::string& plain) { return widen(Encrypt(plain, prefEncrKey)); }

struct Resource {
    int id;
    std::vector<std::uint8_t> data;
};

// A copy of the program under its own base name (so its own registry key), branded with
// resources as the installer writes them; removed with its key afterwards.
class BrandedCopy {
public:
    // dropCarried: the copy loses the resources the program carries (a damaged file).
    BrandedCopy(const std::wstring& baseName, const std::vector<Resource>& resources,
                bool dropCarried = false)
        : baseName_(baseName) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + baseName + L".exe";
        // A run that was cut short may have left its key behind, and the program would then read
        // that value instead of the resources.
        RegDeleteTreeW(HKEY_CURRENT_USER, settingsKeyPath(baseName).c_str());
        EXPECT_TRUE(CopyFileW(toolPath().c_str(), path_.c_str(), FALSE)) << GetLastError();
        // The second argument decides whether the resources already in the file are deleted; when
        // false, the new ones are added to them or replace those with the same type, id and
        // language.
        HANDLE update = BeginUpdateResourceW(path_.c_str(), dropCarried);
        EXPECT_NE(update, nullptr);
        for (const Resource& r : resources) {
            EXPECT_TRUE(UpdateResourceW(update, L"BIN", MAKEINTRESOURCEW(r.id),
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                        const_cast<std::uint8_t*>(r.data.data()),
                                        static_cast<DWORD>(r.data.size())))
                << r.id;
        }
        // FALSE means that the updates are written, not discarded; the file on disk changes only
        // here.
        EXPECT_TRUE(EndUpdateResourceW(update, FALSE)) << GetLastError();
    }
    ~BrandedCopy() {
        DeleteFileW(path_.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"SOFTWARE\\Quillmoth\\Sendalo\\" + baseName_).c_str());
    }

    struct Run {
        DWORD exitCode = 0;
        std::string output; // stdout and stderr
    };
    Run run() const {
        // The command line repeats the path as the program's first argument, in quotes because the
        // temporary folder may contain spaces.
        const auto child = sendalo::win::testing::runChild(path_, L"\"" + path_ + L"\"");
        EXPECT_TRUE(child.started) << child.startError;
        return {child.started ? child.exitCode : 0, child.output};
    }

    std::vector<std::uint8_t> storedValue() const {
        DWORD size = 0;
        const std::wstring key = settingsKeyPath(baseName_);
        // The first call asks only for the size, the second fetches the bytes. A value that is
        // absent or not binary gives an empty result.
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Settings", RRF_RT_REG_BINARY, nullptr,
                         nullptr, &size) != ERROR_SUCCESS)
            return {};
        std::vector<std::uint8_t> value(size);
        RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Settings", RRF_RT_REG_BINARY, nullptr,
                     value.data(), &size);
        return value;
    }
    SettingsBlock storedBlock() const {
        std::wstring problem;
        auto block = unwrapSettings(storedValue(), problem);
        EXPECT_TRUE(block.has_value()) << narrow(problem);
        // After a failed unwrap the test goes on with a zeroed block, so the checks that follow
        // report differences instead of reading an empty optional.
        return block.value_or(SettingsBlock{});
    }
    void store(const std::vector<std::uint8_t>& value) const {
        HKEY key = nullptr;
        // The constructor removed the key, so it has to be created here. A failed ASSERT leaves
        // only this function; the calling test continues.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, settingsKeyPath(baseName_).c_str(), 0,
                                  nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"Settings", 0, REG_BINARY, value.data(),
                       static_cast<DWORD>(value.size()));
        RegCloseKey(key);
    }
    const std::wstring& path() const { return path_; }

private:
    std::wstring baseName_;
    std::wstring path_;
};

// Fills a whole block and cuts the mail part out of it, so the fields lie where the struct puts
// them. The block starts zeroed, which ends both texts; each must be shorter than its field.
std::vector<std::uint8_t> mailPart(const std::wstring& server, const std::wstring& secretHex) {
    SettingsBlock block{};
    block.sendMail = 1;
    std::memcpy(block.smtpServer, server.c_str(), server.size() * 2);
    std::memcpy(block.smtpPassword, secretHex.c_str(), secretHex.size() * 2);
    const auto* start = reinterpret_cast<const std::uint8_t*>(&block) + mailPartOffset;
    return {start, start + mailPartSize};
}

// A complete set as a branded program carries it. The login password is UTF-8 before encryption:
// its seven bytes must come back as six characters, with \xc3\xa9 as one. The mail password is
// given twice, and the one in 320 has to win over the one in 306.
std::vector<Resource> serverResources() {
    return {{110, utf16Text(L"Acme Upload")},
            {109, utf16Text(L"ftp.example.test")},
            {108, utf16Text(L"2121")},
            {112, utf16Text(L"alice")},
            {113, utf16Text(encrypted("s3cr\xc3\xa9t"))},
            {227, int32(1)},
            {245, int32(9)}, // no such character set
            {306, mailPart(L"smtp.example.test", encrypted("mailpw"))},
            // Too long for the field in 306 once encrypted: its own resource carries it.
            {320, utf16Text(encrypted("a mail password of forty-one characters!"))}};
}

TEST(UploaderSettings, FirstStartBuildsTheBlockFromResourcesAndLaterStartsReadItBack) {
    BrandedCopy copy(L"SettingsFirstStart", serverResources());
    auto first = copy.run();
    EXPECT_EQ(first.exitCode, 0u) << first.output;
    EXPECT_NE(first.output.find("Acme Upload: settings from the resources"), std::string::npos)
        << first.output;

    const std::vector<std::uint8_t> value = copy.storedValue();
    const wchar_t host[] = L"ftp.example.test";
    const auto* hostBytes = reinterpret_cast<const std::uint8_t*>(host);
    // Two bytes less than the array leaves out the terminator, so the 32 bytes of the 16
    // characters are searched for. A match would end the search before value.end().
    EXPECT_EQ(std::search(value.begin(), value.end(), hostBytes, hostBytes + sizeof host - 2),
              value.end())
        << "the value must not hold the block in clear";
    SettingsBlock block = copy.storedBlock();
    EXPECT_STREQ(block.host, L"ftp.example.test");
    EXPECT_STREQ(block.port, L"2121");
    EXPECT_STREQ(block.login, L"alice");
    EXPECT_STREQ(block.password, L"s3cr\u00e9t");
    EXPECT_EQ(block.charsetIndex, 0);
    EXPECT_EQ(block.hideServerName, 1);
    EXPECT_EQ(block.verifyDelivery, 1); // carried default
    EXPECT_EQ(block.sendMail, 1);
    EXPECT_STREQ(block.smtpServer, L"smtp.example.test");
    EXPECT_STREQ(block.smtpPassword, L"a mail password of forty-one characters!");
    EXPECT_STREQ(block.smtpPort, L"25");
    EXPECT_STREQ(block.logLimitKb, L"1000");
    EXPECT_STREQ(block.commentsFileExtension, L".html");
    std::wstring log = copy.path();
    // The expected log path is the program's path with its last three characters exchanged:
    // SettingsFirstStart.exe gives SettingsFirstStart.log.
    log.replace(log.size() - 3, 3, L"log");
    EXPECT_EQ(std::wstring(block.logFilePath), log);

    // A stored block wins over every resource but the hide-server flag.
    wcscpy(block.host, L"changed.example.test");
    block.hideServerName = 0;
    block.preferencesTab = 7;
    // The copy still carries its resources, so the second start has both sources to choose from.
    // The flag stored as 0 must return as 1, while host and tab keep the stored values.
    copy.store(wrapSettings(block));
    auto second = copy.run();
    EXPECT_EQ(second.exitCode, 0u) << second.output;
    EXPECT_NE(second.output.find("settings from the registry"), std::string::npos)
        << second.output;
    const SettingsBlock again = copy.storedBlock();
    EXPECT_STREQ(again.host, L"changed.example.test");
    EXPECT_EQ(again.hideServerName, 1);
    EXPECT_EQ(again.preferencesTab, 7);
}

TEST(UploaderSettings, LoadedBlockHasTerminatedTextsAndIndexesInsideTheirTables) {
    SettingsBlock block{};
    // Filled to the last element, the texts have no terminator. Sanitizing gives up the last
    // character for it: 80 become 79 for host, 1024 become 1023 for the message.
    std::fill(std::begin(block.host), std::end(block.host), L'h');
    std::fill(std::begin(block.mailMessage), std::end(block.mailMessage), L'm');
    // Each index lies outside its table and has to fall back to 0. The comments file type falls
    // back to 1 instead, and its extension is derived from it.
    block.languageIndex = 4;
    block.charsetIndex = -1;
    block.logLevelIndex = 3;
    block.compressionLevelIndex = 7;
    block.preferencesTab = 10;
    block.commentsFileType = 0;
    sanitizeSettings(block);
    EXPECT_EQ(std::wstring(block.host), std::wstring(79, L'h'));
    EXPECT_EQ(std::wstring(block.mailMessage), std::wstring(1023, L'm'));
    EXPECT_EQ(block.languageIndex, 0);
    EXPECT_EQ(block.charsetIndex, 0);
    EXPECT_EQ(block.logLevelIndex, 0);
    EXPECT_EQ(block.compressionLevelIndex, 0);
    EXPECT_EQ(block.preferencesTab, 0);
    EXPECT_EQ(block.commentsFileType, 1);
    EXPECT_STREQ(block.commentsFileExtension, L".html");

    // These values must pass unchanged. For language, log level and tab they lie just below the
    // refused ones: 3 against 4, 2 against 3, 9 against 10.
    block.languageIndex = 3;
    block.charsetIndex = 5;
    block.logLevelIndex = 2;
    block.compressionLevelIndex = 3;
    block.preferencesTab = 9;
    block.commentsFileType = 3;
    sanitizeSettings(block);
    EXPECT_EQ(block.languageIndex, 3);
    EXPECT_EQ(block.charsetIndex, 5);
    EXPECT_EQ(block.logLevelIndex, 2);
    EXPECT_EQ(block.compressionLevelIndex, 3);
    EXPECT_EQ(block.preferencesTab, 9);
    EXPECT_STREQ(block.commentsFileExtension, L".csv");
}

// Builds a protected value by hand around a block of any size, which wrapSettings() cannot do
// because it takes a whole SettingsBlock. Four header bytes come first, then the encrypted data.
std::vector<std::uint8_t> wrappedBytes(std::size_t size) {
    std::vector<std::uint8_t> inner(size, 1);
    DATA_BLOB in{static_cast<DWORD>(inner.size()), inner.data()};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, L"Settings", nullptr, nullptr, nullptr, 0, &out));
    std::vector<std::uint8_t> value(4 + out.cbData);
    std::memcpy(value.data(), "SBK\1", 4);
    std::memcpy(value.data() + 4, out.pbData, out.cbData);
    // CryptProtectData allocates the output itself and leaves it to the caller to free with
    // LocalFree.
    LocalFree(out.pbData);
    return value;
}

TEST(UploaderSettings, StoredValueOfTheWrongSizeIsRefusedAndResourcesStandIn) {
    std::vector<std::uint8_t> shortBare(8, 0);
    shortBare[0] = 1; // tray icon; the rest of the block stays zero
    // The two forms follow different rules. A bare value may be shorter than 6680 bytes but not
    // longer, so 8 bytes pass and 6681 do not; a wrapped block must have exactly 6680. The
    // accepted short value has an empty host, which shows that the resources did not stand in.
    const struct {
        const char* name;
        std::vector<std::uint8_t> value;
        DWORD exitCode;
        const char* message; // nullptr: read without complaint
        const wchar_t* host;
    } cases[] = {
        {"bare, one byte too long", std::vector<std::uint8_t>(6681, 0), 2,
         "\"Settings\" has 6681 bytes, more than 6680; refused", L"ftp.example.test"},
        {"wrapped, short block", wrappedBytes(100), 2,
         "\"Settings\" holds a block of 100 bytes, not 6680; refused", L"ftp.example.test"},
        {"wrapped, long block", wrappedBytes(6684), 2,
         "\"Settings\" holds a block of 6684 bytes, not 6680; refused", L"ftp.example.test"},
        {"bare, shorter block", shortBare, 0, nullptr, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrandedCopy copy(L"SettingsWrongSize", serverResources());
        // Has to come after the constructor, which deletes the key, and before run(), which reads
        // it.
        copy.store(c.value);
        auto run = copy.run();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.message) {
            EXPECT_NE(run.output.find(std::string("error: the registry value ") + c.message),
                      std::string::npos)
                << run.output;
        }
        // The program replaces a refused value: what is stored now unwraps again and holds the
        // host from the resources.
        const SettingsBlock block = copy.storedBlock();
        EXPECT_STREQ(block.host, c.host);
    }
}

TEST(UploaderSettings, MissingOrTruncatedConfigurationResourceIsReported) {
    // Five bytes are two UTF-16 characters and half of a third.
    const std::vector<std::uint8_t> odd = {'f', 0, 't', 0, 'p'};
    const struct {
        const char* name;
        Resource resource;
        const char* message;
        bool dropCarried = false;
    } cases[] = {
        {"carried flags removed", {110, utf16Text(L"Acme")},
         "BIN 227 is missing from the program file", true},
        {"number cut short", {245, {1, 0}}, "BIN 245 is truncated (2 of 4 bytes); ignored"},
        {"text cut inside a character", {109, odd}, "BIN 109 is truncated (5 bytes"},
        {"e-mail part cut", {306, std::vector<std::uint8_t>(100, 0)},
         "BIN 306 has 100 bytes, not 3768; ignored"},
        {"secret not in the encrypted form", {113, utf16Text(L"plain")},
         "BIN 113 cannot be decrypted; ignored"},
        {"port that is no number", {108, utf16Text(L"21x")},
         "BIN 108 is not a port number (\"21x\"); ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The login resource is sound in each case, so it shows that one bad resource does not
        // stop the others from being read.
        BrandedCopy copy(L"SettingsBadResource", {{112, utf16Text(L"bob")}, c.resource},
                         c.dropCarried);
        auto run = copy.run();
        // Exit code 2 reports the problem, yet the settings are still written, as the stored block
        // below shows.
        EXPECT_EQ(run.exitCode, 2u) << run.output;
        EXPECT_NE(run.output.find(std::string("error: configuration resource ") + c.message),
                  std::string::npos)
            << run.output;
        // The refused resource is left out; the others still arrive.
        const SettingsBlock block = copy.storedBlock();
        EXPECT_STREQ(block.login, L"bob");
        EXPECT_STREQ(block.host, L"");
        EXPECT_STREQ(block.password, L"");
        EXPECT_STREQ(block.port, L"");
    }
}

} // namespace
