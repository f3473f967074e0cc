// The settings record (Linux): defaults, how values read, and the preference domain file.
#include "password_crypto.h"
#include "preferences.h"
#include "settings_secrets.h"
#include "settings_test_support.h"
#include "user_folders.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

namespace {

// Each test gets its own preferences folder.
class SettingsPreferences : public ::testing::Test {
protected:
    // Must stay declared before config_, whose initializer reads folder_.path(); members are
    // initialized in the order of declaration.
    TempFolder folder_;
    // preferencesFolder() follows this variable, which keeps the tests away from the settings of
    // the user who runs them.
    ScopedEnv config_{"XDG_CONFIG_HOME", folder_.path().string()};
    const std::string appID_ = "org.sendalo.Test";

    // The application ID is the file's name, directly in the preferences folder.
    std::filesystem::path domainFile() const { return folder_.path() / (appID_ + ".plist"); }
};

// The keys are written out here and not taken from preference_keys.h, so that a key changed there
// fails the test: files already written use these names. All values are text, numbers and flags
// included.
const SettingsDictionary kSharedDefaults = {
    {"Host", ""},
    {"Protocol", "FTP"},
    {"Port", "21"},
    {"User Name", ""},
    {"User Password", ""},
    {"Server Charset", "0"},
    {"Destination Path", ""},
    {"Admin Password", ""},
    {"Hide Server Details", "0"},
    {"Verify Delivery", "1"},
    {"Reloading Files", "0"},
    {"Transfer Data Mode", "0"},
    {"Proxy Mode", "0"},
    {"Proxy Server Name", ""},
    {"Proxy Server Port", ""},
    {"Proxy Login", ""},
    {"Proxy Password", ""},
    {"Auto Proxy Login", ""},
    {"Auto Proxy Password", ""},
    {"Compression", "0"},
    {"Compression Level", "0"},
    {"Compression Type", "0"},
    {"Compress All", "0"},
    {"Copy Instructions", "0"},
    {"Comment File Type", "2"},
    {"Comment File For All", "0"},
    {"Comment File In Archive", "0"},
    {"Send e-mail Notification", "0"},
    {"Message Subject", ""},
    {"Message From", ""},
    {"Message Body", ""},
    {"Message Destination Addresses", ""},
    {"Mail Server Name", ""},
    {"Mail Server Port", "25"},
    {"Mail Server User", ""},
    {"Mail Server Login", ""},
    {"Use metallic style", "1"},
    {"Preserve Resource Forks", "1"},
};

// insert leaves a key that is already present alone, so an entry in own would win over a shared
// default.
SettingsDictionary withShared(SettingsDictionary own)
{
    own.insert(kSharedDefaults.begin(), kSharedDefaults.end());
    return own;
}

TEST_F(SettingsPreferences, Defaults)
{
    XPreferences shared;
    EXPECT_EQ(shared.preferencesItems(), kSharedDefaults);
    // Guards the table above: an entry added to or lost from both sides would otherwise go
    // unnoticed.
    EXPECT_EQ(shared.preferencesItems().size(), 38u);
    // The base class has no domain of its own until setApplicationID is called.
    EXPECT_EQ(shared.applicationID(), "");
    EXPECT_EQ(shared.getProtocol(), "FTP");
    EXPECT_EQ(shared.getPort(), "21");
    EXPECT_TRUE(shared.getFileDelivery());
    EXPECT_FALSE(shared.getReloading());
    EXPECT_EQ(shared.getCommentFileType(), 2);
    EXPECT_EQ(shared.mailServerPort(), "25");
    EXPECT_TRUE(shared.getPreserveResourceForks());
    EXPECT_TRUE(shared.getUseMetallicStyle());
    EXPECT_EQ(shared.getUserPassword(), "");

    SendaloPreferences uploader(appID_); // nothing stored yet
    // This constructor also loads the domain. The folder is empty, so the defaults must come
    // through unchanged.
    EXPECT_EQ(uploader.preferencesItems(), withShared({{"Log Level", "0"},
                                                       {"Log Limit", "50"},
                                                       {"Show Completion", "0"},
                                                       {"Show Drag Window", "1"}}));
    EXPECT_EQ(uploader.applicationID(), appID_);

    XCreatorPreferences creator(appID_);
    EXPECT_EQ(creator.preferencesItems(),
              withShared({{"Subhost", ""},
                          {"ServerName", ""},
                          {"Show Create Window on Startup", "1"},
                          {"User Specify Destination Path", "1"},
                          {"OS Type", "0"},
                          {"Application Name", "Sendalo"},
                          {"Interface Language", "0"},
                          {"Icon File Path", ""}}));
    EXPECT_EQ(creator.getAppName(), "Sendalo");
    EXPECT_TRUE(creator.isShowOnStartup());

    // Without an argument each derived class falls back to its own default ID, not to the empty
    // one of the base class.
    EXPECT_EQ(SendaloPreferences().applicationID(), SendaloPreferences::kDefaultApplicationID);
    EXPECT_EQ(XCreatorPreferences().applicationID(), XCreatorPreferences::kDefaultApplicationID);
}

TEST_F(SettingsPreferences, HowStoredTextReads)
{
    // Numbers read leniently: leading blanks and a sign are accepted, reading stops at the first
    // other character ("12abc" is 12, "0x1" is 0), and a value too large is held at INT_MAX. A
    // flag follows the low eight bits of that number: 256 is 0x100 and reads false, while 257 and
    // -1 read true.
    const struct {
        const char* text;
        int number;
        bool flag;
    } cases[] = {
        {"1 ", 1, true},     {"01", 1, true},      {"", 0, false},          {"0", 0, false},
        {"abc", 0, false},   {"12abc", 12, true},  {" -7", -7, true},       {"+3", 3, true},
        {"2", 2, true},      {"256", 256, false},  {"257", 257, true},      {"-1", -1, true},
        {"0x1", 0, false},   {"1.9", 1, true},     {"99999999999", INT_MAX, true},
    };
    XPreferences prefs;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The same text goes under a flag key and a number key, so one row checks both readings.
        prefs.setPreferencesItems({{"Verify Delivery", c.text}, {"Comment File Type", c.text}});
        EXPECT_EQ(prefs.getFileDelivery(), c.flag);
        EXPECT_EQ(prefs.getCommentFileType(), c.number);
    }
}

// Each getter reads, and each setter writes, its own key in the stored form.
template <class P>
struct TextAccess {
    // The key as it stands in the file, which often differs from the accessor's name: "Reloading
    // Files" belongs to getReloading.
    const char* key;
    std::string (P::*get)() const;
    void (P::*set)(const std::string&);
};
template <class P>
struct IntAccess {
    const char* key;
    int (P::*get)() const;
    void (P::*set)(int);
};
template <class P>
struct FlagAccess {
    const char* key;
    bool (P::*get)() const;
    void (P::*set)(bool);
};

// Sets a value, looks at the stored text under the expected key, then reads it back through the
// getter. Looking in the dictionary matters: a getter and setter that share a wrong key would
// still agree with each other. With secret set, the stored text must be the encrypted form.
template <class P>
void checkText(P& prefs, const std::vector<TextAccess<P>>& table, bool secret)
{
    for (const auto& a : table) {
        SCOPED_TRACE(a.key);
        // The key's name is part of the value, so text that ended up under another key is
        // recognized. The "&" and the two-byte character show that the record keeps text
        // unescaped.
        const std::string value = std::string("value of ") + a.key + " & \xC3\xA9";
        (prefs.*a.set)(value);
        const std::string stored = prefs.preferencesItems().at(a.key);
        EXPECT_EQ(secret ? Decrypt(stored, prefEncrKey) : stored, value);
        EXPECT_EQ((prefs.*a.get)(), value);
        if (secret) {
            // Decrypt succeeded above; this makes sure that the record does not hold the plain
            // password.
            EXPECT_NE(stored, value);
            (prefs.*a.set)("");
            // An empty password is stored as empty text, not as an encrypted empty string, which
            // lets a reader see that none is set.
            EXPECT_EQ(prefs.preferencesItems().at(a.key), "");
            EXPECT_EQ((prefs.*a.get)(), "");
            // Sixteen digits are one 8-byte block, less than the 20-byte tag. The call also
            // replaces the whole dictionary, so the next row starts from a record that holds just
            // this key.
            prefs.setPreferencesItems({{a.key, "0123456789ABCDEF"}}); // does not decrypt
            EXPECT_EQ((prefs.*a.get)(), "");
        }
    }
}

// Checks that a number is stored as plain decimal text and comes back unchanged.
template <class P>
void checkInt(P& prefs, const std::vector<IntAccess<P>>& table)
{
    for (const auto& a : table) {
        SCOPED_TRACE(a.key);
        // 1234567 does not fit in 16 bits, so a narrowing on the way would show. The setters
        // accept values out of range as well; refusing them is the job of settingsProblem.
        for (int value : {-5, 0, 1234567}) {
            (prefs.*a.set)(value);
            EXPECT_EQ(prefs.preferencesItems().at(a.key), std::to_string(value));
            EXPECT_EQ((prefs.*a.get)(), value);
        }
    }
}

// Checks that a flag is stored as exactly "1" or "0", though the getter would accept other texts.
template <class P>
void checkFlag(P& prefs, const std::vector<FlagAccess<P>>& table)
{
    for (const auto& a : table) {
        SCOPED_TRACE(a.key);
        // Whatever the key held before, the second and third values each force a change, so a
        // setter that does nothing cannot pass.
        for (bool value : {true, false, true}) {
            (prefs.*a.set)(value);
            EXPECT_EQ(prefs.preferencesItems().at(a.key), value ? "1" : "0");
            EXPECT_EQ((prefs.*a.get)(), value);
        }
    }
}

TEST_F(SettingsPreferences, EveryAccessorHasItsKey)
{
    using X = XPreferences;
    XPreferences prefs;
    // Ports are text, not numbers, in the record: "Proxy Server Port" and "Mail Server Port" may
    // be empty, which an integer could not express.
    checkText<X>(prefs,
                 {{"Host", &X::getHostName, &X::setHostName},
                  {"Protocol", &X::getProtocol, &X::setProtocol},
                  {"Port", &X::getPort, &X::setPort},
                  {"User Name", &X::getUser, &X::setUser},
                  {"Destination Path", &X::getPath, &X::setPath},
                  {"Proxy Server Name", &X::getProxyServerName, &X::setProxyServerName},
                  {"Proxy Server Port", &X::getProxyServerPort, &X::setProxyServerPort},
                  {"Proxy Login", &X::getProxyUserName, &X::setProxyUserName},
                  {"Auto Proxy Login", &X::getAutoProxyUserName, &X::setAutoProxyUserName},
                  {"Message Subject", &X::messageSubject, &X::setMessageSubject},
                  {"Message From", &X::messageFrom, &X::setMessageFrom},
                  {"Message Body", &X::messageBody, &X::setMessageBody},
                  {"Message Destination Addresses", &X::messageDestinationAddresses,
                   &X::setMessageDestinationAddresses},
                  {"Mail Server Name", &X::mailServerName, &X::setMailServerName},
                  {"Mail Server Port", &X::mailServerPort, &X::setMailServerPort},
                  {"Mail Server User", &X::mailServerUser, &X::setMailServerUser}},
                 false);
    // The encrypted entries. "Mail Server Login" holds a password despite its name, while "Proxy
    // Login" and "Auto Proxy Login" above are user names kept in plain text.
    checkText<X>(prefs,
                 {{"User Password", &X::getUserPassword, &X::setUserPassword},
                  {"Admin Password", &X::getAdminPassword, &X::setAdminPassword},
                  {"Proxy Password", &X::getProxyPassword, &X::setProxyPassword},
                  {"Auto Proxy Password", &X::getAutoProxyPassword, &X::setAutoProxyPassword},
                  {"Mail Server Login", &X::mailServerLogin, &X::setMailServerLogin}},
                 true);
    // The password checks have left a single key in prefs, so these setters must also add a key
    // that is not there.
    checkInt<X>(prefs, {{"Server Charset", &X::getServerCharSet, &X::setServerCharSet},
                        {"Transfer Data Mode", &X::getTransferDataMode, &X::setTransferDataMode},
                        {"Proxy Mode", &X::getProxyMode, &X::setProxyMode},
                        {"Compression Level", &X::getCompressionLevel, &X::setCompressionLevel},
                        {"Compression Type", &X::getCompressionType, &X::setCompressionType},
                        {"Comment File Type", &X::getCommentFileType, &X::setCommentFileType}});
    checkFlag<X>(
        prefs,
        {{"Hide Server Details", &X::getHideServerDetails, &X::setHideServerDetails},
         {"Verify Delivery", &X::getFileDelivery, &X::setFileDelivery},
         {"Reloading Files", &X::getReloading, &X::setReloading},
         {"Compression", &X::getCompressBeforeSending, &X::setCompressBeforeSending},
         {"Compress All", &X::getCompressAll, &X::setCompressAll},
         {"Copy Instructions", &X::getCopyInstructions, &X::setCopyInstructions},
         {"Comment File For All", &X::getCommentForAll, &X::setCommentForAll},
         {"Comment File In Archive", &X::getCommentInArchive, &X::setCommentInArchive},
         {"Send e-mail Notification", &X::getSendEMailNotification, &X::setSendEMailNotification},
         {"Use metallic style", &X::getUseMetallicStyle, &X::setUseMetallicStyle},
         {"Preserve Resource Forks", &X::getPreserveResourceForks, &X::setPreserveResourceForks}});

    using S = SendaloPreferences;
    SendaloPreferences uploader(appID_);
    // "Log Limit" is kept and returned as text although settingsProblem treats it as a number;
    // "Log Level" is an integer throughout.
    checkText<S>(uploader, {{"Log Limit", &S::getLogLimit, &S::setLogLimit}}, false);
    checkInt<S>(uploader, {{"Log Level", &S::getLogLevel, &S::setLogLevel}});
    // The flag passes through as stored, without inversion: "Show Completion" = "1" makes
    // getShowCompletionOff return true.
    checkFlag<S>(uploader, {{"Show Completion", &S::getShowCompletionOff, &S::setShowCompletionOff},
                            {"Show Drag Window", &S::getShowDragWindow, &S::setShowDragWindow}});

    using C = XCreatorPreferences;
    XCreatorPreferences creator(appID_);
    checkText<C>(creator,
                 {{"Subhost", &C::getSubHostName, &C::setSubHostName},
                  {"ServerName", &C::getServerName, &C::setServerName},
                  {"Application Name", &C::getAppName, &C::setAppName},
                  {"Icon File Path", &C::getIconFilePath, &C::setIconFilePath}},
                 false);
    // The stored names and the accessors differ here: "OS Type" is the platform and "Interface
    // Language" the language.
    checkInt<C>(creator, {{"OS Type", &C::getPlatform, &C::setPlatform},
                          {"Interface Language", &C::getLanguage, &C::setLanguage}});
    checkFlag<C>(creator, {{"Show Create Window on Startup", &C::isShowOnStartup,
                            &C::setIsShowOnStartup},
                           {"User Specify Destination Path", &C::getUserSpecifyDestinationPath,
                            &C::setUserSpecifyDestinationPath}});
}

TEST_F(SettingsPreferences, ReplacedItemsDropMissingKeys)
{
    XPreferences prefs;
    // setPreferencesItems replaces the record and does not merge into it. Keys the class does not
    // know, such as "Extra", are kept too.
    prefs.setPreferencesItems({{"Host", "h"}, {"Port", "2121"}, {"Extra", "x"}});
    EXPECT_EQ(prefs.preferencesItems(),
              (SettingsDictionary{{"Host", "h"}, {"Port", "2121"}, {"Extra", "x"}}));
    // A missing key reads as "", 0 or false and not as its default: "Protocol" would otherwise
    // give "FTP" and "Verify Delivery" true.
    EXPECT_EQ(prefs.getProtocol(), "");
    EXPECT_EQ(prefs.getCommentFileType(), 0);
    EXPECT_FALSE(prefs.getFileDelivery());
    EXPECT_EQ(prefs.getPort(), "2121");

    // Leaves an empty record, not one reset to the defaults.
    prefs.removeAllPreferencesItems();
    EXPECT_TRUE(prefs.preferencesItems().empty());
    EXPECT_EQ(prefs.getHostName(), "");
}

TEST_F(SettingsPreferences, SavedValuesLoadIntoANewObject)
{
    SendaloPreferences saved(appID_);
    saved.setHostName("ftp.example.com");
    saved.setUserPassword("p\xC3\xA4ss & <word>");
    // The carriage return has to be written as an entity, or the XML reader would turn "\r\n" into
    // "\n" and the comparison of the records below would fail. The "&" and "<" need entities as
    // well.
    saved.setMessageBody("Hello\r\n& goodbye <3 \xE6\x97\xA5\xE6\x9C\xAC");
    saved.setServerCharSet(5);
    saved.setFileDelivery(false);
    saved.setLogLimit("75");
    ASSERT_TRUE(saved.savePreferences());
    ASSERT_TRUE(std::filesystem::exists(domainFile()));

    SendaloPreferences loaded(appID_);
    // Compares the stored forms, so the password is compared as encrypted text; the getter below
    // then shows that it still decrypts.
    EXPECT_EQ(loaded.preferencesItems(), saved.preferencesItems());
    EXPECT_EQ(loaded.getUserPassword(), "p\xC3\xA4ss & <word>");
    EXPECT_FALSE(loaded.getFileDelivery());
    EXPECT_EQ(loaded.getServerCharSet(), 5);

    // The Windows installer's reader finds the password in the same file.
    std::ifstream in(domainFile(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // This reader does not decode entities. The password still comes out whole because its stored
    // form is hex digits, which need none.
    EXPECT_EQ(findSettingsPassword(text, "User Password", prefEncrKey), "p\xC3\xA4ss & <word>");

    // A later save shows in the next load of an object that loaded before.
    saved.setHostName("ftp2.example.com");
    ASSERT_TRUE(saved.savePreferences());
    // loadPreferences has to read the file again; values kept from the first load would give the
    // old host.
    loaded.loadPreferences();
    EXPECT_EQ(loaded.getHostName(), "ftp2.example.com");
}

TEST_F(SettingsPreferences, LoadKeepsValuesTheDomainLacks)
{
    // Written directly and not through a preferences object, so that the domain can lack most keys
    // and hold a foreign one.
    ASSERT_TRUE(writeSettingsFile(domainFile(), {{"Host", "stored.example.com"},
                                                 {"Log Limit", "10"},
                                                 {"Not Ours", "kept"}}));
    SendaloPreferences prefs(appID_);
    EXPECT_EQ(prefs.getHostName(), "stored.example.com");
    EXPECT_EQ(prefs.getLogLimit(), "10");
    EXPECT_EQ(prefs.getProtocol(), "FTP"); // not stored: the default stays
    // Foreign keys stay out of the record, but the save below must still keep them in the file.
    EXPECT_EQ(prefs.preferencesItems().count("Not Ours"), 0u);

    // Only the dictionary's keys are loaded.
    XPreferences partial;
    partial.setApplicationID(appID_);
    // The record now has one key. The load replaces its "1" with the stored "10" and does not
    // bring in "Host", which the file also has.
    partial.setPreferencesItems({{"Log Limit", "1"}});
    partial.loadPreferences();
    EXPECT_EQ(partial.preferencesItems(), (SettingsDictionary{{"Log Limit", "10"}}));

    // Saving keeps what others stored in the domain.
    prefs.setHostName("new.example.com");
    // Saving merges the record into what the file holds: own keys are overwritten or added, others
    // stay.
    ASSERT_TRUE(prefs.savePreferences());
    const auto stored = readSettingsFile(domainFile());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("Not Ours"), "kept");
    EXPECT_EQ(stored->at("Host"), "new.example.com");
    // The uploader's 42 keys, 38 shared and 4 of its own, plus "Not Ours".
    EXPECT_EQ(stored->size(), prefs.preferencesItems().size() + 1);
}

TEST_F(SettingsPreferences, NoDomainNoFile)
{
    XPreferences prefs;
    EXPECT_FALSE(prefs.savePreferences()); // no appID
    // The ID becomes a file name, so one with a slash, or the names of the folder itself and its
    // parent, must not be used to build a path.
    for (const char* id : {"a/b", "..", "."}) {
        prefs.setApplicationID(id);
        EXPECT_FALSE(prefs.savePreferences()) << id;
        prefs.loadPreferences();
        // A load without a usable domain leaves the record as it was.
        EXPECT_EQ(prefs.preferencesItems(), kSharedDefaults) << id;
    }
    // A refused save must not leave anything behind, not even the folder "a".
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(SettingsPreferences, CopyIsOfTheSameClassAndIndependent)
{
    SendaloPreferences uploader(appID_);
    uploader.setHostName("a.example.com");
    uploader.setLogLevel(3);
    // The result is typed as the base class, so the cast below is what shows that the uploader's
    // class survived the copy.
    const std::unique_ptr<XPreferences> copy = uploader.copyWithZone();
    auto* uploaderCopy = dynamic_cast<SendaloPreferences*>(copy.get());
    // Stops the test here, as the next lines use the pointer.
    ASSERT_NE(uploaderCopy, nullptr);
    EXPECT_EQ(uploaderCopy->preferencesItems(), uploader.preferencesItems());
    EXPECT_EQ(uploaderCopy->applicationID(), appID_);
    // Changes the copy after the comparison, to show that the two objects do not share one
    // dictionary.
    uploaderCopy->setHostName("b.example.com");
    EXPECT_EQ(uploader.getHostName(), "a.example.com");

    XCreatorPreferences creator(appID_);
    creator.setAppName("Brand");
    // clone must keep the class in the same way as copyWithZone.
    const auto creatorCopy = creator.clone();
    ASSERT_NE(dynamic_cast<XCreatorPreferences*>(creatorCopy.get()), nullptr);
    EXPECT_EQ(creatorCopy->preferencesItems(), creator.preferencesItems());

    const XPreferences shared;
    const auto sharedCopy = shared.clone();
    // typeid of a polymorphic object gives its actual class, so a copy of a derived class would
    // fail here.
    EXPECT_EQ(typeid(*sharedCopy), typeid(XPreferences));
    EXPECT_EQ(sharedCopy->preferencesItems(), kSharedDefaults);
}

// Numbers outside their range, or text that is no number, are named with their key rather
// than cut to 16 bits or read as 0.
TEST(SettingsRanges, RefusesNumbersTheProgramsCannotUse)
{
    // The empty ID matters: this test has no fixture to redirect XDG_CONFIG_HOME, so with a real
    // ID the constructor could load the settings of the user who runs it.
    SendaloPreferences defaults("");
    // An empty result means that nothing is wrong. The defaults have to pass, as the cases below
    // start from them.
    EXPECT_EQ(settingsProblem(defaults.preferencesItems()), "");
    XCreatorPreferences creator("");
    EXPECT_EQ(settingsProblem(creator.preferencesItems()), "");

    struct Case {
        const char* key;
        const char* value;
        bool refused;
    };
    // Stricter than the getters, which would read "21x" or " 21" as 21: the whole text must be a
    // number within range. The limits are tested from both sides, such as 65535 and 70000 or 1 and
    // 0 for "Port". An empty text is refused for "Port" but accepted for the proxy and mail server
    // ports. "Server Charset" ends at 5, the last row of the encodings table.
    const Case cases[] = {
        {"Port", "abc", true},
        {"Port", "70000", true},
        {"Port", "0", true},
        {"Port", "", true},
        {"Port", "-21", true},
        {"Port", "21x", true},
        {"Port", " 21", true},
        {"Port", "99999999999999999999999", true},
        {"Port", "65535", false},
        {"Port", "1", false},
        {"Proxy Server Port", "65536", true},
        {"Proxy Server Port", "", false},
        {"Proxy Server Port", "8080", false},
        {"Mail Server Port", "x25", true},
        {"Mail Server Port", "", false},
        {"Log Limit", "0", true},
        {"Log Limit", "1000001", true},
        {"Log Limit", "lots", true},
        {"Log Limit", "1000000", false},
        {"Compression Level", "4", true},
        {"Compression Level", "3", false},
        {"Compression Type", "2", true},
        {"Comment File Type", "3", true},
        {"Comment File Type", "0", false},
        {"Server Charset", "6", true},
        {"Transfer Data Mode", "3", true},
        {"Proxy Mode", "-1", true},
        {"Log Level", "3", true},
        {"OS Type", "3", true},
        {"Interface Language", "4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
        // A fresh copy for each case, so a message can concern the changed key alone. Keys the
        // uploader does not have, such as "OS Type", are added and must be checked as well.
        SettingsDictionary items = defaults.preferencesItems();
        items[c.key] = c.value;
        const std::string problem = settingsProblem(items);
        if (!c.refused) {
            EXPECT_EQ(problem, "");
            continue;
        }
        // The quotes are part of the search: a message about "Proxy Server Port" does not contain
        // "Port" with a quote on both sides.
        EXPECT_NE(problem.find("\"" + std::string(c.key) + "\""), std::string::npos) << problem;
    }

    // A value is quoted short and without control characters.
    const std::string problem = settingsProblem({{"Port", "1\n" + std::string(100, '9')}});
    // The line feed after the 1 appears as "?", which keeps the message on one line.
    EXPECT_NE(problem.find("\"Port\" is \"1?999"), std::string::npos) << problem;
    EXPECT_LT(problem.size(), 150u);
    // Missing keys are not refused: the record may hold another program's keys only.
    EXPECT_EQ(settingsProblem({{"Host", "ftp.example.com"}}), "");
}

TEST(SettingsUserFolders, XdgVariablesAndTheirFallbacks)
{
    // Fixed so that the fallback paths below do not depend on who runs the test.
    ScopedEnv home("HOME", "/home/someone");
    {
        // nullopt stands for a variable that is not set, as opposed to the empty one tested in the
        // last block.
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv state("XDG_STATE_HOME", std::nullopt);
        ScopedEnv tmp("TMPDIR", std::nullopt);
        EXPECT_EQ(preferencesFolder(), "/home/someone/.config");
        EXPECT_EQ(logsFolder(), "/home/someone/.local/state");
        // The temporary folder's fallback does not depend on HOME, unlike the other two.
        EXPECT_EQ(temporaryFolder(), "/tmp");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
        ScopedEnv state("XDG_STATE_HOME", "/x/state");
        ScopedEnv tmp("TMPDIR", "/x/tmp");
        // The variable's value is the folder itself; no program name is added to it.
        EXPECT_EQ(preferencesFolder(), "/x/config");
        EXPECT_EQ(logsFolder(), "/x/state");
        EXPECT_EQ(temporaryFolder(), "/x/tmp");
    }
    {
        // Relative paths do not count (XDG base directory rule).
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        // A variable that is set but empty counts as not set, so the log folder falls back to the
        // one under HOME.
        ScopedEnv state("XDG_STATE_HOME", "");
        EXPECT_EQ(preferencesFolder(), "/home/someone/.config");
        EXPECT_EQ(logsFolder(), "/home/someone/.local/state");
    }
}

} // namespace
