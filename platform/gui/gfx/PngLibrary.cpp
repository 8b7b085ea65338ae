/*
 * Looks up every function named in VPLAT_PNG_FUNCTIONS in the system's libpng16 and fills one
 * table with them, kept for the rest of the process.
 */
#include "platform/gui/gfx/PngLibrary.h"

#include "platform/DynamicLibrary.h"

namespace vplat {

const PngLibrary* LoadPngLibrary(std::string* error) {
    // Kept for the process once asked for.
    return LoadFunctionTableOnce<PngLibrary>(
        [](PngLibrary& api) {
            return LoadSystemFunctions("libpng16.so.16", [&](HMODULE library) -> const char* {
// Expands the list into one VPLAT_FILL_FUNCTION per name.
#define VPLAT_PNG_FILL(name) VPLAT_FILL_FUNCTION(api, name)
                VPLAT_PNG_FUNCTIONS(VPLAT_PNG_FILL)
#undef VPLAT_PNG_FILL
                return nullptr;
            });
        },
        error);
}

}  // namespace vplat
