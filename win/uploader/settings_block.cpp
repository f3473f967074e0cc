/*
 * Builds the settings record a session starts with and turns it into a registry value and back.
 * Loading reads the program's resources first, then the stored value. A stored block that unwraps
 * is used whole; otherwise defaults are filled in and the resources laid over them. Either way the
 * block passes through the sanitizing step before it is handed out, because both sources can carry
 * unterminated texts and indexes outside their tables. Failures along the way become texts in a
 * problems list and do not stop the load. Saving wraps the block for the current user and writes
 * it under the key that loading derives from the same base name.
 */
#include "settings_block.h"

#include "password_crypto.h"
#include "settings_secrets.h"
#include "wide_text.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace {

// Marks a value wrapped for the current user; a bare block starts with a 0/1 flag.
constexpr std::uint8_t wrapMagic[4] = {'S', 'B', 'K', 1};

// The whole field is zeroed before the copy, so the tail of a longer earlier text does not stay
// behind in the stored record. At most N - 1 units are copied, which keeps the last one zero: an
// 80-unit field holds 79 characters and the rest is cut silently.
template <std::size_t N>
void setText(wchar_t (&field)[N], const std::wstring& text) {
    std::fill(std::begin(field), std::end(field), L'\0');
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.data(), n, field);
}

// For fields filled by a raw memory copy, which may hold no zero at all. A text that used the full
// capacity loses its last character; a shorter one is unchanged.
template <std::size_t N>
void terminate(wchar_t (&field)[N]) {
    field[N - 1] = L'\0';
}

std::wstring fromUtf8(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text has to leave before
    // the call.
    if (text.empty())
        return {};
    // The first call only measures and the second converts. The byte length is passed explicitly,
    // so the count includes no terminating zero and the string gets exactly its characters.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring resourceName(int id) {
    return L"configuration resource BIN " + std::to_wstring(id);
}

// Gives a copy of the resource's bytes, or nothing when it is absent or cannot be loaded. The
// callers report bad content; absence itself adds no problem text here.
std::optional<std::vector<std::uint8_t>> rawResource(HMODULE module, int id) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"BIN");
    if (!found)
        return std::nullopt;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A null pointer counts as a failure only when bytes were expected; with a size of zero the
    // result is an empty vector, which differs from an absent resource.
    if (!data && size != 0)
        return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// Text up to its zero or the resource's end; an odd size means the last unit was cut.
std::optional<std::wstring> textResource(HMODULE module, int id,
                                         std::vector<std::wstring>& problems) {
    auto raw = rawResource(module, id);
    if (!raw)
        return std::nullopt;
    if (raw->size() % 2 != 0) {
        problems.push_back(resourceName(id) + L" is truncated (" +
                           std::to_wstring(raw->size()) + L" bytes, not whole UTF-16 text); ignored");
        return std::nullopt;
    }
    std::wstring text(raw->size() / 2, L'\0');
    std::memcpy(text.data(), raw->data(), raw->size());
    // The string carries its own zero behind the copied units, so wcslen stops at the resource's
    // end even when the resource has no terminator. Anything after the first zero is dropped.
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// The low `bytes` bytes of a little-endian integer; fewer bytes than that is a cut resource.
std::optional<std::uint32_t> numberResource(HMODULE module, int id, std::size_t bytes,
                                            std::vector<std::wstring>& problems) {
    auto raw = rawResource(module, id);
    if (!raw)
        return std::nullopt;
    // A longer resource is accepted and its extra bytes are ignored.
    if (raw->size() < bytes) {
        problems.push_back(resourceName(id) + L" is truncated (" + std::to_wstring(raw->size()) +
                           L" of " + std::to_wstring(bytes) + L" bytes); ignored");
        return std::nullopt;
    }
    // Builds the value byte by byte, lowest first: bytes 10 27 (hex) read with a width of 2 give
    // 0x10 + 0x2700 = 10000.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>((*raw)[i]) << (8 * i);
    return value;
}

// The installer stores secrets in the settings file's encrypted form (hex).
std::optional<std::wstring> decryptSecret(const std::wstring& hex, const std::wstring& what,
                                          std::vector<std::wstring>& problems) {
    // An empty resource means an empty secret, not a missing one: the result is present, so it
    // later replaces the field with empty text.
    if (hex.empty())
        return std::wstring();
    std::string plain = Decrypt(toUtf8(hex), prefEncrKey);
    // An empty result is taken as a failed decryption. The caller then gets nothing, and the field
    // keeps what it had before.
    if (plain.empty()) {
        problems.push_back(what + L" cannot be decrypted; ignored");
        return std::nullopt;
    }
    return fromUtf8(plain);
}

// An absent or empty text gives nothing without a complaint, which leaves the port field at its
// default.
std::optional<long> portResource(HMODULE module, int id, std::vector<std::wstring>& problems) {
    auto text = textResource(module, id, problems);
    if (!text || text->empty())
        return std::nullopt;
    wchar_t* end = nullptr;
    const long value = std::wcstol(text->c_str(), &end, 10);
    // The whole text must be a number: "2121" passes, while "21x" stops at the x and is refused. A
    // value too large for long is clamped by wcstol to the largest long and so fails the upper
    // bound as well. Zero is accepted.
    if (end == text->c_str() || *end != L'\0' || value < 0 || value > 65535) {
        problems.push_back(resourceName(id) + L" is not a port number (\"" + *text +
                           L"\"); ignored");
        return std::nullopt;
    }
    return value;
}

// Type 1 shares the default branch with unknown values, so the result is never null.
const wchar_t* commentsExtension(std::uint8_t type) {
    switch (type) {
    case 2: return L".xml";
    case 3: return L".csv";
    default: return L".html";
    }
}

} // namespace

ConfigResources readConfigResources(HMODULE module) {
    ConfigResources r;
    auto& p = r.problems;
    r.applicationName = textResource(module, 110, p);
    r.host = textResource(module, 109, p);
    r.path = textResource(module, 111, p);
    r.login = textResource(module, 112, p);
    r.proxyHost = textResource(module, 238, p);
    r.proxyLogin = textResource(module, 240, p);
    // The outer test is for the resource's presence. If decryption then fails, the field stays
    // unset and the reason is already in the problems list.
    if (auto hex = textResource(module, 113, p))
        r.password = decryptSecret(*hex, resourceName(113), p);
    if (auto hex = textResource(module, 154, p))
        r.adminPassword = decryptSecret(*hex, resourceName(154), p);
    if (auto hex = textResource(module, 241, p))
        r.proxyPassword = decryptSecret(*hex, resourceName(241), p);
    r.port = portResource(module, 108, p);
    r.proxyPort = portResource(module, 239, p);
    // Two unsigned bytes widened to 32 bits, so the index lies between 0 and 65535 and cannot be
    // negative.
    if (auto v = numberResource(module, 198, 2, p))
        r.protocol = static_cast<std::int32_t>(*v);
    if (auto v = numberResource(module, 246, 2, p)) // written as 32 bits, read as 16
        r.language = static_cast<std::int32_t>(*v);
    if (auto v = numberResource(module, 290, 1, p))
        r.commentsType = static_cast<std::uint8_t>(*v);

    // Pairs a resource number with the member it fills, so that one loop serves all the 32-bit
    // values. A new value of this kind needs a row here and a line in applyConfigResources.
    struct Flag {
        int id;
        std::optional<std::int32_t> ConfigResources::*field;
        bool carried; // the program always holds it: missing means a damaged file
    };
    static const Flag flags[] = {
        {236, &ConfigResources::shellMenu, false},    {226, &ConfigResources::verify, true},
        {227, &ConfigResources::hideServer, true},    {294, &ConfigResources::basket, true},
        {219, &ConfigResources::compress, false},     {220, &ConfigResources::compressLevel, false},
        {233, &ConfigResources::allInOne, false},     {245, &ConfigResources::charset, false},
        {288, &ConfigResources::commentsForAll, false},
        {289, &ConfigResources::commentsInArchive, false},
        {291, &ConfigResources::collectComments, false},
        {305, &ConfigResources::proxyAuto, true},     {304, &ConfigResources::proxyNone, false},
        {237, &ConfigResources::proxyManual, false},  {307, &ConfigResources::resume, true},
        {308, &ConfigResources::dataAuto, true},      {309, &ConfigResources::dataActive, false},
        {310, &ConfigResources::dataPassive, false},
    };
    for (const Flag& f : flags) {
        // numberResource gives nothing both for an absent and for a cut resource, and has already
        // reported the cut one. The second lookup tells them apart, so a damaged resource is not
        // also reported as missing.
        if (auto v = numberResource(module, f.id, 4, p))
            r.*(f.field) = static_cast<std::int32_t>(*v);
        else if (f.carried && !FindResourceW(module, MAKEINTRESOURCEW(f.id), L"BIN"))
            p.push_back(resourceName(f.id) + L" is missing from the program file");
    }

    // The mail part must match its size exactly, because it is later copied over the block as raw
    // bytes; a shorter or longer one would not line up with the fields.
    if (auto mail = rawResource(module, 306)) {
        if (mail->size() != mailPartSize) {
            p.push_back(resourceName(306) + L" has " + std::to_wstring(mail->size()) +
                        L" bytes, not " + std::to_wstring(mailPartSize) + L"; ignored");
        } else {
            // The SMTP password inside the part is still encrypted. Laying the bytes at their
            // place in an otherwise zero block lets the field be reached by name, decrypted in
            // place, and the part cut out again with its layout unchanged.
            SettingsBlock scratch{};
            std::memcpy(reinterpret_cast<std::uint8_t*>(&scratch) + mailPartOffset, mail->data(),
                        mailPartSize);
            // The field comes straight from the resource and is about to be read as a
            // zero-terminated string, so it needs its zero first.
            terminate(scratch.smtpPassword);
            auto secret = decryptSecret(scratch.smtpPassword, L"the SMTP password of " +
                                        resourceName(306), p);
            // A password that cannot be decrypted becomes empty while the rest of the mail part
            // stays in use. In both cases the encrypted text is cleared from the field.
            setText(scratch.smtpPassword, secret.value_or(L""));
            const auto* start = reinterpret_cast<const std::uint8_t*>(&scratch) + mailPartOffset;
            r.mailPart.emplace(start, start + mailPartSize);
        }
    }
    // The encrypted form of a longer SMTP password does not fit the field in 306: the
    // installer writes it as a resource of its own, which wins over that field.
    if (auto hex = textResource(module, 320, p)) {
        // The field has 80 units, so 79 characters fit. A longer password is refused here, because
        // setText would otherwise cut it silently into a different one. A failed decryption leaves
        // the mail part's own password in force.
        auto secret = decryptSecret(*hex, resourceName(320), p);
        if (secret && secret->size() >= std::size(SettingsBlock{}.smtpPassword))
            p.push_back(resourceName(320) + L" holds an SMTP password longer than " +
                        std::to_wstring(std::size(SettingsBlock{}.smtpPassword) - 1) +
                        L" characters; ignored");
        else if (secret)
            r.smtpPassword = std::move(secret);
    }
    return r;
}

// The result names the registry key and is also the fallback for the application name.
// "C:\Tools\Send.exe" gives "Send", and a name without ".exe" is kept whole.
std::wstring programBaseName(const std::wstring& programPath) {
    const std::size_t slash = programPath.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? programPath : programPath.substr(slash + 1);
    const std::size_t exe = name.find(L".exe");
    if (exe != std::wstring::npos)
        name.resize(exe);
    return name;
}

// The program's file name and the version text are both part of the key. A renamed copy, or a
// change of the version text, therefore looks under another key and does not find the settings
// saved before.
std::wstring settingsKeyPath(const std::wstring& baseName) {
    return L"SOFTWARE\\Quillmoth\\Sendalo\\" + baseName + L"\\Version_" + settingsVersionText;
}

SettingsBlock defaultSettings(const std::wstring& programPath) {
    // Everything starts at zero, so only the defaults that differ from zero or empty are set
    // below.
    SettingsBlock b{};
    b.showTrayIcon = 1;
    b.shellContextMenu = 1;
    b.alwaysOnTop = 1;
    b.showBasket = 1;
    b.successMessage = 1;
    b.dataModeAuto = 1;
    b.proxyAuto = 1;
    std::wstring log = programPath;
    const std::size_t slash = log.find_last_of(L"\\/");
    const std::size_t dot = log.find_last_of(L'.');
    // The dot counts only when it follows the last slash. In "C:\my.dir\send" the dot belongs to
    // the folder and must not cut the path, so the log becomes "C:\my.dir\send.log".
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
        log.resize(dot);
    setText(b.logFilePath, log + L".log");
    setText(b.logLimitKb, L"1000");
    b.commentsFileType = 1;
    setText(b.commentsFileExtension, commentsExtension(1));
    setText(b.smtpPort, L"25");
    return b;
}

// An unset resource leaves its field as it was, so this must run on a block that already holds
// defaults. Numbers are copied unchecked; sanitizeSettings has to follow.
void applyConfigResources(SettingsBlock& b, const ConfigResources& r) {
    if (r.shellMenu) b.shellContextMenu = *r.shellMenu;
    if (r.basket) b.showBasket = *r.basket;
    if (r.language) b.languageIndex = *r.language;
    if (r.adminPassword) setText(b.adminPassword, *r.adminPassword);
    if (r.host) setText(b.host, *r.host);
    if (r.protocol) b.protocolIndex = *r.protocol;
    // The port was parsed to a number and is written back as plain decimal text, so "0021" in the
    // resource becomes "21".
    if (r.port) setText(b.port, std::to_wstring(*r.port));
    if (r.path) setText(b.destinationPath, *r.path);
    if (r.login) setText(b.login, *r.login);
    if (r.password) setText(b.password, *r.password);
    if (r.charset) b.charsetIndex = *r.charset;
    if (r.dataAuto) b.dataModeAuto = *r.dataAuto;
    if (r.dataActive) b.dataModeActive = *r.dataActive;
    if (r.dataPassive) b.dataModePassive = *r.dataPassive;
    if (r.proxyAuto) b.proxyAuto = *r.proxyAuto;
    if (r.proxyNone) b.proxyNone = *r.proxyNone;
    if (r.proxyManual) b.proxyManual = *r.proxyManual;
    if (r.proxyHost) setText(b.proxyHost, *r.proxyHost);
    if (r.proxyPort) setText(b.proxyPort, std::to_wstring(*r.proxyPort));
    if (r.proxyLogin) setText(b.proxyLogin, *r.proxyLogin);
    if (r.proxyPassword) setText(b.proxyPassword, *r.proxyPassword);
    if (r.verify) b.verifyDelivery = *r.verify;
    if (r.resume) b.resumeUpload = *r.resume;
    if (r.compress) b.sendCompressed = *r.compress;
    if (r.compressLevel) b.compressionLevelIndex = *r.compressLevel;
    if (r.allInOne) b.allInOneArchive = *r.allInOne;
    if (r.collectComments) b.collectComments = *r.collectComments;
    if (r.commentsForAll) b.oneCommentsFile = *r.commentsForAll;
    if (r.commentsInArchive) b.commentsInArchive = *r.commentsInArchive;
    if (r.commentsType) b.commentsFileType = *r.commentsType;
    // Replaces everything from sendMail up to basketRect at once, including fields that are empty
    // in the resource. The separate SMTP password must therefore come after this copy, or it would
    // be overwritten.
    if (r.mailPart)
        std::memcpy(reinterpret_cast<std::uint8_t*>(&b) + mailPartOffset, r.mailPart->data(),
                    mailPartSize);
    if (r.smtpPassword) setText(b.smtpPassword, *r.smtpPassword);
    if (r.hideServer) b.hideServerName = *r.hideServer;
    terminate(b.smtpPort);
    // The mail part may have replaced the default port with an empty text; this puts it back.
    if (b.smtpPort[0] == L'\0')
        setText(b.smtpPort, L"25");
}

void sanitizeSettings(SettingsBlock& b) {
    // A stored block is copied in as raw bytes, so no text can be assumed to end inside its field.
    // A new text field in the block needs its line in this list.
    terminate(b.adminPassword);
    terminate(b.host);
    terminate(b.port);
    terminate(b.destinationPath);
    terminate(b.login);
    terminate(b.password);
    terminate(b.proxyHost);
    terminate(b.proxyPort);
    terminate(b.proxyLogin);
    terminate(b.proxyPassword);
    terminate(b.secondLogin);
    terminate(b.secondPassword);
    terminate(b.logFilePath);
    terminate(b.logLimitKb);
    terminate(b.mailTo);
    terminate(b.mailFrom);
    terminate(b.mailSubject);
    terminate(b.mailMessage);
    terminate(b.smtpServer);
    terminate(b.smtpPort);
    terminate(b.smtpLogin);
    terminate(b.smtpPassword);
    // An index outside its table would pick a language, code page or level that does
    // not exist: the default stands in.
    if (b.languageIndex < 0 || b.languageIndex > 3) b.languageIndex = 0;
    if (b.charsetIndex < 0 || b.charsetIndex > 5) b.charsetIndex = 0;
    if (b.logLevelIndex < 0 || b.logLevelIndex > 2) b.logLevelIndex = 0;
    if (b.compressionLevelIndex < 0 || b.compressionLevelIndex > 3) b.compressionLevelIndex = 0;
    // The field is unsigned, so only the upper bound needs a test.
    if (b.preferencesTab > 9) b.preferencesTab = 0;
    if (b.commentsFileType < 1 || b.commentsFileType > 3) b.commentsFileType = 1;
    // Set last, from the corrected type, so that the two cannot disagree; the extension found in
    // the block is discarded.
    setText(b.commentsFileExtension, commentsExtension(b.commentsFileType));
}

// Returns the four header bytes followed by the protected data. An empty vector signals failure
// and cannot be mistaken for a result, since a successful one holds at least the header.
std::vector<std::uint8_t> wrapSettings(const SettingsBlock& block) {
    DATA_BLOB in{static_cast<DWORD>(sizeof block),
                 reinterpret_cast<BYTE*>(const_cast<SettingsBlock*>(&block))};
    DATA_BLOB out{};
    // Without the local-machine flag the data is bound to the current user's credentials.
    // Forbidding the interface makes the call fail instead of opening a prompt.
    if (!CryptProtectData(&in, L"Settings", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        return {};
    std::vector<std::uint8_t> value(std::begin(wrapMagic), std::end(wrapMagic));
    value.insert(value.end(), out.pbData, out.pbData + out.cbData);
    // The API allocates the output buffer and leaves it to the caller to release with LocalFree.
    LocalFree(out.pbData);
    return value;
}

std::optional<SettingsBlock> unwrapSettings(const std::vector<std::uint8_t>& value,
                                            std::wstring& problem) {
    SettingsBlock block{};
    const bool wrapped = value.size() >= sizeof wrapMagic &&
                         std::equal(std::begin(wrapMagic), std::end(wrapMagic), value.begin());
    if (!wrapped) {
        if (value.size() > sizeof block) {
            problem = L"the registry value \"Settings\" has " + std::to_wstring(value.size()) +
                      L" bytes, more than " + std::to_wstring(sizeof block) + L"; refused";
            return std::nullopt;
        }
        // The block was zeroed above, so a short value leaves the remaining fields at zero, not at
        // their defaults: 100 bytes fill the first 100 and the other 6580 stay zero.
        std::memcpy(&block, value.data(), value.size());
        return block;
    }
    DATA_BLOB in{static_cast<DWORD>(value.size() - sizeof wrapMagic),
                 const_cast<BYTE*>(value.data() + sizeof wrapMagic)};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        problem = L"the registry value \"Settings\" cannot be decrypted for this user; refused";
        return std::nullopt;
    }
    const DWORD size = out.cbData;
    // Unlike a bare block, a wrapped one must have exactly the record's size; nothing is copied
    // otherwise.
    if (size == sizeof block)
        std::memcpy(&block, out.pbData, size);
    // The decrypted bytes contain passwords, so they are wiped before the buffer is freed. This
    // comes before the size is judged, so that the refusing path releases the buffer too.
    SecureZeroMemory(out.pbData, size);
    LocalFree(out.pbData);
    if (size != sizeof block) {
        problem = L"the registry value \"Settings\" holds a block of " + std::to_wstring(size) +
                  L" bytes, not " + std::to_wstring(sizeof block) + L"; refused";
        return std::nullopt;
    }
    return block;
}

LoadedSettings loadSettings(HMODULE module, const std::wstring& programPath) {
    LoadedSettings loaded{};
    ConfigResources resources = readConfigResources(module);
    loaded.problems = resources.problems;
    const std::wstring baseName = programBaseName(programPath);
    // An absent and an empty name resource are treated alike: both fall back to the program's base
    // name.
    loaded.applicationName = resources.applicationName.value_or(L"");
    if (loaded.applicationName.empty())
        loaded.applicationName = baseName;

    std::optional<SettingsBlock> stored;
    const std::wstring key = settingsKeyPath(baseName);
    DWORD size = 0;
    // The first call passes no buffer and only asks for the size. The type filter makes a value
    // that is not binary fail, which the check further down then reports.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Settings", RRF_RT_REG_BINARY,
                                  nullptr, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        std::vector<std::uint8_t> value(size);
        status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Settings", RRF_RT_REG_BINARY,
                              nullptr, value.data(), &size);
        // The second call sets size to the bytes it really delivered, which may be fewer if the
        // value changed in between.
        value.resize(size);
        if (status == ERROR_SUCCESS) {
            std::wstring problem;
            stored = unwrapSettings(value, problem);
            if (!stored)
                loaded.problems.push_back(problem);
        }
    }
    // A missing key or value is the normal first start and stays silent. A value that was read but
    // refused by unwrapSettings leaves the status at success, so it is reported once only, with
    // that function's own text.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        loaded.problems.push_back(L"the registry value \"Settings\" cannot be read (error " +
                                  std::to_wstring(status) + L"); refused");

    if (stored) {
        // A usable stored block is taken as a whole. The resources are not merged into it, so
        // changed resources have no effect on a user with saved settings, apart from the flag
        // below.
        loaded.block = *stored;
        loaded.fromRegistry = true;
    } else {
        loaded.block = defaultSettings(programPath);
        applyConfigResources(loaded.block, resources);
    }
    // Applied after both branches so that a saved block cannot override the program's own flag.
    // When the resource is absent, the block's value stands.
    if (resources.hideServer)
        loaded.block.hideServerName = *resources.hideServer;
    // Must come last, since neither the stored bytes nor the resource numbers have been checked
    // before this point.
    sanitizeSettings(loaded.block);
    return loaded;
}

// The base name must be the one programBaseName gives for this program, or the next load looks
// under a different key. The block is stored as passed in; its texts and indexes are checked on
// loading.
bool saveSettings(const SettingsBlock& block, const std::wstring& baseName,
                  std::wstring& problem) {
    const std::vector<std::uint8_t> value = wrapSettings(block);
    if (value.empty()) {
        problem = L"the settings cannot be protected for this user (error " +
                  std::to_wstring(GetLastError()) + L")";
        return false;
    }
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, so a first save needs no separate step.
    // Only the right to set values is requested.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, settingsKeyPath(baseName).c_str(), 0,
                                     nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key, L"Settings", 0, REG_BINARY, value.data(),
                                static_cast<DWORD>(value.size()));
        RegCloseKey(key);
    }
    // Covers both calls: when the key cannot be opened, the write is skipped and the status still
    // holds the first error.
    if (status != ERROR_SUCCESS) {
        problem = L"the registry value \"Settings\" cannot be written (error " +
                  std::to_wstring(status) + L")";
        return false;
    }
    return true;
}
