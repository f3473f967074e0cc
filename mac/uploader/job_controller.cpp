/*
 * Runs one upload job from its settings to its outcome. executeJob() builds a controller, and
 * sendFiles() takes it through connecting, scanning, comments, archiving, transfer and mail on the
 * same thread. Steps end the job by throwing JobError, success included, and processException()
 * turns the error into a final status and an alert. Meanwhile notifications from the lower layers
 * update the counters, sizes and _display, which displayChanged() passes to the window. stop()
 * meets the running job through _stopMutex, _jobStatus and the stop flags.
 */
#include "job_controller.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "archiver.h"
#include "comment_file.h"
#include "custom_alert_controller.h"
#include "host_info.h"
#include "logger.h"
#include "notification_center.h"
#include "proxy_info.h"
#include "send_mail.h"
#include "temporary_file_manager.h"

namespace {

std::string decimal(long long value)
{
    // A negative count is shown as 0.
    return std::to_string(value < 0 ? 0 : value);
}

// "Port" as a port number; 0 (no port) for text that is none, never a number cut to 16
// bits. The job refuses such settings before it connects.
std::uint16_t portNumber(const std::string& text)
{
    unsigned value = 0;
    // from_chars accepts no leading blank or sign, and the test on end refuses trailing text such
    // as "21x". "70000" parses but is above 65535, so it gives 0, as does an empty text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= 65535
               ? static_cast<std::uint16_t>(value)
               : 0;
}

std::string itemsNotSentText(std::size_t count)
{
    return "The upload finished with " + std::to_string(count) +
           (count == 1 ? " item" : " items") + " not sent.";
}

} // namespace

// The constructing thread becomes the job's own thread. observe() drops what other threads post,
// so sendFiles() and the work that reports progress must run on this same thread.
JobController::JobController(const SendaloPreferences& settings, unsigned jobNumber,
                             JobWindow* window, SaveProxyLogin saveProxyLogin)
    : _currentPreferences(settings),
      _window(window),
      _saveProxyLogin(std::move(saveProxyLogin)),
      _notificationThread(std::this_thread::get_id())
{
    _display.jobName = "Upload " + std::to_string(jobNumber);
    _display.hideServerDetails = _currentPreferences.getHideServerDetails();

    HostInfo host(_currentPreferences.getHostName());
    host.setDestinationPath(_currentPreferences.getPath());
    host.setUserName(_currentPreferences.getUser());
    host.setUserPassword(_currentPreferences.getUserPassword());
    host.setPort(portNumber(_currentPreferences.getPort()));
    _ftpFileTransfer =
        std::make_unique<FTPFileTransfer>(_currentPreferences.getTransferDataMode() == 1);
    _ftpFileTransfer->setHost(host);

    int proxyMode = _currentPreferences.getProxyMode();
    ProxyInfo proxy;
    // Mode 1 turns the proxy off, 0 turns it on with automatic detection, and any other value
    // turns it on without detection.
    proxy.setIsProxyEnabled(proxyMode != 1);
    proxy.setIsAutoDetectProxy(proxyMode == 0);
    proxy.setProxyHostName(_currentPreferences.getProxyServerName());
    proxy.setProxyPort(_currentPreferences.getProxyServerPort());
    proxy.setProxyLogin(_currentPreferences.getProxyUserName());
    proxy.setProxyPassword(_currentPreferences.getProxyPassword());
    proxy.setAutoProxyLogin(_currentPreferences.getAutoProxyUserName());
    proxy.setAutoProxyPassword(_currentPreferences.getAutoProxyPassword());
    _ftpFileTransfer->setProxy(proxy);
    _ftpFileTransfer->setJobController(this);

    // The observers capture this object, so the registrations must not outlive it; the destructor
    // removes them.
    observe("AddFileToContainerNotification", &JobController::fileDidAdded);
    observe(fileparam::kItemIsLeftOutNotification, &JobController::itemIsLeftOut);
    observe("UpdateProgressIndicatorNotification", &JobController::updateProgressIndicator);
    observe("UpdateCompressionProgressIndicatorNotification",
            &JobController::updateCompressionProgress);
    observe("UploadedItemChangedNotification", &JobController::uploadedItemChanged);
    observe("CompressedItemChangedNotification", &JobController::compressedItemChanged);
    observe("ItemIsUploadedNotification", &JobController::itemIsUploaded);
    observe("ItemIsDeletedNotification", &JobController::itemIsDeleted);
}

JobController::~JobController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void JobController::observe(const std::string& name,
                            void (JobController::*handler)(const Notification&))
{
    NotificationCenter::defaultCenter().addObserver(
        this, name, nullptr, [this, handler](const Notification& n) {
            // Several jobs may run at once: each keeps to what its own thread posted.
            if (n.postingThread == _notificationThread)
                (this->*handler)(n);
        });
}

JobOutcome JobController::executeJob(const std::vector<std::string>& paths,
                                     const SendaloPreferences& settings, unsigned jobNumber,
                                     JobWindow* window, SaveProxyLogin saveProxyLogin)
{
    JobOutcome outcome;
    {
        // The inner block destroys the job, and with it the observers, before the outcome is
        // returned. The window receives a reference in jobStarted() and must not use it once
        // jobEnded() has returned.
        JobController job(settings, jobNumber, window, std::move(saveProxyLogin));
        if (window)
            window->jobStarted(job);
        job.displayChanged();
        outcome = job.sendFiles(paths);
        if (window)
            window->jobEnded(outcome);
    }
    return outcome;
}

// --- display ---

void JobController::displayChanged()
{
    if (_window)
        _window->jobDisplayChanged(_display);
}

void JobController::showCounter(int value)
{
    _display.counter = decimal(value);
}

void JobController::setJobStatus(int status)
{
    {
        // The check and the status change share a lock with stop(). A stop therefore either sees
        // the new status or leaves _stopRequested for the next change to find. kCompleted and
        // kStopped are exempt, so that processException() can record the ending without throwing
        // again.
        std::lock_guard lock(_stopMutex);
        // A stop that came where nothing was asked ends the job before its next step.
        if (_stopRequested && status != jobtexts::kCompleted && status != jobtexts::kStopped)
            throw JobError("Job Is Stopped", "");
        _jobStatus = status;
    }
    _display.status = status;
    jobtexts::StatusDisplay texts = jobtexts::statusDisplay(status);
    switch (status) {
    case jobtexts::kScanning:
        _display.statusLabel = texts.statusLabel;
        _display.counter = "0";
        _display.progressIndeterminate = true;
        break;
    case jobtexts::kCompressing:
        _display.itemStatus = texts.itemStatus;
        _display.statusLabel = texts.statusLabel;
        showCounter(_transferItemsCount);
        _display.progressIndeterminate = false;
        _display.progressMaximum = static_cast<double>(_transferSize);
        break;
    case jobtexts::kUploading:
        _display.itemStatus = texts.itemStatus;
        _display.statusLabel = texts.statusLabel;
        showCounter(_transferItemsCount);
        _display.progressIndeterminate = false;
        _display.progressMaximum = static_cast<double>(_transferSize);
        _display.progressValue = 0;
        // Compressing advances _progressValue as well; without this reset the upload would start
        // from the sum of the compressed items.
        _progressValue = 0;
        _display.percentText.clear();
        _display.detailsEnabled = true;
        if (!_display.hideServerDetails)
            _display.connectedTo = _currentPreferences.getHostName();
        break;
    case jobtexts::kDeleting:
        _display.itemStatus = texts.itemStatus;
        _display.statusLabel = texts.statusLabel;
        showCounter(_transferedItemsCount);
        _display.progressIndeterminate = false;
        // The finished items are the ones counted here, so the bar gets a new maximum in items
        // instead of bytes.
        _display.progressMaximum = _transferedItemsCount;
        _display.detailsEnabled = false;
        break;
    default:
        break;
    }
    displayChanged();
}

void JobController::refreshTransferTexts()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Seconds on the system clock since its epoch; _beginTime has to be taken from the same clock
    // in the same unit.
    double elapsed = std::chrono::duration<double>(now).count() - _beginTime;
    jobtexts::TransferTexts texts = jobtexts::transferTexts(_transferSize, _transferedSize, elapsed);
    _display.bytesText = texts.bytes;
    _display.speedText = texts.speed;
    _display.timeRemaining = texts.timeRemaining;
}

void JobController::dumpLog(const std::string& text, int level)
{
    // Log text leaves as a notification that carries the job's name, so that lines of jobs running
    // at once can be told apart.
    NotificationCenter::defaultCenter().postNotification(
        logkey::kDumpLogNotification, this,
        {{logkey::kLevelOfLog, level},
         {logkey::kUploadingName, _display.jobName},
         {logkey::kDescription, text}});
}

void JobController::saveProxyLogin(bool isAutoProxy, const std::string& login,
                                   const std::string& password)
{
    if (_saveProxyLogin)
        _saveProxyLogin(isAutoProxy, login, password);
}

// --- notifications ---

void JobController::fileDidAdded(const Notification& n)
{
    // The flag is set only while setFileList() scans. Nodes made later for the comments file or
    // the archive therefore never enter _listOfFiles, whether or not making them posts this
    // notification.
    if (!_listeningForFiles || !n.object)
        return;
    // shared_from_this() needs a node that a shared_ptr already owns when the notification is
    // posted; otherwise it throws std::bad_weak_ptr. The list then keeps the node alive.
    auto* node = const_cast<FileParamInfo*>(static_cast<const FileParamInfo*>(n.object));
    _listOfFiles.push_back(node->shared_from_this());
    ++_transferItemsCount;
    showCounter(static_cast<int>(_listOfFiles.size()));
    displayChanged();
}

void JobController::itemIsLeftOut(const Notification& n)
{
    // Left-out items count only during the scan; the archiver's failures reach itemNotSent()
    // directly through the handler in archiveFiles().
    if (!_listeningForFiles)
        return;
    const auto* name = n.info<std::string>(fileparam::kNameKey);
    const auto* reason = n.info<std::string>(fileparam::kReasonKey);
    itemNotSent(name ? *name : std::string(), reason ? *reason : std::string());
}

void JobController::itemNotSent(const std::string& name, const std::string& reason)
{
    // "a.txt" with the reason "no access" becomes "a.txt (no access)". The entry goes both to the
    // log and into the outcome's list.
    std::string entry = reason.empty() ? name : name + " (" + reason + ")";
    _notSent.push_back(entry);
    dumpLog("Not sent: " + entry, 0);
}

void JobController::updateProgressIndicator(const Notification& n)
{
    const auto* bytes = n.info<std::uint64_t>(uploadnote::kBytesKey);
    if (!bytes)
        return;
    double b = static_cast<double>(*bytes);
    // Turns sent bytes into planned bytes. A coefficient below 1 divides and any other multiplies,
    // so 100 bytes count as 200 at 0.5 and also at 2.
    _progressValue += _compressCoeficient < 1 ? b / _compressCoeficient : b * _compressCoeficient;
    // An item may cost more than planned (a MacBinary encoding pads both forks): the total
    // grows with it, so the bar never passes its end.
    double itemEnd = _progressAtItemStart + _currentItemCost;
    // An item planned at 100 that began at 300 ends at 400. At 430 its cost becomes 130 and the
    // total grows by 30, so the next call adds only what is new. The 0.5 rounds to the nearest
    // byte. Without a current item the bytes move the bar but not the total.
    if (_currentItem && _progressValue > itemEnd) {
        _currentItemCost += _progressValue - itemEnd;
        _transferSize += static_cast<std::uint64_t>(_progressValue - itemEnd + 0.5);
        _display.progressMaximum = static_cast<double>(_transferSize);
    }
    _display.progressValue = _progressValue;
    _transferedSize = _progressValue;
    refreshTransferTexts();
    displayChanged();
}

void JobController::updateCompressionProgress(const Notification& n)
{
    const auto* total = n.info<std::uint64_t>(archiving::kOverallTotalSizeKey);
    const auto* done = n.info<std::uint64_t>(archiving::kBytesDoneKey);
    const auto* percent = n.info<double>(archiving::kPercentCompressedSizeKey);
    // compressedItemChanged() has already added the item's full size, so it is taken off again and
    // the part done is added. With 500 from earlier items, a size of 200 and 50 done, 700 - 200 +
    // 50 gives 550. _progressValue itself stays unchanged.
    if (_jobStatus == jobtexts::kCompressing && total && done)
        _display.progressValue = _progressValue - static_cast<double>(*total) + *done;
    if (percent) {
        char text[32];
        std::snprintf(text, sizeof text, "(%4.2f %%)", *percent);
        _display.percentText = text;
    }
    displayChanged();
}

void JobController::uploadedItemChanged(const Notification& n)
{
    const auto* coefficient = n.info<double>(uploadnote::kCompressionCoeficientKey);
    const auto* node = n.info<const FileParamInfo*>(uploadnote::kNodeKey);
    _display.percentText.clear();
    _display.itemStatus = "Uploading:";
    if (coefficient)
        _compressCoeficient = *coefficient;
    if (node && *node) {
        const FileParamInfo& item = **node;
        // The address tells a new item from another attempt at the same one. itemIsUploaded()
        // clears _currentItem, so a finished item never counts as being tried again.
        if (&item != _currentItem) {
            _currentItem = &item;
            _progressAtItemStart = _progressValue;
            // A per-file archive or a comments file beside the file changes what the item
            // costs: the total follows the bytes really sent, which are counted one for one.
            std::uint64_t planned = plannedSizeOf(item);
            _currentItemCost = static_cast<double>(planned);
            if (item.archiveFile() || item.commentFile()) {
                std::uint64_t sending =
                    (item.archiveFile() ? item.archiveFile()->fileSize() : planned) +
                    (item.commentFile() ? item.commentFile()->fileSize() : 0);
                // The planned size is exchanged for the real one: with a total of 1000, 200
                // planned, an archive of 120 and comments of 10, the new total is 930. The test
                // keeps the unsigned subtraction from wrapping below zero.
                _transferSize = _transferSize > planned ? _transferSize - planned : 0;
                _transferSize += sending;
                _currentItemCost = static_cast<double>(sending);
                _display.progressMaximum = static_cast<double>(_transferSize);
            }
        } else {
            // Another attempt sends the item from its start again (a resumed one tells its
            // offset afterwards).
            _progressValue = _progressAtItemStart;
            _display.progressValue = _progressValue;
            _transferedSize = _progressValue;
        }
        // Comes after the coefficient from the notification and overrides it: an archive's bytes
        // are counted as sent, matching the size put into the total above.
        if (item.archiveFile())
            _compressCoeficient = 1.0;
    }
    if (node && *node) {
        _display.itemName = (*node)->fileName();
        if (!_display.hideServerDetails) {
            std::string relative = (*node)->relativePath();
            auto slash = relative.find_last_of('/');
            // With "docs/a/b.txt" the folder is "docs/a", and the destination "/www" gives
            // "/www/docs/a". A destination ending in a slash gets no second one, an empty one
            // leaves the folder alone, and a name without a slash shows just the destination.
            std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
            std::string destination = _currentPreferences.getPath();
            _display.uploadTo = folder.empty() ? destination
                                : destination.empty() || destination.back() == '/'
                                    ? destination + folder
                                    : destination + "/" + folder;
        }
    }
    displayChanged();
}

void JobController::compressedItemChanged(const Notification& n)
{
    const auto* name = n.info<std::string>(archiving::kItemNameKey);
    const auto* total = n.info<std::uint64_t>(archiving::kOverallTotalSizeKey);
    _display.itemStatus = "Compressing:";
    if (_jobStatus == jobtexts::kCompressing) {
        // The whole size is added at the start of the item; updateCompressionProgress() works back
        // from it. In other states the counters belong to the upload, so only the texts change.
        if (total)
            _progressValue += static_cast<double>(*total);
        if (_transferItemsCount > 0)
            --_transferItemsCount;
        showCounter(_transferItemsCount);
    }
    _display.percentText = "0.00 %";
    if (name)
        _display.itemName = *name;
    displayChanged();
}

void JobController::itemIsUploaded(const Notification&)
{
    _currentItem = nullptr; // what is counted after this belongs to no attempt
    if (_transferItemsCount > 0)
        --_transferItemsCount;
    // Finished items are counted separately because the deleting state uses this number as its
    // maximum.
    ++_transferedItemsCount;
    showCounter(_transferItemsCount);
    displayChanged();
}

void JobController::itemIsDeleted(const Notification&)
{
    if (_transferedItemsCount > 0)
        --_transferedItemsCount;
    showCounter(_transferItemsCount);
    displayChanged();
}

// --- the pipeline ---

JobOutcome JobController::sendFiles(const std::vector<std::string>& paths)
{
    dumpLog("-------------------- Start uploading to " + _currentPreferences.getHostName() +
                " --------------------",
            0);
    JobError ending("Job Is Completed", "");
    // This block never ends normally: success is thrown as well, so completion, failure and stop
    // all reach the same handling below.
    try {
        if (_jobStatus != jobtexts::kCompleted && _jobStatus != jobtexts::kStopped) {
            refuseUnusableSettings();
            _ftpFileTransfer->connect();
            _ftpFileTransfer->authorization();
            // Connection, login and target folder are tried before the scan, so a server that
            // cannot be used ends the job before files are gathered.
            _ftpFileTransfer->checkPath();
            setFileList(paths);
            // Comments come before the archive because the comments file may have to go inside it.
            if (_currentPreferences.getCopyInstructions())
                setComments();
            if (_currentPreferences.getCompressBeforeSending() && _currentPreferences.getCompressAll())
                archiveFiles();
            _ftpFileTransfer->sendFiles(_listOfFileParamInfo);
            if (_currentPreferences.getSendEMailNotification())
                sendEMailNotification();
        }
        throw JobError("Job Is Completed", "");
    } catch (const JobError& error) {
        ending = error;
    }
    JobOutcome outcome;
    outcome.errorName = ending.name;
    outcome.reason = ending.reason;
    outcome.notSent = _notSent;
    // processException() runs after the try block, so what it sets is final. The outcome was
    // filled beforehand and carries the error's name and reason whatever code comes back.
    if (processException(ending) == alertcode::Stop) {
        _ftpFileTransfer->disconnect();
        if (ending.name != "Job Is Completed")
            dumpLog("Transfer failed.", 0);
        else if (_notSent.empty())
            dumpLog("------------- The session is completed successfully --------------", 0);
        else
            dumpLog("------------- " + itemsNotSentText(_notSent.size()) + " --------------", 0);
    }
    // Read last, since processException() has only now set the final status.
    outcome.status = _jobStatus;
    return outcome;
}

void JobController::refuseUnusableSettings()
{
    // A port of "70000" would reach port 4464, "abc" port 0: such settings are said and the
    // job ends before anything is sent.
    std::string problem = settingsProblem(_currentPreferences.preferencesItems());
    if (problem.empty())
        return;
    // The cast matters: toupper() is undefined for a negative char, which a byte above 127 can be.
    problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    dumpLog("The settings cannot be used: " + problem + ".", 0);
    auto alert = CustomAlertController::customAlertWithMessageText("The settings cannot be used.",
                                                                   "OK", "", "", problem + ".");
    alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::None, alertcode::None);
    // Without a window there is nobody to ask, and the log line above is the only message besides
    // the outcome.
    if (_window)
        alert->runSheetModalForWindow(_window);
    // This name matches none of the cases in processException(), so the job becomes kStopped
    // without a second alert. Nothing is connected yet at this point.
    throw JobError("Invalid Settings", problem);
}

void JobController::setFileList(const std::vector<std::string>& paths)
{
    setJobStatus(jobtexts::kScanning);
    dumpLog("The scaning of files.", 0);
    _listeningForFiles = true;
    // Clears the flag even when the scan throws, for instance because of a stop, so that later
    // notifications are not taken for scanned files.
    struct StopListening {
        bool& flag;
        ~StopListening() { flag = false; }
    } stopListening{_listeningForFiles};
    FileParamInfo* root = nullptr;
    for (const auto& path : paths) {
        // The first node is made with a null root and becomes the root of all later ones. The
        // plain pointer stays valid because the node is moved into one of the two member lists.
        auto node = FileParamInfo::initWithPath(path, root);
        if (!root)
            root = node.get();
        // A left-out item has been reported; it stays alive as the others' root may be it.
        (node->isLeftOut() ? _leftOutItems : _listOfFileParamInfo).push_back(std::move(node));
    }
    _listeningForFiles = false;

    _transferSize = 0;
    // _listOfFiles holds the nodes reported during the scan, while _listOfFileParamInfo has one
    // node for each given path that was not left out. The size is summed over the former.
    for (const auto& file : _listOfFiles)
        _transferSize += plannedSizeOf(*file);
    _display.progressMaximum = static_cast<double>(_transferSize);
    displayChanged();
}

std::uint64_t JobController::plannedSizeOf(const FileParamInfo& file) const
{
    // Both the total in setFileList() and the correction in uploadedItemChanged() rely on this
    // value. They must use the same rule, or subtracting an item's plan would remove a different
    // amount than was added.
    return jobtexts::transferSizeOf(file.fileSize(), file.dataForkSize(),
                                    _currentPreferences.getCompressBeforeSending(),
                                    _currentPreferences.getCompressionType(),
                                    _currentPreferences.getPreserveResourceForks());
}

void JobController::setComments()
{
    setJobStatus(jobtexts::kCollectingComments);
    dumpLog("Set user comments.", 0);
    _copyInstructions.setFileList(_listOfFiles);
    _copyInstructions.setDirList(_listOfFileParamInfo);
    int result = _copyInstructions.showCopyInstructionsPanelForWindow(_window);
    // Cancelling the panel ends the whole job in the same way as a stop. Any result other than
    // kApply goes on without a common comments file.
    if (result == CopyInstructionsDataSource::kCancel)
        throw JobError("Job Is Stopped", "");
    if (result == CopyInstructionsDataSource::kApply && _currentPreferences.getCommentForAll()) {
        FileParamInfoPtr comments = _createCommentFile();
        // The size is read before the pointer is moved into the list on the next line.
        _transferSize += comments->fileSize();
        // Appended at the end on purpose: archiveFiles() finds this node by its position alone.
        _listOfFileParamInfo.push_back(std::move(comments));
        ++_transferItemsCount;
        _display.progressMaximum = static_cast<double>(_transferSize);
        displayChanged();
    }
}

std::string JobController::askName(const std::string& proposed, const std::string& title,
                                   const std::string& extension)
{
    _createFilePanel.setFileName(proposed);
    _createFilePanel.setTitleText(title);
    // Only a result of 1 accepts the name; anything else ends the job as a stop.
    if (_createFilePanel.showCreateFilePanelForWindow(_window) != 1)
        throw JobError("Job Is Stopped", "");
    return jobtexts::withExtension(_createFilePanel.fileName(), extension);
}

FileParamInfoPtr JobController::_createCommentFile()
{
    int type = _currentPreferences.getCommentFileType();
    std::vector<std::string> names;
    for (const auto& item : _listOfFileParamInfo)
        names.push_back(item->fileName());
    std::string extension = CommentFile::extensionOfType(type);
    std::string name = askName(jobtexts::proposedCommentsName(names, type),
                               "Enter comments file name:", extension);
    std::unique_ptr<CommentFile> file;
    try {
        file = CommentFile::commentFileOfType(type, name, _currentPreferences.getServerCharSet());
        // Thrown inside the try block so that a missing writer and a failed one take the same path
        // through the catch below.
        if (!file)
            throw JobError("Cannot Create File", name);
        // The parts are written in order: header, one body entry for each scanned file, end.
        file->setHeader();
        for (const auto& node : _listOfFiles)
            file->setBody(*node);
        file->setEnd();
    } catch (const JobError& error) {
        if (error.name != "Cannot Create File")
            throw;
        // The reason is replaced by the chosen name because processException() puts the reason
        // into its message as the file's name. Other errors pass through unchanged.
        throw JobError("Cannot Create File", name);
    }
    auto written = FileParamInfo::initWithPath(file->filePath());
    // The node points to the file that was written but bears the name the user entered.
    written->setFileName(name);
    written->setIsDeleting(true);
    written->setIsCommentFile(true);
    return written;
}

void JobController::archiveFiles()
{
    dumpLog("The compressing of files.", 0);
    setJobStatus(jobtexts::kCompressing);
    std::optional<std::string> temporary = TemporaryFileManager::createTemporaryFile();
    // The file goes unless it becomes the archive node.
    struct RemoveUnlessKept {
        // Holds a reference, so the guard must be declared after the path and is destroyed before
        // it. It covers every way out by exception, from a cancelled name panel to a failed
        // archive.
        std::optional<std::string>& path;
        bool kept = false;
        ~RemoveUnlessKept()
        {
            if (path && !kept)
                std::remove(path->c_str());
        }
    } guard{temporary};

    int type = _currentPreferences.getCompressionType();
    bool commentForAll = _currentPreferences.getCommentForAll();
    std::vector<std::string> names;
    for (const auto& item : _listOfFileParamInfo)
        names.push_back(item->fileName());
    std::string extension = jobtexts::archiveExtension(type);
    std::string name = askName(jobtexts::proposedArchiveName(names, commentForAll, type),
                               "Enter archive file name:", extension);
    // A failed temporary file is reported only here, because the error message needs the name that
    // was just asked for.
    if (!temporary)
        throw JobError("Cannot Create Archive", name);

    // The comments file of all items travels beside the archive unless it goes inside.
    std::size_t count = _listOfFileParamInfo.size();
    if (_currentPreferences.getCopyInstructions() && !_currentPreferences.getCommentInArchive() &&
        commentForAll && count > 1)
        --count;
    // The copy shares ownership of the nodes, so they survive the erase below and live until this
    // function returns.
    std::vector<FileParamInfoPtr> toArchive(_listOfFileParamInfo.begin(),
                                            _listOfFileParamInfo.begin() + count);
    _listOfFileParamInfo.erase(_listOfFileParamInfo.begin(), _listOfFileParamInfo.begin() + count);
    try {
        std::unique_ptr<Archiver> archiver = makeArchiver(type, *temporary);
        archiver->setCompressionLevel(_currentPreferences.getCompressionLevel());
        // An item the archive cannot take is asked about like any failure; left out, it is
        // listed as not sent and the others still go in.
        archiver->setItemFailureHandler([this](const FileParamInfo& node, const JobError& error) {
            // The question goes to the transfer's processException(), not to this class's own,
            // which would set a final status. Stop leaves by exception; any answer other than Stop
            // and TryAgain leaves the item out.
            int answer = _ftpFileTransfer->processException(error);
            if (answer == alertcode::Stop)
                throw JobError("Job Is Stopped", "");
            if (answer == alertcode::TryAgain)
                return Archiver::ItemFailure::TryAgain;
            itemNotSent(node.relativePath(), "could not be added to the archive");
            return Archiver::ItemFailure::LeaveOut;
        });
        archiver->openArchive();
        for (const auto& item : toArchive)
            archiver->addFileToArchive(*item);
        archiver->closeArchive();
    } catch (const JobError& error) {
        // A stop keeps its own name so that processException() ends quietly and shows no message
        // about a failed archive.
        if (error.name == "Job Is Stopped")
            throw;
        // Anything else leaves an archive that may lack items without saying which: it is
        // not sent.
        throw JobError("Cannot Create Archive", name);
    }

    auto archive = FileParamInfo::initWithPath(*temporary);
    archive->setFileName(name);
    archive->setIsDeleting(true);
    // Set only once the node is complete; until then a throw still removes the file.
    guard.kept = true;
    // The archive goes in front, so a comments file that stayed outside is sent after it.
    _listOfFileParamInfo.insert(_listOfFileParamInfo.begin(), std::move(archive));
    _transferItemsCount = static_cast<int>(_listOfFileParamInfo.size());
    // The scanned files no longer count one by one. Both totals start again from the nodes that
    // are left, at the size of their files, since the archive is already packed.
    _transferSize = 0;
    for (const auto& item : _listOfFileParamInfo)
        _transferSize += item->fileSize();
    _display.progressMaximum = static_cast<double>(_transferSize);
    showCounter(_transferItemsCount);
    displayChanged();
}

void JobController::sendEMailNotification()
{
    {
        // Checking the flags and setting _isMailing is one step under the lock. A stop that comes
        // earlier is seen here, and one that comes later takes the last branch of stop(), which
        // sets _mailAborted.
        std::lock_guard lock(_stopMutex);
        // A stop that came as the last transfer ended had nothing left to ask about.
        if (_stopRequested || _ftpFileTransfer->isStopRequested())
            throw JobError("Job Is Stopped", "");
        _isMailing = true;
    }
    std::string server = _currentPreferences.mailServerName();
    int port = std::atoi(_currentPreferences.mailServerPort().c_str());
    char line[512];
    // The buffer is bounded; a very long server name is cut in the log line only.
    std::snprintf(line, sizeof line, "Send e-mail notification (host: %s port: %d )",
                  server.c_str(), port);
    dumpLog(line, 2);
    // Each recipient gets a separate message. A failed one is logged and the loop goes on, so mail
    // errors do not change the job's outcome; only a stop does.
    for (const std::string& recipient :
         jobtexts::destinationAddresses(_currentPreferences.messageDestinationAddresses())) {
        _MAIL_INFO mail;
        mail.mailServer = server;
        mail.mailPort = static_cast<std::uint16_t>(port);
        mail.sender = _currentPreferences.messageFrom();
        mail.recipient = recipient;
        mail.subject = _currentPreferences.messageSubject();
        mail.mailUser = _currentPreferences.mailServerUser();
        mail.mailPassword = _currentPreferences.mailServerLogin();
        mail.body = _currentPreferences.messageBody();
        // SendMail() receives a pointer to the flag that stop() sets, so the flag has to outlive
        // the call; as a member it does.
        mail.abort = &_mailAborted;
        std::string errorText;
        // "RCPT TO:<>" is taken by some servers; a message to nobody is a failure here.
        if (recipient.find_first_not_of(" \t") == std::string::npos)
            dumpLog("e-mail notification error: the recipient address is empty", 2);
        else if (SendMail(&mail, &errorText) == kMailSent)
            dumpLog("e-mail notification is sended from " + mail.sender + " to " + recipient, 2);
        else
            dumpLog("e-mail notification error: " + errorText, 2);
        // Looked at after each message, so a stop during sending also keeps the remaining
        // recipients from being served.
        if (_mailAborted)
            throw JobError("Job Is Stopped", "");
    }
}

int JobController::processException(const JobError& error)
{
    std::unique_ptr<CustomAlertController> alert;
    if (error.name == "Job Is Completed" && _notSent.empty()) {
        // This runs outside the try block of sendFiles(), where a JobError would not be caught.
        // setJobStatus() lets kCompleted and kStopped pass even after a stop request, so it does
        // not throw here.
        setJobStatus(jobtexts::kCompleted);
        alert = CustomAlertController::customAlertWithMessageText("Upload is complete.", "OK", "",
                                                                  "", "");
    } else if (error.name == "Job Is Completed") {
        setJobStatus(jobtexts::kCompleted);
        std::string list = "Not sent:";
        // Each entry stands on its own line and already includes its reason, if it has one.
        for (const auto& entry : _notSent)
            list += "\n" + entry;
        alert = CustomAlertController::customAlertWithMessageText(
            itemsNotSentText(_notSent.size()), "OK", "", "", list);
        dumpLog(itemsNotSentText(_notSent.size()), 0);
    } else if (error.name == "Cannot Create File") {
        setJobStatus(jobtexts::kStopped);
        alert = CustomAlertController::customAlertWithMessageText(
            "Comments file \"" + error.reason + "\" could not be created.", "OK", "", "", "");
    } else if (error.name == "Cannot Create Archive") {
        setJobStatus(jobtexts::kCompleted);
        alert = CustomAlertController::customAlertWithMessageText(
            "Archive file " + error.reason + " could not be created.", "OK", "", "", "");
    } else if (error.name == "Job Is Stopped") {
        setJobStatus(jobtexts::kStopped);
        // Returns before any alert: this name comes from a stop or a cancelled panel, so the user
        // already knows.
        return alertcode::Stop;
    } else {
        setJobStatus(jobtexts::kStopped);
        // No alert is shown for other errors, and None makes sendFiles() skip its disconnect and
        // closing log lines.
        return alertcode::None;
    }
    alert->setVisibleApplyToAll(false);
    alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::None, alertcode::None);
    // The alert only informs. Its answer is not used, and the result is Stop with or without a
    // window.
    if (_window)
        alert->runSheetModalForWindow(_window);
    return alertcode::Stop;
}

void JobController::stop()
{
    // Names the job's own thread, because the posting thread here is that of whoever calls stop()
    // and would not tell which job is meant.
    std::map<std::string, std::any> request = {
        {fileparam::kCurrentThreadKey, _notificationThread},
        {fileparam::kParentWindowKey, static_cast<SheetWindow*>(_window)}};
    // Held until the request is out: setJobStatus() on the job's thread waits, so the status read
    // below still holds when its branch acts.
    std::lock_guard lock(_stopMutex);
    int status = _jobStatus.load();
    if (status == jobtexts::kScanning) {
        NotificationCenter::defaultCenter().postNotification(
            fileparam::kStopFilesScanningNotification, this, request);
    } else if (status == jobtexts::kCompressing) {
        NotificationCenter::defaultCenter().postNotification(
            archiving::kStopArchivingNotification, this, request);
    } else if (status == jobtexts::kUploading && !_isMailing) {
        NotificationCenter::defaultCenter().postNotification(
            archiving::kStopUplodingNotification, this, request);
        _ftpFileTransfer->stopUpload();
    } else {
        // Covers the states without a stop notification, such as connecting, collecting comments
        // and mailing. The flag makes the next setJobStatus() throw, while the two lines below
        // reach a transfer or mail call that is already running.
        _stopRequested = true;
        _ftpFileTransfer->abortTransfer();
        _mailAborted = true;
    }
}
