// An archive file that Mac files are added to. Each format derives from it; the base
// only knows where the archive lives.
#pragma once

#include <string>
#include <utility>

class Archiver {
public:
    virtual ~Archiver() = default;
    Archiver(const Archiver&) = delete;
    Archiver& operator=(const Archiver&) = delete;

    const std::string& archivePath() const { return archivePath_; }

    // Adds one file; false when it cannot be read or the archive cannot be written.
    virtual bool addFile(const std::string& path) = 0;
    // Writes what was added to the archive file.
    virtual bool closeArchive() = 0;

protected:
    explicit Archiver(std::string archivePath) : archivePath_(std::move(archivePath)) {}

    std::string archivePath_;
};
