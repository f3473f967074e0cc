/*
 * Answers lookups in a fixed table of character sets by index. The single lookups all go through
 * entry(), so they agree on UTF-8 for an index out of range.
 */
#include "encodings.h"

namespace {

// The position is the stored index, and kIconvNames follows the same order, so inserting or moving
// a row changes what saved settings mean.
const Encodings::Entry kEntries[] = {
    {"UTF-8", "utf-8", 65001},
    {"Western (ISO)", "iso-8859-1", 28591},
    {"Western (Mac)", "macintosh", 10000},
    {"Western (Windows)", "windows-1252", 1252},
    {"Japanese (Shift-JIS)", "shift-jis", 932},
    {"Japanese (JIS)", "iso-2022-jp", 50220},
};

} // namespace

int Encodings::count()
{
    return static_cast<int>(std::size(kEntries));
}

const Encodings::Entry& Encodings::entry(int index)
{
    return index >= 0 && index < count() ? kEntries[index] : kEntries[0];
}

std::string Encodings::encodingName(int index)
{
    return entry(index).charsetName;
}

std::string Encodings::shownName(int index)
{
    return entry(index).shownName;
}

std::string Encodings::charsetName(int index)
{
    return entry(index).charsetName;
}

unsigned Encodings::encoding(int index)
{
    return entry(index).codePage;
}

std::map<std::string, std::map<std::string, std::string>> Encodings::encodingList()
{
    std::map<std::string, std::map<std::string, std::string>> list;
    // Key "4", for example, carries "shift-jis" and "932".
    for (int i = 0; i < count(); ++i)
        list[std::to_string(i)] = {{"Encoding Name", kEntries[i].charsetName},
                                   {"Encoding Value", std::to_string(kEntries[i].codePage)}};
    return list;
}
