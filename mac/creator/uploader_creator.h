// The package builders: one class per platform over UploaderCreator. A build copies the
// platform's template out of the Creator's bundle into a private working folder, brands it
// with the application name, icon and settings, and packs it into the package file. Each
// step throws a JobError with its name ("Cannot Set Bundle Info", "Cannot Create Icon
// File", "Cannot Set Preferences", "Cannot Create Archive File", "Cannot Create Uploader",
// or an archiver's own); the build then ends with the alert "Cannot create new Uploader".
//
// The package is written as "<package>.part" beside the target and renamed only when it
// is complete, so a failed or cancelled build never leaves a file that looks like one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "settings_file.h"

class Bundle;
class XCreatorPreferences;

namespace creator {

class ArchivePanelController;

inline constexpr char kBuildFailedMessage[] = "Cannot create new Uploader";

// Where the builders find their templates.
struct BuilderResources {
    std::string macApplication;   // "Sendalo.app", the Mac uploader
    std::string windowsInstaller; // "SendaloInstaller.exe", Sendalo Installer
    std::string classicUploader;  // "ClassicUploader.bin", the Classic uploader (MacBinary)
    std::string classicArchiver;  // "StuffitArchiver.bin", its archiving program (MacBinary)
    // The Creator's own: "<resources>/<name>" for each, "" when missing.
    static BuilderResources fromBundle(const Bundle& bundle);
};

class UploaderCreator {
public:
    enum class Outcome {
        Complete,   // the package is at the panel's archiveFilePath
        Failed,     // the alert was shown; no package
        NotBuilt,   // "OS Type" names no platform: nothing built, nothing shown
    };
    // One whole build on the calling thread (the panel's build thread), for the platform
    // of "OS Type": 0 Mac OS X, 1 Classic Mac OS, 2 Windows.
    static Outcome createUploaderFile(ArchivePanelController& panel,
                                      const XCreatorPreferences& preferences,
                                      const BuilderResources& resources);

    // The settings a package carries: the Creator's without its three own keys.
    static SettingsDictionary settingsHandedOn(const XCreatorPreferences& preferences);
    // With the uploader's first-start values added (Mac OS X and Windows).
    static SettingsDictionary withUploaderAdditions(SettingsDictionary settings);

    virtual ~UploaderCreator() = default;
    UploaderCreator(const UploaderCreator&) = delete;
    UploaderCreator& operator=(const UploaderCreator&) = delete;

    // The steps, in their order; each platform overrides what it needs.
    virtual void setUploaderBundleInfo() {}
    virtual void setUploaderIcon(const std::string& iconPath) { (void)iconPath; }
    virtual void setUploaderPreferences(const SettingsDictionary& settings) { (void)settings; }
    virtual void setCountry(int language) { (void)language; }
    std::uint64_t getUploaderFileSize() const;
    // Writes the package to `partPath` (the panel's path plus ".part").
    virtual void createUploaderArchive(ArchivePanelController& panel,
                                       const std::string& partPath) = 0;

    const std::string& uploaderFilePath() const { return _uploaderFilePath; }

protected:
    UploaderCreator(std::string applicationName, std::filesystem::path workFolder);

    std::string _uploaderFilePath; // the working copy
    std::string _uploaderName;
    std::filesystem::path _workFolder; // private to this build
};

class MacUploaderCreator : public UploaderCreator {
public:
    // Copies the template application; JobError("Cannot Create Uploader") when it cannot.
    MacUploaderCreator(const std::string& applicationName, const std::filesystem::path& workFolder,
                       const std::string& templateApplication);

    void setUploaderBundleInfo() override;
    void setUploaderIcon(const std::string& iconPath) override;
    void setUploaderPreferences(const SettingsDictionary& settings) override;
    void createUploaderArchive(ArchivePanelController& panel, const std::string& partPath) override;

private:
    std::filesystem::path resourceFolder() const;
    std::string _templateIconFile; // the template's CFBundleIconFile
};

class WinUploaderCreator : public UploaderCreator {
public:
    // Copies the installer template; JobError("Cannot Create Uploader") when it is missing
    // or cannot be copied.
    WinUploaderCreator(const std::string& applicationName, const std::filesystem::path& workFolder,
                       const std::string& templateInstaller);

    void setUploaderIcon(const std::string& iconPath) override;
    void setUploaderPreferences(const SettingsDictionary& settings) override;
    void createUploaderArchive(ArchivePanelController& panel, const std::string& partPath) override;
};

// Classic Mac OS: the uploader decoded from its MacBinary file, branded with an icon
// family, the "vers" region code and its settings as "uplP" resources, then packed by the
// archiving program, which runs as a process of its own and is waited for.
class ClassicMacUploaderCreator : public UploaderCreator {
public:
    // Makes the empty working copy "<work>/<name> /<name>"; JobError("Cannot Create
    // Uploader") when it cannot.
    ClassicMacUploaderCreator(const std::string& applicationName,
                              const std::filesystem::path& workFolder,
                              std::string uploaderTemplate, std::string archiverTemplate);

    void setUploaderBundleInfo() override;
    void setUploaderIcon(const std::string& iconPath) override;
    void setUploaderPreferences(const SettingsDictionary& settings) override;
    void setCountry(int language) override;
    void createUploaderArchive(ArchivePanelController& panel, const std::string& partPath) override;

private:
    std::string _uploaderTemplate;
    std::string _archiverTemplate;
};

} // namespace creator
