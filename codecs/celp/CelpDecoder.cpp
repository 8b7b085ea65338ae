/*
 * Decodes one 17-byte CELP frame into F samples in four subframes. The unpacked LSPs are blended
 * with the previous frame's to give a predictor for each subframe. The excitation is a scaled
 * stochastic codeword plus the pitch-scaled adaptive codebook vector, and it passes through the
 * synthesis filter, the postfilter and a loudness guard. The state carries the LSPs, the adaptive
 * codebook and every filter memory and power from frame to frame, so CelpInitDecoderState must run
 * before the first frame, and one state serves one stream.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "codecs/celp/CelpCodec.h"
#include "codecs/celp/CelpFilters.h"
#include "codecs/celp/CelpTables.h"

namespace {

const float kDecoderInitialLsp[kCelpOrder] = {0.03f, 0.05f, 0.09f, 0.13f, 0.19f, 0.23f, 0.29f, 0.33f, 0.39f, 0.44f};

int DecoderFrameLength(int F) { return F == 240 || F == 360 || F == 480 ? F : 240; }

// The first reflection coefficient of a predictor by the step-down recursion, signed so that
// a low-pass spectrum gives a positive value; 0 when the predictor is not stable.
float FirstReflection(const float* a) {
    double b[kCelpOrder + 1];
    for (int i = 0; i <= kCelpOrder; ++i) b[i] = a[i];
    for (int m = kCelpOrder; m >= 2; --m) {
        double k = b[m];
        // A reflection coefficient of magnitude 1 or more means the predictor is not stable, and
        // the division by 1 - k*k below would also fail at exactly 1.
        if (std::fabs(k) >= 1.0) return 0;
        double tmp[kCelpOrder + 1];
        for (int j = 1; j < m; ++j) tmp[j] = (b[j] - k * b[m - j]) / (1 - k * k);
        for (int j = 1; j < m; ++j) b[j] = tmp[j];
    }
    return static_cast<float>(-b[1]);
}

void Postfilter(TCelpDecoderState* st, const float* a, float* x, int L) {
    using namespace CelpFilters;
    // The input power is tracked before any filtering so that the final scale brings the output
    // back to it; both powers are running averages kept across subframes and frames.
    for (int k = 0; k < L; ++k) st->powerIn = 0.99f * st->powerIn + 0.01f * x[k] * x[k];
    float zero[kCelpOrder + 1], pole[kCelpOrder + 1];
    Expand(a, 0.5f, zero);
    Expand(a, 0.8f, pole);
    AllZero(zero, x, x, L, st->postZero);
    AllPole(pole, x, x, L, st->postPole);
    float k1 = FirstReflection(pole);
    // Tilt compensation applies only for a positive first reflection, as x[k] - 0.5*k1*x[k-1];
    // tilt[0] carries the last unfiltered sample into the next subframe.
    float mu = k1 > 0 ? -0.5f * k1 : 0.0f;
    for (int k = 0; k < L; ++k) {
        float v = x[k] + mu * st->tilt[0];
        st->tilt[0] = x[k];
        x[k] = v;
    }
    for (int k = 0; k < L; ++k) st->powerOut = 0.99f * st->powerOut + 0.01f * x[k] * x[k];
    if (st->powerOut > 0) {
        float scale = std::sqrt(st->powerIn / st->powerOut);
        for (int k = 0; k < L; ++k) x[k] *= scale;
    }
}

// Scales a subframe down in steps of 0.05 while it would clip badly, so loud synthesis is
// attenuated rather than wrapped.
void LoudnessGuard(float* x, int L) {
    // Each pass keeps 5% of the level, and at most 64 passes run.
    for (int guard = 0; guard < 64; ++guard) {
        int count = 0;
        double sum = 0;
        for (int k = 0; k < L; ++k) {
            float m = std::fabs(x[k]);
            if (m > 32768.0f) {
                ++count;
                sum += m;
            }
        }
        bool tooLoud = count >= 10 || (count >= 5 && sum >= 1000000.0);
        if (!tooLoud) return;
        for (int k = 0; k < L; ++k) x[k] *= 0.05f;
    }
}

bool Finite(const float* x, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i]) || std::fabs(x[i]) > 1e9f) return false;
    return true;
}

void ResetMemories(TCelpDecoderState* st) {
    std::fill(std::begin(st->adaptive), std::end(st->adaptive), 0.0f);
    std::fill(std::begin(st->synthesis), std::end(st->synthesis), 0.0f);
    std::fill(std::begin(st->postZero), std::end(st->postZero), 0.0f);
    std::fill(std::begin(st->postPole), std::end(st->postPole), 0.0f);
    st->tilt[0] = st->tilt[1] = 0;
    st->powerIn = st->powerOut = 0;
}

}  // namespace

// Returns null if allocation fails; the record is zero-filled but still needs
// CelpInitDecoderState.
TCelpDecoderState* CelpCreateDecoderState() { return new (std::nothrow) TCelpDecoderState(); }

void CelpInitDecoderState(TCelpDecoderState* st, int frameLength) {
    *st = TCelpDecoderState();
    st->F = DecoderFrameLength(frameLength);
    // Example: F = 360 gives L = 90 and n = 239, within the 269 the buffer holds for L = 120.
    st->n = st->F / 4 + 149;
    std::memcpy(st->oldLsp, kDecoderInitialLsp, sizeof(kDecoderInitialLsp));
    st->delays = kCelpDelays;
    st->deltaWindow = kCelpDeltaWindow;
    st->oddBits = 26;
    st->evenBits = 23;
}

int CelpDecodeFrame(const uint8_t* in, int16_t* out, TCelpDecoderState* st) {
    const int L = st->F / 4;
    TCelpFrame f;
    CelpUnpackFrame(in, f);
    float lsp[kCelpOrder];
    // Dividing the levels by 8000, the sampling rate, gives the fractions that LspToPredictor
    // expects.
    for (int i = 0; i < kCelpOrder; ++i) lsp[i] = CelpTables::kLspLevels[i][f.lsp[i]] / 8000.0f;

    int previousIndex = 0;
    for (int s = 0; s < 4; ++s) {
        float set[kCelpOrder], a[kCelpOrder + 1];
        CelpDetail::InterpolateLsp(st->oldLsp, lsp, s, set);
        CelpDetail::LspToPredictor(set, a);

        // Subframes 0 and 2 carry an absolute delay index, while 1 and 3 carry a step within the
        // 32-index window around the index just used, so the initial 0 is never read.
        int index = s % 2 == 0 ? f.delay[s] : CelpDetail::DeltaWindowStart(previousIndex) + f.delay[s];
        previousIndex = index;
        float delay = CelpTables::kDelays[index];
        float pitchGain = CelpTables::kPitchGains[f.pitchGain[s]];
        float gain = CelpTables::kCodebookGains[f.codebookGain[s]];
        // Codeword 256 starts at the table's beginning and each lower codeword starts two entries
        // later, so neighbouring codewords share all but two of their L samples.
        const signed char* codeword = CelpTables::kStochasticCodebook + 2 * (256 - f.codeword[s]);

        float e[kCelpMaxSubframe];
        for (int k = 0; k < L; ++k) e[k] = gain * codeword[k];
        CelpDetail::AdaptiveVector(st->adaptive, st->n, L, delay);
        const int q = st->n - L;
        for (int k = 0; k < L; ++k) {
            e[k] += pitchGain * st->adaptive[q + k];
            // The sum is written back so that the adaptive codebook holds the full excitation for
            // later delays to reach.
            st->adaptive[q + k] = e[k];
        }
        float y[kCelpMaxSubframe];
        CelpFilters::AllPole(a, e, y, L, st->synthesis);
        Postfilter(st, a, y, L);
        LoudnessGuard(y, L);
        if (!Finite(y, L) || !Finite(st->adaptive, st->n)) {
            // A run of hostile frames can drive the filters past float range; start over
            // from silence rather than carry infinities into every later frame.
            ResetMemories(st);
            std::fill(y, y + L, 0.0f);
        }
        for (int k = 0; k < L; ++k)
            out[s * L + k] = static_cast<int16_t>(std::clamp(std::lround(y[k]), -32768L, 32767L));
    }
    // This is saved only after all four subframes, since each of them blends from the previous
    // frame's set.
    std::memcpy(st->oldLsp, lsp, sizeof(lsp));
    return st->F;
}

void CelpFreeState(TCelpDecoderState* state) { delete state; }
void CelpFreeState(TCelpEncoderState* state) { delete state; }
