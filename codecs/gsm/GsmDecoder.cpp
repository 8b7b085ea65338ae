#include <cstring>

#include "codecs/gsm/GsmArith.h"
#include "codecs/gsm/GsmCodec.h"
#include "codecs/gsm/GsmTables.h"

using namespace gsmcore;

int GsmDecode(GsmState* st, const uint8_t* frame, int16_t* samples) {
    GsmFrameParams p;
    if (!GsmUnpackFrame(frame, &p)) return 0;

    // Per sub-frame: RPE pulses, then long-term synthesis into the residual history. The
    // prediction is added without saturation; the history words are 32 bit and stay within
    // about 2^30 because the gain is below one, so products are formed in 64 bit.
    int32_t* drp = st->dp0 + 120;
    for (int sub = 0; sub < 4; ++sub, drp += 40) {
        int32_t exp, mant, xMp[13];
        XmaxToExpMant(p.xmaxc[sub], &exp, &mant);
        ApcmInverse(p.xMc[sub], exp, mant, xMp);
        int32_t erp[40] = {};
        for (int i = 0; i < 13; ++i) erp[p.Mc[sub] + 3 * i] = xMp[i];

        int32_t Nr = p.Nc[sub];
        if (Nr < gsmtab::kMinLag || Nr > gsmtab::kMaxLag) Nr = st->nrp;
        st->nrp = Nr;
        int64_t brp = gsmtab::kQlb[p.bc[sub]];
        for (int k = 0; k < 40; ++k) drp[k] = erp[k] + static_cast<int32_t>((brp * drp[k - Nr]) >> 15);
    }

    // Short-term synthesis over the frame with interpolated coefficients.
    int32_t* prev = st->LARpp[st->j];
    st->j ^= 1;
    int32_t* cur = st->LARpp[st->j];
    DecodeLar(p.LARc, cur);
    int32_t rrp[4][8];
    SegmentCoefficients(prev, cur, rrp);
    const int32_t* wt = st->dp0 + 120;
    int32_t v[9];
    for (int i = 0; i < 9; ++i) v[i] = st->v[i];
    int32_t msr = st->msr;
    for (int seg = 0; seg < 4; ++seg) {
        const int32_t* c = rrp[seg];
        for (int k = kSegmentStart[seg]; k < kSegmentStart[seg + 1]; ++k) {
            int64_t sri = wt[k];
            for (int i = 7; i >= 0; --i) {
                sri = Clamp(sri - Mult(c[i], v[i]));
                v[i + 1] = Clamp(static_cast<int64_t>(v[i]) + Mult(c[i], static_cast<int32_t>(sri)));
            }
            v[0] = static_cast<int32_t>(sri);
            // De-emphasis (28672/32768, truncating, sum not saturated), upscaling by two
            // and truncation to a multiple of 8.
            msr = static_cast<int32_t>((static_cast<int64_t>(msr) * 28672) >> 15) + v[0];
            int32_t t = Clamp(2 * static_cast<int64_t>(msr));
            samples[k] = static_cast<int16_t>(t & ~7);
        }
    }
    for (int i = 0; i < 9; ++i) st->v[i] = v[i];
    st->msr = msr;
    std::memmove(st->dp0, st->dp0 + 160, 120 * sizeof(int32_t));
    return kGsmFrameSamples;
}
