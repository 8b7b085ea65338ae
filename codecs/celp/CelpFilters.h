#pragma once
// Order-10 direct-form filters of the CELP codec. A memory holds the past values, the most
// recent first (mem[0] is one sample ago).
#include "codecs/celp/CelpCodec.h"

namespace CelpFilters {

inline void Push(float* mem, float v) {
    for (int i = kCelpOrder - 1; i > 0; --i) mem[i] = mem[i - 1];
    mem[0] = v;
}

// y = x / A(z), A(z) = 1 + sum a[i] z^-i; mem holds past outputs.
inline void AllPole(const float* a, const float* x, float* y, int n, float* mem) {
    for (int k = 0; k < n; ++k) {
        float v = x[k];
        for (int i = 1; i <= kCelpOrder; ++i) v -= a[i] * mem[i - 1];
        Push(mem, v);
        y[k] = v;
    }
}

// y = A(z) x; mem holds past inputs.
inline void AllZero(const float* a, const float* x, float* y, int n, float* mem) {
    for (int k = 0; k < n; ++k) {
        float v = x[k];
        for (int i = 1; i <= kCelpOrder; ++i) v += a[i] * mem[i - 1];
        Push(mem, x[k]);
        y[k] = v;
    }
}

// b[i] = a[i] x factor^i.
inline void Expand(const float* a, float factor, float* b) {
    float f = 1;
    b[0] = 1;
    for (int i = 1; i <= kCelpOrder; ++i) {
        f *= factor;
        b[i] = a[i] * f;
    }
}

}  // namespace CelpFilters
