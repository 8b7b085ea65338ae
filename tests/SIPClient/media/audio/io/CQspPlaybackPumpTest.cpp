#include <gtest/gtest.h>

#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/media/audio/AudioTestSupport.h"
#include "SIPClient/media/audio/io/AudioIoFixture.h"
#include "SIPClient/media/audio/io/CQspPlaybackPump.h"

namespace {

constexpr uint32_t kPumpConnected = 16;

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
    Pump(*m_device, true);   // no line: comfort noise
    EXPECT_EQ(180u * 8, PumpQueuedSamples(*m_device));
    m_sources.lines = &m_lines;
    m_sources.focus = &m_focus;
    m_host.now += 100;
    Pump(*m_device, true);   // a line without audio: its state's tone, to the same level
    EXPECT_EQ(180u * 8, PumpQueuedSamples(*m_device));
}

TEST_F(Playback, ThePanicLevelRisesWhenTheQueueRanLowAndFallsAfterALongGoodSpell) {
    m_settings.panicShortenAfterMs = 1000;
    MakeDevices();
    Open(*m_device);
    m_device->lastPanicChange = m_host.now;
    Pump(*m_device, true);   // out of turn: never counts as running low
    EXPECT_EQ(180u, m_device->panicFillMs);
    m_host.now += 200;   // the device ran down to nothing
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
    Pump(ring);   // still above its panic level: nothing added
    EXPECT_EQ(first - 160, PumpQueuedSamples(ring));
    ring.Close();
}
