// Uploads of files with a resource fork: the file goes up as one MacBinary III stream,
// which a server that takes "MACB E" decodes again into both forks.
#pragma once

#include "macbinary.h"
#include "upload_source.h"

#include <memory>
#include <string>

class MacBinarySource : public UploadSource {
public:
    // A multiple of 128, as MacBinaryIIIFile::Read wants.
    static constexpr std::size_t kChunkSize = 128000;
    // What a server that does not decode the stream stores it under: the name plus this.
    static constexpr const char* kNameSuffix = ".bin";

    explicit MacBinarySource(std::string path) : path_(std::move(path)) {}

    // The encoding has no way in part-way: `start` is ignored and the stream is always
    // sent whole (the engine passes 0 for a source that is not resumable).
    bool open(std::uint64_t start) override;
    long long read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
    std::uint64_t size() const override { return file_.GetFileSize(); }
    bool resumable() const override { return false; }
    std::string nameSuffix() const override { return kNameSuffix; }
    std::size_t chunkSize() const override { return kChunkSize; }
    const std::string& path() const override { return path_; }

private:
    std::string path_;
    MacBinaryIIIFile file_;
};

// A file goes up as MacBinary when its resource fork is to be sent and is not empty;
// otherwise its data fork alone goes up.
bool sendsAsMacBinary(const std::string& path, bool sendResources);
// The source for that: a MacBinarySource or a PlainFileSource of `path`.
std::unique_ptr<UploadSource> makeUploadSource(const std::string& path, bool sendResources);
