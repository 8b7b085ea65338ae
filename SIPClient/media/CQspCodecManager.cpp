/*
 * Keeps, for each call line, one encoder for the line's sending codec and one decoder slot for
 * each entry of the codec list. The lines live in a map guarded by m_lock. StartCodec and
 * StopCodec build or drop a line's TCodecInfo, while Encode, Decode and SilenceStarted look the
 * line up and drive its codecs. Each of these calls holds the lock through a TCall, and the
 * codecs' NotifyEncoded and NotifyDecoded callbacks fill that call's output. When the TCall ends
 * it lets the lock go and only then hands packets to the RTP manager and samples to the audio
 * manager. A packet the RTP manager reports as held back marks its line's encoder to restart, with
 * leading silence, on the next Encode.
 */
#include "SIPClient/media/CQspCodecManager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/settings/QspCodecNumbers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/media/codec/CQspCodecG711Decode.h"
#include "SIPClient/media/codec/CQspCodecG711Encode.h"
#include "SIPClient/media/codec/CQspCodecG729Decode.h"
#include "SIPClient/media/codec/CQspCodecG729Encode.h"
#include "SIPClient/media/codec/CQspCodecGSMDecode.h"
#include "SIPClient/media/codec/CQspCodecGSMEncode.h"
#include "SIPClient/media/codec/CQspCodecSpeexDecode.h"
#include "SIPClient/media/codec/CQspCodecSpeexEncode.h"
#include "SIPClient/media/codec/CQspEncodeCodecBogus.h"
#include "platform/MessageQueue.h"

namespace {

// The audio thread's frame clock.
constexpr uint32_t kAudioFrameMs = 20;

// Logs a line only when QspCodecNotCarriedReason gives a reason for the number; a null reason
// means nothing is logged.
void LogNotCarried(uint32_t codec, const char* what) {
    const char* reason = QspCodecNotCarriedReason(codec);
    if (reason == nullptr) return;
    CLbString line("codec manager: ");
    line += what;
    line += " codec ";
    line += static_cast<int>(codec);
    line += ": ";
    line += reason;
    QspLogLine(line);
}

}  // namespace

// The decoder arrays stay null and decoderCount stays 0 until StartCodec fills them.
CQspCodecManager::TCodecInfo::TCodecInfo(uint32_t lineId, uint32_t codecNumber, uint32_t param)
    : line(lineId), codec(codecNumber), parameter(param) {}

// Each codec is stopped before its reference is dropped. Null decoder slots, left where
// MakeDecoder returned null, are skipped. Both arrays are deleted even when one allocation failed
// and decoderCount stayed 0.
CQspCodecManager::TCodecInfo::~TCodecInfo() {
    if (encoder != nullptr) {
        encoder->Stop();
        encoder->Unreference();
    }
    for (int32_t i = 0; i < decoderCount; ++i) {
        if (decoders[i] == nullptr) continue;
        decoders[i]->Stop();
        decoders[i]->Unreference();
    }
    delete[] decoders;
    delete[] decoderNumbers;
}

CQspCodecManager::CQspCodecManager() = default;

// Each record is deleted through the guard as the list is walked. The map is then emptied so it
// keeps no pointers to freed records, and the peers are released last.
CQspCodecManager::~CQspCodecManager() {
    for (auto* node = m_Lines.GetHeadPosition(); node != nullptr; node = node->pOrderNext) {
        TCodecInfo* info = node->value;
        CLbEnsureDeleteCalled<TCodecInfo*> release(&info);
    }
    m_Lines.RemoveAll();
    QspReleasePeer(m_pRTPManager);
    QspReleasePeer(m_pAudioManager);
}

void CQspCodecManager::InitMembers() {
    m_pAudioManager = nullptr;
    m_bClosing = false;
    m_nTimerId = 0;
}

// New peers are referenced before the lock is taken and old ones released after it is let go, so
// no peer is called under m_lock. Passing the same peer again keeps it alive, because its count
// rises before it falls. m_pRTPDirect is derived again on every call.
void CQspCodecManager::SetPeers(IQspRTPManager* rtpManager, IQspAudioManager* audioManager) {
    if (rtpManager != nullptr) rtpManager->Reference();
    if (audioManager != nullptr) audioManager->Reference();
    IQspRTPManager* oldRTP = nullptr;
    IQspAudioManager* oldAudio = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        oldRTP = m_pRTPManager;
        oldAudio = m_pAudioManager;
        m_pRTPManager = rtpManager;
        m_pAudioManager = audioManager;
        m_pRTPDirect = QspDirectPeer(rtpManager);
    }
    QspReleasePeer(oldRTP);
    QspReleasePeer(oldAudio);
}

// Member order makes m_lock lock owner.m_lock during construction. m_pOutput is set only once the
// lock is held, so codec callbacks made during this call land in m_output.
CQspCodecManager::TCall::TCall(CQspCodecManager& owner) : m_owner(owner), m_lock(owner.m_lock) {
    m_owner.m_pOutput = &m_output;
}

// m_pOutput is cleared while still locked. With nothing collected, the unique_lock member unlocks
// when it is destroyed.
CQspCodecManager::TCall::~TCall() {
    m_owner.m_pOutput = nullptr;
    if (m_output.encoded.empty() && m_output.decoded.empty()) return;
    // The peers stay while a frame is in flight: the components are let go only after every
    // thread that makes frame calls has stopped making them.
    IQspRTPManager* rtp = m_owner.m_bClosing ? nullptr : m_owner.m_pRTPDirect;
    IQspAudioManager* audio = m_owner.m_bClosing ? nullptr : m_owner.m_pAudioManager;
    // The peers are copied under the lock, so m_bClosing is read consistently. After this unlock,
    // and the final one below, the unique_lock no longer owns the mutex and its destructor does
    // nothing.
    m_lock.unlock();
    std::vector<uint32_t> heldBack;
    m_owner.PassOn(m_output, rtp, audio, &heldBack);
    if (heldBack.empty()) return;
    // The far end's decoder is new when it takes our media again (it restarts its stream at its
    // resume), and an encoder that ran on meanwhile would not match it: a steady sound then
    // decodes loud and distorted for as long as it lasts (Speex). So the encoder starts afresh,
    // on a short silence.
    m_lock.lock();
    for (uint32_t line : heldBack)
        if (TCodecInfo* info = m_owner.FindLine(line)) info->restartEncoder = true;
    m_lock.unlock();
}

void CQspCodecManager::PassOn(TOutput& output, IQspRTPManager* rtp, IQspAudioManager* audio,
                              std::vector<uint32_t>* heldBack) {
    for (TEncoded& e : output.encoded) {
        if (rtp == nullptr) {
            LbHeapFree(&e.payload);
        } else if (rtp->NotifyEncoded(e.line, e.timestamp, e.codec, e.payload, e.length, e.marker) ==
                       kQspEncodedHeldBack &&
                   heldBack != nullptr) {
            heldBack->push_back(e.line);
        }
    }
    if (output.decoded.empty()) return;
    // In a call the audio thread wakes every frame by its own clock and feeds its device
    // then: decoded audio can wait for that wake-up rather than cost one of its own.
    vplat::PostsMayWait atTheNextFrame(kAudioFrameMs);
    for (TDecoded& d : output.decoded) {
        if (audio != nullptr) audio->Play(d.line, reinterpret_cast<uint8_t*>(d.samples), d.count);
        else LbHeapFree(&d.samples);
    }
}

// m_pCodecs is read without the lock, so SetCodecSettings belongs before the per-frame calls
// begin.
CQspCodecSettings& CQspCodecManager::Codecs() const {
    return m_pCodecs != nullptr ? *m_pCodecs : CQspCodecSettings::GetInstance();
}

// At stage 1, peers are looked up only where SetPeers left them null. m_pRTPDirect is then derived
// from whichever RTP manager is set.
int32_t CQspCodecManager::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("Cocec manager thread starting...");
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pRTPManager == nullptr) m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        if (m_pAudioManager == nullptr)
            m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pRTPDirect = QspDirectPeer(m_pRTPManager);
        QspLogPeersFound("CQspCodecManager", m_pRTPManager, m_pAudioManager);
        LogCodecsNotCarried();
    }
    return CLbLifeTime::Init(stage);
}

// m_bClosing is set under the lock first, so new calls return early and a TCall still ending stops
// handing output on. SetPeers(nullptr, nullptr) then releases both peers and clears m_pRTPDirect.
// The line records stay until destruction.
int32_t CQspCodecManager::Done(uint32_t stage) {
    if (stage == 5) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bClosing = true;
        }
        if (m_nTimerId != 0) {
            CLbTimer::GetInstance()->RemoveTimer(m_nTimerId);
            m_nTimerId = 0;
        }
        SetPeers(nullptr, nullptr);
    }
    return CLbLifeTime::Done(stage);
}

// No timer is ever started.
int32_t CQspCodecManager::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }

void CQspCodecManager::LogCodecsNotCarried() {
    CQspCodecSettings& codecs = Codecs();
    int32_t count = codecs.GetCodecCount();
    for (int32_t i = 0; i < count; ++i) {
        if (!codecs.IsCodecEnabled(i)) continue;
        LogNotCarried(static_cast<uint32_t>(codecs.GetCodecMagicNumberByIndex(i)), "configured");
    }
}

CQspCodecManager::TCodecInfo* CQspCodecManager::FindLine(uint32_t line) const {
    TCodecInfo* info = nullptr;
    return m_Lines.Lookup(line, info) ? info : nullptr;
}

const CQspCodecManager::TCodecInfo* CQspCodecManager::GetCodecInfo(uint32_t line) const { return FindLine(line); }

// frameValue is used only for G.711, where 0 falls back to the per-law setting with a default of
// 160 samples. Any number without an encoder gets CQspEncodeCodecBogus, so a line lacks an encoder
// only when allocation fails. Init receives this manager as the codec's sink.
IQspEncodeCodec* CQspCodecManager::MakeEncoder(uint32_t line, uint32_t codec, uint32_t frameValue, uint32_t parameter) {
    IQspEncodeCodec* encoder = nullptr;
    switch (codec) {
    case kQspCodecPCMU:
    case kQspCodecPCMA: {
        bool aLaw = codec == kQspCodecPCMA;
        uint32_t frame = frameValue;
        if (frame == 0)
            frame = static_cast<uint32_t>(
                QspGetSettingInt(CLbString(aLaw ? "g711a:SamplesPerFrame" : "g711u:SamplesPerFrame"), 160));
        encoder = new (std::nothrow) CQspCodecG711Encode(aLaw, frame);
        break;
    }
    case kQspCodecGSM:
        encoder = new (std::nothrow) CQspCodecGSMEncode();
        break;
    case kQspCodecG729:
        encoder = new (std::nothrow) CQspCodecG729Encode(
            QspGetSettingInt(CLbString("g729:FramesPerPacket"), CQspCodecG729Encode::kDefaultFramesPerPacket),
            QspGetSettingInt(CLbString("settings:ThresholdSilenceUntilStopTransmitting"),
                             CQspCodecG729Encode::kDefaultSilenceThreshold),
            QspGetSettingInt(CLbString("settings:TransmitSilence"), 0));
        break;
    case kQspCodecSpeex:
        encoder = new (std::nothrow) CQspCodecSpeexEncode(
            QspGetSettingInt(CLbString("Speex:SpeexQuality"), CQspCodecSpeexEncode::kDefaultQuality),
            QspGetSettingInt(CLbString("Speex:SpeexComplexity"), CQspCodecSpeexEncode::kDefaultComplexity));
        break;
    default:
        // iLBC is not carried in this build, like any unknown number: nothing is sent.
        LogNotCarried(codec, "sending");
        encoder = new (std::nothrow) CQspEncodeCodecBogus();
        break;
    }
    if (encoder == nullptr) return nullptr;
    encoder->Init(line, parameter, this);
    encoder->Start();
    return encoder;
}

// Unlike the encoder, the G.711 decoder takes frameValue as given, even 0. An unknown number
// leaves its slot null, and Decode then drops payloads of that number.
IQspDecodeCodec* CQspCodecManager::MakeDecoder(uint32_t line, uint32_t codec, uint32_t frameValue, uint32_t parameter) {
    IQspDecodeCodec* decoder = nullptr;
    switch (codec) {
    case kQspCodecPCMU:
    case kQspCodecPCMA:
        decoder = new (std::nothrow) CQspCodecG711Decode(codec == kQspCodecPCMA, frameValue);
        break;
    case kQspCodecGSM:
        decoder = new (std::nothrow) CQspCodecGSMDecode();
        break;
    case kQspCodecG729:
        decoder = new (std::nothrow) CQspCodecG729Decode();
        break;
    case kQspCodecSpeex:
        decoder = new (std::nothrow) CQspCodecSpeexDecode();
        break;
    default:
        return nullptr;
    }
    if (decoder == nullptr) return nullptr;
    decoder->Init(line, parameter, this);
    decoder->Start();
    return decoder;
}

// A line keeps its record only when both the codec and the parameter match. A change of frameValue
// alone does not rebuild: StartCodec(1, PCMU, 160, p) followed by StartCodec(1, PCMU, 240, p)
// keeps the 160-sample encoder.
int32_t CQspCodecManager::StartCodec(uint32_t line, uint32_t codec, uint32_t frameValue, uint32_t parameter) {
    TCall call(*this);
    if (m_bClosing) return 0;
    TCodecInfo* info = FindLine(line);
    if (info != nullptr && info->codec == codec && info->parameter == parameter) {
        // Same codec: the running codecs keep their state; only a missing encoder is made.
        if (info->encoder == nullptr) info->encoder = MakeEncoder(line, codec, frameValue, parameter);
        return 0;
    }
    // The old record is taken out of the map before its guard deletes it, so the map never holds a
    // freed pointer.
    if (info != nullptr) {
        m_Lines.RemoveKey(line);
        CLbEnsureDeleteCalled<TCodecInfo*> stop(&info);
    }

    info = new (std::nothrow) TCodecInfo(line, codec, parameter);
    if (info == nullptr) return 0;
    // The guard deletes the new record on every return unless info is nulled once the map takes
    // it.
    CLbEnsureDeleteCalled<TCodecInfo*> release(&info);
    // The new encoder counts from its own start; the stream's timestamps stay the sender's.
    info->encoder = MakeEncoder(line, codec, frameValue, parameter);

    CQspCodecSettings& codecs = Codecs();
    int32_t count = codecs.GetCodecCount();
    if (count > 0) {
        // The arrays are value-initialised, so every slot starts null. If either allocation fails
        // the count stays 0, and the line then encodes but decodes nothing.
        info->decoders = new (std::nothrow) IQspDecodeCodec*[count]();
        info->decoderNumbers = new (std::nothrow) uint32_t[count]();
        if (info->decoders != nullptr && info->decoderNumbers != nullptr) info->decoderCount = count;
    }
    // Slot i takes the codec at list index i as the list stood at this start, disabled entries
    // included.
    for (int32_t i = 0; i < info->decoderCount; ++i) {
        auto number = static_cast<uint32_t>(codecs.GetCodecMagicNumberByIndex(i));
        info->decoderNumbers[i] = number;
        info->decoders[i] = MakeDecoder(line, number, frameValue, parameter);
    }
    // When SetAt fails, info stays set and the guard deletes it, stopping the codecs just started.
    if (m_Lines.SetAt(line, info) != nullptr) info = nullptr;  // the map owns it now
    return 0;
}

int32_t CQspCodecManager::StopCodec(uint32_t line) {
    TCall call(*this);
    if (m_bClosing) return 0;
    TCodecInfo* info = FindLine(line);
    if (info == nullptr) return 0;
    m_Lines.RemoveKey(line);
    CLbEnsureDeleteCalled<TCodecInfo*> release(&info);
    return 0;
}

// The inner block ends the TCall first, so decoded samples are passed on before data is freed.
// data is freed in every case, whatever the decoder did with it.
int32_t CQspCodecManager::Decode(uint32_t line, uint32_t codec, uint32_t timestamp, uint8_t* data, uint32_t length) {
    {
        TCall call(*this);
        TCodecInfo* info = m_bClosing ? nullptr : FindLine(line);
        // The slot of the codec number, as the codec list numbered them when the line started:
        // the list itself belongs to the control thread.
        for (int32_t i = 0; info != nullptr && i < info->decoderCount; ++i) {
            // Only the first slot with a matching number is used; a later duplicate is never
            // reached.
            if (info->decoderNumbers[i] != codec) continue;
            if (info->decoders[i] != nullptr) info->decoders[i]->Decode(timestamp, data, length);
            break;
        }
    }
    LbHeapFree(&data);
    return 0;
}

// The restart is handled before the silence, so a restart gets its full kRestartSilenceSamples.
// With 160-sample frames, 1600 / 160 gives 10 whole frames zeroed.
int32_t CQspCodecManager::Encode(uint32_t line, uint8_t* samples, uint32_t count, uint32_t untransmitted) {
    {
        TCall call(*this);
        TCodecInfo* info = m_bClosing ? nullptr : FindLine(line);
        if (info != nullptr && info->encoder != nullptr && info->restartEncoder) {
            info->restartEncoder = false;
            info->encoder->Restart();
            info->leadingSilence = kRestartSilenceSamples;
        }
        if (info != nullptr && info->encoder != nullptr && samples != nullptr && info->leadingSilence > 0) {
            const uint32_t silent = std::min(count, info->leadingSilence);
            // count is in 16-bit samples, so 160 samples clear 320 bytes of the caller's buffer,
            // which is freed below anyway.
            std::memset(samples, 0, static_cast<size_t>(silent) * sizeof(int16_t));
            info->leadingSilence -= silent;
        }
        // A null samples buffer reaches the encoder with a count of 0.
        if (info != nullptr && info->encoder != nullptr)
            info->encoder->Encode(reinterpret_cast<const int16_t*>(samples), samples != nullptr ? count : 0,
                                  untransmitted);
    }
    LbHeapFree(&samples);
    return 0;
}

int32_t CQspCodecManager::SilenceStarted(uint32_t line) {
    TCall call(*this);
    TCodecInfo* info = m_bClosing ? nullptr : FindLine(line);
    if (info != nullptr && info->encoder != nullptr) info->encoder->SilenceStarted();
    return 0;
}

// The codecs call both sinks inside a call of this manager, under its lock: what they hand
// on waits in that call's output until the lock is let go. Outside one (a codec let go at
// shutdown), it goes on at once.
int32_t CQspCodecManager::NotifyEncoded(uint32_t line, uint32_t timestamp, uint32_t codec, uint8_t* payload,
                                        uint32_t length, bool marker) {
    // Inside a TCall, m_pOutput is that call's output and the packet waits there. Otherwise it
    // goes out at once through a local output with no held-back list, so no restart follows it.
    if (m_bClosing || m_pRTPDirect == nullptr) {
        LbHeapFree(&payload);
        return 0;
    }
    TOutput alone;
    TOutput& output = m_pOutput != nullptr ? *m_pOutput : alone;
    output.encoded.push_back(TEncoded{line, timestamp, codec, payload, length, marker});
    if (&output == &alone) PassOn(alone, m_pRTPDirect, m_pAudioManager);
    return 0;
}

// Without an audio manager the samples are freed at once. The local output passed on here holds
// only decoded blocks, so the RTP peer given alongside is not used.
int32_t CQspCodecManager::NotifyDecoded(uint32_t line, int16_t* samples, uint32_t count) {
    if (m_bClosing || m_pAudioManager == nullptr) {
        LbHeapFree(&samples);
        return 0;
    }
    TOutput alone;
    TOutput& output = m_pOutput != nullptr ? *m_pOutput : alone;
    output.decoded.push_back(TDecoded{line, samples, count});
    if (&output == &alone) PassOn(alone, m_pRTPDirect, m_pAudioManager);
    return 0;
}
