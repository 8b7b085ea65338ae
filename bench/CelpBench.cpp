// CELP encode and decode speed, reported as multiples of real time (seconds of audio coded per
// second of CPU) on one core, at each frame length, with the full codebook search.
#include <benchmark/benchmark.h>

#include <vector>

#include "codecs/celp/CelpCodec.h"
#include "support/AudioFixture.h"

namespace {

// Builds frames*F samples by cycling the speech fixture; when the fixture is empty it falls back
// to a sawtooth that steps by 37 modulo 2000, shifted down by 1000.
std::vector<int16_t> Input(int frames, int F) {
    const auto& speech = vtest::SpeechFixture8k();
    std::vector<int16_t> x(static_cast<size_t>(frames) * F);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = speech.empty() ? static_cast<int16_t>((i * 37) % 2000 - 1000) : speech[i % speech.size()];
    return x;
}

void BM_CelpEncode(benchmark::State& state) {
    // F is the frame length in samples from the Arg list; 50 frames of 240 samples make 1.5 s of 8
    // kHz audio per iteration.
    const int F = static_cast<int>(state.range(0)), frames = 50;
    auto x = Input(frames, F);
    // One encoder state serves every iteration, so each pass over the 50 frames continues from the
    // state the previous pass left.
    TCelpEncoderState* enc = CelpCreateEncoderState();
    CelpInitEncoderState(enc, F);
    uint8_t out[kCelpFrameBytes];
    for (auto _ : state)
        for (int i = 0; i < frames; ++i) CelpEncodeFrame(x.data() + i * F, out, enc);
    // kIsIterationInvariantRate multiplies the per-iteration audio length by the iteration count
    // and divides by elapsed time.
    state.counters["xRealTime"] =
        benchmark::Counter(frames * F / 8000.0, benchmark::Counter::kIsIterationInvariantRate);
    CelpFreeState(enc);
}
BENCHMARK(BM_CelpEncode)->Arg(240)->Arg(360)->Arg(480);

void BM_CelpDecode(benchmark::State& state) {
    const int F = static_cast<int>(state.range(0)), frames = 50;
    auto x = Input(frames, F);
    TCelpEncoderState* enc = CelpCreateEncoderState();
    TCelpDecoderState* dec = CelpCreateDecoderState();
    CelpInitEncoderState(enc, F);
    CelpInitDecoderState(dec, F);
    std::vector<uint8_t> bits(frames * kCelpFrameBytes);
    // The bitstream is produced once, before timing, so only decoding is measured.
    for (int i = 0; i < frames; ++i) CelpEncodeFrame(x.data() + i * F, bits.data() + i * kCelpFrameBytes, enc);
    // Holds one frame and is overwritten by every decode.
    std::vector<int16_t> out(F);
    for (auto _ : state)
        for (int i = 0; i < frames; ++i) CelpDecodeFrame(bits.data() + i * kCelpFrameBytes, out.data(), dec);
    state.counters["xRealTime"] =
        benchmark::Counter(frames * F / 8000.0, benchmark::Counter::kIsIterationInvariantRate);
    CelpFreeState(enc);
    CelpFreeState(dec);
}
BENCHMARK(BM_CelpDecode)->Arg(240)->Arg(360)->Arg(480);

}  // namespace
