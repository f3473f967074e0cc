// Streams a local file into the data connection held in currentSocket.
#include "tr_link.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool seekTo(std::FILE* file, std::uint64_t position)
{
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

} // namespace

int _TRLink::_SendFileData(const char* localName, const char* localDir, unsigned long startOffset)
{
    offset = static_cast<std::uint32_t>(startOffset);
    bool wasLogging = logEnabled;
    logEnabled = false;

    std::string dir = localDir ? localDir : "";
    std::string path = dir == "/" ? dir + localName : dir + "/" + localName;

    int ok = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file) {
        // Unbuffered: the chunk buffer below is the only copy.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
        ok = _SendFile(file.get());
    } else {
        _v_doSetLog(2, 1, ("Cannot open the file \"" + path + "\"").c_str(), nullptr);
    }
    logEnabled = wasLogging;
    return ok;
}

int _TRLink::_SendFile(std::FILE* file)
{
    std::vector<unsigned char> buffer(kFileChunkSize);
    unsigned long long sentNow = 0;
    int ok = 1;
    // A position past the end reads as end of file, as with a fork read.
    seekTo(file, offset);
    for (;;) {
        if (stopUploadCallback && stopUploadCallback(context1, context2, owner))
            break;
        std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
        if (count == 0) {
            if (std::ferror(file))
                ok = 0;
            break;
        }
        offset += static_cast<std::uint32_t>(count);
        if (!sendChunk(buffer.data(), count)) {
            ok = 0;
            break;
        }
        sentNow += count;
        unsigned long chunk = static_cast<unsigned long>(count);
        if (sendFileCallback)
            sendFileCallback(&chunk);
    }
    _SetLog(ok, sentNow);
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
