/*
 * Supplies the build's tag key to the platform's encryptWithAuthKey and decryptWithAuthKey.
 */
#include "password_crypto.h"

#include "settings_secrets.h"

#include <algorithm>

namespace {

PasswordAuthKey buildAuthKey()
{
    PasswordAuthKey key;
    // prefAuthKey must have exactly 16 elements: more would overrun key, fewer would leave its end
    // unset.
    std::copy(std::begin(prefAuthKey), std::end(prefAuthKey), key.begin());
    return key;
}

} // namespace

std::string Encrypt(const std::string& plain, const char* passphrase)
{
    return encryptWithAuthKey(plain, passphrase, buildAuthKey());
}

std::string Decrypt(const std::string& hexText, const char* passphrase)
{
    return decryptWithAuthKey(hexText, passphrase, buildAuthKey());
}
