#pragma once
// Known stand-in cores for driving the voice-packet framing: each frame's bytes carry the
// frame's first sample and a frame counter, and decoding spreads that sample over the frame,
// so a test can tell which frames went where. Counters show creation, resets and hints.
#include <cstring>

#include "codecs/voicepacket/VpkCodecTable.h"

namespace fake {

struct Counters {
    int created = 0;
    int destroyed = 0;
    int inits = 0;
    int hintCalls = 0;
    int lastCelpSearch = -1;
    int lastLtpCut = -1;
    int decodedFrames = 0;
};

inline Counters& counters() {
    static Counters c;
    return c;
}

struct FrameState {
    int frames;
};

template <int Samples, int Bytes>
struct FrameCore {
    static void* Create() {
        ++counters().created;
        return new FrameState{0};
    }
    static bool Init(void* state, int frameLength) {
        ++counters().inits;
        static_cast<FrameState*>(state)->frames = 0;
        return frameLength == Samples;
    }
    static int Encode(void* state, const int16_t* samples, uint8_t* out) {
        std::memset(out, 0, Bytes);
        out[0] = static_cast<uint8_t>(samples[0] & 0xFF);
        out[1] = static_cast<uint8_t>((samples[0] >> 8) & 0xFF);
        out[2] = static_cast<uint8_t>(static_cast<FrameState*>(state)->frames++);
        return Bytes;
    }
    static int Decode(void* state, const uint8_t* in, int16_t* samples) {
        ++counters().decodedFrames;
        ++static_cast<FrameState*>(state)->frames;
        auto value = static_cast<int16_t>(in[0] | (in[1] << 8));
        for (int i = 0; i < Samples; ++i) samples[i] = value;
        return Samples;
    }
    static void Destroy(void* state) {
        if (state == nullptr) return;
        ++counters().destroyed;
        delete static_cast<FrameState*>(state);
    }
    static void Hint(void*, int celpSearch, int ltpCut) {
        ++counters().hintCalls;
        counters().lastCelpSearch = celpSearch;
        counters().lastLtpCut = ltpCut;
    }
    static constexpr CodecCoreOps ops = {"fake", Samples, Bytes, &Create, &Init, &Encode, &Decode, &Destroy, &Hint};
};

// ADPCM stand-in: each code byte holds the low nibbles of two samples; the state counts the
// calls so the packet's state bytes can be checked.
inline int AdpcmEncode(const int16_t* samples, uint8_t* codes, int count, int16_t* predicted, uint8_t* index) {
    int bytes = (count + 1) / 2;
    for (int i = 0; i < bytes; ++i)
        codes[i] = static_cast<uint8_t>(((samples[2 * i] & 0xF) << 4) | (samples[2 * i + 1] & 0xF));
    *predicted = static_cast<int16_t>(*predicted + 1);
    *index = static_cast<uint8_t>((*index + 1) % 89);
    return bytes;
}

inline int AdpcmDecode(const uint8_t* codes, int16_t* samples, int byteCount, int16_t*, uint8_t*) {
    for (int i = 0; i < byteCount; ++i) {
        samples[2 * i] = static_cast<int16_t>(codes[i] >> 4);
        samples[2 * i + 1] = static_cast<int16_t>(codes[i] & 0xF);
    }
    return byteCount * 2;
}

inline const VpkAdpcmOps adpcmOps = {&AdpcmEncode, &AdpcmDecode};

// Puts a stand-in behind a codec number for one test and restores what was there.
class ScopedCore {
public:
    ScopedCore(int number, const CodecCoreOps* core) : m_number(number), m_old(VpkReplaceCodecCore(number, core)) {
        counters() = Counters{};
    }
    ~ScopedCore() { VpkReplaceCodecCore(m_number, m_old); }
    ScopedCore(const ScopedCore&) = delete;
    ScopedCore& operator=(const ScopedCore&) = delete;

private:
    int m_number;
    const CodecCoreOps* m_old;
};

class ScopedAdpcm {
public:
    ScopedAdpcm() : m_old(VpkReplaceAdpcm(&adpcmOps)) {}
    ~ScopedAdpcm() { VpkReplaceAdpcm(m_old); }
    ScopedAdpcm(const ScopedAdpcm&) = delete;
    ScopedAdpcm& operator=(const ScopedAdpcm&) = delete;

private:
    const VpkAdpcmOps* m_old;
};

}  // namespace fake
