#include "platform/TrustedLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/Registry.h"

namespace vplat {
namespace {

bool OwnedBySafeUser(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

bool IsTrustedFile(const std::string& path, std::string* reason, std::string* resolved) {
    auto refuse = [reason](const std::string& why) {
        if (reason != nullptr) *reason = why;
        return false;
    };
    if (path.empty() || path[0] != '/') return refuse("not an absolute path");
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return refuse("no such file");
    const std::string file(real);
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0) return refuse("no such file");
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (!OwnedBySafeUser(st)) return refuse("owned by another user");
    if ((st.st_mode & S_IWOTH) != 0) return refuse("writable by every user");
    if (WritableByOthers(st)) return refuse("writable by its group");
    // Every folder above it, up to the root: whoever may write one may swap what lies below.
    // One exception, further up than the file's own folder: a shared folder such as /tmp,
    // owned by root with the sticky bit, lets no other user rename or remove the private
    // folder of ours that it holds, so that folder's contents stay ours. The file's own folder
    // is never such a shared one.
    std::string dir = file;
    for (bool own = true;; own = false) {
        const size_t slash = dir.rfind('/');
        dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return refuse("in a folder that cannot be checked: " + dir);
        if (!OwnedBySafeUser(st)) return refuse("in a folder owned by another user: " + dir);
        const bool sharedSticky = !own && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
        if (WritableByOthers(st) && !sharedSticky) return refuse("in a folder others may write to: " + dir);
        if (dir == "/") break;
    }
    if (resolved != nullptr) *resolved = file;
    return true;
}

bool IsTrustedLibraryFile(const std::string& path, std::string* reason, std::string* resolved) {
    std::string file;
    if (!IsTrustedFile(path, reason, &file)) return false;
    // The library's name came from the system store: a store others could write is no better
    // than a library they could write.
    std::string why;
    if (!IsTrustedFile(RegStoreFilePath(HKEY_LOCAL_MACHINE), &why, nullptr)) {
        if (reason != nullptr) *reason = "the system store naming it: " + why;
        return false;
    }
    if (resolved != nullptr) *resolved = file;
    return true;
}

}  // namespace vplat
