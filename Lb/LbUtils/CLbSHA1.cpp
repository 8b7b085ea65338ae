/*
 * Computes SHA-1 incrementally. Write gathers bytes into a 64-byte block, counts the message
 * length in bits across two 32-bit words, and hashes the block each time it fills. Flush pads the
 * last block, turns the five hash words into the 20-byte digest and wipes the working state.
 * m_nComputed enforces the call order: Reset must come before any input, and after Flush or Clear
 * every Write fails until the next Reset. LbHmacSHA1 runs one CLbSHA1 through the inner and outer
 * HMAC passes.
 */
#include "Lb/LbUtils/CLbSHA1.h"

#include <cstring>

#include "Lb/LbUtils/CLbMD5.h"
#include "Lb/LbUtils/LbErrorSink.h"

namespace {
// Left rotation; n must be 1..31 because a shift by 32 is undefined, and the callers only use 1, 5
// and 30.
inline uint32_t Sha1Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

CLbSHA1::CLbSHA1() { Reset(); }

CLbSHA1::~CLbSHA1() { Clear(); }

void CLbSHA1::Reset() {
    Clear();
    // The SHA-1 starting hash is set after Clear has zeroed everything else, and m_nComputed 0
    // then opens the stream for input.
    m_adwIntermediateHash[0] = 0x67452301;
    m_adwIntermediateHash[1] = 0xEFCDAB89;
    m_adwIntermediateHash[2] = 0x98BADCFE;
    m_adwIntermediateHash[3] = 0x10325476;
    m_adwIntermediateHash[4] = 0xC3D2E1F0;
    m_nComputed = 0;
}

void CLbSHA1::Clear() {
    std::memset(m_adwIntermediateHash, 0, sizeof(m_adwIntermediateHash));
    m_nLengthLow = 0;
    m_nLengthHigh = 0;
    m_nMessageBlockIndex = 0;
    std::memset(m_abMessageBlock, 0, sizeof(m_abMessageBlock));
    // No computation is running: input waits for Reset.
    m_nComputed = 1;
    m_nCorrupted = ShaSuccess;
    std::memset(m_abDigest, 0, sizeof(m_abDigest));
}

// The stream is write-only: reading always fails and reports nothing read.
bool CLbSHA1::Read(void*, uint32_t, uint32_t* count) {
    if (count) *count = 0;
    return false;
}

void CLbSHA1::ProcessMessageBlock() {
    static const uint32_t k[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    // Message schedule: the block's 16 big-endian words, then 64 more, each the XOR of four
    // earlier words rotated left by one.
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(m_abMessageBlock[4 * t]) << 24 | uint32_t(m_abMessageBlock[4 * t + 1]) << 16 |
               uint32_t(m_abMessageBlock[4 * t + 2]) << 8 | uint32_t(m_abMessageBlock[4 * t + 3]);
    for (int t = 16; t < 80; ++t) w[t] = Sha1Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = m_adwIntermediateHash[0], b = m_adwIntermediateHash[1], c = m_adwIntermediateHash[2],
             d = m_adwIntermediateHash[3], e = m_adwIntermediateHash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        // The round function changes every 20 rounds (choose, parity, majority, parity), and k[t /
        // 20] picks the matching constant; for example, round 45 uses k[2].
        if (t < 20) f = (b & c) | (~b & d);
        else if (t < 40) f = b ^ c ^ d;
        else if (t < 60) f = (b & c) | (b & d) | (c & d);
        else f = b ^ c ^ d;
        uint32_t temp = Sha1Rotl(a, 5) + f + e + w[t] + k[t / 20];
        e = d;
        d = c;
        c = Sha1Rotl(b, 30);
        b = a;
        a = temp;
    }
    // Each block's result is added into the running hash, so every block builds on all earlier
    // ones; the index restarts at 0 for the next block.
    m_adwIntermediateHash[0] += a;
    m_adwIntermediateHash[1] += b;
    m_adwIntermediateHash[2] += c;
    m_adwIntermediateHash[3] += d;
    m_adwIntermediateHash[4] += e;
    m_nMessageBlockIndex = 0;
}

void CLbSHA1::PadMessage() {
    // Bytes 56..63 are kept for the length, so the 0x80 marker fits in this block only up to index
    // 55. At index 60, for example, the marker and three zeros finish this block, it is hashed,
    // and a second block of zeros carries the length.
    if (m_nMessageBlockIndex > 55) {
        m_abMessageBlock[m_nMessageBlockIndex++] = 0x80;
        while (m_nMessageBlockIndex < 64) m_abMessageBlock[m_nMessageBlockIndex++] = 0;
        ProcessMessageBlock();
        while (m_nMessageBlockIndex < 56) m_abMessageBlock[m_nMessageBlockIndex++] = 0;
    } else {
        m_abMessageBlock[m_nMessageBlockIndex++] = 0x80;
        while (m_nMessageBlockIndex < 56) m_abMessageBlock[m_nMessageBlockIndex++] = 0;
    }
    // The bit length goes big-endian into the last 8 bytes, high word first.
    for (int i = 0; i < 4; ++i) {
        m_abMessageBlock[56 + i] = uint8_t(m_nLengthHigh >> (24 - 8 * i));
        m_abMessageBlock[60 + i] = uint8_t(m_nLengthLow >> (24 - 8 * i));
    }
    ProcessMessageBlock();
}

bool CLbSHA1::Write(const void* data, uint32_t size, uint32_t* count) {
    try {
        if (data == nullptr || size == 0) return false;
        if (count) *count = 0;
        // m_nComputed is set by Clear and Flush; input then fails and marks the stream misused
        // until Reset clears both flags.
        if (m_nComputed) {
            m_nCorrupted = ShaStateError;
            return false;
        }
        // A stream that has failed refuses all further input until Reset.
        if (m_nCorrupted) return false;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < size; ++i) {
            m_abMessageBlock[m_nMessageBlockIndex++] = p[i];
            // The length is counted in bits, 8 per byte. When the low word wraps to 0 (after 2^29
            // bytes) the high word carries. A wrap of the high word too means more than 2^64 bits,
            // which SHA-1 cannot take.
            m_nLengthLow += 8;
            if (m_nLengthLow == 0) {
                ++m_nLengthHigh;
                if (m_nLengthHigh == 0) {
                    m_nCorrupted = ShaInputTooLong;
                    return false;
                }
            }
            // A full block is hashed at once, and ProcessMessageBlock sets the index back to 0.
            if (m_nMessageBlockIndex == 64) ProcessMessageBlock();
        }
        if (count) *count = size;
        return true;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbSHA1.cpp"))
    return false;
}

void CLbSHA1::Flush() {
    try {
        // A finished or cleared computation keeps the digest it has.
        if (m_nComputed || m_nCorrupted) return;
        PadMessage();
        // Digest bytes are the hash words taken big-endian: byte i comes from word i >> 2 shifted
        // right by 8 * (3 - i % 4), so byte 5 is bits 16..23 of word 1.
        for (int i = 0; i < DigestSize; ++i)
            m_abDigest[i] = uint8_t(m_adwIntermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
        // Wipe the state; the digest stays and further input waits for Reset.
        std::memset(m_adwIntermediateHash, 0, sizeof(m_adwIntermediateHash));
        std::memset(m_abMessageBlock, 0, sizeof(m_abMessageBlock));
        m_nLengthLow = 0;
        m_nLengthHigh = 0;
        m_nMessageBlockIndex = 0;
        // Marks the digest finished, so a second Flush keeps it and Write refuses input.
        m_nComputed = 1;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbSHA1.cpp"))
}

void CLbSHA1::GetDigestHex(CLbString& out) const { LbDigestToHex(m_abDigest, DigestSize, out); }

void LbHmacSHA1(const void* message, uint32_t messageLength, const void* key, uint32_t keyLength, uint8_t* digest) {
    if (digest == nullptr) return;
    try {
        std::memset(digest, 0, 4);
        if (message == nullptr || key == nullptr) return;
        CLbSHA1 sha;
        uint8_t keyDigest[CLbSHA1::DigestSize];
        // A key longer than the 64-byte block is replaced by its 20-byte SHA-1 digest before
        // padding.
        if (keyLength > 64) {
            sha.Reset();
            sha.Write(key, keyLength, nullptr);
            sha.Flush();
            std::memcpy(keyDigest, sha.GetDigest(), sizeof(keyDigest));
            key = keyDigest;
            keyLength = sizeof(keyDigest);
        }
        // Shorter keys are zero-padded to 64 bytes; XOR with 0x36 and 0x5C then forms the inner
        // and outer pads.
        uint8_t innerPad[64] = {0};
        uint8_t outerPad[64] = {0};
        if (keyLength > 0) {
            std::memcpy(innerPad, key, keyLength);
            std::memcpy(outerPad, key, keyLength);
        }
        for (int i = 0; i < 64; ++i) {
            innerPad[i] ^= 0x36;
            outerPad[i] ^= 0x5C;
        }
        sha.Reset();
        sha.Write(innerPad, 64, nullptr);
        // An empty message is skipped because Write rejects size 0; the inner hash then covers the
        // pad alone.
        if (messageLength > 0) sha.Write(message, messageLength, nullptr);
        sha.Flush();
        // The inner digest lands in the caller's buffer first, then is fed to the outer pass,
        // whose result overwrites it as the final HMAC.
        std::memcpy(digest, sha.GetDigest(), CLbSHA1::DigestSize);

        sha.Reset();
        sha.Write(outerPad, 64, nullptr);
        sha.Write(digest, CLbSHA1::DigestSize, nullptr);
        sha.Flush();
        std::memcpy(digest, sha.GetDigest(), CLbSHA1::DigestSize);

        // The key material stays out of stack garbage.
        std::memset(innerPad, 0, sizeof(innerPad));
        std::memset(outerPad, 0, sizeof(outerPad));
        std::memset(keyDigest, 0, sizeof(keyDigest));
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbSHA1.cpp"))
}
