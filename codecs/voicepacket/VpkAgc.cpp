// Automatic gain control: a target gain from the recent peak, approached in small steps, with
// a hard limit that never lets a sample pass the maximum level.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "codecs/voicepacket/vpk.h"

struct VpkAgc {
    int32_t rate;
    int32_t peak;
    int32_t counter;
    float gain;
    float target;
    float maximum;
    int32_t quiet;  // measuring windows in a row with no peak worth following
};

namespace {

int16_t ToSample(float value) {
    // Toward zero, as the integer conversion does, and never outside 16 bits.
    float t = std::trunc(value);
    return static_cast<int16_t>(std::clamp(t, -32768.0f, 32767.0f));
}

}  // namespace

extern "C" {

VpkAgc* vpkNewAGC(float level, int32_t sampleRate) {
    auto* agc = new (std::nothrow) VpkAgc;
    if (agc == nullptr) return nullptr;
    agc->rate = sampleRate > 0 ? sampleRate : 8000;
    agc->peak = 1;
    agc->counter = 0;
    agc->gain = 1.0f;
    agc->target = 1.0f;
    agc->maximum = 32767.0f * std::clamp(level, 0.5f, 1.0f);
    agc->quiet = 0;
    return agc;
}

void vpkDeleteAGC(VpkAgc* agc) { delete agc; }

void vpkAGC(VpkAgc* agc, int16_t* samples, int32_t count) {
    if (agc == nullptr || samples == nullptr) return;
    const int32_t window = std::max(agc->rate / 10, 1);      // target follows the peak of 100 ms
    const int32_t gainStep = std::max(agc->rate / 8000, 1);  // gain moves once per 1/8000 s
    const int32_t quietLong = agc->rate / 200;
    for (int32_t i = 0; i < count; ++i) {
        int32_t x = samples[i];
        int32_t a = std::abs(x);
        agc->peak = std::max(agc->peak, a);
        ++agc->counter;
        if (static_cast<float>(a) * agc->gain <= agc->maximum) {
            if (agc->counter >= window) {
                if (agc->peak > 800) {
                    float ideal = 0.95f * agc->maximum / static_cast<float>(agc->peak);
                    // After a long quiet spell the target catches up faster.
                    float share = agc->quiet > quietLong ? 0.25f : 0.05f;
                    agc->target += (ideal - agc->target) * share;
                    agc->quiet = 0;
                } else {
                    ++agc->quiet;
                    if (agc->quiet >= 20 && agc->target > 1.0f) agc->target *= 0.95f;
                }
                agc->counter = 0;
                agc->peak = 1;
            }
            if (agc->counter % gainStep == 0) agc->gain += agc->gain >= agc->target ? -0.01f : 0.01f;
            samples[i] = ToSample(static_cast<float>(x) * agc->gain);
        } else {
            if (static_cast<float>(a) * agc->target > agc->maximum)
                agc->target = agc->maximum / static_cast<float>(agc->peak) * 0.95f;
            agc->quiet = 0;
            samples[i] = ToSample(static_cast<float>(x) * agc->target);
        }
    }
}

}  // extern "C"
