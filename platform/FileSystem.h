#pragma once
// File-system services with Windows error numbers (2 not found, 3 path not found, 5 access
// denied, 18 no more files, 183 already exists). Paths here are native (slash-separated).
#include <cstdint>
#include <string>
#include <vector>

namespace vplat {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// Windows error number for an errno value.
uint32_t Win32ErrorFromErrno(int err);
// The errno value for a Windows error number (0 when unknown).
int ErrnoFromWin32Error(uint32_t error);

// Program path text ("\" separators, as the library keeps paths) to a native path and back.
std::string ToNativePath(const char* programPath);
std::string FromNativePath(const char* nativePath);

// Each returns true on success; on failure *error receives the Windows error number.
bool DeleteFile(const char* path, uint32_t* error);
bool ClearReadOnly(const char* path, uint32_t* error);
bool MoveFile(const char* from, const char* to, uint32_t* error);
bool CreateDirectory(const char* path, uint32_t* error);
uint32_t GetFileAttributes(const char* path);  // kInvalidFileAttributes when missing

struct DirEntry {
    std::string name;
    bool isDirectory;
};
// Entries of the directory part of `pattern` whose names match its last part (wildcards * and ?),
// in the order the system lists them. False with *error = 18 when nothing matches.
bool FindFiles(const char* pattern, std::vector<DirEntry>* entries, uint32_t* error);

// Shell folder ids mapped onto the XDG folders; empty when unknown.
std::string GetSpecialFolder(int csidl);

bool GetDiskFreeSpace(const char* path, uint64_t* freeForCaller, uint64_t* total, uint64_t* totalFree);

// The running program's own path (/proc/self/exe).
std::string GetModuleFileName();

}  // namespace vplat
