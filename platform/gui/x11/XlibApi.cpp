#include "platform/gui/x11/XlibApi.h"

#include <cstdlib>

#include "platform/DynamicLibrary.h"

namespace vplat {

const XlibApi* LoadXlib(std::string* error) {
    // Kept for the process: the libraries stay loaded once a display has been asked for.
    return LoadFunctionTableOnce<XlibApi>(
        [](XlibApi& api) {
#define VPLAT_XLIB_FILL(name) VPLAT_FILL_FUNCTION(api, name)
            std::string why = LoadSystemFunctions("libX11.so.6", [&](HMODULE library) -> const char* {
                VPLAT_XLIB_FUNCTIONS(VPLAT_XLIB_FILL)
                return nullptr;
            });
            if (why.empty())
                why = LoadSystemFunctions("libXext.so.6", [&](HMODULE library) -> const char* {
                    VPLAT_XEXT_FUNCTIONS(VPLAT_XLIB_FILL)
                    return nullptr;
                });
#undef VPLAT_XLIB_FILL
            return why;
        },
        error);
}

const XlibApi& Xlib() {
    const XlibApi* api = LoadXlib();
    // Reached only through an open display, which needed the table; a caller that broke that
    // rule would otherwise call through a null pointer.
    if (api == nullptr) std::abort();
    return *api;
}

}  // namespace vplat
