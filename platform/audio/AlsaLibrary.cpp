#include "platform/audio/AlsaLibrary.h"

#include <cstdio>
#include <cstdlib>

#include "platform/DynamicLibrary.h"

namespace vplat::audio {

const AlsaApi* LoadAlsa() {
    // Kept for the process once asked for.
    static const AlsaApi* loaded = []() -> const AlsaApi* {
        auto* api = new AlsaApi;
        const std::string error = LoadSystemFunctions("libasound.so.2", [&](HMODULE library) -> const char* {
#define VPLAT_ALSA_FILL(name)                                                                           \
    if ((api->name = reinterpret_cast<decltype(api->name)>(GetProcAddress(library, #name))) == nullptr) \
        return #name;
            VPLAT_ALSA_FUNCTIONS(VPLAT_ALSA_FILL)
#undef VPLAT_ALSA_FILL
            return nullptr;
        });
        if (error.empty()) return api;
        std::fprintf(stderr, "vantro: no sound card is used: %s\n", error.c_str());
        delete api;
        return nullptr;
    }();
    return loaded;
}

const AlsaApi& Alsa() {
    const AlsaApi* api = LoadAlsa();
    // Reached only through an open device or mixer, or behind a check of LoadAlsa.
    if (api == nullptr) std::abort();
    return *api;
}

}  // namespace vplat::audio
