#include "platform/gui/x11/XlibApi.h"

#include <cstdlib>

#include "platform/DynamicLibrary.h"

namespace vplat {

namespace {

struct Loaded {
    XlibApi api;
    std::string error;  // empty when every function was found
};

const Loaded& TheLoaded() {
    // Kept for the process: the libraries stay loaded once a display has been asked for.
    static const Loaded* loaded = [] {
        auto* l = new Loaded;
        XlibApi& api = l->api;
#define VPLAT_XLIB_FILL(name)                                                                          \
    if ((api.name = reinterpret_cast<decltype(api.name)>(GetProcAddress(library, #name))) == nullptr) \
        return #name;
        l->error = LoadSystemFunctions("libX11.so.6", [&](HMODULE library) -> const char* {
            VPLAT_XLIB_FUNCTIONS(VPLAT_XLIB_FILL)
            return nullptr;
        });
        if (l->error.empty())
            l->error = LoadSystemFunctions("libXext.so.6", [&](HMODULE library) -> const char* {
                VPLAT_XEXT_FUNCTIONS(VPLAT_XLIB_FILL)
                return nullptr;
            });
#undef VPLAT_XLIB_FILL
        return l;
    }();
    return *loaded;
}

}  // namespace

const XlibApi* LoadXlib(std::string* error) {
    const Loaded& loaded = TheLoaded();
    if (!loaded.error.empty()) {
        if (error) *error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

const XlibApi& Xlib() {
    const XlibApi* api = LoadXlib();
    // Reached only through an open display, which needed the table; a caller that broke that
    // rule would otherwise call through a null pointer.
    if (api == nullptr) std::abort();
    return *api;
}

}  // namespace vplat
