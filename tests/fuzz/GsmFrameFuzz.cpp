// fuzz-sources: codecs/gsm
// fuzz-max-len: 2048
// libFuzzer target for GSM payload decoding: the input is an RTP payload of any length,
// decoded frame by frame into one stream (so decoder state carries across hostile frames),
// with the output room taken from the first byte. Every decoded sample must stay on the
// output grid; any crash, overflow or undefined behaviour is a finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/gsm/GsmCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int capacity = (data[0] % 8) * kGsmFrameSamples + data[0] / 8;
    GsmState* st = GsmCreate();
    if (st == nullptr) return 0;
    std::vector<int16_t> out(capacity);
    int n = GsmDecodePayload(st, data + 1, static_cast<int>(size - 1), out.data(), capacity);
    if (n < 0 || n > capacity || n % kGsmFrameSamples != 0) std::abort();
    for (int i = 0; i < n; ++i) {
        if (out[i] % 8 != 0 || out[i] > 32760) std::abort();
    }
    // The same bytes re-encoded from what was decoded: the encoder meets decoder output.
    uint8_t frame[kGsmFrameBytes];
    for (int at = 0; at + kGsmFrameSamples <= n; at += kGsmFrameSamples) {
        if (GsmEncode(st, out.data() + at, frame) != kGsmFrameBytes || (frame[0] >> 4) != 0xD) std::abort();
    }
    GsmDestroy(st);
    return 0;
}
