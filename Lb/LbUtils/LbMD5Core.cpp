/*
 * Computes MD5 over a TLbMD5Core record. Reset loads the four starting words. Write adds the byte
 * count to the 64-bit length and passes the bytes to Append, which collects them in the 64-byte
 * buffer and runs Transform on each full block. Finish appends the padding and the bit length,
 * then reads the state out as the digest. Calls go Reset, any number of Writes, then Finish; a
 * finished record needs Reset before reuse. LbMD5Digest runs that sequence for one message and
 * wipes its record afterwards.
 */
#include "Lb/LbUtils/LbMD5Core.h"

#include <cstring>

namespace {

// Every shift in g_anShift lies between 4 and 23, so neither shift here is by 0 or by 32.
inline uint32_t Md5Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts and sine-derived constants of RFC 1321.
const int g_anShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                           14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                           4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

const uint32_t g_adwSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

namespace {

// Runs the 64 compression steps on one 64-byte block, read as sixteen little-endian words, and
// adds the result into state.
void Transform(TLbMD5Core* md5, const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = md5->state[0], b = md5->state[1], c = md5->state[2], d = md5->state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and word order. For example, g is 1
        // at i = 16, 6 at i = 17, 5 at i = 32 and 0 at i = 48.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The new value goes into b, c and d each take the value one place before, and a takes the
        // old d.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Md5Rotl(a + f + g_adwSine[i] + x[g], g_anShift[i]);
        a = t;
    }
    md5->state[0] += a;
    md5->state[1] += b;
    md5->state[2] += c;
    md5->state[3] += d;
}

// Fills the buffer up to a full block at a time. With 60 bytes buffered and 10 new, 4 bytes
// complete a block that is transformed, and 6 bytes stay buffered.
void Append(TLbMD5Core* md5, const uint8_t* p, size_t size) {
    while (size > 0) {
        size_t take = 64 - md5->buffered;
        if (take > size) take = size;
        std::memcpy(md5->buffer + md5->buffered, p, take);
        md5->buffered += static_cast<uint32_t>(take);
        p += take;
        size -= take;
        if (md5->buffered == 64) {
            Transform(md5, md5->buffer);
            md5->buffered = 0;
        }
    }
}

}  // namespace

void LbMD5CoreReset(TLbMD5Core* md5) {
    std::memset(md5, 0, sizeof(*md5));
    md5->state[0] = 0x67452301;
    md5->state[1] = 0xefcdab89;
    md5->state[2] = 0x98badcfe;
    md5->state[3] = 0x10325476;
}

void LbMD5CoreWrite(TLbMD5Core* md5, const uint8_t* data, size_t size) {
    // The length is kept in bytes across two words and wraps modulo 2^64.
    uint64_t length = ((uint64_t(md5->lengthHigh) << 32) | md5->lengthLow) + size;
    md5->lengthHigh = uint32_t(length >> 32);
    md5->lengthLow = uint32_t(length);
    Append(md5, data, size);
}

void LbMD5CoreFinish(TLbMD5Core* md5, uint8_t digest[16]) {
    // Shifting the byte count by three gives the bit count MD5 appends, modulo 2^64.
    uint64_t bits = ((uint64_t(md5->lengthHigh) << 32) | md5->lengthLow) << 3;
    uint8_t pad[72] = {0x80};
    // Pads so that 56 bytes remain in the last block. With 20 bytes buffered, 36 pad bytes and 8
    // length bytes fill it. With 60 buffered, 60 pad bytes spill into a second block. The largest
    // pad is 64 bytes, which fits in pad[72].
    uint32_t padLength = (md5->buffered < 56) ? 56 - md5->buffered : 120 - md5->buffered;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
    // Padding goes through the block buffer directly so the length words stay the message's.
    Append(md5, pad, padLength);
    Append(md5, length, 8);
    // Each state word is written low byte first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(md5->state[i] >> (8 * j));
}

void LbMD5Digest(const void* data, size_t size, uint8_t digest[16]) {
    TLbMD5Core md5;
    LbMD5CoreReset(&md5);
    LbMD5CoreWrite(&md5, static_cast<const uint8_t*>(data), size);
    LbMD5CoreFinish(&md5, digest);
    // Clears the local record, which holds state taken from the message.
    std::memset(&md5, 0, sizeof(md5));
}
