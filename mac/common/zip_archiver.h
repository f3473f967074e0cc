// Zip archives of inventory nodes, written through the zip interface of zip_api.h.
//
// Each file node becomes one entry of its data fork (resource forks are not stored), each
// folder node an empty entry "name/" followed by its children, in order, as "name/child".
// Entries carry no date or attributes. Progress is posted per 102400-byte write, after a
// stop check before each, so a stop request is answered within that many bytes.
#pragma once

#include "archiver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ZipArchiver : public Archiver {
public:
    // An archiver that will write `archiveFilePath` (created by openArchive).
    static std::unique_ptr<ZipArchiver> initWithFilePath(const std::string& archiveFilePath);
    explicit ZipArchiver(std::string archiveFilePath);
    // Finishes an archive that is still open (after a failure or a stop) without a word.
    ~ZipArchiver() override;

    // Creates the archive file; JobError("Cannot Create Archive") when it cannot.
    void openArchive() override;
    // Writes the central directory and closes the file, once; JobError("Cannot Create
    // Archive") when that fails, for the archive is then unusable.
    void closeArchive() override;
    // The node at the top level of the archive; JobError("Cannot Create Archive") when an
    // entry cannot be written, and the stop check's errors.
    void addFileToArchive(const FileParamInfo& node) override;

    // The block the data fork is read in, and the most handed to the zip writer at once.
    static constexpr std::size_t kReadBlockSize = 10240000;
    static constexpr std::size_t kWritePieceSize = 102400;

private:
    void addChild(const FileParamInfo& node, const std::string& relativePath);
    void _addFileItem(const FileParamInfo& node, const std::string& relativePath);
    void _addDirItem(const FileParamInfo& node, const std::string& relativePath);
    // Opens the entry `name` with the archiver's level; false when the writer refuses it.
    bool openEntry(const std::string& name, std::uint64_t size);

    void* _zipFile = nullptr; // the open zipFile handle
    std::string _rootPath;    // the folder inside the archive that holds the top-level items
};
