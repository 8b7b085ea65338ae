/*
 * Tests a sample-rate converter and the open, fail, reclaim and close paths of CQspAudioDevice,
 * using the fixture's fake host and clocked wave backend. Time moves only when a test adds to
 * m_host.now, which is the backend's clock, so buffer returns and reclaim delays happen when the
 * test chooses. The host counts how often it is asked, told of an open, a close or a failure, and
 * the tests check those counts against the device's pointers and queues.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SIPClient/media/audio/io/AudioIoFixture.h"
#include "SIPClient/media/audio/io/CQspRateConverter.h"

using namespace vplat::audio;

namespace {

using Device = vtest::AudioIoFixture;

// Buffer lengths are in bytes and samples are 16-bit, so two 160-sample blocks (640 bytes) count
// as 320.
uint64_t DeviceQueuedSamples(const std::vector<CQspAudioDevice::TBuffer*>& queue) {
    uint64_t samples = 0;
    for (const auto* b : queue) samples += b->header.dwBufferLength / 2;
    return samples;
}

}  // namespace

TEST(RateConverter, ConvertsByTheRatioAndJoinsCallsWithoutASeam) {
    const struct {
        uint32_t from;
        uint32_t to;
        size_t in;
        size_t out;
    } cases[] = {{8000, 8000, 160, 160}, {8000, 16000, 160, 320}, {16000, 8000, 320, 160}, {44100, 8000, 882, 160}};
    for (const auto& c : cases) {
        std::vector<int16_t> input(c.in);
        for (size_t i = 0; i < c.in; ++i) input[i] = static_cast<int16_t>(i * 7);
        CQspRateConverter whole;
        whole.Set(c.from, c.to);
        std::vector<int16_t> once;
        whole.Feed(input.data(), input.size(), &once);
        // The same input in two uneven pieces gives the same samples.
        CQspRateConverter split;
        split.Set(c.from, c.to);
        std::vector<int16_t> twice;
        // The 37-sample cut falls mid-ratio, so the converter must carry its position across Feed
        // calls for both outputs to match exactly.
        split.Feed(input.data(), 37, &twice);
        split.Feed(input.data() + 37, input.size() - 37, &twice);
        // One sample of slack allows for rounding at the end of the input.
        EXPECT_NEAR(static_cast<double>(c.out), static_cast<double>(once.size()), 1.0) << c.from << "->" << c.to;
        EXPECT_EQ(once, twice) << c.from << "->" << c.to;
    }
}

TEST_F(Device, OpensOnlyWhenItsHostAllowsIt) {
    MakeDevices();
    m_host.allow = false;
    // A refused open opens nothing and is not reported as a failure.
    m_device->Open();
    EXPECT_FALSE(m_device->open);
    EXPECT_EQ(1, m_host.asked);
    EXPECT_EQ(nullptr, m_device->input);
    EXPECT_EQ(nullptr, m_device->output);
    EXPECT_TRUE(m_host.failures.empty());

    m_host.allow = true;
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    EXPECT_EQ(1, m_host.opened);
    EXPECT_NE(nullptr, m_device->input);
    EXPECT_NE(nullptr, m_device->output);
    EXPECT_NE(nullptr, m_device->echoCanceller);
    EXPECT_EQ(m_host.now, m_device->openTime);
    m_device->Open();  // already open: the host is not asked again
    EXPECT_EQ(2, m_host.asked);
}

TEST_F(Device, TakesTheFirstRateEachSideOffers) {
    // A capture file is offered at its own rate only; playback takes the first rate tried.
    for (uint32_t rate : {8000u, 16000u, 44100u}) {
        // Each capture file holds one second of samples at the rate under test.
        MakeDevices(std::vector<int16_t>(rate, 100), rate);
        m_device->Open();
        ASSERT_TRUE(m_device->open) << rate;
        EXPECT_EQ(rate, m_device->inputConverter.rate);
        EXPECT_EQ(8000u, m_device->outputConverter.rate);
        m_device->Close();
    }
}

TEST_F(Device, WithoutACaptureDeviceTheOpenFailsAndTheHostHearsWhy) {
    // With no input devices, the open fails with MMSYSERR_NODRIVER and the host never hears of an
    // open.
    MakeDevices({}, 8000, 0);
    m_device->Open();
    EXPECT_FALSE(m_device->open);
    EXPECT_EQ(std::vector<MMRESULT>{MMSYSERR_NODRIVER}, m_host.failures);
    EXPECT_EQ(0, m_host.opened);
}

TEST_F(Device, AFailureWhileOpenClosesEverythingBeforeTheHostHears) {
    MakeDevices();
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    int16_t block[160] = {};
    ASSERT_TRUE(m_device->WriteBlock(block, 160));
    // Fail returns false, closes the device, and empties both playback lists before this point.
    EXPECT_FALSE(m_device->Fail(MMSYSERR_BADDEVICEID));
    EXPECT_FALSE(m_device->open);
    EXPECT_EQ(1, m_host.closed);
    EXPECT_EQ(std::vector<MMRESULT>{MMSYSERR_BADDEVICEID}, m_host.failures);
    EXPECT_EQ(nullptr, m_device->output);
    EXPECT_TRUE(m_device->playbackQueue.empty());
    EXPECT_TRUE(m_device->playedList.empty());
}

TEST_F(Device, PlayedHeadersAreFreedAQuarterSecondAfterTheyCameBack) {
    MakeDevices();
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    int16_t block[160] = {};
    ASSERT_TRUE(m_device->WriteBlock(block, 160));
    ASSERT_TRUE(m_device->WriteBlock(block, 160));
    EXPECT_EQ(320u, DeviceQueuedSamples(m_device->playbackQueue));
    EXPECT_EQ(320u, m_device->playbackSamplesFed);  // the echo canceller heard both

    // 40 ms covers both 20-ms blocks; a call on the output lets the clocked backend give them
    // back.
    m_host.now += 40;
    uint32_t position = 0;
    m_host.devices->OutGetPosition(m_device->output, &position);
    m_device->Reclaim(false);
    EXPECT_TRUE(m_device->playbackQueue.empty());
    EXPECT_EQ(2u, m_device->playedList.size());
    // One millisecond short of the delay keeps both; the next millisecond frees them.
    m_host.now += CQspAudioDevice::kReclaimAfterMs - 1;
    m_device->Reclaim(false);
    EXPECT_EQ(2u, m_device->playedList.size());
    m_host.now += 1;
    m_device->Reclaim(false);
    EXPECT_TRUE(m_device->playedList.empty());
}

TEST_F(Device, CloseLetsEveryBufferGoOnceAndTellsTheHost) {
    MakeDevices();
    m_device->Open();
    ASSERT_TRUE(m_device->open);
    int16_t block[160] = {};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(m_device->WriteBlock(block, 160));
    m_device->Close();
    EXPECT_FALSE(m_device->open);
    EXPECT_EQ(nullptr, m_device->input);
    EXPECT_EQ(nullptr, m_device->output);
    EXPECT_EQ(nullptr, m_device->echoCanceller);
    EXPECT_TRUE(m_device->playbackQueue.empty());
    EXPECT_TRUE(m_device->playedList.empty());
    EXPECT_EQ(1, m_host.closed);
    // A second Close finds nothing open and does not tell the host again.
    m_device->Close();
    EXPECT_EQ(1, m_host.closed);
}
