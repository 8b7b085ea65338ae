#pragma once
// Path text functions (backslash separators, drive or server roots) and the few file
// operations the program needs. Paths become native only at the file-system boundary.
#include <cstdint>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"

CLbString LbNormalizePath(const char* path, bool lowerCase, bool convertSlashes);
CLbString LbSplitPathRoot(CLbString& path, bool lowerCase);
void LbSplitPath(const char* path, CLbString& root, CLbString& directory, CLbString& name, CLbString& suffix);
CLbString LbMakePath(const char* drive, const char* directory, const char* name, const char* suffix);
CLbString LbGetPathDirectory(const char* path);

bool LbDeleteFile(const char* path);
bool LbMoveFile(const char* from, const char* to);
bool LbCreateDirectory(const char* path);
bool LbFileExists(const char* path, bool allowNoDrive);
// *data receives a new library heap block of size + 1 bytes (NUL behind the data); the caller frees it.
bool LbReadFile(const char* path, unsigned char** data, uint32_t* size, uint32_t most);
bool LbFindFiles(const char* pattern, CLbList<CLbString>& names, bool takeDirectories, bool takeFiles);
CLbString LbGetSpecialFolderPath(int csidl);
bool LbGetDiskFreeSpace(const char* path, uint64_t* freeForCaller, uint64_t* total, uint64_t* totalFree);

// Shell folder ids the program asks for.
constexpr int CSIDL_DESKTOP = 0x00;
constexpr int CSIDL_PERSONAL = 0x05;
constexpr int CSIDL_APPDATA = 0x1A;
constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
constexpr int CSIDL_COMMON_APPDATA = 0x23;
