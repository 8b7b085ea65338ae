#pragma once
// Whether a library named in the system store may be loaded: code we run in-process, so only an
// absolute path to a regular file that no other user may change.
#include <string>

namespace vplat {

// True when `path` may be loaded; otherwise false with the reason in `reason` (when given).
bool IsTrustedLibraryFile(const std::string& path, std::string* reason);

}  // namespace vplat
