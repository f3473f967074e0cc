// Sendalo Creator from the command line: check a definition (a settings file), build its
// package, test its server or list the server's folders, through the same controller and
// browser logic as the definition window. Nothing here saves the user's Creator settings:
// the definition lives in a settings record of this run only.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "uploader_creator.h"

namespace creator {

// The Creator's resources the command line needs.
struct CommandLineResources {
    std::string testFilePath;    // "vorlintu.tst", uploaded by the connection test
    std::string defaultIconPath; // "sendalo.icns"
    BuilderResources builders;   // the package builders' templates
};

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1; // the build, the connection or the test failed
inline constexpr int kExitUsage = 2;  // wrong use, an unreadable definition, a failed check

// True when the arguments ask for the command line (an argument starting with "--")
// rather than the windows.
bool wantsCommandLine(int argc, char** argv);

// Runs it with the Creator's bundle resources and the process's standard streams.
int runCommandLine(int argc, char** argv);

// The same over given streams; `arguments` without the program name. `terminalInput`:
// standard input is a terminal (the password is then asked for without echo).
int runCommandLine(const std::vector<std::string>& arguments, std::istream& in,
                   std::ostream& out, std::ostream& err, const CommandLineResources& resources,
                   bool terminalInput = false);

} // namespace creator
