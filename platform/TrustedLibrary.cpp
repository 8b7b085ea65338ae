#include "platform/TrustedLibrary.h"

#include <sys/stat.h>

namespace vplat {

bool IsTrustedLibraryFile(const std::string& path, std::string* reason) {
    auto refuse = [reason](const char* why) {
        if (reason != nullptr) *reason = why;
        return false;
    };
    if (path.empty() || path[0] != '/') return refuse("not an absolute path");
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return refuse("no such file");
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if ((st.st_mode & S_IWOTH) != 0) return refuse("writable by every user");
    return true;
}

}  // namespace vplat
