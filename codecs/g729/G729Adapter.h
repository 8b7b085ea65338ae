#pragma once
// G.729 in slot 0 of the codec library: creates the encoder or decoder state of an instance
// and drives the core one 10 ms frame at a time (80 samples <-> 10 bytes, 8 kbit/s, no VAD).
#include <cstdint>

#include "codecs/g729/CodecLib.h"
#include "codecs/g729/G729Decoder.h"
#include "codecs/g729/G729Encoder.h"

int32_t G729Open(codecLibHandle* handle, int16_t verbosity);
int32_t G729Close(codecLibHandle* handle, int16_t verbosity);
int32_t G729Reset(codecLibHandle* handle, int16_t verbosity);
int32_t G729EncodeFrame(codecLibHandle* handle, const int16_t* in, uint8_t* out, int32_t* bytesWritten,
                        codecLibOptions* options, int16_t verbosity);
int32_t G729DecodeFrame(codecLibHandle* handle, const uint8_t* in, int32_t bytesAvailable, int32_t* bytesConsumed,
                        int16_t* out, int32_t* samplesWritten, codecLibOptions* options, int16_t verbosity);
int32_t G729Query(int32_t codecId, int32_t direction, codecLibDescription* description, codecLibOptions* options,
                  int16_t verbosity);

// Instance states; null when the heap has no room.
g729::EncoderState* G729CreateEncoder();
g729::DecoderState* G729CreateDecoder();
void G729FreeEncoder(g729::EncoderState* state);
void G729FreeDecoder(g729::DecoderState* state);

void G729EncodeCore(g729::EncoderState* state, const int16_t* in, uint8_t* out);
void G729DecodeCore(g729::DecoderState* state, const uint8_t* in, int16_t badFrame, float* out);
void G729FloatToPcm(const float* in, int16_t* out, int count);

// Test seam: make the next state allocations fail.
void G729FailAllocationsForTest(bool fail);
