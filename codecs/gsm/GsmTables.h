#pragma once
// Quantiser and filter tables of the GSM 06.10 full-rate codec (RPE-LTP). The values are
// the standard's; a test checks them against the published tables.
#include <cstdint>

namespace gsmtab {

// Log-area-ratio quantiser: LARc = A * LAR + B, clamped to MIC..MAC, stored minus MIC.
extern const int16_t kA[8];
extern const int16_t kB[8];
extern const int16_t kMic[8];
extern const int16_t kMac[8];
extern const int16_t kInvA[8];

// Long-term gain: decision levels and reconstruction levels.
extern const int16_t kDlb[4];
extern const int16_t kQlb[4];

// RPE weighting filter taps (Q13).
extern const int16_t kH[11];

// APCM mantissa tables: inverse for quantisation, direct for reconstruction.
extern const int16_t kNrFac[8];
extern const int16_t kFac[8];

// Reflection coefficient to LAR map (threshold 1, threshold 2, offset 1, offset 2) and its
// inverse.
extern const int16_t kRpToLar[4];
extern const int16_t kLarToRp[4];

// Long-term lag range.
constexpr int kMinLag = 40;
constexpr int kMaxLag = 120;

// Bits per parameter in frame order: LARc[1..8], then per sub-frame Nc, bc, Mc, xmaxc and
// the 13 xMc.
extern const uint8_t kBitAllocation[76];

}  // namespace gsmtab
