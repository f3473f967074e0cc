// Character set conversion with the Windows code pages.
#include "encodings.h"
#include "utf8_scan.h"

#include <windows.h>

namespace {

constexpr unsigned kShiftJis = 932;
constexpr unsigned kIso2022Jp = 50220;

// One character in a code page, or false when the page has no exact equivalent. Best-fit
// look-alikes ("e" for "é") are refused: the user asked for that character.
bool encodeChar(char32_t codePoint, unsigned codePage, std::string* bytes)
{
    wchar_t wide[2];
    int wideLength = 1;
    if (codePoint >= 0x10000) {
        wide[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        wideLength = 2;
    } else {
        wide[0] = static_cast<wchar_t>(codePoint);
    }
    char buffer[8];
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, wideLength, buffer,
                                           sizeof buffer, "?", &usedDefault);
    if (length <= 0 || usedDefault)
        return false;
    bytes->assign(buffer, length);
    return true;
}

// Shift-JIS double byte -> JIS X 0208 row and cell bytes (0x21..0x7E each).
void shiftJisToJis(unsigned char s1, unsigned char s2, unsigned char* j1, unsigned char* j2)
{
    const int adjust = s2 < 0x9F ? 1 : 0;
    const int rowOffset = s1 < 0xA0 ? 0x70 : 0xB0;
    const int cellOffset = adjust ? (s2 > 0x7F ? 0x20 : 0x1F) : 0x7E;
    *j1 = static_cast<unsigned char>(((s1 - rowOffset) << 1) - adjust);
    *j2 = static_cast<unsigned char>(s2 - cellOffset);
}

// ISO-2022-JP is built from code page 932 here rather than taken from code page 50220:
// that one is missing on some systems (Wine) and maps half-width katakana to full width,
// so the result would depend on the machine. Only what ISO-2022-JP holds gets through:
// ASCII and JIS X 0208 (rows 1-8 and 16-84); NEC and IBM extensions and half-width
// katakana become "?", as with iconv.
class Iso2022JpWriter {
public:
    void add(char32_t codePoint)
    {
        std::string sjis;
        if (!encodeChar(codePoint, kShiftJis, &sjis)) {
            addUnknown();
            return;
        }
        const auto s1 = static_cast<unsigned char>(sjis[0]);
        if (sjis.size() == 1 && s1 < 0x80) {
            enterAscii();
            out_ += sjis[0];
            return;
        }
        if (sjis.size() != 2) {
            addUnknown();
            return;
        }
        unsigned char j1, j2;
        shiftJisToJis(s1, static_cast<unsigned char>(sjis[1]), &j1, &j2);
        const int row = j1 - 0x20;
        if (!((row >= 1 && row <= 8) || (row >= 16 && row <= 84)) || j2 < 0x21 || j2 > 0x7E) {
            addUnknown();
            return;
        }
        if (!inJis_)
            out_ += "\x1B$B";
        inJis_ = true;
        out_ += static_cast<char>(j1);
        out_ += static_cast<char>(j2);
    }
    void addUnknown()
    {
        enterAscii();
        out_ += '?';
    }
    std::string finish()
    {
        enterAscii();
        return std::move(out_);
    }

private:
    void enterAscii()
    {
        if (inJis_)
            out_ += "\x1B(B";
        inJis_ = false;
    }

    std::string out_;
    bool inJis_ = false;
};

} // namespace

std::string Encodings::convertFromUTF8(const std::string& utf8, int index)
{
    const unsigned codePage = encoding(index);
    if (codePage == CP_UTF8)
        return utf8;
    Iso2022JpWriter jis;
    std::string out;
    std::string bytes;
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8CharAt(utf8, pos, &codePoint);
        pos += length ? length : 1;
        if (codePage == kIso2022Jp) {
            if (length)
                jis.add(codePoint);
            else
                jis.addUnknown();
        } else if (length && encodeChar(codePoint, codePage, &bytes)) {
            out += bytes;
        } else {
            out += '?';
        }
    }
    return codePage == kIso2022Jp ? jis.finish() : out;
}
