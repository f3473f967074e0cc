// The one hand-over from the definition window to the package builders: the settings as
// written by the window and the path of the package to write.
#pragma once

#include <string>

class XCreatorPreferences;

struct PackageBuildResult {
    bool started = false; // the build ran (a progress sheet shows its own errors)
    std::string message;  // why it did not succeed, for the user
};

// The build without a progress sheet: runs the package builders to their end; a failure
// comes back as the build's alert text ("Cannot create new Uploader (...)").
PackageBuildResult startPackageBuild(const XCreatorPreferences& preferences,
                                     const std::string& packagePath);
