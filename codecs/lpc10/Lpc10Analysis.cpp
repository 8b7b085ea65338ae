// LPC-10e analysis: prefilter, buffers, onsets, pitch, voicing, windows, covariance LPC.
//
// Every frame the newest input goes to positions 541..720 of the four-frame window. The
// pitch and voicing of the frame around positions 181..540 are found with the newest
// frame as look-ahead; the pitch tracker and the voicing smoother then hold decisions back
// two more frames, and so RMS and coefficients are held back with them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/lpc10/Lpc10Codec.h"
#include "codecs/lpc10/Lpc10Tables.h"

using namespace lpc10tab;

namespace {

constexpr int kAnalysisFrame = 180;
constexpr int kSBufL = kBufferLimits[0];  // 181
constexpr int kSBufH = kBufferLimits[1];  // 720
constexpr int kLBufL = kBufferLimits[2];  // 25
constexpr int kMaxWin = 156;
constexpr int kMinWin = 90;
constexpr int kPwLen = 312;  // pitch window: longest lag plus longest window
constexpr int kPwInH = 540;
constexpr int kPwInL = kPwInH - kPwLen + 1;                 // 229
constexpr int kDvWinL = kPwInL + kPwLen / 2 - kMaxWin / 2;  // 307: default voicing window
constexpr int kOnsetSlots = 10;
constexpr int kRef = 3000;  // expected voiced energy, scales the zero-crossing dither

struct Buffers {
    Lpc10EncoderState* st;
    float& in(int p) { return st->inBuf[p - kSBufL]; }
    float& pe(int p) { return st->peBuf[p - kSBufL]; }
    float& lp(int p) { return st->lpBuf[p - kLBufL]; }
    // Inverse-filter buffer, local position 1..312 (global 229..540).
    float& iv(int j) { return st->ivBuf[j - 1]; }
};

float Sign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

int RoundNearest(float v) { return static_cast<int>(std::lround(v)); }

void ShiftBuffers(Lpc10EncoderState* st) {
    std::memmove(st->inBuf, st->inBuf + kAnalysisFrame, sizeof(float) * (540 - kAnalysisFrame));
    std::memmove(st->peBuf, st->peBuf + kAnalysisFrame, sizeof(float) * (540 - kAnalysisFrame));
    std::memmove(st->lpBuf, st->lpBuf + kAnalysisFrame, sizeof(float) * (696 - kAnalysisFrame));
    std::memmove(st->ivBuf, st->ivBuf + kAnalysisFrame, sizeof(float) * (kPwLen - kAnalysisFrame));

    int kept = 0;
    for (int i = 0; i < st->onsetPtr - 1 && i < kOnsetSlots; ++i)
        if (st->onsets[i] > kAnalysisFrame) st->onsets[kept++] = st->onsets[i] - kAnalysisFrame;
    st->onsetPtr = kept + 1;

    for (int f = 0; f < 2; ++f) {
        for (int e = 0; e < 2; ++e) {
            st->voicingWin[f][e] = st->voicingWin[f + 1][e] - kAnalysisFrame;
            st->analysisWin[f][e] = st->analysisWin[f + 1][e] - kAnalysisFrame;
        }
        st->onsetBound[f] = st->onsetBound[f + 1];
        st->rmsHistory[f] = st->rmsHistory[f + 1];
        std::memcpy(st->rcHistory[f], st->rcHistory[f + 1], sizeof st->rcHistory[f]);
    }
    for (int f = 0; f < 3; ++f) {
        st->voicing[f][0] = st->voicing[f + 1][0];
        st->voicing[f][1] = st->voicing[f + 1][1];
    }
}

// Onsets: a jump in the slope of the first-order predictor coefficient of the
// pre-emphasised speech marks the start of a sound.
void DetectOnsets(Lpc10EncoderState* st, Buffers& b) {
    const float w = kOnset[0];
    const float threshold = kOnset[1];
    const int lag = static_cast<int>(kOnset[2]);
    const int width = static_cast<int>(kOnset[3]);
    const int hysteresis = static_cast<int>(kOnset[4]);
    if (st->onsetHysteresis) st->lastOnsetAt -= kAnalysisFrame;
    for (int i = kSBufH - kAnalysisFrame + 1; i <= kSBufH; ++i) {
        float x = b.pe(i), x1 = b.pe(i - 1);
        st->onsetNum = x * x1 * (1.0f - w) + w * st->onsetNum;
        st->onsetDen = x1 * x1 * (1.0f - w) + w * st->onsetDen;
        if (st->onsetDen != 0.0f) {
            if (std::fabs(st->onsetNum) > st->onsetDen) st->onsetCoef = Sign(st->onsetNum);
            else st->onsetCoef = st->onsetNum / st->onsetDen;
        }
        // One ring holds the last values and the sums of eight; their difference is the slope.
        int p1 = std::clamp(st->slopePtr1, 1, width) - 1;
        int p2 = std::clamp(st->slopePtr2, 1, width) - 1;
        float previousSum = st->slopeBuf[p1];
        st->slopeSum = st->slopeSum - st->slopeBuf[p2] + st->onsetCoef;
        st->slopeBuf[p2] = st->slopeSum;
        st->slopeBuf[p1] = st->onsetCoef;
        st->slopePtr1 = (p1 + 1) % width + 1;
        st->slopePtr2 = (p2 + 1) % width + 1;
        if (std::fabs(st->slopeSum - previousSum) > threshold) {
            if (!st->onsetHysteresis) {
                if (st->onsetPtr <= kOnsetSlots) {
                    st->onsets[st->onsetPtr - 1] = i - lag;
                    ++st->onsetPtr;
                }
                st->onsetHysteresis = 1;
            }
            st->lastOnsetAt = i;
        } else if (st->onsetHysteresis && i - st->lastOnsetAt >= hysteresis) {
            st->onsetHysteresis = 0;
        }
    }
}

// Voicing window of the newest analysed frame: as long as possible, but not across an onset.
void PlaceVoicingWindow(Lpc10EncoderState* st) {
    int* win = st->voicingWin[2];
    int& bound = st->onsetBound[2];
    const int lrange = std::max(st->voicingWin[1][1] + 1, kAnalysisFrame + 1);
    const int hrange = 3 * kAnalysisFrame;
    const int* os = st->onsets;
    const int count = st->onsetPtr - 1;

    int last = count;  // onsets [0, last) lie at or below hrange
    while (last > 0 && os[last - 1] > hrange) --last;
    if (last == 0 || os[last - 1] < lrange) {
        win[0] = std::max(st->voicingWin[1][1] + 1, kDvWinL);
        win[1] = win[0] + kMaxWin - 1;
        bound = 0;
        return;
    }
    int q = last - 1;  // first onset in range
    while (q > 0 && os[q - 1] >= lrange) --q;
    bool critical = false;
    for (int i = q + 1; i < last; ++i)
        if (os[i] - os[q] >= kMinWin) {
            critical = true;
            break;
        }
    if (!critical && os[q] > std::max(2 * kAnalysisFrame, lrange + kMinWin - 1)) {
        // Window ends just before the onset.
        win[1] = os[q] - 1;
        win[0] = std::max(lrange, win[1] - kMaxWin + 1);
        bound = 2;
        return;
    }
    // Window starts at the onset and ends before the next one far enough away.
    win[0] = os[q];
    for (++q; q < last; ++q) {
        if (os[q] > win[0] + kMaxWin) break;
        if (os[q] < win[0] + kMinWin) continue;
        win[1] = os[q] - 1;
        bound = 3;
        return;
    }
    win[1] = std::min(win[0] + kMaxWin - 1, hrange);
    bound = 1;
}

void LowPass(Buffers& b) {
    for (int p = kSBufH - kAnalysisFrame + 1; p <= kSBufH; ++p) {
        float sum = 0.0f;
        for (int k = 0; k < 31; ++k) sum += kLowPass[k] * b.in(p - k);
        b.lp(p) = sum;
    }
}

// Second-order inverse filter of the low-passed speech, decimated by four; whitens the
// formants out of the signal the pitch extractor sees.
void InverseFilter(Buffers& b, float ivrc[2]) {
    auto lpl = [&](int j) { return b.lp(kPwInL - 1 + j); };
    float r[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = 0.0f;
        for (int j = 4 * i + kPwLen - kAnalysisFrame; j <= kPwLen; j += 2) r[i] += lpl(j) * lpl(j - 4 * i);
    }
    float pc1 = 0.0f, pc2 = 0.0f;
    ivrc[0] = ivrc[1] = 0.0f;
    if (r[0] > 1.0e-10f) {
        ivrc[0] = r[1] / r[0];
        float den = r[0] - ivrc[0] * r[1];
        ivrc[1] = den > 1.0e-10f ? (r[2] - ivrc[0] * r[1]) / den : 0.0f;
        pc1 = ivrc[0] - ivrc[0] * ivrc[1];
        pc2 = ivrc[1];
    }
    for (int j = kPwLen - kAnalysisFrame + 1; j <= kPwLen; ++j) b.iv(j) = lpl(j) - pc1 * lpl(j - 4) - pc2 * lpl(j - 8);
}

// Average magnitude difference at each lag, centred in the pitch window.
void Amdf(Buffers& b, const int* lags, int n, float* amdf, int* minPtr, int* maxPtr) {
    *minPtr = *maxPtr = 0;
    for (int i = 0; i < n; ++i) {
        int n1 = (kMaxWin - lags[i]) / 2 + 1;
        int n2 = n1 + kMaxWin - 1;
        float sum = 0.0f;
        for (int j = n1; j <= n2; j += 4) sum += std::fabs(b.iv(j) - b.iv(j + lags[i]));
        amdf[i] = sum;
        if (amdf[i] < amdf[*minPtr]) *minPtr = i;
        if (amdf[i] > amdf[*maxPtr]) *maxPtr = i;
    }
}

struct PitchCandidates {
    float amdf[60];
    int minPtr;
    int maxPtr;
    int minTau;
};

// Coarse AMDF over the lag table, refined to single samples around the minimum and
// checked one octave up.
void FindPitchCandidates(Buffers& b, PitchCandidates* pc) {
    Amdf(b, kTau, 60, pc->amdf, &pc->minPtr, &pc->maxPtr);
    pc->minTau = kTau[pc->minPtr];
    float minAmdf = pc->amdf[pc->minPtr];

    int extra[7];
    int n = 0;
    for (int lag = std::max(pc->minTau - 3, 41); lag <= std::min(pc->minTau + 3, kTau[59] - 1); ++lag)
        if (std::find(kTau, kTau + 60, lag) == kTau + 60) extra[n++] = lag;
    float extraAmdf[7];
    int p2, q2;
    if (n > 0) {
        Amdf(b, extra, n, extraAmdf, &p2, &q2);
        if (extraAmdf[p2] < minAmdf) {
            pc->minTau = extra[p2];
            minAmdf = extraAmdf[p2];
        }
    }
    if (pc->minTau >= 80) {
        int half = pc->minTau / 2;
        n = 0;
        if (half % 2 == 0) {
            extra[n++] = half - 1;
            extra[n++] = half + 1;
        } else {
            extra[n++] = half - 1;
            extra[n++] = half;
            extra[n++] = half + 1;
        }
        Amdf(b, extra, n, extraAmdf, &p2, &q2);
        if (extraAmdf[p2] < minAmdf) {
            pc->minTau = extra[p2];
            minAmdf = extraAmdf[p2];
            pc->minPtr = std::max(pc->minPtr - 20, 0);
        }
    }
    pc->amdf[pc->minPtr] = minAmdf;
    int lo = std::max(pc->minPtr - 5, 0), hi = std::min(pc->minPtr + 5, 59);
    pc->maxPtr = lo;
    for (int i = lo + 1; i <= hi; ++i)
        if (pc->amdf[i] > pc->amdf[pc->maxPtr]) pc->maxPtr = i;
}

struct VoicingMeasures {
    int zc;
    int lbe;
    int fbe;
    float qs;
    float rc1;
    float arB;
    float arF;
};

// Zero crossings, band energies, tilt and prediction gains over one half of the voicing window.
void MeasureHalf(Lpc10EncoderState* st, Buffers& b, int half, int minTau, VoicingMeasures* m) {
    const int lo = st->voicingWin[2][0];
    const int vlen = st->voicingWin[2][1] - lo + 1;
    const int hvl = std::max(vlen / 2, 1);
    const int start = lo + (half - 1) * hvl + 1;
    const int stop = std::min(start + hvl - 1, kPwInH);
    float dither = st->dither;
    float oldSign = Sign(b.in(start - 1) - dither);
    float lbe = 0, fbe = 0, e0 = 0, eb = 0, ef = 0, rb = 0, rf = 0, e0ap = 0, r0 = 0, epre = 0;
    int zc = 0;
    for (int i = start; i <= stop; ++i) {
        float x = b.in(i), x1 = b.in(i - 1);
        float l = b.lp(i), lb = b.lp(i - minTau), lf = b.lp(i + minTau);
        lbe += std::fabs(l);
        fbe += std::fabs(x);
        e0 += l * l;
        eb += lb * lb;
        ef += lf * lf;
        rb += l * lb;
        rf += l * lf;
        e0ap += x * x;
        r0 += x * x1;
        epre += (x - x1) * (x - x1);
        if (Sign(x + dither) != oldSign) {
            ++zc;
            oldSign = -oldSign;
        }
        dither = -dither;
    }
    m->rc1 = r0 / std::max(e0ap, 1.0f);
    m->qs = epre / std::max(2.0f * e0ap, 1.0f);
    m->arB = (rb / std::max(eb, 1.0f)) * (rb / std::max(e0, 1.0f));
    m->arF = (rf / std::max(ef, 1.0f)) * (rf / std::max(e0, 1.0f));
    // Scaled to a half-frame of 90 samples whatever the window length.
    const float scale = 90.0f / static_cast<float>(hvl);
    m->zc = RoundNearest(static_cast<float>(zc) * scale);
    m->lbe = std::min(RoundNearest(lbe * scale), 32767);
    m->fbe = std::min(RoundNearest(fbe * scale), 32767);
}

// Makes the decisions of the frame before the newest follow the run-length rules: unvoiced
// half-frames come at least two in a row, voiced ones fill a frame or make a run of three.
void SmoothVoicing(Lpc10EncoderState* st) {
    int(&v)[4][2] = st->voicing;
    const float vb = st->discriminant[1][0], vc = st->discriminant[1][1], vd = st->discriminant[2][0];
    const bool onset = (st->onsetBound[1] & 2) != 0 || (st->onsetBound[2] & 1) != 0;
    const int pattern = v[1][1] * 8 + v[2][0] * 4 + v[2][1] * 2 + v[3][0];
    switch (pattern) {
    case 1:  // unvoiced into voiced: an onset pulls the change forward
        if (onset && v[3][1]) v[2][1] = 1;
        break;
    case 2:  // lone voiced half
        if (!v[3][1] || vc < -vd) v[2][1] = 0;
        else v[3][0] = 1;
        break;
    case 4:
        v[2][0] = 0;
        break;
    case 5:
    case 12:
        if (pattern == 12 && v[1][0]) break;  // the earlier frame is voiced throughout: the run is long enough
        if (vb < -vc) v[2][0] = 0;
        else v[2][1] = 1;
        break;
    case 10:
        if (vc < -vb) v[2][1] = 0;
        else v[2][0] = 1;
        break;
    case 11:
        v[2][0] = 1;
        break;
    case 13:
        v[2][1] = 1;
        break;
    default:
        break;
    }
}

void DecideVoicing(Lpc10EncoderState* st, Buffers& b, int half, const PitchCandidates& pc, const float ivrc[2]) {
    if (half == 1) {
        for (int f = 0; f < 2; ++f) {
            st->discriminant[f][0] = st->discriminant[f + 1][0];
            st->discriminant[f][1] = st->discriminant[f + 1][1];
        }
        st->maxMin = pc.amdf[pc.maxPtr] / std::max(pc.amdf[pc.minPtr], 1.0f);
    }
    VoicingMeasures m;
    MeasureHalf(st, b, half, pc.minTau, &m);

    // Signal-to-noise estimate picks the weight set.
    st->snr = static_cast<float>(RoundNearest(
        63.0f *
        (st->snr + static_cast<float>(st->fullBandVoiced) / static_cast<float>(std::max(st->fullBandUnvoiced, 1))) /
        64.0f));
    float snr2 =
        st->snr * static_cast<float>(st->fullBandUnvoiced) / static_cast<float>(std::max(st->lowBandUnvoiced, 1));
    int level = 0;
    while (level < kVoicingLevels - 1 && !(snr2 > kVoicingSnrLevels[level])) ++level;

    const float values[9] = {st->maxMin,
                             static_cast<float>(m.lbe) / static_cast<float>(std::max(st->lowBandVoiced, 1)),
                             static_cast<float>(m.zc),
                             m.rc1,
                             m.qs,
                             ivrc[1],
                             m.arB,
                             m.arF,
                             0.0f};
    float d = kVoicingWeights[level][9];
    for (int i = 0; i < 9; ++i) d += kVoicingWeights[level][i] * values[i];
    st->discriminant[2][half - 1] = d;
    st->voicing[3][half - 1] = d > 0.0f ? 1 : 0;

    if (half == 2) SmoothVoicing(st);

    // Energy estimates follow the class of this half; the unvoiced ones may rise only
    // slowly (at most three times the last input).
    if (st->voicing[3][half - 1] == 0) {
        st->smoothFullBandUnvoiced = RoundNearest(
            (63.0f * st->smoothFullBandUnvoiced + 8.0f * std::min(m.fbe, 3 * st->oldFullBandUnvoiced)) / 64.0f);
        st->fullBandUnvoiced = st->smoothFullBandUnvoiced / 8;
        st->oldFullBandUnvoiced = m.fbe;
        st->smoothLowBandUnvoiced = RoundNearest(
            (63.0f * st->smoothLowBandUnvoiced + 8.0f * std::min(m.lbe, 3 * st->oldLowBandUnvoiced)) / 64.0f);
        st->lowBandUnvoiced = st->smoothLowBandUnvoiced / 8;
        st->oldLowBandUnvoiced = m.lbe;
    } else {
        st->lowBandVoiced = RoundNearest((63.0f * st->lowBandVoiced + m.lbe) / 64.0f);
        st->fullBandVoiced = RoundNearest((63.0f * st->fullBandVoiced + m.fbe) / 64.0f);
    }
    st->dither = std::clamp(
        64.0f * std::sqrt(static_cast<float>(st->lowBandUnvoiced) * static_cast<float>(st->lowBandVoiced)) / kRef, 1.0f,
        20.0f);
}

// Dynamic-programming pitch tracker: the cost of each lag is its AMDF plus the cheapest way
// to reach it from the previous frame, moving by one lag index costing alpha. Returns the
// lag index decided two frames back (0-based); *best is this frame's own choice.
int TrackPitch(Lpc10EncoderState* st, const PitchCandidates& pc, int voiced, int* best) {
    if (voiced) st->alphaX = kPitchTrack[0] * st->alphaX + pc.amdf[pc.minPtr] * kPitchTrack[1];
    else st->alphaX *= kPitchTrack[2];
    float alpha = st->alphaX / kPitchTrack[3];
    if (!voiced && st->alphaX < kPitchTrack[4]) alpha = kPitchTrack[5];

    float* s = st->pathCost;
    const int cur = st->pointer & 1;
    int* p = st->backPointer[cur];
    for (int i = 0; i < 60; ++i) {
        p[i] = i;
        if (i > 0 && s[i - 1] + alpha < s[i]) {
            s[i] = s[i - 1] + alpha;
            p[i] = p[i - 1];
        }
    }
    for (int i = 58; i >= 0; --i)
        if (s[i + 1] + alpha < s[i]) {
            s[i] = s[i + 1] + alpha;
            p[i] = p[i + 1];
        }

    int midx = 0;
    float minCost = 0, maxCost = 0;
    for (int i = 0; i < 60; ++i) {
        s[i] += pc.amdf[i] * kPitchTrack[1];
        if (i == 0 || s[i] > maxCost) maxCost = s[i];
        if (i == 0 || s[i] < minCost) {
            minCost = s[i];
            midx = i;
        }
    }
    for (int i = 0; i < 60; ++i) s[i] -= minCost;
    maxCost -= minCost;

    // Prefer the higher octave when it is nearly as cheap.
    int shift = 0;
    for (int k = 7; k <= 9; ++k) {
        int off = static_cast<int>(kPitchTrack[k]);
        if (midx >= off && s[midx - off] < maxCost / 4.0f) shift = off;
    }
    midx -= shift;
    *best = midx;

    int pitch = p[midx];
    pitch = st->backPointer[cur ^ 1][pitch];
    st->pointer = cur ^ 1;
    return pitch;
}

// Analysis window: pitch-synchronous with the previous one in voiced speech, otherwise the
// voicing window. The energy window covers whole pitch periods of it.
void PlaceAnalysisWindow(Lpc10EncoderState* st, int pitch, int energyWin[2]) {
    const int(&v)[4][2] = st->voicing;
    const int* vw = st->voicingWin[2];
    int* aw = st->analysisWin[2];
    const int bound = st->onsetBound[2];
    const int lrange = kAnalysisFrame + 1;
    const int hrange = 3 * kAnalysisFrame;
    const bool allVoiced = v[1][1] && v[2][0] && v[2][1] && v[3][0] && v[3][1];
    const bool someVoiced = v[3][0] || v[3][1];
    bool phase;
    if (allVoiced || (someVoiced && bound == 0)) {
        int first = (lrange + pitch - 1 - st->analysisWin[1][0]) / pitch * pitch + st->analysisWin[1][0];
        int centred = (vw[0] + vw[1] + 1 - kMaxWin) / 2;
        aw[0] = first + static_cast<int>(std::nearbyint(static_cast<float>(centred - first) / pitch)) * pitch;
        aw[1] = aw[0] + kMaxWin - 1;
        if (bound >= 2 && aw[1] > vw[1]) {
            aw[0] -= pitch;
            aw[1] -= pitch;
        }
        if ((bound == 1 || bound == 3) && aw[0] < vw[0]) {
            aw[0] += pitch;
            aw[1] += pitch;
        }
        while (aw[1] > hrange) {
            aw[0] -= pitch;
            aw[1] -= pitch;
        }
        while (aw[0] < lrange) {
            aw[0] += pitch;
            aw[1] += pitch;
        }
        phase = true;
    } else {
        aw[0] = vw[0];
        aw[1] = vw[1];
        phase = false;
    }
    int whole = (aw[1] - aw[0] + 1) / pitch * pitch;
    if (whole == 0 || !someVoiced) {
        energyWin[0] = vw[0];
        energyWin[1] = vw[1];
    } else if (!phase && bound == 2) {
        energyWin[0] = aw[1] - whole + 1;
        energyWin[1] = aw[1];
    } else {
        energyWin[0] = aw[0];
        energyWin[1] = aw[0] + whole - 1;
    }
}

// Covariance-method LPC of order 10 over the analysis window, solved by Cholesky
// decomposition; the intermediate results are the reflection coefficients.
void Covariance(const float* x, int len, float* rc) {
    constexpr int order = kLpc10Order;
    double phi[order][order] = {};
    double psi[order] = {};
    for (int i = order; i < len; ++i) {
        for (int r = 0; r < order; ++r) {
            double xr = x[i - 1 - r];
            psi[r] += static_cast<double>(x[i]) * xr;
            for (int c = 0; c <= r; ++c) phi[r][c] += xr * x[i - 1 - c];
        }
    }
    double v[order][order] = {};
    for (int j = 0; j < order; ++j) {
        for (int i = j; i < order; ++i) v[i][j] = phi[i][j];
        for (int k = 0; k < j; ++k) {
            double save = v[j][k] * v[k][k];
            for (int i = j; i < order; ++i) v[i][j] -= v[i][k] * save;
        }
        if (std::fabs(v[j][j]) < 1.0e-10) {
            for (int i = j; i < order; ++i) rc[i] = 0.0f;
            return;
        }
        double r = psi[j];
        for (int k = 0; k < j; ++k) r -= rc[k] * v[j][k];
        v[j][j] = 1.0 / v[j][j];
        rc[j] = static_cast<float>(std::clamp(r * v[j][j], -0.999, 0.999));
    }
}

}  // namespace

void Lpc10HighPass(Lpc10EncoderState* st, float* speech) {
    float z11 = st->highPass[0], z21 = st->highPass[1], z12 = st->highPass[2], z22 = st->highPass[3];
    const int n = std::clamp(st->frameLength, 0, kAnalysisFrame);
    for (int i = 0; i < n; ++i) {
        float w = speech[i] + kHighPass[0] * z11 + kHighPass[1] * z21;
        float y = w - 2.0f * z11 + z21;
        z21 = z11;
        z11 = w;
        w = y + kHighPass[2] * z12 + kHighPass[3] * z22;
        y = w - 2.0f * z12 + z22;
        z22 = z12;
        z12 = w;
        speech[i] = kHighPass[4] * y;
    }
    st->highPass[0] = z11;
    st->highPass[1] = z21;
    st->highPass[2] = z12;
    st->highPass[3] = z22;
}

void Lpc10Analyse(Lpc10EncoderState* st, const float* speech, Lpc10Params* out) {
    Buffers b{st};
    ShiftBuffers(st);

    // New input on the 13-bit scale of the analysis, with a slowly tracked DC bias removed.
    float sum = 0.0f;
    for (int i = 0; i < kAnalysisFrame; ++i) {
        float x = speech[i] * 4096.0f - st->dcBias;
        b.in(kSBufH - kAnalysisFrame + 1 + i) = x;
        sum += x;
    }
    if (sum > kAnalysisFrame) st->dcBias += 1.0f;
    if (sum < -kAnalysisFrame) st->dcBias -= 1.0f;

    for (int p = kSBufH - kAnalysisFrame + 1; p <= kSBufH; ++p) {
        float x = b.in(p);
        b.pe(p) = x - kPreemphasis * st->preemphasisMem;
        st->preemphasisMem = x;
    }
    DetectOnsets(st, b);
    PlaceVoicingWindow(st);
    LowPass(b);
    float ivrc[2];
    InverseFilter(b, ivrc);
    PitchCandidates pc;
    FindPitchCandidates(b, &pc);
    DecideVoicing(st, b, 1, pc, ivrc);
    DecideVoicing(st, b, 2, pc, ivrc);
    int best;
    int tracked = TrackPitch(st, pc, st->voicing[3][1], &best);
    int energyWin[2];
    PlaceAnalysisWindow(st, kTau[best], energyWin);

    // RMS and coefficients of the pre-emphasised speech, its mean removed over the window.
    const int lo = st->analysisWin[2][0];
    const int len = std::min(st->analysisWin[2][1] - lo + 1, kMaxWin);
    float abuf[kMaxWin];
    float mean = 0.0f;
    for (int i = 0; i < len; ++i) mean += b.pe(lo + i);
    mean /= static_cast<float>(std::max(len, 1));
    for (int i = 0; i < len; ++i) abuf[i] = b.pe(lo + i) - mean;
    float energy = 0.0f;
    int elen = 0;
    for (int p = std::max(energyWin[0], lo); p <= std::min(energyWin[1], lo + len - 1); ++p, ++elen)
        energy += abuf[p - lo] * abuf[p - lo];
    st->rmsHistory[2] = std::sqrt(energy / static_cast<float>(std::max(elen, 1)));
    Covariance(abuf, len, st->rcHistory[2]);
    // An unstable-looking set is replaced by the previous frame's.
    for (int i = 0; i < kLpc10Order; ++i)
        if (std::fabs(st->rcHistory[2][i]) > 0.99f) {
            std::memcpy(st->rcHistory[2], st->rcHistory[1], sizeof st->rcHistory[2]);
            break;
        }

    out->voice[0] = st->voicing[1][0];
    out->voice[1] = st->voicing[1][1];
    out->pitchIndex = tracked + 1;
    out->rms = st->rmsHistory[0];
    std::memcpy(out->rc, st->rcHistory[0], sizeof out->rc);
}
