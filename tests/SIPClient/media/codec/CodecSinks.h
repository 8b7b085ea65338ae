/*
 * Each sink copies whatever a codec wrapper hands to its Notify method into plain vectors and then
 * frees the wrapper's heap buffer, so a test can inspect the packets or decoded blocks afterwards.
 */
#pragma once
// Recording sinks for the codec wrappers: every packet and every block of samples they hand on.
#include <cstdint>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/codec/IQspDecodeCodecSink.h"
#include "SIPClient/media/codec/IQspEncodeCodecSink.h"

namespace vtest {

struct EncodedPacket {
    uint32_t line;
    uint32_t timestamp;
    uint32_t codec;
    std::vector<uint8_t> bytes;
    bool marker;
};

class RecordingEncodeSink final : public CLbReference, public IQspEncodeCodecSink {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t NotifyEncoded(uint32_t line, uint32_t timestamp, uint32_t codec, uint8_t* payload, uint32_t length,
                          bool marker) override {
        // The payload is copied before LbHeapFree releases it, since the sink disposes of the
        // buffer it is handed.
        packets.push_back({line, timestamp, codec, std::vector<uint8_t>(payload, payload + length), marker});
        LbHeapFree(&payload);
        return 0;
    }
    std::vector<EncodedPacket> packets;
};

struct DecodedBlock {
    uint32_t line;
    bool gap;
    std::vector<int16_t> samples;  // empty for a gap
    uint32_t count;
};

class RecordingDecodeSink final : public CLbReference, public IQspDecodeCodecSink {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t NotifyDecoded(uint32_t line, int16_t* samples, uint32_t count) override {
        // A null samples pointer marks a gap, and count still holds the gap's length.
        DecodedBlock block{line, samples == nullptr, {}, count};
        if (samples != nullptr) block.samples.assign(samples, samples + count);
        blocks.push_back(std::move(block));
        LbHeapFree(&samples);
        return 0;
    }
    // Every sample in order, gaps as silence.
    std::vector<int16_t> Joined() const {
        std::vector<int16_t> out;
        for (const auto& b : blocks) {
            // A gap with count 100 becomes 100 zero samples, so later blocks stay at their true
            // positions.
            if (b.gap) out.insert(out.end(), b.count, 0);
            else out.insert(out.end(), b.samples.begin(), b.samples.end());
        }
        return out;
    }
    uint32_t TotalSamples() const {
        uint32_t n = 0;
        // Gap counts are included, so this equals the size of Joined().
        for (const auto& b : blocks) n += b.count;
        return n;
    }
    std::vector<DecodedBlock> blocks;
};

}  // namespace vtest
