/*
 * Works on paths written with backslashes and an optional root, which is either a drive such as c:
 * or a double-backslash host name. It also wraps file system calls made through the platform
 * layer. LbSplitPathRoot cuts the root off, LbNormalizePath builds a canonical form on top of it,
 * and LbSplitPath and LbMakePath take a path apart and put it back together, which
 * LbGetPathDirectory combines. On failure the file operations push a message-table sentence with a
 * Win32-style code onto the error stack. Every entry point runs inside the catch-all report.
 */
#include "Lb/LbUtils/LbFileFuncs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbUtilsModule.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/FileSystem.h"

#define LB_FILE_UNIT LB_UNIT_PATH_UTILS("LbFileFuncs.cpp")

namespace {

constexpr uint32_t kMsgDeleteFile = 70;
constexpr uint32_t kMsgCreateDirectory = 150;
constexpr uint32_t kMsgMoveFile = 200;

bool IsTrimSpace(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// The failure sentence of a message id filled with one or two paths.
CLbString FailureText(uint32_t id, const char* a, const char* b = nullptr) {
    CLbString format, text;
    CLbUtilsModule* utils = CLbUtilsModule::GetInstance();
    if (utils && utils->FindMessageText(id, &format)) {
        text.Format(format.GetUTF8(), a ? a : "", b ? b : "");
    } else {
        text = a ? a : "";
    }
    return text;
}

// Every push made through here clears the error stack before adding the record.
void PushFileError(bool clearFirst, uint32_t code, uint32_t level, const CLbString& text) {
    LbErrorStackPush(clearFirst, code, text.GetUTF8(), level, CLbUtilsModule::GetInstance());
}

// An absolute native path stands where a drive would on Windows.
bool HasRoot(const char* path) { return std::strchr(path, ':') != nullptr || path[0] == '\\' || path[0] == '/'; }

}  // namespace

// Returns the root and leaves the rest in path, for example "C:\a" gives "c:" (with lowerCase) and
// "\a". "\\Srv\share" gives "\\srv" and "\share". "\\my-pc\x" or "\\srv.x" give no root and leave
// path untouched. Texts shorter than two characters never have a root.
CLbString LbSplitPathRoot(CLbString& path, bool lowerCase) {
    CLbString root;
    try {
        const char* p = path.GetUTF8();
        int len = path.GetLength();
        if (len < 2) return root;
        // The first letter is only lowered for the range test; the root keeps its case unless
        // lowerCase is set.
        char first = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        if (p[1] == ':' && first >= 'a' && first <= 'z') {
            root = path.Left(2);
            if (lowerCase) root.MakeLower();
            path = path.Mid(2);
            return root;
        }
        if (p[0] == '\\' && p[1] == '\\') {
            std::string name;
            bool hyphen = false;
            int i = 2;
            for (; i < len; ++i) {
                unsigned char c = static_cast<unsigned char>(p[i]);
                if (std::isalnum(c)) {
                    name += lowerCase ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
                } else if (c == '-') {
                    name += '-';
                    hyphen = true;
                } else {
                    break;
                }
            }
            // The host name must be non-empty, contain no hyphen, and end at the end of the text
            // or at a backslash.
            if (!name.empty() && !hyphen && (i == len || p[i] == '\\')) {
                root = "\\\\";
                root += name.c_str();
                path = path.Mid(i);
            }
        }
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return root;
}

// For example, "a\.\b" gives "a\b", "a\b\..\c" gives "a\c", "..\x" stays "..\x", "\.." stays "\",
// "a\." gives "a", and trailing spaces and dots are dropped. Leading and trailing spaces, newlines
// and tabs are trimmed first, and an all-blank text gives an empty result.
CLbString LbNormalizePath(const char* path, bool lowerCase, bool convertSlashes) {
    CLbString result;
    try {
        CLbString text(path);
        text.Trim(" \n\t");
        if (text.IsEmpty()) return result;
        if (convertSlashes) text.ReplaceChar('/', '\\');
        CLbString root = LbSplitPathRoot(text, lowerCase);

        enum Last { kStart, kBackslash, kDot, kSpace, kOther } last = kStart;
        const std::string s = text.GetUTF8();
        const size_t n = s.size();
        std::string out;
        // Index of the first character after a run of spaces and dots starting at i.
        auto skipRun = [&](size_t i) {
            while (i < n && (s[i] == ' ' || s[i] == '.')) ++i;
            return i;
        };
        size_t i = 0;
        // A space or dot stays only when a name character follows its run of spaces and dots:
        // before a backslash the run is dropped; at the end of the text the walk stops (false).
        auto emitUnlessRunEnds = [&](char ch, Last kind) {
            size_t j = skipRun(i);
            if (j >= n) return false;
            if (s[j] == '\\') {
                i = j;
            } else {
                out += ch;
                last = kind;
                ++i;
            }
            return true;
        };
        while (i < n) {
            char c = s[i];
            if (c == '\\') {
                if (last == kSpace)
                    while (!out.empty() && IsTrimSpace(out.back())) out.pop_back();
                if (last != kBackslash) {
                    out += '\\';
                    last = kBackslash;
                }
                ++i;
            } else if (c == ' ') {
                // Spaces at the start of the rest (after the root) are dropped.
                if (last == kStart) {
                    ++i;
                    continue;
                }
                if (!emitUnlessRunEnds(' ', kSpace)) break;
            } else if (c == ':') {
                ++i;
            } else if (c == '.') {
                bool segmentStart = out.empty() || last == kBackslash;
                // A "." segment followed by a backslash is skipped together with that backslash.
                if (segmentStart && i + 1 < n && s[i + 1] == '\\') {
                    i += 2;
                    continue;
                }
                if (segmentStart && i + 1 == n) break;
                // A ".." segment removes the last name from out. With nothing left it stays at
                // "\", and after leading ".." segments it is appended, so relative climbs above
                // the start are kept.
                if (segmentStart && s[i + 1] == '.' && (i + 2 == n || s[i + 2] == '\\')) {
                    if (out.empty()) {
                        out = "..\\";
                    } else {
                        if (out.back() == '\\') out.pop_back();
                        size_t slash = out.rfind('\\');
                        if (out.empty()) {
                            out = "\\";  // the root directory is not left
                        } else if (out == "..") {
                            out += "\\..\\";
                        } else if (slash == std::string::npos) {
                            out.clear();
                        } else if (out.size() >= 3 && out.compare(out.size() - 3, 3, "\\..") == 0) {
                            out += "\\..\\";
                        } else {
                            out.erase(slash + 1);
                        }
                    }
                    last = kBackslash;
                    i += 2;
                    continue;
                }
                if (!emitUnlessRunEnds('.', kDot)) break;
            } else {
                out += c;
                last = kOther;
                ++i;
            }
        }
        // The trailing backslash goes, except when the whole output is the single root backslash.
        if (out.size() > 1 && out.back() == '\\') out.pop_back();
        result = root;
        result += out.c_str();
        if (lowerCase) result.MakeLower();
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return result;
}

void LbSplitPath(const char* path, CLbString& root, CLbString& directory, CLbString& name, CLbString& suffix) {
    root.Empty();
    directory.Empty();
    name.Empty();
    suffix.Empty();
    try {
        CLbString rest(path);
        root = LbSplitPathRoot(rest, false);
        // A slash found at index 0 gives the directory "\"; the suffix is stored without its dot.
        int slash = rest.Find(-2, '\\', false, false);
        if (slash >= 0) {
            directory = slash == 0 ? CLbString("\\") : rest.Left(slash);
            rest = rest.Mid(slash + 1);
        }
        int dot = rest.Find(-2, '.', false, false);
        if (dot >= 0) {
            suffix = rest.Mid(dot + 1);
            name = rest.Left(dot);
        } else {
            name = rest;
        }
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
}

CLbString LbMakePath(const char* drive, const char* directory, const char* name, const char* suffix) {
    CLbString whole;
    try {
        CLbString d(drive), dir(directory), s(suffix);
        // A drive that has a colon or is two or more characters long gets a backslash, for example
        // "c:" becomes "c:\". A single letter gets only a colon. Any doubled backslash this
        // creates is merged by the final normalization.
        if (d.Find(0, ':') >= 0 || d.GetLength() >= 2) {
            whole = d;
            whole += "\\";
        } else if (d.GetLength() == 1) {
            whole = d;
            whole += ":";
        }
        whole += dir;
        if (!dir.IsEmpty() && dir.GetUTF8()[dir.GetLength() - 1] != '\\') whole += "\\";
        whole += name;
        if (!s.IsEmpty()) {
            if (s.GetUTF8()[0] != '.') whole += ".";
            whole += s;
        }
        return LbNormalizePath(whole.GetUTF8(), false, true);
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return CLbString();
}

CLbString LbGetPathDirectory(const char* path) {
    CLbString root, dir, name, suffix;
    LbSplitPath(path, root, dir, name, suffix);
    // Passing empty name and suffix makes the rebuilt path stop at the directory.
    return LbMakePath(root.GetUTF8(), dir.GetUTF8(), "", "");
}

bool LbDeleteFile(const char* path) {
    try {
        // A null or empty path counts as nothing to delete and succeeds.
        if (!path || !*path) return true;
        uint32_t error = 0;
        if (vplat::DeleteFile(path, &error)) return true;
        CLbString text = FailureText(kMsgDeleteFile, path);
        // A missing file or path is recorded at level 5 and is not retried; other failures are
        // recorded at level 6.
        if (error == vplat::kErrorFileNotFound || error == vplat::kErrorPathNotFound) {
            PushFileError(true, LbWin32ErrorCode(error), 5, text);
            return false;
        }
        if (error == vplat::kErrorAccessDenied) {
            // On access denied the read-only attribute is cleared and the delete is tried once
            // more.
            if (vplat::ClearReadOnly(path, &error) && vplat::DeleteFile(path, &error)) return true;
        }
        PushFileError(true, LbWin32ErrorCode(error), 6, text);
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return false;
}

bool LbMoveFile(const char* from, const char* to) {
    try {
        uint32_t error = 0;
        if (vplat::MoveFile(from, to, &error)) return true;
        PushFileError(true, LbWin32ErrorCode(error), 6, FailureText(kMsgMoveFile, from, to));
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return false;
}

bool LbCreateDirectory(const char* path) {
    try {
        uint32_t error = 0;
        // A directory that already exists counts as created.
        if (vplat::CreateDirectory(path, &error) || error == vplat::kErrorAlreadyExists) return true;
        if (error == vplat::kErrorPathNotFound) {
            CLbString parent = LbGetPathDirectory(path);
            // Creating the parent first recurses once for each missing level, and the recursion
            // stops when the parent compares equal to the path itself.
            if (parent.Compare(path, true) != 0) {
                if (!LbCreateDirectory(parent.GetUTF8())) {
                    // Keep the inner record: the stack shows the chain from the innermost failure out.
                    LbErrorStackPush(false, 0xFFFFFFFFu, FailureText(kMsgCreateDirectory, path).GetUTF8(), 0,
                                     CLbUtilsModule::GetInstance());
                    return false;
                }
            }
            if (vplat::CreateDirectory(path, &error) || error == vplat::kErrorAlreadyExists) return true;
        }
        PushFileError(true, LbWin32ErrorCode(error), 6, FailureText(kMsgCreateDirectory, path));
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return false;
}

bool LbFileExists(const char* path, bool allowNoDrive) {
    try {
        if (!path) return false;
        // Without allowNoDrive a path with no root is refused before the file system is asked.
        // Directories never count as existing files.
        if (!allowNoDrive && !HasRoot(path)) return false;
        uint32_t attributes = vplat::GetFileAttributes(path);
        return attributes != vplat::kInvalidFileAttributes && !(attributes & vplat::kFileAttributeDirectory);
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return false;
}

// A most of 0 means no limit. On success *data holds n + 1 allocated bytes, of which *size were
// read, and the caller frees them.
bool LbReadFile(const char* path, unsigned char** data, uint32_t* size, uint32_t most) {
    if (size) *size = 0;
    if (!path || !data) return false;
    int fd = -1;
    try {
        // Not blocking: opening a FIFO would otherwise wait for a writer; only regular files are read.
        fd = ::open(vplat::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        uint32_t n = static_cast<uint32_t>(st.st_size);  // the low 32 bits, as the size query gives
        if (most != 0 && n > most) n = most;
        *data = static_cast<unsigned char*>(LbHeapAlloc(size_t(n) + 1));
        if (!*data) {
            ::close(fd);
            return false;
        }
        uint32_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd, *data + got, n - got);
            // A read interrupted by a signal is retried; a return of 0 ends early at end of file.
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                LbHeapFree(data);
                ::close(fd);
                return false;
            }
            if (r == 0) break;
            got += static_cast<uint32_t>(r);
        }
        if (size) *size = got;
        ::close(fd);
        return true;
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    if (fd >= 0) ::close(fd);
    return false;
}

CLbString LbGetSpecialFolderPath(int csidl) {
    try {
        std::string native = vplat::GetSpecialFolder(csidl);
        // An empty answer from the platform gives an empty path, without normalization.
        if (native.empty()) return CLbString();
        return LbNormalizePath(vplat::FromNativePath(native.c_str()).c_str(), false, true);
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    return CLbString();
}

bool LbGetDiskFreeSpace(const char* path, uint64_t* freeForCaller, uint64_t* total, uint64_t* totalFree) {
    uint64_t a = 0, b = 0, c = 0;
    bool ok = false;
    try {
        ok = path && vplat::GetDiskFreeSpace(path, &a, &b, &c);
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    if (freeForCaller) *freeForCaller = ok ? a : 0;
    if (total) *total = ok ? b : 0;
    if (totalFree) *totalFree = ok ? c : 0;
    return ok;
}

bool LbFindFiles(const char* pattern, CLbList<CLbString>& names, bool takeDirectories, bool takeFiles) {
    names.RemoveAll();
    try {
        if (!pattern || !*pattern) return false;
        std::vector<vplat::DirEntry> entries;
        uint32_t error = 0;
        if (!vplat::FindFiles(pattern, &entries, &error)) return false;
        for (const auto& e : entries) {
            if (e.isDirectory) {
                // The entries "." and ".." are skipped, and directory names get a trailing
                // backslash so they differ from file names.
                if (takeDirectories && e.name != "." && e.name != "..") {
                    CLbString dirName(e.name.c_str());
                    dirName += "\\";
                    names.AddTail(dirName);
                }
            } else if (takeFiles) {
                names.AddTail(CLbString(e.name.c_str()));
            }
        }
        return true;
    }
    LB_CATCH_ALL(LB_FILE_UNIT)
    names.RemoveAll();
    return false;
}
