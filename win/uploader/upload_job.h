// One upload run of a session: connect, log in, check the destination, gather names and
// comments, send the item tree (compressed or not, resumed, replaced as the user decides),
// verify, clean up after a stop, deliver the comments file, notify by e-mail, and write
// every step to the log. The FTP engine is instantiated over the job, so protocol waits
// ask the job whether to stop and the job streams the file data itself.
#pragma once

// The transfer library first: Winsock must come before windows.h.
#include "tr_ftp.h"
#include "tr_link.h"

#include "comments_files.h"
#include "item_list.h"
#include "log_file.h"
#include "session_questions.h"
#include "zip_archives.h"
#include "settings_block.h"
#include "win/common/language_tables.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// What the job takes from its session.
struct JobSession {
    SessionQuestions* questions = nullptr;
    UploadProgress* progress = nullptr;
    const sendalo::win::LanguageTables* texts = nullptr;
    std::wstring applicationName;
    int sessionNumber = 0;   // 0 main
    int logLevel = 1;        // 1 Normal, 2 Detailed, 3 Debug
    LogFileSettings log;
    // Shared by every session's jobs: one archive built at a time, uploads counted.
    std::mutex* archiveLock = nullptr;
    std::atomic<int>* uploadsRunning = nullptr;
    std::atomic<int>* archivesBuilding = nullptr; // archives being built, for the tray
    // The session's own block: "Don't show this alert again." switches the success box
    // off there (the job works on its snapshot).
    SettingsBlock* sessionSettings = nullptr;
    // ... and the program's live block, which is what gets saved (may be empty).
    std::function<void()> successAlertOff;
    // The user withdrew a stop: the session forgets its quit request too.
    std::function<void()> stopWithdrawn;
};

// Counters of a finished run, for callers that report on it.
struct JobOutcome {
    std::uint32_t totalItems = 0;
    std::uint32_t itemsDone = 0;
    bool aborted = false;
    bool deletedAfterAbort = false;
};

class UploadJobLogic : public _TRLink {
public:
    UploadJobLogic();
    ~UploadJobLogic() override;

    // 1: the run ended normally or the user stopped it; 0: it failed before or during the
    // upload.
    int run(ItemList& items);
    const JobOutcome& outcome() const { return outcome_; }

    // The progress window's Cancel, from any thread: the job asks at its next check.
    void requestStop();
    // True when the run must stop; asks the user when a stop was requested.
    bool confirmAbort(bool allowDelete);

    // Transport hooks.
    void _v_doSetLog(int kind, int level, const char* message, const char* detail) override;
    void _v_doSetSpeed(double kibPerSecond) override;
    bool _v_doGetProxyDefault(std::string* host, std::string* port) override;
    bool _v_doGetNewLoginInfo(signed char isAutoProxy) override;
    bool _SkipAbortProc(signed char) override;
    // Listing, implemented by the protocol engine above the job.
    virtual int _v_doGetListFiles(const char* path, std::list<_FILEINFO>& list) = 0;
    virtual void setInitialActiveMode(bool active) = 0;

    // Texts of the string table, formatted; `english` for the log.
    std::wstring text(unsigned id, bool english, ...) const;
    const sendalo::win::LanguageTables& tables() const
    {
        return session_->texts ? *session_->texts : *ownTexts_;
    }

    // Read by the file source while it streams.
    void fileDataRead(std::uint64_t bytes, bool lastBlock);
    bool readError = false;

protected:
    void setUp(const SettingsBlock& settings, JobSession& session);

private:
    enum class LogKind {
        Authorisation, File, FileData, FolderCreated, FileDeleted, FolderDeleted,
        ArchiveCreated, FileAddedToArchive, Notification
    };

    // Steps of the run.
    bool connectWithRetry();
    bool logIn();
    bool checkDestination();
    int uploadLevel(ItemList& level, const std::string& remotePath, const std::wstring& shownPath,
                    const std::wstring& localPrefix, const std::wstring& relative);
    int uploadFile(Item& item, const std::string& remotePath, const std::wstring& localFolder,
                   const std::wstring& shownPath, bool singleArchive, ItemList* level);
    bool createFolder(Item& item, const std::string& remotePath);
    // 1 send from *offset, 0 skip, -1 aborted.
    int existenceAndReplacement(Item& item, const std::string& remotePath, bool compressed,
                                std::uint64_t* offset);
    bool sendItemData(Item& item, const std::string& remotePath, const std::wstring& localPath,
                      std::uint64_t offset, bool* accepted);
    void deleteUploaded(ItemList& level, unsigned* count);
    void sendNotifications();
    void uploadCommentsFile(CommentsFile& file, const std::wstring& name,
                            const std::string& remotePath);
    void closeRun();
    void refreshProgress(bool force);
    // A name dialog asked until its answer keeps `rule`; nothing when cancelled.
    std::optional<std::wstring> askName(
        const std::function<std::optional<std::wstring>()>& dialog,
        const std::function<std::optional<std::wstring>(const std::wstring&, unsigned*)>& rule);
    // How the archives of this run are made, and whether a stop there may offer deletion.
    ZipContext zipContext(bool allowDelete);

    // The log.
    void logLine(const std::wstring& textLine, int type, const std::string& extra = {});
    void logJob(LogKind kind, bool success, const std::wstring& path, const std::wstring& name,
                const std::wstring& extra = {});
    static std::wstring logPath(const std::string& remotePath);
    std::wstring wideFromServer(const std::string& text) const;
    std::string toServer(const std::wstring& text) const;

    SessionQuestions::Answer ask(unsigned textId, unsigned titleId, SessionQuestions::Icon icon,
                                 SessionQuestions::Buttons buttons, const std::wstring& text);

    static bool stopThunk(const void* job, const void*, const void*);

    SettingsBlock settings_{};
    JobSession* session_ = nullptr;
    std::unique_ptr<sendalo::win::LanguageTables> ownTexts_;

    std::wstring displayName_;
    bool compress_ = false;
    int zipLevel_ = -1;
    bool allInOne_ = false;
    std::wstring archiveName_;
    std::wstring commentsName_;
    CommentsType commentsType_ = CommentsType::Html;
    bool collectComments_ = false;
    std::unique_ptr<CommentsFile> commentsForAll_;

    std::uint32_t totalItems_ = 0;
    std::uint64_t totalBytes_ = 0;
    bool hasFiles_ = false;
    std::uint32_t itemsDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t bytesBeforeFile_ = 0;
    std::uint64_t fileBytesSent_ = 0;
    double ratio_ = 1.0;
    std::uint64_t uncompressedSize_ = 0;

    std::atomic<int> abortState_{0};
    bool deleteOnAbort_ = false;
    bool connected_ = false;
    int overwrite_ = 0;
    int logLevel_ = 1;
    std::uint32_t startTick_ = 0;
    std::uint32_t lastRefresh_ = 0;
    std::wstring temporaryArchive_;
    std::string basePath_;
    std::wstring shownBase_;
    JobOutcome outcome_;
};

class UploadJob final : public _TR_FTP<UploadJobLogic> {
public:
    UploadJob(const SettingsBlock& settings, JobSession& session);
    int _v_doGetListFiles(const char* path, std::list<_FILEINFO>& list) override
    {
        return _TR_FTP<UploadJobLogic>::_v_doGetListFiles(path, list);
    }
    void setInitialActiveMode(bool active) override { activeMode = active; }
};

// The host of the server text: after "http://" or "ftp://" when it begins so, else whole.
std::string serverHostFrom(const std::string& serverText);
// "host" for port 21, else "host:port".
std::wstring serverDisplayName(const std::wstring& host, unsigned short port);
// The e-mail To field split at ";", "," and white space.
std::vector<std::string> mailAddresses(const std::string& toField);
