/*
 * Connects to the FTP server named in the settings, then either lets the user pick a destination
 * folder or reports how a test upload went. startConnection opens the connection,
 * showConnectionPanel puts up the sheet and starts the helper thread in runStep, and the posted
 * result reaches finishStep, which shows the browser or an alert. state_ decides which sheet
 * actions have an effect, while generation_ discards results of a connection since cancelled or
 * replaced. The helper works on copies and shares only the connection and the Abort object with
 * the sheets' thread.
 */
#include "remote_folder_data_source.h"

#include "custom_alert_controller.h"
#include "ftp_connector.h"
#include "ftp_transport.h"
#include "job_error.h"
#include "notification_center.h"
#include "preferences.h"

#include <stdexcept>
#include <utility>

namespace {

const char* const kCannotConnect = "Cannot Connect To Server";
const char* const kSetDefaultServerPath = "Set Default Server Path";

std::uint16_t portFrom(const std::string& text)
{
    // An empty or unreadable port means the FTP port.
    try {
        std::size_t used = 0;
        unsigned long port = std::stoul(text, &used);
        // The whole text must be a number in range: "2121" gives 2121, while "21x" (used is 2,
        // size 3), "0" and "70000" fall through to 21. "-1" wraps to a huge unsigned value in
        // stoul and is turned down by the upper limit.
        if (used == text.size() && port > 0 && port <= 65535)
            return static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
    }
    return 21;
}

// Fills in the first "%@" only, so a "%@" inside the reason itself stays as it is.
std::string replaced(std::string text, const std::string& reason)
{
    std::string::size_type at = text.find("%@");
    if (at != std::string::npos)
        text.replace(at, 2, reason);
    return text;
}

} // namespace

// Names are compared letter for letter, so the spellings below are keys, not display text. A name
// that matches none of them gives two empty strings.
RemoteFolderMessage remoteFolderMessageFor(const std::string& name, const std::string& reason)
{
    if (name == kCannotConnect)
        return {"Check your connection, port number, server address and type.", ""};
    if (name == "Invalid Autorization")
        return {"Transfer failed: You have entered an invalid username or password.",
                "Please check that CAPS-LOCK is not on, and try again."};
    if (name == "Incorrect Path")
        return {replaced("Could not find the specified path \"%@\" on the remote server. Please "
                         "contact the server administrator.",
                         reason),
                ""};
    if (name == "Cannot Uplod Test File To Server")
        return {replaced("Cannot upload file \"%@\".", reason),
                "Sendalo Creator was able to connect to the FTP server and upload a test file "
                "is failed."};
    if (name == "Cannot Delete Test File")
        return {replaced("Could not delete file \"%@\".", reason),
                "Sendalo Creator was able to connect to the FTP server and upload a test file "
                "successfully. Please note that the test file could not be deleted, so you "
                "should delete it manually. The test file was named vorlintu.tst"};
    if (name == "Upload Is Completed")
        return {"Sendalo Creator was able to connect to the FTP server and upload a test file "
                "successfully.",
                ""};
    if (name == kSetDefaultServerPath)
        return {"The upload path is incorrect, will be opened default path for the user.", ""};
    return {};
}

// Reaches the connection's transport from the sheets' thread: Cancel must end a wait on a
// server that never answers, and the connection thread is busy in that very wait.
struct RemoteFolderDataSource::Abort {
    class Connector : public FTPConnector {
    public:
        explicit Connector(std::shared_ptr<Abort> abort) : FTPConnector(false), abort_(abort)
        {
            // Registration and the check of requested share one lock: a cancel that came before
            // this connector existed is carried out here, and a later one finds the pointer.
            // Without the check an early Cancel would be lost.
            std::lock_guard<std::mutex> lock(abort_->mutex);
            abort_->connector = this;
            if (abort_->requested)
                ftpTransport().Abort();
        }
        ~Connector() override
        {
            // Unregisters before the base class and its transport are destroyed. Because request()
            // holds the same mutex while it aborts, it cannot reach a connector that is already
            // gone.
            std::lock_guard<std::mutex> lock(abort_->mutex);
            abort_->connector = nullptr;
        }
        void abortNow() { ftpTransport().Abort(); }

    private:
        // Shared ownership keeps the mutex alive until the connector's destructor has used it,
        // even after the data source has dropped its own pointer.
        std::shared_ptr<Abort> abort_;
    };

    void request()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requested = true;
            if (connector)
                connector->abortNow(); // the transport's abort is safe from any thread
        }
        wake.notify_all();
    }
    // Waits out the pause before the first step; false when cancelled meanwhile.
    bool pause(std::chrono::milliseconds delay)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns the predicate's value, so a full pause yields true and a request yields
        // false. The predicate is tested before waiting, so a request made earlier ends the pause
        // at once.
        return !wake.wait_for(lock, delay, [this] { return requested; });
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool requested = false;
    Connector* connector = nullptr;
};

// Filled by the helper thread and then moved into the posted call, so the two threads never use it
// at the same time and it needs no lock.
struct RemoteFolderDataSource::StepResult {
    bool failed = false;
    JobError error{"", ""};
    FileParamInfoPtr root;
    // Becomes selection_: element n is the node selected in browser column n.
    std::vector<FileParamInfoPtr> chain;
    std::string serverPath;
    bool isConnectedWithError = false;
};

std::shared_ptr<RemoteFolderDataSource>
RemoteFolderDataSource::create(XCreatorPreferences& preferences, RemoteFolderSheets& sheets,
                               std::string testFilePath)
{
    // The constructor is private, which rules out make_shared; objects must be owned by a
    // shared_ptr because startConnection and runStep rely on shared_from_this and weak_from_this.
    return std::shared_ptr<RemoteFolderDataSource>(
        new RemoteFolderDataSource(preferences, sheets, std::move(testFilePath)));
}

RemoteFolderDataSource::RemoteFolderDataSource(XCreatorPreferences& preferences,
                                               RemoteFolderSheets& sheets, std::string testFilePath)
    : preferences_(preferences), sheets_(sheets), testFilePath_(std::move(testFilePath))
{
}

RemoteFolderDataSource::~RemoteFolderDataSource()
{
    // The abort and the close come before the join, as the helper may still be in its pause or
    // inside a call on the connection.
    if (abort_)
        abort_->request();
    if (connection_)
        connection_->close();
    joinWorker();
}

void RemoteFolderDataSource::startConnection()
{
    stopConnection();
    // A result of the previous connection may still be queued in the run loop; the new number
    // makes it stale.
    ++generation_;
    root_.reset();
    selection_.clear();

    HostInfo host(preferences_.getHostName());
    host.setDestinationPath(preferences_.getPath());
    host.setUserName(preferences_.getUser());
    host.setUserPassword(preferences_.getUserPassword());
    host.setPort(portFrom(preferences_.getPort()));
    hostName_ = host.hostName();

    abort_ = std::make_shared<Abort>();
    state_ = State::Connecting;
    // The factory holds its own reference to this connection's Abort, so a later start, which
    // replaces abort_, cannot tie an old connector to the new object.
    auto abort = abort_;
    connection_ = ServerConnection::startConnectServerThreadWithData(
        host, shared_from_this(), [abort]() -> std::unique_ptr<FTPConnector> {
            return std::make_unique<Abort::Connector>(abort);
        });
}

void RemoteFolderDataSource::setServerConnection(std::shared_ptr<ServerConnection> connection)
{
    // A connection started before the last stop arrives late: it is not ours any more.
    if (connection != connection_)
        connection->close();
}

void RemoteFolderDataSource::showConnectionPanel()
{
    // A joinable worker means a step is already under way; assigning a new thread over it in
    // runStep would terminate the program.
    if (state_ != State::Connecting || worker_.joinable())
        return;
    sheets_.showConnectionSheet("ftp://" + hostName_);
    runStep();
}

void RemoteFolderDataSource::runStep()
{
    // A weak pointer, because a strong one could make the helper release the last reference, and
    // the destructor would then join the very thread it runs on.
    std::weak_ptr<RemoteFolderDataSource> self = weak_from_this();
    std::shared_ptr<RunLoop> home = RunLoop::currentPtr();
    // The captured connection pointer keeps the object alive for the helper even after
    // stopConnection has reset connection_.
    worker_ = std::thread([self, home, connection = connection_, abort = abort_, delay = stepDelay_,
                           test = isSendFile_, testFile = testFilePath_, host = hostName_,
                           generation = generation_] {
        if (!abort->pause(delay))
            return;
        StepResult result;
        try {
            if (test) {
                connection->disconnect();
                connection->sendFile(testFile);
            } else {
                connection->connect();
                result.root = connection->root();
                result.chain = connection->destinationItems();
                result.serverPath = connection->getServerPath();
                result.isConnectedWithError = connection->isConnectedWithError();
            }
        } catch (const JobError& error) {
            result.failed = true;
            result.error = error;
        } catch (const std::exception&) {
            // The connection thread ended under the call (a stop).
            result.failed = true;
            result.error = JobError(kCannotConnect, host);
        }
        performOnThread(*home, [self, generation, result = std::move(result)] {
            auto source = self.lock();
            // Example: the first start sets generation_ to 1 and Cancel raises it to 2, so a
            // result carrying 1 is dropped even if it was queued before the cancel.
            if (source && source->generation_ == generation)
                source->finishStep(result);
        });
    });
}

void RemoteFolderDataSource::finishStep(const StepResult& result)
{
    if (state_ != State::Connecting)
        return;
    // The helper has already posted its result, so this waits only for its last instructions. It
    // also leaves worker_ unjoinable, which showConnectionPanel requires for the next connection.
    joinWorker();
    sheets_.closeConnectionSheet();
    if (isSendFile_) {
        // The test always ends with a named result, "Upload Is Completed" when it worked.
        state_ = State::Testing;
        stopConnection();
        processException(result.error);
        return;
    }
    if (result.failed) {
        stopConnection();
        processException(result.error);
        return;
    }
    root_ = result.root;
    selection_ = result.chain;
    // Not a failure: the alert says that the default path is used, and browsing goes on.
    if (result.isConnectedWithError)
        processException(JobError(kSetDefaultServerPath, ""));
    state_ = State::Browsing;
    sheets_.showBrowseSheet(result.serverPath);
}

void RemoteFolderDataSource::showBrowsePathPanel()
{
    if (state_ == State::Browsing)
        sheets_.showBrowseSheet(selection_.empty() ? "/" : selection_.back()->filePath());
}

void RemoteFolderDataSource::joinWorker()
{
    if (worker_.joinable())
        worker_.join();
}

void RemoteFolderDataSource::stopConnection()
{
    if (connection_) {
        try {
            connection_->disconnect();
        } catch (const std::exception&) {
            // Already ended, or the server went: there is nothing left to say goodbye to.
        }
        // Closed before the join, since a helper still inside a call on this connection has to get
        // out of it first. The helper's catch blocks turn that into an ordinary failed result.
        connection_->close();
        connection_.reset();
    }
    joinWorker();
    abort_.reset();
    // An object that was never started stays Idle, as startConnection calls this first even when
    // there is nothing to stop.
    if (state_ != State::Idle)
        state_ = State::Stopped;
}

void RemoteFolderDataSource::cancelConnection()
{
    if (state_ != State::Connecting)
        return;
    ++generation_; // whatever the step still reports is not wanted
    // Must precede stopConnection, whose disconnect and join could otherwise wait on the server
    // that the helper is waiting for.
    if (abort_)
        abort_->request();
    sheets_.closeConnectionSheet();
    stopConnection();
}

void RemoteFolderDataSource::applySelectedPath()
{
    if (state_ != State::Browsing)
        return;
    // Only a folder can be the destination. With a file or nothing selected the settings keep
    // their path, yet the sheet still closes and the connection ends.
    if (!selection_.empty() && selection_.back()->isDirectory()) {
        const std::string path = selection_.back()->filePath();
        preferences_.setPath(path);
        sheets_.setDestinationPathField(path);
    }
    sheets_.closeBrowseSheet();
    stopConnection();
}

void RemoteFolderDataSource::dontApplySelectedPath()
{
    if (state_ != State::Browsing)
        return;
    sheets_.closeBrowseSheet();
    stopConnection();
}

FileParamInfoPtr RemoteFolderDataSource::nodeAt(int row, int column) const
{
    if (!root_ || row < 0 || column < 0)
        return nullptr;
    if (column == 0)
        return row == 0 ? root_ : nullptr;
    // Columns reach one past the selection: with root and one folder selected (size 2), column 2
    // lists that folder's children and column 3 does not exist.
    if (static_cast<std::size_t>(column) > selection_.size())
        return nullptr;
    const auto& children = selection_[column - 1]->childs();
    if (static_cast<std::size_t>(row) >= children.size())
        return nullptr;
    return children[row];
}

int RemoteFolderDataSource::numberOfRowsInColumn(int column) const
{
    if (!root_ || column < 0)
        return 0;
    if (column == 0)
        return 1;
    if (static_cast<std::size_t>(column) > selection_.size())
        return 0;
    return static_cast<int>(selection_[column - 1]->childs().size());
}

std::string RemoteFolderDataSource::titleOfCell(int row, int column) const
{
    FileParamInfoPtr node = nodeAt(row, column);
    return node ? node->fileName() : std::string();
}

int RemoteFolderDataSource::selectedRowInColumn(int column) const
{
    if (column < 0 || static_cast<std::size_t>(column) >= selection_.size())
        return -1;
    if (column == 0)
        return 0;
    const auto& children = selection_[column - 1]->childs();
    // Compares pointers, not names, so the selected node must be the same object that its parent
    // lists.
    for (std::size_t row = 0; row < children.size(); ++row)
        if (children[row] == selection_[column])
            return static_cast<int>(row);
    return -1;
}

void RemoteFolderDataSource::browserSingleClick(int row, int column)
{
    if (state_ != State::Browsing)
        return;
    FileParamInfoPtr node = nodeAt(row, column);
    if (!node)
        return;
    // Cuts off the deeper columns: with root, a and b selected, a click on x in column 1 leaves
    // root and x. nodeAt has accepted the column, so it is at most the current size and resize
    // cannot add null entries.
    selection_.resize(column);
    selection_.push_back(node);
    sheets_.setPathField(node->filePath());
    if (!node->isLoaded() && connection_) {
        try {
            connection_->setChildsForParent(node);
        } catch (const std::exception&) {
            // A folder that cannot be listed stays unloaded and shows no children.
        }
    }
    // Runs after a failed listing too, so that columns of the former selection do not remain
    // visible.
    sheets_.reloadBrowser(column + 1);
}

// Serves good news as well: a finished test upload arrives here as a named JobError.
void RemoteFolderDataSource::processException(const JobError& error)
{
    RemoteFolderMessage text = remoteFolderMessageFor(error.name, error.reason);
    auto alert = CustomAlertController::customAlertWithMessageText(text.message, "OK", "", "",
                                                                   text.informativeText);
    alert->setReturnCodeForDefaultButton(alertcode::Stop, alertcode::None, alertcode::None);
    sheets_.runAlertSheet(*alert);
}
