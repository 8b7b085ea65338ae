/*
 * Encodes and decodes a ten-pole LPC vocoder whose frames are 320 or 250 samples in and seven
 * bytes out. The encoder high-passes each frame and keeps a 1.5-frame window of pre-emphasised
 * speech and of a low-passed copy. It takes reflection coefficients from the Hamming-windowed
 * speech, a pitch from each of two frame-long stretches of the low-passed copy, and writes pitch,
 * gain with two voicing bits, and 38 bits of coefficients. The decoder ramps coefficients over the
 * frame and gain and period per half frame, and drives a lattice filter with pulses or noise. Each
 * state needs its init call before any frame.
 */
#include "codecs/openlpc/OpenLpcCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "codecs/lpc/LpcCodec.h"

namespace {

constexpr int kWidths[kOpenLpcOrder] = {6, 5, 5, 4, 4, 3, 3, 3, 3, 2};
constexpr int kPitchLags = 40;

bool ValidFrame(int F) { return F == 320 || F == 250; }

}  // namespace

namespace OpenLpcDetail {

// Takes every fifth sample, autocorrelates to lag 41, and picks the local peak at lag 6..40 with
// the largest three-lag sum. A centroid of that peak and its neighbours refines the lag, and it is
// kept only if peak over energy beats 0.25, or 0.6 for quiet input. Example: lag 16 with equal
// neighbours gives 80 samples. Without a peak, xpos 1 fails the range test and the result is 0.
float Pitch(const float* x, int F) {
    // Sized for the longer frame: 320 gives 64 decimated samples, 250 gives 50.
    float d[(320 + 4) / 5];
    int count = (F + 4) / 5;
    for (int j = 0; j < count; ++j) d[j] = x[5 * j];
    // One lag past the search range, so the peak test at lag 40 has its right-hand neighbour.
    float r[kPitchLags + 2];
    LpcMath::Autocorrelate(d, F / 5, kPitchLags + 1, r);

    int pos = 0;
    float best = 0;
    for (int i = 1; i <= kPitchLags; ++i) {
        float sum = r[i - 1] + r[i] + r[i + 1];
        if (sum > best && r[i] > r[i - 1] && r[i] > r[i + 1] && i >= 6) {
            best = sum;
            pos = i;
        }
    }
    float xpos;
    if (pos == 0) {
        xpos = 1;
    } else {
        float den = r[pos + 1] + r[pos] + r[pos - 1];
        xpos = ((pos + 1) * r[pos + 1] + (pos - 1) * r[pos - 1] + pos * r[pos]) / den;
    }
    float strength = r[0] == 0 ? 0.0f : r[pos] / r[0];
    float threshold = r[0] > 0.002f ? 0.25f : 0.6f;
    if (xpos > 5 && xpos < 41 && strength > threshold) return 5 * xpos;
    return 0;
}

}  // namespace OpenLpcDetail

TOpenLpcEncoderState* OpenLpcCreateEncoderState() { return new (std::nothrow) TOpenLpcEncoderState(); }

bool OpenLpcInitEncoderState(TOpenLpcEncoderState* st, int frameLength) {
    if (st == nullptr) return false;
    // The state is zeroed before the length check, so a rejected length leaves it zeroed.
    std::memset(st, 0, sizeof(*st));
    if (!ValidFrame(frameLength)) return false;
    st->F = frameLength;
    // The analysis window is 1.5 frames, 480 or 375 samples; the first half frame is the previous
    // frame's tail.
    st->W = frameLength * 3 / 2;
    st->Lp = std::log(8.0f);
    for (int i = 0; i < st->W; ++i)
        st->h[i] = (0.54f - 0.46f * std::cos(2.0f * static_cast<float>(M_PI) * i / (st->W - 1))) * 1.5863f;
    return true;
}

int OpenLpcEncodeFrame(const int16_t* in, uint8_t* out, TOpenLpcEncoderState* st) {
    const int F = st->F, W = st->W, start = W - F;
    for (int n = 0; n < F; ++n) {
        float v = in[n] / 32768.0f * 0.9459783f;
        // Second-order high-pass with zeros at DC (1, -2, 1); its output feeds both the speech
        // buffer and a two-pole low-pass whose output fills p.
        float y = v - 2 * st->hpIn[0] + st->hpIn[1] + 1.889039f * st->hpOut[0] - 0.8948743f * st->hpOut[1];
        st->hpIn[1] = st->hpIn[0];
        st->hpIn[0] = v;
        st->hpOut[1] = st->hpOut[0];
        st->hpOut[0] = y;
        st->s[start + n] = y;
        float z = 0.04699658f * y + 1.6696186f * st->lpOut[0] - 0.71661526f * st->lpOut[1];
        st->lpIn = y;
        st->lpOut[1] = st->lpOut[0];
        st->lpOut[0] = z;
        st->p[start + n] = z;
    }
    // Two identical pre-emphasis stages in cascade over the new samples.
    for (int n = start; n < W; ++n) {
        float t = 1.584f * st->s[n];
        float o = 0.7222222f * t - 0.6944444f * st->pre1In + 0.6944444f * st->pre1Out;
        st->pre1In = t;
        st->pre1Out = o;
        float t2 = 1.584f * o;
        float o2 = 0.7222222f * t2 - 0.6944444f * st->pre2In + 0.6944444f * st->pre2Out;
        st->pre2In = t2;
        st->pre2Out = o2;
        st->s[n] = o2;
    }

    for (int i = 0; i < W; ++i) st->windowed[i] = st->s[i] * st->h[i];
    float k[kOpenLpcOrder + 1];
    LpcMath::Autocorrelate(st->windowed, W, kOpenLpcOrder, st->r);
    float G = LpcMath::Durbin(st->r, kOpenLpcOrder, k, false);

    float P1 = OpenLpcDetail::Pitch(st->p, F);
    // The two estimates cover the low-passed window's first and last frame-length stretches, which
    // overlap by half a frame.
    float P2 = OpenLpcDetail::Pitch(st->p + (W - F), F);
    // Two voiced halves give the mean; one gives its own period; none gives 0.
    float period = (P1 > 0 && P2 > 0) ? (P1 + P2) / 2 : (P1 > 0 ? P1 : (P2 > 0 ? P2 : 0.0f));

    out[0] = LpcMath::PitchCode(period, st->Lp);
    int g = static_cast<int>(std::log(1 + 0.1718f * G) * 256.0f);
    g = std::min(g, 255);
    // Rounds to a multiple of 4 to free the two low bits for the halves' voicing flags: 129
    // becomes 128, and 254 would round to 256 and is capped at 252.
    int gain = std::min((g + 2) & ~3, 252);
    if (P1 > 0) gain |= 1;
    if (P2 > 0) gain |= 2;
    out[1] = static_cast<uint8_t>(gain);

    uint64_t N = 0;
    for (int i = 1; i <= kOpenLpcOrder; ++i) {
        int width = kWidths[i - 1];
        float v = k[i];
        // K1 and K2 go through an arcsine warp into -1..1.
        if (i <= 2) v = std::asin(v) * 2.0f / static_cast<float>(M_PI);
        float step = static_cast<float>(1 << (8 - width));
        float scaled = 127.0f * v;
        // Rounds with a bias before the field keeps only the top bits of the 8-bit value. Example:
        // K3 = 0.5 with 5 bits gives 63.5 + 3.2, rounded 67, field 8; the decoder reads 8 back as
        // 0.5.
        int q = static_cast<int>(std::lround(scaled + (scaled >= 0 ? 0.4f : 0.6f) * step));
        uint64_t field = static_cast<uint64_t>(static_cast<uint8_t>(q) >> (8 - width));
        // K1 goes in first, so K10 ends in the lowest bits; the 38 bits go out in five bytes, low
        // byte first.
        N = (N << width) | field;
    }
    for (int b = 0; b < 5; ++b) out[2 + b] = static_cast<uint8_t>(N >> (8 * b));

    // The last half frame stays at the front of both buffers as the next window's overlap.
    std::memmove(st->s, st->s + F, (W - F) * sizeof(float));
    std::memmove(st->p, st->p + F, (W - F) * sizeof(float));
    return kOpenLpcFrameBytes;
}

TOpenLpcDecoderState* OpenLpcCreateDecoderState() { return new (std::nothrow) TOpenLpcDecoderState(); }

bool OpenLpcInitDecoderState(TOpenLpcDecoderState* st, int frameLength) {
    if (st == nullptr) return false;
    *st = TOpenLpcDecoderState();
    if (!ValidFrame(frameLength)) return false;
    st->F = frameLength;
    st->W = frameLength * 3 / 2;
    st->Lp = std::log(8.0f);
    st->noise.SeedFromClock();
    return true;
}

int OpenLpcDecodeFrame(const uint8_t* in, int16_t* out, TOpenLpcDecoderState* st) {
    const int F = st->F, half = F / 2;
    // Code 0 means no pitch; other codes map to 25 times 8 to the code/256.
    float P = in[0] == 0 ? 0.0f : 25.0f * std::pow(8.0f, in[0] / 256.0f);
    float halfPeriod[2] = {(in[1] & 1) ? P : 0.0f, (in[1] & 2) ? P : 0.0f};
    // Inverts the encoder's logarithmic gain map.
    float G = (std::exp(in[1] / 256.0f) - 1) / 0.1718f;

    uint64_t N = 0;
    for (int b = 0; b < 5; ++b) N |= static_cast<uint64_t>(in[2 + b]) << (8 * b);
    float k[kOpenLpcOrder];
    int shift = 0;
    // Reads fields from the low bits up, starting with K10, mirroring the encoder's packing. Each
    // field is put at the top of a byte and read as signed over 128; K1 and K2 undo the arcsine
    // warp with a sine.
    for (int i = kOpenLpcOrder; i >= 1; --i) {
        int width = kWidths[i - 1];
        int field = static_cast<int>((N >> shift) & ((1u << width) - 1));
        shift += width;
        float v = static_cast<int8_t>(static_cast<uint8_t>(field << (8 - width))) / 128.0f;
        k[i - 1] = (i <= 2) ? std::sin(v * static_cast<float>(M_PI) / 2) : v;
    }

    float cur[kOpenLpcOrder], step[kOpenLpcOrder];
    for (int i = 0; i < kOpenLpcOrder; ++i) {
        cur[i] = st->oldK[i];
        // Coefficients move in a straight line from the previous frame's to this frame's over the
        // F samples.
        step[i] = (k[i] - st->oldK[i]) / F;
    }

    int n = 0;
    for (int h = 0; h < 2; ++h) {
        float Ph = halfPeriod[h];
        // The gain ramps only in the first half: oldGain becomes G after it, so the second half's
        // step is zero.
        float gain = st->oldGain, gainStep = (G - st->oldGain) / half;
        float s = std::sqrt((Ph != 0 ? Ph : 3.0f) / st->W);
        float period = Ph, periodStep = 0;
        // The period ramps only between two voiced stretches; otherwise it jumps to the new value.
        if (st->oldPeriod != 0 && Ph != 0) {
            period = st->oldPeriod;
            periodStep = (Ph - st->oldPeriod) / half;
        }
        // Resetting the counter lets a voiced stretch after noise start with a pulse on its first
        // sample.
        if (period == 0) st->pulseCounter = 0;
        for (int i = 0; i < half; ++i, ++n) {
            float u;
            if (period == 0) {
                u = (st->noise.Next() / 32768.0f - 0.5f) * s * gain;
            } else {
                // Sawtooth excitation: each pulse starts at 0.25 s gain and falls by 0.5 s gain
                // per period, reloading when the counter, set to the truncated period, reaches
                // zero.
                if (st->pulseCounter == 0) {
                    st->pulse = 0.25f * s * gain;
                    st->pulseCounter = static_cast<int>(period);
                } else {
                    --st->pulseCounter;
                    st->pulse = st->pulse - 0.5f * s * gain / period;
                }
                u = st->pulse;
            }
            out[n] = LpcMath::ToSample(LpcMath::LatticeSynthesis(u, cur, st->b));
            period += periodStep;
            gain += gainStep;
            for (int j = 0; j < kOpenLpcOrder; ++j) cur[j] += step[j];
        }
        st->oldPeriod = Ph;
        st->oldGain = G;
    }
    // This frame's coefficients are where the next frame's ramp starts.
    std::memcpy(st->oldK, k, sizeof(k));
    return F;
}

namespace {

// One allocation holds an encoder and a decoder, so the shared ops table drives both through one
// pointer.
struct TOpenLpcCore {
    TOpenLpcEncoderState enc;
    TOpenLpcDecoderState dec;
};

void* CoreCreate() { return new (std::nothrow) TOpenLpcCore(); }
template <int kFrame>
bool CoreInit(void* state, int frameLength) {
    // Zero picks the variant's own frame length; && skips the decoder's init once the encoder's
    // fails.
    if (frameLength == 0) frameLength = kFrame;
    auto* core = static_cast<TOpenLpcCore*>(state);
    return OpenLpcInitEncoderState(&core->enc, frameLength) && OpenLpcInitDecoderState(&core->dec, frameLength);
}
int CoreEncode(void* state, const int16_t* samples, uint8_t* out) {
    return OpenLpcEncodeFrame(samples, out, &static_cast<TOpenLpcCore*>(state)->enc);
}
int CoreDecode(void* state, const uint8_t* in, int16_t* samples) {
    return OpenLpcDecodeFrame(in, samples, &static_cast<TOpenLpcCore*>(state)->dec);
}
void CoreDestroy(void* state) { delete static_cast<TOpenLpcCore*>(state); }

}  // namespace

// Both variants share every function and differ only in name and default frame length.
const CodecCoreOps kOpenLpc14CoreOps = {"OpenLPC 1.4", 320,        kOpenLpcFrameBytes, CoreCreate, CoreInit<320>,
                                        CoreEncode,    CoreDecode, CoreDestroy,        nullptr};
const CodecCoreOps kOpenLpc18CoreOps = {"OpenLPC 1.8", 250,        kOpenLpcFrameBytes, CoreCreate, CoreInit<250>,
                                        CoreEncode,    CoreDecode, CoreDestroy,        nullptr};
