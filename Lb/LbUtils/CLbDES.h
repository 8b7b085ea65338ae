#pragma once
// Triple DES over 24-byte units, as a stream stacked on another stream: set up for
// encryption, written bytes go out enciphered; set up for decryption, reads hand back
// plain bytes. Units are independent (no chaining); the last unit is zero-padded.
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/ILbStream.h"

// The unit buffer of one cipher run; both ciphers move their data through it alike.
struct STLbCipherUnit {
    uint8_t buffer[24];  // the unit being filled (writing) or handed out (reading)
    uint32_t length;     // unit length: 24 for DES, 16 for AES
    uint32_t fill;       // bytes held in the buffer
    bool failed;         // writing: an inner write failed; reading: the inner stream ended
};

// Enciphers or deciphers one whole unit in place under a run's key state.
typedef void (*PFNLbCipherTransform)(const void* keyState, uint8_t* unit);

// The stream side of a cipher run, shared by CLbDES and CLbAES.
bool LbCipherRunWrite(ILbStream* inner, STLbCipherUnit* unit, PFNLbCipherTransform transform, const void* keyState,
                      const void* data, uint32_t size, uint32_t* count);
bool LbCipherRunRead(ILbStream* inner, STLbCipherUnit* unit, PFNLbCipherTransform transform, const void* keyState,
                     void* buffer, uint32_t size, uint32_t* count);
// Pads and writes the last partial unit of an encrypting run.
void LbCipherRunFlushEncrypt(ILbStream* inner, STLbCipherUnit* unit, PFNLbCipherTransform transform,
                             const void* keyState);

class CLbDES : public CLbReference, public ILbStream {
public:
    CLbDES();
    ~CLbDES() override;

    LB_FORWARD_REFERENCE(CLbReference)

    // Key from a zero-terminated UTF-8 text; only selectors 3 and 3 (24-byte key and
    // unit) are supported. False when no key was set.
    bool SetEncryptKey(const char* keyText, ILbStream* inner, uint32_t keyLengthSelector = 3,
                       uint32_t unitSelector = 3);
    bool SetDecryptKey(const char* keyText, ILbStream* inner, uint32_t keyLengthSelector = 3,
                       uint32_t unitSelector = 3);

    bool Read(void* buffer, uint32_t size, uint32_t* count) override;
    bool Write(const void* data, uint32_t size, uint32_t* count) override;
    // Ends the run: pads and writes the last unit when encrypting, drops the key and
    // releases the inner stream.
    void Flush() override;
    void Finish() { Flush(); }

    bool HasKey() const { return m_pState != nullptr; }

    // Single-block DES (FIPS 46-3); parity bits of the key are ignored.
    static void DesBlock(const uint8_t key[8], bool decrypt, const uint8_t in[8], uint8_t out[8]);
    // The 24-byte cipher key a key text gives.
    static void DeriveKey(const char* keyText, uint8_t key[24]);

    struct STKeyState;

private:
    CLbDES(const CLbDES&) = delete;
    CLbDES& operator=(const CLbDES&) = delete;

    bool SetKey(const char* keyText, ILbStream* inner, uint32_t keyLengthSelector, uint32_t unitSelector, bool decrypt);
    void Clear();

    STKeyState* m_pState;  // null when no key is set
    ILbStream* m_pInner;   // referenced while a key is set
    bool m_bDecrypt;
};
