#include "Lb/LbCodec/LbG711/LbG711.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The conversions below are the reference; the program converts single samples and the ends
// of blocks through tables built from them at compile time (a segment search per sample costs
// several times a table look-up), and the body of a block by arithmetic on 16 at a time.

// Segment index of a magnitude: the first segment whose upper end holds it (8 when none does).
constexpr int Segment(int value, const int* ends) {
    for (int seg = 0; seg < 8; ++seg)
        if (value <= ends[seg]) return seg;
    return 8;
}

constexpr int kALawSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int kULawSegmentEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

constexpr int kULawBias = 33;  // in the 14-bit domain
constexpr int kULawClip = 8159;

// A-law of a 13-bit value (the sample already rounded).
constexpr uint8_t ALawOf13Bit(int value) {
    value = std::min(value, 4095);
    int mask = 0;
    if (value >= 0) {
        mask = 0xD5;  // sign bit set for positive values, then the even-bit inversion
    } else {
        mask = 0x55;
        value = -value - 1;
    }
    int seg = Segment(value, kALawSegmentEnds);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    code |= (seg < 2) ? ((value >> 1) & 0x0F) : ((value >> seg) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t ALawToLinearReference(uint8_t code) {
    int a = code ^ 0x55;
    int value = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0) value += 8;
    else if (seg == 1) value += 0x108;
    else value = (value + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// mu-law of a 14-bit value (the sample already rounded).
constexpr uint8_t ULawOf14Bit(int value) {
    value = std::min(value, 8191);
    int mask = 0;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    } else {
        mask = 0xFF;
    }
    if (value > kULawClip) value = kULawClip;
    value += kULawBias;
    int seg = Segment(value, kULawSegmentEnds);
    if (seg >= 8)  // the clipped top magnitude plus the bias lands past the last segment
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t ULawToLinearReference(uint8_t code) {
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
    constexpr EncodeTable() : codes() {
        for (int i = 0; i < Count; ++i) codes[i] = Encode(Min + i);
    }
};

template <int16_t (*Decode)(uint8_t)>
struct DecodeTable {
    int16_t values[256];
    constexpr DecodeTable() : values() {
        for (int i = 0; i < 256; ++i) values[i] = Decode(static_cast<uint8_t>(i));
    }
};

constexpr EncodeTable<kALawCount, kALawMin, &ALawOf13Bit> kALawCodes;
constexpr EncodeTable<kULawCount, kULawMin, &ULawOf14Bit> kULawCodes;
constexpr DecodeTable<&ALawToLinearReference> kALawValues;
constexpr DecodeTable<&ULawToLinearReference> kULawValues;

// Audio tools round to the nearest 13- or 14-bit value; the top rounds down into range.
inline uint8_t ALawCode(int16_t sample) { return kALawCodes.codes[((sample + 4) >> 3) - kALawMin]; }
inline uint8_t ULawCode(int16_t sample) { return kULawCodes.codes[((sample + 2) >> 2) - kULawMin]; }

#if defined(__SSE2__)
// Blocks go 16 samples at a time through SSE2 (every x86-64 has it), the rest through the
// tables. The segment and the four bits under the leading one of a magnitude are what an
// int-to-float conversion puts in the float's exponent and top mantissa bits, so
// (bits >> 19) is (exponent << 4) | mantissa: the code less a constant. Decoding builds the
// float the other way round. Every step is exact for these ranges, so the bytes and samples
// are those of the tables.

// The top nine bits (exponent and four mantissa bits) of each 16-bit magnitude as a float,
// less `offset`, back in 16-bit lanes.
inline __m128i FloatHead(__m128i magnitude, int offset) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i off = _mm_set1_epi32(offset);
    const __m128i lo = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(magnitude, zero)));
    const __m128i hi = _mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(magnitude, zero)));
    return _mm_packs_epi32(_mm_sub_epi32(_mm_srli_epi32(lo, 19), off), _mm_sub_epi32(_mm_srli_epi32(hi, 19), off));
}

// Eight samples to eight mu-law codes in 16-bit lanes.
inline __m128i ULawCodes8(__m128i x) {
    // Saturation stands for the clip to 8191 at the top.
    const __m128i v = _mm_srai_epi16(_mm_adds_epi16(x, _mm_set1_epi16(2)), 2);
    const __m128i sign = _mm_srai_epi16(v, 15);
    __m128i mag = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    mag = _mm_add_epi16(_mm_min_epi16(mag, _mm_set1_epi16(kULawClip)), _mm_set1_epi16(kULawBias));
    // 33..8192: exponent 5 is segment 0; 8192 lands one past the last code and clips to it.
    const __m128i code = _mm_min_epi16(FloatHead(mag, (127 + 5) << 4), _mm_set1_epi16(0x7F));
    const __m128i mask = _mm_xor_si128(_mm_set1_epi16(0xFF), _mm_and_si128(sign, _mm_set1_epi16(0x80)));
    return _mm_xor_si128(code, mask);
}

// Eight samples to eight A-law codes in 16-bit lanes.
inline __m128i ALawCodes8(__m128i x) {
    const __m128i v = _mm_srai_epi16(_mm_adds_epi16(x, _mm_set1_epi16(4)), 3);
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i mag = _mm_xor_si128(v, sign);  // -v - 1 for a negative value
    // Below 32 the code is the magnitude halved; from 32 up exponent 5 is segment 1.
    const __m128i small = _mm_cmplt_epi16(mag, _mm_set1_epi16(32));
    const __m128i code = _mm_or_si128(_mm_and_si128(small, _mm_srli_epi16(mag, 1)),
                                      _mm_andnot_si128(small, FloatHead(mag, (127 + 4) << 4)));
    const __m128i mask = _mm_xor_si128(_mm_set1_epi16(0xD5), _mm_and_si128(sign, _mm_set1_epi16(0x80)));
    return _mm_xor_si128(code, mask);
}

// Segment s and mantissa m (the low seven bits of `t`) to (264 + 16m) << s / 2 as a float:
// exponent s + 7, mantissa m followed by a one. Both laws' values are this less a bias.
inline __m128i FloatValue(__m128i t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i base = _mm_set1_epi32(((127 + 7) << 23) | (1 << 18));
    const __m128i lo = _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(t, zero), 19), base);
    const __m128i hi = _mm_add_epi32(_mm_slli_epi32(_mm_unpackhi_epi16(t, zero), 19), base);
    return _mm_packs_epi32(_mm_cvttps_epi32(_mm_castsi128_ps(lo)), _mm_cvttps_epi32(_mm_castsi128_ps(hi)));
}

inline __m128i Negate(__m128i value, __m128i negative) {
    return _mm_sub_epi16(_mm_xor_si128(value, negative), negative);
}

// Eight mu-law codes (16-bit lanes) to samples.
inline __m128i ULawValues8(__m128i code) {
    const __m128i u = _mm_xor_si128(code, _mm_set1_epi16(0xFF));
    const __m128i mag = _mm_sub_epi16(FloatValue(_mm_and_si128(u, _mm_set1_epi16(0x7F))), _mm_set1_epi16(0x84));
    const __m128i sign = _mm_set1_epi16(0x80);
    return Negate(mag, _mm_cmpeq_epi16(_mm_and_si128(u, sign), sign));
}

// Eight A-law codes (16-bit lanes) to samples.
inline __m128i ALawValues8(__m128i code) {
    const __m128i a = _mm_xor_si128(code, _mm_set1_epi16(0x55));
    const __m128i zero = _mm_setzero_si128();
    // Segment 0 is linear: 16m + 8.
    const __m128i seg0 = _mm_cmpeq_epi16(_mm_and_si128(a, _mm_set1_epi16(0x70)), zero);
    const __m128i small = _mm_add_epi16(_mm_slli_epi16(_mm_and_si128(a, _mm_set1_epi16(0x0F)), 4), _mm_set1_epi16(8));
    const __m128i mag = _mm_or_si128(_mm_and_si128(seg0, small),
                                     _mm_andnot_si128(seg0, FloatValue(_mm_and_si128(a, _mm_set1_epi16(0x7F)))));
    return Negate(mag, _mm_cmpeq_epi16(_mm_and_si128(a, _mm_set1_epi16(0x80)), zero));
}

template <__m128i (*Codes8)(__m128i)>
int32_t EncodeBlocks(const int16_t* in, uint8_t* out, int32_t count) {
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = Codes8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        const __m128i b = Codes8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

template <__m128i (*Values8)(__m128i)>
int32_t DecodeBlocks(const uint8_t* in, int16_t* out, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Values8(_mm_unpacklo_epi8(codes, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), Values8(_mm_unpackhi_epi8(codes, zero)));
    }
    return i;
}

int32_t ALawBlocks(const int16_t* in, uint8_t* out, int32_t count) { return EncodeBlocks<&ALawCodes8>(in, out, count); }
int32_t ULawBlocks(const int16_t* in, uint8_t* out, int32_t count) { return EncodeBlocks<&ULawCodes8>(in, out, count); }
int32_t ALawValueBlocks(const uint8_t* in, int16_t* out, int32_t count) {
    return DecodeBlocks<&ALawValues8>(in, out, count);
}
int32_t ULawValueBlocks(const uint8_t* in, int16_t* out, int32_t count) {
    return DecodeBlocks<&ULawValues8>(in, out, count);
}
#else
int32_t ALawBlocks(const int16_t*, uint8_t*, int32_t) { return 0; }
int32_t ULawBlocks(const int16_t*, uint8_t*, int32_t) { return 0; }
int32_t ALawValueBlocks(const uint8_t*, int16_t*, int32_t) { return 0; }
int32_t ULawValueBlocks(const uint8_t*, int16_t*, int32_t) { return 0; }
#endif

}  // namespace

uint8_t LbLinearToALaw(int16_t sample) { return ALawCode(sample); }

int16_t LbALawToLinear(uint8_t code) { return kALawValues.values[code]; }

uint8_t LbLinearToULaw(int16_t sample) { return ULawCode(sample); }

int16_t LbULawToLinear(uint8_t code) { return kULawValues.values[code]; }

int32_t LbLinearToALawBuffer(const int16_t* in, uint8_t* out, int32_t count) {
    if (in == nullptr || out == nullptr || count < 1) return 0;
    for (int32_t i = ALawBlocks(in, out, count); i < count; ++i) out[i] = ALawCode(in[i]);
    return count;
}

int32_t LbALawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count) {
    if (in == nullptr || out == nullptr || count < 1) return 0;
    for (int32_t i = ALawValueBlocks(in, out, count); i < count; ++i) out[i] = kALawValues.values[in[i]];
    return count;
}

int32_t LbLinearToULawBuffer(const int16_t* in, uint8_t* out, int32_t count) {
    if (in == nullptr || out == nullptr || count < 1) return 0;
    for (int32_t i = ULawBlocks(in, out, count); i < count; ++i) out[i] = ULawCode(in[i]);
    return count;
}

int32_t LbULawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count) {
    if (in == nullptr || out == nullptr || count < 1) return 0;
    for (int32_t i = ULawValueBlocks(in, out, count); i < count; ++i) out[i] = kULawValues.values[in[i]];
    return count;
}
