// The character sets a server's file names can be sent in ("Server Charset" holds the index).
#pragma once

#include <map>
#include <string>

class Encodings {
public:
    // The sets in menu order.
    struct Entry {
        const char* shownName;   // what the menu shows
        const char* charsetName; // IANA name
        unsigned codePage;       // Windows code page; also the encoding number here
    };
    static int count();
    // An index outside 0..count()-1 stands for entry 0 (UTF-8), as a stored value from a
    // newer version would otherwise leave names unconvertible.
    static const Entry& entry(int index);

    // The character-set name the comment files declare ("shift-jis"), as "Encoding Name".
    static std::string encodingName(int index);
    static std::string charsetName(int index); // the same
    static std::string shownName(int index);   // what the menu shows

    static unsigned encoding(int index); // the encoding number (the code page)
    // Index as decimal text -> {"Encoding Name": character-set name, "Encoding Value":
    // number as text}.
    static std::map<std::string, std::map<std::string, std::string>> encodingList();

    // UTF-8 text in the chosen set. UTF-8 (index 0) is returned unchanged. Elsewhere
    // every character the set cannot hold, and every byte that is not valid UTF-8,
    // becomes "?": the rest of the text still arrives, and a user sees where a character
    // was lost. For ISO-2022-JP the "?" stands in the ASCII part, so the text before it is
    // closed with ESC ( B first.
    static std::string convertFromUTF8(const std::string& utf8, int index);
};
