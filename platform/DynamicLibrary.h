#pragma once
// Loading shared libraries at run time (the error-sink library, and system libraries a phone
// needs only for some work, such as a display).
#include <functional>
#include <string>

namespace vplat {

using HMODULE = void*;

// Loads a library by absolute path; null on failure (relative names are refused so the
// loader's search path and the current directory never decide what runs).
HMODULE LoadLibrary(const char* path);
// Loads a system library by its file name (e.g. "libX11.so.6"), searched as the loader searches
// for the libraries a program is linked with; a name with a '/' is refused. Null on failure, with
// the loader's reason in *error.
HMODULE LoadSystemLibrary(const char* fileName, std::string* error = nullptr);
// Loads a system library (LoadSystemLibrary) and hands it to `fill`, which looks up the functions
// it needs and names the first one missing (null when none is). Empty when all went well, else
// the reason ("libX11.so.6 has no XOpenDisplay"). The library stays loaded.
std::string LoadSystemFunctions(const char* fileName, const std::function<const char*(HMODULE)>& fill);
// Address of an exported symbol, null when missing.
void* GetProcAddress(HMODULE library, const char* name);
// Unloads a library from LoadLibrary; null is accepted.
void FreeLibrary(HMODULE library);

}  // namespace vplat
