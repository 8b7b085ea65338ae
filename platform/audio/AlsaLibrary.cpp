#include "platform/audio/AlsaLibrary.h"

#include <cstdio>
#include <cstdlib>

#include "platform/DynamicLibrary.h"

namespace vplat::audio {

const AlsaApi* LoadAlsa() {
    // Kept for the process once asked for; the reason it failed is said once.
    return LoadFunctionTableOnce<AlsaApi>(
        [](AlsaApi& api) {
            std::string why = LoadSystemFunctions("libasound.so.2", [&](HMODULE library) -> const char* {
#define VPLAT_ALSA_FILL(name) VPLAT_FILL_FUNCTION(api, name)
                VPLAT_ALSA_FUNCTIONS(VPLAT_ALSA_FILL)
#undef VPLAT_ALSA_FILL
                return nullptr;
            });
            if (!why.empty()) std::fprintf(stderr, "vantro: no sound card is used: %s\n", why.c_str());
            return why;
        },
        nullptr);
}

const AlsaApi& Alsa() {
    const AlsaApi* api = LoadAlsa();
    // Reached only through an open device or mixer, or behind a check of LoadAlsa.
    if (api == nullptr) std::abort();
    return *api;
}

}  // namespace vplat::audio
