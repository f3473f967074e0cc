/*
 * Loads the engine's library at run time and forwards calls to functions looked up in it by name.
 * stuffitFrameworkWrapper keeps one shared instance, which initWithPath builds by loading the
 * bundle, filling the function pointers, opening the engine and checking its version; a failure at
 * any of these but a missing function yields no wrapper. The forwarding methods go through
 * succeeds, so a function the library lacks and a call the engine refuses both come back as false.
 * Callers share ownership, and the last one to let go closes the engine.
 */
#include "stuffit_framework_wrapper.h"

#include "bundle.h"

namespace {

// True when the engine has the function and it answers 0.
template <class Function, class... Args>
bool succeeds(Function function, Args... args)
{
    // The arguments are copies, so results come back only through pointers. When the function is
    // missing, what those point to is left untouched.
    return function && function(args...) == SE_OK;
}

} // namespace

// Guards shared_ only; calls into the engine do not take it.
std::mutex StuffitFrameworkWrapper::sharedMutex_;
std::shared_ptr<StuffitFrameworkWrapper> StuffitFrameworkWrapper::shared_;

std::shared_ptr<StuffitFrameworkWrapper> StuffitFrameworkWrapper::stuffitFrameworkWrapper(
    const std::string& frameworkPath, LoadResult* result)
{
    // Held through the whole load, so two threads asking at once load the engine once and get the
    // same wrapper.
    std::lock_guard<std::mutex> lock(sharedMutex_);
    if (!shared_) {
        // A failed load leaves shared_ null, so the next call tries again, perhaps with another
        // path.
        shared_ = initWithPath(frameworkPath, result);
        return shared_;
    }
    // Already loaded: frameworkPath is not looked at, and the answer is Loaded even if it names
    // another place.
    if (result)
        *result = Loaded;
    return shared_;
}

void StuffitFrameworkWrapper::releaseStuffitFrameworkWrapper()
{
    // Swapped out under the lock but let go after it, so the engine is not closed with
    // sharedMutex_ held. Archivers still holding the wrapper keep that engine open until they go;
    // a later stuffitFrameworkWrapper call meanwhile loads a new wrapper.
    std::shared_ptr<StuffitFrameworkWrapper> last;
    {
        std::lock_guard<std::mutex> lock(sharedMutex_);
        last.swap(shared_);
    }
}

std::shared_ptr<StuffitFrameworkWrapper> StuffitFrameworkWrapper::initWithPath(
    const std::string& frameworkPath, LoadResult* result)
{
    // Gives outcome somewhere to write when the caller passed no result, so the steps below need
    // no null tests.
    LoadResult ignored;
    LoadResult& outcome = result ? *result : ignored;
    // On each early return below this pointer drops the wrapper, and the destructor closes the
    // engine if it had been opened.
    std::shared_ptr<StuffitFrameworkWrapper> wrapper(new StuffitFrameworkWrapper);
    wrapper->_bundle = Bundle::bundleWithPath(frameworkPath);
    if (!wrapper->_bundle || !wrapper->_bundle->load()) {
        outcome = NotFound;
        return nullptr;
    }
    // Must come after the load and before openEngine, which calls through one of the pointers
    // filled here.
    wrapper->lookUpFunctions();
    if (!wrapper->openEngine()) {
        outcome = NotOpened;
        return nullptr;
    }
    // A version equal to kNewestRefusedVersion is refused too. The engine is already open at this
    // point and is closed again as the wrapper goes.
    if (wrapper->stuffItEngineLibraryVersion() <= kNewestRefusedVersion) {
        outcome = TooOld;
        return nullptr;
    }
    outcome = Loaded;
    return wrapper;
}

StuffitFrameworkWrapper::~StuffitFrameworkWrapper()
{
    // The engine goes before its library is unloaded with the bundle.
    closeEngine();
}

void StuffitFrameworkWrapper::lookUpFunctions()
{
    // Fills one pointer, casting to the slot's own type so that one lambda serves every signature.
    // A name that is not found does not stop the load: it is noted in _missingFunctions and the
    // slot stays null.
    auto find = [this](const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            _bundle->functionPointerForName(name));
        if (!slot)
            _missingFunctions.emplace_back(name);
    };
    // Each name must match the library's exactly, and each slot's type must match that function's
    // real signature: the cast checks neither.
    find("GetVersionInfo", _getVersionInfo);
    find("GetStuffItEngineLibraryVersion", _getLibraryVersion);
    // Without this one openEngine fails and the load ends as NotOpened.
    find("OpenStuffItEngine", _openEngine);
    find("CloseStuffItEngine", _closeEngine);
    find("OpenArchive", _openArchive);
    find("CloseArchive", _closeArchive);
    find("ReleaseArchive", _releaseArchive);
    find("ReleaseArchiveObject", _releaseArchiveObject);
    find("NewFSObjectList", _newFSObjectList);
    find("DisposeFSObject", _disposeFSObject);
    find("DisposeFSObjectList", _disposeFSObjectList);
    find("DisposeStringRef", _disposeStringRef);
    find("NewStringRefFromCFString", _newStringRefFromCFString);
    find("AcquireNewFolderInArchive", _acquireNewFolderInArchive);
    find("AddFSObjectToFSObjectList", _addFSObjectToFSObjectList);
    find("AddItemsToArchive", _addItemsToArchive);
    find("NewFSObjectFromPath", _newFSObjectFromPath);
    find("AcquireNewArchiveFromFSObject", _acquireNewArchiveFromFSObject);
    find("AcquireRootArchiveObject", _acquireRootArchiveObject);
    find("SetFormatCompressionMethod", _setFormatCompressionMethod);
    find("SetFormatCompressionLevel", _setFormatCompressionLevel);
    find("SetFormatExtentLevel", _setFormatExtentLevel);
    find("SetFormatUseCompressionFilter", _setFormatUseCompressionFilter);
    find("SetFormatEncodingLevel", _setFormatEncodingLevel);
    find("SetFormatRedundancyLevel", _setFormatRedundancyLevel);
    find("SetFormatBlockModeCompression", _setFormatBlockModeCompression);
    find("SetDestinationPrompt", _setDestinationPrompt);
    find("SetDeleteAction", _setDeleteAction);
    find("SetResolveAliases", _setResolveAliases);
    find("SetConflictResolutionMethod", _setConflictResolutionMethod);
    find("SetPreEncodingFormat", _setPreEncodingFormat);
    find("SetPreEncodingMethod", _setPreEncodingMethod);
    find("SetPostEncodingFormat", _setPostEncodingFormat);
    find("SetNoRecompression", _setNoRecompression);
    // Without this function or the next, no StuffitArchiver can be made: its constructor throws
    // when either handle is null.
    find("NewEngineStatusCallback", _newEngineStatusCallback);
    find("NewEnginePeriodicCallback", _newEnginePeriodicCallback);
    find("DisposeEngineStatusCallback", _disposeEngineStatusCallback);
    find("DisposeEnginePeriodicCallback", _disposeEnginePeriodicCallback);
    find("SetStatusCallback", _setStatusCallback);
    find("SetStatusCallbackUserData", _setStatusCallbackUserData);
    find("SetPeriodicCallback", _setPeriodicCallback);
    find("SetPeriodicCallbackUserData", _setPeriodicCallbackUserData);
}

bool StuffitFrameworkWrapper::getVersionMajor(std::uint32_t* major, std::uint32_t* minor,
                                              std::uint32_t* patchLevel, std::uint32_t* build)
{
    // When the function is missing, the four numbers keep what the caller put in them.
    return succeeds(_getVersionInfo, _engine, major, minor, patchLevel, build);
}

std::uint32_t StuffitFrameworkWrapper::stuffItEngineLibraryVersion()
{
    // Only the low 16 bits count: 0x00010A02 gives 0x0A02. When the function is missing,
    // initWithPath compares kUnknownVersion instead.
    return _getLibraryVersion ? (_getLibraryVersion() & 0xFFFF) : kUnknownVersion;
}

bool StuffitFrameworkWrapper::openEngine()
{
    // A second open keeps the first engine, so there is only one to close.
    if (_engine)
        return true;
    SEEngineRef engine = nullptr;
    // Success with a null engine counts as failure, so a non-null _engine means an open one.
    if (!succeeds(_openEngine, &engine) || !engine)
        return false;
    _engine = engine;
    return true;
}

bool StuffitFrameworkWrapper::closeEngine()
{
    // Also false when there was nothing to close, as in the destructor after a failed openEngine.
    if (!_engine)
        return false;
    const bool closed = succeeds(_closeEngine, _engine);
    // Cleared even if the engine refused to close, so that it is not closed a second time.
    _engine = nullptr;
    return closed;
}

bool StuffitFrameworkWrapper::openArchive(SEArchiveRef archive, std::int32_t permission)
{
    // The permission goes through as given; StuffitArchiver passes 255.
    return succeeds(_openArchive, _engine, archive, permission);
}

bool StuffitFrameworkWrapper::closeArchive(SEArchiveRef archive)
{
    // Closing does not replace releaseArchive: StuffitArchiver calls both, in this order.
    return succeeds(_closeArchive, archive);
}

bool StuffitFrameworkWrapper::releaseArchive(SEArchiveRef archive)
{
    return succeeds(_releaseArchive, archive);
}

bool StuffitFrameworkWrapper::releaseArchiveObject(SEArchiveObjectRef object)
{
    // Serves the root object and the folders made by acquireNewFolderInArchive alike.
    return succeeds(_releaseArchiveObject, object);
}

bool StuffitFrameworkWrapper::newFSObjectFromPath(const std::string& path, SEFSObjectRef* object)
{
    // On true the object is the caller's, to be given back with disposeFSObject.
    return succeeds(_newFSObjectFromPath, path.c_str(), object);
}

bool StuffitFrameworkWrapper::newFSObjectList(SEFSObjectListRef* list)
{
    // On true the list is the caller's, to be given back with disposeFSObjectList.
    return succeeds(_newFSObjectList, _engine, list);
}

// One ref in and a bool out is the shape EngineObject requires of its Release parameter; changing
// it here or in the other dispose and release methods used there breaks those aliases.
bool StuffitFrameworkWrapper::disposeFSObject(SEFSObjectRef object)
{
    return succeeds(_disposeFSObject, object);
}

bool StuffitFrameworkWrapper::disposeFSObjectList(SEFSObjectListRef list)
{
    return succeeds(_disposeFSObjectList, list);
}

bool StuffitFrameworkWrapper::disposeStringRef(SEStringRef string)
{
    return succeeds(_disposeStringRef, string);
}

bool StuffitFrameworkWrapper::newStringRefFromCFString(const std::string& text,
                                                       SEStringRef* newStringRef)
{
    // The engine gets a C string, so text after an embedded null character would not reach it. The
    // result is given back with disposeStringRef.
    return succeeds(_newStringRefFromCFString, text.c_str(), newStringRef);
}

bool StuffitFrameworkWrapper::acquireNewFolderInArchive(SEArchiveObjectRef parent,
                                                        SEStringRef folderName, bool isRename,
                                                        SEArchiveObjectRef* newFolder)
{
    // The flag crosses as a 32-bit 1 or 0. On true the new folder is the caller's, to be given
    // back with releaseArchiveObject.
    return succeeds(_acquireNewFolderInArchive, _engine, parent, folderName,
                    std::int32_t(isRename ? 1 : 0), newFolder);
}

bool StuffitFrameworkWrapper::addFSObjectToFSObjectList(SEFSObjectRef object,
                                                        SEFSObjectListRef fileList)
{
    // Putting the object in the list does not end the caller's duty to dispose of it:
    // StuffitArchiver disposes of both.
    return succeeds(_addFSObjectToFSObjectList, _engine, object, fileList);
}

bool StuffitFrameworkWrapper::addItemsToArchive(SEArchiveObjectRef archiveObject,
                                                SEFSObjectListRef fileList,
                                                SEFSObjectListRef* outObjectList,
                                                const char* password)
{
    // The status callback can throw a stop through this call, so a caller's engine objects must be
    // held by something that releases them on unwinding, as EngineObject does. StuffitArchiver
    // passes null for the out list and the password.
    return succeeds(_addItemsToArchive, _engine, archiveObject, fileList, outObjectList, password);
}

bool StuffitFrameworkWrapper::acquireNewArchiveFromFSObject(SEFSObjectRef object,
                                                            SEFormatCode archiveType,
                                                            SEArchiveRef* archive)
{
    // On true the archive has to be released with releaseArchive, even if openArchive then fails.
    return succeeds(_acquireNewArchiveFromFSObject, _engine, object, archiveType, archive);
}

bool StuffitFrameworkWrapper::acquireRootArchiveObject(SEArchiveRef archive,
                                                       SEArchiveObjectRef* root)
{
    // The root is released on its own with releaseArchiveObject; releasing the archive is a
    // separate step.
    return succeeds(_acquireRootArchiveObject, archive, root);
}

bool StuffitFrameworkWrapper::setFormatCompressionMethod(SEFormatCode format,
                                                         std::int32_t compressionMethod)
{
    // This and the other setFormat calls name the engine and a format but no archive, so a setting
    // is not tied to the archive being written.
    return succeeds(_setFormatCompressionMethod, _engine, format, compressionMethod);
}

bool StuffitFrameworkWrapper::setFormatCompressionLevel(SEFormatCode format,
                                                        std::int32_t compressionLevel)
{
    // The level is passed on unchecked; a StuffitArchiver starts out with -1.
    return succeeds(_setFormatCompressionLevel, _engine, format, compressionLevel);
}

bool StuffitFrameworkWrapper::setFormatExtentLevel(SEFormatCode format, std::int32_t extentLevel)
{
    return succeeds(_setFormatExtentLevel, _engine, format, extentLevel);
}

bool StuffitFrameworkWrapper::setFormatUseCompressionFilter(SEFormatCode format,
                                                            std::int32_t useCompressionFilter)
{
    return succeeds(_setFormatUseCompressionFilter, _engine, format, useCompressionFilter);
}

bool StuffitFrameworkWrapper::setFormatEncodingLevel(SEFormatCode format, std::int32_t encoding)
{
    return succeeds(_setFormatEncodingLevel, _engine, format, encoding);
}

bool StuffitFrameworkWrapper::setFormatRedundancyLevel(SEFormatCode format,
                                                       std::int32_t redundancy)
{
    return succeeds(_setFormatRedundancyLevel, _engine, format, redundancy);
}

bool StuffitFrameworkWrapper::setFormatBlockModeCompression(SEFormatCode format,
                                                            std::int32_t blockModeCompression)
{
    return succeeds(_setFormatBlockModeCompression, _engine, format, blockModeCompression);
}

bool StuffitFrameworkWrapper::setDestinationPrompt(std::int32_t prompt)
{
    // This setting and the next three go to the engine as a whole, with no format named.
    return succeeds(_setDestinationPrompt, _engine, prompt);
}

bool StuffitFrameworkWrapper::setDeleteAction(std::int32_t action)
{
    return succeeds(_setDeleteAction, _engine, action);
}

bool StuffitFrameworkWrapper::setResolveAliases(std::int32_t resolve)
{
    return succeeds(_setResolveAliases, _engine, resolve);
}

bool StuffitFrameworkWrapper::setConflictResolutionMethod(std::int32_t method)
{
    return succeeds(_setConflictResolutionMethod, _engine, method);
}

bool StuffitFrameworkWrapper::setPreEncodingFormat(SEFormatCode format)
{
    // Here the format is the value being set, not the format a setting applies to as in the
    // setFormat calls.
    return succeeds(_setPreEncodingFormat, _engine, format);
}

bool StuffitFrameworkWrapper::setPreEncodingMethod(std::int32_t method)
{
    return succeeds(_setPreEncodingMethod, _engine, method);
}

bool StuffitFrameworkWrapper::setPostEncodingFormat(SEFormatCode format)
{
    return succeeds(_setPostEncodingFormat, _engine, format);
}

bool StuffitFrameworkWrapper::setNoRecompression(std::int32_t noRecompression)
{
    // An integer, not a bool, passed on as given; StuffitArchiver passes 1.
    return succeeds(_setNoRecompression, _engine, noRecompression);
}

SEStatusCallbackRef StuffitFrameworkWrapper::newEngineStatusCallback(SEStatusProc proc)
{
    // Starts null and is handed back only on success, so a null result covers a missing function,
    // a refusal and a success that gave no handle.
    SEStatusCallbackRef callback = nullptr;
    return succeeds(_newEngineStatusCallback, proc, &callback) ? callback : nullptr;
}

SEPeriodicCallbackRef StuffitFrameworkWrapper::newEnginePeriodicCallback(SEPeriodicProc proc)
{
    SEPeriodicCallbackRef callback = nullptr;
    // Null covers every failure here too; StuffitArchiver's constructor relies on that to tell
    // which of its two handles it must dispose of.
    return succeeds(_newEnginePeriodicCallback, proc, &callback) ? callback : nullptr;
}

bool StuffitFrameworkWrapper::disposeEngineStatusCallback(SEStatusCallbackRef callback)
{
    // Take the callback off with setStatusCallback(nullptr) before this, as StuffitArchiver's
    // destructor does; otherwise the engine is left with a handle that is gone.
    return succeeds(_disposeEngineStatusCallback, callback);
}

bool StuffitFrameworkWrapper::disposeEnginePeriodicCallback(SEPeriodicCallbackRef callback)
{
    return succeeds(_disposeEnginePeriodicCallback, callback);
}

bool StuffitFrameworkWrapper::setStatusCallback(SEStatusCallbackRef callback)
{
    // Null is passed on like any handle, and is how an archiver takes its callback off.
    return succeeds(_setStatusCallback, _engine, callback);
}

bool StuffitFrameworkWrapper::setStatusCallbackUserData(void* userData)
{
    // Set apart from the callback itself, so the two have to be kept in step. The pointer comes
    // back to CompressStatusProc, which uses it as a StuffitArchiver, so it must be nulled or
    // replaced before that object goes.
    return succeeds(_setStatusCallbackUserData, _engine, userData);
}

bool StuffitFrameworkWrapper::setPeriodicCallback(SEPeriodicCallbackRef callback)
{
    // Returns false without effect when the library lacks the function; StuffitArchiver does not
    // look at the result.
    return succeeds(_setPeriodicCallback, _engine, callback);
}

bool StuffitFrameworkWrapper::setPeriodicCallbackUserData(void* userData)
{
    // EnginePeriodicProc ignores this pointer, but a callback that used it would need the same
    // care over its lifetime as the status one.
    return succeeds(_setPeriodicCallbackUserData, _engine, userData);
}
