/*
 * Drains recorded input headers in queue order, converting each to 8 kHz in the converter's output
 * buffer and cutting that into 160-sample heap blocks. Each block passes through the echo
 * canceller in two 80-sample halves. HandBlock then applies gain, mute and push-to-talk, volume,
 * messages or key tones, voice detection, meters and test recording. It then encodes the block for
 * the focus line, copies it to each conference member, or frees it. Refill then tops the capture
 * queue back up.
 */
#include "SIPClient/media/audio/io/CQspCapturePipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/audio/QspAudioBlock.h"
#include "SIPClient/sip/types/TLineState.h"

using namespace vplat::audio;

namespace {

constexpr uint32_t kCaptureBlockSamples = kQspBlockSamples;

}  // namespace

CQspCapturePipeline::CQspCapturePipeline(const TQspAudioSettings* settings, const CQspToneTables* tones,
                                         CQspAudioTest* test, CQspAudioMeters* meters)
    : m_settings(settings), m_tones(tones), m_test(test), m_meters(meters) {}

// A negative period counts as 0; with no UI nothing is taken, so due levels wait for a later call.
void CQspCapturePipeline::SendMeters(CQspAudioMeters& meters, IQspSIPUI* ui, int32_t periodMs, uint64_t now) {
    uint32_t speaker = 0;
    uint32_t microphone = 0;
    if (ui == nullptr) return;
    if (meters.TakeDue(now, static_cast<uint64_t>(std::max(periodMs, 0)), &speaker, &microphone))
        ui->NotifyLevels(speaker, microphone);
}

void CQspCapturePipeline::Pump(CQspAudioDevice& device, uint64_t now, const TTargets& targets) {
    if (!device.open || device.input == nullptr) return;
    CWaveDevices* devices = device.Devices();
    uint32_t inputPosition = 0;
    // A position error fails the device, and nothing is drained.
    MMRESULT rc = devices->InGetPosition(device.input, &inputPosition);
    if (rc != MMSYSERR_NOERROR) {
        device.Fail(rc);
        return;
    }
    CQspRateConverter& converter = device.inputConverter;
    auto& queue = device.captureQueue;
    // Only done headers at the front are taken; the rest still belong to the driver.
    while (!queue.empty() && (queue.front()->header.dwFlags & WHDR_DONE) != 0) {
        CQspAudioDevice::TBuffer* b = queue.front();
        queue.erase(queue.begin());
        devices->InUnprepareHeader(device.input, &b->header);
        // Recorded bytes divided by 2 gives the 16-bit sample count, which may be less than the
        // buffer holds.
        const size_t count = b->header.dwBytesRecorded / 2;
        // At 8000 Hz the samples are copied straight through; other rates go through Feed into the
        // same output buffer.
        if (converter.rate == 8000) {
            converter.output.insert(converter.output.end(), b->samples.begin(), b->samples.begin() + count);
        } else {
            converter.Feed(b->samples.data(), count, &converter.output);
        }
        device.GiveBack(b);
        size_t used = 0;
        // used walks through the buffer, and the consumed part is erased once per recorded header.
        // A leftover under 160 samples, or one left by a failed allocation, waits for the next
        // header.
        while (converter.output.size() - used >= kCaptureBlockSamples) {
            auto* block = static_cast<int16_t*>(LbHeapAlloc(kCaptureBlockSamples * sizeof(int16_t)));
            if (block == nullptr) break;
            std::memcpy(block, converter.output.data() + used, kCaptureBlockSamples * sizeof(int16_t));
            used += kCaptureBlockSamples;
            if (device.echoCanceller != nullptr) {
                // Two halves of 80 samples; the delay is how far each stream's position runs
                // from what the canceller was given.
                for (int half = 0; half < 2; ++half) {
                    uint32_t outputPosition = 0;
                    devices->OutGetPosition(device.output, &outputPosition);
                    devices->InGetPosition(device.input, &inputPosition);
                    // Example: output position 1200 against 1000 fed and input 900 against 820 fed
                    // gives (200 + 80) / 8 = 35, which is milliseconds when the positions count 8
                    // kHz samples.
                    const int64_t delay = (std::llabs(static_cast<int64_t>(outputPosition) -
                                                      static_cast<int64_t>(device.playbackSamplesFed)) +
                                           std::llabs(static_cast<int64_t>(inputPosition) -
                                                      static_cast<int64_t>(device.captureSamplesFed))) /
                                          8;
                    int16_t cleaned[kCaptureBlockSamples / 2];
                    device.echoCanceller->ProcessCapture(block + half * 80, cleaned, 80, static_cast<int32_t>(delay));
                    // The cleaned half replaces the original in place before the block moves on.
                    std::memcpy(block + half * 80, cleaned, sizeof cleaned);
                    device.captureSamplesFed += 80;
                }
            }
            HandBlock(device, block, now, targets);
        }
        converter.output.erase(converter.output.begin(), converter.output.begin() + used);
    }
    // Runs even when nothing was recorded, so the queue is topped up on every pump.
    Refill(device);
}

// Keep 1.8 s of input pending; stop at the first failure and try again next pump.
void CQspCapturePipeline::Refill(CQspAudioDevice& device) {
    CWaveDevices* devices = device.Devices();
    // Counts buffers of 160 device-rate samples to cover 1800 ms: at 8000 Hz 8 * 1800 / 160 = 90,
    // and at 44100 Hz 44 * 1800 / 160 = 495.
    const size_t target = (device.inputConverter.rate / 1000) * kCaptureQueueMs / kCaptureBlockSamples;
    auto& queue = device.captureQueue;
    while (queue.size() < target) {
        CQspAudioDevice::TBuffer* b = device.TakeBuffer();
        if (b == nullptr) break;
        b->samples.assign(kCaptureBlockSamples, 0);
        b->header.lpData = reinterpret_cast<char*>(b->samples.data());
        b->header.dwBufferLength = kCaptureBlockSamples * 2;
        b->header.dwUser = reinterpret_cast<uintptr_t>(b->header.lpData);
        if (devices->InPrepareHeader(device.input, &b->header) != MMSYSERR_NOERROR) {
            device.GiveBack(b);
            break;
        }
        // The buffer is queued before adding so the order matches the driver's. A failed add is
        // undone, and any error but out-of-memory fails the device.
        queue.push_back(b);
        const MMRESULT rc = devices->InAddBuffer(device.input, &b->header);
        if (rc != MMSYSERR_NOERROR) {
            queue.pop_back();
            devices->InUnprepareHeader(device.input, &b->header);
            device.GiveBack(b);
            if (rc != MMSYSERR_NOMEM) device.Fail(rc);
            break;
        }
    }
}

void CQspCapturePipeline::HandBlock(CQspAudioDevice& device, int16_t* block, uint64_t now, const TTargets& targets) {
    const TQspAudioSettings& s = *m_settings;
    if (device.microphoneAgcOn && device.microphoneAgc != nullptr)
        device.microphoneAgc->Process(block, kCaptureBlockSamples);
    // Push-to-talk keeps sending for six blocks after the key is let go, so the last word is not cut.
    bool talkAllowed = true;
    // From a count of 0, the released blocks that bring it to 1..6 still pass, and the one
    // reaching 7 is muted. Open starts the count at 7 when the key is up, so the first released
    // block after open is muted.
    if (s.pushToTalk && !s.talkPushed) {
        ++device.talkReleaseCount;
        talkAllowed = device.talkReleaseCount < CQspAudioDevice::kTalkReleaseBlocks;
    }
    bool muted = s.mute || device.captureMuteSamples > 0 || !talkAllowed;
    // Counted down by one block, never below zero.
    device.captureMuteSamples -= std::min(device.captureMuteSamples, kCaptureBlockSamples);
    QspScaleVolume(block, kCaptureBlockSamples, s.microphoneVolume);

    CQspAudioLine* focus = targets.focus;
    // The focus line's audio message goes to the peer too; keys wait for it.
    if (focus != nullptr && !targets.conference && focus->message.NextSendFrame(block)) {
        muted = false;
    } else if (focus != nullptr && !targets.conference && focus->HasSendTone()) {
        focus->NextSendTone(*m_tones, static_cast<uint32_t>(std::max(s.dtmfToneLength, 0)), block);
        muted = false;
    }
    // While calibrating, the block is never muted.
    if (m_test->IsCalibrating()) muted = false;

    ILbVox* vox = targets.deviceVox;
    bool silent = true;
    uint32_t level = 0;
    // A muted block is zeroed and counts as silent unless the vox reports otherwise, and with no
    // vox it is always silent. An unmuted block with no vox counts as speech.
    if (muted) {
        silent = vox == nullptr || !vox->ProcessSilence(kCaptureBlockSamples);
        m_tones->SilentFrame(block);
    } else {
        int32_t measured = 0;
        silent = vox != nullptr && !vox->Process(block, kCaptureBlockSamples, &measured);
        level = static_cast<uint32_t>(std::max(measured, 0));
        uint32_t calibrated = 0;
        if (m_test->Calibrate(level, &calibrated) && targets.ui != nullptr)
            targets.ui->NotifyCalibrateAudioComplete(calibrated);
    }
    m_meters->SetMicrophone(level, now);
    SendMeters(*m_meters, targets.ui, s.updateMetersMs, now);
    if (m_test->IsRecording()) m_test->Record(block);

    // With no line or no codec, the block only feeds the meters and test recording, then is freed.
    if (targets.lines == nullptr || targets.lines->empty() || targets.codec == nullptr) {
        LbHeapFree(&block);
        return;
    }
    if (targets.conference) {
        SendToConference(block, silent, targets);
        LbHeapFree(&block);
        return;
    }
    const bool sending =
        focus != nullptr && (focus->state == eLineStateConnected || focus->state == eLineStateTryingSessionProgress);
    // Sends when there is speech, or every block when transmitSilence is set; Encode receives the
    // block, and this path does not free it.
    if (sending && !(silent && !s.transmitSilence)) {
        // Early media: zeroed blocks keep the peer's media path open without sending speech.
        if (focus->state == eLineStateTryingSessionProgress) m_tones->SilentFrame(block);
        // untransmittedSamples gives Encode the count of samples held back: after three held-back
        // blocks it passes 480, then restarts at 0.
        targets.codec->Encode(focus->GetLine(), reinterpret_cast<uint8_t*>(block), kCaptureBlockSamples,
                              focus->untransmittedSamples);
        focus->untransmittedSamples = 0;
        focus->silenceSent = false;
        return;
    }
    if (focus != nullptr) {
        // The first block of a silence tells the encoder, so the next talk-spurt carries the marker.
        if (sending && !focus->silenceSent) targets.codec->SilenceStarted(focus->GetLine());
        focus->untransmittedSamples += kCaptureBlockSamples;
        focus->silenceSent = true;
    }
    LbHeapFree(&block);
}

void CQspCapturePipeline::SendToConference(int16_t* block, bool silent, const TTargets& targets) {
    // Each member gets its own heap copy, handed to Encode and not freed here; a failed allocation
    // skips that member.
    for (CQspAudioLine* line : *targets.lines) {
        if (!line->conferenceMember) continue;
        auto* copy = static_cast<int16_t*>(LbHeapAlloc(kCaptureBlockSamples * sizeof(int16_t)));
        if (copy == nullptr) continue;
        if (silent) {
            m_tones->SilentFrame(copy);
        } else {
            std::memcpy(copy, block, kCaptureBlockSamples * sizeof(int16_t));
        }
        int32_t level = 0;
        // The member's vox runs only for silent blocks on lines where HasConference is false. Such
        // a block is held back unless the vox reports voice or transmitSilence is set.
        if (!line->HasConference() && silent && !line->microphoneVox->Process(copy, kCaptureBlockSamples, &level) &&
            !m_settings->transmitSilence) {
            if (!line->silenceSent) targets.codec->SilenceStarted(line->GetLine());
            line->silenceSent = true;
            line->untransmittedSamples += kCaptureBlockSamples;
            LbHeapFree(&copy);
            continue;
        }
        // Every other block, including each one for a line where HasConference holds, is mixed and
        // encoded, and the held-back count is cleared.
        line->MixNextConference(copy);
        targets.codec->Encode(line->GetLine(), reinterpret_cast<uint8_t*>(copy), kCaptureBlockSamples,
                              line->untransmittedSamples);
        line->untransmittedSamples = 0;
        line->silenceSent = false;
    }
}
