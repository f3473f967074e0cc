#include "item_texts.h"

#include "uploader_strings.h"

#include <cstdarg>
#include <cwchar>
#include <iterator>

namespace {

const struct {
    unsigned id;
    const wchar_t* text;
} kDefaults[] = {
    {IDS_ERROR, L"%ls - Error"},
    {IDS_CANNOT_OPENITEM, L"Cannot open item \"%ls\"!"},
    {IDS_FILENAME_SCAN2, L"Scanning files and folders: %d"},
    {IDS_COMPRESSING_FILE_P, L"Compressing file: %d%%"},
    {IDS_CANNOTCREATE_ARCHIVE, L"Could not create archive \"%ls (%ls)\"%ls"},
    {IDS_CANNOTCOMPRESSING_FILE, L"Could not add file \"%ls\" into archive!\n"},
    {IDS_STATUS_COMPRESSFILE, L"Compressing file"},
    {IDS_UPLOADFILE, L"Uploading file"},
    {IDS_STATUS_CREATEARCHIVE, L"Creating archive"},
    {IDS_REMAINING_COMPRESS, L"Compressing files"},
};

} // namespace

const wchar_t* itemDefaultText(unsigned id)
{
    for (const auto& entry : kDefaults)
        if (entry.id == id)
            return entry.text;
    return L"";
}

std::wstring formatItemText(const wchar_t* format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer, std::size(buffer), format, args);
    va_end(args);
    // A text longer than the buffer is cut rather than lost.
    if (n < 0)
        buffer[std::size(buffer) - 1] = L'\0';
    return buffer;
}

std::wstring itemTextFormat(unsigned id,
                            const std::function<std::wstring(unsigned, const std::wstring&)>& translate)
{
    const std::wstring english = itemDefaultText(id);
    if (!translate)
        return english;
    std::wstring translated = translate(id, english);
    return translated.empty() ? english : translated;
}
