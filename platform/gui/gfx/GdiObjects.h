#pragma once
// Drawing objects: bitmaps (32-bit colour or monochrome), solid brushes and masked icons, with the
// Win32-shaped calls that make, inspect and delete them. Handles are plain pointers; whoever makes
// an object deletes it (DeleteObject / DestroyIcon), as on Windows.
//
// Pixels are 0x00RRGGBB words, rows top-down without padding. A monochrome bitmap keeps the same
// layout with every pixel either 0 (bit 0, black) or 0x00FFFFFF (bit 1, white).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/PlatformTypes.h"
#include "platform/Win32Values.h"

namespace vplat {

class DC;

enum class GdiKind { Bitmap, Brush, Font, Region, Icon };

class GdiObject {
public:
    explicit GdiObject(GdiKind kind) : m_kind(kind) {}
    virtual ~GdiObject() = default;
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiKind Kind() const { return m_kind; }
    // The device context this object is selected into (bitmaps only: one at a time), or null.
    DC* selectedInto = nullptr;

private:
    GdiKind m_kind;
};
using HGDIOBJ = GdiObject*;

constexpr uint32_t kWhitePixel = 0x00FFFFFF;

inline uint32_t PixelFromColor(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ColorFromPixel(uint32_t p) {
    return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
}

class Bitmap : public GdiObject {
public:
    Bitmap(int32_t width, int32_t height, bool monochrome);
    // A colour bitmap whose pixels `fill` writes (all of them, rows top-down) the first time any
    // is read or written: a skin holds hundreds of images and a phone shows few of them, so an
    // image costs memory only once it is drawn.
    Bitmap(int32_t width, int32_t height, std::function<void(uint32_t* pixels)> fill);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    bool Monochrome() const { return m_mono; }
    uint32_t* Row(int32_t y) { return Pixels() + static_cast<size_t>(y) * static_cast<size_t>(m_width); }
    const uint32_t* Row(int32_t y) const { return Pixels() + static_cast<size_t>(y) * static_cast<size_t>(m_width); }
    uint32_t* Pixels() {
        Materialize();
        return m_pixels.data();
    }
    const uint32_t* Pixels() const {
        Materialize();
        return m_pixels.data();
    }
    // False while a bitmap made with a fill has not had its pixels made yet.
    bool HasPixels() const { return !m_pending.load(std::memory_order_acquire); }
    // 0 outside the bitmap.
    uint32_t At(int32_t x, int32_t y) const;
    void Set(int32_t x, int32_t y, uint32_t pixel);

private:
    void Materialize() const {
        if (m_pending.load(std::memory_order_acquire)) [[unlikely]]
            RunFill();
    }
    void RunFill() const;

    int32_t m_width;
    int32_t m_height;
    bool m_mono;
    // Made on first use when a fill is pending (any thread may be first).
    mutable std::vector<uint32_t> m_pixels;
    mutable std::function<void(uint32_t*)> m_fill;
    mutable std::once_flag m_filled;
    mutable std::atomic<bool> m_pending{false};
};
using HBITMAP = Bitmap*;

class Brush : public GdiObject {
public:
    explicit Brush(COLORREF color) : GdiObject(GdiKind::Brush), color(color) {}
    COLORREF color;
};
using HBRUSH = Brush*;

// An icon: a colour image and its mask (mask white = transparent, the target shows through).
class Icon : public GdiObject {
public:
    Icon(const Bitmap& color, const Bitmap& mask);
    // An icon whose colour image and mask (each width x height, given to it blank) `decode`
    // draws the first time either is read: a phone holds a few dozen menu icons and shows them
    // only when the menu is opened.
    Icon(int32_t width, int32_t height, std::function<void(Bitmap* color, Bitmap* mask)> decode);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    const Bitmap& Color() const {
        Materialize();
        return *m_color;
    }
    // 1 where the target shows through.
    bool Transparent(int32_t x, int32_t y) const {
        Materialize();
        return m_transparent[static_cast<size_t>(y) * static_cast<size_t>(Width()) + static_cast<size_t>(x)] != 0;
    }
    // False while an icon made with a decode has not been read yet.
    bool Decoded() const { return !m_pending.load(std::memory_order_acquire); }

private:
    void Take(const Bitmap& color, const Bitmap& mask) const;
    void Materialize() const {
        if (m_pending.load(std::memory_order_acquire)) [[unlikely]]
            RunDecode();
    }
    void RunDecode() const;

    int32_t m_width;
    int32_t m_height;
    // Made on first use when a decode is pending (any thread may be first).
    mutable std::unique_ptr<Bitmap> m_color;
    mutable std::vector<uint8_t> m_transparent;
    mutable std::function<void(Bitmap*, Bitmap*)> m_decode;
    mutable std::once_flag m_decoded;
    mutable std::atomic<bool> m_pending{false};
};
using HICON = Icon*;

// What GetObject tells of a bitmap.
struct BITMAP {
    int32_t bmWidth = 0;
    int32_t bmHeight = 0;
    uint16_t bmBitsPixel = 0;  // 1 or 32
};

// A bitmap of the given size. bitsPerPixel 1 (monochrome; `bits` rows padded to 16 bits, most
// significant bit first) or 24/32 (colour; `bits` 0x00RRGGBB words, or 3-byte B,G,R rows padded to
// 4 bytes for 24). Null bits give a black bitmap. Null for a size of 0 or less, beyond 16384, or
// another depth.
HBITMAP CreateBitmap(int32_t width, int32_t height, uint32_t planes, uint32_t bitsPerPixel, const void* bits);
// A bitmap like the one selected into the dc: monochrome for a memory dc that still holds its
// initial 1 x 1 monochrome bitmap (as on Windows), 32-bit colour otherwise or for a null dc.
HBITMAP CreateCompatibleBitmap(DC* dc, int32_t width, int32_t height);
HBRUSH CreateSolidBrush(COLORREF color);
// False for a null object or a bitmap still selected into a device context.
bool DeleteObject(HGDIOBJ object);
// Bitmap size and depth; returns sizeof(BITMAP), 0 for anything but a bitmap.
int GetObject(HBITMAP bitmap, BITMAP* out);

// The bitmap as 24-bit rows (B, G, R), top-down, each padded to 4 bytes. Returns the number of
// rows copied (0 when `size` is too small for them all or the bitmap is null).
int GetDIBits24(const Bitmap* bitmap, uint8_t* bits, size_t size);
// Writes such rows back; returns the rows written (0 on a size mismatch).
int SetDIBits24(Bitmap* bitmap, const uint8_t* bits, size_t size);
// Bytes of one 24-bit row of the given width, padded to 4.
inline size_t DibRowBytes24(int32_t width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }

// An icon from a colour bitmap and its mask (copied: the caller still owns both). The mask may be
// monochrome or colour; its white pixels are transparent. Null when either is missing or the
// mask is smaller than the bitmap.
HICON CreateIconFromBitmaps(const Bitmap* color, const Bitmap* mask);
bool DestroyIcon(HICON icon);

}  // namespace vplat
