/*
 * Implements the bitmap, icon and brush objects and the GDI-style functions that create, inspect
 * and delete them. A Bitmap holds one 32-bit word per pixel, row by row. It can instead be built
 * with a fill callback, which RunFill runs once under std::call_once to produce the pixels. An
 * Icon either copies a colour and mask bitmap at once or defers to a decode callback that
 * RunDecode runs once; Take reduces the mask to one transparency byte per pixel.
 */
#include "platform/gui/gfx/GdiObjects.h"

#include <cstring>
#include <utility>

#include "platform/gui/gfx/DeviceContext.h"

namespace vplat {

namespace {
constexpr int32_t kMaxBitmapSide = 16384;
}

// Pixels start at 0, which is black for both colour and monochrome bitmaps.
Bitmap::Bitmap(int32_t width, int32_t height, bool monochrome)
    : GdiObject(GdiKind::Bitmap), m_width(width), m_height(height), m_mono(monochrome),
      m_pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

// No pixel storage is allocated here; m_pending is true only when a non-empty fill was given.
Bitmap::Bitmap(int32_t width, int32_t height, std::function<void(uint32_t* pixels)> fill)
    : GdiObject(GdiKind::Bitmap), m_width(width), m_height(height), m_mono(false), m_fill(std::move(fill)) {
    m_pending.store(static_cast<bool>(m_fill), std::memory_order_release);
}

void Bitmap::RunFill() const {
    std::call_once(m_filled, [this] {
        // The buffer is zeroed before the fill runs, so pixels the fill does not write stay black.
        // m_pending is cleared only after the pixels exist.
        m_pixels.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0);
        m_fill(m_pixels.data());
        m_fill = nullptr;  // lets go of what the fill held
        m_pending.store(false, std::memory_order_release);
    });
}

uint32_t Bitmap::At(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    return Row(y)[x];
}

void Bitmap::Set(int32_t x, int32_t y, uint32_t pixel) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    // A monochrome bitmap stores only 0 or kWhitePixel, and any set bit within kWhitePixel makes
    // the pixel white; colour pixels drop the bits outside kWhitePixel.
    Row(y)[x] = m_mono ? ((pixel & kWhitePixel) ? kWhitePixel : 0) : (pixel & kWhitePixel);
}

Icon::Icon(const Bitmap& color, const Bitmap& mask)
    : GdiObject(GdiKind::Icon), m_width(color.Width()), m_height(color.Height()) {
    Take(color, mask);
}

// Without a decode callback the icon gets a black colour image and an all-black mask, so every
// pixel is opaque.
Icon::Icon(int32_t width, int32_t height, std::function<void(Bitmap* color, Bitmap* mask)> decode)
    : GdiObject(GdiKind::Icon), m_width(width), m_height(height), m_decode(std::move(decode)) {
    if (m_decode) {
        m_pending.store(true, std::memory_order_release);
    } else {
        const Bitmap blank(width, height, false);
        Take(blank, blank);
    }
}

// Copies m_width by m_height pixels, so both bitmaps must be at least that large. A mask pixel
// counts as transparent only when every bit of kWhitePixel is set.
void Icon::Take(const Bitmap& color, const Bitmap& mask) const {
    m_color = std::make_unique<Bitmap>(m_width, m_height, false);
    m_transparent.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0);
    for (int32_t y = 0; y < m_height; ++y) {
        std::memcpy(m_color->Row(y), color.Row(y), sizeof(uint32_t) * static_cast<size_t>(m_width));
        for (int32_t x = 0; x < m_width; ++x)
            m_transparent[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)] =
                (mask.Row(y)[x] & kWhitePixel) == kWhitePixel ? 1 : 0;
    }
}

void Icon::RunDecode() const {
    std::call_once(m_decoded, [this] {
        // The decode fills two zeroed temporary bitmaps of the icon's size, and Take copies them
        // before they go out of scope.
        Bitmap color(m_width, m_height, false), mask(m_width, m_height, false);
        m_decode(&color, &mask);
        Take(color, mask);
        m_decode = nullptr;  // lets go of what the decode held
        m_pending.store(false, std::memory_order_release);
    });
}

HBITMAP CreateBitmap(int32_t width, int32_t height, uint32_t /*planes*/, uint32_t bitsPerPixel, const void* bits) {
    // Only 1, 24 and 32 bits are accepted, with each side from 1 to 16384; planes is ignored. With
    // bits null the bitmap stays black.
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
    if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
    auto* bmp = new Bitmap(width, height, bitsPerPixel == 1);
    if (bits == nullptr) return bmp;
    const auto* src = static_cast<const uint8_t*>(bits);
    if (bitsPerPixel == 1) {
        // Monochrome input rows are padded to 16 bits: width 20 gives (35 / 16) * 2 = 4 bytes. The
        // high bit of each byte is the leftmost pixel, and a set bit becomes white.
        const size_t stride = ((static_cast<size_t>(width) + 15) / 16) * 2;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t byte = src[static_cast<size_t>(y) * stride + static_cast<size_t>(x) / 8];
                bmp->Row(y)[x] = (byte & (0x80 >> (x % 8))) ? kWhitePixel : 0;
            }
    } else if (bitsPerPixel == 24) {
        const size_t stride = DibRowBytes24(width);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = src + static_cast<size_t>(y) * stride;
            for (int32_t x = 0; x < width; ++x)
                bmp->Row(y)[x] = (uint32_t{row[3 * x + 2]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x];
        }
    } else {
        // 32-bit input is read as unpadded words, top row first.
        const auto* words = static_cast<const uint32_t*>(bits);
        for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i)
            bmp->Pixels()[i] = words[i] & kWhitePixel;
    }
    return bmp;
}

HBITMAP CreateCompatibleBitmap(DC* dc, int32_t width, int32_t height) {
    // A dc still holding its 1 x 1 monochrome stock bitmap yields a monochrome bitmap; a null dc,
    // or one with a bitmap selected, yields 32 bits.
    const bool mono = dc != nullptr && dc->HoldsStockBitmap();
    return CreateBitmap(width, height, 1, mono ? 1 : 32, nullptr);
}

HBRUSH CreateSolidBrush(COLORREF color) { return new Brush(color); }

bool DeleteObject(HGDIOBJ object) {
    // Icons must go through DestroyIcon. A bitmap still selected into a dc is refused, so the dc
    // is not left pointing at a deleted bitmap.
    if (object == nullptr || object->Kind() == GdiKind::Icon) return false;
    if (object->selectedInto != nullptr) return false;
    delete object;
    return true;
}

int GetObject(HBITMAP bitmap, BITMAP* out) {
    if (bitmap == nullptr || out == nullptr) return 0;
    out->bmWidth = bitmap->Width();
    out->bmHeight = bitmap->Height();
    // Reports 32 bits for every colour bitmap, whatever depth it was created from.
    out->bmBitsPixel = bitmap->Monochrome() ? 1 : 32;
    return sizeof(BITMAP);
}

// Rows come out top row first, each zero-padded to DibRowBytes24. Returns the row count, or 0 when
// size is too small.
int GetDIBits24(const Bitmap* bitmap, uint8_t* bits, size_t size) {
    if (bitmap == nullptr || bits == nullptr) return 0;
    const size_t stride = DibRowBytes24(bitmap->Width());
    if (size < stride * static_cast<size_t>(bitmap->Height())) return 0;
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * stride;
        std::memset(row, 0, stride);
        const uint32_t* px = bitmap->Row(y);
        for (int32_t x = 0; x < bitmap->Width(); ++x) {
            row[3 * x] = static_cast<uint8_t>(px[x]);
            row[3 * x + 1] = static_cast<uint8_t>(px[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(px[x] >> 16);
        }
    }
    return bitmap->Height();
}

int SetDIBits24(Bitmap* bitmap, const uint8_t* bits, size_t size) {
    if (bitmap == nullptr || bits == nullptr) return 0;
    const size_t stride = DibRowBytes24(bitmap->Width());
    if (size < stride * static_cast<size_t>(bitmap->Height())) return 0;
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
        const uint8_t* row = bits + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < bitmap->Width(); ++x)
            bitmap->Set(x, y, (uint32_t{row[3 * x + 2]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x]);
    }
    return bitmap->Height();
}

HICON CreateIconFromBitmaps(const Bitmap* color, const Bitmap* mask) {
    if (color == nullptr || mask == nullptr) return nullptr;
    // Take reads the mask over the colour image's size, so a mask smaller than the colour image is
    // refused.
    if (mask->Width() < color->Width() || mask->Height() < color->Height()) return nullptr;
    return new Icon(*color, *mask);
}

bool DestroyIcon(HICON icon) {
    if (icon == nullptr) return false;
    delete icon;
    return true;
}

}  // namespace vplat
