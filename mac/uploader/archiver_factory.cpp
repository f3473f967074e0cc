/*
 * Makes the archiver for a compression type, zip for 1 and StuffIt for any other, and throws
 * JobError when none results.
 */
#include "ftp_file_transfer.h"

#include "stuffit_archiver.h"
#include "zip_archiver.h"

std::unique_ptr<Archiver> makeArchiver(int compressionType, const std::string& path)
{
    std::unique_ptr<Archiver> archiver;
    if (compressionType == 1)
        archiver = ZipArchiver::initWithFilePath(path);
    else
        archiver = StuffitArchiver::initWithFilePath(path);
    if (!archiver)
        throw JobError("Cannot Create Archive", "");
    return archiver;
}
