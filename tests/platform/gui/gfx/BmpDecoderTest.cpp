// BMP decoding: the depths and layouts the skin may use, and refusal of every malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/gfx/BmpDecoder.h"
#include "platform/gui/gfx/Resources.h"

namespace {

using namespace vplat;

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v.at(at) = static_cast<uint8_t>(x);
    v.at(at + 1) = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (size_t i = 0; i < 4; ++i) v.at(at + i) = static_cast<uint8_t>(x >> (8 * i));
}

// A BMP file: 14-byte file header, 40-byte info header, palette, rows as given (already padded).
std::vector<uint8_t> Bmp(int32_t w, int32_t h, uint16_t bpp, const std::vector<uint32_t>& palette,
                         const std::vector<uint8_t>& rows, uint32_t compression = 0, bool fileHeader = true) {
    const size_t head = fileHeader ? 14 : 0;
    std::vector<uint8_t> v(head + 40 + palette.size() * 4);
    if (fileHeader) {
        v[0] = 'B';
        v[1] = 'M';
        Put32(v, 10, static_cast<uint32_t>(v.size()));
    }
    Put32(v, head, 40);
    Put32(v, head + 4, static_cast<uint32_t>(w));
    Put32(v, head + 8, static_cast<uint32_t>(h));
    Put16(v, head + 12, 1);
    Put16(v, head + 14, bpp);
    Put32(v, head + 16, compression);
    Put32(v, head + 32, static_cast<uint32_t>(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i) Put32(v, head + 40 + i * 4, palette[i]);
    v.insert(v.end(), rows.begin(), rows.end());
    if (fileHeader) Put32(v, 2, static_cast<uint32_t>(v.size()));
    return v;
}

struct Decoded {
    std::string error;  // first: the decoder writes it while `bmp` is made
    HBITMAP bmp;
    explicit Decoded(const std::vector<uint8_t>& v) : bmp(DecodeBmp(v.data(), v.size(), &error)) {}
    ~Decoded() { DeleteObject(bmp); }
};

TEST(BmpDecoder, DepthsAndRowOrders) {
    // 24 bits, bottom-up, width 3 (3 pad bytes a row): the last row in the file is the top.
    {
        Decoded d(Bmp(3, 2, 24, {}, {0x03, 0x02, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,  // bottom row
                                     0x30, 0x20, 0x10, 1, 1, 1, 2,    2,    2,    0, 0, 0}));
        ASSERT_NE(d.bmp, nullptr) << d.error;
        EXPECT_EQ(d.bmp->At(0, 0), 0x102030u);
        EXPECT_EQ(d.bmp->At(0, 1), 0x010203u);
        EXPECT_EQ(d.bmp->At(2, 1), 0xFFFFFFu);
    }
    // 8 bits with a palette, top-down (negative height).
    {
        Decoded d(Bmp(2, -1, 8, {0x00AABBCC, 0x00112233}, {1, 0, 0, 0}));
        ASSERT_NE(d.bmp, nullptr) << d.error;
        EXPECT_EQ(d.bmp->At(0, 0), 0x112233u);
        EXPECT_EQ(d.bmp->At(1, 0), 0xAABBCCu);
    }
    // 1 bit: most significant bit first.
    {
        Decoded d(Bmp(3, 1, 1, {0x000000, 0xFFFFFF}, {0xA0, 0, 0, 0}));
        ASSERT_NE(d.bmp, nullptr) << d.error;
        EXPECT_EQ(d.bmp->At(0, 0), 0xFFFFFFu);
        EXPECT_EQ(d.bmp->At(1, 0), 0u);
        EXPECT_EQ(d.bmp->At(2, 0), 0xFFFFFFu);
    }
    // 4 bits: high nibble first.
    {
        Decoded d(Bmp(2, 1, 4, {0, 0x0000FF, 0x00FF00}, {0x21, 0, 0, 0}));
        ASSERT_NE(d.bmp, nullptr) << d.error;
        EXPECT_EQ(d.bmp->At(0, 0), 0x00FF00u);
        EXPECT_EQ(d.bmp->At(1, 0), 0x0000FFu);
    }
    // 16 bits 5-5-5: full red; 32 bits as a bare DIB (no file header, as resources hold them).
    {
        Decoded d(Bmp(1, 1, 16, {}, {0x00, 0x7C, 0, 0}));
        ASSERT_NE(d.bmp, nullptr) << d.error;
        EXPECT_EQ(d.bmp->At(0, 0), 0xFF0000u);
        Decoded dib(Bmp(1, 1, 32, {}, {0x33, 0x22, 0x11, 0x80}, 0, false));
        ASSERT_NE(dib.bmp, nullptr) << dib.error;
        EXPECT_EQ(dib.bmp->At(0, 0), 0x112233u);
    }
    // 16 bits with 5-6-5 bit fields after the header.
    {
        std::vector<uint8_t> v = Bmp(1, 1, 16, {}, {}, 3);
        std::vector<uint8_t> masks(12);
        Put32(masks, 0, 0xF800);
        Put32(masks, 4, 0x07E0);
        Put32(masks, 8, 0x001F);
        v.insert(v.end(), masks.begin(), masks.end());
        const std::vector<uint8_t> px{0xE0, 0x07, 0, 0};  // full green
        v.insert(v.end(), px.begin(), px.end());
        Put32(v, 10, static_cast<uint32_t>(v.size() - 4));
        Decoded d(v);
        ASSERT_NE(d.bmp, nullptr) << d.error;
        EXPECT_EQ(d.bmp->At(0, 0), 0x00FF00u);
    }
}

TEST(BmpDecoder, RefusesMalformedInputWithAReason) {
    const std::vector<uint8_t> good = Bmp(2, 2, 24, {}, std::vector<uint8_t>(16, 0));
    ASSERT_NE(Decoded(good).bmp, nullptr);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"file header only", std::vector<uint8_t>(good.begin(), good.begin() + 14)});
    cases.push_back({"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    std::vector<uint8_t> v = good;
    Put32(v, 14, 41);
    cases.push_back({"odd header size", v});
    v = good;
    Put32(v, 30, 1);
    cases.push_back({"RLE", v});
    v = good;
    Put32(v, 18, 100000);
    cases.push_back({"too wide", v});
    v = good;
    Put32(v, 22, 0x80000000u);
    cases.push_back({"most negative height", v});
    v = good;
    Put16(v, 28, 7);
    cases.push_back({"depth 7", v});
    v = good;
    Put32(v, 10, 0xFFFFFFF0u);
    cases.push_back({"pixel offset beyond", v});
    cases.push_back({"palette larger than depth", Bmp(1, 1, 1, {0, 1, 2}, {0, 0, 0, 0})});
    const std::vector<uint8_t> paletted = Bmp(1, 1, 8, {0, 1}, {});
    cases.push_back({"palette cut short", std::vector<uint8_t>(paletted.begin(), paletted.end() - 2)});
    for (const Case& c : cases) {
        Decoded d(c.data);
        EXPECT_EQ(d.bmp, nullptr) << c.name;
        EXPECT_FALSE(d.error.empty()) << c.name;
    }
    EXPECT_EQ(DecodeBmp(nullptr, 10), nullptr);
}

TEST(Resources, RegistryFindsBytesAndDecodesBitmaps) {
    static const std::vector<uint8_t> bmp = Bmp(1, 1, 24, {}, {0x56, 0x34, 0x12, 0});
    static const unsigned char ini[] = "[x]\n";
    const ResourceEntry table[] = {
        {"bitmap", 4242, bmp.data(), bmp.size()}, {"INI", 4243, ini, 4}, {nullptr, 0, nullptr, 0}};
    RegisterResourceTable(table);
    const unsigned char* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(FindResource("ini", 4243, &data, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data, ini);
    EXPECT_FALSE(FindResource("INI", 4242, &data, &size));
    HBITMAP loaded = LoadBitmap(4242);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->At(0, 0), 0x123456u);
    DeleteObject(loaded);
    EXPECT_EQ(LoadBitmap(4243), nullptr);
}

// A loaded resource bitmap is checked at once and decoded on first use: the same pixels as a
// decode at load, whichever call reads or writes first, and once when several threads are first.
TEST(Resources, BitmapsAreCheckedOnLoadAndDecodedOnFirstUse) {
    static const std::vector<uint8_t> picture =
        Bmp(2, 2, 24, {}, {0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0, 0, 0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0, 0});
    static const std::vector<uint8_t> cut(picture.begin(), picture.end() - 1);
    RegisterResource("BITMAP", 4250, picture.data(), picture.size());
    RegisterResource("BITMAP", 4251, cut.data(), cut.size());
    EXPECT_EQ(LoadBitmap(4251), nullptr) << "a malformed resource is refused at load, not when drawn";

    const Decoded eager(picture);
    ASSERT_NE(eager.bmp, nullptr) << eager.error;
    auto samePixels = [&](const Bitmap& b) {
        return b.Width() == 2 && b.Height() == 2 &&
               std::memcmp(b.Pixels(), eager.bmp->Pixels(), 4 * sizeof(uint32_t)) == 0;
    };
    const std::vector<std::pair<const char*, void (*)(Bitmap*)>> firstUses = {
        {"At", [](Bitmap* b) { (void)b->At(1, 1); }},
        {"Row", [](Bitmap* b) { (void)b->Row(0); }},
        {"const Pixels", [](Bitmap* b) { (void)static_cast<const Bitmap*>(b)->Pixels(); }},
    };
    for (const auto& [name, use] : firstUses) {
        HBITMAP loaded = LoadBitmap(4250);
        ASSERT_NE(loaded, nullptr) << name;
        EXPECT_EQ(loaded->Width(), 2) << name;
        EXPECT_EQ(loaded->Height(), 2) << name;
        EXPECT_FALSE(loaded->HasPixels()) << name;
        use(loaded);
        EXPECT_TRUE(loaded->HasPixels()) << name;
        EXPECT_TRUE(samePixels(*loaded)) << name;
        DeleteObject(loaded);
    }

    // A write first: the decoded pixels come first, the write lands on them.
    HBITMAP written = LoadBitmap(4250);
    ASSERT_NE(written, nullptr);
    written->Set(0, 0, 0x0000FF);
    EXPECT_EQ(written->At(0, 0), 0x0000FFu);
    EXPECT_EQ(written->At(1, 1), eager.bmp->At(1, 1));
    DeleteObject(written);

    HBITMAP shared = LoadBitmap(4250);
    ASSERT_NE(shared, nullptr);
    std::vector<std::thread> readers;
    std::vector<uint32_t> seen(4, 0);
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back(
            [&, i] { seen[i] = shared->At(static_cast<int32_t>(i % 2), static_cast<int32_t>(i / 2)); });
    for (std::thread& t : readers) t.join();
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], eager.bmp->Pixels()[i]) << i;
    DeleteObject(shared);
}

// A 64 x 64 24-bit BMP built by the compiler, so it lies in the program's read-only data as the
// generated skin does (several pages long).
constexpr int32_t kBigSide = 64;
constexpr size_t kBigSize = 54 + kBigSide * kBigSide * 3;
constexpr uint32_t BigPixel(int32_t x, int32_t y) {
    return static_cast<uint32_t>((x * 4) << 16 | (y * 4) << 8 | ((x + y) & 0xFF));
}
constexpr std::array<unsigned char, kBigSize> MakeBigBmp() {
    std::array<unsigned char, kBigSize> v{};
    auto put32 = [&v](size_t at, uint32_t x) {
        for (size_t i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
    };
    v[0] = 'B';
    v[1] = 'M';
    put32(10, 54);
    put32(14, 40);
    put32(18, kBigSide);
    put32(22, kBigSide);
    v[26] = 1;
    v[28] = 24;
    for (int32_t y = 0; y < kBigSide; ++y)
        for (int32_t x = 0; x < kBigSide; ++x) {
            const uint32_t p = BigPixel(x, kBigSide - 1 - y);  // bottom-up rows
            const size_t at = 54 + static_cast<size_t>(y * kBigSide + x) * 3;
            v[at] = static_cast<unsigned char>(p);
            v[at + 1] = static_cast<unsigned char>(p >> 8);
            v[at + 2] = static_cast<unsigned char>(p >> 16);
        }
    return v;
}
constexpr std::array<unsigned char, kBigSize> kBigBmp = MakeBigBmp();

// Giving back the pages of resource bytes touches only read-only file pages: bytes registered
// from the heap keep their contents (given back, they would read as zeros), and bitmaps decoded
// after the give-back, or loaded before it and decoded after, have every pixel right.
TEST(Resources, GivingBackResourcePagesKeepsEveryByte) {
    static const std::vector<unsigned char> heapCopy(kBigBmp.begin(), kBigBmp.end());
    RegisterResource("BITMAP", 4260, heapCopy.data(), heapCopy.size());
    HBITMAP before = LoadBitmap(4260);
    ASSERT_NE(before, nullptr);
    ReleaseResourcePages();
    ASSERT_TRUE(std::equal(heapCopy.begin(), heapCopy.end(), kBigBmp.begin()));

    RegisterResource("BITMAP", 4261, kBigBmp.data(), kBigBmp.size());
    HBITMAP early = LoadBitmap(4261);
    ASSERT_NE(early, nullptr);
    unsigned sum = 0;
    for (unsigned char c : kBigBmp) sum += c;  // every page resident
    EXPECT_GE(ReleaseResourcePages(), size_t{8192}) << sum;
    HBITMAP late = LoadBitmap(4261);
    ASSERT_NE(late, nullptr);
    for (HBITMAP b : {before, early, late}) {
        bool same = b->Width() == kBigSide && b->Height() == kBigSide;
        for (int32_t y = 0; same && y < kBigSide; ++y)
            for (int32_t x = 0; same && x < kBigSide; ++x) same = b->At(x, y) == BigPixel(x, y);
        EXPECT_TRUE(same);
        DeleteObject(b);
    }
    EXPECT_TRUE(std::equal(heapCopy.begin(), heapCopy.end(), kBigBmp.begin()));
}

}  // namespace
