// fuzz-sources: platform/gui/gfx platform
// fuzz-max-len: 8192
// fuzz-libs: -lpng
// libFuzzer target for the BMP decoder: any bytes, as a file or a bare DIB, must decode into a
// bitmap of the declared size or be refused, never read outside the input. A decoded bitmap also
// goes through the region and grey paths the skin code runs on it.
#include <cstddef>
#include <cstdint>

#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/BmpDecoder.h"
#include "platform/gui/gfx/Region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vplat::HBITMAP bmp = vplat::DecodeBmp(data, size);
    if (bmp == nullptr) return 0;
    if (bmp->Width() <= 256 && bmp->Height() <= 256) {
        vplat::HRGN rgn = vplat::CreateRegionFromBitmap(bmp, vplat::RGB(255, 255, 255));
        vplat::DeleteObject(rgn);
        vplat::BlendBitmapToGrey(bmp, size & 0xFF);
    }
    vplat::DeleteObject(bmp);
    return 0;
}
