#pragma once
// The audio manager: owns the sound devices and every sample that reaches or leaves them.
// One duplex "call" device (input and output) opens while a line, an audio test or an idle
// audio message needs audio; an optional second output, the "ring" device, opens while a line
// rings. Runs on its own queue thread: its interface calls and both ticks arrive there, so no
// member needs a lock. The 1000 ms tick is a timer's; the 20 ms tick, while a device is open,
// is the thread's own deadline (CQspFrameTick), so a frame costs no timer thread wake-up and no
// post, and falls back to a timer where the thread's loop cannot carry it. The devices are
// polled; nothing calls back into the object.
//
// Each tick the capture pump cleans the microphone's blocks (echo canceller, gain, mute,
// push-to-talk, volume, in-band keys, voice detection) and sends them to the focus line or to
// every conference member; the playback pumps keep each output ahead of the driver with what
// the play selection (audio/) chooses: the focus line's audio, a key, a call-progress tone, the
// conference mix or comfort noise. The audio messages of the audio-message service play at a
// call's begin (the call waits for it), during the call and as the idle message after it, and
// the ring tone may be one; each play is reported back to the service.
// The manager is the front: each device's lifecycle is CQspAudioDevice's, the capture pipeline
// and the playback pump are their own units (audio/io); the manager holds the lines, the focus,
// the conference switch, the timers and the open rule, and hands them what each pump needs.
//
// Peers: IQspSIPProtocol (device status, call-begin), IQspCodecManager (captured blocks),
// IQspSIPUI (meters), IQspHollo (audio messages), all through their proxies.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Lb/LbCodec/ILbVox.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbParkingTick.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspHollo.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/media/audio/CQspAudioLine.h"
#include "SIPClient/media/audio/CQspAudioMessages.h"
#include "SIPClient/media/audio/CQspAudioMeters.h"
#include "SIPClient/media/audio/CQspAudioTest.h"
#include "SIPClient/media/audio/CQspToneTables.h"
#include "SIPClient/media/audio/io/CQspAudioDevice.h"
#include "SIPClient/media/audio/io/CQspCapturePipeline.h"
#include "SIPClient/media/audio/io/CQspFrameTick.h"
#include "SIPClient/media/audio/io/CQspPlaybackPump.h"
#include "SIPClient/media/audio/io/CQspRateConverter.h"
#include "SIPClient/media/audio/io/QspAudioSettings.h"
#include "platform/audio/WaveDevices.h"

// Device status reported with IQspSIPProtocol::NotifyAudioState for a wave result.
uint32_t QspAudioStatusFromWaveResult(vplat::audio::MMRESULT result);

class CQspAudioManager : public CLbLifeTime,
                         public ILbTimerSink,
                         public CLbIgnoringIQspAudioManager,
                         private IQspAudioDeviceHost {
public:
    static constexpr uint32_t kNoFocus = 0xFFFFFFFFu;
    static constexpr uint32_t kDefaultDevice = CQspAudioDevice::kDefaultDevice;  // the mapper
    static constexpr uint32_t kNoDevice = CQspAudioDevice::kNoDevice;
    static constexpr uint32_t kBlockSamples = 160;  // 20 ms at 8000 Hz
    static constexpr uint64_t kRetryOpenMs = 4000;
    static constexpr uint64_t kReclaimAfterMs = CQspAudioDevice::kReclaimAfterMs;

    using TRateConverter = CQspRateConverter;
    using TDeviceInfo = CQspAudioDevice;
    using TBuffer = CQspAudioDevice::TBuffer;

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
    int32_t NotifyVoxSettings(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    int32_t NotifyAudioVoxAvailable(GUID messageId, uint32_t type, uint32_t weight, uint32_t begin, uint32_t during,
                                    uint32_t connected, const char* file) override;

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
    // The 20 ms tick runs (on the thread's own deadline, or as a timer).
    bool HasCallTimer() const { return m_nCallTimerId != 0 || m_frameTick.IsRunning(); }
    bool HasTimerThread() const { return m_pTimerThread != nullptr; }
    size_t GetLineCount() const { return m_lines.size(); }
    uint32_t GetFocus() const { return m_nFocus; }
    const CQspAudioLine* GetLine(uint32_t line) const { return FindLine(line); }
    // Conferencing on, and no line has the focus or the focus line is a member.
    bool IsConferenceMode() const;
    const CQspToneTables& GetToneTables() const { return m_tones; }
    const CQspAudioTest& GetAudioTest() const { return m_test; }
    CQspAudioMessages& GetAudioMessages() { return m_messages; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspAudioManager, GetRegisterListHead(), kModuleGUIDText_CQspAudioManager)

    // "audio: focus line N" (or "none") on the log.
    void LogFocus() const;

    // The devices' host: the open rule, the fast tick, the status reports.
    uint64_t Now() const override;
    vplat::audio::CWaveDevices* WaveDevices() const override { return m_devices.get(); }
    bool AllowOpen(CQspAudioDevice& device) override;
    void OnDeviceOpened(CQspAudioDevice& device) override;
    void OnDeviceFailed(CQspAudioDevice& device, vplat::audio::MMRESULT result) override;
    void OnDeviceClosed(CQspAudioDevice& device) override;

    CQspAudioLine* FindLine(uint32_t line) const;
    CQspAudioLine* FocusLine() const { return m_nFocus == kNoFocus ? nullptr : FindLine(m_nFocus); }
    CQspAudioLine* CreateLine(uint32_t line);
    bool NeedsAudio() const;
    void UpdateRingDevice();
    void StopCallTimer();
    void StartCallTick();
    void Tick(bool slow);
    void StopCheck(uint64_t now);
    void ReportStatus(uint32_t status);
    ILbVox* MakeVox(int32_t level) const;
    void EnsureWaveDevices();
    void PumpCapture(uint64_t now);
    void PumpPlayback(TDeviceInfo& device, uint64_t now, bool forced);
    void SendMeters(uint64_t now);
    void RebuildLineViews();
    bool ToneAllowed(uint32_t line, CQspAudioLine** info);
    // Audio messages: start one of `kind` on a line; after each pump, ask for text ads, end what
    // has played (reporting it) and what cannot play; start in-call messages when due.
    bool StartLineMessage(CQspAudioLine* info, uint32_t kind, uint64_t now);
    void SettleMessages(uint64_t now);
    void StartInCallMessages(uint64_t now);
    void ReportPlay(const GUID& id, uint32_t kind);
    void ReloadRingTone();
    // When what the call device has queued will have been heard.
    uint64_t PlaybackDrainedAt(uint64_t now) const;

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspCodecManager* m_pCodecManager = nullptr;
    // The codec manager itself: captured blocks are encoded on this thread.
    IQspCodecManager* m_pCodecDirect = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    IQspHollo* m_pHollo = nullptr;

    CLbParkingTick m_slowTick{1000};  // parked while no audio is wanted
    uint32_t m_nCallTimerId = 0;      // the 20 ms tick as a timer, where the frame tick cannot run
    CQspFrameTick m_frameTick;
    CLbTimer::CLbTimerThread* m_pTimerThread = nullptr;
    CLbTimer* m_pTimer = nullptr;

    // Settings and the user's requests; the devices and pumps read them.
    TQspAudioSettings m_settings;

    TDeviceInfo m_callDevice{this, &m_settings, false};
    TDeviceInfo m_ringDevice{this, &m_settings, true};

    uint32_t m_nFocus = kNoFocus;
    bool m_bClosing = false;
    ILbVox* m_pDeviceVox = nullptr;

    std::vector<CQspAudioLine*> m_lines;      // in the order the lines started
    std::vector<CQspLineAudio*> m_lineAudio;  // the same lines, as the play selection sees them
    uint64_t m_nLastOpenAttempt = 0;
    bool m_bOpenAttempted = false;

    bool m_bConferencing = false;
    CQspToneTables m_tones;
    CQspAudioMeters m_meters;
    CQspAudioTest m_test;
    CQspCapturePipeline m_capture{&m_settings, &m_tones, &m_test, &m_meters};
    CQspPlaybackPump m_playback{&m_settings, &m_tones, &m_test};
    CQspAudioMessages m_messages;
    uint64_t m_nLastInCallMessage = 0;  // when an in-call message last started on any line
    uint64_t m_nLastInCallCheck = 0;
    uint64_t m_nPreviewDrainedAt = 0;  // the ring-tone preview ends once its tail is heard
    uint32_t m_nDeviceStatus = 6;
    std::vector<uint8_t> m_veilcodeSound[2];

    std::unique_ptr<vplat::audio::CWaveDevices> m_devices;
    std::function<uint64_t()> m_clock;
};
