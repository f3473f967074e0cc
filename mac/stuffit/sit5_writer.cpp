/*
 * Builds an archive in an open file by appending entries at end_, while a tree of Nodes records
 * what was added. addFile() writes the forks through writeFork(), compressed or stored, and then
 * the header in front of them, with its links still 0. finish() walks the tree, rewrites the
 * headers in place with their links, and fills in the archive header that create() left blank. An
 * entry joins the tree, and end_ moves past it, after its writes have succeeded, so the remains of
 * a failed add are overwritten or cut off. create() has to come first and finish() last.
 */
#include "sit5_writer.h"

#include "crc16.h"
#include "lzh_encoder.h"
#include "mac_file.h"

#include <cerrno>
#include <unordered_set>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stuffit {

namespace {

constexpr std::size_t kArchiveHeaderSize = 100;
// The signature readers look for; the four characters after "1997-" may be anything.
constexpr char kSignature[] =
    "StuffIt (c)1997-2006 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n";
// sizeof counts the closing zero byte; finish() copies the 80 characters before it.
static_assert(sizeof kSignature - 1 == 80);

constexpr std::uint32_t kEntryMagic = 0xA5A5A5A5u;
// Version 1 entries carry 36 bytes of Finder information after the name.
constexpr std::uint8_t kEntryVersion = 1;
// The bytes before the name. render() must produce exactly this many, because entrySize() places
// the forks by it.
constexpr std::size_t kFixedHeaderSize = 48;
constexpr std::size_t kFinderBlockSize = 36;
constexpr std::size_t kResourceBlockSize = 14;
constexpr std::uint8_t kFolderFlag = 0x40;
constexpr std::uint8_t kMethodStored = 0;
constexpr std::uint8_t kMethodLzh = 13;
// The number of children is stored in 16 bits.
constexpr std::size_t kMaxChildren = 0xFFFF;
constexpr std::uint64_t kLimit = 0xFFFFFFFFu; // sizes and offsets are 32-bit
constexpr std::size_t kChunk = 64 * 1024;     // reads between progress reports

// Collects big-endian fields: u16(0x1234) appends 0x12, then 0x34. A value too wide for its field
// loses its high bits without notice.
class Bytes {
public:
    void u8(std::uint32_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    // Overwrites two bytes that must already be there; used for the checksum, which is known after
    // the rest.
    void set16(std::size_t at, std::uint16_t v)
    {
        bytes[at] = static_cast<std::uint8_t>(v >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(v);
    }

    std::vector<std::uint8_t> bytes;
};

// Writes at a running offset of the archive, in large pieces.
class FileOutput final : public ByteSink {
public:
    FileOutput(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}

    void put(const std::uint8_t* data, std::size_t size) override
    {
        // put() cannot return an error, so a failure sticks and later data is dropped; writeFork()
        // asks failed() after each chunk.
        if (failed_)
            return;
        written_ += size;
        buffer_.insert(buffer_.end(), data, data + size);
        if (buffer_.size() >= kFlushAt)
            flush();
    }
    // pwrite may take less than it was given, so the loop goes on from `done`, and it repeats a
    // call interrupted by a signal. A result of 0 counts as failure, which keeps the loop from
    // spinning.
    bool flush()
    {
        std::size_t done = 0;
        while (!failed_ && done < buffer_.size()) {
            const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                       static_cast<off_t>(offset_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failed_ = true;
            else
                done += static_cast<std::size_t>(n);
        }
        offset_ += done;
        buffer_.clear();
        return !failed_;
    }
    // Forgets buffered bytes and any failure. What already reached the file stays there until
    // something is written over it.
    void restart(std::uint64_t offset)
    {
        buffer_.clear();
        offset_ = offset;
        written_ = 0;
        failed_ = false;
    }
    std::uint64_t written() const { return written_; }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kFlushAt = 1024 * 1024;

    int fd_;
    std::uint64_t offset_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> buffer_;
};

// `packed` is the size in the archive and equals `length` for a stored fork. The default values
// describe an empty fork, which takes no space.
struct ForkResult {
    std::uint32_t length = 0;
    std::uint32_t packed = 0;
    std::uint16_t crc = 0;
    std::uint8_t method = kMethodStored;
};

// Progress of one fork, reported as progress of its item.
struct ForkProgress {
    Progress& item;
    std::uint64_t before; // bytes of the item's earlier forks
    void advanced(std::uint64_t done) { item.itemAdvanced(before + done); }
};

// Streams one fork to `offset`: compressed at levels other than 0, stored when
// compression does not pay (the sample says so, or the output reaches the input's size).
SEStatus writeFork(macfile::ForkReader& reader, int fd, std::uint64_t offset, int level,
                   LzhWorkspace& workspace, std::vector<std::uint8_t>& chunk,
                   ForkProgress progress, ForkResult* result)
{
    *result = ForkResult{};
    const std::uint64_t size = reader.size();
    if (size == 0)
        return SE_OK;
    chunk.resize(kChunk);
    FileOutput out(fd, offset);

    if (level != SE_LEVEL_NONE) {
        LzhEncoder encoder(lzhSettingsForLevel(level), out, workspace, size);
        Crc16 crc;
        std::uint64_t done = 0;
        bool store = false;
        while (done < size) {
            const long long n = reader.read(chunk.data(), chunk.size());
            // The loop still expects data here, so a fork that ends before `size` bytes is an
            // error just like a failed read.
            if (n <= 0)
                return SE_ERR_IO;
            crc.update(chunk.data(), static_cast<std::size_t>(n));
            encoder.write(chunk.data(), static_cast<std::size_t>(n));
            done += static_cast<std::uint64_t>(n);
            if (out.failed())
                return SE_ERR_IO;
            progress.advanced(done);
            // Stops early, without compressing the rest. bytesOut() includes bytes the encoder has
            // not yet passed to `out`, so the comparison does not lag behind.
            if (encoder.incompressible() || encoder.bytesOut() >= size) {
                store = true;
                break;
            }
        }
        if (!store) {
            encoder.finish();
            if (!out.flush())
                return SE_ERR_IO;
            // Checked again because finish() adds output. A fork shorter than the sample gets its
            // codes, and nearly all of its output, only there, so this is its first real
            // comparison.
            if (encoder.bytesOut() < size) {
                *result = {static_cast<std::uint32_t>(size),
                           static_cast<std::uint32_t>(encoder.bytesOut()), crc.value(),
                           kMethodLzh};
                return SE_OK;
            }
        }
        // Compression did not pay, so the fork is read a second time from its start.
        if (!reader.seek(0))
            return SE_ERR_IO;
        // The stored copy goes over the compressed attempt. The encoder still exists here but
        // writes nothing when it is destroyed.
        out.restart(offset);
    }

    // Starts afresh, since the first checksum may have covered only part of the fork. Both methods
    // take it over the uncompressed bytes.
    Crc16 crc;
    std::uint64_t done = 0;
    while (done < size) {
        const long long n = reader.read(chunk.data(), chunk.size());
        if (n <= 0)
            return SE_ERR_IO;
        crc.update(chunk.data(), static_cast<std::size_t>(n));
        out.put(chunk.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
        if (out.failed())
            return SE_ERR_IO;
        progress.advanced(done);
    }
    if (!out.flush())
        return SE_ERR_IO;
    *result = {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size), crc.value(),
               kMethodStored};
    return SE_OK;
}

} // namespace

// An entry of the archive, or the root, which has no header of its own. A node owns its children,
// and their order, that of adding, becomes the order of the sibling links.
struct Sit5Writer::Node {
    bool isFolder = false;
    std::string name;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    std::unordered_set<std::string> childNames; // to find a name taken at once
    std::uint32_t headerOffset = 0;
    std::uint32_t created = 0;
    std::uint32_t modified = 0;
    macfile::FinderInfo finder;
    ForkResult data;
    ForkResult resource;
    bool hasResource = false;

    // Everything but the fork data. `hasResource` must be set before this is used to place the
    // forks, or they would overlap the header.
    std::size_t entrySize() const
    {
        return kFixedHeaderSize + name.size() + kFinderBlockSize +
               (hasResource ? kResourceBlockSize : 0);
    }
    // A folder has no fork data, so its entry ends with its own header; what lies below it is left
    // to writeLinks().
    std::uint64_t entryEnd() const
    {
        return std::uint64_t(headerOffset) + entrySize() + resource.packed + data.packed;
    }

    // The header and the Finder block, with the links given.
    std::vector<std::uint8_t> render(std::uint32_t previous, std::uint32_t next,
                                     std::uint32_t parentOffset, std::uint32_t firstChild,
                                     std::uint32_t folderSize) const
    {
        const std::size_t headerSize = kFixedHeaderSize + name.size();
        // Used twice for an entry, first with links of 0 and then with the real ones. The length
        // is the same both times, so the second version fits exactly over the first.
        Bytes b;
        b.u32(kEntryMagic);
        b.u8(kEntryVersion);
        b.u8(0);
        b.u16(static_cast<std::uint32_t>(headerSize));
        b.u8(0);
        b.u8(isFolder ? kFolderFlag : 0);
        b.u32(created);
        b.u32(modified);
        b.u32(previous);
        b.u32(next);
        b.u32(parentOffset);
        b.u16(static_cast<std::uint32_t>(name.size()));
        b.u16(0); // header CRC, below
        // Both branches write 14 bytes, which brings the 34 before them to kFixedHeaderSize.
        if (isFolder) {
            b.u32(firstChild);
            b.u32(folderSize);
            b.u32(0);
            b.u16(static_cast<std::uint32_t>(children.size()));
        } else {
            b.u32(data.length);
            b.u32(data.packed);
            b.u16(data.crc);
            b.u16(0);
            b.u8(data.method);
            b.u8(0); // no password data
        }
        b.text(name);
        // The field at byte 32 is still 0 while the sum is taken. It covers the fixed part and the
        // name, but not the Finder block added below.
        b.set16(32, Crc16::of(b.bytes.data(), headerSize));

        b.u16(hasResource ? 1 : 0);
        b.u16(0);
        b.u32(finder.type);
        b.u32(finder.creator);
        b.u16(finder.flags);
        b.zeros(kFinderBlockSize - 14);
        // This block exists only with a resource fork, as entrySize() assumes.
        if (hasResource) {
            b.u32(resource.length);
            b.u32(resource.packed);
            b.u16(resource.crc);
            b.u16(0);
            b.u8(resource.method);
            b.u8(0);
        }
        return std::move(b.bytes);
    }
};

// Gives local time, so the result depends on the time zone of the machine. If localtime_r fails,
// the offset stays 0.
std::uint32_t macDateFromUnix(std::int64_t unixSeconds)
{
    constexpr std::int64_t k1904To1970 = 2082844800;
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    std::int64_t offset = 0;
    if (localtime_r(&t, &local))
        offset = local.tm_gmtoff;
    // Unix time 0 in a zone one hour ahead gives 2082844800 + 3600 = 2082848400. Results outside
    // 32 bits are held at 0 or at the largest value.
    const std::int64_t mac = unixSeconds + k1904To1970 + offset;
    if (mac < 0)
        return 0;
    return mac > std::int64_t(kLimit) ? std::uint32_t(kLimit) : std::uint32_t(mac);
}

Sit5Writer::Sit5Writer() : root_(std::make_unique<Node>())
{
    root_->isFolder = true;
}

Sit5Writer::~Sit5Writer()
{
    // Without finish() the file is closed as it stands, with its archive header still zeros.
    if (fd_ >= 0)
        ::close(fd_);
}

Sit5Writer::Node* Sit5Writer::root()
{
    return root_.get();
}

// Does the same as FileOutput::flush(), for one block at a fixed offset: short writes are
// continued and interrupted ones repeated.
SEStatus Sit5Writer::writeAt(std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return SE_ERR_IO;
        done += static_cast<std::size_t>(n);
    }
    return SE_OK;
}

SEStatus Sit5Writer::create(const std::string& path)
{
    // A second file would replace the descriptor of the first, which would then stay open.
    if (fd_ >= 0)
        return SE_ERR_PARAM;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return errno == ENOENT ? SE_ERR_NOT_FOUND : SE_ERR_IO;
    end_ = kArchiveHeaderSize;
    // Reserves the space; the real header needs the final size and the first entry, known in
    // finish().
    return writeAt(0, std::vector<std::uint8_t>(kArchiveHeaderSize, 0));
}

std::string Sit5Writer::uniqueName(const Node* parent, const std::string& name,
                                   bool isFolder) const
{
    auto taken = [parent](const std::string& candidate) {
        // Compares exact bytes, so names that differ in case count as different.
        return parent->childNames.count(candidate) > 0;
    };
    if (!taken(name))
        return name;
    // "name 1.ext" keeps a file's extension; folders take the number at the end.
    std::string stem = name, extension;
    const std::size_t dot = name.rfind('.');
    // The last dot counts, so "a.tar.gz" becomes "a.tar 1.gz". A leading dot is no extension:
    // ".profile" becomes ".profile 1".
    if (!isFolder && dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (unsigned n = 1;; ++n) {
        std::string candidate = stem + " " + std::to_string(n) + extension;
        if (!taken(candidate))
            return candidate;
    }
}

SEStatus Sit5Writer::addFolder(Node* parent, const std::string& name, bool renameOnConflict,
                               std::uint32_t created, std::uint32_t modified,
                               std::uint16_t finderFlags, Node** folder)
{
    if (fd_ < 0)
        return SE_ERR_NOT_OPEN;
    if (!parent || !parent->isFolder || name.empty() || name.size() > 0xFFFF - kFixedHeaderSize)
        return SE_ERR_PARAM;
    if (parent->children.size() >= kMaxChildren)
        return SE_ERR_TOO_MANY_ITEMS;
    const std::string unique = uniqueName(parent, name, true);
    if (unique != name && !renameOnConflict)
        return SE_ERR_PARAM;

    auto node = std::make_unique<Node>();
    node->isFolder = true;
    node->name = unique;
    node->parent = parent;
    node->created = created;
    node->modified = modified;
    node->finder.flags = finderFlags;
    // Offsets are stored in 32 bits, so the entry must also end within that range.
    if (end_ + node->entrySize() > kLimit)
        return SE_ERR_TOO_LARGE;
    node->headerOffset = static_cast<std::uint32_t>(end_);
    // The links are 0 for now because the next sibling and the children are not known yet.
    if (SEStatus status = writeAt(end_, node->render(0, 0, 0, 0, 0)); status != SE_OK)
        return status;
    end_ += node->entrySize();
    *folder = node.get();
    // The name is copied first, since the move on the next line leaves `node` empty.
    parent->childNames.insert(node->name);
    parent->children.push_back(std::move(node));
    return SE_OK;
}

SEStatus Sit5Writer::addFile(Node* parent, const std::string& path, const std::string& name,
                             bool renameOnConflict, int level, Progress& progress)
{
    if (fd_ < 0)
        return SE_ERR_NOT_OPEN;
    if (!parent || !parent->isFolder || name.empty() || name.size() > 0xFFFF - kFixedHeaderSize)
        return SE_ERR_PARAM;
    if (parent->children.size() >= kMaxChildren)
        return SE_ERR_TOO_MANY_ITEMS;
    const std::string unique = uniqueName(parent, name, false);
    if (unique != name && !renameOnConflict)
        return SE_ERR_PARAM;

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? SE_ERR_NOT_FOUND : SE_ERR_IO;
    macfile::ForkReader dataFork, resourceFork;
    if (!dataFork.open(path, macfile::Fork::Data) ||
        !resourceFork.open(path, macfile::Fork::Resource))
        return SE_ERR_IO;
    auto node = std::make_unique<Node>();
    node->name = unique;
    node->parent = parent;
    if (!macfile::readFinderInfo(path, &node->finder))
        return SE_ERR_IO;
    node->created = node->modified = macDateFromUnix(st.st_mtime);
    // Set before entrySize() is called below, which adds the resource block by it.
    node->hasResource = resourceFork.size() > 0;
    // The single sizes are checked first so that the sum cannot overflow. Uncompressed sizes are
    // enough for the test, because writeFork() stores a fork that does not shrink.
    if (dataFork.size() > kLimit || resourceFork.size() > kLimit ||
        end_ + node->entrySize() + dataFork.size() + resourceFork.size() > kLimit)
        return SE_ERR_TOO_LARGE;

    progress.itemStarted(unique, dataFork.size() + resourceFork.size());
    // Leaves a gap for the header, which needs the packed sizes and checksums and is written
    // afterwards.
    const std::uint64_t forks = end_ + node->entrySize();
    // The resource fork comes first, then the data fork.
    if (SEStatus status = writeFork(resourceFork, fd_, forks, level, workspace_, chunk_,
                                    {progress, 0}, &node->resource);
        status != SE_OK)
        return status;
    // Follows the packed resource fork directly. With end_ at 100, an 8-character name and a
    // resource fork packed to 300 bytes, the header takes 106, the resource fork starts at 206 and
    // the data fork at 506.
    if (SEStatus status = writeFork(dataFork, fd_, forks + node->resource.packed, level,
                                    workspace_, chunk_, {progress, resourceFork.size()},
                                    &node->data);
        status != SE_OK)
        return status;

    node->headerOffset = static_cast<std::uint32_t>(end_);
    if (SEStatus status = writeAt(end_, node->render(0, 0, 0, 0, 0)); status != SE_OK)
        return status;
    // Moves past both forks as packed, so the next entry starts right behind them.
    end_ = node->entryEnd();
    parent->childNames.insert(node->name);
    parent->children.push_back(std::move(node));
    return SE_OK;
}

// Rewrites the headers of `node`'s children (and below) with their links; *subtreeEnd
// receives where the last entry under `node` ends.
SEStatus Sit5Writer::writeLinks(Node* node, std::uint32_t parentOffset, std::uint64_t* subtreeEnd)
{
    *subtreeEnd = node == root_.get() ? kArchiveHeaderSize : node->entryEnd();
    const auto& kids = node->children;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        Node& child = *kids[i];
        // 0 stands for no neighbour; it cannot be a real offset, as the first entry starts at byte
        // 100.
        const std::uint32_t previous = i > 0 ? kids[i - 1]->headerOffset : 0;
        const std::uint32_t next = i + 1 < kids.size() ? kids[i + 1]->headerOffset : 0;
        std::uint64_t childEnd = child.entryEnd();
        std::uint32_t firstChild = 0;
        if (child.isFolder) {
            // The folder's contents are done first, because its own header needs to know where the
            // last entry below it ends.
            if (SEStatus status = writeLinks(&child, child.headerOffset, &childEnd);
                status != SE_OK)
                return status;
            firstChild = child.children.empty() ? 0 : child.children.front()->headerOffset;
        }
        // A folder header at 100 whose last entry ends at 900 gives 800: the folder's own header
        // is included.
        const auto folderSize = static_cast<std::uint32_t>(childEnd - child.headerOffset);
        if (SEStatus status = writeAt(child.headerOffset,
                                      child.render(previous, next, parentOffset, firstChild,
                                                   child.isFolder ? folderSize : 0));
            status != SE_OK)
            return status;
        *subtreeEnd = std::max(*subtreeEnd, childEnd);
    }
    return SE_OK;
}

SEStatus Sit5Writer::finish()
{
    if (fd_ < 0)
        return SE_ERR_NOT_OPEN;
    std::uint64_t ignored = 0;
    // An error does not return at once: the writes below are skipped, but the file is still
    // closed.
    SEStatus status = writeLinks(root_.get(), 0, &ignored);

    const auto& top = root_->children;
    // An empty archive points just behind its header, at 100.
    const std::uint32_t first =
        top.empty() ? std::uint32_t(kArchiveHeaderSize) : top.front()->headerOffset;
    Bytes header;
    header.text(std::string(kSignature, 80));
    header.u8(0x1A);
    header.u8(0);
    header.u8(5); // format version
    header.u8(0); // flags: no comment, not encrypted
    header.u32(static_cast<std::uint32_t>(end_));
    header.u32(first);
    header.u16(static_cast<std::uint32_t>(top.size()));
    header.u32(first);
    // The fields so far make 98 bytes; this checksum over them completes the 100 that create()
    // reserved.
    header.u16(Crc16::of(header.bytes.data(), header.bytes.size()));
    // Written after the links, so that if they fail the header stays zeros.
    if (status == SE_OK)
        status = writeAt(0, header.bytes);
    // Bytes of an entry that was abandoned may lie past the end.
    if (status == SE_OK && ::ftruncate(fd_, static_cast<off_t>(end_)) != 0)
        status = SE_ERR_IO;
    // close can still report a failed write. An earlier error takes precedence.
    if (::close(fd_) != 0 && status == SE_OK)
        status = SE_ERR_IO;
    // Reset even if close failed, so the destructor does not close the descriptor again and later
    // adds return SE_ERR_NOT_OPEN.
    fd_ = -1;
    return status;
}

} // namespace stuffit
