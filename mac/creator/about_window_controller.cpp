/*
 * Gathers the icon path, name and version from a bundle's Info.plist and hands them to the
 * installed presenter, reading them again at each showing.
 */
#include "about_window_controller.h"

#include "bundle.h"

AboutWindowController& AboutWindowController::createAboutWindowController()
{
    static AboutWindowController shared;
    return shared;
}

AboutFields AboutWindowController::awakeFromNib(const Bundle& bundle, const std::string& versionLabel)
{
    AboutFields fields;
    const std::string iconFile = bundle.objectForInfoDictionaryKey("CFBundleIconFile");
    if (!iconFile.empty() && iconFile.find('/') == std::string::npos) {
        // "name.ext", or a bare name that means an Apple icon file.
        const size_t dot = iconFile.rfind('.');
        // The split is at the last dot, so "App.v2.icns" is looked up as "App.v2" of type "icns".
        // A dot in first place does not split: ".icon" is looked up whole.
        if (dot != std::string::npos && dot > 0)
            fields.iconPath = bundle.pathForResource(iconFile.substr(0, dot), iconFile.substr(dot + 1));
        else
            fields.iconPath = bundle.pathForResource(iconFile, "icns");
    }
    fields.name = bundle.objectForInfoDictionaryKey("CFBundleExecutable");
    fields.version = versionLabel + " " + bundle.objectForInfoDictionaryKey("CFBundleVersion");
    return fields;
}

void AboutWindowController::showWindow()
{
    if (_presenter)
        _presenter(awakeFromNib(Bundle::mainBundle()));
}
