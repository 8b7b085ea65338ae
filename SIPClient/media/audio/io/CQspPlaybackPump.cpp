#include "SIPClient/media/audio/io/CQspPlaybackPump.h"

#include <algorithm>
#include <cstring>

#include "SIPClient/media/audio/QspAudioBlock.h"

using namespace vplat::audio;

namespace {

constexpr uint32_t kPlaybackBlockSamples = kQspBlockSamples;

}  // namespace

CQspPlaybackPump::CQspPlaybackPump(const TQspAudioSettings* settings, const CQspToneTables* tones,
                                   CQspAudioTest* test)
    : m_settings(settings), m_tones(tones), m_test(test), m_selection(tones) {}

bool CQspPlaybackPump::ProduceBlock(CQspAudioDevice& device, bool panicPass, uint64_t queued,
                                    const TSources& sources, int16_t* block) {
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
    if (queued <= static_cast<uint64_t>(s.increasePanicBelowMs) * perMs && !forced) {
        device.panicFillMs += kPanicStepMs;
        device.lastPanicChange = now;
    } else if (now >= device.lastPanicChange + static_cast<uint64_t>(s.panicShortenAfterMs)) {
        device.panicFillMs = device.panicFillMs > kPanicStepMs ? device.panicFillMs - kPanicStepMs : 0;
        device.lastPanicChange = now;
    }
    const bool panic = queued < device.panicFillMs * perMs;
    if (!device.ring) m_mixRun = {};
    int16_t block[kPlaybackBlockSamples];
    for (int pass = 0; pass < 2; ++pass) {
        const bool panicPass = pass == 1;
        if (panicPass && queued >= device.panicFillMs * perMs) break;
        const uint64_t target = (panicPass ? device.panicFillMs : static_cast<uint64_t>(s.idealFillMs)) * perMs;
        while (queued < target) {
            // The ring device plays only to keep itself from running dry.
            const bool have =
                device.ring && !panic && !panicPass ? false : ProduceBlock(device, panicPass, queued, sources, block);
            if (!have) break;
            if (s.talkPushed && s.pushToTalkSilenceSpeaker) std::memset(block, 0, sizeof block);
            if (device.speakerAgcOn && device.speakerAgc != nullptr) device.speakerAgc->Process(block, kPlaybackBlockSamples);
            if (!device.ring) QspScaleVolume(block, kPlaybackBlockSamples, s.speakerVolume);
            const int16_t* data = block;
            size_t count = kPlaybackBlockSamples;
            std::vector<int16_t> converted;
            if (device.outputConverter.rate != 8000) {
                device.outputConverter.Feed(block, kPlaybackBlockSamples, &converted);
                if (converted.empty()) return;
                data = converted.data();
                count = converted.size();
            }
            if (!device.WriteBlock(data, count)) return;
            queued += count;
        }
    }
}
