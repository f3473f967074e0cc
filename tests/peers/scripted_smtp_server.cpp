/*
 * Plays the mail server's side of a script: a plain step only replies, while a readData step first
 * cuts one message out of the connection's pending bytes and stores it. Stored messages are shared
 * with the test's thread under mu_.
 */
#include "scripted_smtp_server.h"

namespace sendalo::peers {

ScriptedSmtpServer::ScriptedSmtpServer(SmtpScript script)
    : ScriptedLineServer(script.size()), script_(std::move(script))
{
    startListening();
}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    stop();
}

std::vector<std::string> ScriptedSmtpServer::messages() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

void ScriptedSmtpServer::execute(Conn& c, size_t step, const std::string&)
{
    const SmtpStep& st = script_[step];
    if (st.readData) {
        // The line ending of the DATA command counts as the CR LF before the dot, so an
        // empty message is just ".\r\n".
        size_t end = std::string::npos;
        size_t searchFrom = 0;
        for (;;) {
            if (c.pending.rfind(".\r\n", 0) == 0) {
                end = 3;
            } else {
                size_t pos = c.pending.find("\r\n.\r\n", searchFrom);
                if (pos != std::string::npos)
                    end = pos + 5;
            }
            if (end != std::string::npos)
                break;
            // Steps back 4 bytes because the 5-byte terminator can straddle two reads: with 10
            // bytes pending, the next search starts at 6.
            searchFrom = c.pending.size() >= 4 ? c.pending.size() - 4 : 0;
            if (!readMore(c))
                break;
        }
        std::string body;
        if (end == std::string::npos) {
            body.swap(c.pending);
            addProblem("connection ended inside DATA");
        } else {
            body = c.pending.substr(0, end);
            c.pending.erase(0, end);
        }
        // The message is stored before the reply goes out, and the lock ends with this block.
        std::lock_guard<std::mutex> lock(mu_);
        messages_.push_back(std::move(body));
    }
    reply(c, st.reply, st.delayMs, st.silent, st.close);
}

} // namespace sendalo::peers
