#pragma once
#include <cstdint>

// out[i] = a[i] + b[i], clamped to the 16-bit range. `out` may be `a` or `b`.
void LbMixSaturate(int16_t* out, const int16_t* a, const int16_t* b, int32_t count);
