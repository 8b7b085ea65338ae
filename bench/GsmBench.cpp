// GSM full-rate encode and decode speed as multiples of real time on one core, ours beside
// libgsm on the same speech; the "xRealTime" counter is seconds of audio per second of CPU.
// IMA ADPCM is measured the same way.
#include <benchmark/benchmark.h>

#include <vector>

#include "codecs/adpcm/ImaAdpcm.h"
#include "codecs/gsm/GsmCodec.h"
#include "support/AudioFixture.h"

#ifdef VANTRO_HAVE_LIBGSM
extern "C" {
#include <gsm.h>
}
#endif

namespace {

// Ten seconds of speech (the fixture repeated, or a tone mix when it cannot be made).
const std::vector<int16_t>& Audio() {
    // Built once; when the fixture is empty, two tones are summed sample by sample into the
    // source, which is then repeated and cut to 80000 samples, 10 s at 8 kHz.
    static std::vector<int16_t> audio = [] {
        std::vector<int16_t> src = vtest::SpeechFixture8k();
        if (src.empty()) {
            src = vtest::Tone(300, 6000, 8000);
            std::vector<int16_t> b = vtest::Tone(1170, 3000, 8000);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(src[i] + b[i]);
        }
        std::vector<int16_t> out;
        while (out.size() < 80000) out.insert(out.end(), src.begin(), src.end());
        out.resize(80000);
        return out;
    }();
    return audio;
}

// 500 frames of 160 samples (20 ms each) cover the 80000 samples exactly.
constexpr int kFrames = 80000 / 160;

void SetRealTime(benchmark::State& state) {
    // Every iteration codes all 500 frames, 10 s of audio, so the rate is 10 s times iterations
    // over elapsed time; the ADPCM passes cover the same 80000 samples.
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 160 / 8000.0,
                                                     benchmark::Counter::kIsRate);
}

// Encodes the whole clip with a fresh state of our encoder into 33-byte frames; both decode
// benchmarks decode this one bitstream, built before their timed loops.
std::vector<uint8_t> EncodedAudio() {
    GsmState* st = GsmCreate();
    std::vector<uint8_t> frames(kFrames * 33);
    for (int f = 0; f < kFrames; ++f) GsmEncode(st, &Audio()[f * 160], &frames[f * 33]);
    GsmDestroy(st);
    return frames;
}

void BM_GsmEncodeOurs(benchmark::State& state) {
    const std::vector<int16_t>& audio = Audio();
    GsmState* st = GsmCreate();
    // The Arg, 0 or 1, is handed to our encoder as its LTP-cut option, the same values given to
    // libgsm below.
    int cut = static_cast<int>(state.range(0));
    GsmOption(st, kGsmOptionLtpCut, &cut);
    uint8_t frame[33];
    // The state is created once, so each pass over the clip starts from the state the previous
    // pass left.
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            GsmEncode(st, &audio[f * 160], frame);
            benchmark::DoNotOptimize(frame);
        }
    }
    GsmDestroy(st);
    SetRealTime(state);
}
BENCHMARK(BM_GsmEncodeOurs)->ArgName("ltpcut")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GsmDecodeOurs(benchmark::State& state) {
    std::vector<uint8_t> frames = EncodedAudio();
    GsmState* st = GsmCreate();
    int16_t out[160];
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            GsmDecode(st, &frames[f * 33], out);
            benchmark::DoNotOptimize(out);
        }
    }
    GsmDestroy(st);
    SetRealTime(state);
}
BENCHMARK(BM_GsmDecodeOurs)->Unit(benchmark::kMillisecond);

#ifdef VANTRO_HAVE_LIBGSM
void BM_GsmEncodeLibgsm(benchmark::State& state) {
    // Copied into gsm_signal so the pointer matches gsm_encode's sample type.
    std::vector<gsm_signal> audio(Audio().begin(), Audio().end());
    gsm g = gsm_create();
    int cut = static_cast<int>(state.range(0));
    // In libgsm a nonzero LTP_CUT selects a faster, less exact long-term prediction search.
    gsm_option(g, GSM_OPT_LTP_CUT, &cut);
    gsm_byte frame[33];
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            gsm_encode(g, &audio[f * 160], frame);
            benchmark::DoNotOptimize(frame);
        }
    }
    gsm_destroy(g);
    SetRealTime(state);
}
BENCHMARK(BM_GsmEncodeLibgsm)->ArgName("ltpcut")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GsmDecodeLibgsm(benchmark::State& state) {
    std::vector<uint8_t> frames = EncodedAudio();
    gsm g = gsm_create();
    gsm_signal out[160];
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            gsm_decode(g, &frames[f * 33], out);
            benchmark::DoNotOptimize(out);
        }
    }
    gsm_destroy(g);
    SetRealTime(state);
}
BENCHMARK(BM_GsmDecodeLibgsm)->Unit(benchmark::kMillisecond);
#endif

void BM_AdpcmEncode(benchmark::State& state) {
    const std::vector<int16_t>& audio = Audio();
    // Two 4-bit codes per byte, so 80000 samples pack into 40000 bytes.
    std::vector<uint8_t> codes(audio.size() / 2);
    for (auto _ : state) {
        // The state is reset each pass, so every iteration codes the clip from the same starting
        // state.
        AdpcmState st{0, 0};
        AdpcmEncode(audio.data(), codes.data(), static_cast<int>(audio.size()), &st);
        benchmark::DoNotOptimize(codes.data());
    }
    SetRealTime(state);
}
BENCHMARK(BM_AdpcmEncode)->Unit(benchmark::kMillisecond);

void BM_AdpcmDecode(benchmark::State& state) {
    const std::vector<int16_t>& audio = Audio();
    std::vector<uint8_t> codes(audio.size() / 2);
    AdpcmState enc{0, 0};
    // The codes are made once, outside timing, from a zeroed state.
    AdpcmEncode(audio.data(), codes.data(), static_cast<int>(audio.size()), &enc);
    std::vector<int16_t> out(audio.size());
    for (auto _ : state) {
        // Each pass restarts decoding from a zeroed state, matching the state the codes were made
        // from.
        AdpcmState st{0, 0};
        AdpcmDecode(codes.data(), out.data(), static_cast<int>(codes.size()), &st);
        benchmark::DoNotOptimize(out.data());
    }
    SetRealTime(state);
}
BENCHMARK(BM_AdpcmDecode)->Unit(benchmark::kMillisecond);

}  // namespace
