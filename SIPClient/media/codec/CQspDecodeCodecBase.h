#pragma once
// What every decoder shares: the sink, the started state and the timestamp expected next,
// from which lost audio is measured.
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "SIPClient/media/codec/IQspDecodeCodec.h"

class CQspDecodeCodecBase : public CLbReference, public IQspDecodeCodec {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    // A timestamp this far from the expected one, either way, starts a new stream: nothing is
    // concealed and the decoder starts afresh.
    static constexpr int32_t kNewStreamDistance = 6000;
    // The most audio one timestamp jump is made good with (120 ms), whatever the jump says.
    static constexpr uint32_t kMaxConcealSamples = 960;
    // No datagram carries a longer payload; framed decoders refuse one rather than size
    // their output from it.
    static constexpr uint32_t kMaxPayloadBytes = 65535;

    int32_t Init(uint32_t line, uint32_t parameter, IQspDecodeCodecSink* sink) override;
    int32_t Start() override;
    int32_t Stop() override;
    int32_t Decode(uint32_t timestamp, const uint8_t* payload, uint32_t length) override;

    uint32_t GetCodecNumber() const { return m_nCodec; }
    bool IsStarted() const { return m_bStarted; }

protected:
    explicit CQspDecodeCodecBase(uint32_t codec);
    ~CQspDecodeCodecBase() override;

    virtual bool OpenState() = 0;
    virtual void CloseState() = 0;
    // Decodes a non-empty payload; the decoder calls SendSamples / SendGap and ends with
    // SetExpected.
    virtual void DecodePayload(uint32_t timestamp, const uint8_t* payload, uint32_t length) = 0;

    // How far `timestamp` lies ahead of the expected one (negative: behind); false when
    // nothing is expected yet.
    bool DistanceFromExpected(uint32_t timestamp, int32_t* distance) const;
    void SetExpected(uint32_t timestamp) {
        m_nExpected = timestamp;
        m_bHaveExpected = true;
    }
    // A new heap block of `count` samples, or null.
    static int16_t* AllocSamples(uint32_t count);
    // Hands a block from AllocSamples to the sink.
    void SendSamples(int16_t* samples, uint32_t count);
    void SendGap(uint32_t count);

private:
    uint32_t m_nCodec;
    IQspDecodeCodecSink* m_pSink = nullptr;
    uint32_t m_nLine = 0;
    uint32_t m_nParameter = 0;
    bool m_bStarted = false;
    uint32_t m_nExpected = 0;
    bool m_bHaveExpected = false;
};
