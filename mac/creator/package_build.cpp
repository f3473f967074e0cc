#include "package_build.h"

// The builders are not part of the Creator yet: say so instead of pretending a package
// was written.
PackageBuildResult startPackageBuild(const XCreatorPreferences&, const std::string&)
{
    return {false, "Building packages is not available yet."};
}
