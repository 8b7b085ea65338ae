/*
 * Packs and unpacks the 11 payload fields, most significant bit first, through one running bit
 * position. Bit pos goes to byte pos/8 under mask 0x80 >> pos%8, so bit 9 is 0x40 of byte 1. Pack
 * zeroes the frame first because it only ORs bits in.
 */
#include "codecs/g729/G729Bitstream.h"

#include <cstring>

#include "codecs/g729/G729Tables.h"

namespace g729 {

void Pack(const int* fields, uint8_t* out) {
    std::memset(out, 0, kFrameBytes);
    int pos = 0;  // bit position, frame-local so instances share nothing
    for (int f = 0; f < kFieldCount; ++f) {
        for (int b = kFieldBits[f] - 1; b >= 0; --b, ++pos) {
            if ((fields[f] >> b) & 1) out[pos >> 3] |= static_cast<uint8_t>(0x80 >> (pos & 7));
        }
    }
}

void Unpack(const uint8_t* in, int* fields) {
    int pos = 0;
    for (int f = 0; f < kFieldCount; ++f) {
        int v = 0;
        for (int b = 0; b < kFieldBits[f]; ++b, ++pos) v = (v << 1) | ((in[pos >> 3] >> (7 - (pos & 7))) & 1);
        fields[f] = v;
    }
}

// Example: p1 = 12 has bits 2 and 3 set, so the sum is 3 and the parity is 1.
int PitchParity(int p1) {
    int sum = 1;
    for (int b = 2; b < 8; ++b) sum += (p1 >> b) & 1;
    return sum & 1;
}

int CheckPitchParity(int p1, int p0) { return (PitchParity(p1) + p0) & 1; }

}  // namespace g729
