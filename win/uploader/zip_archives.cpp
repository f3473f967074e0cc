/*
 * Packs files to be uploaded into zips, either one temporary zip per file or one archive for a
 * whole tree. Both ways open a zip, put each file through addFile, close the zip whatever
 * happened, and delete it if a step failed. addFile reads in blocks, and between blocks it checks
 * for a stop and reports progress. Names travel in the server character set and are converted only
 * when an entry is written or a name is shown. ZipContext supplies log, texts, progress, questions
 * and the stop check, and the code tests each of progress, log, questions and aborted before using
 * it.
 */
#include "zip_archives.h"

#include "encodings.h"
#include "item_texts.h"
#include "uploader_strings.h"
#include "zip_api.h"

#include <windows.h>

#include <vector>

namespace {

// Bytes per read. The stop check runs once per block, so this also bounds how much is still
// compressed after a stop.
constexpr DWORD kBlockSize = 32000;

// Adds a backslash only where the folder lacks a separator: "C:\data" and "a.txt" give
// "C:\data\a.txt", while "C:\data\" isn't doubled. An empty folder leaves the name as it is.
std::wstring joinPath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L"\\" + name;
}

// The first conversion call only measures, the second fills the string. The length is passed
// explicitly, so n counts no terminating null. A failed conversion gives an empty string, which
// shownName uses as its cue to try another code page.
std::wstring widen(const std::string& text, UINT codePage)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// A name in the server character set as the log and the messages show it.
std::wstring shownName(const std::string& serverName, int charsetIndex)
{
    std::wstring shown = widen(serverName, Encodings::encoding(charsetIndex));
    // If the server's code page yields nothing, the system's ANSI code page is tried, so that
    // messages still show some name.
    return shown.empty() ? widen(serverName, CP_ACP) : shown;
}

// Entry names are read by archivers that take code pages 1251 and 1252 names as OEM (the
// zip default); other sets go as the server has them, UTF-8 flagged by the writer.
std::string entryNameFor(const std::string& serverName, int charsetIndex)
{
    // The name goes through UTF-16 because Windows has no direct conversion between two code
    // pages.
    const unsigned codePage = Encodings::encoding(charsetIndex);
    if (codePage != 1251 && codePage != 1252)
        return serverName;
    const std::wstring wide = widen(serverName, codePage);
    const int n = WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return serverName;
    std::string oem(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), oem.data(), n,
                        nullptr, nullptr);
    // Characters the OEM set can't express normally come out as '?', which Windows doesn't allow
    // in file names, so an extracted entry would have no valid name.
    for (char& c : oem)
        if (c == '?')
            c = '_';
    return oem;
}

// Deflate may grow data a little (zlib's deflateBound); an entry that could then pass the
// 32-bit sizes is written with Zip64 fields from the start.
bool needsZip64(std::uint64_t size)
{
    // The choice must be made before compressing, since the local header is written first. A file
    // of 4,294,000,000 bytes is itself below the limit, but its bound is 4,295,310,614, above
    // 0xFFFFFFFF, so it gets Zip64 fields.
    const std::uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 64;
    return bound >= 0xFFFFFFFFull;
}

std::wstring text(const ZipContext& context, unsigned id)
{
    return itemTextFormat(id, context.text);
}

void log(const ZipContext& context, const std::wstring& line, bool isError)
{
    if (context.log)
        context.log(line, isError);
}

// Without a stop function the work counts as never stopped.
bool aborted(const ZipContext& context)
{
    return context.aborted && context.aborted();
}

// Without a questions object the error goes only to the log. Otherwise the call waits for the
// answer, which isn't used.
void showError(const ZipContext& context, const std::wstring& message)
{
    if (!context.questions)
        return;
    const std::wstring title =
        formatItemText(text(context, IDS_ERROR).c_str(), context.applicationName.c_str());
    context.questions->message(title, message, SessionQuestions::Icon::Error,
                               SessionQuestions::Buttons::Ok);
}

// Reports both outcomes of opening an archive. Success is only logged; failure is logged as an
// error and shown in a box as well.
void archiveCreated(const ZipContext& context, const std::wstring& archiveName,
                    const std::wstring& path, bool created)
{
    if (created) {
        log(context, L"Archive \"" + archiveName + L"\" has been created", false);
        return;
    }
    log(context, L"Archive \"" + archiveName + L"\" has not been created", true);
    showError(context, formatItemText(text(context, IDS_CANNOTCREATE_ARCHIVE).c_str(),
                                      path.c_str(), archiveName.c_str(), L"!"));
}

// One local file into the open archive under `entryName` (server character set).
bool addFile(zipFile zip, const std::wstring& localPath, const std::string& entryName,
             const std::wstring& shownName, const std::wstring& archiveName,
             ZipContext& context, std::uint64_t* bytesDone, std::uint64_t bytesTotal)
{
    bool added = false;
    // Sharing only for reading makes the open fail while another program has the file open for
    // writing, and keeps writers out while it is compressed.
    HANDLE file = CreateFileW(localPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size{};
        FILETIME written{}, local{};
        zip_fileinfo info{};
        WORD dosDate = 0, dosTime = 0;
        // Zip entries carry local DOS time, date in the upper 16 bits and time in the lower, so
        // the UTC file time is converted twice. If a step fails, as for a time before 1980, the
        // entry is dated 1 January 1980; months count from 0 in tmz_date.
        if (GetFileTime(file, nullptr, nullptr, &written) &&
            FileTimeToLocalFileTime(&written, &local) &&
            FileTimeToDosDateTime(&local, &dosDate, &dosTime))
            info.dosDate = static_cast<uLong>(dosDate) << 16 | dosTime;
        else
            info.tmz_date = {0, 0, 0, 1, 0, 1980};
        // The size is needed before the entry is opened, because the Zip64 choice is one of the
        // arguments. If either call fails, nothing is read and the file counts as not added.
        if (GetFileSizeEx(file, &size) &&
            zipOpenNewFileInZip64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, context.level,
                                  needsZip64(static_cast<std::uint64_t>(size.QuadPart))) == ZIP_OK) {
            const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
            std::vector<char> block(kBlockSize);
            std::uint64_t done = 0;
            bool ok = true;
            // Starts at a value no percentage has, so the first block shows a text. After that the
            // text changes only with the whole percentage: a file of 320,000,000 bytes takes
            // 10,000 blocks but only 101 texts.
            int shown = -1;
            for (;;) {
                if (aborted(context)) {
                    ok = false;
                    break;
                }
                DWORD read = 0;
                if (!ReadFile(file, block.data(), kBlockSize, &read, nullptr)) {
                    ok = false;
                    break;
                }
                if (read == 0)
                    break;
                if (zipWriteInFileInZip(zip, block.data(), read) != ZIP_OK) {
                    ok = false;
                    break;
                }
                done += read;
                // Counts bytes over all files of a tree walk; callers without an overall bar pass
                // null.
                if (bytesDone)
                    *bytesDone += read;
                // A file still growing while it is read stays at 100%.
                const int percent =
                    total && done < total ? static_cast<int>(done * 100 / total) : 100;
                if (context.progress && percent != shown) {
                    shown = percent;
                    context.progress->setBytesText(
                        formatItemText(text(context, IDS_COMPRESSING_FILE_P).c_str(), percent));
                    if (bytesDone && bytesTotal)
                        context.progress->setPosition(*bytesDone);
                }
            }
            // The close stands first in the condition so that it also runs after a failed or
            // stopped read. The zip can take another entry or be closed only when this one is
            // finished.
            added = zipCloseFileInZip(zip) == ZIP_OK && ok;
        }
        CloseHandle(file);
    }
    if (added) {
        log(context,
            L"File \"" + shownName + L"\" has been added into archive \"" + archiveName + L"\"",
            false);
        return true;
    }
    log(context,
        L"File \"" + shownName + L"\" has not been added into archive \"" + archiveName + L"\"",
        true);
    // A stop by the user isn't an error to report, so it is logged but opens no box.
    if (!aborted(context))
        showError(context, formatItemText(text(context, IDS_CANNOTCOMPRESSING_FILE).c_str(),
                                          shownName.c_str()));
    return false;
}

// State shared by all levels of one addLevel recursion. bytesDone runs on from file to file, so
// the overall bar doesn't restart in each folder.
struct ArchiveWalk {
    zipFile zip;
    std::wstring archiveName;
    ZipContext& context;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

bool addLevel(const ItemList& level, const std::wstring& localFolder, const std::string& entryFolder,
              const std::wstring& shownFolder, ArchiveWalk& walk)
{
    // Held until the whole level is compressed. A nested level runs with the guards of the levels
    // above it still held.
    auto lock = level.guard();
    for (const auto& held : level) {
        const Item& item = *held;
        // An item with its own path is read from there; the others are read from the folder handed
        // down.
        const std::wstring folder = item.path.empty() ? localFolder : item.path;
        const std::wstring local = joinPath(folder, item.file);
        const std::wstring shown = shownFolder + item.file;
        // Folders get no entry of their own, so an empty one leaves no trace in the archive. Their
        // names survive in the entries below them: key "docs" and file "a.txt" give the entry
        // "docs/a.txt", shown as "docs\a.txt". The first failure ends the whole walk.
        if (item.dir) {
            if (const ItemList* children = item.childList();
                children && !children->empty() &&
                !addLevel(*children, local, entryFolder + item.key + "/", shown + L"\\", walk))
                return false;
            continue;
        }
        // Folder and key are joined in the server character set and converted once here. Handing
        // converted names down the recursion would convert them again at each level.
        if (!addFile(walk.zip, local, entryNameFor(entryFolder + item.key, walk.context.charsetIndex),
                     shown, walk.archiveName, walk.context, &walk.bytesDone, walk.bytesTotal))
            return false;
        // The job keeps an item's own comments file (made for the archive) in cname, which
        // names no zip in this mode.
        if (!item.ciFile.empty() && !item.cname.empty() &&
            !addFile(walk.zip, item.cname,
                     entryNameFor(entryFolder + remoteNameFor(item.ciFile, walk.context.charsetIndex),
                                  walk.context.charsetIndex),
                     shownFolder + item.ciFile, walk.archiveName, walk.context, nullptr, 0))
            return false;
    }
    return true;
}

zipFile createArchive(const std::wstring& path)
{
    return zipOpenW(path.c_str(), APPEND_STATUS_CREATE);
}

} // namespace

// Returns the name to use, or nothing with the reason in errorId. errorId may be null; on success
// it is set to 0, so an old error doesn't linger. "Backup" becomes "Backup.zip".
std::optional<std::wstring> archiveNameRule(const std::wstring& typed, unsigned* errorId)
{
    unsigned error = 0;
    if (typed.empty())
        error = IDS_ARCHIVENAME_EMPTY;
    else if (typed.find_first_of(L"/\\") != std::wstring::npos)
        error = IDS_FILENAME_ERROR;
    if (errorId)
        *errorId = error;
    if (error)
        return std::nullopt;
    std::wstring name = typed;
    // "Backup.ZIP" already names a zip on Windows.
    std::wstring lower = name;
    // Only the copy is lowered, so the returned name keeps the case that was typed.
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    if (lower.find(L".zip") == std::wstring::npos)
        name += L".zip";
    for (wchar_t& c : name)
        if (c < 32)
            c = L' ';
    return name;
}

std::wstring proposedArchiveName(const ItemList& topLevel)
{
    auto lock = topLevel.guard();
    if (topLevel.size() == 1)
        return topLevel[0].file + L".zip";
    return L"archive.zip";
}

// GetTempFileNameW creates the file as well as naming it, which reserves the name. The caller
// therefore owns an empty file from here on and has to delete it if no zip comes of it. The
// program's own folder is the second choice when the temporary folder can't be used.
std::wstring makeTemporaryArchivePath()
{
    std::vector<std::wstring> folders;
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the size the buffer would have needed, not a length, and the
    // buffer then holds no path.
    if (n > 0 && n <= MAX_PATH)
        folders.emplace_back(buffer, n);
    std::vector<wchar_t> program(32768);
    n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    // A result equal to the buffer size means the path was cut off, so it isn't used.
    if (n > 0 && n < program.size()) {
        std::wstring path(program.data(), n);
        const std::size_t cut = path.find_last_of(L'\\');
        // Keeps the trailing backslash.
        if (cut != std::wstring::npos)
            folders.push_back(path.substr(0, cut + 1));
    }
    for (const auto& folder : folders) {
        // GetTempFileNameW wants a folder of at most MAX_PATH - 14 characters.
        wchar_t name[MAX_PATH];
        if (folder.size() <= MAX_PATH - 14 && GetTempFileNameW(folder.c_str(), L"upl", 0, name))
            return name;
    }
    return {};
}

bool makeFileZip(Item& item, ItemList& level, const std::wstring& localFolder,
                 const std::wstring& commentsFile, const std::string& commentsEntryName,
                 ZipContext& context, std::uint64_t* zipSize)
{
    if (context.progress)
        context.progress->setStatus(text(context, IDS_STATUS_COMPRESSFILE));
    const std::wstring archiveName = item.file + L".zip";
    const std::wstring path = makeTemporaryArchivePath();
    zipFile zip = path.empty() ? nullptr : createArchive(path);
    archiveCreated(context, archiveName, path, zip != nullptr);
    // The temporary file exists even when opening it as a zip failed, so it is removed here.
    if (!zip) {
        if (!path.empty())
            DeleteFileW(path.c_str());
        return false;
    }
    const std::string zipKey = item.key + ".zip";
    // Uses the key as it is before the rename below, so the entry inside the zip carries the
    // file's original name without ".zip".
    bool ok = addFile(zip, joinPath(localFolder, item.file),
                      entryNameFor(item.key, context.charsetIndex), item.file, archiveName,
                      context, nullptr, 0);
    if (ok && !commentsFile.empty())
        ok = addFile(zip, commentsFile, entryNameFor(commentsEntryName, context.charsetIndex),
                     shownName(commentsEntryName, context.charsetIndex), archiveName, context, nullptr, 0);
    // zipClose must run even after a failure, so it stands before ok. It also releases the file,
    // which Windows needs before DeleteFileW can remove it.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;

    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Asked only after zipClose, because closing writes the central directory and so changes the
    // size.
    if (ok && !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        ok = false;
    // Another item of the level may already carry the ".zip" name; two items must never
    // be sent under one remote name.
    if (ok && !level.rename(item, zipKey))
        ok = false;
    if (!ok) {
        DeleteFileW(path.c_str());
        return false;
    }
    // Nothing can fail from here on. The rename was the last step that could, so a failure leaves
    // the item's name and key as they were and the file can still be told apart from a zipped one.
    item.file += L".zip";
    item.cname = path;
    if (zipSize)
        *zipSize = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    if (context.progress)
        context.progress->setStatus(text(context, IDS_UPLOADFILE));
    return true;
}

bool buildSingleArchive(const ItemList& topLevel, const std::wstring& archivePath,
                        const std::wstring& archiveName, ZipContext& context,
                        const std::wstring& extraEntryFile, const std::string& extraEntryName)
{
    // The byte total serves as the bar's range and, through ArchiveWalk, lets addFile move the bar
    // to the bytes done so far.
    const TreeTotals totals = treeTotals(topLevel);
    if (context.progress) {
        context.progress->setAnimation(UploadProgress::Animation::Connecting);
        context.progress->setRange(totals.bytes);
        context.progress->setStatus(text(context, IDS_STATUS_CREATEARCHIVE));
        context.progress->setTimeText(text(context, IDS_REMAINING_COMPRESS));
        context.progress->setThirdText(L"-");
    }
    zipFile zip = archivePath.empty() ? nullptr : createArchive(archivePath);
    archiveCreated(context, archiveName, archivePath, zip != nullptr);
    if (!zip) {
        if (!archivePath.empty())
            DeleteFileW(archivePath.c_str());
        return false;
    }
    ArchiveWalk walk{zip, archiveName, context, 0, totals.bytes};
    bool ok = addLevel(topLevel, {}, {}, {}, walk);
    // The extra file goes in last, with no folder in front of its name unless extraEntryName holds
    // one. It passes no counter, so it doesn't move the overall bar.
    if (ok && !extraEntryFile.empty())
        ok = addFile(zip, extraEntryFile, entryNameFor(extraEntryName, context.charsetIndex),
                     shownName(extraEntryName, context.charsetIndex), archiveName, context, nullptr, 0);
    // Closed before the deletion, and also after a failed or stopped walk, so that no half-written
    // archive stays open.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok)
        DeleteFileW(archivePath.c_str());
    return ok;
}
