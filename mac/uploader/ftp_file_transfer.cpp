/*
 * Drives one upload on top of FTPConnector: connect, log in, check the path, then send a tree of
 * files and folders, asking the user what to do when something fails. Failures travel as JobError,
 * whose name decides the handling; processException turns one into an answer code, and the
 * surrounding loops retry, skip, stop or delete accordingly. While sending, nodes are marked as
 * uploaded, and deleteFiles relies on those marks to take back only what this job put on the
 * server. A stop is noticed in _stopUploadProc, whose exceptions sendFiles turns into the job's
 * end or into a removal.
 */
#include "ftp_file_transfer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <list>

#include "archiver.h"
#include "comment_file.h"
#include "custom_alert_controller.h"
#include "ftp_transport.h"
#include "job_texts.h"
#include "mac_file.h"
#include "notification_center.h"
#include "preferences.h"
#include "proxy_login_window_controller.h"
#include "temporary_file_manager.h"
#include "upload_questions.h"

namespace fs = std::filesystem;

namespace {

// The progress callback of the transport has no context; the driver sending on this
// thread is the one it belongs to.
thread_local FTPFileTransfer* sendingDriver = nullptr;

// Restores the previous driver rather than null, so an upload started inside another on the same
// thread hands progress back to the outer one. The destructor also does this when sendFiles is
// left by an exception.
struct SendingScope {
    FTPFileTransfer* previous;
    explicit SendingScope(FTPFileTransfer* driver) : previous(sendingDriver) { sendingDriver = driver; }
    ~SendingScope() { sendingDriver = previous; }
};

bool isOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// Null is accepted because the cleanup in sendFile also runs when no comments file or archive was
// made.
void removeTemporary(const FileParamInfoPtr& node)
{
    if (node)
        node->removeLocalFile();
}

} // namespace

FTPFileTransfer::FTPFileTransfer(bool activeMode) : FTPConnector(activeMode) {}

FTPFileTransfer::~FTPFileTransfer()
{
    if (sendingDriver == this)
        sendingDriver = nullptr;
}

void FTPFileTransfer::setJobController(UploadJob* job)
{
    _jobController = job;
    ftpTransport().SetCheckProxyErrorCallback(&checkProxyError);
    // The log callback gets this driver as its context; the progress callback has none and depends
    // on sendingDriver instead.
    ftpTransport().SetSetLogCallback(&setLog, this);
}

// --- job-level steps ---

void FTPFileTransfer::runJobStep(int status, const std::string& attempt,
                                 const std::function<void()>& step, const std::string& success,
                                 const std::string& failure)
{
    if (_jobController)
        _jobController->setJobStatus(status);
    // Each round logs the attempt and runs the step. TryAgain starts another round, Stop leaves
    // with an exception, and any other answer returns as after success.
    for (;;) {
        if (_jobController)
            _jobController->dumpLog(attempt, 0);
        try {
            step();
            // An empty success text means nothing is logged, which checkPath uses.
            if (_jobController && !success.empty())
                _jobController->dumpLog(success, 0);
            return;
        } catch (const JobError& error) {
            // The step failed because the job was stopped: there is nothing to ask.
            if (ftpTransport().IsAborted())
                throw JobError("Job Is Stopped", "");
            if (_jobController)
                _jobController->dumpLog(failure, 0);
            int answer = processException(error);
            if (answer == alertcode::Stop)
                throw JobError("Job Is Stopped", "");
            if (answer != alertcode::TryAgain)
                return; // as if the step had worked: the next one will tell
        }
    }
}

void FTPFileTransfer::connect()
{
    std::string host = this->host() ? this->host()->hostName() : std::string();
    char port[16];
    // Without a host the log shows an empty name and port 0. The buffer is ample for an unsigned
    // short, which prints as five digits at most, such as 65535.
    std::snprintf(port, sizeof port, "%hu", this->host() ? this->host()->port() : 0);
    std::string user = this->host() ? this->host()->userName() : std::string();
    // The lambda names the base class explicitly, because an unqualified connect() would call this
    // method again without end. authorization and checkPath do the same.
    runJobStep(jobtexts::kConnecting,
               "Connecting to FTP server " + host + ":" + port + " User: " + user + ".",
               [this] { FTPConnector::connect(); }, "Connection is established.",
               "Cannot connect to  FTP server " + host + ".");
}

void FTPFileTransfer::authorization()
{
    runJobStep(jobtexts::kAuthorising, "Authorization.", [this] { FTPConnector::authorization(); },
               "Authorization is completed successfully.", "Authorization is failed.");
}

void FTPFileTransfer::checkPath()
{
    std::string path = destinationPath();
    runJobStep(jobtexts::kCheckingPath, "Set init path to " + path + ".",
               [this] { FTPConnector::checkPath(); }, "",
               "Could not find the specified path " + path + " on the remote server.");
}

// --- uploading ---

void FTPFileTransfer::postItemNotification(const std::string& name, const FileParamInfo& node)
{
    NotificationCenter::defaultCenter().postNotification(
        name, this,
        {{uploadnote::kFileNameKey, node.fileName()},
         {uploadnote::kNodeKey, static_cast<const FileParamInfo*>(&node)}});
}

void FTPFileTransfer::postProgress(std::uint64_t bytes)
{
    NotificationCenter::defaultCenter().postNotification(
        uploadnote::kUpdateProgressIndicatorNotification, this, {{uploadnote::kBytesKey, bytes}});
}

void FTPFileTransfer::updateProgressIndicator(unsigned long* bytes)
{
    // Reports that arrive while no driver is sending on this thread are dropped.
    if (sendingDriver && bytes)
        sendingDriver->postProgress(*bytes);
}

void FTPFileTransfer::sendFiles(const std::vector<FileParamInfoPtr>& nodes)
{
    if (_jobController) {
        _jobController->setJobStatus(jobtexts::kUploading);
        auto now = std::chrono::system_clock::now().time_since_epoch();
        _jobController->setBeginTransferTime(std::chrono::duration<double>(now).count());
    }
    // Kept because deleteFiles walks the same nodes after an abort.
    _listOfFileParamInfo = nodes;
    // The stop question is asked from _stopUploadProc, installed by the connector.
    SendingScope scope(this);
    try {
        for (const auto& node : nodes) {
            if (node->isDirectory())
                sendDir(*node);
            else
                sendFile(*node);
        }
    } catch (const JobError& error) {
        // The different stop names become one here, so the caller has a single name to recognise.
        if (isOneOf(error.name, {"Stop Uploding", "Stop Deletting", "Job Is Stopped"}))
            throw JobError("Job Is Stopped", "");
        // deleteFiles does not return normally: it ends by throwing "Job Is Stopped", so a Delete
        // answer also reaches the caller as a stopped job.
        if (error.name == "Delete Files")
            deleteFiles();
        // Any other error ends the upload quietly.
    }
}

void FTPFileTransfer::sendDir(FileParamInfo& node)
{
    for (;;) {
        try {
            std::string parent = remoteFolderOf(node);
            // Starts as 1, so a successful MakeDir that leaves it untouched counts as having
            // created the folder.
            signed char created = 1;
            if (!ftpTransport().MakeDir(node.fileName().c_str(), parent.c_str(), &created))
                throw JobError("Cannot Create Folder On Server", node.fileName());
            // Only a folder this job created is removed after an abort; one that was there
            // before stays, even once its new contents are complete.
            node.setIsUploaded(created != 0);
            for (const auto& child : node.childs()) {
                if (child->isDirectory())
                    sendDir(*child);
                else
                    sendFile(*child);
            }
            return;
        } catch (const JobError& error) {
            // Stops and deletions raised by a child go straight up to sendFiles. Handling them
            // here would put another question at every folder level.
            if (isOneOf(error.name, {"Stop Uploding", "Job Is Stopped", "Delete Files"}))
                throw;
            int answer = processException(error);
            if (answer == alertcode::Stop)
                throw JobError("Stop Uploding", node.fileName());
            if (answer == alertcode::Delete)
                throw JobError("Delete Files", node.fileName());
            // Without the folder its contents have nowhere to go, so the whole branch is skipped
            // and only the folder is reported.
            if (answer != alertcode::TryAgain) {
                if (_jobController)
                    _jobController->itemNotSent(node.relativePath(),
                                                "the folder could not be created on the server");
                return;
            }
        }
    }
}

// Works in two phases: first the optional comments file and archive are made, then a loop
// transfers the file or its archive until it succeeds or the user's answer ends it. Marks and
// notifications go to the original node even when the archive is what is sent.
void FTPFileTransfer::sendFile(FileParamInfo& node)
{
    FileParamInfoPtr commentNode;
    FileParamInfoPtr archiveNode;
    // Temporary comments and archive files go on every way out of here.
    struct Cleanup {
        FileParamInfoPtr* comment;
        FileParamInfoPtr* archive;
        ~Cleanup()
        {
            removeTemporary(*comment);
            removeTemporary(*archive);
        }
    } cleanup{&commentNode, &archiveNode};

    if (_jobController) {
        const SendaloPreferences& prefs = _jobController->jobPreferences();
        bool copyInstructions = prefs.getCopyInstructions();
        bool commentInArchive = prefs.getCommentInArchive();
        bool compression = prefs.getCompressBeforeSending();
        // Comment files are excluded here and from the archiving below; otherwise a comments file
        // would get a comments file of its own.
        if (copyInstructions && !prefs.getCommentForAll() && !node.isCommentFile()) {
            commentNode = commentFile(node);
            if (!commentNode) {
                _jobController->itemNotSent(node.relativePath(), "its comments file could not be made");
                return;
            }
            commentNode->setIsCommentFile(true);
            // An attached comments file is sent after the item and deleted with it. One meant for
            // the archive stays unattached, so that it does not also go up separately.
            if (!commentInArchive)
                node.setCommentFile(commentNode);
        }
        if (compression && !prefs.getCompressAll() && !node.isCommentFile()) {
            std::vector<FileParamInfoPtr> items;
            // shared_from_this requires the node to be owned by a shared_ptr already, as the nodes
            // in the lists and child collections are.
            items.push_back(node.shared_from_this());
            if (copyInstructions && commentInArchive && commentNode)
                items.push_back(commentNode);
            archiveNode = archiveFiles(items);
            if (!archiveNode) {
                _jobController->itemNotSent(node.relativePath(), "its archive could not be made");
                return;
            }
            archiveNode->setIsDeleting(true);
            // The node keeps its archive so that deleteFile can later find the name used on the
            // server, even though the local archive is removed when this method ends.
            node.setArchiveFile(archiveNode);
            // The comments are inside the archive by now, so the separate temporary file is no
            // longer needed.
            if (commentInArchive)
                removeTemporary(commentNode);
        }
        if (compression || !prefs.getPreserveResourceForks())
            setIsSendResources(false);
    }

    // Cleared once the user has chosen Replace or Resume. Checking again would find the same
    // existing file and ask the same question in every round.
    bool checkFirst = true;
    // Resuming completes the copy on the server instead of replacing it. Each attempt
    // starts from the size the server shows then: one that failed part-way changed it.
    bool resuming = false;
    int result;
    do {
        result = alertcode::None;
        FileParamInfo& toSend = archiveNode ? *archiveNode : node;
        try {
            if (checkFirst)
                checkFile(toSend);
            // Archive size relative to the original: a 1000-byte file packed into 250 bytes gives
            // 0.25. An empty file keeps 1.0, which avoids dividing by zero.
            double coefficient = 1.0;
            if (archiveNode && node.fileSize() > 0)
                coefficient = static_cast<double>(archiveNode->fileSize()) / node.fileSize();
            // The cast gives the node the same const pointer type as in postItemNotification,
            // since node is not const here.
            NotificationCenter::defaultCenter().postNotification(
                uploadnote::kUploadedItemChangedNotification, this,
                {{uploadnote::kCompressionCoeficientKey, coefficient},
                 {uploadnote::kFileNameKey, node.fileName()},
                 {uploadnote::kNodeKey, static_cast<const FileParamInfo*>(&node)}});

            std::string remoteFolder = remoteFolderOf(toSend);
            std::unique_ptr<UploadSource> source = uploadSourceFor(toSend);
            std::uint64_t offset = 0;
            if (resuming) {
                // An empty result means nothing is left to send, while 0 means sending everything
                // from the start; the two must not be confused.
                std::optional<std::uint64_t> from = resumeOffset(toSend, *source);
                if (!from) {
                    // Already complete on the server: counted as done, not sent again.
                    postItemNotification(uploadnote::kItemIsUploadedNotification, node);
                    // This run did not send the copy on the server, so it is left unmarked and a
                    // later deleteFiles keeps it.
                    node.setIsUploaded(false);
                    postProgress(toSend.fileSize());
                    result = alertcode::DontReplace;
                    // In a do-while loop, continue jumps to the condition. With DontReplace as the
                    // result the condition is false, so the loop ends here.
                    continue;
                }
                // Each attempt's progress starts at the item's start, once it is announced:
                // the bytes already on the server count again.
                offset = *from;
                if (offset > 0)
                    postProgress(offset);
            }
            bool storedWithBin = false;
            int sent = ftpTransport().SendFile(toSend.fileName().c_str(), remoteFolder.c_str(),
                                               *source, &updateProgressIndicator, offset,
                                               &storedWithBin);
            // Marked before the result is examined, because a failed transfer may have left a
            // partial file that deleteFiles should remove.
            node.setIsUploaded(true);
            // Remembered for deleteFile, which has to add ".bin" to find the stored name.
            node.setIsAddBin(storedWithBin);
            if (!sent)
                throw JobError("Cannot Uplod File To Server", node.fileName(),
                               ftpTransport().LastFailure());
            // The comments go to the same folder, after the file itself. A failure here is handled
            // like one of the file, so TryAgain repeats the round beginning with the file.
            if (const auto& comments = node.commentFile()) {
                PlainFileSource commentSource(comments->filePath());
                if (!ftpTransport().SendFile(comments->fileName().c_str(), remoteFolder.c_str(),
                                             commentSource, &updateProgressIndicator, 0, nullptr))
                    throw JobError("Cannot Uplod File To Server", node.fileName());
            }
            postItemNotification(uploadnote::kItemIsUploadedNotification, node);
        } catch (const JobError& error) {
            if (isOneOf(error.name, {"Stop Uploding", "Job Is Stopped"}))
                throw;
            if (error.name == "Delete Files") {
                // The Delete answer can interrupt SendFile before the mark above is set. Without
                // setting it here, deleteFile would skip a partly sent file.
                node.setIsUploaded(true);
                postItemNotification(uploadnote::kItemIsUploadedNotification, node);
                throw;
            }
            result = processException(error);
            switch (result) {
            case alertcode::Replace:
                // Replace also satisfies the loop condition, so the next round sends the file from
                // offset 0 without the check, unless an earlier Resume is still in force.
                checkFirst = false;
                break;
            case alertcode::DontReplace:
                // The user's own choice: logged, not counted as a failure.
                node.setIsUploaded(false);
                if (_jobController)
                    _jobController->dumpLog("Not replaced: " + node.relativePath() +
                                                " (the file on the server is kept)",
                                            0);
                break;
            case alertcode::Resume:
                checkFirst = false;
                resuming = true;
                // Resume is turned into TryAgain because the loop condition only knows TryAgain
                // and Replace; the resuming flag carries the difference into the next round.
                result = alertcode::TryAgain;
                break;
            case alertcode::Stop:
                // Thrown from inside the handler, so this loop does not catch it; it passes
                // through the folders above to sendFiles.
                throw JobError("Stop Uploding", node.fileName());
            case alertcode::TryAgain:
                break;
            default:
                // Ignore and the rest leave the node.
                if (_jobController)
                    _jobController->itemNotSent(node.relativePath(), "could not be uploaded");
                break;
            }
        }
    } while (result == alertcode::TryAgain || result == alertcode::Replace);
}

// Returns null when the item has to go without its comments file; sendFile then reports it and
// does not send the item. Needs a job controller, which sendFile checks before calling.
FileParamInfoPtr FTPFileTransfer::commentFile(const FileParamInfo& node)
{
    const SendaloPreferences& prefs = _jobController->jobPreferences();
    for (;;) {
        // Declared outside the try block so that the handler can discard a half-written file
        // before it asks a question or retries.
        std::unique_ptr<CommentFile> file;
        try {
            int type = prefs.getCommentFileType();
            // The item's name with the extension added ("report.csv" gives "report.csv.csv").
            std::string name = node.fileName() + "." + CommentFile::extensionOfType(type);
            file = CommentFile::commentFileOfType(type, name, prefs.getServerCharSet());
            if (!file)
                throw JobError("Cannot Uplod File To Server", name);
            file->setHeader();
            file->setBody(node);
            file->setEnd();
            auto written = FileParamInfo::initWithPath(file->filePath());
            written->setIsDeleting(true);
            return written;
        } catch (const JobError& error) {
            file.reset(); // an unwritten file goes with its writer
            if (isOneOf(error.name, {"Job Is Stopped", "Delete Files"}))
                throw;
            // Only this error leads to a question. Others, including the unknown type thrown
            // above, give null at once.
            if (error.name != "Cannot Add Item To Archive")
                return nullptr;
            int answer = processException(error);
            if (answer == alertcode::Stop)
                throw JobError("Stop Uploding", node.fileName());
            if (answer != alertcode::TryAgain)
                return nullptr;
        }
    }
}

// Packs the nodes into one temporary archive and returns a node that stands for it, or null when
// it could not be made. The first node gives the archive its name and remote folder. Like
// commentFile, it needs a job controller.
FileParamInfoPtr FTPFileTransfer::archiveFiles(const std::vector<FileParamInfoPtr>& nodes)
{
    if (nodes.empty())
        return nullptr;
    const SendaloPreferences& prefs = _jobController->jobPreferences();
    int type = prefs.getCompressionType();
    const FileParamInfo& first = *nodes.front();
    // The extension is added to the full name: "report.csv" with the extension "zip" becomes
    // "report.csv.zip".
    std::string name = first.fileName() + "." + jobtexts::archiveExtension(type);
    for (;;) {
        // Each round gets its own temporary file, and the name lives outside the try block so that
        // the handler can remove a partial archive.
        std::optional<std::string> temporary;
        try {
            temporary = TemporaryFileManager::createTemporaryFile();
            if (!temporary)
                throw JobError("Cannot Create Archive", name);
            std::unique_ptr<Archiver> archiver = makeArchiver(type, *temporary);
            archiver->setCompressionLevel(prefs.getCompressionLevel());
            archiver->openArchive();
            archiver->addFilesToArchive(nodes);
            archiver->closeArchive();
            // A Cancel at any check of this archive resumes the transport the Stop paused.
            if (archiver->isCancelClick() || archiver->wasCancelClicked())
                continueUpload();
            auto archive = FileParamInfo::initWithPath(*temporary);
            // The file on disk has a temporary name. The relative folder and the name are replaced
            // so that the upload goes beside the original under a readable name.
            archive->setRelativePath(folderPart(first.relativePath()));
            archive->setFileName(name);
            return archive;
        } catch (const JobError& error) {
            if (temporary) {
                std::error_code ignored;
                // The error_code form keeps a failed removal from throwing a new exception out of
                // this handler.
                fs::remove(*temporary, ignored);
            }
            if (isOneOf(error.name, {"Job Is Stopped", "Delete Files"}))
                throw;
            if (error.name != "Cannot Add Item To Archive")
                return nullptr;
            int answer = processException(error);
            if (answer == alertcode::Stop)
                throw JobError("Stop Uploding", first.fileName());
            if (answer != alertcode::TryAgain)
                return nullptr;
        }
    }
}

// --- deleting after an abort ---

void FTPFileTransfer::deleteFiles()
{
    // A stop from now on ends the removal without a question.
    _isDeleting = true;
    try {
        // The stop that led here is answered (the transfer question's Delete also aborted
        // the transport); the removal must not be stopped by it. The status changes only
        // afterwards: a stop from then on aborts the transport and ends the removal.
        ftpTransport().DisconnectFromServer();
        continueUpload();
        ftpTransport().AbortReset();
        if (_jobController)
            _jobController->setJobStatus(jobtexts::kDeleting);
        // The base versions are called directly, without runJobStep, so a failure here asks
        // nothing and ends in the handler below.
        FTPConnector::connect();
        FTPConnector::authorization();
        for (const auto& node : _listOfFileParamInfo) {
            if (node->isDirectory())
                deleteDir(*node);
            else
                deleteFile(*node);
        }
    } catch (const JobError&) {
        // What cannot be removed stays; the job ends as stopped in any case.
    }
    throw JobError("Job Is Stopped", "");
}

// Removes contents before the folder, since FTP servers commonly refuse to delete a folder that is
// not empty. The try block belongs to each level: an error abandons the rest of that folder, but
// its siblings are still attempted.
void FTPFileTransfer::deleteDir(const FileParamInfo& node)
{
    try {
        for (const auto& child : node.childs()) {
            if (child->isDirectory())
                deleteDir(*child);
            else
                deleteFile(*child);
        }
        if (node.isUploaded())
            ftpTransport().DeleteDir(node.fileName().c_str(), remoteFolderOf(node).c_str());
    } catch (const JobError&) {
    }
}

void FTPFileTransfer::deleteFile(const FileParamInfo& node)
{
    if (!node.isUploaded())
        return;
    // Rebuilds the name used on the server: the archive's name if there was one, otherwise the
    // file's own, so "photo.jpg" stored with the suffix is removed as "photo.jpg.bin".
    std::string remoteName = node.archiveFile() ? node.archiveFile()->fileName()
                                                : node.fileName() + (node.isAddBin() ? ".bin" : "");
    std::string folder = remoteFolderOf(node);
    ftpTransport().DeleteFile(remoteName.c_str(), folder.c_str());
    if (const auto& comments = node.commentFile())
        ftpTransport().DeleteFile(comments->fileName().c_str(), folder.c_str());
    postItemNotification(uploadnote::kItemIsDeletedNotification, node);
}

// Looks the name up in a listing of the node's remote folder. An empty result covers three cases:
// the listing failed, no entry matched, or the entry's size is not known. resumeOffset treats them
// alike.
std::optional<std::uint64_t> FTPFileTransfer::getFileSize(const FileParamInfo& node,
                                                          const std::string& remoteName)
{
    std::list<_FILEINFO> entries;
    std::string folder = remoteFolderOf(node);
    if (!ftpTransport().GetFileList(folder.c_str(), entries))
        return std::nullopt;
    for (const auto& entry : entries) {
        if (entry.type == 1 && entry.name == remoteName)
            return entry.sizeKnown ? std::optional<std::uint64_t>(entry.size) : std::nullopt;
    }
    return std::nullopt;
}

// Decides where a resumed upload starts. For a source of 1000 bytes, a remote copy of 400 gives
// 400 if the source is resumable, 1000 gives an empty result for complete, and 1200 gives 0, so
// the file is sent whole.
std::optional<std::uint64_t> FTPFileTransfer::resumeOffset(const FileParamInfo& node,
                                                           UploadSource& source)
{
    // A stream the server cannot decode goes up under its name plus the suffix.
    std::string remoteName = node.fileName() + source.nameSuffix();
    std::optional<std::uint64_t> remoteSize = getFileSize(node, remoteName);
    if (!source.open(0))
        return 0; // the upload reports the file that cannot be read
    // The comparison uses the size of the source, not of the node, because an encoded stream can
    // differ in length from the file on disk.
    std::uint64_t wholeSize = source.size();
    std::string why;
    if (!remoteSize)
        why = "its size on the server is not known";
    else if (*remoteSize == wholeSize)
        return std::nullopt;
    else if (*remoteSize > wholeSize)
        why = "the copy on the server is larger than the file";
    else if (!source.resumable())
        why = "this encoding can only be sent from its beginning";
    else
        return *remoteSize;
    // Appending to a copy that may not be a beginning of the file would corrupt it.
    if (_jobController)
        _jobController->dumpLog("\"" + remoteName + "\" cannot be resumed (" + why +
                                    "); it is sent whole.",
                                0);
    return 0;
}

void FTPFileTransfer::stopUpload()
{
    // This asks no question itself; _stopUploadProc sees the stopped state and puts it to the
    // user. abortTransfer below goes to the transport's abort without asking.
    ftpTransport().Stop();
}

void FTPFileTransfer::abortTransfer()
{
    ftpTransport().Abort();
}

bool FTPFileTransfer::isStopRequested()
{
    return ftpTransport().IsStopped();
}

void FTPFileTransfer::continueUpload()
{
    ftpTransport().Continue();
}

// --- questions ---

int FTPFileTransfer::processException(const JobError& error)
{
    // Only name clashes reuse a remembered answer. Other errors are put to the user each time,
    // even after an answer was applied to all.
    bool nameClash = error.name == "File Already Exists On Server";
    if (nameClash && _isApplyToAll)
        return _currentReturnCode;
    upload::QuestionSettings settings;
    if (_jobController) {
        const SendaloPreferences& prefs = _jobController->jobPreferences();
        settings.reloadingFiles = prefs.getReloading();
        settings.compression = prefs.getCompressBeforeSending();
        settings.proxyHost = prefs.getProxyServerName();
        settings.proxyPort = prefs.getProxyServerPort();
    }
    auto alert = upload::alertForJobError(error, settings);
    // An error with no question gives None, which runJobStep takes as carrying on and sendFile as
    // leaving the item out.
    if (!alert)
        return alertcode::None;
    int result = alert->runSheetModalForWindow(_jobController ? _jobController->jobWindow() : nullptr);
    if (alert->isApplyToAll()) {
        _isApplyToAll = true;
        _currentReturnCode = result;
    }
    return result;
}

// Returns false when the transfer may go on. Stop and Delete do not return: they throw, and the
// error name tells sendFiles whether to end the job or remove what was sent.
bool FTPFileTransfer::_stopUploadProc()
{
    if (!_jobController || !ftpTransport().IsStopped())
        return false;
    // During a removal, asking whether to delete would make no sense, so the stop simply aborts
    // the transport.
    if (_isDeleting) {
        ftpTransport().Abort();
        return true;
    }
    auto alert = CustomAlertController::customAlertWithMessageText(
        "Abort uploading...  Do you want to delete the files and folders already uploaded?",
        "Delete", "Cancel", "Stop", "");
    alert->setVisibleApplyToAll(false);
    alert->setReturnCodeForDefaultButton(alertcode::Delete, alertcode::Cancel, alertcode::Stop);
    // Stop and Delete end the transfer: the transport is aborted so that no wait of the
    // abandoned transfer (ABOR's reply from a stalled server, say) holds the job up.
    switch (alert->runSheetModalForWindow(_jobController->jobWindow())) {
    case alertcode::Stop:
        ftpTransport().Abort();
        throw JobError("Stop Uploding", "");
    case alertcode::Delete:
        continueUpload();
        ftpTransport().Abort();
        throw JobError("Delete Files", "");
    case alertcode::Cancel:
        // Lifts the stop; otherwise the next call would find the transport still stopped and ask
        // again.
        continueUpload();
        return false;
    default:
        return false;
    }
}

// Both outputs are written before the result is decided: with an empty host name the method
// returns false, yet the port has already been set, to "3128" if the preference is empty.
bool FTPFileTransfer::_getProxyDefault(std::string* host, std::string* port)
{
    if (!_jobController || !host || !port)
        return false;
    const SendaloPreferences& prefs = _jobController->jobPreferences();
    *host = prefs.getProxyServerName();
    *port = prefs.getProxyServerPort();
    if (port->empty())
        *port = "3128";
    return !host->empty();
}

// Asks for a new login for either the automatic or the configured proxy, starting from the saved
// values, and hands it to the matching setters of the transport. The login is stored in the
// preferences only if the user ticked that choice.
bool FTPFileTransfer::_getNewLoginInfo(bool isAutoProxy)
{
    if (!_jobController)
        return false;
    const SendaloPreferences& prefs = _jobController->jobPreferences();
    ProxyLoginWindowController& panel = _jobController->proxyLoginWindowController();
    panel.setProxyLogin(isAutoProxy ? prefs.getAutoProxyUserName() : prefs.getProxyUserName());
    panel.setProxyPassword(isAutoProxy ? prefs.getAutoProxyPassword() : prefs.getProxyPassword());
    // Any result but 1 gives up the connection. During connect or authorization, runJobStep
    // catches this error and asks how to go on.
    if (panel.showProxyLoginPanelForWindow(_jobController->jobWindow()) != 1)
        throw JobError("Cannot Connect To Server", "");
    if (isAutoProxy) {
        ftpTransport().SetAutoProxyLogin(panel.proxyLogin().c_str());
        ftpTransport().SetAutoProxyPassword(panel.proxyPassword().c_str());
    } else {
        ftpTransport().SetProxyLogin(panel.proxyLogin().c_str());
        ftpTransport().SetProxyPassword(panel.proxyPassword().c_str());
    }
    if (panel.isSavePassword())
        _jobController->saveProxyLogin(isAutoProxy, panel.proxyLogin(), panel.proxyPassword());
    return true;
}

// Returns only for 403 and 407, where a new login may help; any other code throws and ends the
// attempt. A null pointer is treated as 0, a proxy that could not be reached.
void FTPFileTransfer::checkProxyError(unsigned long* status)
{
    unsigned long code = status ? *status : 0;
    switch (code) {
    case 0:
        throw JobError("Cannot Connect To Proxy Server", "");
    case 404:
        throw JobError("Cannot Connect To Server Using Proxy", "");
    case 403:
    case 407:
        return; // the transport asks for a new login
    default:
        throw JobError("Cannot Connect To Server", "");
    }
}

// One call can produce two log lines, since message and traffic are tested separately. Traffic
// goes through trafficLineForLog before it is written, so raw protocol lines do not reach the job
// log directly.
void FTPFileTransfer::setLog(const void* self, int, int level, const char* message,
                             const char* traffic)
{
    auto* driver = static_cast<const FTPFileTransfer*>(self);
    if (!driver || !driver->_jobController)
        return;
    if (message && *message)
        driver->_jobController->dumpLog(message, level);
    if (traffic && *traffic)
        driver->_jobController->dumpLog(upload::trafficLineForLog(traffic), level);
}
