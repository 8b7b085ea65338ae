#pragma once
// Opening a web address in the user's browser, as the desktop's "open" verb does for a URL:
// xdg-open is started with the address as its one argument (an argument vector, never a shell
// command line), detached from the caller and reaped in the background.
//
// Only "http:" and "https:" addresses are opened: anything else (a file, a program, another
// scheme) or text holding control characters or blanks is refused with a reason for the log.
// A local file is opened only through ShellOpenFile, by its path.
#include <functional>
#include <string>

namespace vplat {

// Empty when `url` may be opened; else why not (safe to log: it does not repeat the address).
std::string CheckOpenableURL(const std::string& url);

// Opens the address; false with *reason set when it is refused or the opener could not start.
bool ShellOpenURL(const std::string& url, std::string* reason);

// Opens an existing local file (the login dialog's help page) by its absolute path, the same way:
// the path is xdg-open's one argument. Refused unless the path is absolute, names a regular file
// and holds no control characters.
bool ShellOpenFile(const std::string& path, std::string* reason);

// What actually starts the browser, once the address passed the check; true when started.
using URLOpener = std::function<bool(const std::string& url, std::string* reason)>;
// Replaces the opener (tests); an empty one restores xdg-open. Returns the one replaced.
URLOpener SetURLOpener(URLOpener opener);

}  // namespace vplat
