// Folders, bytes and sample archives for the zip writer's tests (Linux and Windows).
#pragma once

#include "zip_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ziptest {

namespace fs = std::filesystem;

// A folder that disappears with the test.
class Folder {
public:
    Folder()
    {
        static std::atomic<int> counter{0};
        std::random_device random;
        path_ = fs::temp_directory_path() /
                ("sendalo-zip-" + std::to_string(random()) + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

// Bytes that do not compress.
inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(generator());
    return out;
}

// Text that compresses well but not to nothing; includes CR LF and bare LF, which a text-mode
// file would change.
inline std::string compressibleText(std::size_t size)
{
    std::string out;
    out.reserve(size + 64);
    for (unsigned line = 0; out.size() < size; ++line)
        out += "line " + std::to_string(line) + (line % 3 ? " of the sample\r\n" : " \x1a\n");
    out.resize(size);
    return out;
}

struct SampleEntry {
    std::string name; // as stored; a folder's ends in "/"
    std::string data;
};

// Entries that exercise names, folders and sizes in one archive.
inline std::vector<SampleEntry> sampleEntries()
{
    return {
        {"empty.txt", ""},
        {"empty folder/", ""},
        {"a/", ""},
        {"a/b/", ""},
        {"a/b/nested.txt", "nested\n"},
        {"Gr\u00fc\u00dfe/", ""},
        {"Gr\u00fc\u00dfe/na\u00efve \u65e5\u672c.txt", "utf-8 name\n"},
        {"text.txt", compressibleText(3 * 1024 * 1024 + 17)},
        {"random.bin", randomBytes(2 * 1024 * 1024 + 3, 7)},
        {"one byte", "x"},
    };
}

// Writes `entries` with `level` (pieces of `piece` bytes per write call); every call must
// succeed.
inline void writeArchive(const std::string& path, const std::vector<SampleEntry>& entries,
                         int level, std::size_t piece = 100000)
{
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr) << path;
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, Z_DEFLATED, level),
                  ZIP_OK)
            << entry.name;
        for (std::size_t at = 0; at < entry.data.size(); at += piece) {
            std::size_t size = std::min(piece, entry.data.size() - at);
            ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data() + at, unsigned(size)), ZIP_OK)
                << entry.name;
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK) << entry.name;
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

} // namespace ziptest
