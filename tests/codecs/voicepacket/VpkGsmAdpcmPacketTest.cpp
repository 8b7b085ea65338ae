// GSM and IMA ADPCM voice packets and single packets through the real cores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/adpcm/ImaAdpcm.h"
#include "codecs/gsm/GsmCodec.h"
#include "codecs/voicepacket/vpk.h"
#include "VpkStates.h"

namespace {

using vpktest::State;
using vpktest::Encoder;
using vpktest::Be16;

std::vector<int16_t> Speechlike(int count) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        double t = i / 8000.0;
        out[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 230 * t) + 2500 * std::sin(2 * M_PI * 1130 * t) +
                                      800 * std::sin(2 * M_PI * 2710 * t));
    }
    return out;
}

// A packet in a buffer of exactly the size the call may use (capacity + header).
std::vector<uint8_t> EncodeOnePacket(VpkCodecState* enc, const std::vector<int16_t>& in, int count, int capacity) {
    std::vector<uint8_t> packet(static_cast<size_t>(capacity) + VPK_HEADER_SIZE);
    int length = vpkPacketEncode(packet.data(), count, in.data(), capacity, nullptr, enc);
    packet.resize(static_cast<size_t>(length));
    return packet;
}

int DecodeOnePacket(VpkCodecState* dec, std::vector<uint8_t> packet, std::vector<int16_t>* out, int capacity) {
    out->assign(static_cast<size_t>(capacity), 0);
    return vpkPacketDecode(packet.data(), static_cast<int>(packet.size()), out->data(), capacity, nullptr, dec);
}

// The frames our core makes of the samples from a fresh state, one after another.
std::vector<uint8_t> CoreFrames(const std::vector<int16_t>& in, int frames, int ltpCut = 0) {
    GsmState* st = GsmCreate();
    GsmOption(st, kGsmOptionLtpCut, &ltpCut);
    std::vector<uint8_t> out(static_cast<size_t>(frames) * kGsmFrameBytes);
    for (int f = 0; f < frames; ++f) GsmEncode(st, &in[f * 160], &out[f * kGsmFrameBytes]);
    GsmDestroy(st);
    return out;
}

std::vector<int16_t> CoreDecode(const uint8_t* frames, int count, GsmState* st) {
    std::vector<int16_t> out(static_cast<size_t>(count) * 160);
    for (int f = 0; f < count; ++f) GsmDecode(st, frames + f * kGsmFrameBytes, &out[f * 160]);
    return out;
}

TEST(GsmVoicePacket, ThreeFramesMakeA106BytePacket) {
    std::vector<int16_t> in = Speechlike(500);
    State enc = Encoder(VPK_CODEC_GSM);
    ASSERT_EQ(vpkEncStateSetCodec(enc.get(), VPK_CODEC_GSM), 160);
    EXPECT_TRUE(EncodeOnePacket(enc.get(), in, 480, 2 + 3 * 33 - 1).empty()) << "one byte short of room";
    std::vector<uint8_t> p = EncodeOnePacket(enc.get(), in, 480, 2 + 3 * 33);
    ASSERT_EQ(p.size(), 106u);
    EXPECT_EQ(p[2], VPK_CODEC_GSM);
    EXPECT_EQ(Be16(p, 3), 106);
    EXPECT_EQ(Be16(p, 5), 480);
    EXPECT_EQ(vpkPacketIsVoice(p.data(), 106), 1);
    EXPECT_EQ(vpkPacketIsVoice(p.data(), 105), 0);
    std::vector<uint8_t> frames = CoreFrames(in, 3);
    EXPECT_EQ(0, std::memcmp(p.data() + 7, frames.data(), frames.size())) << "the payload is the core's frames";
    for (int f = 0; f < 3; ++f) EXPECT_EQ(p[7 + 33 * f] >> 4, 0xD);

    // 500 samples give the same packet: the 20 left over are not coded.
    State enc2 = Encoder(VPK_CODEC_GSM);
    std::vector<uint8_t> q = EncodeOnePacket(enc2.get(), in, 500, 2 + 3 * 33);
    EXPECT_EQ(q, p);

    State dec(vpkNewDecState());
    std::vector<int16_t> out;
    ASSERT_EQ(DecodeOnePacket(dec.get(), p, &out, 480), 480);
    GsmState* st = GsmCreate();
    EXPECT_EQ(out, CoreDecode(frames.data(), 3, st));
    GsmDestroy(st);
}

// The decoder core carries its state from packet to packet of a stream, and starts afresh
// only after a gap in the sequence.
TEST(GsmVoicePacket, DecoderStateLastsUntilAGap) {
    std::vector<int16_t> in = Speechlike(160 * 6);
    State enc = Encoder(VPK_CODEC_GSM);
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> part(in.begin() + i * 320, in.begin() + (i + 1) * 320);
        packets.push_back(EncodeOnePacket(enc.get(), part, 320, 2 + 66));
        ASSERT_EQ(packets.back().size(), 73u);
    }
    std::vector<uint8_t> allFrames;
    for (const auto& p : packets) allFrames.insert(allFrames.end(), p.begin() + 7, p.end());

    GsmState* continuous = GsmCreate();
    std::vector<int16_t> expected = CoreDecode(allFrames.data(), 6, continuous);
    GsmDestroy(continuous);
    State dec(vpkNewDecState());
    std::vector<int16_t> got, out;
    for (const auto& p : packets) {
        ASSERT_EQ(DecodeOnePacket(dec.get(), p, &out, 320), 320);
        got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(got, expected);

    // Packet 0 then packet 2: the gap resets, so packet 2 decodes as from a fresh core.
    State gapped(vpkNewDecState());
    ASSERT_EQ(DecodeOnePacket(gapped.get(), packets[0], &out, 320), 320);
    ASSERT_EQ(DecodeOnePacket(gapped.get(), packets[2], &out, 320), 320);
    GsmState* fresh = GsmCreate();
    EXPECT_EQ(out, CoreDecode(packets[2].data() + 7, 2, fresh));
    GsmDestroy(fresh);
}

// The process-wide LTP cut reaches the GSM encoder before each packet.
TEST(GsmVoicePacket, LtpCutHintSelectsTheReducedSearch) {
    std::vector<int16_t> in = Speechlike(480);
    struct Case {
        int hint, ltpCut;
    } cases[] = {{2, 1}, {3, 1}, {1, 0}};
    for (const Case& c : cases) {
        vpkHint(c.hint, 0);
        State enc = Encoder(VPK_CODEC_GSM);
        std::vector<uint8_t> p = EncodeOnePacket(enc.get(), in, 480, 2 + 99);
        ASSERT_EQ(p.size(), 106u);
        std::vector<uint8_t> frames = CoreFrames(in, 3, c.ltpCut);
        EXPECT_EQ(0, std::memcmp(p.data() + 7, frames.data(), frames.size())) << "hint " << c.hint;
    }
    vpkHint(1, 0);
    EXPECT_NE(CoreFrames(in, 3, 0), CoreFrames(in, 3, 1)) << "the two searches differ on this signal";
}

// RTP payloads of GSM as single packets: 66 bytes give 320 samples into room for 320, a
// 34-byte payload gives one frame and drops the stray byte; buffers are exact, so the
// sanitizer build sees any access past them.
TEST(GsmVoicePacket, SinglePacketPayloads) {
    std::vector<int16_t> in = Speechlike(320);
    State enc = Encoder(VPK_CODEC_GSM);
    std::vector<uint8_t> payload(66);
    ASSERT_EQ(LbSinglePacketEncode(payload.data(), 320, in.data(), 66, nullptr, enc.get()), 66);
    EXPECT_EQ(payload, CoreFrames(in, 2));

    struct Case {
        int length, capacity, samples;
    } cases[] = {{66, 320, 320}, {34, 160, 160}, {34, 320, 160}};
    for (const Case& c : cases) {
        State dec(vpkNewDecState());
        ASSERT_EQ(vpkEncStateSetCodec(dec.get(), VPK_CODEC_GSM), 160);
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.length]);
        std::memcpy(data.get(), payload.data(), static_cast<size_t>(std::min(c.length, 66)));
        if (c.length == 34) data[33] = 0xD7;  // a stray byte that even looks like a frame start
        std::unique_ptr<int16_t[]> out(new int16_t[c.capacity]);
        ASSERT_EQ(LbSinglePacketDecode(1, data.get(), c.length, out.get(), c.capacity, nullptr, dec.get()), c.samples)
            << c.length << " bytes";
        GsmState* st = GsmCreate();
        std::vector<int16_t> expected = CoreDecode(payload.data(), c.samples / 160, st);
        GsmDestroy(st);
        EXPECT_EQ(0, std::memcmp(out.get(), expected.data(), expected.size() * 2)) << c.length << " bytes";
    }
}

TEST(AdpcmVoicePacket, PacketsCarryTheStateAndHighNibbleFirstCodes) {
    std::vector<int16_t> in = Speechlike(320);
    State enc = Encoder(VPK_CODEC_ADPCM);
    std::vector<uint8_t> first = EncodeOnePacket(enc.get(), in, 160, 160 / 2 + 5);
    ASSERT_EQ(first.size(), 5u + 2 + 3 + 80);
    EXPECT_EQ(first[2], VPK_CODEC_ADPCM);
    EXPECT_EQ(Be16(first, 5), 160);
    EXPECT_EQ(Be16(first, 7), 0);
    EXPECT_EQ(first[9], 0) << "a new encoder starts from (0, 0)";

    AdpcmState ref{0, 0};
    std::vector<uint8_t> codes(80);
    AdpcmEncode(in.data(), codes.data(), 160, &ref);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 10, first.end()), codes);

    // The second packet starts from the state the first ended in.
    std::vector<int16_t> rest(in.begin() + 160, in.end());
    std::vector<uint8_t> second = EncodeOnePacket(enc.get(), rest, 160, 160 / 2 + 5);
    ASSERT_EQ(second.size(), 90u);
    AdpcmState carried = AdpcmReadHeader(&second[7]);
    EXPECT_EQ(carried.predicted, ref.predicted);
    EXPECT_EQ(carried.index, ref.index);

    // Each packet decodes on its own from the state it carries.
    std::vector<int16_t> out;
    State dec(vpkNewDecState());
    ASSERT_EQ(DecodeOnePacket(dec.get(), second, &out, 160), 160);
    AdpcmState d = carried;
    std::vector<int16_t> expected(160);
    AdpcmDecode(&second[10], expected.data(), 80, &d);
    EXPECT_EQ(out, expected);

    // A hand-made packet: state (0, 0) and the byte 0x77 give 11 then 41.
    std::vector<uint8_t> tiny = {0, 9, VPK_CODEC_ADPCM, 0, 11, 0, 2, 0, 0, 0, 0x77};
    State d2(vpkNewDecState());
    ASSERT_EQ(DecodeOnePacket(d2.get(), tiny, &out, 2), 2);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[1], 41);
}

}  // namespace
