// An SMTP server that follows a script, for protocol tests of a mail client.
//
//   ScriptedSmtpServer server({
//       {.reply = "220 mail ready\r\n"},
//       {.expect = "EHLO", .reply = "250-hi\r\n250 AUTH PLAIN LOGIN\r\n"},
//       {.expect = "MAIL FROM:<a@x>", .reply = "250 ok\r\n"},
//       {.expect = "RCPT TO:<b@y>", .reply = "250 ok\r\n"},
//       {.expect = "DATA", .reply = "354 go\r\n"},
//       {.reply = "250 queued\r\n", .readData = true},
//       {.expect = "QUIT", .reply = "221 bye\r\n", .close = Close::AfterReply},
//   });
#pragma once

#include "peer_net.h"

#include <string>
#include <vector>

namespace sendalo::peers {

// One step of the script. Fields are listed in the order designated initializers need.
struct SmtpStep {
    // Prefix the next command line must start with (without CR LF). Empty (and not
    // readData): sent when a connection is accepted, without reading (the greeting).
    std::string expect{};
    std::string reply{};     // raw bytes, may hold several lines or several replies
    int delayMs = 0;         // wait before the reply
    Close close = Close::No; // close instead of / after the reply
    bool silent = false;     // send nothing for this step; keep reading
    // Instead of a command, read the message up to and including CR LF . CR LF and record
    // it as received (still dot-stuffed), then reply. expect is ignored.
    bool readData = false;
};

using SmtpScript = std::vector<SmtpStep>;

// Same rules as ScriptedFtpServer: "500 unexpected" for a command that does not match
// (recorded in mismatches()), "500 end of script" after the last step.
class ScriptedSmtpServer : public ScriptedLineServer {
public:
    explicit ScriptedSmtpServer(SmtpScript script);
    ~ScriptedSmtpServer() override;

    // Each message body as received by a readData step, from the first byte after the
    // DATA reply through the terminating "\r\n.\r\n" (or what came before the connection
    // ended, which also adds a problem()).
    std::vector<std::string> messages() const;

protected:
    const std::string& expectOf(size_t step) const override { return script_[step].expect; }
    bool isConnectStep(size_t step) const override
    {
        return script_[step].expect.empty() && !script_[step].readData;
    }
    bool runsWithoutCommand(size_t step) const override { return script_[step].readData; }
    void execute(Conn& c, size_t step, const std::string& line) override;

private:
    const SmtpScript script_;
    std::vector<std::string> messages_; // guarded by mu_
};

} // namespace sendalo::peers
