// Sendalo: windows, or one job from the command line (--upload, --help).
#include "application.h"
#include "command_line.h"

int main(int argc, char** argv)
{
    if (wantsCommandLine(argc, argv))
        return runCommandLine(argc, argv);
    return runApplication(argc, argv);
}
