/*
 * Turns transmitted indices into the excitation parts both coder sides share: an integer lag with
 * a third-sample fraction, the interpolated copy of past excitation at that lag, a four-pulse code
 * vector, and the predicted code gain with its four-entry dB history. DecodeLag must run for
 * subframe 1 before subframe 2, because the first call sets the LagRange that the second one
 * reads.
 */
#include "codecs/g729/G729Excitation.h"

#include <cmath>

#include "codecs/g729/G729Lpc.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

void AdaptiveVector(float* exc, int t0, int frac, int n) {
    const float* x0 = exc - t0;
    // The fraction is negated, and a negative result wraps to 2 with x0 one sample further back.
    // For example, frac 1 gives phase 2 at exc - t0 - 1, and the taps then reach back to exc - t0
    // - 10.
    frac = -frac;
    if (frac < 0) {
        frac += 3;
        --x0;
    }
    for (int j = 0; j < n; ++j) {
        const float* x1 = x0++;
        const float* x2 = x0;
        const float* c1 = &kInterp3Exc[frac];
        const float* c2 = &kInterp3Exc[3 - frac];
        float s = 0.0f;
        for (int i = 0, k = 0; i < 10; ++i, k += 3) s += x1[-i] * c1[k] + x2[i] * c2[k];
        // Outputs are written in order, so a lag shorter than n reuses outputs made earlier in
        // this same call.
        exc[j] = s;
    }
}

void LagRange::Around(int t0) {
    min = t0 - 5;
    if (min < kPitchMin) min = kPitchMin;
    max = min + 9;
    if (max > kPitchMax) {
        max = kPitchMax;
        min = max - 9;
    }
}

void DecodeLag(int index, bool first, LagRange& range, int* t0, int* frac) {
    if (first) {
        // Index 0 gives t0 19, frac 1, and index 1 gives t0 20, frac -1. Index 197 and above are
        // whole lags, starting at 85.
        if (index < 197) {
            *t0 = (index + 2) / 3 + 19;
            *frac = index - *t0 * 3 + 58;
        } else {
            *t0 = index - 112;
            *frac = 0;
        }
        range.Around(*t0);
    } else {
        int i = (index + 2) / 3 - 1;
        *t0 = i + range.min;
        *frac = index - 2 - i * 3;
    }
}

void DecodeCode(int positions, int signs, float* code) {
    int pos[4];
    pos[0] = (positions & 7) * 5;
    positions >>= 3;
    pos[1] = (positions & 7) * 5 + 1;
    positions >>= 3;
    pos[2] = (positions & 7) * 5 + 2;
    positions >>= 3;
    // The position bits hold three 3-bit tracks, then one bit that chooses offset 3 or 4 for the
    // last pulse. Index 0 gives pulses at 0, 1, 2 and 3.
    int j = positions & 1;
    positions >>= 1;
    pos[3] = (positions & 7) * 5 + 3 + j;
    for (int i = 0; i < kSubframe; ++i) code[i] = 0.0f;
    for (int k = 0; k < 4; ++k) {
        code[pos[k]] = (signs & 1) ? 1.0f : -1.0f;
        signs >>= 1;
    }
}

float PredictCodeGain(const float* pastQuaEn, const float* code) {
    float energy = 0.01f;
    for (int i = 0; i < kSubframe; ++i) energy += code[i] * code[i];
    // The 0.01 keeps the log finite for a zero vector. Four unit pulses give about -10 dB, so with
    // a zero history the gain is 10^(46/20), about 199.5.
    float ener = 10.0f * std::log10(energy / kSubframe);
    float pred = 36.0f;  // mean energy of the innovation (dB)
    for (int i = 0; i < 4; ++i) pred += kGainPred[i] * pastQuaEn[i];
    return std::pow(10.0f, (pred - ener) / 20.0f);
}

void UpdatePastEnergy(float* pastQuaEn, float value) {
    for (int i = 3; i > 0; --i) pastQuaEn[i] = pastQuaEn[i - 1];
    pastQuaEn[0] = value;
}

}  // namespace g729
