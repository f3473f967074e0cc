/*
 * Reads a local file front to back for an upload, from a given start byte. open() must succeed
 * before read() can return data, and it records the length of the whole file, not of what is left
 * after the start. close() restores the unopened state, so it may be called twice and open() may
 * be repeated.
 */
#include "upload_source.h"

#include <sys/stat.h>

namespace {

bool seekTo(std::FILE* file, std::uint64_t position)
{
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool sizeOf(std::FILE* file, std::uint64_t* size)
{
#ifdef _WIN32
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0)
        return false;
#else
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return false;
#endif
    *size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

} // namespace

bool PlainFileSource::open(std::uint64_t start)
{
    close();
    file_ = std::fopen(path_.c_str(), "rb");
    if (!file_)
        return false;
    // Unbuffered: the engine's chunk buffer is the only copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // A position past the end reads as end of file.
    if (!sizeOf(file_, &size_) || !seekTo(file_, start)) {
        close();
        return false;
    }
    return true;
}

long long PlainFileSource::read(void* buffer, std::size_t count)
{
    if (!file_)
        return -1;
    std::size_t got = std::fread(buffer, 1, count, file_);
    // fread returns 0 at the end of the file too, so ferror decides between 0 and -1. Bytes read
    // before an error are still delivered.
    if (got == 0 && std::ferror(file_))
        return -1;
    return static_cast<long long>(got);
}

void PlainFileSource::close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
}
