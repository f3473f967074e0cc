/*
 * Checks a zip archive strictly and returns what it holds, throwing std::runtime_error at the
 * first thing that doesn't fit. inspect works from the back of the file: it finds the end record,
 * takes larger values from a Zip64 end record if there is one, and walks the central directory
 * from there. Each central record is compared with its local header, and its data can be unpacked
 * and checked against size and CRC. Last come the entry count and a test that no entries overlap.
 * File does the reading, and the get functions decode fields from the strings it returns.
 */
#include "zip_inspect.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace ziptest {

namespace {

// Builds the number from single bytes, lowest first, so neither alignment nor the host's byte
// order matters. The caller must have made sure the bytes exist.
std::uint16_t get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t get32(const unsigned char* p)
{
    // The upper half is widened before the shift, since a 16-bit value is promoted to int and
    // could be shifted into its sign bit. Bytes 50 4B 05 06 give 0x06054B50.
    return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16;
}
std::uint64_t get64(const unsigned char* p)
{
    // Without the cast this would shift a 32-bit value by 32, which C++ leaves undefined.
    return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

// Being noreturn, it lets callers go on after a failed check without a return. Unwinding closes
// the file and ends a running inflate.
[[noreturn]] void fault(const std::string& what)
{
    throw std::runtime_error(what);
}

// Owns the stream and can't be copied, so it is closed once. Offsets are 64-bit on both platforms,
// as archives above 4 GB need.
class File {
public:
    explicit File(const std::string& path) : file_(std::fopen(path.c_str(), "rb"))
    {
        // Throwing in the constructor means the destructor doesn't run, so fclose never gets a
        // null stream.
        if (!file_)
            fault("cannot open " + path);
    }
    ~File() { std::fclose(file_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Leaves the position at the end of the file, so the next access has to be read, which seeks,
    // and not readOn.
    std::uint64_t size()
    {
        seek(0, SEEK_END);
#ifdef _WIN32
        return static_cast<std::uint64_t>(_ftelli64(file_));
#else
        return static_cast<std::uint64_t>(ftello(file_));
#endif
    }
    std::string read(std::uint64_t offset, std::size_t size)
    {
        seek(static_cast<long long>(offset), SEEK_SET);
        return readOn(size);
    }
    // Continues where the last read stopped. The result has the full size asked for; a short read
    // throws, so callers needn't check the length.
    std::string readOn(std::size_t size)
    {
        std::string bytes(size, '\0');
        if (size && std::fread(bytes.data(), 1, size, file_) != size)
            fault("archive ends early");
        return bytes;
    }

private:
    void seek(long long offset, int whence)
    {
#ifdef _WIN32
        int result = _fseeki64(file_, offset, whence);
#else
        int result = fseeko(file_, static_cast<off_t>(offset), whence);
#endif
        if (result != 0)
            fault("seek failed");
    }
    std::FILE* file_;
};

// Doesn't check `at`, and the pointer is good only while the string lives unchanged.
const unsigned char* bytes(const std::string& s, std::size_t at = 0)
{
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

// The Zip64 extra field's values, in the order the format gives them, for the header fields
// that hold 0xFFFFFFFF.
struct Zip64Values {
    // Kept apart from values because a field of size 0 is present but holds none.
    bool present = false;
    std::vector<std::uint64_t> values;
};

// The extra fields of one header: the Zip64 values, and the name of a Unicode Path field
// whose CRC must match the header's name.
Zip64Values zip64Field(const std::string& extra, const std::string& where, const std::string& name,
                       std::string* unicodePath)
{
    Zip64Values found;
    for (std::size_t at = 0; at < extra.size();) {
        // Each field starts with two bytes of id and two of size, and the loop needs all four
        // before it can read them.
        if (extra.size() - at < 4)
            fault(where + ": extra field cut short");
        std::uint16_t id = get16(bytes(extra, at));
        std::uint16_t size = get16(bytes(extra, at + 2));
        // Subtracting is fine here because at least 4 bytes were just shown to remain.
        if (extra.size() - at - 4 < size)
            fault(where + ": extra field runs past its end");
        if (id == 0x0001) {
            if (found.present)
                fault(where + ": two Zip64 fields");
            // Every value takes 8 bytes, so a field of 16 holds two and one of 12 can't be split.
            if (size % 8 != 0)
                fault(where + ": Zip64 field of odd size");
            found.present = true;
            for (std::size_t v = 0; v < size; v += 8)
                found.values.push_back(get64(bytes(extra, at + 4 + v)));
        } else if (id == 0x7075) {
            if (size < 5 || extra[at + 4] != 1)
                fault(where + ": Unicode Path field of unknown version");
            // The field repeats the CRC of the header name it was made for. A mismatch means that
            // the name was changed without the field. The path follows one version byte and four
            // CRC bytes, so a field of size 9 holds a path of 4 bytes.
            if (get32(bytes(extra, at + 5)) !=
                crc32(0, bytes(name), static_cast<uInt>(name.size())))
                fault(where + ": Unicode Path field for another name");
            *unicodePath = extra.substr(at + 9, size - 5);
        }
        // Moves past the field whether its id was known or not, so other extra fields are ignored
        // rather than refused.
        at += 4 + size;
    }
    return found;
}

// Reads an entry's data, checks its sizes and CRC, and hands it on.
void readData(File& file, InspectedEntry& entry, std::uint64_t dataOffset, bool keepData)
{
    const std::size_t chunk = 1 << 20;
    std::uint64_t left = entry.compressedSize;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Sees every unpacked piece in order, for both methods, so size and CRC come from the same
    // bytes that are kept.
    auto deliver = [&](const char* data, std::size_t size) {
        produced += size;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        if (keepData)
            entry.data.append(data, size);
    };
    std::string in;
    bool first = true;
    // Only the first read seeks to the entry's data; the later ones continue from there, so
    // nothing else may use the file meanwhile. Compressed data of 2,500,000 bytes arrives as
    // 1,048,576, 1,048,576 and 402,848.
    auto nextIn = [&]() {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk));
        in = first ? file.read(dataOffset, take) : file.readOn(take);
        first = false;
        left -= take;
    };

    // Method 0 is stored: the bytes go through as they are, and the size check at the end shows
    // whether both header sizes agree.
    if (entry.method == 0) {
        while (left) {
            nextIn();
            deliver(in.data(), in.size());
        }
    } else if (entry.method == 8) {
        z_stream stream{};
        // Negative window bits select raw deflate, since zip entries carry no zlib header or
        // trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            fault("inflateInit2 failed");
        // Declared after the stream, so it runs inflateEnd before the stream goes away, also when
        // a fault throws.
        std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
        // Sized to the entry: tests inspect archives of many small entries.
        std::string out(
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk, entry.uncompressedSize + 1)),
            '\0');
        int result = Z_OK;
        while (result != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                if (left == 0)
                    fault(entry.name + ": deflate data ends before its last block");
                nextIn();
                // nextIn replaced the contents of `in`, so the pointer has to be taken afresh
                // after each refill.
                stream.next_in = reinterpret_cast<Bytef*>(in.data());
                stream.avail_in = static_cast<uInt>(in.size());
            }
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            // The buffer's size includes one byte beyond the entry, so it isn't empty even for an
            // entry of 0 bytes and inflate can be called normally.
            stream.avail_out = static_cast<uInt>(out.size());
            result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END)
                fault(entry.name + ": bad deflate data");
            // Only the part that inflate filled is handed on; avail_out tells how much stayed
            // unused.
            deliver(out.data(), out.size() - stream.avail_out);
        }
        // The stream ended, so any input left over means the header claims more compressed bytes
        // than the deflate data has.
        if (stream.avail_in != 0 || left != 0)
            fault(entry.name + ": compressed size larger than the deflate data");
    } else {
        fault(entry.name + ": unexpected method " + std::to_string(entry.method));
    }
    if (produced != entry.uncompressedSize)
        fault(entry.name + ": " + std::to_string(produced) + " bytes, header says " +
              std::to_string(entry.uncompressedSize));
    if (crc != entry.crc)
        fault(entry.name + ": CRC mismatch");
}

} // namespace

InspectedArchive inspect(const std::string& path, EntryData data)
{
    File file(path);
    const std::uint64_t size = file.size();
    // 22 bytes is an end record without a comment, the smallest archive there can be.
    if (size < 22)
        fault("too short for an end record");

    // The end record; a comment of n bytes puts it n bytes earlier.
    std::uint64_t tailSize = std::min<std::uint64_t>(size, 22 + 0xFFFF);
    std::string tail = file.read(size - tailSize, static_cast<std::size_t>(tailSize));
    std::size_t endAt = std::string::npos;
    // Searches backwards from the last place a record fits. A signature may also occur by chance
    // inside the comment, so the record's comment length must reach exactly to the end of the
    // file: with a tail of 1000 bytes and a comment of 10, i is 968 and 968 + 22 + 10 = 1000.
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;)
        if (get32(bytes(tail, i)) == 0x06054b50 &&
            i + 22 + get16(bytes(tail, i + 20)) == tail.size()) {
            endAt = i;
            break;
        }
    if (endAt == std::string::npos)
        fault("no end record that ends the file");
    const unsigned char* end = bytes(tail, endAt);
    // Turns the position within the tail into one within the file.
    const std::uint64_t endOffset = size - tailSize + endAt;
    InspectedArchive archive;
    archive.comment = tail.substr(endAt + 22);
    if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != get16(end + 10))
        fault("end record names other disks");
    std::uint64_t count = get16(end + 10);
    std::uint64_t centralSize = get32(end + 12);
    std::uint64_t centralOffset = get32(end + 16);
    // Without Zip64 records the central directory has to end right where the end record starts.
    std::uint64_t centralEnd = endOffset;

    // A Zip64 locator, if any, takes up the 20 bytes before the end record. A smaller offset
    // leaves no room for one.
    if (endOffset >= 20) {
        std::string locator = file.read(endOffset - 20, 20);
        if (get32(bytes(locator)) == 0x07064b50) {
            archive.zip64End = true;
            std::uint64_t zip64EndOffset = get64(bytes(locator, 8));
            if (get32(bytes(locator, 4)) != 0 || get32(bytes(locator, 16)) != 1)
                fault("Zip64 locator names other disks");
            std::string zip64End = file.read(zip64EndOffset, 56);
            if (get32(bytes(zip64End)) != 0x06064b50)
                fault("no Zip64 end record where the locator points");
            // The size field leaves out the signature and itself, 12 bytes, so a record of 56 says
            // 44. The second test demands that the locator follows the record without a gap.
            if (get64(bytes(zip64End, 4)) != 44 || zip64EndOffset + 56 != endOffset - 20)
                fault("Zip64 end record of unexpected size");
            if (get64(bytes(zip64End, 24)) != get64(bytes(zip64End, 32)))
                fault("Zip64 end record: entry counts differ");
            // Where the 32-bit record has room, both must agree.
            auto agree = [](std::uint64_t small, std::uint64_t large, std::uint64_t max) {
                // A field at its maximum only refers to the Zip64 record and so agrees with any
                // value there.
                return small == max || small == large;
            };
            if (!agree(count, get64(bytes(zip64End, 32)), 0xFFFF) ||
                !agree(centralSize, get64(bytes(zip64End, 40)), 0xFFFFFFFF) ||
                !agree(centralOffset, get64(bytes(zip64End, 48)), 0xFFFFFFFF))
                fault("end record and Zip64 end record disagree");
            count = get64(bytes(zip64End, 32));
            centralSize = get64(bytes(zip64End, 40));
            centralOffset = get64(bytes(zip64End, 48));
            // With Zip64 the central directory must end before the Zip64 end record, not before
            // the older one.
            centralEnd = zip64EndOffset;
        }
    }
    if (centralOffset + centralSize != centralEnd)
        fault("central directory does not end where the end records begin");

    std::string central = file.read(centralOffset, static_cast<std::size_t>(centralSize));
    for (std::size_t at = 0; at < central.size();) {
        const std::string where = "central record " + std::to_string(archive.entries.size());
        if (central.size() - at < 46 || get32(bytes(central, at)) != 0x02014b50)
            fault(where + ": bad signature");
        const unsigned char* record = bytes(central, at);
        InspectedEntry entry;
        entry.versionMadeBy = get16(record + 4);
        entry.versionNeeded = get16(record + 6);
        entry.flags = get16(record + 8);
        entry.method = get16(record + 10);
        entry.dosDateTime = get32(record + 12);
        entry.crc = get32(record + 16);
        // Held in 64 bits because widen may replace these with Zip64 values below.
        std::uint64_t compressed = get32(record + 20);
        std::uint64_t uncompressed = get32(record + 24);
        std::size_t nameSize = get16(record + 28), extraSize = get16(record + 30),
                    commentSize = get16(record + 32);
        if (get16(record + 34) != 0)
            fault(where + ": other disk");
        entry.externalAttributes = get32(record + 38);
        std::uint64_t offset = get32(record + 42);
        // The 46 fixed bytes were checked above, so the subtraction can't wrap. The three lengths
        // are 16-bit values and their sum stays small.
        if (central.size() - at - 46 < nameSize + extraSize + commentSize)
            fault(where + ": runs past the central directory");
        entry.name = central.substr(at + 46, nameSize);
        std::string extra = central.substr(at + 46 + nameSize, extraSize);
        entry.comment = central.substr(at + 46 + nameSize + extraSize, commentSize);
        // Moves on to the next record already here. `record` still points at the current one, but
        // nothing below may use `at` for it.
        at += 46 + nameSize + extraSize + commentSize;

        Zip64Values zip64 = zip64Field(extra, entry.name, entry.name, &entry.unicodePath);
        entry.centralZip64 = zip64.present;
        std::size_t next = 0;
        // Replaces a field that holds 0xFFFFFFFF by the next unused Zip64 value. The field stores
        // only the values that are needed, so a record where just the offset is at the maximum has
        // a single value, and it goes to the offset.
        auto widen = [&](std::uint64_t& field) {
            if (field != 0xFFFFFFFF)
                return;
            if (next >= zip64.values.size())
                fault(entry.name + ": 0xFFFFFFFF without its Zip64 value");
            field = zip64.values[next++];
        };
        // This order is the order of the values in the Zip64 field; swapping two calls would mix
        // up sizes and offset.
        widen(uncompressed);
        widen(compressed);
        widen(offset);
        if (next != zip64.values.size())
            fault(entry.name + ": Zip64 field holds values no header field asks for");
        if (zip64.present && entry.versionNeeded < 45)
            fault(entry.name + ": Zip64 field but version needed below 4.5");
        entry.compressedSize = compressed;
        entry.uncompressedSize = uncompressed;
        entry.localHeaderOffset = offset;
        // Bit 0 marks encryption and bit 3 sizes that follow the data. The checks below rely on
        // the local header holding the real CRC and sizes.
        if (entry.flags & 0x0009)
            fault(entry.name + ": encrypted or data-descriptor flag");

        // The local header must say what the central record says.
        std::string local = file.read(offset, 30);
        const unsigned char* header = bytes(local);
        if (get32(header) != 0x04034b50)
            fault(entry.name + ": no local header at its offset");
        if (get16(header + 6) != entry.flags || get16(header + 8) != entry.method ||
            get32(header + 10) != entry.dosDateTime || get32(header + 14) != entry.crc)
            fault(entry.name + ": local header disagrees with the central record");
        std::size_t localNameSize = get16(header + 26), localExtraSize = get16(header + 28);
        // Name and extra field follow the 30 fixed bytes directly, so reading on from there needs
        // no seek.
        std::string localRest = file.readOn(localNameSize + localExtraSize);
        if (localRest.substr(0, localNameSize) != entry.name)
            fault(entry.name + ": local header has another name");
        std::string localUnicodePath;
        Zip64Values localZip64 = zip64Field(localRest.substr(localNameSize),
                                            entry.name + " (local)", entry.name, &localUnicodePath);
        if (localUnicodePath != entry.unicodePath)
            fault(entry.name + ": Unicode Path fields of the two headers differ");
        entry.localZip64 = localZip64.present;
        std::uint64_t localCompressed = get32(header + 18), localUncompressed = get32(header + 22);
        // A local header must give both sizes in its Zip64 field, uncompressed first, even if they
        // are small. Unlike in the central record, a single value isn't accepted.
        if (localZip64.present) {
            if (localCompressed != 0xFFFFFFFF || localUncompressed != 0xFFFFFFFF ||
                localZip64.values.size() != 2)
                fault(entry.name + ": local Zip64 field without both sizes");
            localUncompressed = localZip64.values[0];
            localCompressed = localZip64.values[1];
            if (get16(header + 4) < 45)
                fault(entry.name + ": local Zip64 field but version needed below 4.5");
        }
        if (localCompressed != compressed || localUncompressed != uncompressed)
            fault(entry.name + ": local sizes disagree with the central record");

        // Uses the local header's own extra length, which may differ from the central one.
        std::uint64_t dataOffset = offset + 30 + localNameSize + localExtraSize;
        // Entry data has to lie in front of the central directory.
        if (dataOffset + compressed > centralOffset)
            fault(entry.name + ": data runs into the central directory");
        // Skip leaves the data unread, so size and CRC go unchecked against it. Otherwise the data
        // is unpacked and checked, but stored in the entry only for Keep.
        if (data != EntryData::Skip)
            readData(file, entry, dataOffset, data == EntryData::Keep);
        archive.entries.push_back(std::move(entry));
    }
    if (archive.entries.size() != count)
        fault("end record counts " + std::to_string(count) + " entries, central directory holds " +
              std::to_string(archive.entries.size()));

    // Entries must not overlap one another.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    // Each span runs from an entry's local header over its name and compressed data.
    for (const auto& entry : archive.entries)
        spans.emplace_back(entry.localHeaderOffset,
                           entry.localHeaderOffset + 30 + entry.name.size() + entry.compressedSize);
    // Sorted by start, so comparing each span with the one before it is enough. Two records that
    // point to the same local header have equal starts and are caught too.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            fault("entries overlap");
    return archive;
}

} // namespace ziptest
