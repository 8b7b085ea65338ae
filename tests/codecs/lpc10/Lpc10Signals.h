#pragma once
// Synthetic test signals for the vocoder: vowels of known fundamental, pulse trains, noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace lpc10test {

// A pulse train of fundamental f0 through two formant resonators (700 and 1200 Hz), scaled
// to the given peak (full scale 1.0). The first pulse is the first sample.
inline std::vector<float> Vowel(double f0, size_t count, double peak = 0.3) {
    std::vector<float> out(count);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0, phase = 1.0 - f0 / 8000;
    const double r1 = 0.97, c1 = 2 * r1 * std::cos(2 * M_PI * 700 / 8000);
    const double r2 = 0.95, c2 = 2 * r2 * std::cos(2 * M_PI * 1200 / 8000);
    for (size_t i = 0; i < count; ++i) {
        phase += f0 / 8000;
        double x = 0;
        if (phase >= 1) {
            phase -= 1;
            x = 1;
        }
        double y = x + c1 * y1 - r1 * r1 * y2;
        y2 = y1;
        y1 = y;
        double z = y + c2 * z1 - r2 * r2 * z2;
        z2 = z1;
        z1 = z;
        out[i] = static_cast<float>(z);
    }
    double m = 1e-9;
    for (float v : out) m = std::max(m, static_cast<double>(std::fabs(v)));
    for (float& v : out) v = static_cast<float>(v / m * peak);
    return out;
}

// Single-sample pulses at f0 with the given RMS.
inline std::vector<float> PulseTrain(double f0, size_t count, double rms) {
    std::vector<float> out(count, 0.0f);
    const float amp = static_cast<float>(rms * std::sqrt(8000.0 / f0));
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        phase += f0 / 8000;
        if (phase >= 1) {
            phase -= 1;
            out[i] = amp;
        }
    }
    return out;
}

inline std::vector<float> Noise(size_t count, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> nd(0.0f, static_cast<float>(rms));
    std::vector<float> out(count);
    for (float& v : out) v = std::clamp(nd(rng), -1.0f, 1.0f);
    return out;
}

inline std::vector<int16_t> ToPcm(const std::vector<float>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] * 32768.0f), -32768L, 32767L));
    return out;
}

}  // namespace lpc10test
