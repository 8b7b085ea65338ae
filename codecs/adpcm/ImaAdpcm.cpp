/*
 * Encodes and decodes IMA ADPCM a sample at a time. The encoder picks sign and magnitude bits for
 * the difference from the prediction, and both sides rebuild the same difference from those bits
 * and step the state through Advance, so an encoder and a decoder that start from one state stay
 * in step. The block functions pack two codes a byte, and the header functions carry the starting
 * state inside a packet.
 */
#include "codecs/adpcm/ImaAdpcm.h"

namespace adpcm {

const int16_t kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

// Index change per code: magnitudes 0 to 3 lower the step index by one, and 4 to 7 raise it by 2,
// 4, 6 or 8; the sign bit does not matter, so the two halves are the same.
const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace adpcm

namespace {

// Moves the prediction by vpdiff and the index by the code's adjustment, both clamped.
inline void Advance(AdpcmState* st, uint8_t code, int vpdiff) {
    int pred = st->predicted + ((code & 8) ? -vpdiff : vpdiff);
    pred = pred > 32767 ? 32767 : (pred < -32768 ? -32768 : pred);
    st->predicted = static_cast<int16_t>(pred);
    // A state read from a packet may carry any index byte; it is clamped before use.
    int index = (st->index > 88 ? 88 : st->index) + adpcm::kIndexTable[code & 15];
    st->index = static_cast<uint8_t>(index < 0 ? 0 : (index > 88 ? 88 : index));
}

inline int Step(const AdpcmState* st) { return adpcm::kStepTable[st->index > 88 ? 88 : st->index]; }

}  // namespace

uint8_t AdpcmEncodeSample(int sample, AdpcmState* st) {
    int step = Step(st);
    int diff = sample - st->predicted;
    uint8_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // Example with predicted 100, index 8 (step 16) and sample 130: diff 30 sets bit 4 (diff 14,
    // vpdiff 2+16), then bit 2 (diff 6, vpdiff 26), then bit 1 (vpdiff 30), so code 7 moves the
    // prediction to 130 and the index to 16.
    int vpdiff = step >> 3;
    if (diff >= step) {
        code |= 4;
        diff -= step;
        vpdiff += step;
    }
    if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
        vpdiff += step >> 1;
    }
    if (diff >= step >> 2) {
        code |= 1;
        vpdiff += step >> 2;
    }
    Advance(st, code, vpdiff);
    return code;
}

int16_t AdpcmDecodeSample(uint8_t code, AdpcmState* st) {
    int step = Step(st);
    int vpdiff = step >> 3;
    if (code & 4) vpdiff += step;
    if (code & 2) vpdiff += step >> 1;
    if (code & 1) vpdiff += step >> 2;
    Advance(st, code, vpdiff);
    return st->predicted;
}

int AdpcmEncode(const int16_t* samples, uint8_t* codes, int count, AdpcmState* state) {
    if (count <= 0) return 0;
    int bytes = (count + 1) / 2;
    for (int i = 0; i < bytes; ++i) {
        uint8_t hi = AdpcmEncodeSample(samples[2 * i], state);
        uint8_t lo = AdpcmEncodeSample(samples[2 * i + 1], state);
        codes[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return bytes;
}

int AdpcmDecode(const uint8_t* codes, int16_t* samples, int byteCount, AdpcmState* state) {
    if (byteCount <= 0) return 0;
    for (int i = 0; i < byteCount; ++i) {
        samples[2 * i] = AdpcmDecodeSample(static_cast<uint8_t>(codes[i] >> 4), state);
        samples[2 * i + 1] = AdpcmDecodeSample(codes[i] & 15, state);
    }
    return 2 * byteCount;
}

void AdpcmWriteHeader(const AdpcmState& state, uint8_t* out) {
    // The cast keeps the two's-complement bits, so -2 is written as 0xFF 0xFE.
    uint16_t v = static_cast<uint16_t>(state.predicted);
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
    out[2] = state.index;
}

AdpcmState AdpcmReadHeader(const uint8_t* in) {
    return AdpcmState{static_cast<int16_t>(static_cast<uint16_t>((in[0] << 8) | in[1])), in[2]};
}
