#pragma once
// The standard's G.729 tables in single precision, generated from the plain-data copies by
// gen_tables.py. Indexed as the standard indexes them.
namespace g729 {

extern const float kHammingWindow[240];     // LP analysis window
extern const float kLagWindow[10];          // applied to r(1)..r(10), white-noise factor folded in
extern const float kChebyshevGrid[61];      // cosine grid of the LSP root search
extern const float kLspCb1[128][10];        // first-stage LSF codebook (L1)
extern const float kLspCb2[32][10];         // second stage: lower half by L2, upper by L3
extern const float kMaPredictor[2][4][10];  // switched MA predictor (L0)
extern const float kMaPredictorSum[2][10];  // 1 - sum of the predictor
extern const float kMaPredictorSumInv[2][10];
extern const float kLsfResetFreqs[10];  // MA memory after reset (radians)
extern const float kInterp3Corr[13];    // 1/3 interpolation of the pitch correlation
extern const float kInterp3Exc[31];     // 1/3 interpolation of the past excitation
extern const float kGainCb1[8][2];      // GA: (pitch gain, code-gain correction)
extern const float kGainCb2[16][2];     // GB
extern const int kGainMap1[8];
extern const int kGainMap2[16];
extern const int kGainImap1[8];
extern const int kGainImap2[16];
extern const float kGainPred[4];        // code-gain energy predictor
extern const float kUpsampShort[7][4];  // 1/8-delay interpolators of the post-filter
extern const float kUpsampLong[7][16];
extern const int kTamingZone[153];  // excitation-error zone of each lag
extern const int kFieldBits[11];    // widths of the 11 transmitted fields

}  // namespace g729
