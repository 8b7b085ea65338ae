// fuzz-sources: SIPClient/media/rtp Lb/LbUtils platform
// fuzz-max-len: 8192
// libFuzzer target for a line's receive path: the input is a run of datagrams, each one
// "kind/time byte, 16-bit length, bytes". Bit 0 of the kind byte sends it to the RTCP side,
// bit 1 runs the periodic work after it, the upper bits move the clock on (0-63 ms), so the
// reordering buffer, its hold time, the sequence extension and the reports all see hostile
// input. Any crash, leak or undefined behaviour is a finding, and so is a payload handed on
// that is empty or larger than the datagram that carried it.
#include <cstdint>
#include <cstdlib>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/rtp/CQspRTTPJitterBuffer.h"

namespace {

class FuzzClock final : public IQspRTPClock {
public:
    uint64_t now = 5000;
    uint64_t NowMs() override { return now; }
    QspRTP::TNtpTime NowNTP() override { return {0xE0000000u + static_cast<uint32_t>(now / 1000), 0}; }
    void Wait(uint32_t) override {}
    uint32_t Random32() override { return 0xA5; }
};

class CheckingSink final : public IQspRTTPJitterBufferSink {
public:
    uint32_t largest = 0;  // the largest datagram fed so far
    int32_t NotifyPayloadReady(uint32_t, uint32_t, uint32_t, uint8_t* data, uint32_t length) override {
        if (data == nullptr || length == 0 || length > largest) abort();
        LbHeapFree(&data);
        return 0;
    }
    int32_t SendRTPPacket(uint32_t, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    bool CanSendRTP(uint32_t) override { return true; }
    int32_t SendRTCPPacket(uint32_t, uint8_t* data, uint32_t length) override {
        QspRTP::TControlView view;
        // What we send must pass our own validity check.
        if (QspRTP::ParseControl(data, length, &view) != QspRTP::ERTCPParse::Ok) abort();
        LbHeapFree(&data);
        return 0;
    }
    int32_t NotifyVeilcodeState(uint32_t, uint32_t) override { return 0; }
    uint32_t GetVeilcodeMode() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzClock clock;
    CheckingSink sink;
    CQspRTTPJitterBuffer buffer;
    buffer.Init(1, &sink, &clock, {});
    buffer.SetPayloadNumbers(0, 0, 0);
    buffer.SetPayloadNumbers(8, 8, 8);
    buffer.SetPayloadNumbers(101, 101, 101);
    buffer.SetCanonicalName(CLbString("unknown@192.0.2.1"));
    buffer.Start();
    size_t at = 0;
    while (size - at >= 3) {
        uint8_t kind = data[at];
        uint32_t length = (static_cast<uint32_t>(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (length > size - at) length = static_cast<uint32_t>(size - at);
        // Each datagram in a buffer of its own, so a read past its end is caught.
        auto* datagram = static_cast<uint8_t*>(LbHeapAlloc(length > 0 ? length : 1));
        if (datagram == nullptr) return 0;
        for (uint32_t i = 0; i < length; ++i) datagram[i] = data[at + i];
        at += length;
        clock.now += kind >> 2;
        if (length > sink.largest) sink.largest = length;
        if ((kind & 1) != 0) {
            buffer.ReceiveControl(datagram, length);
        } else {
            QspRTP::TPacketView view;
            if (QspRTP::ParsePacket(datagram, length, &view) == QspRTP::EParse::Ok &&
                (view.payload < datagram || view.payload + view.payloadLength > datagram + length))
                abort();
            buffer.Receive(datagram, length);
        }
        LbHeapFree(&datagram);
        if ((kind & 2) != 0) buffer.OnTimer(clock.now);
        if (buffer.GetStatistics().buffered > 3000) abort();  // the window bounds the buffer
    }
    buffer.ReleasePackets(clock.now + 1000);
    if (buffer.GetStatistics().buffered != 0) abort();
    return 0;
}
