// fuzz-sources: platform/audio platform
// fuzz-max-len: 2048
// fuzz-libs: -lasound -lspeexdsp
// libFuzzer target for the WAV reader: sound files (audio messages, capture files) are read
// whole and parsed from memory; any bytes must be refused or parsed within bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    if (vplat::audio::ParseWav(data, size, &samples, &rate)) {
        volatile int64_t sum = 0;
        for (int16_t s : samples) sum = sum + s;
        (void)sum;
    }
    return 0;
}
