#include "SIPClient/media/CQspAudioManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/audio/WaveBackendChoice.h"

using namespace vplat::audio;

namespace {

constexpr uint32_t kProbeRates[] = {8000, 16000, 44100, 22050, 48000};
constexpr uint32_t kRingState = 5;
constexpr uint32_t kConnectedState = 16;
constexpr uint32_t kSessionProgressState = 10;
constexpr uint32_t kToneMuteSamples = 14400;   // 90 blocks, 1.8 s
constexpr uint32_t kTalkReleaseBlocks = 7;
constexpr uint32_t kTestSoundResource = 391;
constexpr int32_t kForcedVoiceSamples = 960;
constexpr uint32_t kCaptureQueueMs = 1800;
constexpr uint32_t kPanicStepMs = 10;
constexpr int32_t kMaxStoredPanicFillMs = 1000;
constexpr const char* kPanicFillKey = "settings:PlayPanicFillWhenBufferSamplesBelow";

template <class T>
void ReleaseObject(T*& object) {
    if (object == nullptr) return;
    object->Release();
    object = nullptr;
}

uint32_t ProbeRate(CWaveDevices* devices, bool capture, uint32_t id) {
    for (uint32_t rate : kProbeRates) {
        const WAVEFORMATEX format = MonoPcm16(rate);
        const MMRESULT rc = capture ? devices->InOpen(nullptr, id, &format, WAVE_FORMAT_QUERY)
                                    : devices->OutOpen(nullptr, id, &format, WAVE_FORMAT_QUERY);
        if (rc == MMSYSERR_NOERROR) return rate;
    }
    return 8000;
}

// The environment wins over the settings so that a headless run or a test can pick its devices.
std::string SettingOrEnvironment(const char* environment, const char* key) {
    const char* value = std::getenv(environment);
    if (value != nullptr) return value;
    return QspGetSettingString(key, "").GetUTF8();
}

}  // namespace

uint32_t QspAudioStatusFromWaveResult(MMRESULT result) {
    switch (result) {
        case MMSYSERR_NOERROR: return 0;
        case MMSYSERR_BADDEVICEID: return 2;
        case MMSYSERR_ALLOCATED: return 1;
        case MMSYSERR_NODRIVER: return 3;
        case MMSYSERR_NOMEM: return 4;
        case WAVERR_BADFORMAT: return 5;
        default: return 6;
    }
}

// ---- rate converter ----

void CQspAudioManager::TRateConverter::Set(uint32_t fromRate, uint32_t toRate) {
    step = toRate != 0 ? static_cast<double>(fromRate) / toRate : 0.0;
    if (!(step > 0.0)) step = 1.0;
    position = 0.0;
    previous = current = 0;
    output.clear();
}

void CQspAudioManager::TRateConverter::Feed(const int16_t* samples, size_t count, std::vector<int16_t>* out) {
    for (size_t i = 0; i < count; ++i) {
        previous = current;
        current = samples[i];
        while (position < 1.0) {
            out->push_back(static_cast<int16_t>(previous + (current - previous) * position));
            position += step;
        }
        position -= 1.0;
    }
}

// ---- records ----

CQspAudioManager::TLineInfo::~TLineInfo() {
    ClearPlay();
    ReleaseObject(speakerVox);
    ReleaseObject(microphoneVox);
    ReleaseObject(concealment);
}

CQspAudioManager::TDeviceInfo::TDeviceInfo(CQspAudioManager* ownerManager, bool isRing)
    : owner(ownerManager),
      ring(isRing),
      outputKey(isRing ? "settings:RingAudioDeviceID" : "settings:SpeakerAudioDeviceID"),
      outputOverrideKey(isRing ? "settings:RingTemporaryAudioDeviceIDOverride"
                               : "settings:SpeakerTemporyAudioDeviceIDOverride"),
      inputKey(isRing ? "settings:RingAudioDeviceID" : "settings:MicrophoneAudioDeviceID"),
      inputOverrideKey(isRing ? "settings:RingTemporaryAudioDeviceIDOverride"
                              : "settings:MicrophoneTemporyAudioDeviceIDOverride") {
    speakerAgc = LbCreateAgc(0.8f, 8000);
    microphoneAgc = LbCreateAgc(0.8f, 8000);
}

CQspAudioManager::TDeviceInfo::~TDeviceInfo() {
    Close();
    ReleaseObject(echoCanceller);
    ReleaseObject(speakerAgc);
    ReleaseObject(microphoneAgc);
}

void CQspAudioManager::TDeviceInfo::LoadAgcSettings() {
    if (ring) {
        speakerAgcOn = microphoneAgcOn = false;
        return;
    }
    speakerAgcOn = QspGetSettingBool("settings:UseSpeakerAGC", false);
    microphoneAgcOn = QspGetSettingBool("settings:UseMicrophoneAGC", false);
    for (auto [key, agc] : {std::pair{"settings:SpeakerAGCLevel", &speakerAgc},
                            std::pair{"settings:MicrophoneAGCLevel", &microphoneAgc}}) {
        float level = 0.0f;
        CLbNumeric(QspGetSettingString(key, "0.8")).ParseFloat(&level);
        ILbAgc* made = LbCreateAgc(level, 8000);
        if (made == nullptr) continue;
        ReleaseObject(*agc);
        *agc = made;
    }
}

void CQspAudioManager::TDeviceInfo::Open() {
    if (open) return;
    CQspAudioManager* m = owner;
    // Device ids: the setting, else an override text while the id is still the default.
    const uint32_t fallback = ring ? kNoDevice : kDefaultDevice;
    outputId = static_cast<uint32_t>(QspGetSettingInt(outputKey, static_cast<int32_t>(fallback)));
    inputId = static_cast<uint32_t>(QspGetSettingInt(inputKey, static_cast<int32_t>(fallback)));
    for (auto [id, key] : {std::pair{&outputId, outputOverrideKey}, std::pair{&inputId, inputOverrideKey}}) {
        CLbString text = QspGetSettingString(key, "");
        if (*id == kDefaultDevice && !text.IsEmpty()) {
            int32_t value = 0;
            if (CLbNumeric(text).ParseInt32(&value)) *id = static_cast<uint32_t>(value);
        }
    }
    if (ring && (outputId == kNoDevice || outputId == m->m_callDevice.outputId)) return;

    if (m->m_pTimerThread == nullptr) {
        m->m_pTimerThread = m->m_pTimer->Start(20, 0);
        if (m->m_pTimerThread == nullptr) return;
    }
    if (m->m_nCallTimerId == 0) m->m_nCallTimerId = m->m_pTimer->AddTimer(m->m_proxyILbTimerSink.GetInterface(), 20, true);
    if (m->m_bClosing) {
        Close();
        return;
    }
    if (speakerAgc == nullptr || microphoneAgc == nullptr || m->m_pCodecManager == nullptr ||
        (!ring && m->m_pDeviceVox == nullptr)) {
        if (!ring) m->m_nDeviceStatus = 0;
        return;
    }
    m->EnsureWaveDevices();
    CWaveDevices* devices = m->m_devices.get();
    if ((!ring && devices->InGetNumDevs() == 0) || devices->OutGetNumDevs() == 0) {
        Fail(MMSYSERR_NODRIVER);
        return;
    }

    uint32_t outRate = static_cast<uint32_t>(QspGetSettingInt("settings:ForceSpeakerHzRate", 0));
    uint32_t inRate = static_cast<uint32_t>(QspGetSettingInt("settings:ForceMicrophoneHzRate", 0));
    if (outRate == 0) outRate = ProbeRate(devices, false, outputId);
    if (!ring && inRate == 0) inRate = ProbeRate(devices, true, inputId);
    if (ring) inRate = 8000;
    outputConverter.Set(8000, outRate);
    outputConverter.rate = outRate;
    inputConverter.Set(inRate, 8000);
    inputConverter.rate = inRate;

    MMRESULT rc = MMSYSERR_NOERROR;
    if (!ring) {
        const WAVEFORMATEX format = MonoPcm16(inRate);
        rc = devices->InOpen(&input, inputId, &format, 0);
        if (rc != MMSYSERR_NOERROR) input = nullptr;
    }
    if (rc == MMSYSERR_NOERROR) {
        const WAVEFORMATEX format = MonoPcm16(outRate);
        rc = devices->OutOpen(&output, outputId, &format, 0);
        if (rc != MMSYSERR_NOERROR) output = nullptr;
    }
    if (!ring) {
        ReleaseObject(echoCanceller);
        echoCanceller = CreateEchoCanceller(m->m_echoKind);
        echoCanceller->Initialise(8000);
    }
    captureSamplesFed = playbackSamplesFed = 0;
    // Push-to-talk starts with the key long released: nothing leaves before it is pressed.
    if (!m->m_bTalkPushed) talkReleaseCount = kTalkReleaseBlocks;
    openTime = m->Now();
    if (rc == MMSYSERR_NOERROR) rc = devices->OutPause(output);
    if (rc == MMSYSERR_NOERROR) rc = devices->OutRestart(output);
    if (rc == MMSYSERR_NOERROR && !ring) rc = devices->InStart(input);
    if (rc != MMSYSERR_NOERROR) {
        Fail(rc);
        return;
    }
    if (!ring && m->m_pSIPProtocol != nullptr) m->m_pSIPProtocol->NotifyAudioState(0);
    stopPending = false;
    open = true;
    if (!ring) m->m_nDeviceStatus = 0;
}

// A failed open, or a device that failed while open: everything is let go, the call device
// reports the status, and the tick's retry rule opens it again later.
bool CQspAudioManager::TDeviceInfo::Fail(MMRESULT result) {
    const bool wasOpen = open;
    if (wasOpen) {
        Close();
    } else {
        CloseHandles();
    }
    if (!ring) {
        owner->m_nLastOpenAttempt = owner->Now();
        owner->m_bOpenAttempted = true;
        owner->ReportStatus(QspAudioStatusFromWaveResult(result));
    }
    return false;
}

void CQspAudioManager::TDeviceInfo::CloseHandles() {
    CWaveDevices* devices = owner->m_devices.get();
    if (output != nullptr) {
        devices->OutReset(output);
        Reclaim(true);
        devices->OutClose(output);
        output = nullptr;
    }
    if (input != nullptr) {
        devices->InReset(input);
        Reclaim(true);
        devices->InClose(input);
        input = nullptr;
    }
}

void CQspAudioManager::TDeviceInfo::Close() {
    if (!open) return;
    CWaveDevices* devices = owner->m_devices.get();
    if (output != nullptr) devices->OutReset(output);
    if (input != nullptr) devices->InReset(input);
    if (!ring) ReleaseObject(echoCanceller);
    Reclaim(true);
    // Captured audio is gone: every line's voice detection starts over from "voice".
    for (TLineInfo* line : owner->m_lines) {
        line->ClearConference();
        if (line->microphoneVox != nullptr) line->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    }
    CloseHandles();
    if (!ring) owner->StopCallTimer();
    stopPending = false;
    open = false;
}

// Done headers move to their list with the time they were found; they are freed 250 ms later,
// or at once when `all` (closing).
void CQspAudioManager::TDeviceInfo::Reclaim(bool all) {
    CWaveDevices* devices = owner->m_devices.get();
    const uint64_t now = owner->Now();
    for (auto [queue, done, capture] : {std::tuple{&playbackQueue, &playedList, false},
                                        std::tuple{&captureQueue, &capturedList, true}}) {
        while (!queue->empty() && (queue->front()->header.dwFlags & WHDR_DONE) != 0) {
            queue->front()->doneAt = now;
            done->push_back(queue->front());
            queue->erase(queue->begin());
        }
        auto expired = [&](TBuffer* b) { return all || b->doneAt + kReclaimAfterMs <= now; };
        for (auto it = done->begin(); it != done->end();) {
            if (!expired(*it)) {
                ++it;
                continue;
            }
            TBuffer* b = *it;
            if ((b->header.dwFlags & WHDR_PREPARED) != 0) {
                if (capture && input != nullptr) devices->InUnprepareHeader(input, &b->header);
                if (!capture && output != nullptr) devices->OutUnprepareHeader(output, &b->header);
            }
            delete b;
            it = done->erase(it);
        }
    }
}

void CQspAudioManager::TDeviceInfo::PumpCapture(uint64_t now) {
    if (!open || input == nullptr) return;
    CWaveDevices* devices = owner->m_devices.get();
    uint32_t inputPosition = 0;
    MMRESULT rc = devices->InGetPosition(input, &inputPosition);
    if (rc != MMSYSERR_NOERROR) {
        Fail(rc);
        return;
    }
    const bool conference = owner->IsConferenceMode();
    while (!captureQueue.empty() && (captureQueue.front()->header.dwFlags & WHDR_DONE) != 0) {
        TBuffer* b = captureQueue.front();
        captureQueue.erase(captureQueue.begin());
        devices->InUnprepareHeader(input, &b->header);
        const size_t count = b->header.dwBytesRecorded / 2;
        if (inputConverter.rate == 8000) {
            inputConverter.output.insert(inputConverter.output.end(), b->samples.begin(), b->samples.begin() + count);
        } else {
            inputConverter.Feed(b->samples.data(), count, &inputConverter.output);
        }
        delete b;
        size_t used = 0;
        while (inputConverter.output.size() - used >= kBlockSamples) {
            auto* block = static_cast<int16_t*>(LbHeapAlloc(kBlockSamples * sizeof(int16_t)));
            if (block == nullptr) break;
            std::memcpy(block, inputConverter.output.data() + used, kBlockSamples * sizeof(int16_t));
            used += kBlockSamples;
            if (echoCanceller != nullptr) {
                // Two halves of 80 samples; the delay is how far each stream's position runs
                // from what the canceller was given.
                for (int half = 0; half < 2; ++half) {
                    uint32_t outputPosition = 0;
                    devices->OutGetPosition(output, &outputPosition);
                    devices->InGetPosition(input, &inputPosition);
                    const int64_t delay = (std::llabs(static_cast<int64_t>(outputPosition) - static_cast<int64_t>(playbackSamplesFed)) +
                                           std::llabs(static_cast<int64_t>(inputPosition) - static_cast<int64_t>(captureSamplesFed))) / 8;
                    int16_t cleaned[kBlockSamples / 2];
                    echoCanceller->ProcessCapture(block + half * 80, cleaned, 80, static_cast<int32_t>(delay));
                    std::memcpy(block + half * 80, cleaned, sizeof cleaned);
                    captureSamplesFed += 80;
                }
            }
            owner->HandCapturedBlock(*this, block, conference, now);
        }
        inputConverter.output.erase(inputConverter.output.begin(), inputConverter.output.begin() + used);
    }
    // Keep 1.8 s of input pending; stop at the first failure and try again next tick.
    const size_t target = (inputConverter.rate / 1000) * kCaptureQueueMs / kBlockSamples;
    while (captureQueue.size() < target) {
        auto* b = new (std::nothrow) TBuffer{};
        if (b == nullptr) break;
        b->samples.assign(kBlockSamples, 0);
        b->header.lpData = reinterpret_cast<char*>(b->samples.data());
        b->header.dwBufferLength = kBlockSamples * 2;
        b->header.dwUser = reinterpret_cast<uintptr_t>(b->header.lpData);
        if (devices->InPrepareHeader(input, &b->header) != MMSYSERR_NOERROR) {
            delete b;
            break;
        }
        captureQueue.push_back(b);
        rc = devices->InAddBuffer(input, &b->header);
        if (rc != MMSYSERR_NOERROR) {
            captureQueue.pop_back();
            devices->InUnprepareHeader(input, &b->header);
            delete b;
            if (rc != MMSYSERR_NOMEM) Fail(rc);
            break;
        }
    }
}

bool CQspAudioManager::TDeviceInfo::WriteBlock(const int16_t* block, size_t count) {
    CWaveDevices* devices = owner->m_devices.get();
    auto* b = new (std::nothrow) TBuffer{};
    if (b == nullptr) return false;
    b->samples.assign(block, block + count);
    b->header.lpData = reinterpret_cast<char*>(b->samples.data());
    b->header.dwBufferLength = static_cast<uint32_t>(count * 2);
    if (!ring && echoCanceller != nullptr) {
        for (size_t at = 0; at + 80 <= count; at += 80) {
            echoCanceller->TakeFarEnd(b->samples.data() + at, 80);
            playbackSamplesFed += 80;
        }
    }
    if (devices->OutPrepareHeader(output, &b->header) != MMSYSERR_NOERROR) {
        delete b;
        return false;
    }
    playbackQueue.push_back(b);
    const MMRESULT rc = devices->OutWrite(output, &b->header);
    if (rc != MMSYSERR_NOERROR) {
        playbackQueue.pop_back();
        devices->OutUnprepareHeader(output, &b->header);
        delete b;
        Fail(rc);
        return false;
    }
    return true;
}

void CQspAudioManager::TDeviceInfo::PumpPlayback(uint64_t now, bool forced) {
    if (!open || output == nullptr) return;
    CWaveDevices* devices = owner->m_devices.get();
    uint32_t position = 0;
    MMRESULT rc = devices->OutGetPosition(output, &position);
    if (rc != MMSYSERR_NOERROR) {
        Fail(rc);
        return;
    }
    Reclaim(false);
    uint64_t queued = 0;
    for (TBuffer* b : playbackQueue) queued += b->header.dwBufferLength / 2;
    const uint64_t perMs = outputConverter.rate / 1000;
    const CQspAudioManager* m = owner;
    if (queued <= static_cast<uint64_t>(m->m_nIncreasePanicBelowMs) * perMs && !forced) {
        panicFillMs += kPanicStepMs;
        lastPanicChange = now;
    } else if (now >= lastPanicChange + static_cast<uint64_t>(m->m_nPanicShortenAfterMs)) {
        panicFillMs = panicFillMs > kPanicStepMs ? panicFillMs - kPanicStepMs : 0;
        lastPanicChange = now;
    }
    const bool panic = queued < panicFillMs * perMs;
    if (!ring) owner->m_mixRun = {};
    int16_t block[kBlockSamples];
    for (int pass = 0; pass < 2; ++pass) {
        const bool panicPass = pass == 1;
        if (panicPass && queued >= panicFillMs * perMs) break;
        const uint64_t target = (panicPass ? panicFillMs : static_cast<uint64_t>(m->m_nIdealFillMs)) * perMs;
        while (queued < target) {
            // The ring device plays only to keep itself from running dry.
            const bool have = ring && !panic && !panicPass ? false : owner->ProducePlayBlock(*this, panicPass, queued, block);
            if (!have) break;
            if (m->m_bTalkPushed && m->m_bPushToTalkSilenceSpeaker) std::memset(block, 0, sizeof block);
            if (speakerAgcOn && speakerAgc != nullptr) speakerAgc->Process(block, kBlockSamples);
            if (!ring) QspScaleVolume(block, kBlockSamples, m->m_nSpeakerVolume);
            const int16_t* data = block;
            size_t count = kBlockSamples;
            std::vector<int16_t> converted;
            if (outputConverter.rate != 8000) {
                outputConverter.Feed(block, kBlockSamples, &converted);
                if (converted.empty()) return;
                data = converted.data();
                count = converted.size();
            }
            if (!WriteBlock(data, count)) return;
            queued += count;
        }
    }
}

// ---- manager ----

CQspAudioManager::CQspAudioManager() = default;

CQspAudioManager::~CQspAudioManager() {
    m_bClosing = true;
    m_callDevice.Close();
    m_ringDevice.Close();
    if (m_pTimer != nullptr) {
        if (m_nSlowTimerId != 0) m_pTimer->RemoveTimer(m_nSlowTimerId);
        StopCallTimer();
    }
    for (TLineInfo* line : m_lines) delete line;
    m_lines.clear();
    ReleaseObject(m_pDeviceVox);
    // Peers are normally let go at shutdown; a manager dropped without it still lets go.
    QspReleasePeer(m_pSIPProtocol);
    QspReleasePeer(m_pCodecManager);
    QspReleasePeer(m_pSIPUI);
    QspReleasePeer(m_pHollo);
    if (m_pTimer != nullptr) m_pTimer->Unreference();
}

void CQspAudioManager::InitMembers() {
    std::srand(static_cast<unsigned>(LbGetRandomInRange(0xFFFFFFFFu, 0)));
    m_nSpeakerVolume = m_nMicrophoneVolume = 100;
    m_tones.Build();
    if (m_pTimer == nullptr) {
        m_pTimer = CLbTimer::GetInstance();
        if (m_pTimer != nullptr) m_pTimer->Reference();
    }
}

void CQspAudioManager::SetWaveDevices(std::unique_ptr<CWaveDevices> devices) { m_devices = std::move(devices); }
void CQspAudioManager::SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }

void CQspAudioManager::SetTimerService(CLbTimer* timer) {
    if (timer != nullptr) timer->Reference();
    if (m_pTimer != nullptr) m_pTimer->Unreference();
    m_pTimer = timer;
}

void CQspAudioManager::AttachPeers(IQspSIPProtocol* sip, IQspCodecManager* codec, IQspSIPUI* ui, IQspHollo* hollo) {
    auto attach = [](auto*& slot, auto* peer) {
        if (peer != nullptr) peer->Reference();
        QspReleasePeer(slot);
        slot = peer;
    };
    attach(m_pSIPProtocol, sip);
    attach(m_pCodecManager, codec);
    attach(m_pSIPUI, ui);
    attach(m_pHollo, hollo);
}

uint64_t CQspAudioManager::Now() const { return m_clock ? m_clock() : LbGetTimeMs(); }

void CQspAudioManager::EnsureWaveDevices() {
    if (m_devices) return;
    TWaveChoice choice;
    choice.backend = SettingOrEnvironment("VANTRO_AUDIO_BACKEND", "settings:AudioBackend");
    choice.captureFile = SettingOrEnvironment("VANTRO_AUDIO_CAPTURE_FILE", "settings:AudioCaptureFile");
    choice.playbackFile = SettingOrEnvironment("VANTRO_AUDIO_PLAYBACK_FILE", "settings:AudioPlaybackFile");
    std::string note;
    m_devices = CreateWaveDevices(choice, &note);
    QspLogLine(note.c_str());
}

int32_t CQspAudioManager::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("Cocec manager thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pCodecManager = QspFindPeer<IQspCodecManager>(kModuleGUIDText_CQspCodecManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        m_pHollo = QspFindPeer<IQspHollo>(kModuleGUIDText_CQspHollo);
        QspLogPeersFound("CQspAudioManager", m_pSIPProtocol, m_pCodecManager, m_pSIPUI, m_pHollo);
    } else if (stage == 2) {
        LoadSettings();
        EnsureWaveDevices();
        if (m_pTimer != nullptr) m_nSlowTimerId = m_pTimer->AddTimer(m_proxyILbTimerSink.GetInterface(), 1000, true);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspAudioManager::Done(uint32_t stage) {
    if (stage == 5) {
        QspSetSettingInt(kPanicFillKey, static_cast<int32_t>(m_callDevice.panicFillMs), false);
        if (m_pTimer != nullptr) {
            if (m_nSlowTimerId != 0) m_pTimer->RemoveTimer(m_nSlowTimerId);
            if (m_nCallTimerId != 0) m_pTimer->RemoveTimer(m_nCallTimerId);
            if (m_pTimerThread != nullptr) m_pTimer->Stop(m_pTimerThread);
        }
        m_nSlowTimerId = m_nCallTimerId = 0;
        m_pTimerThread = nullptr;
        m_bClosing = true;
        m_callDevice.Close();
        m_ringDevice.Close();
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pCodecManager);
        QspReleasePeer(m_pSIPUI);
        QspReleasePeer(m_pHollo);
        for (TLineInfo* line : m_lines) delete line;
        m_lines.clear();
    }
    return CLbLifeTime::Done(stage);
}

ILbVox* CQspAudioManager::MakeVox(int32_t level) const {
    return LbCreateVox(m_nThresholdSilenceMs * 8, level, 8000);
}

void CQspAudioManager::LoadSettings() {
    m_bPushToTalk = QspGetSettingBool("settings:PushToTalk", false);
    m_bPushToTalkSilenceSpeaker = QspGetSettingBool("settings:PushToTalkSilenceSpeaker", false);
    if (!m_bPushToTalk) {
        m_bTalkPushed = false;
        m_callDevice.talkReleaseCount = m_ringDevice.talkReleaseCount = 0;
        m_bPushToTalkSilenceSpeaker = false;
    }
    m_bUseConcealment = QspGetSettingBool("settings:UseConcealment", false);
    m_nThresholdSilenceMs = QspGetSettingInt("settings:ThresholdSilenceUntilStopTransmitting", 500);
    m_nUpdateMetersMs = QspGetSettingInt("settings:UpdateAudioMetersInMilliseconds", 500);
    m_bTransmitSilence = QspGetSettingBool("settings:TransmitSilence", false);
    m_nPanicShortenAfterMs = QspGetSettingInt("settings:PlayPanicShortenWhenAudioOkayFor", 20000);
    m_nIncreasePanicBelowMs = QspGetSettingInt("settings:PlayIncreasePanicWhenSamplesBelow", 30);
    m_nPanicFillMs = QspGetSettingInt(kPanicFillKey, 180);
    if (m_nPanicFillMs > kMaxStoredPanicFillMs) {
        QspDeleteSetting(kPanicFillKey);
        m_nPanicFillMs = QspGetSettingInt(kPanicFillKey, 180);
    }
    m_callDevice.panicFillMs = m_ringDevice.panicFillMs = static_cast<uint32_t>(std::max(0, m_nPanicFillMs));
    m_nPanicFillConferenceMs = QspGetSettingInt("settings:PlayPanicFillConferenceWhenBufferSamplesBelow", 180);
    m_nIdealFillMs = QspGetSettingInt("settings:PlayIdealBufferSamplesFill", 210);
    m_nDelayStopMs = QspGetSettingInt("settings:DelayStopAudioInMilliseconds", 0);
    m_nSilenceDetectionLevel = QspGetSettingInt("settings:SilenceDetectionLevel", 75);
    if (ILbVox* vox = MakeVox(m_nSilenceDetectionLevel)) {
        ReleaseObject(m_pDeviceVox);
        m_pDeviceVox = vox;
        m_pDeviceVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    }
    m_nDTMFToneLength = QspGetSettingInt("settings:DTMFToneLengthInSamples", 800);
    const CLbString echo = QspGetSettingString("settings:EchoCanceller", "");
    if (echo.Compare("speex", true) == 0) {
        m_echoKind = TEchoCancellerKind::Speex;
    } else if (echo.Compare("plugin", true) == 0) {
        m_echoKind = TEchoCancellerKind::PlugIn;
    } else {
        m_echoKind = TEchoCancellerKind::PassThrough;
    }
    m_callDevice.LoadAgcSettings();
    m_ringDevice.LoadAgcSettings();
}

CQspAudioManager::TLineInfo* CQspAudioManager::FindLine(uint32_t line) const {
    for (TLineInfo* info : m_lines)
        if (info->GetLine() == line) return info;
    return nullptr;
}

CQspAudioManager::TLineInfo* CQspAudioManager::CreateLine(uint32_t line) {
    auto* info = new (std::nothrow) TLineInfo(line);
    if (info == nullptr) return nullptr;
    info->speakerVox = MakeVox(QspGetSettingInt("settings:SpeakerSilenceDetectionLevel", 75));
    info->microphoneVox = MakeVox(QspGetSettingInt("settings:SilenceDetectionLevel", 75));
    info->concealment = LbCreateConcealment(8000, 120);
    if (info->speakerVox == nullptr || info->microphoneVox == nullptr || info->concealment == nullptr) {
        delete info;
        return nullptr;
    }
    info->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    return info;
}

bool CQspAudioManager::NeedsAudio() const { return !m_lines.empty() || m_test.IsActive() || m_bIdleMessagePlaying; }

bool CQspAudioManager::IsConferenceMode() const {
    if (!m_bConferencing) return false;
    if (m_nFocus == kNoFocus) return true;
    const TLineInfo* focus = FindLine(m_nFocus);
    return focus != nullptr && focus->conferenceMember;
}

void CQspAudioManager::RebuildLineViews() { m_lineAudio.assign(m_lines.begin(), m_lines.end()); }

void CQspAudioManager::ReportStatus(uint32_t status) {
    m_nDeviceStatus = status;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyAudioState(status);
}

int32_t CQspAudioManager::Start(uint32_t line) {
    if (m_bClosing || FindLine(line) != nullptr) return 0;
    const bool first = m_lines.empty();
    TLineInfo* info = CreateLine(line);
    if (info == nullptr) return 0;
    m_lines.push_back(info);
    RebuildLineViews();
    // A new line cancels a pending delayed stop.
    m_callDevice.stopPending = false;
    if (first) {
        m_nLastOpenAttempt = Now();
        m_bOpenAttempted = true;
        m_callDevice.Open();
    }
    return 0;
}

int32_t CQspAudioManager::Stop(uint32_t line) {
    if (m_bClosing) return 0;
    auto it = std::find_if(m_lines.begin(), m_lines.end(), [line](TLineInfo* info) { return info->GetLine() == line; });
    if (it == m_lines.end()) return 0;
    delete *it;
    m_lines.erase(it);
    RebuildLineViews();
    if (m_nFocus == line) m_nFocus = kNoFocus;
    StopCheck(Now());
    return 0;
}

int32_t CQspAudioManager::Focus(uint32_t line) {
    if (m_bClosing || m_nFocus == line) return 0;
    if (line == kNoFocus) {
        m_nFocus = kNoFocus;
        return 0;
    }
    TLineInfo* info = FindLine(line);
    if (info == nullptr) return 0;
    // Audio and keys queued while the line was in the background are stale.
    info->ClearPlay();
    info->ClearTones();
    if (m_pDeviceVox != nullptr) m_pDeviceVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    const bool wasConference = IsConferenceMode();
    m_nFocus = line;
    if (wasConference != IsConferenceMode()) {
        for (TLineInfo* each : m_lines) {
            each->ClearConference();
            each->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
        }
    }
    m_callDevice.PumpPlayback(Now(), true);
    return 0;
}

int32_t CQspAudioManager::SetState(uint32_t line, uint32_t state) {
    if (m_bClosing) return 0;
    TLineInfo* info = FindLine(line);
    if (info == nullptr || info->state == state) return 0;
    // Every state is kept (the play selection chooses tones by it); only 5..16 act here.
    info->state = state;
    if (state < 5 || state > 16) return 0;
    if (state == kRingState) {
        // The next tick may open at once.
        m_nLastOpenAttempt = 0;
        m_bOpenAttempted = false;
    } else if (state == 7) {
        // No call-begin audio message is chosen yet: the call goes ahead at once.
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyAudioAdBeginPlayed(line);
    } else if (state == 10 || state == kConnectedState) {
        if (state == kConnectedState && info->connectTime == 0) info->connectTime = Now();
        if (m_nFocus == line && m_pDeviceVox != nullptr) m_pDeviceVox->ForceLastWasVoice(true, kForcedVoiceSamples);
        info->microphoneVox->ForceLastWasVoice(true, kForcedVoiceSamples);
    }
    return 0;
}

int32_t CQspAudioManager::RequestMute(bool mute) {
    m_bMute = mute;
    return 0;
}

int32_t CQspAudioManager::RequestTalkPushed(bool pushed) {
    m_bTalkPushed = pushed;
    m_callDevice.talkReleaseCount = m_ringDevice.talkReleaseCount = 0;
    return 0;
}

int32_t CQspAudioManager::RequestSpeakerVolumeLevel(uint32_t level) {
    m_nSpeakerVolume = level;
    return 0;
}

int32_t CQspAudioManager::RequestMicrophoneVolumeLevel(uint32_t level) {
    m_nMicrophoneVolume = level;
    return 0;
}

int32_t CQspAudioManager::RequestSilenceDetectionLevel(uint32_t level) {
    ILbVox* vox = MakeVox(static_cast<int32_t>(level));
    if (vox == nullptr) return 0;
    ReleaseObject(m_pDeviceVox);
    m_pDeviceVox = vox;
    m_pDeviceVox->ForceLastWasVoice(true, 0);
    for (TLineInfo* line : m_lines) {
        ILbVox* lineVox = MakeVox(static_cast<int32_t>(level));
        if (lineVox == nullptr) break;
        ReleaseObject(line->microphoneVox);
        line->microphoneVox = lineVox;
        line->microphoneVox->ForceLastWasVoice(true, 0);
    }
    return 0;
}

int32_t CQspAudioManager::RequestForceLastWasVoice(uint32_t line, bool voice) {
    if (m_bClosing) return 0;
    TLineInfo* info = FindLine(line);
    if (info == nullptr) return 0;
    info->microphoneVox->ForceLastWasVoice(voice, kForcedVoiceSamples);
    if (m_nFocus == line && m_pDeviceVox != nullptr) m_pDeviceVox->ForceLastWasVoice(voice, kForcedVoiceSamples);
    return 0;
}

int32_t CQspAudioManager::NotifyReloadSettings() {
    LoadSettings();
    return 0;
}

int32_t CQspAudioManager::NotifyVeilcodeAudioMode(uint32_t line, uint32_t mode) {
    TLineInfo* info = FindLine(line);
    if (info == nullptr) return 0;
    info->veilcodeMode = mode;
    std::vector<uint8_t>& sound = m_veilcodeSound[mode == 1 ? 0 : 1];
    if (sound.empty()) {
        uint32_t size = 0;
        BYTE* bytes = QspLoadResourceBytes(mode == 1 ? 393 : 394, &size);
        if (bytes != nullptr) {
            sound.assign(bytes, bytes + size);
            LbHeapFree(&bytes);
        }
    }
    return 0;
}

void CQspAudioManager::StopCallTimer() {
    if (m_nCallTimerId != 0) m_pTimer->RemoveTimer(m_nCallTimerId);
    m_nCallTimerId = 0;
    if (m_pTimerThread != nullptr) m_pTimer->Stop(m_pTimerThread);
    m_pTimerThread = nullptr;
}

void CQspAudioManager::UpdateRingDevice() {
    const bool ringing =
        std::any_of(m_lines.begin(), m_lines.end(), [](TLineInfo* info) { return info->state == kRingState; });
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
    if (!m_callDevice.open) {
        StopCallTimer();
        return;
    }
    if (m_nDelayStopMs <= 0) {
        m_callDevice.Close();
        return;
    }
    if (!m_callDevice.stopPending) {
        m_callDevice.stopPending = true;
        m_callDevice.stopTime = now;
    }
    if (m_callDevice.stopTime + static_cast<uint64_t>(m_nDelayStopMs) <= now) m_callDevice.Close();
}

int32_t CQspAudioManager::NotifyTimeEvent(uint32_t, uint32_t event) {
    // Only a firing acts; the notices of a removed or finished timer do not.
    if (event != 0 || m_bClosing) return 0;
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
        // A failed open keeps the fast tick for its retries only while audio is still wanted.
        if (!NeedsAudio()) StopCallTimer();
        return 0;
    }
    m_callDevice.PumpCapture(now);
    m_callDevice.PumpPlayback(now, false);
    m_ringDevice.PumpPlayback(now, false);
    bool recording = false;
    if (m_test.Step(now, &recording) && m_pSIPUI != nullptr) m_pSIPUI->NotifyMicrophoneTestState(recording);
    m_meters.Decay(now);
    SendMeters(now);
    return 0;
}

// ---- tones ----

// Keys reach only the focus line, and not while the focus line is in a conference.
bool CQspAudioManager::ToneAllowed(uint32_t line, TLineInfo** info) {
    if (m_bClosing || IsConferenceMode() || m_nFocus != line) return false;
    *info = FindLine(line);
    return *info != nullptr;
}

int32_t CQspAudioManager::PlayTone(uint32_t line, uint32_t tone, bool muteMicrophone) {
    TLineInfo* info = nullptr;
    if (!ToneAllowed(line, &info) || CQspToneTables::KeyIndexOfTone(tone) < 0) return 0;
    info->QueueLocalTone(tone);
    if (muteMicrophone) m_callDevice.captureMuteSamples = m_ringDevice.captureMuteSamples = kToneMuteSamples;
    return 0;
}

int32_t CQspAudioManager::RecordTone(uint32_t line, uint32_t tone) {
    TLineInfo* info = nullptr;
    if (!ToneAllowed(line, &info) || CQspToneTables::KeyIndexOfTone(tone) < 0) return 0;
    info->QueueSendTone(tone);
    return 0;
}

// ---- received audio ----

int32_t CQspAudioManager::Play(uint32_t line, uint8_t* data, uint32_t count) {
    auto* samples = reinterpret_cast<int16_t*>(data);
    TLineInfo* info = m_bClosing || count == 0 || (samples == nullptr && !m_bUseConcealment) ? nullptr : FindLine(line);
    const bool conference = IsConferenceMode();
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
            LbHeapFree(&samples);
            return 0;
        }
    }
    if (!info->QueuePlay(samples, count)) return 0;
    m_callDevice.PumpPlayback(now, false);
    return 0;
}

// ---- conferencing ----

int32_t CQspAudioManager::RequestEnableConferencing(bool on) {
    if (on || IsConferenceMode()) {
        m_nFocus = kNoFocus;
        m_bConferencing = on;
    } else {
        m_bConferencing = false;
    }
    for (TLineInfo* info : m_lines) info->conferenceMember = false;
    return 0;
}

int32_t CQspAudioManager::RequestEnableConferencingForLine(uint32_t line, bool on) {
    TLineInfo* info = FindLine(line);
    if (info != nullptr && m_bConferencing) info->conferenceMember = on;
    return 0;
}

// ---- audio test ----

int32_t CQspAudioManager::RequestAudioTest(uint32_t mode) {
    if (m_bClosing) return 0;
    m_test.ResetCalibration();
    switch (mode) {
        case CQspAudioTest::eOff:
            m_test.Stop();
            StopCheck(Now());
            return 0;
        case CQspAudioTest::eTestSound: {
            std::vector<uint8_t>& sound = m_test.TestSound();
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
            // The preview plays the ring-tone audio message; without one the test ends.
            if (m_test.IsActive() && m_test.GetMode() != CQspAudioTest::eRingTone) return 0;
            m_test.Stop();
            StopCheck(Now());
            return 0;
        default: break;
    }
    m_test.Start(mode);
    m_callDevice.toneCounters.Clear();
    m_callDevice.Open();
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyAudioState(m_nDeviceStatus);
    if (mode == CQspAudioTest::eRecordPlayBack) {
        m_test.ClearPhaseTime();
        bool recording = false;
        if (m_test.Step(Now(), &recording) && m_pSIPUI != nullptr) m_pSIPUI->NotifyMicrophoneTestState(recording);
    }
    return 0;
}

// ---- meters ----

void CQspAudioManager::SendMeters(uint64_t now) {
    uint32_t speaker = 0;
    uint32_t microphone = 0;
    if (m_pSIPUI == nullptr) return;
    if (m_meters.TakeDue(now, static_cast<uint64_t>(std::max(m_nUpdateMetersMs, 0)), &speaker, &microphone))
        m_pSIPUI->NotifyLevels(speaker, microphone);
}

// ---- capture ----

void CQspAudioManager::HandCapturedBlock(TDeviceInfo& device, int16_t* block, bool conference, uint64_t now) {
    if (device.microphoneAgcOn && device.microphoneAgc != nullptr) device.microphoneAgc->Process(block, kBlockSamples);
    // Push-to-talk keeps sending for six blocks after the key is let go, so the last word is not cut.
    bool talkAllowed = true;
    if (m_bPushToTalk && !m_bTalkPushed) {
        ++device.talkReleaseCount;
        talkAllowed = device.talkReleaseCount < kTalkReleaseBlocks;
    }
    bool muted = m_bMute || device.captureMuteSamples > 0 || !talkAllowed;
    device.captureMuteSamples -= std::min(device.captureMuteSamples, kBlockSamples);
    QspScaleVolume(block, kBlockSamples, m_nMicrophoneVolume);

    TLineInfo* focus = m_nFocus == kNoFocus ? nullptr : FindLine(m_nFocus);
    if (focus != nullptr && !conference && focus->HasSendTone()) {
        focus->NextSendTone(m_tones, static_cast<uint32_t>(std::max(m_nDTMFToneLength, 0)), block);
        muted = false;
    }
    if (m_test.IsCalibrating()) muted = false;

    bool silent = true;
    uint32_t level = 0;
    if (muted) {
        silent = m_pDeviceVox == nullptr || !m_pDeviceVox->ProcessSilence(kBlockSamples);
        m_tones.SilentFrame(block);
    } else {
        int32_t measured = 0;
        silent = m_pDeviceVox != nullptr && !m_pDeviceVox->Process(block, kBlockSamples, &measured);
        level = static_cast<uint32_t>(std::max(measured, 0));
        uint32_t calibrated = 0;
        if (m_test.Calibrate(level, &calibrated) && m_pSIPUI != nullptr) m_pSIPUI->NotifyCalibrateAudioComplete(calibrated);
    }
    m_meters.SetMicrophone(level, now);
    SendMeters(now);
    if (m_test.IsRecording()) m_test.Record(block);

    if (m_lines.empty() || m_pCodecManager == nullptr) {
        LbHeapFree(&block);
        return;
    }
    if (conference) {
        SendToConference(block, silent);
        LbHeapFree(&block);
        return;
    }
    const bool sending = focus != nullptr && (focus->state == kConnectedState || focus->state == kSessionProgressState);
    if (sending && !(silent && !m_bTransmitSilence)) {
        // Early media: zeroed blocks keep the peer's media path open without sending speech.
        if (focus->state == kSessionProgressState) m_tones.SilentFrame(block);
        m_pCodecManager->Encode(focus->GetLine(), reinterpret_cast<uint8_t*>(block), kBlockSamples, focus->untransmittedSamples);
        focus->untransmittedSamples = 0;
        focus->silenceSent = false;
        return;
    }
    if (focus != nullptr) {
        // The first block of a silence tells the encoder, so the next talk-spurt carries the marker.
        if (sending && !focus->silenceSent) m_pCodecManager->SilenceStarted(focus->GetLine());
        focus->untransmittedSamples += kBlockSamples;
        focus->silenceSent = true;
    }
    LbHeapFree(&block);
}

void CQspAudioManager::SendToConference(int16_t* block, bool silent) {
    for (TLineInfo* line : m_lines) {
        if (!line->conferenceMember) continue;
        auto* copy = static_cast<int16_t*>(LbHeapAlloc(kBlockSamples * sizeof(int16_t)));
        if (copy == nullptr) continue;
        if (silent) {
            m_tones.SilentFrame(copy);
        } else {
            std::memcpy(copy, block, kBlockSamples * sizeof(int16_t));
        }
        int32_t level = 0;
        if (!line->HasConference() && silent && !line->microphoneVox->Process(copy, kBlockSamples, &level) &&
            !m_bTransmitSilence) {
            if (!line->silenceSent) m_pCodecManager->SilenceStarted(line->GetLine());
            line->silenceSent = true;
            line->untransmittedSamples += kBlockSamples;
            LbHeapFree(&copy);
            continue;
        }
        line->MixNextConference(copy);
        m_pCodecManager->Encode(line->GetLine(), reinterpret_cast<uint8_t*>(copy), kBlockSamples, line->untransmittedSamples);
        line->untransmittedSamples = 0;
        line->silenceSent = false;
    }
}

// ---- playback ----

CQspPlaySelection::TContext CQspAudioManager::SelectionContext(TDeviceInfo& device) {
    CQspPlaySelection::TContext context;
    context.lines = &m_lineAudio;
    context.focus = m_nFocus == kNoFocus ? nullptr : FindLine(m_nFocus);
    context.useConcealment = m_bUseConcealment;
    context.dtmfToneLength = static_cast<uint32_t>(std::max(m_nDTMFToneLength, 0));
    context.counters = &device.toneCounters;
    context.veilcodeSounds[0] = &m_veilcodeSound[0];
    context.veilcodeSounds[1] = &m_veilcodeSound[1];
    return context;
}

bool CQspAudioManager::ProducePlayBlock(TDeviceInfo& device, bool panicPass, uint64_t queued, int16_t* block) {
    if (device.ring) {
        // The ring-tone audio message takes this place once audio messages exist.
        m_tones.Ringback(&device.toneCounters, block);
        return true;
    }
    if (m_test.IsActive()) {
        if (!panicPass) return false;
        return m_test.NextBlock(m_tones, &device.toneCounters, block);
    }
    if (!m_lines.empty()) {
        const CQspPlaySelection::TContext context = SelectionContext(device);
        if (IsConferenceMode()) {
            const uint64_t conferencePanic =
                static_cast<uint64_t>(std::max(m_nPanicFillConferenceMs, 0)) * (device.outputConverter.rate / 1000);
            return m_selection.MixConference(context, panicPass, queued < conferencePanic, &m_mixRun, block);
        }
        return m_selection.SelectSingle(context, panicPass, block);
    }
    // No line: comfort noise keeps the device at its panic level (the idle audio message plays
    // here once audio messages exist).
    if (!panicPass) return false;
    m_tones.NoiseFrame(block);
    return true;
}
