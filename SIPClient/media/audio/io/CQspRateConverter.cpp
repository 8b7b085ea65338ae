/*
 * Resamples by linear interpolation, carrying position and the last two input samples across Feed
 * calls.
 */
#include "SIPClient/media/audio/io/CQspRateConverter.h"

void CQspRateConverter::Set(uint32_t fromRate, uint32_t toRate) {
    step = toRate != 0 ? static_cast<double>(fromRate) / toRate : 0.0;
    // A zero or invalid ratio falls back to one output per input.
    if (!(step > 0.0)) step = 1.0;
    position = 0.0;
    previous = current = 0;
    output.clear();
}

void CQspRateConverter::Feed(const int16_t* samples, size_t count, std::vector<int16_t>* out) {
    for (size_t i = 0; i < count; ++i) {
        previous = current;
        current = samples[i];
        // From 8000 to 16000 Hz, step 0.5 emits two points per input.
        while (position < 1.0) {
            out->push_back(static_cast<int16_t>(previous + (current - previous) * position));
            position += step;
        }
        position -= 1.0;
    }
}
