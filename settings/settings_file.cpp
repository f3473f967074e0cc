// Writing and reading settings files (Linux). The text is written here rather than by
// libplist, which passes carriage returns and control characters through raw; reading
// goes through libplist.
#include "settings_file.h"

#include "utf8_scan.h"

#include <plist/plist.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lies inside the ranges of allowedInXml, so text with replacements in it can still be parsed.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The characters XML 1.0 permits. The others, such as U+0001 or the surrogates, are forbidden even
// as numeric references, so they have to be replaced rather than escaped.
bool allowedInXml(char32_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendEscaped(std::string* out, std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        const std::size_t length = utf8CharAt(text, pos, &c);
        if (length == 0 || !allowedInXml(c)) {
            *out += kReplacement;
            // A length of 0 would stall the loop, so one byte is skipped and decoding starts
            // afresh at the next. A decoded but forbidden character is skipped whole and leaves
            // one replacement.
            pos += length ? length : 1;
            continue;
        }
        switch (c) {
        case '&':
            *out += "&amp;";
            break;
        case '<':
            *out += "&lt;";
            break;
        case '>':
            *out += "&gt;";
            break;
        // XML parsers turn a raw carriage return, alone or before a newline, into a newline; the
        // numeric reference brings it back unchanged.
        case '\r':
            *out += "&#13;";
            break;
        default:
            out->append(text.substr(pos, length));
        }
        pos += length;
    }
}

// Frees the root with all nodes below it. unique_ptr needs this deleter because plist_t is a void
// pointer, which delete cannot handle.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Brings typed nodes into the text form of the settings. Arrays, dictionaries, dates and data give
// nothing, and the parser then leaves their keys out.
std::optional<std::string> valueText(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        std::string text = value ? value : "";
        std::free(value);
        return text;
    }
    case PLIST_UINT: {
        // libplist keeps <integer> as 64 bits; negative ones come back two's complement.
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // For example, -5 arrives as 18446744073709551611 and the cast makes it "-5" again.
        return std::to_string(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        char buffer[64];
        // Seventeen significant digits are enough to restore any double exactly; 25.0 still
        // becomes plain "25".
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        return std::string(buffer);
    }
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return std::string(value ? "1" : "0");
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// Writes each value as a string, so integers or booleans read from a file come back as strings
// after a save.
std::string settingsFileText(const SettingsDictionary& settings)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n"
                      "<dict>\n";
    for (const auto& [key, value] : settings) {
        out += "\t<key>";
        appendEscaped(&out, key);
        out += "</key>\n\t<string>";
        appendEscaped(&out, value);
        out += "</string>\n";
    }
    out += "</dict>\n</plist>\n";
    return out;
}

// Fills a temporary file and renames it over the target in one step, so a reader finds the old
// content or the new, and a failure before the rename leaves the old file as it was.
bool writeSettingsFile(const std::filesystem::path& path, const SettingsDictionary& settings)
{
    std::error_code error;
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(folder, error);
    if (error)
        return false;
    // It lies in the target's folder because rename cannot cross file systems. mkstemp writes the
    // unique name over the X characters, which is why the string is not const.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return false;
    const std::string text = settingsFileText(settings);
    bool ok = true;
    // write may take just part of the text, so done advances by what was accepted. An interrupted
    // call is repeated, and a result of 0 counts as failure rather than looping forever.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // On disk before the rename makes it the file: otherwise a crash could leave it empty.
    ok = ::fsync(fd) == 0 && ok;
    // close stands left of && so that it runs after an earlier failure too; otherwise the
    // descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The new file is already in place here, so failing to open or sync the folder does not change
    // the result.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folderFd >= 0) {
        ::fsync(folderFd); // the rename itself
        ::close(folderFd);
    }
    return true;
}

// An empty dict gives an empty dictionary, while text that is no property list, or has another
// root type, gives nothing. The size limit comes from libplist's 32-bit length.
std::optional<SettingsDictionary> parseSettingsFileText(std::string_view text)
{
    if (text.empty() || text.size() > UINT32_MAX)
        return std::nullopt;
    plist_t root = nullptr;
    if (text.size() >= 8 && text.substr(0, 8) == "bplist00")
        plist_from_bin(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    else
        plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    // Takes ownership before the type check, so a root that is not a dictionary is freed on the
    // early return as well.
    const PlistPtr owner(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    SettingsDictionary settings;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, it, &key, &value);
        // A null key marks the end of the dictionary. Other keys are allocated by libplist and
        // freed below, after settings has made its own copy.
        if (!key)
            break;
        if (auto textValue = valueText(value))
            settings[key] = std::move(*textValue);
        std::free(key);
    }
    std::free(it);
    return settings;
}

std::optional<SettingsDictionary> readSettingsFile(const std::filesystem::path& path)
{
    // Without O_NONBLOCK a FIFO would wait for a writer that never comes; what is not a
    // regular file (a folder, /dev/zero) is refused before a byte is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    // Examines the open descriptor, not the path, so the file checked is the one read even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) <= kMaxSettingsFileSize;
    if (ok) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        text.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the file; a negative result is an error, and the part already
            // read is then discarded.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > kMaxSettingsFileSize) { // it grew while being read
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return parseSettingsFileText(text);
}
