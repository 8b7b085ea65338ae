// Voice packets and single packets over the codec table.
#include <algorithm>
#include <new>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "codecs/voicepacket/VpkCipher.h"
#include "codecs/voicepacket/VpkCodecState.h"
#include "codecs/voicepacket/VpkCodecTable.h"
#include "codecs/voicepacket/VpkHints.h"
#include "codecs/voicepacket/vpk.h"

namespace {

constexpr int kHeader = VPK_HEADER_SIZE;
constexpr int kCountField = 2;
constexpr int kAdpcmStateBytes = 3;  // predicted value (2), step index (1)
constexpr int kAdpcmMaxIndex = 88;
constexpr int kMaxField = 0xFFFF;  // sample count and length are 16-bit fields
// Far beyond any real call (about 35 minutes at 8000 Hz) yet far from overflowing the sizes.
constexpr int kMaxEncodeCount = 1 << 24;

uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void WriteBE16(uint8_t* p, unsigned value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void FreeCore(VpkCodecState* state) {
    if (state->core != nullptr) {
        const VpkCodecEntry* entry = VpkFindCodec(state->codec);
        if (entry != nullptr && entry->core != nullptr) entry->core->destroy(state->core);
        state->core = nullptr;
    }
}

// A fresh core for the state's codec; false when it cannot be made.
bool MakeCore(VpkCodecState* state, const VpkCodecEntry& entry) {
    if (entry.form != VpkCodecForm::Frames) return true;
    if (entry.core == nullptr) return false;
    void* core = entry.core->create();
    if (core == nullptr) return false;
    if (!entry.core->init(core, entry.samplesPerFrame)) {
        entry.core->destroy(core);
        return false;
    }
    state->core = core;
    return true;
}

// Frees the old core and makes the one for `codec`; -1 when it cannot be made.
int SetCodec(VpkCodecState* state, int codec) {
    FreeCore(state);
    state->adpcmPredicted = 0;
    state->adpcmIndex = 0;
    const VpkCodecEntry* entry = VpkFindCodec(codec);
    if (entry == nullptr) {
        state->codec = 0;
        return 0;
    }
    state->codec = static_cast<uint8_t>(codec);
    if (!VpkCodecAvailable(*entry) || !MakeCore(state, *entry)) return -1;
    return entry->form == VpkCodecForm::Frames ? entry->samplesPerFrame : 0;
}

// The state's codec with a usable core, or null.
const VpkCodecEntry* ReadyCodec(VpkCodecState* state) {
    const VpkCodecEntry* entry = VpkFindCodec(state->codec);
    if (entry == nullptr || !VpkCodecAvailable(*entry)) return nullptr;
    if (entry->form == VpkCodecForm::Frames && state->core == nullptr && !MakeCore(state, *entry)) return nullptr;
    return entry;
}

// A decoder starts its codec afresh after a gap or on request. A new state is the simplest
// complete reset whatever the core keeps.
void ResetDecoder(VpkCodecState* state) {
    const VpkCodecEntry* entry = VpkFindCodec(state->codec);
    if (entry == nullptr || entry->form != VpkCodecForm::Frames || state->core == nullptr) return;
    FreeCore(state);
    MakeCore(state, *entry);
}

// What one encode call codes of `count` samples.
struct EncodePlan {
    int coded;  // samples coded (the sample count field)
    int bytes;  // payload bytes after any sample count field
};

EncodePlan PlanEncode(const VpkCodecEntry& entry, int count) {
    switch (entry.form) {
    case VpkCodecForm::Frames: {
        int frames = count / entry.samplesPerFrame;
        return {frames * entry.samplesPerFrame, frames * entry.bytesPerFrame};
    }
    case VpkCodecForm::Adpcm:
        return {count, kAdpcmStateBytes + (count + 1) / 2};
    case VpkCodecForm::ULaw:
    case VpkCodecForm::ALaw:
        return {count, count};
    }
    return {0, 0};
}

// Codes the planned samples into `out`, which has room for plan.bytes.
bool EncodePayload(VpkCodecState* state, const VpkCodecEntry& entry, const int16_t* samples, const EncodePlan& plan,
                   uint8_t* out) {
    switch (entry.form) {
    case VpkCodecForm::Frames: {
        const CodecCoreOps* ops = entry.core;
        if (ops->hint != nullptr) {
            VpkHintValues hints = VpkCurrentHints();
            ops->hint(state->core, hints.celpSearchSize, hints.gsmLtpCut);
        }
        for (int done = 0; done < plan.coded; done += entry.samplesPerFrame) {
            if (ops->encode(state->core, samples + done, out) != entry.bytesPerFrame) return false;
            out += entry.bytesPerFrame;
        }
        return true;
    }
    case VpkCodecForm::Adpcm: {
        // The state that starts this payload goes in front of its codes.
        WriteBE16(out, static_cast<uint16_t>(state->adpcmPredicted));
        out[2] = state->adpcmIndex;
        uint8_t* codes = out + kAdpcmStateBytes;
        int pairs = plan.coded / 2;
        if (pairs > 0) entry.adpcm->encode(samples, codes, pairs * 2, &state->adpcmPredicted, &state->adpcmIndex);
        if (plan.coded % 2 != 0) {
            // The coder takes samples in pairs: pad the odd last one here rather than read
            // past the caller's buffer.
            int16_t pair[2] = {samples[plan.coded - 1], 0};
            entry.adpcm->encode(pair, codes + pairs, 2, &state->adpcmPredicted, &state->adpcmIndex);
        }
        return true;
    }
    case VpkCodecForm::ULaw:
        LbLinearToULawBuffer(samples, out, plan.coded);
        return true;
    case VpkCodecForm::ALaw:
        LbLinearToALawBuffer(samples, out, plan.coded);
        return true;
    }
    return false;
}

// Decodes `count` samples of ADPCM from a payload holding its starting state and then the
// codes; the caller has checked that ceil(count / 2) code bytes are there.
void DecodeAdpcm(const VpkCodecEntry& entry, const uint8_t* payload, int count, int16_t* out) {
    // The decoder's state lives on this call's stack, so concurrent callers share nothing.
    int16_t predicted = static_cast<int16_t>(ReadBE16(payload));
    uint8_t index = payload[2];
    const uint8_t* codes = payload + kAdpcmStateBytes;
    int pairs = count / 2;
    if (pairs > 0) entry.adpcm->decode(codes, out, pairs, &predicted, &index);
    if (count % 2 != 0) {
        int16_t pair[2];
        entry.adpcm->decode(codes + pairs, pair, 1, &predicted, &index);
        out[count - 1] = pair[0];
    }
}

}  // namespace

extern "C" {

VpkCodecState* vpkNewEncState(void) { return new (std::nothrow) VpkCodecState; }
VpkCodecState* vpkNewDecState(void) { return new (std::nothrow) VpkCodecState; }

void vpkDeleteEncState(VpkCodecState* state) {
    if (state == nullptr) return;
    FreeCore(state);
    delete state;
}

void vpkDeleteDecState(VpkCodecState* state) { vpkDeleteEncState(state); }

int32_t vpkEncStateSetCodec(VpkCodecState* state, int32_t codec) {
    if (state == nullptr) return 0;
    return SetCodec(state, codec);
}

int32_t vpkDecStateGetCodec(const VpkCodecState* state) { return state != nullptr ? state->codec : 0; }

VpkKey* vpkNewEncryptionKey(const char* passPhrase) { return VpkCipherNewKey(passPhrase); }
void vpkDeleteEncryptionKey(VpkKey* key) { VpkCipherDeleteKey(key); }

int32_t vpkPacketIsVoice(const uint8_t* packet, int32_t length) {
    if (packet == nullptr || length < kHeader) return 0;
    int codec = packet[2] & 0x7F;
    if (codec < 1 || codec > 11) return 0;
    return ReadBE16(packet + 3) == length ? 1 : 0;
}

int32_t vpkPacketEncode(uint8_t* packet, int32_t count, const int16_t* samples, int32_t capacity, const VpkKey* key,
                        VpkCodecState* state) {
    if (packet == nullptr || samples == nullptr || state == nullptr || count < 0 || count > kMaxEncodeCount) return 0;
    const VpkCodecEntry* entry = ReadyCodec(state);
    if (entry == nullptr) return 0;
    EncodePlan plan = PlanEncode(*entry, count);
    int payload = kCountField + plan.bytes;
    if (capacity < payload || plan.coded > kMaxField || kHeader + payload > kMaxField) return 0;
    uint8_t* body = packet + kHeader;
    WriteBE16(body, static_cast<unsigned>(plan.coded));
    if (!EncodePayload(state, *entry, samples, plan, body + kCountField)) return 0;
    uint8_t codecByte = state->codec;
    if (key != nullptr) {
        if (!VpkCipherCrypt(key, body, static_cast<size_t>(payload), true)) return 0;
        codecByte |= 0x80;
    }
    WriteBE16(packet, state->sequence);
    packet[2] = codecByte;
    WriteBE16(packet + 3, static_cast<unsigned>(kHeader + payload));
    ++state->sequence;
    return kHeader + payload;
}

int32_t vpkPacketDecode(uint8_t* packet, int32_t length, int16_t* samples, int32_t capacity, const VpkKey* key,
                        VpkCodecState* state) {
    if (packet == nullptr || samples == nullptr || state == nullptr || length < kHeader) return 0;
    // Sequence numbers wrap: a packet up to half the range behind the last is old, anything
    // further ahead than the next one means packets went missing.
    uint16_t sequence = ReadBE16(packet);
    if (state->sequenceStarted) {
        auto ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - state->sequence));
        if (ahead < 0) return 0;
        if (ahead > 1) ResetDecoder(state);
    }
    state->sequence = sequence;
    state->sequenceStarted = true;

    uint8_t* body = packet + kHeader;
    int bodyLength = length - kHeader;
    if ((packet[2] & 0x80) != 0 && key != nullptr) {
        if (!VpkCipherCrypt(key, body, static_cast<size_t>(bodyLength), false)) return 0;
    }
    int codec = packet[2] & 0x7F;
    const VpkCodecEntry* entry = VpkFindCodec(codec);
    if (entry == nullptr) return 0;
    if (codec != state->codec && SetCodec(state, codec) < 0) return 0;
    entry = ReadyCodec(state);
    if (entry == nullptr || bodyLength < kCountField) return 0;

    int count = ReadBE16(body);
    if (count > capacity) return 0;
    const uint8_t* data = body + kCountField;
    int dataLength = bodyLength - kCountField;
    switch (entry->form) {
    case VpkCodecForm::Frames: {
        // Whole frames only, and they must cover the stated count.
        if (count % entry->samplesPerFrame != 0) return 0;
        int frames = count / entry->samplesPerFrame;
        if (dataLength < frames * entry->bytesPerFrame) return 0;
        for (int i = 0; i < frames; ++i) {
            int16_t* out = samples + i * entry->samplesPerFrame;
            if (entry->core->decode(state->core, data + i * entry->bytesPerFrame, out) != entry->samplesPerFrame)
                return 0;
        }
        return count;
    }
    case VpkCodecForm::Adpcm: {
        if (dataLength < kAdpcmStateBytes || data[2] > kAdpcmMaxIndex) return 0;
        if (dataLength - kAdpcmStateBytes < (count + 1) / 2) return 0;
        DecodeAdpcm(*entry, data, count, samples);
        return count;
    }
    case VpkCodecForm::ULaw:
    case VpkCodecForm::ALaw:
        if (dataLength < count) return 0;
        if (entry->form == VpkCodecForm::ULaw) LbULawToLinearBuffer(data, samples, count);
        else LbALawToLinearBuffer(data, samples, count);
        return count;
    }
    return 0;
}

int32_t LbSinglePacketEncode(uint8_t* out, int32_t count, const int16_t* samples, int32_t capacity, const VpkKey* key,
                             VpkCodecState* state) {
    if (out == nullptr || samples == nullptr || state == nullptr || count < 0 || count > kMaxEncodeCount) return 0;
    const VpkCodecEntry* entry = ReadyCodec(state);
    if (entry == nullptr) return 0;
    EncodePlan plan = PlanEncode(*entry, count);
    // G.711 asks two bytes more than it writes, as the packet form does for its count field.
    int needed = plan.bytes + entry->singlePacketSlack;
    if (entry->form == VpkCodecForm::ULaw || entry->form == VpkCodecForm::ALaw) needed += kCountField;
    if (capacity < needed) return 0;
    if (!EncodePayload(state, *entry, samples, plan, out)) return 0;
    if (key != nullptr && !VpkCipherCrypt(key, out, static_cast<size_t>(plan.bytes), true)) return 0;
    ++state->sequence;
    return plan.bytes;
}

int32_t LbSinglePacketDecode(int32_t reset, uint8_t* payload, int32_t length, int16_t* samples, int32_t capacity,
                             const VpkKey* key, VpkCodecState* state) {
    if (payload == nullptr || samples == nullptr || state == nullptr || length < 0 || capacity < 0) return 0;
    if (reset != 0) ResetDecoder(state);
    if (key != nullptr && !VpkCipherCrypt(key, payload, static_cast<size_t>(length), false)) return 0;
    const VpkCodecEntry* entry = ReadyCodec(state);
    if (entry == nullptr) return 0;
    switch (entry->form) {
    case VpkCodecForm::Frames: {
        // Whole frames that fit the output; a partial trailing frame is left out.
        int frames = std::min(length / entry->bytesPerFrame, capacity / entry->samplesPerFrame);
        for (int i = 0; i < frames; ++i) {
            int16_t* out = samples + i * entry->samplesPerFrame;
            if (entry->core->decode(state->core, payload + i * entry->bytesPerFrame, out) != entry->samplesPerFrame)
                return i * entry->samplesPerFrame;
        }
        return frames * entry->samplesPerFrame;
    }
    case VpkCodecForm::Adpcm: {
        if (length < kAdpcmStateBytes || payload[2] > kAdpcmMaxIndex) return 0;
        int bytes = std::min(length - kAdpcmStateBytes, capacity / 2);
        DecodeAdpcm(*entry, payload, bytes * 2, samples);
        return bytes * 2;
    }
    case VpkCodecForm::ULaw:
    case VpkCodecForm::ALaw: {
        int count = std::min(length, capacity);
        if (entry->form == VpkCodecForm::ULaw) LbULawToLinearBuffer(payload, samples, count);
        else LbALawToLinearBuffer(payload, samples, count);
        return count;
    }
    }
    return 0;
}

}  // extern "C"
