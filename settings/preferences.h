// The settings record (Linux): one dictionary of key -> text shared by the programs, kept
// per user in a preference domain, the file <preferencesFolder()>/<appID>.plist.
//
// Every value is text. Integers are decimal and read like C's atoi (leading digits, else
// 0); flags are "0"/"1" and read as the integer's low byte, non-zero meaning true;
// passwords are stored encrypted (Encrypt with prefEncrKey), an empty one as "".
#pragma once

#include "settings_file.h"

#include <memory>
#include <string>

class XPreferences {
public:
    // The shared keys with their defaults; appID empty (nothing is loaded or saved).
    XPreferences();
    XPreferences(const XPreferences&) = default;
    XPreferences& operator=(const XPreferences&) = default;
    virtual ~XPreferences() = default;

    // A new object of the same class with the same keys, values and appID.
    virtual std::unique_ptr<XPreferences> clone() const;
    std::unique_ptr<XPreferences> copyWithZone() const { return clone(); }

    // Every key of the dictionary takes its stored value, when the domain has one.
    void loadPreferences();
    // Every key of the dictionary into the domain, then the domain file written at once.
    // False when appID is empty or unusable as a file name, or the file could not be written.
    bool savePreferences();

    void setApplicationID(const std::string& applicationID);
    const std::string& applicationID() const { return appID; }

    const SettingsDictionary& preferencesItems() const { return preferencesKeys; }
    // Replaces the whole dictionary: keys missing from items are gone (their getters then
    // answer "", 0 or false, and load and save skip them).
    void setPreferencesItems(const SettingsDictionary& items) { preferencesKeys = items; }
    void removeAllPreferencesItems() { preferencesKeys.clear(); }

    std::string getHostName() const;
    void setHostName(const std::string& value);
    std::string getProtocol() const;
    void setProtocol(const std::string& value);
    std::string getPort() const;
    void setPort(const std::string& value);
    std::string getUser() const;
    void setUser(const std::string& value);
    std::string getUserPassword() const;
    void setUserPassword(const std::string& password);
    int getServerCharSet() const;
    void setServerCharSet(int value);
    std::string getPath() const;
    void setPath(const std::string& value);
    std::string getAdminPassword() const;
    void setAdminPassword(const std::string& password);
    bool getHideServerDetails() const;
    void setHideServerDetails(bool value);
    bool getFileDelivery() const;
    void setFileDelivery(bool value);
    bool getReloading() const;
    void setReloading(bool value);
    int getTransferDataMode() const;
    void setTransferDataMode(int value);
    int getProxyMode() const;
    void setProxyMode(int value);
    std::string getProxyServerName() const;
    void setProxyServerName(const std::string& value);
    std::string getProxyServerPort() const;
    void setProxyServerPort(const std::string& value);
    std::string getProxyUserName() const;
    void setProxyUserName(const std::string& value);
    std::string getProxyPassword() const;
    void setProxyPassword(const std::string& password);
    std::string getAutoProxyUserName() const;
    void setAutoProxyUserName(const std::string& value);
    std::string getAutoProxyPassword() const;
    void setAutoProxyPassword(const std::string& password);
    bool getCompressBeforeSending() const;
    void setCompressBeforeSending(bool value);
    int getCompressionLevel() const;
    void setCompressionLevel(int value);
    int getCompressionType() const;
    void setCompressionType(int value);
    bool getCompressAll() const;
    void setCompressAll(bool value);
    bool getCopyInstructions() const;
    void setCopyInstructions(bool value);
    int getCommentFileType() const;
    void setCommentFileType(int value);
    bool getCommentForAll() const;
    void setCommentForAll(bool value);
    bool getCommentInArchive() const;
    void setCommentInArchive(bool value);
    bool getSendEMailNotification() const;
    void setSendEMailNotification(bool value);
    std::string messageSubject() const;
    void setMessageSubject(const std::string& value);
    std::string messageFrom() const;
    void setMessageFrom(const std::string& value);
    std::string messageBody() const;
    void setMessageBody(const std::string& value);
    std::string messageDestinationAddresses() const;
    void setMessageDestinationAddresses(const std::string& value);
    std::string mailServerName() const;
    void setMailServerName(const std::string& value);
    std::string mailServerPort() const;
    void setMailServerPort(const std::string& value);
    std::string mailServerUser() const;
    void setMailServerUser(const std::string& value);
    std::string mailServerLogin() const; // the mail server's password
    void setMailServerLogin(const std::string& password);
    bool getUseMetallicStyle() const;
    void setUseMetallicStyle(bool value);
    bool getPreserveResourceForks() const;
    void setPreserveResourceForks(bool value);

protected:
    // Takes key's value from domain appID, when the domain has one.
    virtual void loadItem(const std::string& key);
    // Puts value under key into domain appID, to be written by savePreferences.
    virtual void saveItem(const std::string& value, const std::string& key);

    // Adds keys with their defaults (the subclasses' own keys).
    void addDefaults(const SettingsDictionary& defaults);

    std::string textItem(const char* key) const;
    int intItem(const char* key) const;
    bool flagItem(const char* key) const;
    std::string secretItem(const char* key) const;
    void setTextItem(const char* key, const std::string& value);
    void setIntItem(const char* key, int value);
    void setFlagItem(const char* key, bool value);
    void setSecretItem(const char* key, const std::string& password);

    SettingsDictionary preferencesKeys; // key -> value text
    std::string appID;                  // the preference domain

private:
    void readDomain();

    // The domain file as last read, plus what saveItem put in since: keys of the file
    // that this object does not know are written back unchanged.
    SettingsDictionary domain_;
    std::string domainID_; // the appID domain_ was read for
    bool domainRead_ = false;
};

// The first numeric value of `items` that the programs cannot use, as a message naming
// its key: a port outside 1 to 65535, a choice outside its items, a log limit outside 1
// to 1000000 kilobytes, or text that is not a whole decimal number ("abc", "-1", "12x").
// Reading such a value as the getters do would cut it to 16 bits or take it as 0, so the
// settings are refused instead. Keys that are missing pass, as do an empty "Proxy Server
// Port" and "Mail Server Port" (no proxy or mail server set). Empty when all are sound.
std::string settingsProblem(const SettingsDictionary& items);

// The uploader's settings: the shared keys plus its own; loads the stored values.
class SendaloPreferences : public XPreferences {
public:
    static constexpr const char* kDefaultApplicationID = "org.sendalo.Sendalo";
    SendaloPreferences() : SendaloPreferences(kDefaultApplicationID) {}
    explicit SendaloPreferences(const std::string& applicationID);
    std::unique_ptr<XPreferences> clone() const override;

    int getLogLevel() const;
    void setLogLevel(int value);
    std::string getLogLimit() const;
    void setLogLimit(const std::string& value);
    bool getShowCompletionOff() const;
    void setShowCompletionOff(bool value);
    bool getShowDragWindow() const;
    void setShowDragWindow(bool value);
};

// The Creator's settings: the shared keys plus its own; loads the stored values.
class XCreatorPreferences : public XPreferences {
public:
    static constexpr const char* kDefaultApplicationID = "org.sendalo.SendaloCreator";
    XCreatorPreferences() : XCreatorPreferences(kDefaultApplicationID) {}
    explicit XCreatorPreferences(const std::string& applicationID);
    std::unique_ptr<XPreferences> clone() const override;

    std::string getSubHostName() const;
    void setSubHostName(const std::string& value);
    std::string getServerName() const;
    void setServerName(const std::string& value);
    bool isShowOnStartup() const;
    void setIsShowOnStartup(bool value);
    bool getUserSpecifyDestinationPath() const;
    void setUserSpecifyDestinationPath(bool value);
    int getPlatform() const;
    void setPlatform(int value);
    std::string getAppName() const;
    void setAppName(const std::string& value);
    int getLanguage() const;
    void setLanguage(int value);
    std::string getIconFilePath() const;
    void setIconFilePath(const std::string& value);
};
