/*
 * Walks listing text with bare pointers that stop at the terminating zero, so the text must have
 * one. Both parsers split a line into blank-separated fields, let sizeAt judge the size field and
 * add the entry through append; nextLine then takes them to the following line. Entries go onto
 * the end of the caller's list, which is not cleared first. nameEndsLine works apart from this and
 * searches the text without parsing it.
 */
#include "ftp_listing.h"

#include <cstdint>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The size field at `p` (after any blanks), which runs to the next blank or the end of the line. Known only
// when the whole field is decimal digits that fit 64 bits: a copy of 4 GiB or more must
// not read as a small one, and text must not read as 0.
std::uint64_t sizeAt(const char* p, bool* known)
{
    while (isBlank(*p))
        ++p;
    std::uint64_t value = 0;
    const char* q = p;
    for (; isDigit(*q); ++q) {
        unsigned digit = static_cast<unsigned>(*q - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently: after
        // 1844674407370955161 a digit 5 still fits, a 6 does not.
        if (value > (UINT64_MAX - digit) / 10) {
            *known = false;
            return 0;
        }
        value = value * 10 + digit;
    }
    *known = q > p && (isBlank(*q) || isLineEnd(*q));
    return *known ? value : 0;
}

void append(std::list<_FILEINFO>& list, std::string name, std::uint64_t size, std::uint32_t type,
            bool sizeKnown)
{
    // An empty name comes from a line that ended before its name field; "." and ".." are the
    // folder itself and its parent.
    if (name.empty() || name == "." || name == "..")
        return;
    list.push_back(_FILEINFO{std::move(name), size, type, sizeKnown});
}

// Moves to the first character of the next line.
const char* nextLine(const char* p)
{
    while (!isLineEnd(*p))
        ++p;
    // Passes empty lines too, but stays on a terminating zero, which is what ends the parsers'
    // loops.
    while (*p == '\r' || *p == '\n')
        ++p;
    return p;
}

} // namespace

namespace ftp_listing {

void parseUnix(const char* text, std::list<_FILEINFO>& list)
{
    for (const char* line = text ? text : ""; *line;) {
        while (*line && (isBlank(*line) || *line == '\r' || *line == '\n'))
            ++line;
        if (!*line)
            break;
        std::uint32_t type = *line == 'd' ? 2 : *line == '-' ? 1 : 0;
        if (type == 0) {
            line = nextLine(line);
            continue;
        }
        int separators = 0;
        std::uint64_t size = 0;
        bool sizeKnown = false;
        std::string name;
        const char* p = line;
        for (; !isLineEnd(*p); ++p) {
            if (separators >= 8) {
                name += *p; // the name keeps its blanks
                continue;
            }
            // Counts only the first blank of a run, so padded columns do not shift the fields. In
            // "-rw-r--r-- 1 u g 512 Jan 1 12:00 a b" the fourth separator stands before 512 and
            // the eighth before "a b".
            if (isBlank(*p) && p > line && !isBlank(p[-1])) {
                ++separators;
                if (separators == 4)
                    size = sizeAt(p + 1, &sizeKnown);
            }
        }
        append(list, std::move(name), size, type, sizeKnown);
        line = nextLine(p);
    }
}

void parseWindows(const char* text, std::list<_FILEINFO>& list)
{
    for (const char* line = text ? text : ""; *line;) {
        const char* p = line;
        while (*p && (isBlank(*p) || *p == '\r' || *p == '\n'))
            ++p;
        if (!*p)
            break;
        std::string tokens[3];
        int found = 0;
        for (; found < 3; ++found) {
            while (isBlank(*p))
                ++p;
            if (isLineEnd(*p))
                break;
            while (!isBlank(*p) && !isLineEnd(*p))
                tokens[found] += *p++;
        }
        if (found == 3) {
            while (isBlank(*p))
                ++p;
            std::string name;
            while (!isLineEnd(*p))
                name += *p++;
            bool folder = tokens[2].find("dir") != std::string::npos ||
                          tokens[2].find("DIR") != std::string::npos;
            // A folder's 0 counts as known; for a file sizeAt decides, so "12x" is listed with its
            // size unknown.
            bool sizeKnown = folder;
            std::uint64_t size = folder ? 0 : sizeAt(tokens[2].c_str(), &sizeKnown);
            append(list, std::move(name), size, folder ? 2 : 1, sizeKnown);
        }
        line = nextLine(p);
    }
}

bool nameEndsLine(const std::string& text, const std::string& name)
{
    if (name.empty())
        return false;
    // A failed match moves the search on by one character: "a.txt" is rejected inside "data.txt"
    // and at the start of "a.txt.bak", yet found if it ends a later line.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        std::size_t end = at + name.size();
        bool endsLine = end == text.size() || text[end] == '\r' || text[end] == '\n';
        bool startsField = at == 0 || std::strchr(" \t\r\n\v\f", text[at - 1]) != nullptr;
        if (endsLine && startsField)
            return true;
    }
    return false;
}

} // namespace ftp_listing
