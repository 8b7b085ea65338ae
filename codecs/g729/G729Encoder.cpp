/*
 * Encodes one 80-sample frame into the 11 payload fields. EncodePcm stages and filters the
 * samples, and EncodeFrame runs the LP analysis and LSP quantisation, then derives the perceptual
 * weighting and an open-loop lag over the whole frame. For each 40-sample subframe it then
 * searches the closed-loop lag, the four-pulse fixed codebook and the joint gains, and rebuilds
 * the excitation exactly as the decoder will. Filter memories, the taming error history and the
 * speech, weighted-speech and excitation histories live in EncoderState and shift at the end of
 * each frame, so frames must be fed in order. Pack finally writes the fields.
 */
#include "codecs/g729/G729Encoder.h"

#include <cmath>
#include <cstring>

#include "codecs/g729/G729Bitstream.h"
#include "codecs/g729/G729Excitation.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

namespace {

constexpr float kEncoderLspInit[kOrder] = {0.9595f,  0.8413f,  0.6549f,  0.4154f,  0.1423f,
                                           -0.1423f, -0.4154f, -0.6549f, -0.8413f, -0.9595f};
// Upper clamp of the unquantised pitch gain.
constexpr float kPitchGainMax = 1.2f;
// When taming is needed, the pitch gain is clipped to kTameClip and codebook pitch gains from
// kTameGainLimit up are skipped; kTameThreshold is the error-history level that triggers taming.
constexpr float kTameClip = 0.95f;
constexpr float kTameGainLimit = 0.9999f;
constexpr float kTameThreshold = 60000.0f;

// Perceptual weighting factors of both subframes, from the log-area ratios of the first two
// reflection coefficients (spectral tilt) and the closest LSF pair (resonance sharpness).
void WeightingFactors(EncoderState& s, const float* rc, const float* lspOld, const float* lspNew, float* gamma1,
                      float* gamma2) {
    float larNew[2];
    for (int i = 0; i < 2; ++i) {
        // Clamped below magnitude 1 so the ratio stays finite.
        float r = std::fmin(std::fmax(rc[i], -0.9999f), 0.9999f);
        larNew[i] = std::log10((1.0f + r) / (1.0f - r));
    }
    // Subframe 0 uses the mean of the previous and new LARs, subframe 1 the new ones; larOld is
    // then replaced for the next frame.
    float lar[4] = {0.5f * (larNew[0] + s.larOld[0]), 0.5f * (larNew[1] + s.larOld[1]), larNew[0], larNew[1]};
    s.larOld[0] = larNew[0];
    s.larOld[1] = larNew[1];
    for (int k = 0; k < 2; ++k) {
        float lsf[kOrder];
        for (int i = 0; i < kOrder; ++i) {
            // Subframe 0 likewise uses the mean of the old and new LSPs.
            float lsp = k == 0 ? 0.5f * (lspOld[i] + lspNew[i]) : lspNew[i];
            lsf[i] = std::acos(std::fmin(std::fmax(lsp, -1.0f), 1.0f));
        }
        float c0 = lar[2 * k], c1 = lar[2 * k + 1];
        // Hysteresis: leaving smooth mode needs c0 < -1.74 and c1 > 0.65, entering it needs c0 >
        // -1.52 or c1 < 0.43, so values in between keep the current mode.
        if (s.smooth) {
            if (c0 < -1.74f && c1 > 0.65f) s.smooth = 0;
        } else if (c0 > -1.52f || c1 < 0.43f) {
            s.smooth = 1;
        }
        if (!s.smooth) {
            gamma1[k] = 0.98f;
            float dmin = lsf[1] - lsf[0];
            for (int i = 1; i < kOrder - 1; ++i) dmin = std::fmin(dmin, lsf[i + 1] - lsf[i]);
            // Example: a closest LSF gap of 0.06 gives 1 - 0.36 = 0.64. Gaps of 0.05 or less give
            // 0.7, and gaps of 0.1 or more give 0.4.
            gamma2[k] = std::fmin(std::fmax(-6.0f * dmin + 1.0f, 0.4f), 0.7f);
        } else {
            gamma1[k] = 0.94f;
            gamma2[k] = 0.6f;
        }
    }
}

// Open-loop lag over the weighted speech: best normalised correlation in three ranges,
// preferring shorter lags to avoid multiples.
int OpenLoopPitch(const float* wsp) {
    auto best = [&](int lo, int hi, float* norm) {
        float maxv = -1e38f;
        int t = lo;
        for (int k = lo; k <= hi; ++k) {
            // Reads up to kPitchMax samples behind wsp, which the front of oldWsp holds.
            float r = Dot(wsp, wsp - k, kFrame);
            if (r > maxv) {
                maxv = r;
                t = k;
            }
        }
        // The 0.01 keeps the root nonzero on silence.
        float e = 0.01f + Dot(wsp - t, wsp - t, kFrame);
        *norm = maxv / std::sqrt(e);
        return t;
    };
    float m1, m2, m3;
    int t1 = best(80, kPitchMax, &m1);
    int t2 = best(40, 79, &m2);
    int t3 = best(kPitchMin, 39, &m3);
    // Example: with m1 0.9, m2 0.8 exceeds 0.765, so t2 wins; then m3 0.7 beats 0.85 * 0.8 = 0.68,
    // so t3 wins.
    if (m2 > 0.85f * m1) {
        m1 = m2;
        t1 = t2;
    }
    if (m3 > 0.85f * m1) t1 = t3;
    return t1;
}

float Interpolate3(const float* x, int frac) {
    // A negative fraction is taken as one sample earlier plus frac + 3, so frac -1 becomes frac 2
    // from x - 1. The sum reads x[-3] to x[4].
    if (frac < 0) {
        frac += 3;
        --x;
    }
    const float* x1 = x;
    const float* x2 = x + 1;
    const float* c1 = &kInterp3Corr[frac];
    const float* c2 = &kInterp3Corr[3 - frac];
    float s = 0.0f;
    for (int i = 0, k = 0; i < 4; ++i, k += 3) s += x1[-i] * c1[k] + x2[i] * c2[k];
    return s;
}

// Closed-loop lag: normalised correlation of the target with the filtered past excitation,
// then 1/3 fractions around the best integer lag.
int ClosedLoopPitch(const float* exc, const float* xn, const float* h, int tmin, int tmax, bool first, int* frac) {
    constexpr int kExtra = 4;
    float corrBuf[kPitchMax + 2 * kExtra + 2];
    // corr is offset so that corr[t] is valid from tmin - 4 to tmax + 4; the 4 extra lags on each
    // side are what Interpolate3 reads around any chosen lag.
    float* corr = corrBuf - (tmin - kExtra);
    int lo = tmin - kExtra, hi = tmax + kExtra;
    float excf[kSubframe];
    int k = -lo;
    Convolve(&exc[k], h, excf, kSubframe);
    for (int t = lo; t <= hi; ++t) {
        float num = Dot(xn, excf, kSubframe), den = 0.01f + Dot(excf, excf, kSubframe);
        corr[t] = num / std::sqrt(den);
        // Each next lag shifts excf by one sample and adds one new earlier excitation sample times
        // h, instead of convolving again.
        if (t != hi) {
            --k;
            for (int j = kSubframe - 1; j > 0; --j) excf[j] = excf[j - 1] + exc[k] * h[j];
            excf[0] = exc[k];
        }
    }
    int lag = tmin;
    float maxv = corr[tmin];
    for (int t = tmin + 1; t <= tmax; ++t) {
        // The >= lets the longest of equally good lags win.
        if (corr[t] >= maxv) {
            maxv = corr[t];
            lag = t;
        }
    }
    *frac = 0;
    // First-subframe lags above 84 are sent without a fraction.
    if (first && lag > 84) return lag;
    float best = Interpolate3(&corr[lag], -2);
    int f = -2;
    for (int i = -1; i <= 2; ++i) {
        float c = Interpolate3(&corr[lag], i);
        if (c > best) {
            best = c;
            f = i;
        }
    }
    // ±2/3 is folded into the neighbouring lag: lag - 2/3 is (lag - 1) + 1/3 and lag + 2/3 is (lag
    // + 1) - 1/3, so frac is returned in -1..1.
    if (f == -2) {
        f = 1;
        --lag;
    } else if (f == 2) {
        f = -1;
        ++lag;
    }
    *frac = f;
    return lag;
}

bool TamingNeeded(const EncoderState& s, int t0, int frac) {
    // A positive fraction rounds the lag up.
    int t1 = frac > 0 ? t0 + 1 : t0;
    int i = t1 - kSubframe - 10;
    if (i < 0) i = 0;
    int zone1 = kTamingZone[i];
    int zone2 = kTamingZone[t1 + 8];
    float maxloc = -1.0f;
    // The largest error-history entry in the zones that the delayed excitation spans.
    for (int z = zone2; z >= zone1; --z) maxloc = std::fmax(maxloc, s.excErr[z]);
    return maxloc > kTameThreshold;
}

void UpdateTaming(EncoderState& s, float gainPit, int t0) {
    float worst = -1.0f;
    int n = t0 - kSubframe;
    // A lag shorter than the subframe reuses excitation from this subframe, so the error compounds
    // twice: 1 + g*e0, then 1 + g*(1 + g*e0).
    if (n < 0) {
        float t = 1.0f + gainPit * s.excErr[0];
        worst = std::fmax(worst, t);
        t = 1.0f + gainPit * t;
        worst = std::fmax(worst, t);
    } else {
        int zone1 = kTamingZone[n];
        int zone2 = kTamingZone[t0 - 1];
        for (int z = zone1; z <= zone2; ++z) worst = std::fmax(worst, 1.0f + gainPit * s.excErr[z]);
    }
    // excErr is a four-entry history with the newest entry at index 0.
    for (int i = 3; i > 0; --i) s.excErr[i] = s.excErr[i - 1];
    s.excErr[0] = worst;
}

// Algebraic codebook: four signed unit pulses on interleaved tracks, searched exhaustively
// for the largest (correlation^2 / energy). h already carries the pitch sharpening.
void SearchCode(const float* xn2, const float* h, float* code, float* y, int* positions, int* signs) {
    float dn[kSubframe], sign[kSubframe];
    for (int n = 0; n < kSubframe; ++n) {
        // dn[n] is the target correlated with h delayed by n. Its sign is fixed per position here
        // and folded into dn and rr, so the search only adds magnitudes.
        float s = Dot(xn2 + n, h, kSubframe - n);
        sign[n] = s >= 0.0f ? 1.0f : -1.0f;
        dn[n] = s * sign[n];
    }
    // rr[i][j] = sum over n >= max(i,j) of h[n-i] h[n-j], built from the end of the
    // subframe as running sums along each diagonal, signs folded in.
    float rr[kSubframe][kSubframe];
    for (int d = 0; d < kSubframe; ++d) {
        float acc = 0.0f;
        for (int m = d; m < kSubframe; ++m) {
            acc += h[m - d] * h[m];
            int i = kSubframe - 1 - m, j = i + d;
            float v = acc * sign[i] * sign[j];
            rr[i][j] = v;
            rr[j][i] = v;
        }
    }
    // Only pulse triples whose correlation clears this threshold get the fourth pulse
    // searched: the mean of the three tracks' sums plus 40% of the way to their best.
    float maxSum = 0.0f, meanSum = 0.0f;
    for (int t = 0; t < 3; ++t) {
        float mx = 0.0f, sum = 0.0f;
        // Tracks 0, 1 and 2 hold every fifth position starting at 0, 1 and 2, eight positions
        // each, hence the divide by 8.
        for (int p = t; p < kSubframe; p += 5) {
            mx = std::fmax(mx, dn[p]);
            sum += dn[p];
        }
        maxSum += mx;
        meanSum += sum / 8.0f;
    }
    const float threshold = meanSum + 0.4f * (maxSum - meanSum);
    // The fourth track's correlations laid out contiguously, so the innermost loop over its
    // 16 positions runs as plain vector arithmetic.
    int track3[16];
    // Track 3 merges positions 3 and 4 modulo 5: 3, 4, 8, 9, ..., 38, 39.
    for (int i = 0; i < 8; ++i) {
        track3[2 * i] = 5 * i + 3;
        track3[2 * i + 1] = 5 * i + 4;
    }
    float dn3[16], rr3[kSubframe][16];
    for (int m = 0; m < 16; ++m) {
        dn3[m] = dn[track3[m]];
        for (int p = 0; p < kSubframe; ++p) rr3[p][m] = rr[p][track3[m]];
    }
    float critBest = -1.0f;
    // Kept as the result when no triple clears the threshold.
    int best[4] = {0, 1, 2, 3};
    for (int i0 = 0; i0 < kSubframe; i0 += 5) {
        float ps0 = dn[i0], a0 = rr[i0][i0];
        for (int i1 = 1; i1 < kSubframe; i1 += 5) {
            float ps1 = ps0 + dn[i1];
            float a1 = a0 + rr[i1][i1] + 2.0f * rr[i0][i1];
            float part[16];
            bool partReady = false;
            for (int i2 = 2; i2 < kSubframe; i2 += 5) {
                float ps2 = ps1 + dn[i2];
                if (ps2 <= threshold) continue;
                if (!partReady) {
                    // part depends only on i0 and i1, so it is built once per pair, and only when
                    // some i2 clears the threshold.
                    for (int m = 0; m < 16; ++m) part[m] = rr3[track3[m]][m] + 2.0f * (rr3[i0][m] + rr3[i1][m]);
                    partReady = true;
                }
                float a2 = a1 + rr[i2][i2] + 2.0f * (rr[i0][i2] + rr[i1][i2]);
                float crit[16];
                for (int m = 0; m < 16; ++m) {
                    float ps3 = ps2 + dn3[m];
                    float a3 = a2 + part[m] + 2.0f * rr3[i2][m];
                    crit[m] = ps3 * ps3 / a3;
                }
                int mBest = 0;
                for (int m = 1; m < 16; ++m)
                    if (crit[m] > crit[mBest]) mBest = m;
                if (crit[mBest] > critBest) {
                    critBest = crit[mBest];
                    best[0] = i0;
                    best[1] = i1;
                    best[2] = i2;
                    best[3] = track3[mBest];
                }
            }
        }
    }
    std::memset(code, 0, sizeof(float) * kSubframe);
    std::memset(y, 0, sizeof(float) * kSubframe);
    int s = 0;
    for (int k = 0; k < 4; ++k) {
        int p = best[k];
        float sg = sign[p];
        code[p] = sg;
        if (sg > 0.0f) s |= 1 << k;
        for (int n = p; n < kSubframe; ++n) y[n] += sg * h[n - p];
    }
    // 13 bits: three each for i0/5, i1/5 and i2/5, and four for the track-3 slot. Example: pulses
    // 10, 16, 22, 39 give 2 + 8*3 + 64*4 + 512*15 = 7962; sign bit k is set for a positive pulse
    // k.
    int i3 = best[3];
    *positions = best[0] / 5 + 8 * (best[1] / 5) + 64 * (best[2] / 5) + 512 * (2 * (i3 / 5) + (i3 % 5 == 4 ? 1 : 0));
    *signs = s;
}

// Joint pitch/code gain quantisation over both gain codebooks (weighted error of the
// reconstructed target). coeff: <y1,y1>, -2<x,y1>, <y2,y2>, -2<x,y2>, 2<y1,y2>.
int QuantizeGains(EncoderState& s, const float* code, const float* coeff, bool tame, float* gainPit, float* gainCode) {
    float gcode0 = PredictCodeGain(s.pastQuaEn, code);
    float best = 1e38f;
    int b1 = 0, b2 = 0;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 16; ++j) {
            float gp = kGainCb1[i][0] + kGainCb2[j][0];
            // With taming, pitch gains of kTameGainLimit or more are excluded.
            if (tame && gp >= kTameGainLimit) continue;
            float gc = gcode0 * (kGainCb1[i][1] + kGainCb2[j][1]);
            // d is the weighted error of the reconstructed target minus the constant <x,x>, so the
            // smallest d wins.
            float d = gp * gp * coeff[0] + gp * coeff[1] + gc * gc * coeff[2] + gc * coeff[3] + gp * gc * coeff[4];
            if (d < best) {
                best = d;
                b1 = i;
                b2 = j;
            }
        }
    }
    *gainPit = kGainCb1[b1][0] + kGainCb2[b2][0];
    float g = kGainCb1[b1][1] + kGainCb2[b2][1];
    *gainCode = g * gcode0;
    UpdatePastEnergy(s.pastQuaEn, 20.0f * std::log10(g));
    // The codebook rows are mapped to their transmitted codes, which the decoder's inverse maps
    // undo.
    return (kGainMap1[b1] << 4) | kGainMap2[b2];
}

}  // namespace

void InitEncoder(EncoderState& s) {
    // warn is saved and restored because s = {} would clear it.
    Warnings warn = s.warn;
    s = {};
    s.warn = warn;
    std::memcpy(s.lspOld, kEncoderLspInit, sizeof(kEncoderLspInit));
    std::memcpy(s.lspOldQ, kEncoderLspInit, sizeof(kEncoderLspInit));
    s.lsfPred.Reset();
    for (float& e : s.pastQuaEn) e = -14.0f;
    s.sharp = kSharpMin;
    // The taming history starts at 1 and the weighting starts in smooth mode.
    for (float& e : s.excErr) e = 1.0f;
    s.smooth = 1;
}

void PreProcess(EncoderState& s, float* x) {
    for (int i = 0; i < kFrame; ++i) {
        float x0 = x[i];
        // A second-order recursive filter whose two past inputs and two past outputs are carried
        // across frames; outputs of magnitude 0.5 or less become exactly 0.
        float y0 =
            0.92727435f * x0 - 1.85449409f * s.hpX1 + 0.92727435f * s.hpX2 + 1.90594649f * s.hpY1 - 0.9114024f * s.hpY2;
        s.hpX2 = s.hpX1;
        s.hpX1 = x0;
        s.hpY2 = s.hpY1;
        s.hpY1 = y0;
        x[i] = std::fabs(y0) <= 0.5f ? 0.0f : y0;
    }
}

void EncodeFrame(EncoderState& s, int* fields) {
    // The frame is followed by 40 samples of look-ahead at the end of the kWindow buffer.
    float* speech = s.oldSpeech + kWindow - kFrame - 40;  // the frame being coded
    float* wsp = s.oldWsp + kPitchMax;
    float* exc = s.oldExc + kPitchMax + kInterpLen;

    // LP analysis and LSP quantisation.
    float r[kOrder + 1], a[kOrder + 1], rc[2];
    Autocorrelation(s.oldSpeech, r);
    Levinson(r, a, rc);
    float lspNew[kOrder], lspNewQ[kOrder];
    AzToLsp(a, lspNew, s.lspOld);
    QuantizeLsp(s.lsfPred, lspNew, lspNewQ, fields, s.warn);

    // aq, from the quantised LSPs, drives synthesis and the target; az, from the unquantised ones,
    // is used only for weighting.
    float aq[2 * (kOrder + 1)], az[2 * (kOrder + 1)];
    InterpolateAz(s.lspOldQ, lspNewQ, aq);
    InterpolateAz(s.lspOld, lspNew, az);
    float gamma1[2], gamma2[2];
    // Called before lspOld is overwritten, because subframe 0 needs the previous LSPs.
    WeightingFactors(s, rc, s.lspOld, lspNew, gamma1, gamma2);
    std::memcpy(s.lspOld, lspNew, sizeof(lspNew));
    std::memcpy(s.lspOldQ, lspNewQ, sizeof(lspNewQ));

    // Weighted speech and the open-loop lag.
    for (int k = 0; k < 2; ++k) {
        float ap1[kOrder + 1], ap2[kOrder + 1];
        WeightAz(az + k * (kOrder + 1), gamma1[k], ap1);
        WeightAz(az + k * (kOrder + 1), gamma2[k], ap2);
        Residual(ap1, speech + k * kSubframe, wsp + k * kSubframe, kSubframe);
        // wsp is filtered in place, with memW carried across subframes and frames.
        Synthesis(ap2, wsp + k * kSubframe, wsp + k * kSubframe, kSubframe, s.memW, true);
    }
    // The lag found over the whole frame bounds the closed-loop search of both subframes.
    int top = OpenLoopPitch(wsp);
    LagRange range{top - 3, top + 3};
    // Seven lags stay inside [kPitchMin, kPitchMax]: a window that would cross an end is moved,
    // not cut. Example: top = kPitchMin + 1 gives kPitchMin .. kPitchMin + 6.
    if (range.min < kPitchMin) {
        range.min = kPitchMin;
        range.max = range.min + 6;
    }
    if (range.max > kPitchMax) {
        range.max = kPitchMax;
        range.min = range.max - 6;
    }

    // Written after the two LSP fields from QuantizeLsp, in the order DecodeFrame reads them.
    int* out = fields + 2;
    for (int k = 0; k < 2; ++k) {
        int sub = k * kSubframe;
        const float* aqk = aq + k * (kOrder + 1);
        float ap1[kOrder + 1], ap2[kOrder + 1];
        WeightAz(az + k * (kOrder + 1), gamma1[k], ap1);
        WeightAz(az + k * (kOrder + 1), gamma2[k], ap2);

        // Impulse response of the weighted synthesis filter.
        float h[kSubframe] = {}, zero[kOrder] = {};
        // h is the impulse response of ap1 filtered through 1/aq and then 1/ap2, each from a zero
        // history.
        std::memcpy(h, ap1, sizeof(ap1));
        Synthesis(aqk, h, h, kSubframe, zero, false);
        Synthesis(ap2, h, h, kSubframe, zero, false);

        // Target: weighted speech minus the zero-input response.
        float* error = s.errBuf + kOrder;
        float xn[kSubframe];
        // exc + sub first receives the LP residual; the final excitation is written over it at the
        // end of the subframe.
        Residual(aqk, speech + sub, exc + sub, kSubframe);
        // The front of errBuf holds the previous subframe's final error, so xn excludes what the
        // past excitation already explains.
        Synthesis(aqk, exc + sub, error, kSubframe, s.errBuf, false);
        Residual(ap1, error, xn, kSubframe);
        Synthesis(ap2, xn, xn, kSubframe, s.memW0, false);

        // Adaptive codebook.
        int frac;
        // Subframe 0 searches the open-loop window, subframe 1 the window that range.Around sets
        // from subframe 0's lag.
        int t0 = ClosedLoopPitch(exc + sub, xn, h, range.min, range.max, k == 0, &frac);
        if (k == 0) {
            // Example: t0 40 with frac 1 gives 63; t0 90 gives 202.
            int index = t0 <= 85 ? t0 * 3 - 58 + frac : t0 + 112;
            *out++ = index;
            *out++ = PitchParity(index);
            // Subframe 1 is sent relative to this range: t0 = range.min + 2 with frac 0 gives
            // index 8.
            range.Around(t0);
        } else {
            *out++ = (t0 - range.min) * 3 + 2 + frac;
        }
        AdaptiveVector(exc + sub, t0, frac, kSubframe);
        float y1[kSubframe];
        Convolve(exc + sub, h, y1, kSubframe);
        float coeff[5];
        coeff[0] = Dot(y1, y1, kSubframe) + 0.01f;
        float xy = Dot(xn, y1, kSubframe);
        coeff[1] = -2.0f * xy;
        // The unquantised gain is clamped to 0..1.2; the 0.01 in coeff[0] keeps the division
        // finite.
        float gainPit = std::fmin(std::fmax(xy / coeff[0], 0.0f), kPitchGainMax);
        bool tame = TamingNeeded(s, t0, frac);
        // Taming caps the gain at 0.95 when the error history is high.
        if (tame && gainPit > kTameClip) gainPit = kTameClip;

        // Fixed codebook on what the pitch contribution leaves.
        float xn2[kSubframe], hs[kSubframe], code[kSubframe], y2[kSubframe];
        for (int i = 0; i < kSubframe; ++i) xn2[i] = xn[i] - gainPit * y1[i];
        std::memcpy(hs, h, sizeof(h));
        // Pitch sharpening with the previous subframe's sharp for lags under 40; the codevector is
        // sharpened the same way after the search so it matches hs.
        if (t0 < kSubframe)
            for (int i = t0; i < kSubframe; ++i) hs[i] += s.sharp * hs[i - t0];
        int positions, signs;
        SearchCode(xn2, hs, code, y2, &positions, &signs);
        if (t0 < kSubframe)
            for (int i = t0; i < kSubframe; ++i) code[i] += s.sharp * code[i - t0];
        *out++ = positions;
        *out++ = signs;

        // Gains.
        coeff[2] = Dot(y2, y2, kSubframe) + 0.01f;
        coeff[3] = -2.0f * Dot(xn, y2, kSubframe);
        coeff[4] = 2.0f * Dot(y1, y2, kSubframe);
        float gainCode;
        *out++ = QuantizeGains(s, code, coeff, tame, &gainPit, &gainCode);
        // The quantised pitch gain sets the sharpening for the next subframe.
        s.sharp = std::fmin(std::fmax(gainPit, kSharpMin), kSharpMax);

        // The same excitation formula the decoder uses for a good frame, so both excitation
        // histories stay equal.
        for (int i = 0; i < kSubframe; ++i) exc[sub + i] = gainPit * exc[sub + i] + gainCode * code[i];
        UpdateTaming(s, gainPit, t0);
        float synth[kSubframe];
        Synthesis(aqk, exc + sub, synth, kSubframe, s.memSyn, true);
        // The last kOrder samples of the final error and of the weighted error become the memories
        // for the next subframe's target.
        for (int i = kSubframe - kOrder, j = 0; i < kSubframe; ++i, ++j) {
            s.errBuf[j] = speech[sub + i] - synth[i];
            s.memW0[j] = xn[i] - gainPit * y1[i] - gainCode * y2[i];
        }
    }

    // The histories shift by one frame; the speech buffer keeps kWindow - kFrame samples,
    // including the look-ahead.
    std::memmove(s.oldSpeech, s.oldSpeech + kFrame, sizeof(float) * (kWindow - kFrame));
    std::memmove(s.oldWsp, s.oldWsp + kFrame, sizeof(float) * kPitchMax);
    std::memmove(s.oldExc, s.oldExc + kFrame, sizeof(float) * (kPitchMax + kInterpLen));
}

void EncodePcm(EncoderState& s, const int16_t* pcm, uint8_t* out) {
    float* x = NewSpeech(s);
    // NewSpeech gives the place in the speech buffer where the 80 new samples go.
    for (int i = 0; i < kFrame; ++i) x[i] = pcm[i];
    PreProcess(s, x);
    int fields[11];
    EncodeFrame(s, fields);
    Pack(fields, out);
}

}  // namespace g729
