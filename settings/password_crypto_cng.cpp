// Password encryption with Windows CNG (bcrypt).
#include "password_crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kKeyLength = 24;
constexpr std::size_t kIvOffset = 16;
constexpr std::size_t kBlock = 8;
// Length of an SHA-1 result; decryptWithAuthKey uses it to split the tag from the text.
constexpr std::size_t kTagLength = 20;

using Bytes = std::vector<unsigned char>;

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors
// negative.
bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

// Owns one provider handle, null when opening failed, which users of get() must check. Copying is
// disabled because two owners would close the same handle twice.
class Algorithm {
public:
    Algorithm(LPCWSTR id, ULONG flags)
    {
        if (!succeeded(BCryptOpenAlgorithmProvider(&handle_, id, nullptr, flags)))
            handle_ = nullptr;
    }
    ~Algorithm()
    {
        if (handle_)
            BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Triple DES in CBC mode. The caller must have checked the passphrase with usablePassphrase, as
// the constructor reads up to byte 23 without looking. A failed set-up leaves key_ null, and
// encrypt and decrypt then return false.
class TripleDes {
public:
    explicit TripleDes(const char* passphrase) : alg_(BCRYPT_3DES_ALGORITHM, 0)
    {
        std::memcpy(iv_, passphrase + kIvOffset, kBlock);
        // The mode is set on the provider before the key is generated, so that the key takes CBC
        // over from it.
        if (!alg_.get() ||
            !succeeded(BCryptSetProperty(
                alg_.get(), BCRYPT_CHAINING_MODE,
                reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                sizeof(BCRYPT_CHAIN_MODE_CBC), 0)))
            return;
        auto* key = reinterpret_cast<PUCHAR>(const_cast<char*>(passphrase));
        // With no key buffer given, CNG allocates the key's memory itself and releases it in
        // BCryptDestroyKey.
        if (!succeeded(
                BCryptGenerateSymmetricKey(alg_.get(), &key_, nullptr, 0, key, kKeyLength, 0)))
            key_ = nullptr;
    }
    ~TripleDes()
    {
        // The destructor body runs before the members are destroyed, so the key goes before alg_
        // closes its provider.
        if (key_)
            BCryptDestroyKey(key_);
    }
    TripleDes(const TripleDes&) = delete;
    TripleDes& operator=(const TripleDes&) = delete;

    bool encrypt(const Bytes& in, Bytes* out) { return run(in, out, true); }
    bool decrypt(const Bytes& in, Bytes* out) { return run(in, out, false); }

private:
    bool run(const Bytes& in, Bytes* out, bool encrypting)
    {
        if (!key_)
            return false;
        // CNG updates the IV it is given; each call starts from the passphrase's.
        UCHAR iv[kBlock];
        std::memcpy(iv, iv_, kBlock);
        auto* input = const_cast<PUCHAR>(in.data());
        const auto inputLength = static_cast<ULONG>(in.size());
        ULONG length = 0;
        // Padding adds 1 to 8 bytes, so one extra block is always enough: a 5-byte password and
        // its 20-byte tag make 25 bytes, padded to 32 in a buffer of 33. The real length is set
        // after the call.
        out->resize(in.size() + kBlock);
        const NTSTATUS status =
            encrypting
                ? BCryptEncrypt(key_, input, inputLength, nullptr, iv, kBlock, out->data(),
                                static_cast<ULONG>(out->size()), &length, BCRYPT_BLOCK_PADDING)
                : BCryptDecrypt(key_, input, inputLength, nullptr, iv, kBlock, out->data(),
                                static_cast<ULONG>(out->size()), &length, BCRYPT_BLOCK_PADDING);
        if (!succeeded(status) || length > out->size())
            return false;
        out->resize(length);
        return true;
    }

    Algorithm alg_;
    BCRYPT_KEY_HANDLE key_ = nullptr;
    UCHAR iv_[kBlock];
};

bool hmacSha1(const PasswordAuthKey& authKey, const unsigned char* data, std::size_t size,
              unsigned char (&tag)[kTagLength])
{
    // The HMAC flag makes the hash keyed; the key itself is handed to BCryptCreateHash below.
    Algorithm alg(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!alg.get())
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!succeeded(BCryptCreateHash(alg.get(), &hash, nullptr, 0,
                                    const_cast<PUCHAR>(authKey.data()),
                                    static_cast<ULONG>(authKey.size()), 0)))
        return false;
    // A failed BCryptHashData skips the finish, but the hash handle is destroyed either way.
    const bool ok =
        succeeded(BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0)) &&
        succeeded(BCryptFinishHash(hash, tag, kTagLength, 0));
    BCryptDestroyHash(hash);
    return ok;
}

bool usablePassphrase(const char* passphrase)
{
    // Only the first 24 bytes are used, so two passphrases that differ after them are
    // interchangeable.
    return passphrase && std::strlen(passphrase) >= kKeyLength;
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Tells decryptWithAuthKey to skip the character.
    return -1;
}

} // namespace

std::string encryptWithAuthKey(const std::string& plain, const char* passphrase,
                               const PasswordAuthKey& authKey)
{
    if (plain.empty() || !usablePassphrase(passphrase))
        return {};
    Bytes message(plain.begin(), plain.end());
    unsigned char tag[kTagLength];
    if (!hmacSha1(authKey, message.data(), message.size(), tag))
        return {};
    // The tag is computed over the text alone and then encrypted together with it.
    message.insert(message.end(), std::begin(tag), std::end(tag));
    Bytes cipherText;
    TripleDes cipher(passphrase);
    if (!cipher.encrypt(message, &cipherText))
        return {};
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(cipherText.size() * 2);
    // High half first, as decryptWithAuthKey expects: 0x3C becomes "3C". The 32 bytes of a 5-byte
    // password give 64 digits.
    for (unsigned char b : cipherText) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::string decryptWithAuthKey(const std::string& hexText, const char* passphrase,
                               const PasswordAuthKey& authKey)
{
    if (!usablePassphrase(passphrase))
        return {};
    Bytes cipherText;
    // Holds the first digit of a pair, or -1 when none is waiting. Skipped characters leave it
    // alone, so "3 C" still reads as 0x3C, and a digit left waiting after the loop means an odd
    // count.
    int high = -1;
    for (unsigned char c : hexText) {
        const int v = hexValue(c);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            cipherText.push_back(static_cast<unsigned char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0 || cipherText.empty() || cipherText.size() % kBlock != 0)
        return {};
    Bytes message;
    TripleDes cipher(passphrase);
    if (!cipher.decrypt(cipherText, &message) || message.size() < kTagLength)
        return {};
    // The size check above keeps this unsigned subtraction from wrapping around.
    const std::size_t textLength = message.size() - kTagLength;
    unsigned char tag[kTagLength];
    if (!hmacSha1(authKey, message.data(), textLength, tag))
        return {};
    unsigned char difference = 0; // every byte compared: no hint where a forged tag fails
    for (std::size_t i = 0; i < kTagLength; ++i)
        difference |= tag[i] ^ message[textLength + i];
    if (difference != 0)
        return {};
    return std::string(message.begin(), message.begin() + textLength);
}
