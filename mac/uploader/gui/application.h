// Sendalo with its windows: the drag window, the menu, the preferences and about windows,
// and a window per job, over UploaderAppController.
#pragma once

// Runs the application until it quits; the process's exit status.
int runApplication(int argc, char** argv);
