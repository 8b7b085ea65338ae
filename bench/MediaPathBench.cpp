// One call's media path, both halves on this thread with a virtual clock: the audio manager's
// capture pump reads 60 s of speech from a file device, G.711 encodes it, the RTP sender builds
// packets, the receiving jitter buffer hands the payloads on, G.711 decodes them and the
// playback pump selects, scales and writes them to the output device. Reported: CPU time per
// second of call as a percentage of one core (target under 0.5 %), and this benchmark
// process's resident memory before and during the call. The latter holds the benchmark program
// and the file device's 60 s of speech (about 1 MB) beside the media path: the phone program's
// own figure, which the 8 MB target is for, is VantroCallProcesses's (CallProcessBench.cpp).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbTimer.h"
#include "ProcMemory.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspCodecManager.h"
#include "SIPClient/media/CQspAudioManager.h"
#include "SIPClient/media/codec/CQspCodecG711Decode.h"
#include "SIPClient/media/codec/CQspCodecG711Encode.h"
#include "SIPClient/media/rtp/CQspRTTPJitterBuffer.h"
#include "platform/audio/ClockedWaveBackend.h"
#include "platform/audio/WavFile.h"
#include "support/UnownedPeer.h"

namespace {

constexpr uint32_t kLine = 1;
constexpr uint32_t kConnected = 16;
constexpr uint32_t kPCMU = 0;
constexpr uint64_t kCallMs = 60000;
constexpr uint64_t kTickMs = 20;
constexpr uint64_t kRtpTickMs = 60;

uint64_t g_nowMs = 1000000;

class BenchClock final : public IQspRTPClock {
public:
    uint64_t NowMs() override { return g_nowMs; }
    QspRTP::TNtpTime NowNTP() override { return {}; }
    void Wait(uint32_t) override {}
    uint32_t Random32() override { return 0x1234567; }
};

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double ResidentMegabytes() { return ProcMegabytes(getpid(), "status", "VmRSS"); }

// Speech-like input: two formants under a syllable-rate envelope, never silent for long, so
// every block is sent.
std::string WriteSpeech() {
    char path[] = "/tmp/vantro-bench-speech-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    std::vector<int16_t> samples(kCallMs * 8 + 8000);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = i / 8000.0;
        const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t);
        samples[i] = static_cast<int16_t>(envelope *
                                          (5000 * std::sin(2 * M_PI * 310 * t) + 2500 * std::sin(2 * M_PI * 1230 * t)));
    }
    vplat::audio::CWavWriter writer;
    writer.Open(path, 8000);
    writer.Append(samples.data(), samples.size());
    return path;
}

// The codec manager, the RTP manager and the network for one line, wired in a ring back to the
// audio manager's Play: what the phone captures is what it plays.
class CallPath final : public vtest::Unowned<CLbIgnoringIQspCodecManager>, public IQspRTTPJitterBufferSink {
public:
    CallPath() {
        m_encodeSink.sender = &m_sender;
        m_encoder.Init(kLine, 0, &m_encodeSink);
        m_encoder.Start();
        m_decoder.Init(kLine, 0, &m_decodeSink);
        m_decoder.Start();
        m_sender.Init(kLine, this, &m_clock, {});
        m_receiver.Init(kLine, this, &m_clock, {});
        for (CQspRTTPJitterBuffer* buffer : {&m_sender, &m_receiver}) {
            buffer->SetPayloadNumbers(kPCMU, kPCMU, kPCMU);
            buffer->Start();
        }
    }
    void SetManager(CQspAudioManager* manager) { m_decodeSink.manager = manager; }
    void Tick(uint64_t now) {
        m_sender.OnTimer(now);
        m_receiver.OnTimer(now);
    }
    uint64_t packets = 0;
    uint64_t Decoded() const { return m_decodeSink.decoded; }

    // IQspCodecManager
    int32_t Encode(uint32_t, uint8_t* samples, uint32_t count, uint32_t untransmitted) override {
        m_encoder.Encode(reinterpret_cast<const int16_t*>(samples), count, untransmitted);
        LbHeapFree(&samples);
        return 0;
    }
    int32_t SilenceStarted(uint32_t) override { return m_encoder.SilenceStarted(); }

    // IQspRTTPJitterBufferSink: the sender's packets cross to the receiver; its payloads decode.
    int32_t NotifyPayloadReady(uint32_t, uint32_t, uint32_t timestamp, uint8_t* data, uint32_t length) override {
        m_decoder.Decode(timestamp, data, length);
        LbHeapFree(&data);
        return 0;
    }
    int32_t SendRTPPacket(uint32_t, uint8_t* data, uint32_t length) override {
        ++packets;
        m_receiver.Receive(data, length);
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

private:
    struct EncodeSink final : vtest::Unowned<IQspEncodeCodecSink> {
        CQspRTTPJitterBuffer* sender = nullptr;
        int32_t NotifyEncoded(uint32_t, uint32_t timestamp, uint32_t codec, uint8_t* payload, uint32_t length,
                              bool marker) override {
            sender->SendRTP(codec, timestamp, payload, length, marker);
            LbHeapFree(&payload);
            return 0;
        }
    };
    struct DecodeSink final : vtest::Unowned<IQspDecodeCodecSink> {
        CQspAudioManager* manager = nullptr;
        uint64_t decoded = 0;
        int32_t NotifyDecoded(uint32_t line, int16_t* samples, uint32_t count) override {
            decoded += count;
            return manager->Play(line, reinterpret_cast<uint8_t*>(samples), count);
        }
    };

    BenchClock m_clock;
    CQspRTTPJitterBuffer m_sender;
    CQspRTTPJitterBuffer m_receiver;
    CQspCodecG711Encode m_encoder{false, 160};
    CQspCodecG711Decode m_decoder{false, 160};
    EncodeSink m_encodeSink;
    DecodeSink m_decodeSink;
};

void MediaPathG711Call(benchmark::State& state) {
    const std::string speech = WriteSpeech();
    double cpu = 0;
    double rss = 0;
    const double rssBefore = ResidentMegabytes();
    uint64_t packets = 0;
    uint64_t decoded = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* timer = new CLbTimer([]() -> uint64_t { return 0; });
        CallPath path;
        vplat::audio::TClockedWaveConfig config;
        config.clockMs = [] { return g_nowMs; };
        config.captureFile = speech;
        auto* manager = new CQspAudioManager;
        manager->SetTimerService(timer);
        manager->InitMembers();
        manager->SetClock([] { return g_nowMs; });
        manager->SetWaveDevices(
            std::make_unique<vplat::audio::CWaveDevices>(vplat::audio::CreateClockedWaveBackend(config)));
        manager->AttachPeers(nullptr, &path, nullptr, nullptr);
        manager->LoadSettings();
        path.SetManager(manager);
        manager->Start(kLine);
        manager->Focus(kLine);
        manager->SetState(kLine, kConnected);
        state.ResumeTiming();

        const double start = CpuSeconds();
        for (uint64_t t = kTickMs; t <= kCallMs; t += kTickMs) {
            g_nowMs += kTickMs;
            manager->NotifyTimeEvent(1, 0);
            if (t % kRtpTickMs == 0) path.Tick(g_nowMs);
        }
        cpu += CpuSeconds() - start;

        state.PauseTiming();
        rss = ResidentMegabytes();
        packets += path.packets;
        decoded += path.Decoded();
        ++calls;
        manager->Stop(kLine);
        manager->Unreference();
        timer->Unreference();
        state.ResumeTiming();
    }
    std::remove(speech.c_str());
    const double callSeconds = static_cast<double>(calls) * kCallMs / 1000.0;
    state.counters["core_percent_per_call"] = 100.0 * cpu / callSeconds;
    state.counters["cpu_us_per_call_second"] = 1e6 * cpu / callSeconds;
    state.counters["packets_per_call"] = static_cast<double>(packets) / static_cast<double>(calls);
    state.counters["decoded_seconds_per_call"] = static_cast<double>(decoded) / 8000.0 / static_cast<double>(calls);
    state.counters["VmRSS_MB_in_call"] = rss;
    // What the process held before any call object existed (the benchmark program itself).
    state.counters["VmRSS_MB_before_call"] = rssBefore;
}

}  // namespace

BENCHMARK(MediaPathG711Call)->Unit(benchmark::kMillisecond)->Iterations(5);
