// The C interface of the engine: handles, options per calling thread, status reports,
// and the walk over the items handed to AddItemsToArchive.
#include "stuffit_engine.h"

#include "mac_file.h"
#include "sit5_writer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Engine version 8.0.2; the library version is its major and minor number.
constexpr std::uint32_t kMajor = 8, kMinor = 0, kPatch = 2, kBuild = 1;
// With 8, 0 and 2 this gives 0x800 | 0x00 | 0x2 = 0x802. Minor and patch have four bits each, so a
// value above 15 would run into the field next to it.
constexpr std::uint32_t kLibraryVersion = kMajor << 8 | kMinor << 4 | kPatch;

// Each handle starts with a tag, so a foreign or released pointer is refused where it
// can be told apart.
enum class Tag : std::uint32_t {
    Dead = 0,
    Engine = 0x53456e67,
    Archive = 0x53454172,
    ArchiveObject = 0x53454f62,
    FSObject = 0x53454673,
    FSObjectList = 0x53454c73,
    String = 0x53455374,
    StatusCallback = 0x53455363,
    PeriodicCallback = 0x53455063,
};

// Refuses null and also a live handle of another kind, because each handle type carries its own
// kTag.
template <class T>
bool valid(const T* handle)
{
    return handle && handle->tag == T::kTag;
}

// Expects a handle that has already passed valid(); a null pointer would be dereferenced here.
template <class T>
void destroy(T* handle)
{
    handle->tag = Tag::Dead;
    delete handle;
}

// One thread's settings. AddItemsToArchive takes the level from effectiveLevel(), and Reporter
// takes the two callbacks with their user data.
struct Options {
    std::int32_t method = SE_METHOD_DEFAULT;
    std::int32_t level = SE_LEVEL_DEFAULT;
    std::int32_t extentLevel = -1;
    std::int32_t compressionFilter = 1;
    std::int32_t encodingLevel = 0;
    std::int32_t redundancyLevel = 0;
    std::int32_t blockMode = 0;
    std::int32_t destinationPrompt = 1;
    std::int32_t deleteAction = 0;
    std::int32_t resolveAliases = 0;
    std::int32_t conflictResolution = 0;
    std::int32_t preEncodingMethod = 0;
    std::int32_t noRecompression = 1;
    SEFormatCode preEncodingFormat = 0;
    SEFormatCode postEncodingFormat = 0;
    SEStatusProc statusProc = nullptr;
    void* statusUserData = nullptr;
    SEPeriodicProc periodicProc = nullptr;
    void* periodicUserData = nullptr;

    // The level the writer uses: 0 stores, others compress with more or less effort.
    int effectiveLevel() const { return method == SE_METHOD_NONE ? SE_LEVEL_NONE : level; }
};

// Shared by an archive handle and the object handles acquired from it, so the writer and its tree
// last until the last of these is released, in whatever order that happens.
struct ArchiveState {
    std::string path;
    stuffit::Sit5Writer writer;
    // Stays true after the archive is closed, which makes a second OpenArchive fail. Whether
    // writing is possible right now is a question for writer.isOpen().
    bool opened = false;
};

} // namespace

// Settings are kept per calling thread: what one thread sets is not seen by another, which starts
// from the defaults in Options.
struct SEEngine {
    static constexpr Tag kTag = Tag::Engine;
    Tag tag = kTag;
    // Guards lookup and insertion in the map. The options themselves are used after the lock is
    // released, which works because a thread reaches only its own entry.
    std::mutex mutex;
    std::map<std::thread::id, Options> byThread;

    // The calling thread's options; the node stays put while others are added.
    Options& mine()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The first call from a thread inserts an entry with default options.
        return byThread[std::this_thread::get_id()];
    }
};

struct SEArchive {
    static constexpr Tag kTag = Tag::Archive;
    Tag tag = kTag;
    std::shared_ptr<ArchiveState> state;
};

struct SEArchiveObject {
    static constexpr Tag kTag = Tag::ArchiveObject;
    Tag tag = kTag;
    std::shared_ptr<ArchiveState> state; // keeps the node's tree alive
    // Points into the tree owned by the writer, so releasing the handle does not delete the node.
    stuffit::Sit5Writer::Node* node = nullptr;
};

// Holds just a path. Nothing is opened or checked when the handle is made; a wrong path shows up
// in OpenArchive or AddItemsToArchive.
struct SEFSObject {
    static constexpr Tag kTag = Tag::FSObject;
    Tag tag = kTag;
    std::string path;
};

struct SEFSObjectList {
    static constexpr Tag kTag = Tag::FSObjectList;
    Tag tag = kTag;
    std::vector<std::string> paths;
};

struct SEString {
    static constexpr Tag kTag = Tag::String;
    Tag tag = kTag;
    std::string text;
};

// Carries the function from its creation to SetStatusCallback, which copies the pointer into the
// thread's options.
struct SEStatusCallback {
    static constexpr Tag kTag = Tag::StatusCallback;
    Tag tag = kTag;
    SEStatusProc proc = nullptr;
};

struct SEPeriodicCallback {
    static constexpr Tag kTag = Tag::PeriodicCallback;
    Tag tag = kTag;
    SEPeriodicProc proc = nullptr;
};

namespace {

// Gives the last component without trailing slashes: "/a/b/" becomes "b", and "b" stays "b". The
// loop stops at one character, so "/" is not emptied there, but the part after its slash is an
// empty string.
std::string baseName(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// One item to add, found before anything is written so that the operation's total is
// known up front.
struct PlanItem {
    std::string path;
    std::string name;
    bool isFolder = false;
    std::uint64_t bytes = 0; // both forks, the whole subtree for a folder
    std::uint32_t modified = 0;
    std::uint16_t finderFlags = 0;
    std::vector<PlanItem> children;
};

// Follows links; a folder that is its own ancestor (through a link) is not entered again.
SEStatus plan(const std::string& path, const std::string& name,
              std::set<std::pair<dev_t, ino_t>>& ancestors, PlanItem* item)
{
    struct stat st {};
    // ENOTDIR means that a component before the last is not a folder, so the item cannot exist and
    // counts as not found.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? SE_ERR_NOT_FOUND : SE_ERR_IO;
    item->path = path;
    item->name = name;
    item->modified = stuffit::macDateFromUnix(st.st_mtime);
    macfile::FinderInfo finder;
    if (!macfile::readFinderInfo(path, &finder))
        return SE_ERR_IO;
    item->finderFlags = finder.flags;
    if (S_ISREG(st.st_mode)) {
        // Both forks are counted because this figure feeds the total that progress is measured
        // against.
        item->bytes = static_cast<std::uint64_t>(st.st_size) + macfile::resourceForkSize(path);
        return SE_OK;
    }
    if (!S_ISDIR(st.st_mode))
        return SE_ERR_PARAM; // devices, sockets and pipes have no place in an archive
    item->isFolder = true;
    // Device and inode together identify a folder whatever path or link led to it.
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    // If folder a contains a link to a, the link resolves to the pair already in the set and is
    // planned as a folder without children.
    if (!ancestors.insert(key).second)
        return SE_OK; // a link back up the tree: an empty folder ends the loop
    // Closes the directory on each way out below, including the early returns for a failing child.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir)
        return SE_ERR_IO;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        // The name is copied because the entry may be overwritten by the next readdir.
        if (entry->d_name[0] != '.') // hidden entries, "." and ".." and sidecars alike
            names.emplace_back(entry->d_name);
    }
    // readdir promises no order; sorting by byte value makes the archive's order repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& childName : names) {
        PlanItem child;
        // A special file inside a folder is refused like one given alone: a folder that
        // went in without it would hide that it is missing.
        SEStatus status = plan(path + "/" + childName, childName, ancestors, &child);
        // The set still holds this folder here, which does no harm: the error passes up to
        // AddItemsToArchive, which drops the set with the whole plan.
        if (status != SE_OK)
            return status;
        item->bytes += child.bytes;
        item->children.push_back(std::move(child));
    }
    // Leaves only the folders on the current path in the set. Two sibling links to the same folder
    // are therefore both entered, as neither is an ancestor of the other.
    ancestors.erase(key);
    return SE_OK;
}

// Turns the writer's progress into status reports and periodic calls.
class Reporter final : public stuffit::Progress {
public:
    // Keeps a reference to the options, so they must outlive the reporter; AddItemsToArchive holds
    // a local copy for that.
    Reporter(const Options& options, std::uint64_t operationTotal)
        : options_(options), operationTotal_(operationTotal)
    {
    }

    // Comes before the first item. It borrows name_ for the archive's name, which the first
    // itemStarted replaces.
    void operationStarted(const std::string& archiveName)
    {
        name_ = archiveName;
        report(SE_STATUS_OPERATION_START, 0, operationTotal_);
        periodic();
    }
    void itemStarted(const std::string& name, std::uint64_t totalBytes) override
    {
        // The previous item is added to the operation's count only when the next one starts. With
        // items of 100 and 50 bytes, the second starts at 100, and 20 bytes into it the report
        // says 120 of 150.
        operationDone_ += itemDone_;
        name_ = name;
        itemTotal_ = totalBytes;
        itemDone_ = 0;
        report(SE_STATUS_ITEM_START, 0, itemTotal_);
        periodic();
    }
    // The writer reads in pieces of 64 KiB and tells each one, which sets the pace of the
    // reports.
    void itemAdvanced(std::uint64_t bytesDone) override
    {
        // A fork that is stored after all is read again; progress never goes back.
        if (bytesDone <= itemDone_)
            return;
        itemDone_ = bytesDone;
        report(SE_STATUS_ITEM_PROGRESS, itemDone_, itemTotal_);
        periodic();
    }
    // Fills up an item for which the writer told fewer bytes than its total, so that the next
    // itemStarted adds the full size. It sends no report itself.
    void itemFinished()
    {
        if (itemDone_ < itemTotal_)
            itemDone_ = itemTotal_;
    }

private:
    void report(std::uint16_t kind, std::uint64_t done, std::uint64_t total)
    {
        if (!options_.statusProc)
            return;
        // Zeroed first, so a field not set below reaches the callback as zero.
        SEStatusRecord record{};
        record.recordSize = sizeof record;
        record.bytesDone = done;
        record.totalBytes = total;
        // Points into name_, which changes when the next item starts; a callback that wants to
        // keep the name must copy it.
        record.itemName = name_.c_str();
        record.operationBytesDone = operationDone_ + (kind == SE_STATUS_OPERATION_START ? 0 : done);
        record.operationTotalBytes = operationTotal_;
        options_.statusProc(kind, &record, options_.statusUserData);
    }
    void periodic()
    {
        if (options_.periodicProc)
            options_.periodicProc(options_.periodicUserData);
    }

    const Options& options_;
    std::uint64_t operationTotal_;
    std::uint64_t operationDone_ = 0;
    std::string name_;
    std::uint64_t itemTotal_ = 0;
    std::uint64_t itemDone_ = 0;
};

// Writes one planned item and, for a folder, its subtree depth first. The first failure ends the
// walk, and nothing here takes back the items already added.
SEStatus addPlanned(stuffit::Sit5Writer& writer, stuffit::Sit5Writer::Node* into,
                    const PlanItem& item, int level, Reporter& reporter)
{
    if (!item.isFolder) {
        SEStatus status = writer.addFile(into, item.path, item.name, true, level, reporter);
        // Called before the status is returned, so the byte count is settled whether or not the
        // file went in.
        reporter.itemFinished();
        return status;
    }
    stuffit::Sit5Writer::Node* folder = nullptr;
    // The folder comes before its children because they need its node as their parent. The planned
    // modification date serves for both date arguments.
    if (SEStatus status = writer.addFolder(into, item.name, true, item.modified, item.modified,
                                           item.finderFlags, &folder);
        status != SE_OK)
        return status;
    for (const PlanItem& child : item.children)
        if (SEStatus status = addPlanned(writer, folder, child, level, reporter); status != SE_OK)
            return status;
    return SE_OK;
}

// The handle is checked first, so an invalid engine gives SE_ERR_PARAM even when the format is
// wrong as well.
SEStatus checkFormat(const SEEngine* engine, SEFormatCode format)
{
    if (!valid(engine))
        return SE_ERR_PARAM;
    return format == SE_FORMAT_SIT5 ? SE_OK : SE_ERR_UNSUPPORTED;
}

// Stores a value of the calling thread's options.
template <class Member, class Value>
SEStatus setOption(SEEngine* engine, Member member, Value value)
{
    if (!valid(engine))
        return SE_ERR_PARAM;
    // member is a pointer to a field of Options, so one template serves fields of different types.
    engine->mine().*member = value;
    return SE_OK;
}

// The format is checked but not stored: a single set of options suffices while SE_FORMAT_SIT5 is
// the one format accepted.
template <class Member, class Value>
SEStatus setFormatOption(SEEngine* engine, SEFormatCode format, Member member, Value value)
{
    if (SEStatus status = checkFormat(engine, format); status != SE_OK)
        return status;
    return setOption(engine, member, value);
}

} // namespace

extern "C" {

uint32_t GetStuffItEngineLibraryVersion(void)
{
    return kLibraryVersion;
}

// The caller owns the new engine and gives it back through CloseStuffItEngine.
SEStatus OpenStuffItEngine(SEEngineRef* engine)
{
    if (!engine)
        return SE_ERR_PARAM;
    *engine = new SEEngine;
    return SE_OK;
}

// Frees the options of all threads without taking the lock, so no other thread may still be using
// the engine. Archive handles hold no pointer to it.
SEStatus CloseStuffItEngine(SEEngineRef engine)
{
    if (!valid(engine))
        return SE_ERR_PARAM;
    destroy(engine);
    return SE_OK;
}

// Each output may be null when the caller does not want it; the full answer is 8, 0, 2 and build
// 1.
SEStatus GetVersionInfo(SEEngineRef engine, uint32_t* major, uint32_t* minor,
                        uint32_t* patchLevel, uint32_t* build)
{
    if (!valid(engine))
        return SE_ERR_PARAM;
    if (major)
        *major = kMajor;
    if (minor)
        *minor = kMinor;
    if (patchLevel)
        *patchLevel = kPatch;
    if (build)
        *build = kBuild;
    return SE_OK;
}

// An empty path is refused, and on failure the caller's variable is left as it was. The text is
// copied, so the caller may release it at once.
SEStatus NewFSObjectFromPath(const char* utf8Path, SEFSObjectRef* object)
{
    if (!utf8Path || !*utf8Path || !object)
        return SE_ERR_PARAM;
    auto* created = new SEFSObject;
    created->path = utf8Path;
    *object = created;
    return SE_OK;
}

SEStatus DisposeFSObject(SEFSObjectRef object)
{
    if (!valid(object))
        return SE_ERR_PARAM;
    destroy(object);
    return SE_OK;
}

SEStatus NewFSObjectList(SEEngineRef engine, SEFSObjectListRef* list)
{
    if (!valid(engine) || !list)
        return SE_ERR_PARAM;
    *list = new SEFSObjectList;
    return SE_OK;
}

SEStatus AddFSObjectToFSObjectList(SEEngineRef engine, SEFSObjectRef object,
                                   SEFSObjectListRef list)
{
    if (!valid(engine) || !valid(object) || !valid(list))
        return SE_ERR_PARAM;
    // The list takes a copy of the path, so the object may be disposed of right after this. A path
    // added twice is listed twice.
    list->paths.push_back(object->path);
    return SE_OK;
}

SEStatus DisposeFSObjectList(SEFSObjectListRef list)
{
    if (!valid(list))
        return SE_ERR_PARAM;
    destroy(list);
    return SE_OK;
}

// Takes plain UTF-8 text, which it copies. Unlike a path in NewFSObjectFromPath, the text may be
// empty.
SEStatus NewStringRefFromCFString(const char* utf8Text, SEStringRef* string)
{
    if (!utf8Text || !string)
        return SE_ERR_PARAM;
    auto* created = new SEString;
    created->text = utf8Text;
    *string = created;
    return SE_OK;
}

SEStatus DisposeStringRef(SEStringRef string)
{
    if (!valid(string))
        return SE_ERR_PARAM;
    destroy(string);
    return SE_OK;
}

// Only remembers the path; the writer is asked to create the archive in OpenArchive, which has to
// come before AddItemsToArchive.
SEStatus AcquireNewArchiveFromFSObject(SEEngineRef engine, SEFSObjectRef file,
                                       SEFormatCode format, SEArchiveRef* archive)
{
    if (!valid(engine) || !valid(file) || !archive)
        return SE_ERR_PARAM;
    if (format != SE_FORMAT_SIT5)
        return SE_ERR_UNSUPPORTED;
    auto* created = new SEArchive;
    created->state = std::make_shared<ArchiveState>();
    created->state->path = file->path;
    *archive = created;
    return SE_OK;
}

SEStatus OpenArchive(SEEngineRef engine, SEArchiveRef archive, int32_t permission)
{
    if (!valid(engine) || !valid(archive))
        return SE_ERR_PARAM;
    // Tests one bit, so other permission bits may be set along with it.
    if (!(permission & SE_PERMISSION_WRITE))
        return SE_ERR_PERMISSION; // this engine only writes archives
    ArchiveState& state = *archive->state;
    if (state.opened)
        return SE_ERR_PARAM;
    // opened is set only once this succeeds, so a failed attempt does not block another call.
    if (SEStatus status = state.writer.create(state.path); status != SE_OK)
        return status;
    state.opened = true;
    return SE_OK;
}

// Finishes the archive but keeps the handle, which still has to go through ReleaseArchive.
SEStatus CloseArchive(SEArchiveRef archive)
{
    if (!valid(archive))
        return SE_ERR_PARAM;
    return archive->state->writer.finish();
}

SEStatus ReleaseArchive(SEArchiveRef archive)
{
    if (!valid(archive))
        return SE_ERR_PARAM;
    SEStatus status = SE_OK;
    // An archive released without CloseArchive is finished here. The handle is gone afterwards
    // even if finishing fails; the status is then the caller's only sign of it.
    if (archive->state->writer.isOpen())
        status = archive->state->writer.finish();
    destroy(archive);
    return status;
}

SEStatus AcquireRootArchiveObject(SEArchiveRef archive, SEArchiveObjectRef* root)
{
    if (!valid(archive) || !root)
        return SE_ERR_PARAM;
    auto* created = new SEArchiveObject;
    // Sharing the state lets the root handle be used or released after the archive handle is gone.
    created->state = archive->state;
    created->node = archive->state->writer.root();
    *root = created;
    return SE_OK;
}

// Gives up the handle and its share of the state; the item it stands for stays in the archive.
SEStatus ReleaseArchiveObject(SEArchiveObjectRef object)
{
    if (!valid(object))
        return SE_ERR_PARAM;
    destroy(object);
    return SE_OK;
}

SEStatus AcquireNewFolderInArchive(SEEngineRef engine, SEArchiveObjectRef parent,
                                   SEStringRef name, int32_t renameOnConflict,
                                   SEArchiveObjectRef* folder)
{
    if (!valid(engine) || !valid(parent) || !valid(name) || !folder)
        return SE_ERR_PARAM;
    // This folder has no counterpart on disk, so both its dates are the current time and its
    // Finder flags are 0.
    const std::uint32_t now = stuffit::macDateFromUnix(std::time(nullptr));
    stuffit::Sit5Writer::Node* node = nullptr;
    if (SEStatus status = parent->state->writer.addFolder(parent->node, name->text,
                                                          renameOnConflict != 0, now, now, 0,
                                                          &node);
        status != SE_OK)
        return status;
    auto* created = new SEArchiveObject;
    created->state = parent->state;
    created->node = node;
    *folder = created;
    return SE_OK;
}

// Works in two passes: all listed paths are planned first, then written. A missing or unreadable
// item found while planning therefore fails the call before anything is added, while a failure in
// the second pass leaves the earlier items in the archive.
SEStatus AddItemsToArchive(SEEngineRef engine, SEArchiveObjectRef into, SEFSObjectListRef list,
                           SEFSObjectListRef* outObjectList, const char* password)
{
    // Cleared before the checks, so the caller finds a defined value even when the call fails.
    if (outObjectList)
        *outObjectList = nullptr;
    if (!valid(engine) || !valid(into) || !valid(list))
        return SE_ERR_PARAM;
    // An empty password counts as none.
    if (password && *password)
        return SE_ERR_UNSUPPORTED;
    ArchiveState& state = *into->state;
    if (!state.writer.isOpen())
        return SE_ERR_NOT_OPEN;
    // A copy, so a callback that changes this thread's options does not affect the operation under
    // way.
    const Options options = engine->mine();

    std::vector<PlanItem> items;
    std::uint64_t total = 0;
    for (const std::string& path : list->paths) {
        PlanItem item;
        // A fresh set for each path: the loop check concerns the folders above an item, not other
        // items in the list.
        std::set<std::pair<dev_t, ino_t>> ancestors;
        if (SEStatus status = plan(path, baseName(path), ancestors, &item); status != SE_OK)
            return status;
        total += item.bytes;
        items.push_back(std::move(item));
    }

    // Made after planning because it needs the complete total for its first report.
    Reporter reporter(options, total);
    reporter.operationStarted(baseName(state.path));
    for (const PlanItem& item : items)
        if (SEStatus status = addPlanned(state.writer, into->node, item, options.effectiveLevel(),
                                         reporter);
            status != SE_OK)
            return status;
    return SE_OK;
}

SEStatus SetFormatCompressionMethod(SEEngineRef engine, SEFormatCode format, int32_t method)
{
    // The method is judged before the format, and a bad handle still takes precedence: it gives
    // SE_ERR_PARAM, a valid one SE_ERR_UNSUPPORTED.
    if (method != SE_METHOD_DEFAULT && method != SE_METHOD_NONE && method != SE_METHOD_LZH)
        return valid(engine) ? SE_ERR_UNSUPPORTED : SE_ERR_PARAM;
    return setFormatOption(engine, format, &Options::method, method);
}

SEStatus SetFormatCompressionLevel(SEEngineRef engine, SEFormatCode format, int32_t level)
{
    return setFormatOption(engine, format, &Options::level, level);
}

SEStatus SetFormatExtentLevel(SEEngineRef engine, SEFormatCode format, int32_t level)
{
    return setFormatOption(engine, format, &Options::extentLevel, level);
}

SEStatus SetFormatUseCompressionFilter(SEEngineRef engine, SEFormatCode format, int32_t useFilter)
{
    return setFormatOption(engine, format, &Options::compressionFilter, useFilter);
}

SEStatus SetFormatEncodingLevel(SEEngineRef engine, SEFormatCode format, int32_t encoding)
{
    return setFormatOption(engine, format, &Options::encodingLevel, encoding);
}

SEStatus SetFormatRedundancyLevel(SEEngineRef engine, SEFormatCode format, int32_t redundancy)
{
    return setFormatOption(engine, format, &Options::redundancyLevel, redundancy);
}

SEStatus SetFormatBlockModeCompression(SEEngineRef engine, SEFormatCode format, int32_t blockMode)
{
    return setFormatOption(engine, format, &Options::blockMode, blockMode);
}

SEStatus SetDestinationPrompt(SEEngineRef engine, int32_t prompt)
{
    return setOption(engine, &Options::destinationPrompt, prompt);
}

SEStatus SetDeleteAction(SEEngineRef engine, int32_t action)
{
    // A caller asking for anything but 0 is told so instead of having the request silently
    // dropped.
    if (action != 0)
        return valid(engine) ? SE_ERR_UNSUPPORTED : SE_ERR_PARAM;
    return setOption(engine, &Options::deleteAction, action);
}

SEStatus SetResolveAliases(SEEngineRef engine, int32_t resolve)
{
    return setOption(engine, &Options::resolveAliases, resolve);
}

SEStatus SetConflictResolutionMethod(SEEngineRef engine, int32_t method)
{
    return setOption(engine, &Options::conflictResolution, method);
}

SEStatus SetPreEncodingFormat(SEEngineRef engine, SEFormatCode format)
{
    // Only 0 is accepted, with the same precedence of errors as in SetDeleteAction.
    if (format != 0)
        return valid(engine) ? SE_ERR_UNSUPPORTED : SE_ERR_PARAM;
    return setOption(engine, &Options::preEncodingFormat, format);
}

SEStatus SetPreEncodingMethod(SEEngineRef engine, int32_t method)
{
    return setOption(engine, &Options::preEncodingMethod, method);
}

SEStatus SetPostEncodingFormat(SEEngineRef engine, SEFormatCode format)
{
    if (format != 0)
        return valid(engine) ? SE_ERR_UNSUPPORTED : SE_ERR_PARAM;
    return setOption(engine, &Options::postEncodingFormat, format);
}

SEStatus SetNoRecompression(SEEngineRef engine, int32_t noRecompression)
{
    return setOption(engine, &Options::noRecompression, noRecompression);
}

// A null function is refused here; to switch reports off, pass a null handle to SetStatusCallback.
SEStatus NewEngineStatusCallback(SEStatusProc proc, SEStatusCallbackRef* callback)
{
    if (!proc || !callback)
        return SE_ERR_PARAM;
    auto* created = new SEStatusCallback;
    created->proc = proc;
    *callback = created;
    return SE_OK;
}

SEStatus NewEnginePeriodicCallback(SEPeriodicProc proc, SEPeriodicCallbackRef* callback)
{
    if (!proc || !callback)
        return SE_ERR_PARAM;
    auto* created = new SEPeriodicCallback;
    created->proc = proc;
    *callback = created;
    return SE_OK;
}

SEStatus DisposeEngineStatusCallback(SEStatusCallbackRef callback)
{
    if (!valid(callback))
        return SE_ERR_PARAM;
    destroy(callback);
    return SE_OK;
}

SEStatus DisposeEnginePeriodicCallback(SEPeriodicCallbackRef callback)
{
    if (!valid(callback))
        return SE_ERR_PARAM;
    destroy(callback);
    return SE_OK;
}

SEStatus SetStatusCallback(SEEngineRef engine, SEStatusCallbackRef callback)
{
    // Null is allowed and clears the callback, after which Reporter skips its status reports. The
    // engine handle is checked in setOption.
    if (callback && !valid(callback))
        return SE_ERR_PARAM;
    // The function is copied, so disposing of the handle cannot leave a dangling one.
    return setOption(engine, &Options::statusProc, callback ? callback->proc : nullptr);
}

// Just the pointer is stored, so what it points to must stay alive while items are being added. It
// may be set before or after the callback.
SEStatus SetStatusCallbackUserData(SEEngineRef engine, void* userData)
{
    return setOption(engine, &Options::statusUserData, userData);
}

SEStatus SetPeriodicCallback(SEEngineRef engine, SEPeriodicCallbackRef callback)
{
    if (callback && !valid(callback))
        return SE_ERR_PARAM;
    // The function is copied here as well, so the handle may be disposed of afterwards; null ends
    // the periodic calls for later operations.
    return setOption(engine, &Options::periodicProc, callback ? callback->proc : nullptr);
}

SEStatus SetPeriodicCallbackUserData(SEEngineRef engine, void* userData)
{
    return setOption(engine, &Options::periodicUserData, userData);
}

} // extern "C"
