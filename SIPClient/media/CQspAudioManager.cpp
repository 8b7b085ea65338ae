/*
 * Drives the program's call audio. It keeps one CQspAudioLine per active line, a call device, a
 * separate ring device, and a timer tick that pumps capture and playback through them. Requests
 * and notifications (Start, Stop, Focus, SetState, Play, tones, conferencing, tests and audio
 * messages) change line state and may open the call device. The tick then opens, retries, feeds
 * and finally closes the devices, settles messages and sends meters. A slow tick starts in Init
 * stage 2 and parks itself when nothing needs audio, and a 20 ms fast tick starts when a device
 * may open. Peers are found in stage 1 or given through AttachPeers, and are released in Done
 * stage 5 or in the destructor.
 */
#include "SIPClient/media/CQspAudioManager.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/settings/QspSoundBackend.h"
#include "SIPClient/media/audio/QspAudioBlock.h"
#include "SIPClient/sip/types/TLineState.h"
#include "platform/audio/WaveBackendChoice.h"

using namespace vplat::audio;

namespace {

// Id of the "INI" resource loaded for the eTestSound mode.
constexpr uint32_t kTestSoundResource = 391;
// Count for which a detector is forced to report voice; at the 8000 Hz the detectors are made
// with, 960 samples is 120 ms.
constexpr int32_t kForcedVoiceSamples = 960;
// A stored panic fill above this is deleted in LoadSettings, and the value is read again.
constexpr int32_t kMaxStoredPanicFillMs = 1000;
constexpr const char* kPanicFillKey = "settings:PlayPanicFillWhenBufferSamplesBelow";
// Interval between checks for a due in-call message.
constexpr uint64_t kInCallCheckMs = 1000;
// A message that has not played this long after its own length (no device, the line not
// heard) ends anyway, so a call never waits on it for ever.
constexpr uint64_t kMessageSlackMs = 5000;

// Takes size() / 8 as milliseconds; for example, a size of 16000 gives 2000 ms, and no samples
// give 0.
uint64_t MessageLengthMs(const TQspAudioMessagePlay& message) {
    return message.samples == nullptr ? 0 : message.samples->size() / 8;
}

template <class T>
void ReleaseObject(T*& object) {
    if (object == nullptr) return;
    object->Release();
    object = nullptr;
}

// The environment wins over the settings so that a headless run or a test can pick its devices.
std::string SettingOrEnvironment(const char* environment, const char* key) {
    // A variable that is set but empty still wins and gives an empty path.
    const char* value = std::getenv(environment);
    if (value != nullptr) return value;
    return QspGetSettingString(key, "").GetUTF8();
}

}  // namespace

// Maps a wave open result to the status number passed on by ReportStatus; any result not listed
// gives 6.
uint32_t QspAudioStatusFromWaveResult(MMRESULT result) {
    switch (result) {
    case MMSYSERR_NOERROR:
        return 0;
    case MMSYSERR_BADDEVICEID:
        return 2;
    case MMSYSERR_ALLOCATED:
        return 1;
    case MMSYSERR_NODRIVER:
        return 3;
    case MMSYSERR_NOMEM:
        return 4;
    case WAVERR_BADFORMAT:
        return 5;
    default:
        return 6;
    }
}

// ---- manager ----

CQspAudioManager::CQspAudioManager() { m_test.SetRingTone(&m_messages); }

CQspAudioManager::~CQspAudioManager() {
    // Set first, so Tick, AllowOpen and every request that tests it refuse work from here on.
    m_bClosing = true;
    m_callDevice.Close();
    m_ringDevice.Close();
    m_slowTick.Stop();
    // StopCallTimer calls into m_pTimer, so it runs only when a timer service exists.
    if (m_pTimer != nullptr) StopCallTimer();
    // The lines are owned here and deleted directly.
    for (CQspAudioLine* line : m_lines) delete line;
    m_lines.clear();
    ReleaseObject(m_pDeviceVox);
    // Peers are normally let go at shutdown; a manager dropped without it still lets go.
    QspReleasePeer(m_pSIPProtocol);
    QspReleasePeer(m_pCodecManager);
    QspReleasePeer(m_pSIPUI);
    QspReleasePeer(m_pHollo);
    // The timer reference is dropped last, after StopCallTimer has used the timer.
    if (m_pTimer != nullptr) m_pTimer->Unreference();
}

void CQspAudioManager::InitMembers() {
    // Seeds the C library generator from the library's random source.
    std::srand(static_cast<unsigned>(LbGetRandomInRange(0xFFFFFFFFu, 0)));
    // Both volumes start at 100 until a request changes them.
    m_settings.speakerVolume = m_settings.microphoneVolume = 100;
    m_tones.Build();
    // A timer already set through SetTimerService is kept; otherwise the shared instance is taken
    // and referenced.
    if (m_pTimer == nullptr) {
        m_pTimer = CLbTimer::GetInstance();
        if (m_pTimer != nullptr) m_pTimer->Reference();
    }
}

void CQspAudioManager::SetWaveDevices(std::unique_ptr<CWaveDevices> devices) { m_devices = std::move(devices); }
void CQspAudioManager::SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }

// The new timer is referenced before the old one is dropped, so passing the same timer again never
// lets its count reach zero in between.
void CQspAudioManager::SetTimerService(CLbTimer* timer) {
    if (timer != nullptr) timer->Reference();
    if (m_pTimer != nullptr) m_pTimer->Unreference();
    m_pTimer = timer;
}

void CQspAudioManager::AttachPeers(IQspSIPProtocol* sip, IQspCodecManager* codec, IQspSIPUI* ui, IQspHollo* hollo) {
    // Each peer follows the same order: reference the new one, release the old, then store it. A
    // null peer simply clears the slot.
    auto attach = [](auto*& slot, auto* peer) {
        if (peer != nullptr) peer->Reference();
        QspReleasePeer(slot);
        slot = peer;
    };
    attach(m_pSIPProtocol, sip);
    attach(m_pCodecManager, codec);
    // The direct codec pointer is recomputed from the codec peer just attached.
    m_pCodecDirect = QspDirectPeer(m_pCodecManager);
    attach(m_pSIPUI, ui);
    attach(m_pHollo, hollo);
}

// Where the call's sound goes, on the log: what a failed call's evidence starts from.
void CQspAudioManager::LogFocus() const {
    const std::string text =
        m_nFocus == kNoFocus ? std::string("audio: focus none") : "audio: focus line " + std::to_string(m_nFocus);
    QspLogLine(text.c_str());
}

// An injected clock, when set, replaces the library's millisecond time, so tests can drive every
// timing rule here.
uint64_t CQspAudioManager::Now() const { return m_clock ? m_clock() : LbGetTimeMs(); }

void CQspAudioManager::EnsureWaveDevices() {
    // Devices already present, whether given through SetWaveDevices or made earlier, are kept; the
    // choice is made only once.
    if (m_devices) return;
    TWaveChoice choice;
    choice.backend = QspGetSoundBackend();
    choice.captureFile = SettingOrEnvironment("VANTRO_AUDIO_CAPTURE_FILE", "settings:AudioCaptureFile");
    choice.playbackFile = SettingOrEnvironment("VANTRO_AUDIO_PLAYBACK_FILE", "settings:AudioPlaybackFile");
    std::string note;
    m_devices = CreateWaveDevices(choice, &note);
    QspLogLine(note.c_str());
}

// Stage 1 looks up peers; stage 2 loads settings, makes devices and starts the slow tick. Every
// stage is then passed on to the base class.
int32_t CQspAudioManager::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("Cocec manager thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pCodecManager = QspFindPeer<IQspCodecManager>(kModuleGUIDText_CQspCodecManager);
        m_pCodecDirect = QspDirectPeer(m_pCodecManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        m_pHollo = QspFindPeer<IQspHollo>(kModuleGUIDText_CQspHollo);
        QspLogPeersFound("CQspAudioManager", m_pSIPProtocol, m_pCodecManager, m_pSIPUI, m_pHollo);
    } else if (stage == 2) {
        LoadSettings();
        EnsureWaveDevices();
        // The slow tick reaches NotifyTimeEvent through the timer sink proxy, and is the only tick
        // until a device may open.
        m_slowTick.Start(m_pTimer, m_proxyILbTimerSink.GetInterface());
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspAudioManager::Done(uint32_t stage) {
    if (stage == 5) {
        // The panic fill the call device reached at run time is saved, so LoadSettings reads that
        // value next time.
        QspSetSettingInt(kPanicFillKey, static_cast<int32_t>(m_callDevice.panicFillMs), false);
        m_slowTick.Stop();
        m_frameTick.Stop();
        // Timer ids and the timer thread are let go before the devices close and the peers are
        // released.
        if (m_pTimer != nullptr) {
            if (m_nCallTimerId != 0) m_pTimer->RemoveTimer(m_nCallTimerId);
            if (m_pTimerThread != nullptr) m_pTimer->Stop(m_pTimerThread);
        }
        m_nCallTimerId = 0;
        m_pTimerThread = nullptr;
        // From here on, Start, Tick and AllowOpen refuse, so nothing reopens a device or adds a
        // line.
        m_bClosing = true;
        m_callDevice.Close();
        m_ringDevice.Close();
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pCodecManager);
        m_pCodecDirect = nullptr;
        QspReleasePeer(m_pSIPUI);
        QspReleasePeer(m_pHollo);
        for (CQspAudioLine* line : m_lines) delete line;
        m_lines.clear();
        m_messages.Clear();
    }
    return CLbLifeTime::Done(stage);
}

ILbVox* CQspAudioManager::MakeVox(int32_t level) const {
    // The silence threshold becomes samples at 8 per ms; for example, the default 500 ms gives
    // 4000 samples at 8000 Hz.
    return LbCreateVox(m_settings.thresholdSilenceMs * 8, level, 8000);
}

void CQspAudioManager::LoadSettings() {
    m_settings.pushToTalk = QspGetSettingBool("settings:PushToTalk", false);
    m_settings.pushToTalkSilenceSpeaker = QspGetSettingBool("settings:PushToTalkSilenceSpeaker", false);
    // With push-to-talk off, the pushed state and both release counters are reset, and the
    // silence-speaker option is forced off whatever is stored.
    if (!m_settings.pushToTalk) {
        m_settings.talkPushed = false;
        m_callDevice.talkReleaseCount = m_ringDevice.talkReleaseCount = 0;
        m_settings.pushToTalkSilenceSpeaker = false;
    }
    m_settings.useConcealment = QspGetSettingBool("settings:UseConcealment", false);
    m_settings.thresholdSilenceMs = QspGetSettingInt("settings:ThresholdSilenceUntilStopTransmitting", 500);
    m_settings.updateMetersMs = QspGetSettingInt("settings:UpdateAudioMetersInMilliseconds", 500);
    m_settings.transmitSilence = QspGetSettingBool("settings:TransmitSilence", false);
    m_settings.panicShortenAfterMs = QspGetSettingInt("settings:PlayPanicShortenWhenAudioOkayFor", 20000);
    m_settings.increasePanicBelowMs = QspGetSettingInt("settings:PlayIncreasePanicWhenSamplesBelow", 30);
    m_settings.panicFillMs = QspGetSettingInt(kPanicFillKey, 180);
    // The oversized stored value is deleted and the key read again, which gives 180 when no other
    // value remains.
    if (m_settings.panicFillMs > kMaxStoredPanicFillMs) {
        QspDeleteSetting(kPanicFillKey);
        m_settings.panicFillMs = QspGetSettingInt(kPanicFillKey, 180);
    }
    // A negative value is clamped to 0 before the unsigned copy into both devices.
    m_callDevice.panicFillMs = m_ringDevice.panicFillMs = static_cast<uint32_t>(std::max(0, m_settings.panicFillMs));
    m_settings.panicFillConferenceMs = QspGetSettingInt("settings:PlayPanicFillConferenceWhenBufferSamplesBelow", 180);
    m_settings.idealFillMs = QspGetSettingInt("settings:PlayIdealBufferSamplesFill", 210);
    m_settings.delayStopMs = QspGetSettingInt("settings:DelayStopAudioInMilliseconds", 0);
    m_settings.silenceDetectionLevel = QspGetSettingInt("settings:SilenceDetectionLevel", 75);
    // If the new detector cannot be made, the old one stays; otherwise the old one is released and
    // replaced.
    if (ILbVox* vox = MakeVox(m_settings.silenceDetectionLevel)) {
        ReleaseObject(m_pDeviceVox);
        m_pDeviceVox = vox;
        m_pDeviceVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    }
    m_settings.dtmfToneLength = QspGetSettingInt("settings:DTMFToneLengthInSamples", 800);
    const CLbString echo = QspGetSettingString("settings:EchoCanceller", "");
    // Only "speex" and "plugin" choose an echo canceller; any other text, empty included, means
    // pass-through.
    if (echo.Compare("speex", true) == 0) {
        m_settings.echoKind = TEchoCancellerKind::Speex;
    } else if (echo.Compare("plugin", true) == 0) {
        m_settings.echoKind = TEchoCancellerKind::PlugIn;
    } else {
        m_settings.echoKind = TEchoCancellerKind::PassThrough;
    }
    m_callDevice.LoadAgcSettings();
    m_ringDevice.LoadAgcSettings();
}

CQspAudioLine* CQspAudioManager::FindLine(uint32_t line) const {
    for (CQspAudioLine* info : m_lines)
        if (info->GetLine() == line) return info;
    return nullptr;
}

CQspAudioLine* CQspAudioManager::CreateLine(uint32_t line) {
    auto* info = new (std::nothrow) CQspAudioLine(line);
    if (info == nullptr) return nullptr;
    // The speaker and microphone detectors read separate level keys, both defaulting to 75.
    info->speakerVox = MakeVox(QspGetSettingInt("settings:SpeakerSilenceDetectionLevel", 75));
    info->microphoneVox = MakeVox(QspGetSettingInt("settings:SilenceDetectionLevel", 75));
    info->concealment = LbCreateConcealment(8000, 120);
    // A line is all or nothing: if any of its three parts could not be made, it is deleted and
    // Start adds nothing.
    if (info->speakerVox == nullptr || info->microphoneVox == nullptr || info->concealment == nullptr) {
        delete info;
        return nullptr;
    }
    info->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    return info;
}

bool CQspAudioManager::NeedsAudio() const {
    // StopCheck and Tick use this to decide whether the call device and the ticks must stay up.
    return !m_lines.empty() || m_test.IsActive() || m_messages.IsIdlePlaying();
}

// A focus set on a line that cannot be found counts as not in conference.
bool CQspAudioManager::IsConferenceMode() const {
    if (!m_bConferencing) return false;
    if (m_nFocus == kNoFocus) return true;
    const CQspAudioLine* focus = FindLine(m_nFocus);
    return focus != nullptr && focus->conferenceMember;
}

// m_lineAudio is the copy of the line list that the playback pump reads, so it is rebuilt after
// every add or remove.
void CQspAudioManager::RebuildLineViews() { m_lineAudio.assign(m_lines.begin(), m_lines.end()); }

void CQspAudioManager::ReportStatus(uint32_t status) {
    m_nDeviceStatus = status;
    // The status is kept even without a SIP peer; RequestAudioTest reports it later.
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyAudioState(status);
}

int32_t CQspAudioManager::Start(uint32_t line) {
    // A second Start for a line already present does nothing. Every path returns 0, whether the
    // line was added or not.
    if (m_bClosing || FindLine(line) != nullptr) return 0;
    // Only the first line opens the call device here; later lines share it.
    const bool first = m_lines.empty();
    CQspAudioLine* info = CreateLine(line);
    if (info == nullptr) return 0;
    m_lines.push_back(info);
    RebuildLineViews();
    // A new line cancels a pending delayed stop.
    m_callDevice.stopPending = false;
    if (first) {
        // The attempt time is recorded, so a failed open is retried by Tick only after
        // kRetryOpenMs.
        m_nLastOpenAttempt = Now();
        m_bOpenAttempted = true;
        m_callDevice.Open();
    }
    return 0;
}

int32_t CQspAudioManager::Stop(uint32_t line) {
    if (m_bClosing) return 0;
    auto it =
        std::find_if(m_lines.begin(), m_lines.end(), [line](CQspAudioLine* info) { return info->GetLine() == line; });
    if (it == m_lines.end()) return 0;
    delete *it;
    m_lines.erase(it);
    RebuildLineViews();
    if (m_nFocus == line) {
        m_nFocus = kNoFocus;
        LogFocus();
    }
    // When this was the last use of audio, the call device closes at once or its delayed stop
    // begins.
    StopCheck(Now());
    return 0;
}

int32_t CQspAudioManager::Focus(uint32_t line) {
    // Refocusing the current line does nothing, so that line's queued audio is not cleared.
    if (m_bClosing || m_nFocus == line) return 0;
    if (line == kNoFocus) {
        m_nFocus = kNoFocus;
        LogFocus();
        return 0;
    }
    CQspAudioLine* info = FindLine(line);
    if (info == nullptr) return 0;
    // Audio and keys queued while the line was in the background are stale.
    info->ClearPlay();
    info->ClearTones();
    if (m_pDeviceVox != nullptr) m_pDeviceVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    // Conference mode is compared before and after the change. Only when it flips are every line's
    // conference state cleared and its microphone detector reset.
    const bool wasConference = IsConferenceMode();
    m_nFocus = line;
    LogFocus();
    if (wasConference != IsConferenceMode()) {
        for (CQspAudioLine* each : m_lines) {
            each->ClearConference();
            each->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
        }
    }
    // Forced pump, so playback switches to the new focus without waiting for the tick.
    PumpPlayback(m_callDevice, Now(), true);
    return 0;
}

int32_t CQspAudioManager::SetState(uint32_t line, uint32_t state) {
    if (m_bClosing) return 0;
    CQspAudioLine* info = FindLine(line);
    // Unknown lines and repeated states are ignored.
    if (info == nullptr || info->state == state) return 0;
    // Every state is kept (the play selection chooses tones by it); a few act here.
    info->state = state;
    if (!QspIsLineStateCallSetup(static_cast<int32_t>(state))) info->earlyMediaHeard = false;
    if (state == eLineStateIncomingForwarding) {
        // The next tick may open at once.
        m_nLastOpenAttempt = 0;
        m_bOpenAttempted = false;
        // The ring tone is reloaded from settings each time a line starts ringing, so a changed
        // choice takes effect on the next call.
        ReloadRingTone();
    } else if (state == eLineStateDialing) {
        // With a call-begin message the call goes ahead once it has played.
        if (!StartLineMessage(info, eQspMessageCallBegin, Now()) && m_pSIPProtocol != nullptr)
            m_pSIPProtocol->NotifyAudioAdBeginPlayed(line);
    } else if (state == eLineStateTryingSessionProgress || state == eLineStateConnected) {
        // Starts only when no idle message is playing already.
        if (!m_messages.IsIdlePlaying() && m_messages.Choose(eQspMessageConnected, &m_messages.Idle()))
            m_messages.Idle().send = TQspAudioMessagePlay::kFinished;  // heard by the user only
        // connectTime is set only at the first Connected state, and StartInCallMessages counts
        // from it.
        if (state == eLineStateConnected && info->connectTime == 0) info->connectTime = Now();
        if (m_nFocus == line && m_pDeviceVox != nullptr) m_pDeviceVox->ForceLastWasVoice(true, kForcedVoiceSamples);
        info->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    }
    return 0;
}

int32_t CQspAudioManager::RequestMute(bool mute) {
    m_settings.mute = mute;
    return 0;
}

int32_t CQspAudioManager::RequestTalkPushed(bool pushed) {
    m_settings.talkPushed = pushed;
    // Each push or release restarts both devices' release counters.
    m_callDevice.talkReleaseCount = m_ringDevice.talkReleaseCount = 0;
    return 0;
}

int32_t CQspAudioManager::RequestSpeakerVolumeLevel(uint32_t level) {
    m_settings.speakerVolume = level;
    return 0;
}

int32_t CQspAudioManager::RequestMicrophoneVolumeLevel(uint32_t level) {
    m_settings.microphoneVolume = level;
    return 0;
}

int32_t CQspAudioManager::RequestSilenceDetectionLevel(uint32_t level) {
    // The device detector is made first; if that fails, nothing changes.
    ILbVox* vox = MakeVox(static_cast<int32_t>(level));
    if (vox == nullptr) return 0;
    ReleaseObject(m_pDeviceVox);
    m_pDeviceVox = vox;
    // Unlike elsewhere, the new detectors are forced to voice with a count of 0.
    m_pDeviceVox->ForceLastWasVoice(true, 0);
    for (CQspAudioLine* line : m_lines) {
        ILbVox* lineVox = MakeVox(static_cast<int32_t>(level));
        // Stops at the first line detector that cannot be made; the lines after it keep their old
        // detectors.
        if (lineVox == nullptr) break;
        ReleaseObject(line->microphoneVox);
        line->microphoneVox = lineVox;
        line->microphoneVox->ForceLastWasVoice(true, 0);
    }
    return 0;
}

int32_t CQspAudioManager::RequestForceLastWasVoice(uint32_t line, bool voice) {
    if (m_bClosing) return 0;
    CQspAudioLine* info = FindLine(line);
    if (info == nullptr) return 0;
    // A line FindLine returns always has a microphone detector, since CreateLine refuses lines
    // without one.
    info->microphoneVox->ForceLastWasVoice(voice, kForcedVoiceSamples);
    if (m_nFocus == line && m_pDeviceVox != nullptr) m_pDeviceVox->ForceLastWasVoice(voice, kForcedVoiceSamples);
    return 0;
}

int32_t CQspAudioManager::NotifyReloadSettings() {
    LoadSettings();
    return 0;
}

int32_t CQspAudioManager::NotifyVeilcodeAudioMode(uint32_t line, uint32_t mode) {
    CQspAudioLine* info = FindLine(line);
    if (info == nullptr) return 0;
    info->veilcodeMode = mode;
    // Mode 1 uses the first cached sound and every other mode the second. Each is loaded once from
    // its resource and then kept.
    std::vector<uint8_t>& sound = m_veilcodeSound[mode == 1 ? 0 : 1];
    if (sound.empty()) {
        uint32_t size = 0;
        // The heap copy goes into the vector and is freed at once. A failed load leaves the cache
        // empty, so the next call tries again.
        BYTE* bytes = QspLoadResourceBytes(mode == 1 ? 393 : 394, &size);
        if (bytes != nullptr) {
            sound.assign(bytes, bytes + size);
            LbHeapFree(&bytes);
        }
    }
    return 0;
}

void CQspAudioManager::StartCallTick() {
    // Does nothing while either kind of fast tick already runs.
    if (m_nCallTimerId != 0 || m_frameTick.IsRunning()) return;
    // The 20 ms frame tick is tried first; only when it does not start does a repeating 20 ms
    // timer on the timer service take its place.
    if (m_frameTick.Start(
            20, [this] { return Now(); }, [this] { Tick(false); }))
        return;
    m_nCallTimerId = m_pTimer->AddTimer(m_proxyILbTimerSink.GetInterface(), 20, true);
}

void CQspAudioManager::StopCallTimer() {
    // Each step checks its own state, so nothing that is not running is touched.
    m_frameTick.Stop();
    if (m_nCallTimerId != 0) m_pTimer->RemoveTimer(m_nCallTimerId);
    m_nCallTimerId = 0;
    if (m_pTimerThread != nullptr) m_pTimer->Stop(m_pTimerThread);
    m_pTimerThread = nullptr;
}

void CQspAudioManager::UpdateRingDevice() {
    // The ring device is open exactly while at least one line is in the incoming-forwarding state.
    const bool ringing = std::any_of(m_lines.begin(), m_lines.end(),
                                     [](CQspAudioLine* info) { return info->state == eLineStateIncomingForwarding; });
    if (ringing) {
        m_ringDevice.Open();
    } else {
        m_ringDevice.Close();
    }
}

// The delay counts from the first check that found the call device unneeded; any need in
// between starts it over, so the device closes once the delay has really passed.
void CQspAudioManager::StopCheck(uint64_t now) {
    if (NeedsAudio()) {
        m_callDevice.stopPending = false;
        return;
    }
    // A call device that is already closed only needs its fast tick stopped.
    if (!m_callDevice.open) {
        StopCallTimer();
        return;
    }
    // A zero or negative delay closes the device at once.
    if (m_settings.delayStopMs <= 0) {
        m_callDevice.Close();
        return;
    }
    if (!m_callDevice.stopPending) {
        m_callDevice.stopPending = true;
        m_callDevice.stopTime = now;
    }
    // Example: with delayStopMs 300 and the first unneeded check at 10000, the device closes at
    // the first check at or after 10300.
    if (m_callDevice.stopTime + static_cast<uint64_t>(m_settings.delayStopMs) <= now) m_callDevice.Close();
}

int32_t CQspAudioManager::NotifyTimeEvent(uint32_t id, uint32_t event) {
    // Every event reaches the slow tick first, so it can track its own timer.
    m_slowTick.OnTimeEvent(id, event);
    // Only a firing acts; the notices of a removed or finished timer do not.
    if (event != 0) return 0;
    // A firing of the slow tick's id is a slow tick; any other firing, the call timer included, is
    // a fast one.
    Tick(id != 0 && id == m_slowTick.GetTickId());
    return 0;
}

void CQspAudioManager::Tick(bool slow) {
    if (m_bClosing) return;
    // Only a slow tick may park. A fast tick in the same situation goes on to StopCheck or the
    // retry rule.
    if (slow && !NeedsAudio() && !m_callDevice.open && !m_ringDevice.open) {
        // Nothing to look after until a line, a test or a message wants audio: each comes as
        // work to this thread, which starts the slow tick again.
        StopCallTimer();
        m_slowTick.Park(CLbParkingTick::kNoWake);
        return;
    }
    const uint64_t now = Now();
    if (m_callDevice.open) {
        UpdateRingDevice();
        StopCheck(now);
    } else if (NeedsAudio() && (!m_bOpenAttempted || now >= m_nLastOpenAttempt + kRetryOpenMs)) {
        m_nLastOpenAttempt = now;
        m_bOpenAttempted = true;
        m_callDevice.Open();
        UpdateRingDevice();
    }
    if (!m_callDevice.open) {
        // Messages that cannot play end in time.
        SettleMessages(now);
        // A failed open keeps the fast tick for its retries only while audio is still wanted.
        if (!NeedsAudio()) StopCallTimer();
        return;
    }
    // With the call device open, each tick captures, plays on both devices, steps the test,
    // settles and starts messages, and sends meters.
    PumpCapture(now);
    PumpPlayback(m_callDevice, now, false);
    PumpPlayback(m_ringDevice, now, false);
    bool recording = false;
    if (m_test.Step(now, &recording) && m_pSIPUI != nullptr) m_pSIPUI->NotifyMicrophoneTestState(recording);
    // When the ring-tone preview reports its end, the time its queued audio drains is noted once;
    // Tick turns the test off when that time arrives.
    if (m_test.TakePreviewEnded() && m_nPreviewDrainedAt == 0) m_nPreviewDrainedAt = PlaybackDrainedAt(now);
    if (m_nPreviewDrainedAt != 0 && now >= m_nPreviewDrainedAt) {
        m_nPreviewDrainedAt = 0;
        RequestAudioTest(CQspAudioTest::eOff);
    }
    SettleMessages(now);
    StartInCallMessages(now);
    m_meters.Decay(now);
    SendMeters(now);
}

// ---- the devices' host ----

// The ring device opens only where it is a device of its own. Any open starts the fast tick;
// a call device opens only with its peers and detectors ready.
bool CQspAudioManager::AllowOpen(TDeviceInfo& device) {
    const bool ring = device.IsRing();
    if (ring && (device.outputId == kNoDevice || device.outputId == m_callDevice.outputId)) return false;
    // The timer thread starts with the first permitted open and lasts until StopCallTimer. If it
    // cannot start, the open is refused.
    if (m_pTimerThread == nullptr) {
        m_pTimerThread = m_pTimer->Start(20, 0);
        if (m_pTimerThread == nullptr) return false;
    }
    StartCallTick();
    if (m_bClosing) return false;
    if (device.speakerAgc == nullptr || device.microphoneAgc == nullptr || m_pCodecManager == nullptr ||
        (!ring && m_pDeviceVox == nullptr)) {
        // A missing part refuses the call device and resets its status to 0; the ring device just
        // stays closed.
        if (!ring) m_nDeviceStatus = 0;
        return false;
    }
    // Devices are made at the last moment before an open, in case stage 2 did not make them.
    EnsureWaveDevices();
    return true;
}

void CQspAudioManager::OnDeviceOpened(TDeviceInfo& device) {
    // Only the call device's open is logged and reported, as status 0.
    if (device.IsRing()) return;
    QspLogLine("audio: call device open");
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyAudioState(0);
    m_nDeviceStatus = 0;
}

// The call device reports the status, and the tick's retry rule opens it again later.
void CQspAudioManager::OnDeviceFailed(TDeviceInfo& device, MMRESULT result) {
    if (device.IsRing()) return;
    m_nLastOpenAttempt = Now();
    m_bOpenAttempted = true;
    ReportStatus(QspAudioStatusFromWaveResult(result));
}

void CQspAudioManager::OnDeviceClosed(TDeviceInfo& device) {
    // Captured audio is gone: every line's voice detection starts over from "voice".
    for (CQspAudioLine* line : m_lines) {
        line->ClearConference();
        if (line->microphoneVox != nullptr) line->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    }
    // Only the call device's close stops the fast tick; closing the ring device leaves the call's
    // ticking alone.
    if (!device.IsRing()) {
        QspLogLine("audio: call device closed");
        StopCallTimer();
    }
}

// ---- the pumps ----

void CQspAudioManager::PumpCapture(uint64_t now) {
    CQspCapturePipeline::TTargets targets;
    targets.lines = &m_lines;
    // The targets are rebuilt on every pump, so focus and conference changes apply at once.
    targets.focus = FocusLine();
    targets.conference = IsConferenceMode();
    targets.deviceVox = m_pDeviceVox;
    // Captured blocks are encoded and sent on this thread, inside its frame tick.
    targets.codec = m_pCodecDirect;
    targets.ui = m_pSIPUI;
    m_capture.Pump(m_callDevice, now, targets);
}

void CQspAudioManager::PumpPlayback(TDeviceInfo& device, uint64_t now, bool forced) {
    CQspPlaybackPump::TSources sources;
    // Playback reads m_lineAudio, the copy kept by RebuildLineViews.
    sources.lines = &m_lineAudio;
    sources.focus = FocusLine();
    sources.conference = IsConferenceMode();
    sources.veilcodeSounds[0] = &m_veilcodeSound[0];
    sources.veilcodeSounds[1] = &m_veilcodeSound[1];
    sources.messages = &m_messages;
    m_playback.Pump(device, now, forced, sources);
}

void CQspAudioManager::SendMeters(uint64_t now) {
    CQspCapturePipeline::SendMeters(m_meters, m_pSIPUI, m_settings.updateMetersMs, now);
}

// ---- tones ----

// Keys reach only the focus line, and not while the focus line is in a conference.
bool CQspAudioManager::ToneAllowed(uint32_t line, CQspAudioLine** info) {
    if (m_bClosing || IsConferenceMode() || m_nFocus != line) return false;
    *info = FindLine(line);
    return *info != nullptr;
}

int32_t CQspAudioManager::PlayTone(uint32_t line, uint32_t tone, bool muteMicrophone) {
    CQspAudioLine* info = nullptr;
    // A tone without a key index is ignored.
    if (!ToneAllowed(line, &info) || CQspToneTables::KeyIndexOfTone(tone) < 0) return 0;
    info->QueueLocalTone(tone);
    if (!muteMicrophone) return 0;
    // The microphone is muted while the keys queued here play, so the speaker's tones do not go
    // out as our audio too, and no longer: a telephone event takes the place of our audio for its
    // own time only, and a person who types a number and speaks is heard at once.
    const uint32_t cadence =
        (CQspToneTables::DtmfToneFrames(static_cast<uint32_t>(std::max(m_settings.dtmfToneLength, 0))) +
         CQspToneTables::kDtmfNoiseFrames) *
        kQspBlockSamples;
    // The mute covers every queued local key. Per key it is the DTMF frames for the set tone
    // length (a negative length counts as 0) plus the noise frames, times kQspBlockSamples.
    const uint32_t samples = static_cast<uint32_t>(info->LocalToneCount()) * cadence;
    for (CQspAudioDevice* device : {&m_callDevice, &m_ringDevice})
        device->captureMuteSamples = std::max(device->captureMuteSamples, samples);
    return 0;
}

int32_t CQspAudioManager::RecordTone(uint32_t line, uint32_t tone) {
    CQspAudioLine* info = nullptr;
    if (!ToneAllowed(line, &info) || CQspToneTables::KeyIndexOfTone(tone) < 0) return 0;
    info->QueueSendTone(tone);
    return 0;
}

// ---- received audio ----

int32_t CQspAudioManager::Play(uint32_t line, uint8_t* data, uint32_t count) {
    // The buffer is freed here whenever the audio is dropped or silent; otherwise it is passed to
    // QueuePlay.
    auto* samples = reinterpret_cast<int16_t*>(data);
    // A null buffer is kept only when concealment is on. A zero count or a closing manager drops
    // the call.
    CQspAudioLine* info =
        m_bClosing || count == 0 || (samples == nullptr && !m_settings.useConcealment) ? nullptr : FindLine(line);
    const bool conference = IsConferenceMode();
    // In conference mode only member lines are heard; otherwise only the focus line is.
    if (info == nullptr || (conference && !info->conferenceMember) || (!conference && m_nFocus != line)) {
        LbHeapFree(&samples);
        return 0;
    }
    const uint64_t now = Now();
    if (samples != nullptr) {
        int32_t level = 0;
        const bool voice = info->speakerVox->Process(samples, static_cast<int32_t>(count), &level);
        m_meters.SetSpeaker(static_cast<uint32_t>(std::max(level, 0)), now);
        if (!voice) {
            // Its time passes in silence: heard, as far as the line's timing goes.
            info->CoverLate(count);
            info->NoteFarEndAudio();
            LbHeapFree(&samples);
            return 0;
        }
    }
    // When QueuePlay refuses, the pump is skipped.
    if (!info->QueuePlay(samples, count)) return 0;
    PumpPlayback(m_callDevice, now, false);
    return 0;
}

// ---- conferencing ----

int32_t CQspAudioManager::RequestEnableConferencing(bool on) {
    // Turning conferencing on, or turning it off while conference mode is active, clears the
    // focus; turning it off otherwise keeps the focus. Every line's membership is cleared either
    // way.
    if (on || IsConferenceMode()) {
        m_nFocus = kNoFocus;
        m_bConferencing = on;
    } else {
        m_bConferencing = false;
    }
    for (CQspAudioLine* info : m_lines) info->conferenceMember = false;
    return 0;
}

int32_t CQspAudioManager::RequestEnableConferencingForLine(uint32_t line, bool on) {
    CQspAudioLine* info = FindLine(line);
    // Membership can only change while conferencing is on.
    if (info != nullptr && m_bConferencing) info->conferenceMember = on;
    return 0;
}

// ---- audio test ----

int32_t CQspAudioManager::RequestAudioTest(uint32_t mode) {
    if (m_bClosing) return 0;
    // Calibration is reset on every request, eOff included.
    m_test.ResetCalibration();
    switch (mode) {
    case CQspAudioTest::eOff:
        m_test.Stop();
        StopCheck(Now());
        return 0;
    case CQspAudioTest::eTestSound: {
        std::vector<uint8_t>& sound = m_test.TestSound();
        // Loaded once, then cached in the test.
        if (sound.empty()) {
            uint32_t size = 0;
            BYTE* bytes = QspLoadResourceBytes(kTestSoundResource, &size);
            if (bytes != nullptr) {
                sound.assign(bytes, bytes + size);
                LbHeapFree(&bytes);
            }
        }
        break;
    }
    case CQspAudioTest::eRingTone:
        // The preview plays the ring-tone audio message once; without one the test ends.
        if (m_test.IsActive() && m_test.GetMode() != CQspAudioTest::eRingTone) return 0;
        ReloadRingTone();
        if (!m_messages.HasRingTone()) {
            m_test.Stop();
            StopCheck(Now());
            return 0;
        }
        m_messages.RestartPreview();
        // Cleared so that Tick measures the drain afresh for this preview.
        m_nPreviewDrainedAt = 0;
        break;
    default:
        break;
    }
    m_test.Start(mode);
    // The tone counters start over and the call device opens for the test. The status held at this
    // point is reported to the SIP peer.
    m_callDevice.toneCounters.Clear();
    m_callDevice.Open();
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyAudioState(m_nDeviceStatus);
    // Record-and-playback begins its first phase now rather than on the next tick.
    if (mode == CQspAudioTest::eRecordPlayBack) {
        m_test.ClearPhaseTime();
        bool recording = false;
        if (m_test.Step(Now(), &recording) && m_pSIPUI != nullptr) m_pSIPUI->NotifyMicrophoneTestState(recording);
    }
    return 0;
}

// ---- audio messages ----

int32_t CQspAudioManager::NotifyVoxSettings(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    m_messages.SetSettings(a, b, c, d);
    return 0;
}

int32_t CQspAudioManager::NotifyAudioVoxAvailable(GUID messageId, uint32_t type, uint32_t weight, uint32_t begin,
                                                  uint32_t during, uint32_t connected, const char* file) {
    m_messages.Available(messageId, type, weight, begin, during, connected, file);
    return 0;
}

uint64_t CQspAudioManager::PlaybackDrainedAt(uint64_t now) const {
    uint64_t queued = 0;
    // Bytes / 2 gives samples, and samples / (rate / 1000) gives ms. For example, 3200 bytes at
    // 8000 Hz is 1600 samples, or 200 ms, so the result is now + 201. The + 1 keeps the result
    // after now and never 0, the value callers treat as unset.
    for (const TBuffer* b : m_callDevice.playbackQueue) queued += b->header.dwBufferLength / 2;
    // Clamped to 1, so a rate below 1000 never divides by zero.
    const uint64_t perMs = std::max<uint64_t>(m_callDevice.outputConverter.rate / 1000, 1);
    return now + queued / perMs + 1;
}

void CQspAudioManager::ReloadRingTone() {
    m_messages.ReloadRingTone(QspGetSettingString("hollo:RingTone", "").GetUTF8());
}

bool CQspAudioManager::StartLineMessage(CQspAudioLine* info, uint32_t kind, uint64_t now) {
    if (!m_messages.Choose(kind, &info->message)) return false;
    // The deadline is now plus the message length plus kMessageSlackMs.
    info->message.deadline = now + MessageLengthMs(info->message) + kMessageSlackMs;
    return true;
}

void CQspAudioManager::ReportPlay(const GUID& id, uint32_t kind) {
    m_messages.CountPlay(id, kind);
    // The three flags tell the service which kind was played; for each of the three known kinds
    // exactly one of them is 1.
    if (m_pHollo != nullptr)
        m_pHollo->NotifyReportPlayed(id, kind == eQspMessageCallBegin ? 1 : 0, kind == eQspMessageInCall ? 1 : 0,
                                     kind == eQspMessageConnected ? 1 : 0);
}

void CQspAudioManager::SettleMessages(uint64_t now) {
    auto showTextAd = [this](TQspAudioMessagePlay& message) {
        // Its first frame has played: the service shows the message's text beside it.
        if (message.shown || message.play == 0) return;
        message.shown = true;
        if (m_pHollo != nullptr) m_pHollo->NotifyDisplayTextAd(message.id);
    };
    for (CQspAudioLine* line : m_lines) {
        TQspAudioMessagePlay& message = line->message;
        if (!message.IsActive()) continue;
        showTextAd(message);
        // A line message ends once it is finished or past its deadline; only a fully played one is
        // reported.
        if (!message.IsFinished() && now < message.deadline) continue;
        const GUID id = message.id;
        const uint32_t kind = message.kind;
        const bool played = message.play == TQspAudioMessagePlay::kFinished;
        // The id and kind are saved before Clear, so the report still has them.
        message.Clear();
        if (played) ReportPlay(id, kind);
        // A call-begin message that ends while its line is still dialing lets the call go ahead,
        // whether or not it played fully.
        if (kind == eQspMessageCallBegin && line->state == eLineStateDialing && m_pSIPProtocol != nullptr)
            m_pSIPProtocol->NotifyAudioAdBeginPlayed(line->GetLine());
    }
    TQspAudioMessagePlay& idle = m_messages.Idle();
    // The idle message is settled only while no line exists.
    if (!idle.IsActive() || !m_lines.empty()) return;
    // Its deadline is set on first sight here, since no StartLineMessage set it.
    if (idle.deadline == 0) idle.deadline = now + MessageLengthMs(idle) + kMessageSlackMs;
    showTextAd(idle);
    if (idle.play == TQspAudioMessagePlay::kFinished) {
        // All of it is queued: it ends, and the device may close, once the tail is heard.
        if (idle.drainedAt == 0) idle.drainedAt = PlaybackDrainedAt(now);
        if (now < idle.drainedAt) return;
    } else if (now < idle.deadline) {
        return;
    }
    const GUID id = idle.id;
    const bool played = idle.play == TQspAudioMessagePlay::kFinished;
    idle.Clear();
    if (played) ReportPlay(id, eQspMessageConnected);
    // The idle message may have been what kept the device open, so the stop rule runs again.
    StopCheck(now);
}

void CQspAudioManager::StartInCallMessages(uint64_t now) {
    // Runs at most once per kInCallCheckMs.
    if (m_nLastInCallCheck != 0 && now < m_nLastInCallCheck + kInCallCheckMs) return;
    m_nLastInCallCheck = now;
    const uint64_t firstMs = static_cast<uint64_t>(m_messages.FirstInCallSeconds()) * 1000;
    const uint64_t everyMs = static_cast<uint64_t>(m_messages.InCallEverySeconds()) * 1000;
    // A zero first or repeat interval turns in-call messages off.
    if (firstMs == 0 || everyMs == 0) return;
    if (m_nLastInCallMessage != 0 && now < m_nLastInCallMessage + everyMs) return;
    CQspAudioLine* focus = FocusLine();
    if (focus == nullptr || focus->connectTime == 0 || focus->state != eLineStateConnected) return;
    const bool due =
        focus->lastMessageTime != 0 ? now > focus->lastMessageTime + everyMs : now > focus->connectTime + firstMs;
    if (!due) return;
    focus->lastMessageTime = now;
    m_nLastInCallMessage = now;
    // The times are taken even while the line still plays another message, so that turn is skipped
    // rather than delayed.
    if (!focus->message.IsActive()) StartLineMessage(focus, eQspMessageInCall, now);
}
