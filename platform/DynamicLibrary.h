#pragma once
// Loading shared libraries at run time (the error-sink library).
namespace vplat {

using HMODULE = void*;

// Loads a library by absolute path; null on failure (relative names are refused so the
// loader's search path and the current directory never decide what runs).
HMODULE LoadLibrary(const char* path);
// Address of an exported symbol, null when missing.
void* GetProcAddress(HMODULE library, const char* name);
// Unloads a library from LoadLibrary; null is accepted.
void FreeLibrary(HMODULE library);

}  // namespace vplat
