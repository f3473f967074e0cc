// StuffitArchiver: packs the item named by its "FlPh" resource into the StuffIt archive
// "ArNm" in the folder "ArFd". The archive is written as "<ArNm>.part" and renamed only
// when complete, so whoever waits for it never sees half an archive under its real name.
// Exit status 0 only when the archive is complete.
#include "classic_resources.h"
#include "own_resources.h"
#include "sit5_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class NoProgress : public stuffit::Progress {
public:
    void itemStarted(const std::string&, std::uint64_t) override {}
    void itemAdvanced(std::uint64_t) override {}
};

// Names beginning with "." are hidden items and the sidecars that hold the forks.
SEStatus addItem(stuffit::Sit5Writer& writer, stuffit::Sit5Writer::Node* parent,
                 const fs::path& path, stuffit::Progress& progress)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return SE_ERR_NOT_FOUND;
    const std::string name = path.filename().string();
    if (S_ISREG(st.st_mode))
        return writer.addFile(parent, path.string(), name, false, SE_LEVEL_DEFAULT, progress);
    if (!S_ISDIR(st.st_mode))
        return SE_ERR_PARAM;
    macfile::FinderInfo finder;
    macfile::readFinderInfo(path.string(), &finder);
    const std::uint32_t modified = stuffit::macDateFromUnix(st.st_mtime);
    stuffit::Sit5Writer::Node* folder = nullptr;
    if (SEStatus status = writer.addFolder(parent, name, false, modified, modified, finder.flags,
                                           &folder);
        status != SE_OK)
        return status;
    std::vector<fs::path> children;
    std::error_code failed;
    for (fs::directory_iterator it(path, failed), end; !failed && it != end; it.increment(failed))
        if (it->path().filename().string()[0] != '.')
            children.push_back(it->path());
    if (failed)
        return SE_ERR_IO;
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children)
        if (SEStatus status = addItem(writer, folder, child, progress); status != SE_OK)
            return status;
    return SE_OK;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "StuffitArchiver: %s\n", message.c_str());
    return 1;
}

} // namespace

int main()
{
    macfile::ResourceFile resources;
    std::string error;
    if (!classic::loadOwnResources(&resources, &error))
        return fail(error);
    auto text = [&](std::uint32_t type, std::int16_t id) -> const std::string* {
        return resources.data(type, id);
    };
    const std::string* archiveName = text(classic::kArchiveNameType, classic::kArchiveNameId);
    const std::string* archiveFolder = text(classic::kArchiveFolderType, classic::kArchiveFolderId);
    const std::string* itemFolder = text(classic::kItemFolderType, classic::kItemFolderId);
    const std::string* itemPath = text(classic::kItemPathType, classic::kItemPathId);
    if (!archiveName || !archiveFolder || !itemPath || archiveName->empty() || itemPath->empty())
        return fail("the archive name, its folder or the item is missing from the resources");
    // The item's path is whole as a rule; a bare name is taken from the item's folder.
    fs::path item(*itemPath);
    if (item.is_relative() && itemFolder)
        item = fs::path(*itemFolder) / item;
    if (archiveName->find('/') != std::string::npos || *archiveName == "." || *archiveName == "..")
        return fail("the archive name is not a file name: " + *archiveName);

    const fs::path archive = fs::path(*archiveFolder) / *archiveName;
    const fs::path part = fs::path(archive.string() + ".part");
    NoProgress progress;
    SEStatus status = SE_OK;
    {
        stuffit::Sit5Writer writer;
        status = writer.create(part.string());
        if (status == SE_OK)
            status = addItem(writer, writer.root(), item, progress);
        if (status == SE_OK)
            status = writer.finish();
    }
    std::error_code failed;
    if (status != SE_OK) {
        fs::remove(part, failed);
        return fail("cannot write " + archive.string() + " (engine status " +
                    std::to_string(status) + ")");
    }
    fs::rename(part, archive, failed);
    if (failed) {
        fs::remove(part, failed);
        return fail("cannot rename the archive to " + archive.string());
    }
    return 0;
}
