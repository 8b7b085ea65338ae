#pragma once
// SHA-1 (RFC 3174) as a write-only stream, and HMAC-SHA1 (RFC 2104) on top of it.
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/ILbStream.h"

class CLbSHA1 : public CLbReference, public ILbStream {
public:
    enum { DigestSize = 20 };

    CLbSHA1();
    ~CLbSHA1() override;

    LB_FORWARD_REFERENCE(CLbReference)

    // Starts a new message.
    void Reset();
    // Zeroes digest and state; input is refused until the next Reset.
    void Clear();
    bool Read(void* buffer, uint32_t size, uint32_t* count) override;
    // Null data or size 0 fail; input after Flush (without Reset) fails.
    bool Write(const void* data, uint32_t size, uint32_t* count) override;
    // Computes the digest and wipes the state.
    void Flush() override;

    const uint8_t* GetDigest() const { return m_abDigest; }
    // 40 lower-case hexadecimal digits.
    void GetDigestHex(CLbString& out) const;

private:
    enum { ShaSuccess = 0, ShaNull, ShaInputTooLong, ShaStateError };

    void ProcessMessageBlock();
    void PadMessage();

    uint32_t m_adwIntermediateHash[5];
    uint32_t m_nLengthLow;  // message length in bits
    uint32_t m_nLengthHigh;
    uint32_t m_nMessageBlockIndex;
    uint8_t m_abMessageBlock[64];
    int32_t m_nComputed;
    int32_t m_nCorrupted;
    uint8_t m_abDigest[DigestSize];
};

// HMAC-SHA1 of `message` under `key` into the 20 bytes of `digest`.
void LbHmacSHA1(const void* message, uint32_t messageLength, const void* key, uint32_t keyLength, uint8_t* digest);
