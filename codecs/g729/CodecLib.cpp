/*
 * Runs codecs through a slot table of function pointers, filled once under a lock, with slot 0
 * holding G.729. A handle carries its codec id, direction, option and a work buffer. Between
 * calls, the buffer keeps input that did not make a whole frame (encode) or bytes the codec did
 * not consume (decode). Encode joins the kept samples with the new ones and encodes whole frames
 * while output space lasts. Decode lets the codec report how many bytes each call used and carries
 * the rest forward. Frame sizes come from the codec's query entry on each call.
 */
#include "codecs/g729/CodecLib.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "codecs/g729/G729Adapter.h"

namespace {

codecLibSlot s_slots[kCodecLibSlots];
uint32_t s_marker = 0;
// Opens can come from several threads, so the one-time fill of the table is done under this lock.
std::mutex s_initLock;  // the table is filled once; opens may come from several threads

bool Verbose(int32_t verbosity) { return verbosity > 3; }

void EnsureInit(int32_t verbosity) {
    std::lock_guard<std::mutex> lock(s_initLock);
    // The marker is set only by CodecMngInit, so the table is filled once per process.
    if (s_marker != kCodecLibInitMarker) CodecMngInit(verbosity);
}

void QueryFormats(const codecLibHandle* h, codecLibOptions* options, codecLibDescription* d) {
    std::memset(d, 0, sizeof(*d));
    // The description is zeroed first, so a codec without a query entry yields zero unit sizes,
    // which encode and decode refuse.
    if (s_slots[h->codecId].query) s_slots[h->codecId].query(h->codecId, h->direction, d, options, 0);
}

}  // namespace

void CodecMngInit(int32_t verbosity) {
    std::memset(s_slots, 0, sizeof(s_slots));
    s_marker = kCodecLibInitMarker;
    if (Verbose(verbosity)) std::printf("In CodecMngInit\n");
    // Only slot 0 is filled; every other slot stays null and is refused at open or skipped at
    // close.
    s_slots[0] = codecLibSlot{G729Open, G729Close, G729Reset, G729EncodeFrame, G729DecodeFrame, G729Query};
}

const codecLibSlot& codecLibSlotAt(int codecId) {
    EnsureInit(0);
    return s_slots[codecId];
}

int32_t codecLibOpen(codecLibHandle** handle, int32_t codecId, int32_t direction, uint16_t option, int16_t verbosity) {
    if (Verbose(verbosity)) std::printf("In codecLibOpen\n");
    EnsureInit(verbosity);
    auto* h = new (std::nothrow) codecLibHandle{};
    uint8_t* work = new (std::nothrow) uint8_t[kCodecLibWorkBytes];
    // Both allocations must succeed; on failure, whichever one did succeed is freed and the caller
    // gets a null handle.
    if (!h || !work) {
        delete h;
        delete[] work;
        *handle = nullptr;
        return kCodecLibNoMemory;
    }
    *handle = h;
    h->codecId = codecId;
    h->direction = direction;
    h->option = option;
    h->workBuffer = work;
    h->leftover = 0;
    auto open = s_slots[codecId].open;
    if (Verbose(verbosity)) std::printf("codecLibOpen:pointer=%p\n", reinterpret_cast<void*>(open));
    if (!open) {
        delete[] h->workBuffer;
        delete h;
        *handle = nullptr;
        return kCodecLibNoOpenEntry;
    }
    // The codec's open result is returned as is.
    return open(h, verbosity);
}

int32_t codecLibClose(codecLibHandle** handle, int16_t verbosity) {
    codecLibHandle* h = *handle;
    if (Verbose(verbosity)) std::printf("In codecLibClose\n");
    if (!h) return 0;
    if (s_slots[h->codecId].close) s_slots[h->codecId].close(h, verbosity);
    delete[] h->workBuffer;
    delete h;
    return 0;
}

int32_t codecLibReset(codecLibHandle** handle, int16_t verbosity) {
    codecLibHandle* h = *handle;
    return s_slots[h->codecId].reset ? s_slots[h->codecId].reset(h, verbosity) : 0;
}

int32_t codecLibEncode(codecLibHandle** handle, const int16_t* samples, int32_t* sampleCount, uint8_t* out,
                       int32_t* outBytes, codecLibOptions* options, int16_t verbosity) {
    codecLibHandle* h = *handle;
    const bool v = Verbose(verbosity);
    if (v) std::printf("In codecLibEncode\n");
    codecLibDescription d;
    QueryFormats(h, options, &d);
    // The input unit is in bytes, and samples are 16-bit, so for example 160 bytes means 80
    // samples per frame.
    const int32_t inPerFrame = d.input.unitBytes / 2;
    const int32_t outPerFrame = d.output.unitBytes;
    if (v) std::printf("codecLibEncode:InSamplesPerFrame=%d OutBytesPerFrame=%d\n", inPerFrame, outPerFrame);
    if (inPerFrame <= 0 || outPerFrame <= 0) return kCodecLibEncodeOutputTooSmall;

    const int32_t kept = h->leftover / 2;
    const int32_t input = *sampleCount;
    // A negative count would be copied as a huge one: refused like any input that cannot fit.
    if (input < 0) return kCodecLibEncodeInputTooLarge;
    // Too little for one frame: the samples are appended to the work buffer and nothing is
    // written.
    if (kept + input < inPerFrame) {
        if (v) std::printf("In codecLibEncode:not enough data\n");
        std::memcpy(h->workBuffer + h->leftover, samples, sizeof(int16_t) * input);
        h->leftover += input * 2;
        *outBytes = 0;
        return 0;
    }
    if (v) std::printf("In codecLibEncode:enough data\n");
    const int32_t capacity = *outBytes;
    if (outPerFrame > capacity) return kCodecLibEncodeOutputTooSmall;

    constexpr int32_t kStageSamples = 8192;
    const int32_t total = kept + input;
    int32_t frames = total / inPerFrame;
    // With inPerFrame 80, 30 kept and 100 new samples, total is 130, one frame is encoded and 50
    // samples (100 bytes) must fit back in the work buffer.
    if (frames > capacity / outPerFrame) frames = capacity / outPerFrame;
    if (total > kStageSamples || (total - frames * inPerFrame) * 2 > kCodecLibWorkBytes)
        return kCodecLibEncodeInputTooLarge;

    int16_t stage[kStageSamples];
    std::memcpy(stage, h->workBuffer, sizeof(int16_t) * kept);
    std::memcpy(stage + kept, samples, sizeof(int16_t) * input);
    if (v) std::printf("codecLibEncode:InsideInBufSz=%d TmpInputSz=%d\n", kept, input);

    int32_t written = 0, pos = 0, remaining = total;
    // Stops when another frame would overflow out; unencoded samples are kept for the next call.
    while (remaining >= inPerFrame && written + outPerFrame <= capacity) {
        int32_t n = 0;
        s_slots[h->codecId].encodeFrame(h, stage + pos, out + written, &n, options, verbosity);
        written += n;
        pos += inPerFrame;
        remaining -= inPerFrame;
        if (v) std::printf("In codecLibEncode:2SumOutputSz=%d TmpInputSz = %d\n", written, remaining);
    }
    std::memcpy(h->workBuffer, stage + pos, sizeof(int16_t) * remaining);
    h->leftover = remaining * 2;
    *outBytes = written;
    if (v) std::printf("In codecLibEncode:InputLeftOverSize = %d\n", h->leftover);
    return 0;
}

int32_t codecLibDecode(codecLibHandle** handle, const uint8_t* bytes, int32_t* byteCount, int16_t* out,
                       int32_t* outSamples, codecLibOptions* options, int16_t verbosity) {
    codecLibHandle* h = *handle;
    const bool v = Verbose(verbosity);
    if (v) std::printf("In codecLibDecode\n");
    codecLibDescription d;
    QueryFormats(h, options, &d);
    const int32_t outPerFrame = d.output.unitBytes / 2;
    const int32_t input = *byteCount;
    // Kept and new bytes must fit together in the staging buffer and be carried over afterwards.
    if (input < 0 || input + h->leftover > kCodecLibWorkBytes) return kCodecLibDecodeInputTooLarge;
    if (v) std::printf("codecLibDecode:enough data\n");
    const int32_t capacity = *outSamples;
    if (outPerFrame > capacity || outPerFrame <= 0) return kCodecLibDecodeOutputTooSmall;

    uint8_t stage[kCodecLibWorkBytes];
    std::memcpy(stage, h->workBuffer, h->leftover);
    std::memcpy(stage + h->leftover, bytes, input);
    if (v) std::printf("codecLibDecode:InsideInBufSz=%d TmpInputSz=%d\n", h->leftover, input);

    // used starts at 1 so the loop runs once; it ends when the codec consumes nothing or the input
    // runs out.
    int32_t result = 0, written = 0, pos = 0, remaining = h->leftover + input, used = 1;
    while (used > 0 && remaining > 0) {
        if (written + outPerFrame > capacity) {
            // Output full: the unconsumed bytes are kept and the caller is told to call again.
            result = kCodecLibDecodeOutputFilled;
            break;
        }
        int32_t produced = 0;
        used = 0;
        int32_t r = s_slots[h->codecId].decodeFrame(h, stage + pos, remaining, &used, out + written, &produced, options,
                                                    verbosity);
        // Errors do not stop the loop; the last nonzero result is the one returned.
        if (r != 0) result = r;
        // A codec that claims more than it was given must not walk past the input.
        if (used < 0 || used > remaining) used = 0;
        pos += used;
        remaining -= used;
        written += produced;
        if (v) std::printf("codecLibDecode:2SumOutputSz=%d TmpInputSz = %d inputUsed=%d\n", written, remaining, used);
    }
    std::memmove(h->workBuffer, stage + pos, remaining);
    h->leftover = remaining;
    *outSamples = written;
    if (v) std::printf("codecLibDecode:InputLeftOverSize = %d\n", h->leftover);
    return result;
}

int32_t codecLibQuery(int32_t codecId, int32_t direction, codecLibDescription* description, codecLibOptions* options,
                      int16_t verbosity) {
    EnsureInit(verbosity);
    if (Verbose(verbosity)) std::printf("In codecLibQuery\n");
    // An empty slot is reported instead of being called.
    if (!s_slots[codecId].query) return kCodecLibNoQueryEntry;
    return s_slots[codecId].query(codecId, direction, description, options, verbosity);
}
