// The zip writer of zip_writer.h, after the zip file format's published description
// (PKWARE APPNOTE 6.3): local headers, central directory, Zip64 extra field and end records.
#include "zip_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Signatures are written low byte first by put32, so 0x04034b50 lands in the file as 50 4B 03 04,
// the letters "PK" and then 3 and 4.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// Extra fields in a header are a chain of blocks, each a 16-bit id, a 16-bit body length and the
// body. These are the two ids the writer produces itself.
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// Sizes of the fixed parts, before any name, extra field or comment. The patch offsets in
// closeEntry and the record walk in openForAdding are computed from them, so they must match the
// put16/put32/put64 sequences that write the records.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;

// The largest value of a 32- or 16-bit size, offset or count field is also the marker for "look in
// the Zip64 record". A real value equal to it therefore has to go into Zip64 form too, which is
// why the tests in this code use >= and not >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;

// openEntry masks the first three out of the caller's flags: it refuses passwords, sets the level
// bits itself, and patches sizes into the local header instead of adding a data descriptor after
// the data.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagLevelBits = 0x0006;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Format versions times ten: 10 is 1.0, 20 is 2.0, 45 is 4.5, the version that brought Zip64.
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflateOrFolder = 20;
constexpr std::uint16_t kVersionZip64 = 45;

constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

constexpr std::size_t kOutputChunk = 64 * 1024;

// Numbers are built byte by byte, low byte first as the format demands, so the result does not
// depend on the host's byte order or struct padding. put32 and put64 stack on this one.
void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v & kMax32));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
// The readers take any address, aligned or not. The caller must have checked that 2, 4 or 8 bytes
// are there.
std::uint16_t get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t get32(const unsigned char* p)
{
    return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16;
}
std::uint64_t get64(const unsigned char* p)
{
    return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

// Pairs with the tests in centralRecord and close: exactly the values that become the marker here
// must also be written in full in a Zip64 field or record. 4294967294 stays as it is; 4294967295
// becomes the marker.
std::uint32_t clamp32(std::uint64_t v)
{
    return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

// Walks the chain block by block: a block of body length 11 moves the position on by 15. The loop
// stops when fewer than 4 bytes are left, so a stub at the end is not read as a block.
bool hasExtraField(const std::string& extra, std::uint16_t id)
{
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    for (std::size_t at = 0; at + 4 <= extra.size(); at += 4 + get16(p + at + 2))
        if (get16(p + at) == id)
            return true;
    return false;
}

bool isPlainAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isWellFormedUtf8(const std::string& s)
{
    // Each round takes one character: the lead byte gives the number of bytes that follow and
    // narrows the range of the second byte. C3 A9 passes as a two-byte character, while C0 80
    // fails at the lead byte and ED A0 80, a surrogate, at the second.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p++;
        if (c < 0x80)
            continue;
        int more;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            // A continuation byte without a lead (80 to BF), the overlong leads C0 and C1, and F5
            // and above end up here.
            return false;
        }
        // The length test has to come first: it keeps *p and the loop below from reading past the
        // end when the string stops in the middle of a character.
        if (end - p < more || *p < low || *p > high)
            return false;
        for (int i = 1; i < more; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += more;
    }
    return true;
}

// MS-DOS time in the low 16 bits, date in the high 16 bits.
std::uint32_t dosDateTime(const zip_fileinfo* info)
{
    if (!info)
        return 1u << 21 | 1u << 16; // 1980-01-01 00:00
    // A ready-made DOS value wins over tmz_date and is taken without range checks.
    if (info->dosDate != 0)
        return static_cast<std::uint32_t>(info->dosDate);
    const tm_zip& t = info->tmz_date;
    // Accepts full years and years since 1900: 2024 and 124 both give 44. Anything below 80
    // becomes 1980, and since the field has 7 bits, the last year it can hold is 2107.
    std::uint32_t year = t.tm_year;
    if (year >= 1980)
        year -= 1980;
    else if (year >= 80)
        year -= 80; // years since 1900
    else
        year = 0;
    if (year > 127)
        year = 127;
    // tm_mon counts from 0 but the DOS month from 1. Each part is limited to its range so that an
    // oversized value cannot spill into the neighbouring bits when they are joined below.
    std::uint32_t month = t.tm_mon < 12 ? t.tm_mon + 1 : 12;
    std::uint32_t day = t.tm_mday == 0 ? 1 : (t.tm_mday > 31 ? 31 : t.tm_mday);
    std::uint32_t hour = t.tm_hour > 23 ? 23 : t.tm_hour;
    std::uint32_t minute = t.tm_min > 59 ? 59 : t.tm_min;
    std::uint32_t second = t.tm_sec > 59 ? 59 : t.tm_sec;
    std::uint32_t date = year << 9 | month << 5 | day;
    // Seconds are kept in steps of two, so 31 is stored as 15 and reads back as 30. For 2024-03-15
    // 13:45:30 the date is 44<<9 | 3<<5 | 15 = 0x586F, the time 13<<11 | 45<<5 | 15 = 0x6DAF, and
    // the result 0x586F6DAF.
    std::uint32_t time = hour << 11 | minute << 5 | second / 2;
    return date << 16 | time;
}

// Plain fseek takes a long, which has 32 bits on Windows and could not reach past 2 GiB there.
int seekTo(std::FILE* file, std::uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// Leaves the file position at the end, so callers must seek before reading. A failure yields 0,
// which openForAdding rejects as too small for an archive.
std::uint64_t fileSize(std::FILE* file)
{
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return 0;
    __int64 size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(file);
#endif
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// Works on the descriptor beneath the stdio buffer. Flush the stream first, or buffered bytes may
// be written after the cut.
bool truncateAt(std::FILE* file, std::uint64_t size)
{
#ifdef _WIN32
    return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
#else
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
#endif
}

// What must be remembered of an entry until close writes its central directory record. The local
// header is already in the file by then; the data itself is not kept in memory.
struct Entry {
    std::string name;
    // The limits checked in openEntry make sure that this, the Zip64 field and the Unicode Path
    // field together fit the 16-bit length of the extra data.
    std::string centralExtra; // the caller's; a Zip64 field is put before it when needed
    std::string unicodePath;  // the Unicode Path field of a UTF-8 name, in both headers
    std::string comment;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDateTime = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    // Counted from the first byte of the file. closeEntry uses it to find the header it has to
    // patch, centralRecord to point readers at the entry.
    std::uint64_t localHeaderOffset = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
};

// Builds one archive from front to back. After create or openForAdding, each entry runs through
// openEntry (local header with placeholders), any number of write calls, and closeEntry (header
// patched, entry added to entries_); close then writes the directory and the end records. Write
// errors are sticky in failed_, so later steps do nothing and close still reports them.
class Writer {
public:
    // Releases the compressor and the file when the writer is dropped without a finished close, as
    // after a failed open or an exception. It writes no directory, so nothing is completed here.
    ~Writer()
    {
        endDeflate();
        if (file_)
            std::fclose(file_);
    }

    // The file is opened by the caller (narrow or, on Windows, wide path); the writer owns it.
    bool create(std::FILE* file)
    {
        file_ = file;
        return file_ != nullptr;
    }
    bool openForAdding(std::FILE* file);

    int openEntry(const char* name, const zip_fileinfo* info, const void* localExtra,
                  uInt localExtraSize, const void* centralExtra, uInt centralExtraSize,
                  const char* comment, int method, int level, int raw, int windowBits, int memLevel,
                  int strategy, const char* password, uLong versionMadeBy, uLong flagBase,
                  int zip64);
    int write(const void* data, unsigned size);
    int closeEntry();
    int close(const char* comment);

private:
    bool put(const std::string& bytes) { return put(bytes.data(), bytes.size()); }
    // Appends at the current end. Once a write has failed nothing more is written and position_
    // stands still, because later offsets would no longer match the file. Callers may therefore
    // ignore the result and test failed_ at the end, as close does.
    bool put(const void* data, std::size_t size)
    {
        if (failed_)
            return false;
        if (size && std::fwrite(data, 1, size, file_) != size) {
            failed_ = true;
            return false;
        }
        position_ += size;
        return true;
    }
    // Overwrites bytes already written and returns to the end, leaving position_ unchanged. The
    // range must lie wholly before position_, since the archive's length is not updated here.
    bool putAt(std::uint64_t offset, const std::string& bytes)
    {
        if (failed_)
            return false;
        // Flushing first lets a write failure of the buffered data show here.
        if (std::fflush(file_) != 0 || seekTo(file_, offset) != 0 ||
            std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
            std::fflush(file_) != 0 || seekTo(file_, position_) != 0) {
            failed_ = true;
            return false;
        }
        return true;
    }
    int deflateSome(int flush);
    // Can be called at any time and more than once: the flag makes sure deflateEnd runs once for
    // each successful deflateInit2.
    void endDeflate()
    {
        if (deflating_)
            deflateEnd(&stream_);
        deflating_ = false;
    }
    std::string centralRecord(const Entry& entry) const;

    std::FILE* file_ = nullptr;
    bool failed_ = false; // a write failed: the archive cannot be completed
    // Offset at which the next byte goes, and the source of all offsets stored in the archive. It
    // is counted here and not asked from the file, so every append must go through put.
    std::uint64_t position_ = 0;

    // Kept from an archive opened for adding.
    std::string keptCentral_;
    // Number of records in keptCentral_. close adds entries_.size() to it for the total in the end
    // records.
    std::uint64_t keptCount_ = 0;
    std::string keptComment_;
    // Length of the file before adding; 0 for a new archive, so close never cuts one of those.
    std::uint64_t originalSize_ = 0;

    std::vector<Entry> entries_;

    bool entryOpen_ = false;
    Entry current_;
    // Fixed when the header is written, since the space for the 64-bit sizes cannot be inserted
    // later.
    bool currentZip64_ = false; // the local header carries a Zip64 field
    bool deflating_ = false;
    z_stream stream_{};
    // Buffer for compressed data, sized in openEntry for the first deflated entry and used again
    // for the later ones.
    std::vector<unsigned char> output_;
};

// Finds the end record, follows it to the central directory and loads that into memory. It only
// reads, so an archive it refuses stays as it was; the destructor then closes the file.
bool Writer::openForAdding(std::FILE* file)
{
    file_ = file;
    if (!file_)
        return false;
    std::uint64_t size = fileSize(file_);
    if (size < kEndSize)
        return false;
    // The end record sits in the last 22 bytes plus at most 65535 bytes of comment.
    std::uint64_t tailSize = size < kEndSize + kMax16 ? size : kEndSize + kMax16;
    std::vector<unsigned char> tail(tailSize);
    if (seekTo(file_, size - tailSize) != 0 ||
        std::fread(tail.data(), 1, tail.size(), file_) != tail.size())
        return false;
    std::size_t endAt = tail.size();
    // Searches backwards from the last possible place. The signature alone could also occur inside
    // the comment, so the comment length must reach exactly to the end of the file: in a 100-byte
    // file without comment the record is at 78, as 78 + 22 + 0 = 100.
    for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (get32(&tail[i]) == kEndSignature &&
            i + kEndSize + get16(&tail[i + 20]) == tail.size()) {
            endAt = i;
            break;
        }
    }
    if (endAt == tail.size())
        return false;
    const unsigned char* end = &tail[endAt];
    if (get16(end + 4) != 0 || get16(end + 6) != 0) // archives split over disks
        return false;
    // These may still be markers; the real values are then read from the Zip64 record further
    // down.
    std::uint64_t count = get16(end + 10);
    std::uint64_t centralSize = get32(end + 12);
    std::uint64_t centralOffset = get32(end + 16);
    keptComment_.assign(reinterpret_cast<const char*>(end + kEndSize), get16(end + 20));

    std::uint64_t endOffset = size - tailSize + endAt;
    // One field at its maximum is enough to send us to the Zip64 record. Its locator sits directly
    // before the end record and holds the record's offset at byte 8. The three values are then all
    // taken from there, as it stores each of them in full.
    if (count == kMax16 || centralSize == kMax32 || centralOffset == kMax32) {
        unsigned char locator[kZip64LocatorSize];
        unsigned char zip64End[kZip64EndSize];
        if (endOffset < kZip64LocatorSize || seekTo(file_, endOffset - kZip64LocatorSize) != 0 ||
            std::fread(locator, 1, sizeof locator, file_) != sizeof locator ||
            get32(locator) != kZip64LocatorSignature || seekTo(file_, get64(locator + 8)) != 0 ||
            std::fread(zip64End, 1, sizeof zip64End, file_) != sizeof zip64End ||
            get32(zip64End) != kZip64EndSignature)
            return false;
        count = get64(zip64End + 32);
        centralSize = get64(zip64End + 40);
        centralOffset = get64(zip64End + 48);
    }
    // The directory has to end before the end record starts. It is held in memory as a whole,
    // hence the limit of 1 GiB.
    if (centralOffset + centralSize > endOffset || centralSize > 0x40000000)
        return false;
    keptCentral_.resize(static_cast<std::size_t>(centralSize));
    if (seekTo(file_, centralOffset) != 0 ||
        std::fread(keptCentral_.data(), 1, keptCentral_.size(), file_) != keptCentral_.size())
        return false;
    // The records must be whole and as many as announced, or adding would spoil the archive.
    std::uint64_t seen = 0;
    // Each step covers the 46 fixed bytes plus the lengths of name, extra data and comment at 28,
    // 30 and 32. With a 9-byte name and neither of the others, the next record starts 55 bytes on.
    for (std::size_t at = 0; at < keptCentral_.size(); ++seen) {
        const auto* record = reinterpret_cast<const unsigned char*>(keptCentral_.data()) + at;
        if (keptCentral_.size() - at < kCentralHeaderSize ||
            get32(record) != kCentralHeaderSignature)
            return false;
        at += kCentralHeaderSize + get16(record + 28) + get16(record + 30) + get16(record + 32);
        if (at > keptCentral_.size())
            return false;
    }
    if (seen != count)
        return false;
    keptCount_ = count;
    originalSize_ = size;
    // New entries start where the old directory was and overwrite it. From the first write on, the
    // old records exist only in keptCentral_, until close puts them back behind the new data. The
    // old entries do not move, so the offsets in their records stay valid.
    position_ = centralOffset;
    return seekTo(file_, position_) == 0;
}

int Writer::openEntry(const char* name, const zip_fileinfo* info, const void* localExtra,
                      uInt localExtraSize, const void* centralExtra, uInt centralExtraSize,
                      const char* comment, int method, int level, int raw, int windowBits,
                      int memLevel, int strategy, const char* password, uLong versionMadeBy,
                      uLong flagBase, int zip64)
{
    // An entry the caller left open is finished first. If that fails, the new entry is not started
    // and the caller gets the error of the old one.
    if (entryOpen_) {
        int closed = closeEntry();
        if (closed != ZIP_OK)
            return closed;
    }
    if (failed_)
        return ZIP_ERRNO;
    // Data compressed beforehand and encryption are not offered. Level -1 is zlib's default.
    // Parameter errors are found before the new entry's header is written, so the archive can go
    // on with another entry.
    if (raw || password || (method != 0 && method != Z_DEFLATED) || level < -1 || level > 9)
        return ZIP_PARAMERROR;

    Entry entry;
    entry.name = name ? name : "-";
    // A size given without data counts as no extra field.
    if (localExtraSize && localExtra == nullptr)
        localExtraSize = 0;
    if (centralExtraSize && centralExtra == nullptr)
        centralExtraSize = 0;
    std::string local(static_cast<const char*>(localExtra), localExtraSize);
    entry.centralExtra.assign(static_cast<const char*>(centralExtra), centralExtraSize);
    entry.comment = comment ? comment : "";
    // Room for our own Zip64 fields in both headers.
    if (entry.name.size() > kMax16 || local.size() > kMax16 - 20 ||
        entry.centralExtra.size() > kMax16 - 28 || entry.comment.size() > kMax16)
        return ZIP_PARAMERROR;

    // A trailing slash is how zip marks a folder; an empty name must not reach back().
    const bool isFolder = !entry.name.empty() && entry.name.back() == '/';
    // A zero level asks for no compression: store it, which every reader can take.
    entry.method = (method == 0 || level == 0) ? 0 : Z_DEFLATED;
    // Other bits of the caller's are kept, among them the UTF-8 flag, even for a name the test
    // below does not recognise as UTF-8.
    entry.flags =
        static_cast<std::uint16_t>(flagBase) &
        static_cast<std::uint16_t>(~(kFlagEncrypted | kFlagLevelBits | kFlagDataDescriptor));
    if (!isPlainAscii(entry.name) && isWellFormedUtf8(entry.name)) {
        entry.flags |= kFlagUtf8;
        // Readers that take names from MS-DOS hosts as OEM text (Info-ZIP unzip 6) overlook
        // the flag but honour this field.
        const std::size_t fieldSize = 4 + 1 + 4 + entry.name.size();
        // Put into both headers or neither. Room for the largest Zip64 field is set aside (4 + 16
        // bytes locally, 4 + 24 centrally) even if none is needed in the end. A caller who brings
        // this field in the local extra data keeps their own.
        if (local.size() + 20 + fieldSize <= kMax16 &&
            entry.centralExtra.size() + 28 + fieldSize <= kMax16 &&
            !hasExtraField(local, kUnicodePathExtraId)) {
            put16(entry.unicodePath, kUnicodePathExtraId);
            // The length does not count the id and the length field themselves: a 6-byte name
            // gives a fieldSize of 15 and the value 11 here.
            put16(entry.unicodePath, static_cast<std::uint16_t>(fieldSize - 4));
            entry.unicodePath += '\x01'; // version
            // CRC of the name as it stands in the header. Readers compare it to tell whether the
            // header name was changed later without this field.
            put32(entry.unicodePath, static_cast<std::uint32_t>(
                                         crc32(0, reinterpret_cast<const Bytef*>(entry.name.data()),
                                               static_cast<uInt>(entry.name.size()))));
            entry.unicodePath += entry.name;
        }
    }
    if (entry.method == Z_DEFLATED) {
        // How hard deflate tried, as zip readers show it.
        if (level >= 8)
            entry.flags |= 0x0002; // maximum
        else if (level == 2)
            entry.flags |= 0x0004; // fast
        else if (level == 1)
            entry.flags |= 0x0006; // super fast
    }
    entry.dosDateTime = dosDateTime(info);
    if (info) {
        entry.internalAttributes = static_cast<std::uint16_t>(info->internal_fa);
        entry.externalAttributes = static_cast<std::uint32_t>(info->external_fa);
    }
    // Added to the caller's attributes, so a folder is marked as one even if info is null or says
    // nothing of it.
    if (isFolder)
        entry.externalAttributes |= kDosDirectoryAttribute;
    entry.versionNeeded = zip64                                      ? kVersionZip64
                          : (entry.method == Z_DEFLATED || isFolder) ? kVersionDeflateOrFolder
                                                                     : kVersionStored;
    // The high byte, the host system that gives the external attributes their meaning, comes from
    // the caller; the low byte is always our own version. 0x0314 becomes 0x032D, and 0 becomes
    // 0x002D, host MS-DOS.
    entry.versionMadeBy = static_cast<std::uint16_t>((versionMadeBy & 0xFF00) | kVersionZip64);
    entry.localHeaderOffset = position_;

    if (entry.method == Z_DEFLATED) {
        // Negative window bits ask zlib for bare deflate data, which is what zip holds; a positive
        // value would add a zlib header and trailer. Stored entries skip this test, as they never
        // use the value.
        if (windowBits != -MAX_WBITS)
            return ZIP_PARAMERROR;
        stream_ = z_stream{};
        // A level, memLevel or strategy that zlib does not accept ends here, still before anything
        // of this entry is written.
        if (deflateInit2(&stream_, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK)
            return ZIP_PARAMERROR;
        deflating_ = true;
        output_.resize(kOutputChunk);
    }

    // Sizes and CRC are not known yet: zeros (or 0xFFFFFFFF with a Zip64 field) are written
    // now and replaced when the entry is closed.
    std::string header;
    put32(header, kLocalHeaderSignature);
    put16(header, entry.versionNeeded);
    put16(header, entry.flags);
    put16(header, entry.method);
    put32(header, entry.dosDateTime);
    put32(header, 0);
    // Compressed and uncompressed size. The marker tells readers to take both from the Zip64 field
    // below.
    put32(header, zip64 ? kMax32 : 0);
    put32(header, zip64 ? kMax32 : 0);
    put16(header, static_cast<std::uint16_t>(entry.name.size()));
    put16(header,
          static_cast<std::uint16_t>(local.size() + entry.unicodePath.size() + (zip64 ? 20 : 0)));
    header += entry.name;
    // The Zip64 field must come first after the name: closeEntry finds it by the header offset and
    // the name length alone. It carries 16 bytes, the uncompressed and then the compressed size.
    if (zip64) {
        put16(header, kZip64ExtraId);
        put16(header, 16);
        put64(header, 0);
        put64(header, 0);
    }
    header += entry.unicodePath;
    header += local;
    if (!put(header)) {
        endDeflate();
        return ZIP_ERRNO;
    }
    // The entry becomes the current one only after its header went out, so a failed open leaves no
    // half-opened entry for closeEntry to finish.
    current_ = std::move(entry);
    currentZip64_ = zip64 != 0;
    entryOpen_ = true;
    return ZIP_OK;
}

// Runs deflate with the input set in stream_ and writes what comes out in pieces of up to 64 KiB,
// adding them to the compressed size. Shared by write, which feeds data, and closeEntry, which
// drains the rest.
int Writer::deflateSome(int flush)
{
    for (;;) {
        stream_.next_out = output_.data();
        stream_.avail_out = static_cast<uInt>(output_.size());
        int result = deflate(&stream_, flush);
        // Other results need no handling here: when the output buffer was filled exactly by the
        // last round, the next one may report Z_BUF_ERROR with nothing produced, and the test
        // below ends the loop.
        if (result == Z_STREAM_ERROR) {
            failed_ = true;
            return ZIP_INTERNALERROR;
        }
        std::size_t produced = output_.size() - stream_.avail_out;
        if (!put(output_.data(), produced))
            return ZIP_ERRNO;
        current_.compressedSize += produced;
        // While feeding, space left in the output means all input was taken. When finishing, that
        // is no proof; only Z_STREAM_END says the last block is complete.
        if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_out != 0)
            return ZIP_OK;
    }
}

int Writer::write(const void* data, unsigned size)
{
    if (!entryOpen_ || (size && !data))
        return ZIP_PARAMERROR;
    if (failed_)
        return ZIP_ERRNO;
    current_.crc = static_cast<std::uint32_t>(
        crc32(current_.crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
    // Counts the bytes before compression, as the headers require; the compressed size is counted
    // where the output is written.
    current_.uncompressedSize += size;
    if (current_.method != Z_DEFLATED) {
        if (!put(data, size))
            return ZIP_ERRNO;
        current_.compressedSize += size;
        return ZIP_OK;
    }
    // next_in is not const in zlib's interface, but deflate only reads from it. All input is
    // consumed before the return, so the caller may reuse the buffer at once.
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream_.avail_in = size;
    return deflateSome(Z_NO_FLUSH);
}

// Drains the compressor, then goes back to fill in the CRC and sizes left open by openEntry. The
// entry joins entries_, and with that the directory, only when all of this has worked.
int Writer::closeEntry()
{
    if (!entryOpen_)
        return ZIP_PARAMERROR;
    // Cleared before anything can fail, so close does not try to finish the same entry again.
    entryOpen_ = false;
    int result = ZIP_OK;
    if (deflating_) {
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        result = failed_ ? ZIP_ERRNO : deflateSome(Z_FINISH);
        endDeflate();
    }
    if (result != ZIP_OK || failed_)
        return result != ZIP_OK ? result : ZIP_ERRNO;

    // Either size alone is enough: 5 GiB of text that shrinks to 1 GiB still needs the 64-bit
    // field for its uncompressed size.
    const bool needsZip64 =
        current_.compressedSize >= kMax32 || current_.uncompressedSize >= kMax32;
    if (needsZip64 && !currentZip64_) {
        // The local header has no room for the sizes: the archive cannot be made right.
        failed_ = true;
        return ZIP_PARAMERROR;
    }
    std::string sizes;
    put32(sizes, current_.crc);
    put32(sizes, currentZip64_ ? kMax32 : static_cast<std::uint32_t>(current_.compressedSize));
    put32(sizes, currentZip64_ ? kMax32 : static_cast<std::uint32_t>(current_.uncompressedSize));
    // The CRC is at byte 14 of the local header, after the signature (4), version, flags and
    // method (2 each) and the time (4). The two sizes follow it directly, so one write replaces
    // all 12 bytes.
    if (!putAt(current_.localHeaderOffset + 14, sizes))
        return ZIP_ERRNO;
    if (currentZip64_) {
        std::string zip64Sizes;
        put64(zip64Sizes, current_.uncompressedSize);
        put64(zip64Sizes, current_.compressedSize);
        // Skips the fixed header, the name and the 4 bytes of id and length to reach the zeros
        // left by openEntry. For a 9-byte name that is 30 + 9 + 4 = 43 bytes into the header.
        if (!putAt(current_.localHeaderOffset + kLocalHeaderSize + current_.name.size() + 4,
                   zip64Sizes))
            return ZIP_ERRNO;
    }
    entries_.push_back(std::move(current_));
    current_ = Entry{};
    return ZIP_OK;
}

// Builds the directory record in memory. Unlike the local header it is written when all values are
// known, so it gets a Zip64 field only if a value really needs one, whatever the caller asked for.
std::string Writer::centralRecord(const Entry& entry) const
{
    std::string zip64;
    // The field holds just the values whose 32-bit slot has the marker, in this fixed order;
    // readers match them up by those markers. An entry of 5 GiB packed to 1 GiB at offset 6 GiB
    // has two of them, uncompressed size and offset, so 16 bytes.
    if (entry.uncompressedSize >= kMax32)
        put64(zip64, entry.uncompressedSize);
    if (entry.compressedSize >= kMax32)
        put64(zip64, entry.compressedSize);
    if (entry.localHeaderOffset >= kMax32)
        put64(zip64, entry.localHeaderOffset);
    std::string extra;
    if (!zip64.empty()) {
        put16(extra, kZip64ExtraId);
        put16(extra, static_cast<std::uint16_t>(zip64.size()));
        extra += zip64;
    }
    extra += entry.unicodePath;
    extra += entry.centralExtra;

    // A small entry far into the archive can need Zip64 for its offset alone, and then needs a
    // higher version here than its local header states.
    std::uint16_t versionNeeded = zip64.empty() ? entry.versionNeeded : kVersionZip64;
    std::string record;
    put32(record, kCentralHeaderSignature);
    put16(record, entry.versionMadeBy);
    put16(record, versionNeeded);
    put16(record, entry.flags);
    put16(record, entry.method);
    put32(record, entry.dosDateTime);
    put32(record, entry.crc);
    put32(record, clamp32(entry.compressedSize));
    put32(record, clamp32(entry.uncompressedSize));
    put16(record, static_cast<std::uint16_t>(entry.name.size()));
    put16(record, static_cast<std::uint16_t>(extra.size()));
    put16(record, static_cast<std::uint16_t>(entry.comment.size()));
    put16(record, 0); // disk number
    put16(record, entry.internalAttributes);
    put32(record, entry.externalAttributes);
    put32(record, clamp32(entry.localHeaderOffset));
    record += entry.name;
    record += extra;
    record += entry.comment;
    return record;
}

// Completes the archive: central directory, Zip64 records if needed, end record, and the cut of
// old leftovers. The file is closed whatever happened before, and the writer cannot be used
// afterwards.
int Writer::close(const char* comment)
{
    int result = ZIP_OK;
    if (entryOpen_)
        result = closeEntry();
    // Null keeps the comment of an archive opened for adding; an empty string removes it. Its
    // length field has 16 bits, so only the first 65535 bytes are written.
    std::string globalComment = comment ? std::string(comment) : keptComment_;
    if (globalComment.size() > kMax16)
        globalComment.resize(kMax16);

    const std::uint64_t centralOffset = position_;
    // The old records go back byte for byte and ahead of the new ones, so fields this writer does
    // not know are preserved.
    put(keptCentral_);
    for (const Entry& entry : entries_)
        put(centralRecord(entry));
    const std::uint64_t centralSize = position_ - centralOffset;
    const std::uint64_t count = keptCount_ + entries_.size();

    // The count switches at 65535 and not 65536, since 65535 itself is the marker: 65534 entries
    // fit the plain end record, 65535 do not.
    if (count >= kMax16 || centralOffset >= kMax32 || centralSize >= kMax32) {
        const std::uint64_t zip64EndOffset = position_;
        std::string end;
        put32(end, kZip64EndSignature);
        // 56 - 12 = 44: the signature and this 8-byte field are not counted.
        put64(end, kZip64EndSize - 12); // the size of what follows this field
        put16(end, kVersionZip64);
        put16(end, kVersionZip64);
        put32(end, 0); // this disk
        put32(end, 0); // the disk where the central directory starts
        put64(end, count);
        put64(end, count);
        put64(end, centralSize);
        put64(end, centralOffset);
        // The 20-byte locator follows the Zip64 record and must stand directly before the end
        // record, as readers, openForAdding included, look for it there.
        put32(end, kZip64LocatorSignature);
        put32(end, 0);
        put64(end, zip64EndOffset);
        put32(end, 1); // disks in all
        put(end);
    }
    // Written in either case. Values that are too large appear as markers here, which is what
    // sends readers to the Zip64 record.
    std::string end;
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    put16(end, count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count));
    put16(end, count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count));
    put32(end, clamp32(centralSize));
    put32(end, clamp32(centralOffset));
    put16(end, static_cast<std::uint16_t>(globalComment.size()));
    end += globalComment;
    put(end);

    // An archive opened for adding may have been longer than what replaces it.
    if (!failed_ && position_ < originalSize_ &&
        (std::fflush(file_) != 0 || !truncateAt(file_, position_)))
        failed_ = true;
    // fclose writes out what is still buffered, so its failure means an incomplete archive just as
    // a failed fwrite does.
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    // The error from finishing the last entry is more specific than the general write error it has
    // left in failed_.
    if (result != ZIP_OK)
        return result;
    return failed_ || !closed ? ZIP_ERRNO : ZIP_OK;
}

// The handle callers hold is the pointer released by openArchive. It is valid until zipClose,
// which deletes the writer.
Writer* writerOf(zipFile file)
{
    return static_cast<Writer*>(file);
}

// Shared by the narrow and the wide open functions; only the character type, the open function and
// the mode strings differ.
template <typename Char, typename Open>
zipFile openArchive(const Char* pathname, int append, Open open, const Char* createMode,
                    const Char* addMode)
{
    if (!pathname || (append != APPEND_STATUS_CREATE && append != APPEND_STATUS_ADDINZIP))
        return nullptr;
    // The writer is allocated before the file is opened, so running out of memory here does not
    // empty an existing file, as the create mode would.
    std::unique_ptr<Writer> writer(new (std::nothrow) Writer);
    if (!writer)
        return nullptr;
    bool opened = append == APPEND_STATUS_CREATE
                      ? writer->create(open(pathname, createMode))
                      : writer->openForAdding(open(pathname, addMode));
    // If opening failed, the unique_ptr deletes the writer, whose destructor closes the file if
    // there is one.
    return opened ? writer.release() : nullptr;
}

} // namespace

extern "C" {

zipFile zipOpen(const char* pathname, int append)
{
    // "wb" replaces an existing file. "r+b" needs one to be there and keeps its content, so adding
    // to a missing archive returns null.
    return openArchive(pathname, append, std::fopen, "wb", "r+b");
}

#ifdef _WIN32
zipFile zipOpenW(const wchar_t* pathname, int append)
{
    return openArchive(pathname, append, _wfopen, L"wb", L"r+b");
}
#endif

zipFile zipOpen64(const void* pathname, int append)
{
    // The path must be a narrow string, although the type would let a wide one through.
    return zipOpen(static_cast<const char*>(pathname), append);
}

// All the zipOpenNewFileInZip variants end up here; they differ in which arguments they fill in
// themselves. The CRC for encryption is not used, since openEntry refuses passwords.
int zipOpenNewFileInZip4_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                            const void* extrafield_local, uInt size_extrafield_local,
                            const void* extrafield_global, uInt size_extrafield_global,
                            const char* comment, int method, int level, int raw, int windowBits,
                            int memLevel, int strategy, const char* password,
                            uLong /*crcForCrypting*/, uLong versionMadeBy, uLong flagBase,
                            int zip64)
{
    if (!file)
        return ZIP_PARAMERROR;
    // These functions have C linkage, so running out of memory is turned into an error code
    // instead of an exception that C callers could not handle.
    try {
        return writerOf(file)->openEntry(filename, zipfi, extrafield_local, size_extrafield_local,
                                         extrafield_global, size_extrafield_global, comment, method,
                                         level, raw, windowBits, memLevel, strategy, password,
                                         versionMadeBy, flagBase, zip64);
    } catch (const std::bad_alloc&) {
        return ZIP_INTERNALERROR;
    }
}

int zipOpenNewFileInZip4(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                         const void* extrafield_local, uInt size_extrafield_local,
                         const void* extrafield_global, uInt size_extrafield_global,
                         const char* comment, int method, int level, int raw, int windowBits,
                         int memLevel, int strategy, const char* password, uLong crcForCrypting,
                         uLong versionMadeBy, uLong flagBase)
{
    // The final 0 means no Zip64 field in the local header: closing the entry fails if either size
    // reaches 4294967295 bytes. Use the _64 form for data that may grow that large.
    return zipOpenNewFileInZip4_64(file, filename, zipfi, extrafield_local, size_extrafield_local,
                                   extrafield_global, size_extrafield_global, comment, method,
                                   level, raw, windowBits, memLevel, strategy, password,
                                   crcForCrypting, versionMadeBy, flagBase, 0);
}

int zipOpenNewFileInZip3_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                            const void* extrafield_local, uInt size_extrafield_local,
                            const void* extrafield_global, uInt size_extrafield_global,
                            const char* comment, int method, int level, int raw, int windowBits,
                            int memLevel, int strategy, const char* password, uLong crcForCrypting,
                            int zip64)
{
    // The zeros for versionMadeBy and flagBase record MS-DOS as the host and set no extra flags;
    // the UTF-8 flag is still added when the name calls for it.
    return zipOpenNewFileInZip4_64(file, filename, zipfi, extrafield_local, size_extrafield_local,
                                   extrafield_global, size_extrafield_global, comment, method,
                                   level, raw, windowBits, memLevel, strategy, password,
                                   crcForCrypting, 0, 0, zip64);
}

int zipOpenNewFileInZip3(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                         const void* extrafield_local, uInt size_extrafield_local,
                         const void* extrafield_global, uInt size_extrafield_global,
                         const char* comment, int method, int level, int raw, int windowBits,
                         int memLevel, int strategy, const char* password, uLong crcForCrypting)
{
    return zipOpenNewFileInZip4_64(file, filename, zipfi, extrafield_local, size_extrafield_local,
                                   extrafield_global, size_extrafield_global, comment, method,
                                   level, raw, windowBits, memLevel, strategy, password,
                                   crcForCrypting, 0, 0, 0);
}

int zipOpenNewFileInZip2_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                            const void* extrafield_local, uInt size_extrafield_local,
                            const void* extrafield_global, uInt size_extrafield_global,
                            const char* comment, int method, int level, int raw, int zip64)
{
    // Supplies the window bits openEntry insists on, zlib's usual memory level and strategy, and
    // no password.
    return zipOpenNewFileInZip4_64(file, filename, zipfi, extrafield_local, size_extrafield_local,
                                   extrafield_global, size_extrafield_global, comment, method,
                                   level, raw, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                   nullptr, 0, 0, 0, zip64);
}

int zipOpenNewFileInZip2(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                         const void* extrafield_local, uInt size_extrafield_local,
                         const void* extrafield_global, uInt size_extrafield_global,
                         const char* comment, int method, int level, int raw)
{
    return zipOpenNewFileInZip2_64(file, filename, zipfi, extrafield_local, size_extrafield_local,
                                   extrafield_global, size_extrafield_global, comment, method,
                                   level, raw, 0);
}

int zipOpenNewFileInZip64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                          const void* extrafield_local, uInt size_extrafield_local,
                          const void* extrafield_global, uInt size_extrafield_global,
                          const char* comment, int method, int level, int zip64)
{
    // The 0 before zip64 is raw: the data is handed over uncompressed.
    return zipOpenNewFileInZip2_64(file, filename, zipfi, extrafield_local, size_extrafield_local,
                                   extrafield_global, size_extrafield_global, comment, method,
                                   level, 0, zip64);
}

int zipOpenNewFileInZip(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                        const void* extrafield_local, uInt size_extrafield_local,
                        const void* extrafield_global, uInt size_extrafield_global,
                        const char* comment, int method, int level)
{
    return zipOpenNewFileInZip2_64(file, filename, zipfi, extrafield_local, size_extrafield_local,
                                   extrafield_global, size_extrafield_global, comment, method,
                                   level, 0, 0);
}

int zipWriteInFileInZip(zipFile file, const void* buf, unsigned len)
{
    if (!file)
        return ZIP_PARAMERROR;
    // No try block is needed: write works in the buffer sized when the entry was opened and
    // allocates no C++ memory.
    return writerOf(file)->write(buf, len);
}

int zipCloseFileInZip(zipFile file)
{
    if (!file)
        return ZIP_PARAMERROR;
    try {
        // Calling this for each entry is optional, as opening the next one or closing the archive
        // does it too, but here an error belongs clearly to this entry.
        return writerOf(file)->closeEntry();
    } catch (const std::bad_alloc&) {
        return ZIP_INTERNALERROR;
    }
}

int zipClose(zipFile file, const char* global_comment)
{
    if (!file)
        return ZIP_PARAMERROR;
    // Takes the writer back from the caller, so it is deleted on each way out and the handle is no
    // longer valid, even when an error is returned.
    std::unique_ptr<Writer> writer(writerOf(file));
    try {
        return writer->close(global_comment);
    } catch (const std::bad_alloc&) {
        return ZIP_INTERNALERROR;
    }
}

} // extern "C"
