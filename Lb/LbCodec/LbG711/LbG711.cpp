#include "Lb/LbCodec/LbG711/LbG711.h"

#include <algorithm>

namespace {

// The conversions below are the reference; the program converts through tables built from
// them at compile time (a segment search per sample costs several times a table look-up).

// Segment index of a magnitude: the first segment whose upper end holds it (8 when none does).
constexpr int Segment(int value, const int* ends)
{
    for (int seg = 0; seg < 8; ++seg)
        if (value <= ends[seg])
            return seg;
    return 8;
}

constexpr int kALawSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int kULawSegmentEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

constexpr int kULawBias = 33;    // in the 14-bit domain
constexpr int kULawClip = 8159;

// A-law of a 13-bit value (the sample already rounded).
constexpr uint8_t ALawOf13Bit(int value)
{
    value = std::min(value, 4095);
    int mask = 0;
    if (value >= 0) {
        mask = 0xD5;   // sign bit set for positive values, then the even-bit inversion
    } else {
        mask = 0x55;
        value = -value - 1;
    }
    int seg = Segment(value, kALawSegmentEnds);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    code |= (seg < 2) ? ((value >> 1) & 0x0F) : ((value >> seg) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t ALawToLinearReference(uint8_t code)
{
    int a = code ^ 0x55;
    int value = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        value += 8;
    else if (seg == 1)
        value += 0x108;
    else
        value = (value + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// mu-law of a 14-bit value (the sample already rounded).
constexpr uint8_t ULawOf14Bit(int value)
{
    value = std::min(value, 8191);
    int mask = 0;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    } else {
        mask = 0xFF;
    }
    if (value > kULawClip)
        value = kULawClip;
    value += kULawBias;
    int seg = Segment(value, kULawSegmentEnds);
    if (seg >= 8)   // the clipped top magnitude plus the bias lands past the last segment
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t ULawToLinearReference(uint8_t code)
{
    int u = ~code & 0xFF;
    int value = ((u & 0x0F) << 3) + 0x84;
    value <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - value) : (value - 0x84));
}

// Rounded sample values: A-law codes 13-bit values, (sample + 4) >> 3 in -4096..4096; mu-law
// 14-bit ones, (sample + 2) >> 2 in -8192..8192. Each table is indexed from the lowest.
constexpr int kALawMin = -4096, kALawCount = 8193;
constexpr int kULawMin = -8192, kULawCount = 16385;

template <int Count, int Min, uint8_t (*Encode)(int)>
struct EncodeTable {
    uint8_t codes[Count];
    constexpr EncodeTable() : codes()
    {
        for (int i = 0; i < Count; ++i)
            codes[i] = Encode(Min + i);
    }
};

template <int16_t (*Decode)(uint8_t)>
struct DecodeTable {
    int16_t values[256];
    constexpr DecodeTable() : values()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = Decode(static_cast<uint8_t>(i));
    }
};

constexpr EncodeTable<kALawCount, kALawMin, &ALawOf13Bit> kALawCodes;
constexpr EncodeTable<kULawCount, kULawMin, &ULawOf14Bit> kULawCodes;
constexpr DecodeTable<&ALawToLinearReference> kALawValues;
constexpr DecodeTable<&ULawToLinearReference> kULawValues;

// Audio tools round to the nearest 13- or 14-bit value; the top rounds down into range.
inline uint8_t ALawCode(int16_t sample) { return kALawCodes.codes[((sample + 4) >> 3) - kALawMin]; }
inline uint8_t ULawCode(int16_t sample) { return kULawCodes.codes[((sample + 2) >> 2) - kULawMin]; }

} // namespace

uint8_t LbLinearToALaw(int16_t sample) { return ALawCode(sample); }

int16_t LbALawToLinear(uint8_t code) { return kALawValues.values[code]; }

uint8_t LbLinearToULaw(int16_t sample) { return ULawCode(sample); }

int16_t LbULawToLinear(uint8_t code) { return kULawValues.values[code]; }

int32_t LbLinearToALawBuffer(const int16_t* in, uint8_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = ALawCode(in[i]);
    return count;
}

int32_t LbALawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = kALawValues.values[in[i]];
    return count;
}

int32_t LbLinearToULawBuffer(const int16_t* in, uint8_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = ULawCode(in[i]);
    return count;
}

int32_t LbULawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = kULawValues.values[in[i]];
    return count;
}
