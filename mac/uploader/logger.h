// The one log of all jobs, "Uploader.log" in the user's logs folder. Jobs post
// "DumpLogNotification" and the logger appends the line on the posting thread, so a
// message is on disk before the job goes on, and the lines of concurrent jobs interleave
// whole. The file stays open between appends (a job logs a dozen lines per file it
// sends); at most a second after the path names another file, or none, it is opened anew.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace logkey {
inline const std::string kDumpLogNotification = "DumpLogNotification";
inline const std::string kLevelOfLog = "Level of log";     // int
inline const std::string kUploadingName = "Uploading name"; // std::string: the job's name
inline const std::string kDescription = "Description";     // std::string: the message

// Posted when the log settings change (the preferences window's OK), so that the logger
// uses them from the next line on: "Log Level" (int) and "Log Limit" (std::string).
inline const std::string kLogSettingsChangedNotification = "LogSettingsChangedNotification";
inline const std::string kLogLevel = "Log Level";
inline const std::string kLogLimit = "Log Limit";
} // namespace logkey

class Logger {
public:
    // The application's logger, made on first use with the user's log file and settings.
    static Logger& controller();

    // A logger of the file at `logFilePath` (created empty, with its folder, when missing),
    // listening for log notifications and log settings changes from every thread.
    Logger(std::string logFilePath, int logLevel, const std::string& logLimitKilobytes);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& logFilePath() const { return _logFilePath; }
    int getLevel() const { return _logLevel; }
    void setLevel(int level) { _logLevel = level; }
    // Told, once per logger, when a line could not be written to the log (the message names
    // the file and the reason): the command line prints it, the windows show an alert.
    // Lines are not lost in silence. nullptr: nobody to tell (the failure is kept unsaid).
    void setProblemReporter(std::function<void(const std::string&)> reporter);
    // The "Log Limit" setting: kilobytes as decimal text; unreadable text keeps "50".
    void setLogLimit(const std::string& kilobytes);
    std::uint64_t logLimitBytes() const { return _logLimitBytes; }

    // Appends "[date job] message\r\n"; a file that has grown past the limit is emptied
    // first. A line that cannot be written goes to the problem reporter (once). Every level
    // is written.
    void dumpLog(const std::string& jobName, const std::string& message, int level);
    // Opens the log in the desktop's viewer for it.
    void showLog() const;
    // Empties the log.
    void clearLog();

    // "2026-12-14 08:44:14 +0100": the date as the line shows it.
    static std::string dateDescription();

private:
    std::string _logFilePath;
    std::atomic<int> _logLevel = 0;
    // Changed from the main thread while jobs append.
    std::atomic<std::uint64_t> _logLimitBytes = 50 * 1024;
    std::mutex _appendMutex;
    std::function<void(const std::string&)> _problemReporter; // under _appendMutex
    bool _problemSaid = false;                                // under _appendMutex
    // The open log file and when it was last checked to be the file the path names.
    int _fd = -1;
    std::chrono::steady_clock::time_point _checkedAt;

    // Keeps _fd on the file the path names now; -1 when it cannot be opened.
    void openCurrentFile();
};
