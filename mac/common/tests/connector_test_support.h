// Helpers shared by the tests of the server connector: host records, job errors caught as
// values, an application bundle holding the connection-test file, and an owner and a
// connector that record on which thread they were called.
#pragma once

#include "ftp_connector.h"
#include "job_error.h"
#include "mac_test_support.h"
#include "server_connection.h"

#include "bundle.h"
#include "notification_center.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace connector_test {

// Generous: a wait that ends early only turns into a flaky test on a busy machine.
constexpr std::chrono::seconds kWait{60};

inline HostInfo hostFor(std::uint16_t port, const std::string& destination,
                        const std::string& user = "joe", const std::string& password = "pw",
                        const std::string& hostName = "127.0.0.1")
{
    HostInfo host(hostName);
    host.setPort(port);
    host.setDestinationPath(destination);
    host.setUserName(user);
    host.setUserPassword(password);
    return host;
}

// The job error `call` raised, if any.
inline std::optional<JobError> jobErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const JobError& error) {
        return error;
    }
    return std::nullopt;
}

inline void expectJobError(const std::optional<JobError>& error, const std::string& name,
                           const std::string& reason)
{
    ASSERT_TRUE(error.has_value()) << "no job error, expected \"" << name << "\"";
    EXPECT_EQ(error->name, name);
    EXPECT_EQ(error->reason, reason);
}

// An application bundle whose resources hold the connection-test file; it is the main
// bundle while it exists.
class TestApplication {
public:
    explicit TestApplication(const std::string& testFileContents = "Sendalo connection test\n")
    {
        std::filesystem::path resources = folder_.path() / "Test.app" / "Contents" / "Resources";
        std::filesystem::create_directories(resources);
        testFile_ = (resources / "vorlintu.tst").string();
        mac_test::writeBytes(testFile_, testFileContents);
        Bundle::setMainBundlePath((folder_.path() / "Test.app").string());
    }
    ~TestApplication() { Bundle::setMainBundlePath(""); }
    const std::string& testFile() const { return testFile_; }

private:
    mac_test::Folder folder_;
    std::string testFile_;
};

// Which calls were made, in order, and on which thread.
class CallLog {
public:
    void add(std::string what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(std::move(what), std::this_thread::get_id());
        noted_.notify_all();
    }
    std::vector<std::pair<std::string, std::thread::id>> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& call : calls())
            out.push_back(call.first);
        return out;
    }
    // Waits until `what` was noted; false when it never came.
    bool waitFor(const std::string& what) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return noted_.wait_for(lock, kWait, [&] {
            for (const auto& call : calls_)
                if (call.first == what)
                    return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable noted_;
    std::vector<std::pair<std::string, std::thread::id>> calls_;
};

// A connector that notes each operation (and its own end) before doing it.
class RecordingConnector : public FTPConnector {
public:
    explicit RecordingConnector(std::shared_ptr<CallLog> log)
        : FTPConnector(false), log_(std::move(log))
    {
        log_->add("made");
    }
    ~RecordingConnector() override { log_->add("destroyed"); }

    void connect() override
    {
        log_->add("connect");
        FTPConnector::connect();
    }
    void authorization() override
    {
        log_->add("authorization");
        FTPConnector::authorization();
    }
    void disconnect() override
    {
        log_->add("disconnect");
        FTPConnector::disconnect();
    }
    bool setServerPath() override
    {
        log_->add("setServerPath");
        return FTPConnector::setServerPath();
    }
    FileParamInfoPtr root() override
    {
        log_->add("root");
        return FTPConnector::root();
    }
    FileParamInfoPtr setChildsForParent(const FileParamInfoPtr& parent) override
    {
        log_->add("setChildsForParent");
        return FTPConnector::setChildsForParent(parent);
    }
    void sendTestFile(const FileParamInfo& node) override
    {
        log_->add("sendTestFile");
        FTPConnector::sendTestFile(node);
    }

private:
    std::shared_ptr<CallLog> log_;
};

// An owner that notes what reached it and keeps the connection it was given.
class RecordingOwner : public ServerConnectionOwner {
public:
    explicit RecordingOwner(std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : log_(std::move(log))
    {
    }
    void setServerConnection(std::shared_ptr<ServerConnection> connection) override
    {
        log_->add("setServerConnection");
        connection_ = std::move(connection);
    }
    void showConnectionPanel() override
    {
        log_->add("showConnectionPanel");
        panelShown_ = true;
    }

    // Runs the calling thread's loop until the panel was asked for.
    bool waitForPanel()
    {
        return RunLoop::current().runUntil([this] { return panelShown_; }, kWait);
    }
    const std::shared_ptr<ServerConnection>& connection() const { return connection_; }
    const CallLog& log() const { return *log_; }

private:
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<ServerConnection> connection_;
    bool panelShown_ = false;
};

} // namespace connector_test
