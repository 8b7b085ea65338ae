// LPC-10e synthesis: parameters interpolated pitch-synchronously, pulse or noise excitation,
// the all-pole filter, de-emphasis, and a two-frame buffer that evens out the epochs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/lpc10/Lpc10Synthesis.h"
#include "codecs/lpc10/Lpc10Tables.h"

using namespace lpc10tab;

namespace {

constexpr int kSynthesisFrame = 180;
constexpr int kOrder = kLpc10Order;
// The longest lag in kTau; every epoch is clamped to it, and the 166-float excitation buffers are
// kOrder history plus this many samples.
constexpr int kMaxPitch = 156;
// Two frames of synthesised samples; Emit drops an epoch that would run past this.
constexpr int kBufLen = 360;

// One pitch period of synthesis: voicing, length in samples, level and the ten coefficients.
struct Epoch {
    int voiced;
    int length;
    float rms;
    float rc[kOrder];
};

// Direct-form predictor from reflection coefficients, and the gain of the zero part.
float ToPredictor(const float* rc, float* pc) {
    // The product of (1 - k squared) over all stages is the lattice's prediction error power; the
    // returned gain is 0.7 times its square root.
    float g = 1.0f;
    for (int i = 0; i < kOrder; ++i) g *= 1.0f - rc[i] * rc[i];
    float tmp[kOrder];
    pc[0] = rc[0];
    // Step-up recursion: after pass i, pc holds the order i + 1 predictor; tmp is needed because
    // each new entry reads old entries the loop would otherwise overwrite.
    for (int i = 1; i < kOrder; ++i) {
        for (int j = 0; j < i; ++j) tmp[j] = pc[j] - rc[i] * pc[i - 1 - j];
        std::memcpy(pc, tmp, sizeof(float) * i);
        pc[i] = rc[i];
    }
    return 0.7f * std::sqrt(g);
}

// One pitch epoch into out[0..length).
void SynthesiseEpoch(Lpc10DecoderState* st, const Epoch& e, float ratio, float* out) {
    float pc[kOrder];
    const float g2pass = ToPredictor(e.rc, pc);
    const int ip = e.length;
    float* exc = st->exc;
    float* exc2 = st->exc2;

    // Filter memory is kept at the scale of the previous epoch's RMS.
    float xy = std::min(st->excOldRms / (e.rms + 1.0e-6f), 8.0f);
    st->excOldRms = e.rms;
    // The ratio is capped at 8, so after a drop from level 800 to 50 (ratio 16) the old memory is
    // scaled by 8.
    for (int i = 0; i < kOrder; ++i) exc2[i] *= xy;
    st->epochPos = ip;

    const float noiseScale = kSynthesis[3];
    if (!e.voiced) {
        for (int i = 0; i < ip; ++i) exc[kOrder + i] = static_cast<float>(Lpc10NextNoise(&st->noise)) * noiseScale;
        // A doublet at a random place gives plosives their click.
        int px = (Lpc10NextNoise(&st->noise) + 32768) * (ip - 1) / 65536 + kOrder;
        // The click grows with the rise in level over the old frame: a ratio of 8 gives 684, and
        // it never exceeds 2000.
        float r1 = std::min(ratio / 4.0f * kSynthesis[1], kSynthesis[2]);
        exc[px] += r1;
        exc[px + 1] -= r1;
    } else {
        const float scale = std::sqrt(static_cast<float>(ip)) / kSynthesis[0];
        for (int i = 0; i < ip; ++i) {
            // The 25-sample pulse is scaled by the square root of the epoch length and smoothed by
            // taps 0.125, 0.75, 0.125, which sum to one; samples past the pulse are zero.
            float x = i < 25 ? scale * static_cast<float>(kPulse[i]) : 0.0f;
            exc[kOrder + i] = kSynthesis[4] * x + kSynthesis[5] * st->lowPass[0] + kSynthesis[6] * st->lowPass[1];
            st->lowPass[2] = st->lowPass[1];
            st->lowPass[1] = st->lowPass[0];
            st->lowPass[0] = x;
        }
        for (int i = 0; i < ip; ++i) {
            float n = static_cast<float>(Lpc10NextNoise(&st->noise)) * noiseScale;
            // These noise taps, -0.125, 0.25, -0.125, sum to zero, so the noise added to voiced
            // epochs carries no DC.
            exc[kOrder + i] += kSynthesis[7] * n + kSynthesis[8] * st->highPass[0] + kSynthesis[9] * st->highPass[1];
            st->highPass[2] = st->highPass[1];
            st->highPass[1] = st->highPass[0];
            st->highPass[0] = n;
        }
    }

    // First pass: the excitation plus g2pass times a prediction from the excitation's own past,
    // the zero part of the filter.
    for (int i = 0; i < ip; ++i) {
        int k = kOrder + i;
        float sum = 0.0f;
        for (int j = 0; j < kOrder; ++j) sum += pc[j] * exc[k - 1 - j];
        exc2[k] = sum * g2pass + exc[k];
    }
    // Second pass: the all-pole recursion, predicting each output from the outputs before it.
    for (int i = 0; i < ip; ++i) {
        int k = kOrder + i;
        float sum = 0.0f;
        for (int j = 0; j < kOrder; ++j) sum += pc[j] * exc2[k - 1 - j];
        exc2[k] += sum;
    }
    double ssq = 0.0;
    for (int i = 0; i < ip; ++i) ssq += static_cast<double>(exc2[kOrder + i]) * exc2[kOrder + i];
    // Scales the epoch so that its mean square equals rms squared; an all-zero epoch gets gain 0.
    float gain = ssq > 0.0 ? static_cast<float>(std::sqrt(static_cast<double>(e.rms) * e.rms * ip / ssq)) : 0.0f;
    for (int i = 0; i < ip; ++i) out[i] = gain * exc2[kOrder + i];
    // The last kOrder samples of each buffer become the history the next epoch's filters read.
    std::memmove(exc, exc + ip, sizeof(float) * kOrder);
    std::memmove(exc2, exc2 + ip, sizeof(float) * kOrder);

    // De-emphasis.
    for (int i = 0; i < ip; ++i) {
        float x = out[i];
        float y = x + kDeemphasis[0] * st->deIn[0] + kDeemphasis[1] * st->deIn[1] + kDeemphasis[2] * st->deOut[0] +
                  kDeemphasis[3] * st->deOut[1] + kDeemphasis[4] * st->deOut[2];
        st->deIn[1] = st->deIn[0];
        st->deIn[0] = x;
        st->deOut[2] = st->deOut[1];
        st->deOut[1] = st->deOut[0];
        st->deOut[0] = y;
        out[i] = y;
    }
}

// Appends one epoch to the synthesis buffer (never past its end).
void Emit(Lpc10DecoderState* st, const Epoch& e, float ratio) {
    Epoch clipped = e;
    clipped.length = std::clamp(e.length, 1, kMaxPitch);
    // A dropped epoch leaves the buffer, filter memories and noise generator untouched.
    if (st->synthFill < 0 || st->synthFill + clipped.length > kBufLen) return;
    SynthesiseEpoch(st, clipped, ratio, st->synthBuf + st->synthFill);
    st->synthFill += clipped.length;
}

float LogAreaInterpolate(float from, float to, float prop) {
    // Log-area ratio needs |k| < 1; the new coefficients were clamped to ±0.99 before reaching
    // here.
    float a = std::log((1.0f + from) / (1.0f - from));
    float b = std::log((1.0f + to) / (1.0f - to));
    float x = std::exp(a + prop * (b - a));
    return (x - 1.0f) / (x + 1.0f);
}

}  // namespace

// Clamps the inputs, lays pitch epochs over the samples not yet covered, appends each to the
// buffer, and hands out its first 180 samples.
void Lpc10Synthesise(Lpc10DecoderState* st, const int voice[2], int pitch, float rms, const float* rcIn,
                     float* speech) {
    float rc[kOrder];
    for (int i = 0; i < kOrder; ++i) rc[i] = std::clamp(rcIn[i], -0.99f, 0.99f);
    pitch = std::clamp(pitch, 20, kMaxPitch);
    rms = std::max(rms, 1.0f);
    st->oldRms = std::max(st->oldRms, 1.0f);
    // Drives the plosive click and the unvoiced level reset; the +8 keeps it modest at low levels.
    const float ratio = rms / (st->oldRms + 8.0f);
    int emitted = 0;

    if (st->firstCall) {
        int v = voice[1];
        // Unvoiced speech is cut into 45-sample epochs.
        if (!v) pitch = kSynthesisFrame / 4;
        int n = kSynthesisFrame / pitch;
        // Samples of the frame not covered by whole epochs carry into the next call: pitch 50
        // gives n = 3 and samplePos 30.
        st->samplePos = kSynthesisFrame - n * pitch;
        Epoch e{v, pitch, rms, {}};
        std::memcpy(e.rc, rc, sizeof rc);
        for (int i = 0; i < n; ++i) Emit(st, e, ratio);
        emitted = n;
        st->firstCall = 0;
    } else {
        // The span to cover this call: a new frame plus what the last one left over.
        int lsamp = kSynthesisFrame + st->samplePos;
        float slope = static_cast<float>(pitch - st->oldEpoch) / static_cast<float>(lsamp);
        int jused = 0;
        int istart = 1;
        int ivoice;
        bool toUnvoiced = false;
        float uvPitch = 0.0f;
        float savedRc[kOrder];
        if (voice[0] == st->oldVoicing && voice[1] == voice[0]) {
            // Steady noise holds the epoch at 45 with zero slope; a level jump of more than 8
            // drops the ramp and starts at the new level.
            if (voice[1] == 0) {
                pitch = kSynthesisFrame / 4;
                st->oldEpoch = pitch;
                if (ratio > 8.0f) st->oldRms = rms;
            }
            slope = static_cast<float>(pitch - st->oldEpoch) / static_cast<float>(lsamp);
            ivoice = voice[1];
        } else if (st->oldVoicing != 1) {
            // Into voicing: the unvoiced part as two epochs with the old parameters.
            int nl = st->oldVoicing == voice[0] ? lsamp - kSynthesisFrame / 2 : lsamp - 3 * kSynthesisFrame / 4;
            Epoch e{0, nl / 2, st->oldRms, {}};
            std::memcpy(e.rc, st->oldRc, sizeof e.rc);
            Emit(st, e, ratio);
            e.length = nl - nl / 2;
            Emit(st, e, ratio);
            emitted += 2;
            std::memcpy(st->oldRc, rc, sizeof rc);
            slope = 0.0f;
            st->oldEpoch = pitch;
            jused = nl;
            istart = nl + 1;
            ivoice = 1;
        } else {
            // Out of voicing: voiced epochs with the old coefficients up to the change, then noise.
            lsamp = (st->oldVoicing != voice[0] ? kSynthesisFrame / 4 : 3 * kSynthesisFrame / 4) + st->samplePos;
            std::memcpy(savedRc, rc, sizeof rc);
            std::memcpy(rc, st->oldRc, sizeof rc);
            ivoice = 1;
            slope = 0.0f;
            toUnvoiced = true;
        }
        for (;;) {
            // An epoch is placed once the span since the last one reaches the predicted length, so
            // epochs only end inside lsamp. Example: old and new pitch 40, lsamp 180 places four
            // epochs ending at 40, 80, 120 and 160, leaving 20 to carry.
            for (int i = istart; i <= lsamp; ++i) {
                int ip = uvPitch != 0.0f
                             ? static_cast<int>(uvPitch)
                             : static_cast<int>(std::nearbyint(static_cast<float>(st->oldEpoch) + slope * i + 0.5f));
                ip = std::clamp(ip, 1, kMaxPitch);
                if (ip <= i - jused) {
                    jused += ip;
                    pitch = ip;
                    // The epoch's midpoint as a fraction of the span sets how far coefficients and
                    // level move from old to new.
                    float prop = static_cast<float>(jused - ip / 2) / static_cast<float>(lsamp);
                    Epoch e{ivoice, ip, 0.0f, {}};
                    for (int j = 0; j < kOrder; ++j) e.rc[j] = LogAreaInterpolate(st->oldRc[j], rc[j], prop);
                    // The level is interpolated geometrically, on a log scale.
                    e.rms = std::exp(std::log(st->oldRms) + prop * (std::log(rms) - std::log(st->oldRms)));
                    Emit(st, e, ratio);
                    ++emitted;
                }
            }
            if (!toUnvoiced) break;
            toUnvoiced = false;
            istart = jused + 1;
            lsamp = kSynthesisFrame + st->samplePos;
            slope = 0.0f;
            ivoice = 0;
            // The rest becomes noise epochs of about half its length, halved again above 90.
            // Example: lsamp 200 and jused 40 give 79, and epochs end at 119 and 198, carrying 2.
            uvPitch = static_cast<float>((lsamp - istart) / 2);
            if (uvPitch > 90.0f) uvPitch = static_cast<float>(static_cast<int>(uvPitch) / 2);
            // Old and new parameters are made equal so the noise epochs keep the new frame's
            // values unramped.
            st->oldRms = rms;
            std::memcpy(rc, savedRc, sizeof rc);
            std::memcpy(st->oldRc, savedRc, sizeof rc);
        }
        st->samplePos = lsamp - jused;
    }
    // emitted counts epochs handed to Emit, so these become the next call's starting point only
    // when this call placed one.
    if (emitted > 0) {
        st->oldVoicing = voice[1];
        st->oldEpoch = pitch;
        st->oldRms = rms;
        std::memcpy(st->oldRc, rc, sizeof rc);
    }

    // Output lags by whatever the buffer held; a shortfall is zero-filled, and the /4096 brings
    // the analysis scale to full scale 1.0.
    const int fill = std::clamp(st->synthFill, 0, kBufLen);
    const int take = std::min(fill, kSynthesisFrame);
    for (int i = 0; i < take; ++i) speech[i] = st->synthBuf[i] / 4096.0f;
    for (int i = take; i < kSynthesisFrame; ++i) speech[i] = 0.0f;
    std::memmove(st->synthBuf, st->synthBuf + take, sizeof(float) * (fill - take));
    st->synthFill = fill - take;
}
