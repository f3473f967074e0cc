// Zip archives of the upload: a temporary zip per file, or one archive of everything.
#pragma once

#include "item_list.h"
#include "session_questions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct ZipContext {
    SessionQuestions* questions = nullptr;
    UploadProgress* progress = nullptr;
    std::wstring applicationName;
    int charsetIndex = 0;
    int level = -1;              // -1 default, 0, 1 or 9
    // Log lines of the archive steps, already in English: (text, isError).
    std::function<void(const std::wstring&, bool)> log;
    // Texts in the interface language for a string id, formatted (nullptr: English defaults).
    std::function<std::wstring(unsigned, const std::wstring&)> text;
    // True when the upload has been stopped.
    std::function<bool()> aborted;
};

// The archive-name rule of the dialog: empty -> IDS_ARCHIVENAME_EMPTY, "/" or "\" ->
// IDS_FILENAME_ERROR (the string id goes to `errorId`); else ".zip" appended when absent
// and control characters turned into blanks.
std::optional<std::wstring> archiveNameRule(const std::wstring& typed, unsigned* errorId);
// The name the dialog starts with: the single top-level item + ".zip", else "archive.zip".
std::wstring proposedArchiveName(const ItemList& topLevel);

// A new empty file for a zip in the temporary folder (prefix "upl"); empty on failure.
std::wstring makeTemporaryArchivePath();

// Per-file compression: `item` (a file in localFolder) and its own comments file when
// `commentsFile` is not empty (added under `commentsEntryName`) into a new temporary zip.
// On success item.file and the key get ".zip", item.cname the zip's path, and *zipSize
// its size; on failure nothing is left behind.
bool makeFileZip(Item& item, ItemList& level, const std::wstring& localFolder,
                 const std::wstring& commentsFile, const std::string& commentsEntryName,
                 ZipContext& context, std::uint64_t* zipSize);

// The single archive of the whole tree at `archivePath` (created): every file under the
// folders between the dropped level and it; items' own comments files beside their files.
// `extraEntryFile`/`extraEntryName`: one more file put at the top (the comments file for
// all files when it goes inside the archive); empty for none.
bool buildSingleArchive(const ItemList& topLevel, const std::wstring& archivePath,
                        const std::wstring& archiveName, ZipContext& context,
                        const std::wstring& extraEntryFile = {},
                        const std::string& extraEntryName = {});
