#pragma once
// Where an encoder hands its finished packets.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"

class IQspEncodeCodecSink : public ILbReference {
public:
    // `payload` is a heap block (LbHeapAlloc) handed over to the sink, which frees it.
    virtual int32_t NotifyEncoded(uint32_t line, uint32_t timestamp, uint32_t codec, uint8_t* payload, uint32_t length,
                                  bool marker) = 0;

protected:
    ~IQspEncodeCodecSink() = default;
};
