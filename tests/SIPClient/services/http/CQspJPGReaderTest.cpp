// The JPEG reader against libjpeg-turbo: files of every supported layout made by libjpeg-turbo
// decode to its own output within 2 per channel, and every kind of file the reader does not
// handle exactly is refused with its reason and no picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/services/http/CQspJPGReader.h"
#include "SIPClient/services/http/JpegFixtures.h"

namespace {

using vtest::EncodeJpeg;
using vtest::FindSegment;
using vtest::JpegOptions;

// The reader decodes as it is built, so the error text is ready at once. The bitmap moves into a
// unique_ptr and is null when the file was refused. The error is copied out only when the caller
// asks for it.
std::unique_ptr<CQspPixelBlock> Decode(const std::vector<uint8_t>& file, std::string* error = nullptr) {
    CQspJPGReader reader(file.data(), static_cast<uint32_t>(file.size()));
    if (error) *error = reader.GetError();
    return std::unique_ptr<CQspPixelBlock>(reader.TakeBitmap());
}

// Largest difference of any colour byte; the fourth byte of every pixel must be 0.
int MaxDifference(const CQspPixelBlock& ours, const std::vector<uint8_t>& reference) {
    // Both buffers are read as bytes, four per pixel, and byte i of ours is compared with byte i
    // of the reference, which is B, G, R, X.
    const auto* bytes = reinterpret_cast<const uint8_t*>(ours.GetPixels());
    int worst = 0;
    for (size_t i = 0; i < ours.GetByteCount(); ++i) {
        if (i % 4 == 3) {
            // 1000 is above any colour difference, which is at most 255, so a set fourth byte
            // fails the limit of 2 whatever the colours are.
            if (bytes[i] != 0) return 1000;
            continue;
        }
        worst = std::max(worst, std::abs(int(bytes[i]) - int(reference[i])));
    }
    return worst;
}

struct LayoutCase {
    const char* name;
    JpegOptions options;
};

// lumaH and lumaV are the Y sampling factors. EncodeJpeg keeps Cb and Cr at 1x1, so (2, 1) makes
// 4:2:2 and (2, 2) makes 4:2:0. restart is the number of MCUs between restart markers, and 0 means
// none.
JpegOptions Layout(int w, int h, int lumaH, int lumaV, int restart = 0, bool grey = false) {
    JpegOptions o;
    o.width = w;
    o.height = h;
    o.lumaH = lumaH;
    o.lumaV = lumaV;
    o.restartInterval = restart;
    o.grey = grey;
    return o;
}

TEST(JPGReader, DecodesEveryLayoutAsLibjpegTurboDoes) {
    // With Y 2x2 an MCU is 16x16, so 17x9 needs 2 x 1 MCUs, and only one column and nine rows of
    // the second are kept. With Y 2x1 an MCU is 16x8, so 33x17 needs 3 x 3 MCUs, and a restart
    // every 2 puts markers after MCUs 2, 4, 6 and 8.
    const LayoutCase cases[] = {
        {"4:4:4", Layout(64, 48, 1, 1)},
        {"4:2:2", Layout(64, 48, 2, 1)},
        {"4:4:0", Layout(64, 48, 1, 2)},
        {"4:2:0", Layout(64, 48, 2, 2)},
        {"4:2:0 restart every 3 MCUs", Layout(64, 48, 2, 2, 3)},
        {"4:4:4 restart every MCU", Layout(40, 24, 1, 1, 1)},
        {"4:2:0 17x9 cropped", Layout(17, 9, 2, 2)},
        {"4:2:2 33x17 cropped, restarts", Layout(33, 17, 2, 1, 2)},
        {"grey levels", Layout(48, 32, 2, 2, 0, true)},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = EncodeJpeg(c.options);
        std::string error;
        auto image = Decode(file, &error);
        ASSERT_NE(image, nullptr) << error;
        EXPECT_EQ(image->GetWidth(), uint32_t(c.options.width));
        EXPECT_EQ(image->GetHeight(), uint32_t(c.options.height));
        // The reference is decoded the reader's own way (float IDCT, chroma repeated rather than
        // interpolated), so the limit of 2 only has to cover rounding.
        EXPECT_LE(MaxDifference(*image, vtest::DecodeWithLibjpeg(file, true)), 2);
        if (c.options.grey) {
            // Neutral chroma adds nothing: every pixel is exactly grey.
            for (uint32_t i = 0; i < image->GetWidth() * image->GetHeight(); ++i) {
                // The pixel is read as one 32-bit word, and its low byte must equal bits 8-15 and
                // bits 16-23, so the three colour bytes agree.
                const uint32_t p = image->GetPixels()[i];
                ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);
                ASSERT_EQ(p & 0xFF, (p >> 16) & 0xFF);
            }
        }
    }
}

TEST(JPGReader, PixelBufferHoldsTheRowsBottomUp) {
    const std::vector<uint8_t> file = EncodeJpeg(Layout(17, 9, 2, 2));
    CQspJPGReader reader(file.data(), static_cast<uint32_t>(file.size()));
    uint32_t size = 0;
    uint8_t* pixels = reader.TakePixels(&size);
    std::unique_ptr<CQspPixelBlock> image(reader.TakeBitmap());
    ASSERT_NE(pixels, nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(size, 17u * 9u * 4u);
    for (uint32_t y = 0; y < 9; ++y)
        EXPECT_EQ(std::memcmp(pixels + (8 - y) * 17 * 4, image->GetRow(y), 17 * 4), 0) << "row " << y;
    // Once taken, the pixel buffer belongs to the caller and is released with LbHeapFree.
    LbHeapFree(&pixels);
    // Taken once: nothing is left.
    EXPECT_EQ(reader.TakeBitmap(), nullptr);
    EXPECT_EQ(reader.TakePixels(&size), nullptr);
    EXPECT_EQ(size, 0u);
}

// Segments the reader passes over must not change the picture.
TEST(JPGReader, FillBytesAndAnEmptyRestartIntervalChangeNothing) {
    // 32x32 with Y 2x2 is 2 x 2 MCUs. This plain decode is what both variants must match byte for
    // byte.
    const std::vector<uint8_t> file = EncodeJpeg(Layout(32, 32, 2, 2));
    auto plain = Decode(file);
    ASSERT_NE(plain, nullptr);

    std::vector<uint8_t> filled = file;
    const long dht = FindSegment(file, 0xC4);
    ASSERT_GT(dht, 0);
    // The two 0xFF bytes sit in front of the DHT marker as fill bytes, which JPEG allows before
    // any marker.
    filled.insert(filled.begin() + dht, {0xFF, 0xFF});
    std::vector<uint8_t> noRestart = file;
    const long sos = FindSegment(file, 0xDA);
    ASSERT_GT(sos, 0);
    // This is a DRI segment: marker 0xFFDD, a length of 4 that counts itself and the two interval
    // bytes, and an interval of 0, which means no restart markers follow.
    noRestart.insert(noRestart.begin() + sos, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00});

    for (const auto* variant : {&filled, &noRestart}) {
        std::string error;
        auto image = Decode(*variant, &error);
        ASSERT_NE(image, nullptr) << error;
        EXPECT_EQ(std::memcmp(image->GetPixels(), plain->GetPixels(), plain->GetByteCount()), 0);
    }
}

struct RefusalCase {
    const char* name;
    // make builds the file only when the case runs. error must match the reader's text exactly,
    // including any leading space.
    std::function<std::vector<uint8_t>()> make;
    const char* error;
};

std::vector<uint8_t> Base() { return EncodeJpeg(Layout(32, 16, 2, 2)); }

// The base file with one change.
std::function<std::vector<uint8_t>()> Patched(std::function<void(std::vector<uint8_t>&)> change) {
    // change is captured by value, so the returned function keeps its own copy, and each call
    // starts again from a fresh Base.
    return [change] {
        std::vector<uint8_t> f = Base();
        change(f);
        return f;
    };
}

// Byte `offset` of the segment with this marker (offset 0 is its 0xFF).
uint8_t& At(std::vector<uint8_t>& f, uint8_t marker, size_t offset, int which = 0) {
    // abort is used because gtest's ASSERT macros only work in functions returning void, and this
    // one returns a reference.
    const long at = FindSegment(f, marker, which);
    if (at < 0) std::abort();
    // Offset 1 is the marker code and 2-3 the big-endian length. Offset 4 is a frame's precision,
    // a quantization table's precision-and-number byte, a Huffman table's class-and-number byte,
    // or a scan's component count. In a scan, byte 6 holds the first component's DC table (high
    // nibble) and AC table (low nibble).
    return f[static_cast<size_t>(at) + offset];
}

// The DHT segment holding the table of this class and number (0x00 DC 0, 0x10 AC 0, ...), at
// the table's class byte.
size_t HuffmanTable(std::vector<uint8_t>& f, uint8_t classAndNumber) {
    // DHT segments are searched in file order, and the tables inside each. When no table matches,
    // FindSegment runs out of segments and the search aborts.
    for (int which = 0;; ++which) {
        const long at = FindSegment(f, 0xC4, which);
        if (at < 0) std::abort();
        // The length counts itself but not the two marker bytes. A segment at 100 with length 0x1F
        // ends at 100 + 2 + 31 = 133.
        size_t end = size_t(at) + 2 + ((size_t(f[at + 2]) << 8) | f[at + 3]);
        size_t pos = size_t(at) + 4;
        while (pos < end) {
            if (f[pos] == classAndNumber) return pos;
            size_t total = 0;
            // The 16 bytes after the class byte count the codes of lengths 1 to 16, and that many
            // symbol bytes follow, so a table takes 17 + total bytes.
            for (int i = 1; i <= 16; ++i) total += f[pos + i];
            pos += 17 + total;
        }
    }
}

TEST(JPGReader, RefusesWhatItCannotDecodeExactly) {
    // In the JFIF segment libjpeg-turbo writes first, byte 3 is its marker code, 11 the major
    // version and 18 the thumbnail width. In the frame (0xC0), 5-6 hold the height and 7-8 the
    // width. Each component takes three bytes from 10: id, sampling (horizontal factor in the high
    // nibble), table. So 11, 14 and 17 are the Y, Cb and Cr sampling bytes.
    const RefusalCase cases[] = {
        {"no data", [] { return std::vector<uint8_t>(); }, "No JPG image was specified."},
        {"not a JPEG", [] { return std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}; }, "Not a JPG file ?"},
        {"Exif without JFIF", Patched([](auto& f) { f[3] = 0xE1; }), "Invalid JPG file."},
        {"only the start marker",
         [] {
             return std::vector<uint8_t>{0xFF, 0xD8};
         },
         "Invalid JPG file."},
        {"JFIF 2.0", Patched([](auto& f) { f[11] = 2; }), "JFIF version not supported"},
        {"thumbnail", Patched([](auto& f) { f[18] = 4; }), " Cannot process JFIF thumbnailed files"},
        {"header only", Patched([](auto& f) { f.resize(20); }), "Invalid JPG file. No SOS marker found."},
        {"no scan", Patched([](auto& f) { f.resize(size_t(FindSegment(f, 0xDA))); }),
         "Invalid JPG file. No SOS marker found."},
        {"12-bit samples", Patched([](auto& f) { At(f, 0xC0, 4) = 12; }), "Only 8 bit precision supported"},
        {"extended frame", Patched([](auto& f) { At(f, 0xC0, 1) = 0xC1; }), "Only baseline JPEGs supported"},
        {"greyscale",
         [] {
             JpegOptions o = Layout(16, 16, 1, 1);
             o.oneComponent = true;
             return EncodeJpeg(o);
         },
         "Only truecolor JPGS supported"},
        {"progressive",
         [] {
             JpegOptions o = Layout(16, 16, 2, 2);
             o.progressive = true;
             return EncodeJpeg(o);
         },
         "Progressive JPEGs not supported"},
        {"arithmetic coding",
         [] {
             JpegOptions o = Layout(16, 16, 2, 2);
             o.arithmetic = true;
             return EncodeJpeg(o);
         },
         "Arithmetic-coded JPEGs not supported"},
        {"component id 4", Patched([](auto& f) { At(f, 0xC0, 10 + 6) = 4; }), "Only YCbCr format supported"},
        {"16-bit quantization", Patched([](auto& f) { At(f, 0xDB, 4) = 0x10; }),
         "16 bit quantization table not supported"},
        {"quantization table 5", Patched([](auto& f) { At(f, 0xDB, 4) = 5; }),
         "Invalid JPG file. Table number above 3."},
        {"frame names table 4", Patched([](auto& f) { At(f, 0xC0, 12) = 4; }),
         "Invalid JPG file. Table number above 3."},
        {"Huffman table 4", Patched([](auto& f) { At(f, 0xC4, 4) = 0x04; }), "Invalid JPG file. Table number above 3."},
        {"scan names AC table 5", Patched([](auto& f) { At(f, 0xDA, 6) = 0x05; }),
         "Invalid JPG file. Table number above 3."},
        {"scan names an undefined table", Patched([](auto& f) { At(f, 0xDA, 6) = 0x03; }),
         "Invalid JPG file. A table the image uses is missing."},
        {"scan of one component", Patched([](auto& f) { At(f, 0xDA, 4) = 1; }), "Invalid SOS marker"},
        {"Cb 2x1 with Y 1x1", Patched([](auto& f) {
             At(f, 0xC0, 11) = 0x11;
             At(f, 0xC0, 14) = 0x21;
         }),
         "Horizontal sampling factor for Y should be >= sampling factor for Cb,Cr"},
        {"Cb 2x2", Patched([](auto& f) { At(f, 0xC0, 14) = 0x22; }), "Cb sampling factors should be = 1"},
        {"Y 2x1 below Cb 1x2", Patched([](auto& f) {
             // Y 2x1 with Cb 1x2: Y still covers Cb across, but not down.
             At(f, 0xC0, 11) = 0x21;
             At(f, 0xC0, 14) = 0x12;
         }),
         "Vertical sampling factor for Y should be >= sampling factor for Cb,Cr"},
        {"Cb 2x1 with Y 2x2", Patched([](auto& f) { At(f, 0xC0, 14) = 0x21; }), "Cb sampling factors should be = 1"},
        {"Cr 1x2 with Y 2x2", Patched([](auto& f) { At(f, 0xC0, 17) = 0x12; }), "Cr sampling factors should be = 1"},
        {"sampling 0", Patched([](auto& f) {
             At(f, 0xC0, 11) = 0;
             At(f, 0xC0, 14) = 0;
             At(f, 0xC0, 17) = 0;
         }),
         "Only Y sampling factors of 1 and 2 supported"},
        {"Y sampled 3x3", Patched([](auto& f) { At(f, 0xC0, 11) = 0x33; }),
         "Only Y sampling factors of 1 and 2 supported"},
        {"width 0", Patched([](auto& f) {
             At(f, 0xC0, 7) = 0;
             At(f, 0xC0, 8) = 0;
         }),
         "Invalid JPG file. The image has no pixels."},
        {"height 0", Patched([](auto& f) {
             At(f, 0xC0, 5) = 0;
             At(f, 0xC0, 6) = 0;
         }),
         "Invalid JPG file. The image has no pixels."},
        {"4097 wide", Patched([](auto& f) {
             // 0x10, 0x01 read big-endian is 4097, one column above the limit.
             At(f, 0xC0, 7) = 0x10;
             At(f, 0xC0, 8) = 0x01;
         }),
         "JPG images above 4096 x 4096 pixels not supported"},
        {"segment past the end", Patched([](auto& f) { f.resize(size_t(FindSegment(f, 0xC4)) + 10); }),
         "Invalid JPG file. A segment runs past the end of the data."},
        {"Huffman counts past the segment", Patched([](auto& f) { f[HuffmanTable(f, 0x00) + 16] = 200; }),
         "Invalid JPG file. A segment runs past the end of the data."},
        {"codes overflow their length", Patched([](auto& f) {
             // One length-1 code leaves one prefix free. With no length-2 codes that becomes two
             // length-2 prefixes, which allow four length-3 codes, so five cannot fit.
             size_t t = HuffmanTable(f, 0x00);
             f[t + 1] = 1;  // one code of length 1, none of length 2, then 5 of length 3: too many
             f[t + 2] = 0;
             f[t + 3] = 5;
         }),
         "Invalid JPG file. Bad Huffman table."},
        {"DC size above 11", Patched([](auto& f) {
             // Each of the DC table's first twelve symbols becomes size 12, one above the largest
             // size the error allows.
             size_t t = HuffmanTable(f, 0x00);
             for (int i = 0; i < 12; ++i) f[t + 17 + i] = 12;
         }),
         "Invalid JPG file. Bad DC code."},
        {"AC run without a size", Patched([](auto& f) { f[HuffmanTable(f, 0x10) + 17 + 3] = 0x10; }),
         "Invalid JPG file. Bad AC code."},
        {"image data cut short", Patched([](auto& f) { f.resize(size_t(FindSegment(f, 0xDA)) + 14 + 20); }),
         "Invalid JPG file. The image data ends early."},
        {"image data ends at a marker", Patched([](auto& f) {
             // A three-component SOS segment is 14 bytes (marker 2, length 2, count 1, three pairs
             // 6, spectral bytes 3), so 20 bytes of scan data are kept.
             const size_t cut = size_t(FindSegment(f, 0xDA)) + 14 + 20;
             f.resize(cut);
             // The same 20 bytes end with an end-of-image marker, so the data stops at a marker
             // rather than at the end of the buffer.
             f.push_back(0xFF);
             f.push_back(0xD9);
         }),
         "Invalid JPG file. The image data ends early."},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = c.make();
        // An empty file is passed as a null pointer with size 0.
        CQspJPGReader reader(file.empty() ? nullptr : file.data(), static_cast<uint32_t>(file.size()));
        EXPECT_STREQ(reader.GetError(), c.error);
        EXPECT_FALSE(reader.Succeeded());
        // The size is preset to 7 so the check below shows that TakePixels sets it to 0 on a
        // refusal.
        uint32_t size = 7;
        EXPECT_EQ(reader.TakePixels(&size), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(reader.TakeBitmap(), nullptr);
    }
}

}  // namespace
