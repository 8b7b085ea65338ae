/*
 * Computes the ten-tap linear predictor of a 240-sample window and converts it between direct
 * coefficients and line spectral pairs in the cosine domain. It also supplies the weighting,
 * inverse and synthesis filters and the convolution that each subframe uses. The order of use is
 * Autocorrelation, Levinson and AzToLsp, then InterpolateAz, which calls LspToAz once per
 * subframe. AzToLsp needs the previous frame's LSPs as a fallback, and Synthesis carries its
 * filter state between calls in the caller's mem.
 */
#include "codecs/g729/G729Lpc.h"

#include <cmath>
#include <cstring>

#include "codecs/g729/G729Tables.h"

namespace g729 {

void Autocorrelation(const float* x, float* r) {
    float y[kWindow];
    for (int i = 0; i < kWindow; ++i) y[i] = x[i] * kHammingWindow[i];
    for (int k = 0; k <= kOrder; ++k) r[k] = Dot(y + k, y, kWindow - k);
    // Digital silence must still give a usable (flat) filter.
    if (r[0] < 1.0f) r[0] = 1.0f;
    // Only r[1..10] are lag-windowed and r[0] is left as it is, so the floor set above holds in
    // the result.
    for (int k = 1; k <= kOrder; ++k) r[k] *= kLagWindow[k - 1];
}

void Levinson(const float* r, float* a, float* rc) {
    // The recursion runs in double precision; aa[0] stays 1 and the other coefficients start at
    // zero.
    double aa[kOrder + 1] = {1.0};
    double err = r[0];
    for (int i = 1; i <= kOrder; ++i) {
        double s = r[i];
        for (int j = 1; j < i; ++j) s += aa[j] * r[i - j];
        // err is the prediction error power of the order i-1 filter. A zero or negative err gives
        // k = 0 instead of a division by zero.
        double k = err > 0.0 ? -s / err : 0.0;
        // A numerically unstable step keeps the filter found so far.
        if (k >= 1.0 || k <= -1.0) k = 0.0;
        if (i <= 2) rc[i - 1] = static_cast<float>(k);
        // Each pair (j, i-j) is updated from both old values, so the update needs no second array.
        // For i = 2 both writes land on aa[1] with the same value, because lo equals hi.
        for (int j = 1; j <= i / 2; ++j) {
            double lo = aa[j], hi = aa[i - j];
            aa[j] = lo + k * hi;
            aa[i - j] = hi + k * lo;
        }
        aa[i] = k;
        // A zeroed k leaves err unchanged, so the later orders continue from the same error power.
        err *= 1.0 - k * k;
    }
    for (int i = 0; i <= kOrder; ++i) a[i] = static_cast<float>(aa[i]);
}

namespace {

// Evaluates the fifth-order polynomial in f at x = cos w as a cosine series with a Clenshaw-style
// recurrence. The leading coefficient is fixed at 1 and f[5] is halved.
float Chebyshev(float x, const float* f) {
    float x2 = 2.0f * x;
    float b2 = 1.0f;
    float b1 = x2 + f[1];
    for (int i = 2; i < 5; ++i) {
        float b0 = x2 * b1 - b2 + f[i];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + 0.5f * f[5];
}

void LspPolynomial(const float* lsp, float* f) {
    // lsp points at every other LSP (stride 2).
    f[0] = 1.0f;
    f[1] = -2.0f * lsp[0];
    for (int i = 2; i <= 5; ++i) {
        // Multiplies in the factor 1 + b z^-1 + z^-2 for the next LSP while keeping only the first
        // half of the palindromic product. The coefficient two places back stands in for its
        // mirror, hence 2 * f[i-2].
        float b = -2.0f * lsp[2 * i - 2];
        f[i] = b * f[i - 1] + 2.0f * f[i - 2];
        for (int j = i - 1; j > 1; --j) f[j] += b * f[j - 1] + f[j - 2];
        f[1] += b;
    }
}

}  // namespace

void AzToLsp(const float* a, float* lsp, const float* oldLsp) {
    float f1[6], f2[6];
    f1[0] = 1.0f;
    f2[0] = 1.0f;
    for (int i = 0; i < 5; ++i) {
        // Divides the symmetric sum polynomial by 1 + z^-1 and the antisymmetric difference by 1 -
        // z^-1. This leaves two fifth-order halves whose roots interleave.
        f1[i + 1] = a[i + 1] + a[kOrder - i] - f1[i];
        f2[i + 1] = a[i + 1] - a[kOrder - i] + f2[i];
    }
    int found = 0;
    const float* coef = f1;
    float xlow = kChebyshevGrid[0];
    float ylow = Chebyshev(xlow, coef);
    // Walks the 61 grid points looking for sign changes, and switches polynomial after each root
    // because the roots of f1 and f2 alternate.
    for (int j = 1; j <= 60 && found < kOrder; ++j) {
        float xhigh = xlow, yhigh = ylow;
        xlow = kChebyshevGrid[j];
        ylow = Chebyshev(xlow, coef);
        if (ylow * yhigh <= 0.0f) {
            // Four halvings narrow the bracket, then linear interpolation places the root. A flat
            // bracket (dy of zero) takes xlow instead.
            for (int it = 0; it < 4; ++it) {
                float xmid = 0.5f * (xlow + xhigh);
                float ymid = Chebyshev(xmid, coef);
                if (ylow * ymid <= 0.0f) {
                    yhigh = ymid;
                    xhigh = xmid;
                } else {
                    ylow = ymid;
                    xlow = xmid;
                }
            }
            float dy = yhigh - ylow;
            float xint = dy == 0.0f ? xlow : xlow - ylow * (xhigh - xlow) / dy;
            lsp[found++] = xint;
            coef = (found & 1) ? f2 : f1;
            // The search resumes from the root just found, evaluating the other polynomial at that
            // point.
            xlow = xint;
            ylow = Chebyshev(xlow, coef);
        }
    }
    // A single missing root makes the whole frame take oldLsp, and the partial roots are
    // discarded.
    if (found < kOrder) std::memcpy(lsp, oldLsp, sizeof(float) * kOrder);
}

void LspToAz(const float* lsp, float* a) {
    float f1[6], f2[6];
    LspPolynomial(&lsp[0], f1);
    LspPolynomial(&lsp[1], f2);
    // The loop runs from the top down so that f[i-1] still holds its old value. This multiplies f1
    // by 1 + z^-1 and f2 by 1 - z^-1.
    for (int i = 5; i > 0; --i) {
        f1[i] += f1[i - 1];
        f2[i] -= f2[i - 1];
    }
    a[0] = 1.0f;
    for (int i = 1; i <= 5; ++i) {
        a[i] = 0.5f * (f1[i] + f2[i]);
        // The half-sum and half-difference fill mirrored positions; for example, i = 1 sets a[1]
        // and a[10].
        a[kOrder + 1 - i] = 0.5f * (f1[i] - f2[i]);
    }
}

void InterpolateAz(const float* lspOld, const float* lspNew, float* az) {
    float mid[kOrder];
    // az receives 22 floats. Subframe 1 uses an equal-weight average taken in the cosine domain.
    for (int i = 0; i < kOrder; ++i) mid[i] = 0.5f * lspOld[i] + 0.5f * lspNew[i];
    LspToAz(mid, az);
    LspToAz(lspNew, az + kOrder + 1);
}

void WeightAz(const float* a, float gamma, float* ap) {
    float g = 1.0f;
    ap[0] = a[0];
    for (int i = 1; i <= kOrder; ++i) {
        g *= gamma;
        ap[i] = a[i] * g;
    }
}

void Residual(const float* a, const float* x, float* y, int n) {
    for (int i = 0; i < n; ++i) {
        const float* xx = x + i;
        // Reads x[i-10..i-1], so for i = 0 it reaches ten samples before x.
        float p0 = a[1] * xx[-1] + a[2] * xx[-2] + a[3] * xx[-3];
        float p1 = a[4] * xx[-4] + a[5] * xx[-5] + a[6] * xx[-6];
        float p2 = a[7] * xx[-7] + a[8] * xx[-8];
        float p3 = a[9] * xx[-9] + a[10] * xx[-10];
        y[i] = xx[0] + ((p0 + p1) + (p2 + p3));
    }
}

void Synthesis(const float* a, const float* x, float* y, int n, float* mem, bool update) {
    // Output goes to a local buffer first, so x and y may alias. The buffer size limits n to 2 *
    // kFrame + kPitchMax, which is 303.
    float buf[kOrder + 2 * kFrame + kPitchMax];
    float* yy = buf + kOrder;
    std::memcpy(buf, mem, sizeof(float) * kOrder);
    for (int i = 0; i < n; ++i) {
        // Only the newest output is on the critical path; the rest sum independently.
        const float* y = yy + i;
        float p0 = a[2] * y[-2] + a[3] * y[-3];
        float p1 = a[4] * y[-4] + a[5] * y[-5];
        float p2 = a[6] * y[-6] + a[7] * y[-7];
        float p3 = a[8] * y[-8] + a[9] * y[-9] + a[10] * y[-10];
        yy[i] = (x[i] - ((p0 + p1) + (p2 + p3))) - a[1] * y[-1];
    }
    std::memcpy(y, yy, sizeof(float) * n);
    // With update false, mem is left as it was, so the same starting state can be filtered again.
    if (update) std::memcpy(mem, yy + n - kOrder, sizeof(float) * kOrder);
}

void Convolve(const float* x, const float* h, float* y, int n) {
    // Scatter form: every output of one input sample is independent, so it vectorises.
    for (int i = 0; i < n; ++i) y[i] = 0.0f;
    for (int j = 0; j < n; ++j) {
        const float xj = x[j];
        // Zero inputs are skipped, so a sparse pulse vector costs only a few passes. For example,
        // a pulse at j = 3 adds h[0..n-4] into y[3..n-1].
        if (xj == 0.0f) continue;
        for (int i = j; i < n; ++i) y[i] += xj * h[i - j];
    }
}

}  // namespace g729
