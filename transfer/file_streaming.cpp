// Streams an upload source into the data connection held in currentSocket.
#include "tr_link.h"

#include "upload_source.h"

#include <cstdint>
#include <vector>

int _TRLink::_SendFileData(UploadSource& source, unsigned long startOffset)
{
    offset = static_cast<std::uint32_t>(startOffset);
    bool wasLogging = logEnabled;
    logEnabled = false;

    std::vector<unsigned char> buffer(source.chunkSize());
    unsigned long long sentNow = 0;
    int ok = 1;
    for (;;) {
        if (stopUploadCallback && stopUploadCallback(context1, context2, owner))
            break;
        long long count = source.read(buffer.data(), buffer.size());
        if (count < 0) {
            _v_doSetLog(2, 1, ("Cannot read the file \"" + source.path() + "\"").c_str(), nullptr);
            ok = 0;
            break;
        }
        if (count == 0)
            break;
        offset += static_cast<std::uint32_t>(count);
        if (!sendChunk(buffer.data(), static_cast<std::size_t>(count))) {
            ok = 0;
            break;
        }
        sentNow += static_cast<unsigned long long>(count);
        unsigned long chunk = static_cast<unsigned long>(count);
        if (sendFileCallback)
            sendFileCallback(&chunk);
    }
    _SetLog(ok, sentNow);
    logEnabled = wasLogging;
    return ok;
}

int _TRLink::sendChunk(const unsigned char* data, std::size_t length)
{
    for (std::size_t done = 0; done < length; done += kSendBlockSize) {
        std::size_t block = length - done < kSendBlockSize ? length - done : kSendBlockSize;
        if (!_Send(data + done, static_cast<unsigned long>(block)))
            return 0;
    }
    return 1;
}

void _TRLink::_SetLog(signed char ok, unsigned long long bytes)
{
    std::string message =
        ok ? "The data has  been sent(size: " + std::to_string(static_cast<std::int32_t>(bytes)) +
                 " bytes)"
           : std::string("The data has not been sent.");
    _v_doSetLog(1, 2, message.c_str(), nullptr);
}
