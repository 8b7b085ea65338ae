#pragma once
// The MD5 (RFC 1321) computation itself, as a plain record with no other dependency, so the
// voice-packet library can hash a pass phrase without the stream classes. CLbMD5 wraps it.
#include <cstddef>
#include <cstdint>

struct TLbMD5Core {
    uint32_t state[4];
    uint8_t buffer[64];
    uint32_t buffered;
    uint32_t lengthHigh;  // message length in bytes, high word
    uint32_t lengthLow;   // low word
};

void LbMD5CoreReset(TLbMD5Core* md5);
void LbMD5CoreWrite(TLbMD5Core* md5, const uint8_t* data, size_t size);
// Pads the message and writes the 16-byte digest.
void LbMD5CoreFinish(TLbMD5Core* md5, uint8_t digest[16]);
// The digest of one message.
void LbMD5Digest(const void* data, size_t size, uint8_t digest[16]);
