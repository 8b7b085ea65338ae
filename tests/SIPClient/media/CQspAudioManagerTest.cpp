#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "SIPClient/app/QspSettings.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/media/CQspAudioManager.h"
#include "platform/audio/ClockedWaveBackend.h"
#include "platform/audio/WavFile.h"
#include "support/PeerProcess.h"

using namespace vplat::audio;

namespace {

constexpr uint32_t kLine = 1;
constexpr uint32_t kRinging = 5;
constexpr uint32_t kConnected = 16;
constexpr uint64_t kTickMs = 20;

class FakeSIP : public CLbReference, public CLbIgnoringIQspSIPProtocol {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t NotifyAudioState(uint32_t state) override {
        states.push_back(state);
        return 0;
    }
    int32_t NotifyAudioAdBeginPlayed(uint32_t line) override {
        begun.push_back(line);
        return 0;
    }
    std::vector<uint32_t> states;
    std::vector<uint32_t> begun;
};

// Devices that work until told to fail, as an unplugged card does.
struct FailSwitch {
    bool fail = false;
};

class FlakyStream final : public CWaveStream {
public:
    FlakyStream(FailSwitch* failSwitch, bool capture, uint32_t rate) : CWaveStream(capture, rate), m_switch(failSwitch) {}
    MMRESULT Service() override { return m_switch->fail ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR; }

private:
    FailSwitch* m_switch;
};

class FlakyBackend final : public IWaveBackend {
public:
    explicit FlakyBackend(FailSwitch* failSwitch) : m_switch(failSwitch) {}
    const char* GetName() const override { return "flaky"; }
    uint32_t GetNumDevs(bool) override { return 1; }
    MMRESULT Query(bool, uint32_t, uint32_t) override { return m_switch->fail ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR; }
    MMRESULT Open(bool capture, uint32_t, uint32_t rate, std::unique_ptr<CWaveStream>* out) override {
        if (m_switch->fail) return MMSYSERR_BADDEVICEID;
        *out = std::make_unique<FlakyStream>(m_switch, capture, rate);
        return MMSYSERR_NOERROR;
    }

private:
    FailSwitch* m_switch;
};

class FakeCodec : public CLbReference, public CLbIgnoringIQspCodecManager {
public:
    LB_FORWARD_REFERENCE(CLbReference)
};

// The manager on the test thread with a virtual clock and clocked devices; ticks are delivered
// by hand every 20 ms of virtual time, as the call timer would.
class AudioManager : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // A timer service whose own clock never moves: nothing it holds fires by itself.
        m_timer = new CLbTimer([]() -> uint64_t { return 0; });
        m_sip = new FakeSIP;
        m_codec = new FakeCodec;
    }
    void TearDown() override {
        if (m_manager != nullptr) m_manager->Unreference();
        m_sip->Unreference();
        m_codec->Unreference();
        m_timer->Unreference();
        SettingsFixture::TearDown();
    }

    void Make(TClockedWaveConfig config = {}) {
        config.clockMs = [this] { return m_now; };
        auto backend = CreateClockedWaveBackend(config);
        ASSERT_TRUE(backend);
        MakeWith(std::move(backend));
    }
    void MakeWith(std::unique_ptr<IWaveBackend> backend) {
        m_manager = new CQspAudioManager;
        m_manager->SetTimerService(m_timer);
        m_manager->InitMembers();
        m_manager->SetClock([this] { return m_now; });
        m_manager->SetWaveDevices(std::make_unique<CWaveDevices>(std::move(backend)));
        m_manager->AttachPeers(m_sip, m_codec, nullptr, nullptr);
        m_manager->LoadSettings();
    }

    void Advance(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += kTickMs) {
            m_now += kTickMs;
            m_manager->NotifyTimeEvent(1, 0);
        }
    }

    bool CallOpen() const { return m_manager->GetCallDevice().open; }
    bool RingOpen() const { return m_manager->GetRingDevice().open; }

    uint64_t m_now = 100000;
    CLbTimer* m_timer = nullptr;
    FakeSIP* m_sip = nullptr;
    FakeCodec* m_codec = nullptr;
    CQspAudioManager* m_manager = nullptr;
};

}  // namespace

TEST(AudioStatus, WaveResultsMapToDeviceStatus) {
    const struct {
        MMRESULT result;
        uint32_t status;
    } cases[] = {
        {MMSYSERR_NOERROR, 0}, {MMSYSERR_BADDEVICEID, 2}, {MMSYSERR_ALLOCATED, 1}, {MMSYSERR_NODRIVER, 3},
        {MMSYSERR_NOMEM, 4},   {WAVERR_BADFORMAT, 5},     {MMSYSERR_ERROR, 6},     {MMSYSERR_INVALHANDLE, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, QspAudioStatusFromWaveResult(c.result)) << c.result;
}

TEST_F(AudioManager, FirstLineOpensTheCallDeviceAndTheLastLineClosesIt) {
    Make();
    m_manager->Start(kLine);
    ASSERT_TRUE(CallOpen());
    EXPECT_TRUE(m_manager->HasCallTimer());
    EXPECT_TRUE(m_manager->HasTimerThread());
    EXPECT_EQ(std::vector<uint32_t>{0}, m_sip->states);
    m_manager->Start(2);
    m_manager->Start(2);   // an existing line is left alone
    EXPECT_EQ(2u, m_manager->GetLineCount());
    Advance(200);
    // 1.8 s of capture stays queued while the device runs.
    EXPECT_EQ(90u, m_manager->GetCallDevice().captureQueue.size());
    m_manager->Stop(kLine);
    EXPECT_TRUE(CallOpen());
    m_manager->Stop(2);
    EXPECT_FALSE(CallOpen());
    EXPECT_FALSE(m_manager->HasCallTimer());
    EXPECT_FALSE(m_manager->HasTimerThread());
    EXPECT_TRUE(m_manager->GetCallDevice().captureQueue.empty());
    EXPECT_TRUE(m_manager->GetCallDevice().playbackQueue.empty());
    // No line: the ticks leave the device closed.
    Advance(5000);
    EXPECT_FALSE(CallOpen());
}

TEST_F(AudioManager, RingDeviceOpensOnlyAsASecondOutputWhileALineRings) {
    const struct {
        const char* what;
        int32_t ringId;       // setting; 0 = not set
        int32_t speakerId;    // setting; 0 = not set
        bool opens;
    } cases[] = {
        {"no ring device set", 0, 0, false},
        {"ring device is the none id", -2, 0, false},
        {"ring device is the default, as the call output", -1, 0, false},
        {"ring device equals the call output", 1, 1, false},
        {"a second output", 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ringId != 0) QspSetSettingInt("settings:RingAudioDeviceID", c.ringId, false);
        if (c.speakerId != 0) QspSetSettingInt("settings:SpeakerAudioDeviceID", c.speakerId, false);
        TClockedWaveConfig config;
        config.outputDevices = 2;
        Make(config);
        m_manager->Start(kLine);
        ASSERT_TRUE(CallOpen());
        m_manager->SetState(kLine, kRinging);
        Advance(kTickMs);
        EXPECT_EQ(c.opens, RingOpen());
        if (c.opens) {
            Advance(200);   // fed while it rings
            EXPECT_FALSE(m_manager->GetRingDevice().playbackQueue.empty());
        }
        m_manager->SetState(kLine, kConnected);
        Advance(kTickMs);
        EXPECT_FALSE(RingOpen());
        m_manager->Unreference();
        m_manager = nullptr;
        QspDeleteSetting("settings:RingAudioDeviceID");
        QspDeleteSetting("settings:SpeakerAudioDeviceID");
    }
}

TEST_F(AudioManager, NoInputDeviceReportsStatusThreeAndRetriesEveryFourSeconds) {
    TClockedWaveConfig config;
    config.inputDevices = 0;
    Make(config);
    m_manager->Start(kLine);
    EXPECT_FALSE(CallOpen());
    EXPECT_EQ(std::vector<uint32_t>{3}, m_sip->states);
    EXPECT_EQ(3u, m_manager->GetDeviceStatus());
    Advance(4000 - kTickMs);
    EXPECT_EQ(1u, m_sip->states.size());
    Advance(kTickMs);
    EXPECT_EQ(2u, m_sip->states.size());
    Advance(8000);
    EXPECT_EQ((std::vector<uint32_t>{3, 3, 3, 3}), m_sip->states);
    // Once no line needs audio, the retries stop.
    m_manager->Stop(kLine);
    Advance(8000);
    EXPECT_EQ(4u, m_sip->states.size());
}

TEST_F(AudioManager, RateProbeTakesTheFirstRateTheDeviceAcceptsElseEightKilohertz) {
    const struct {
        uint32_t fileRate;
        bool opens;
        uint32_t status;
        size_t captureBuffers;
    } cases[] = {
        {16000, true, 0, 180},
        {48000, true, 0, 540},
        {11025, false, 5, 0},   // every probed rate refused: opened at 8000, which the file refuses too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileRate);
        vtest::TempDir dir;
        const std::string path = dir.File("in.wav");
        {
            CWavWriter writer;
            ASSERT_TRUE(writer.Open(path, c.fileRate));
            const std::vector<int16_t> second(c.fileRate, 100);
            writer.Append(second.data(), second.size());
        }
        TClockedWaveConfig config;
        config.captureFile = path;
        m_sip->states.clear();
        Make(config);
        m_manager->Start(kLine);
        EXPECT_EQ(c.opens, CallOpen());
        EXPECT_EQ(c.status, m_manager->GetDeviceStatus());
        ASSERT_FALSE(m_sip->states.empty());
        EXPECT_EQ(c.status, m_sip->states.back());
        if (c.opens) {
            EXPECT_EQ(c.fileRate, m_manager->GetCallDevice().inputConverter.rate);
            Advance(100);
            EXPECT_EQ(c.captureBuffers, m_manager->GetCallDevice().captureQueue.size());
        }
        m_manager->Unreference();
        m_manager = nullptr;
    }
}

TEST_F(AudioManager, PanicFillLevelAdaptedWhileRunningIsStoredAtShutdown) {
    Make();
    m_manager->Start(kLine);
    Advance(kTickMs);
    // The first pump found nothing queued: the level rose by 10 ms.
    const uint32_t adapted = m_manager->GetCallDevice().panicFillMs;
    EXPECT_EQ(190u, adapted);
    m_manager->Done(5);
    EXPECT_FALSE(CallOpen());
    EXPECT_EQ(static_cast<int32_t>(adapted), QspGetSettingInt("settings:PlayPanicFillWhenBufferSamplesBelow", 0));
}

TEST_F(AudioManager, StoredPanicFillAboveOneSecondIsDeletedAndTheDefaultUsed) {
    QspSetSettingInt("settings:PlayPanicFillWhenBufferSamplesBelow", 1001, false);
    Make();
    EXPECT_EQ(180u, m_manager->GetCallDevice().panicFillMs);
    EXPECT_EQ(-1, QspGetSettingInt("settings:PlayPanicFillWhenBufferSamplesBelow", -1));
}

TEST_F(AudioManager, DelayedStopClosesOnceTheDelayHasPassedSinceTheLastLineStopped) {
    QspSetSettingInt("settings:DelayStopAudioInMilliseconds", 500, false);
    Make();
    m_manager->Start(kLine);
    Advance(100);
    m_manager->Stop(kLine);
    EXPECT_TRUE(CallOpen());
    Advance(500 - kTickMs);
    EXPECT_TRUE(CallOpen());
    // A line in between starts the delay over.
    m_manager->Start(2);
    Advance(100);
    m_manager->Stop(2);
    Advance(500 - kTickMs);
    EXPECT_TRUE(CallOpen());
    Advance(kTickMs);
    EXPECT_FALSE(CallOpen());
    EXPECT_FALSE(m_manager->HasTimerThread());
}

TEST_F(AudioManager, CallBeginGoesAheadAtOnceWithoutAnAudioMessage) {
    Make();
    m_manager->Start(kLine);
    m_manager->SetState(kLine, 7);
    m_manager->SetState(kLine, 7);   // unchanged: nothing more
    EXPECT_EQ(std::vector<uint32_t>{kLine}, m_sip->begun);
}

TEST_F(AudioManager, DeviceFailingMidCallIsReportedAndReopenedByTheRetryRule) {
    FailSwitch failSwitch;
    MakeWith(std::make_unique<FlakyBackend>(&failSwitch));
    m_manager->Start(kLine);
    ASSERT_TRUE(CallOpen());
    Advance(100);
    failSwitch.fail = true;
    Advance(kTickMs);
    EXPECT_FALSE(CallOpen());
    EXPECT_FALSE(m_manager->HasTimerThread());
    EXPECT_EQ((std::vector<uint32_t>{0, 2}), m_sip->states);
    // Still gone at the first retry, back at the second.
    Advance(4000);
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 2}), m_sip->states);
    failSwitch.fail = false;
    Advance(4000);
    EXPECT_TRUE(CallOpen());
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 2, 0}), m_sip->states);
    // The devices refer to the switch: let them go while it exists.
    m_manager->Unreference();
    m_manager = nullptr;
}
