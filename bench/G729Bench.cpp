// G.729 encode and decode speed on one core, ours beside bcg729 in the same run. Each
// benchmark reports "xRealTime": seconds of 8 kHz audio processed per second of CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codecs/g729/G729Adapter.h"
#include "support/AudioFixture.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

// Speech when the fixture tools are there, else a tone mix (the speed hardly depends on it).
const std::vector<int16_t>& Input() {
    static std::vector<int16_t> pcm = [] {
        std::vector<int16_t> s = vtest::SpeechFixture8k();
        // Fewer than 8000 samples (one second) counts as no usable fixture; two tones are then
        // summed sample by sample instead.
        if (s.size() < 8000) {
            s = vtest::Tone(200, 5000, 80000);
            std::vector<int16_t> t = vtest::Tone(1300, 2000, 80000);
            for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(s[i] + t[i]);
        }
        // Trims to whole 10 ms frames of 80 samples; for example 80037 samples become 80000.
        s.resize(s.size() / 80 * 80);
        return s;
    }();
    return pcm;
}

// Encoded once with bcg729 and cached; each 80-sample frame gives 10 bytes, so the buffer holds
// one byte per 8 samples, and both decode benchmarks read this same bitstream.
const std::vector<uint8_t>& Bits() {
    static std::vector<uint8_t> bits = [] {
        const std::vector<int16_t>& pcm = Input();
        std::vector<uint8_t> out(pcm.size() / 8);
        // With VAD off (the 0), each frame is written as a full 10 bytes at offset f*10.
        bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
        for (size_t f = 0; f < pcm.size() / 80; ++f) {
            uint8_t len;
            bcg729Encoder(enc, &pcm[f * 80], &out[f * 10], &len);
        }
        closeBcg729EncoderChannel(enc);
        return out;
    }();
    return bits;
}

// Each iteration handles one frame, so frames*0.010 is seconds of audio, and kIsRate divides it by
// elapsed time.
void Report(benchmark::State& state, size_t frames) {
    // Each frame is 10 ms of audio.
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(frames) * 0.010, benchmark::Counter::kIsRate);
}

void BM_G729EncodeOurs(benchmark::State& state) {
    const std::vector<int16_t>& pcm = Input();
    g729::EncoderState* enc = G729CreateEncoder();
    uint8_t out[10];
    // One frame per iteration: f walks the input and wraps to 0 after the last frame, while done
    // counts every frame handled for the report.
    size_t f = 0, frames = pcm.size() / 80, done = 0;
    for (auto _ : state) {
        G729EncodeCore(enc, &pcm[f * 80], out);
        benchmark::DoNotOptimize(out);
        // With 1000 frames, iteration 1000 goes back to frame 0, and the encoder state carries
        // over from the previous frame.
        f = (f + 1) % frames;
        ++done;
    }
    Report(state, done);
    G729FreeEncoder(enc);
}

void BM_G729EncodeBcg729(benchmark::State& state) {
    const std::vector<int16_t>& pcm = Input();
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    uint8_t out[10], len;
    size_t f = 0, frames = pcm.size() / 80, done = 0;
    for (auto _ : state) {
        bcg729Encoder(enc, &pcm[f * 80], out, &len);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
        ++done;
    }
    Report(state, done);
    closeBcg729EncoderChannel(enc);
}

void BM_G729DecodeOurs(benchmark::State& state) {
    const std::vector<uint8_t>& bits = Bits();
    g729::DecoderState* dec = G729CreateDecoder();
    // Our decoder writes float samples while bcg729 writes int16, so the two outputs differ in
    // type.
    float out[80];
    size_t f = 0, frames = bits.size() / 10, done = 0;
    for (auto _ : state) {
        G729DecodeCore(dec, &bits[f * 10], 0, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
        ++done;
    }
    Report(state, done);
    G729FreeDecoder(dec);
}

void BM_G729DecodeBcg729(benchmark::State& state) {
    const std::vector<uint8_t>& bits = Bits();
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    int16_t out[80];
    size_t f = 0, frames = bits.size() / 10, done = 0;
    for (auto _ : state) {
        // The 10 is the byte length of one frame.
        bcg729Decoder(dec, &bits[f * 10], 10, 0, 0, 0, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
        ++done;
    }
    Report(state, done);
    closeBcg729DecoderChannel(dec);
}

BENCHMARK(BM_G729EncodeOurs);
BENCHMARK(BM_G729EncodeBcg729);
BENCHMARK(BM_G729DecodeOurs);
BENCHMARK(BM_G729DecodeBcg729);

}  // namespace
