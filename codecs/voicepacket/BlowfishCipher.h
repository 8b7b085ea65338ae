#pragma once
// The packet cipher: Blowfish (16 rounds) in 64-bit cipher-feedback mode, keyed with the MD5
// digest of a pass phrase. Other phones read packets made with it, so the per-packet zero IV
// stays: the same key stream starts every packet, which hides nothing from an eavesdropper
// who collects many packets. It is a compatibility format, not call encryption.
#include <cstddef>
#include <cstdint>

// The key schedule: the 18-word P-array followed by the four 256-word S-boxes.
struct TBlowfishKey {
    uint32_t P[18];
    uint32_t S[4][256];
};

// The 1042 initial words (P-array, then S-boxes): the hexadecimal digits of the fractional
// part of pi, 32 bits at a time. Computed once, on first use, from Machin's formula.
const uint32_t* BlowfishInitialWords();

// Standard key schedule over the first min(keyLength, 72) key bytes, cycled. A key of length
// 0 or null leaves the initial state unmixed with key bytes (the zero-block passes still run).
void BlowfishSetKey(TBlowfishKey* key, int keyLength, const uint8_t* keyBytes);

// One 64-bit block, as two big-endian halves.
void BlowfishEncryptBlock(const TBlowfishKey* key, uint32_t* left, uint32_t* right);
void BlowfishDecryptBlock(const TBlowfishKey* key, uint32_t* left, uint32_t* right);

// CFB-64 over length bytes; in and out may be the same buffer. iv (8 bytes) and *position
// (0..7) carry the stream between calls.
void BlowfishCfb64Crypt(const uint8_t* in, uint8_t* out, size_t length, const TBlowfishKey* key, uint8_t iv[8],
                        int* position, bool encrypt);

// The voice-packet key: the schedule of the 16-byte MD5 digest of the pass phrase's bytes
// (without the NUL). Null for a null text or when memory runs out; free with
// BlowfishFreePacketKey.
TBlowfishKey* BlowfishNewPacketKey(const char* passPhrase);
void BlowfishFreePacketKey(TBlowfishKey* key);

// A packet's payload in place, with the per-packet zero IV at position 0.
void BlowfishCryptPacket(const TBlowfishKey* key, uint8_t* data, size_t length, bool encrypt);
