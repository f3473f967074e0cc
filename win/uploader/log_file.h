// The Uploader's log: one UTF-8 text file shared by every session, opened and closed
// for each line, rotated at its size limit with optional numbered backups.
#pragma once

#include <windows.h>

#include <string>

struct LogFileSettings {
    std::wstring path;      // empty: nothing is logged
    std::wstring limitKb;   // decimal text; 0 or not a number: no limit
    bool backupOldLogs = false;
};

enum LogLineType { logPlain = 0, logInfo = 1, logError = 2 };

// "[Session Main] ", or "[Session 12]" padded to 15 characters; session 0 is the main one.
std::wstring logSessionTag(int session);
// One entry without its final line break: time, session, type and [text], then on a
// second line the extra data with its own line breaks written as \r and \n.
std::string formatLogLine(const SYSTEMTIME& localTime, int session, const std::wstring& text,
                          int type, const std::string& extra);
// Protocol detail as it may be logged: a PASS command and a proxy's credentials hidden.
std::string maskLogSecrets(const std::string& detail);
// Whether a transport or protocol line of class 0, 1 or 2 is logged at the session log
// level (1 Normal, 2 Detailed, 3 Debug; 0 logs nothing).
bool logAdmits(int sessionLevel, int lineClass);
// "Uploader.log" -> "Uploader.<n>.log".
std::wstring logBackupName(const std::wstring& path, int n);

// Appends line and CR LF, rotating first when the file has reached its limit. false when
// nothing was written (no path, the file cannot be opened, every backup name is taken).
bool writeLogRaw(const LogFileSettings& settings, const std::string& line);
// formatLogLine at the current local time, masked, then writeLogRaw.
bool writeLogLine(const LogFileSettings& settings, int session, const std::wstring& text,
                  int type, const std::string& extra = {});

// The main session's first and last lines: "Start Sendalo (<name>) v5.1.2.55", and
// "Exit application" followed by an empty line.
bool writeLogStart(const LogFileSettings& settings, const std::wstring& applicationName);
bool writeLogExit(const LogFileSettings& settings);

enum class LogViewResult { Opened, OpenWithChooser, NotFound };
// Makes sure the file exists (created empty; one more try after 200 ms when `retry`), then
// opens it with its program, or with the system's open-with chooser when none is set.
LogViewResult viewLogFile(const std::wstring& path, bool retry);
// Deletes the log; true when it is gone (also when there was none).
bool clearLogFile(const std::wstring& path);
