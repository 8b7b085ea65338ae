// fuzz-sources: SIPClient/media/codec Lb/LbCodec Lb/LbCodec/LbG711 codecs/voicepacket codecs/gsm codecs/adpcm codecs/lpc10 codecs/lpc codecs/openlpc codecs/celp codecs/g729 Lb/LbUtils platform
// fuzz-max-len: 4096
// fuzz-libs: -lspeex
// libFuzzer target for the payload decoders. The input is a run of payloads, each "codec
// byte, 32-bit timestamp step, 16-bit length, bytes": the codec byte modulo 5 picks Speex,
// G.711 mu-law or A-law, GSM or G.729, so each decoder state sees a whole stream of hostile
// payloads and timestamp jumps. Every decoder must stay inside its buffers and conceal a
// bounded amount.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/codec/CQspCodecG711Decode.h"
#include "SIPClient/media/codec/CQspCodecG729Decode.h"
#include "SIPClient/media/codec/CQspCodecGSMDecode.h"
#include "SIPClient/media/codec/CQspCodecSpeexDecode.h"

namespace {

class CountingSink final : public CLbReference, public IQspDecodeCodecSink {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t NotifyDecoded(uint32_t, int16_t* samples, uint32_t count) override {
        // Touch every sample handed over, so a short buffer shows up.
        if (samples != nullptr)
            for (uint32_t i = 0; i < count; ++i) sum += samples[i];
        LbHeapFree(&samples);
        perPayload += count;
        return 0;
    }
    int64_t sum = 0;
    uint64_t perPayload = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CountingSink sink;
    CQspCodecSpeexDecode speex;
    CQspCodecG711Decode ulaw(false, 160), alaw(true, 80);
    CQspCodecGSMDecode gsm;
    CQspCodecG729Decode g729;
    IQspDecodeCodec* decoders[] = {&speex, &ulaw, &alaw, &gsm, &g729};
    for (IQspDecodeCodec* d : decoders) {
        d->Init(1, 0, &sink);
        d->Start();
    }
    uint32_t timestamp = 0;
    size_t at = 0;
    while (at + 7 <= size) {
        uint8_t kind = data[at];
        uint32_t step =
            uint32_t(data[at + 1]) << 24 | uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 8 | data[at + 4];
        size_t length = size_t(data[at + 5]) << 8 | data[at + 6];
        at += 7;
        if (length > size - at) length = size - at;
        timestamp += step;
        size_t which = kind % 5;
        IQspDecodeCodec* d = decoders[which];
        sink.perPayload = 0;
        d->Decode(timestamp, data + at, static_cast<uint32_t>(length));
        // At most the concealment bound plus what the payload itself holds.
        uint64_t limit = 0;
        switch (which) {
        case 0:
            limit = CQspDecodeCodecBase::kMaxConcealSamples + CQspCodecSpeexDecode::kMaxFramesPerPayload * 160;
            break;
        case 3:
            limit = length / 33 * 160;
            break;
        case 4:
            limit = (CQspCodecG729Decode::kMaxLostFrames + length / 10) * 80;
            break;
        default:
            limit = CQspDecodeCodecBase::kMaxConcealSamples + length;
            break;
        }
        if (sink.perPayload > limit) std::abort();
        at += length;
    }
    return 0;
}
