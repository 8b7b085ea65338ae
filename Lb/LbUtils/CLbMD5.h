#pragma once
// MD5 (RFC 1321) as a write-only stream: Reset, Write the message, Flush, read the digest.
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/ILbStream.h"
#include "Lb/LbUtils/LbMD5Core.h"

class CLbMD5 : public CLbReference, public ILbStream {
public:
    enum { DigestSize = 16 };

    CLbMD5();
    ~CLbMD5() override;

    LB_FORWARD_REFERENCE(CLbReference)

    // Starts a new message.
    void Reset();
    bool Read(void* buffer, uint32_t size, uint32_t* count) override;
    bool Write(const void* data, uint32_t size, uint32_t* count) override;
    // Pads the message and computes the digest.
    void Flush() override;

    const uint8_t* GetDigest() const { return m_abDigest; }
    // 32 lower-case hexadecimal digits.
    void GetDigestHex(CLbString& out) const;

private:
    uint8_t m_abDigest[DigestSize];
    TLbMD5Core m_core;
};

// Shared by both hashes: `size` bytes as lower-case hexadecimal digits.
void LbDigestToHex(const uint8_t* digest, uint32_t size, CLbString& out);
