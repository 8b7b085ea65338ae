/*
 * Connects the codec library's slot entries to the G.729 core. Open allocates an encoder or a
 * decoder state according to the handle's direction and stores it in codecState. The frame entries
 * cast that state back and run one 10 ms frame, close frees it, and reset is a close followed by
 * an open. Query either fills an options block with defaults or describes the codec through static
 * tables whose pointers stay valid after the call. A process-wide atomic flag lets a test make
 * every state creation fail.
 */
#include "codecs/g729/G729Adapter.h"

#include <atomic>
#include <cstring>
#include <new>

#include "codecs/g729/G729Bitstream.h"

namespace {

std::atomic<bool> s_failAllocations{false};

const char* const kBitRates[] = {"8KBPS"};
const char* const kTransports[] = {"RTP"};
const int32_t kWords[] = {4, 0};
// 80 samples of 16 bits every 10 ms: 160 bytes per frame, 16000 bytes per second.
constexpr codecLibFormat kPcmFormat = {1, 16000, 160, 8000, 16, 80, 10, 160, 160};
// 10 bytes every 10 ms is 1000 bytes per second, which is 8 kbit/s.
constexpr codecLibFormat kCodedFormat = {1, 1000, 10, 0, 0, 0, 10, 10, 10};

}  // namespace

void G729FailAllocationsForTest(bool fail) { s_failAllocations = fail; }

g729::EncoderState* G729CreateEncoder() {
    // Checked before allocating, so a test can reach the open failure path; the state is
    // initialised only when new succeeded.
    if (s_failAllocations) return nullptr;
    auto* s = new (std::nothrow) g729::EncoderState;
    if (s) g729::InitEncoder(*s);
    return s;
}

g729::DecoderState* G729CreateDecoder() {
    if (s_failAllocations) return nullptr;
    auto* s = new (std::nothrow) g729::DecoderState;
    if (s) g729::InitDecoder(*s);
    return s;
}

void G729FreeEncoder(g729::EncoderState* state) { delete state; }

void G729FreeDecoder(g729::DecoderState* state) { delete state; }

void G729EncodeCore(g729::EncoderState* state, const int16_t* in, uint8_t* out) { g729::EncodePcm(*state, in, out); }

void G729DecodeCore(g729::DecoderState* state, const uint8_t* in, int16_t badFrame, float* out) {
    g729::DecodeBytes(*state, in, badFrame != 0, out);
}

void G729FloatToPcm(const float* in, int16_t* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = g729::FloatToPcm(in[i]);
}

int32_t G729Open(codecLibHandle* handle, int16_t) {
    // Cleared first, so a direction other than 0 or 1 leaves no state and the call reports 1.
    handle->codecState = nullptr;
    if (handle->direction == 0) handle->codecState = G729CreateEncoder();
    else if (handle->direction == 1) handle->codecState = G729CreateDecoder();
    return handle->codecState ? 0 : 1;
}

int32_t G729Close(codecLibHandle* handle, int16_t) {
    // An unknown direction returns 1 and leaves codecState untouched.
    if (handle->direction == 0) G729FreeEncoder(static_cast<g729::EncoderState*>(handle->codecState));
    else if (handle->direction == 1) G729FreeDecoder(static_cast<g729::DecoderState*>(handle->codecState));
    else return 1;
    handle->codecState = nullptr;
    return 0;
}

int32_t G729Reset(codecLibHandle* handle, int16_t) {
    // The close result is ignored. If the reopen fails, codecState stays null and later frame
    // calls return 1.
    G729Close(handle, 0);
    return G729Open(handle, 0);
}

int32_t G729EncodeFrame(codecLibHandle* handle, const int16_t* in, uint8_t* out, int32_t* bytesWritten,
                        codecLibOptions*, int16_t) {
    if (handle->direction != 0 || !handle->codecState) return 1;
    G729EncodeCore(static_cast<g729::EncoderState*>(handle->codecState), in, out);
    *bytesWritten = g729::kFrameBytes;
    return 0;
}

int32_t G729DecodeFrame(codecLibHandle* handle, const uint8_t* in, int32_t bytesAvailable, int32_t* bytesConsumed,
                        int16_t* out, int32_t* samplesWritten, codecLibOptions* options, int16_t) {
    if (handle->direction != 1 || !handle->codecState) return 1;
    *bytesConsumed = g729::kFrameBytes;
    // Short input counts as success with nothing consumed and no samples, so the caller keeps the
    // bytes as leftover.
    if (bytesAvailable < g729::kFrameBytes) {
        *bytesConsumed = 0;
        *samplesWritten = 0;
        return 0;
    }
    float pcm[g729::kFrame];
    // A null options block decodes as a good frame.
    G729DecodeCore(static_cast<g729::DecoderState*>(handle->codecState), in, options ? options->badFrame : 0, pcm);
    G729FloatToPcm(pcm, out, g729::kFrame);
    *samplesWritten = g729::kFrame;
    return 0;
}

int32_t G729Query(int32_t, int32_t direction, codecLibDescription* description, codecLibOptions* options, int16_t) {
    if (!description) {
        if (!options) return 0;
        // Zeroed first, so any field not set below reads 0; all-ones marks a default.
        std::memset(options, 0, sizeof(*options));
        options->option1 = 0xFFFF;
        options->bitRateCount = 1;
        options->badFrame = 0;
        options->option4 = 3;
        options->option5 = 1;
        options->option6 = 0xFFFFFFFF;
        options->sampleRate = 8000;
        options->option8 = 0xFFFF;
        options->option9 = 0xFFFF;
        options->option10 = options->option11 = options->option12 = 0xFFFFFFFF;
        options->option13 = 0xFFFF;
        for (uint32_t& v : options->option14to20) v = 0xFFFFFFFF;
        return 0;
    }
    description->name = "G729";
    description->bitRateCount = 1;
    description->bitRates = kBitRates;
    description->transportCount = 1;
    description->transports = kTransports;
    description->mimeType = "audio/G729";
    description->codecCode = 307;
    description->reserved = 0;
    description->words = kWords;
    if (direction == 0) {
        description->input = kPcmFormat;
        description->output = kCodedFormat;
    } else if (direction == 1) {
        description->input = kCodedFormat;
        description->output = kPcmFormat;
    } else {
        // The name, rates and tables are already filled when an unknown direction returns 1.
        return 1;
    }
    return 0;
}
