/*
 * Builds one uploader package for the platform the preferences name, from template to finished
 * file. createUploaderFile drives it: it makes a private folder, picks a builder subclass, runs
 * the branding steps through virtual methods and then has the builder write the archive. The steps
 * share the working copy at _uploaderFilePath, which the subclass constructor sets and later steps
 * change on disk, so their order matters. A step reports failure by throwing, and
 * createUploaderFile turns the exception into a message on the panel. Mac and Windows packages go
 * through packWorkingCopy, while the Classic one is left to a separate archiving program.
 */
#include "uploader_creator.h"

#include "archive_panel_controller.h"
#include "bundle.h"
#include "classic_package.h"
#include "file_param_info.h"
#include "installer_regions.h"
#include "job_error.h"
#include "preference_keys.h"
#include "preferences.h"
#include "stuffit_archiver.h"
#include "zip_archiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace creator {

namespace {

// Gives no value when the file cannot be opened or a read breaks off, but an empty string for an
// empty file: inserting nothing sets the fail bit of data, not the bad bit of in that is tested
// here.
std::optional<std::string> readWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return data.str();
}

// Replaces the file's whole content (a shorter text leaves none of the old bytes).
bool writeWholeFile(const fs::path& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the last buffered bytes, so the state returned below also covers an error
    // that shows only then, such as a full disk. After a failed open the write does nothing and
    // the result is false as well.
    out.close();
    return static_cast<bool>(out);
}

// Folds only A to Z, so the result does not depend on the locale: "Logo.ICNS" gives ".icns". A
// path without an extension gives an empty string.
std::string lowerExtension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// The build's own folder, readable by its owner only (the working copies hold the
// settings), removed with everything in it when the build ends.
class WorkFolder {
public:
    WorkFolder()
    {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "sendalo-build.XXXXXX").string();
        // mkdtemp writes the unique ending over the X characters in pattern and creates the
        // folder. If it fails, path_ stays empty, which createUploaderFile tests for and which
        // makes the destructor skip the removal.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~WorkFolder()
    {
        // With an error code remove_all reports a failed removal without a filesystem exception,
        // which must not leave a destructor, least of all while another exception is unwinding.
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// plist_t is a plain void pointer, so unique_ptr needs this deleter to free the whole tree on each
// way out, a thrown JobError included.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// A missing key and a value that is not a string both give an empty string, so the caller has a
// single case to test for.
std::string plistString(plist_t dictionary, const char* key)
{
    plist_t item = plist_dict_get_item(dictionary, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return {};
    char* value = nullptr;
    // libplist hands out a newly allocated copy, which has to be freed once text holds the
    // characters.
    plist_get_string_val(item, &value);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

// Opens the package file and packs the working copy into it with `archiver`; the archive
// is closed and released whatever happens, and an error while adding is raised again.
void packWorkingCopy(ArchivePanelController& panel, std::shared_ptr<Archiver> archiver,
                     const std::string& workingCopy)
{
    // The panel gets the archiver before the archive is opened, so it already has it while the
    // packing runs.
    panel.setArchiver(archiver);
    archiver->openArchive();
    const FileParamInfoPtr node = FileParamInfo::initWithPath(workingCopy);
    if (!node)
        throw JobError("Cannot Create Archive File", workingCopy);
    archiver->addFileToArchive(*node);
    archiver->closeArchive();
}

// Creates the part file, or empties one left by an earlier build, before an archiver is made for
// it. A target folder that cannot be written to therefore stops the build before any packing.
void createEmptyFile(const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw JobError("Cannot Create Archive File", path);
}

} // namespace

// ---- UploaderCreator ----

BuilderResources BuilderResources::fromBundle(const Bundle& bundle)
{
    // The values are matched to the members by position. All four are strings, so a changed order
    // here or in the struct would still compile and hand a builder the wrong template.
    return {bundle.pathForResource("Sendalo", "app"),
            bundle.pathForResource("SendaloInstaller", "exe"),
            bundle.pathForResource("ClassicUploader", "bin"),
            bundle.pathForResource("StuffitArchiver", "bin")};
}

// Leaves _uploaderFilePath empty, because the name and place of the working copy differ by
// platform; each subclass constructor sets it.
UploaderCreator::UploaderCreator(std::string applicationName, fs::path workFolder)
    : _uploaderName(std::move(applicationName)), _workFolder(std::move(workFolder))
{
}

std::uint64_t UploaderCreator::getUploaderFileSize() const
{
    // A working copy that cannot be looked up counts as 0 rather than as an error.
    const FileParamInfoPtr node = FileParamInfo::initWithPath(_uploaderFilePath);
    return node ? node->fileSize() : 0;
}

SettingsDictionary UploaderCreator::settingsHandedOn(const XCreatorPreferences& preferences)
{
    // This is a copy, so the erasing below leaves the Creator's own preferences as they were.
    // Erasing a key that is not there does nothing.
    SettingsDictionary settings = preferences.preferencesItems();
    settings.erase(prefkey::kUserSpecifyDestinationPath);
    settings.erase(prefkey::kOsType);
    settings.erase(prefkey::kIconFilePath);
    return settings;
}

SettingsDictionary UploaderCreator::withUploaderAdditions(SettingsDictionary settings)
{
    // These values replace any that the settings already hold under the same keys. The dictionary
    // came in by value, so the caller's own is not changed.
    settings[prefkey::kLogLevel] = "0";
    settings[prefkey::kLogLimit] = "50";
    settings[prefkey::kShowCompletion] = "1";
    settings[prefkey::kShowDragWindow] = "1";
    return settings;
}

UploaderCreator::Outcome UploaderCreator::createUploaderFile(ArchivePanelController& panel,
                                                             const XCreatorPreferences& preferences,
                                                             const BuilderResources& resources)
{
    // The range is checked before anything is created or shown. It also means the default case of
    // the switch below can only be 2, Windows.
    const int platform = preferences.getPlatform();
    if (platform < 0 || platform > 2)
        return Outcome::NotBuilt;

    const std::string package = panel.archiveFilePath();
    const std::string partPath = package + ".part";
    try {
        // Declared ahead of builder, so it outlives it. When a step throws, unwinding removes the
        // folder and the working copy before the handlers at the end show the failure.
        WorkFolder work;
        if (work.path().empty())
            throw JobError("Cannot Create Uploader", "no private working folder");
        const std::string name = preferences.getAppName();
        std::unique_ptr<UploaderCreator> builder;
        switch (platform) {
        case 0:
            builder = std::make_unique<MacUploaderCreator>(name, work.path(),
                                                           resources.macApplication);
            break;
        case 1:
            builder = std::make_unique<ClassicMacUploaderCreator>(
                name, work.path(), resources.classicUploader, resources.classicArchiver);
            break;
        default:
            builder = std::make_unique<WinUploaderCreator>(name, work.path(),
                                                           resources.windowsInstaller);
            break;
        }
        // The bundle step has to come first: on Mac it notes the template's icon name, which the
        // icon step needs, and on Classic it decodes the uploader that the following steps change.
        builder->setUploaderBundleInfo();
        builder->setUploaderIcon(preferences.getIconFilePath());
        builder->setUploaderPreferences(settingsHandedOn(preferences));
        if (platform == 1)
            builder->setCountry(preferences.getLanguage());
        // Measured after the branding, since those steps can change the size of the working copy,
        // and before the packing that the maximum is meant for.
        panel.setMaxValue(static_cast<double>(builder->getUploaderFileSize()));
        try {
            builder->createUploaderArchive(panel, partPath);
        } catch (...) {
            // Drops the incomplete part file, then passes the same exception on to the outer
            // handlers. An error in the removal is ignored so that it cannot take the place of the
            // first one.
            std::error_code ignored;
            fs::remove(partPath, ignored);
            throw;
        }
        // Both names lie in the same folder, so no data is copied between file systems, and an
        // older package of that name is replaced only now that the new one is complete.
        std::error_code error;
        fs::rename(partPath, package, error);
        if (error)
            throw JobError("Cannot Create Archive File", error.message());
        return Outcome::Complete;
    } catch (const JobError& error) {
        // Joins the step's name and its reason, for example "Cannot Set Bundle Info:
        // Contents/Info.plist cannot be read". Without a reason the name stands alone, with no
        // colon after it.
        std::string information = error.name;
        if (!error.reason.empty())
            information += ": " + error.reason;
        panel.showBuildFailure(kBuildFailedMessage, information);
    } catch (const std::exception& error) {
        panel.showBuildFailure(kBuildFailedMessage, error.what());
    }
    return Outcome::Failed;
}

// ---- Mac OS X ----

MacUploaderCreator::MacUploaderCreator(const std::string& applicationName,
                                       const fs::path& workFolder,
                                       const std::string& templateApplication)
    : UploaderCreator(applicationName, workFolder)
{
    _uploaderFilePath = (workFolder / (applicationName + ".app")).string();
    std::error_code error;
    // fs::copy is given no overwrite option and would report existing files as errors, so an old
    // copy has to go first. A failed removal is not reported here; the calls below reuse error for
    // their own result.
    fs::remove_all(_uploaderFilePath, error);
    if (templateApplication.empty() || !fs::is_directory(templateApplication, error))
        throw JobError("Cannot Create Uploader", "the template application Sendalo.app is missing");
    // Symbolic links are copied as links. Following them would put a second copy of their targets
    // into the bundle.
    fs::copy(templateApplication, _uploaderFilePath,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        throw JobError("Cannot Create Uploader", error.message());
}

fs::path MacUploaderCreator::resourceFolder() const
{
    return fs::path(_uploaderFilePath) / "Contents" / "Resources";
}

void MacUploaderCreator::setUploaderBundleInfo()
{
    const fs::path infoPath = fs::path(_uploaderFilePath) / "Contents" / "Info.plist";
    const std::optional<std::string> text = readWholeFile(infoPath);
    if (!text || text->empty())
        throw JobError("Cannot Set Bundle Info", "Contents/Info.plist cannot be read");
    // The parser takes both XML and binary property lists and leaves parsed null when it can read
    // neither. The file is written back as XML in either case.
    plist_t parsed = nullptr;
    plist_from_memory(text->data(), static_cast<uint32_t>(text->size()), &parsed);
    PlistPtr info(parsed);
    if (!info || plist_get_node_type(info.get()) != PLIST_DICT)
        throw JobError("Cannot Set Bundle Info", "Contents/Info.plist is no property list");
    // Must be read before CFBundleIconFile is replaced below; setUploaderIcon uses it to find the
    // template's icon file.
    _templateIconFile = plistString(info.get(), "CFBundleIconFile");
    // Setting an item replaces the old value, and the dictionary takes over the new node, so the
    // nodes are not freed separately. For the name "Demo" the icon entry becomes "Demo.icns", the
    // same file name that setUploaderIcon writes.
    plist_dict_set_item(info.get(), "CFBundleName", plist_new_string(_uploaderName.c_str()));
    plist_dict_set_item(info.get(), "CFBundleIconFile",
                        plist_new_string((_uploaderName + ".icns").c_str()));
    plist_dict_set_item(info.get(), "CFBundleIdentifier",
                        plist_new_string(("com.Quillmoth." + _uploaderName).c_str()));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(info.get(), &xml, &length);
    if (!xml || length == 0)
        throw JobError("Cannot Set Bundle Info", "Contents/Info.plist cannot be written as XML");
    // The characters are copied first because the buffer belongs to libplist and is released on
    // the next line, ahead of the write that may end in a throw.
    const std::string out(xml, length);
    plist_to_xml_free(xml);
    if (!writeWholeFile(infoPath, out))
        throw JobError("Cannot Set Bundle Info", "Contents/Info.plist cannot be written");
}

// A chosen .icns file is copied in under the uploader's name. Any other path, an empty one
// included, falls back to the template's icon, whereas a .icns file that cannot be read is an
// error.
void MacUploaderCreator::setUploaderIcon(const std::string& iconPath)
{
    const fs::path target = resourceFolder() / (_uploaderName + ".icns");
    std::error_code error;
    if (lowerExtension(iconPath) == ".icns") {
        const std::optional<std::string> icon = readWholeFile(iconPath);
        if (!icon)
            throw JobError("Cannot Create Icon File", iconPath);
        // Removing the target first means that a symbolic link of that name is dropped and not
        // written through to the file it points to.
        fs::remove(target, error);
        if (!writeWholeFile(target, *icon))
            throw JobError("Cannot Create Icon File", target.string());
        return;
    }
    // No icon of this platform chosen: the template's own icon under the new name, so
    // that CFBundleIconFile names a file that exists.
    std::string templateIcon = _templateIconFile.empty() ? "sendalo.icns" : _templateIconFile;
    // CFBundleIconFile may name the icon without its extension, so "app" becomes "app.icns" here.
    if (fs::path(templateIcon).extension().empty())
        templateIcon += ".icns";
    const fs::path source = resourceFolder() / templateIcon;
    // When the uploader's name matches the template's icon name, the file is already in place, and
    // copy_file reports an error for copying a file onto itself.
    if (source == target)
        return;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error)
        throw JobError("Cannot Create Icon File", error.message());
}

void MacUploaderCreator::setUploaderPreferences(const SettingsDictionary& settings)
{
    const fs::path target = resourceFolder() / "Sendalo.plist";
    std::error_code error;
    fs::remove(target, error);
    // The first-start values are added here and not in createUploaderFile, because the Classic
    // builder gets the same settings and passes them on without them.
    if (!writeWholeFile(target, settingsFileText(withUploaderAdditions(settings))))
        throw JobError("Cannot Set Preferences", target.string());
}

void MacUploaderCreator::createUploaderArchive(ArchivePanelController& panel,
                                               const std::string& partPath)
{
    createEmptyFile(partPath);
    // A null archiver means the engine could not be had. It is tested here because packWorkingCopy
    // uses the pointer without a test.
    std::shared_ptr<Archiver> archiver(StuffitArchiver::initWithFilePath(partPath));
    if (!archiver)
        throw JobError("Cannot Create Archive File", "the StuffIt engine is not available");
    packWorkingCopy(panel, std::move(archiver), _uploaderFilePath);
}

// ---- Windows ----

WinUploaderCreator::WinUploaderCreator(const std::string& applicationName,
                                       const fs::path& workFolder,
                                       const std::string& templateInstaller)
    : UploaderCreator(applicationName, workFolder)
{
    _uploaderFilePath = (workFolder / (applicationName + ".exe")).string();
    std::error_code error;
    // copy_file below has no overwrite option and fails if the target exists, so an earlier copy
    // is removed first.
    fs::remove(_uploaderFilePath, error);
    if (templateInstaller.empty() || !fs::is_regular_file(templateInstaller, error))
        throw JobError("Cannot Create Uploader",
                       "the installer template SendaloInstaller.exe is missing");
    fs::copy_file(templateInstaller, _uploaderFilePath, error);
    if (error)
        throw JobError("Cannot Create Uploader", error.message());
}

namespace {

// The working copy of the installer, read in one go straight into its buffer.
installer::Bytes readProgram(const std::string& path, const char* errorName)
{
    // Opened at the end, so tellg gives the size straight away. A file that does not open counts
    // as -1 and ends in the same error as a failed tellg.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0)
        throw JobError(errorName, path);
    installer::Bytes bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    // Asks for exactly the measured size, so the end of the file is not run into and the stream
    // stays good. A file that has become shorter meanwhile sets the fail bit and throws.
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!in)
        throw JobError(errorName, path);
    return bytes;
}

// A region patch keeps the program's size, so only the span it changed is written back
// into the working copy: the rest of the file already holds those bytes.
void writeChangedSpan(const std::string& path, const installer::Bytes& before,
                      const installer::Bytes& after, const char* errorName)
{
    // Has to come before std::mismatch, which is given no end for after and would read past it if
    // after were shorter.
    if (before.size() != after.size())
        throw JobError(errorName, "the patch changed the program's size");
    const auto first = std::mismatch(before.begin(), before.end(), after.begin()).first;
    if (first == before.end())
        return;
    // Searches from the back for the last difference. With "abcdef" and "abXdYf", first is at 2
    // and last is 1 step from the end, so from is 2, to is 6 - 1 = 5 and the three bytes "XdY" are
    // written, the unchanged "d" among them.
    const auto last = std::mismatch(before.rbegin(), before.rend(), after.rbegin()).first;
    const std::size_t from = static_cast<std::size_t>(first - before.begin());
    const std::size_t to = before.size() - static_cast<std::size_t>(last - before.rbegin());
    // Opening for input as well as output keeps the existing content; with output alone the file
    // would be emptied.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(from));
    file.write(reinterpret_cast<const char*>(after.data() + from),
               static_cast<std::streamsize>(to - from));
    file.close();
    if (!file)
        throw JobError(errorName, path);
}

} // namespace

void WinUploaderCreator::setUploaderIcon(const std::string& iconPath)
{
    const installer::Bytes original = readProgram(_uploaderFilePath, "Cannot Create Icon File");
    // Checked even when no .ico file was chosen, so an installer without an icon region fails here
    // whatever icon the preferences name.
    if (!installer::findRegion(original, installer::iconOpeningMarker(),
                               installer::iconClosingMarker()))
        throw JobError("Cannot Create Icon File", "the installer has no icon region");
    // Any other icon (the default .icns) leaves the installer's own icon in place.
    if (lowerExtension(iconPath) != ".ico")
        return;
    // A .ico file that cannot be read also leaves the installer's own icon, while one that can be
    // read but not parsed stops the build with the parser's reason.
    const std::optional<std::string> data = readWholeFile(iconPath);
    if (!data)
        return;
    const installer::Bytes icon(data->begin(), data->end());
    std::string why;
    if (!installer::parseIconFile(icon, &why))
        throw JobError("Cannot Create Icon File", why);
    // The patch works on a second copy, because writeChangedSpan needs the untouched bytes to find
    // what changed.
    installer::Bytes program = original;
    const installer::PatchResult result = installer::patchIcon(program, icon);
    if (!result.ok)
        throw JobError("Cannot Create Icon File", result.message);
    writeChangedSpan(_uploaderFilePath, original, program, "Cannot Create Icon File");
}

void WinUploaderCreator::setUploaderPreferences(const SettingsDictionary& settings)
{
    // Read again from disk, so the bytes include the icon that setUploaderIcon has written there
    // by now.
    const installer::Bytes original = readProgram(_uploaderFilePath, "Cannot Set Preferences");
    installer::Bytes program = original;
    const installer::PatchResult result =
        installer::patchSettingsText(program, settingsFileText(withUploaderAdditions(settings)));
    if (!result.ok)
        throw JobError("Cannot Set Preferences", result.message);
    writeChangedSpan(_uploaderFilePath, original, program, "Cannot Set Preferences");
}

void WinUploaderCreator::createUploaderArchive(ArchivePanelController& panel,
                                               const std::string& partPath)
{
    createEmptyFile(partPath);
    packWorkingCopy(panel, ZipArchiver::initWithFilePath(partPath), _uploaderFilePath);
}

// ---- Classic Mac OS ----

ClassicMacUploaderCreator::ClassicMacUploaderCreator(const std::string& applicationName,
                                                     const fs::path& workFolder,
                                                     std::string uploaderTemplate,
                                                     std::string archiverTemplate)
    : UploaderCreator(applicationName, workFolder),
      _uploaderTemplate(std::move(uploaderTemplate)),
      _archiverTemplate(std::move(archiverTemplate))
{
    // Assigned in the body because the member belongs to the base class. The file gets its content
    // only in setUploaderBundleInfo.
    _uploaderFilePath = classic::createWorkingCopy(workFolder.string(), applicationName);
}

// On this platform the step fills the working copy by decoding the template into it. The icon,
// settings and country steps change that decoded file, so none of them may run earlier.
void ClassicMacUploaderCreator::setUploaderBundleInfo()
{
    classic::decodeUploader(_uploaderTemplate, _uploaderFilePath);
}

void ClassicMacUploaderCreator::setUploaderIcon(const std::string& iconPath)
{
    classic::setUploaderIcon(_uploaderFilePath, iconPath);
}

void ClassicMacUploaderCreator::setUploaderPreferences(const SettingsDictionary& settings)
{
    // The settings go in as handed over, without the values of withUploaderAdditions that the
    // other two platforms get.
    classic::setUploaderPreferences(_uploaderFilePath, settings);
}

void ClassicMacUploaderCreator::setCountry(int language)
{
    classic::setCountry(_uploaderFilePath, language);
}

// Uses neither createEmptyFile nor packWorkingCopy: the archiving program is prepared in the work
// folder with both paths and then writes partPath itself. The panel gets no archiver to hold, so a
// stop reaches the run through the callback that asks isStopped.
void ClassicMacUploaderCreator::createUploaderArchive(ArchivePanelController& panel,
                                                      const std::string& partPath)
{
    const std::string archiver = classic::prepareArchiver(_archiverTemplate, _workFolder.string(),
                                                          partPath, _uploaderFilePath);
    classic::runArchiver(archiver, partPath, getUploaderFileSize(),
                         [&panel] { return panel.isStopped(); });
}

} // namespace creator
