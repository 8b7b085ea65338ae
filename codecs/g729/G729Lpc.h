#pragma once
// Linear-prediction building blocks of the G.729 coder: analysis, the LSP forms of the
// filter, and the plain filters every stage uses. A(z) = 1 + a1 z^-1 + ... + a10 z^-10 is
// held as a[0..10] with a[0] = 1.
namespace g729 {

constexpr int kOrder = 10;
constexpr int kFrame = 80;
constexpr int kSubframe = 40;
constexpr int kPitchMin = 20;
constexpr int kPitchMax = 143;
constexpr int kInterpLen = 11;  // taps either side of the excitation interpolator, plus one
constexpr int kWindow = 240;

// Windowed autocorrelation r[0..10] of the 240-sample analysis window, lag-windowed.
void Autocorrelation(const float* x, float* r);
// Levinson-Durbin: r[0..10] to a[0..10]; rc gets the first two reflection coefficients.
void Levinson(const float* r, float* a, float* rc);
// Roots of the LSP polynomials (cosine domain, decreasing). Falls back to oldLsp when
// fewer than ten roots are found (an unstable or degenerate filter).
void AzToLsp(const float* a, float* lsp, const float* oldLsp);
void LspToAz(const float* lsp, float* a);
// a for subframe 1 (half-way LSPs) and subframe 2 (new LSPs), 11 coefficients each.
void InterpolateAz(const float* lspOld, const float* lspNew, float* az);
// ap[i] = a[i] * gamma^i.
void WeightAz(const float* a, float gamma, float* ap);
// y[n] = x[n] + sum a[i] x[n-i]; x must have kOrder samples of history before it.
void Residual(const float* a, const float* x, float* y, int n);
// y[n] = x[n] - sum a[i] y[n-i]; mem holds the last kOrder outputs in time order and is
// refreshed when update is set. x and y may be the same array.
void Synthesis(const float* a, const float* x, float* y, int n, float* mem, bool update);
// Sum of a[i] * b[i]; four partial sums keep the additions from forming one long chain.
inline float Dot(const float* a, const float* b, int n) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// y = x convolved with h, first n samples.
void Convolve(const float* x, const float* h, float* y, int n);

}  // namespace g729
