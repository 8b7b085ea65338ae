#pragma once
// AES (FIPS 197) over 16-byte units, as a stream stacked on another stream, the same
// way as CLbDES: independent units, the last one zero-padded.
#include <cstdint>

#include "Lb/LbUtils/CLbDES.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/ILbStream.h"

class CLbAES : public CLbReference, public ILbStream {
public:
    CLbAES();
    ~CLbAES() override;

    LB_FORWARD_REFERENCE(CLbReference)

    // Key from a zero-terminated UTF-8 text: the first keyBits/8 bytes of
    // SHA-1(text) followed by MD5(text). keyBits is 128, 192 or 256; false when no key was set.
    bool SetEncryptKey(const char* keyText, ILbStream* inner, uint32_t keyBits);
    bool SetDecryptKey(const char* keyText, ILbStream* inner, uint32_t keyBits);

    bool Read(void* buffer, uint32_t size, uint32_t* count) override;
    bool Write(const void* data, uint32_t size, uint32_t* count) override;
    void Flush() override;
    void Finish() { Flush(); }

    bool HasKey() const { return m_pState != nullptr; }

    // Single-block AES on raw key bytes (16, 24 or 32); false for another length.
    static bool AesBlock(const uint8_t* key, uint32_t keyLength, bool decrypt, const uint8_t in[16], uint8_t out[16]);
    // The 36 bytes (SHA-1 then MD5 of the text) the cipher key is taken from.
    static void DeriveKeyMaterial(const char* keyText, uint8_t material[36]);

    struct STKeyState;

private:
    CLbAES(const CLbAES&) = delete;
    CLbAES& operator=(const CLbAES&) = delete;

    bool SetKey(const char* keyText, ILbStream* inner, uint32_t keyBits, bool decrypt);
    void Clear();

    STKeyState* m_pState;
    ILbStream* m_pInner;
    bool m_bDecrypt;
};
