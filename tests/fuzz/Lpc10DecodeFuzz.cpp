// fuzz-sources: codecs/lpc10
// fuzz-max-len: 1400
// libFuzzer target for the LPC-10 decoder: received payloads are any bytes, taken seven at
// a time; every frame must give 180 samples without a crash or undefined behaviour.
#include <cstdint>
#include <cstdlib>

#include "codecs/lpc10/Lpc10Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Lpc10DecoderState* dec = Lpc10CreateDecoderState();
    if (dec == nullptr) return 0;
    Lpc10InitDecoderState(dec);
    int16_t out[kLpc10FrameSamples];
    for (size_t off = 0; off + kLpc10FrameBytes <= size; off += kLpc10FrameBytes)
        if (Lpc10DecodeFrame(data + off, out, dec) != kLpc10FrameSamples) std::abort();
    CodecFreeState(dec);
    return 0;
}
