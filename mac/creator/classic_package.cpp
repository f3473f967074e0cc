/*
 * Builds the Classic uploader in a private folder and packs it with a second program run as a
 * child process. State passes between the steps on disk: createWorkingCopy makes an empty file,
 * decodeUploader fills it, and the icon, country and preference steps then load its resource fork,
 * change it in memory and write it back. Decoding therefore has to come before those edits.
 * prepareArchiver stores the paths in the archiver's own resource fork, and runArchiver starts
 * that program and waits for it. Failures leave as JobError, apart from an icon that cannot be
 * used, which is skipped.
 */
#include "classic_package.h"

#include "classic_resources.h"
#include "file_param_info.h"
#include "job_error.h"
#include "mac_file.h"
#include "macbinary.h"
#include "notification_center.h"
#include "password_crypto.h"
#include "resource_file.h"
#include "settings_secrets.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

// POSIX leaves this declaration to the program; runArchiver passes it on so the child inherits the
// Creator's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace classic {

namespace {

const std::string kCannotCreateUploader = "Cannot Create Uploader";
const std::string kCannotSetResource = "Cannot Set Resource";
const std::string kCannotCreateIconFile = "Cannot Create Icon File";
const std::string kCannotCreateArchiveFile = "Cannot Create Archive File";
const std::string kStopCreatingArchiveFile = "Stop Creating Archive File";

// False covers both an unreadable fork and one that does not parse. The callers decide what that
// means: setUploaderIcon returns quietly, the others throw.
bool loadFork(const std::string& path, macfile::ResourceFile* resources)
{
    std::string bytes;
    return macfile::readResourceFork(path, &bytes) && resources->load(bytes);
}

// The fork is serialised in memory first, so if that fails the file is left untouched.
bool saveFork(const std::string& path, const macfile::ResourceFile& resources)
{
    std::string bytes;
    return resources.write(&bytes) && macfile::writeResourceFork(path, bytes);
}

// A MacBinary file decoded at `destination`. The template is copied into the build folder
// first: the archiver opens its file for appending, which a read-only bundle refuses.
void decodeTemplate(const std::string& macBinaryFile, const std::string& destination,
                    bool replace, const std::string& missingError)
{
    std::error_code failed;
    // A file shorter than a MacBinary header cannot hold a program, so it is refused before
    // anything is copied.
    if (!fs::is_regular_file(macBinaryFile, failed) ||
        fs::file_size(macBinaryFile, failed) < macbinary::kHeaderSize)
        throw JobError(missingError, macBinaryFile);
    const fs::path copy = fs::path(destination).parent_path() /
                          (fs::path(destination).filename().string() + ".bin");
    fs::copy_file(macBinaryFile, copy, fs::copy_options::overwrite_existing, failed);
    if (failed)
        throw JobError(missingError, macBinaryFile);
    auto archiver = MacBinaryArchiver::initWithFilePath(copy.string());
    if (!archiver) {
        fs::remove(copy, failed);
        throw JobError(missingError, macBinaryFile);
    }
    try {
        archiver->decodeFileTo(destination, replace);
    } catch (...) {
        // The temporary copy must go on this path too; the decoder's own exception then travels on
        // unchanged.
        fs::remove(copy, failed);
        throw;
    }
    // The error code is reused, but the size check below sets it afresh. That check needs both
    // tests: on failure file_size returns the largest value, not 0, and only the code shows the
    // error.
    fs::remove(copy, failed);
    // The decoder says nothing when a fork could not be written: a program without its
    // data fork is no program.
    if (fs::file_size(destination, failed) == 0 || failed)
        throw JobError(missingError, macBinaryFile);
}

void setPathResource(macfile::ResourceFile& resources, std::uint32_t type, std::int16_t id,
                     const std::string& value)
{
    // Removing first keeps a single resource under this type and id, whether or not the template
    // already carried one.
    resources.remove(type, id);
    if (!resources.add(type, id, value))
        throw JobError(kCannotSetResource, macfile::fourCCText(type));
}

} // namespace

PrivateBuildFolder::PrivateBuildFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The pattern is a local, writable string because mkdtemp
    // replaces the six X characters in place.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sendalo-build-XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody could foresee.
    if (!::mkdtemp(pattern.data()))
        throw JobError(kCannotCreateUploader, "cannot create a build folder");
    path_ = pattern;
}

PrivateBuildFolder::~PrivateBuildFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program if another exception were already in flight.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string createWorkingCopy(const std::string& buildFolder, const std::string& applicationName)
{
    // The name becomes both a folder and a file name, so a slash or a dot name could lead outside
    // the build folder, where remove_all below would delete the wrong things.
    if (applicationName.empty() || applicationName.find('/') != std::string::npos ||
        applicationName == "." || applicationName == "..")
        throw JobError(kCannotCreateUploader, applicationName);
    const fs::path folder = fs::path(buildFolder) / (applicationName + " ");
    std::error_code failed;
    fs::remove_all(folder, failed);
    // mkdir fails if the path exists, so success proves the folder is new and has the restricted
    // mode. A missing old folder is no error for remove_all.
    if (failed || ::mkdir(folder.c_str(), 0700) != 0)
        throw JobError(kCannotCreateUploader, folder.string());
    const fs::path copy = folder / applicationName;
    // O_EXCL insists on creating the file, and mode 0600 is in place before any password is
    // written to it.
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw JobError(kCannotCreateUploader, copy.string());
    ::close(fd);
    return copy.string();
}

void decodeUploader(const std::string& uploaderTemplate, const std::string& workingCopy)
{
    decodeTemplate(uploaderTemplate, workingCopy, false, kCannotCreateUploader);
}

void setUploaderIcon(const std::string& workingCopy, const std::string& iconPath)
{
    std::string extension = fs::path(iconPath).extension().string();
    // Lower-casing lets ".RSRC" or ".Rsrc" pass as well. The cast to unsigned char matters because
    // tolower is undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension != ".rsrc")
        return;
    // A missing icon file or one without resources cannot be opened as a resource file:
    // nothing changes, rather than the copy losing its custom icons to an empty fork.
    macfile::ResourceFile copy, icon;
    std::error_code failed;
    if (!fs::is_regular_file(iconPath, failed) || !loadFork(workingCopy, &copy) ||
        !loadFork(iconPath, &icon) || icon.empty())
        return;
    for (std::uint32_t type : kIconTypes) {
        copy.remove(type, kCustomIconId);
        const auto offered = icon.list(type);
        if (offered.empty())
            continue;
        if (!copy.remove(type, kCustomIconId))
            copy.remove(type, kApplicationIconId);
        // Only the first icon listed for a type is used, and whatever id it had in the icon file,
        // it is stored under the custom id.
        copy.add(type, kCustomIconId, *icon.data(type, offered.front().id), "Icon");
    }
    if (!saveFork(workingCopy, copy))
        throw JobError(kCannotCreateIconFile, iconPath);
}

int regionCodeForLanguage(int languageIndex)
{
    // English (Britain), French, German, Japanese.
    constexpr int kRegions[] = {2, 1, 3, 14};
    return languageIndex >= 0 && languageIndex < 4 ? kRegions[languageIndex] : kRegions[0];
}

void setCountry(const std::string& workingCopy, int languageIndex)
{
    macfile::ResourceFile resources;
    if (!loadFork(workingCopy, &resources))
        throw JobError(kCannotSetResource, "vers");
    const auto info = resources.info(kVersionType, 1);
    const std::string* data = resources.data(kVersionType, 1);
    // The region occupies bytes 4 and 5 of the version resource, so anything shorter than six
    // bytes cannot be patched.
    if (!info || !data || data->size() < 6)
        throw JobError(kCannotSetResource, "vers");
    std::string version = *data;
    const int region = regionCodeForLanguage(languageIndex);
    // Big-endian, as Classic resources are: language 3 gives region 14, stored as 0x00 0x0E. The
    // version number before it and the strings after it stay as they were.
    version[4] = char(region >> 8);
    version[5] = char(region & 0xFF);
    // The existing name and attributes are handed back so that only the data changes.
    resources.replace(kVersionType, 1, version, info->name, info->attributes);
    if (!saveFork(workingCopy, resources))
        throw JobError(kCannotSetResource, "vers");
}

std::vector<SettingValue> classicSettings(const SettingsDictionary& settings)
{
    std::vector<SettingValue> values;
    for (const auto& [key, stored] : settings) {
        const auto id = settingResourceId(key);
        if (!id)
            continue;
        std::string value = stored;
        if (key == "Compression Type") {
            value = stored == "0" ? "1" : "0";
        } else if (key == "User Password" || key == "Admin Password" || key == "Proxy Password") {
            // An empty stored password means none was set; it is passed on empty and never
            // decrypted, so it does not count as a failure.
            if (!stored.empty()) {
                value = Decrypt(stored, prefEncrKey);
                // An uploader with an empty password where one was set would fail where
                // the owner cannot see why.
                if (value.empty())
                    throw JobError(kCannotCreateUploader, key + " cannot be decrypted");
            }
        } else if (key == "Destination Path" && stored.empty()) {
            value = "./";
        }
        values.push_back({*id, key, std::move(value)});
    }
    return values;
}

void setUploaderPreferences(const std::string& workingCopy, const SettingsDictionary& settings)
{
    // Converted before the fork is loaded, so a password that cannot be decrypted throws while the
    // working copy is still unchanged.
    const std::vector<SettingValue> values = classicSettings(settings);
    macfile::ResourceFile resources;
    if (!loadFork(workingCopy, &resources))
        throw JobError(kCannotCreateUploader, workingCopy);
    for (const SettingValue& setting : values)
        resources.replace(kSettingType, setting.id, setting.value, setting.key);
    if (!saveFork(workingCopy, resources))
        throw JobError(kCannotCreateUploader, workingCopy);
}

std::uint64_t uploaderFileSize(const std::string& workingCopy)
{
    FileParamInfoPtr node = FileParamInfo::initWithPath(workingCopy);
    // A path that yields no node counts as size 0 instead of raising an error.
    return node ? node->fileSize() : 0;
}

std::string prepareArchiver(const std::string& archiverTemplate, const std::string& buildFolder,
                            const std::string& packagePath, const std::string& workingCopy)
{
    const std::string program = (fs::path(buildFolder) / "StuffitArchiver").string();
    decodeTemplate(archiverTemplate, program, true, kCannotCreateArchiveFile);
    // posix_spawn needs the execute permission, and runArchiver launches this very file.
    if (::chmod(program.c_str(), 0700) != 0)
        throw JobError(kCannotCreateArchiveFile, program);

    macfile::ResourceFile resources;
    if (!loadFork(program, &resources))
        throw JobError(kCannotSetResource, program);
    const fs::path package(packagePath);
    // The package path is split here and joined again by the archiver: "/out/Mail.sit" becomes the
    // name "Mail.sit" and the folder "/out".
    setPathResource(resources, kArchiveNameType, kArchiveNameId, package.filename().string());
    setPathResource(resources, kArchiveFolderType, kArchiveFolderId, package.parent_path().string());
    setPathResource(resources, kItemFolderType, kItemFolderId,
                    fs::path(workingCopy).parent_path().string());
    setPathResource(resources, kItemPathType, kItemPathId, workingCopy);
    // This must be saved before the launch: the program gets no arguments and reads its parameters
    // from the fork of its own executable.
    if (!saveFork(program, resources))
        throw JobError(kCannotSetResource, program);
    return program;
}

void runArchiver(const std::string& archiverPath, const std::string& packagePath,
                 std::uint64_t uploaderSize, const std::function<bool()>& stopRequested)
{
    // argv wants a writable char pointer, so the path is copied into a string that outlives the
    // spawn call.
    std::string programArgument = archiverPath;
    char* const argv[] = {programArgument.data(), nullptr};
    // It runs in the background: nothing to read from the Creator's terminal.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        throw JobError(kCannotCreateArchiveFile, archiverPath);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int launched = ::posix_spawn(&pid, archiverPath.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno, hence the
    // comparison with 0.
    if (launched != 0)
        throw JobError(kCannotCreateArchiveFile, archiverPath);

    NotificationCenter::defaultCenter().postNotification(
        kUpdateClassicCompressionProgressIndicatorNotification, nullptr,
        {{"OverallTotalSize", double(uploaderSize)}});

    int status = 0;
    for (;;) {
        // The stop is asked first: a cancel counts even when the program has just ended.
        if (stopRequested && stopRequested()) {
            ::kill(pid, SIGKILL);
            // Waiting after the kill reaps the child and makes sure it has stopped writing before
            // its partial file is removed. A wait interrupted by a signal is repeated.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::error_code ignored;
            // SIGKILL leaves the archiver no chance to clean up, so its ".part" file is deleted
            // here.
            fs::remove(packagePath + ".part", ignored);
            throw JobError(kStopCreatingArchiveFile, "");
        }
        // WNOHANG returns 0 while the child is still running, which leads to the short sleep and
        // another round.
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            throw JobError(kCannotCreateArchiveFile, archiverPath);
        // The pause keeps the loop from spinning while a cancel is still noticed within about 20
        // milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code failed;
    // WIFEXITED comes first because the exit code means nothing if a signal ended the program.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::is_regular_file(packagePath, failed))
        throw JobError(kCannotCreateArchiveFile, packagePath);
}

} // namespace classic
