// The one hand-over from the definition window to the package builders: the settings as
// written by the window and the path of the package to write.
#pragma once

#include <string>

class XCreatorPreferences;

struct PackageBuildResult {
    bool started = false; // the build was started (its progress and errors are its own)
    std::string message;  // why it was not, for the user
};

PackageBuildResult startPackageBuild(const XCreatorPreferences& preferences,
                                     const std::string& packagePath);
