#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace vplat {

HMODULE LoadLibrary(const char* path) {
    if (path == nullptr || path[0] != '/') return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void FreeLibrary(HMODULE library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace vplat
