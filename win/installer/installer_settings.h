// The installer's settings record: the values of the settings text that travel to the
// installed Uploader, read one key at a time, as the installer reads them at its start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// Texts are UTF-16, cut to the length noted beside each; numbers are 32-bit. The
// three-way choices hold one flag per value "0", "1", "2".
struct InstallerSettings {
    std::u16string host;              // 127
    std::u16string port;              // 24
    std::u16string userName;          // 127
    std::u16string userPassword;      // 127, decrypted
    std::int32_t serverCharset = 0;
    std::u16string destinationPath;   // 255
    std::int32_t dataMode[3] = {};    // "Transfer Data Mode"
    std::int32_t proxyMode[3] = {};   // "Proxy Mode"
    std::u16string proxyServerName;   // 79
    std::u16string proxyServerPort;   // 24
    std::u16string proxyLogin;        // 127
    std::u16string proxyPassword;     // 127, decrypted
    std::u16string programName;       // 127, "Application Name": names the installed program
    std::u16string applicationName;   // 127, "Application Name": travels to the Uploader
    std::u16string adminPassword;     // 128, decrypted (the Uploader keeps 128 too)
    std::int32_t hideServerDetails = 0;
    std::int32_t showDragWindow = 0;  // forced to 1 once the text was read
    std::int32_t verifyDelivery = 0;
    std::int32_t reloadingFiles = 0;
    std::int32_t interfaceLanguage = 0;
    std::int32_t compression = 0;
    std::int32_t compressionType = 0; // read, not passed on
    std::int32_t compressionLevel = 0;
    std::int32_t compressAll = 0;
    std::int32_t copyInstructions = 0;
    std::int32_t commentFileForAll = 0;
    std::int32_t commentFileInArchive = 0;
    std::uint8_t commentFileType = 0; // "2" gives 1, "1" gives 2, "0" gives 3
    std::int32_t sendMail = 0;
    std::u16string mailTo;            // 255, "Message Destination Addresses"
    std::u16string mailFrom;          // 79
    std::u16string mailSubject;       // 255
    std::u16string mailBody;          // 1023
    std::u16string mailServerName;    // 79
    std::u16string mailServerPort;    // 24
    std::u16string mailServerUser;    // 79
    std::u16string mailServerLogin;   // 79, decrypted: the mail password

    // Keys whose value was present but could not be decrypted (the field stays empty).
    std::vector<std::string> undecryptable;
};

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD and reading goes on.
std::u16string utf16FromUtf8(std::string_view text);

// The record from a settings text (nothing past its first 0 byte is read). A key that is
// missing, or has no "<string>" value, leaves its item zero or empty.
InstallerSettings readInstallerSettings(std::string_view text);

} // namespace installer
