// Quantisers and the 54-bit channel frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/lpc10/Lpc10Codec.h"
#include "codecs/lpc10/Lpc10Tables.h"

using namespace lpc10tab;

namespace {

// Round to nearest, ties to even: the floating-point unit's own mode.
int RoundEven(float v) { return static_cast<int>(std::nearbyint(v)); }

// Slot numbers of the channel order: 1 pitch, 2 RMS, 4..13 = K10..K1.
int* SlotField(Lpc10Codes& codes, int slot) {
    if (slot == 1) return &codes.pitch;
    if (slot == 2) return &codes.rms;
    // Slot 13 gives rc[0] (K1) and slot 4 gives rc[9] (K10); kBitOrder contains no slot 3.
    return &codes.rc[13 - slot];
}

}  // namespace

// Capping at 1023 keeps the value below the top level, 1024. Each round can move j twice: the
// second test sees the j the first one set. Example: rms 0 walks j 32, 48, 56, 60, 62, 63 and
// returns 31 - 31 = 0; full scale 4096 ends at j = 1 and returns 31.
int Lpc10QuantiseRms(float rms) {
    int irms = std::min(RoundEven(rms), 1023);
    // Binary search of the descending table (1-based entry j).
    int j = 32;
    int step = 16;
    for (int i = 0; i < 5; ++i) {
        if (irms > kRms[j - 1]) j -= step;
        if (irms < kRms[j - 1]) j += step;
        step /= 2;
    }
    if (irms > kRms[j - 1]) --j;
    // Pairs of the 64 levels share one 5-bit code.
    return 31 - j / 2;
}

// Only the even entries are decoded: code 31 gives kRms[0] = 1024, code 0 gives kRms[62] = 1.
int Lpc10DecodeRms(int code) { return kRms[2 * (31 - (code & 31))]; }

void Lpc10QuantiseRc(const float* rc, int* codes) {
    for (int k = 0; k < 2; ++k) {
        int v = RoundEven(rc[k] * 32768.0f);
        int m = std::min(std::abs(v) / 512, 63);
        codes[k] = v < 0 ? -kLarEncode[m] : kLarEncode[m];
    }
    for (int k = 2; k < kLpc10Order; ++k) {
        int e = 9 - k;  // encoder tables run from K10 down
        // K3..K10 are halved, biased, scaled, clamped to a signed byte and then shifted down to
        // their field width.
        int half = RoundEven(rc[k] * 32768.0f) / 2;
        int v = RoundEven(static_cast<float>(half + kRcEncodeBias[e]) * kRcEncodeScale[e]);
        v = std::clamp(v, -127, 127);
        bool negative = v < 0;
        v /= 1 << kRcEncodeShift[e];
        if (negative) v -= 1;
        codes[k] = v;
    }
}

void Lpc10DecodeRc(const int* codes, float* rc) {
    for (int k = 0; k < 2; ++k) {
        int c = codes[k];
        // A 5-bit field sign-extends to -16..15; only -16 lies past the table's 15 magnitudes and
        // is read as 0.
        if (c < 0 && -c > 15) c = 0;
        int v = kLarDecode[2 * std::abs(c)] << (15 - kRcDecodeWidth[k]);
        rc[k] = static_cast<float>(c < 0 ? -v : v) / 16384.0f;
    }
    for (int k = 2; k < kLpc10Order; ++k) {
        int d = k - 2;  // decoder tables run from K3 up
        int shifted = codes[k] * (1 << (15 - kRcDecodeWidth[k])) + kRcDecodeOffset[d];
        int v =
            static_cast<int>(static_cast<float>(shifted) * kRcDecodeScale[d] + static_cast<float>(kRcDecodeBias[d]));
        rc[k] = static_cast<float>(v) / 16384.0f;
    }
}

// Both halves voiced sends a lag code; otherwise the code is 0..3, two times the first half's flag
// plus the second's, so a voiced first half alone gives 2.
int Lpc10PitchCode(const int voice[2], int pitchIndex) {
    if (voice[0] && voice[1]) return kPitchEncode[std::clamp(pitchIndex, 1, 60) - 1];
    return 2 * (voice[0] ? 1 : 0) + (voice[1] ? 1 : 0);
}

void Lpc10Quantise(const Lpc10Params& params, Lpc10Codes* codes) {
    codes->pitch = Lpc10PitchCode(params.voice, params.pitchIndex);
    codes->rms = Lpc10QuantiseRms(params.rms);
    Lpc10QuantiseRc(params.rc, codes->rc);
}

void Lpc10PackFrame(const Lpc10Codes& codes, int sync, uint8_t* frame) {
    // Working on a copy lets the shifts eat each field without touching the caller's codes.
    Lpc10Codes left = codes;  // fields give up their bits least significant first
    std::memset(frame, 0, kLpc10FrameBytes);
    for (int i = 0; i < 54; ++i) {
        int bit;
        if (i < 53) {
            int* field = SlotField(left, kBitOrder[i]);
            bit = *field & 1;
            *field >>= 1;  // arithmetic shift keeps two's complement bits of negative codes
        } else {
            bit = sync & 1;
        }
        // Bit i goes to byte i / 8 at bit i % 8; sync is bit 53, byte 6 bit 5, and the top two
        // bits of byte 6 stay zero from the memset.
        if (bit) frame[i / 8] = static_cast<uint8_t>(frame[i / 8] | (1u << (i % 8)));
    }
}

int Lpc10UnpackFrame(const uint8_t* frame, Lpc10Codes* codes) {
    Lpc10Codes out{};
    // Counting bits per slot puts each field's bits back least significant first, in the order
    // PackFrame took them.
    int got[14] = {};  // bits gathered per slot
    for (int i = 0; i < 53; ++i) {
        int bit = (frame[i / 8] >> (i % 8)) & 1;
        int slot = kBitOrder[i];
        *SlotField(out, slot) |= bit << got[slot];
        ++got[slot];
    }
    for (int k = 0; k < kLpc10Order; ++k) {
        int mask = kSignMask[9 - k];
        // The mask is a field's top bit; subtracting twice it sign-extends, so the 5-bit K1 field
        // 31 becomes -1.
        if (out.rc[k] & mask) out.rc[k] -= 2 * mask;
    }
    *codes = out;
    return (frame[53 / 8] >> (53 % 8)) & 1;
}
