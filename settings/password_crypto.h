// Passwords kept in settings: Triple DES (three keys, CBC, PKCS#5 padding) over the
// UTF-8 text followed by its HMAC-SHA1 tag, written as upper-case hex. The Linux build
// uses Crypto++, the Windows build CNG; both give the same text for the same input.
#pragma once

#include <array>
#include <string>

// The first 24 bytes of passphrase are the Triple DES key, bytes 16 to 23 also the IV:
// the same password always gives the same text. The tag's key is the build's
// (prefAuthKey in settings_secrets.h). Gives "" for an empty password or a passphrase
// shorter than 24 bytes.
std::string Encrypt(const std::string& plain, const char* passphrase);

// The password that Encrypt turned into hexText. Characters other than hex digits are
// skipped and lower case is accepted. Gives "" for anything Encrypt cannot have made:
// empty, an odd number of digits, not whole blocks, bad padding, a tag that does not match.
std::string Decrypt(const std::string& hexText, const char* passphrase);

// The same with the tag's key given; Encrypt and Decrypt pass the build's.
using PasswordAuthKey = std::array<unsigned char, 16>;
std::string encryptWithAuthKey(const std::string& plain, const char* passphrase,
                               const PasswordAuthKey& authKey);
std::string decryptWithAuthKey(const std::string& hexText, const char* passphrase,
                               const PasswordAuthKey& authKey);
