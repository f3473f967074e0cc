/*
 * Writes an archive by driving the engine through the shared wrapper. The constructor makes and
 * installs the callbacks, openArchive acquires the archive and its root object, addFileToArchive
 * walks a node tree depth first below that root, and closeArchive gives both back.
 * CompressStatusProc finds its archiver through the user data and turns status records into
 * progress posts. Refusals arrive from the wrapper as false and leave here as JobError. The order
 * is open, add, close.
 */
#include "stuffit_archiver.h"

#include "job_error.h"
#include "stuffit_framework_wrapper.h"

#include <mutex>

namespace {

// Guards frameworkPathSetting, which is one setting for the whole process and may be read and
// changed from different threads.
std::mutex frameworkPathMutex;
std::string frameworkPathSetting = "/Library/Frameworks/StuffIt.framework";

[[noreturn]] void cannotCreateArchive()
{
    throw JobError("Cannot Create Archive", "");
}

[[noreturn]] void cannotAddItem(const FileParamInfo& node)
{
    throw JobError("Cannot Add Item To Archive", node.relativePath());
}

// Engine objects released on every way out, exceptions from the callbacks included.
template <class Ref, bool (StuffitFrameworkWrapper::*Release)(Ref)>
class EngineObject {
public:
    explicit EngineObject(StuffitFrameworkWrapper& wrapper) : wrapper_(wrapper) {}
    // A ref still null was never handed out, so there is nothing to give back. The result of the
    // release is dropped.
    ~EngineObject()
    {
        if (ref)
            (wrapper_.*Release)(ref);
    }
    // A copy would release the same engine object twice.
    EngineObject(const EngineObject&) = delete;
    EngineObject& operator=(const EngineObject&) = delete;

    // Public so that its address can go to the engine's creating calls as the out parameter.
    Ref ref = nullptr;

private:
    StuffitFrameworkWrapper& wrapper_;
};

using FSObject = EngineObject<SEFSObjectRef, &StuffitFrameworkWrapper::disposeFSObject>;
using FSObjectList = EngineObject<SEFSObjectListRef, &StuffitFrameworkWrapper::disposeFSObjectList>;
using StringRef = EngineObject<SEStringRef, &StuffitFrameworkWrapper::disposeStringRef>;
using ArchiveObject =
    EngineObject<SEArchiveObjectRef, &StuffitFrameworkWrapper::releaseArchiveObject>;

} // namespace

void StuffitArchiver::setFrameworkPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(frameworkPathMutex);
    // Matters only to the next load: a wrapper already shared stays in use whatever the path.
    frameworkPathSetting = path;
}

std::string StuffitArchiver::frameworkPath()
{
    std::lock_guard<std::mutex> lock(frameworkPathMutex);
    // The copy for the caller is made while the lock is still held.
    return frameworkPathSetting;
}

std::unique_ptr<StuffitArchiver> StuffitArchiver::initWithFilePath(const std::string& archiveFilePath)
{
    auto wrapper = StuffitFrameworkWrapper::stuffitFrameworkWrapper(frameworkPath());
    if (!wrapper)
        return nullptr;
    return std::unique_ptr<StuffitArchiver>(new StuffitArchiver(archiveFilePath, std::move(wrapper)));
}

StuffitArchiver::StuffitArchiver(std::string archiveFilePath,
                                 std::shared_ptr<StuffitFrameworkWrapper> wrapper)
    : Archiver(std::move(archiveFilePath)), _wrapper(std::move(wrapper))
{
    // openArchive passes this to the engine as the compression level unless it has been changed by
    // then.
    _compressionLevel = -1;
    _statusCallback = _wrapper->newEngineStatusCallback(&StuffitArchiver::CompressStatusProc);
    _periodicCallback = _wrapper->newEnginePeriodicCallback(&StuffitArchiver::EnginePeriodicProc);
    // The destructor does not run when a constructor throws, so whichever callback was made is
    // disposed of here first.
    if (!_statusCallback || !_periodicCallback) {
        if (_statusCallback)
            _wrapper->disposeEngineStatusCallback(_statusCallback);
        if (_periodicCallback)
            _wrapper->disposeEnginePeriodicCallback(_periodicCallback);
        cannotCreateArchive();
    }
    _wrapper->setStatusCallback(_statusCallback);
    _wrapper->setPeriodicCallback(_periodicCallback);
    // The user data is the only way back from the static CompressStatusProc to this object.
    _wrapper->setStatusCallbackUserData(this);
    _wrapper->setPeriodicCallbackUserData(this);
}

StuffitArchiver::~StuffitArchiver()
{
    // closeArchive nulls both refs, so after a normal finish nothing is released twice here.
    if (_archiveRef) {
        _wrapper->closeArchive(_archiveRef);
        _wrapper->releaseArchive(_archiveRef);
    }
    if (_rootObject)
        _wrapper->releaseArchiveObject(_rootObject);
    // The engine must not call back into an archiver that is gone.
    _wrapper->setStatusCallbackUserData(nullptr);
    _wrapper->setPeriodicCallbackUserData(nullptr);
    _wrapper->setStatusCallback(nullptr);
    _wrapper->setPeriodicCallback(nullptr);
    // Disposed of only after the engine has been told to stop using them.
    _wrapper->disposeEngineStatusCallback(_statusCallback);
    _wrapper->disposeEnginePeriodicCallback(_periodicCallback);
}

void StuffitArchiver::openArchive()
{
    StuffitFrameworkWrapper& engine = *_wrapper;
    // Needed only to acquire the archive; it goes when this method returns, while _archiveRef
    // stays.
    FSObject file(engine);
    if (!engine.newFSObjectFromPath(_archiveFilePath, &file.ref))
        cannotCreateArchive();
    if (!engine.acquireNewArchiveFromFSObject(file.ref, SE_FORMAT_SIT5, &_archiveRef)) {
        // Cleared in case the failed call wrote to it, for the destructor closes and releases any
        // ref that is not null.
        _archiveRef = nullptr;
        cannotCreateArchive();
    }
    if (!engine.openArchive(_archiveRef, 255)) {
        // Acquired but not open: it is released without a close, and nulled so that the destructor
        // leaves it alone.
        engine.releaseArchive(_archiveRef);
        _archiveRef = nullptr;
        cannotCreateArchive();
    }
    if (!engine.acquireRootArchiveObject(_archiveRef, &_rootObject))
        _rootObject = nullptr; // every item added will then be refused

    // These settings go to the engine, not to this archive, so they are made again at each open.
    // Their results are ignored: an option the engine lacks or refuses does not stop the job.
    engine.setFormatCompressionMethod(SE_FORMAT_SIT5, -1);
    engine.setFormatCompressionLevel(SE_FORMAT_SIT5, _compressionLevel);
    engine.setFormatExtentLevel(SE_FORMAT_SIT5, -1);
    engine.setFormatUseCompressionFilter(SE_FORMAT_SIT5, 1);
    engine.setFormatEncodingLevel(SE_FORMAT_SIT5, 0);
    engine.setFormatRedundancyLevel(SE_FORMAT_SIT5, 0);
    engine.setFormatBlockModeCompression(SE_FORMAT_SIT5, 0);
    engine.setDestinationPrompt(1);
    engine.setDeleteAction(0);
    engine.setResolveAliases(0);
    engine.setConflictResolutionMethod(0);
    engine.setPreEncodingFormat(0);
    engine.setPreEncodingMethod(0);
    engine.setPostEncodingFormat(0);
    engine.setNoRecompression(1);
}

void StuffitArchiver::closeArchive()
{
    // A failed close is remembered and thrown last, so that both refs are released and nulled
    // first. A second call then finds nothing to do.
    bool finished = true;
    if (_archiveRef) {
        finished = _wrapper->closeArchive(_archiveRef);
        _wrapper->releaseArchive(_archiveRef);
        _archiveRef = nullptr;
    }
    if (_rootObject) {
        _wrapper->releaseArchiveObject(_rootObject);
        _rootObject = nullptr;
    }
    if (!finished)
        cannotCreateArchive();
}

void StuffitArchiver::addFileToArchive(const FileParamInfo& node)
{
    addChild(node, _rootObject);
}

void StuffitArchiver::addChild(const FileParamInfo& node, SEArchiveObjectRef archiveObject)
{
    // An item the engine refuses (an unreadable file, a damaged sidecar) is asked about on
    // its own; its siblings still go in.
    addItem(node, [&] {
        // addDirItem comes back to addChild for each child, so every level of the tree has its own
        // addItem around it.
        if (node.isDirectory())
            addDirItem(node, archiveObject);
        else
            addFileItem(node, archiveObject);
    });
}

void StuffitArchiver::addFileItem(const FileParamInfo& node, SEArchiveObjectRef archiveObject)
{
    // The stop check comes before any engine object is made for this file.
    abortProc();
    StuffitFrameworkWrapper& engine = *_wrapper;
    FSObject file(engine);
    FSObjectList list(engine);
    // Stops at the first refusal: the path becomes a file object, that goes into a list of one,
    // and the list goes into the archive.
    if (!engine.newFSObjectFromPath(node.filePath(), &file.ref) || !engine.newFSObjectList(&list.ref) ||
        !engine.addFSObjectToFSObjectList(file.ref, list.ref) ||
        !engine.addItemsToArchive(archiveObject, list.ref, nullptr, nullptr))
        cannotAddItem(node);
}

void StuffitArchiver::addDirItem(const FileParamInfo& node, SEArchiveObjectRef archiveObject)
{
    StuffitFrameworkWrapper& engine = *_wrapper;
    // Both objects live until the loop below ends, so the folder's object is still held while its
    // children are added. With folders a/b/c, three such pairs are held while c is filled.
    StringRef name(engine);
    ArchiveObject folder(engine);
    if (!engine.newStringRefFromCFString(node.fileName(), &name.ref) ||
        !engine.acquireNewFolderInArchive(archiveObject, name.ref, true, &folder.ref))
        cannotAddItem(node);
    // The folder is made before this loop, so an empty one still gets its entry.
    for (const FileParamInfoPtr& child : node.childs())
        addChild(*child, folder.ref);
}

int StuffitArchiver::CompressStatusProc(std::uint16_t kind, const SEStatusRecord* record,
                                        void* userData)
{
    auto* archiver = static_cast<StuffitArchiver*>(userData);
    if (!archiver || !record)
        return 0;
    // Asked first, so that abortProc is not run again for a job already stopped.
    if (archiver->isStopped())
        return 0;
    archiver->abortProc();
    const std::uint64_t total = record->totalBytes;
    switch (kind) {
    case SE_STATUS_OPERATION_START:
        return 0;
    case SE_STATUS_ITEM_START:
        // A null item name is posted as an empty one.
        archiver->postItemChanged(record->itemName ? record->itemName : "", total);
        break;
    case SE_STATUS_ITEM_PROGRESS:
        // With 512 of 2048 bytes done this posts 512 and 2048; with 0 done it posts nothing.
        if (record->bytesDone != 0)
            archiver->postProgress(record->bytesDone, total);
        break;
    // Kinds not handled here have still passed the stop check above, and answer 1.
    default:
        break;
    }
    return 1;
}

// Ignores its user data; the stop checks are made in CompressStatusProc and addFileItem.
int StuffitArchiver::EnginePeriodicProc(void*)
{
    return 1;
}
