#include "SIPClient/media/audio/io/CQspPlaybackPump.h"

#include <algorithm>
#include <cstring>

#include "SIPClient/media/audio/QspAudioBlock.h"
#include "SIPClient/sip/types/TLineState.h"

using namespace vplat::audio;

namespace {

constexpr uint32_t kPlaybackBlockSamples = kQspBlockSamples;
// How long a call's late packet is waited for before filler stands in for it, and how far the
// device is kept above the level that raises its panic level meanwhile: a thread held for a
// moment, or a packet's jitter, costs the device part of its cushion instead of moving the
// playout.
constexpr uint64_t kLateWaitMs = 200;
constexpr uint64_t kDryMarginMs = 2 * kPlaybackBlockSamples / 8;

}  // namespace

CQspPlaybackPump::CQspPlaybackPump(const TQspAudioSettings* settings, const CQspToneTables* tones, CQspAudioTest* test)
    : m_settings(settings), m_tones(tones), m_test(test), m_selection(tones) {}

bool CQspPlaybackPump::ProduceBlock(CQspAudioDevice& device, bool panicPass, uint64_t queued, const TSources& sources,
                                    int16_t* block) {
    if (device.ring) {
        if (sources.messages == nullptr ||
            !sources.messages->NextRingToneFrame(CQspAudioMessages::eRingOnRingDevice, block))
            m_tones->Ringback(&device.toneCounters, block);
        return true;
    }
    if (m_test->IsActive()) {
        if (!panicPass) return false;
        return m_test->NextBlock(*m_tones, &device.toneCounters, block);
    }
    if (sources.lines != nullptr && !sources.lines->empty()) {
        CQspPlaySelection::TContext context;
        context.lines = sources.lines;
        context.focus = sources.focus;
        context.useConcealment = m_settings->useConcealment;
        context.dtmfToneLength = static_cast<uint32_t>(std::max(m_settings->dtmfToneLength, 0));
        context.counters = &device.toneCounters;
        context.veilcodeSounds[0] = sources.veilcodeSounds[0];
        context.veilcodeSounds[1] = sources.veilcodeSounds[1];
        context.messages = sources.messages;
        if (sources.conference) {
            const uint64_t conferencePanic = static_cast<uint64_t>(std::max(m_settings->panicFillConferenceMs, 0)) *
                                             (device.outputConverter.rate / 1000);
            return m_selection.MixConference(context, panicPass, queued < conferencePanic, &m_mixRun, block);
        }
        return m_selection.SelectSingle(context, panicPass, block);
    }
    // No line: the idle audio message, else comfort noise, keeps the device at its panic level.
    if (!panicPass) return false;
    if (sources.messages != nullptr && sources.messages->NextIdleFrame(block)) return true;
    m_tones->NoiseFrame(block);
    return true;
}

CQspLineAudio* CQspPlaybackPump::LateLine(const CQspAudioDevice& device, const TSources& sources) const {
    if (device.ring || m_test->IsActive() || sources.conference || sources.focus == nullptr) return nullptr;
    return sources.focus->state == eLineStateConnected ? sources.focus : nullptr;
}

void CQspPlaybackPump::Pump(CQspAudioDevice& device, uint64_t now, bool forced, const TSources& sources) {
    if (!device.open || device.output == nullptr) return;
    CWaveDevices* devices = device.Devices();
    uint32_t position = 0;
    MMRESULT rc = devices->OutGetPosition(device.output, &position);
    if (rc != MMSYSERR_NOERROR) {
        device.Fail(rc);
        return;
    }
    device.Reclaim(false);
    const TQspAudioSettings& s = *m_settings;
    uint64_t queued = 0;
    for (CQspAudioDevice::TBuffer* b : device.playbackQueue) queued += b->header.dwBufferLength / 2;
    const uint64_t perMs = device.outputConverter.rate / 1000;
    const uint64_t idealMs = static_cast<uint64_t>(std::max(s.idealFillMs, 0));
    CQspLineAudio* late = LateLine(device, sources);
    // What the device held after the last pump, in 8 kHz samples: the fill the call played at
    // before any lateness that begins now.
    const uint64_t steadyFill = perMs != 0 ? device.queuedAfterPump * 8 / perMs : 0;
    if (late != nullptr) {
        late->ExpireLate(now, idealMs);
        // A pump that ran late finds the device dry for a while: the line's audio due then
        // comes late.
        const uint64_t ran = now > device.lastPumpAt ? (now - device.lastPumpAt) * perMs : 0;
        if (device.lastPumpAt != 0 && ran > device.queuedAfterPump && perMs != 0)
            late->AddLate(
                static_cast<uint32_t>(std::min<uint64_t>((ran - device.queuedAfterPump) / perMs * 8, UINT32_MAX)), now,
                steadyFill);
    }
    if (queued <= static_cast<uint64_t>(s.increasePanicBelowMs) * perMs && !forced) {
        device.panicFillMs += kPanicStepMs;
        device.lastPanicChange = now;
    } else if (now >= device.lastPanicChange + static_cast<uint64_t>(s.panicShortenAfterMs)) {
        device.panicFillMs = device.panicFillMs > kPanicStepMs ? device.panicFillMs - kPanicStepMs : 0;
        device.lastPanicChange = now;
    }
    if (late != nullptr && perMs != 0) {
        // Late audio that piles up beyond the cushion came after its time was played, and the
        // part that was missed goes. The cushion is the fill the call played at before the
        // lateness began and a block (a steady call plays at the panic level, below the ideal
        // fill, and a stall must not leave it later for good), never above the ideal fill and a
        // block. It keeps two blocks over the panic level: a packet's jitter about that level
        // makes filler now and then, and a cushion nearer to it would take the next packets for
        // late and move the playout back and forth. For the same reason a single block of
        // filler (a packet's jitter) is left as it is: it moved the playout once, and dropping
        // it back would move it again; lateness of a stall is longer.
        const uint64_t before =
            std::max<uint64_t>(late->FillBeforeLate(), device.panicFillMs * 8ull + kPlaybackBlockSamples);
        const uint64_t cushion =
            std::min<uint64_t>(before, std::max<uint64_t>(idealMs, device.panicFillMs) * 8) + kPlaybackBlockSamples;
        const uint64_t total = queued * 8 / perMs + late->QueuedSamples();
        if (total > cushion && late->LateSamples() > kPlaybackBlockSamples)
            late->DropLate(static_cast<uint32_t>(std::min<uint64_t>(total - cushion, UINT32_MAX)));
    }
    const bool panic = queued < device.panicFillMs * perMs;
    if (!panic) device.belowPanicSince = 0;
    else if (device.belowPanicSince == 0) device.belowPanicSince = now;
    // While the call's audio flowed moments ago and the device is neither dry nor long below its
    // panic level, its next packet is only late: filler now would move the playout later, and the
    // packet, once come, would be dropped to move it back.
    const uint64_t dry = std::min<uint64_t>(device.panicFillMs,
                                            static_cast<uint64_t>(std::max(s.increasePanicBelowMs, 0)) + kDryMarginMs) *
                         perMs;
    const bool awaitLate = late != nullptr && device.lineAudioAt != 0 && now < device.lineAudioAt + kLateWaitMs &&
                           device.belowPanicSince != 0 && now < device.belowPanicSince + kLateWaitMs;
    if (!device.ring) m_mixRun = {};
    int16_t block[kPlaybackBlockSamples];
    bool stopped = false;
    for (int pass = 0; pass < 2 && !stopped; ++pass) {
        const bool panicPass = pass == 1;
        if (panicPass && queued >= device.panicFillMs * perMs) break;
        const uint64_t target = (panicPass ? device.panicFillMs : idealMs) * perMs;
        while (queued < target) {
            // Filler stands in for the line's audio that has not come.
            const bool filler =
                late != nullptr && panicPass && late->QueuedSamples() < kPlaybackBlockSamples && !late->HasLocalTone();
            if (filler && awaitLate && queued > dry) break;
            // The ring device plays only to keep itself from running dry.
            const bool have =
                device.ring && !panic && !panicPass ? false : ProduceBlock(device, panicPass, queued, sources, block);
            if (!have) break;
            if (s.talkPushed && s.pushToTalkSilenceSpeaker) std::memset(block, 0, sizeof block);
            if (device.speakerAgcOn && device.speakerAgc != nullptr)
                device.speakerAgc->Process(block, kPlaybackBlockSamples);
            if (!device.ring) QspScaleVolume(block, kPlaybackBlockSamples, s.speakerVolume);
            const int16_t* data = block;
            size_t count = kPlaybackBlockSamples;
            std::vector<int16_t> converted;
            if (device.outputConverter.rate != 8000) {
                device.outputConverter.Feed(block, kPlaybackBlockSamples, &converted);
                data = converted.data();
                count = converted.size();
            }
            if (count == 0 || !device.WriteBlock(data, count)) {
                stopped = true;
                break;
            }
            queued += count;
            if (filler) late->AddLate(kPlaybackBlockSamples, now, steadyFill);
            else if (late != nullptr) device.lineAudioAt = now;
        }
    }
    if (queued >= device.panicFillMs * perMs) device.belowPanicSince = 0;
    device.lastPumpAt = now;
    device.queuedAfterPump = queued;
}
