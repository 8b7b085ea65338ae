#include "platform/gui/text/FontLibraries.h"

#include <cstdlib>

#include "platform/DynamicLibrary.h"

namespace vplat {

const FontLibraries* LoadFontLibraries(std::string* error) {
    // Kept for the process: fonts opened stay in use until it ends.
    return LoadFunctionTableOnce<FontLibraries>(
        [](FontLibraries& api) {
#define VPLAT_FONT_FILL(name) VPLAT_FILL_FUNCTION(api, name)
            std::string why = LoadSystemFunctions("libfreetype.so.6", [&](HMODULE library) -> const char* {
                VPLAT_FREETYPE_FUNCTIONS(VPLAT_FONT_FILL)
                return nullptr;
            });
            if (why.empty())
                why = LoadSystemFunctions("libfontconfig.so.1", [&](HMODULE library) -> const char* {
                    VPLAT_FONTCONFIG_FUNCTIONS(VPLAT_FONT_FILL)
                    return nullptr;
                });
#undef VPLAT_FONT_FILL
            return why;
        },
        error);
}

const FontLibraries& Ft() {
    const FontLibraries* api = LoadFontLibraries();
    // Reached only once a font opened, which needed the table.
    if (api == nullptr) std::abort();
    return *api;
}

}  // namespace vplat
