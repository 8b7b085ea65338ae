#pragma once
// Signal measures for the audio tests: the energy of a stretch of samples and what a block of
// the tone tables holds, beside the shared measures (the Goertzel power of one frequency).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/AudioFixture.h"  // GoertzelPower

namespace vtest {

// Mean square of the samples.
inline double Energy(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return count == 0 ? 0 : sum / count;
}

inline int PeakAbs(const int16_t* samples, size_t count) {
    int peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
}

// A sine of `hz` at `amplitude`, `count` samples at `rate`.
inline std::vector<int16_t> Sine(double hz, double amplitude, size_t count, double rate = 8000) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return samples;
}

}  // namespace vtest
