// AppleDouble sidecars: a 26-byte header (magic, version, 16 filler bytes, entry count),
// a table of 12-byte entries (id, offset, length) and the entries' bytes, all big-endian.
// Sidecars come from many writers (macOS, unar, netatalk, macutils), so the reader takes
// any entry order, version 1 or 2, and entries it does not know, and trusts no offset or
// length beyond the end of the file. Rewrites keep every entry they do not change and go
// through a temporary file that replaces the sidecar, so a failure never leaves half a
// sidecar behind.
#include "mac_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace macfile {
namespace {

constexpr std::uint32_t kMagic = 0x00051607;
constexpr std::uint32_t kVersion1 = 0x00010000;
constexpr std::uint32_t kVersion2 = 0x00020000;
constexpr std::uint32_t kResourceForkId = 2;
constexpr std::uint32_t kFinderInfoId = 9;
constexpr std::uint64_t kHeaderSize = 26;
constexpr std::uint64_t kEntrySize = 12;
constexpr std::size_t kFinderInfoSize = 32;
// Type, creator and flags sit in the first 10 bytes; FInfo is the 16 that must be there.
constexpr std::uint32_t kMinFinderInfoSize = 16;
constexpr char kMacOSFiller[] = "Mac OS X        ";

// macOS keeps extended attributes behind the 32 Finder Info bytes: 2 bytes of padding,
// then a header starting with 'ATTR' whose offsets count from the start of the sidecar.
constexpr std::uint32_t kAttrMagic = 0x41545452;
constexpr std::size_t kAttrHeaderAt = kFinderInfoSize + 2;
constexpr std::size_t kAttrTotalSizeAt = kAttrHeaderAt + 8;
constexpr std::size_t kAttrDataStartAt = kAttrHeaderAt + 12;
constexpr std::size_t kAttrCountAt = kAttrHeaderAt + 34;
constexpr std::size_t kAttrEntriesAt = kAttrHeaderAt + 36;

std::uint32_t get32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
std::uint16_t get16(const unsigned char* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}
void set32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
void set16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void append32(std::string& s, std::uint32_t v)
{
    unsigned char b[4];
    set32(b, v);
    s.append(reinterpret_cast<const char*>(b), 4);
}
unsigned char* bytesOf(std::string& s)
{
    return reinterpret_cast<unsigned char*>(s.data());
}

struct Entry {
    std::uint32_t id = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct Sidecar {
    std::uint32_t version = kVersion2;
    std::string filler = kMacOSFiller;
    std::vector<Entry> entries;

    // The first entry with that id, as readers of the format do.
    const Entry* find(std::uint32_t id) const
    {
        for (const Entry& e : entries)
            if (e.id == id)
                return &e;
        return nullptr;
    }
};

enum class Status { Missing, Ok, Bad };

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readAt(std::FILE* f, std::uint64_t offset, void* buffer, std::size_t length)
{
    if (length == 0)
        return true;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(buffer, 1, length, f) == length;
}

// Opens the sidecar of `path` and checks its header and entry table against its size.
Status openSidecar(const std::string& path, File* file, Sidecar* sidecar)
{
    File f(std::fopen(sidecarPath(path).c_str(), "rb"));
    if (!f)
        return errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Bad;
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return Status::Bad;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);

    unsigned char header[kHeaderSize];
    if (fileSize < kHeaderSize || !readAt(f.get(), 0, header, sizeof header))
        return Status::Bad;
    const std::uint32_t version = get32(header + 4);
    if (get32(header) != kMagic || (version != kVersion1 && version != kVersion2))
        return Status::Bad;
    const std::uint16_t count = get16(header + 24);
    if (kHeaderSize + kEntrySize * count > fileSize)
        return Status::Bad;

    std::vector<unsigned char> table(kEntrySize * count);
    if (!readAt(f.get(), kHeaderSize, table.data(), table.size()))
        return Status::Bad;
    Sidecar s;
    s.version = version;
    s.filler.assign(reinterpret_cast<const char*>(header + 8), 16);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = table.data() + i * kEntrySize;
        Entry e{get32(p), get32(p + 4), get32(p + 8)};
        if (std::uint64_t(e.offset) + e.length > fileSize)
            return Status::Bad;
        s.entries.push_back(e);
    }
    if (const Entry* info = s.find(kFinderInfoId); info && info->length < kMinFinderInfoSize)
        return Status::Bad;
    *file = std::move(f);
    *sidecar = std::move(s);
    return Status::Ok;
}

bool readEntry(std::FILE* f, const Entry& e, std::string* bytes)
{
    bytes->assign(e.length, '\0');
    return readAt(f, e.offset, bytes->data(), bytes->size());
}

// Zero Finder Info, and an extended-attribute block that holds no attribute, count as
// nothing to keep.
bool finderInfoIsEmpty(const std::string& entry)
{
    const auto zero = [](char c) { return c == '\0'; };
    if (!std::all_of(entry.begin(), entry.begin() + std::min(entry.size(), kFinderInfoSize), zero))
        return false;
    if (entry.size() <= kFinderInfoSize)
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(entry.data());
    if (entry.size() >= kAttrEntriesAt && get32(p + kAttrHeaderAt) == kAttrMagic)
        return get16(p + kAttrCountAt) == 0;
    return std::all_of(entry.begin() + kFinderInfoSize, entry.end(), zero);
}

// The extended-attribute block inside a Finder Info entry addresses its data by offsets
// from the start of the sidecar: when the entry moves, they move with it. A block that
// does not parse is left as it is.
void relocateAttributes(std::string& entry, std::int64_t delta)
{
    if (delta == 0 || entry.size() < kAttrEntriesAt ||
        get32(bytesOf(entry) + kAttrHeaderAt) != kAttrMagic)
        return;
    unsigned char* p = bytesOf(entry);
    const auto shift = [delta](unsigned char* field) {
        set32(field, static_cast<std::uint32_t>(get32(field) + delta));
    };
    const std::uint16_t count = get16(p + kAttrCountAt);
    std::vector<std::size_t> offsets;
    std::size_t at = kAttrEntriesAt;
    for (std::uint16_t i = 0; i < count; ++i) {
        // offset(4) length(4) flags(2) name length(1) name, padded to 4 bytes
        if (at + 11 > entry.size())
            return;
        const std::size_t size = (11 + p[at + 10] + 3) & ~std::size_t(3);
        if (at + size > entry.size())
            return;
        offsets.push_back(at);
        at += size;
    }
    shift(p + kAttrTotalSizeAt);
    shift(p + kAttrDataStartAt);
    for (std::size_t o : offsets)
        shift(p + o);
}

// One entry of a sidecar being written: its bytes in memory, or a range of the old
// sidecar copied across (a kept resource fork may be large).
struct Piece {
    std::uint32_t id = 0;
    std::string bytes;
    bool fromOld = false;
    std::uint64_t oldOffset = 0;
    std::uint64_t length = 0;
    bool placedBefore = false; // had an offset in the old sidecar
};

bool writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyRange(std::FILE* from, std::uint64_t offset, std::uint64_t length, int fd)
{
    if (length == 0)
        return true;
    if (fseeko(from, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    std::vector<char> buffer(std::min<std::uint64_t>(length, 1 << 16));
    while (length > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        if (std::fread(buffer.data(), 1, chunk, from) != chunk ||
            !writeAll(fd, buffer.data(), chunk))
            return false;
        length -= chunk;
    }
    return true;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Mode for a new sidecar: an existing sidecar's, else the file's without execute bits.
mode_t sidecarMode(const std::string& path, const std::string& sidecar)
{
    struct stat st {};
    if (stat(sidecar.c_str(), &st) == 0)
        return st.st_mode & 07777;
    if (stat(path.c_str(), &st) == 0)
        return st.st_mode & 0666;
    return 0644;
}

// Writes the pieces as a sidecar through a temporary file in the same folder, then
// renames it over the sidecar. `old` is the sidecar the kept ranges come from.
bool replaceSidecar(const std::string& path, const Sidecar& layout, std::vector<Piece>& pieces,
                    std::FILE* old)
{
    const std::uint64_t tableEnd = kHeaderSize + kEntrySize * pieces.size();
    std::string head;
    append32(head, kMagic);
    append32(head, layout.version);
    head.append(layout.filler.substr(0, 16));
    head.resize(24, '\0');
    head.push_back(static_cast<char>(pieces.size() >> 8));
    head.push_back(static_cast<char>(pieces.size() & 0xFF));
    std::uint64_t at = tableEnd;
    for (Piece& piece : pieces) {
        const std::uint64_t length = piece.fromOld ? piece.length : piece.bytes.size();
        if (piece.id == kFinderInfoId && piece.placedBefore)
            relocateAttributes(piece.bytes, static_cast<std::int64_t>(at) -
                                                static_cast<std::int64_t>(piece.oldOffset));
        append32(head, piece.id);
        append32(head, static_cast<std::uint32_t>(at));
        append32(head, static_cast<std::uint32_t>(length));
        at += length;
        if (at > 0xFFFFFFFFu)
            return false; // offsets and lengths are 32-bit
    }

    const std::string sidecar = sidecarPath(path);
    std::string temp = directoryOf(sidecar) + "/.~ad.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, head.data(), head.size());
    for (const Piece& piece : pieces) {
        if (!ok)
            break;
        ok = piece.fromOld ? copyRange(old, piece.oldOffset, piece.length, fd)
                           : writeAll(fd, piece.bytes.data(), piece.bytes.size());
    }
    ok = ok && fchmod(fd, sidecarMode(path, sidecar)) == 0 && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), sidecar.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// Rewrites the sidecar of `path` with a new resource fork and/or new Finder Info bytes
// (type, creator and flags; the rest of the entry stays), keeping every other entry.
bool rewrite(const std::string& path, const std::string* resourceFork, const FinderInfo* info)
{
    File old;
    Sidecar sidecar;
    const Status status = openSidecar(path, &old, &sidecar);
    if (status == Status::Bad)
        return false; // rather than lose what we cannot read

    // Readers take the first resource fork and Finder Info entries of the table; later
    // copies would be read by no one and go. Other entries keep the order their bytes had
    // in the old sidecar.
    std::vector<Entry> ordered;
    bool haveFinderInfo = false;
    bool haveResourceFork = false;
    for (const Entry& e : sidecar.entries) {
        bool& seen = e.id == kResourceForkId ? haveResourceFork : haveFinderInfo;
        if (e.id == kResourceForkId || e.id == kFinderInfoId) {
            if (seen)
                continue;
            seen = true;
        }
        ordered.push_back(e);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    std::vector<Piece> pieces;
    bool othersEmpty = true;
    for (const Entry& e : ordered) {
        Piece piece;
        piece.id = e.id;
        piece.oldOffset = e.offset;
        piece.placedBefore = true;
        if (e.id == kResourceForkId) {
            if (resourceFork) {
                piece.bytes = *resourceFork;
            } else {
                piece.fromOld = true;
                piece.length = e.length;
            }
        } else {
            if (e.id != kFinderInfoId && e.length > 0)
                othersEmpty = false;
            if (!readEntry(old.get(), e, &piece.bytes))
                return false;
        }
        pieces.push_back(std::move(piece));
    }
    if (!haveFinderInfo) {
        Piece piece;
        piece.id = kFinderInfoId;
        piece.bytes.assign(kFinderInfoSize, '\0');
        pieces.push_back(std::move(piece));
    }
    if (!haveResourceFork) {
        Piece piece;
        piece.id = kResourceForkId;
        if (resourceFork)
            piece.bytes = *resourceFork;
        pieces.push_back(std::move(piece));
    }
    // Finder Info first and the resource fork last, in the table and in the bytes, as
    // macOS writes them and expects them; the fork can then grow without moving anything.
    std::stable_partition(pieces.begin(), pieces.end(),
                          [](const Piece& p) { return p.id == kFinderInfoId; });
    std::stable_partition(pieces.begin(), pieces.end(),
                          [](const Piece& p) { return p.id != kResourceForkId; });

    Piece* finderInfo = nullptr;
    std::uint64_t forkLength = 0;
    for (Piece& piece : pieces) {
        if (piece.id == kFinderInfoId)
            finderInfo = &piece;
        else if (piece.id == kResourceForkId)
            forkLength = piece.fromOld ? piece.length : piece.bytes.size();
    }
    if (info) {
        std::string& bytes = finderInfo->bytes;
        if (bytes.size() < kFinderInfoSize)
            bytes.resize(kFinderInfoSize, '\0');
        set32(bytesOf(bytes), info->type);
        set32(bytesOf(bytes) + 4, info->creator);
        set16(bytesOf(bytes) + 8, info->flags);
    }

    if (forkLength == 0 && othersEmpty && finderInfoIsEmpty(finderInfo->bytes)) {
        if (status == Status::Missing)
            return true;
        return ::unlink(sidecarPath(path).c_str()) == 0 || errno == ENOENT;
    }
    return replaceSidecar(path, sidecar, pieces, old.get());
}

} // namespace

std::string sidecarPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameAt) + "._" + path.substr(nameAt);
}

std::uint64_t resourceForkSize(const std::string& path)
{
    File file;
    Sidecar sidecar;
    if (openSidecar(path, &file, &sidecar) != Status::Ok)
        return 0;
    const Entry* fork = sidecar.find(kResourceForkId);
    return fork ? fork->length : 0;
}

bool readResourceFork(const std::string& path, std::string* bytes)
{
    bytes->clear();
    File file;
    Sidecar sidecar;
    const Status status = openSidecar(path, &file, &sidecar);
    if (status != Status::Ok)
        return status == Status::Missing;
    const Entry* fork = sidecar.find(kResourceForkId);
    if (!fork)
        return true;
    if (!readEntry(file.get(), *fork, bytes)) {
        bytes->clear();
        return false;
    }
    return true;
}

bool writeResourceFork(const std::string& path, const std::string& bytes)
{
    return rewrite(path, &bytes, nullptr);
}

bool readFinderInfo(const std::string& path, FinderInfo* info)
{
    *info = FinderInfo{};
    File file;
    Sidecar sidecar;
    const Status status = openSidecar(path, &file, &sidecar);
    if (status != Status::Ok)
        return status == Status::Missing;
    const Entry* entry = sidecar.find(kFinderInfoId);
    if (!entry)
        return true;
    unsigned char b[10];
    if (!readAt(file.get(), entry->offset, b, sizeof b))
        return false;
    info->type = get32(b);
    info->creator = get32(b + 4);
    info->flags = get16(b + 8);
    return true;
}

bool writeFinderInfo(const std::string& path, const FinderInfo& info)
{
    return rewrite(path, nullptr, &info);
}

ForkReader::~ForkReader()
{
    close();
}

bool ForkReader::open(const std::string& path, Fork fork)
{
    close();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (fork == Fork::Data) {
        if (!S_ISREG(st.st_mode))
            return false;
        File f(std::fopen(path.c_str(), "rb"));
        if (!f || fstat(fileno(f.get()), &st) != 0)
            return false;
        file_ = f.release();
        size_ = static_cast<std::uint64_t>(st.st_size);
        return true;
    }

    File f;
    Sidecar sidecar;
    const Status status = openSidecar(path, &f, &sidecar);
    if (status == Status::Bad)
        return false;
    const Entry* entry = status == Status::Ok ? sidecar.find(kResourceForkId) : nullptr;
    if (!entry || entry->length == 0)
        return true; // an empty fork needs no file
    if (fseeko(f.get(), static_cast<off_t>(entry->offset), SEEK_SET) != 0)
        return false;
    file_ = f.release();
    start_ = entry->offset;
    size_ = entry->length;
    return true;
}

long long ForkReader::read(void* buffer, std::size_t length)
{
    const std::uint64_t left = size_ - position_;
    if (left == 0 || length == 0)
        return 0;
    if (!file_)
        return -1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
    const std::size_t got = std::fread(buffer, 1, want, file_);
    if (got == 0)
        return -1; // the file ended (or failed) before the fork did
    position_ += got;
    return static_cast<long long>(got);
}

bool ForkReader::seek(std::uint64_t position)
{
    if (position > size_)
        return false;
    if (file_ && fseeko(file_, static_cast<off_t>(start_ + position), SEEK_SET) != 0)
        return false;
    position_ = position;
    return true;
}

void ForkReader::close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    start_ = size_ = position_ = 0;
}

} // namespace macfile
