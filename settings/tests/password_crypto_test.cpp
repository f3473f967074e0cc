// Password encryption; built for Linux (Crypto++) and Windows (CNG) from this one file.
#include "password_crypto.h"
#include "settings_secrets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace {

// Keys of the fixed vectors only (the build's keys are a setting). The vectors were made
// independently of this code with OpenSSL:
//   openssl dgst -sha1 -mac HMAC -macopt hexkey:000102030405060708090A0B0C0D0E0F -binary
//   openssl enc -des-ede3-cbc -K <hex of the passphrase> -iv <hex of its bytes 16..23>
// over the text followed by its tag.
constexpr char kVectorPassphrase[] = "Vector-Passphrase-2O24xy";
constexpr PasswordAuthKey kVectorAuthKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                            0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// The hex text is compared exactly, so it has to be in upper case.
struct Vector {
    const char* plain;
    const char* hex;
};

// The lengths cover both sides of a block boundary. "abc" and its tag are 23 bytes and pad to 24;
// "abcd" makes 24, which takes a whole block of padding and gives 32 bytes, 64 digits.
// WrongKeysDoNotDecrypt picks a row by its index, so new rows belong at the end.
const Vector kVectors[] = {
    {"a", "7EEA9AE238B7F227C1CB860EE9C44DBB5FC3DD4A18A4F44B"},
    {"abc", "F595ED1BEE47C0A47D461DFD8475E9920FB7532C060A8840"},
    {"abcd", "00EEF548E16E648F6F0B3D420C59EC946A2D83C9CECD1309FE275FF8DBF0FA73"},
    {"password123", "4502570B7094583C7E43954CAC1FB07563F9758975C069FA30EB84BE6F1354DE"},
    {"twelve bytes",
     "B8C5B9221ECF7FBBC5E9B571D223415822A59963BE164AB0158B7476FD867C731DA46BAF4256B102"},
    {"Gr\xC3\xBC\xC3\x9F"
     "e, \xE6\x97\xA5\xE6\x9C\xAC",
     "11B28F8D62906853F35DC48697BEF1398052EC89A0BA496095415FAB5FE5FCA276AEF99245D55F5C"},
    {"&<>\"' 1", "F3213B81409B9E96322B2BCA5AB5DB13E01C3E275005672DCE5C38D1289186AB"},
};

TEST(SettingsCrypto, FixedVectors)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(encryptWithAuthKey(v.plain, kVectorPassphrase, kVectorAuthKey), v.hex);
        EXPECT_EQ(decryptWithAuthKey(v.hex, kVectorPassphrase, kVectorAuthKey), v.plain);
    }
}

TEST(SettingsCrypto, WrongKeysDoNotDecrypt)
{
    const std::string hex = kVectors[3].hex;
    PasswordAuthKey otherAuthKey = kVectorAuthKey;
    // With one bit of the authentication key changed, the text and its padding still decipher
    // correctly; the tag comparison alone refuses it.
    otherAuthKey[15] ^= 1;
    EXPECT_EQ(decryptWithAuthKey(hex, kVectorPassphrase, otherAuthKey), "");
    // The last character belongs to the third DES key and, as bytes 16 to 23 of the passphrase are
    // the IV, to the IV too. From "y" to "z" more changes than the lowest bit, which DES ignores
    // as parity.
    EXPECT_EQ(decryptWithAuthKey(hex, "Vector-Passphrase-2O24xz", kVectorAuthKey), "");
    // The build's authentication key is not the vectors' one.
    EXPECT_EQ(Decrypt(hex, kVectorPassphrase), "");
}

TEST(SettingsCrypto, LengthFollowsTheBlocks)
{
    // 16 hex digits per 8-byte block: text, 20-byte tag, 1 to 8 bytes of padding.
    for (std::size_t length = 1; length <= 13; ++length) {
        const std::string hex = Encrypt(std::string(length, 'x'), prefEncrKey);
        // The + 1 is the padding, which is there even when text and tag fill their blocks. Length
        // 3 gives 23 / 8 + 1 = 3 blocks, 48 digits; length 4 gives 24 / 8 + 1 = 4 blocks, 64
        // digits.
        EXPECT_EQ(hex.size(), 16 * ((length + 20) / 8 + 1)) << length;
        // The same sizes written out, as a check on the formula itself.
        EXPECT_EQ(hex.size(), length <= 3 ? 48u : length <= 11 ? 64u : 80u) << length;
        for (char c : hex)
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
                << hex;
    }
}

TEST(SettingsCrypto, RoundTripsAndIsRepeatable)
{
    for (const std::string plain : {"p", "secret", "a much longer password with blanks 0123456789",
                                    "Gr\xC3\xBC\xC3\x9F"
                                    "e, \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x91"}) {
        SCOPED_TRACE(plain);
        const std::string hex = Encrypt(plain, prefEncrKey);
        EXPECT_EQ(Decrypt(hex, prefEncrKey), plain);
        // The IV comes from the passphrase and not from a random source, so equal passwords give
        // equal texts.
        EXPECT_EQ(Encrypt(plain, prefEncrKey), hex);
    }
    EXPECT_NE(Encrypt("secret1", prefEncrKey), Encrypt("secret2", prefEncrKey));
}

TEST(SettingsCrypto, DecryptSkipsNonHexAndAcceptsLowerCase)
{
    const std::string hex = Encrypt("letmein", prefEncrKey);
    std::string lower = hex;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Decrypt(lower, prefEncrKey), "letmein");
    std::string spaced;
    // One separator after each byte; i % 16 == 14 is the last byte of an 8-byte block, so each
    // block ends with a line break.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        spaced += hex.substr(i, 2) + (i % 16 == 14 ? "\r\n" : " ");
    EXPECT_EQ(Decrypt(spaced, prefEncrKey), "letmein");
}

TEST(SettingsCrypto, MalformedTextGivesEmpty)
{
    const std::string hex = Encrypt("letmein", prefEncrKey); // 64 digits, 4 blocks
    std::string lastBlockChanged = hex;
    // CBC deciphers a changed block to unrelated bytes, here the block that ends in the padding.
    lastBlockChanged[hex.size() - 1] = hex.back() == '0' ? '1' : '0'; // breaks the padding
    std::string firstBlockChanged = hex;
    firstBlockChanged[0] = hex[0] == '0' ? '1' : '0'; // breaks the text, so the tag
    std::string tagChanged = hex;
    // Digit 44 of 64 is in the third block, which holds nothing but tag bytes.
    tagChanged[hex.size() - 20] = hex[hex.size() - 20] == '0' ? '1' : '0';
    // The cases fail at different points. An odd digit count or half a block is no whole number of
    // blocks. A missing or swapped block leaves a valid length, so the padding or the tag has to
    // reveal it. The padding block alone is 8 bytes, too short to hold a 20-byte tag.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no hex digits", "zz -- zz"},
        {"one digit missing", hex.substr(0, hex.size() - 1)},
        {"one digit more", hex + "A"},
        {"a block missing", hex.substr(0, hex.size() - 16)},
        {"half a block", hex.substr(0, hex.size() - 8)},
        {"last block changed", lastBlockChanged},
        {"first block changed", firstBlockChanged},
        {"second last block changed", tagChanged},
        {"blocks swapped", hex.substr(16, 16) + hex.substr(0, 16) + hex.substr(32)},
        {"only the padding block", hex.substr(hex.size() - 16)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decrypt(c.text, prefEncrKey), "") << c.what;
}

TEST(SettingsCrypto, RefusesWhatItCannotUse)
{
    EXPECT_EQ(Encrypt("", prefEncrKey), "");
    // Triple DES takes three 8-byte keys, so a passphrase of 23 characters is one short.
    EXPECT_EQ(Encrypt("secret", "only-23-characters-long"), "");
    EXPECT_EQ(Encrypt("secret", nullptr), "");
    // The text is encrypted with the good passphrase first, so the empty result comes from Decrypt
    // and not from an empty input.
    EXPECT_EQ(Decrypt(Encrypt("secret", prefEncrKey), "only-23-characters-long"), "");
    EXPECT_EQ(std::strlen(prefEncrKey), 24u);
}

} // namespace
