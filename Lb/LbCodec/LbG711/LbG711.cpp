#include "Lb/LbCodec/LbG711/LbG711.h"

#include <algorithm>

namespace {

// Segment index of a magnitude: the first segment whose upper end holds it (8 when none does).
int Segment(int value, const int* ends)
{
    for (int seg = 0; seg < 8; ++seg)
        if (value <= ends[seg])
            return seg;
    return 8;
}

const int kALawSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
const int kULawSegmentEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

constexpr int kULawBias = 33;    // in the 14-bit domain
constexpr int kULawClip = 8159;

} // namespace

uint8_t LbLinearToALaw(int16_t sample)
{
    // A-law codes 13-bit values: the 16-bit sample is rounded to the nearest one, as common
    // audio tools do, and the top rounds down into range.
    int value = std::min((sample + 4) >> 3, 4095);
    int mask;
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

int16_t LbALawToLinear(uint8_t code)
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

uint8_t LbLinearToULaw(int16_t sample)
{
    // mu-law codes 14-bit values, rounded to the nearest as for A-law.
    int value = std::min((sample + 2) >> 2, 8191);
    int mask;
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

int16_t LbULawToLinear(uint8_t code)
{
    int u = ~code & 0xFF;
    int value = ((u & 0x0F) << 3) + 0x84;
    value <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - value) : (value - 0x84));
}

int32_t LbLinearToALawBuffer(const int16_t* in, uint8_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = LbLinearToALaw(in[i]);
    return count;
}

int32_t LbALawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = LbALawToLinear(in[i]);
    return count;
}

int32_t LbLinearToULawBuffer(const int16_t* in, uint8_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = LbLinearToULaw(in[i]);
    return count;
}

int32_t LbULawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        out[i] = LbULawToLinear(in[i]);
    return count;
}
