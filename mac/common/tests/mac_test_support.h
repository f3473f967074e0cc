// Helpers for tests that make Mac files (data fork, resource fork, Finder information)
// and run the independent MacBinary readers (macutils, unar).
#pragma once

#include "mac_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace mac_test {

namespace fs = std::filesystem;

// A folder that disappears with the test.
class Folder {
public:
    Folder()
    {
        static std::atomic<int> counter{0};
        std::random_device random;
        path_ = fs::temp_directory_path() /
                ("sendalo-mac-" + std::to_string(random()) + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

constexpr std::uint32_t fourCC(const char (&code)[5])
{
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint8_t(code[3]);
}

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

// Bytes that differ from position to position, so a shifted block shows.
inline std::string pattern(std::size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

struct MacFile {
    std::string data;
    std::string resource;
    macfile::FinderInfo info;
};

// Writes the data fork and, where there is something to keep, the sidecar.
inline void makeMacFile(const std::string& path, const MacFile& file)
{
    writeBytes(path, file.data);
    if (!file.resource.empty()) {
        ASSERT_TRUE(macfile::writeResourceFork(path, file.resource)) << path;
    }
    if (file.info.type || file.info.creator || file.info.flags) {
        ASSERT_TRUE(macfile::writeFinderInfo(path, file.info)) << path;
    }
}

// What the platform layer reads back from a file.
inline MacFile readMacFile(const std::string& path)
{
    MacFile file;
    file.data = bytesOf(path);
    EXPECT_TRUE(macfile::readResourceFork(path, &file.resource)) << path;
    EXPECT_TRUE(macfile::readFinderInfo(path, &file.info)) << path;
    return file;
}

inline void expectSameMacFile(const MacFile& got, const MacFile& want)
{
    EXPECT_TRUE(got.data == want.data)
        << "data fork: " << got.data.size() << " bytes, want " << want.data.size();
    EXPECT_TRUE(got.resource == want.resource)
        << "resource fork: " << got.resource.size() << " bytes, want " << want.resource.size();
    EXPECT_EQ(got.info.type, want.info.type);
    EXPECT_EQ(got.info.creator, want.info.creator);
    EXPECT_EQ(got.info.flags, want.info.flags);
}

inline std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its exit status, with standard output and error in *output.
inline int run(const std::string& command, std::string* output)
{
    output->clear();
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    return ::pclose(pipe);
}

// Empty when every program is on PATH, else what is missing.
inline std::string missingPrograms(std::initializer_list<const char*> programs)
{
    std::string missing, ignored;
    for (const char* p : programs)
        if (run(std::string("command -v ") + p, &ignored) != 0)
            missing += std::string(missing.empty() ? "" : ", ") + p;
    return missing.empty() ? missing : missing + " not installed (scripts/install-deps)";
}

} // namespace mac_test
