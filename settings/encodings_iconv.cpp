// Character set conversion with iconv (Linux).
#include "encodings.h"
#include "utf8_scan.h"

#include <cerrno>
#include <iconv.h>

namespace {

// glibc's names for the sets of the table. Shift-JIS is Microsoft's code page 932, as the
// Windows build converts with it (glibc's SHIFT_JIS lacks its extensions, e.g. "①").
const char* const kIconvNames[] = {"UTF-8",  "ISO-8859-1", "MACINTOSH",
                                   "CP1252", "CP932",      "ISO-2022-JP"};

class Converter {
public:
    explicit Converter(const char* to) : cd_(iconv_open(to, "UTF-8")) {}
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Appends the conversion of in[0..length) to out; stops at the first character the
    // set cannot hold. Returns how many bytes of in were converted.
    std::size_t convert(const char* in, std::size_t length, std::string* out)
    {
        char* source = const_cast<char*>(in);
        std::size_t left = length;
        for (;;) {
            char buffer[256];
            char* target = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t result = iconv(cd_, &source, &left, &target, &room);
            const int error = errno;
            out->append(buffer, target);
            if (result != static_cast<std::size_t>(-1) || error != E2BIG)
                return length - left;
        }
    }

    // Back to the initial shift state (ISO-2022-JP: ESC ( B after a JIS X 0208 run).
    void reset(std::string* out)
    {
        char buffer[16];
        char* target = buffer;
        std::size_t room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &target, &room);
        out->append(buffer, target);
    }

private:
    iconv_t cd_;
};

} // namespace

std::string Encodings::convertFromUTF8(const std::string& utf8, int index)
{
    if (encoding(index) == 65001)
        return utf8;
    Converter converter(kIconvNames[index >= 0 && index < count() ? index : 0]);
    std::string out;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        if (converter.ok())
            pos += converter.convert(utf8.data() + pos, utf8.size() - pos, &out);
        if (pos == utf8.size())
            break;
        // Not representable or not UTF-8: skip that one character (or byte). Without the
        // converter (no gconv modules) only ASCII gets through.
        char32_t codePoint;
        const std::size_t length = utf8CharAt(utf8, pos, &codePoint);
        if (!converter.ok() && length == 1) {
            out += utf8[pos++];
            continue;
        }
        pos += length ? length : 1;
        if (converter.ok())
            converter.reset(&out);
        out += '?';
    }
    if (converter.ok())
        converter.reset(&out);
    return out;
}
