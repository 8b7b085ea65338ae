#pragma once
// Encoder and decoder states of the LPC-10 vocoder. Plain records: created zero-filled,
// then given their starting values by the init functions. Sample positions in the
// analysis buffers are counted as in a 720-sample window of four frames (1-based), so
// that the speech buffers hold positions 181..720 and the low-pass buffer 25..720.
#include <cstdint>

struct Lpc10NoiseGenerator {
    int j;  // indices into the words, counting from 0
    int k;
    int16_t words[5];
};

struct Lpc10EncoderState {
    float highPass[4];  // two sections, two memories each

    float inBuf[540];  // positions 181..720, DC bias removed, 4096 = full scale
    float peBuf[540];  // pre-emphasised, 181..720
    float lpBuf[696];  // 800 Hz low-pass, 25..720
    float ivBuf[312];  // inverse-filtered low-pass, positions 229..540
    float dcBias;

    int onsets[10];
    int onsetPtr;       // next free onset slot, 1-based
    int onsetBound[3];  // per analysis frame: 0 none, 1 onset at the left, 2 right, 3 both

    int voicingWin[3][2];  // frames 1..3: first and last position
    int analysisWin[3][2];
    int voicing[4][2];  // frames 0..3, both half-frames
    float rmsHistory[3];
    float rcHistory[3][10];
    float preemphasisMem;

    // Onset detector.
    float onsetNum;
    float onsetDen;
    float onsetCoef;
    float slopeBuf[16];
    float slopeSum;
    int slopePtr1;
    int slopePtr2;
    int lastOnsetAt;
    int onsetHysteresis;

    // Voicing detector.
    float dither;
    float snr;
    float maxMin;
    float discriminant[3][2];  // frames 1..3, both halves
    int lowBandVoiced;
    int lowBandUnvoiced;
    int fullBandVoiced;
    int fullBandUnvoiced;
    int oldFullBandUnvoiced;
    int smoothFullBandUnvoiced;
    int oldLowBandUnvoiced;
    int smoothLowBandUnvoiced;

    // Pitch tracker.
    float pathCost[60];
    int backPointer[2][60];
    int pointer;
    float alphaX;

    int syncToggle;
    int frameLength;
    int order;
};

struct Lpc10DecoderState {
    int oldPitch;

    float synthBuf[360];
    int synthFill;

    // Pitch-synchronous interpolator.
    int oldVoicing;
    int oldEpoch;
    float oldRms;
    float oldRc[10];
    int samplePos;
    int firstCall;

    // Excitation and synthesis filter.
    int epochPos;
    float exc[166];
    float exc2[166];
    float lowPass[3];
    float highPass[3];
    float excOldRms;

    // De-emphasis.
    float deIn[2];
    float deOut[3];

    int frameLength;
    int order;

    // Each decoder draws its own noise, so decoders on different threads never share it.
    Lpc10NoiseGenerator noise;
};
