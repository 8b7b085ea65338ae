/*
 * Tests how CQspCapturePipeline::Pump takes blocks recorded by a clocked capture file and sends
 * them to a recording codec as 160-sample 8 kHz blocks. The sent blocks go to the focus line or,
 * in a conference, to each member line. The first pump after Open queues the device's input
 * buffers, and each later pump, given the host clock, sends every block recorded since. The
 * fixture builds the tone tables, a reference-counted RecordingCodec and one connected focus line.
 * Tests compare the joined samples per line with the recorded input to catch lost, doubled or
 * reordered blocks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SIPClient/media/audio/AudioTestSupport.h"
#include "SIPClient/media/audio/io/AudioIoFixture.h"
#include "SIPClient/media/audio/io/CQspCapturePipeline.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

constexpr uint32_t kLine = 3;
constexpr uint32_t kCaptureConnected = eLineStateConnected;

// A ramp that never repeats within the test, so a lost, doubled or reordered block shows.
std::vector<int16_t> Ramp(size_t count) {
    std::vector<int16_t> samples(count);
    // At most 16000 samples are used, so the modulo never wraps and every value fits in int16_t.
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i % 30000);
    return samples;
}

class Capture : public vtest::AudioIoFixture {
protected:
    void SetUp() override {
        AudioIoFixture::SetUp();
        m_tones.Build();
        m_codec = new vtest::RecordingCodec;
        m_focus.state = kCaptureConnected;
        m_lines = {&m_focus};
    }
    void TearDown() override {
        // The base TearDown resets the device before the codec, created with new, drops its
        // reference.
        AudioIoFixture::TearDown();
        m_codec->Unreference();
    }

    CQspCapturePipeline::TTargets Targets() {
        CQspCapturePipeline::TTargets t;
        t.lines = &m_lines;
        t.focus = &m_focus;
        t.codec = m_codec;
        return t;
    }
    void Pump() { m_pipeline.Pump(*m_device, m_host.now, Targets()); }

    CQspToneTables m_tones;
    CQspAudioTest m_test;
    CQspAudioMeters m_meters;
    // Declared after the tables, test and meters, so the pointers it takes refer to constructed
    // members.
    CQspCapturePipeline m_pipeline{&m_settings, &m_tones, &m_test, &m_meters};
    vtest::RecordingCodec* m_codec = nullptr;
    CQspAudioLine m_focus{kLine};
    std::vector<CQspAudioLine*> m_lines;
};

}  // namespace

// However late a pump runs, every block recorded meanwhile goes out, in order, none twice.
TEST_F(Capture, ALatePumpSendsEveryBlockRecordedSinceTheLastOne) {
    const std::vector<int16_t> speech = Ramp(16000);
    MakeDevices(speech);
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    Pump();  // queues the input buffers
    // 90 buffers of 160 samples are 1.8 s of audio at 8 kHz.
    EXPECT_EQ(90u, m_device->captureQueue.size());
    const uint64_t gaps[] = {20, 20, 130, 7, 33, 250, 20, 60, 500, 20};
    uint64_t elapsed = 0;
    for (uint64_t gap : gaps) {
        m_host.now += gap;
        elapsed += gap;
        Pump();
        // At 8 samples per ms, the expected count is elapsed ms times 8 divided by 160, with any
        // partial block left out. For example, after 170 ms that is 1360 samples, or 8 blocks. The
        // gaps add up to 1060 ms, or 53 blocks, well within the ramp.
        EXPECT_EQ(elapsed * 8 / 160, m_codec->sent.size()) << "after " << elapsed << " ms";
    }
    const std::vector<int16_t> sent = m_codec->Joined(kLine);
    ASSERT_EQ(m_codec->sent.size() * 160, sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), speech.begin()));
    // Every buffer that was sent has been queued again.
    EXPECT_EQ(90u, m_device->captureQueue.size());
}

TEST_F(Capture, ADeviceAtAnotherRateIsSentAs8kBlocks) {
    MakeDevices(vtest::Sine(1000, 8000, 16000, 16000), 16000);
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    Pump();
    EXPECT_EQ(180u, m_device->captureQueue.size());  // 1.8 s of 160-sample buffers at 16 kHz
    m_host.now += 200;
    Pump();
    // 200 ms of 16 kHz input converts to 1600 samples at 8 kHz, which is 10 blocks.
    ASSERT_EQ(10u, m_codec->sent.size());
    const std::vector<int16_t> sent = m_codec->Joined(kLine);
    // The 1 kHz tone survives the conversion: nearly all the energy is at 1 kHz.
    const double tone = vtest::GoertzelPower(sent.data() + 160, sent.size() - 160, 1000);
    // A sine's Goertzel power is half its mean square, so this asks that over 40% of the energy is
    // at 1 kHz.
    EXPECT_GT(tone, 0.4 * vtest::Energy(sent.data() + 160, sent.size() - 160) / 2);
}

TEST_F(Capture, MuteAndPushToTalkSendSilenceOnlyWhenSilenceIsTransmitted) {
    const struct {
        const char* name;
        bool mute;
        bool pushToTalk;
        bool transmitSilence;
        bool sent;
    } cases[] = {
        {"speaking", false, false, false, true},
        {"muted", true, false, false, false},
        {"muted, silence transmitted", true, false, true, true},
        {"push-to-talk, key up", false, true, false, false},
    };
    for (const auto& c : cases) {
        m_codec->sent.clear();
        m_focus.untransmittedSamples = 0;
        // Settings, the sent log and the untransmitted count are reset so no case inherits the
        // last one's flags.
        m_settings = {};
        m_settings.mute = c.mute;
        m_settings.pushToTalk = c.pushToTalk;
        m_settings.transmitSilence = c.transmitSilence;
        MakeDevices(std::vector<int16_t>(8000, 5000));
        m_device->Open();
        ASSERT_TRUE(m_device->open) << c.name;
        Pump();
        // 100 ms is 5 blocks at 8 kHz.
        m_host.now += 100;
        Pump();
        if (c.sent) {
            ASSERT_EQ(5u, m_codec->sent.size()) << c.name;
            // A muted line that transmits silence sends zeros; an unmuted one sends the constant
            // 5000 input.
            const bool silence = c.mute;
            EXPECT_EQ(silence ? 0 : 5000, vtest::PeakAbs(m_codec->sent[4].samples.data(), 160)) << c.name;
            EXPECT_EQ(0u, m_focus.untransmittedSamples) << c.name;
        } else {
            EXPECT_TRUE(m_codec->sent.empty()) << c.name;
            EXPECT_EQ(5u * 160, m_focus.untransmittedSamples) << c.name;  // the encoder's clock keeps counting
        }
        m_device->Close();
    }
}

TEST_F(Capture, InAConferenceEveryMemberIsSentItsOwnCopy) {
    CQspAudioLine other{kLine + 1};
    CQspAudioLine outsider{kLine + 2};
    // The outsider is connected but not a conference member, so it must receive nothing.
    other.state = outsider.state = kCaptureConnected;
    m_focus.conferenceMember = other.conferenceMember = true;
    m_lines = {&m_focus, &other, &outsider};
    MakeDevices(Ramp(8000));
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    CQspCapturePipeline::TTargets targets = Targets();
    targets.conference = true;
    // With conference set and no focus, the targets are chosen by the conferenceMember flag.
    targets.focus = nullptr;
    m_pipeline.Pump(*m_device, m_host.now, targets);
    // 60 ms gives 3 blocks for each member.
    m_host.now += 60;
    m_pipeline.Pump(*m_device, m_host.now, targets);
    EXPECT_EQ(3u * 160, m_codec->Joined(kLine).size());
    EXPECT_EQ(m_codec->Joined(kLine), m_codec->Joined(kLine + 1));
    EXPECT_TRUE(m_codec->Joined(kLine + 2).empty());
}

// The playback pump runs between capture pumps (each received frame, every tick) and frees the
// headers the output gave back; a block recorded meanwhile is still the capture pipeline's.
TEST_F(Capture, APlaybackPumpBetweenCapturePumpsTakesNoRecordedBlock) {
    const std::vector<int16_t> speech = Ramp(8000);
    MakeDevices(speech);
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    Pump();
    for (int i = 0; i < 20; ++i) {
        m_host.now += 20;
        // The input is serviced by any call on it, as the refill's own calls do.
        uint32_t position = 0;
        m_host.devices->InGetPosition(m_device->input, &position);
        // Reclaim is the playback side's step, and it must leave recorded blocks for the next
        // capture pump.
        m_device->Reclaim(false);
        Pump();
    }
    // 20 rounds of 20 ms give 20 blocks, and they match the start of the ramp in order.
    EXPECT_EQ(20u, m_codec->sent.size());
    const std::vector<int16_t> sent = m_codec->Joined(kLine);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), speech.begin()));
}
