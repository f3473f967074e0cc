// Password encryption with Crypto++ (Linux).
#include "password_crypto.h"

#include <crypto++/des.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/hmac.h>
#include <crypto++/modes.h>
#include <crypto++/sha.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr std::size_t kKeyLength = CryptoPP::DES_EDE3::DEFAULT_KEYLENGTH; // 24
constexpr std::size_t kIvOffset = 16;

bool usablePassphrase(const char* passphrase)
{
    // The null test must come first, as strlen needs a real string. strlen stops at the first zero
    // byte, so the key has to be text without one.
    return passphrase && std::strlen(passphrase) >= kKeyLength;
}

const CryptoPP::byte* keyBytes(const char* passphrase)
{
    return reinterpret_cast<const CryptoPP::byte*>(passphrase);
}

} // namespace

std::string encryptWithAuthKey(const std::string& plain, const char* passphrase,
                               const PasswordAuthKey& authKey)
{
    if (plain.empty() || !usablePassphrase(passphrase))
        return {};
    // Crypto++ reports failure by throwing, and the catch turns that into the empty result.
    // Exceptions of other kinds, such as std::bad_alloc, pass through to the caller.
    try {
        // The filters keep references to cipher, hmac and hex, so all three are declared before
        // source and outlive it. The filters made with new are deleted by the object they are
        // attached to.
        CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption cipher(keyBytes(passphrase), kKeyLength,
                                                                  keyBytes(passphrase) + kIvOffset);
        CryptoPP::HMAC<CryptoPP::SHA1> hmac(authKey.data(), authKey.size());
        // Passing true to source pumps the whole text through within its constructor, so hex is
        // complete before the return.
        std::string hex;
        // message, then its tag -> padded CBC -> upper-case hex
        CryptoPP::StringSource source(
            plain, true,
            new CryptoPP::HashFilter(
                hmac,
                new CryptoPP::StreamTransformationFilter(
                    cipher, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true)),
                true));
        return hex;
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}

std::string decryptWithAuthKey(const std::string& hexText, const char* passphrase,
                               const PasswordAuthKey& authKey)
{
    if (!usablePassphrase(passphrase))
        return {};
    // HexDecoder skips other characters too, but would drop a lone last digit silently.
    const auto digits = std::count_if(hexText.begin(), hexText.end(),
                                      [](unsigned char c) { return std::isxdigit(c) != 0; });
    // Whole blocks are not checked here: "3C" passes as one byte and is refused by the decryption
    // filter, which throws.
    if (digits == 0 || digits % 2 != 0)
        return {};
    try {
        CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Decryption cipher(keyBytes(passphrase), kKeyLength,
                                                                  keyBytes(passphrase) + kIvOffset);
        CryptoPP::HMAC<CryptoPP::SHA1> hmac(authKey.data(), authKey.size());
        // PUT_MESSAGE lets text reach plain before the tag at the end has been compared. A
        // mismatch throws, so plain is dropped with the scope and is returned only after the tag
        // matched.
        std::string plain;
        CryptoPP::StringSource source(
            hexText, true,
            new CryptoPP::HexDecoder(new CryptoPP::StreamTransformationFilter(
                cipher, new CryptoPP::HashVerificationFilter(
                            hmac, new CryptoPP::StringSink(plain),
                            CryptoPP::HashVerificationFilter::HASH_AT_END |
                                CryptoPP::HashVerificationFilter::PUT_MESSAGE |
                                CryptoPP::HashVerificationFilter::THROW_EXCEPTION))));
        return plain;
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}
