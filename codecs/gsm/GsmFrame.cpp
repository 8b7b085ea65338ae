/*
 * Converts between GsmFrameParams and the 33-byte frame. One field walker serves both directions,
 * visiting the 76 fields in frame order with their kBitAllocation widths. Both directions run a
 * bit accumulator most significant bit first, so the 4 signature bits and 260 parameter bits fill
 * exactly 33 bytes.
 */
#include "codecs/gsm/GsmFrame.h"

#include "codecs/gsm/GsmTables.h"

namespace {

// Visits every parameter slot in frame order with its width, so packing and unpacking
// share one description of the layout.
template <class Fn>
void ForEachField(GsmFrameParams& p, Fn&& fn) {
    const uint8_t* width = gsmtab::kBitAllocation;
    for (int i = 0; i < 8; ++i) fn(p.LARc[i], *width++);
    for (int sub = 0; sub < 4; ++sub) {
        fn(p.Nc[sub], *width++);
        fn(p.bc[sub], *width++);
        fn(p.Mc[sub], *width++);
        fn(p.xmaxc[sub], *width++);
        for (int i = 0; i < 13; ++i) fn(p.xMc[sub][i], *width++);
    }
}

}  // namespace

void GsmPackFrame(const GsmFrameParams& params, uint8_t* frame) {
    // Copied because the shared walker takes a non-const reference.
    GsmFrameParams p = params;
    // The signature enters the accumulator as its first 4 pending bits.
    uint32_t acc = kGsmSignature;
    int bits = 4;
    uint8_t* out = frame;
    ForEachField(p, [&](int32_t& value, int width) {
        // Masks each value to its width; 70 in a 6-bit field is written as 6.
        acc = (acc << width) | (static_cast<uint32_t>(value) & ((1u << width) - 1));
        bits += width;
        // Emits each completed byte. Older bits left in acc are dropped by the byte cast and later
        // shifted out.
        while (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<uint8_t>(acc >> bits);
        }
    });
}

bool GsmUnpackFrame(const uint8_t* frame, GsmFrameParams* params) {
    // Rejects before reading any field, leaving params unchanged.
    if ((frame[0] >> 4) != kGsmSignature) return false;
    uint32_t acc = frame[0] & 0x0F;
    int bits = 4;
    const uint8_t* in = frame + 1;
    ForEachField(*params, [&](int32_t& value, int width) {
        // Pulls in whole bytes until the next field's bits are all pending.
        while (bits < width) {
            acc = (acc << 8) | *in++;
            bits += 8;
        }
        bits -= width;
        value = static_cast<int32_t>((acc >> bits) & ((1u << width) - 1));
    });
    return true;
}
