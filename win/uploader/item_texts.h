// Message and progress texts of scanning and archiving: the English default of each string
// id they use, formatted. The language tables take over through ZipContext::text.
#pragma once

#include <functional>
#include <string>

// The English default text (a printf format) for an id; empty for an id not listed.
const wchar_t* itemDefaultText(unsigned id);

// Formats `format` with the arguments (bounded to 1024 characters).
std::wstring formatItemText(const wchar_t* format, ...);

// The format for `id`: through `translate` (given the English default) when set, else the
// English default itself.
std::wstring itemTextFormat(unsigned id,
                            const std::function<std::wstring(unsigned, const std::wstring&)>& translate);
