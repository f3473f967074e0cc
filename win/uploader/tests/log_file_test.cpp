/*
 * Checks the uploader's log both as text and as files on disk. Some tests call functions that
 * format a line, mask secrets, admit a line class or name a backup, and compare the results with
 * fixed tables. The fixture-based tests write real files under the temp path and read them back as
 * raw bytes, so line ends and exact sizes can be asserted. In the rotation test the order of steps
 * matters, because later writes start from the file that earlier ones left.
 */
#include "log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

SYSTEMTIME at(WORD day, WORD month, WORD year, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t{};
    t.wDay = day;
    t.wMonth = month;
    t.wYear = year;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

TEST(UploaderLog, LineFormat) {
    const struct {
        int session;
        int type;
        std::wstring text;
        std::string extra;
        // Labels are padded so that the columns line up: [Session 12] has 12 characters and gets
        // three blanks, [Session 1000] has 14 and gets one. Session 0 appears as Main, logPlain
        // has no type column, and line breaks inside the extra text come out as visible escapes.
        std::string line;
    } cases[] = {
        {0, logInfo, L"Uploading has started (total items: 3)", "",
         "[24/12/2006 17:05:09] [Session Main] [Info]  [Uploading has started (total items: 3)]"},
        {12, logError, L"Cannot connect", "",
         "[24/12/2006 17:05:09] [Session 12]   [Error] [Cannot connect]"},
        {5, logPlain, L"x", "", "[24/12/2006 17:05:09] [Session 5]    [x]"},
        {1000, logInfo, L"x", "", "[24/12/2006 17:05:09] [Session 1000] [Info]  [x]"},
        {0, logPlain, L"Reply", "220 Ready\r\n",
         "[24/12/2006 17:05:09] [Session Main] [Reply]\r\n220 Ready\\r\\n"},
        {0, logInfo, L"Gr\u00fc\u00dfe", "", "[24/12/2006 17:05:09] [Session Main] [Info]  [Gr\xc3\xbc\xc3\x9f" "e]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatLogLine(at(24, 12, 2006, 17, 5, 9), c.session, c.text, c.type, c.extra),
                  c.line);
}

TEST(UploaderLog, SecretsAndLevels) {
    // Matching ignores case and reaches lines after the first, while line ends survive. The masked
    // command comes out in capitals, so pass becomes PASS, and the proxy header loses its whole
    // value, scheme included. PASV shows that sharing the first letters is not a match.
    const struct {
        std::string detail;
        std::string logged;
    } masks[] = {
        {"PASS s3cret\r\n", "PASS *hidden*\r\n"},
        {"pass s3cret", "PASS *hidden*"},
        {"PASV\r\n", "PASV\r\n"},
        {"USER bob\r\nPASS s3cret\r\n", "USER bob\r\nPASS *hidden*\r\n"},
        {"CONNECT h:21 HTTP/1.1\r\nProxy-Authorization: Basic Ym9iOnB3\r\n\r\n",
         "CONNECT h:21 HTTP/1.1\r\nProxy-Authorization: *hidden*\r\n\r\n"},
    };
    for (const auto& m : masks)
        EXPECT_EQ(maskLogSecrets(m.detail), m.logged) << m.detail;

    // Rows: session level 0 (nothing while data is sent), Normal, Detailed, Debug;
    // columns: line class 0, 1, 2.
    const bool admitted[4][3] = {{false, false, false},
                                 {true, false, false},
                                 {true, true, false},
                                 {true, true, true}};
    // A line passes when its class is below the level: level 2 admits classes 0 and 1 but not 2.
    for (int level = 0; level < 4; ++level)
        for (int lineClass = 0; lineClass < 3; ++lineClass)
            EXPECT_EQ(logAdmits(level, lineClass), admitted[level][lineClass])
                << level << "/" << lineClass;
}

class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"uploader-log-test";
        CreateDirectoryW(folder_.c_str(), nullptr);
        // The folder name is fixed, so logs left by an interrupted run must go before the test
        // starts.
        clear();
        path_ = folder_ + L"\\Uploader.log";
    }
    void TearDown() override {
        clear();
        RemoveDirectoryW(folder_.c_str());
    }
    void clear() {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder_ + L"\\*.log").c_str(), &found);
        // Without a match there is no search handle to close, so this returns before FindClose.
        if (search == INVALID_HANDLE_VALUE)
            return;
        do
            DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    static std::string read(const std::wstring& path) {
        // Binary mode keeps CRLF as two bytes; a file that cannot be opened reads as an empty
        // string.
        std::ifstream in(std::filesystem::path(path), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void fill(const std::wstring& path, std::size_t bytes) {
        // The temporary stream truncates an existing file and closes at the end of the statement,
        // so the size is final before the log functions look at it.
        std::ofstream(std::filesystem::path(path), std::ios::binary) << std::string(bytes, 'x');
    }
    std::wstring folder_;
    std::wstring path_;
};

TEST_F(LogFolder, LinesAreAppendedWithCrLfAndPasswordsNeverReachTheFile) {
    const LogFileSettings settings{path_, L"1000", false};
    EXPECT_TRUE(writeLogRaw(settings, "first"));
    EXPECT_TRUE(writeLogLine(settings, 3, L"Sent", logPlain, "PASS s3cret\r\n"));
    EXPECT_TRUE(writeLogRaw(settings, ""));
    const std::string text = read(path_);
    EXPECT_EQ(text.rfind("first\r\n[", 0), 0u) << text;
    // The last CRLF comes from the empty raw write, which still adds its line end.
    EXPECT_NE(text.find("] [Session 3]    [Sent]\r\nPASS *hidden*\\r\\n\r\n\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);

    EXPECT_FALSE(writeLogRaw(LogFileSettings{L"", L"1000", false}, "nowhere"));
}

TEST_F(LogFolder, RotationAtTheLimit) {
    // A limit of 5 KB rotates from 5120 bytes on; below it the file grows.
    fill(path_, 5119);
    // 5119 bytes is one below the limit, so the letter and its CRLF are appended: 5119 + 3 = 5122.
    EXPECT_TRUE(writeLogRaw({path_, L"5", false}, "a"));
    EXPECT_EQ(read(path_).size(), 5122u);

    // The file now holds 5122 bytes and backups are off, so its old content is dropped.
    EXPECT_TRUE(writeLogRaw({path_, L"5", false}, "fresh"));
    EXPECT_EQ(read(path_), "fresh\r\n");

    // With backups the full log moves to the first free numbered name.
    fill(path_, 5120);
    EXPECT_TRUE(writeLogRaw({path_, L"5", true}, "one"));
    fill(path_, 5120);
    EXPECT_TRUE(writeLogRaw({path_, L"5", true}, "two"));
    EXPECT_EQ(read(folder_ + L"\\Uploader.0.log").size(), 5120u);
    EXPECT_EQ(read(folder_ + L"\\Uploader.1.log").size(), 5120u);
    EXPECT_EQ(read(path_), "two\r\n");

    // A limit of 0 never rotates.
    EXPECT_TRUE(writeLogRaw({path_, L"0", true}, "more"));
    EXPECT_EQ(read(path_), "two\r\nmore\r\n");

    // Every backup name taken: the log stays as it is and nothing is written.
    for (int n = 2; n <= 98; ++n)
        fill(logBackupName(path_, n), 1);
    fill(path_, 5120);
    // Names 0 to 98 now exist, 0 and 1 from the rotations above. The search for a free name ends
    // at 98, so the write fails and 99 is not created.
    EXPECT_FALSE(writeLogRaw({path_, L"5", true}, "lost"));
    EXPECT_EQ(read(path_), std::string(5120, 'x'));
    EXPECT_EQ(GetFileAttributesW(logBackupName(path_, 99).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(UploaderLog, BackupNames) {
    EXPECT_EQ(logBackupName(L"C:\\logs\\Uploader.log", 0), L"C:\\logs\\Uploader.0.log");
    EXPECT_EQ(logBackupName(L"C:\\logs\\Uploader.log", 98), L"C:\\logs\\Uploader.98.log");
    // A dot in a folder name does not count as an extension, so the number goes at the end.
    EXPECT_EQ(logBackupName(L"C:\\my.logs\\Uploader", 1), L"C:\\my.logs\\Uploader.1");
}

} // namespace

TEST_F(LogFolder, StartExitAndClear) {
    const LogFileSettings settings{path_, L"1000", false};
    EXPECT_TRUE(writeLogStart(settings, L"Acme Upload"));
    EXPECT_TRUE(writeLogExit(settings));
    const std::string text = read(path_);
    EXPECT_NE(text.find("[Session Main] [Info]  [Start Sendalo (Acme Upload) v5.1.2.55]\r\n"),
              std::string::npos) << text;
    // The exit line is followed by an empty line, which ends the application's block.
    EXPECT_GE(text.size(), 4u);
    EXPECT_NE(text.find("[Session Main] [Info]  [Exit application]\r\n\r\n"), std::string::npos)
        << text;

    EXPECT_TRUE(clearLogFile(path_));
    EXPECT_EQ(GetFileAttributesW(path_.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(clearLogFile(path_)) << "a log that is gone already counts as cleared";
    EXPECT_EQ(viewLogFile(folder_ + L"\\no such folder\\x.log", false), LogViewResult::NotFound);
}
