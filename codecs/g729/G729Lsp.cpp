/*
 * Quantises line spectral frequencies with a two-stage vector quantiser behind a switched
 * four-frame moving-average predictor, and decodes the resulting indices. QuantizeLsp searches
 * both predictor modes against the same memory and keeps the one with lower distortion. Only then
 * does it call PredictAndUpdate, which rebuilds the quantised LSFs, shifts the memory and applies
 * LspStability. DecodeLsp runs the same PredictAndUpdate from the fields, so encoder and decoder
 * memories stay equal when both start from Reset and no frame is erased. Warnings reach
 * LspStability, which reports clamped end values through them.
 */
#include "codecs/g729/G729Lsp.h"

#include <cmath>
#include <cstring>

#include "Lb/LbUtils/LbErrorSink.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

namespace {
constexpr int M = 10;
constexpr int kHalf = 5;  // lower / upper split of the second stage
constexpr float kGap1 = 0.0012f;
constexpr float kGap2 = 0.0006f;
constexpr float kLowLimit = 0.005f;
constexpr float kHighLimit = 3.135f;
constexpr float kMinGap = 0.0392f;
constexpr float kPi = 3.14159265358979f;

void Expand(float* buf, int from, int to, float gap) {
    // Pushes each neighbour pair apart evenly when they are closer than gap. With 1.0, 1.0005 and
    // a gap of 0.0012, tmp is 0.00035 and the pair becomes 0.99965 and 1.00085, exactly gap apart.
    // The next pair may move buf[j] again.
    for (int j = from; j < to; ++j) {
        float tmp = (buf[j - 1] - buf[j] + gap) * 0.5f;
        if (tmp > 0.0f) {
            buf[j - 1] -= tmp;
            buf[j] += tmp;
        }
    }
}

// Codebook vector before prediction: first stage plus the chosen second-stage halves.
void Compose(int c1, int c2lo, int c2hi, float* buf) {
    // Row c1 of the first stage is added to row c2lo of the second stage for the lower five values
    // and to row c2hi for the upper five.
    for (int j = 0; j < kHalf; ++j) buf[j] = kLspCb1[c1][j] + kLspCb2[c2lo][j];
    for (int j = kHalf; j < M; ++j) buf[j] = kLspCb1[c1][j] + kLspCb2[c2hi][j];
}

void PredictAndUpdate(LsfPredictor& pred, int mode, float* buf, float* lsfq, const Warnings& warn) {
    Expand(buf, 1, M, kGap1);
    Expand(buf, 1, M, kGap2);
    for (int j = 0; j < M; ++j) {
        // Each quantised LSF is the codebook value scaled by the mode's sum term, plus the four
        // past vectors weighted by the mode's coefficients.
        float s = buf[j] * kMaPredictorSum[mode][j];
        for (int k = 0; k < 4; ++k) s += kMaPredictor[mode][k][j] * pred.freqPrev[k][j];
        lsfq[j] = s;
    }
    // The rows overlap, hence memmove. Row 0 gets the expanded codebook vector, not the stabilised
    // output.
    std::memmove(pred.freqPrev[1], pred.freqPrev[0], sizeof(float) * 3 * M);
    std::memcpy(pred.freqPrev[0], buf, sizeof(float) * M);
    LspStability(lsfq, warn);
}

}  // namespace

// Forwards the text to the error sink under the tag G729; context is ignored.
void LogWarning(void*, const char* text) { LbErrorSinkNotifyMessage(text, "G729", 0); }

void LsfPredictor::Reset() {
    // All four rows start from the same reset vector, so the first frame predicts from it.
    for (auto& row : freqPrev) std::memcpy(row, kLsfResetFreqs, sizeof(row));
}

void LsfDecoderState::Reset() {
    pred.Reset();
    std::memcpy(prevLsf, kLsfResetFreqs, sizeof(prevLsf));
    prevMode = 0;
}

void LspStability(float* lsf, const Warnings& warn) {
    for (int j = 0; j < M - 1; ++j) {
        // Only one pass is made: a large value can travel right within the pass, but a small one
        // moves left by only one place.
        if (lsf[j + 1] - lsf[j] < 0.0f) {
            float t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    }
    if (lsf[0] < kLowLimit) {
        lsf[0] = kLowLimit;
        warn("warning LSP Low \n");
    }
    // Applied left to right, so raising one LSF can push every later one up in turn.
    for (int j = 0; j < M - 1; ++j) {
        if (lsf[j + 1] - lsf[j] < kMinGap) lsf[j + 1] = lsf[j] + kMinGap;
    }
    if (lsf[M - 1] > kHighLimit) {
        lsf[M - 1] = kHighLimit;
        warn("warning LSP High \n");
    }
}

void QuantizeLsp(LsfPredictor& pred, const float* lsp, float* lspq, int* fields, const Warnings& warn) {
    float lsf[M], wegt[M];
    // acos needs each lsp in -1..1, and the weights below work in radians.
    for (int i = 0; i < M; ++i) lsf[i] = std::acos(lsp[i]);

    // Weights favour closely spaced LSFs (formant peaks), and the middle pair a little more.
    float buf[M];
    buf[0] = lsf[1] - kPi * 0.04f - 1.0f;
    for (int i = 1; i < M - 1; ++i) buf[i] = lsf[i + 1] - lsf[i - 1] - 1.0f;
    buf[M - 1] = kPi * 0.92f - lsf[M - 2] - 1.0f;
    // A spacing term that is not positive gives the weight 10 * buf^2 + 1 (-0.5 gives 3.5); a
    // positive one gives 1.
    for (int i = 0; i < M; ++i) wegt[i] = buf[i] > 0.0f ? 1.0f : buf[i] * buf[i] * 10.0f + 1.0f;
    wegt[4] *= 1.2f;
    wegt[5] *= 1.2f;

    int cand[2], lo[2], hi[2];
    float dist[2];
    for (int mode = 0; mode < 2; ++mode) {
        float target[M];
        // Both modes read the same unchanged memory. target is what the codebook must supply once
        // the prediction is removed and the result is divided by the mode's sum term.
        for (int j = 0; j < M; ++j) {
            float s = lsf[j];
            for (int k = 0; k < 4; ++k) s -= kMaPredictor[mode][k][j] * pred.freqPrev[k][j];
            target[j] = s * kMaPredictorSumInv[mode][j];
        }
        // First stage: plain squared error.
        float best = 1e38f;
        int c1 = 0;
        for (int i = 0; i < 128; ++i) {
            float d = 0.0f;
            for (int j = 0; j < M; ++j) {
                float t = target[j] - kLspCb1[i][j];
                d += t * t;
            }
            if (d < best) {
                best = d;
                c1 = i;
            }
        }
        // Second stage, each half with the weights.
        int bestLo = 0, bestHi = 0;
        float bestLoD = 1e38f, bestHiD = 1e38f;
        // Given the fixed first-stage row c1, the two halves are chosen independently from the
        // same 32 rows.
        for (int i = 0; i < 32; ++i) {
            float dl = 0.0f, dh = 0.0f;
            for (int j = 0; j < kHalf; ++j) {
                float t = target[j] - kLspCb1[c1][j] - kLspCb2[i][j];
                dl += wegt[j] * t * t;
            }
            for (int j = kHalf; j < M; ++j) {
                float t = target[j] - kLspCb1[c1][j] - kLspCb2[i][j];
                dh += wegt[j] * t * t;
            }
            if (dl < bestLoD) {
                bestLoD = dl;
                bestLo = i;
            }
            if (dh < bestHiD) {
                bestHiD = dh;
                bestHi = i;
            }
        }
        float q[M];
        Compose(c1, bestLo, bestHi, q);
        // Distortion is measured on the vector as expanded, then scaled back to the LSF domain by
        // the mode's sum term, so the two modes are compared on one scale.
        Expand(q, 1, kHalf, kGap1);
        Expand(q, kHalf, M, kGap1);
        Expand(q, 1, M, kGap2);
        float d = 0.0f;
        for (int j = 0; j < M; ++j) {
            float t = (target[j] - q[j]) * kMaPredictorSum[mode][j];
            d += wegt[j] * t * t;
        }
        cand[mode] = c1;
        lo[mode] = bestLo;
        hi[mode] = bestHi;
        dist[mode] = d;
    }
    // Ties go to mode 0. fields[0] puts the mode above a 7-bit first-stage index (mode 1 with row
    // 3 gives 131), and fields[1] packs two 5-bit halves.
    int mode = dist[1] < dist[0] ? 1 : 0;
    fields[0] = (mode << 7) | cand[mode];
    fields[1] = (lo[mode] << 5) | hi[mode];

    float q[M], lsfq[M];
    // The chosen vector is rebuilt, and only now is the memory advanced, exactly once per frame.
    Compose(cand[mode], lo[mode], hi[mode], q);
    PredictAndUpdate(pred, mode, q, lsfq, warn);
    for (int i = 0; i < M; ++i) lspq[i] = std::cos(lsfq[i]);
}

void DecodeLsp(LsfDecoderState& state, const int* fields, bool erased, float* lspq, const Warnings& warn) {
    float lsfq[M];
    if (!erased) {
        // Unpacking mirrors the packing in QuantizeLsp, and the masks keep each index within its
        // codebook's row count.
        int mode = (fields[0] >> 7) & 1;
        int c1 = fields[0] & 127;
        int c2lo = (fields[1] >> 5) & 31;
        int c2hi = fields[1] & 31;
        float q[M];
        Compose(c1, c2lo, c2hi, q);
        PredictAndUpdate(state.pred, mode, q, lsfq, warn);
        // prevLsf keeps the stabilised output and prevMode the mode, both used for concealing
        // later erased frames.
        std::memcpy(state.prevLsf, lsfq, sizeof(lsfq));
        state.prevMode = mode;
    } else {
        // prevLsf and prevMode are not changed here, so consecutive erasures keep repeating the
        // same LSFs.
        std::memcpy(lsfq, state.prevLsf, sizeof(lsfq));
        // Keep the predictor in step: the vector that would have given the repeated LSFs.
        float q[M];
        for (int j = 0; j < M; ++j) {
            float s = state.prevLsf[j];
            for (int k = 0; k < 4; ++k) s -= kMaPredictor[state.prevMode][k][j] * state.pred.freqPrev[k][j];
            q[j] = s * kMaPredictorSumInv[state.prevMode][j];
        }
        std::memmove(state.pred.freqPrev[1], state.pred.freqPrev[0], sizeof(float) * 3 * M);
        std::memcpy(state.pred.freqPrev[0], q, sizeof(float) * M);
    }
    for (int i = 0; i < M; ++i) lspq[i] = std::cos(lsfq[i]);
}

}  // namespace g729
