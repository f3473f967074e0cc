// The upload driver: the FTPConnector that sends one job's inventory to the destination
// folder. It creates the remote folders, sends each file (or the archive that replaces
// it) and its comments file, asks the job's window about every failure and name clash,
// resumes interrupted files, and after an abort can delete what this job stored. It also
// answers the transport's callbacks: progress, the stop question, proxy default, a new
// proxy login, proxy errors and the log.
//
// Everything runs on the job's worker thread. Failures and answers travel as JobError
// names: "Stop Uploding", "Delete Files", "Job Is Stopped", ...
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp_connector.h"
#include "job_error.h"

class Archiver;
class ProxyLoginWindowController;
class SendaloPreferences;
class SheetWindow;

namespace uploadnote {
// Posted on the job's thread with the driver as object.
inline const std::string kUploadedItemChangedNotification = "UploadedItemChangedNotification";
inline const std::string kItemIsUploadedNotification = "ItemIsUploadedNotification";
inline const std::string kItemIsDeletedNotification = "ItemIsDeletedNotification";
inline const std::string kUpdateProgressIndicatorNotification = "UpdateProgressIndicatorNotification";
inline const std::string kCompressionCoeficientKey = "Compression Coeficient"; // double
inline const std::string kNodeKey = "Node";         // const FileParamInfo*, for the job's thread
inline const std::string kFileNameKey = "FileName"; // std::string
inline const std::string kBytesKey = "Bytes";       // std::uint64_t
} // namespace uploadnote

// What the driver needs from its job.
class UploadJob {
public:
    virtual ~UploadJob() = default;
    // The job's own copy of the settings.
    virtual const SendaloPreferences& jobPreferences() const = 0;
    // Where the job's questions are asked.
    virtual SheetWindow* jobWindow() = 0;
    virtual ProxyLoginWindowController& proxyLoginWindowController() = 0;
    virtual void dumpLog(const std::string& text, int level) = 0;
    virtual void setJobStatus(int status) = 0;
    virtual void setBeginTransferTime(double secondsSince1970) = 0;
    // An item the job leaves out: `name` is its path inside the job, `reason` says why. It
    // is logged now and listed at the end, and the job then does not count as complete.
    virtual void itemNotSent(const std::string& name, const std::string& reason) = 0;
    // Keeps a proxy login the user asked to save in the application's settings and
    // writes them.
    virtual void saveProxyLogin(bool isAutoProxy, const std::string& login,
                                const std::string& password) = 0;
};

class FTPFileTransfer : public FTPConnector {
public:
    explicit FTPFileTransfer(bool activeMode);
    ~FTPFileTransfer() override;

    // Keeps the job and installs the interactive callbacks.
    void setJobController(UploadJob* job);

    // The job-level steps: log, try, and on failure ask (Try Again, Stop).
    void connect() override;
    void authorization() override;
    void checkPath() override;

    // Uploads the job's top-level nodes in order.
    void sendFiles(const std::vector<FileParamInfoPtr>& nodes);
    void sendDir(FileParamInfo& node);
    void sendFile(FileParamInfo& node);
    // The per-file comments file of `node`, or nullptr (the node is then skipped).
    FileParamInfoPtr commentFile(const FileParamInfo& node);
    // A per-file archive of the nodes (the first is the one it replaces), or nullptr.
    FileParamInfoPtr archiveFiles(const std::vector<FileParamInfoPtr>& nodes);

    // After an abort with Delete: removes what this job stored; always ends by throwing
    // "Job Is Stopped".
    [[noreturn]] void deleteFiles();
    void deleteDir(const FileParamInfo& node);
    void deleteFile(const FileParamInfo& node);

    // The size of `remoteName` in the node's remote folder as the server lists it now;
    // none when the listing fails, has no such file or gives no number for its size.
    std::optional<std::uint64_t> getFileSize(const FileParamInfo& node,
                                             const std::string& remoteName);
    // Where a resumed upload of `source` (the node's upload) starts: the size the server
    // shows now when that copy is a shorter beginning of the file; 0 (sent whole) when the
    // size is unknown or cannot be a beginning; none when the copy is already complete.
    std::optional<std::uint64_t> resumeOffset(const FileParamInfo& node, UploadSource& source);

    // From any thread: the stop question is asked at the next chunk or wait of a transfer.
    void stopUpload();
    void continueUpload();
    // From any thread: every wait of the transport ends at once and the job's steps end as
    // stopped (a stop where no question is asked).
    void abortTransfer();
    // A stop request is pending (stopUpload without continueUpload since).
    bool isStopRequested();

    // Asks the question that belongs to `error` and returns the answer's code (-2 when the
    // error has none). A remembered "apply to all" answers a name clash without asking.
    int processException(const JobError& error);

    bool isApplyToAll() const { return _isApplyToAll; }
    int currentReturnCode() const { return _currentReturnCode; }

protected:
    bool _stopUploadProc() override;
    bool _getProxyDefault(std::string* host, std::string* port) override;
    bool _getNewLoginInfo(bool isAutoProxy) override;

private:
    // A job-level step: status, log, try; on a job error log, ask, and try again or stop.
    void runJobStep(int status, const std::string& attempt, const std::function<void()>& step,
                    const std::string& success, const std::string& failure);
    static void updateProgressIndicator(unsigned long* bytes);
    static void checkProxyError(unsigned long* status);
    static void setLog(const void* self, int kind, int level, const char* message,
                       const char* traffic);

    void postProgress(std::uint64_t bytes);
    void postItemNotification(const std::string& name, const FileParamInfo& node);

    UploadJob* _jobController = nullptr;
    int _currentReturnCode = -2;
    bool _isApplyToAll = false;
    bool _isDeleting = false;
};

// The archiver for "Compression Type" (0 StuffIt, 1 zip) writing to `path`; throws
// JobError("Cannot Create Archive") when it cannot be made.
std::unique_ptr<Archiver> makeArchiver(int compressionType, const std::string& path);
