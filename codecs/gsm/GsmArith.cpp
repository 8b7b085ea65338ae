/*
 * Turns coded frame parameters back into filter coefficients and excitation pulses, for both the
 * encoder and the decoder. DecodeLar fills one row of decoded log-area ratios, and
 * SegmentCoefficients blends that row with the previous one. XmaxToExpMant must run before
 * ApcmInverse, which takes its exponent and mantissa.
 */
#include "codecs/gsm/GsmArith.h"

#include "codecs/gsm/GsmTables.h"

namespace gsmcore {

const int kSegmentStart[5] = {0, 13, 27, 40, 160};

void DecodeLar(const int32_t* LARc, int32_t* LARpp) {
    for (int i = 0; i < 8; ++i) {
        // Adding kMic restores the signed index that QuantiseLar stored minus MIC. The shift and
        // the 2*kB term remove the quantiser's B before Mult scales by kInvA.
        int32_t t = ((LARc[i] + gsmtab::kMic[i]) << 10) - 2 * gsmtab::kB[i];
        t = Mult(gsmtab::kInvA[i], t);
        LARpp[i] = Add(t, t);
    }
}

namespace {

// Inverts QuantiseLar's three-piece map on the magnitude, then puts the sign back.
int32_t LarToRp(int32_t lar) {
    int32_t t = Abs16(lar);
    if (t < gsmtab::kLarToRp[0]) t <<= 1;
    else if (t < gsmtab::kLarToRp[1]) t += gsmtab::kLarToRp[2];
    else t = Add(t >> 2, gsmtab::kLarToRp[3]);
    return lar < 0 ? -t : t;
}

}  // namespace

void SegmentCoefficients(const int32_t* prev, const int32_t* cur, int32_t rp[4][8]) {
    for (int i = 0; i < 8; ++i) {
        // Interpolation of the log-area ratios over the first 40 samples of the frame.
        int32_t a = Add(Add(prev[i] >> 2, cur[i] >> 2), prev[i] >> 1);
        int32_t b = Add(prev[i] >> 1, cur[i] >> 1);
        // Segment 0 weights previous 3/4 and current 1/4, segment 1 is halfway, and segment 2 is
        // 1/4 previous and 3/4 current. For example, prev 1000 and cur 2000 give a=1250, b=1500
        // and c=1750.
        int32_t c = Add(Add(prev[i] >> 2, cur[i] >> 2), cur[i] >> 1);
        rp[0][i] = LarToRp(a);
        rp[1][i] = LarToRp(b);
        rp[2][i] = LarToRp(c);
        rp[3][i] = LarToRp(cur[i]);
    }
}

void XmaxToExpMant(int32_t xmaxc, int32_t* exp, int32_t* mant) {
    int32_t e = xmaxc > 15 ? (xmaxc >> 3) - 1 : 0;
    int32_t m = xmaxc - (e << 3);
    // Only xmaxc 0 reaches this branch; it gets the smallest exponent, -4, with mantissa 7.
    if (m == 0) {
        e = -4;
        m = 7;
    } else {
        // Shifts until bit 3 is set. xmaxc 3 goes 3, 7, 15, giving exp -2 and mant 7. xmaxc 20
        // skips the loop and gives exp 1, mant 4.
        while (m <= 7) {
            m = (m << 1) | 1;
            --e;
        }
        m -= 8;
    }
    *exp = e;
    *mant = m;
}

void ApcmInverse(const int32_t* xMc, int32_t exp, int32_t mant, int32_t* xMp) {
    int32_t fac = gsmtab::kFac[mant];
    int32_t shift = 6 - exp;
    int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
    for (int i = 0; i < 13; ++i) {
        // Maps codes 0..7 to the odd levels -7..7, scaled by 4096; code 7 gives 28672.
        int32_t t = ((xMc[i] << 1) - 7) * 4096;
        t = Mult(fac, t);
        t = Add(t, round);
        xMp[i] = t >> shift;
    }
}

}  // namespace gsmcore
