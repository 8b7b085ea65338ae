/*
 * Scales a block's samples by a volume percent in 64-bit arithmetic, then clamps to 16 bits. For
 * example, 30000 at 150% gives 45000, which is stored as 32767.
 */
#include "SIPClient/media/audio/QspAudioBlock.h"

#include <algorithm>

void QspScaleVolume(int16_t* samples, uint32_t count, uint32_t percent) {
    if (percent == 100) return;
    const int64_t level = percent;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t scaled = samples[i] * level / 100;
        samples[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, INT16_MIN, INT16_MAX));
    }
}
