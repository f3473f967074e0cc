/*
 * Appends job messages to a log file that is emptied when it outgrows its limit. The constructor
 * opens the file and registers two observers, through which posted notifications reach dumpLog and
 * the setters. Threads share the open descriptor, the time of its last check and the problem
 * reporter under _appendMutex, while level and limit are atomics that can change without it.
 */
#include "logger.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "notification_center.h"
#include "preferences.h"
#include "user_folders.h"

extern char** environ;

namespace {

// write may take only part of the bytes, so the loop goes on from `done` until all are out. An
// interrupted call wrote nothing and is simply repeated.
bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

Logger& Logger::controller()
{
    // The static's initialiser runs once even when several threads come first together. The logger
    // is never deleted, so a thread still logging at exit does not lose it.
    static Logger* logger = [] {
        SendaloPreferences preferences;
        std::string path = (logsFolder() / "Uploader.log").string();
        return new Logger(path, preferences.getLogLevel(), preferences.getLogLimit());
    }();
    return *logger;
}

Logger::Logger(std::string logFilePath, int logLevel, const std::string& logLimitKilobytes)
    : _logFilePath(std::move(logFilePath)), _logLevel(logLevel)
{
    setLogLimit(logLimitKilobytes);
    {
        // Made at once, with the folder a new user does not have yet.
        std::lock_guard<std::mutex> lock(_appendMutex);
        openCurrentFile();
    }
    NotificationCenter::defaultCenter().addObserverOnPostingThread(
        this, logkey::kDumpLogNotification, nullptr, [this](const Notification& n) {
            const auto* name = n.info<std::string>(logkey::kUploadingName);
            const auto* message = n.info<std::string>(logkey::kDescription);
            const auto* level = n.info<int>(logkey::kLevelOfLog);
            dumpLog(name ? *name : std::string(), message ? *message : std::string(),
                    level ? *level : 0);
        });
    NotificationCenter::defaultCenter().addObserverOnPostingThread(
        this, logkey::kLogSettingsChangedNotification, nullptr, [this](const Notification& n) {
            if (const auto* level = n.info<int>(logkey::kLogLevel))
                setLevel(*level);
            if (const auto* limit = n.info<std::string>(logkey::kLogLimit))
                setLogLimit(*limit);
        });
}

Logger::~Logger()
{
    // The observers capture `this`, so they go before the descriptor is closed.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (_fd >= 0)
        ::close(_fd);
}

// The caller must hold _appendMutex. Device and inode tell whether the path still names the open
// file: after the log is renamed away, stat fails or finds another inode, and the path is opened
// anew.
void Logger::openCurrentFile()
{
    _checkedAt = std::chrono::steady_clock::now();
    struct stat named {}, open {};
    if (_fd >= 0 && ::stat(_logFilePath.c_str(), &named) == 0 && ::fstat(_fd, &open) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        return;
    if (_fd >= 0)
        ::close(_fd);
    // A log removed with its folder while we run comes back with the next line.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(_logFilePath).parent_path(), ignored);
    _fd = ::open(_logFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void Logger::setLogLimit(const std::string& kilobytes)
{
    std::uint64_t value = 0;
    // from_chars stops at the first character that is no digit, so "50k" would pass as 50 without
    // the test of `end`. "200" gives 204800 bytes.
    auto [end, error] = std::from_chars(kilobytes.data(), kilobytes.data() + kilobytes.size(), value);
    if (error != std::errc() || end != kilobytes.data() + kilobytes.size() || kilobytes.empty())
        value = 50;
    _logLimitBytes = value * 1024;
}

std::string Logger::dateDescription()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

void Logger::setProblemReporter(std::function<void(const std::string&)> reporter)
{
    std::lock_guard<std::mutex> lock(_appendMutex);
    _problemReporter = std::move(reporter);
}

void Logger::dumpLog(const std::string& jobName, const std::string& message, int)
{
    std::string line = "[" + dateDescription() + " " + jobName + "] " + message + "\r\n";
    std::function<void(const std::string&)> tell;
    std::string problem;
    {
        std::lock_guard<std::mutex> lock(_appendMutex);
        if (_fd < 0 || std::chrono::steady_clock::now() - _checkedAt >= std::chrono::seconds(1))
            openCurrentFile();
        bool written = false;
        if (_fd >= 0) {
            off_t end = ::lseek(_fd, 0, SEEK_END);
            // The size is tested before the append, so the file can pass the limit by its last
            // line. With a limit of 1 KB, 1024 bytes stay and 1025 are dropped.
            if (end >= 0 && static_cast<std::uint64_t>(end) > _logLimitBytes)
                ::ftruncate(_fd, 0); // appends go to the new end
            written = writeAll(_fd, line);
        }
        // Kept at once, as later library calls may change errno.
        const int why = errno;
        // With no reporter set, _problemSaid stays false, so a failure after one has been set is
        // still reported.
        if (written || _problemSaid || !_problemReporter)
            return;
        _problemSaid = true;
        // The copy can be called after the lock is released, even if the reporter is replaced
        // meanwhile. A reporter that logs would otherwise wait for a mutex its own thread holds.
        tell = _problemReporter;
        problem = "the log " + _logFilePath + " cannot be written (" + std::strerror(why) +
                  "); log lines are dropped until it can";
    }
    tell(problem); // outside the lock: an alert may wait for the user
}

void Logger::showLog() const
{
    // The desktop's opener picks the viewer; we do not wait for it.
    const char* argv[] = {"xdg-open", _logFilePath.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        // Reap it in the background so no zombie is left.
        std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    }
}

void Logger::clearLog()
{
    std::lock_guard<std::mutex> lock(_appendMutex);
    // Truncates through a second descriptor. _fd was opened with O_APPEND, so its next write lands
    // at the new end. Without O_CREAT a missing log is not created here.
    int fd = ::open(_logFilePath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}
