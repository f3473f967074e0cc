// The About window's content: the application's icon file, its name and its version, read
// from the bundle's Info.plist. The Qt window (gui/creator_about_window.h) is built anew
// from these each time it is shown.
#pragma once

#include <functional>
#include <string>

class Bundle;

struct AboutFields {
    std::string iconPath; // "" when the bundle's icon file is not among its resources
    std::string name;     // CFBundleExecutable
    std::string version;  // the layout's version label, a blank, CFBundleVersion
};

class AboutWindowController {
public:
    // The label the version field carries in the window's layout.
    static constexpr const char* kVersionLabel = "Version";

    // The one controller of the run, made on first use.
    static AboutWindowController& createAboutWindowController();

    // What the window shows when it is loaded from `bundle`, with `versionLabel` as the
    // version field's text in the layout.
    static AboutFields awakeFromNib(const Bundle& bundle,
                                    const std::string& versionLabel = kVersionLabel);

    // The window that shows the fields; the GUI installs it. Without one, showWindow shows
    // nothing.
    void setWindowPresenter(std::function<void(const AboutFields&)> presenter)
    {
        _presenter = std::move(presenter);
    }
    // Reads the main bundle afresh and shows the window.
    void showWindow();

private:
    std::function<void(const AboutFields&)> _presenter;
};
