/*
 * Converts 32-bit bitmaps to packed 8-bit RGB bytes and hands them to libpng's simplified API,
 * which writes them to a file or to memory. It also reads PNG files back into new 32-bit bitmaps.
 * Every call first gets the lazily loaded libpng table and fails when that table is missing.
 * RgbRows and ImageFor build the pixel buffer and the png_image header that both writers share.
 */
#include "platform/gui/gfx/PngWriter.h"

#include <cstring>

#include "platform/gui/gfx/PngLibrary.h"

namespace vplat {

namespace {

// Packs the pixels as R, G, B bytes with no row padding, which is what a row stride of 0 tells
// libpng. For example, a 2 x 1 bitmap of 0x00FF8000 and 0x000000FF gives FF 80 00 00 00 FF. Row
// makes a lazily filled bitmap's pixels first.
std::vector<uint8_t> RgbRows(const Bitmap& bitmap) {
    std::vector<uint8_t> rgb(static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(bitmap.Height()) * 3);
    size_t i = 0;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            rgb[i++] = static_cast<uint8_t>(row[x] >> 16);
            rgb[i++] = static_cast<uint8_t>(row[x] >> 8);
            rgb[i++] = static_cast<uint8_t>(row[x]);
        }
    }
    return rgb;
}

png_image ImageFor(const Bitmap& bitmap) {
    png_image image;
    // The simplified API needs the structure zeroed, with opaque null, before a read or a write.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.Width());
    image.height = static_cast<png_uint_32>(bitmap.Height());
    image.format = PNG_FORMAT_RGB;
    return image;
}

}  // namespace

bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error) {
    const PngLibrary* png = LoadPngLibrary(error);
    if (png == nullptr) return false;
    const std::vector<uint8_t> rgb = RgbRows(bitmap);
    png_image image = ImageFor(bitmap);
    if (!png->png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png->png_image_free(&image);
        return false;
    }
    return true;
}

std::vector<uint8_t> EncodePng(const Bitmap& bitmap) {
    const PngLibrary* png = LoadPngLibrary();
    if (png == nullptr) return {};
    const std::vector<uint8_t> rgb = RgbRows(bitmap);
    png_image image = ImageFor(bitmap);
    png_alloc_size_t size = 0;
    // The first call has a null buffer and only measures: size comes back as the bytes the PNG
    // needs.
    if (!png->png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png->png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return {};
    // Trims the buffer to the size the second write reports.
    out.resize(size);
    return out;
}

HBITMAP ReadPng(const std::string& path) {
    const PngLibrary* png = LoadPngLibrary();
    if (png == nullptr) return nullptr;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png->png_image_begin_read_from_file(&image, path.c_str())) return nullptr;
    // Asking for RGB after the header is read makes finish_read convert whatever the file holds to
    // 3 bytes per pixel, which is the layout the loop below unpacks.
    image.format = PNG_FORMAT_RGB;
    // These are the same size limits as CreateBitmap's, checked before the pixel buffer is
    // allocated.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png->png_image_free(&image);
        return nullptr;
    }
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png->png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png->png_image_free(&image);
        return nullptr;
    }
    HBITMAP bmp = CreateBitmap(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), 1, 32, nullptr);
    size_t i = 0;
    for (int32_t y = 0; y < bmp->Height(); ++y)
        for (int32_t x = 0; x < bmp->Width(); ++x, i += 3)
            bmp->Row(y)[x] = (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    return bmp;
}

}  // namespace vplat
