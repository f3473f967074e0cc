// Where per-user files live on Linux (XDG base directories), in one place: the
// preferences, logs and temporary folders the programs use are all taken from here.
#pragma once

#include <filesystem>

// $HOME, else the password database's home of this user.
std::filesystem::path homeFolder();
// Preference domains (~/Library/Preferences elsewhere): $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path preferencesFolder();
// Logs (~/Library/Logs elsewhere): $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path logsFolder();
// $TMPDIR, else /tmp.
std::filesystem::path temporaryFolder();
