/*
 * Decodes BMP bytes into top-down rows of 32-bit words, with red in bits 16 to 23, green in 8 to
 * 15 and blue in 0 to 7. Parse checks the headers, masks, palette and pixel extent once and
 * records them in a Layout, and Fill then reads the pixels with no further checks. DecodeBmp runs
 * both at once into a new bitmap. DecodeBmpWhenDrawn keeps the input pointer and the Layout in the
 * bitmap's fill callback, so Fill runs later. Channel turns bit-field masks into 8-bit values for
 * the 16- and 32-bit depths.
 */
#include "platform/gui/gfx/BmpDecoder.h"

#include <utility>
#include <vector>

namespace vplat {

namespace {

constexpr int32_t kMaxBmpSide = 16384;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

// Little-endian reads; callers have already checked that the bytes exist.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Extracts one channel by its bit mask, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // shift counts the zero bits below the mask and bits the length of the run above them: 0x7C00
    // gives shift 10 and bits 5.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (((m >> shift) & 1) == 0) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    uint32_t Get(uint32_t v) const {
        if (!mask) return 0;
        // Rescales the run to 0..255 with rounding: for 5 bits full is 31, so 31 gives 255 and 16
        // gives (4080 + 15) / 31 = 132.
        const uint64_t full = (uint64_t{1} << bits) - 1;
        const uint64_t c = ((v & mask) >> shift) & full;  // a mask with gaps keeps its low run
        return static_cast<uint32_t>((c * 255 + full / 2) / full);
    }
};

bool Fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

// Where and how the pixels of a checked BMP are stored.
struct Layout {
    int32_t width = 0;
    int32_t height = 0;
    bool topDown = false;
    uint16_t bpp = 0;
    Channel red, green, blue;
    std::vector<uint32_t> palette;
    size_t pixelsAt = 0;
    size_t stride = 0;
};

// Checks every size and offset; true when `Fill` may read the pixels as `layout` says.
bool Parse(const uint8_t* data, size_t size, Layout* layout, std::string* error) {
    if (!data) return Fail(error, "no data");
    size_t infoAt = 0;
    size_t pixelsAt = 0;
    bool haveFileHeader = false;
    // A leading 'BM' marks a 14-byte file header whose bytes 10 to 13 give the pixel offset;
    // otherwise the input is a bare DIB. In both cases infoAt is at most size, so size - infoAt
    // cannot wrap.
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        if (size < 14) return Fail(error, "file header truncated");
        haveFileHeader = true;
        infoAt = 14;
        pixelsAt = U32(data + 10);
    }
    if (size - infoAt < 4) return Fail(error, "info header truncated");
    const uint32_t headerSize = U32(data + infoAt);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return Fail(error, "unknown info header size");
    if (size - infoAt < headerSize) return Fail(error, "info header truncated");
    const uint8_t* h = data + infoAt;
    int32_t width;
    int32_t height;
    uint16_t bpp;
    uint32_t compression = BI_RGB;
    uint32_t colorsUsed = 0;
    size_t paletteEntry = 4;
    // The 12-byte core header has 16-bit sizes, no compression field and no colour count, and uses
    // 3-byte palette entries. Its height is read as signed, so top-down core bitmaps also work.
    if (headerSize == 12) {
        width = U16(h + 4);
        height = static_cast<int16_t>(U16(h + 6));
        bpp = U16(h + 10);
        paletteEntry = 3;
    } else {
        width = static_cast<int32_t>(U32(h + 4));
        height = static_cast<int32_t>(U32(h + 8));
        bpp = U16(h + 14);
        compression = U32(h + 16);
        colorsUsed = U32(h + 32);
    }
    if (U16(h + (headerSize == 12 ? 8 : 12)) != 1) return Fail(error, "planes must be 1");
    const bool topDown = height < 0;
    // INT32_MIN cannot be negated, so it is refused before the sign is removed.
    if (height == INT32_MIN) return Fail(error, "bad height");
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxBmpSide || height > kMaxBmpSide) return Fail(error, "bad size");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Fail(error, "unsupported depth");
    if (compression != BI_RGB && compression != BI_BITFIELDS)
        return Fail(error, "compressed bitmaps are not supported");
    if (compression == BI_BITFIELDS && bpp != 16 && bpp != 32) return Fail(error, "bit fields need 16 or 32 bits");

    // Bit masks: in the header from 52 bytes on, else right after a 40-byte header.
    size_t after = infoAt + headerSize;
    Channel red, green, blue;
    // From 52 bytes on, the masks lie inside the header at offset 40. A 40-byte header is followed
    // by 12 bytes of masks, which come before any palette. Without BI_BITFIELDS, 16 bits defaults
    // to 5-5-5 and 24 or 32 bits to 8-8-8.
    if (compression == BI_BITFIELDS) {
        const uint8_t* m;
        if (headerSize >= 52) {
            m = h + 40;
        } else {
            if (size - after < 12) return Fail(error, "bit masks truncated");
            m = data + after;
            after += 12;
        }
        red = Channel(U32(m));
        green = Channel(U32(m + 4));
        blue = Channel(U32(m + 8));
    } else if (bpp == 16) {
        red = Channel(0x7C00);
        green = Channel(0x03E0);
        blue = Channel(0x001F);
    } else if (bpp == 24 || bpp == 32) {
        red = Channel(0x00FF0000);
        green = Channel(0x0000FF00);
        blue = Channel(0x000000FF);
    }

    std::vector<uint32_t> palette;
    // A colour count of 0 means the full 1 << bpp. The palette is sized to the full count even
    // when fewer entries are stored, so any index Fill can form reads a defined entry, black for
    // missing ones. The division test avoids overflowing count * paletteEntry.
    if (bpp <= 8) {
        const uint32_t maxColors = 1u << bpp;
        const uint32_t count = colorsUsed == 0 ? maxColors : colorsUsed;
        if (count > maxColors) return Fail(error, "palette too large");
        if ((size - after) / paletteEntry < count) return Fail(error, "palette truncated");
        palette.resize(maxColors, 0);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = data + after + i * paletteEntry;
            palette[i] = (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
        }
        after += count * paletteEntry;
    }

    // Rows are padded to 4 bytes: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes.
    const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    // A bare DIB's pixels follow the masks and palette directly; a file header's offset is used as
    // given and only checked against the input.
    if (!haveFileHeader) pixelsAt = after;
    if (pixelsAt > size) return Fail(error, "pixel data offset beyond the input");
    // Dividing instead of multiplying height by stride keeps the check from overflowing.
    if ((size - pixelsAt) / stride < static_cast<size_t>(height)) return Fail(error, "pixel data truncated");

    layout->width = width;
    layout->height = height;
    layout->topDown = topDown;
    layout->bpp = bpp;
    layout->red = red;
    layout->green = green;
    layout->blue = blue;
    layout->palette = std::move(palette);
    layout->pixelsAt = pixelsAt;
    layout->stride = stride;
    return true;
}

// Writes the pixels, rows top-down, into `pixels` (width x height words).
void Fill(const uint8_t* data, const Layout& layout, uint32_t* pixels) {
    const int32_t width = layout.width, height = layout.height;
    const size_t stride = layout.stride;
    const std::vector<uint32_t>& palette = layout.palette;
    const Channel &red = layout.red, &green = layout.green, &blue = layout.blue;
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up data stores the last image row first, so output row y reads stored row height
        // - 1 - y.
        const uint8_t* row = data + layout.pixelsAt + static_cast<size_t>(layout.topDown ? y : height - 1 - y) * stride;
        uint32_t* out = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p;
            switch (layout.bpp) {
            case 1:
                // The leftmost pixel sits in the high bits of a byte: at 1 bit, pixel x uses bit 7
                // - x % 8; at 4 bits, even pixels take the high nibble.
                p = palette[(row[x / 8] >> (7 - x % 8)) & 1];
                break;
            case 4:
                p = palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF];
                break;
            case 8:
                p = palette[row[x]];
                break;
            case 16: {
                const uint32_t v = U16(row + 2 * x);
                p = (red.Get(v) << 16) | (green.Get(v) << 8) | blue.Get(v);
                break;
            }
            case 24:
                p = (uint32_t{row[3 * x + 2]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x];
                break;
            // Only 32 bits reaches this case, since Parse accepts no other depth.
            default: {
                const uint32_t v = U32(row + 4 * x);
                p = (red.Get(v) << 16) | (green.Get(v) << 8) | blue.Get(v);
                break;
            }
            }
            out[x] = p;
        }
    }
}

}  // namespace

// Parse runs first, so no bitmap is created for refused input; a null from CreateBitmap is
// reported as out of memory.
HBITMAP DecodeBmp(const uint8_t* data, size_t size, std::string* error) {
    Layout layout;
    if (!Parse(data, size, &layout, error)) return nullptr;
    HBITMAP bmp = CreateBitmap(layout.width, layout.height, 1, 32, nullptr);
    if (!bmp) {
        Fail(error, "out of memory");
        return nullptr;
    }
    Fill(data, layout, bmp->Pixels());
    return bmp;
}

// Everything is checked now, so the deferred Fill cannot fail. width and height are read before
// the Layout is moved into the lambda, which holds the data pointer rather than a copy of the
// bytes.
HBITMAP DecodeBmpWhenDrawn(const uint8_t* data, size_t size, std::string* error) {
    Layout layout;
    if (!Parse(data, size, &layout, error)) return nullptr;
    const int32_t width = layout.width, height = layout.height;
    return new Bitmap(width, height,
                      [data, layout = std::move(layout)](uint32_t* pixels) { Fill(data, layout, pixels); });
}

}  // namespace vplat
