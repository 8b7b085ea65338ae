#pragma once
// The audio manager: owns the sound devices and every sample that reaches or leaves them.
// One duplex "call" device (input and output) opens while a line, an audio test or an idle
// audio message needs audio; an optional second output, the "ring" device, opens while a line
// rings. Runs on its own queue thread: its interface calls and both timer ticks (1000 ms always,
// 20 ms while a call device is open) arrive there, so no member needs a lock. The devices are
// polled; nothing calls back into the object.
//
// Each tick the capture pump cleans the microphone's blocks (echo canceller, gain, mute,
// push-to-talk, volume, in-band keys, voice detection) and sends them to the focus line or to
// every conference member; the playback pumps keep each output ahead of the driver with what
// the play selection (audio/) chooses: the focus line's audio, a key, a call-progress tone, the
// conference mix or comfort noise. Audio messages are not played yet: a call begins at once.
//
// Peers: IQspSIPProtocol (device status, call-begin), IQspCodecManager (captured blocks),
// IQspSIPUI (meters), IQspHollo (audio messages), all through their proxies.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Lb/LbCodec/ILbAgc.h"
#include "Lb/LbCodec/ILbConcealment.h"
#include "Lb/LbCodec/ILbVox.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/media/audio/CQspAudioMeters.h"
#include "SIPClient/media/audio/CQspAudioTest.h"
#include "SIPClient/media/audio/CQspLineAudio.h"
#include "SIPClient/media/audio/CQspPlaySelection.h"
#include "SIPClient/media/audio/CQspToneTables.h"
#include "platform/audio/EchoCanceller.h"
#include "platform/audio/WaveDevices.h"

// Device status reported with IQspSIPProtocol::NotifyAudioState for a wave result.
uint32_t QspAudioStatusFromWaveResult(vplat::audio::MMRESULT result);

class CQspAudioManager : public CLbLifeTime, public ILbTimerSink, public CLbIgnoringIQspAudioManager {
public:
    static constexpr uint32_t kNoFocus = 0xFFFFFFFFu;
    static constexpr uint32_t kDefaultDevice = 0xFFFFFFFFu;   // the mapper
    static constexpr uint32_t kNoDevice = 0xFFFFFFFEu;
    static constexpr uint32_t kBlockSamples = 160;            // 20 ms at 8000 Hz
    static constexpr uint64_t kRetryOpenMs = 4000;
    static constexpr uint64_t kReclaimAfterMs = 250;

    // Linear-interpolation sample-rate converter, carrying its position across calls.
    struct TRateConverter {
        void Set(uint32_t fromRate, uint32_t toRate);
        void Feed(const int16_t* samples, size_t count, std::vector<int16_t>* out);
        uint32_t rate = 8000;   // the device side
        double step = 1.0;
        double position = 0.0;
        int16_t previous = 0;
        int16_t current = 0;
        std::vector<int16_t> output;   // converted samples not yet used
    };

    struct TDeviceInfo;
    struct TBuffer {
        vplat::audio::WAVEHDR header;
        std::vector<int16_t> samples;
        uint64_t doneAt;
    };

    struct TDeviceInfo {
        explicit TDeviceInfo(CQspAudioManager* owner, bool ring);
        ~TDeviceInfo();
        TDeviceInfo(const TDeviceInfo&) = delete;
        TDeviceInfo& operator=(const TDeviceInfo&) = delete;

        void Open();
        void Close();
        void Reclaim(bool all);
        void PumpCapture(uint64_t now);
        void PumpPlayback(uint64_t now, bool forced);
        void LoadAgcSettings();

        CQspAudioManager* owner;
        bool ring;
        vplat::audio::IAECObject* echoCanceller = nullptr;
        uint64_t captureSamplesFed = 0;
        uint64_t playbackSamplesFed = 0;
        ILbAgc* speakerAgc = nullptr;
        ILbAgc* microphoneAgc = nullptr;
        bool speakerAgcOn = false;
        bool microphoneAgcOn = false;
        const char* outputKey;
        const char* outputOverrideKey;
        const char* inputKey;
        const char* inputOverrideKey;
        uint32_t outputId = kDefaultDevice;
        uint32_t inputId = kDefaultDevice;
        bool open = false;
        vplat::audio::HWAVEOUT output = nullptr;
        std::vector<TBuffer*> playbackQueue;   // in write order
        std::vector<TBuffer*> playedList;
        vplat::audio::HWAVEIN input = nullptr;
        std::vector<TBuffer*> captureQueue;
        std::vector<TBuffer*> capturedList;
        uint64_t openTime = 0;
        bool stopPending = false;
        uint64_t stopTime = 0;
        uint32_t panicFillMs = 0;
        uint64_t lastPanicChange = 0;
        uint32_t talkReleaseCount = 0;
        uint32_t captureMuteSamples = 0;   // capture counts as muted while positive
        TQspToneCounters toneCounters;
        TRateConverter outputConverter;
        TRateConverter inputConverter;

    private:
        bool Fail(vplat::audio::MMRESULT result);
        void CloseHandles();
        bool WriteBlock(const int16_t* block, size_t count);
    };

    // The line's queues, tones, state and conference slot live in CQspLineAudio.
    struct TLineInfo : CQspLineAudio {
        explicit TLineInfo(uint32_t line) : CQspLineAudio(line) {}
        ~TLineInfo();
        ILbVox* speakerVox = nullptr;
        ILbVox* microphoneVox = nullptr;
        uint64_t connectTime = 0;
        uint32_t untransmittedSamples = 0;
        bool silenceSent = true;
    };

    CQspAudioManager();
    ~CQspAudioManager() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t Start(uint32_t line) override;
    int32_t Stop(uint32_t line) override;
    int32_t Focus(uint32_t line) override;
    int32_t SetState(uint32_t line, uint32_t state) override;
    int32_t PlayTone(uint32_t line, uint32_t tone, bool muteMicrophone) override;
    int32_t RecordTone(uint32_t line, uint32_t tone) override;
    int32_t Play(uint32_t line, uint8_t* data, uint32_t count) override;
    int32_t RequestMute(bool mute) override;
    int32_t RequestTalkPushed(bool pushed) override;
    int32_t RequestSpeakerVolumeLevel(uint32_t level) override;
    int32_t RequestMicrophoneVolumeLevel(uint32_t level) override;
    int32_t RequestSilenceDetectionLevel(uint32_t level) override;
    int32_t RequestEnableConferencing(bool on) override;
    int32_t RequestEnableConferencingForLine(uint32_t line, bool on) override;
    int32_t RequestForceLastWasVoice(uint32_t line, bool voice) override;
    int32_t NotifyReloadSettings() override;
    int32_t RequestAudioTest(uint32_t mode) override;
    int32_t NotifyVeilcodeAudioMode(uint32_t line, uint32_t mode) override;

    void LoadSettings();

    // Seams: the sound devices (otherwise chosen from settings and the environment at the
    // first open), the clock (otherwise LbGetTimeMs), the timer service (otherwise the
    // process's) and the peers (otherwise found at Init stage 1; each is referenced).
    void SetWaveDevices(std::unique_ptr<vplat::audio::CWaveDevices> devices);
    void SetClock(std::function<uint64_t()> clock);
    void SetTimerService(CLbTimer* timer);
    void AttachPeers(IQspSIPProtocol* sip, IQspCodecManager* codec, IQspSIPUI* ui, IQspHollo* hollo);

    // Inspection (tests, diagnostics).
    const TDeviceInfo& GetCallDevice() const { return m_callDevice; }
    const TDeviceInfo& GetRingDevice() const { return m_ringDevice; }
    uint32_t GetDeviceStatus() const { return m_nDeviceStatus; }
    bool HasCallTimer() const { return m_nCallTimerId != 0; }
    bool HasTimerThread() const { return m_pTimerThread != nullptr; }
    size_t GetLineCount() const { return m_lines.size(); }
    uint32_t GetFocus() const { return m_nFocus; }
    const TLineInfo* GetLine(uint32_t line) const { return FindLine(line); }
    // Conferencing on, and no line has the focus or the focus line is a member.
    bool IsConferenceMode() const;
    const CQspToneTables& GetToneTables() const { return m_tones; }
    const CQspAudioTest& GetAudioTest() const { return m_test; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspAudioManager, GetRegisterListHead(), kModuleGUIDText_CQspAudioManager)

    friend struct TDeviceInfo;

    uint64_t Now() const;
    TLineInfo* FindLine(uint32_t line) const;
    TLineInfo* CreateLine(uint32_t line);
    bool NeedsAudio() const;
    void UpdateRingDevice();
    void StopCallTimer();
    void StopCheck(uint64_t now);
    void ReportStatus(uint32_t status);
    ILbVox* MakeVox(int32_t level) const;
    void EnsureWaveDevices();
    // Capture steps after the echo canceller: gain, mute, volume, overlays, voice detection,
    // meter, test recording and sending. Takes the block.
    void HandCapturedBlock(TDeviceInfo& device, int16_t* block, bool conference, uint64_t now);
    void SendToConference(int16_t* block, bool silent);
    // One 160-sample block for a device's playback, or false. `queued` is in device samples.
    bool ProducePlayBlock(TDeviceInfo& device, bool panicPass, uint64_t queued, int16_t* block);
    CQspPlaySelection::TContext SelectionContext(TDeviceInfo& device);
    void SendMeters(uint64_t now);
    void RebuildLineViews();
    bool ToneAllowed(uint32_t line, TLineInfo** info);

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspCodecManager* m_pCodecManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    IQspHollo* m_pHollo = nullptr;

    uint32_t m_nSlowTimerId = 0;
    uint32_t m_nCallTimerId = 0;
    CLbTimer::CLbTimerThread* m_pTimerThread = nullptr;
    CLbTimer* m_pTimer = nullptr;

    TDeviceInfo m_callDevice{this, false};
    TDeviceInfo m_ringDevice{this, true};

    uint32_t m_nFocus = kNoFocus;
    bool m_bClosing = false;
    bool m_bMute = false;
    bool m_bTalkPushed = false;
    bool m_bTransmitSilence = false;
    uint32_t m_nSpeakerVolume = 100;
    uint32_t m_nMicrophoneVolume = 100;
    ILbVox* m_pDeviceVox = nullptr;

    std::vector<TLineInfo*> m_lines;   // in the order the lines started
    std::vector<CQspLineAudio*> m_lineAudio;   // the same lines, as the play selection sees them
    uint64_t m_nLastOpenAttempt = 0;
    bool m_bOpenAttempted = false;

    // Settings.
    bool m_bPushToTalk = false;
    bool m_bPushToTalkSilenceSpeaker = false;
    bool m_bUseConcealment = false;
    int32_t m_nThresholdSilenceMs = 500;
    int32_t m_nUpdateMetersMs = 500;
    int32_t m_nPanicShortenAfterMs = 20000;
    int32_t m_nIncreasePanicBelowMs = 30;
    int32_t m_nPanicFillMs = 180;
    int32_t m_nPanicFillConferenceMs = 180;
    int32_t m_nIdealFillMs = 210;
    int32_t m_nDelayStopMs = 0;
    int32_t m_nSilenceDetectionLevel = 75;
    int32_t m_nDTMFToneLength = 800;
    vplat::audio::TEchoCancellerKind m_echoKind = vplat::audio::TEchoCancellerKind::PassThrough;

    bool m_bConferencing = false;
    CQspToneTables m_tones;
    CQspPlaySelection m_selection{&m_tones};
    CQspPlaySelection::TMixRun m_mixRun;
    CQspAudioMeters m_meters;
    CQspAudioTest m_test;
    bool m_bIdleMessagePlaying = false;   // set by the audio-message player
    uint32_t m_nDeviceStatus = 6;
    std::vector<uint8_t> m_veilcodeSound[2];

    std::unique_ptr<vplat::audio::CWaveDevices> m_devices;
    std::function<uint64_t()> m_clock;
};
