#pragma once
// The CELP codec's fixed tables (read-only, process-wide).
namespace CelpTables {
// Quantiser levels in Hz per LSP; rows of 3-bit LSPs use their first 8 entries.
extern const int kLspLevels[10][16];
// 256 ascending adaptive-codebook delays, 20..147 samples in thirds, quarters and whole steps.
extern const float kDelays[256];
extern const float kPitchGains[32];
extern const float kCodebookGains[32];
// The encoder's decision levels between adjacent codebook gains.
extern const float kGainDecisionLevels[31];
// Per delay index: the count of its submultiple delays, then their indices (-1 unused).
extern const int kSubmultiples[256][4];
// 632 ternary values; codeword i (1..256) is the L values from position 2 x (256 - i).
extern const signed char kStochasticCodebook[632];
}  // namespace CelpTables
