#pragma once
// Fixed-point arithmetic and the routines the GSM encoder and decoder share. Products are
// formed in 64 bit and shifted without a rounding term; state words are 32 bit.
#include <cstdint>

namespace gsmcore {

inline int32_t Sat16(int64_t x) { return x > 32767 ? 32767 : (x < -32768 ? -32768 : static_cast<int32_t>(x)); }
// Fractional product of two Q15 values, truncated.
inline int32_t Mult(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 15); }
inline int32_t Add(int32_t a, int32_t b) { return Sat16(static_cast<int64_t>(a) + b); }
inline int32_t Sub(int32_t a, int32_t b) { return Sat16(static_cast<int64_t>(a) - b); }
inline int32_t Abs16(int32_t a) { return a < 0 ? (a == -32768 ? 32767 : -a) : a; }
// Filter outputs: 32767 at or above it, -32768 below -32767.
inline int32_t Clamp(int64_t x) { return x >= 32767 ? 32767 : (x < -32767 ? -32768 : static_cast<int32_t>(x)); }

// Left shifts that bring a non-zero 32-bit value to the form 01xx... or 10xx....
inline int Norm(int32_t a) {
    uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
    return v == 0 ? 31 : __builtin_clz(v) - 1;
}

// Decoded log-area ratios from the coded ones.
void DecodeLar(const int32_t* LARc, int32_t* LARpp);
// Reflection coefficients for the four interpolation segments of a frame, from the previous
// and current decoded LARs; segment bounds are 0, 13, 27, 40, 160.
void SegmentCoefficients(const int32_t* LARprev, const int32_t* LARcur, int32_t rp[4][8]);
extern const int kSegmentStart[5];
// xmaxc to the exponent and mantissa of the APCM quantiser.
void XmaxToExpMant(int32_t xmaxc, int32_t* exp, int32_t* mant);
// Reconstructed RPE pulses from the coded ones.
void ApcmInverse(const int32_t* xMc, int32_t exp, int32_t mant, int32_t* xMp);

}  // namespace gsmcore
