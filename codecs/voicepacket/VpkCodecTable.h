#pragma once
// The one table from voice-packet codec number (1..11) to how its payload is made: frame
// codecs through a core descriptor, G.711 sample by sample, IMA ADPCM through its coder.
// Adding a frame codec is its descriptor in the table plus a link dependency.
#include <cstdint>

#include "codecs/common/CodecCoreOps.h"

enum class VpkCodecForm { Frames, ULaw, ALaw, Adpcm };

// The IMA ADPCM coder over the predicted value and step index it carries between calls.
struct VpkAdpcmOps {
    // Codes ceil(count / 2) bytes from 2 * ceil(count / 2) samples; returns the bytes written.
    int (*encode)(const int16_t* samples, uint8_t* codes, int count, int16_t* predicted, uint8_t* index);
    // Decodes byteCount bytes into 2 * byteCount samples; returns the samples written.
    int (*decode)(const uint8_t* codes, int16_t* samples, int byteCount, int16_t* predicted, uint8_t* index);
};

struct VpkCodecEntry {
    int number;
    VpkCodecForm form;
    int samplesPerFrame;  // G.711: 1 per byte; ADPCM: 2 per byte
    int bytesPerFrame;
    int singlePacketSlack;     // extra capacity a single packet asks for beyond its frames
    const CodecCoreOps* core;  // frame codecs: null while the core is not built in
    const VpkAdpcmOps* adpcm;  // ADPCM: null while the coder is not built in
};

// The entry of a codec number, or null outside 1..11.
const VpkCodecEntry* VpkFindCodec(int number);
// False while the codec's core is not built in.
bool VpkCodecAvailable(const VpkCodecEntry& entry);

// Put a different core behind a frame codec (tests drive the framing with a known core);
// returns the one it replaces. Not for use while states of that codec are alive.
const CodecCoreOps* VpkReplaceCodecCore(int number, const CodecCoreOps* core);
const VpkAdpcmOps* VpkReplaceAdpcm(const VpkAdpcmOps* adpcm);
