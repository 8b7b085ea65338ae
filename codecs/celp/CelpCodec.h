#pragma once
// The CELP codec of the FS-1016 family behind voice packets 8, 9 and 10: F = 240, 360 or 480
// samples (8000 Hz) to one 17-byte frame of 136 bits: ten LSP indices, then per subframe
// (L = F / 4) an adaptive-codebook delay (8 bits, or a 5-bit step from the previous one),
// a pitch gain, a stochastic codeword and its gain. States are plain records owned by one
// caller at a time; the shared tables are read-only.
#include <cstdint>

#include "codecs/common/CodecCoreOps.h"

constexpr int kCelpFrameBytes = 17;
constexpr int kCelpOrder = 10;
constexpr int kCelpMaxFrame = 480;
constexpr int kCelpMaxSubframe = kCelpMaxFrame / 4;
constexpr int kCelpMaxAdaptive = kCelpMaxSubframe + 149;
constexpr int kCelpDelays = 256;
constexpr int kCelpDeltaWindow = 32;

// One frame's fields, as the bit stream carries them.
struct TCelpFrame {
    int lsp[kCelpOrder];  // quantiser indices
    int delay[4];         // subframes 1 and 3: delay index; 2 and 4: step from the window start
    int pitchGain[4];
    int codeword[4];  // 1..256
    int codebookGain[4];
};

void CelpPackFrame(const TCelpFrame& frame, uint8_t out[kCelpFrameBytes]);
void CelpUnpackFrame(const uint8_t in[kCelpFrameBytes], TCelpFrame& frame);

struct TCelpDecoderState {
    int n;  // adaptive codebook length: L + 149
    int F;
    float oldLsp[kCelpOrder];
    int delays;
    int deltaWindow;
    float adaptive[kCelpMaxAdaptive];
    float synthesis[kCelpOrder + 1];
    float postZero[kCelpOrder + 1];
    float postPole[kCelpOrder + 1];
    float tilt[2];
    float powerIn;
    float powerOut;
    int oddBits;
    int evenBits;
};

struct TCelpEncoderState {
    int n;
    int F;
    float oldLsp[kCelpOrder];
    int delays;
    int deltaWindow;
    float adaptive[kCelpMaxAdaptive];
    float synthesis[kCelpOrder + 1];          // 1/A(z) of the decoded signal
    float weightZero[kCelpOrder + 1];         // A(z) over the input span
    float weightPole[kCelpOrder + 1];         // 1/A(z/0.8) of the weighted input
    float weightedSynthesis[kCelpOrder + 1];  // 1/A(z/0.8) driven by the excitation
    float hpIn[2];
    float hpOut[2];
    int searchSize;
    int previousDelay;
    long subframeCounter;
    float gamma;
    float window[kCelpMaxFrame];
    float previousFrame[kCelpMaxFrame];
};

TCelpDecoderState* CelpCreateDecoderState();
// A frame length outside 240..480 is taken as 240.
void CelpInitDecoderState(TCelpDecoderState* state, int frameLength);
// 17 bytes in, F samples out; returns F.
int CelpDecodeFrame(const uint8_t* in, int16_t* out, TCelpDecoderState* state);

TCelpEncoderState* CelpCreateEncoderState();
void CelpInitEncoderState(TCelpEncoderState* state, int frameLength);
// Codewords searched per subframe, limited to 0..256 (0 and 1 search only the first).
void CelpSetCodebookSearchSize(TCelpEncoderState* state, int size);
// F samples in, 17 bytes out; returns 17.
int CelpEncodeFrame(const int16_t* in, uint8_t* out, TCelpEncoderState* state);

// Frees either kind of state (null ignored).
void CelpFreeState(TCelpDecoderState* state);
void CelpFreeState(TCelpEncoderState* state);

// Both directions as frame codecs for the voice-packet table: codecs 8 (240), 9 (360), 10 (480).
extern const CodecCoreOps kCelp45CoreOps;
extern const CodecCoreOps kCelp30CoreOps;
extern const CodecCoreOps kCelp23CoreOps;

// Pieces shared by encoder and decoder, open to tests.
namespace CelpDetail {
// The eight taps of the fractional-delay interpolator for 1/4, 1/3, 1/2, 2/3, 3/4 (index 0..4).
const float* InterpolationTaps(int fraction);
// The taps whose fraction is within 0.01 of f, or null.
const float* TapsForFraction(float f);
// Line spectral pairs (fractions of the sampling rate) to a predictor a[1..10] with
// A(z) = 1 + sum a[i] z^-i (a[0] = 1).
void LspToPredictor(const float* lsp, float* a);
// The four subframes' LSP sets from the old and new LSPs.
void InterpolateLsp(const float* oldLsp, const float* newLsp, int subframe, float* out);
// The start of the 32-index window for the delay step after index previous.
int DeltaWindowStart(int previous);
// The adaptive codebook's next L samples for a delay, written after the shift (decoder step).
void AdaptiveVector(float* memory, int n, int L, float delay);
}  // namespace CelpDetail
