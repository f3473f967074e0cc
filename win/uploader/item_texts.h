// Message and progress texts of scanning and archiving: the English default of each string
// id they use, formatted. The language tables take over through ZipContext::text.
#pragma once

#include <functional>
#include <string>

// The English text (a printf format) of a string id of the program's string table; empty
// for an id it does not have.
std::wstring itemDefaultText(unsigned id);

// Formats `format` with the arguments (bounded to 1024 characters).
std::wstring formatItemText(const wchar_t* format, ...);

// The format for `id`: through `translate` (given the English default) when set, else the
// English default itself.
std::wstring itemTextFormat(unsigned id,
                            const std::function<std::wstring(unsigned, const std::wstring&)>& translate);

namespace sendalo::win {
class LanguageTables;
}
// The formats of `tables`' interface language, for ScanContext::text and ZipContext::text;
// the tables must outlive the function.
std::function<std::wstring(unsigned, const std::wstring&)>
textsOf(const sendalo::win::LanguageTables& tables);
