// What a job shows and proposes, as plain functions of its numbers and settings: the
// transfer texts, the status display, the proposed archive and comments-file names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jobtexts {

// Job statuses.
enum JobStatus {
    kNew = 0,
    kConnecting = 1,
    kAuthorising = 2,
    kCheckingPath = 3,
    kScanning = 4,
    kCollectingComments = 5,
    kCompressing = 6,
    kUploading = 7,
    kDeleting = 8,
    kCompleted = 9,
    kStopped = 10,
};

struct TransferTexts {
    std::string bytes;         // "12.00 KB of 40.00 KB" or "100 Bytes of 1000 Bytes"
    std::string speed;         // "3.00 KB per second"
    std::string timeRemaining; // "1 min 1 sec", "60 sec"; empty until something was sent
};

// `total` bytes expected, `sent` so far, `elapsedSeconds` since the upload began.
TransferTexts transferTexts(std::uint64_t total, double sent, double elapsedSeconds);

struct StatusDisplay {
    std::string itemStatus;  // "Uploading:" (empty: unchanged)
    std::string statusLabel; // "Items remaining to be uploaded:" (empty: unchanged)
};
StatusDisplay statusDisplay(int status);

// "sit" for "Compression Type" 0, "zip" for 1.
std::string archiveExtension(int compressionType);
// "csv", "xml", "html" for "Comment File Type" 0, 1, 2.
std::string commentExtension(int commentFileType);

// The name proposed for the job's archive: the first item's name when the job holds one
// item (or two with the comments file for all), else "Archive"; with the extension.
std::string proposedArchiveName(const std::vector<std::string>& itemNames, bool commentFileForAll,
                                int compressionType);
// The name proposed for the comments file of all items: the first item's name when the
// job holds fewer than two items, else "Comments"; with the extension.
std::string proposedCommentsName(const std::vector<std::string>& itemNames, int commentFileType);
// `name` with ".ext" added unless it already ends so.
std::string withExtension(const std::string& name, const std::string& extension);

// The bytes a file will cost the upload: with compression, the data fork for zip and both
// forks for StuffIt; without, both forks when resource forks are preserved.
std::uint64_t transferSizeOf(std::uint64_t fullSize, std::uint64_t dataForkSize,
                             bool compression, int compressionType, bool preserveResourceForks);

// "Message Destination Addresses" split at every ";", empty parts kept.
std::vector<std::string> destinationAddresses(const std::string& addresses);

} // namespace jobtexts
