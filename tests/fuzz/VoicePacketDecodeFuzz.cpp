// fuzz-sources: codecs/voicepacket Lb/LbCodec/LbG711 codecs/lpc10 codecs/lpc codecs/openlpc codecs/celp codecs/gsm codecs/adpcm Lb/LbUtils platform
// fuzz-max-len: 2048
// libFuzzer target for voice-packet and single-packet decoding. The first byte picks the
// form, the decoder's codec for single packets, a reset and a key; the second the output
// capacity; the rest is the packet, decoded twice by one state (the second time through
// the sequence check and the kept codec). Codecs whose core is not built in get a known
// stand-in, so the framing of every codec form is reached. Buffers are exactly the sizes the
// calls are given, so any read or write past them is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/voicepacket/VpkCodecTable.h"
#include "codecs/voicepacket/vpk.h"
#include "tests/codecs/voicepacket/FakeCores.h"

namespace {

void InstallStandIns() {
    static const CodecCoreOps* const shapes[] = {&fake::FrameCore<180, 7>::ops,
                                                 &fake::FrameCore<160, 12>::ops,
                                                 &fake::FrameCore<160, 33>::ops,
                                                 nullptr,
                                                 nullptr,
                                                 &fake::FrameCore<320, 7>::ops,
                                                 &fake::FrameCore<250, 7>::ops,
                                                 &fake::FrameCore<240, 17>::ops,
                                                 &fake::FrameCore<360, 17>::ops,
                                                 &fake::FrameCore<480, 17>::ops};
    for (int codec = 1; codec <= 10; ++codec) {
        const VpkCodecEntry* entry = VpkFindCodec(codec);
        if (entry->form == VpkCodecForm::Frames && !VpkCodecAvailable(*entry))
            VpkReplaceCodecCore(codec, shapes[codec - 1]);
    }
    if (!VpkCodecAvailable(*VpkFindCodec(VPK_CODEC_ADPCM))) VpkReplaceAdpcm(&fake::adpcmOps);
}

int Decode(bool voice, bool reset, const uint8_t* data, size_t size, int capacity, const VpkKey* key,
           VpkCodecState* state) {
    std::unique_ptr<uint8_t[]> packet(new uint8_t[size ? size : 1]);
    std::copy(data, data + size, packet.get());
    std::unique_ptr<int16_t[]> out(new int16_t[capacity ? capacity : 1]);
    int n =
        voice ? vpkPacketDecode(packet.get(), static_cast<int32_t>(size), out.get(), capacity, key, state)
              : LbSinglePacketDecode(reset, packet.get(), static_cast<int32_t>(size), out.get(), capacity, key, state);
    if (n < 0 || n > capacity) __builtin_trap();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (InstallStandIns(), true);
    (void)installed;
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const int capacity = data[1] * 4;
    const bool voice = (mode & 1) != 0;
    const bool reset = (mode & 2) != 0;
    const int codec = 1 + ((mode >> 2) & 0x0F) % 11;
    const bool withKey = (mode & 0x40) != 0;
    data += 2;
    size -= 2;

    vpkPacketIsVoice(data, static_cast<int32_t>(size));
    VpkKey* key = withKey ? vpkNewEncryptionKey("fuzz") : nullptr;
    VpkCodecState* state = vpkNewDecState();
    if (!voice) vpkEncStateSetCodec(state, codec);
    Decode(voice, reset, data, size, capacity, key, state);
    Decode(voice, reset, data, size, capacity, key, state);
    vpkDeleteDecState(state);
    vpkDeleteEncryptionKey(key);
    return 0;
}
