// Settings files: an XML property list whose root dictionary maps each key to a <string>.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
//   <plist version="1.0">
//   <dict>
//       <key>Host</key>
//       <string>ftp.example.com</string>
//   </dict>
//   </plist>
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

using SettingsDictionary = std::map<std::string, std::string>;

#ifndef _WIN32
#include <filesystem>

// The file's text. "&", "<" and ">" are written as entities, a carriage return as &#13;
// (an XML reader would turn a raw one into a line feed); control characters that XML 1.0
// cannot carry and bytes that are not UTF-8 become U+FFFD.
std::string settingsFileText(const SettingsDictionary& settings);

// Writes settingsFileText to path through a temporary file beside it, renamed over path,
// so that a crash leaves the old file or the new one; creates the folder. The file is
// readable by its owner only, as it holds passwords. False when it could not be written.
bool writeSettingsFile(const std::filesystem::path& path, const SettingsDictionary& settings);

// The largest settings file read: a settings file holds a few dozen short keys, so anything
// near this size is not one.
inline constexpr std::uint64_t kMaxSettingsFileSize = 16 * 1024 * 1024;

// The root dictionary of a property list (XML; libplist also reads binary ones). String
// values as they are, integers and reals as decimal text, booleans as "1"/"0"; other
// values are left out. Nothing when the file is missing or is no property list dictionary,
// and when the path names no regular file (a folder, a device, a FIFO) or a file larger
// than kMaxSettingsFileSize; it never waits for a writer.
std::optional<SettingsDictionary> readSettingsFile(const std::filesystem::path& path);
std::optional<SettingsDictionary> parseSettingsFileText(std::string_view text);
#endif

// The one-key reader of the Windows installer, over the file's text: the first
// "<key>KEY</key>", then the first "<string>" after it, then the first "</string>" after
// that; the value is the text between, as it stands (entities are not decoded, blanks
// are kept). Nothing when any of the three is missing.
std::optional<std::string> findSettingsValue(std::string_view text, std::string_view key);

// "User Password", "Admin Password", "Proxy Password", "Mail Server Login".
bool isStoredPasswordKey(std::string_view key);

// findSettingsValue, decrypted when key is one of the stored passwords: an empty value
// stays empty, a value that does not decrypt gives "".
std::optional<std::string> findSettingsPassword(std::string_view text, std::string_view key,
                                                const char* passphrase);
