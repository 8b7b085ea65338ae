/*
 * Implements the polled wave functions on top of a backend's streams. Each public call that takes
 * a handle first checks it, then Poll lets the stream's Service move ready data between the device
 * and the queued headers before the call acts. A stream's first Service failure is stored in
 * m_nFailure, and every later Poll returns it until Close. The In and Out entry points share Open,
 * Queue, Run, Position, Reset and Close, and differ only in the capture flag and in pausing, which
 * only playback has.
 */
#include "platform/audio/WaveDevices.h"

namespace vplat::audio {

// Clearing m_nFrontOffset makes the next header start at its first byte. The header keeps
// WHDR_PREPARED, so it can be queued again without preparing.
void CWaveStream::CompleteFront() {
    WAVEHDR* header = m_queue.front();
    m_queue.pop_front();
    m_nFrontOffset = 0;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}

uint32_t CWaveDevices::InGetNumDevs() { return m_backend->GetNumDevs(true); }
uint32_t CWaveDevices::OutGetNumDevs() { return m_backend->GetNumDevs(false); }

MMRESULT CWaveDevices::Open(bool capture, CWaveStream** out, uint32_t id, const WAVEFORMATEX* format, uint32_t flags) {
    if (format == nullptr) return MMSYSERR_INVALPARAM;
    if ((flags & WAVE_FORMAT_QUERY) == 0 && out == nullptr) return MMSYSERR_INVALPARAM;
    const uint32_t count = m_backend->GetNumDevs(capture);
    if (count == 0) return MMSYSERR_NODRIVER;
    // WAVE_MAPPER passes without a range check and goes to the backend as is. For example, with 2
    // devices, ids 0 and 1 pass and 2 gets BADDEVICEID.
    if (id != WAVE_MAPPER && id >= count) return MMSYSERR_BADDEVICEID;
    // nAvgBytesPerSec and cbSize are not looked at; only the tag, channels, bits, block align and
    // a non-zero rate are checked.
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels != 1 || format->wBitsPerSample != 16 ||
        format->nBlockAlign != 2 || format->nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    // A query returns before any stream exists, so out is never written.
    if ((flags & WAVE_FORMAT_QUERY) != 0) return m_backend->Query(capture, id, format->nSamplesPerSec);
    std::unique_ptr<CWaveStream> stream;
    MMRESULT rc = m_backend->Open(capture, id, format->nSamplesPerSec, &stream);
    if (rc != MMSYSERR_NOERROR) return rc;
    // A backend that reports success but gives no stream is treated as out of memory.
    if (!stream) return MMSYSERR_NOMEM;
    // Playback runs from the open on, as the caller expects; capture waits for InStart.
    if (!capture) {
        // If OnRun fails, the unique_ptr deletes the stream and out is left unwritten.
        rc = stream->OnRun();
        if (rc != MMSYSERR_NOERROR) return rc;
        stream->m_bRunning = true;
    }
    *out = stream.release();
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevices::Poll(CWaveStream* h) {
    // Once a stream has failed, it is never serviced again.
    if (h->m_nFailure != MMSYSERR_NOERROR) return h->m_nFailure;
    MMRESULT rc = h->Service();
    if (rc != MMSYSERR_NOERROR) h->m_nFailure = rc;
    return rc;
}

MMRESULT CWaveDevices::Queue(CWaveStream* h, WAVEHDR* header) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
    if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    // The device first catches up with the time it ran with nothing queued, which is lost as on
    // real hardware; otherwise the new header would take up that idle time at once.
    MMRESULT rc = Poll(h);
    if (rc != MMSYSERR_NOERROR) return rc;
    // With INQUEUE set, Unprepare and a second Queue refuse the header until it completes.
    // dwBytesRecorded restarts at zero for each use.
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    h->m_queue.push_back(header);
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevices::Position(CWaveStream* h, uint32_t* bytes) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    if (bytes == nullptr) return MMSYSERR_INVALPARAM;
    MMRESULT rc = Poll(h);
    *bytes = static_cast<uint32_t>(h->m_nPositionBytes);
    return rc;
}

MMRESULT CWaveDevices::Reset(CWaveStream* h) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    if (h->m_nFailure == MMSYSERR_NOERROR) Poll(h);
    // Capture stays stopped until InStart. Playback keeps m_bRunning, so the restart below resumes
    // a running stream, while a paused one stays paused.
    if (h->m_bCapture) h->m_bRunning = false;
    h->OnHalt();
    while (!h->m_queue.empty()) h->CompleteFront();
    h->m_nPositionBytes = 0;
    // Playback stays ready for new headers after a reset; it restarts when the halt was only a flush.
    if (!h->m_bCapture && h->m_bRunning && h->m_nFailure == MMSYSERR_NOERROR) {
        // A failed restart is stored, so the next poll returns it; Reset itself still reports
        // success.
        MMRESULT rc = h->OnRun();
        if (rc != MMSYSERR_NOERROR) h->m_nFailure = rc;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevices::Close(CWaveStream* h) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    // Queued headers must first come back through a reset, because the stream still holds pointers
    // to them.
    if (!h->m_queue.empty()) return WAVERR_STILLPLAYING;
    // OnHalt is called here, outside the destructor, so the call reaches the derived stream's
    // override.
    h->OnHalt();
    delete h;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevices::InOpen(HWAVEIN* out, uint32_t id, const WAVEFORMATEX* format, uint32_t flags) {
    return Open(true, out, id, format, flags);
}

// Preparing only sets the flag. It can be repeated, even on a queued header.
static MMRESULT Prepare(CWaveStream* h, WAVEHDR* header) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

static MMRESULT Unprepare(CWaveStream* h, WAVEHDR* header) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveDevices::InPrepareHeader(HWAVEIN h, WAVEHDR* header) { return Prepare(h, header); }
MMRESULT CWaveDevices::InUnprepareHeader(HWAVEIN h, WAVEHDR* header) { return Unprepare(h, header); }
MMRESULT CWaveDevices::InAddBuffer(HWAVEIN h, WAVEHDR* header) { return Queue(h, header); }

MMRESULT CWaveDevices::Run(CWaveStream* h) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    if (h->m_nFailure != MMSYSERR_NOERROR) return h->m_nFailure;
    if (!h->m_bRunning) {
        MMRESULT rc = h->OnRun();
        if (rc != MMSYSERR_NOERROR) return h->m_nFailure = rc;
        h->m_bRunning = true;
    }
    return Poll(h);
}

MMRESULT CWaveDevices::InStart(HWAVEIN h) { return Run(h); }

MMRESULT CWaveDevices::InGetPosition(HWAVEIN h, uint32_t* bytes) { return Position(h, bytes); }
MMRESULT CWaveDevices::InReset(HWAVEIN h) { return Reset(h); }
MMRESULT CWaveDevices::InClose(HWAVEIN h) { return Close(h); }

MMRESULT CWaveDevices::OutOpen(HWAVEOUT* out, uint32_t id, const WAVEFORMATEX* format, uint32_t flags) {
    return Open(false, out, id, format, flags);
}
MMRESULT CWaveDevices::OutPrepareHeader(HWAVEOUT h, WAVEHDR* header) { return Prepare(h, header); }
MMRESULT CWaveDevices::OutUnprepareHeader(HWAVEOUT h, WAVEHDR* header) { return Unprepare(h, header); }
MMRESULT CWaveDevices::OutWrite(HWAVEOUT h, WAVEHDR* header) { return Queue(h, header); }

MMRESULT CWaveDevices::OutPause(HWAVEOUT h) {
    if (h == nullptr) return MMSYSERR_INVALHANDLE;
    if (h->m_nFailure != MMSYSERR_NOERROR) return h->m_nFailure;
    // The poll's own result is not returned. A failure it records lands in m_nFailure, which is
    // what this function returns.
    Poll(h);
    if (h->m_bRunning) {
        h->m_bRunning = false;
        h->OnHalt();
    }
    return h->m_nFailure;
}

MMRESULT CWaveDevices::OutRestart(HWAVEOUT h) { return Run(h); }

MMRESULT CWaveDevices::OutGetPosition(HWAVEOUT h, uint32_t* bytes) { return Position(h, bytes); }
MMRESULT CWaveDevices::OutReset(HWAVEOUT h) { return Reset(h); }
MMRESULT CWaveDevices::OutClose(HWAVEOUT h) { return Close(h); }

}  // namespace vplat::audio
