#pragma once
// Polled wave devices: the caller owns its headers, queues them, and finds them marked DONE on a
// later call. No callback ever enters the caller and no call blocks: every function first lets
// the device move whatever data is ready (a backend without a thread of its own is driven by
// these calls), so a caller that polls its headers calls GetPosition first.
//
// Backends: ALSA, clocked (WAV files or silence, paced by a clock) and null. A device that fails
// after opening keeps answering with the failure code until it is closed.
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/audio/WaveTypes.h"

namespace vplat::audio {

inline constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;

// One open direction of one device, with the caller's queued headers in order.
class CWaveStream {
public:
    CWaveStream(bool capture, uint32_t rate) : m_bCapture(capture), m_nRate(rate) {}
    virtual ~CWaveStream() = default;
    CWaveStream(const CWaveStream&) = delete;
    CWaveStream& operator=(const CWaveStream&) = delete;

    // Moves ready data between the device and the queued headers; 0, or the failure code.
    virtual MMRESULT Service() = 0;
    // Capture started or playback restarted; 0 or a failure code.
    virtual MMRESULT OnRun() { return MMSYSERR_NOERROR; }
    // Capture stopped by a reset, or playback paused or reset.
    virtual void OnHalt() {}

    bool IsCapture() const { return m_bCapture; }
    uint32_t GetRate() const { return m_nRate; }

protected:
    friend class CWaveDevices;
    // The first queued header's done: flags set, removed from the queue.
    void CompleteFront();

    bool m_bCapture;
    uint32_t m_nRate;
    bool m_bRunning = false;
    MMRESULT m_nFailure = MMSYSERR_NOERROR;
    uint64_t m_nPositionBytes = 0;
    size_t m_nFrontOffset = 0;  // bytes of the first header already moved
    std::deque<WAVEHDR*> m_queue;
};

class IWaveBackend {
public:
    virtual ~IWaveBackend() = default;
    virtual const char* GetName() const = 0;
    virtual uint32_t GetNumDevs(bool capture) = 0;
    // Whether device `id` (already checked to exist, or WAVE_MAPPER) takes 16-bit mono at `rate`.
    virtual MMRESULT Query(bool capture, uint32_t id, uint32_t rate) = 0;
    virtual MMRESULT Open(bool capture, uint32_t id, uint32_t rate, std::unique_ptr<CWaveStream>* out) = 0;
};

using HWAVEIN = CWaveStream*;
using HWAVEOUT = CWaveStream*;

// The wave function set over one backend. Use from one thread.
class CWaveDevices {
public:
    explicit CWaveDevices(std::unique_ptr<IWaveBackend> backend) : m_backend(std::move(backend)) {}
    const char* GetBackendName() const { return m_backend->GetName(); }

    uint32_t InGetNumDevs();
    // With WAVE_FORMAT_QUERY only asks; `out` may then be null. Errors: BADDEVICEID, NODRIVER,
    // BADFORMAT (not 16-bit mono PCM, or a rate the device refuses), ALLOCATED, NOMEM.
    MMRESULT InOpen(HWAVEIN* out, uint32_t id, const WAVEFORMATEX* format, uint32_t flags);
    MMRESULT InPrepareHeader(HWAVEIN h, WAVEHDR* header);
    MMRESULT InUnprepareHeader(HWAVEIN h, WAVEHDR* header);  // STILLPLAYING while queued
    MMRESULT InAddBuffer(HWAVEIN h, WAVEHDR* header);        // UNPREPARED when not prepared
    MMRESULT InStart(HWAVEIN h);
    MMRESULT InGetPosition(HWAVEIN h, uint32_t* bytes);
    MMRESULT InReset(HWAVEIN h);  // stops; every queued header comes back DONE
    MMRESULT InClose(HWAVEIN h);  // STILLPLAYING while headers are queued

    uint32_t OutGetNumDevs();
    MMRESULT OutOpen(HWAVEOUT* out, uint32_t id, const WAVEFORMATEX* format, uint32_t flags);
    MMRESULT OutPrepareHeader(HWAVEOUT h, WAVEHDR* header);
    MMRESULT OutUnprepareHeader(HWAVEOUT h, WAVEHDR* header);
    MMRESULT OutWrite(HWAVEOUT h, WAVEHDR* header);
    MMRESULT OutPause(HWAVEOUT h);
    MMRESULT OutRestart(HWAVEOUT h);
    MMRESULT OutGetPosition(HWAVEOUT h, uint32_t* bytes);
    MMRESULT OutReset(HWAVEOUT h);  // every queued header comes back DONE, position 0
    MMRESULT OutClose(HWAVEOUT h);

private:
    MMRESULT Open(bool capture, CWaveStream** out, uint32_t id, const WAVEFORMATEX* format, uint32_t flags);
    MMRESULT Queue(CWaveStream* h, WAVEHDR* header);
    MMRESULT Reset(CWaveStream* h);
    MMRESULT Close(CWaveStream* h);
    MMRESULT Position(CWaveStream* h, uint32_t* bytes);
    MMRESULT Poll(CWaveStream* h);
    // Starts a stream that is not running (a failure to start sticks to the stream), then polls.
    MMRESULT Run(CWaveStream* h);

    std::unique_ptr<IWaveBackend> m_backend;
};

}  // namespace vplat::audio
