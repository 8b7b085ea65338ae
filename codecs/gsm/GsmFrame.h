#pragma once
// The coded parameters of one 20 ms GSM full-rate frame and their 33-byte RTP form: the
// signature 0xD in the high nibble of byte 0, then 260 parameter bits, most significant
// bit first, in the order LARc[1..8] and per sub-frame Nc, bc, Mc, xmaxc, xMc[0..12].
#include <cstdint>

struct GsmFrameParams {
    int32_t LARc[8];
    int32_t Nc[4];
    int32_t bc[4];
    int32_t Mc[4];
    int32_t xmaxc[4];
    int32_t xMc[4][13];
};

constexpr int kGsmFrameBytes = 33;
constexpr uint8_t kGsmSignature = 0xD;

// Writes 33 bytes; each value is cut to its field width.
void GsmPackFrame(const GsmFrameParams& params, uint8_t* frame);
// Reads the 260 parameter bits; false (params untouched) when the signature is not 0xD.
bool GsmUnpackFrame(const uint8_t* frame, GsmFrameParams* params);
