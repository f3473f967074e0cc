// The classic resource-fork layout, parsed from and written to bytes, so that it combines
// with readResourceFork / writeResourceFork (mac_file.h):
//
//   header:   data offset, map offset, data length, map length (4 x u32, big-endian)
//   data:     per resource a u32 length and its bytes
//   map:      copy of the header (16), next map (4), file ref (2), attributes (2),
//             type list offset (2), name list offset (2),
//             type list: types - 1 (u16), per type: type (4), resources - 1 (u16),
//                        reference list offset from the type list (u16),
//             reference lists: per resource 12 bytes: id (i16), name offset into the name
//                        list (u16, 0xFFFF none), attributes (u8), data offset (u24),
//                        handle (4),
//             name list: Pascal strings
//
// Every offset and length of loaded bytes is checked; bad bytes give an error, never a
// read outside them. Types and resources keep their order, so writing what was loaded,
// and loading and writing that again, gives the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace macfile {

// 'vers' as a number: fourCC("vers") == 0x76657273.
constexpr std::uint32_t fourCC(const char (&code)[5])
{
    return std::uint32_t(static_cast<unsigned char>(code[0])) << 24 |
           std::uint32_t(static_cast<unsigned char>(code[1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(code[2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(code[3]));
}
// The four characters of a type code, as they are.
std::string fourCCText(std::uint32_t code);

struct ResourceInfo {
    std::uint32_t type = 0;
    std::int16_t id = 0;
    std::optional<std::string> name; // up to 255 bytes, as stored (Mac Roman as a rule)
    std::uint8_t attributes = 0;     // resSysHeap 0x40, resPurgeable 0x20, resLocked 0x10,
                                     // resProtected 0x08, resPreload 0x04, resChanged 0x02
    std::uint32_t size = 0;          // bytes of data
};

class ResourceFile {
public:
    // Names are Pascal strings.
    static constexpr std::size_t kMaxNameLength = 255;

    // Replaces the contents with the resources in `bytes`. Empty bytes are an empty fork
    // (no resources). On malformed bytes the contents are left empty, false is returned
    // and `error` (when given) says what is wrong.
    bool load(std::string_view bytes, std::string* error = nullptr);
    // The resource fork bytes, data from offset 256 and the map after it; no resources
    // give no bytes (an empty fork). False (and `error`) when the resources exceed the
    // layout's limits: 24-bit data offsets (about 16 MiB of data), 16-bit offsets inside
    // the map.
    bool write(std::string* bytes, std::string* error = nullptr) const;

    bool empty() const { return types_.empty(); }
    // Types in their order.
    std::vector<std::uint32_t> types() const;
    // Every resource, type by type; or those of one type.
    std::vector<ResourceInfo> list() const;
    std::vector<ResourceInfo> list(std::uint32_t type) const;
    std::optional<ResourceInfo> info(std::uint32_t type, std::int16_t id) const;
    // The data of a resource; nullptr when there is none.
    const std::string* data(std::uint32_t type, std::int16_t id) const;

    // Adds a resource; false when one of that type and id exists or the name is longer
    // than 255 bytes.
    bool add(std::uint32_t type, std::int16_t id, std::string data,
             std::optional<std::string> name = std::nullopt, std::uint8_t attributes = 0);
    // Adds the resource or replaces data, name and attributes of the existing one (which
    // keeps its place); false only for a name longer than 255 bytes.
    bool replace(std::uint32_t type, std::int16_t id, std::string data,
                 std::optional<std::string> name = std::nullopt, std::uint8_t attributes = 0);
    // False when there is no such resource. A type left without resources goes too.
    bool remove(std::uint32_t type, std::int16_t id);

    // The attributes word of the map (mapReadOnly 0x80, mapCompact 0x40, mapChanged 0x20).
    std::uint16_t mapAttributes() const { return mapAttributes_; }
    void setMapAttributes(std::uint16_t attributes) { mapAttributes_ = attributes; }

private:
    struct Resource {
        std::int16_t id = 0;
        std::optional<std::string> name;
        std::uint8_t attributes = 0;
        std::string data;
    };
    struct Type {
        std::uint32_t type = 0;
        std::vector<Resource> resources;
    };

    Type* findType(std::uint32_t type);
    const Type* findType(std::uint32_t type) const;
    static ResourceInfo infoOf(std::uint32_t type, const Resource& r);

    std::vector<Type> types_;
    std::uint16_t mapAttributes_ = 0;
    // Bytes 16..255 of the fork, which the Resource Manager leaves to the system and the
    // application; kept from loaded bytes that have them.
    std::string reserved_;
};

} // namespace macfile
