#include "platform/audio/ClockedWaveBackend.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/audio/WavFile.h"

namespace vplat::audio {

namespace {

struct TShared {
    std::function<uint64_t()> clock;
    std::vector<int16_t> capture;
    uint32_t captureRate = 0;  // 0: no file, any rate
    std::string playbackFile;
    uint32_t inputs = 1;
    uint32_t outputs = 1;
    // Played audio gathered before it is written: a frame under a given clock, whose tests read
    // the file between steps; under the monotonic clock about what a sound card buffers.
    uint32_t playbackBatchMs = 20;
};

// Samples are due by whole milliseconds since the device ran, counted from that anchor so that
// rounding never accumulates.
class CClockedStream final : public CWaveStream {
public:
    CClockedStream(std::shared_ptr<TShared> shared, bool capture, uint32_t rate, bool writesFile)
        : CWaveStream(capture, rate), m_shared(std::move(shared)), m_bWritesFile(writesFile) {
        if (m_bWritesFile) m_played.reserve(2 * FlushSamples());
    }
    ~CClockedStream() override { FlushPlayed(); }

    bool OpenFile() { return !m_bWritesFile || m_writer.Open(m_shared->playbackFile, m_nRate); }

    MMRESULT OnRun() override {
        m_nAnchorMs = m_shared->clock();
        m_nDueDone = 0;
        m_bStarted = false;
        m_nDrySamples = 0;
        return MMSYSERR_NOERROR;
    }
    void OnHalt() override {
        Service();
        FlushPlayed();
    }

    MMRESULT Service() override {
        if (!m_bRunning) return MMSYSERR_NOERROR;
        const uint64_t now = m_shared->clock();
        const uint64_t due = (now > m_nAnchorMs ? now - m_nAnchorMs : 0) * m_nRate / 1000;
        uint64_t budget = due - m_nDueDone;
        m_nDueDone = due;
        while (budget > 0 && !m_queue.empty()) {
            WAVEHDR* header = m_queue.front();
            const size_t total = header->dwBufferLength / 2;
            const size_t done = m_nFrontOffset / 2;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(budget, total - done));
            auto* samples = reinterpret_cast<int16_t*>(header->lpData) + done;
            if (m_bCapture) {
                const std::vector<int16_t>& source = m_shared->capture;
                const size_t fromFile = std::min(take, source.size() - std::min(m_nSource, source.size()));
                std::copy_n(source.data() + m_nSource, fromFile, samples);
                std::fill(samples + fromFile, samples + take, int16_t{0});
                m_nSource += fromFile;
                header->dwBytesRecorded = static_cast<uint32_t>((done + take) * 2);
            } else if (m_bWritesFile) {
                m_played.insert(m_played.end(), m_nDrySamples, int16_t{0});
                m_nDrySamples = 0;
                m_played.insert(m_played.end(), samples, samples + take);
            }
            m_nFrontOffset += take * 2;
            m_nPositionBytes += take * 2;
            budget -= take;
            m_bStarted = true;
            if (m_nFrontOffset >= total * 2) CompleteFront();
        }
        // Once playback has started, a speaker that runs dry plays silence: the file keeps the
        // gap before the next sound, so what it holds stays where it was heard in time.
        if (!m_bCapture && m_bStarted) m_nDrySamples += budget;
        // Played samples reach the file in batches: a caller polls several times per frame, and
        // a write per poll costs more than the samples.
        if (m_played.size() >= FlushSamples()) FlushPlayed();
        // Time with nothing queued is never credited to a later buffer (overrun or underrun).
        return MMSYSERR_NOERROR;
    }

private:
    size_t FlushSamples() const {
        return std::max<size_t>(static_cast<uint64_t>(m_nRate) * m_shared->playbackBatchMs / 1000, 1);
    }
    void FlushPlayed() {
        if (m_played.empty()) return;
        m_writer.Append(m_played.data(), m_played.size());
        m_played.clear();
    }

    std::shared_ptr<TShared> m_shared;
    bool m_bWritesFile;
    CWavWriter m_writer;
    std::vector<int16_t> m_played;  // played, not yet in the file
    uint64_t m_nAnchorMs = 0;
    uint64_t m_nDueDone = 0;
    bool m_bStarted = false;     // playback: a buffer has played since the device ran
    uint64_t m_nDrySamples = 0;  // playback: silence since the last sound, not yet in the file
    size_t m_nSource = 0;
};

class CClockedBackend final : public IWaveBackend {
public:
    explicit CClockedBackend(std::shared_ptr<TShared> shared) : m_shared(std::move(shared)) {}

    const char* GetName() const override {
        return m_shared->captureRate != 0 || !m_shared->playbackFile.empty() ? "file" : "null";
    }
    uint32_t GetNumDevs(bool capture) override { return capture ? m_shared->inputs : m_shared->outputs; }

    MMRESULT Query(bool capture, uint32_t, uint32_t rate) override {
        if (rate < 8000 || rate > 48000) return WAVERR_BADFORMAT;
        // A capture file is played as recorded: only its own rate is offered.
        if (capture && m_shared->captureRate != 0 && rate != m_shared->captureRate) return WAVERR_BADFORMAT;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(bool capture, uint32_t id, uint32_t rate, std::unique_ptr<CWaveStream>* out) override {
        MMRESULT rc = Query(capture, id, rate);
        if (rc != MMSYSERR_NOERROR) return rc;
        const bool writes = !capture && (id == 0 || id == WAVE_MAPPER) && !m_shared->playbackFile.empty();
        auto stream = std::make_unique<CClockedStream>(m_shared, capture, rate, writes);
        if (!stream->OpenFile()) return MMSYSERR_NODRIVER;
        *out = std::move(stream);
        return MMSYSERR_NOERROR;
    }

private:
    std::shared_ptr<TShared> m_shared;
};

}  // namespace

std::unique_ptr<IWaveBackend> CreateClockedWaveBackend(const TClockedWaveConfig& config, std::string* error) {
    auto shared = std::make_shared<TShared>();
    shared->clock = config.clockMs ? config.clockMs : std::function<uint64_t()>(&vplat::MonotonicMs);
    if (!config.clockMs) shared->playbackBatchMs = 200;
    shared->playbackFile = config.playbackFile;
    shared->inputs = config.inputDevices;
    shared->outputs = config.outputDevices;
    if (!config.captureFile.empty() && !ReadWavFile(config.captureFile, &shared->capture, &shared->captureRate)) {
        if (error != nullptr) *error = "cannot read 16-bit mono WAV file " + config.captureFile;
        return nullptr;
    }
    return std::make_unique<CClockedBackend>(std::move(shared));
}

}  // namespace vplat::audio
