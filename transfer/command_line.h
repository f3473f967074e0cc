// What every protocol client of the library checks before a command leaves.
#pragma once

#include <string>

// One command line: CR LF at its end and nowhere else. Text from settings, file names
// or a server that held a line break would end a command early and start another of
// the sender's choosing.
inline bool isOneCommandLine(const std::string& text)
{
    std::size_t end = text.size() >= 2 ? text.size() - 2 : 0;
    return text.size() >= 2 && text.compare(end, 2, "\r\n") == 0 &&
           text.find_first_of("\r\n") == end;
}
