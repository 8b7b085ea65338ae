#pragma once
// JPEG files made at test time with libjpeg-turbo, and libjpeg-turbo's own decoding of them, as
// the independent reference for the reader's output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

namespace vtest {

struct JpegOptions {
    int width = 64;
    int height = 48;
    int lumaH = 2, lumaV = 2;  // chroma is always 1x1
    int quality = 90;
    int restartInterval = 0;    // in MCUs
    bool grey = false;          // neutral colours only (Cb = Cr = 128 after encoding)
    bool oneComponent = false;  // a greyscale file (one component)
    bool progressive = false;
    bool arithmetic = false;
    int noise = 0;  // +- this much pseudo-random texture (photo-like detail)
};

// A picture with smooth gradients and some sharp edges, RGB, rows top-down.
inline std::vector<uint8_t> TestPicture(int width, int height, bool grey, int noise = 0) {
    uint32_t seed = 12345;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            int r = 40 + x * 170 / (width > 1 ? width - 1 : 1);
            int g = 30 + y * 180 / (height > 1 ? height - 1 : 1);
            int b = ((x / 8 + y / 8) % 2) ? 200 : 60;
            if (grey) r = g = b = (r + g) / 2 + ((x / 8 + y / 8) % 2 ? 20 : -20);
            if (noise > 0) {
                seed = seed * 1103515245u + 12345u;
                const int n = static_cast<int>((seed >> 16) % (2 * noise + 1)) - noise;
                r = std::clamp(r + n, 0, 255);
                g = std::clamp(g + n / 2, 0, 255);
                b = std::clamp(b - n, 0, 255);
            }
            p[0] = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(b);
        }
    return rgb;
}

inline std::vector<uint8_t> EncodeJpeg(const JpegOptions& o) {
    std::vector<uint8_t> rgb = TestPicture(o.width, o.height, o.grey, o.noise);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(o.width);
    c.image_height = static_cast<JDIMENSION>(o.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    if (o.oneComponent) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    jpeg_set_quality(&c, o.quality, TRUE);
    if (!o.oneComponent) {
        c.comp_info[0].h_samp_factor = o.lumaH;
        c.comp_info[0].v_samp_factor = o.lumaV;
        c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
        c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
    }
    c.restart_interval = static_cast<unsigned int>(o.restartInterval);
    if (o.progressive) jpeg_simple_progression(&c);
    if (o.arithmetic) c.arith_code = TRUE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * o.width * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> file(out, out + outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return file;
}

// libjpeg-turbo's decoding into 32-bit B, G, R, X pixels, rows top-down. `matched` asks for the
// reader's own method (float IDCT, chroma replicated, not interpolated); otherwise its defaults.
inline std::vector<uint8_t> DecodeWithLibjpeg(const std::vector<uint8_t>& file, bool matched, int* width = nullptr,
                                              int* height = nullptr) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGRX;
    if (matched) {
        d.dct_method = JDCT_FLOAT;
        d.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&d);
    std::vector<uint8_t> pixels(static_cast<size_t>(d.output_width) * d.output_height * 4);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &pixels[static_cast<size_t>(d.output_scanline) * d.output_width * 4];
        jpeg_read_scanlines(&d, &row, 1);
    }
    if (width) *width = static_cast<int>(d.output_width);
    if (height) *height = static_cast<int>(d.output_height);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return pixels;
}

// Offset of the first segment with this marker (the 0xFF byte), or -1.
inline long FindSegment(const std::vector<uint8_t>& file, uint8_t marker, int which = 0) {
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        uint8_t m = file[pos + 1];
        if (m == marker && which-- == 0) return static_cast<long>(pos);
        if (m == 0xDA) return -1;
        pos += 2 + ((static_cast<size_t>(file[pos + 2]) << 8) | file[pos + 3]);
    }
    return -1;
}

}  // namespace vtest
