// The StuffIt engine, loaded at run time from its framework: every engine function is
// looked up by name, and each gets an operation that answers true exactly when the
// function exists and returns 0.
//
// One wrapper exists per application (stuffitFrameworkWrapper). The wrapper shows no
// window and never ends the process: a missing or too old engine is reported to the
// caller (LoadResult), which shows kNotFoundMessage or kTooOldMessage and quits.
#pragma once

#include "stuffit_engine.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Bundle;

class StuffitFrameworkWrapper {
public:
    enum LoadResult {
        Loaded,
        NotFound,  // no framework at the path, or its library does not load
        TooOld,    // library version 1791 or lower
        NotOpened, // the engine loaded but would not open
    };
    static inline const std::string kNotFoundMessage = "ERROR! Could not find Stuffit engine !!!";
    static inline const std::string kTooOldMessage = "ERROR! Old version of Stuffit engine !!!";
    // Library versions up to this one are refused.
    static constexpr std::uint32_t kNewestRefusedVersion = 1791;
    // What stuffItEngineLibraryVersion answers when the engine lacks the function.
    static constexpr std::uint32_t kUnknownVersion = 65535;

    // The application's wrapper, made from `frameworkPath` on first use; a creation that
    // fails leaves none (and is tried again on the next call). *result says how it went.
    static std::shared_ptr<StuffitFrameworkWrapper> stuffitFrameworkWrapper(
        const std::string& frameworkPath, LoadResult* result = nullptr);
    // Lets the application's wrapper go (at the application's end): once the last user
    // releases it, the engine is closed and the framework unloaded.
    static void releaseStuffitFrameworkWrapper();

    // A wrapper of its own: loads the framework, looks up every function, opens the engine
    // and checks its version. nullptr on failure, with *result saying why.
    static std::shared_ptr<StuffitFrameworkWrapper> initWithPath(const std::string& frameworkPath,
                                                                 LoadResult* result = nullptr);

    ~StuffitFrameworkWrapper(); // closes the engine, then releases the framework
    StuffitFrameworkWrapper(const StuffitFrameworkWrapper&) = delete;
    StuffitFrameworkWrapper& operator=(const StuffitFrameworkWrapper&) = delete;

    SEEngineRef engine() const { return _engine; }
    // Names of the engine functions the framework lacks.
    const std::vector<std::string>& missingFunctions() const { return _missingFunctions; }

    bool getVersionMajor(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* patchLevel,
                         std::uint32_t* build = nullptr);
    // The 16-bit library version, or kUnknownVersion when the function is missing.
    std::uint32_t stuffItEngineLibraryVersion();
    bool openEngine();
    bool closeEngine();

    bool openArchive(SEArchiveRef archive, std::int32_t permission);
    bool closeArchive(SEArchiveRef archive);
    bool releaseArchive(SEArchiveRef archive);
    bool releaseArchiveObject(SEArchiveObjectRef object);
    bool newFSObjectFromPath(const std::string& path, SEFSObjectRef* object);
    bool newFSObjectList(SEFSObjectListRef* list);
    bool disposeFSObject(SEFSObjectRef object);
    bool disposeFSObjectList(SEFSObjectListRef list);
    bool disposeStringRef(SEStringRef string);
    bool newStringRefFromCFString(const std::string& text, SEStringRef* newStringRef);
    bool acquireNewFolderInArchive(SEArchiveObjectRef parent, SEStringRef folderName,
                                   bool isRename, SEArchiveObjectRef* newFolder);
    bool addFSObjectToFSObjectList(SEFSObjectRef object, SEFSObjectListRef fileList);
    // Callbacks run inside this call and may throw; the exception passes through.
    bool addItemsToArchive(SEArchiveObjectRef archiveObject, SEFSObjectListRef fileList,
                           SEFSObjectListRef* outObjectList, const char* password);
    bool acquireNewArchiveFromFSObject(SEFSObjectRef object, SEFormatCode archiveType,
                                       SEArchiveRef* archive);
    bool acquireRootArchiveObject(SEArchiveRef archive, SEArchiveObjectRef* root);

    bool setFormatCompressionMethod(SEFormatCode format, std::int32_t compressionMethod);
    bool setFormatCompressionLevel(SEFormatCode format, std::int32_t compressionLevel);
    bool setFormatExtentLevel(SEFormatCode format, std::int32_t extentLevel);
    bool setFormatUseCompressionFilter(SEFormatCode format, std::int32_t useCompressionFilter);
    bool setFormatEncodingLevel(SEFormatCode format, std::int32_t encoding);
    bool setFormatRedundancyLevel(SEFormatCode format, std::int32_t redundancy);
    bool setFormatBlockModeCompression(SEFormatCode format, std::int32_t blockModeCompression);

    bool setDestinationPrompt(std::int32_t prompt);
    bool setDeleteAction(std::int32_t action);
    bool setResolveAliases(std::int32_t resolve);
    bool setConflictResolutionMethod(std::int32_t method);
    bool setPreEncodingFormat(SEFormatCode format);
    bool setPreEncodingMethod(std::int32_t method);
    bool setPostEncodingFormat(SEFormatCode format);
    bool setNoRecompression(std::int32_t noRecompression);

    // The engine's handle for the function; nullptr when missing or refused.
    SEStatusCallbackRef newEngineStatusCallback(SEStatusProc proc);
    SEPeriodicCallbackRef newEnginePeriodicCallback(SEPeriodicProc proc);
    bool disposeEngineStatusCallback(SEStatusCallbackRef callback);
    bool disposeEnginePeriodicCallback(SEPeriodicCallbackRef callback);
    bool setStatusCallback(SEStatusCallbackRef callback);
    bool setStatusCallbackUserData(void* userData);
    bool setPeriodicCallback(SEPeriodicCallbackRef callback);
    bool setPeriodicCallbackUserData(void* userData);

private:
    StuffitFrameworkWrapper() = default;
    void lookUpFunctions();

    static std::mutex sharedMutex_;
    static std::shared_ptr<StuffitFrameworkWrapper> shared_;

    std::shared_ptr<Bundle> _bundle;
    SEEngineRef _engine = nullptr;
    std::vector<std::string> _missingFunctions;

    decltype(&::GetVersionInfo) _getVersionInfo = nullptr;
    decltype(&::GetStuffItEngineLibraryVersion) _getLibraryVersion = nullptr;
    decltype(&::OpenStuffItEngine) _openEngine = nullptr;
    decltype(&::CloseStuffItEngine) _closeEngine = nullptr;
    decltype(&::OpenArchive) _openArchive = nullptr;
    decltype(&::CloseArchive) _closeArchive = nullptr;
    decltype(&::ReleaseArchive) _releaseArchive = nullptr;
    decltype(&::ReleaseArchiveObject) _releaseArchiveObject = nullptr;
    decltype(&::NewFSObjectList) _newFSObjectList = nullptr;
    decltype(&::DisposeFSObject) _disposeFSObject = nullptr;
    decltype(&::DisposeFSObjectList) _disposeFSObjectList = nullptr;
    decltype(&::DisposeStringRef) _disposeStringRef = nullptr;
    decltype(&::NewStringRefFromCFString) _newStringRefFromCFString = nullptr;
    decltype(&::AcquireNewFolderInArchive) _acquireNewFolderInArchive = nullptr;
    decltype(&::AddFSObjectToFSObjectList) _addFSObjectToFSObjectList = nullptr;
    decltype(&::AddItemsToArchive) _addItemsToArchive = nullptr;
    decltype(&::NewFSObjectFromPath) _newFSObjectFromPath = nullptr;
    decltype(&::AcquireNewArchiveFromFSObject) _acquireNewArchiveFromFSObject = nullptr;
    decltype(&::AcquireRootArchiveObject) _acquireRootArchiveObject = nullptr;
    decltype(&::SetFormatCompressionMethod) _setFormatCompressionMethod = nullptr;
    decltype(&::SetFormatCompressionLevel) _setFormatCompressionLevel = nullptr;
    decltype(&::SetFormatExtentLevel) _setFormatExtentLevel = nullptr;
    decltype(&::SetFormatUseCompressionFilter) _setFormatUseCompressionFilter = nullptr;
    decltype(&::SetFormatEncodingLevel) _setFormatEncodingLevel = nullptr;
    decltype(&::SetFormatRedundancyLevel) _setFormatRedundancyLevel = nullptr;
    decltype(&::SetFormatBlockModeCompression) _setFormatBlockModeCompression = nullptr;
    decltype(&::SetDestinationPrompt) _setDestinationPrompt = nullptr;
    decltype(&::SetDeleteAction) _setDeleteAction = nullptr;
    decltype(&::SetResolveAliases) _setResolveAliases = nullptr;
    decltype(&::SetConflictResolutionMethod) _setConflictResolutionMethod = nullptr;
    decltype(&::SetPreEncodingFormat) _setPreEncodingFormat = nullptr;
    decltype(&::SetPreEncodingMethod) _setPreEncodingMethod = nullptr;
    decltype(&::SetPostEncodingFormat) _setPostEncodingFormat = nullptr;
    decltype(&::SetNoRecompression) _setNoRecompression = nullptr;
    decltype(&::NewEngineStatusCallback) _newEngineStatusCallback = nullptr;
    decltype(&::NewEnginePeriodicCallback) _newEnginePeriodicCallback = nullptr;
    decltype(&::DisposeEngineStatusCallback) _disposeEngineStatusCallback = nullptr;
    decltype(&::DisposeEnginePeriodicCallback) _disposeEnginePeriodicCallback = nullptr;
    decltype(&::SetStatusCallback) _setStatusCallback = nullptr;
    decltype(&::SetStatusCallbackUserData) _setStatusCallbackUserData = nullptr;
    decltype(&::SetPeriodicCallback) _setPeriodicCallback = nullptr;
    decltype(&::SetPeriodicCallbackUserData) _setPeriodicCallbackUserData = nullptr;
};
