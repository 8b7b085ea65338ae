#pragma once
// Doubles for driving a jitter buffer step by step: a clock the test sets, and a sink that
// keeps every payload and datagram it is handed (and frees them, as their owner).
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/rtp/CQspRTTPJitterBuffer.h"
#include "SIPClient/media/rtp/IQspRTPClock.h"

namespace rtptest {

using Bytes = std::vector<uint8_t>;

class ManualClock final : public IQspRTPClock {
public:
    uint64_t now = 1000000;
    QspRTP::TNtpTime ntp{0xE1000000u, 0x80000000u};
    std::vector<uint32_t> waits;
    std::deque<uint32_t> randoms;

    uint64_t NowMs() override { return now; }
    QspRTP::TNtpTime NowNTP() override { return ntp; }
    void Wait(uint32_t ms) override { waits.push_back(ms); }
    uint32_t Random32() override {
        if (randoms.empty()) return 0x5A;
        uint32_t value = randoms.front();
        randoms.pop_front();
        return value;
    }
};

struct Payload {
    uint32_t codec;
    uint32_t timestamp;
    Bytes data;
};

class RecordingSink final : public IQspRTTPJitterBufferSink {
public:
    std::vector<Payload> payloads;
    std::vector<Bytes> rtp;
    std::vector<Bytes> rtcp;
    std::vector<uint32_t> lines;

    int32_t NotifyPayloadReady(uint32_t line, uint32_t codec, uint32_t timestamp, uint8_t* data,
                               uint32_t length) override {
        lines.push_back(line);
        payloads.push_back({codec, timestamp, Bytes(data, data + length)});
        LbHeapFree(&data);
        return 0;
    }
    int32_t SendRTPPacket(uint32_t line, uint8_t* data, uint32_t length) override {
        lines.push_back(line);
        rtp.emplace_back(data, data + length);
        LbHeapFree(&data);
        return 0;
    }
    bool canSend = true;  // false: the far end takes none of our media
    bool CanSendRTP(uint32_t) override { return canSend; }
    int32_t SendRTCPPacket(uint32_t line, uint8_t* data, uint32_t length) override {
        lines.push_back(line);
        rtcp.emplace_back(data, data + length);
        LbHeapFree(&data);
        return 0;
    }
    int32_t NotifyVeilcodeState(uint32_t, uint32_t) override { return 0; }
    uint32_t GetVeilcodeMode() override { return 5; }
};

// An RTP datagram as a peer would send it.
inline Bytes MakeRtp(uint16_t sequence, uint32_t timestamp, uint32_t ssrc, uint8_t payloadType, Bytes payload,
                     bool marker = false) {
    Bytes packet(12);
    QspRTP::WriteHeader(packet.data(), payloadType, marker, sequence, timestamp, ssrc);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// The payload a test packet carries: its sequence number, so the release order can be read back.
inline Bytes SequencePayload(uint16_t sequence) {
    return {static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
}

inline std::vector<uint16_t> ReleasedSequences(const RecordingSink& sink) {
    std::vector<uint16_t> out;
    for (const Payload& p : sink.payloads)
        out.push_back(p.data.size() >= 2 ? static_cast<uint16_t>((p.data[0] << 8) | p.data[1]) : 0xFFFF);
    return out;
}

}  // namespace rtptest
