/*
 * Turns a job's numbers and setting codes into the texts shown to the user, and into file names,
 * sizes and address lists. Each function calculates from its arguments alone and stores nothing
 * between calls, so their order does not matter. Both name proposals take their ending from the
 * extension functions, so a new type code has to be added there.
 */
#include "job_texts.h"

#include <cmath>
#include <cstdio>

namespace jobtexts {

namespace {

std::string format(const char* pattern, double a, double b)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

} // namespace

TransferTexts transferTexts(std::uint64_t total, double sent, double elapsedSeconds)
{
    TransferTexts texts;
    // Before the first second or the first byte there is no speed to speak of.
    double speed = elapsedSeconds > 0 ? sent / elapsedSeconds : 0;
    char text[128];
    // The total alone picks the unit, so sent, total and speed keep one unit through the whole
    // transfer. Exactly 1024 bytes still shows as Bytes.
    if (total > 1024) {
        texts.bytes = format("%4.2f KB of %4.2f KB", sent / 1024, static_cast<double>(total) / 1024);
        std::snprintf(text, sizeof text, "%4.2f KB per second", speed / 1024);
    } else {
        std::snprintf(text, sizeof text, "%llu Bytes of %llu Bytes",
                      static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total));
        texts.bytes = text;
        std::snprintf(text, sizeof text, "%4.2f Bytes per second", speed);
    }
    texts.speed = text;

    if (sent > 0 && elapsedSeconds > 0) {
        // Assumes the average speed so far goes on: 1000 of 4000 bytes in 10 seconds gives 4 * 10
        // - 10, so "30 sec".
        double remaining = (static_cast<double>(total) / sent) * elapsedSeconds - elapsedSeconds;
        // More may be sent than expected, which makes the rest negative. Converting a negative or
        // too large double to unsigned is undefined, hence both limits.
        if (remaining < 0)
            remaining = 0;
        if (remaining > 4294967295.0)
            remaining = 4294967295.0;
        auto seconds = static_cast<unsigned>(remaining);
        if (seconds > 60)
            std::snprintf(text, sizeof text, "%u min %u sec", seconds / 60, seconds % 60);
        else
            std::snprintf(text, sizeof text, "%u sec", seconds);
        texts.timeRemaining = text;
    }
    return texts;
}

StatusDisplay statusDisplay(int status)
{
    switch (status) {
    case kScanning: return {"", "Scanning files and folders:"};
    case kCompressing: return {"Compressing:", "Items remaining to be compressed:"};
    case kUploading: return {"Uploading:", "Items remaining to be uploaded:"};
    case kDeleting: return {"Deleting:", "Items remaining to be deleted:"};
    default: return {};
    }
}

std::string archiveExtension(int compressionType)
{
    return compressionType == 1 ? "zip" : "sit";
}

std::string commentExtension(int commentFileType)
{
    switch (commentFileType) {
    case 1: return "xml";
    case 2: return "html";
    default: return "csv";
    }
}

std::string withExtension(const std::string& name, const std::string& extension)
{
    std::string suffix = "." + extension;
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // suffix. Case counts: "a.ZIP" with "zip" becomes "a.ZIP.zip".
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name;
    return name + suffix;
}

std::string proposedArchiveName(const std::vector<std::string>& itemNames, bool commentFileForAll,
                                int compressionType)
{
    // An empty list is not single, so front() is not reached without an item.
    bool single = itemNames.size() == 1 || (itemNames.size() == 2 && commentFileForAll);
    std::string name = single ? itemNames.front() : "Archive";
    return name + "." + archiveExtension(compressionType);
}

std::string proposedCommentsName(const std::vector<std::string>& itemNames, int commentFileType)
{
    std::string name = itemNames.size() < 2 && !itemNames.empty() ? itemNames.front() : "Comments";
    return name + "." + commentExtension(commentFileType);
}

std::uint64_t transferSizeOf(std::uint64_t fullSize, std::uint64_t dataForkSize,
                             bool compression, int compressionType, bool preserveResourceForks)
{
    if (compression)
        return compressionType == 1 ? dataForkSize : fullSize;
    return preserveResourceForks ? fullSize : dataForkSize;
}

std::vector<std::string> destinationAddresses(const std::string& addresses)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto semicolon = addresses.find(';', start);
        // For the last part semicolon is npos, and substr cuts the huge length to what is left.
        // "a;b;" gives "a", "b" and ""; an empty text gives one empty part.
        parts.push_back(addresses.substr(start, semicolon - start));
        if (semicolon == std::string::npos)
            return parts;
        start = semicolon + 1;
    }
}

} // namespace jobtexts
