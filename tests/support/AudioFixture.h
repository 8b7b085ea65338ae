#pragma once
// Audio for codec and call tests: a speech fixture spoken by espeak-ng and resampled by sox
// (8000 Hz, mono, 16-bit, without dither so every run gets the same samples), tones, and the
// measures the tests judge audio by (segmental SNR after alignment, cross-correlation delay,
// Goertzel power, log-spectral distance).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vtest {

inline const char* kSpeechText =
    "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore. "
    "Please call me back at five five five, one two three four, after nine o'clock.";

// The speech fixture as 8 kHz samples, or empty when espeak-ng or sox is missing (the
// caller skips with a message). Made once per process.
inline const std::vector<int16_t>& SpeechFixture8k() {
    static std::vector<int16_t> samples = [] {
        std::vector<int16_t> out;
        if (FindProgram("espeak-ng").empty() || FindProgram("sox").empty()) return out;
        TempDir dir;
        std::string wav = dir.File("speech.wav"), raw = dir.File("speech.raw");
        std::string cmd = "espeak-ng -s 150 -w '" + wav + "' \"" + kSpeechText + "\" >/dev/null 2>&1 && sox -D '" +
                          wav + "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return out;
        std::string bytes = ReadFile(raw);
        out.resize(bytes.size() / 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
        return out;
    }();
    return samples;
}

inline std::vector<int16_t> Tone(double hz, double amplitude, size_t count, double rate = 8000.0) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate)));
    return out;
}

// G.711 mu-law of one linear sample (the encoder of the standard, written out here so a far
// end's audio does not come from the phone's own codec).
inline uint8_t MuLaw(int sample) {
    constexpr int kBias = 0x84, kClip = 32635;
    const int sign = sample < 0 ? 0x80 : 0;
    int magnitude = std::min(sample < 0 ? -sample : sample, kClip) + kBias;
    int exponent = 7;
    for (int mask = 0x4000; exponent > 0 && (magnitude & mask) == 0; mask >>= 1) --exponent;
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// One second of a tone as raw mu-law, which sipp's rtp_stream loops as PCMU.
inline bool WriteMuLawTone(const std::string& path, double hz) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (int16_t s : Tone(hz, 8000, 8000)) f.put(static_cast<char>(MuLaw(s)));
    return static_cast<bool>(f);
}

// The lag (test later than reference by lag samples, 0..maxLag) with the highest
// normalised cross-correlation; the peak value goes to *peak when given.
inline int BestDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int maxLag,
                     double* peak = nullptr) {
    int best = 0;
    double bestValue = -2.0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i + lag < test.size() && i < ref.size(); ++i) {
            double x = ref[i], y = test[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        double v = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
        if (v > bestValue) {
            bestValue = v;
            best = lag;
        }
    }
    if (peak) *peak = bestValue;
    return best;
}

// Segmental SNR in dB over frames of frameLen, test delayed by lag against ref. Frames whose
// reference energy is below the silence floor are left out; each frame's SNR is clamped to
// [-10, 35] dB as is usual for this measure.
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int lag = 0,
                           size_t frameLen = 160, double silenceRms = 100.0) {
    double sum = 0;
    int frames = 0;
    for (size_t start = 0; start + frameLen <= ref.size() && start + lag + frameLen <= test.size(); start += frameLen) {
        double sig = 0, noise = 0;
        for (size_t i = 0; i < frameLen; ++i) {
            double x = ref[start + i], y = test[start + lag + i];
            sig += x * x;
            noise += (x - y) * (x - y);
        }
        if (std::sqrt(sig / frameLen) < silenceRms) continue;
        double snr = noise <= 0 ? 35.0 : 10.0 * std::log10(sig / noise);
        sum += std::clamp(snr, -10.0, 35.0);
        ++frames;
    }
    return frames ? sum / frames : 0.0;
}

// Power of one frequency in a block (Goertzel), normalised by the block length squared.
inline double GoertzelPower(const int16_t* x, size_t n, double hz, double rate = 8000.0) {
    double k = 2.0 * std::cos(2.0 * M_PI * hz / rate), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double p = s1 * s1 + s2 * s2 - k * s1 * s2;
    return p / (static_cast<double>(n) * n);
}

// Mean log-spectral distance in dB between ref and test (delayed by lag) over 256-sample
// frames with a Hann window, for codecs whose waveform is not kept (LPC family). Frames
// whose reference is below the silence floor are left out.
inline double LogSpectralDistance(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int lag = 0,
                                  double silenceRms = 300.0) {
    const size_t n = 256;
    const int bins = 64;  // 0..4 kHz in steps of 62.5 Hz
    double total = 0;
    int frames = 0;
    for (size_t start = 0; start + n <= ref.size() && start + lag + n <= test.size(); start += n) {
        double e = 0;
        for (size_t i = 0; i < n; ++i) e += double(ref[start + i]) * ref[start + i];
        if (std::sqrt(e / n) < silenceRms) continue;
        double d2 = 0;
        for (int b = 1; b < bins; ++b) {
            double re1 = 0, im1 = 0, re2 = 0, im2 = 0;
            for (size_t i = 0; i < n; ++i) {
                double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
                double ang = 2 * M_PI * b * 2 * i / n;
                re1 += w * ref[start + i] * std::cos(ang);
                im1 -= w * ref[start + i] * std::sin(ang);
                re2 += w * test[start + lag + i] * std::cos(ang);
                im2 -= w * test[start + lag + i] * std::sin(ang);
            }
            double p1 = 10 * std::log10(re1 * re1 + im1 * im1 + 1.0);
            double p2 = 10 * std::log10(re2 * re2 + im2 * im2 + 1.0);
            d2 += (p1 - p2) * (p1 - p2);
        }
        total += std::sqrt(d2 / (bins - 1));
        ++frames;
    }
    return frames ? total / frames : 1e9;
}

// 20 ms blocks (8000 Hz) of the recording that are mostly the tone of that frequency (Goertzel
// power against the block's whole power): how long a call carried that tone.
inline size_t BlocksOfTone(const std::vector<int16_t>& x, double hz) {
    constexpr size_t kBlock = 160;
    const double coeff = 2 * std::cos(2 * M_PI * hz / 8000.0);
    size_t count = 0;
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t i = at; i < at + kBlock; ++i) {
            const double s = x[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
            energy += double(x[i]) * x[i];
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (energy > kBlock * 300.0 * 300.0 && power / (energy * kBlock / 2) > 0.5) ++count;
    }
    return count;
}

}  // namespace vtest
