/*
 * Mixes buffers by adding them one at a time and clamping after each: 30000, 30000, -30000 gives
 * 2767, not 30000.
 */
#include <algorithm>

#include "codecs/voicepacket/vpk.h"

extern "C" int32_t vpkMix(int16_t* out, const int16_t* const* buffers, int32_t bufferCount, int32_t count) {
    if (out == nullptr || count < 1) return 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int32_t b = 0; b < bufferCount && buffers != nullptr; ++b)
            if (buffers[b] != nullptr) sum = std::clamp(sum + buffers[b][i], -32768, 32767);
        out[i] = static_cast<int16_t>(sum);
    }
    return count;
}
