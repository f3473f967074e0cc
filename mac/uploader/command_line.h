// Sendalo from the command line, for automation: one job over the same pipeline as the
// windows, with its questions answered by flags or at the terminal.
#pragma once

// True when the arguments ask for the command line (--upload, --help) rather than windows.
bool wantsCommandLine(int argc, char** argv);
// Runs it; the process's exit status: 0 only when the job completed.
int runCommandLine(int argc, char** argv);
