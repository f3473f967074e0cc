// Files and bytes for the Mac platform tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>

namespace mactest {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "macplat.XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the folder's real name is in pattern
        // only after the call. If it fails, the constructor throws and the destructor does not
        // run.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would be a second owner that removes the same folder. Declaring these also leaves the
    // class without a move.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so it is reported here.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Big-endian fields.
inline std::string be32(std::uint32_t v)
{
    // 0x01020304 becomes the bytes 01 02 03 04.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
inline std::string be16(std::uint16_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::uint32_t get32(const std::string& s, std::size_t at)
{
    // Going through unsigned char stops a byte such as 0xFF from being sign-extended over the
    // other fields; at() throws when fewer than four bytes remain.
    return std::uint32_t(static_cast<unsigned char>(s.at(at))) << 24 |
           std::uint32_t(static_cast<unsigned char>(s.at(at + 1))) << 16 |
           std::uint32_t(static_cast<unsigned char>(s.at(at + 2))) << 8 |
           std::uint32_t(static_cast<unsigned char>(s.at(at + 3)));
}
inline std::uint16_t get16(const std::string& s, std::size_t at)
{
    return std::uint16_t(static_cast<unsigned char>(s.at(at)) << 8 |
                         static_cast<unsigned char>(s.at(at + 1)));
}

// Bytes that are not text and differ from block to block, so that a misplaced or
// repeated block shows.
inline std::string patternBytes(std::size_t n, std::uint32_t seed = 1)
{
    std::string out(n, '\0');
    // Adding 1 starts seed 0 at state 1; from state 0 the shifts below would give zeros for ever.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

} // namespace mactest
