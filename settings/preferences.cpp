/*
 * Keeps settings as a dictionary of text, fills it from a per-user domain file and writes it back.
 * The base constructor puts in the shared defaults; a subclass then adds its own keys, sets the
 * application ID and loads, in that order, because loading covers just the keys already present.
 * The typed accessors convert between the text and ints, flags or plain passwords, and change
 * memory alone until savePreferences. A second dictionary, domain_, mirrors the file, so keys
 * unknown to this object survive a save. settingsProblem checks a dictionary separately; loading
 * and saving do not call it.
 */
#include "preferences.h"

#include "password_crypto.h"
#include "preference_keys.h"
#include "settings_secrets.h"
#include "user_folders.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace prefkey;

namespace {

// atoi without its undefined overflow: leading blanks, a sign, digits; anything else 0.
int textToInt(const std::string& text)
{
    // strtol stops at the limits of long, which on 64-bit Linux is wider than int, so the result
    // is clamped once more: "99999999999" gives 2147483647, where a bare cast would give an
    // unrelated number.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The domain's file, or nothing for an ID that cannot be a file name.
std::optional<std::filesystem::path> domainFile(const std::string& appID)
{
    // A slash would lead out of the folder or into a subfolder, and a zero byte would cut the name
    // short in system calls. The length 2 is passed because the literal would otherwise end at its
    // own zero byte.
    if (appID.empty() || appID == "." || appID == ".." ||
        appID.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return std::nullopt;
    // The suffix is joined to the text first: replace_extension would take ".Sendalo" in
    // "org.sendalo.Sendalo" for an extension and drop it.
    return preferencesFolder() / (appID + ".plist");
}

// One row of the check in settingsProblem. Both limits are inclusive, and emptyAllowed lets an
// unset value pass before it is parsed.
struct NumberRange {
    const char* key;
    std::uint64_t minimum, maximum;
    bool emptyAllowed;
    const char* what; // what the value is, for the message
};

// A value as a message quotes it: short, and without control characters.
std::string shown(const std::string& text)
{
    std::string out;
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative, count as
    // below 0x20 and turn into question marks. Of a 45-byte value, 40 bytes and three dots remain.
    for (char c : text.substr(0, 40))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return text.size() > 40 ? out + "..." : out;
}

// A numeric key without a row here goes unchecked, so a new one needs its own. Flags have no rows.
// The order of the rows decides which of several bad values is reported.
const NumberRange kNumberRanges[] = {
    {kPort, 1, 65535, false, "a port"},
    {kProxyServerPort, 1, 65535, true, "a port"},
    {kMailServerPort, 1, 65535, true, "a port"},
    {kServerCharset, 0, 5, false, "a character set"},
    {kTransferDataMode, 0, 2, false, "a data mode"},
    {kProxyMode, 0, 2, false, "a proxy mode"},
    {kCompressionLevel, 0, 3, false, "a compression level"},
    {kCompressionType, 0, 1, false, "an archive format"},
    {kCommentFileType, 0, 2, false, "a comments-file format"},
    {kLogLevel, 0, 2, false, "a log level"},
    {kLogLimit, 1, 1000000, false, "a log size in kilobytes"},
    {kOsType, 0, 2, false, "a platform"},
    {kInterfaceLanguage, 0, 3, false, "a language"},
};

} // namespace

std::string settingsProblem(const SettingsDictionary& items)
{
    for (const NumberRange& range : kNumberRanges) {
        const auto it = items.find(range.key);
        if (it == items.end())
            continue;
        const std::string& text = it->second;
        if (text.empty() && range.emptyAllowed)
            continue;
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        // from_chars accepts no blank or sign for an unsigned type and stops at the first other
        // character, hence the comparison with end. "12x" stops early, " 21" fails at once
        // although textToInt would read 21, and "70000" parses but exceeds a port's maximum.
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || error != std::errc() || stop != end || value < range.minimum ||
            value > range.maximum)
            return "the setting \"" + std::string(range.key) + "\" is \"" + shown(text) + "\"; " +
                   range.what + " is a whole number from " + std::to_string(range.minimum) +
                   " to " + std::to_string(range.maximum);
    }
    return {};
}

// This list also decides which keys are loaded and saved. Defaults are in stored form, so numbers
// and flags are text, and passwords are empty because any other text would be taken as encrypted.
XPreferences::XPreferences()
    : preferencesKeys{
          {kHost, ""},
          {kProtocol, "FTP"},
          {kPort, "21"},
          {kUserName, ""},
          {kUserPassword, ""},
          {kServerCharset, "0"},
          {kDestinationPath, ""},
          {kAdminPassword, ""},
          {kHideServerDetails, "0"},
          {kVerifyDelivery, "1"},
          {kReloadingFiles, "0"},
          {kTransferDataMode, "0"},
          {kProxyMode, "0"},
          {kProxyServerName, ""},
          {kProxyServerPort, ""},
          {kProxyLogin, ""},
          {kProxyPassword, ""},
          {kAutoProxyLogin, ""},
          {kAutoProxyPassword, ""},
          {kCompression, "0"},
          {kCompressionLevel, "0"},
          {kCompressionType, "0"},
          {kCompressAll, "0"},
          {kCopyInstructions, "0"},
          {kCommentFileType, "2"},
          {kCommentFileForAll, "0"},
          {kCommentFileInArchive, "0"},
          {kSendEmailNotification, "0"},
          {kMessageSubject, ""},
          {kMessageFrom, ""},
          {kMessageBody, ""},
          {kMessageDestinationAddresses, ""},
          {kMailServerName, ""},
          {kMailServerPort, "25"},
          {kMailServerUser, ""},
          {kMailServerLogin, ""},
          {kUseMetallicStyle, "1"},
          {kPreserveResourceForks, "1"},
      }
{
}

// Each subclass has to override this with its own type; inherited as it is, it would return a
// plain XPreferences, without the subclass's overrides.
std::unique_ptr<XPreferences> XPreferences::clone() const
{
    return std::make_unique<XPreferences>(*this);
}

// Loads nothing: the values in memory stay and the next save puts them into the new domain. The
// cached domain is found stale later, when domainID_ is compared with appID.
void XPreferences::setApplicationID(const std::string& applicationID)
{
    appID = applicationID;
}

// Replaces the cached domain, including values from saveItem that were not yet written. A file
// that is missing or cannot be read counts as an empty domain.
void XPreferences::readDomain()
{
    const auto file = domainFile(appID);
    domain_ = file ? readSettingsFile(*file).value_or(SettingsDictionary{}) : SettingsDictionary{};
    domainID_ = appID;
    // Needed beside domainID_: an empty appID equals the initial empty domainID_, so the IDs alone
    // cannot show whether a read took place.
    domainRead_ = true;
}

void XPreferences::loadItem(const std::string& key)
{
    if (!domainRead_ || domainID_ != appID)
        readDomain();
    // A key the domain lacks keeps its present value, which after construction is the default.
    if (const auto stored = domain_.find(key); stored != domain_.end())
        preferencesKeys[key] = stored->second;
}

// Changes the cached domain alone. The read comes first so that the value is not mixed into the
// entries of another application ID.
void XPreferences::saveItem(const std::string& value, const std::string& key)
{
    if (!domainRead_ || domainID_ != appID)
        readDomain();
    domain_[key] = value;
}

void XPreferences::loadPreferences()
{
    if (!domainFile(appID))
        return;
    readDomain(); // what is stored now, not what an earlier load saw
    // The key is already in the dictionary, so the assignment in loadItem overwrites and inserts
    // nothing while this loop runs over it.
    for (const auto& [key, value] : preferencesKeys)
        loadItem(key);
}

bool XPreferences::savePreferences()
{
    const auto file = domainFile(appID);
    if (!file)
        return false;
    readDomain(); // keep what others stored in the domain since
    // For keys held here this object's value wins, even over one stored by another program since
    // the load. A key removed from the dictionary is not deleted from the file: it keeps its
    // stored value.
    for (const auto& [key, value] : preferencesKeys)
        saveItem(value, key);
    return writeSettingsFile(*file, domain_);
}

// Overwrites values already present, so calling it after a load would undo what was loaded for
// these keys.
void XPreferences::addDefaults(const SettingsDictionary& defaults)
{
    for (const auto& [key, value] : defaults)
        preferencesKeys[key] = value;
}

// Uses find, since operator[] is not const and would add the missing key, which the next save
// would then store.
std::string XPreferences::textItem(const char* key) const
{
    const auto it = preferencesKeys.find(key);
    return it == preferencesKeys.end() ? std::string() : it->second;
}

int XPreferences::intItem(const char* key) const
{
    return textToInt(textItem(key));
}

// Works on the integer, not on words: "-1" becomes 255 and is true, while "true" has no digits,
// reads as 0 and is false.
bool XPreferences::flagItem(const char* key) const
{
    // Stored flags are one byte wide: "256" is false.
    return static_cast<unsigned char>(intItem(key)) != 0;
}

// Empty text means no password and is returned without calling Decrypt. setSecretItem keeps the
// same rule and uses the same key; the two have to change together.
std::string XPreferences::secretItem(const char* key) const
{
    const std::string stored = textItem(key);
    return stored.empty() ? std::string() : Decrypt(stored, prefEncrKey);
}

void XPreferences::setTextItem(const char* key, const std::string& value)
{
    preferencesKeys[key] = value;
}

// Makes no range check: setServerCharSet(9) stores "9", which settingsProblem would then report.
void XPreferences::setIntItem(const char* key, int value)
{
    preferencesKeys[key] = std::to_string(value);
}

void XPreferences::setFlagItem(const char* key, bool value)
{
    preferencesKeys[key] = std::string(1, value ? '1' : '0');
}

void XPreferences::setSecretItem(const char* key, const std::string& password)
{
    preferencesKeys[key] = password.empty() ? std::string() : Encrypt(password, prefEncrKey);
}

// Each use defines a getter and a setter outside the class, so both must be declared in the header
// with the same types or the file does not compile.
#define TEXT_ITEM(Class, getter, setter, key)                                                     \
    std::string Class::getter() const { return textItem(key); }                                   \
    void Class::setter(const std::string& value) { setTextItem(key, value); }
#define SECRET_ITEM(Class, getter, setter, key)                                                   \
    std::string Class::getter() const { return secretItem(key); }                                 \
    void Class::setter(const std::string& password) { setSecretItem(key, password); }
#define INT_ITEM(Class, getter, setter, key)                                                      \
    int Class::getter() const { return intItem(key); }                                            \
    void Class::setter(int value) { setIntItem(key, value); }
#define FLAG_ITEM(Class, getter, setter, key)                                                     \
    bool Class::getter() const { return flagItem(key); }                                          \
    void Class::setter(bool value) { setFlagItem(key, value); }

// Ports go through TEXT_ITEM although they are numbers: an unset proxy or mail port stays ""
// instead of becoming 0.
TEXT_ITEM(XPreferences, getHostName, setHostName, kHost)
TEXT_ITEM(XPreferences, getProtocol, setProtocol, kProtocol)
TEXT_ITEM(XPreferences, getPort, setPort, kPort)
TEXT_ITEM(XPreferences, getUser, setUser, kUserName)
SECRET_ITEM(XPreferences, getUserPassword, setUserPassword, kUserPassword)
INT_ITEM(XPreferences, getServerCharSet, setServerCharSet, kServerCharset)
TEXT_ITEM(XPreferences, getPath, setPath, kDestinationPath)
SECRET_ITEM(XPreferences, getAdminPassword, setAdminPassword, kAdminPassword)
FLAG_ITEM(XPreferences, getHideServerDetails, setHideServerDetails, kHideServerDetails)
FLAG_ITEM(XPreferences, getFileDelivery, setFileDelivery, kVerifyDelivery)
FLAG_ITEM(XPreferences, getReloading, setReloading, kReloadingFiles)
INT_ITEM(XPreferences, getTransferDataMode, setTransferDataMode, kTransferDataMode)
INT_ITEM(XPreferences, getProxyMode, setProxyMode, kProxyMode)
TEXT_ITEM(XPreferences, getProxyServerName, setProxyServerName, kProxyServerName)
TEXT_ITEM(XPreferences, getProxyServerPort, setProxyServerPort, kProxyServerPort)
TEXT_ITEM(XPreferences, getProxyUserName, setProxyUserName, kProxyLogin)
SECRET_ITEM(XPreferences, getProxyPassword, setProxyPassword, kProxyPassword)
TEXT_ITEM(XPreferences, getAutoProxyUserName, setAutoProxyUserName, kAutoProxyLogin)
SECRET_ITEM(XPreferences, getAutoProxyPassword, setAutoProxyPassword, kAutoProxyPassword)
FLAG_ITEM(XPreferences, getCompressBeforeSending, setCompressBeforeSending, kCompression)
INT_ITEM(XPreferences, getCompressionLevel, setCompressionLevel, kCompressionLevel)
INT_ITEM(XPreferences, getCompressionType, setCompressionType, kCompressionType)
FLAG_ITEM(XPreferences, getCompressAll, setCompressAll, kCompressAll)
FLAG_ITEM(XPreferences, getCopyInstructions, setCopyInstructions, kCopyInstructions)
INT_ITEM(XPreferences, getCommentFileType, setCommentFileType, kCommentFileType)
FLAG_ITEM(XPreferences, getCommentForAll, setCommentForAll, kCommentFileForAll)
FLAG_ITEM(XPreferences, getCommentInArchive, setCommentInArchive, kCommentFileInArchive)
FLAG_ITEM(XPreferences, getSendEMailNotification, setSendEMailNotification,
          kSendEmailNotification)
TEXT_ITEM(XPreferences, messageSubject, setMessageSubject, kMessageSubject)
TEXT_ITEM(XPreferences, messageFrom, setMessageFrom, kMessageFrom)
TEXT_ITEM(XPreferences, messageBody, setMessageBody, kMessageBody)
TEXT_ITEM(XPreferences, messageDestinationAddresses, setMessageDestinationAddresses,
          kMessageDestinationAddresses)
TEXT_ITEM(XPreferences, mailServerName, setMailServerName, kMailServerName)
TEXT_ITEM(XPreferences, mailServerPort, setMailServerPort, kMailServerPort)
TEXT_ITEM(XPreferences, mailServerUser, setMailServerUser, kMailServerUser)
SECRET_ITEM(XPreferences, mailServerLogin, setMailServerLogin, kMailServerLogin)
FLAG_ITEM(XPreferences, getUseMetallicStyle, setUseMetallicStyle, kUseMetallicStyle)
FLAG_ITEM(XPreferences, getPreserveResourceForks, setPreserveResourceForks,
          kPreserveResourceForks)

SendaloPreferences::SendaloPreferences(const std::string& applicationID)
{
    // With "2" stored as the log level, the key enters here as "0" and the load below raises it to
    // "2". Added after the load, it would stay "0".
    addDefaults({
        {kLogLevel, "0"},
        {kLogLimit, "50"},
        {kShowCompletion, "0"},
        {kShowDragWindow, "1"},
    });
    setApplicationID(applicationID);
    loadPreferences();
}

std::unique_ptr<XPreferences> SendaloPreferences::clone() const
{
    return std::make_unique<SendaloPreferences>(*this);
}

INT_ITEM(SendaloPreferences, getLogLevel, setLogLevel, kLogLevel)
TEXT_ITEM(SendaloPreferences, getLogLimit, setLogLimit, kLogLimit)
FLAG_ITEM(SendaloPreferences, getShowCompletionOff, setShowCompletionOff, kShowCompletion)
FLAG_ITEM(SendaloPreferences, getShowDragWindow, setShowDragWindow, kShowDragWindow)

XCreatorPreferences::XCreatorPreferences(const std::string& applicationID)
{
    addDefaults({
        {kSubhost, ""},
        {kServerName, ""},
        {kShowCreateWindowOnStartup, "1"},
        {kUserSpecifyDestinationPath, "1"},
        {kOsType, "0"},
        {kApplicationName, "Sendalo"},
        {kInterfaceLanguage, "0"},
        {kIconFilePath, ""},
    });
    setApplicationID(applicationID);
    // Runs during construction, when virtual calls reach no further than this class: a loadItem
    // override in a class derived from it would not be used here.
    loadPreferences();
}

std::unique_ptr<XPreferences> XCreatorPreferences::clone() const
{
    return std::make_unique<XCreatorPreferences>(*this);
}

TEXT_ITEM(XCreatorPreferences, getSubHostName, setSubHostName, kSubhost)
TEXT_ITEM(XCreatorPreferences, getServerName, setServerName, kServerName)
FLAG_ITEM(XCreatorPreferences, isShowOnStartup, setIsShowOnStartup, kShowCreateWindowOnStartup)
FLAG_ITEM(XCreatorPreferences, getUserSpecifyDestinationPath, setUserSpecifyDestinationPath,
          kUserSpecifyDestinationPath)
INT_ITEM(XCreatorPreferences, getPlatform, setPlatform, kOsType)
TEXT_ITEM(XCreatorPreferences, getAppName, setAppName, kApplicationName)
INT_ITEM(XCreatorPreferences, getLanguage, setLanguage, kInterfaceLanguage)
TEXT_ITEM(XCreatorPreferences, getIconFilePath, setIconFilePath, kIconFilePath)
