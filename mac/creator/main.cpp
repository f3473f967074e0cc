// Sendalo Creator: standard error goes to the Creator's log, then the windows start.
#include "app_delegate.h"
#include "creator_application.h"

int main(int argc, char** argv)
{
    AppDelegate::redirectStandardError();
    return runCreatorApplication(argc, argv);
}
