/*
 * Emulates Windows file calls over POSIX. Paths have backslashes turned into slashes, errno values
 * are turned into Win32 error numbers through one table (searched in both directions, first match
 * wins), and Windows behaviour is copied where POSIX differs: deleting a directory or moving onto
 * an existing name is refused, and '*.*' and brackets in patterns follow Windows rules. Special
 * folders come from HOME and the XDG variables. The error out-parameter is written only when a
 * call fails.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vplat {

namespace {

// One errno value with the Win32 error number reported for it.
struct FileErrnoMap {
    int err;
    uint32_t win32;
};

// Only the numbers callers look at need to be exact; the rest map to the nearest Windows meaning.
constexpr FileErrnoMap kFileErrnoMap[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, 19},
    {EEXIST, kErrorAlreadyExists},
    {ENOTEMPTY, 145},
    {EBUSY, 32},
    {ENOSPC, 112},
    {EXDEV, 17},
    {ENAMETOOLONG, 206},
    {EINVAL, 87},
    {EISDIR, kErrorAccessDenied},
    {EMFILE, 4},
    {ENOMEM, 8},
};

// An unset or empty HOME gives "/".
std::string HomeDir() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

// The variable counts only when it is absolute; with it unset and HOME=/home/u, XDG_CONFIG_HOME
// resolves to /home/u/.config.
std::string XdgDir(const char* var, const char* fallbackUnderHome) {
    const char* v = std::getenv(var);
    if (v && *v == '/') return v;
    return HomeDir() + "/" + fallbackUnderHome;
}

}  // namespace

// Several errno values share a number: EACCES, EPERM and EISDIR all give access denied. Anything
// not listed gives 31.
uint32_t Win32ErrorFromErrno(int err) {
    for (const auto& m : kFileErrnoMap)
        if (m.err == err) return m.win32;
    return 31;  // a device attached to the system is not functioning: generic failure
}

// Takes the first row with that number, so access denied gives EACCES, never EPERM or EISDIR; a
// number not in the table gives 0.
int ErrnoFromWin32Error(uint32_t error) {
    for (const auto& m : kFileErrnoMap)
        if (m.win32 == error) return m.err;
    return 0;
}

// Only separators change; a null path becomes an empty string.
std::string ToNativePath(const char* programPath) {
    std::string s = programPath ? programPath : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string FromNativePath(const char* nativePath) {
    std::string s = nativePath ? nativePath : "";
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

bool DeleteFile(const char* path, uint32_t* error) {
    struct stat st;
    std::string p = ToNativePath(path);
    // lstat does not follow links, so a symbolic link to a directory is unlinked as a link instead
    // of being refused.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = kErrorAccessDenied;  // as Windows answers for a directory
        return false;
    }
    if (::unlink(p.c_str()) == 0) return true;
    *error = Win32ErrorFromErrno(errno);
    return false;
}

bool ClearReadOnly(const char* path, uint32_t* error) {
    std::string p = ToNativePath(path);
    struct stat st;
    // stat follows links, so the target's mode gains the owner-write bit while its other bits are
    // kept.
    if (::stat(p.c_str(), &st) != 0 || ::chmod(p.c_str(), st.st_mode | S_IWUSR) != 0) {
        *error = Win32ErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool MoveFile(const char* from, const char* to, uint32_t* error) {
    std::string f = ToNativePath(from), t = ToNativePath(to);
    struct stat st;
    // Windows refuses to move onto an existing file.
    if (::lstat(t.c_str(), &st) == 0) {
        *error = kErrorAlreadyExists;
        return false;
    }
    // A rename across file systems fails with EXDEV, which the table reports as 17.
    if (::rename(f.c_str(), t.c_str()) == 0) return true;
    *error = Win32ErrorFromErrno(errno);
    return false;
}

bool CreateDirectory(const char* path, uint32_t* error) {
    std::string p = ToNativePath(path);
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    // A missing parent is reported as path not found instead of the table's file not found.
    int e = errno;
    *error = (e == ENOENT) ? kErrorPathNotFound : Win32ErrorFromErrno(e);
    return false;
}

uint32_t GetFileAttributes(const char* path) {
    struct stat st;
    if (::stat(ToNativePath(path).c_str(), &st) != 0) return kInvalidFileAttributes;
    // stat follows links; every non-directory gets the same fixed attribute value.
    return S_ISDIR(st.st_mode) ? kFileAttributeDirectory : 0x80u;
}

bool FindFiles(const char* pattern, std::vector<DirEntry>* entries, uint32_t* error) {
    entries->clear();
    std::string p = ToNativePath(pattern);
    std::string dir = ".", mask = p;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) {
        dir = slash == 0 ? "/" : p.substr(0, slash);
        mask = p.substr(slash + 1);
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        *error = (errno == ENOENT) ? kErrorPathNotFound : Win32ErrorFromErrno(errno);
        return false;
    }
    // "*.*" matches every name on Windows, also names without a dot.
    bool all = mask == "*" || mask == "*.*";
    // Windows knows only '*' and '?': a bracket is an ordinary character there.
    std::string glob;
    // Escaping brackets stops fnmatch from reading them as character classes.
    for (char c : mask) {
        if (c == '[' || c == ']') glob += '\\';
        glob += c;
    }
    while (struct dirent* de = ::readdir(d)) {
        // Case-insensitive matching; "." and ".." are listed too whenever the mask matches them.
        if (!all && ::fnmatch(glob.c_str(), de->d_name, FNM_CASEFOLD) != 0) continue;
        bool isDir = de->d_type == DT_DIR;
        // Some file systems report no type, and a link reports its own type, so these are stat'ed;
        // a link to a directory counts as one, and a broken link counts as a file.
        if (de->d_type == DT_UNKNOWN || de->d_type == DT_LNK) {
            struct stat st;
            std::string full = dir + "/" + de->d_name;
            isDir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries->push_back({de->d_name, isDir});
    }
    ::closedir(d);
    // Even an existing directory with no matching names fails here, with file not found.
    if (entries->empty()) {
        *error = kErrorFileNotFound;
        return false;
    }
    return true;
}

// Unknown folder numbers give an empty string.
std::string GetSpecialFolder(int csidl) {
    switch (csidl) {
    case 0x00:
        return HomeDir() + "/Desktop";  // desktop
    case 0x05:
        return HomeDir();  // personal documents
    case 0x1A:
        return XdgDir("XDG_CONFIG_HOME", ".config");  // roaming application data
    case 0x1C:
        return XdgDir("XDG_DATA_HOME", ".local/share");  // local application data
    case 0x20:
        return XdgDir("XDG_CACHE_HOME", ".cache");  // internet cache
    case 0x23:
        return "/var/lib";  // common application data
    case 0x28:
        return HomeDir();  // profile
    default:
        return std::string();
    }
}

// Block counts times the fragment size give bytes; f_bavail leaves out blocks kept for the
// superuser, f_bfree does not.
bool GetDiskFreeSpace(const char* path, uint64_t* freeForCaller, uint64_t* total, uint64_t* totalFree) {
    struct statvfs sv;
    if (::statvfs(ToNativePath(path).c_str(), &sv) != 0) return false;
    *freeForCaller = uint64_t(sv.f_bavail) * sv.f_frsize;
    *total = uint64_t(sv.f_blocks) * sv.f_frsize;
    *totalFree = uint64_t(sv.f_bfree) * sv.f_frsize;
    return true;
}

std::string GetModuleFileName() {
    char buf[4096];
    // readlink does not add a terminator, so one byte is kept back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    // Any failure gives an empty string.
    if (n <= 0) return std::string();
    buf[n] = 0;
    return buf;
}

}  // namespace vplat
