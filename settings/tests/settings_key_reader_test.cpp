// The installer's one-key reader over a settings file's text (Linux and Windows).
#include "password_crypto.h"
#include "settings_file.h"
#include "settings_secrets.h"

#include <gtest/gtest.h>

namespace {

// The order of the entries matters: "Host" comes twice to show that the first one wins, and "Proxy
// Login" stands directly before the unclosed string, so a search running on from it finds no
// complete value.
const std::string kBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>Host</key>\n\t<string>ftp.example.com</string>\n"
                          "\t<key>Message Body</key>\n\t<string>Tom &amp; Jerry &lt;3</string>\n"
                          "\t<key>Destination Path</key>\n\t<string>  /in box/ </string>\n"
                          "\t<key>Protocol</key>\n\t<string></string>\n"
                          "\t<key>Port</key>\n\t<string>21</string>\n"
                          "\t<key>Host</key>\n\t<string>second.example.com</string>\n"
                          "\t<key>Proxy Login</key>\n\t<integer>5</integer>\n"
                          "\t<key>Truncated</key>\n\t<string>no end";

TEST(SettingsKeyReader, FindsTheFirstValueAsWritten)
{
    const struct {
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"Host", "ftp.example.com"},
        {"Message Body", "Tom &amp; Jerry &lt;3"},
        {"Destination Path", "  /in box/ "},
        {"Protocol", ""},
        // No <string> of its own, and the next one is never closed.
        {"Proxy Login", std::nullopt},
        {"Truncated", std::nullopt},
        {"Missing", std::nullopt},
        {"host", std::nullopt},
        {"Port ", std::nullopt},
    };
    // An empty string and nullopt are different answers: "Protocol" is there with nothing in it,
    // "Missing" is not there. "host" and "Port " show that case and blanks count in a key.
    for (const auto& c : cases)
        EXPECT_EQ(findSettingsValue(kBody, c.key), c.expected) << c.key;
}

TEST(SettingsKeyReader, ValueOfAKeyWithoutStringIsTheNextOne)
{
    // The search passes over the integer and does not stop at the next key, so A gets the value
    // that belongs to B.
    EXPECT_EQ(findSettingsValue("<key>A</key><integer>1</integer><key>B</key><string>b</string>",
                                "A"),
              "b");
}

TEST(SettingsKeyReader, DecryptsTheStoredPasswords)
{
    // The same encrypted text is stored under "Admin Password" and "User Name", so the different
    // results below come from the key alone.
    const std::string admin = Encrypt("admin secret", prefEncrKey);
    const std::string text = "<dict><key>User Password</key><string></string>"
                             "<key>Admin Password</key><string>" +
                             admin +
                             "</string>"
                             "<key>Proxy Password</key><string>not encrypted</string>"
                             "<key>Mail Server Login</key><string>" +
                             Encrypt("mail", prefEncrKey) +
                             "</string>"
                             "<key>User Name</key><string>" +
                             admin + "</string></dict>";
    // An empty stored password reads as empty, just like one that does not decrypt, as "Proxy
    // Password" shows below. Only a key that is absent gives nullopt.
    EXPECT_EQ(findSettingsPassword(text, "User Password", prefEncrKey), "");
    EXPECT_EQ(findSettingsPassword(text, "Admin Password", prefEncrKey), "admin secret");
    EXPECT_EQ(findSettingsPassword(text, "Proxy Password", prefEncrKey), "");
    // This value is decrypted although its key lacks the word "Password".
    EXPECT_EQ(findSettingsPassword(text, "Mail Server Login", prefEncrKey), "mail");
    EXPECT_EQ(findSettingsPassword(text, "Auto Proxy Password", prefEncrKey), std::nullopt);
    // Other keys are not passwords: as stored.
    EXPECT_EQ(findSettingsPassword(text, "User Name", prefEncrKey), admin);
}

} // namespace
