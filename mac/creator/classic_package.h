// The Classic Mac OS package, step by step, for the Classic builder: the uploader program
// decoded into a working copy, branded (icon, region, settings as "uplP" resources), and
// packed by the archiving program, which runs as a process of its own and is waited for.
//
// Every step raises a JobError with the name the build reports: "Cannot Create Uploader",
// "Cannot Set Resource", "Cannot Create Archive File", "Cannot Create File", and
// "Stop Creating Archive File" when the owner cancels while the archive is written.
#pragma once

#include "settings_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace classic {

inline const std::string kUpdateClassicCompressionProgressIndicatorNotification =
    "UpdateClassicCompressionProgressIndicatorNotification";
// The program files inside the Creator's bundle resources.
inline const std::string kUploaderTemplateName = "ClassicUploader.bin";
inline const std::string kArchiverTemplateName = "StuffitArchiver.bin";

// A folder only this user can enter (0700), made for one build under the temporary
// folder (TMPDIR or /tmp) and removed with everything in it when the object goes: the
// working copies hold the owner's passwords in plain text.
class PrivateBuildFolder {
public:
    // JobError("Cannot Create Uploader") when it cannot be made.
    PrivateBuildFolder();
    ~PrivateBuildFolder();
    PrivateBuildFolder(const PrivateBuildFolder&) = delete;
    PrivateBuildFolder& operator=(const PrivateBuildFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Makes "<buildFolder>/<applicationName> /<applicationName>" as an empty file (the folder
// replaces anything of that name) and returns its path.
std::string createWorkingCopy(const std::string& buildFolder, const std::string& applicationName);

// The uploader program from its MacBinary file into the working copy (forks and Finder
// information); "Cannot Create Uploader" when the file is missing or holds no program.
void decodeUploader(const std::string& uploaderTemplate, const std::string& workingCopy);

// Only for an icon path ending in ".rsrc": the ten icon types of its resource fork replace
// the copy's icon family, each with id -16455 and the name "Icon". Nothing happens when
// either fork cannot be read; "Cannot Create Icon File" when the copy's fork cannot be
// written.
void setUploaderIcon(const std::string& workingCopy, const std::string& iconPath);

// The region code of "vers" 1 for the interface language: 0 -> 2, 1 -> 1, 2 -> 3, 3 -> 14
// (an index outside 0..3 counts as 0). "Cannot Set Resource" without a usable "vers" 1.
int regionCodeForLanguage(int languageIndex);
void setCountry(const std::string& workingCopy, int languageIndex);

// One "uplP" resource as it is written.
struct SettingValue {
    std::int16_t id;
    std::string key;   // the resource's name
    std::string value; // its data: UTF-8, no terminator
};
// The settings the Classic uploader reads, in the form it reads them: passwords in plain
// text, an empty "Destination Path" as "./", "Compression Type" inverted ("0" -> "1",
// anything else "0"); keys it does not know (the mail keys among them) are left out.
// "Cannot Create Uploader" when a stored password cannot be decrypted.
std::vector<SettingValue> classicSettings(const SettingsDictionary& settings);
// Writes them into the copy's resource fork, replacing resources of the same id;
// "Cannot Create Uploader" when the fork cannot be read or written.
void setUploaderPreferences(const std::string& workingCopy, const SettingsDictionary& settings);

// The bytes a package build measures: both forks, as an inventory node counts them.
std::uint64_t uploaderFileSize(const std::string& workingCopy);

// The archiving program decoded to "<buildFolder>/StuffitArchiver", executable by this
// user only, with its four parameter resources: the package's name and folder, the
// working copy's folder and path. "Cannot Create Archive File" when the program file is
// missing, "Cannot Set Resource" when the parameters cannot be written.
std::string prepareArchiver(const std::string& archiverTemplate, const std::string& buildFolder,
                            const std::string& packagePath, const std::string& workingCopy);

// Launches the archiving program, posts the Classic progress notification with the
// uploader's size ("OverallTotalSize", a double) and waits for the program to end. Polls
// `stopRequested` meanwhile: when it answers true the program is ended, its unfinished
// archive removed, and "Stop Creating Archive File" raised. A failed launch, a non-zero
// exit or no archive at the package path afterwards: "Cannot Create Archive File".
void runArchiver(const std::string& archiverPath, const std::string& packagePath,
                 std::uint64_t uploaderSize, const std::function<bool()>& stopRequested);

} // namespace classic
