#include "zip_archiver.h"

#include "file_param_info.h"
#include "job_error.h"
#include "mac_file.h"
#include "zip_api.h"

#include <algorithm>
#include <vector>

namespace {

[[noreturn]] void cannotCreateArchive()
{
    throw JobError("Cannot Create Archive", "");
}

// Joins a folder path inside the archive and a name, as path components.
std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool isPlainAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Zip's language-encoding flag: the name is UTF-8. Without it readers take a name from an
// MS-DOS host as OEM text and show "GrÃ¼ÃŸe" for "Grüße".
constexpr uLong kUtf8NameFlag = 0x800;
// An entry this large may pass 4 GiB once compressed (stored data grows a little): its local
// header must hold Zip64 sizes, which the writer can only add when asked at the start.
constexpr std::uint64_t kZip64Threshold = 0xFF000000u;

} // namespace

std::unique_ptr<ZipArchiver> ZipArchiver::initWithFilePath(const std::string& archiveFilePath)
{
    return std::make_unique<ZipArchiver>(archiveFilePath);
}

ZipArchiver::ZipArchiver(std::string archiveFilePath) : Archiver(std::move(archiveFilePath)) {}

ZipArchiver::~ZipArchiver()
{
    if (_zipFile)
        zipClose(_zipFile, nullptr);
}

void ZipArchiver::openArchive()
{
    _zipFile = zipOpen(_archiveFilePath.c_str(), APPEND_STATUS_CREATE);
    if (!_zipFile)
        cannotCreateArchive();
}

void ZipArchiver::closeArchive()
{
    if (!_zipFile)
        return;
    zipFile file = _zipFile;
    _zipFile = nullptr;
    if (zipClose(file, nullptr) != ZIP_OK)
        cannotCreateArchive();
}

void ZipArchiver::addFileToArchive(const FileParamInfo& node)
{
    addChild(node, _rootPath);
}

void ZipArchiver::addChild(const FileParamInfo& node, const std::string& relativePath)
{
    // A file that cannot be opened is asked about on its own; its siblings still go in.
    addItem(node, [&] {
        if (node.isDirectory())
            _addDirItem(node, relativePath);
        else
            _addFileItem(node, relativePath);
    });
}

bool ZipArchiver::openEntry(const std::string& name, std::uint64_t size)
{
    if (!_zipFile)
        return false;
    // No date, time or attributes.
    zip_fileinfo info{};
    const uLong flags = isPlainAscii(name) ? 0 : kUtf8NameFlag;
    const int zip64 = size > kZip64Threshold ? 1 : 0;
    return zipOpenNewFileInZip4_64(_zipFile, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, _compressionLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, zip64) == ZIP_OK;
}

void ZipArchiver::_addFileItem(const FileParamInfo& node, const std::string& relativePath)
{
    abortProc();
    const std::string name = joinPath(relativePath, node.fileName());
    const std::uint64_t dataSize = node.dataForkSize();
    // Opened before the entry: a file that cannot be read leaves the archive as it was.
    macfile::ForkReader reader;
    if (!reader.open(node.filePath(), macfile::Fork::Data))
        throw JobError("Cannot Add Item To Archive", node.relativePath());
    if (!openEntry(name, dataSize))
        cannotCreateArchive();
    // The total includes the resource fork (and its MacBinary header) although only the data
    // fork is stored: the job's progress counts what the upload would send.
    const std::uint64_t totalSize = node.fileSize();
    postItemChanged(node.fileName(), totalSize);
    std::vector<char> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockSize, dataSize)));
    std::uint64_t done = 0;
    while (done < dataSize) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), dataSize - done));
        const long long got = reader.read(block.data(), want);
        if (got == 0)
            break; // the file became shorter: what it holds is stored
        if (got < 0) {
            zipCloseFileInZip(_zipFile);
            cannotCreateArchive();
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kWritePieceSize) {
            const std::size_t piece = std::min(kWritePieceSize, static_cast<std::size_t>(got) - at);
            abortProc();
            if (zipWriteInFileInZip(_zipFile, block.data() + at, static_cast<unsigned>(piece)) !=
                ZIP_OK) {
                zipCloseFileInZip(_zipFile);
                cannotCreateArchive();
            }
            done += piece;
            postProgress(done, totalSize);
        }
    }
    reader.close();
    if (zipCloseFileInZip(_zipFile) != ZIP_OK)
        cannotCreateArchive();
}

void ZipArchiver::_addDirItem(const FileParamInfo& node, const std::string& relativePath)
{
    const std::string name = joinPath(relativePath, node.fileName()) + "/";
    if (!openEntry(name, 0) || zipCloseFileInZip(_zipFile) != ZIP_OK)
        cannotCreateArchive();
    for (const FileParamInfoPtr& child : node.childs())
        addChild(*child, name);
}
