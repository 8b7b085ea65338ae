// fuzz-sources: codecs/g729 Lb/LbUtils platform
// fuzz-max-len: 4096
// libFuzzer target for received G.729 payloads: any bytes, cut at any point and with the
// erasure flag set from the input, go through the codec library's decoder. Any crash,
// non-finite sample path or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>

#include "codecs/g729/CodecLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    codecLibOptions options;
    codecLibQuery(0, 1, nullptr, &options, 0);
    codecLibHandle* h = nullptr;
    if (codecLibOpen(&h, 0, 1, 0, 0) != 0) {
        codecLibClose(&h, 0);
        return 0;
    }
    // The first byte picks the chunk size and which chunks are flagged as erased.
    const size_t chunk = 1 + (data[0] & 0x1F);
    const uint8_t erasures = data[0] >> 5;
    ++data;
    --size;
    static int16_t out[8192];
    size_t n = 0;
    for (size_t pos = 0; pos < size; pos += chunk, ++n) {
        int32_t count = static_cast<int32_t>(size - pos < chunk ? size - pos : chunk);
        int32_t room = static_cast<int32_t>(sizeof(out) / sizeof(out[0]));
        options.badFrame = static_cast<int16_t>((erasures >> (n % 3)) & 1);
        codecLibDecode(&h, data + pos, &count, out, &room, &options, 0);
    }
    codecLibClose(&h, 0);
    return 0;
}
