/*
 * Encodes one 160-sample frame into the 33-byte frame. The steps are preprocessing,
 * autocorrelation, the Schur recursion for reflection coefficients, LAR quantisation and in-place
 * short-term analysis filtering of the buffer into a residual. Each 40-sample sub-frame then gets
 * a long-term lag and gain search against the residual history, followed by RPE coding of what
 * remains. The history in dp0 is rebuilt from the quantised excitation, so later searches use the
 * same history the decoder builds. z1, L_z2, mp, u, LARpp, j and dp0 carry over between calls, so
 * one state must see the frames in order.
 */
#include <cstring>

#include "codecs/gsm/GsmArith.h"
#include "codecs/gsm/GsmCodec.h"
#include "codecs/gsm/GsmTables.h"

using namespace gsmcore;

namespace {

// Downscaling, offset compensation and pre-emphasis. The offset compensation integrates
// without a leak and the pre-emphasis uses 28672/32768, both truncating.
void Preprocess(GsmState* st, const int16_t* in, int32_t* s) {
    int32_t z1 = st->z1, L_z2 = st->L_z2, mp = st->mp;
    for (int k = 0; k < 160; ++k) {
        // Halves the sample and clears its two low bits; 1003 becomes 500.
        int32_t so = (in[k] >> 1) & ~3;
        // The unsigned arithmetic makes any wraparound well defined.
        L_z2 = static_cast<int32_t>(static_cast<uint32_t>(L_z2) + (static_cast<uint32_t>(so - z1) << 15));
        z1 = so;
        // Adding 16384 rounds the accumulator back to sample scale.
        int32_t sof = static_cast<int32_t>((static_cast<int64_t>(L_z2) + 16384) >> 15);
        // Subtracts 28672/32768 of the previous offset-free sample; mp 1000 contributes -875.
        s[k] = sof + static_cast<int32_t>((static_cast<int64_t>(mp) * -28672) >> 15);
        mp = sof;
    }
    st->z1 = z1;
    st->L_z2 = L_z2;
    st->mp = mp;
}

// Autocorrelation of the frame at lags 0..8 with the samples scaled so the sums cannot
// overflow; the samples keep the scaling round trip, as the filter then sees them.
void Autocorrelation(int32_t* s, int32_t* L_ACF) {
    int32_t smax = 0;
    for (int k = 0; k < 160; ++k) {
        int32_t a = Abs16(Sat16(s[k]));
        if (a > smax) smax = a;
    }
    // Norm of smax<<16 counts its headroom in 16 bits. smax 1024 gives Norm 4 and no scaling, 2048
    // gives scal 1, and 16384 gives scal 4. A negative result leaves the samples alone.
    int scal = smax == 0 ? 0 : 4 - Norm(smax << 16);
    if (scal > 0) {
        // 16384 >> (scal-1) equals 2^(15-scal), so Mult divides by 2^scal.
        for (int k = 0; k < 160; ++k) s[k] = Mult(Sat16(s[k]), 16384 >> (scal - 1));
    }
    for (int k = 0; k <= 8; ++k) {
        int64_t sum = 0;
        for (int i = k; i < 160; ++i) sum += static_cast<int64_t>(s[i]) * s[i - k];
        // Doubled as a fractional product, then saturated to 32 bits.
        sum <<= 1;
        L_ACF[k] = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
    }
    if (scal > 0) {
        for (int k = 0; k < 160; ++k) s[k] = s[k] * (1 << scal);
    }
}

// Division of two positive Q15 values with num <= den, 15 quotient bits.
int32_t Div(int32_t num, int32_t den) {
    // Restoring long division, one quotient bit per step. num equal to den yields 32767.
    if (num == 0) return 0;
    int32_t q = 0;
    int32_t n = num;
    for (int k = 0; k < 15; ++k) {
        q <<= 1;
        n <<= 1;
        if (n >= den) {
            n -= den;
            ++q;
        }
    }
    return q;
}

// Reflection coefficients by the Schur recursion.
void Reflection(const int32_t* L_ACF, int32_t* r) {
    // A silent frame yields all-zero coefficients.
    if (L_ACF[0] == 0) {
        std::memset(r, 0, 8 * sizeof(int32_t));
        return;
    }
    // Normalising by acf[0], the largest term, keeps the most precision after the cut to 16 bits.
    int t = Norm(L_ACF[0]);
    int32_t acf[9], P[9], K[9];
    for (int k = 0; k <= 8; ++k) acf[k] = static_cast<int32_t>((static_cast<int64_t>(L_ACF[k]) << t) >> 16);
    // K holds acf[1..7] in reverse order, at K[8] down to K[2].
    for (int i = 1; i <= 7; ++i) K[9 - i] = acf[i];
    for (int i = 0; i <= 8; ++i) P[i] = acf[i];
    for (int n = 1; n <= 8; ++n) {
        // If |P[1]| exceeds P[0], the next coefficient would reach one, so it and all later ones
        // are zeroed.
        if (P[0] < Abs16(P[1])) {
            for (int i = n; i <= 8; ++i) r[i - 1] = 0;
            return;
        }
        // The coefficient takes the sign opposite to P[1].
        int32_t rn = Div(Abs16(P[1]), P[0]);
        if (P[1] > 0) rn = -rn;
        r[n - 1] = rn;
        // The last coefficient needs no update of P and K.
        if (n == 8) return;
        P[0] = Add(P[0], Mult(P[1], rn));
        for (int m = 1; m <= 8 - n; ++m) {
            P[m] = Add(P[m + 1], Mult(K[9 - m], rn));
            K[9 - m] = Add(K[9 - m], Mult(P[m + 1], rn));
        }
    }
}

// Reflection coefficients to quantised log-area ratios.
void QuantiseLar(const int32_t* r, int32_t* LARc) {
    for (int i = 0; i < 8; ++i) {
        int32_t t = Abs16(r[i]);
        if (t < gsmtab::kRpToLar[0]) t >>= 1;
        else if (t < gsmtab::kRpToLar[1]) t -= gsmtab::kRpToLar[2];
        else t = (t - gsmtab::kRpToLar[3]) << 2;
        int32_t lar = r[i] < 0 ? -t : t;
        // Adding 256 before >>9 rounds A*LAR+B to the nearest step, which is then clamped to
        // MIC..MAC.
        int32_t q = Add(Add(Mult(gsmtab::kA[i], lar), gsmtab::kB[i]), 256) >> 9;
        if (q > gsmtab::kMac[i]) q = gsmtab::kMac[i];
        if (q < gsmtab::kMic[i]) q = gsmtab::kMic[i];
        // Stored minus MIC so the value fits its unsigned field width.
        LARc[i] = q - gsmtab::kMic[i];
    }
}

// Lattice analysis filter over the frame, four segments of interpolated coefficients.
void ShortTermAnalysis(GsmState* st, const int32_t* LARc, int32_t* s) {
    // Flips j exactly as GsmDecode does. The filter then uses the decoded quantised LARs,
    // interpolated from the previous frame, matching what the decoder synthesises with.
    int32_t* prev = st->LARpp[st->j];
    st->j ^= 1;
    int32_t* cur = st->LARpp[st->j];
    DecodeLar(LARc, cur);
    int32_t rp[4][8];
    SegmentCoefficients(prev, cur, rp);
    int32_t u[8];
    for (int i = 0; i < 8; ++i) u[i] = st->u[i];
    for (int seg = 0; seg < 4; ++seg) {
        const int32_t* c = rp[seg];
        for (int k = kSegmentStart[seg]; k < kSegmentStart[seg + 1]; ++k) {
            int32_t di = Sat16(s[k]);
            int32_t sav = di;
            for (int i = 0; i < 8; ++i) {
                int32_t ui = u[i];
                u[i] = sav;
                sav = Clamp(static_cast<int64_t>(ui) + Mult(c[i], di));
                di = Clamp(static_cast<int64_t>(di) + Mult(c[i], ui));
            }
            // The buffer now holds the short-term residual, which GsmEncode reads per sub-frame as
            // d.
            s[k] = di;
        }
    }
    for (int i = 0; i < 8; ++i) st->u[i] = u[i];
}

// Cross-correlation of the scaled residual with the history at one lag.
inline int32_t Correlate(const int16_t* wt, const int16_t* hist) {
    int32_t sum = 0;
    for (int k = 0; k < 40; ++k) sum += wt[k] * hist[k];
    return sum;
}

// Lag and gain of the long-term predictor for one sub-frame. dp points at the sub-frame in
// the residual history (dp[-120..-1] are valid).
void LtpParameters(const int32_t* d, const int32_t* dp, bool cut, int32_t* NcOut, int32_t* bcOut) {
    int32_t dmax = 0;
    int kmax = 0;
    for (int k = 0; k < 40; ++k) {
        int32_t a = Abs16(d[k]);
        if (a > dmax) {
            dmax = a;
            kmax = k;
        }
    }
    // scal brings dmax under 2^9 for the 16-bit correlation. dmax 16383 gives Norm 1 and scal 5,
    // while dmax 255 gives Norm 7 and scal 0.
    int t = dmax == 0 ? 0 : Norm(dmax << 16);
    int scal = t > 6 ? 0 : 6 - t;
    int16_t wt[40];
    for (int k = 0; k < 40; ++k) wt[k] = static_cast<int16_t>(d[k] >> scal);
    // The history as 16-bit words, so the correlation runs on packed multiply-adds.
    int16_t hist[160];
    // hist[120+k] is dp[k], so dp16 indexes the same positions as dp.
    for (int k = 0; k < 160; ++k) hist[k] = static_cast<int16_t>(dp[k - 120]);
    const int16_t* dp16 = hist + 120;

    int32_t Lmax = 0;
    // With no positive correlation, Nc stays at kMinLag and Lmax at 0, so bc becomes 0.
    int32_t Nc = gsmtab::kMinLag;
    if (cut) {
        // Reduced search: only the strongest residual sample is correlated.
        for (int lambda = gsmtab::kMinLag; lambda <= gsmtab::kMaxLag; ++lambda) {
            // Each lag is scored by one product only, at the position of the strongest residual
            // sample.
            int32_t v = wt[kmax] * dp16[kmax - lambda];
            if (v > Lmax) {
                Lmax = v;
                Nc = lambda;
            }
        }
        // The full 40-sample correlation is still needed at the chosen lag for the gain decision.
        Lmax = Correlate(wt, dp16 - Nc);
    } else {
        for (int lambda = gsmtab::kMinLag; lambda <= gsmtab::kMaxLag; ++lambda) {
            int32_t v = Correlate(wt, dp16 - lambda);
            if (v > Lmax) {
                Lmax = v;
                Nc = lambda;
            }
        }
    }
    *NcOut = Nc;

    // Undoes the residual's scaling to the history's scale, doubling as a fractional product.
    int64_t L_max = (static_cast<int64_t>(Lmax) << 1) >> (6 - scal);
    int64_t L_power = 0;
    for (int k = 0; k < 40; ++k) {
        // The history is taken down by 3 bits before squaring, matching the 6-scal shift above.
        int32_t v = dp16[k - Nc] >> 3;
        L_power += v * v;
    }
    L_power <<= 1;
    // A non-positive correlation gives gain code 0, and a correlation at or above the power gives
    // the largest code, 3.
    if (L_max <= 0) {
        *bcOut = 0;
        return;
    }
    if (L_max >= L_power) {
        *bcOut = 3;
        return;
    }
    // Both values are normalised by L_power's headroom, so R < S and the ratio R/S is kept. The
    // loop then takes the first level whose kDlb threshold R does not exceed.
    int n = Norm(static_cast<int32_t>(L_power));
    int32_t R = static_cast<int32_t>((L_max << n) >> 16);
    int32_t S = static_cast<int32_t>((L_power << n) >> 16);
    int32_t bc = 0;
    while (bc < 3 && R > Mult(S, gsmtab::kDlb[bc])) ++bc;
    *bcOut = bc;
}

// RPE coding of one sub-frame's long-term residual e: weighting filter, grid selection and
// APCM quantisation; ep gets the reconstructed excitation the decoder will see.
void RpeEncode(const int32_t* e, int32_t* xmaxcOut, int32_t* McOut, int32_t* xMc, int32_t* ep) {
    int32_t x[40];
    for (int k = 0; k < 40; ++k) {
        // 4096 rounds the >>13 of the Q13 taps. Samples outside the sub-frame count as zero, so
        // the 11-tap filter is centred on k.
        int32_t sum = 4096;
        for (int i = 0; i < 11; ++i) {
            int idx = k + i - 5;
            if (idx >= 0 && idx < 40) sum += e[idx] * gsmtab::kH[i];
        }
        x[k] = Sat16(sum >> 13);
    }
    int32_t Mc = 0, EM = 0;
    // Tries the four grid phases, with values taken down 2 bits to bound the energy. Only a
    // strictly larger energy wins, so ties keep the lower phase.
    for (int m = 0; m < 4; ++m) {
        int32_t energy = 0;
        for (int i = 0; i < 13; ++i) {
            int32_t t = x[m + 3 * i] >> 2;
            energy += t * t;
        }
        if (energy > EM) {
            Mc = m;
            EM = energy;
        }
    }
    int32_t xM[13];
    int32_t xmax = 0;
    for (int i = 0; i < 13; ++i) {
        xM[i] = x[Mc + 3 * i];
        int32_t a = Abs16(xM[i]);
        if (a > xmax) xmax = a;
    }
    int32_t exp = 0;
    {
        // exp counts the halvings of xmax>>9 before it reaches zero, capped at 6. For xmax 2000, t
        // is 3, then 1, then 0, so exp is 2 and xmaxc = (2000>>7) + 16 = 31.
        int32_t t = xmax >> 9;
        bool stop = false;
        for (int i = 0; i < 6; ++i) {
            stop = stop || t <= 0;
            t >>= 1;
            if (!stop) ++exp;
        }
    }
    int32_t xmaxc = Add(xmax >> (exp + 5), exp << 3);
    int32_t mant;
    // Recomputes exp and mant from the coded xmaxc, so quantisation uses exactly what the decoder
    // will derive; 31 gives exp 2 and mant 7.
    XmaxToExpMant(xmaxc, &exp, &mant);
    int32_t up = 6 - exp;
    int32_t inv = gsmtab::kNrFac[mant];
    for (int i = 0; i < 13; ++i) {
        // Normalises each pulse by the block maximum into about -4..3, then offsets it into the
        // 3-bit code range 0..7.
        int32_t t = Mult(Sat16(xM[i] << up), inv) >> 12;
        t += 4;
        xMc[i] = t < 0 ? 0 : (t > 7 ? 7 : t);
    }
    int32_t xMp[13];
    ApcmInverse(xMc, exp, mant, xMp);
    for (int k = 0; k < 40; ++k) ep[k] = 0;
    for (int i = 0; i < 13; ++i) ep[Mc + 3 * i] = xMp[i];
    *xmaxcOut = xmaxc;
    *McOut = Mc;
}

}  // namespace

int GsmEncode(GsmState* st, const int16_t* samples, uint8_t* frame) {
    int32_t s[160];
    Preprocess(st, samples, s);
    int32_t L_ACF[9], r[8];
    Autocorrelation(s, L_ACF);
    Reflection(L_ACF, r);
    GsmFrameParams p;
    QuantiseLar(r, p.LARc);
    ShortTermAnalysis(st, p.LARc, s);

    // Read once per frame, so an option change applies from the next frame.
    const bool cut = st->ltpCut != 0;
    for (int sub = 0; sub < 4; ++sub) {
        const int32_t* d = s + 40 * sub;
        // dp[-120..-1] is reconstructed history; sub-frames after the first see those rebuilt by
        // earlier iterations.
        int32_t* dp = st->dp0 + 120 + 40 * sub;
        LtpParameters(d, dp, cut, &p.Nc[sub], &p.bc[sub]);
        int32_t bp = gsmtab::kQlb[p.bc[sub]];
        int32_t dpp[40], e[40], ep[40];
        for (int k = 0; k < 40; ++k) {
            dpp[k] = Mult(bp, dp[k - p.Nc[sub]]);
            e[k] = Sub(d[k], dpp[k]);
        }
        RpeEncode(e, &p.xmaxc[sub], &p.Mc[sub], p.xMc[sub], ep);
        // Stores the reconstructed residual, prediction plus decoded pulses, as future history.
        for (int k = 0; k < 40; ++k) dp[k] = Add(ep[k], dpp[k]);
    }
    // Keeps the last 120 reconstructed samples as history for the next frame.
    std::memmove(st->dp0, st->dp0 + 160, 120 * sizeof(int32_t));
    GsmPackFrame(p, frame);
    return kGsmFrameBytes;
}
