#pragma once
// What every framed encoder shares: the frame buffer, the running RTP timestamp, packets of
// whole frames and the marker. A codec supplies its state and the coding of one frame.
#include <cstdint>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "SIPClient/media/codec/IQspEncodeCodec.h"

class CQspEncodeCodecBase : public CLbReference, public IQspEncodeCodec {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    int32_t Init(uint32_t line, uint32_t parameter, IQspEncodeCodecSink* sink) override;
    int32_t Start() override;
    int32_t Stop() override;
    int32_t Encode(const int16_t* samples, uint32_t count, uint32_t untransmitted) override;
    int32_t SilenceStarted() override;
    int32_t Restart() override;

    uint32_t GetCodecNumber() const { return m_nCodec; }
    uint32_t GetFrameSamples() const { return m_nFrameSamples; }
    bool IsStarted() const { return m_bStarted; }

protected:
    // frameSamples may be 0 when only the codec state knows it: OpenState then sets it.
    CQspEncodeCodecBase(uint32_t codec, uint32_t frameSamples, uint32_t framesPerPacket, uint32_t maxFrameBytes,
                        uint32_t initialTimestamp);
    ~CQspEncodeCodecBase() override;

    // Makes the codec state; false leaves the encoder stopped.
    virtual bool OpenState() = 0;
    virtual void CloseState() = 0;
    // Codes one full frame into `out` (room for maxFrameBytes); returns the bytes written.
    virtual uint32_t EncodeFrame(const int16_t* frame, uint8_t* out) = 0;
    // Codecs whose frames build up state drop nothing; G.711 drops a part-filled frame.
    virtual bool DropsPartialFrameAtSilence() const { return false; }

    void SetFrameSamples(uint32_t samples) { m_nFrameSamples = samples; }
    // Like SetFrameSamples, for a codec whose frame size in bytes comes from its state.
    void SetMaxFrameBytes(uint32_t bytes) { m_nMaxFrameBytes = bytes; }
    // Sends the packet being built when it holds at least one frame (a talk spurt ends
    // before the packet is full); the marker flag goes with it as with any packet.
    void SendPendingPacket();

private:
    void SendPacket();

    uint32_t m_nCodec;
    uint32_t m_nFrameSamples;
    uint32_t m_nFramesPerPacket;
    uint32_t m_nMaxFrameBytes;
    uint32_t m_nInitialTimestamp;

    IQspEncodeCodecSink* m_pSink = nullptr;
    uint32_t m_nLine = 0;
    uint32_t m_nParameter = 0;
    bool m_bStarted = false;

    std::vector<int16_t> m_Frame;
    uint32_t m_nFrameFill = 0;
    std::vector<uint8_t> m_Packet;
    uint32_t m_nPacketBytes = 0;
    uint32_t m_nPacketFrames = 0;
    uint32_t m_nTimestamp = 0;        // running RTP timestamp: the next frame's first sample
    uint32_t m_nPacketTimestamp = 0;  // timestamp of the packet being built
    bool m_bMarker = false;           // a talk spurt begins: the next packet carries the marker
};
