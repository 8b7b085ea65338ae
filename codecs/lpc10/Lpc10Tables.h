#pragma once
// The LPC-10e vocoder's numeric tables and constants (FS-1015, 2400 bit/s). Coefficient
// tables indexed by reflection coefficient keep the order noted at each one: the encoder's
// run from K10 down to K3, the decoder's from K3 up to K10.
#include <cstdint>

namespace lpc10tab {

// RMS quantiser levels, descending.
inline constexpr int kRms[64] = {1024, 936, 856, 784, 718, 656, 600, 550, 502, 460, 420, 384, 352, 328, 294, 270,
                                 246,  226, 206, 188, 172, 158, 144, 132, 120, 110, 102, 92,  84,  78,  70,  64,
                                 60,   54,  50,  46,  42,  38,  34,  32,  30,  26,  24,  22,  20,  18,  17,  16,
                                 15,   14,  13,  12,  11,  10,  9,   8,   7,   6,   5,   4,   3,   2,   1,   0};

// The 60 pitch lags (samples) the pitch extractor evaluates.
inline constexpr int kTau[60] = {20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,
                                 35,  36,  37,  38,  39,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,
                                 60,  62,  64,  66,  68,  70,  72,  74,  76,  78,  80,  84,  88,  92,  96,
                                 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152, 156};

// 7-bit pitch-and-voicing code of each lag index.
inline constexpr int kPitchEncode[60] = {19, 11, 27, 25, 29, 21,  23,  22,  30, 14,  15,  7,   39,  38,  46,
                                         42, 43, 41, 45, 37, 53,  49,  51,  50, 54,  52,  60,  56,  58,  26,
                                         90, 88, 92, 84, 86, 82,  83,  81,  85, 69,  77,  73,  75,  74,  78,
                                         70, 71, 67, 99, 97, 113, 112, 114, 98, 106, 104, 108, 100, 101, 76};

// Pitch period of each 7-bit code; values below 5 are not pitches.
inline constexpr int kPitchDecode[128] = {
    0,  0,   0,   3,   0,   3,   3,  31, 0,  3,   3,   21,  3,   3,   29, 30, 0,   3,  3,   20, 3,   25,
    27, 26,  3,   23,  58,  22,  3,  24, 28, 3,   0,   3,   3,   3,   3,  39, 33,  32, 3,   37, 35,  36,
    3,  38,  34,  3,   3,   42,  46, 44, 50, 40,  48,  3,   54,  3,   56, 3,  52,  3,  3,   1,  0,   3,
    3,  108, 3,   78,  100, 104, 3,  84, 92, 88,  156, 80,  96,  3,   3,  74, 70,  72, 66,  76, 68,  3,
    62, 3,   60,  3,   64,  3,   3,  1,  3,  116, 132, 112, 148, 152, 3,  3,  140, 3,  136, 3,  144, 3,
    3,  1,   124, 120, 128, 3,   3,  3,  3,  1,   3,   3,   3,   1,   3,  1,  1,   1};

// K1 and K2: |k| x 32768 / 512 -> log-area code magnitude.
inline constexpr int kLarEncode[64] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1,  2,  2,  2,  2,  2,  2,  2, 3, 3,
                                       3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 5,  5,  5,  5,  5,  6,  6,  6, 6, 6,
                                       7, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 11, 11, 12, 13, 14, 15};

// K1 and K2 decode: magnitude m -> |k| (Q7) at entry 2m.
inline constexpr int kLarDecode[32] = {4,   11,  18,  25,  32,  39,  46,  53,  60,  66,  72,  77,  82,  87,  92,  96,
                                       101, 104, 108, 111, 114, 115, 117, 119, 121, 122, 123, 124, 125, 126, 127, 127};

// K3..K10 encoder, K10 first: bias, scale and the right shift to the field width.
inline constexpr int kRcEncodeBias[8] = {1920, -768, 2432, 1280, 3584, 1536, 2816, -1152};
inline constexpr float kRcEncodeScale[8] = {0.0204f, 0.0167f, 0.0145f, 0.0147f, 0.0143f, 0.0135f, 0.0125f, 0.0112f};
inline constexpr int kRcEncodeShift[8] = {6, 5, 4, 4, 4, 4, 3, 3};

// K3..K10 decoder, K3 first: rounding offset, scale and bias.
inline constexpr int kRcDecodeOffset[8] = {511, 511, 1023, 1023, 1023, 1023, 2047, 4095};
inline constexpr float kRcDecodeScale[8] = {0.6953f, 0.625f, 0.5781f, 0.5469f, 0.5312f, 0.5391f, 0.4688f, 0.3828f};
inline constexpr int kRcDecodeBias[8] = {1152, -2816, -1536, -3584, -1280, -2432, 768, -1920};
// Decoder widths of K1..K10 (K1 and K2 come out of their table in Q7).
inline constexpr int kRcDecodeWidth[10] = {8, 8, 5, 5, 4, 4, 4, 4, 3, 2};

// Sign masks of K10 down to K1 (the top bit of each field).
inline constexpr int kSignMask[10] = {2, 4, 8, 8, 8, 8, 16, 16, 16, 16};

// Field widths: pitch/voicing, RMS, K1..K10, sync.
inline constexpr int kFieldBits[13] = {7, 5, 5, 5, 5, 5, 4, 4, 4, 4, 3, 2, 1};

// Channel order of the 53 data bits: the slot whose next least significant bit goes out
// (1 pitch/voicing, 2 RMS, 4..13 K10..K1); the 54th bit is sync.
inline constexpr int kBitOrder[53] = {13, 12, 11, 1,  2,  13, 12, 11, 1, 2,  13, 10, 11, 2,  1, 10, 13, 12,
                                      11, 10, 2,  13, 12, 11, 10, 2,  1, 12, 7,  6,  1,  10, 9, 8,  7,  4,
                                      6,  9,  8,  7,  5,  1,  9,  8,  4, 6,  1,  5,  9,  8,  7, 5,  6};

// Voicing discriminant weights per SNR level (maxmin, low-band energy ratio, zero
// crossings, k1, spectral tilt, inverse-filter k2, backward and forward prediction gains,
// unused, constant); only the first five levels are used.
inline constexpr float kVoicingWeights[10][10] = {{0, 1714, -110, 334, -4096, -654, 3752, 3769, 0, 1181},
                                                  {0, 874, -97, 300, -4096, -1021, 2451, 2527, 0, -500},
                                                  {0, 510, -70, 250, -4096, -1270, 2194, 2491, 0, -1500},
                                                  {0, 500, -10, 200, -4096, -1300, 2000, 2000, 0, -2000},
                                                  {0, 500, 0, 0, -4096, -1300, 2000, 2000, 0, -2500},
                                                  {},
                                                  {},
                                                  {},
                                                  {},
                                                  {}};
inline constexpr float kVoicingSnrLevels[10] = {600, 450, 300, 200, 0, 0, 0, 0, 0, 0};
inline constexpr int kVoicingLevels = 5;

// 100 Hz input high-pass: feedback of both sections, then the overall gain.
inline constexpr float kHighPass[5] = {1.859076f, -0.8648249f, 1.935715f, -0.9417004f, 0.902428f};

// 31-tap 800 Hz low-pass ahead of the pitch extractor.
inline constexpr float kLowPass[31] = {
    -0.0097201988f, -0.0105179986f, -0.0083479648f, 0.0005860774f, 0.0130892089f, 0.0217052232f, 0.0184161253f,
    0.000339723f,   -0.0260797087f, -0.0455563702f, -0.040306855f, 0.0005029835f, 0.0729262903f, 0.1572008878f,
    0.2247288674f,  0.250535965f,   0.2247288674f,  0.1572008878f, 0.0729262903f, 0.0005029835f, -0.040306855f,
    -0.0455563702f, -0.0260797087f, 0.000339723f,   0.0184161253f, 0.0217052232f, 0.0130892089f, 0.0005860774f,
    -0.0083479648f, -0.0105179986f, -0.0097201988f};

inline constexpr float kPreemphasis = 0.9375f;

// Decoder de-emphasis: b1 b2 a1 a2 a3 (b0 = 1).
inline constexpr float kDeemphasis[5] = {-1.9998f, 1.0f, 2.5f, -2.0925f, 0.585f};

// Voiced excitation pulse.
inline constexpr int kPulse[25] = {8,    -16, 26,  -48, 86,  -162, 294, -502, 718, -728, 184, 672, -610,
                                   -672, 184, 728, 718, 502, 294,  162, 86,   48,  26,   16,  8};

// Synthesis constants: pulse scale divisor, plosive doublet scale and limit, noise scale,
// pulse low-pass taps, noise high-pass taps.
inline constexpr float kSynthesis[10] = {6.928f, 342.0f, 2000.0f, 0.015625f, 0.125f,
                                         0.75f,  0.125f, -0.125f, 0.25f,     -0.125f};

// Noise generator's five starting words.
inline constexpr int16_t kNoiseSeed[5] = {-21161, -8478, 30892, -10216, 16950};

// Onset detector: smoothing weight, slope threshold, reported lag, slope width, hysteresis.
inline constexpr float kOnset[5] = {0.984375f, 1.7f, 9.0f, 16.0f, 10.0f};

// Pitch tracker: voiced weight, AMDF weight, unvoiced decay, slope divisor, unvoiced floor
// and slope, trace depth, octave-check offsets.
inline constexpr float kPitchTrack[10] = {0.75f, 0.5f, 0.984375f, 16.0f, 128.0f, 8.0f, 2.0f, 20.0f, 30.0f, 40.0f};

// Analysis buffer bounds (1-based sample positions): speech buffers, low-pass buffer.
inline constexpr int kBufferLimits[4] = {181, 720, 25, 720};

}  // namespace lpc10tab
