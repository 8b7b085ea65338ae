// The per-call cost of the voice-packet functions on one 20 ms block, through the shared
// library as other programs call it.
#include <benchmark/benchmark.h>

#include <vector>

#include "codecs/voicepacket/vpk.h"
#include "support/AudioFixture.h"

namespace {

// The argument is the codec id. The encoder state is made and set once, so each timed call encodes
// the same 160-sample tone block into the same packet buffer, with the state carried over from the
// call before.
void BM_G711PacketEncode(benchmark::State& st) {
    const int codec = static_cast<int>(st.range(0));
    VpkCodecState* enc = vpkNewEncState();
    vpkEncStateSetCodec(enc, codec);
    std::vector<int16_t> block = vtest::Tone(440, 8000, 160);
    uint8_t packet[5 + 162];
    for (auto _ : st) benchmark::DoNotOptimize(vpkPacketEncode(packet, 160, block.data(), 162, nullptr, enc));
    vpkDeleteEncState(enc);
}
BENCHMARK(BM_G711PacketEncode)->Arg(VPK_CODEC_ULAW)->Arg(VPK_CODEC_ALAW);

// The packet is encoded once before timing, and its returned length is what each decode is given,
// so only decoding is timed.
void BM_G711PacketDecode(benchmark::State& st) {
    const int codec = static_cast<int>(st.range(0));
    VpkCodecState* enc = vpkNewEncState();
    VpkCodecState* dec = vpkNewDecState();
    vpkEncStateSetCodec(enc, codec);
    std::vector<int16_t> block = vtest::Tone(440, 8000, 160), out(160);
    uint8_t packet[5 + 162];
    int length = vpkPacketEncode(packet, 160, block.data(), 162, nullptr, enc);
    for (auto _ : st) {
        // Same sequence number each time: a repeat is decoded, not dropped.
        benchmark::DoNotOptimize(vpkPacketDecode(packet, length, out.data(), 160, nullptr, dec));
    }
    vpkDeleteEncState(enc);
    vpkDeleteDecState(dec);
}
BENCHMARK(BM_G711PacketDecode)->Arg(VPK_CODEC_ULAW)->Arg(VPK_CODEC_ALAW);

void BM_RateFlow8kTo44k(benchmark::State& st) {
    VpkRate* rate = vpkNewRate(8000, 44100);
    std::vector<int16_t> block = vtest::Tone(440, 8000, 160), out(1000);
    for (auto _ : st) {
        // Both counts go to vpkRateFlow by pointer, so they are set again on each pass; at 8000 to
        // 44100 Hz a 160-sample block gives about 882 output samples, within the 1000 allowed.
        int32_t in = 160, made = 1000;
        vpkRateFlow(rate, block.data(), out.data(), &in, &made);
        benchmark::DoNotOptimize(made);
    }
    vpkDeleteRate(rate);
}
BENCHMARK(BM_RateFlow8kTo44k);

void BM_Agc(benchmark::State& st) {
    VpkAgc* agc = vpkNewAGC(0.8f, 8000);
    std::vector<int16_t> tone = vtest::Tone(440, 8000, 160);
    for (auto _ : st) {
        // vpkAGC is given a writable buffer, so each pass starts from a fresh copy of the tone,
        // and the copy counts in the measured time.
        std::vector<int16_t> block = tone;
        vpkAGC(agc, block.data(), 160);
        benchmark::DoNotOptimize(block.data());
    }
    vpkDeleteAGC(agc);
}
BENCHMARK(BM_Agc);

}  // namespace
