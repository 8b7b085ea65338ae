#pragma once
// Whether a library named in the system store may be loaded: code we run in-process, so only a
// file that no other user can change or swap, as ssh checks its keys. The file and every folder
// above it (symbolic links resolved first) must be owned by root or by the user running us and
// be writable by no one else: a group- or world-writable folder, sticky or not, lets another
// user replace what lies in it. The store file that names the library passes the same check.
#include <string>

namespace vplat {

// True when `path` (absolute) may be loaded; otherwise false with the reason in `reason` (when
// given). On success `resolved` (when given) is the path with every link resolved: load that
// one, so a link changed after the check loads nothing new.
bool IsTrustedLibraryFile(const std::string& path, std::string* reason, std::string* resolved = nullptr);

// The same check for any file the program trusts as it trusts code (the system store itself).
bool IsTrustedFile(const std::string& path, std::string* reason, std::string* resolved = nullptr);

}  // namespace vplat
