/*
 * Carries out start-up, the menu actions and the final saving of settings. The settings record and
 * the definition window's hook are process-wide statics, while the other windows are reached
 * through the CreatorUI given to the delegate. Start-up loads the StuffIt engine before it may
 * show the definition window, and a failed load is logged without stopping the launch.
 */
#include "app_delegate.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "bundle.h"
#include "preferences.h"
#include "stuffit_archiver.h"
#include "stuffit_framework_wrapper.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

std::mutex hookMutex;
DefinitionWindowHook& definitionHook()
{
    static DefinitionWindowHook hook;
    return hook;
}

// Hands out a copy so that the lock is released before a callback runs; a callback that registers
// or unregisters a window would otherwise block on this same mutex.
DefinitionWindowHook currentHook()
{
    std::lock_guard<std::mutex> lock(hookMutex);
    return definitionHook();
}

} // namespace

XCreatorPreferences& AppDelegate::preferences()
{
    static XCreatorPreferences shared;
    return shared;
}

void AppDelegate::registerDefinitionWindow(DefinitionWindowHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    definitionHook() = std::move(hook);
}

void AppDelegate::unregisterDefinitionWindow()
{
    // An empty hook stands for no window: newUploader then does nothing and the menu item is
    // disabled.
    registerDefinitionWindow({});
}

bool AppDelegate::hasDefinitionWindow()
{
    return static_cast<bool>(currentHook().showWindow);
}

std::string AppDelegate::logFilePath()
{
    return (logsFolder() / kLogFileName).string();
}

std::string AppDelegate::stuffitFrameworkPath()
{
    std::string frameworks = Bundle::mainBundle().privateFrameworksPath();
    // Without this check the join would give the relative path "StuffIt.framework", which depends
    // on the working directory.
    if (frameworks.empty())
        return {};
    return (fs::path(frameworks) / "StuffIt.framework").string();
}

bool AppDelegate::redirectStandardError()
{
    const fs::path path = logFilePath();
    std::error_code error;
    // True only when a folder was really made, so the permissions of an existing log folder stay
    // as they are.
    if (fs::create_directories(path.parent_path(), error))
        fs::permissions(path.parent_path(), fs::perms::owner_all, error);
    return std::freopen(path.c_str(), "a", stderr) != nullptr;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The system-version check of the Mac has no counterpart here.
    XCreatorPreferences& settings = preferences();

    const std::string framework = stuffitFrameworkPath();
    StuffitArchiver::setFrameworkPath(framework);
    StuffitFrameworkWrapper::LoadResult result = StuffitFrameworkWrapper::NotFound;
    auto wrapper = framework.empty()
                       ? nullptr
                       : StuffitFrameworkWrapper::stuffitFrameworkWrapper(framework, &result);
    _stuffitLoaded = wrapper != nullptr;
    if (!_stuffitLoaded)
        std::fprintf(stderr, "Sendalo Creator: the StuffIt engine at \"%s\" could not be loaded\n",
                     framework.c_str());

    if (settings.isShowOnStartup())
        newUploader();
}

bool AppDelegate::applicationWillTerminate()
{
    return preferences().savePreferences();
}

void AppDelegate::newUploader()
{
    DefinitionWindowHook hook = currentHook();
    if (hook.showWindow)
        hook.showWindow();
}

void AppDelegate::prefernces()
{
    _ui.showPreferencesWindow();
}

void AppDelegate::about()
{
    _ui.showAboutWindow();
}

bool AppDelegate::homePage()
{
    return _ui.openURL(kHomePageURL);
}

bool AppDelegate::validateMenuItem(const std::string& title) const
{
    if (title != kNewUploaderTitle)
        return true;
    DefinitionWindowHook hook = currentHook();
    if (!hook.showWindow)
        return false;
    // A hook without a visibility callback counts as not visible, which keeps the item enabled.
    return !(hook.isWindowVisible && hook.isWindowVisible());
}
