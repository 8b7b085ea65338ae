#pragma once
// IMA/DVI 4-bit ADPCM, 32 kbit/s at 8000 Hz. Two codes a byte, the earlier sample in the high
// nibble; a code is the sign bit 8 plus the magnitude bits 4, 2 and 1.
#include <cstdint>

// Coder state: the predicted sample and the step index (0..88). The encoder keeps one per
// stream; a decoder takes it from the packet it decodes.
struct AdpcmState {
    int16_t predicted;
    uint8_t index;
};

namespace adpcm {
extern const int16_t kStepTable[89];
extern const int8_t kIndexTable[16];
}  // namespace adpcm

// Codes ceil(count / 2) bytes from 2 * ceil(count / 2) samples (an odd count reads one
// sample beyond it, so the input must hold an even number); updates the state and returns
// the number of bytes. A count of 0 or less writes nothing.
int AdpcmEncode(const int16_t* samples, uint8_t* codes, int count, AdpcmState* state);
// Decodes byteCount bytes into 2 * byteCount samples; updates the state and returns the
// number of samples.
int AdpcmDecode(const uint8_t* codes, int16_t* samples, int byteCount, AdpcmState* state);

// A voice packet carries the state its codes start from ahead of them: the predicted value
// (16 bit, big-endian) and the step index (8 bit).
constexpr int kAdpcmHeaderBytes = 3;
void AdpcmWriteHeader(const AdpcmState& state, uint8_t* out);
AdpcmState AdpcmReadHeader(const uint8_t* in);

// One sample each way, for callers that work a code at a time.
uint8_t AdpcmEncodeSample(int sample, AdpcmState* state);
int16_t AdpcmDecodeSample(uint8_t code, AdpcmState* state);
