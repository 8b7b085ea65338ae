/*
 * Encodes one frame of 16-bit speech into a packed CELP frame and registers the encoder and
 * decoder as three codec core tables. CelpEncodeFrame filters the input, derives a tenth-order
 * predictor from the windowed current frame and quantises it as line spectral pairs. It then calls
 * SearchSubframe four times over a span delayed by half a frame, each time with the predictor
 * interpolated for that subframe. SearchSubframe picks a whole adaptive-codebook delay, a pitch
 * gain, a stochastic codeword and its gain by analysis by synthesis, then replays the chosen
 * excitation into the adaptive memory and the filter memories. TCelpEncoderState carries all of
 * this across frames, so CelpInitEncoderState must run before the first frame.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "codecs/celp/CelpCodec.h"
#include "codecs/celp/CelpFilters.h"
#include "codecs/celp/CelpTables.h"

namespace {

// Becomes oldLsp at init, so the first frame interpolates from these values; they use the same
// units as SearchLsp's output, a level in Hz divided by 8000.
const float kEncoderInitialLsp[kCelpOrder] = {0.03f, 0.05f, 0.09f, 0.13f, 0.19f, 0.23f, 0.29f, 0.33f, 0.39f, 0.44f};
// Levels per LSP row: 8 for the 3-bit indices and 16 for the 4-bit ones, matching the widths the
// frame packer writes.
constexpr int kLspRowLength[kCelpOrder] = {8, 16, 16, 16, 16, 8, 8, 8, 8, 8};
constexpr int kImpulseLength = 30;
// A large seed for a root search: the first product value * ref has the sign of value, so starting
// positive keeps walking while the chain value is not negative.
constexpr double kReference = 9e9;

// Any length other than 240, 360 or 480 falls back to 240.
int EncoderFrameLength(int F) { return F == 240 || F == 360 || F == 480 ? F : 240; }

// Levinson-Durbin to a predictor with A(z) = 1 + sum a[i] z^-i.
void PredictorFromAutocorrelation(const double* r, float* a) {
    // cur starts as {1, 0, ...}; if the error energy reaches zero, the loop stops and the higher
    // coefficients stay zero, so all-zero input gives a = {1, 0, ..., 0}.
    double cur[kCelpOrder + 1] = {1}, prev[kCelpOrder + 1];
    double e = r[0];
    for (int i = 1; i <= kCelpOrder; ++i) {
        if (e <= 0) break;
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += cur[j] * r[i - j];
        double k = -acc / e;
        // prev is needed because cur[j] reads prev[i - j], which this same loop would otherwise
        // already have overwritten.
        std::memcpy(prev, cur, sizeof(cur));
        cur[i] = k;
        for (int j = 1; j < i; ++j) cur[j] = prev[j] + k * prev[i - j];
        e *= 1 - k * k;
    }
    for (int i = 0; i <= kCelpOrder; ++i) a[i] = static_cast<float>(cur[i]);
}

// The reduced sum or difference polynomial evaluated at x = cos(w) (five-term chain).
double EvaluateChain(const double* c, double x) {
    double t1 = 2 * x + c[0];
    double t2 = 2 * x * t1 - 1 + c[1];
    double t3 = 2 * x * t2 - t1 + c[2];
    double t4 = 2 * x * t3 - t2 + c[3];
    return x * t4 - t3 + c[4];
}

// Finds and quantises the LSPs in one walk over each row's quantiser levels.
void SearchLsp(const float* a, int* index, float* lsp) {
    double sum[5], diff[5];
    // Folds a[1..10] from both ends into two five-term chains for EvaluateChain: sum subtracts
    // each previous term, diff adds it, and the last term of each is halved.
    sum[0] = a[1] + a[10] - 1;
    diff[0] = a[1] - a[10] + 1;
    for (int i = 1; i < 4; ++i) {
        sum[i] = a[i + 1] + a[10 - i] - sum[i - 1];
        diff[i] = a[i + 1] - a[10 - i] + diff[i - 1];
    }
    sum[4] = (a[5] + a[6] - sum[3]) / 2;
    diff[4] = (a[5] - a[6] + diff[3]) / 2;
    double reference[2] = {kReference, kReference};

    float previous = 0;
    for (int j = 0; j < kCelpOrder; ++j) {
        // Even j search the sum chain and odd j the diff chain, so the LSPs alternate between the
        // two; each chain keeps its own reference sign in reference[j % 2].
        const double* chain = j % 2 == 0 ? sum : diff;
        double& ref = reference[j % 2];
        const int* row = CelpTables::kLspLevels[j];
        const int length = kLspRowLength[j];
        int start = 0;
        if (j > 0) {
            // The first level not below the previous LSP; past the row's end, its last level.
            start = length - 1;
            for (int i = 0; i < length; ++i) {
                if (row[i] / 8000.0f >= previous) {
                    start = i;
                    break;
                }
            }
        }
        int level = start;
        double value = EvaluateChain(chain, std::cos(2 * M_PI * row[level] / 8000.0));
        bool moved = false;
        // Walks up the row while the chain value keeps the sign of ref, stopping at the first sign
        // change or at the row's last level; ref trails one level behind value.
        while (value * ref >= 0 && level + 1 < length) {
            ref = value;
            ++level;
            moved = true;
            value = EvaluateChain(chain, std::cos(2 * M_PI * row[level] / 8000.0));
        }
        int chosen = level;
        // Between the two levels around the sign change, the one whose chain value is nearer zero
        // wins; if the walk never moved, the start level is kept.
        if (moved && std::fabs(ref) <= std::fabs(value)) chosen = level - 1;
        index[j] = chosen;
        lsp[j] = row[chosen] / 8000.0f;
        previous = lsp[j];
        // The next root of this chain comes with the opposite sign change, so its search must walk
        // while the value keeps the sign it has just changed to.
        ref = ref >= 0 ? -kReference : kReference;
    }
}

// y = h * v, truncated to n samples and the impulse response's length.
void Convolve(const float* h, const float* v, float* y, int n) {
    for (int k = 0; k < n; ++k) {
        float s = 0;
        // Only the first 30 taps of h are used: for k = 40 the sum runs over h[0..29] and
        // v[40..11].
        int top = std::min(k, kImpulseLength - 1);
        for (int j = 0; j <= top; ++j) s += h[j] * v[k - j];
        y[k] = s;
    }
}

void Score(const float* target, const float* y, int n, float* score, float* gain) {
    double corr = 0, energy = 0;
    for (int k = 0; k < n; ++k) {
        corr += static_cast<double>(target[k]) * y[k];
        energy += static_cast<double>(y[k]) * y[k];
    }
    // A zero vector then scores 0 with gain 0 instead of dividing by zero.
    if (energy <= 0) energy = 1;
    *score = static_cast<float>(corr * corr / energy);
    *gain = static_cast<float>(corr / energy);
}

// The adaptive-codebook vector of a whole delay, before the memory shifts: past samples, and
// for delays below L the vector's own start repeated.
void WholeDelayVector(const float* memory, int n, int L, int M, float* v) {
    // With M = 20 and L = 60, v[0..19] copies memory[n-20..n-1] and v[20..59] repeats those 20
    // values twice.
    for (int k = 0; k < L; ++k) v[k] = k < M ? memory[n - M + k] : v[k - M];
}

// Only delays within 0.0001 of a whole number are scored; the table's fractional entries are
// skipped in the search.
bool IsWhole(float delay) { return delay - std::floor(delay) < 0.0001f; }

struct Subframe {
    int delayIndex;
    int pitchGain;
    int codeword;
    int codebookGain;
};

// Codes one subframe of L samples with predictor a: it builds the weighted target, searches delay
// and pitch gain, then the codeword and its gain, and updates st->adaptive, st->synthesis,
// st->weightedSynthesis, st->previousDelay and st->subframeCounter.
Subframe SearchSubframe(TCelpEncoderState* st, const float* a, const float* span, int L) {
    using namespace CelpFilters;
    float aw[kCelpOrder + 1];
    Expand(a, st->gamma, aw);

    // Target: the weighted span less the weighted synthesis filter's ringing.
    float sw[kCelpMaxSubframe], zir[kCelpMaxSubframe], zeros[kCelpMaxSubframe] = {0};
    AllZero(a, span, sw, L, st->weightZero);
    AllPole(aw, sw, sw, L, st->weightPole);
    float ringing[kCelpOrder + 1];
    // The ringing runs on a copy so that working out the zero-input response leaves
    // weightedSynthesis unchanged; the real update comes at the end with the chosen excitation.
    std::memcpy(ringing, st->weightedSynthesis, sizeof(ringing));
    AllPole(aw, zeros, zir, L, ringing);
    float t0[kCelpMaxSubframe];
    for (int k = 0; k < L; ++k) t0[k] = sw[k] - zir[k];

    float h[kImpulseLength];
    // h is the impulse response of 1/Aw(z), cut to kImpulseLength samples; Convolve uses it to
    // filter every candidate.
    for (int k = 0; k < kImpulseLength; ++k) {
        float v = k == 0 ? 1.0f : 0.0f;
        for (int i = 1; i <= kCelpOrder && i <= k; ++i) v -= aw[i] * h[k - i];
        h[k] = v;
    }

    Subframe out{0, 6, 1, 0};
    // The counter runs on across frames, and a frame has four subframes, so subframes 0 and 2
    // always fall on odd counts and 1 and 3 on even ones.
    ++st->subframeCounter;
    const bool odd = st->subframeCounter % 2 == 1;
    float v[kCelpMaxSubframe], y[kCelpMaxSubframe], ya[kCelpMaxSubframe] = {0};
    float pitchGain = 0;
    if (st->subframeCounter == 1) {
        // Nothing to predict from yet: delay 20 with gain 0.
        out.delayIndex = 0;
        out.pitchGain = 6;
    } else {
        int first = 0, last = kCelpDelays - 1;
        // Even subframes search only the window that DeltaWindowStart gives for the previous
        // delay, so they can be sent as an offset within it.
        if (!odd) {
            first = CelpDetail::DeltaWindowStart(st->previousDelay);
            last = first + kCelpDeltaWindow - 1;
        }
        float scores[kCelpDelays] = {0}, gains[kCelpDelays] = {0};
        for (int i = first; i <= last; ++i) {
            float delay = CelpTables::kDelays[i];
            if (!IsWhole(delay)) continue;
            WholeDelayVector(st->adaptive, st->n, L, static_cast<int>(delay), v);
            Convolve(h, v, y, L);
            Score(t0, y, L, &scores[i], &gains[i]);
        }
        int best = first;
        for (int i = first; i <= last; ++i)
            if (scores[i] > scores[best]) best = i;
        int chosen = best;
        // Each listed submultiple of the best delay (at most three) gets its best score within ±8
        // indices; if that reaches 0.88 of the best score, it is chosen, and later submultiples
        // override earlier ones.
        if (odd) {
            const int* sub = CelpTables::kSubmultiples[best];
            for (int m = 1; m <= sub[0] && m < 4; ++m) {
                int centre = sub[m];
                if (centre < 0) continue;
                int lo = std::max(first, centre - 8), hi = std::min(last, centre + 8);
                int local = lo;
                for (int i = lo; i <= hi; ++i)
                    if (scores[i] > scores[local]) local = i;
                if (scores[local] >= 0.88f * scores[best]) chosen = local;
            }
        }
        st->previousDelay = chosen;
        out.delayIndex = chosen;
        float g = gains[chosen];
        int gi = 0;
        // Nearest of the 32 pitch-gain levels to the optimal gain; on a tie the lower index stays.
        for (int i = 1; i < 32; ++i)
            if (std::fabs(CelpTables::kPitchGains[i] - g) < std::fabs(CelpTables::kPitchGains[gi] - g)) gi = i;
        out.pitchGain = gi;
        pitchGain = CelpTables::kPitchGains[gi];
        WholeDelayVector(st->adaptive, st->n, L, static_cast<int>(CelpTables::kDelays[chosen]), v);
        Convolve(h, v, ya, L);
    }
    // After the first subframe the next window is based on index 0.
    if (st->subframeCounter == 1) st->previousDelay = 0;

    float t1[kCelpMaxSubframe];
    for (int k = 0; k < L; ++k) t1[k] = t0[k] - pitchGain * ya[k];

    // A search size of 0 or 1 still tries one codeword.
    const int count = st->searchSize <= 1 ? 1 : st->searchSize;
    float bestScore = -1, bestGain = 0;
    float cw[kCelpMaxSubframe];
    for (int i = 1; i <= count; ++i) {
        // Codewords overlap, shifted two values apart: codeword 1 starts at 510, and 510 + 120
        // (the longest subframe) stays within the 632 values.
        const signed char* code = CelpTables::kStochasticCodebook + 2 * (256 - i);
        for (int k = 0; k < L; ++k) cw[k] = code[k];
        Convolve(h, cw, y, L);
        float score, gain;
        Score(t1, y, L, &score, &gain);
        // With >=, a tie goes to the later codeword.
        if (score >= bestScore) {
            bestScore = score;
            bestGain = gain;
            out.codeword = i;
        }
    }
    // The 0.000001 seeds keep the ratio defined for a silent target.
    double cross = 0.000001, power = 0.000001;
    for (int k = 0; k < L; ++k) {
        cross += static_cast<double>(t0[k]) * t1[k];
        power += static_cast<double>(t0[k]) * t0[k];
    }
    float s = static_cast<float>(std::sqrt(std::fabs(cross / power)));
    // s below 0.2 becomes 0.2 and s up to 0.9 stays; above that it is boosted, so s = 0.95 gives
    // 1.33.
    float factor = s < 0.2f ? 0.2f : (s <= 0.9f ? s : 1.4f * s);
    float gain = bestGain * factor;
    int gi = 0;
    // The index is the count of decision levels the scaled gain exceeds, from 0 to 31.
    for (int i = 0; i < 31; ++i)
        if (gain > CelpTables::kGainDecisionLevels[i]) ++gi;
    out.codebookGain = gi;

    // Bring the adaptive codebook and the filters to the state the decoder reaches.
    const float cbGain = CelpTables::kCodebookGains[gi];
    const signed char* code = CelpTables::kStochasticCodebook + 2 * (256 - out.codeword);
    float e[kCelpMaxSubframe];
    for (int k = 0; k < L; ++k) e[k] = cbGain * code[k];
    CelpDetail::AdaptiveVector(st->adaptive, st->n, L, CelpTables::kDelays[out.delayIndex]);
    // q is where the newest L samples of the adaptive memory start; each is read as the adaptive
    // vector and then replaced by the total excitation.
    const int q = st->n - L;
    for (int k = 0; k < L; ++k) {
        e[k] += pitchGain * st->adaptive[q + k];
        st->adaptive[q + k] = e[k];
    }
    float scratch[kCelpMaxSubframe];
    // Only the filter memories matter here; the scratch output is discarded.
    AllPole(a, e, scratch, L, st->synthesis);
    AllPole(aw, e, scratch, L, st->weightedSynthesis);
    return out;
}

}  // namespace

// Returns null when the allocation fails.
TCelpEncoderState* CelpCreateEncoderState() { return new (std::nothrow) TCelpEncoderState(); }

void CelpInitEncoderState(TCelpEncoderState* st, int frameLength) {
    *st = TCelpEncoderState();
    st->F = EncoderFrameLength(frameLength);
    // Adaptive memory length: 60 + 149 = 209 samples for F = 240.
    st->n = st->F / 4 + 149;
    std::memcpy(st->oldLsp, kEncoderInitialLsp, sizeof(kEncoderInitialLsp));
    st->delays = kCelpDelays;
    st->deltaWindow = kCelpDeltaWindow;
    st->searchSize = 256;
    st->previousDelay = 1;
    st->subframeCounter = 0;
    st->gamma = 0.8f;
    // Hamming window over the whole frame, used for the autocorrelation.
    for (int i = 0; i < st->F; ++i)
        st->window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * i / (st->F - 1)));
}

// Sizes above 256 and below 0 are clamped; 0 then acts as 1 in the search.
void CelpSetCodebookSearchSize(TCelpEncoderState* st, int size) { st->searchSize = std::clamp(size, 0, 256); }

// Reads st->F samples from in, writes one packed frame to out and returns kCelpFrameBytes;
// subframes are F / 4 samples long.
int CelpEncodeFrame(const int16_t* in, uint8_t* out, TCelpEncoderState* st) {
    const int F = st->F, L = F / 4, half = F / 2;
    float hp[kCelpMaxFrame];
    for (int n = 0; n < F; ++n) {
        float x = in[n];
        // Second-order recursive filter; its numerator taps sum to zero, so a constant input
        // decays to zero output.
        float u = 0.946f * x - 1.892f * st->hpIn[0] + 0.946f * st->hpIn[1];
        float y = u + 1.889033f * st->hpOut[0] - 0.894874f * st->hpOut[1];
        st->hpIn[1] = st->hpIn[0];
        st->hpIn[0] = x;
        st->hpOut[1] = st->hpOut[0];
        st->hpOut[0] = y;
        hp[n] = y;
    }
    // Half a frame of delay: the span coded now is centred on the frame boundary.
    float span[kCelpMaxFrame];
    // For F = 240 the span is previousFrame[120..239] followed by hp[0..119].
    std::memcpy(span, st->previousFrame + half, half * sizeof(float));
    std::memcpy(span + half, hp, half * sizeof(float));

    double r[kCelpOrder + 1];
    float windowed[kCelpMaxFrame];
    // The predictor comes from the current filtered frame, while the coded span trails it by half
    // a frame.
    for (int i = 0; i < F; ++i) windowed[i] = hp[i] * st->window[i];
    for (int lag = 0; lag <= kCelpOrder; ++lag) {
        double s = 0;
        for (int i = lag; i < F; ++i) s += static_cast<double>(windowed[i]) * windowed[i - lag];
        r[lag] = s;
    }
    float a[kCelpOrder + 1];
    PredictorFromAutocorrelation(r, a);
    float expand = 1;
    // Scales a[i] by 0.994127 to the power i.
    for (int i = 1; i <= kCelpOrder; ++i) {
        expand *= 0.994127f;
        a[i] *= expand;
    }

    TCelpFrame frame;
    float lsp[kCelpOrder];
    SearchLsp(a, frame.lsp, lsp);

    for (int s = 0; s < 4; ++s) {
        float set[kCelpOrder], pa[kCelpOrder + 1];
        CelpDetail::InterpolateLsp(st->oldLsp, lsp, s, set);
        CelpDetail::LspToPredictor(set, pa);
        // Read before the search, because SearchSubframe overwrites previousDelay and the offset
        // must use the window the search used.
        int previous = st->previousDelay;
        Subframe sub = SearchSubframe(st, pa, span + s * L, L);
        bool odd = st->subframeCounter % 2 == 1;
        // Even-count subframes send the delay index as an offset from their search window's start.
        frame.delay[s] = odd ? sub.delayIndex : sub.delayIndex - CelpDetail::DeltaWindowStart(previous);
        frame.pitchGain[s] = sub.pitchGain;
        frame.codeword[s] = sub.codeword;
        frame.codebookGain[s] = sub.codebookGain;
    }
    std::memcpy(st->oldLsp, lsp, sizeof(lsp));
    std::memcpy(st->previousFrame, hp, F * sizeof(float));
    CelpPackFrame(frame, out);
    return kCelpFrameBytes;
}

namespace {

// One allocation holds an encoder and a decoder, so a single core state serves both directions.
struct TCelpCore {
    TCelpEncoderState enc;
    TCelpDecoderState dec;
};

void* CoreCreate() { return new (std::nothrow) TCelpCore(); }
template <int kFrame>
bool CoreInit(void* state, int frameLength) {
    // A length of 0 selects the table's default frame; any length the codec lacks is refused.
    if (frameLength == 0) frameLength = kFrame;
    if (frameLength != 240 && frameLength != 360 && frameLength != 480) return false;
    auto* core = static_cast<TCelpCore*>(state);
    CelpInitEncoderState(&core->enc, frameLength);
    CelpInitDecoderState(&core->dec, frameLength);
    return true;
}
int CoreEncode(void* state, const int16_t* samples, uint8_t* out) {
    return CelpEncodeFrame(samples, out, &static_cast<TCelpCore*>(state)->enc);
}
int CoreDecode(void* state, const uint8_t* in, int16_t* samples) {
    return CelpDecodeFrame(in, samples, &static_cast<TCelpCore*>(state)->dec);
}
void CoreDestroy(void* state) { delete static_cast<TCelpCore*>(state); }
// The GSM hint is ignored; only the codebook search size applies.
void CoreHint(void* state, int celpSearchSize, int) {
    CelpSetCodebookSearchSize(&static_cast<TCelpCore*>(state)->enc, celpSearchSize);
}

}  // namespace

// The three tables differ only in name, frame length and default init length; all share one state
// type.
const CodecCoreOps kCelp45CoreOps = {"CELP 4.5", 240,        kCelpFrameBytes, CoreCreate, CoreInit<240>,
                                     CoreEncode, CoreDecode, CoreDestroy,     CoreHint};
const CodecCoreOps kCelp30CoreOps = {"CELP 3.0", 360,        kCelpFrameBytes, CoreCreate, CoreInit<360>,
                                     CoreEncode, CoreDecode, CoreDestroy,     CoreHint};
const CodecCoreOps kCelp23CoreOps = {"CELP 2.3", 480,        kCelpFrameBytes, CoreCreate, CoreInit<480>,
                                     CoreEncode, CoreDecode, CoreDestroy,     CoreHint};
