// Directory listings as servers write them, turned into _FILEINFO entries.
#pragma once

#include "file_info.h"

#include <list>
#include <string>

namespace ftp_listing {

// "ls -l" lines: folders ("d...") and files ("-..."); links, devices and "total" are skipped.
void parseUnix(const char* text, std::list<_FILEINFO>& list);
// "MM-DD-YY  HH:MMxx  <DIR>|size  name" lines of Windows servers.
void parseWindows(const char* text, std::list<_FILEINFO>& list);
// Whether `name` ends a listing line after a blank (or starts the text).
bool nameEndsLine(const std::string& text, const std::string& name);

} // namespace ftp_listing
