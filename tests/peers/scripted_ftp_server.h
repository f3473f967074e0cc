// An FTP server that follows a script, for protocol tests of an FTP client.
//
//   ScriptedFtpServer server({
//       {.reply = "220 hello\r\n"},
//       {.expect = "USER joe", .reply = "331 password\r\n"},
//       {.expect = "PASS pw", .reply = "230 in\r\n"},
//       {.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
//        .data = FtpData::Pasv},
//       {.expect = "STOR a.txt", .reply = "226 ok\r\n", .data = FtpData::Store,
//        .preliminary = "150 go\r\n"},
//   });
//   ... run the client against server.port() ...
//   ASSERT_TRUE(server.waitUntilDone());
//   EXPECT_EQ(server.storedFile("a.txt"), "...");
#pragma once

#include "peer_net.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace sendalo::peers {

enum class FtpData {
    None,
    Pasv,   // open a fresh passive listener on 127.0.0.1 (its port fills {pasv} / {port})
    Port,   // remember the address of the command's PORT / EPRT argument for later transfers
    Store,  // transfer: read until the client closes, store under the argument's name
    Append, // transfer: the same, appended to what is stored under that name
    Send,   // transfer: send dataOut (a listing, a file), then close the data connection
};

enum class DataFault {
    None,
    Refuse,           // at a Pasv step: the listener is closed at once, so connecting fails
    NeverAccept,      // at a transfer: no accept (passive) / no connect (active)
    CloseImmediately, // at a transfer: the data connection is closed as soon as it exists
};

// One step of the script. Fields are listed in the order designated initializers need.
struct FtpStep {
    // Prefix the next command line must start with (without CR LF). Empty: the step is
    // sent when a connection is accepted, without reading anything (the greeting).
    std::string expect{};
    // Raw bytes sent back: one or several replies, multi-line replies, garbage. "{pasv}"
    // becomes h1,h2,h3,h4,p1,p2 of the passive listener, "{port}" its port number.
    std::string reply{};
    int delayMs = 0;         // wait before the reply (after the data connection, if any)
    Close close = Close::No; // close the control connection instead of / after the reply
    bool silent = false;     // send nothing at all for this step; keep reading
    FtpData data = FtpData::None;
    DataFault fault = DataFault::None;
    std::string pasvAddress{}; // address part of {pasv}; default "127,0,0,1"
    std::string preliminary{}; // transfers: sent before the data connection, e.g. "150 ...\r\n"
    std::string dataOut{};     // FtpData::Send: the bytes sent on the data connection
    // Store / Append: keep only this many bytes, then close the data connection (a
    // connection that drops part-way); 0 reads until the client closes.
    size_t dropAfter = 0;
};

using FtpScript = std::vector<FtpStep>;

// One script from parts (greeting and login, then what a test is about).
inline FtpScript join(std::initializer_list<FtpScript> parts)
{
    FtpScript all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Runs the script on 127.0.0.1:port(). After the script ends every command gets
// "500 end of script"; a command not matching the next step gets "500 unexpected",
// is recorded in mismatches() and the script waits on the same step. received() holds
// the control connections' bytes; what came over data connections is in storedFiles().
class ScriptedFtpServer : public ScriptedLineServer {
public:
    explicit ScriptedFtpServer(FtpScript script);
    ~ScriptedFtpServer() override;

    // name -> bytes received by Store / Append transfers.
    std::map<std::string, std::string> storedFiles() const;
    std::string storedFile(const std::string& name) const;
    bool hasFile(const std::string& name) const;
    // Data connections accepted or made.
    int dataConnectionCount() const;
    // Port of the latest passive listener (0 before any Pasv step).
    uint16_t passivePort() const;

protected:
    const std::string& expectOf(size_t step) const override { return script_[step].expect; }
    void execute(Conn& c, size_t step, const std::string& line) override;

private:
    void openPassive(bool refuse);
    void transfer(Conn& c, const FtpStep& st, const std::string& line);
    std::string expand(const FtpStep& st) const;

    const FtpScript script_;
    // Data connection state: touched only by the thread running a step.
    socket_t pasvListener_ = kNoSocket;
    uint16_t pasvPort_ = 0;
    bool active_ = false;
    std::string activeIp_;
    uint16_t activePort_ = 0;
    // Guarded by mu_.
    std::map<std::string, std::string> files_;
    int dataConnections_ = 0;
};

} // namespace sendalo::peers
