// StuffIt 5 archives of inventory nodes, written by the StuffIt engine through the
// application's StuffitFrameworkWrapper.
//
// A file node goes in as one entry with both forks and its Finder information; a folder
// node becomes a folder made in the archive, filled with its children in order. The engine
// reports each item and its progress to CompressStatusProc, which runs the stop check and
// posts the archiving notifications; a stop raised there passes through the engine.
#pragma once

#include "archiver.h"
#include "stuffit_engine.h"

#include <memory>
#include <string>

class StuffitFrameworkWrapper;

class StuffitArchiver : public Archiver {
public:
    // Where the engine's framework is looked for when the application has not loaded it
    // yet; "/Library/Frameworks/StuffIt.framework" unless set.
    static void setFrameworkPath(const std::string& path);
    static std::string frameworkPath();

    // An archiver that will write `archiveFilePath`, with the engine's callbacks installed;
    // nullptr when there is no engine. JobError("Cannot Create Archive") when the engine
    // will not make the callbacks.
    static std::unique_ptr<StuffitArchiver> initWithFilePath(const std::string& archiveFilePath);
    // Closes an archive still open (after a failure or a stop) without a word, disposes of
    // the callbacks and lets the wrapper go.
    ~StuffitArchiver() override;

    // Creates the archive file and sets the engine's options; JobError("Cannot Create
    // Archive") when there is no archive or it will not open.
    void openArchive() override;
    // Finishes and releases the archive, once; JobError("Cannot Create Archive") when the
    // engine cannot finish it, for the file is then unusable.
    void closeArchive() override;
    // The node at the top level of the archive; JobError("Cannot Add Item To Archive") when
    // the engine refuses it, and the stop check's errors.
    void addFileToArchive(const FileParamInfo& node) override;

    void addChild(const FileParamInfo& node, SEArchiveObjectRef archiveObject);
    void addFileItem(const FileParamInfo& node, SEArchiveObjectRef archiveObject);
    void addDirItem(const FileParamInfo& node, SEArchiveObjectRef archiveObject);

    // The engine's callbacks; user data is the archiver.
    static int CompressStatusProc(std::uint16_t kind, const SEStatusRecord* record,
                                  void* userData);
    static int EnginePeriodicProc(void* userData);

protected:
    int levelForSetting(int setting) const override
    {
        return archiving::stuffitLevelForSetting(setting);
    }

private:
    StuffitArchiver(std::string archiveFilePath, std::shared_ptr<StuffitFrameworkWrapper> wrapper);

    std::shared_ptr<StuffitFrameworkWrapper> _wrapper;
    SEArchiveRef _archiveRef = nullptr;
    SEArchiveObjectRef _rootObject = nullptr;
    // Each archiver has its own callback handles: shared ones would be disposed of by the
    // first archiver to go while another job's archiver still has them set.
    SEStatusCallbackRef _statusCallback = nullptr;
    SEPeriodicCallbackRef _periodicCallback = nullptr;
};
