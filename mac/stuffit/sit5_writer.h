// Writes a StuffIt 5 archive through one file descriptor, held from create() to finish().
//
// Layout: a 100-byte archive header, then one entry per file or folder. A file's entry is
// its header, its resource fork and its data fork; a folder's entry is its header, and
// its children follow it. The headers link siblings, parents and first children by
// offset; those links are written at finish(), so that entries can be added in any
// order while the archive stays a plain sequence of complete entries.
//
// An entry reaches the tree only when it is complete: an exception from the progress
// hooks (or an error) in the middle of a file leaves the archive as it was before that
// file, and finish() still writes a valid archive.
#pragma once

#include "lzh_encoder.h"
#include "stuffit_engine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stuffit {

// Told about each file and how far it has come; may throw to stop the archiving.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void itemStarted(const std::string& name, std::uint64_t totalBytes) = 0;
    // Bytes of the item (both forks) processed so far; may repeat a value.
    virtual void itemAdvanced(std::uint64_t bytesDone) = 0;
};

// Seconds since 1904 in local time, as Mac dates are kept.
std::uint32_t macDateFromUnix(std::int64_t unixSeconds);

class Sit5Writer {
public:
    struct Node;

    Sit5Writer();
    ~Sit5Writer(); // closes an unfinished file as it is
    Sit5Writer(const Sit5Writer&) = delete;
    Sit5Writer& operator=(const Sit5Writer&) = delete;

    // Creates (or empties) the archive file and keeps it open.
    SEStatus create(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // Writes the links and the archive header, cuts off anything past the last entry and
    // closes the file.
    SEStatus finish();

    Node* root();

    // A folder inside `parent`; a name already there is made unique when
    // `renameOnConflict`, else refused.
    SEStatus addFolder(Node* parent, const std::string& name, bool renameOnConflict,
                       std::uint32_t created, std::uint32_t modified, std::uint16_t finderFlags,
                       Node** folder);
    // One file with both forks and its Finder information (read through mac_file.h).
    // `level` 0 stores the forks; any other level compresses them with method 13 (LZH),
    // storing a fork that would not get smaller.
    SEStatus addFile(Node* parent, const std::string& path, const std::string& name,
                     bool renameOnConflict, int level, Progress& progress);

private:
    std::string uniqueName(const Node* parent, const std::string& name, bool isFolder) const;
    SEStatus writeAt(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
    SEStatus writeLinks(Node* node, std::uint32_t parentOffset, std::uint64_t* subtreeEnd);

    int fd_ = -1;
    std::uint64_t end_ = 0; // end of the last complete entry
    std::unique_ptr<Node> root_;
    // Kept from file to file.
    LzhWorkspace workspace_;
    std::vector<std::uint8_t> chunk_;
};

} // namespace stuffit
