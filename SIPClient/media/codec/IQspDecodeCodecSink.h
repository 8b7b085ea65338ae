#pragma once
// Where a decoder hands its samples.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"

class IQspDecodeCodecSink : public ILbReference {
public:
    // `samples` is a heap block (LbHeapAlloc) of `count` 16-bit samples handed over to the sink,
    // which frees it. Null samples with a count report that many samples lost (a gap to conceal).
    virtual int32_t NotifyDecoded(uint32_t line, int16_t* samples, uint32_t count) = 0;

protected:
    ~IQspDecodeCodecSink() = default;
};
