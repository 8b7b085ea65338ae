#include "platform/gui/gfx/PngLibrary.h"

#include "platform/DynamicLibrary.h"

namespace vplat {

const PngLibrary* LoadPngLibrary(std::string* error) {
    struct Loaded {
        PngLibrary api;
        std::string error;  // empty when every function was found
    };
    // Kept for the process once asked for.
    static const Loaded* loaded = [] {
        auto* l = new Loaded;
        PngLibrary& api = l->api;
        l->error = LoadSystemFunctions("libpng16.so.16", [&](HMODULE library) -> const char* {
#define VPLAT_PNG_FILL(name)                                                                           \
    if ((api.name = reinterpret_cast<decltype(api.name)>(GetProcAddress(library, #name))) == nullptr) \
        return #name;
            VPLAT_PNG_FUNCTIONS(VPLAT_PNG_FILL)
#undef VPLAT_PNG_FILL
            return nullptr;
        });
        return l;
    }();
    if (!loaded->error.empty()) {
        if (error) *error = loaded->error;
        return nullptr;
    }
    return &loaded->api;
}

}  // namespace vplat
