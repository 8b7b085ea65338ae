#pragma once
// LSF quantisation with the switched moving-average predictor and its inverse. LSFs are
// radians (0..pi); LSPs their cosines.
namespace g729 {

// Called with each warning text the core would otherwise print ("warning LSP Low \n", ...).
using WarningFn = void (*)(void* context, const char* text);
// The default: the diagnostics log.
void LogWarning(void* context, const char* text);

struct Warnings {
    WarningFn fn = LogWarning;
    void* context = nullptr;
    void operator()(const char* text) const {
        if (fn) fn(context, text);
    }
};

// Moving-average memory of the last four quantised (unpredicted) LSF vectors.
struct LsfPredictor {
    float freqPrev[4][10];
    void Reset();
};

// Orders and spaces an LSF vector: swaps any out-of-order neighbours in one pass, keeps the
// first above 0.005 and the last below 3.135 (warning each time), and every gap at least
// 0.0392.
void LspStability(float* lsf, const Warnings& warn);

// Quantises lsp (cosine domain) into lspq and the two LSP fields (L0|L1, L2|L3).
void QuantizeLsp(LsfPredictor& pred, const float* lsp, float* lspq, int* fields, const Warnings& warn);

// The decoder's side: fields to quantised LSPs. On an erased frame the last good LSFs are
// repeated (prevLsf, prevMode) and the predictor memory follows them.
struct LsfDecoderState {
    LsfPredictor pred;
    float prevLsf[10];
    int prevMode;
    void Reset();
};
void DecodeLsp(LsfDecoderState& state, const int* fields, bool erased, float* lspq, const Warnings& warn);

}  // namespace g729
