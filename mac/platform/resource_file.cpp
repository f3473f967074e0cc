/*
 * Turns the bytes of a resource fork into an ordered list of types with their resources, and back.
 * Loading checks offsets and lengths before reading through them, builds the list locally and
 * stores it only when the whole fork has passed. Writing collects data, type list, reference lists
 * and names in separate strings and joins them once their sizes fix the offsets. Lookups and edits
 * search the same list linearly, and its order is the order written. Edits never leave a type
 * without resources, because the format stores counts less one and cannot express zero there.
 */
#include "resource_file.h"

#include <algorithm>
#include <set>
#include <utility>

namespace macfile {
namespace {

constexpr std::size_t kHeaderSize = 16;
// Where the Resource Manager puts the data: the header and 240 reserved bytes before it.
constexpr std::size_t kDataStart = 256;
// 16 for the header copy, then 4 + 2 + 2 + 2 + 2 for the remaining fields.
constexpr std::size_t kMapHeaderSize = 28; // the type list follows at once
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kReferenceSize = 12;
constexpr std::uint16_t kNoName = 0xFFFF;
// Limits where a resource's data may start, not where it ends.
constexpr std::uint32_t kMaxDataOffset = 0xFFFFFF;

// Takes unsigned bytes, since a signed char of 0x80 or more would spread its sign into the higher
// bits. The bytes 00 00 01 00 give 256.
std::uint32_t get32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
std::uint32_t get24(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]);
}
std::uint16_t get16(const unsigned char* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

// Overwrites in place; the string must already hold the four bytes from `at`.
void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    s[at] = static_cast<char>(v >> 24);
    s[at + 1] = static_cast<char>(v >> 16);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}
void put16(std::string& s, std::size_t at, std::uint16_t v)
{
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}
void append32(std::string& s, std::uint32_t v)
{
    s.resize(s.size() + 4);
    put32(s, s.size() - 4, v);
}

// Returns false so that callers can report and leave in one statement; a null `error` is allowed.
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

// The braces build the string from four separate characters, so a zero byte in the code is kept
// and the length is always 4.
std::string fourCCText(std::uint32_t code)
{
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
            static_cast<char>(code >> 8), static_cast<char>(code)};
}

bool ResourceFile::load(std::string_view bytes, std::string* error)
{
    // Cleared before any check, so each failing return below leaves the object empty.
    types_.clear();
    mapAttributes_ = 0;
    reserved_.clear();
    if (bytes.empty())
        return true;

    std::vector<Type> types;
    const auto bad = [&](const std::string& why) { return fail(error, why); };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Kept in 64 bits, as are the offsets and lengths below, so that the sum of two 32-bit fields
    // cannot wrap round and pass a bounds check.
    const std::uint64_t size = bytes.size();
    if (size < kHeaderSize)
        return bad("truncated header");
    const std::uint64_t dataOffset = get32(p);
    const std::uint64_t mapOffset = get32(p + 4);
    const std::uint64_t dataLength = get32(p + 8);
    const std::uint64_t mapLength = get32(p + 12);
    if (dataOffset < kHeaderSize || dataOffset + dataLength > size)
        return bad("data area outside the fork");
    if (mapOffset < kHeaderSize || mapOffset + mapLength > size)
        return bad("map outside the fork");
    if (mapLength < kMapHeaderSize + 2)
        return bad("map shorter than its header");

    const unsigned char* map = p + mapOffset;
    const unsigned char* data = p + dataOffset;
    const std::uint16_t mapAttributes = get16(map + 22);
    const std::uint64_t typeList = get16(map + 24);
    const std::uint64_t nameList = get16(map + 26);
    // Makes room for the count word before it is read; the entries are checked once the count is
    // known.
    if (typeList + 2 > mapLength)
        return bad("type list outside the map");
    if (nameList > mapLength)
        return bad("name list outside the map");
    // The count is stored less one; an empty list says 0xFFFF.
    const std::uint64_t typeCount = (get16(map + typeList) + 1u) & 0xFFFFu;
    if (typeList + 2 + typeCount * kTypeEntrySize > mapLength)
        return bad("type list outside the map");

    // Covers the whole map and not one entry, since a type may be listed in more than one entry.
    std::set<std::pair<std::uint32_t, std::int16_t>> seen;
    for (std::uint64_t t = 0; t < typeCount; ++t) {
        const unsigned char* entry = map + typeList + 2 + t * kTypeEntrySize;
        const std::uint32_t type = get32(entry);
        // Not masked as the type count is: 0xFFFF here means 65536 resources, and a listed type
        // has at least one.
        const std::uint64_t count = get16(entry + 4) + 1u;
        // Counted from the start of the type list, not of the map. With the list at 28 and a
        // single type, the stored offset can be 2 + 8 = 10, which puts the references at 38.
        const std::uint64_t references = typeList + get16(entry + 6);
        if (references + count * kReferenceSize > mapLength)
            return bad("reference list of '" + fourCCText(type) + "' outside the map");
        auto it = std::find_if(types.begin(), types.end(),
                               [type](const Type& x) { return x.type == type; });
        // Entries of the same type are merged into the first. The iterator is taken again after
        // push_back, which may move the vector.
        if (it == types.end()) {
            types.push_back(Type{type, {}});
            it = types.end() - 1;
        }
        for (std::uint64_t r = 0; r < count; ++r) {
            const unsigned char* ref = map + references + r * kReferenceSize;
            Resource resource;
            resource.id = static_cast<std::int16_t>(get16(ref));
            const std::uint16_t nameOffset = get16(ref + 2);
            resource.attributes = ref[4];
            // Byte 4 holds the attributes and bytes 5 to 7 the offset; the last four bytes of the
            // reference are not read.
            const std::uint64_t at = get24(ref + 5);
            const std::string which = "'" + fourCCText(type) + "' " + std::to_string(resource.id);
            if (!seen.insert({type, resource.id}).second)
                return bad("resource " + which + " appears twice");
            // The length word has to lie inside the data area before it can be read; the second
            // check then covers the bytes it announces.
            if (at + 4 > dataLength)
                return bad("data of " + which + " outside the data area");
            const std::uint64_t length = get32(data + at);
            if (at + 4 + length > dataLength)
                return bad("data of " + which + " outside the data area");
            resource.data.assign(reinterpret_cast<const char*>(data + at + 4), length);
            if (nameOffset != kNoName) {
                const std::uint64_t name = nameList + nameOffset;
                // The first test guards the read of the length byte in the second. A name at 60
                // with length 5 needs a map of at least 60 + 1 + 5 = 66 bytes.
                if (name >= mapLength || name + 1 + map[name] > mapLength)
                    return bad("name of " + which + " outside the name list");
                // A zero length gives an empty name, which is not the same as no name; write keeps
                // the two apart.
                resource.name.emplace(reinterpret_cast<const char*>(map + name + 1), map[name]);
            }
            it->resources.push_back(std::move(resource));
        }
    }

    types_ = std::move(types);
    mapAttributes_ = mapAttributes;
    // Only when both areas start at 256 or later do bytes 16 to 255 belong to neither. The earlier
    // bounds checks then also ensure that the fork is long enough for them.
    if (std::min(dataOffset, mapOffset) >= kDataStart)
        reserved_.assign(bytes.substr(kHeaderSize, kDataStart - kHeaderSize));
    return true;
}

// `bytes` must not be null, though `error` may be. It is filled only after the last check, so a
// failure leaves it empty.
bool ResourceFile::write(std::string* bytes, std::string* error) const
{
    bytes->clear();
    if (types_.empty())
        return true; // no resources: an empty fork

    std::string data;
    // Given its full size at once, because reference list offsets count from its start and include
    // its length.
    std::string typeList(2 + types_.size() * kTypeEntrySize, '\0');
    std::string references;
    std::string names;
    put16(typeList, 0, static_cast<std::uint16_t>(types_.size() - 1));
    for (std::size_t t = 0; t < types_.size(); ++t) {
        const Type& type = types_[t];
        // With two types the list takes 2 + 16 = 18 bytes, so the first references are at 18; if
        // that type has three resources, the second's are at 18 + 36 = 54.
        const std::size_t referencesAt = typeList.size() + references.size();
        // 0x10000 resources still fit, since the count is stored less one. The offset test also
        // stops a type count too large for its word, as the type list alone would then pass
        // 0xFFFF.
        if (type.resources.size() > 0x10000 || referencesAt > 0xFFFF)
            return fail(error, "too many resources for the map");
        put32(typeList, 2 + t * kTypeEntrySize, type.type);
        put16(typeList, 2 + t * kTypeEntrySize + 4,
              static_cast<std::uint16_t>(type.resources.size() - 1));
        put16(typeList, 2 + t * kTypeEntrySize + 6, static_cast<std::uint16_t>(referencesAt));
        for (const Resource& r : type.resources) {
            // The first test keeps the data size small enough that the subtraction in the second
            // cannot wrap. The 4 is the length word, so the data's total size still fits its
            // 32-bit header field.
            if (data.size() > kMaxDataOffset || r.data.size() > 0xFFFFFFFFu - 4 - data.size())
                return fail(error, "resource data beyond the 24-bit offsets");
            std::string ref(kReferenceSize, '\0');
            put16(ref, 0, static_cast<std::uint16_t>(r.id));
            std::uint16_t nameOffset = kNoName;
            if (r.name) {
                // An offset of 0xFFFF would read back as no name, so the last usable one is
                // 0xFFFE.
                if (names.size() >= kNoName)
                    return fail(error, "names beyond the 16-bit offsets");
                nameOffset = static_cast<std::uint16_t>(names.size());
                // One byte is enough: replace refuses longer names, and load takes the length from
                // a single byte.
                names.push_back(static_cast<char>(r.name->size()));
                names += *r.name;
            }
            put16(ref, 2, nameOffset);
            // Must come before the attributes, because it writes zero into byte 4. Offset 0x000102
            // with attributes 0x20 ends up as 20 00 01 02.
            put32(ref, 4, static_cast<std::uint32_t>(data.size()));
            ref[4] = static_cast<char>(r.attributes); // shares a word with the 24-bit offset
            references += ref;
            // Appended after the reference is made, so the recorded offset points at this length
            // word.
            append32(data, static_cast<std::uint32_t>(r.data.size()));
            data += r.data;
        }
    }
    // One type with one unnamed resource gives 28 + 10 + 12 = 50.
    const std::size_t nameListAt = kMapHeaderSize + typeList.size() + references.size();
    if (nameListAt > 0xFFFF)
        return fail(error, "map beyond the 16-bit offsets");

    std::string map(kMapHeaderSize, '\0');
    // Bytes 16 to 21, the next map and file reference fields, stay zero.
    put16(map, 22, mapAttributes_);
    put16(map, 24, static_cast<std::uint16_t>(kMapHeaderSize));
    put16(map, 26, static_cast<std::uint16_t>(nameListAt));
    map += typeList;
    map += references;
    map += names;

    // The map follows the data directly: one resource of 5 bytes makes 9 bytes of data and puts
    // the map at 265.
    const std::uint64_t mapAt = kDataStart + std::uint64_t(data.size());
    if (mapAt + map.size() > 0xFFFFFFFFu)
        return fail(error, "fork beyond 4 GiB");
    std::string header(kHeaderSize, '\0');
    put32(header, 0, static_cast<std::uint32_t>(kDataStart));
    put32(header, 4, static_cast<std::uint32_t>(mapAt));
    put32(header, 8, static_cast<std::uint32_t>(data.size()));
    put32(header, 12, static_cast<std::uint32_t>(map.size()));
    // Replaces exactly as many bytes as it inserts, so the offsets already stored in the map stay
    // right.
    map.replace(0, kHeaderSize, header); // the map begins with a copy of the header

    bytes->reserve(mapAt + map.size());
    *bytes = header;
    // Both branches bring the output to 256 bytes, where the header says the data begins.
    if (reserved_.size() == kDataStart - kHeaderSize)
        *bytes += reserved_;
    else
        bytes->resize(kDataStart, '\0');
    *bytes += data;
    *bytes += map;
    return true;
}

std::vector<std::uint32_t> ResourceFile::types() const
{
    std::vector<std::uint32_t> out;
    for (const Type& t : types_)
        out.push_back(t.type);
    return out;
}

ResourceInfo ResourceFile::infoOf(std::uint32_t type, const Resource& r)
{
    return ResourceInfo{type, r.id, r.name, r.attributes,
                        static_cast<std::uint32_t>(r.data.size())};
}

std::vector<ResourceInfo> ResourceFile::list() const
{
    std::vector<ResourceInfo> out;
    for (const Type& t : types_)
        for (const Resource& r : t.resources)
            out.push_back(infoOf(t.type, r));
    return out;
}

std::vector<ResourceInfo> ResourceFile::list(std::uint32_t type) const
{
    std::vector<ResourceInfo> out;
    if (const Type* t = findType(type))
        for (const Resource& r : t->resources)
            out.push_back(infoOf(type, r));
    return out;
}

std::optional<ResourceInfo> ResourceFile::info(std::uint32_t type, std::int16_t id) const
{
    if (const Type* t = findType(type))
        for (const Resource& r : t->resources)
            if (r.id == id)
                return infoOf(type, r);
    return std::nullopt;
}

// The pointer leads into the stored resource, so a later load, add, replace or remove may change
// the data or leave the pointer dangling.
const std::string* ResourceFile::data(std::uint32_t type, std::int16_t id) const
{
    if (const Type* t = findType(type))
        for (const Resource& r : t->resources)
            if (r.id == id)
                return &r.data;
    return nullptr;
}

bool ResourceFile::add(std::uint32_t type, std::int16_t id, std::string data,
                       std::optional<std::string> name, std::uint8_t attributes)
{
    // Needed because replace would overwrite the existing resource.
    if (info(type, id))
        return false;
    return replace(type, id, std::move(data), std::move(name), attributes);
}

bool ResourceFile::replace(std::uint32_t type, std::int16_t id, std::string data,
                           std::optional<std::string> name, std::uint8_t attributes)
{
    // Checked before the type is looked up, so that a refused name does not leave a new, empty
    // type behind.
    if (name && name->size() > kMaxNameLength)
        return false;
    Type* t = findType(type);
    if (!t) {
        types_.push_back(Type{type, {}});
        t = &types_.back();
    }
    Resource resource{id, std::move(name), attributes, std::move(data)};
    for (Resource& r : t->resources) {
        if (r.id == id) {
            // Assigned in place, which keeps the resource's position in the written fork.
            r = std::move(resource);
            return true;
        }
    }
    t->resources.push_back(std::move(resource));
    return true;
}

bool ResourceFile::remove(std::uint32_t type, std::int16_t id)
{
    Type* t = findType(type);
    if (!t)
        return false;
    auto it = std::find_if(t->resources.begin(), t->resources.end(),
                           [id](const Resource& r) { return r.id == id; });
    if (it == t->resources.end())
        return false;
    t->resources.erase(it);
    // An empty type would be written with a count of 0 - 1 = 0xFFFF and read back as 65536
    // resources. The pointer difference gives the type's index in the vector.
    if (t->resources.empty())
        types_.erase(types_.begin() + (t - types_.data()));
    return true;
}

// The pointer holds only until types_ gains or loses an element.
ResourceFile::Type* ResourceFile::findType(std::uint32_t type)
{
    for (Type& t : types_)
        if (t.type == type)
            return &t;
    return nullptr;
}

const ResourceFile::Type* ResourceFile::findType(std::uint32_t type) const
{
    for (const Type& t : types_)
        if (t.type == type)
            return &t;
    return nullptr;
}

} // namespace macfile
