// Streams an upload source into the data connection held in currentSocket.
#include "tr_link.h"

#include "upload_source.h"

#include <cstdint>
#include <vector>

int _TRLink::_SendFileData(UploadSource& source, std::uint64_t startOffset)
{
    offset = static_cast<std::uint32_t>(startOffset);
    // Traffic logging is off for the data and back on however the transfer ends (the stop
    // callback may end it by throwing).
    struct LoggingOff {
        bool& enabled;
        bool was;
        ~LoggingOff() { enabled = was; }
    } loggingOff{logEnabled, logEnabled};
    bytesSentNow = 0;
    logEnabled = false;

    std::vector<unsigned char> buffer(source.chunkSize());
    unsigned long long sentNow = 0;
    int ok = 1;
    bool stopAsked = false;
    for (;;) {
        if (stopUploadCallback && stopUploadCallback(context1, context2, owner)) {
            stopAsked = true;
            break;
        }
        // Once aborted (the stop question's answer, say) nothing more is sent; a chunk that
        // does not have to wait for the socket would not see the abort otherwise.
        if (abortRequested) {
            ok = 0;
            break;
        }
        long long count = source.read(buffer.data(), buffer.size());
        if (count < 0) {
            _v_doSetLog(2, 1, ("Cannot read the file \"" + source.path() + "\"").c_str(), nullptr);
            ok = 0;
            break;
        }
        if (count == 0)
            break;
        offset += static_cast<std::uint32_t>(count);
        // One call per chunk: the send waits for the socket in slices that look at the
        // stop flag, so a stop is still seen while a chunk is on its way.
        if (!_Send(buffer.data(), static_cast<unsigned long>(count))) {
            ok = 0;
            break;
        }
        sentNow += static_cast<unsigned long long>(count);
        unsigned long chunk = static_cast<unsigned long>(count);
        if (sendFileCallback)
            sendFileCallback(&chunk);
    }
    bytesSentNow = sentNow;
    std::uint64_t announced = source.size();
    if (ok && !stopAsked && startOffset + sentNow < announced) {
        failureReason = "The file \"" + source.path() + "\" became shorter while it was sent: it ended after " +
                        std::to_string(startOffset + sentNow) + " of " + std::to_string(announced) +
                        " bytes.";
        _v_doSetLog(2, 0, failureReason.c_str(), nullptr);
        ok = 0;
    }
    _SetLog(ok, sentNow);
    return ok;
}

void _TRLink::_SetLog(signed char ok, unsigned long long bytes)
{
    std::string message =
        ok ? "The data has  been sent(size: " + std::to_string(static_cast<std::int32_t>(bytes)) +
                 " bytes)"
           : std::string("The data has not been sent.");
    _v_doSetLog(1, 2, message.c_str(), nullptr);
}
