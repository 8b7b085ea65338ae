/*
 * Creates, frees and configures the GSM state, exposes it through the shared codec-core table, and
 * decodes RTP payloads made of back-to-back frames. The state comes from calloc, so it must be
 * released through GsmDestroy's free. CoreInit resets it in place but keeps the LTP cut.
 */
#include "codecs/gsm/GsmCodec.h"

#include <cstdlib>

GsmState* GsmCreate() {
    auto* st = static_cast<GsmState*>(std::calloc(1, sizeof(GsmState)));
    // Only nrp starts non-zero. 40 is kMinLag, the value the decoder falls back to when a received
    // lag is out of range.
    if (st) st->nrp = 40;
    return st;
}

void GsmDestroy(GsmState* state) { std::free(state); }

int GsmOption(GsmState* state, int option, const int* value) {
    if (state == nullptr || option != kGsmOptionLtpCut) return -1;
    int old = state->ltpCut;
    if (value) state->ltpCut = *value;
    return old;
}

namespace {

void* CoreCreate() { return GsmCreate(); }

bool CoreInit(void* state, int frameLength) {
    // A length of 0 is accepted as well as 160.
    if (frameLength != kGsmFrameSamples && frameLength != 0) return false;
    // A reset keeps the process-set LTP cut, which is applied again before each packet.
    auto* st = static_cast<GsmState*>(state);
    int cut = st->ltpCut;
    *st = GsmState{};
    st->nrp = 40;
    st->ltpCut = cut;
    return true;
}

int CoreEncode(void* state, const int16_t* samples, uint8_t* out) {
    return GsmEncode(static_cast<GsmState*>(state), samples, out);
}

int CoreDecode(void* state, const uint8_t* in, int16_t* samples) {
    return GsmDecode(static_cast<GsmState*>(state), in, samples);
}

void CoreDestroy(void* state) { GsmDestroy(static_cast<GsmState*>(state)); }

// The CELP search-size hint does not apply to this codec and is ignored.
void CoreHint(void* state, int /*celpSearchSize*/, int gsmLtpCut) {
    GsmOption(static_cast<GsmState*>(state), kGsmOptionLtpCut, &gsmLtpCut);
}

}  // namespace

const CodecCoreOps kGsmCoreOps = {
    "GSM 06.10", kGsmFrameSamples, kGsmFrameBytes, CoreCreate, CoreInit, CoreEncode, CoreDecode, CoreDestroy, CoreHint,
};

int GsmDecodePayload(GsmState* state, const uint8_t* payload, int length, int16_t* samples, int capacity) {
    if (state == nullptr || payload == nullptr || samples == nullptr) return 0;
    int written = 0;
    // Each step needs a whole frame of input and room for 160 samples. Length 70 with capacity 480
    // decodes the frames at 0 and 33, then stops at 66 because 99 > 70.
    for (int at = 0; at + kGsmFrameBytes <= length && written + kGsmFrameSamples <= capacity; at += kGsmFrameBytes) {
        // Samples already written are kept and counted.
        if (GsmDecode(state, payload + at, samples + written) == 0) break;
        written += kGsmFrameSamples;
    }
    return written;
}
