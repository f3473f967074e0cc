/*
 * Finds a key's value in settings text with three forward substring searches and no XML parsing,
 * and decrypts it when the key is one of the stored passwords.
 */
#include "settings_file.h"

#include "password_crypto.h"
#include "preference_keys.h"

std::optional<std::string> findSettingsValue(std::string_view text, std::string_view key)
{
    // The tags are part of the search, so looking for "Port" does not stop inside "<key>Proxy
    // Server Port</key>".
    const std::string keyElement = "<key>" + std::string(key) + "</key>";
    const auto keyAt = text.find(keyElement);
    if (keyAt == std::string_view::npos)
        return std::nullopt;
    constexpr std::string_view open = "<string>";
    const auto openAt = text.find(open, keyAt + keyElement.size());
    if (openAt == std::string_view::npos)
        return std::nullopt;
    const auto valueAt = openAt + open.size();
    const auto closeAt = text.find("</string>", valueAt);
    if (closeAt == std::string_view::npos)
        return std::nullopt;
    // An empty element gives "", which callers can tell from the nullopt of a missing key.
    return std::string(text.substr(valueAt, closeAt - valueAt));
}

bool isStoredPasswordKey(std::string_view key)
{
    return key == prefkey::kUserPassword || key == prefkey::kAdminPassword ||
           key == prefkey::kProxyPassword || key == prefkey::kMailServerLogin;
}

std::optional<std::string> findSettingsPassword(std::string_view text, std::string_view key,
                                                const char* passphrase)
{
    auto value = findSettingsValue(text, key);
    // A missing key stays nullopt, and an empty password is returned without a call to Decrypt.
    if (value && isStoredPasswordKey(key) && !value->empty())
        *value = Decrypt(*value, passphrase);
    return value;
}
