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

// A table of functions from system libraries, filled by `load` on the first call (any thread) and
// kept for the process: `load` fills the table (with LoadSystemFunctions) and gives the reason of
// the first failure, empty when all went well. Null on failure, with the reason in *error; later
// calls give the same answer without loading again.
template <class Table, class Load>
const Table* LoadFunctionTableOnce(Load load, std::string* error) {
    struct Loaded {
        Table table;
        std::string error;
    };
    static const Loaded* loaded = [&] {
        auto* l = new Loaded;
        l->error = load(l->table);
        return l;
    }();
    if (!loaded->error.empty()) {
        if (error) *error = loaded->error;
        return nullptr;
    }
    return &loaded->table;
}
// Unloads a library from LoadLibrary; null is accepted.
void FreeLibrary(HMODULE library);

}  // namespace vplat

// Inside a `fill` given to LoadSystemFunctions: looks `name` up in `library` into the member of
// that name of `table`, and names it as the missing function when it is not there.
#define VPLAT_FILL_FUNCTION(table, name)                                                                               \
    if (((table).name = reinterpret_cast<decltype((table).name)>(::vplat::GetProcAddress(library, #name))) == nullptr) \
        return #name;
