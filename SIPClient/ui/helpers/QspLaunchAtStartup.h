#pragma once
// Starting the program with the user's desktop session: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/vantro.desktop" (default ~/.config/autostart), whose Exec line
// runs the program's full path in double quotes. Failures read as "not launched at start" or
// leave the entry as it was.
#include <string>

// True when the entry runs this program (the path compared without case). `programPath` empty =
// the running program's own path.
bool QspIsLaunchAtStartup(const std::string& programPath = std::string());
// Writes the entry (making its folder) or removes it. A path holding control characters is
// refused: it would break out of the entry's line.
void QspSetLaunchAtStartup(bool launch, const std::string& programPath = std::string());
// Where the entry lives.
std::string QspLaunchAtStartupFile();
