#include "SIPClient/ui/controls/QspElementDrawing.h"

#include <cstring>
#include <memory>

#include "platform/gui/gfx/Blit.h"

using namespace vplat;

void QspDrawElementImage(HDC target, HDC memory, HICON icon, HBITMAP bitmap, HBITMAP mask, int32_t x, int32_t y,
                         int32_t width, int32_t height) {
    if (icon) {
        DrawIconEx(target, x, y, icon, width, height, DI_NORMAL);
    } else if (bitmap && !mask) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(target, x, y, width, height, memory, 0, 0, SRCCOPY);
        if (old) SelectObject(memory, old);
    } else if (bitmap && mask) {
        QspDrawTransparentBitmap(target, memory, bitmap, mask, x, y);
    }
}

HICON QspMakeIconFromBitmapAndMask(HBITMAP* bitmap, HBITMAP* mask) {
    if (!bitmap || !mask || !*bitmap || !*mask) return nullptr;
    BITMAP info;
    if (GetObject(*bitmap, &info) == 0) return nullptr;
    // A mask must cover its image (as CreateIconFromBitmaps asks).
    if ((*mask)->Width() < info.bmWidth || (*mask)->Height() < info.bmHeight) return nullptr;
    // The icon takes the two images, still undecoded, and copies their pixels when first drawn:
    // the skin makes an icon of every masked element image, and a phone shows few of them.
    auto release = [](Bitmap* b) { DeleteObject(b); };
    std::shared_ptr<Bitmap> image(*bitmap, release), shape(*mask, release);
    HICON icon = new Icon(info.bmWidth, info.bmHeight, [image, shape](Bitmap* color, Bitmap* transparent) {
        const size_t rowBytes = sizeof(uint32_t) * static_cast<size_t>(color->Width());
        for (int32_t y = 0; y < color->Height(); ++y) {
            std::memcpy(color->Row(y), image->Row(y), rowBytes);
            std::memcpy(transparent->Row(y), shape->Row(y), rowBytes);
        }
    });
    *bitmap = nullptr;
    *mask = nullptr;
    return icon;
}

bool QspDrawTransparentBitmap(HDC target, HDC memory, HBITMAP bitmap, HBITMAP scratch, int32_t x, int32_t y,
                              COLORREF /*color*/) {
    BITMAP info;
    if (!target || !memory || !bitmap || !scratch || GetObject(bitmap, &info) == 0) return false;
    const int32_t w = info.bmWidth;
    const int32_t h = info.bmHeight;
    HDC maskDc = CreateCompatibleDC(target);
    if (!maskDc) return false;
    HGDIOBJ oldMemory = SelectObject(memory, bitmap);
    HGDIOBJ oldMask = SelectObject(maskDc, scratch);
    bool ok = oldMemory != nullptr && oldMask != nullptr;
    // The mask: white where the bitmap shows the key. A monochrome scratch gets it from the copy's
    // depth conversion (which compares with the memory dc's background colour); a colour scratch
    // is written the same way pixel by pixel, so both kinds follow one rule.
    const COLORREF memoryBk = SetBkColor(memory, kQspTransparentKey);
    if (ok && scratch->Monochrome()) {
        ok = BitBlt(maskDc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
    } else if (ok) {
        if (scratch->Width() < w || scratch->Height() < h) ok = false;
        const uint32_t key = PixelFromColor(kQspTransparentKey);
        for (int32_t row = 0; ok && row < h; ++row)
            for (int32_t col = 0; col < w; ++col)
                scratch->Set(col, row, (bitmap->At(col, row) & 0x00FFFFFFu) == key ? kWhitePixel : 0);
    }
    SetBkColor(memory, memoryBk);
    // Monochrome onto colour maps 1 to the target's background and 0 to its text colour: white and
    // black make the AND keep the target exactly where the key was.
    const COLORREF targetText = SetTextColor(target, RGB(0, 0, 0));
    const COLORREF targetBk = SetBkColor(target, RGB(255, 255, 255));
    ok = ok && BitBlt(target, x, y, w, h, memory, 0, 0, SRCINVERT);
    ok = ok && BitBlt(target, x, y, w, h, maskDc, 0, 0, SRCAND);
    ok = ok && BitBlt(target, x, y, w, h, memory, 0, 0, SRCINVERT);
    SetTextColor(target, targetText);
    SetBkColor(target, targetBk);
    if (oldMemory) SelectObject(memory, oldMemory);
    if (oldMask) SelectObject(maskDc, oldMask);
    DeleteDC(maskDc);
    return ok;
}
