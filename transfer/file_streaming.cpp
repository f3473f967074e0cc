// Streams a local file into the data connection held in currentSocket: the data fork,
// or, when resource forks are wanted and the file has one, both forks as MacBinary III.
#include "tr_link.h"

#include "transfer_exception.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#ifndef _WIN32
#include "mac_file.h"
#include "macbinary.h"
#endif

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
#ifndef _WIN32
    if (sendResourceFork && macfile::resourceForkSize(path) > 0) {
        ok = _SendMacBinaryFile(path);
        logEnabled = wasLogging;
        return ok;
    }
#endif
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

#ifndef _WIN32
int _TRLink::_SendMacBinaryFile(const std::string& path)
{
    // TransferException codes here: 1, the file cannot be opened; 2, a fork cannot be read
    // to the length its header announced, so the stream cannot be finished.
    unsigned long long sentNow = 0;
    int ok = 1;
    try {
        MacBinaryIIIFile file;
        if (!file.Open(path))
            throw TransferException(1);
        std::vector<unsigned char> buffer(kMacBinaryChunkSize);
        // The encoding is never resumed part-way: a resumed upload sends it whole.
        std::uint64_t remaining = file.GetFileSize();
        while (remaining > 0) {
            if (stopUploadCallback && stopUploadCallback(context1, context2, owner))
                break;
            // kMacBinaryChunkSize and the stream length are multiples of 128, as Read wants.
            std::size_t wanted =
                remaining < kMacBinaryChunkSize ? std::size_t(remaining) : kMacBinaryChunkSize;
            long long count = file.Read(buffer.data(), wanted);
            if (count < 0)
                throw TransferException(2);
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
            remaining -= static_cast<std::uint64_t>(count);
        }
    } catch (const TransferException& e) {
        if (e.GetErrorCode() == 1) {
            _v_doSetLog(2, 1, ("Cannot open the file \"" + path + "\"").c_str(), nullptr);
            return 0;
        }
        _v_doSetLog(2, 1, ("Cannot read the file \"" + path + "\"").c_str(), nullptr);
        ok = 0;
    }
    _SetLog(ok, sentNow);
    return ok;
}
#endif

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
