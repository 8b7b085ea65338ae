// fuzz-sources: SIPClient/services/http SIPClient/app/http Lb/LbUtils platform
// fuzz-max-len: 4096
// libFuzzer target for the JPEG reader: the provisioning security image comes from a web server
// and is decoded whole from memory; any bytes must be refused or decoded within bounds, in
// bounded time and memory.
#include <cstddef>
#include <cstdint>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/services/http/CQspJPGReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CQspJPGReader reader(data, static_cast<uint32_t>(size));
    uint32_t bytes = 0;
    uint8_t* pixels = reader.TakePixels(&bytes);
    CQspPixelBlock* image = reader.TakeBitmap();
    if (image != nullptr) {
        // Touch every pixel, so a short buffer shows.
        volatile uint32_t sum = 0;
        for (uint32_t y = 0; y < image->GetHeight(); ++y)
            for (uint32_t x = 0; x < image->GetWidth(); ++x) sum = sum + image->GetRow(y)[x];
        (void)sum;
        if (pixels == nullptr || bytes != image->GetByteCount()) __builtin_trap();
    }
    delete image;
    LbHeapFree(&pixels);
    return 0;
}
