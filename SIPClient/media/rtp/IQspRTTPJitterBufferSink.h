#pragma once
// Where a line's jitter buffer sends what it makes: payloads for the decoder and datagrams for
// the network. Every data block is a library heap block (LbHeapAlloc) that the sink takes over.
// Called synchronously on the thread that drives the buffer.
#include <cstdint>

class IQspRTTPJitterBufferSink {
public:
    virtual int32_t NotifyPayloadReady(uint32_t line, uint32_t codec, uint32_t timestamp, uint8_t* data,
                                       uint32_t length) = 0;
    virtual int32_t SendRTPPacket(uint32_t line, uint8_t* data, uint32_t length) = 0;
    // Whether an RTP packet of the line would go out now (false while the far end takes none
    // of our media): a packet that would not is neither built nor numbered.
    virtual bool CanSendRTP(uint32_t line) = 0;
    virtual int32_t SendRTCPPacket(uint32_t line, uint8_t* data, uint32_t length) = 0;
    // 0 neither party engaged, 1 remote engaged, 2 remote disengaged, 3 both engaged.
    virtual int32_t NotifyVeilcodeState(uint32_t line, uint32_t state) = 0;
    virtual uint32_t GetVeilcodeMode() = 0;

protected:
    ~IQspRTTPJitterBufferSink() = default;
};
