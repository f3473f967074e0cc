// The Uploader's settings block: every setting in one fixed 6680-byte record, kept per
// user as the registry value "Settings" and built on a first start from the
// configuration resources the installer wrote into the program file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Text fields are UTF-16 with their zero inside the capacity; the gaps are alignment
// padding of the stored layout and are kept as they are.
struct SettingsBlock {
    std::int32_t showTrayIcon;           // 1
    std::int32_t startWithWindows;       // 0
    std::int32_t shellContextMenu;       // 1
    std::int32_t alwaysOnTop;            // 1
    std::int32_t alwaysShowProgress;     // 0
    std::int32_t showBasket;             // 1
    std::int32_t languageIndex;          // 0 English, 1 French, 2 German, 3 Japanese
    std::int32_t successMessage;         // 1
    wchar_t adminPassword[129];
    std::uint8_t pad290[2];
    wchar_t host[80];
    std::int32_t protocolIndex;          // 0 FTP
    wchar_t port[25];                    // decimal text
    wchar_t destinationPath[261];
    wchar_t login[80];
    wchar_t password[80];
    std::int32_t charsetIndex;
    std::int32_t dataModeAuto;           // 1
    std::int32_t dataModeActive;
    std::int32_t dataModePassive;
    std::int32_t proxyAuto;              // 1
    std::int32_t proxyNone;
    std::int32_t proxyManual;
    wchar_t proxyHost[80];
    wchar_t proxyPort[25];               // decimal text
    wchar_t proxyLogin[80];
    wchar_t proxyPassword[80];
    wchar_t secondLogin[80];             // kept from the credentials dialog
    wchar_t secondPassword[80];
    std::uint8_t pad2226[2];
    wchar_t logFilePath[262];
    std::int32_t logLevelIndex;          // 0 Normal, 1 Detailed, 2 Debug
    wchar_t logLimitKb[25];              // decimal text, "1000"
    std::uint8_t pad2806[2];
    std::int32_t backupOldLogs;
    std::int32_t verifyDelivery;
    std::int32_t resumeUpload;
    std::int32_t sendCompressed;
    std::int32_t compressionLevelIndex;  // 0 Default, 1 None, 2 Best speed, 3 Best compression
    std::int32_t allInOneArchive;
    std::int32_t collectComments;
    std::int32_t oneCommentsFile;
    std::int32_t commentsInArchive;
    std::uint8_t commentsFileType;       // 1 HTML, 2 XML, 3 CSV
    std::uint8_t pad2845[1];
    wchar_t commentsFileExtension[20];   // derived from the type
    std::uint8_t pad2886[2];
    // From here to smtpPassword: the e-mail part, resource 306 as one piece.
    std::int32_t sendMail;
    wchar_t mailTo[256];
    wchar_t mailFrom[80];
    wchar_t mailSubject[256];
    wchar_t mailMessage[1024];
    wchar_t smtpServer[80];
    wchar_t smtpPort[25];                // decimal text, "25"
    wchar_t smtpLogin[80];
    wchar_t smtpPassword[80];
    std::uint8_t pad6654[2];
    std::int32_t basketRect[4];          // left, top, right, bottom
    std::uint8_t preferencesTab;         // 0..9
    std::uint8_t pad6673[3];
    std::int32_t hideServerName;
};

static_assert(sizeof(wchar_t) == 2, "the block's texts are UTF-16 code units");
static_assert(offsetof(SettingsBlock, showTrayIcon) == 0);
static_assert(offsetof(SettingsBlock, startWithWindows) == 4);
static_assert(offsetof(SettingsBlock, shellContextMenu) == 8);
static_assert(offsetof(SettingsBlock, alwaysOnTop) == 12);
static_assert(offsetof(SettingsBlock, alwaysShowProgress) == 16);
static_assert(offsetof(SettingsBlock, showBasket) == 20);
static_assert(offsetof(SettingsBlock, languageIndex) == 24);
static_assert(offsetof(SettingsBlock, successMessage) == 28);
static_assert(offsetof(SettingsBlock, adminPassword) == 32);
static_assert(offsetof(SettingsBlock, host) == 292);
static_assert(offsetof(SettingsBlock, protocolIndex) == 452);
static_assert(offsetof(SettingsBlock, port) == 456);
static_assert(offsetof(SettingsBlock, destinationPath) == 506);
static_assert(offsetof(SettingsBlock, login) == 1028);
static_assert(offsetof(SettingsBlock, password) == 1188);
static_assert(offsetof(SettingsBlock, charsetIndex) == 1348);
static_assert(offsetof(SettingsBlock, dataModeAuto) == 1352);
static_assert(offsetof(SettingsBlock, dataModeActive) == 1356);
static_assert(offsetof(SettingsBlock, dataModePassive) == 1360);
static_assert(offsetof(SettingsBlock, proxyAuto) == 1364);
static_assert(offsetof(SettingsBlock, proxyNone) == 1368);
static_assert(offsetof(SettingsBlock, proxyManual) == 1372);
static_assert(offsetof(SettingsBlock, proxyHost) == 1376);
static_assert(offsetof(SettingsBlock, proxyPort) == 1536);
static_assert(offsetof(SettingsBlock, proxyLogin) == 1586);
static_assert(offsetof(SettingsBlock, proxyPassword) == 1746);
static_assert(offsetof(SettingsBlock, secondLogin) == 1906);
static_assert(offsetof(SettingsBlock, secondPassword) == 2066);
static_assert(offsetof(SettingsBlock, logFilePath) == 2228);
static_assert(offsetof(SettingsBlock, logLevelIndex) == 2752);
static_assert(offsetof(SettingsBlock, logLimitKb) == 2756);
static_assert(offsetof(SettingsBlock, backupOldLogs) == 2808);
static_assert(offsetof(SettingsBlock, verifyDelivery) == 2812);
static_assert(offsetof(SettingsBlock, resumeUpload) == 2816);
static_assert(offsetof(SettingsBlock, sendCompressed) == 2820);
static_assert(offsetof(SettingsBlock, compressionLevelIndex) == 2824);
static_assert(offsetof(SettingsBlock, allInOneArchive) == 2828);
static_assert(offsetof(SettingsBlock, collectComments) == 2832);
static_assert(offsetof(SettingsBlock, oneCommentsFile) == 2836);
static_assert(offsetof(SettingsBlock, commentsInArchive) == 2840);
static_assert(offsetof(SettingsBlock, commentsFileType) == 2844);
static_assert(offsetof(SettingsBlock, commentsFileExtension) == 2846);
static_assert(offsetof(SettingsBlock, sendMail) == 2888);
static_assert(offsetof(SettingsBlock, mailTo) == 2892);
static_assert(offsetof(SettingsBlock, mailFrom) == 3404);
static_assert(offsetof(SettingsBlock, mailSubject) == 3564);
static_assert(offsetof(SettingsBlock, mailMessage) == 4076);
static_assert(offsetof(SettingsBlock, smtpServer) == 6124);
static_assert(offsetof(SettingsBlock, smtpPort) == 6284);
static_assert(offsetof(SettingsBlock, smtpLogin) == 6334);
static_assert(offsetof(SettingsBlock, smtpPassword) == 6494);
static_assert(offsetof(SettingsBlock, basketRect) == 6656);
static_assert(offsetof(SettingsBlock, preferencesTab) == 6672);
static_assert(offsetof(SettingsBlock, hideServerName) == 6676);
static_assert(sizeof(SettingsBlock) == 6680);

// The e-mail part as resource 306 carries it.
inline constexpr std::size_t mailPartOffset = offsetof(SettingsBlock, sendMail);
inline constexpr std::size_t mailPartSize = offsetof(SettingsBlock, basketRect) - mailPartOffset;
static_assert(mailPartSize == 3768);

inline constexpr wchar_t settingsVersionText[] = L"5.1.2.55";

// The configuration resources (type "BIN") of a program file, as far as they are present.
// Texts are decrypted where the installer stores them encrypted; problems lists every
// resource that had to be ignored and why.
struct ConfigResources {
    std::optional<std::wstring> applicationName;                           // 110
    std::optional<std::wstring> host, path, login, password, adminPassword; // 109 111 112 113 154
    std::optional<std::wstring> proxyHost, proxyLogin, proxyPassword;      // 238 240 241
    std::optional<long> port, proxyPort;                                   // 108 239
    std::optional<std::int32_t> protocol;                                  // 198
    std::optional<std::int32_t> language;                                  // 246
    std::optional<std::uint8_t> commentsType;                              // 290
    std::optional<std::int32_t> shellMenu, verify, hideServer, basket, compress, compressLevel,
        allInOne, charset, commentsForAll, commentsInArchive, collectComments, proxyAuto,
        proxyNone, proxyManual, resume, dataAuto, dataActive, dataPassive;
    std::optional<std::vector<std::uint8_t>> mailPart;                     // 306
    std::optional<std::wstring> smtpPassword;                              // 320, wins over 306's
    std::vector<std::wstring> problems;
};
ConfigResources readConfigResources(HMODULE module);

// The program file's name without its folder, cut before the first ".exe".
std::wstring programBaseName(const std::wstring& programPath);
// HKCU key of the block: SOFTWARE\Quillmoth\Sendalo\<base name>\Version_5.1.2.55.
std::wstring settingsKeyPath(const std::wstring& baseName);

// The block a first start begins with; the log file sits beside the program.
SettingsBlock defaultSettings(const std::wstring& programPath);
// Resource-backed fields copied over the block (texts cut to capacity - 1).
void applyConfigResources(SettingsBlock& block, const ConfigResources& resources);
// Every text ends in a zero and every table index lies in its table.
void sanitizeSettings(SettingsBlock& block);

// The registry value: the block wrapped for the current user, behind a small header.
std::vector<std::uint8_t> wrapSettings(const SettingsBlock& block);
// A wrapped value, or a bare block of up to 6680 bytes (a shorter one fills the start).
// Gives nothing and sets problem for anything else.
std::optional<SettingsBlock> unwrapSettings(const std::vector<std::uint8_t>& value,
                                            std::wstring& problem);

struct LoadedSettings {
    SettingsBlock block;
    std::wstring applicationName;
    bool fromRegistry = false;
    std::vector<std::wstring> problems; // clear texts, one per refused value or resource
};
// Start-up: resources, then the registry value "Settings", then defaults and resources
// when that value is missing or refused; the hide-server flag always from resource 227.
LoadedSettings loadSettings(HMODULE module, const std::wstring& programPath);
// Writes the whole block as "Settings"; false with problem set on failure.
bool saveSettings(const SettingsBlock& block, const std::wstring& baseName,
                  std::wstring& problem);
