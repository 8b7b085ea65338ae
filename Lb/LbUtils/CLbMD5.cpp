/*
 * Feeds message bytes to the MD5 core and keeps the 16-byte digest that Flush produces; Reset
 * clears both, on construction and destruction too.
 */
#include "Lb/LbUtils/CLbMD5.h"

#include <cstring>

void LbDigestToHex(const uint8_t* digest, uint32_t size, CLbString& out) {
    static const char hex[] = "0123456789abcdef";
    char text[2 * 64 + 1];
    // Capped at 64 bytes so the 129-byte text buffer always fits; a 16-byte digest gives 32
    // digits.
    if (size > 64) size = 64;
    for (uint32_t i = 0; i < size; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    text[2 * size] = '\0';
    out = text;
}

CLbMD5::CLbMD5() { Reset(); }

CLbMD5::~CLbMD5() { Reset(); }

void CLbMD5::Reset() {
    std::memset(m_abDigest, 0, sizeof(m_abDigest));
    LbMD5CoreReset(&m_core);
}

bool CLbMD5::Read(void*, uint32_t, uint32_t* count) {
    if (count) *count = 0;
    return false;
}

bool CLbMD5::Write(const void* data, uint32_t size, uint32_t* count) {
    if (count) *count = size;
    // An empty write succeeds even with null data, while a null pointer with bytes to write
    // reports 0 taken.
    if (size == 0) return true;
    if (data == nullptr) {
        if (count) *count = 0;
        return false;
    }
    LbMD5CoreWrite(&m_core, static_cast<const uint8_t*>(data), size);
    return true;
}

void CLbMD5::Flush() { LbMD5CoreFinish(&m_core, m_abDigest); }

void CLbMD5::GetDigestHex(CLbString& out) const { LbDigestToHex(m_abDigest, DigestSize, out); }
