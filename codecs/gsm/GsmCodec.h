#pragma once
// GSM 06.10 full-rate speech codec (RPE-LTP, 13 kbit/s): 160 samples at 8000 Hz become one
// 33-byte frame and back. The pre- and post-processing and the rounding of products are
// this codec's own, so frames interoperate with other GSM coders but samples are not
// bit-exact with them.
#include <cstdint>

#include "codecs/common/CodecCoreOps.h"
#include "codecs/gsm/GsmFrame.h"

// One state per direction; the same type serves the encoder and the decoder. Every word is
// 32 bit, as the voice-packet layer allocates and frees it.
struct GsmState {
    int32_t dp0[280];  // reconstructed short-term residual: 120 of history, then the frame
    int32_t z1;        // encoder offset compensation and pre-emphasis memories
    int32_t L_z2;
    int32_t mp;
    int32_t u[8];         // short-term analysis filter memory
    int32_t LARpp[2][8];  // previous and current decoded log-area ratios
    int32_t j;            // which LARpp row is current
    int32_t ltpCut;       // 0 = full long-term lag search, else reduced search
    int32_t nrp;          // last valid received lag
    int32_t v[9];         // short-term synthesis filter memory
    int32_t msr;          // de-emphasis memory
    int32_t reserved;
};

constexpr int kGsmFrameSamples = 160;
constexpr int kGsmOptionLtpCut = 3;

// New state (nrp 40, all else 0), or null when memory runs out.
GsmState* GsmCreate();
// Frees a state; null is ignored.
void GsmDestroy(GsmState* state);
// Codes 160 samples into one 33-byte frame; returns 33.
int GsmEncode(GsmState* state, const int16_t* samples, uint8_t* frame);
// Decodes one 33-byte frame into 160 samples; returns 160, or 0 with nothing written and the
// state untouched when the frame does not carry the 0xD signature.
int GsmDecode(GsmState* state, const uint8_t* frame, int16_t* samples);
// Decodes the whole 33-byte frames of an RTP payload, as many as the output holds (capacity
// in samples); a trailing partial frame is dropped. Returns the samples written, 0 when the
// first frame does not decode; decoding stops at the first frame without the signature.
int GsmDecodePayload(GsmState* state, const uint8_t* payload, int length, int16_t* samples, int capacity);
// Option 3 (LTP cut): returns the old value and stores *value when value is not null.
// Any other option returns -1 and changes nothing.
int GsmOption(GsmState* state, int option, const int* value);

// The core in the shared codec-core shape (hint sets the LTP cut).
extern const CodecCoreOps kGsmCoreOps;
