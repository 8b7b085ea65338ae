// G.711 A-law and mu-law encode and decode speed, ours beside spandsp's on the same speech; the
// "xRealTime" counter is seconds of 8 kHz audio per second of CPU. The argument is the samples
// converted per call: one 20 ms frame (160), as a call does, or the whole 10 s block at once,
// as a file conversion does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "support/AudioFixture.h"

#ifdef VANTRO_HAVE_SPANDSP
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#endif

namespace {

// 80000 samples is 10 s at 8 kHz and a multiple of 160, so both frame sizes step through it with
// no partial call at the end.
constexpr size_t kSamples = 80000;

const std::vector<int16_t>& Speech() {
    // Built on first use and kept: the fixture, or a tone when the fixture is empty, is appended
    // repeatedly until it reaches kSamples, then trimmed to exactly that length.
    static std::vector<int16_t> audio = [] {
        std::vector<int16_t> src = vtest::SpeechFixture8k();
        if (src.empty()) src = vtest::Tone(300, 12000, 8000);
        std::vector<int16_t> out;
        while (out.size() < kSamples) out.insert(out.end(), src.begin(), src.end());
        out.resize(kSamples);
        return out;
    }();
    return audio;
}

// One cache per law; an empty vector means that law has not been encoded yet, and the first call
// fills it from Speech() with our encoder, so the spandsp decoders later read the very same bytes.
const std::vector<uint8_t>& Codes(bool aLaw) {
    static std::vector<uint8_t> a, u;
    std::vector<uint8_t>& codes = aLaw ? a : u;
    if (codes.empty()) {
        codes.resize(kSamples);
        const std::vector<int16_t>& s = Speech();
        if (aLaw) LbLinearToALawBuffer(s.data(), codes.data(), static_cast<int32_t>(kSamples));
        else LbLinearToULawBuffer(s.data(), codes.data(), static_cast<int32_t>(kSamples));
    }
    return codes;
}

void Finish(benchmark::State& state) {
    // kIsRate divides by elapsed time; each iteration converts 10 s of audio, so 100 iterations in
    // one second report 1000.
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSamples / 8000.0, benchmark::Counter::kIsRate);
}

// The codec routine is a template argument, so each instantiation calls it directly rather than
// through a pointer chosen at run time.
template <int32_t (*Encode)(const int16_t*, uint8_t*, int32_t)>
void OursEncode(benchmark::State& state) {
    const std::vector<int16_t>& s = Speech();
    std::vector<uint8_t> out(kSamples);
    // frame must divide kSamples; with 160 the loop makes 500 calls of 160 samples, with kSamples
    // it makes a single call over the whole block.
    const auto frame = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        for (size_t i = 0; i < kSamples; i += frame) Encode(s.data() + i, out.data() + i, static_cast<int32_t>(frame));
        // DoNotOptimize and ClobberMemory together keep the compiler from discarding the stores
        // into out as unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state);
}

template <int32_t (*Decode)(const uint8_t*, int16_t*, int32_t)>
void OursDecode(benchmark::State& state, bool aLaw) {
    // Decoding reads the codes our own encoder made for the same law.
    const std::vector<uint8_t>& codes = Codes(aLaw);
    std::vector<int16_t> out(kSamples);
    const auto frame = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        for (size_t i = 0; i < kSamples; i += frame)
            Decode(codes.data() + i, out.data() + i, static_cast<int32_t>(frame));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Finish(state);
}

void G711_ULawEncode_Ours(benchmark::State& state) { OursEncode<&LbLinearToULawBuffer>(state); }
void G711_ALawEncode_Ours(benchmark::State& state) { OursEncode<&LbLinearToALawBuffer>(state); }
void G711_ULawDecode_Ours(benchmark::State& state) { OursDecode<&LbULawToLinearBuffer>(state, false); }
void G711_ALawDecode_Ours(benchmark::State& state) { OursDecode<&LbALawToLinearBuffer>(state, true); }
BENCHMARK(G711_ULawEncode_Ours)->Arg(160)->Arg(kSamples);
BENCHMARK(G711_ALawEncode_Ours)->Arg(160)->Arg(kSamples);
BENCHMARK(G711_ULawDecode_Ours)->Arg(160)->Arg(kSamples);
BENCHMARK(G711_ALawDecode_Ours)->Arg(160)->Arg(kSamples);

#ifdef VANTRO_HAVE_SPANDSP
void SpandspEncode(benchmark::State& state, int mode) {
    const std::vector<int16_t>& s = Speech();
    std::vector<uint8_t> out(kSamples);
    // Given nullptr, spandsp allocates the state itself; it is freed only after timing ends.
    g711_state_t* g = g711_init(nullptr, mode);
    const auto frame = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        for (size_t i = 0; i < kSamples; i += frame)
            g711_encode(g, out.data() + i, s.data() + i, static_cast<int>(frame));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    g711_free(g);
    Finish(state);
}

void SpandspDecode(benchmark::State& state, int mode) {
    // The codes come from our encoder, so our decoders and spandsp's convert identical bytes.
    const std::vector<uint8_t>& codes = Codes(mode == G711_ALAW);
    std::vector<int16_t> out(kSamples);
    g711_state_t* g = g711_init(nullptr, mode);
    const auto frame = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        for (size_t i = 0; i < kSamples; i += frame)
            g711_decode(g, out.data() + i, codes.data() + i, static_cast<int>(frame));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    g711_free(g);
    Finish(state);
}

void G711_ULawEncode_Spandsp(benchmark::State& state) { SpandspEncode(state, G711_ULAW); }
void G711_ALawEncode_Spandsp(benchmark::State& state) { SpandspEncode(state, G711_ALAW); }
void G711_ULawDecode_Spandsp(benchmark::State& state) { SpandspDecode(state, G711_ULAW); }
void G711_ALawDecode_Spandsp(benchmark::State& state) { SpandspDecode(state, G711_ALAW); }
BENCHMARK(G711_ULawEncode_Spandsp)->Arg(160)->Arg(kSamples);
BENCHMARK(G711_ALawEncode_Spandsp)->Arg(160)->Arg(kSamples);
BENCHMARK(G711_ULawDecode_Spandsp)->Arg(160)->Arg(kSamples);
BENCHMARK(G711_ALawDecode_Spandsp)->Arg(160)->Arg(kSamples);
#endif

}  // namespace
