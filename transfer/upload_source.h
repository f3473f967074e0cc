// What an upload sends. The engine reads a source front to back, one chunk at a time,
// and hands each chunk to the data connection; how the bytes are made (a data fork, an
// encoding of several forks) is the source's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

class UploadSource {
public:
    virtual ~UploadSource() = default;

    // Prepares the stream from byte `start` (0 for a source that is not resumable). False
    // when it cannot be read at all. Called before anything goes to the server, so that a
    // file that cannot be read does not cost the copy already there.
    virtual bool open(std::uint64_t start) = 0;
    // The next bytes, at most `count` (the engine asks for chunkSize()): 0 at the end,
    // -1 when the stream cannot go on.
    virtual long long read(void* buffer, std::size_t count) = 0;
    // Length of the whole stream from its first byte; known once open.
    virtual std::uint64_t size() const = 0;
    // True when the stream can start part-way, so that a partial copy on the server is
    // completed with APPE; otherwise it is always sent whole from its first byte with STOR.
    virtual bool resumable() const = 0;
    // Non-empty for a stream the server is asked to decode ("MACB E"); a server that
    // refuses keeps it encoded under the remote name plus this suffix.
    virtual std::string nameSuffix() const = 0;
    // Bytes read and sent at a time.
    virtual std::size_t chunkSize() const = 0;
    // The local file, as the log names it.
    virtual const std::string& path() const = 0;
};

// The data fork of a local file, resumable at any byte.
class PlainFileSource : public UploadSource {
public:
    static constexpr std::size_t kChunkSize = 102400;

    explicit PlainFileSource(std::string path) : path_(std::move(path)) {}
    ~PlainFileSource() override { close(); }
    PlainFileSource(const PlainFileSource&) = delete;
    PlainFileSource& operator=(const PlainFileSource&) = delete;

    // A start past the end is no failure: the stream is then empty.
    bool open(std::uint64_t start) override;
    long long read(void* buffer, std::size_t count) override;
    std::uint64_t size() const override { return size_; }
    bool resumable() const override { return true; }
    std::string nameSuffix() const override { return {}; }
    std::size_t chunkSize() const override { return kChunkSize; }
    const std::string& path() const override { return path_; }

private:
    void close();

    std::string path_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};
