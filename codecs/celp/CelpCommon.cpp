/*
 * Holds the math that the CELP encoder and decoder share: fractional-delay interpolation taps,
 * built once from windowed sinc values; the conversion from line spectral pairs to a direct-form
 * predictor; the per-subframe LSP blend; the delay-step window; and the adaptive codebook update.
 */
#include <cmath>

#include "codecs/celp/CelpCodec.h"
#include "codecs/celp/CelpFilters.h"

namespace CelpDetail {

namespace {

struct Taps {
    float t[5][8];
    Taps() {
        const float fractions[5] = {0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 0.75f};
        const int offsets[5] = {3, 4, 6, 8, 9};
        for (int f = 0; f < 5; ++f) {
            for (int j = 0; j < 8; ++j) {
                double x = j - 4 + static_cast<double>(fractions[f]);
                double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                double w = 0.54 - 0.46 * std::cos(2 * M_PI * (12 * j + offsets[f]) / 96.0);
                t[f][j] = static_cast<float>(sinc * w);
            }
        }
    }
};

// Built once, on first use; a function-local static is safe to reach from several threads.
const Taps& TheTaps() {
    static const Taps taps;
    return taps;
}

}  // namespace

const float* InterpolationTaps(int fraction) { return TheTaps().t[fraction]; }

const float* TapsForFraction(float f) {
    const float fractions[5] = {0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 0.75f};
    for (int i = 0; i < 5; ++i)
        if (std::fabs(f - fractions[i]) < 0.01f) return InterpolationTaps(i);
    return nullptr;
}

void LspToPredictor(const float* lsp, float* a) {
    // P(z) = (1 + z^-1) prod over odd LSPs, Q(z) = (1 - z^-1) prod over even LSPs of
    // (1 - 2 cos(w) z^-1 + z^-2); A(z) = (P(z) + Q(z)) / 2.
    double p[12] = {1}, q[12] = {1};
    int degree = 0;
    for (int i = 0; i < kCelpOrder; i += 2) {
        double cp = -2 * std::cos(2 * M_PI * lsp[i]);
        double cq = -2 * std::cos(2 * M_PI * lsp[i + 1]);
        // Multiplies by the next quadratic in place, from the highest coefficient down, so the
        // lower coefficients it reads are still the old ones; after five pairs both products have
        // degree 10.
        for (int d = degree + 2; d >= 0; --d) {
            double np = p[d] + (d >= 1 ? cp * p[d - 1] : 0) + (d >= 2 ? p[d - 2] : 0);
            double nq = q[d] + (d >= 1 ? cq * q[d - 1] : 0) + (d >= 2 ? q[d - 2] : 0);
            p[d] = np;
            q[d] = nq;
        }
        degree += 2;
    }
    // Multiplies P by (1 + z^-1) and Q by (1 - z^-1), again top down; their degree-11 terms come
    // out as 1 and -1 and cancel in the sum, so only a[1..10] are kept.
    for (int d = 11; d >= 1; --d) {
        p[d] += p[d - 1];
        q[d] -= q[d - 1];
    }
    a[0] = 1;
    for (int i = 1; i <= kCelpOrder; ++i) a[i] = static_cast<float>((p[i] + q[i]) / 2);
}

void InterpolateLsp(const float* oldLsp, const float* newLsp, int subframe, float* out) {
    static const float kOld[4] = {0.875f, 0.625f, 0.375f, 0.125f};
    static const float kNew[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    // The weights sum to 1 and move from mostly old (0.875) in subframe 0 to mostly new in
    // subframe 3; subframe must be 0..3.
    for (int i = 0; i < kCelpOrder; ++i) out[i] = kOld[subframe] * oldLsp[i] + kNew[subframe] * newLsp[i];
}

int DeltaWindowStart(int previous) {
    // Example: previous 100 gives 85 (window 85..116), 5 gives 0, and 240 gives 224, so the window
    // ends at index 255.
    if (previous + 16 > kCelpDelays - 1) return kCelpDelays - kCelpDeltaWindow;
    return previous - 15 < 0 ? 0 : previous - 15;
}

void AdaptiveVector(float* memory, int n, int L, float delay) {
    for (int i = 0; i + L < n; ++i) memory[i] = memory[i + L];
    const int q = n - L;
    const int M = static_cast<int>(delay);
    const float* taps = TapsForFraction(delay - M);
    if (delay - M < 0.0001f || taps == nullptr) {
        // A whole delay, or a fraction with no matching taps, which is then dropped. When M is
        // below L the copy reads samples written earlier in this same loop, so the newest M
        // samples repeat.
        for (int k = 0; k < L; ++k) memory[q + k] = memory[q + k - M];
        return;
    }
    // Fractional delays stay below 80, so every tap lies inside the memory.
    for (int k = 0; k < L; ++k) {
        float sum = 0;
        for (int j = 0; j < 8; ++j) sum += taps[j] * memory[q + k - M + j - 4];
        memory[q + k] = sum;
    }
}

}  // namespace CelpDetail
