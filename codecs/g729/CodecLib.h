#pragma once
// A small frame-oriented codec host with a plain function interface. A caller opens an
// instance of a codec for one direction, pushes any amount of input through it and gets
// whole coded (or decoded) frames back; input short of a frame stays in the instance until
// the next call. Codecs are known only through a slot table of entry points; slot 0 is
// G.729 and no other slot is filled. Results are signed 32-bit, 0 for success. With a
// verbosity above 3 the operations print debug lines on the standard output.
#include <cstdint>

struct codecLibHandle {
    void* codecState;  // the codec's instance state, set by its open entry
    int32_t codecId;
    int32_t direction;    // 0 encode, 1 decode
    uint16_t option;      // kept for the codec
    uint8_t* workBuffer;  // leftover input between calls (kCodecLibWorkBytes)
    int32_t leftover;     // bytes held (encode: 2 per sample; decode: payload bytes)
};

struct codecLibFormat {
    int32_t kind;
    int32_t bytesPerSecond;
    int32_t frameBytes;
    int32_t sampleRate;       // 0 on a coded side
    int32_t bitsPerSample;    // 0 on a coded side
    int32_t samplesPerFrame;  // 0 on a coded side
    int32_t frameMilliseconds;
    int32_t unitBytes;  // the manager cuts streams by this
    int32_t blockBytes;
};

struct codecLibDescription {
    const char* name;
    int32_t bitRateCount;
    const char* const* bitRates;
    int32_t transportCount;
    const char* const* transports;
    const char* mimeType;
    int32_t codecCode;
    int32_t reserved;
    const int32_t* words;
    codecLibFormat input;
    codecLibFormat output;
};

// Filled with the codec's defaults by a query without a description (all bits set means
// "default"), then passed unchanged to every call. Only badFrame is read by a codec.
struct codecLibOptions {
    uint16_t option1;
    uint16_t bitRateCount;
    int16_t badFrame;  // frame-erasure flag for decoding, 0 = good frame
    uint16_t option4;
    uint16_t option5;
    uint32_t option6;
    uint32_t sampleRate;
    uint16_t option8;
    uint16_t option9;
    uint32_t option10;
    uint32_t option11;
    uint32_t option12;
    uint16_t option13;
    uint32_t option14to20[7];
};

struct codecLibSlot {
    int32_t (*open)(codecLibHandle* handle, int16_t verbosity);
    int32_t (*close)(codecLibHandle* handle, int16_t verbosity);
    int32_t (*reset)(codecLibHandle* handle, int16_t verbosity);
    int32_t (*encodeFrame)(codecLibHandle* handle, const int16_t* in, uint8_t* out, int32_t* bytesWritten,
                           codecLibOptions* options, int16_t verbosity);
    int32_t (*decodeFrame)(codecLibHandle* handle, const uint8_t* in, int32_t bytesAvailable, int32_t* bytesConsumed,
                           int16_t* out, int32_t* samplesWritten, codecLibOptions* options, int16_t verbosity);
    int32_t (*query)(int32_t codecId, int32_t direction, codecLibDescription* description, codecLibOptions* options,
                     int16_t verbosity);
};

constexpr int kCodecLibSlots = 31;
constexpr int kCodecLibWorkBytes = 8192;
constexpr uint32_t kCodecLibInitMarker = 0xDEF100;

enum : int32_t {
    kCodecLibNoOpenEntry = -100,
    kCodecLibNoMemory = -101,  // the handle or its work buffer could not be allocated; null handle
    kCodecLibEncodeOutputTooSmall = -110,
    // Leftover plus input beyond the staging area (8192 samples), a remainder that would not
    // fit the work buffer, or a negative count: refused, nothing taken.
    kCodecLibEncodeInputTooLarge = -111,
    kCodecLibDecodeOutputTooSmall = -210,
    kCodecLibDecodeInputTooLarge = -211,  // leftover plus input beyond 8192 bytes, or a negative count
    kCodecLibDecodeOutputFilled = -10,
    kCodecLibNoQueryEntry = -1,
};

void CodecMngInit(int32_t verbosity);
// Opens codecId for direction; *handle is the new instance (null after -100).
int32_t codecLibOpen(codecLibHandle** handle, int32_t codecId, int32_t direction, uint16_t option, int16_t verbosity);
// Frees the instance; the caller clears its pointer. Always 0.
int32_t codecLibClose(codecLibHandle** handle, int16_t verbosity);
// Renews the codec state, keeping the handle and its leftover.
int32_t codecLibReset(codecLibHandle** handle, int16_t verbosity);
// *sampleCount samples in; *outBytes is the capacity on entry, bytes written on return.
int32_t codecLibEncode(codecLibHandle** handle, const int16_t* samples, int32_t* sampleCount, uint8_t* out,
                       int32_t* outBytes, codecLibOptions* options, int16_t verbosity);
// *byteCount payload bytes in; *outSamples is the capacity on entry, samples written on return.
int32_t codecLibDecode(codecLibHandle** handle, const uint8_t* bytes, int32_t* byteCount, int16_t* out,
                       int32_t* outSamples, codecLibOptions* options, int16_t verbosity);
int32_t codecLibQuery(int32_t codecId, int32_t direction, codecLibDescription* description, codecLibOptions* options,
                      int16_t verbosity);

// Test view of a slot (after initialisation).
const codecLibSlot& codecLibSlotAt(int codecId);
