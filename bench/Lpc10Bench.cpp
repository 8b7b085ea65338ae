// LPC-10 encode and decode speed, reported as multiples of real time (22.5 ms per frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/lpc10/Lpc10Codec.h"

namespace {

// Two seconds of a gliding voiced tone with some noise: enough variety for every path.
std::vector<int16_t> BenchSignal() {
    // 89 frames of 22.5 ms at 8 kHz is just over two seconds, and a whole number of frames lets
    // the benchmark loops wrap without a partial frame.
    const size_t n = 89 * kLpc10FrameSamples;
    std::vector<int16_t> x(n);
    uint32_t seed = 1;
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        // The phase advances by frequency/8000 per sample, so the pitch glides between 40 and 160
        // Hz.
        phase += (100.0 + 60.0 * std::sin(static_cast<double>(i) / 4000.0)) / 8000.0;
        // A fixed-seed linear congruential generator gives the same noise on every run; its top 16
        // bits are scaled to ±1000.
        seed = seed * 1664525u + 1013904223u;
        double noise = (static_cast<double>(seed >> 16) / 65536.0 - 0.5) * 2000.0;
        // The peak is 8000 + 3000 + 1000 = 12000, which stays inside int16 range.
        x[i] = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * phase) + 3000.0 * std::sin(6 * M_PI * phase) + noise);
    }
    return x;
}

void SetRealTime(benchmark::State& state, int64_t frames) {
    // kIsRate divides these audio seconds by the measured time, which gives multiples of real
    // time.
    const double audioSeconds = static_cast<double>(frames) * kLpc10FrameSamples / 8000.0;
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void BM_Lpc10Encode(benchmark::State& state) {
    std::vector<int16_t> pcm = BenchSignal();
    Lpc10EncoderState enc;
    Lpc10InitEncoderState(&enc);
    uint8_t frame[kLpc10FrameBytes];
    size_t pos = 0;
    for (auto _ : state) {
        Lpc10EncodeFrame(&pcm[pos], frame, &enc);
        benchmark::DoNotOptimize(frame);
        // This wraps to the first frame after frame 89, while the encoder state carries across the
        // wrap.
        pos = (pos + kLpc10FrameSamples) % pcm.size();
    }
    SetRealTime(state, state.iterations());
}
BENCHMARK(BM_Lpc10Encode);

void BM_Lpc10Decode(benchmark::State& state) {
    std::vector<int16_t> pcm = BenchSignal();
    Lpc10EncoderState enc;
    Lpc10InitEncoderState(&enc);
    // All frames are encoded once before the timed loop, so decoding reads real bitstreams and
    // only decode time is counted.
    std::vector<uint8_t> frames(pcm.size() / kLpc10FrameSamples * kLpc10FrameBytes);
    for (size_t f = 0; f < pcm.size() / kLpc10FrameSamples; ++f)
        Lpc10EncodeFrame(&pcm[f * kLpc10FrameSamples], &frames[f * kLpc10FrameBytes], &enc);
    Lpc10DecoderState dec;
    Lpc10InitDecoderState(&dec);
    int16_t out[kLpc10FrameSamples];
    size_t pos = 0;
    for (auto _ : state) {
        Lpc10DecodeFrame(&frames[pos], out, &dec);
        benchmark::DoNotOptimize(out);
        pos = (pos + kLpc10FrameBytes) % frames.size();
    }
    SetRealTime(state, state.iterations());
}
BENCHMARK(BM_Lpc10Decode);

}  // namespace
