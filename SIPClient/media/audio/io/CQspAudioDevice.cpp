/*
 * Opens, runs and tears down one wave device for the audio manager. Open reads the ids, asks the
 * host, then forces or probes each side's rate. It opens the handles, sets the rate converters and
 * starts output, then input. Any error goes through Fail, which either Closes an open device or
 * only drops the handles, and then tells the host. Buffers go from TakeBuffer through the playback
 * or capture queue to a done list, where Reclaim unprepares them and GiveBack keeps up to 16 for
 * reuse.
 */
#include "SIPClient/media/audio/io/CQspAudioDevice.h"

#include <new>
#include <tuple>
#include <utility>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/app/settings/QspSettings.h"

using namespace vplat::audio;

namespace {

// Tried in this order with a query-only open; the first rate the driver accepts is used.
constexpr uint32_t kProbeRates[] = {8000, 16000, 44100, 22050, 48000};

// Releases a counted object and nulls the pointer, so a second call, as from the destructor after
// Close, does nothing.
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
    // When no probed rate is accepted, 8000 Hz is used.
    return 8000;
}

}  // namespace

// The ring device reads both ids from the same ring keys; it never opens an input, so only its
// output id matters.
CQspAudioDevice::CQspAudioDevice(IQspAudioDeviceHost* host, const TQspAudioSettings* settings, bool isRing)
    : ring(isRing), outputKey(isRing ? "settings:RingAudioDeviceID" : "settings:SpeakerAudioDeviceID"),
      outputOverrideKey(isRing ? "settings:RingTemporaryAudioDeviceIDOverride"
                               : "settings:SpeakerTemporyAudioDeviceIDOverride"),
      inputKey(isRing ? "settings:RingAudioDeviceID" : "settings:MicrophoneAudioDeviceID"),
      inputOverrideKey(isRing ? "settings:RingTemporaryAudioDeviceIDOverride"
                              : "settings:MicrophoneTemporyAudioDeviceIDOverride"),
      m_host(host), m_settings(settings) {
    // Default gain objects at level 0.8; LoadAgcSettings replaces them with the configured levels.
    speakerAgc = LbCreateAgc(0.8f, 8000);
    microphoneAgc = LbCreateAgc(0.8f, 8000);
}

// Close does nothing unless open, so spares left by a failed open are also freed here.
CQspAudioDevice::~CQspAudioDevice() {
    Close();
    FreeSpares();
    ReleaseObject(echoCanceller);
    ReleaseObject(speakerAgc);
    ReleaseObject(microphoneAgc);
}

void CQspAudioDevice::LoadAgcSettings() {
    // The ring device never runs gain control.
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
        // The new object is made before the old one is released, so a failed creation keeps the
        // previous gain object.
        ILbAgc* made = LbCreateAgc(level, 8000);
        if (made == nullptr) continue;
        ReleaseObject(*agc);
        *agc = made;
    }
}

// Device ids: the setting, else an override text while the id is still the default.
void CQspAudioDevice::ReadDeviceIds() {
    // On the ring device the default is kNoDevice, so an override text applies only if the setting
    // itself holds the mapper id.
    const uint32_t fallback = ring ? kNoDevice : kDefaultDevice;
    outputId = static_cast<uint32_t>(QspGetSettingInt(outputKey, static_cast<int32_t>(fallback)));
    inputId = static_cast<uint32_t>(QspGetSettingInt(inputKey, static_cast<int32_t>(fallback)));
    for (auto [id, key] : {std::pair{&outputId, outputOverrideKey}, std::pair{&inputId, inputOverrideKey}}) {
        CLbString text = QspGetSettingString(key, "");
        // Example: a call device with no speaker setting gets 0xFFFFFFFF, and an override text of
        // 3 then makes the output id 3. An explicit id is never overridden, and unparsable text
        // leaves the mapper.
        if (*id == kDefaultDevice && !text.IsEmpty()) {
            int32_t value = 0;
            if (CLbNumeric(text).ParseInt32(&value)) *id = static_cast<uint32_t>(value);
        }
    }
}

void CQspAudioDevice::Open() {
    if (open) return;
    ReadDeviceIds();
    // The host is asked only after the ids are read; a refusal returns with nothing opened and no
    // failure reported.
    if (!m_host->AllowOpen(*this)) return;
    CWaveDevices* devices = Devices();
    // The ring device needs output devices only; the call device needs both kinds.
    if ((!ring && devices->InGetNumDevs() == 0) || devices->OutGetNumDevs() == 0) {
        Fail(MMSYSERR_NODRIVER);
        return;
    }

    // A nonzero force setting skips probing for that side.
    uint32_t outRate = static_cast<uint32_t>(QspGetSettingInt("settings:ForceSpeakerHzRate", 0));
    uint32_t inRate = static_cast<uint32_t>(QspGetSettingInt("settings:ForceMicrophoneHzRate", 0));
    if (outRate == 0) outRate = ProbeRate(devices, false, outputId);
    if (!ring && inRate == 0) inRate = ProbeRate(devices, true, inputId);
    if (ring) inRate = 8000;
    // Playback converts from the 8 kHz block rate to the device rate, and capture converts the
    // device rate down to 8 kHz. The pumps read the rate fields, for example to bypass conversion
    // at 8000.
    outputConverter.Set(8000, outRate);
    outputConverter.rate = outRate;
    inputConverter.Set(inRate, 8000);
    inputConverter.rate = inRate;

    MMRESULT rc = MMSYSERR_NOERROR;
    if (!ring) {
        const WAVEFORMATEX format = MonoPcm16(inRate);
        // If the input fails, the output is not tried; the error reaches Fail below.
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
        // A new canceller is made on each open, so no echo state carries over from the previous
        // session.
        echoCanceller = CreateEchoCanceller(m_settings->echoKind);
        echoCanceller->Initialise(8000);
    }
    // The capture pipeline's echo delay compares device positions with these counts, so they
    // restart at zero with the new handles.
    captureSamplesFed = playbackSamplesFed = 0;
    lastPumpAt = queuedAfterPump = lineAudioAt = belowPanicSince = 0;
    // Push-to-talk starts with the key long released: nothing leaves before it is pressed.
    if (!m_settings->talkPushed) talkReleaseCount = kTalkReleaseBlocks;
    openTime = Now();
    // Output is paused and restarted before input starts; the first error stops the chain, and
    // Fail drops the handles opened so far.
    if (rc == MMSYSERR_NOERROR) rc = devices->OutPause(output);
    if (rc == MMSYSERR_NOERROR) rc = devices->OutRestart(output);
    if (rc == MMSYSERR_NOERROR && !ring) rc = devices->InStart(input);
    if (rc != MMSYSERR_NOERROR) {
        Fail(rc);
        return;
    }
    stopPending = false;
    open = true;
    m_host->OnDeviceOpened(*this);
}

// When open, Close runs first, so the host hears OnDeviceClosed before OnDeviceFailed; otherwise
// only the handles from a half-done open are let go.
bool CQspAudioDevice::Fail(MMRESULT result) {
    if (open) {
        Close();
    } else {
        CloseHandles();
    }
    m_host->OnDeviceFailed(*this, result);
    return false;
}

void CQspAudioDevice::CloseHandles() {
    CWaveDevices* devices = Devices();
    if (output != nullptr) {
        // Reset hands every queued header back marked done. Reclaim then unprepares them while the
        // handle is still valid, so it must run before OutClose and before output is nulled.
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

void CQspAudioDevice::Close() {
    if (!open) return;
    CWaveDevices* devices = Devices();
    // Both sides are reset before the canceller goes and before any header is reclaimed, so the
    // driver holds no buffer when they are freed.
    if (output != nullptr) devices->OutReset(output);
    if (input != nullptr) devices->InReset(input);
    if (!ring) ReleaseObject(echoCanceller);
    Reclaim(true);
    CloseHandles();
    stopPending = false;
    open = false;
    // Reclaim gave the buffers back as spares; a closed device keeps none.
    FreeSpares();
    m_host->OnDeviceClosed(*this);
}

CQspAudioDevice::TBuffer* CQspAudioDevice::TakeBuffer() {
    // nothrow makes this null on allocation failure, which every caller checks.
    if (m_spares.empty()) return new (std::nothrow) TBuffer{};
    TBuffer* b = m_spares.back();
    m_spares.pop_back();
    // A reused buffer is cleared; clear keeps the sample vector's storage, so refilling it usually
    // does not allocate.
    b->header = {};
    b->samples.clear();
    b->doneAt = 0;
    return b;
}

void CQspAudioDevice::GiveBack(TBuffer* buffer) {
    if (buffer == nullptr) return;
    // At most kSpareBuffers (16) are kept; any beyond that are deleted.
    if (m_spares.size() < kSpareBuffers) {
        m_spares.push_back(buffer);
        return;
    }
    delete buffer;
}

void CQspAudioDevice::FreeSpares() {
    for (TBuffer* b : m_spares) delete b;
    m_spares.clear();
}

void CQspAudioDevice::Reclaim(bool all) {
    CWaveDevices* devices = Devices();
    const uint64_t now = Now();
    for (auto [queue, done, capture] :
         {std::tuple{&playbackQueue, &playedList, false}, std::tuple{&captureQueue, &capturedList, true}}) {
        // A recorded header is the capture pipeline's to read; only a close takes it back.
        if (capture && !all) continue;
        // Only headers at the front are taken: headers come back in queue order, so the first one
        // not done stops the scan even if later ones are done.
        while (!queue->empty() && (queue->front()->header.dwFlags & WHDR_DONE) != 0) {
            queue->front()->doneAt = now;
            done->push_back(queue->front());
            queue->erase(queue->begin());
        }
        // Example: a header found done at 1000 ms is freed by the first Reclaim at 1250 ms or
        // later.
        auto expired = [&](TBuffer* b) { return all || b->doneAt + kReclaimAfterMs <= now; };
        for (auto it = done->begin(); it != done->end();) {
            if (!expired(*it)) {
                ++it;
                continue;
            }
            TBuffer* b = *it;
            // Only headers still prepared are unprepared, and only while their handle is open.
            if ((b->header.dwFlags & WHDR_PREPARED) != 0) {
                if (capture && input != nullptr) devices->InUnprepareHeader(input, &b->header);
                if (!capture && output != nullptr) devices->OutUnprepareHeader(output, &b->header);
            }
            GiveBack(b);
            it = done->erase(it);
        }
    }
}

bool CQspAudioDevice::WriteBlock(const int16_t* block, size_t count) {
    CWaveDevices* devices = Devices();
    TBuffer* b = TakeBuffer();
    if (b == nullptr) return false;
    b->samples.assign(block, block + count);
    // The header points into the vector's storage, which stays untouched until Reclaim gives the
    // buffer back.
    b->header.lpData = reinterpret_cast<char*>(b->samples.data());
    b->header.dwBufferLength = static_cast<uint32_t>(count * 2);
    if (!ring && echoCanceller != nullptr) {
        // Only whole 80-sample pieces are fed: of 200 samples, 160 go to the canceller and are
        // counted.
        for (size_t at = 0; at + 80 <= count; at += 80) {
            echoCanceller->TakeFarEnd(b->samples.data() + at, 80);
            playbackSamplesFed += 80;
        }
    }
    if (devices->OutPrepareHeader(output, &b->header) != MMSYSERR_NOERROR) {
        GiveBack(b);
        return false;
    }
    // The buffer is queued before writing so the queue keeps write order. A failed write takes it
    // off again, unprepares it and fails the device, while a failed prepare only returns false.
    playbackQueue.push_back(b);
    const MMRESULT rc = devices->OutWrite(output, &b->header);
    if (rc != MMSYSERR_NOERROR) {
        playbackQueue.pop_back();
        devices->OutUnprepareHeader(output, &b->header);
        GiveBack(b);
        Fail(rc);
        return false;
    }
    return true;
}
