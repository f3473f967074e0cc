// Sendalo Creator: the command line when an option is given; else standard error goes to
// the Creator's log, then the windows start.
#include "app_delegate.h"
#include "command_line.h"
#include "creator_application.h"

int main(int argc, char** argv)
{
    if (creator::wantsCommandLine(argc, argv))
        return creator::runCommandLine(argc, argv);
    AppDelegate::redirectStandardError();
    return runCreatorApplication(argc, argv);
}
