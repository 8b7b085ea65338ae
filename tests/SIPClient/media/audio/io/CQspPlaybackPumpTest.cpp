#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/media/audio/AudioTestSupport.h"
#include "SIPClient/media/audio/io/AudioIoFixture.h"
#include "SIPClient/media/audio/io/CQspPlaybackPump.h"
#include "SIPClient/sip/types/TLineState.h"
#include "platform/audio/WavFile.h"

namespace {

constexpr uint32_t kPumpConnected = eLineStateConnected;

uint64_t PumpQueuedSamples(const CQspAudioDevice& device) {
    uint64_t samples = 0;
    for (const auto* b : device.playbackQueue) samples += b->header.dwBufferLength / 2;
    return samples;
}

class Playback : public vtest::AudioIoFixture {
protected:
    void SetUp() override {
        AudioIoFixture::SetUp();
        m_tones.Build();
        m_focus.state = kPumpConnected;
    }

    void Open(CQspAudioDevice& device) {
        device.panicFillMs = static_cast<uint32_t>(m_settings.panicFillMs);
        device.Open();
        ASSERT_TRUE(device.open);
    }
    void Pump(CQspAudioDevice& device, bool forced = false) {
        uint32_t position = 0;
        m_host.devices->OutGetPosition(device.output, &position);
        m_pump.Pump(device, m_host.now, forced, m_sources);
    }
    void Queue(uint32_t samples, int16_t value) {
        auto* block = static_cast<int16_t*>(LbHeapAlloc(samples * sizeof(int16_t)));
        ASSERT_NE(nullptr, block);
        for (uint32_t i = 0; i < samples; ++i) block[i] = value;
        ASSERT_TRUE(m_focus.QueuePlay(block, samples));
    }

    CQspToneTables m_tones;
    CQspAudioTest m_test;
    CQspPlaybackPump m_pump{&m_settings, &m_tones, &m_test};
    CQspLineAudio m_focus{1};
    std::vector<CQspLineAudio*> m_lines{&m_focus};
    CQspPlaybackPump::TSources m_sources;
};

}  // namespace

TEST_F(Playback, FillsToTheIdealLevelWithTheFocusLinesAudio) {
    MakeDevices();
    Open(*m_device);
    m_sources.lines = &m_lines;
    m_sources.focus = &m_focus;
    Queue(3200, 1234);
    Pump(*m_device);
    // 210 ms: whole blocks up to the ideal level, all of it the line's audio.
    EXPECT_EQ(11u * 160, PumpQueuedSamples(*m_device));
    EXPECT_EQ(3200u - 11 * 160, m_focus.QueuedSamples());
    for (const auto* b : m_device->playbackQueue) EXPECT_EQ(1234, vtest::PeakAbs(b->samples.data(), 160));
    // 100 ms later the device has played 5 blocks; the pump tops it up again.
    m_host.now += 100;
    Pump(*m_device);
    EXPECT_EQ(11u * 160, PumpQueuedSamples(*m_device));
}

TEST_F(Playback, WithNothingDueThePanicPassKeepsTheDeviceFedToItsPanicLevel) {
    MakeDevices();
    Open(*m_device);
    Pump(*m_device, true);  // no line: comfort noise
    EXPECT_EQ(180u * 8, PumpQueuedSamples(*m_device));
    m_sources.lines = &m_lines;
    m_sources.focus = &m_focus;
    m_host.now += 100;
    Pump(*m_device, true);  // a line without audio: its state's tone, to the same level
    EXPECT_EQ(180u * 8, PumpQueuedSamples(*m_device));
}

TEST_F(Playback, ThePanicLevelRisesWhenTheQueueRanLowAndFallsAfterALongGoodSpell) {
    m_settings.panicShortenAfterMs = 1000;
    MakeDevices();
    Open(*m_device);
    m_device->lastPanicChange = m_host.now;
    Pump(*m_device, true);  // out of turn: never counts as running low
    EXPECT_EQ(180u, m_device->panicFillMs);
    m_host.now += 200;  // the device ran down to nothing
    Pump(*m_device);
    EXPECT_EQ(190u, m_device->panicFillMs);
    m_host.now += 20;
    Pump(*m_device);
    EXPECT_EQ(190u, m_device->panicFillMs);
    // Kept fed for a second after the last change: one step down.
    for (int i = 0; i < 50; ++i) {
        m_host.now += 20;
        Pump(*m_device);
        EXPECT_EQ(i < 48 ? 190u : 180u, m_device->panicFillMs) << i;
    }
}

TEST_F(Playback, TheRingDevicePlaysOnlyToKeepItselfFromRunningDry) {
    QspSetSettingInt("settings:RingAudioDeviceID", 0, false);
    MakeDevices();
    CQspAudioDevice ring(&m_host, &m_settings, true);
    Open(ring);
    Pump(ring);
    const uint64_t first = PumpQueuedSamples(ring);
    EXPECT_GE(first, 180u * 8);
    EXPECT_GT(vtest::GoertzelPower(ring.playbackQueue[0]->samples.data(), 160, 440) +
                  vtest::GoertzelPower(ring.playbackQueue[0]->samples.data(), 160, 480),
              0);
    m_host.now += 20;
    Pump(ring);  // still above its panic level: nothing added
    EXPECT_EQ(first - 160, PumpQueuedSamples(ring));
    ring.Close();
}

namespace {

// A call's received audio on a virtual clock: packet k (20 ms, every sample 1000 + k) is sent
// at 20 k ms and handed to the line as it arrives, each followed by a pump (as the manager's
// Play does); the frame tick pumps every 20 ms. One stall holds up either the whole audio
// thread (no ticks, and the packets wait in its queue) or only the packets (the ticks go on).
struct LateCase {
    const char* name;
    bool pumpLate;  // else the packets come late
    uint64_t stallMs;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LatePlayback : public Playback, public ::testing::WithParamInterface<LateCase> {};

// Where each of `packets` packets (every sample 1000 + its number) was first heard in the
// played file, as its offset from the time it was sent (in samples); -1: never heard.
std::vector<long> HeardOffsets(const std::string& file, uint32_t packets) {
    std::vector<int16_t> heard;
    uint32_t rate = 0;
    EXPECT_TRUE(vplat::audio::ReadWavFile(file, &heard, &rate));
    std::vector<long> offset(packets, -1);
    for (size_t at = 0; at < heard.size(); ++at) {
        const int k = heard[at] - 1000;
        if (k >= 0 && k < static_cast<int>(packets) && offset[static_cast<size_t>(k)] < 0)
            offset[static_cast<size_t>(k)] = static_cast<long>(at) - 160L * k;
    }
    return offset;
}

}  // namespace

TEST_P(LatePlayback, TheCallPlaysOnAtItsOwnTimeAfterAStall) {
    const LateCase c = GetParam();
    // The built-in settings' play-out levels: a steady call plays at the panic level, below the
    // ideal fill, and must come back to it after the stall.
    m_settings.idealFillMs = 400;
    m_settings.panicFillMs = 250;
    m_settings.increasePanicBelowMs = 90;
    m_playbackFile = m_dir + "/heard.wav";
    MakeDevices();
    Open(*m_device);
    m_sources.lines = &m_lines;
    m_sources.focus = &m_focus;
    constexpr uint64_t kStallAt = 1000;
    constexpr uint32_t kPackets = 200;  // 4 s
    const uint64_t start = m_host.now;
    uint32_t sent = 0;
    auto deliverDue = [&] {
        for (; sent < kPackets && start + 20 * sent <= m_host.now; ++sent) {
            auto* block = static_cast<int16_t*>(LbHeapAlloc(160 * sizeof(int16_t)));
            ASSERT_NE(nullptr, block);
            std::fill(block, block + 160, static_cast<int16_t>(1000 + sent));
            m_focus.QueuePlay(block, 160);
            m_pump.Pump(*m_device, m_host.now, false, m_sources);
        }
    };
    for (uint64_t t = 0; t <= 20 * kPackets + 1000; t += 20) {
        m_host.now = start + t;
        const bool stalled = t > kStallAt && t < kStallAt + c.stallMs;
        if (stalled && c.pumpLate) continue;
        if (!stalled) deliverDue();
        m_pump.Pump(*m_device, m_host.now, false, m_sources);
    }
    m_device->Close();

    const std::vector<long> offset = HeardOffsets(m_playbackFile, kPackets);
    const long before = offset[kStallAt / 20 - 10];
    ASSERT_GE(before, 0);
    uint32_t missing = 0;
    std::vector<uint32_t> shifted;
    for (uint32_t k = 0; k < kPackets; ++k) {
        if (offset[k] < 0) {
            ++missing;
            continue;
        }
        // Half a second after the stall every packet is heard at the offset it had before, or
        // a little later: the cushion keeps two blocks over the panic level, and the panic
        // level rises 10 ms for a pump that found the device low.
        if (20 * k >= kStallAt + c.stallMs + 500 && (offset[k] < before || offset[k] > before + 480))
            shifted.push_back(k);
    }
    EXPECT_TRUE(shifted.empty()) << shifted.size()
                                 << " packets heard at another time than before the stall, from packet "
                                 << shifted.front() << " on (" << offset[shifted.front()] - before << " samples later)";
    // Only what the stall made late may be missing: nothing before it, no stretch after it.
    EXPECT_LE(missing, c.stallMs / 20 + 1);
    for (uint32_t k = 0; k < kStallAt / 20; ++k) EXPECT_GE(offset[k], 0) << "packet " << k;
}

INSTANTIATE_TEST_SUITE_P(Stalls, LatePlayback,
                         ::testing::Values(LateCase{"Pump100", true, 100}, LateCase{"Pump250", true, 250},
                                           LateCase{"Pump500", true, 500}, LateCase{"Pump800", true, 800},
                                           LateCase{"Audio100", false, 100}, LateCase{"Audio250", false, 250},
                                           LateCase{"Audio500", false, 500}, LateCase{"Audio800", false, 800}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

namespace {

// A steady call whose packets are now and then held up for less than the device's cushion: a
// packet's jitter (one packet in 25 comes 25 to 55 ms late, the next ones right behind it), or
// the audio thread held for 100 ms once a second (packets and ticks wait, then run in the
// order they fell due). Packet k is sent at 20 k ms and reaches the phone 7 ms later.
struct JitterCase {
    const char* name;
    bool spikes;
    bool holds;
    int32_t panicFillMs;
    int32_t increasePanicBelowMs;
    int32_t idealFillMs;
};

void PrintTo(const JitterCase& c, std::ostream* os) { *os << c.name; }

class JitterPlayback : public Playback, public ::testing::WithParamInterface<JitterCase> {};

}  // namespace

TEST_P(JitterPlayback, AHoldUpWithinTheCushionNeverMovesThePlayout) {
    const JitterCase c = GetParam();
    m_settings.idealFillMs = c.idealFillMs;
    m_settings.panicFillMs = c.panicFillMs;
    m_settings.increasePanicBelowMs = c.increasePanicBelowMs;
    m_playbackFile = m_dir + "/heard.wav";
    MakeDevices();
    Open(*m_device);
    m_sources.lines = &m_lines;
    m_sources.focus = &m_focus;
    constexpr uint32_t kPackets = 300;  // 6 s
    struct TEvent {
        uint64_t at;
        bool packet;  // else a tick
        uint32_t k;
    };
    auto held = [&](uint64_t t) {
        const uint64_t phase = t % 1000;
        return c.holds && phase >= 500 && phase < 600 ? t - phase + 600 : t;
    };
    std::vector<TEvent> events;
    uint64_t arrival = 0;
    for (uint32_t k = 0; k < kPackets; ++k) {
        const uint64_t spike = c.spikes && k % 25 == 12 ? 25 + (k * 7ull) % 31 : 0;
        arrival = std::max<uint64_t>(arrival, 20ull * k + 7 + spike);
        events.push_back({held(arrival), true, k});
    }
    for (uint64_t t = 20; t <= 20ull * kPackets + 500; t += 20) events.push_back({held(t), false, 0});
    std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.at < b.at; });
    const uint64_t start = m_host.now;
    for (const TEvent& e : events) {
        m_host.now = start + e.at;
        if (e.packet) Queue(160, static_cast<int16_t>(1000 + e.k));
        m_pump.Pump(*m_device, m_host.now, false, m_sources);
    }
    m_device->Close();

    const std::vector<long> offset = HeardOffsets(m_playbackFile, kPackets);
    // Past the call's first packets, each is heard once, at the offset the first of them had.
    constexpr uint32_t kSettled = 10;
    ASSERT_GE(offset[kSettled], 0);
    std::string moves;
    for (uint32_t k = kSettled; k < kPackets; ++k)
        if (offset[k] != offset[k - 1])
            moves += " packet " + std::to_string(k) + " at " + std::to_string(20 * k) +
                     " ms: " + std::to_string(offset[k - 1]) + " -> " + std::to_string(offset[k]) + ";";
    EXPECT_TRUE(moves.empty()) << "the playout moved:" << moves;
}

INSTANTIATE_TEST_SUITE_P(HoldUps, JitterPlayback,
                         ::testing::Values(JitterCase{"PacketJitter", true, false, 250, 90, 400},
                                           JitterCase{"ThreadHeld", false, true, 250, 90, 400},
                                           JitterCase{"Both", true, true, 250, 90, 400},
                                           JitterCase{"BothAtTheBuiltInLevels", true, true, 180, 30, 210}),
                         [](const ::testing::TestParamInfo<JitterCase>& info) { return std::string(info.param.name); });
