/*
 * Adds two int16 sample streams pairwise in 32 bits and clamps each sum to -32768..32767.
 */
#include "Lb/LbCodec/LbMixSaturate.h"

#include <algorithm>

void LbMixSaturate(int16_t* out, const int16_t* a, const int16_t* b, int32_t count) {
    if (out == nullptr || a == nullptr || b == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(a[i]) + b[i], -32768, 32767));
}
