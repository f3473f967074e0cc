// Mac files on a system without them: the resource fork and the Finder
// information (type, creator, flags) of a file live in an AppleDouble
// (version 2) sidecar "._name" beside it, as macOS writes on foreign volumes
// and as `unar -k hidden` extracts. A missing sidecar means an empty resource
// fork and zero Finder information.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace macfile {

struct FinderInfo {
    std::uint32_t type = 0;    // four characters, big-endian ('TEXT' = 0x54455854)
    std::uint32_t creator = 0;
    std::uint16_t flags = 0;   // Finder flags
};

enum class Fork { Data, Resource };

// "dir/._name" for "dir/name".
std::string sidecarPath(const std::string& path);

// Length of the resource fork; 0 when there is none or the sidecar cannot be read.
std::uint64_t resourceForkSize(const std::string& path);
// Whole resource fork; false only when a sidecar exists but cannot be read.
bool readResourceFork(const std::string& path, std::string* bytes);
// Replaces the resource fork, keeping the Finder information (and other entries) of an
// existing sidecar; an empty fork with zero Finder information removes the sidecar.
bool writeResourceFork(const std::string& path, const std::string& bytes);

// Finder information; zero when there is none.
bool readFinderInfo(const std::string& path, FinderInfo* info);
// Replaces the Finder information, keeping the resource fork.
bool writeFinderInfo(const std::string& path, const FinderInfo& info);

// Reads one fork of a file sequentially, for streaming forks of any size.
class ForkReader {
public:
    ForkReader() = default;
    ~ForkReader();
    ForkReader(const ForkReader&) = delete;
    ForkReader& operator=(const ForkReader&) = delete;

    // The data fork is the file itself; the resource fork is read from the sidecar. A
    // missing resource fork opens as an empty fork (true); a missing file fails.
    bool open(const std::string& path, Fork fork);
    std::uint64_t size() const { return size_; }
    // Up to `length` bytes from the current position; 0 at the end; -1 on a read error.
    long long read(void* buffer, std::size_t length);
    bool seek(std::uint64_t position);
    void close();

private:
    std::FILE* file_ = nullptr;
    std::uint64_t start_ = 0;    // where the fork begins inside file_
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0; // within the fork
};

} // namespace macfile
