#pragma once
// BMP decoding for the bitmaps compiled into the program: a file ("BM" header) or a bare DIB
// (info header first, as resource bitmaps are stored). Info headers of 12 (core), 40, 52, 56,
// 108 and 124 bytes; 1, 4 and 8 bits with a palette, 16 (5-5-5 or bit fields), 24 and 32 bits;
// uncompressed or BI_BITFIELDS; bottom-up or top-down rows. Every size and offset is checked
// against the input; anything else is refused with a reason.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

// A new 32-bit bitmap (the caller deletes it), or null with the reason in *error (when given).
HBITMAP DecodeBmp(const uint8_t* data, size_t size, std::string* error = nullptr);
// The same check now, with the pixels decoded when first read or written: `data` must outlive
// the bitmap (bytes compiled into the program do).
HBITMAP DecodeBmpWhenDrawn(const uint8_t* data, size_t size, std::string* error = nullptr);

}  // namespace vplat
