/*
 * Turns unpacked fields into 80 output samples per frame. DecodeFrame rebuilds each 40-sample
 * subframe's LP filter, lag, fixed-codebook vector and gains, forms the excitation in a history
 * buffer and synthesises speech. PostFilter then runs once per subframe and PostProcess over the
 * whole frame. An erased frame reuses the last lag, draws random pulses from seed and decays the
 * gains, and the post-filter's voicing decision of one frame chooses how the next erased frame's
 * excitation is built. Every history lives in DecoderState and is shifted at the end of each call,
 * so frames must arrive in order.
 */
#include "codecs/g729/G729Decoder.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "codecs/g729/G729Bitstream.h"
#include "codecs/g729/G729Excitation.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

namespace {

constexpr float kDecoderLspInit[kOrder] = {0.9595f,  0.8413f,  0.6549f,  0.4154f,  0.1423f,
                                           -0.1423f, -0.4154f, -0.6549f, -0.8413f, -0.9595f};
constexpr int kImpulseLen = 20;  // truncated response used for the tilt and gain
constexpr float kAgcFactor = 0.9f;

// A 16-bit linear congruential step; the cast wraps the result modulo 65536. Each erased subframe
// draws twice: positions, then signs.
uint16_t NextRandom(uint16_t& seed) {
    seed = static_cast<uint16_t>(seed * 31821u + 13849u);
    return seed;
}

// The residual delayed by t + phase/8 samples (phase 1..7, given by its taps) through an
// interpolator whose taps straddle the fractional point: count/2 samples either side.
void DelayedResidual(const float* res, int t, const float* taps, int count, float* out) {
    // x starts count/2 samples before n - t, so the taps cover res[n-t-count/2 .. n-t+count/2-1].
    // With 16 taps at lag kPitchMax this reaches kPitchMax + 8 back, inside the kResHistoryExtra
    // margin.
    const int before = count / 2;
    for (int n = 0; n < kSubframe; ++n) {
        const float* x = res + n - t - 1 - (before - 1);
        out[n] = Dot(taps, x, count);
    }
}

// Long-term post-filter on the residual. Pass one picks the integer lag next to the decoded
// one with the best correlation; pass two refines it to 1/8 sample with the short
// interpolators, and the long ones replace the result when they correlate better. The
// filter is used only when it predicts at least 3 dB.
void LongTermPostFilter(const DecoderState& s, int t0, const float* res, float* out, int* voiced) {
    *voiced = 0;
    // Copied first, so every early return passes the residual through unfiltered with voiced left
    // at 0.
    std::memcpy(out, res, sizeof(float) * kSubframe);
    int lo = std::max(t0 - 1, kPitchMin), hi = std::min(t0 + 1, kPitchMax);
    float best = -1e38f;
    int tInt = lo;
    for (int t = lo; t <= hi; ++t) {
        float c = Dot(res, res - t, kSubframe);
        if (c > best) {
            best = c;
            tInt = t;
        }
    }
    // No integer lag gives a positive correlation, so no filtering is done.
    if (best <= 0.0f) return;

    float delayed[kSubframe], candidate[kSubframe];
    std::memcpy(delayed, res - tInt, sizeof(delayed));
    float num = best, den = Dot(delayed, delayed, kSubframe);
    if (den <= 0.0f) return;
    // Fractional delays tInt - 7/8 .. tInt + 7/8: whole part tInt - 1 or tInt, phase 1..7.
    int bestT = tInt, bestPhase = 0;
    for (int t = tInt - 1; t <= tInt; ++t) {
        if (t < kPitchMin - 1) continue;
        for (int phase = 1; phase < 8; ++phase) {
            DelayedResidual(res, t, kUpsampShort[phase - 1], 4, candidate);
            float c = Dot(res, candidate, kSubframe);
            float e = Dot(candidate, candidate, kSubframe);
            // c/sqrt(e) > num/sqrt(den) is compared as c*c*den > num*num*e. This holds because c
            // and num are both positive, so no root or division is needed.
            if (c > 0.0f && e > 0.0f && c * c * den > num * num * e) {
                num = c;
                den = e;
                bestT = t;
                bestPhase = phase;
                std::memcpy(delayed, candidate, sizeof(delayed));
            }
        }
    }
    if (bestPhase != 0) {
        DelayedResidual(res, bestT, kUpsampLong[bestPhase - 1], 16, candidate);
        float c = Dot(res, candidate, kSubframe);
        float e = Dot(candidate, candidate, kSubframe);
        if (c > 0.0f && e > 0.0f && c * c * den > num * num * e) {
            num = c;
            den = e;
            std::memcpy(delayed, candidate, sizeof(delayed));
        }
    }
    float en0 = Dot(res, res, kSubframe);
    // num*num/(den*en0) is the squared normalised correlation; 0.5 is the 3 dB point.
    if (num * num < 0.5f * den * en0) return;
    // Example: g = 1 with gammaP 0.5 gives gl 0.5 and norm 2/3, so out = (res + 0.5 * delayed) *
    // 2/3.
    float g = num >= den ? 1.0f : num / den;
    float gl = s.gammaP * g;
    float norm = 1.0f / (1.0f + gl);
    for (int n = 0; n < kSubframe; ++n) out[n] = norm * (res[n] + gl * delayed[n]);
    *voiced = 1;
}

// Post-filter of one subframe: long-term, short-term A(z/gn)/A(z/gd) with its gain
// normalised, tilt compensation, then the gain brought back to the input's.
void PostFilter(DecoderState& s, const float* synth, const float* az, int t0, float* out, int* voiced) {
    float apN[kOrder + 1], apD[kOrder + 1];
    WeightAz(az, s.gammaN, apN);
    WeightAz(az, s.gammaD, apD);

    // res sits after kPitchMax + kResHistoryExtra samples of earlier residual, so the lag searches
    // can read behind it; the memmove at the end keeps that history.
    float* res = s.resBuf + kPitchMax + kResHistoryExtra;
    Residual(apN, synth, res, kSubframe);
    float ltp[kSubframe];
    LongTermPostFilter(s, t0, res, ltp, voiced);

    // Impulse response of the short-term filter: its first reflection coefficient sets the
    // tilt compensation, its absolute sum the gain normalisation.
    float h[kImpulseLen] = {}, zero[kOrder] = {};
    // h starts as the kOrder+1 coefficients of A(z/gn), zero-padded to 20 samples, and is filtered
    // in place through 1/A(z/gd) from a zero history.
    std::memcpy(h, apN, sizeof(apN));
    Synthesis(apD, h, h, kImpulseLen, zero, false);
    float r0 = 0.0f, r1 = 0.0f, g0 = 0.0f;
    for (int i = 0; i < kImpulseLen; ++i) {
        r0 += h[i] * h[i];
        g0 += std::fabs(h[i]);
    }
    for (int i = 0; i < kImpulseLen - 1; ++i) r1 += h[i] * h[i + 1];
    // The negated first normalised autocorrelation lag of h.
    float parcor = -r1 / r0;
    // Only a gain above 1 is normalised, and the scale is applied to the long-term output before
    // the short-term filter.
    if (g0 > 1.0f) {
        float inv = 1.0f / g0;
        for (float& v : ltp) v *= inv;
    }
    float st[kSubframe];
    Synthesis(apD, ltp, st, kSubframe, s.memStp, true);

    // Example: parcor -0.5 gives mu -0.45 and ga 1/0.55, about 1.82; a positive parcor is weighted
    // by only 0.2.
    float mu = parcor > 0.0f ? 0.2f * parcor : 0.9f * parcor;
    float ga = 1.0f / (1.0f - std::fabs(mu));
    float prev = s.memTilt;
    for (int n = 0; n < kSubframe; ++n) {
        out[n] = ga * (st[n] + mu * prev);
        prev = st[n];
    }
    // The last pre-tilt sample becomes prev for the next subframe's first output.
    s.memTilt = st[kSubframe - 1];

    float gin = 0.0f, gout = 0.0f;
    for (int n = 0; n < kSubframe; ++n) {
        gin += std::fabs(synth[n]);
        gout += std::fabs(out[n]);
    }
    // Per sample, gainPrec = 0.9 * gainPrec + 0.1 * gin/gout, so it moves toward gin/gout. A
    // silent output gives g = 0, and the gain then decays by 0.9 each sample.
    float g = gout > 0.0f ? (gin / gout) * (1.0f - kAgcFactor) : 0.0f;
    for (int n = 0; n < kSubframe; ++n) {
        s.gainPrec = s.gainPrec * kAgcFactor + g;
        out[n] *= s.gainPrec;
    }
    // Shifts the residual history by one subframe for the next call, so PostFilter must run once
    // per subframe, in order.
    std::memmove(s.resBuf, s.resBuf + kSubframe, sizeof(float) * (kPitchMax + kResHistoryExtra));
}

void PostProcess(DecoderState& s, float* x) {
    for (int i = 0; i < kFrame; ++i) {
        float x0 = x[i];
        // A second-order recursive filter in direct form; its two past inputs and two past outputs
        // stay in the state across frames.
        float y0 = 0.93980581f * x0 - 1.87958336f * s.hpX1 + 0.93980581f * s.hpX2 + 1.93307352f * s.hpY1 -
                   0.93589199f * s.hpY2;
        s.hpX2 = s.hpX1;
        s.hpX1 = x0;
        s.hpY2 = s.hpY1;
        s.hpY1 = y0;
        x[i] = y0;
    }
}

}  // namespace

void InitDecoder(DecoderState& s) {
    // warn is saved and restored because s = {} would clear it.
    Warnings warn = s.warn;
    s = {};
    s.warn = warn;
    std::memcpy(s.lspOld, kDecoderLspInit, sizeof(kDecoderLspInit));
    s.lsf.Reset();
    // -14 is also the floor that the erasure path clamps to.
    for (float& e : s.pastQuaEn) e = -14.0f;
    s.sharp = kSharpMin;
    // The lag that an erased or parity-failed first subframe repeats before any good frame has
    // arrived.
    s.oldT0 = 60;
    s.seed = 21845;
    s.gainPrec = 1.0f;
    s.gammaD = 0.7f;
    s.gammaN = 0.55f;
    s.gammaP = 0.5f;
}

void DecodeFrame(DecoderState& s, const int* fields, bool badFrame, float* out) {
    // exc and synth point past their histories, so negative offsets reach the previous frame's
    // excitation and synthesis.
    float* exc = s.oldExc + kPitchMax + kInterpLen;
    float* synth = s.synthBuf + kOrder;

    float lspNew[kOrder], az[2 * (kOrder + 1)];
    DecodeLsp(s.lsf, fields, badFrame, lspNew, s.warn);
    InterpolateAz(s.lspOld, lspNew, az);
    // Replaced after interpolation, so the next frame interpolates from this frame's LSPs.
    std::memcpy(s.lspOld, lspNew, sizeof(lspNew));

    int lags[2];
    LagRange range{0, 0};
    // Skips the two LSP fields. The loop then reads P1, P0, C1, S1, G1 and then P2, C2, S2, G2, so
    // the field order is fixed.
    const int* p = fields + 2;
    for (int k = 0; k < 2; ++k) {
        int sub = k * kSubframe;
        int t0, frac;
        if (k == 0) {
            int index = *p++;
            int parityError = *p++;
            // P0 already holds the parity-error flag here. Example: oldT0 60 on an erased frame
            // gives lag 60 in subframe 0 and 61 in subframe 1, leaving oldT0 at 62.
            if (badFrame || parityError) {
                t0 = s.oldT0;
                frac = 0;
                // The second subframe's relative index is decoded against this range.
                range.Around(t0);
                // Warns only for a parity failure in a frame that was not flagged as erased.
                if (!badFrame) s.warn(" ! Wrong Pitch 1st subfr. !   ");
                s.oldT0 = std::min(s.oldT0 + 1, kPitchMax);
            } else {
                DecodeLag(index, true, range, &t0, &frac);
                s.oldT0 = t0;
            }
        } else {
            int index = *p++;
            if (badFrame) {
                t0 = s.oldT0;
                frac = 0;
                s.oldT0 = std::min(s.oldT0 + 1, kPitchMax);
            } else {
                DecodeLag(index, false, range, &t0, &frac);
                s.oldT0 = t0;
            }
        }
        lags[k] = t0;
        AdaptiveVector(exc + sub, t0, frac, kSubframe);

        int positions = *p++;
        int signs = *p++;
        int gainIndex = *p++;
        if (badFrame) {
            // 13 position bits and 4 sign bits, the widths the encoder packs.
            positions = NextRandom(s.seed) & 0x1fff;
            signs = NextRandom(s.seed) & 0xf;
        }
        float code[kSubframe];
        DecodeCode(positions, signs, code);
        // The ascending order makes this recursive: for a lag under 20, samples that were already
        // sharpened are added in again.
        if (t0 < kSubframe)
            for (int i = t0; i < kSubframe; ++i) code[i] += s.sharp * code[i - t0];

        if (badFrame) {
            s.gainPit = std::fmin(s.gainPit * 0.9f, 0.9f);
            s.gainCode *= 0.98f;
            // Example: past energies of all -6 store -10; past energies of all -12 would give -16,
            // which is clamped to -14.
            float av = (s.pastQuaEn[0] + s.pastQuaEn[1] + s.pastQuaEn[2] + s.pastQuaEn[3]) * 0.25f - 4.0f;
            UpdatePastEnergy(s.pastQuaEn, av < -14.0f ? -14.0f : av);
        } else {
            float gcode0 = PredictCodeGain(s.pastQuaEn, code);
            // Bits 4-6 of the gain index pick the first codebook row and bits 0-3 the second,
            // through the inverse maps.
            int i1 = kGainImap1[(gainIndex >> 4) & 7];
            int i2 = kGainImap2[gainIndex & 15];
            s.gainPit = kGainCb1[i1][0] + kGainCb2[i2][0];
            float g = kGainCb1[i1][1] + kGainCb2[i2][1];
            s.gainCode = g * gcode0;
            UpdatePastEnergy(s.pastQuaEn, 20.0f * std::log10(g));
        }
        // The clamped pitch gain sets the sharpening of the next subframe's codevector.
        s.sharp = std::fmin(std::fmax(s.gainPit, kSharpMin), kSharpMax);

        if (badFrame) {
            // A periodic frame continues its pitch alone, any other its noise alone.
            for (int i = 0; i < kSubframe; ++i)
                exc[sub + i] = s.voicing ? s.gainPit * exc[sub + i] : s.gainCode * code[i];
        } else {
            for (int i = 0; i < kSubframe; ++i) exc[sub + i] = s.gainPit * exc[sub + i] + s.gainCode * code[i];
        }
        Synthesis(az + k * (kOrder + 1), exc + sub, synth + sub, kSubframe, s.memSyn, true);
    }

    int voicing = 0;
    for (int k = 0; k < 2; ++k) {
        int v;
        PostFilter(s, synth + k * kSubframe, az + k * (kOrder + 1), lags[k], out + k * kSubframe, &v);
        // The frame counts as periodic when either subframe used its long-term filter.
        if (v) voicing = v;
    }
    s.voicing = voicing;
    PostProcess(s, out);

    // Keeps the excitation and synthesis histories that the next frame's negative offsets read.
    std::memmove(s.oldExc, s.oldExc + kFrame, sizeof(float) * (kPitchMax + kInterpLen));
    std::memmove(s.synthBuf, s.synthBuf + kFrame, sizeof(float) * kOrder);
}

void DecodeBytes(DecoderState& s, const uint8_t* in, bool badFrame, float* out) {
    int fields[kFieldCount];
    Unpack(in, fields);
    // Replaces the received parity bit with the error flag that DecodeFrame expects.
    fields[kP0] = CheckPitchParity(fields[kP1], fields[kP0]);
    DecodeFrame(s, fields, badFrame, out);
}

int16_t FloatToPcm(float x) {
    // Example: 2.5 becomes 3, -2.5 becomes -3, and 40000 saturates to 32767.
    float v = x >= 0.0f ? x + 0.5f : x - 0.5f;
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    return static_cast<int16_t>(v);
}

}  // namespace g729
