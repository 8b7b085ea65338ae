// The codec's entry points: states, frame encode and decode, and the common core shape.
#include "codecs/lpc10/Lpc10Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "codecs/lpc10/Lpc10Synthesis.h"
#include "codecs/lpc10/Lpc10Tables.h"

using namespace lpc10tab;

namespace {

// Sets up the additive generator so that `k` trails `j` by three places in the five-word ring;
// `Lpc10NextNoise` moves both down together, so the gap never changes.
void SeedNoise(Lpc10NoiseGenerator* noise) {
    noise->j = 1;
    noise->k = 4;
    std::memcpy(noise->words, kNoiseSeed, sizeof noise->words);
}

}  // namespace

Lpc10EncoderState* Lpc10CreateEncoderState() { return new (std::nothrow) Lpc10EncoderState{}; }

// After zeroing, both windows start at 307..462, the default 156-sample voicing window;
// `ShiftBuffers` then moves them into the previous-frame slot on the first call. `onsetPtr` is one
// more than the number of stored onsets, so 1 means none. The band-energy seeds fix the first
// dither and SNR before any speech has been measured. Always returns 0.
int Lpc10InitEncoderState(Lpc10EncoderState* st) {
    std::memset(st, 0, sizeof *st);
    st->onsetPtr = 1;
    st->voicingWin[2][0] = 307;
    st->voicingWin[2][1] = 462;
    st->analysisWin[2][0] = 307;
    st->analysisWin[2][1] = 462;
    st->onsetDen = 1.0f;
    st->slopePtr1 = 1;
    st->slopePtr2 = 9;
    st->dither = 20.0f;
    st->snr = 1024.0f;
    st->lowBandVoiced = 3000;
    st->lowBandUnvoiced = 93;
    st->fullBandVoiced = 3000;
    st->fullBandUnvoiced = 187;
    st->oldFullBandUnvoiced = 187;
    st->smoothFullBandUnvoiced = 187;
    st->oldLowBandUnvoiced = 93;
    st->smoothLowBandUnvoiced = 93;
    st->frameLength = kLpc10FrameSamples;
    st->order = kLpc10Order;
    return 0;
}

Lpc10DecoderState* Lpc10CreateDecoderState() { return new (std::nothrow) Lpc10DecoderState{}; }

// `oldPitch` 60 is used until a fully voiced frame supplies a pitch.
void Lpc10InitDecoderState(Lpc10DecoderState* st) {
    std::memset(st, 0, sizeof *st);
    st->oldPitch = 60;
    st->synthFill = kLpc10FrameSamples;
    st->oldRms = 1.0f;
    st->firstCall = 1;
    st->frameLength = kLpc10FrameSamples;
    st->order = kLpc10Order;
    SeedNoise(&st->noise);
}

// Each call adds `words[j]` into `words[k]` and then steps both indices down, wrapping from 0 to
// 4. From the seed state, the first call updates `words[4]` from `words[1]`. The second updates
// `words[3]` from `words[0]`.
int Lpc10NextNoise(Lpc10NoiseGenerator* noise) {
    // Additive generator over five 16-bit words; sums wrap at 16 bits.
    int j = std::clamp(noise->j, 0, 4), k = std::clamp(noise->k, 0, 4);
    // The sum is taken in unsigned 16-bit arithmetic, so it wraps modulo 65536 instead of
    // overflowing a signed value.
    noise->words[k] =
        static_cast<int16_t>(static_cast<uint16_t>(noise->words[k]) + static_cast<uint16_t>(noise->words[j]));
    int value = noise->words[k];
    noise->k = k == 0 ? 4 : k - 1;
    noise->j = j == 0 ? 4 : j - 1;
    return value;
}

// The parameters packed here belong to an earlier frame than these samples, because the analysis
// holds its decisions back. The sync bit alternates 0, 1, 0 from frame to frame.
int Lpc10EncodeFrame(const int16_t* samples, uint8_t* frame, Lpc10EncoderState* st) {
    float speech[kLpc10FrameSamples];
    for (int i = 0; i < kLpc10FrameSamples; ++i) speech[i] = static_cast<float>(samples[i]) * (1.0f / 32768.0f);
    Lpc10HighPass(st, speech);
    Lpc10Params params;
    Lpc10Analyse(st, speech, &params);
    Lpc10Codes codes;
    Lpc10Quantise(params, &codes);
    Lpc10PackFrame(codes, st->syncToggle, frame);
    st->syncToggle ^= 1;
    return kLpc10FrameBytes;
}

// Only the low seven bits are used. Codes 0 to 3 give the voicing pairs {0,0}, {0,1}, {1,0} and
// {1,1}. For example, code 2 makes the first half voiced and the second unvoiced, and returns
// `oldPitch` unchanged. Only fully voiced frames update `oldPitch`.
int Lpc10DecodePitch(Lpc10DecoderState* st, int code, int voice[2]) {
    code &= 127;
    voice[0] = code < 2 ? 0 : 1;
    voice[1] = (code == 0 || code == 2) ? 0 : 1;
    // Codes that carry no pitch, and frames half voiced, keep the last voiced pitch.
    int pitch = kPitchDecode[code];
    if (pitch < 5) pitch = st->oldPitch;
    if (voice[0] && voice[1]) st->oldPitch = pitch;
    else if (voice[0] != voice[1]) pitch = st->oldPitch;
    return pitch;
}

int Lpc10DecodeFrame(const uint8_t* frame, int16_t* samples, Lpc10DecoderState* st) {
    Lpc10Codes codes;
    Lpc10UnpackFrame(frame, &codes);
    int voice[2];
    int pitch = Lpc10DecodePitch(st, codes.pitch, voice);
    float rms = static_cast<float>(Lpc10DecodeRms(codes.rms));
    float rc[kLpc10Order];
    Lpc10DecodeRc(codes.rc, rc);

    float speech[kLpc10FrameSamples];
    Lpc10Synthesise(st, voice, pitch, rms, rc, speech);
    for (int i = 0; i < kLpc10FrameSamples; ++i) {
        // Rounds and saturates the sample. For example, 1.2 gives 39321.6 before clamping, which
        // becomes 32767.
        float v = std::nearbyint(speech[i] * 32768.0f);
        samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
    return kLpc10FrameSamples;
}

namespace {

// The common core shape has one state for both directions.
struct Lpc10Core {
    Lpc10EncoderState enc;
    Lpc10DecoderState dec;
};

// Returns null, without initialising anything, if the allocation fails.
void* CoreCreate() {
    Lpc10Core* core = new (std::nothrow) Lpc10Core{};
    if (core) {
        Lpc10InitEncoderState(&core->enc);
        Lpc10InitDecoderState(&core->dec);
    }
    return core;
}

// A frame length of 0 accepts the default. Any length other than 0 or `kLpc10FrameSamples` is
// refused and leaves the state unchanged.
bool CoreInit(void* state, int frameLength) {
    if (frameLength != 0 && frameLength != kLpc10FrameSamples) return false;
    auto* core = static_cast<Lpc10Core*>(state);
    Lpc10InitEncoderState(&core->enc);
    Lpc10InitDecoderState(&core->dec);
    return true;
}

int CoreEncode(void* state, const int16_t* samples, uint8_t* out) {
    return Lpc10EncodeFrame(samples, out, &static_cast<Lpc10Core*>(state)->enc);
}

int CoreDecode(void* state, const uint8_t* in, int16_t* samples) {
    return Lpc10DecodeFrame(in, samples, &static_cast<Lpc10Core*>(state)->dec);
}

void CoreDestroy(void* state) { delete static_cast<Lpc10Core*>(state); }

}  // namespace

const CodecCoreOps kLpc10CoreOps = {"LPC-10",   kLpc10FrameSamples, kLpc10FrameBytes, CoreCreate, CoreInit,
                                    CoreEncode, CoreDecode,         CoreDestroy,      nullptr};
