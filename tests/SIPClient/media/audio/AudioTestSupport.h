#pragma once
// Signal measures for the audio tests: the Goertzel power of one frequency, the energy of a
// stretch of samples, and what a block of the tone tables holds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vtest {

// Power of `hz` in the samples, normalised so a full-length sine of amplitude A gives A*A/4.
inline double GoertzelPower(const int16_t* samples, size_t count, double hz, double rate = 8000) {
    const double w = 2 * M_PI * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return power / (static_cast<double>(count) * count);
}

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
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return samples;
}

}  // namespace vtest
