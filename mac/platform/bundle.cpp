/*
 * Finds files inside a Mac-style bundle folder and loads its executable with dlopen. The
 * constructor settles whether the folder is a framework or an application, and the path methods
 * build on that choice. The executable's name comes from Info.plist, which is read on first need
 * and then kept. Function lookup works only after a successful load(). One main bundle is shared
 * by the whole process and created on demand under a mutex.
 */
#include "bundle.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "settings_file.h"

namespace fs = std::filesystem;

namespace {

std::mutex mainBundleMutex;
std::shared_ptr<Bundle> mainBundleInstance;
std::string mainBundlePathSetting;

std::string runningProgramPath()
{
    // The error_code overload reports failure as an empty string instead of throwing; the caller
    // then falls back to the current folder.
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.string();
}

// Contents/MacOS/<program> inside an application bundle gives the bundle; any other
// program stands for a bundle of its own folder.
std::string defaultMainBundlePath()
{
    fs::path program = runningProgramPath();
    if (program.empty())
        return fs::current_path().string();
    fs::path folder = program.parent_path();
    // For /A/Name.app/Contents/MacOS/Name, folder is /A/Name.app/Contents/MacOS, and two parents
    // up is /A/Name.app.
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return folder.parent_path().parent_path().string();
    return folder.string();
}

} // namespace

Bundle::Bundle(std::string path) : path_(std::move(path))
{
    std::error_code error;
    // A "Contents" that is missing or cannot be examined makes this a framework.
    framework_ = !fs::is_directory(fs::path(path_) / "Contents", error);
}

Bundle::~Bundle()
{
    // Pointers from functionPointerForName must not be used once the bundle is gone.
    if (handle_)
        dlclose(handle_);
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path)
{
    std::error_code error;
    if (path.empty() || !fs::is_directory(path, error))
        return nullptr;
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<Bundle>(new Bundle(fs::path(path).lexically_normal().string()));
}

Bundle& Bundle::mainBundle()
{
    std::lock_guard<std::mutex> lock(mainBundleMutex);
    if (!mainBundleInstance) {
        std::string path =
            mainBundlePathSetting.empty() ? defaultMainBundlePath() : mainBundlePathSetting;
        mainBundleInstance = std::shared_ptr<Bundle>(new Bundle(path));
    }
    return *mainBundleInstance;
}

void Bundle::setMainBundlePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mainBundleMutex);
    mainBundlePathSetting = path;
    // Dropping the instance makes the next mainBundle() build one from the new setting; an empty
    // path brings back the default.
    mainBundleInstance.reset();
}

std::string Bundle::infoPlistPath() const
{
    return ((framework_ ? fs::path(path_) / "Resources" : fs::path(path_) / "Contents") /
            "Info.plist")
        .string();
}

std::string Bundle::resourcePath() const
{
    return (framework_ ? fs::path(path_) / "Resources" : fs::path(path_) / "Contents" / "Resources")
        .string();
}

std::string Bundle::privateFrameworksPath() const
{
    return framework_ ? std::string() : (fs::path(path_) / "Contents" / "Frameworks").string();
}

std::string Bundle::executablePath() const
{
    std::string name = objectForInfoDictionaryKey("CFBundleExecutable");
    // Without the key, "Name.framework" gives "Name".
    if (name.empty())
        name = fs::path(path_).stem().string();
    return ((framework_ ? fs::path(path_) : fs::path(path_) / "Contents" / "MacOS") / name)
        .string();
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const
{
    // A name with folder parts could reach outside the bundle.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    fs::path file = fs::path(resourcePath()) / (type.empty() ? name : name + "." + type);
    std::error_code error;
    return fs::exists(file, error) ? file.string() : std::string();
}

const std::map<std::string, std::string>& Bundle::info() const
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    if (!infoRead_) {
        // Set before reading, so a failed read leaves the map empty and is not tried again.
        infoRead_ = true;
        if (auto values = readSettingsFile(infoPlistPath()))
            info_ = std::move(*values);
    }
    // The reference outlives the lock, which works because the map no longer changes after the
    // first read.
    return info_;
}

std::string Bundle::objectForInfoDictionaryKey(const std::string& key) const
{
    auto it = info().find(key);
    return it == info().end() ? std::string() : it->second;
}

bool Bundle::load()
{
    // A repeated call opens nothing, so the destructor's single dlclose stays balanced.
    if (handle_)
        return true;
    std::string executable = executablePath();
    // RTLD_LOCAL keeps the library's names from mixing with the program's own.
    handle_ = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // dlerror can return null, hence the fallback text.
        const char* message = dlerror();
        loadError_ = message ? message : ("cannot load " + executable);
        return false;
    }
    loadError_.clear();
    return true;
}

void* Bundle::functionPointerForName(const std::string& name) const
{
    if (!handle_)
        return nullptr;
    return dlsym(handle_, name.c_str());
}
