/*
 * Picks an upload's form by testing its resource fork, and begins the MacBinary stream at its
 * header on each successful open.
 */
#include "macbinary_source.h"

#include "mac_file.h"

bool MacBinarySource::open(std::uint64_t)
{
    return file_.Open(path_);
}

bool sendsAsMacBinary(const std::string& path, bool sendResources)
{
    return sendResources && macfile::resourceForkSize(path) > 0;
}

std::unique_ptr<UploadSource> makeUploadSource(const std::string& path, bool sendResources)
{
    if (sendsAsMacBinary(path, sendResources))
        return std::make_unique<MacBinarySource>(path);
    return std::make_unique<PlainFileSource>(path);
}
