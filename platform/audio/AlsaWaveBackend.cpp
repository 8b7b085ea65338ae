/*
 * Plays and records 16-bit little-endian mono audio through ALSA PCM devices in non-blocking mode,
 * and turns ALSA's negative error numbers into wave results. Device ids index the "hw:" PCM
 * devices in the order ALSA's name hints list them for each direction, and WAVE_MAPPER opens
 * "default". Query opens and closes a device to test a rate. Open keeps the device in a
 * CAlsaStream, whose Service moves queued buffers as far as ALSA accepts without blocking and
 * holds the playback position back by what ALSA still holds.
 */
#include "platform/audio/AlsaWaveBackend.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/AlsaLibrary.h"

namespace vplat::audio {

// The sign is flipped so that ALSA's negative codes meet the errno constants. Example: -EBUSY
// gives MMSYSERR_ALLOCATED, 0 gives success, and any positive or unlisted value gives
// MMSYSERR_ERROR.
MMRESULT MapAlsaError(int error) {
    switch (-error) {
    case 0:
        return MMSYSERR_NOERROR;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_BADDEVICEID;
    case EBUSY:
    case EAGAIN:
        return MMSYSERR_ALLOCATED;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    case EINVAL:
        return WAVERR_BADFORMAT;
    default:
        return MMSYSERR_ERROR;
    }
}

namespace {

// ALSA finds a card by its control device (/dev/snd/controlC<n>, or the module-loading
// /dev/aloadC<n>): with neither there is no card, and the library need not be loaded to say so.
bool HasCardDevice() {
    DIR* dir = opendir("/dev/snd");
    if (dir == nullptr) return false;
    bool found = false;
    for (dirent* entry; !found && (entry = readdir(dir)) != nullptr;)
        found = std::strncmp(entry->d_name, "controlC", 8) == 0 || std::strncmp(entry->d_name, "aloadC", 6) == 0;
    closedir(dir);
    return found;
}

}  // namespace

// The cheap directory check comes first, so the library is loaded only where a card device exists.
bool AlsaHasSoundCard() {
    if (!HasCardDevice() || LoadAlsa() == nullptr) return false;
    int card = -1;
    return Alsa().snd_card_next(&card) == 0 && card >= 0;
}

namespace {

// ALSA keeps up to this much audio of its own; the caller's queue does the rest.
constexpr unsigned kLatencyUs = 100000;

// Keeps only hint names that start with "hw:", so "default" and other plugin devices get no
// number. A hint without IOID serves both directions. If the hint query fails the list is empty.
std::vector<std::string> ListDevices(bool capture) {
    std::vector<std::string> names;
    void** hints = nullptr;
    if (Alsa().snd_device_name_hint(-1, "pcm", &hints) != 0) return names;
    for (void** h = hints; *h != nullptr; ++h) {
        char* name = Alsa().snd_device_name_get_hint(*h, "NAME");
        char* io = Alsa().snd_device_name_get_hint(*h, "IOID");
        const bool fits = io == nullptr || std::strcmp(io, capture ? "Input" : "Output") == 0;
        if (name != nullptr && fits && std::strncmp(name, "hw:", 3) == 0) names.emplace_back(name);
        // Each hint string is allocated for the caller; free on a null one does nothing.
        std::free(name);
        std::free(io);
    }
    Alsa().snd_device_name_free_hint(hints);
    return names;
}

// Returns 0 with *out set, or a negative ALSA error with the PCM closed and *out left untouched.
int OpenPcm(const std::string& name, bool capture, uint32_t rate, snd_pcm_t** out) {
    snd_pcm_t* pcm = nullptr;
    int rc = Alsa().snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                                 SND_PCM_NONBLOCK);
    if (rc < 0) return rc;
    snd_pcm_hw_params_t* hw = nullptr;
    rc = Alsa().snd_pcm_hw_params_malloc(&hw);
    // This hw_params pass is only a check. Its error stops the open when the format, channel count
    // or exact rate is refused. The parameters themselves are freed unused, and snd_pcm_set_params
    // installs the real configuration.
    if (rc == 0) {
        rc = Alsa().snd_pcm_hw_params_any(pcm, hw);
        if (rc >= 0) rc = Alsa().snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
        if (rc >= 0) rc = Alsa().snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (rc >= 0) rc = Alsa().snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
        if (rc >= 0) rc = Alsa().snd_pcm_hw_params_set_channels(pcm, hw, 1);
        if (rc >= 0) rc = Alsa().snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
        Alsa().snd_pcm_hw_params_free(hw);
    }
    // The hardware rate must be exact: the probe relies on refusals; the rest of the set-up
    // (buffer sizes) is left to ALSA's own choice for that latency.
    if (rc >= 0)
        rc = Alsa().snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 0,
                                       kLatencyUs);
    if (rc < 0) {
        Alsa().snd_pcm_close(pcm);
        return rc;
    }
    *out = pcm;
    return 0;
}

class CAlsaStream final : public CWaveStream {
public:
    CAlsaStream(snd_pcm_t* pcm, bool capture, uint32_t rate) : CWaveStream(capture, rate), m_pcm(pcm) {}
    ~CAlsaStream() override { Alsa().snd_pcm_close(m_pcm); }

    // Prepare makes the PCM ready again after OnHalt's drop. Capture is started at once so
    // recording runs from OnRun; playback is left to start from the writes.
    MMRESULT OnRun() override {
        int rc = Alsa().snd_pcm_prepare(m_pcm);
        if (rc >= 0 && m_bCapture) rc = Alsa().snd_pcm_start(m_pcm);
        return MapAlsaError(rc < 0 ? rc : 0);
    }
    void OnHalt() override { Alsa().snd_pcm_drop(m_pcm); }

    MMRESULT Service() override {
        if (!m_bRunning) return MMSYSERR_NOERROR;
        while (!m_queue.empty()) {
            WAVEHDR* header = m_queue.front();
            // Mono S16 is 2 bytes per frame. Example: a 4410-byte buffer with 1000 bytes done
            // leaves 1705 frames; an odd trailing byte is dropped by the division.
            const snd_pcm_uframes_t left = (header->dwBufferLength - m_nFrontOffset) / 2;
            if (left == 0) {
                CompleteFront();
                continue;
            }
            char* at = header->lpData + m_nFrontOffset;
            snd_pcm_sframes_t n =
                m_bCapture ? Alsa().snd_pcm_readi(m_pcm, at, left) : Alsa().snd_pcm_writei(m_pcm, at, left);
            // The device is full or empty for now, so the loop stops and the next Service carries
            // on.
            if (n == -EAGAIN) break;
            if (n == -EPIPE || n == -ESTRPIPE) {
                // An overrun or underrun loses audio but not the device: start again.
                int rc = Alsa().snd_pcm_recover(m_pcm, static_cast<int>(n), 1);
                // After recovery a capture PCM is only prepared, so it is started again as in
                // OnRun.
                if (rc >= 0 && m_bCapture) rc = Alsa().snd_pcm_start(m_pcm);
                if (rc < 0) return MapAlsaError(rc);
                continue;
            }
            if (n < 0) return MapAlsaError(static_cast<int>(n));
            // Stopping on zero frames keeps the loop from spinning on a buffer that makes no
            // progress.
            if (n == 0) break;
            // After a short transfer the buffer stays at the front, and the next pass continues
            // from the new offset.
            m_nFrontOffset += static_cast<size_t>(n) * 2;
            m_nMovedBytes += static_cast<uint64_t>(n) * 2;
            if (m_bCapture) header->dwBytesRecorded = static_cast<uint32_t>(m_nFrontOffset);
            if (m_nFrontOffset >= header->dwBufferLength) CompleteFront();
        }
        // Played position: what was handed over less what ALSA still holds.
        m_nPositionBytes = m_nMovedBytes;
        snd_pcm_sframes_t delay = 0;
        // Example: 10000 frames moved is 20000 bytes; a delay of 1600 frames holds 3200 bytes,
        // giving a position of 16800. Capture reports everything moved.
        if (!m_bCapture && Alsa().snd_pcm_delay(m_pcm, &delay) == 0 && delay > 0) {
            const uint64_t held = static_cast<uint64_t>(delay) * 2;
            // The clamp keeps the position from wrapping below zero if ALSA reports holding more
            // than was moved.
            m_nPositionBytes = held < m_nMovedBytes ? m_nMovedBytes - held : 0;
        }
        return MMSYSERR_NOERROR;
    }

private:
    snd_pcm_t* m_pcm;
    // Counts every byte moved since the stream was created; OnRun does not reset it.
    uint64_t m_nMovedBytes = 0;
};

class CAlsaBackend final : public IWaveBackend {
public:
    const char* GetName() const override { return "alsa"; }
    // Zero without a card, so the hint query never runs. WAVE_MAPPER is not counted here.
    uint32_t GetNumDevs(bool capture) override {
        if (!AlsaHasSoundCard()) return 0;
        return static_cast<uint32_t>(ListDevices(capture).size());
    }
    // Probes by really opening the device with the rate and closing it, so a device in use fails
    // even when the rate would fit.
    MMRESULT Query(bool capture, uint32_t id, uint32_t rate) override {
        std::string name;
        MMRESULT rc = Name(capture, id, &name);
        if (rc != MMSYSERR_NOERROR) return rc;
        snd_pcm_t* pcm = nullptr;
        int err = OpenPcm(name, capture, rate, &pcm);
        if (err < 0) return MapAlsaError(err);
        Alsa().snd_pcm_close(pcm);
        return MMSYSERR_NOERROR;
    }
    MMRESULT Open(bool capture, uint32_t id, uint32_t rate, std::unique_ptr<CWaveStream>* out) override {
        std::string name;
        MMRESULT rc = Name(capture, id, &name);
        if (rc != MMSYSERR_NOERROR) return rc;
        snd_pcm_t* pcm = nullptr;
        int err = OpenPcm(name, capture, rate, &pcm);
        if (err < 0) return MapAlsaError(err);
        *out = std::make_unique<CAlsaStream>(pcm, capture, rate);
        return MMSYSERR_NOERROR;
    }

private:
    // Fails with NODRIVER when the library cannot load. WAVE_MAPPER maps to "default" without
    // looking up any card, and other ids are looked up in a fresh list on every call.
    static MMRESULT Name(bool capture, uint32_t id, std::string* name) {
        if (LoadAlsa() == nullptr) return MMSYSERR_NODRIVER;
        if (id == WAVE_MAPPER) {
            *name = "default";
            return MMSYSERR_NOERROR;
        }
        std::vector<std::string> names = ListDevices(capture);
        if (id >= names.size()) return MMSYSERR_BADDEVICEID;
        *name = names[id];
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

std::unique_ptr<IWaveBackend> CreateAlsaWaveBackend() { return std::make_unique<CAlsaBackend>(); }

}  // namespace vplat::audio
