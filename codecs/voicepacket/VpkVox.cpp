// Voice activity: the mean level against a threshold, held on for a hang-over after speech.
#include <cstdlib>
#include <new>

#include "codecs/voicepacket/vpk.h"

struct VpkVox {
    int32_t hangOver;
    int32_t threshold;
    int32_t counter;  // samples of hang-over left
};

extern "C" {

VpkVox* vpkNewVOX(int32_t hangOverSamples, int32_t threshold) {
    return new (std::nothrow) VpkVox{hangOverSamples, threshold, 0};
}

void vpkDeleteVOX(VpkVox* vox) { delete vox; }

int32_t vpkVOX(VpkVox* vox, const int16_t* samples, int32_t count, int32_t* level) {
    if (vox == nullptr || samples == nullptr || count < 1) {
        if (level != nullptr) *level = 0;
        return 0;
    }
    // Every sample counts: a stride would read a tone whose period divides it (400 or 800 Hz
    // at 8 kHz against every tenth sample) as silence wherever its zero crossings fall there.
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += std::abs(static_cast<int32_t>(samples[i]));
    auto measured = static_cast<int32_t>(sum / count);
    if (level != nullptr) *level = measured;
    if (measured > vox->threshold) {
        vox->counter = vox->hangOver;
        return 1;
    }
    if (vox->counter < 1) return 0;
    vox->counter -= count;
    return 1;
}

int32_t vpkVOXSilence(VpkVox* vox, int32_t count) {
    if (vox == nullptr || vox->counter < 1) return 0;
    vox->counter -= count;
    return 1;
}

void LbvpkVOX_ForceLastWasVoice(VpkVox* vox, int32_t flag, int32_t count) {
    if (vox == nullptr) return;
    if (flag == 0) vox->counter = 0;
    else vox->counter = count != 0 ? count : vox->hangOver;
}

}  // extern "C"
