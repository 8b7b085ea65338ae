/*
 * Implements an LPC vocoder. The encoder keeps a 240-sample buffer (80 samples of history plus a
 * 160-sample frame) and pre-filters it for pitch analysis. It finds the pitch by decimating by 5,
 * whitening and autocorrelating, and derives reflection coefficients and gain from the windowed
 * buffer by Levinson-Durbin. The decoder rebuilds period, gain and coefficients, drives a lattice
 * synthesis filter with pulses or noise, ramps period and gain across the frame, and filters
 * through the previous frame's coefficients. The core adapter bundles both states; init must run
 * first because it fills the window, the filter constants and the log base.
 */
#include "codecs/lpc/LpcCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr float kEpsilon = 1.1920929e-7f;                       // 2^-23
constexpr int kHistory = kLpcBufferSamples - kLpcFrameSamples;  // 80
constexpr int kDecimated = kLpcBufferSamples / 5;               // 48
constexpr int kMaxLag = 32;

// PitchCode divides by this, so a code is 256*log(period/25)/log(6.4). Periods 25..160 span codes
// 0..256 before clamping.
float LogBase() { return std::log(6.4f); }

// Order-4 whitening of the decimated pitch signal, in place (memories start at 0).
void Whiten(float* x, int n) {
    float r[5], k[5];
    LpcMath::Autocorrelate(x, n, 4, r);
    LpcMath::Durbin(r, 4, k, true);
    float bd[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        float f[5], b[5];
        f[0] = b[0] = x[i];
        for (int m = 1; m <= 4; ++m) {
            // Stages use reflection coefficients in Durbin's sign convention. Coefficients Durbin
            // left at zero pass the stage through unchanged.
            f[m] = f[m - 1] + k[m] * bd[m - 1];
            b[m] = k[m] * f[m - 1] + bd[m - 1];
        }
        for (int m = 0; m < 4; ++m) bd[m] = b[m];
        x[i] = f[4];
    }
}

// The pitch period in samples (0 when unvoiced) from the pre-filtered buffer.
float Pitch(TLpcEncoderState* st) {
    float d[kDecimated];
    // Sums each run of 5 pre-filtered samples, turning 240 samples into 48.
    for (int j = 0; j < kDecimated; ++j) {
        float sum = 0;
        for (int m = 0; m < 5; ++m) sum += st->y[5 * j + m];
        d[j] = sum;
    }
    Whiten(d, kDecimated);
    float r[kMaxLag + 1];
    LpcMath::Autocorrelate(d, kDecimated, kMaxLag, r);

    int peak = 0;
    float best = 0;
    // Lags 5..32 correspond to full-rate periods of 25..160 samples.
    for (int i = 5; i <= kMaxLag; ++i) {
        if (r[i] > best) {
            best = r[i];
            peak = i;
        }
    }
    float x, v;
    // With near-zero energy, v is forced to 1, so any positive peak found makes the frame voiced.
    if (std::fabs(r[0]) < kEpsilon) {
        x = static_cast<float>(peak);
        v = 1.0f;
    } else if (peak == 0) {
        // No positive lag: nothing to refine, and the frame comes out unvoiced.
        x = 0;
        v = 0;
    } else {
        // A is the curvature of the parabola through r[peak-1..peak+1]. At kMaxLag, r holds no
        // right-hand value, so A is set to 0.
        float A = peak < kMaxLag ? (r[peak - 1] + r[peak + 1]) / 2 - r[peak] : 0.0f;
        if (A == 0.0f) {
            // At the last computed lag (or a flat top) the parabola has no right-hand
            // neighbour to fit: take the integer lag.
            x = static_cast<float>(peak);
            v = r[peak] / r[0];
        } else {
            float fi = static_cast<float>(peak);
            float B = 2 * fi * r[peak] + ((1 - 2 * fi) * r[peak + 1] - (2 * fi + 1) * r[peak - 1]) / 2;
            // Vertex of the fitted parabola, with v its height over r[0]. Equal neighbours give x
            // = peak: r 0.5, 0.8, 0.5 at lag 20 give A -0.3, B 12, and x = 12/0.6 = 20.
            x = -B / (2 * A);
            v = ((x * A + B) * x + (1 - fi * fi) * r[peak] +
                 ((fi + 1) * fi * r[peak - 1] + (fi - 1) * fi * r[peak + 1]) / 2) /
                r[0];
        }
    }
    int history = st->voicingHistory;
    // Bit 0 of the history records whether the last frame was voiced, bit 1 the frame before.
    // After two voiced frames (3), the threshold drops from 0.4 to 0.3. A voiced result returns
    // 5*x to undo the decimation.
    if ((v >= 0.4f || (history == 3 && v >= 0.3f)) && 5 * x > 0) {
        st->voicingHistory = (history & 1) * 2 + 1;
        return 5 * x;
    }
    st->voicingHistory = (history & 1) * 2;
    return 0;
}

}  // namespace

namespace LpcMath {

void Autocorrelate(const float* x, int n, int lag, float* r) {
    for (int i = 0; i <= lag; ++i) {
        float sum = 0;
        for (int j = 0; j + i < n; ++j) sum += x[j] * x[j + i];
        r[i] = sum;
    }
}

float Durbin(const float* r, int order, float* k, bool stopNearZero) {
    float a[kLpcOrder + 1] = {0};
    float prev[kLpcOrder + 1];
    float e = r[0];
    // Zeroing first means an early return leaves all later coefficients at 0.
    for (int i = 1; i <= order; ++i) k[i] = 0;
    for (int i = 1; i <= order; ++i) {
        float acc = -r[i];
        for (int j = 1; j < i; ++j) acc -= a[j] * r[i - j];
        if (stopNearZero ? std::fabs(e) < kEpsilon : e == 0.0f) return 0;
        float ki = acc / e;
        k[i] = ki;
        // The update reads old a[i-j] while writing a[j], so it works from a copy.
        std::memcpy(prev, a, sizeof(a));
        a[i] = ki;
        for (int j = 1; j < i; ++j) a[j] = prev[j] + ki * prev[i - j];
        e = e * (1 - ki * ki);
    }
    // The result is the square root of the final prediction error, or 0 when the error has
    // collapsed; this is the frame gain G.
    if (stopNearZero) return e < kEpsilon ? 0.0f : std::sqrt(e);
    return e < 0 ? 0.0f : std::sqrt(e);
}

// Runs the all-pole lattice with zero-based k, unlike Durbin's 1-based output. Descending j reads
// each b[j-1] before it is overwritten, and b must hold kLpcOrder+1 words.
float LatticeSynthesis(float u, const float* k, float* b) {
    float f = u;
    for (int j = kLpcOrder; j >= 1; --j) {
        f = f - k[j - 1] * b[j - 1];
        b[j] = k[j - 1] * f + b[j - 1];
    }
    b[0] = f;
    return f;
}

uint8_t PitchCode(float period, float logBase) {
    if (period <= 0) return 0;
    float code = std::log(period / 25.0f) / logBase * 256.0f;
    // The inner clamp keeps a very negative log within int range. The outer clamp gives 1..255, so
    // a voiced frame never codes as 0; period 160 gives 256, stored as 255.
    return static_cast<uint8_t>(std::clamp(static_cast<int>(std::clamp(code, -1.0f, 512.0f)), 1, 255));
}

int16_t ToSample(float f) {
    // 0.9999 scales to 32764 at most.
    f = std::clamp(f, -0.9999f, 0.9999f);
    return static_cast<int16_t>(std::lround(f * 32767.0f));
}

}  // namespace LpcMath

TLpcEncoderState* LpcCreateEncoderState() { return new (std::nothrow) TLpcEncoderState(); }

void LpcInitEncoderState(TLpcEncoderState* st) {
    if (st == nullptr) return;
    std::memset(st, 0, sizeof(*st));
    for (int i = 0; i < kLpcBufferSamples; ++i)
        st->h[i] = (0.54f - 0.46f * std::cos(2.0f * static_cast<float>(M_PI) * i / 239.0f)) * 1.5863f;
    st->a = std::exp(-0.17384512f);
    st->oneMinusA = 1 - st->a;
    float r = std::exp(-0.08692256f);
    st->c3 = -2 * r * std::cos(0.43498986f);
    st->c4 = std::exp(-0.17384511f);
    // c5 = 1 + c3 + c4 gives the resonator unity gain at DC: a steady m0 makes y settle at m0.
    st->c5 = st->c4 + st->c3 + 1;
    st->L = LogBase();
}

int LpcEncodeFrame(const int16_t* in, uint8_t* out, TLpcEncoderState* st) {
    for (int n = 0; n < kLpcFrameSamples; ++n) {
        float v = in[n] / 32768.0f * 0.98f;
        st->s[kHistory + n] = v;
        // y uses the old m0 before t replaces it, so the resonator lags the one-pole stage by one
        // sample.
        float t = st->oneMinusA * v + st->a * st->m0;
        float y = st->c5 * st->m0 - st->c3 * st->m1 - st->c4 * st->m2;
        st->y[kHistory + n] = y;
        st->m0 = t;
        st->m2 = st->m1;
        st->m1 = y;
    }

    // Must run before the buffers shift, since it reads all 240 filtered samples.
    float period = Pitch(st);

    for (int i = 0; i < kLpcBufferSamples; ++i) st->windowed[i] = st->s[i] * st->h[i];
    float r[kLpcOrder + 1], k[kLpcOrder + 1];
    LpcMath::Autocorrelate(st->windowed, kLpcBufferSamples, kLpcOrder, r);
    float G = LpcMath::Durbin(r, kLpcOrder, k, true);

    out[0] = LpcMath::PitchCode(period, st->L);
    // Log-compresses the gain, then rounds to a multiple of 4 capped at 252. G = 10 gives about
    // 256, which becomes 255 and then 252.
    int g = static_cast<int>(std::lround(std::log(1 + 0.1718f * G) * 256.0f));
    g = std::min(g, 255);
    out[1] = static_cast<uint8_t>(std::min((g + 2) & ~3, 252));
    for (int i = 1; i <= kLpcOrder; ++i) {
        float ki = std::clamp(k[i], -0.9999f, 0.9999f);
        // Truncates toward zero and stores the value as a two's-complement byte. The decoder
        // scales by 1/128.
        out[1 + i] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int>(ki * 127.0f)));
    }

    // Keeps the newest 80 samples as the next frame's history.
    std::memmove(st->s, st->s + kLpcFrameSamples, kHistory * sizeof(float));
    std::memmove(st->y, st->y + kLpcFrameSamples, kHistory * sizeof(float));
    return kLpcFrameBytes;
}

TLpcDecoderState* LpcCreateDecoderState() { return new (std::nothrow) TLpcDecoderState(); }

void LpcInitDecoderState(TLpcDecoderState* st) {
    if (st == nullptr) return;
    *st = TLpcDecoderState();
    st->L = LogBase();
    st->noise.SeedFromClock();
}

int LpcDecodeFrame(const uint8_t* in, int16_t* out, TLpcDecoderState* st) {
    // Inverts PitchCode, so code 0 stays unvoiced and code 256 would give 25*6.4 = 160.
    float p = in[0] == 0 ? 0.0f : 25.0f * std::exp(st->L * in[0] / 256.0f);
    float q = std::fabs(p) < kEpsilon ? 3.0f : p;
    // Inverts the encoder's log gain and divides by the square root of the pulse count per 240
    // samples. Period 60 divides by 2, and unvoiced frames, treated as period 3, divide by
    // sqrt(80).
    float G = (std::exp(in[1] / 256.0f) - 1) / 0.1718f / std::sqrt(240.0f / q);
    float k[kLpcOrder];
    for (int i = 0; i < kLpcOrder; ++i) k[i] = static_cast<int8_t>(in[2 + i]) * 0.0078125f;

    float period = st->oldPeriod, gain = st->oldGain, periodStep = 0, gainStep = 0;
    // Ramps only between two voiced frames; otherwise the old period and gain hold for the whole
    // frame.
    if (st->oldPeriod != 0 && p != 0) {
        periodStep = (p - st->oldPeriod) / kLpcFrameSamples;
        gainStep = (G - st->oldGain) / kLpcFrameSamples;
    }
    // After an unvoiced frame, the first pulse sounds at sample 0.
    if (st->oldPeriod == 0) st->pulseCounter = 0;

    for (int n = 0; n < kLpcFrameSamples; ++n) {
        float u;
        if (period == 0) {
            u = (st->noise.Next() / 32768.0f - 0.5f) * gain * 1.5874f;
        } else if (st->pulseCounter == 0) {
            u = gain;
            // The counter then counts the zero samples before the next pulse.
            st->pulseCounter = static_cast<int>(period);
        } else {
            u = 0;
            --st->pulseCounter;
        }
        // The frame is heard through the previous frame's coefficients.
        out[n] = LpcMath::ToSample(LpcMath::LatticeSynthesis(u, st->oldK, st->b));
        period += periodStep;
        gain += gainStep;
    }
    // The new values take effect from the next frame.
    st->oldPeriod = p;
    st->oldGain = G;
    std::memcpy(st->oldK, k, sizeof(k));
    return kLpcFrameSamples;
}

namespace {

// One allocation holds both directions for the core table.
struct TLpcCore {
    TLpcEncoderState enc;
    TLpcDecoderState dec;
};

void* CoreCreate() { return new (std::nothrow) TLpcCore(); }
bool CoreInit(void* state, int frameLength) {
    // Only 0 or the 160-sample frame length is accepted.
    if (frameLength != 0 && frameLength != kLpcFrameSamples) return false;
    auto* core = static_cast<TLpcCore*>(state);
    LpcInitEncoderState(&core->enc);
    LpcInitDecoderState(&core->dec);
    return true;
}
int CoreEncode(void* state, const int16_t* samples, uint8_t* out) {
    return LpcEncodeFrame(samples, out, &static_cast<TLpcCore*>(state)->enc);
}
int CoreDecode(void* state, const uint8_t* in, int16_t* samples) {
    return LpcDecodeFrame(in, samples, &static_cast<TLpcCore*>(state)->dec);
}
void CoreDestroy(void* state) { delete static_cast<TLpcCore*>(state); }

}  // namespace

// No hint function is provided, so this entry is null.
const CodecCoreOps kLpcCoreOps = {"LPC 4.8",  kLpcFrameSamples, kLpcFrameBytes, CoreCreate, CoreInit,
                                  CoreEncode, CoreDecode,       CoreDestroy,    nullptr};
