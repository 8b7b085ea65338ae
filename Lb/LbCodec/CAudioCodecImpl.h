/*
 * Declares the reference-counted stream codec: each object is either an encoder or a decoder,
 * chosen at construction, and its library states and input buffer exist only between Activate and
 * Deactivate.
 */
#pragma once
#include <cstdint>

#include "Lb/LbCodec/ILbAudioCodec.h"
#include "Lb/LbCodec/IObjectControl.h"
#include "Lb/LbUtils/CLbReference.h"
#include "codecs/voicepacket/vpk.h"

class CAudioCodecImpl : public ILbAudioCodec, public IObjectControl, public CLbReference {
public:
    CAudioCodecImpl(const STLbCodecDescription* description, uint8_t encoder, ILbStream* output);
    ~CAudioCodecImpl() override;
    CAudioCodecImpl(const CAudioCodecImpl&) = delete;
    CAudioCodecImpl& operator=(const CAudioCodecImpl&) = delete;

    LB_FORWARD_REFERENCE(CLbReference)

    bool Read(void* buffer, uint32_t size, uint32_t* count) override;
    bool Write(const void* data, uint32_t size, uint32_t* count) override;
    void Flush() override;

    const STLbCodecDescription* GetCodecDescription() override { return m_pDescription; }
    int32_t SinglePacketEncode(const int16_t* samples, int32_t count, uint8_t* out, int32_t capacity) override;
    int32_t SinglePacketDecode(bool reset, const uint8_t* payload, int32_t length, int16_t* out,
                               int32_t capacity) override;

    int32_t Activate() override;
    void Deactivate() override;

    // Samples per encoded frame; stays 0 for a decoder.
    int32_t GetFrameLength() const { return m_nFrameLength; }

    // Starting size in bytes of the encoder's input buffer; WriteEncoder grows it by doubling.
    static constexpr int32_t kInitialInputSize = 2048;
    // The most samples one decoded packet may yield.
    static constexpr int32_t kDecodeSamples = 960;

private:
    bool WriteEncoder(const uint8_t* data, uint32_t size);
    bool WriteDecoder(const uint8_t* data, uint32_t size);
    // Codes one frame from the front of the input buffer and writes its packet out.
    bool EncodeFrame(const int16_t* frame);

    const STLbCodecDescription* m_pDescription;
    // Always 0 or 1, whatever the constructor was given.
    uint8_t m_bEncoder;
    ILbStream* m_pOutput;
    bool m_bNotActivated;
    VpkCodecState* m_pEncState;
    VpkCodecState* m_pDecState;
    int32_t m_nFrameLength;
    uint8_t* m_pInput;
    // Bytes waiting in m_pInput for a whole frame; m_nInputSize is the buffer's capacity.
    uint32_t m_nInputFill;
    uint32_t m_nInputSize;
};
