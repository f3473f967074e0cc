/*
 * Turns a file's two forks and Finder information into one MacBinary stream and back again.
 * MBHeaderIII and the big-endian helpers serve two paths: MacBinaryIIIFile hands the stream out in
 * pieces, its phase running from Header through Data and Resource to Done, while MacBinaryArchiver
 * holds both forks in memory and writes them at once. Open must succeed before Read gives any
 * bytes, and addFile must have read a file before writeArchive can work. decodeFileTo uses only
 * the archive on disk, not what addFile stored.
 */
#include "macbinary.h"

#include "job_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace macbinary {

std::uint16_t crc16(const void* bytes, std::size_t length, std::uint16_t crc)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte enters at the top because the high bit is tested first. For the single byte
        // 0x01 the value starts at 0x0100, seven shifts bring it to 0x8000, and the eighth pushes
        // the bit out and leaves 0x1021.
        crc ^= std::uint16_t(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t(crc << 1 ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

std::string headerName(const std::string& fileName)
{
    if (fileName.size() <= kMaxNameLength)
        return fileName;
    std::string extension;
    std::size_t dot = fileName.rfind('.');
    // A dot in first place starts a stem, not an extension, and the 15 bytes include the dot. A
    // 70-byte name ending in ".jpeg" keeps 63 - 5 = 58 bytes of stem.
    if (dot != std::string::npos && dot > 0 && fileName.size() - dot <= 15)
        extension = fileName.substr(dot);
    // Stays a valid index in the loop below, since the name is longer than 63 bytes here.
    std::size_t keep = kMaxNameLength - extension.size();
    // Back up to the first byte of a UTF-8 sequence so that none is cut in two.
    while (keep > 0 && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80)
        --keep;
    return fileName.substr(0, keep) + extension;
}

} // namespace macbinary

namespace {

void put16(unsigned char* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
void put32(unsigned char* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
std::uint16_t get16(const unsigned char* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t get32(const unsigned char* p)
{
    // The casts come before the shifts: an unsigned char is promoted to a signed int, where a byte
    // of 0x80 or more shifted by 24 would not fit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::string lastComponent(const std::string& path)
{
    return fs::path(path).filename().string();
}

// Reads a whole fork in blocks; false on a read error or a fork too long for the header.
bool readFork(const std::string& path, macfile::Fork which, std::string* out)
{
    macfile::ForkReader fork;
    // The length is tested before reserve, so an oversized fork is refused without allocating
    // memory for it.
    if (!fork.open(path, which) || fork.size() > macbinary::kMaxForkLength)
        return false;
    out->clear();
    out->reserve(static_cast<std::size_t>(fork.size()));
    std::string block(102400, '\0');
    for (;;) {
        long long n = fork.read(block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(block.data(), static_cast<std::size_t>(n));
        // Tested again on what was really read, as the fork may have grown since it was opened;
        // addFile narrows this size to 32 bits.
        if (out->size() > macbinary::kMaxForkLength)
            return false;
    }
}

bool readWholeFile(const std::string& path, std::string* out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        out->append(block, n);
    // fread ends the loop with 0 both at the end of the file and on an error; only ferror tells
    // them apart, and it must be asked before fclose.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeAll(std::FILE* f, const void* bytes, std::size_t length)
{
    return length == 0 || std::fwrite(bytes, 1, length, f) == length;
}

bool writePadding(std::FILE* f, std::uint64_t written)
{
    static const char zeros[macbinary::kHeaderSize] = {};
    // At most 127 zeros are needed, so one block of 128 is enough. After 300 bytes, 384 - 300 = 84
    // zeros follow; after 0 or 128 bytes, none.
    return writeAll(f, zeros, static_cast<std::size_t>(macbinary::roundUp128(written) - written));
}

} // namespace

// --- header ---------------------------------------------------------------------------

MBHeaderIII MBHeaderIII::make(const std::string& fileName, const macfile::FinderInfo& info,
                              std::uint32_t dataLength, std::uint32_t resourceLength)
{
    MBHeaderIII h;
    // headerName caps the name at 63 bytes, which is what makes the copy into fileName fit. Fields
    // not set here, such as the dates, keep their zero defaults.
    std::string name = macbinary::headerName(fileName);
    h.fileNameLength = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), h.fileName.begin());
    h.fileType = info.type;
    h.fileCreator = info.creator;
    // The flags are stored in two separate places: 0x2100 gives 0x21 here and 0x00 in finderFlags.
    // flags() joins them again.
    h.originalFinderFlags = static_cast<std::uint8_t>(info.flags >> 8);
    h.finderFlags = static_cast<std::uint8_t>(info.flags & 0xFF);
    h.dataForkLength = dataLength;
    h.resourceForkLength = resourceLength;
    return h;
}

MBHeaderIII MBHeaderIII::parse(const unsigned char* b)
{
    // The caller must supply 128 readable bytes. Fields sit at odd offsets such as 65 and 83, so
    // they are gathered byte by byte; these offsets must match those in bytes().
    MBHeaderIII h;
    h.oldVerNumber = b[0];
    h.fileNameLength = b[1];
    std::memcpy(h.fileName.data(), b + 2, 63);
    h.fileType = get32(b + 65);
    h.fileCreator = get32(b + 69);
    h.originalFinderFlags = b[73];
    h.zero1 = b[74];
    h.fileVerticalPosition = get16(b + 75);
    h.fileHorizontalPosition = get16(b + 77);
    h.folderID = get16(b + 79);
    h.isProtected = b[81];
    h.zero2 = b[82];
    h.dataForkLength = get32(b + 83);
    h.resourceForkLength = get32(b + 87);
    h.creationDate = get32(b + 91);
    h.modificationDate = get32(b + 95);
    h.commentLength = get16(b + 99);
    h.finderFlags = b[101];
    std::memcpy(h.signature.data(), b + 102, 4);
    h.scriptFileName = b[106];
    h.exFinderFlags = b[107];
    std::memcpy(h.unused1.data(), b + 108, 8);
    h.lengthTotalFiles = get32(b + 116);
    h.secondaryHeaderLength = get16(b + 120);
    h.versionNumber = b[122];
    h.minVersionNumber = b[123];
    h.crc = get16(b + 124);
    h.unused2 = get16(b + 126);
    return h;
}

std::array<unsigned char, macbinary::kHeaderSize> MBHeaderIII::bytes() const
{
    std::array<unsigned char, macbinary::kHeaderSize> out{};
    unsigned char* b = out.data();
    b[0] = oldVerNumber;
    b[1] = fileNameLength;
    std::memcpy(b + 2, fileName.data(), 63);
    put32(b + 65, fileType);
    put32(b + 69, fileCreator);
    b[73] = originalFinderFlags;
    b[74] = zero1;
    put16(b + 75, fileVerticalPosition);
    put16(b + 77, fileHorizontalPosition);
    put16(b + 79, folderID);
    b[81] = isProtected;
    b[82] = zero2;
    put32(b + 83, dataForkLength);
    put32(b + 87, resourceForkLength);
    put32(b + 91, creationDate);
    put32(b + 95, modificationDate);
    put16(b + 99, commentLength);
    b[101] = finderFlags;
    std::memcpy(b + 102, signature.data(), 4);
    b[106] = scriptFileName;
    b[107] = exFinderFlags;
    std::memcpy(b + 108, unused1.data(), 8);
    put32(b + 116, lengthTotalFiles);
    put16(b + 120, secondaryHeaderLength);
    b[122] = versionNumber;
    b[123] = minVersionNumber;
    // Must come after bytes 0 to 123 are filled in, because the CRC is computed over them. The crc
    // member is not written out.
    put16(b + 124, macbinary::crc16(b, 124));
    put16(b + 126, unused2);
    return out;
}

// --- streaming encoder ------------------------------------------------------------------

bool MacBinaryIIIFile::Open(const std::string& path)
{
    Close();
    if (!data_.open(path, macfile::Fork::Data) || !resource_.open(path, macfile::Fork::Resource) ||
        data_.size() > macbinary::kMaxForkLength || resource_.size() > macbinary::kMaxForkLength) {
        // One fork may already be open; closing both also sets the phase to Done, so a Read after
        // a failed Open returns 0.
        Close();
        return false;
    }
    macfile::FinderInfo info;
    macfile::readFinderInfo(path, &info); // none: zero type, creator and flags
    // The fork lengths are fixed from here on: Read counts down from them, not from the current
    // size of the file.
    header_ = MBHeaderIII::make(lastComponent(path), info, std::uint32_t(data_.size()),
                                std::uint32_t(resource_.size()));
    phase_ = Phase::Header;
    return true;
}

void MacBinaryIIIFile::skipFinishedForks()
{
    // A loop, because both forks can be empty: the phase then goes from Data through Resource to
    // Done in one call.
    while ((phase_ == Phase::Data || phase_ == Phase::Resource) && leftInFork_ == 0) {
        if (phase_ == Phase::Data) {
            phase_ = Phase::Resource;
            leftInFork_ = header_.resourceForkLength;
        } else {
            phase_ = Phase::Done;
        }
    }
}

long long MacBinaryIIIFile::Read(void* buffer, std::size_t length)
{
    // Whole multiples of 128 guarantee room for the padding: with a length of 256 and 200 bytes
    // left, the piece grows to 256 and still fits.
    if (phase_ == Phase::Failed || length < macbinary::kHeaderSize ||
        length % macbinary::kHeaderSize != 0)
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    if (phase_ == Phase::Header) {
        auto header = header_.bytes();
        std::memcpy(out, header.data(), header.size());
        phase_ = Phase::Data;
        leftInFork_ = header_.dataForkLength;
        return static_cast<long long>(header.size());
    }
    skipFinishedForks();
    if (phase_ == Phase::Done)
        return 0;
    macfile::ForkReader& fork = phase_ == Phase::Data ? data_ : resource_;
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, leftInFork_));
    std::size_t got = 0;
    // A fork may deliver fewer bytes than asked for, so reading goes on until the piece is full.
    // Otherwise an unpadded short piece would break the 128-byte alignment.
    while (got < wanted) {
        long long n = fork.read(out + got, wanted - got);
        if (n <= 0) {
            // The header already announced the full length: a shorter stream is corrupt.
            phase_ = Phase::Failed;
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    leftInFork_ -= got;
    if (leftInFork_ == 0) {
        // Padding the last piece alone equals padding the whole fork, since all earlier pieces of
        // it were multiples of 128.
        std::size_t padded = static_cast<std::size_t>(macbinary::roundUp128(got));
        std::memset(out + got, 0, padded - got);
        got = padded;
        skipFinishedForks();
    }
    return static_cast<long long>(got);
}

void MacBinaryIIIFile::Close()
{
    data_.close();
    resource_.close();
    // header_ is left alone, so GetFileSize still answers after closing.
    phase_ = Phase::Done;
    leftInFork_ = 0;
}

// --- archiver ---------------------------------------------------------------------------

std::unique_ptr<MacBinaryArchiver> MacBinaryArchiver::initWithFilePath(const std::string& path)
{
    fs::path archive(path);
    // Catches an empty path or one ending in a separator, which names no file whose extension
    // could be replaced.
    if (archive.filename().empty())
        return nullptr;
    archive.replace_extension("bin");
    // "ab" creates a missing file and leaves an existing one as it is.
    std::FILE* f = std::fopen(archive.string().c_str(), "ab");
    if (!f)
        return nullptr;
    std::fclose(f);
    return std::unique_ptr<MacBinaryArchiver>(new MacBinaryArchiver(archive.string()));
}

bool MacBinaryArchiver::addFile(const std::string& path)
{
    // Both forks are read into locals first, so a failed read leaves a previously added file
    // intact. If only the writing fails, the new file stays held and writeArchive can be called
    // again.
    std::string data, resource;
    if (!readFork(path, macfile::Fork::Data, &data) ||
        !readFork(path, macfile::Fork::Resource, &resource))
        return false;
    macfile::FinderInfo info;
    macfile::readFinderInfo(path, &info);
    header_ = MBHeaderIII::make(lastComponent(path), info, std::uint32_t(data.size()),
                                std::uint32_t(resource.size()));
    data_ = std::move(data);
    resource_ = std::move(resource);
    hasFile_ = true;
    return writeArchive();
}

bool MacBinaryArchiver::writeArchive()
{
    if (!hasFile_)
        return false;
    std::random_device random;
    // Placed beside the archive so that the rename stays within one directory; the random number
    // keeps two writers from sharing a temporary file in all but rare cases.
    std::string temporary = _archiveFilePath + ".part" + std::to_string(random());
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    auto header = header_.bytes();
    bool ok = writeAll(f, header.data(), header.size()) &&
              writeAll(f, data_.data(), data_.size()) && writePadding(f, data_.size()) &&
              writeAll(f, resource_.data(), resource_.size()) && writePadding(f, resource_.size());
    // fclose flushes the last buffered bytes and can fail by itself, so its result counts too. It
    // stands first so that the file is closed even when a write failed.
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) {
        fs::rename(temporary, _archiveFilePath, ec);
        ok = !ec;
    }
    if (!ok)
        fs::remove(temporary, ec);
    return ok;
}

void MacBinaryArchiver::decodeFileTo(const std::string& destination, bool replace)
{
    std::string archive;
    // The empty archive that initWithFilePath creates is shorter than a header and ends here. The
    // same test keeps size - dataStart from wrapping below.
    if (!readWholeFile(_archiveFilePath, &archive) || archive.size() < macbinary::kHeaderSize)
        return;
    MBHeaderIII h = MBHeaderIII::parse(reinterpret_cast<const unsigned char*>(archive.data()));
    // Lengths come from the file: never read past its end.
    const std::uint64_t size = archive.size();
    const std::uint64_t dataStart = macbinary::kHeaderSize;
    const std::uint64_t dataLength = std::min<std::uint64_t>(h.dataForkLength, size - dataStart);
    // Based on the announced data length, not the cut one. With 300 announced, the resource fork
    // starts at 128 + 384 = 512, so an archive of 600 bytes has at most 88 bytes for it.
    const std::uint64_t resourceStart = dataStart + macbinary::roundUp128(h.dataForkLength);
    const std::uint64_t resourceLength =
        resourceStart >= size ? 0
                              : std::min<std::uint64_t>(h.resourceForkLength, size - resourceStart);

    std::error_code ec;
    // Looks at a symbolic link itself, so a dangling link counts as existing, and removal below
    // takes the link and not its target.
    bool exists = fs::exists(fs::symlink_status(destination, ec));
    if (exists && replace) {
        if (!fs::remove(destination, ec) || ec)
            throw JobError("Cannot Create File", "");
        fs::remove(macfile::sidecarPath(destination), ec); // the old fork and Finder information
        exists = false;
    }
    if (!exists) {
        std::FILE* f = std::fopen(destination.c_str(), "wb");
        if (!f)
            throw JobError("Cannot Create File", "");
        std::fclose(f);
    }

    // Sets the final length first: a longer existing file loses its old tail, and an empty data
    // fork needs no further step. The file is then opened with "r+b", which does not truncate it.
    fs::resize_file(destination, dataLength, ec);
    if (ec)
        return;
    if (dataLength > 0) {
        std::FILE* f = std::fopen(destination.c_str(), "r+b");
        if (!f)
            return;
        bool ok = writeAll(f, archive.data() + dataStart, static_cast<std::size_t>(dataLength));
        if (std::fclose(f) != 0 || !ok)
            return;
    }
    if (!macfile::writeResourceFork(
            destination, archive.substr(static_cast<std::size_t>(std::min(resourceStart, size)),
                                        static_cast<std::size_t>(resourceLength))))
        return;
    macfile::writeFinderInfo(destination, {h.fileType, h.fileCreator, h.flags()});
}

void MacBinaryArchiver::addFileToArchive(const FileParamInfo& node)
{
    // Turns the plain false of addFile into the exception that callers of this override get.
    if (!addFile(node.filePath()))
        throw JobError("Cannot Create Archive", "");
}
