/*
 * Maps Windows-style library calls onto dlopen, dlsym and dlclose. Absolute paths load with all
 * symbols bound at once; bare system library names load lazily through the loader's search;
 * LoadSystemFunctions turns a failed load or the first missing function into a message.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <cstring>

namespace vplat {

HMODULE LoadLibrary(const char* path) {
    if (path == nullptr || path[0] != '/') return nullptr;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols out of the global scope.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

HMODULE LoadSystemLibrary(const char* fileName, std::string* error) {
    if (fileName == nullptr || fileName[0] == '\0' || std::strchr(fileName, '/') != nullptr) {
        if (error) *error = "not a library file name";
        return nullptr;
    }
    HMODULE library = dlopen(fileName, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr && error) {
        // dlerror can be null, hence the fallback text.
        const char* reason = dlerror();
        *error = reason ? reason : "cannot be loaded";
    }
    return library;
}

std::string LoadSystemFunctions(const char* fileName, const std::function<const char*(HMODULE)>& fill) {
    std::string why;
    HMODULE library = LoadSystemLibrary(fileName, &why);
    // fileName may be null here, and building a std::string from null is undefined.
    if (library == nullptr) return std::string(fileName ? fileName : "") + " could not be loaded: " + why;
    if (const char* missing = fill(library)) return std::string(fileName) + " has no " + missing;
    return {};
}

void* GetProcAddress(HMODULE library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void FreeLibrary(HMODULE library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace vplat
