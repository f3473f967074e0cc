// The Creator's remote folder browser and connection test, without widgets. A
// ServerConnection runs the FTP traffic on its own thread; the slow steps are driven from
// a helper thread so that the thread of the sheets (which must run its RunLoop) stays
// free, and Cancel aborts a server that never answers at once. The sheets themselves are
// behind RemoteFolderSheets: Qt windows, or a script in tests.
//
//   auto source = RemoteFolderDataSource::create(preferences, sheets, testFilePath);
//   source->setIsSendFile(false);
//   source->startConnection();   // connection sheet, then the browse sheet
//   ... run the RunLoop; the sheets call the actions below ...
#pragma once

#include "file_param_info.h"
#include "server_connection.h"
#include "sheet_window.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class JobError;
class XCreatorPreferences;

// The sheets on the definition window. Each show/close returns at once; the user's
// answers come back as the data source's actions.
class RemoteFolderSheets : public SheetWindow {
public:
    // "ftp://host" with a spinning indicator and Cancel (cancelConnection).
    virtual void showConnectionSheet(const std::string& connectTo) = 0;
    virtual void closeConnectionSheet() = 0;
    // The browser (rows from numberOfRowsInColumn/titleOfCell, selection from
    // selectedRowInColumn), the path field showing `path`, Apply and Cancel.
    virtual void showBrowseSheet(const std::string& path) = 0;
    virtual void closeBrowseSheet() = 0;
    virtual void setPathField(const std::string& path) = 0;
    // The browser shows the columns again from `column` on (after a folder was listed).
    virtual void reloadBrowser(int column) = 0;
    // The definition window's destination path field.
    virtual void setDestinationPathField(const std::string& path) = 0;
};

// The alert the error display shows for a job error of the browser or the test.
struct RemoteFolderMessage {
    std::string message;
    std::string informativeText;
};
RemoteFolderMessage remoteFolderMessageFor(const std::string& errorName, const std::string& reason);

class RemoteFolderDataSource : public ServerConnectionOwner,
                               public std::enable_shared_from_this<RemoteFolderDataSource> {
public:
    enum class State { Idle, Connecting, Browsing, Testing, Stopped };

    // `testFilePath`: the connection test's file ("vorlintu.tst" among the resources).
    static std::shared_ptr<RemoteFolderDataSource>
    create(XCreatorPreferences& preferences, RemoteFolderSheets& sheets, std::string testFilePath);
    ~RemoteFolderDataSource() override;

    void setIsSendFile(bool isSendFile) { isSendFile_ = isSendFile; }
    bool isSendFile() const { return isSendFile_; }
    // The pause between the connection sheet and the first step (0.5 s).
    void setStepDelay(std::chrono::milliseconds delay) { stepDelay_ = delay; }

    // Opens a new connection with the host of the settings; the sheets follow.
    void startConnection();
    // Disconnects and ends the connection thread; waits for nothing the server does.
    void stopConnection();
    State state() const { return state_; }

    // ServerConnectionOwner, on the thread that started the connection.
    void setServerConnection(std::shared_ptr<ServerConnection> connection) override;
    void showConnectionPanel() override;
    void showBrowsePathPanel();

    // Actions of the sheets.
    void cancelConnection();
    void applySelectedPath();
    void dontApplySelectedPath();
    void browserSingleClick(int row, int column);
    void browserDoubleClick(int, int) {}
    // The browser: column 0 holds the root; column n the children of the node selected
    // in column n-1.
    int numberOfRowsInColumn(int column) const;
    std::string titleOfCell(int row, int column) const;
    // -1 when nothing is selected there.
    int selectedRowInColumn(int column) const;
    // Nothing selected: Apply then changes nothing.
    void clearSelection() { selection_.clear(); }
    FileParamInfoPtr rootNode() const { return root_; }

    // The error sheet for a job error.
    void processException(const JobError& error);

private:
    struct Abort;
    struct StepResult;

    RemoteFolderDataSource(XCreatorPreferences& preferences, RemoteFolderSheets& sheets,
                           std::string testFilePath);
    FileParamInfoPtr nodeAt(int row, int column) const;
    void runStep();
    void finishStep(const StepResult& result);
    void joinWorker();

    XCreatorPreferences& preferences_;
    RemoteFolderSheets& sheets_;
    std::string testFilePath_;
    std::string hostName_;
    bool isSendFile_ = false;
    std::chrono::milliseconds stepDelay_{500};
    State state_ = State::Idle;
    unsigned generation_ = 0; // which connection a late step result belongs to

    std::shared_ptr<ServerConnection> connection_;
    std::shared_ptr<Abort> abort_;
    std::thread worker_;

    FileParamInfoPtr root_;
    std::vector<FileParamInfoPtr> selection_; // the selected node of each column
};
