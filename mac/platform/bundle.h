// Application and framework bundles: a folder with an Info.plist, an executable and
// resources, laid out as on the Mac.
//
//   Name.app/Contents/Info.plist            Name.framework/Name   (the shared library)
//   Name.app/Contents/MacOS/<executable>    Name.framework/Resources/Info.plist
//   Name.app/Contents/Resources/...         Name.framework/Resources/...
//   Name.app/Contents/Frameworks/...
//
// A folder of any other name is taken as an application folder when it has "Contents",
// else as a framework.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class Bundle {
public:
    // nullptr when `path` is not a folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    // The running application's bundle: the one set with setMainBundlePath, else the
    // ".app" folder that holds the running program (Contents/MacOS/<program>), else the
    // program's own folder.
    static Bundle& mainBundle();
    static void setMainBundlePath(const std::string& path);

    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
    ~Bundle();

    const std::string& bundlePath() const { return path_; }
    bool isFramework() const { return framework_; }

    // Framework: <path>/<CFBundleExecutable, else the folder's name without extension>.
    // Application: Contents/MacOS/<CFBundleExecutable, else the name>.
    std::string executablePath() const;
    std::string resourcePath() const;
    std::string privateFrameworksPath() const; // "" for a framework
    std::string infoPlistPath() const;

    // "<resources>/<name>.<type>" (or "<resources>/<name>" for an empty type) when it
    // exists, else "".
    std::string pathForResource(const std::string& name, const std::string& type) const;
    // The Info.plist value, read once; "" when missing.
    std::string objectForInfoDictionaryKey(const std::string& key) const;

    // Loads the executable as a shared library. False when it is missing or does not load
    // (loadError() says why).
    bool load();
    bool isLoaded() const { return handle_ != nullptr; }
    const std::string& loadError() const { return loadError_; }
    // The exported function `name`; nullptr when missing or not loaded.
    void* functionPointerForName(const std::string& name) const;

private:
    explicit Bundle(std::string path);
    const std::map<std::string, std::string>& info() const;

    std::string path_;
    bool framework_ = false;
    mutable std::mutex infoMutex_; // jobs read the main bundle from their threads
    mutable bool infoRead_ = false;
    mutable std::map<std::string, std::string> info_;
    void* handle_ = nullptr;
    std::string loadError_;
};
