// Helpers for tests of uploads against the scripted FTP server: the conversation of one
// upload, and recorders for the progress and stop callbacks.
#pragma once

#include "scripted_ftp_server.h"

#include <string>
#include <vector>

namespace transfer_test {

// The conversation after the login of Client (user joe, TYPE I) for one upload to /up:
// "MACB D" (refused, as most servers do), "MACB E" answered `macbE` when that is not
// empty, CWD, then PASV or PORT, then `transfer` ("STOR name" or "APPE name").
inline sendalo::peers::FtpScript uploadScript(const std::string& transfer,
                                              const std::string& macbE = "", bool active = false,
                                              int portDelayMs = 0)
{
    using namespace sendalo::peers;
    FtpScript script = {{.reply = "220 ready\r\n"},
                        {.expect = "USER joe", .reply = "331 password\r\n"},
                        {.expect = "PASS pw", .reply = "230 in\r\n"},
                        {.expect = "TYPE I", .reply = "200 binary\r\n"},
                        {.expect = "MACB D", .reply = "500 unknown\r\n"}};
    if (!macbE.empty())
        script.push_back({.expect = "MACB E", .reply = macbE});
    script.push_back({.expect = "CWD /up", .reply = "250 ok\r\n"});
    if (active)
        script.push_back({.expect = "PORT", .reply = "200 ok\r\n", .delayMs = portDelayMs,
                          .data = FtpData::Port});
    else
        script.push_back({.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                          .data = FtpData::Pasv});
    script.push_back({.expect = transfer,
                      .reply = "226 done\r\n",
                      .data = transfer.starts_with("APPE") ? FtpData::Append : FtpData::Store,
                      .preliminary = "150 go\r\n"});
    return script;
}

// The progress callback has no context: the counts of the latest upload land here.
inline std::vector<unsigned long> progressSeen;
inline void recordProgress(unsigned long* bytes)
{
    progressSeen.push_back(*bytes);
}

// ctx1 of the stop callback (ctx2 is shared with the log callback): says go on `allowed`
// times, then stop.
struct StopCounter {
    int allowed;
    int calls = 0;

    static bool callback(const void* ctx1, const void*, const void*)
    {
        auto* self = static_cast<StopCounter*>(const_cast<void*>(ctx1));
        return self->calls++ >= self->allowed;
    }
};

} // namespace transfer_test
