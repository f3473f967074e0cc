// Small helpers shared by the transfer library's tests.
#pragma once

#include "ftp_transport.h"
#include "tr_ftp.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace transfer_test {

// A folder that disappears with the test.
class TempDir {
public:
    TempDir()
    {
        // The random number keeps test processes running side by side apart, and the counter keeps
        // the folders of one process apart.
        static std::atomic<int> counter{0};
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("sendalo-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        // The overload taking an error code does not throw. An exception leaving a destructor
        // would end the test program, so a folder that cannot be removed just stays behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    std::filesystem::path write(const std::string& relative, const std::string& bytes) const
    {
        // `relative` must not be an absolute path: operator/ would then drop path_ and the file
        // would land outside the folder.
        std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // Binary mode keeps LF from becoming CR LF on Windows. The temporary stream closes at the
        // end of the statement, so the file is complete before its path is returned.
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& file)
{
    // A file that cannot be opened comes back as an empty string, just like an empty file.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that differ from position to position, so a shifted or repeated block shows.
inline std::string patternBytes(std::size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The low byte of this generator repeats every 256 steps, so bits 16 to 23 are used. With
        // seed 0, x goes from 1 to 0x41C67EA6 and the first byte is 0xC6.
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

// Everything the library logged, in order.
struct LogRecord {
    int kind;
    int level;
    std::string message;
    std::string detail;
};

class LogCollector {
public:
    static void callback(const void* ctx, int kind, int level, const char* message,
                         const char* detail)
    {
        auto* self = static_cast<const LogCollector*>(ctx);
        std::lock_guard lock(self->mutex);
        self->records.push_back({kind, level, message ? message : "", detail ? detail : ""});
    }
    // The defaults match every kind and level; contains("sent", 2) accepts kind 2 at any level.
    bool contains(const std::string& part, int kind = 0, int level = -1) const
    {
        std::lock_guard lock(mutex);
        for (const auto& r : records)
            if (r.message.find(part) != std::string::npos && (kind == 0 || r.kind == kind) &&
                (level < 0 || r.level == level))
                return true;
        return false;
    }
    std::string all() const
    {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& r : records)
            out += std::to_string(r.kind) + "/" + std::to_string(r.level) + " " + r.message + "\n";
        return out;
    }

    // The callback receives a const pointer but must lock and append, hence mutable.
    mutable std::mutex mutex;
    mutable std::vector<LogRecord> records;
};

// A facade set up for a server on 127.0.0.1, with short waits so that time-out cases
// finish quickly.
struct Client {
    explicit Client(unsigned short port, const char* path = "/up", bool active = false,
                    const char* user = "joe", const char* password = "pw")
        : ftp(active)
    {
        ftp.SetHostName("127.0.0.1");
        ftp.SetPort(port);
        ftp.SetUser(user);
        ftp.SetPassword(password);
        ftp.SetPath(path);
        ftp.SetSetLogCallback(&LogCollector::callback, &log);
        ftp.engine().transferReplyTimeout = 1500;
        ftp.engine().probeLineTimeout = 1500;
        ftp.engine().greetingTimeout = 5000;
    }
    bool login() { return ftp.ConnectToServer() && ftp.Authorization(); }

    // Declared before ftp and so destroyed after it: the pointer registered with the log callback
    // stays valid while ftp shuts down.
    LogCollector log;
    FTPTransport ftp;
};

} // namespace transfer_test
