// A received RTP packet through parse, the reordering buffer and its release to the decoder
// sink, per packet. Target: under 1 us on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/rtp/CQspRTTPJitterBuffer.h"

namespace {

class BenchClock final : public IQspRTPClock {
public:
    uint64_t now = 1000000;
    uint64_t NowMs() override { return now; }
    QspRTP::TNtpTime NowNTP() override { return {}; }
    void Wait(uint32_t) override {}
    uint32_t Random32() override { return 0x42; }
};

// Takes each payload as the decoder would and frees it.
class DecoderSink final : public IQspRTTPJitterBufferSink {
public:
    uint64_t bytes = 0;
    int32_t NotifyPayloadReady(uint32_t, uint32_t, uint32_t, uint8_t* data, uint32_t length) override {
        bytes += length + data[0];
        LbHeapFree(&data);
        return 0;
    }
    int32_t SendRTPPacket(uint32_t, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    bool CanSendRTP(uint32_t) override { return true; }
    int32_t SendRTCPPacket(uint32_t, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    int32_t NotifyVeilcodeState(uint32_t, uint32_t) override { return 0; }
    uint32_t GetVeilcodeMode() override { return 0; }
};

constexpr size_t kPackets = 65536;  // the whole sequence space: replaying it crosses the wrap
constexpr uint32_t kPayload = 160;  // 20 ms of PCMU

// 20 ms datagrams in one buffer; with `swapEvery` > 0, one pair in every swapEvery arrives
// swapped, so the later one waits in the buffer for the earlier one.
std::vector<uint8_t> MakeStream(size_t swapEvery) {
    constexpr size_t size = 12 + kPayload;
    std::vector<uint8_t> stream(kPackets * size, 0x55);
    for (size_t i = 0; i < kPackets; ++i) {
        size_t seq = i;
        if (swapEvery > 0 && i % swapEvery == swapEvery - 2) seq = i + 1;
        else if (swapEvery > 0 && i % swapEvery == swapEvery - 1) seq = i - 1;
        QspRTP::WriteHeader(&stream[i * size], 0, false, static_cast<uint16_t>(seq),
                            static_cast<uint32_t>(seq * kPayload), 0x1234);
    }
    return stream;
}

// One benchmark iteration is one received packet.
void ReceivePath(benchmark::State& state, size_t swapEvery) {
    BenchClock clock;
    DecoderSink sink;
    CQspRTTPJitterBuffer buffer;
    buffer.Init(1, &sink, &clock, {});
    buffer.SetPayloadNumbers(0, 0, 0);
    buffer.Start();
    const std::vector<uint8_t> stream = MakeStream(swapEvery);
    constexpr size_t size = 12 + kPayload;
    size_t i = 0;
    for (auto _ : state) {
        clock.now += 20;
        buffer.Receive(&stream[i * size], size);
        if (++i == kPackets) i = 0;
    }
    benchmark::DoNotOptimize(sink.bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["lost"] = buffer.GetStatistics().packetsLost;
    state.counters["buffered"] = buffer.GetStatistics().buffered;
}

void BM_RtpReceiveInOrder(benchmark::State& state) { ReceivePath(state, 0); }
void BM_RtpReceiveOneSwapInEight(benchmark::State& state) { ReceivePath(state, 8); }
void BM_RtpReceiveEverySecondSwapped(benchmark::State& state) { ReceivePath(state, 2); }

}  // namespace

BENCHMARK(BM_RtpReceiveInOrder);
BENCHMARK(BM_RtpReceiveOneSwapInEight);
BENCHMARK(BM_RtpReceiveEverySecondSwapped);
