#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspCodecManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspHollo.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/media/CQspAudioManager.h"
#include "SIPClient/media/audio/AudioTestSupport.h"
#include "SIPClient/sip/types/TLineState.h"
#include "platform/audio/ClockedWaveBackend.h"
#include "platform/audio/WavFile.h"
#include "support/PeerProcess.h"

using namespace vplat::audio;

namespace {

constexpr uint32_t kLine = 1;
constexpr uint32_t kRinging = eLineStateIncomingForwarding;
constexpr uint32_t kConnected = eLineStateConnected;
constexpr uint64_t kTickMs = 20;

class AudioFakeSIP : public CLbReference, public CLbIgnoringIQspSIPProtocol {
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
    FlakyStream(FailSwitch* failSwitch, bool capture, uint32_t rate)
        : CWaveStream(capture, rate), m_switch(failSwitch) {}
    MMRESULT Service() override { return m_switch->fail ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR; }

private:
    FailSwitch* m_switch;
};

class FlakyBackend final : public IWaveBackend {
public:
    explicit FlakyBackend(FailSwitch* failSwitch) : m_switch(failSwitch) {}
    const char* GetName() const override { return "flaky"; }
    uint32_t GetNumDevs(bool) override { return 1; }
    MMRESULT Query(bool, uint32_t, uint32_t) override {
        return m_switch->fail ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR;
    }
    MMRESULT Open(bool capture, uint32_t, uint32_t rate, std::unique_ptr<CWaveStream>* out) override {
        if (m_switch->fail) return MMSYSERR_BADDEVICEID;
        *out = std::make_unique<FlakyStream>(m_switch, capture, rate);
        return MMSYSERR_NOERROR;
    }

private:
    FailSwitch* m_switch;
};

// Keeps what the capture pump sends, per line, in order.
class AudioFakeCodec : public CLbReference, public CLbIgnoringIQspCodecManager {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    struct TSent {
        uint32_t line;
        std::vector<int16_t> samples;
        uint32_t untransmitted;
    };
    int32_t Encode(uint32_t line, uint8_t* data, uint32_t count, uint32_t untransmitted) override {
        auto* samples = reinterpret_cast<int16_t*>(data);
        sent.push_back({line, std::vector<int16_t>(samples, samples + count), untransmitted});
        LbHeapFree(&samples);
        return 0;
    }
    int32_t SilenceStarted(uint32_t line) override {
        silences.push_back(line);
        return 0;
    }
    std::vector<TSent> sent;
    std::vector<uint32_t> silences;
};

// The manager on the test thread with a virtual clock and clocked devices; ticks are delivered
// by hand every 20 ms of virtual time, as the call timer would.
class AudioManager : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // A timer service whose own clock never moves: nothing it holds fires by itself.
        m_timer = new CLbTimer([]() -> uint64_t { return 0; });
        m_sip = new AudioFakeSIP;
        m_codec = new AudioFakeCodec;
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
    AudioFakeSIP* m_sip = nullptr;
    AudioFakeCodec* m_codec = nullptr;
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
    m_manager->Start(2);  // an existing line is left alone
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
        int32_t ringId;     // setting; 0 = not set
        int32_t speakerId;  // setting; 0 = not set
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
            Advance(200);  // fed while it rings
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
        {11025, false, 5, 0},  // every probed rate refused: opened at 8000, which the file refuses too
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
    m_manager->SetState(kLine, eLineStateDialing);
    m_manager->SetState(kLine, eLineStateDialing);  // unchanged: nothing more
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

// ---- capture and playback pumps over WAV-file devices ----

namespace {

constexpr double kSpeechHz = 1000;
constexpr double kSpeechAmplitude = 8000;

void WriteWav(const std::string& path, uint32_t rate, const std::vector<int16_t>& samples) {
    CWavWriter writer;
    ASSERT_TRUE(writer.Open(path, rate));
    writer.Append(samples.data(), samples.size());
}

// A heap copy, as the codec manager hands decoded audio over.
uint8_t* AudioHeapCopy(const int16_t* samples, size_t count) {
    auto* copy = static_cast<int16_t*>(LbHeapAlloc(count * sizeof(int16_t)));
    std::memcpy(copy, samples, count * sizeof(int16_t));
    return reinterpret_cast<uint8_t*>(copy);
}

class AudioPumps : public AudioManager {
protected:
    // The call device reads `rate` speech from a file and writes what it plays to another.
    void MakeFiles(uint32_t rate, double seconds) {
        m_capture = m_dir.File("capture.wav");
        m_playback = m_dir.File("playback.wav");
        m_speech = vtest::Sine(kSpeechHz, kSpeechAmplitude, static_cast<size_t>(rate * seconds), rate);
        WriteWav(m_capture, rate, m_speech);
        TClockedWaveConfig config;
        config.captureFile = m_capture;
        config.playbackFile = m_playback;
        Make(config);
    }
    void Connect() {
        m_manager->Start(kLine);
        ASSERT_TRUE(CallOpen());
        m_manager->Focus(kLine);
        m_manager->SetState(kLine, kConnected);
    }
    std::vector<int16_t> SentSamples(size_t from = 0) const {
        std::vector<int16_t> all;
        for (size_t i = from; i < m_codec->sent.size(); ++i)
            all.insert(all.end(), m_codec->sent[i].samples.begin(), m_codec->sent[i].samples.end());
        return all;
    }
    // Every block the capture pump sent goes back as received audio, as a peer echoing us would.
    void AdvanceLooped(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += kTickMs) {
            Advance(kTickMs);
            for (size_t i = m_looped; i < m_codec->sent.size(); ++i) {
                const auto& block = m_codec->sent[i].samples;
                m_manager->Play(kLine, AudioHeapCopy(block.data(), block.size()), static_cast<uint32_t>(block.size()));
            }
            m_looped = m_codec->sent.size();
        }
    }
    std::vector<int16_t> Played(uint32_t* rate) const {
        std::vector<int16_t> samples;
        EXPECT_TRUE(ReadWavFile(m_playback, &samples, rate));
        return samples;
    }

    vtest::TempDir m_dir;
    std::string m_capture;
    std::string m_playback;
    std::vector<int16_t> m_speech;
    size_t m_looped = 0;
};

}  // namespace

TEST_F(AudioPumps, CapturedSpeechGoesToTheFocusLineAndMuteSilencesIt) {
    MakeFiles(8000, 5);
    Connect();
    Advance(1000);
    // The microphone's samples, block by block, in order and untouched.
    const std::vector<int16_t> sent = SentSamples();
    ASSERT_GE(sent.size(), 40u * kQspBlockSamples);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), m_speech.begin()));
    for (const auto& block : m_codec->sent) EXPECT_EQ(0u, block.untransmitted);

    // Muted: zeroed blocks until the voice detector's hang-over runs out, then nothing.
    m_manager->RequestMute(true);
    const size_t beforeMute = m_codec->sent.size();
    Advance(2000);
    const size_t hangOverBlocks =
        static_cast<size_t>(QspGetSettingInt("settings:ThresholdSilenceUntilStopTransmitting", 500)) * 8 /
        kQspBlockSamples;
    const size_t mutedBlocks = m_codec->sent.size() - beforeMute;
    EXPECT_GE(mutedBlocks, hangOverBlocks - 1);
    EXPECT_LE(mutedBlocks, hangOverBlocks + 1);
    for (size_t i = beforeMute; i < m_codec->sent.size(); ++i)
        EXPECT_EQ(0, vtest::PeakAbs(m_codec->sent[i].samples.data(), kQspBlockSamples)) << i;
    EXPECT_EQ(std::vector<uint32_t>{kLine}, m_codec->silences);

    // Unmuted: speech again, with the timestamp gap of the unsent blocks.
    m_manager->RequestMute(false);
    const size_t beforeUnmute = m_codec->sent.size();
    Advance(200);
    ASSERT_GT(m_codec->sent.size(), beforeUnmute);
    EXPECT_EQ(kSpeechAmplitude, vtest::PeakAbs(m_codec->sent.back().samples.data(), kQspBlockSamples) + 0.0);
    EXPECT_GT(m_codec->sent[beforeUnmute].untransmitted, 0u);
}

TEST_F(AudioPumps, NothingIsSentBeforeTheCallConnectsAndEarlyMediaIsZeroed) {
    MakeFiles(8000, 3);
    m_manager->Start(kLine);
    m_manager->Focus(kLine);
    m_manager->SetState(kLine, eLineStateRinging);  // ringing at the far end
    Advance(400);
    EXPECT_TRUE(m_codec->sent.empty());
    m_manager->SetState(kLine, eLineStateTryingSessionProgress);  // session progress: zeroed blocks keep the path open
    Advance(400);
    ASSERT_FALSE(m_codec->sent.empty());
    // The first block carries the time the line sent nothing.
    EXPECT_GE(m_codec->sent.front().untransmitted, 300u * 8);
    for (const auto& block : m_codec->sent) EXPECT_EQ(0, vtest::PeakAbs(block.samples.data(), kQspBlockSamples));
}

TEST_F(AudioPumps, VolumesScaleWhatIsSentAndWhatIsPlayed) {
    MakeFiles(8000, 5);
    m_manager->RequestMicrophoneVolumeLevel(50);
    m_manager->RequestSpeakerVolumeLevel(50);
    Connect();
    AdvanceLooped(2000);
    const std::vector<int16_t> sent = SentSamples();
    ASSERT_FALSE(sent.empty());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(static_cast<int16_t>(m_speech[i] * 50 / 100), sent[i]) << i;
    // Played at half of what was received: a quarter of the speech.
    uint32_t rate = 0;
    const std::vector<int16_t> played = Played(&rate);
    EXPECT_EQ(8000u, rate);
    EXPECT_NEAR(kSpeechAmplitude / 4, vtest::PeakAbs(played.data(), played.size()), 2);
    // Above 100 % the samples saturate instead of wrapping.
    m_manager->RequestMicrophoneVolumeLevel(500);
    const size_t before = m_codec->sent.size();
    Advance(200);
    ASSERT_GT(m_codec->sent.size(), before);
    EXPECT_GE(vtest::PeakAbs(m_codec->sent.back().samples.data(), kQspBlockSamples), 32767);
}

// A 44.1 kHz device both ways: captured speech is resampled to 8000 Hz for the peer, and the
// peer's audio back up to 44.1 kHz for the speaker, still a clean 1 kHz tone at its level.
TEST_F(AudioPumps, FortyFourKilohertzDevicesResampleBothWays) {
    QspSetSettingInt("settings:ForceSpeakerHzRate", 44100, false);
    MakeFiles(44100, 4);
    Connect();
    EXPECT_EQ(44100u, m_manager->GetCallDevice().inputConverter.rate);
    EXPECT_EQ(44100u, m_manager->GetCallDevice().outputConverter.rate);
    AdvanceLooped(3000);
    EXPECT_EQ(495u, m_manager->GetCallDevice().captureQueue.size());

    const std::vector<int16_t> sent = SentSamples();
    ASSERT_GE(sent.size(), 8000u * 2);
    const int16_t* steady = sent.data() + 8000;
    const double sentPower = vtest::GoertzelPower(steady, 8000, kSpeechHz);
    EXPECT_NEAR(kSpeechAmplitude * kSpeechAmplitude / 4, sentPower, kSpeechAmplitude * kSpeechAmplitude / 4 * 0.05);
    EXPECT_NEAR(vtest::Energy(steady, 8000), 2 * sentPower, 2 * sentPower * 0.02);

    uint32_t rate = 0;
    const std::vector<int16_t> played = Played(&rate);
    EXPECT_EQ(44100u, rate);
    ASSERT_GE(played.size(), 44100u * 5 / 2);
    const int16_t* heard = played.data() + 44100 * 3 / 2;  // well after the play-out delay
    const double playedPower = vtest::GoertzelPower(heard, 44100, kSpeechHz, 44100);
    // Linear interpolation up from 8000 Hz passes 1 kHz at sinc^2(1/8) = 0.95 of its amplitude.
    const double upsampled = kSpeechAmplitude * 0.95;
    EXPECT_NEAR(upsampled * upsampled / 4, playedPower, upsampled * upsampled / 4 * 0.05);
    EXPECT_NEAR(vtest::Energy(heard, 44100), 2 * playedPower, 2 * playedPower * 0.02);
}

TEST_F(AudioPumps, KeysPlayToTheSpeakerAndAreSentToThePeer) {
    QspSetSettingInt("settings:DTMFToneLengthInSamples", 2800, false);
    MakeFiles(8000, 6);
    Connect();
    Advance(200);
    // Sent in band: 8 frames of key 5 (770 + 1336 Hz) replace the microphone.
    const size_t before = m_codec->sent.size();
    m_manager->RecordTone(kLine, 5);
    m_manager->RecordTone(kLine, 12);  // no such key
    m_manager->RecordTone(2, 5);       // not the focus line
    Advance(400);
    std::vector<int16_t> key = SentSamples(before);
    ASSERT_GE(key.size(), 8u * kQspBlockSamples);
    key.resize(8 * kQspBlockSamples);
    const double column = vtest::GoertzelPower(key.data(), key.size(), 1336);
    const double row = vtest::GoertzelPower(key.data(), key.size(), 770);
    EXPECT_GT(row, 0.9 * 0.198 * 32767 * 0.198 * 32767 / 4);
    EXPECT_NEAR(vtest::Energy(key.data(), key.size()), 2 * (row + column), 0.02 * 2 * (row + column));
    // Played locally with the microphone muted while it plays (8 frames of tone, 3 of noise),
    // and no longer: the peer hears speech again right after the key.
    m_manager->PlayTone(kLine, 5, true);
    const size_t muted = m_codec->sent.size();
    Advance(1700);
    size_t silent = 0;
    while (muted + silent < m_codec->sent.size() &&
           vtest::PeakAbs(m_codec->sent[muted + silent].samples.data(), kQspBlockSamples) == 0)
        ++silent;
    EXPECT_EQ(11u, silent);
    for (size_t i = muted + silent; i < m_codec->sent.size(); ++i)
        EXPECT_EQ(kSpeechAmplitude, vtest::PeakAbs(m_codec->sent[i].samples.data(), kQspBlockSamples) + 0.0) << i;
    uint32_t rate = 0;
    const std::vector<int16_t> played = Played(&rate);
    size_t toneSamples = 0;
    for (size_t at = 0; at + kQspBlockSamples <= played.size(); at += kQspBlockSamples) {
        if (vtest::GoertzelPower(&played[at], kQspBlockSamples, 1336) > 0.5 * 0.25 * 32767 * 0.25 * 32767 / 4)
            toneSamples += kQspBlockSamples;
    }
    EXPECT_NEAR(8.0 * kQspBlockSamples, toneSamples, 2 * kQspBlockSamples);
    Advance(600);
    EXPECT_EQ(kSpeechAmplitude, vtest::PeakAbs(m_codec->sent.back().samples.data(), kQspBlockSamples) + 0.0);
}

// Three lines in conference: each member is sent the microphone mixed with the two others.
TEST_F(AudioPumps, ConferenceSendsEachMemberTheMicrophoneAndTheOthers) {
    MakeFiles(8000, 4);
    for (uint32_t line : {1u, 2u, 3u}) {
        m_manager->Start(line);
        m_manager->SetState(line, kConnected);
    }
    m_manager->RequestEnableConferencing(true);
    for (uint32_t line : {1u, 2u, 3u}) m_manager->RequestEnableConferencingForLine(line, true);
    ASSERT_TRUE(m_manager->IsConferenceMode());
    const int16_t level[] = {0, 1000, 2000, 4000};
    for (int tick = 0; tick < 50; ++tick) {
        for (uint32_t line : {1u, 2u, 3u}) {
            // A steady tone per member, distinct levels so the mixes tell them apart.
            const std::vector<int16_t> tone = vtest::Sine(500, level[line], kQspBlockSamples);
            m_manager->Play(line, AudioHeapCopy(tone.data(), tone.size()), kQspBlockSamples);
        }
        Advance(kTickMs);
    }
    std::map<uint32_t, std::vector<int16_t>> byLine;
    for (const auto& s : m_codec->sent) byLine[s.line].insert(byLine[s.line].end(), s.samples.begin(), s.samples.end());
    ASSERT_EQ(3u, byLine.size());
    for (uint32_t line : {1u, 2u, 3u}) {
        SCOPED_TRACE(line);
        const std::vector<int16_t>& samples = byLine[line];
        ASSERT_GE(samples.size(), 20u * kQspBlockSamples);
        const int16_t* last = samples.data() + samples.size() - 10 * kQspBlockSamples;
        // The others' 500 Hz tones add up; the microphone's 1 kHz is there at its own level.
        int othersLevel = 0;
        for (uint32_t other : {1u, 2u, 3u})
            if (other != line) othersLevel += level[other];
        EXPECT_NEAR(othersLevel * othersLevel / 4.0, vtest::GoertzelPower(last, 10 * kQspBlockSamples, 500),
                    othersLevel * othersLevel / 4.0 * 0.05);
        EXPECT_NEAR(kSpeechAmplitude * kSpeechAmplitude / 4,
                    vtest::GoertzelPower(last, 10 * kQspBlockSamples, kSpeechHz),
                    kSpeechAmplitude * kSpeechAmplitude / 4 * 0.05);
    }
}

// Push-to-talk: speech goes out while the key is held and for six blocks after it is let go.
TEST_F(AudioPumps, PushToTalkSendsWhileHeldAndSixBlocksAfter) {
    QspSetSettingInt("settings:PushToTalk", 1, false);
    MakeFiles(8000, 5);
    Connect();
    Advance(400);
    for (const auto& block : m_codec->sent) EXPECT_EQ(0, vtest::PeakAbs(block.samples.data(), kQspBlockSamples));
    m_manager->RequestTalkPushed(true);
    Advance(400);
    ASSERT_FALSE(m_codec->sent.empty());
    EXPECT_EQ(kSpeechAmplitude, vtest::PeakAbs(m_codec->sent.back().samples.data(), kQspBlockSamples) + 0.0);
    m_manager->RequestTalkPushed(false);
    const size_t released = m_codec->sent.size();
    Advance(1000);
    ASSERT_GT(m_codec->sent.size(), released + 6);
    for (size_t i = released; i < released + 6; ++i)
        EXPECT_EQ(kSpeechAmplitude, vtest::PeakAbs(m_codec->sent[i].samples.data(), kQspBlockSamples) + 0.0) << i;
    for (size_t i = released + 6; i < m_codec->sent.size(); ++i)
        EXPECT_EQ(0, vtest::PeakAbs(m_codec->sent[i].samples.data(), kQspBlockSamples)) << i;
}

// The panic pass plays the focus line's call-progress tone to the speaker: busy, 0.5 s on.
TEST_F(AudioPumps, BusyLinePlaysTheBusyToneToTheSpeaker) {
    MakeFiles(8000, 1);
    m_manager->Start(kLine);
    m_manager->Focus(kLine);
    m_manager->SetState(kLine, eLineStateBusy);
    Advance(3000);
    uint32_t rate = 0;
    const std::vector<int16_t> played = Played(&rate);
    ASSERT_GE(played.size(), 8000u * 2);
    std::string cadence;
    for (size_t at = 8000; at + kQspBlockSamples <= 8000 * 3 && at + kQspBlockSamples <= played.size();
         at += kQspBlockSamples)
        cadence += vtest::GoertzelPower(&played[at], kQspBlockSamples, 620) > 1e6 ? 'T' : 'n';
    // Runs of 25 frames of tone and of noise (the first and last may be cut).
    EXPECT_NE(std::string::npos, cadence.find(std::string(25, 'T')));
    EXPECT_NE(std::string::npos, cadence.find('n' + std::string(25, 'T') + 'n'));
    EXPECT_EQ(std::string::npos, cadence.find(std::string(26, 'T')));
    EXPECT_EQ(std::string::npos, cadence.find(std::string(26, 'n')));
}

// A 180 after a 183 whose media flows: the speaker goes on with the far end, and its pauses
// stay quiet; a 180 with no early media heard rings locally.
TEST_F(AudioPumps, RingingAfterEarlyMediaKeepsPlayingTheFarEnd) {
    const std::vector<int16_t> far = vtest::Sine(kSpeechHz, kSpeechAmplitude, kQspBlockSamples);
    for (bool early : {true, false}) {
        SCOPED_TRACE(early);
        MakeFiles(8000, 1);
        m_manager->Start(kLine);
        m_manager->Focus(kLine);
        m_manager->SetState(kLine, eLineStateTryingSessionProgress);
        auto run = [&](uint64_t ms, bool farEndSends) {
            for (uint64_t t = 0; t < ms; t += kTickMs) {
                if (farEndSends && early)
                    m_manager->Play(kLine, AudioHeapCopy(far.data(), far.size()), kQspBlockSamples);
                Advance(kTickMs);
            }
        };
        run(400, true);
        m_manager->SetState(kLine, eLineStateRinging);
        run(400, true);
        run(400, false);  // the far end pauses
        run(400, true);
        uint32_t rate = 0;
        const std::vector<int16_t> played = Played(&rate);
        ASSERT_GE(played.size(), 8000u);
        size_t ringback = 0, farEnd = 0;
        for (size_t at = 0; at + kQspBlockSamples <= played.size(); at += kQspBlockSamples) {
            if (vtest::GoertzelPower(&played[at], kQspBlockSamples, 440) > 1e6) ++ringback;
            if (vtest::GoertzelPower(&played[at], kQspBlockSamples, kSpeechHz) > 1e6) ++farEnd;
        }
        if (early) {
            EXPECT_EQ(ringback, 0u);
            EXPECT_GT(farEnd, 40u);
        } else {
            EXPECT_GT(ringback, 0u);
            EXPECT_EQ(farEnd, 0u);
        }
        m_manager->Unreference();
        m_manager = nullptr;
    }
}

// A steady tone from the far end is played whole, whatever its frequency and however its
// period falls against the 20 ms frames: 400 and 800 Hz fit whole periods into every tenth
// sample, so a tone starting on a zero crossing must not read as silence to the speaker's
// voice detector. 400 Hz is the busy and ringback tone of many networks.
TEST_F(AudioPumps, SteadyTonesFromTheFarEndAreAllPlayed) {
    struct Tone {
        const char* what;
        double hz[2];  // a second frequency of 0: a single tone
    };
    const Tone tones[] = {
        {"400 Hz", {400, 0}}, {"425 Hz", {425, 0}},   {"440+480 Hz", {440, 480}},
        {"800 Hz", {800, 0}}, {"1000 Hz", {1000, 0}},
    };
    constexpr double kAmplitude = 1000;  // about -30 dBFS, well above the silence level
    constexpr int kFrames = 50;
    for (const Tone& tone : tones) {
        // On a zero crossing at every frame start for the tones of whole periods, and a quarter
        // period on.
        for (double phase : {0.0, M_PI / 2}) {
            SCOPED_TRACE(testing::Message() << tone.what << (phase == 0 ? " in phase" : " out of phase"));
            std::vector<int16_t> far(kFrames * kQspBlockSamples);
            for (size_t i = 0; i < far.size(); ++i) {
                double v = 0;
                for (double hz : tone.hz)
                    if (hz != 0) v += kAmplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000 + phase);
                far[i] = static_cast<int16_t>(std::lround(v));
            }
            MakeFiles(8000, 1);
            Connect();
            for (int frame = 0; frame < kFrames; ++frame) {
                m_manager->Play(kLine, AudioHeapCopy(&far[frame * kQspBlockSamples], kQspBlockSamples),
                                kQspBlockSamples);
                Advance(kTickMs);
            }
            Advance(200);  // the play-out delay
            uint32_t rate = 0;
            const std::vector<int16_t> played = Played(&rate);
            // Each block of the far end's tone is played at its level: the played frames carry
            // the energy of all the frames given.
            const double given = vtest::Energy(far.data(), far.size()) * static_cast<double>(far.size());
            const double heard = vtest::Energy(played.data(), played.size()) * static_cast<double>(played.size());
            EXPECT_NEAR(given, heard, given * 0.05)
                << "played " << heard / given * kFrames << " of " << kFrames << " frames' energy";
            m_manager->Unreference();
            m_manager = nullptr;
        }
    }
}

// Received audio is queued only for the line that is heard, and gaps only when they are
// concealed; a burst that leaves 4000 samples waiting is dropped whole.
TEST_F(AudioPumps, PlayQueuesOnlyWhatWillBeHeard) {
    const struct {
        bool concealment;
        uint32_t line;
        bool gap;
        uint32_t queued;
    } cases[] = {
        {false, kLine, false, kQspBlockSamples},
        {false, kLine, true, 0},
        {true, kLine, true, kQspBlockSamples},
        {false, 2, false, 0},  // not the focus line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.concealment << " " << c.line << " " << c.gap);
        QspSetSettingInt("settings:UseConcealment", c.concealment ? 1 : 0, false);
        MakeFiles(8000, 1);
        m_manager->Start(kLine);
        m_manager->Start(2);
        m_manager->Focus(kLine);
        m_manager->SetState(kLine, kConnected);
        m_manager->SetState(2, eLineStateCallOnHold);
        // Fill the device first, so what is played next stays in the line's queue.
        const std::vector<int16_t> tone = vtest::Sine(kSpeechHz, kSpeechAmplitude, kQspBlockSamples);
        for (int i = 0; i < 20; ++i) m_manager->Play(kLine, AudioHeapCopy(tone.data(), tone.size()), kQspBlockSamples);
        const uint32_t before = m_manager->GetLine(c.line)->QueuedSamples();
        ASSERT_LT(before + kQspBlockSamples, 4000u);
        m_manager->Play(c.line, c.gap ? nullptr : AudioHeapCopy(tone.data(), tone.size()), kQspBlockSamples);
        EXPECT_EQ(before + c.queued, m_manager->GetLine(c.line)->QueuedSamples());
        m_manager->Unreference();
        m_manager = nullptr;
    }
}

// ---- audio messages ----

namespace {

constexpr double kMessageHz = 1500;
constexpr double kIdleHz = 2400;
constexpr uint32_t kMessageSamples = 4800;  // 0.6 s, 30 frames

class AudioFakeHollo : public CLbReference, public CLbIgnoringIQspHollo {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    struct TReport {
        GUID id;
        uint32_t begin, during, end;
    };
    int32_t NotifyReportPlayed(GUID id, uint32_t begin, uint32_t during, uint32_t end) override {
        reports.push_back({id, begin, during, end});
        return 0;
    }
    int32_t NotifyDisplayTextAd(GUID id) override {
        ads.push_back(id);
        return 0;
    }
    std::vector<TReport> reports;
    std::vector<GUID> ads;
};

GUID AudioMessageId(uint32_t n) { return GUID{n, 0x7777, 0x8888, {1, 1, 2, 3, 5, 8, 13, 21}}; }

// Frames of at least 20 ms whose power at `hz` shows a tone of that frequency.
size_t FramesOfTone(const std::vector<int16_t>& samples, double hz, size_t from = 0, size_t to = SIZE_MAX) {
    size_t frames = 0;
    for (size_t at = from; at + kQspBlockSamples <= std::min(to, samples.size()); at += kQspBlockSamples)
        if (vtest::GoertzelPower(&samples[at], kQspBlockSamples, hz) > 1e6) ++frames;
    return frames;
}

class AudioMessagePlays : public AudioPumps {
protected:
    void SetUp() override {
        AudioPumps::SetUp();
        m_hollo = new AudioFakeHollo;
    }
    void TearDown() override {
        if (m_manager != nullptr) {
            m_manager->Unreference();
            m_manager = nullptr;
        }
        m_hollo->Unreference();
        AudioPumps::TearDown();
    }
    void MakeWithMessages() {
        MakeFiles(8000, 10);
        m_manager->AttachPeers(m_sip, m_codec, nullptr, m_hollo);
        m_manager->GetAudioMessages().SetRandom([] { return 0u; });
    }
    // A cache file: 16-bit samples of a sine, as the audio-message client writes them.
    std::string WriteMessage(const char* name, double hz) {
        const std::string path = m_dir.File(name);
        const std::vector<int16_t> sine = vtest::Sine(hz, 6000, kMessageSamples);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(sine.data(), sizeof(int16_t), sine.size(), f);
        std::fclose(f);
        return path;
    }
    // Ticks until `done` holds, at most `limitMs`; the time it took.
    uint64_t AdvanceUntil(const std::function<bool()>& done, uint64_t limitMs) {
        uint64_t spent = 0;
        while (!done() && spent < limitMs) {
            Advance(kTickMs);
            spent += kTickMs;
        }
        return spent;
    }

    AudioFakeHollo* m_hollo = nullptr;
};

}  // namespace

// A call-begin message plays to the user before the call goes ahead; its text ad is asked for
// and its play reported as a call-begin play.
TEST_F(AudioMessagePlays, CallBeginMessagePlaysBeforeTheCallGoesAhead) {
    MakeWithMessages();
    const std::string file = WriteMessage("begin.vox", kMessageHz);
    m_manager->NotifyVoxSettings(1, 1, 0, 0);
    m_manager->NotifyAudioVoxAvailable(AudioMessageId(1), 1, 0, 2, 0, 0, file.c_str());
    m_manager->Start(kLine);
    m_manager->Focus(kLine);
    m_manager->SetState(kLine, eLineStateDialing);
    EXPECT_TRUE(m_sip->begun.empty());
    const uint64_t took = AdvanceUntil([&] { return !m_sip->begun.empty(); }, 10000);
    ASSERT_EQ(std::vector<uint32_t>{kLine}, m_sip->begun);
    EXPECT_GE(took, 500u);
    EXPECT_LT(took, 2000u);  // its own length and the device's queue, not the give-up time
    ASSERT_EQ(1u, m_hollo->reports.size());
    EXPECT_EQ(AudioMessageId(1), m_hollo->reports[0].id);
    EXPECT_EQ(1u, m_hollo->reports[0].begin);
    EXPECT_EQ(0u, m_hollo->reports[0].during + m_hollo->reports[0].end);
    EXPECT_EQ(std::vector<GUID>{AudioMessageId(1)}, m_hollo->ads);
    EXPECT_EQ(1u, m_manager->GetAudioMessages().Find(AudioMessageId(1))->remaining[eQspMessageCallBegin]);
    Advance(400);
    uint32_t rate = 0;
    const std::vector<int16_t> played = Played(&rate);
    EXPECT_GE(FramesOfTone(played, kMessageHz), kMessageSamples / kQspBlockSamples - 1);
    // The microphone was not sent meanwhile: the call had not begun.
    EXPECT_TRUE(m_codec->sent.empty());
}

// A call-begin message that cannot be heard (its line is not the one played) does not hold the
// call for ever: it ends unreported.
TEST_F(AudioMessagePlays, CallBeginMessageThatCannotPlayEndsInTime) {
    MakeWithMessages();
    const std::string file = WriteMessage("begin.vox", kMessageHz);
    m_manager->NotifyAudioVoxAvailable(AudioMessageId(1), 1, 0, 1, 0, 0, file.c_str());
    m_manager->Start(kLine);
    m_manager->Start(2);
    m_manager->Focus(2);
    m_manager->SetState(kLine, eLineStateDialing);
    Advance(3000);
    EXPECT_TRUE(m_sip->begun.empty());
    AdvanceUntil([&] { return !m_sip->begun.empty(); }, 10000);
    EXPECT_EQ(std::vector<uint32_t>{kLine}, m_sip->begun);
    EXPECT_TRUE(m_hollo->reports.empty());
}

// During a call an in-call message plays once it is due, to the user and to the peer; after the
// call the connected message plays as the idle message, then the device closes.
TEST_F(AudioMessagePlays, InCallMessageReachesBothSidesAndTheIdleMessageFollowsTheCall) {
    MakeWithMessages();
    const std::string during = WriteMessage("during.vox", kMessageHz);
    const std::string after = WriteMessage("after.vox", kIdleHz);
    m_manager->NotifyVoxSettings(1, 1, 2, 60);  // first in-call message 2 s into the call
    m_manager->NotifyAudioVoxAvailable(AudioMessageId(1), 1, 0, 0, 5, 0, during.c_str());
    m_manager->NotifyAudioVoxAvailable(AudioMessageId(2), 3, 0, 0, 0, 1, after.c_str());
    Connect();
    Advance(1500);
    EXPECT_EQ(0u, FramesOfTone(SentSamples(), kMessageHz));
    AdvanceUntil([&] { return !m_hollo->reports.empty(); }, 6000);
    ASSERT_EQ(1u, m_hollo->reports.size());
    EXPECT_EQ(AudioMessageId(1), m_hollo->reports[0].id);
    EXPECT_EQ(1u, m_hollo->reports[0].during);
    // The peer heard the message in place of the microphone.
    EXPECT_GE(FramesOfTone(SentSamples(), kMessageHz), kMessageSamples / kQspBlockSamples - 1);
    // The next one a minute after the first began.
    const uint64_t firstEnded = m_now;
    AdvanceUntil([&] { return m_hollo->reports.size() == 2; }, 70000);
    ASSERT_EQ(2u, m_hollo->reports.size());
    EXPECT_EQ(1u, m_hollo->reports[1].during);
    EXPECT_GE(m_now - firstEnded, 58000u);
    EXPECT_LE(m_now - firstEnded, 61000u);
    EXPECT_EQ(3u, m_manager->GetAudioMessages().Find(AudioMessageId(1))->remaining[eQspMessageInCall]);

    m_manager->Stop(kLine);
    EXPECT_TRUE(CallOpen());  // kept open for the idle message
    AdvanceUntil([&] { return m_hollo->reports.size() == 3; }, 6000);
    ASSERT_EQ(3u, m_hollo->reports.size());
    EXPECT_EQ(AudioMessageId(2), m_hollo->reports[2].id);
    EXPECT_EQ(1u, m_hollo->reports[2].end);
    EXPECT_FALSE(CallOpen());
    EXPECT_EQ((std::vector<GUID>{AudioMessageId(1), AudioMessageId(1), AudioMessageId(2)}), m_hollo->ads);
    uint32_t rate = 0;
    const std::vector<int16_t> played = Played(&rate);
    EXPECT_GE(FramesOfTone(played, kIdleHz), kMessageSamples / kQspBlockSamples - 2);
}

// The ring tone the user chose rings in place of the ringback cadence, and its preview plays it
// once and ends the test; without a ring tone the preview ends at once.
TEST_F(AudioMessagePlays, RingToneRingsAndItsPreviewPlaysOnce) {
    MakeWithMessages();
    m_manager->RequestAudioTest(6);
    EXPECT_FALSE(m_manager->GetAudioTest().IsActive());
    const std::string file = WriteMessage("ring.vox", kMessageHz);
    m_manager->NotifyAudioVoxAvailable(AudioMessageId(9), 2, 0, 0, 0, 0, file.c_str());
    QspSetSettingString("hollo:RingTone", CLbString(AudioMessageId(9)), false);
    m_manager->RequestAudioTest(6);
    ASSERT_TRUE(m_manager->GetAudioTest().IsActive());
    ASSERT_TRUE(CallOpen());
    Advance(300);
    EXPECT_TRUE(m_manager->GetAudioTest().IsActive());
    AdvanceUntil([&] { return !m_manager->GetAudioTest().IsActive(); }, 5000);
    EXPECT_FALSE(m_manager->GetAudioTest().IsActive());
    EXPECT_FALSE(CallOpen());
    uint32_t rate = 0;
    EXPECT_GE(FramesOfTone(Played(&rate), kMessageHz), kMessageSamples / kQspBlockSamples - 1);

    // An incoming call rings with it (the playback file starts over with the device).
    m_manager->Start(kLine);
    m_manager->Focus(kLine);
    m_manager->SetState(kLine, eLineStateIncomingForwarding);
    Advance(2000);
    const std::vector<int16_t> ringing = Played(&rate);
    EXPECT_GE(FramesOfTone(ringing, kMessageHz), 2 * (kMessageSamples / kQspBlockSamples));
    EXPECT_EQ(0u, FramesOfTone(ringing, 440));  // no ringback cadence
}

// A call answered on a line whose last call has just ended: the microphone reaches the new call
// whether the call device closed at once, is waiting out its delayed close, or closes at the very
// tick the new line starts; the new call's line states come as the SIP module sends them (the
// line first, its selection once it is answered).
struct TCallBackCase {
    const char* what;
    int32_t delayStopMs;
    uint64_t gapMs;  // from the end of the first call to the start of the second
};

class CallBackOnTheSameLine : public AudioPumps, public testing::WithParamInterface<TCallBackCase> {};

TEST_P(CallBackOnTheSameLine, SendsTheMicrophone) {
    const TCallBackCase& c = GetParam();
    SCOPED_TRACE(c.what);
    QspSetSettingInt("settings:DelayStopAudioInMilliseconds", c.delayStopMs, false);
    MakeFiles(8000, 10);
    Connect();
    Advance(500);
    ASSERT_FALSE(m_codec->sent.empty());
    // The call ends: the SIP module takes the focus away, then stops the line.
    m_manager->Focus(CQspAudioManager::kNoFocus);
    m_manager->Stop(kLine);
    Advance(c.gapMs);
    // The call back rings on the same line and is answered.
    m_manager->Start(kLine);
    m_manager->SetState(kLine, eLineStateIncomingWaitingForRTP);
    m_manager->SetState(kLine, eLineStateIncomingRinging);
    m_manager->SetState(kLine, eLineStateIncomingForwarding);
    Advance(200);
    m_manager->Focus(kLine);
    m_manager->SetState(kLine, eLineStateAnswering);
    m_manager->SetState(kLine, kConnected);
    const size_t before = m_codec->sent.size();
    Advance(1000);
    EXPECT_TRUE(CallOpen());
    ASSERT_GE(m_codec->sent.size() - before, 40u);
    EXPECT_EQ(kSpeechAmplitude, vtest::PeakAbs(m_codec->sent.back().samples.data(), kQspBlockSamples) + 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, CallBackOnTheSameLine,
    testing::Values(TCallBackCase{"closed at once", 0, 0}, TCallBackCase{"closed at once, later", 0, 3000},
                    TCallBackCase{"while the close waits", 500, 0}, TCallBackCase{"just before the close", 500, 480},
                    TCallBackCase{"at the close's tick", 500, 500}, TCallBackCase{"just after the close", 500, 520},
                    TCallBackCase{"long after the close", 500, 3000}));
