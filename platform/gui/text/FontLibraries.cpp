#include "platform/gui/text/FontLibraries.h"

#include <cstdlib>

#include "platform/DynamicLibrary.h"

namespace vplat {

namespace {

struct LoadedFonts {
    FontLibraries api;
    std::string error;  // empty when every function was found
};

const LoadedFonts& TheLoadedFonts() {
    // Kept for the process: fonts opened stay in use until it ends.
    static const LoadedFonts* loaded = [] {
        auto* l = new LoadedFonts;
        FontLibraries& api = l->api;
#define VPLAT_FONT_FILL(name)                                                                          \
    if ((api.name = reinterpret_cast<decltype(api.name)>(GetProcAddress(library, #name))) == nullptr) \
        return #name;
        l->error = LoadSystemFunctions("libfreetype.so.6", [&](HMODULE library) -> const char* {
            VPLAT_FREETYPE_FUNCTIONS(VPLAT_FONT_FILL)
            return nullptr;
        });
        if (l->error.empty())
            l->error = LoadSystemFunctions("libfontconfig.so.1", [&](HMODULE library) -> const char* {
                VPLAT_FONTCONFIG_FUNCTIONS(VPLAT_FONT_FILL)
                return nullptr;
            });
#undef VPLAT_FONT_FILL
        return l;
    }();
    return *loaded;
}

}  // namespace

const FontLibraries* LoadFontLibraries(std::string* error) {
    const LoadedFonts& loaded = TheLoadedFonts();
    if (!loaded.error.empty()) {
        if (error) *error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

const FontLibraries& Ft() {
    const FontLibraries* api = LoadFontLibraries();
    // Reached only once a font opened, which needed the table.
    if (api == nullptr) std::abort();
    return *api;
}

}  // namespace vplat
