#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "codecs/voicepacket/VpkCodecTable.h"
#include "codecs/voicepacket/vpk.h"
#include "codecs/voicepacket/FakeCores.h"
#include "VpkStates.h"

namespace {

using vpktest::State;
using vpktest::Encoder;
using vpktest::Be16;

// Wraps a new decoder in the same owning State handle the encoder helper returns, so reset() frees
// it.
State Decoder() { return State(vpkNewDecState()); }

// Ramp(3) gives {-3000, -2963, -2926}; the default 160 samples run from -3000 to 2883, all
// distinct.
std::vector<int16_t> Ramp(int count, int start = -3000, int step = 37) {
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; ++i) out[i] = static_cast<int16_t>(start + step * i);
    return out;
}

// Encodes into a buffer of exactly the size the call may use, so the sanitizer build sees any
// write past it; returns the packet trimmed to its length (empty on refusal).
std::vector<uint8_t> EncodePacket(VpkCodecState* state, const std::vector<int16_t>& samples, int capacity,
                                  const VpkKey* key = nullptr, int count = -1) {
    // capacity is the payload room vpkPacketEncode is told about; the header bytes are added on
    // top, so the buffer ends exactly where the call may write.
    std::vector<uint8_t> packet(static_cast<size_t>(capacity) + VPK_HEADER_SIZE);
    // A count of -1 codes every sample; a smaller count lets a test code fewer samples than the
    // vector holds.
    int n = count < 0 ? static_cast<int>(samples.size()) : count;
    int length = vpkPacketEncode(packet.data(), n, samples.data(), capacity, key, state);
    // The returned length trims the buffer, and a refusal returns 0, giving an empty packet.
    packet.resize(static_cast<size_t>(length));
    return packet;
}

// Decodes from a copy of exactly `length` bytes into exactly `capacity` samples.
int DecodePacket(VpkCodecState* state, const std::vector<uint8_t>& packet, size_t length, std::vector<int16_t>* out,
                 int capacity, const VpkKey* key = nullptr) {
    // At least one byte is allocated so a zero-length decode still gets a valid pointer; the copy
    // stops at the packet's own size.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    std::copy(packet.begin(), packet.begin() + static_cast<long>(std::min(length, packet.size())), copy.get());
    // The output is zero-filled to capacity, so samples from an earlier call cannot pass for
    // decoded ones.
    out->assign(static_cast<size_t>(capacity), 0);
    return vpkPacketDecode(copy.get(), static_cast<int>(length), out->data(), capacity, key, state);
}

// A codec number paired with the G.711 library's own expand and compress functions, so packet
// bytes are checked against that library.
struct LawCase {
    int codec;
    int16_t (*expand)(uint8_t);
    uint8_t (*compress)(int16_t);
};

class G711PacketTest : public ::testing::TestWithParam<LawCase> {};

TEST_P(G711PacketTest, VoicePacketCarriesEachSampleAsOneCode) {
    const LawCase& law = GetParam();
    State enc = Encoder(law.codec);
    EXPECT_EQ(vpkEncStateSetCodec(enc.get(), law.codec), 0);
    std::vector<int16_t> in = Ramp(160);
    // 162 bytes of payload room is 2 count bytes plus one code for each of the 160 samples.
    std::vector<uint8_t> p = EncodePacket(enc.get(), in, 162);
    // 5 header bytes, 2 count bytes and 160 codes make 167.
    ASSERT_EQ(p.size(), 5u + 2u + 160u);
    EXPECT_EQ(Be16(p, 0), 0);
    EXPECT_EQ(p[2], law.codec);
    // The length field counts the whole packet, header included.
    EXPECT_EQ(Be16(p, 3), 167);
    EXPECT_EQ(Be16(p, 5), 160);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(p[7 + i], law.compress(in[i])) << i;
    // vpkPacketIsVoice wants the buffer length to equal the stated 167; one byte short is refused,
    // and a longer buffer is refused further down.
    EXPECT_EQ(vpkPacketIsVoice(p.data(), 167), 1);
    EXPECT_EQ(vpkPacketIsVoice(p.data(), 166), 0);

    State dec = Decoder();
    std::vector<int16_t> out;
    ASSERT_EQ(DecodePacket(dec.get(), p, p.size(), &out, 160), 160);
    EXPECT_EQ(vpkDecStateGetCodec(dec.get()), law.codec);
    // Decoding yields the quantised value expand(compress(x)), not the original input.
    for (int i = 0; i < 160; ++i) ASSERT_EQ(out[i], law.expand(law.compress(in[i]))) << i;
}

TEST_P(G711PacketTest, CapacityAndCountLimits) {
    const LawCase& law = GetParam();
    State enc = Encoder(law.codec);
    std::vector<int16_t> in = Ramp(100);
    // The payload needs the sample count field plus one byte per sample.
    EXPECT_TRUE(EncodePacket(enc.get(), in, 101).empty());
    std::vector<uint8_t> p = EncodePacket(enc.get(), in, 102);
    ASSERT_EQ(p.size(), 107u);
    EXPECT_EQ(Be16(p, 0), 0) << "a refused packet takes no sequence number";

    State dec = Decoder();
    std::vector<int16_t> out;
    // The stated count of 100 exceeds the 99-sample output, so nothing is decoded.
    EXPECT_EQ(DecodePacket(dec.get(), p, p.size(), &out, 99), 0) << "more samples than the output holds";
    // Every truncation is refused without reading past the packet.
    for (size_t length = 0; length < p.size(); ++length) {
        State d = Decoder();
        EXPECT_EQ(DecodePacket(d.get(), p, length, &out, 100), 0) << length;
    }
    // Bytes beyond the stated count are ignored.
    std::vector<uint8_t> longer = p;
    longer.resize(p.size() + 50, 0xAB);
    State d2 = Decoder();
    // Decoding reads only the stated 107 bytes and ignores the tail, while vpkPacketIsVoice
    // refuses the mismatched length.
    EXPECT_EQ(DecodePacket(d2.get(), longer, longer.size(), &out, 100), 100);
    EXPECT_EQ(vpkPacketIsVoice(longer.data(), static_cast<int>(longer.size())), 0);
}

TEST_P(G711PacketTest, SinglePacketDecodeStopsAtTheOutputCapacity) {
    const LawCase& law = GetParam();
    State enc = Encoder(law.codec);
    std::vector<int16_t> in = Ramp(200);
    std::vector<uint8_t> payload(200);
    // The single-packet encoder writes 200 codes but wants 202 bytes of room: 201 is refused, 202
    // succeeds and returns 200.
    EXPECT_EQ(LbSinglePacketEncode(payload.data(), 200, in.data(), 201, nullptr, enc.get()), 0);
    ASSERT_EQ(LbSinglePacketEncode(payload.data(), 200, in.data(), 202, nullptr, enc.get()), 200);

    State dec = Decoder();
    // Single packets carry no codec byte, so the decoder state is told the codec; for G.711 the
    // call returns 0.
    vpkEncStateSetCodec(dec.get(), law.codec);
    std::vector<int16_t> out(160);
    // 200 codes into a 160-sample output decode only 160.
    ASSERT_EQ(LbSinglePacketDecode(0, payload.data(), 200, out.data(), 160, nullptr, dec.get()), 160);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(out[i], law.expand(payload[i]));
    EXPECT_EQ(LbSinglePacketDecode(0, payload.data(), 0, out.data(), 160, nullptr, dec.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Laws, G711PacketTest,
                         ::testing::Values(LawCase{VPK_CODEC_ULAW, &LbULawToLinear, &LbLinearToULaw},
                                           LawCase{VPK_CODEC_ALAW, &LbALawToLinear, &LbLinearToALaw}),
                         [](const ::testing::TestParamInfo<LawCase>& info) {
                             return info.param.codec == VPK_CODEC_ULAW ? std::string("ULaw") : std::string("ALaw");
                         });

TEST(VoicePacketTest, SequenceNumbersDropOldPacketsAndCarryOnPastTheWrap) {
    State enc = Encoder(VPK_CODEC_ULAW);
    std::vector<int16_t> in = Ramp(10);
    std::vector<uint8_t> p = EncodePacket(enc.get(), in, 12);
    ASSERT_FALSE(p.empty());
    // Copies the packet with a big-endian sequence number in bytes 0-1 and the payload unchanged.
    auto withSequence = [&](int sequence) {
        std::vector<uint8_t> q = p;
        q[0] = static_cast<uint8_t>(sequence >> 8);
        q[1] = static_cast<uint8_t>(sequence);
        return q;
    };
    struct Step {
        int sequence;
        int expected;
    };
    // A fresh decoder takes any first packet, even one past half the range.
    // 5 after 40000 is 25541 ahead in 16-bit arithmetic: taken. A repeat is taken too.
    const Step steps[] = {{40000, 10}, {5, 10}, {5, 10}, {4, 0}, {7, 10}};
    State dec = Decoder();
    std::vector<int16_t> out;
    ASSERT_EQ(DecodePacket(dec.get(), withSequence(steps[0].sequence), p.size(), &out, 10), 10);
    // 4 after 5 is behind and refused with 0; 7 after 5 is ahead, and the skipped 6 does not
    // matter.
    for (size_t i = 1; i < std::size(steps); ++i)
        EXPECT_EQ(DecodePacket(dec.get(), withSequence(steps[i].sequence), p.size(), &out, 10), steps[i].expected)
            << "sequence " << steps[i].sequence;
    // Across the wrap 0 follows 65535; 65535 after 1 is behind.
    State wrap = Decoder();
    // Consecutive numbers across the wrap are all accepted, with 0 taken as following 65535.
    for (int sequence : {65533, 65534, 65535, 0, 1})
        EXPECT_EQ(DecodePacket(wrap.get(), withSequence(sequence), p.size(), &out, 10), 10) << sequence;
    EXPECT_EQ(DecodePacket(wrap.get(), withSequence(65535), p.size(), &out, 10), 0) << "behind across the wrap";
}

TEST(VoicePacketTest, EncoderSequenceCountsPacketsAndWraps) {
    State enc = Encoder(VPK_CODEC_ALAW);
    std::vector<int16_t> in = Ramp(4);
    // A new encoder numbers its packets 0, 1, 2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Be16(EncodePacket(enc.get(), in, 6), 0), i);
    // These packets use sequences 3 through 65535; 16 scratch bytes hold the 5 + 2 + 4 = 11 a
    // packet needs.
    for (int i = 3; i < 65536; ++i) {
        uint8_t scratch[16];
        ASSERT_GT(vpkPacketEncode(scratch, 4, in.data(), 6, nullptr, enc.get()), 0);
    }
    // The packet after 65535 carries 0: the counter wraps modulo 65536.
    EXPECT_EQ(Be16(EncodePacket(enc.get(), in, 6), 0), 0);
}

TEST(VoicePacketTest, FramesOfAFrameCodec) {
    fake::ScopedCore core(VPK_CODEC_GSM, &fake::FrameCore<160, 33>::ops);
    State enc = Encoder(VPK_CODEC_GSM);
    std::vector<int16_t> in = Ramp(500, 100, 1);
    // 480 samples are three frames, so the room is the 2 count bytes plus 3 × 33 = 99 code bytes.
    std::vector<uint8_t> p480 = EncodePacket(enc.get(), in, 2 + 99, nullptr, 480);
    // 5 + 2 + 99 = 106 bytes.
    ASSERT_EQ(p480.size(), 106u);
    EXPECT_EQ(Be16(p480, 3), 106);
    EXPECT_EQ(Be16(p480, 5), 480);
    EXPECT_EQ(vpkPacketIsVoice(p480.data(), 106), 1);
    EXPECT_EQ(vpkPacketIsVoice(p480.data(), 105), 0);
    EXPECT_TRUE(EncodePacket(enc.get(), in, 2 + 98, nullptr, 480).empty()) << "one byte short of three frames";

    // 500 samples code the same three frames; the last 20 are not coded.
    State enc2 = Encoder(VPK_CODEC_GSM);
    // A second encoder is used so the sequence number also starts at 0 and the packets can match
    // byte for byte.
    std::vector<uint8_t> p500 = EncodePacket(enc2.get(), in, 200, nullptr, 500);
    EXPECT_EQ(p500, p480);

    State dec = Decoder();
    std::vector<int16_t> out;
    ASSERT_EQ(DecodePacket(dec.get(), p480, 106, &out, 480), 480);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[160], 260);
    EXPECT_EQ(out[479], 420);
    EXPECT_EQ(DecodePacket(dec.get(), p480, 105, &out, 480), 0) << "a truncated last frame is not decoded";
    // One sample less than the stated 480 does not fit, so the packet is refused.
    EXPECT_EQ(DecodePacket(dec.get(), p480, 106, &out, 479), 0);
    // A stated count that is not whole frames decodes nothing.
    std::vector<uint8_t> odd = p480;
    // The count field is big-endian in bytes 5-6; 470 is not a multiple of 160.
    odd[6] = static_cast<uint8_t>(470 & 0xFF);
    odd[5] = static_cast<uint8_t>(470 >> 8);
    EXPECT_EQ(DecodePacket(dec.get(), odd, 106, &out, 480), 0);
}

TEST(VoicePacketTest, GapResetsTheDecoderCoreAndANewCodecReplacesIt) {
    fake::ScopedCore core(VPK_CODEC_GSM, &fake::FrameCore<160, 33>::ops);
    State enc = Encoder(VPK_CODEC_GSM);
    std::vector<int16_t> in = Ramp(160);
    std::vector<uint8_t> p = EncodePacket(enc.get(), in, 35);
    auto at = [&](int sequence) {
        std::vector<uint8_t> q = p;
        q[0] = static_cast<uint8_t>(sequence >> 8);
        q[1] = static_cast<uint8_t>(sequence);
        return q;
    };
    State dec = Decoder();
    std::vector<int16_t> out;
    // The first packet, at sequence 5, sets up the decoder's core.
    ASSERT_EQ(DecodePacket(dec.get(), at(5), p.size(), &out, 160), 160);
    int created = fake::counters().created;
    int inits = fake::counters().inits;
    EXPECT_EQ(DecodePacket(dec.get(), at(6), p.size(), &out, 160), 160);
    EXPECT_EQ(fake::counters().inits, inits) << "the next packet does not reset";
    // 8 skips 7, and the gap both creates new core state and initialises it.
    EXPECT_EQ(DecodePacket(dec.get(), at(8), p.size(), &out, 160), 160);
    EXPECT_GT(fake::counters().inits, inits) << "a gap resets";
    EXPECT_GT(fake::counters().created, created);

    // A u-law packet frees the frame core; both states free everything they made.
    State ulawEnc = Encoder(VPK_CODEC_ULAW);
    std::vector<uint8_t> u = EncodePacket(ulawEnc.get(), in, 162);
    // Sequence 9 follows 8, so the u-law packet is not dropped as old.
    u[0] = 0;
    u[1] = 9;
    EXPECT_EQ(DecodePacket(dec.get(), u, u.size(), &out, 160), 160);
    EXPECT_EQ(vpkDecStateGetCodec(dec.get()), VPK_CODEC_ULAW);
    enc.reset();
    dec.reset();
    // Equal counts mean every core state created by either state was destroyed.
    EXPECT_EQ(fake::counters().created, fake::counters().destroyed);
}

TEST(VoicePacketTest, HintsReachTheEncoderBeforeEachPacket) {
    fake::ScopedCore core(VPK_CODEC_GSM, &fake::FrameCore<160, 33>::ops);
    State enc = Encoder(VPK_CODEC_GSM);
    std::vector<int16_t> in = Ramp(160);
    struct Case {
        int hint, value, celp, ltp;
    };
    // Each case gives the hint and value set before a packet, then the search and cut pair the
    // core must receive; hint 9 leaves the pair from hint 4 in place.
    const Case cases[] = {{2, 0, 128, 1}, {3, 0, 32, 1}, {4, 77, 77, 1}, {9, 5, 77, 1}, {1, 0, 256, 0}};
    for (const Case& c : cases) {
        vpkHint(c.hint, c.value);
        ASSERT_FALSE(EncodePacket(enc.get(), in, 35).empty());
        EXPECT_EQ(fake::counters().lastCelpSearch, c.celp) << "hint " << c.hint;
        EXPECT_EQ(fake::counters().lastLtpCut, c.ltp) << "hint " << c.hint;
    }
    uint8_t single[40];
    vpkHint(2, 0);
    ASSERT_EQ(LbSinglePacketEncode(single, 160, in.data(), 33, nullptr, enc.get()), 33);
    EXPECT_EQ(fake::counters().lastCelpSearch, 128);
    // vpkHint takes no state, so hint 1 is set back to keep the setting from reaching later tests.
    vpkHint(1, 0);
}

TEST(VoicePacketTest, HintsSetFromAnotherThreadArriveAsWholePairs) {
    fake::ScopedCore core(VPK_CODEC_GSM, &fake::FrameCore<160, 33>::ops);
    State enc = Encoder(VPK_CODEC_GSM);
    std::vector<int16_t> in = Ramp(160);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        // The setter alternates hint 1 (256, 0) and hint 3 (32, 1) until told to stop.
        for (int i = 0; !stop.load(); ++i) vpkHint(i % 2 == 0 ? 1 : 3, 0);
    });
    int torn = 0;
    uint8_t packet[5 + 35];
    for (int i = 0; i < 20000; ++i) {
        vpkPacketEncode(packet, 160, in.data(), 35, nullptr, enc.get());
        int celp = fake::counters().lastCelpSearch, ltp = fake::counters().lastLtpCut;
        // A pair mixing the two hints would show one hint's search value with the other's cut.
        if (!((celp == 256 && ltp == 0) || (celp == 32 && ltp == 1))) ++torn;
    }
    stop = true;
    setter.join();
    vpkHint(1, 0);
    EXPECT_EQ(torn, 0);
}

TEST(VoicePacketTest, SinglePacketsOfAFrameCodecDecodeWholeFramesOnly) {
    fake::ScopedCore core(VPK_CODEC_GSM, &fake::FrameCore<160, 33>::ops);
    State enc = Encoder(VPK_CODEC_GSM);
    std::vector<int16_t> in = Ramp(320, 50, 1);
    std::vector<uint8_t> payload(66 + 10);
    // 320 samples are two frames of 33 bytes, so 65 is refused and 66 accepted.
    EXPECT_EQ(LbSinglePacketEncode(payload.data(), 320, in.data(), 65, nullptr, enc.get()), 0);
    ASSERT_EQ(LbSinglePacketEncode(payload.data(), 320, in.data(), 66, nullptr, enc.get()), 66);

    State dec = Decoder();
    // For a frame codec the call returns the samples per frame.
    ASSERT_EQ(vpkEncStateSetCodec(dec.get(), VPK_CODEC_GSM), 160);
    struct Case {
        int length, capacity, samples;
    };
    // Partial trailing frames and frames beyond the output are left out.
    const Case cases[] = {{76, 480, 320}, {65, 480, 160}, {66, 319, 160}, {32, 480, 0}, {66, 159, 0}};
    for (const Case& c : cases) {
        // Each case decodes from a copy of exactly its length.
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.length]);
        std::copy(payload.begin(), payload.begin() + c.length, data.get());
        std::vector<int16_t> out(static_cast<size_t>(c.capacity));
        EXPECT_EQ(LbSinglePacketDecode(0, data.get(), c.length, out.data(), c.capacity, nullptr, dec.get()), c.samples)
            << c.length << " bytes into " << c.capacity;
    }
    int inits = fake::counters().inits;
    std::vector<int16_t> out(160);
    // A first argument of 1 is the reset flag; the first sample comes from the first frame, which
    // starts at 50.
    EXPECT_EQ(LbSinglePacketDecode(1, payload.data(), 33, out.data(), 160, nullptr, dec.get()), 160);
    EXPECT_GT(fake::counters().inits, inits) << "the reset flag starts the core afresh";
    EXPECT_EQ(out[0], 50);
}

TEST(VoicePacketTest, AdpcmFramingKeepsInsideItsBuffers) {
    fake::ScopedAdpcm adpcm;
    State enc = Encoder(VPK_CODEC_ADPCM);
    ASSERT_EQ(vpkEncStateSetCodec(enc.get(), VPK_CODEC_ADPCM), 0);
    // An odd count: the coder never reads a sample past the caller's buffer.
    std::unique_ptr<int16_t[]> in(new int16_t[7]{1, 2, 3, 4, 5, 6, 7});
    // 5 header bytes, the 2-byte count, 3 state bytes and 4 code bytes for 7 samples make 14.
    std::vector<uint8_t> packet(5 + 2 + 3 + 4);
    // The payload needs 2 + 3 + 4 = 9 bytes, so 8 is refused.
    EXPECT_EQ(vpkPacketEncode(packet.data(), 7, in.get(), 8, nullptr, enc.get()), 0);
    ASSERT_EQ(vpkPacketEncode(packet.data(), 7, in.get(), 9, nullptr, enc.get()), 14);
    EXPECT_EQ(Be16(packet, 5), 7);
    // Bytes 7-8 hold the predicted value and byte 9 the index, both as they were before this
    // packet was coded.
    EXPECT_EQ(Be16(packet, 7), 0) << "state before coding";
    EXPECT_EQ(packet[9], 0);
    // The first code byte holds samples 1 and 2 as high and low nibbles.
    EXPECT_EQ(packet[10], 0x12);
    // The seventh sample has no partner; the low nibble is 0.
    EXPECT_EQ(packet[13], 0x70);

    State dec = Decoder();
    std::vector<int16_t> out;
    ASSERT_EQ(DecodePacket(dec.get(), packet, packet.size(), &out, 7), 7) << "an odd count needs no extra room";
    EXPECT_EQ(out, std::vector<int16_t>({1, 2, 3, 4, 5, 6, 7}));
    for (size_t length = 0; length < packet.size(); ++length) {
        State d = Decoder();
        EXPECT_EQ(DecodePacket(d.get(), packet, length, &out, 7), 0) << length;
    }
    std::vector<uint8_t> badIndex = packet;
    badIndex[9] = 89;
    State d = Decoder();
    EXPECT_EQ(DecodePacket(d.get(), badIndex, badIndex.size(), &out, 7), 0) << "step index outside the table";

    // Single packets: state bytes then codes; shorter than the state is refused.
    State sdec = Decoder();
    vpkEncStateSetCodec(sdec.get(), VPK_CODEC_ADPCM);
    // Two state bytes then an index of 4 make the state; codes 0x12 and 0x34 hold the samples 1,
    // 2, 3, 4.
    uint8_t single[5] = {0, 3, 4, 0x12, 0x34};
    std::vector<int16_t> samples(4);
    // Lengths 0 to 2 are shorter than the three state bytes.
    for (int length = 0; length < 3; ++length)
        EXPECT_EQ(LbSinglePacketDecode(0, single, length, samples.data(), 4, nullptr, sdec.get()), 0);
    EXPECT_EQ(LbSinglePacketDecode(0, single, 5, samples.data(), 4, nullptr, sdec.get()), 4);
    EXPECT_EQ(samples, std::vector<int16_t>({1, 2, 3, 4}));
    // Room for 3 samples fits only one whole code byte, so 2 samples come out.
    EXPECT_EQ(LbSinglePacketDecode(0, single, 5, samples.data(), 3, nullptr, sdec.get()), 2);
}

TEST(VoicePacketTest, CodecsWithoutACoreAnswerNotAvailable) {
    std::vector<int16_t> in = Ramp(960);
    int checked = 0;
    for (int codec = 1; codec <= 11; ++codec) {
        // Codec numbers 1 to 11 must all have table entries, with or without a core.
        const VpkCodecEntry* entry = VpkFindCodec(codec);
        ASSERT_NE(entry, nullptr);
        if (VpkCodecAvailable(*entry)) continue;
        ++checked;
        State enc(vpkNewEncState());
        // Setting a codec that has no core reports -1.
        EXPECT_EQ(vpkEncStateSetCodec(enc.get(), codec), -1) << codec;
        EXPECT_TRUE(EncodePacket(enc.get(), in, 4000).empty()) << codec;
        std::vector<uint8_t> single(4000);
        EXPECT_EQ(LbSinglePacketEncode(single.data(), 960, in.data(), 4000, nullptr, enc.get()), 0) << codec;
        // A packet naming the codec decodes to nothing.
        std::vector<uint8_t> p = {0, 0, static_cast<uint8_t>(codec), 0, 107, 0, 160};
        p.resize(107, 0);
        State dec = Decoder();
        std::vector<int16_t> out;
        EXPECT_EQ(DecodePacket(dec.get(), p, p.size(), &out, 960), 0) << codec;
    }
    // Skipped rather than passing when no codec was checked.
    if (checked == 0) GTEST_SKIP() << "every codec has its core";
}

TEST(VoicePacketTest, BuiltInFrameCodecsRoundTripThroughPackets) {
    int checked = 0;
    for (int codec = 1; codec <= 11; ++codec) {
        const VpkCodecEntry* entry = VpkFindCodec(codec);
        if (entry->form != VpkCodecForm::Frames || !VpkCodecAvailable(*entry)) continue;
        ++checked;
        const int spf = entry->samplesPerFrame, bpf = entry->bytesPerFrame;
        State enc(vpkNewEncState());
        ASSERT_EQ(vpkEncStateSetCodec(enc.get(), codec), spf) << codec;
        std::vector<int16_t> in(static_cast<size_t>(3 * spf + 5));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 400 * static_cast<double>(i) / 8000));
        // Room for exactly three frames, so the 5 extra samples are not coded.
        std::vector<uint8_t> p = EncodePacket(enc.get(), in, 2 + 3 * bpf);
        ASSERT_EQ(p.size(), static_cast<size_t>(5 + 2 + 3 * bpf)) << codec;
        EXPECT_EQ(Be16(p, 5), 3 * spf);
        State dec = Decoder();
        std::vector<int16_t> out;
        EXPECT_EQ(DecodePacket(dec.get(), p, p.size(), &out, 3 * spf), 3 * spf) << codec;
        // One byte short of the last frame decodes nothing.
        EXPECT_EQ(DecodePacket(dec.get(), p, p.size() - 1, &out, 3 * spf), 0) << codec;

        // Single packets: CELP asks two bytes of room beyond its frames.
        std::vector<uint8_t> single(static_cast<size_t>(bpf + entry->singlePacketSlack));
        // One byte less than the frame plus the codec's slack is refused.
        EXPECT_EQ(
            LbSinglePacketEncode(single.data(), spf, in.data(), bpf + entry->singlePacketSlack - 1, nullptr, enc.get()),
            0)
            << codec;
        ASSERT_EQ(
            LbSinglePacketEncode(single.data(), spf, in.data(), bpf + entry->singlePacketSlack, nullptr, enc.get()),
            bpf)
            << codec;
        State sdec = Decoder();
        ASSERT_EQ(vpkEncStateSetCodec(sdec.get(), codec), spf);
        std::vector<int16_t> frame(static_cast<size_t>(spf));
        // The reset flag starts the single-packet decoder's core afresh.
        EXPECT_EQ(LbSinglePacketDecode(1, single.data(), bpf, frame.data(), spf, nullptr, sdec.get()), spf) << codec;
    }
    if (checked == 0) GTEST_SKIP() << "no frame codec core is built in";
}

TEST(VoicePacketTest, UnknownCodecNumbersAndMissingStates) {
    std::vector<int16_t> in = Ramp(10);
    uint8_t packet[32] = {};
    // Numbers outside 1 to 11 are accepted by the setter with 0, but leave nothing to encode with.
    for (int codec : {0, 12, 127, -1}) {
        State enc(vpkNewEncState());
        EXPECT_EQ(vpkEncStateSetCodec(enc.get(), codec), 0) << codec;
        EXPECT_EQ(vpkPacketEncode(packet, 10, in.data(), 20, nullptr, enc.get()), 0) << codec;
    }
    // The packet names codec 12, states 12 bytes and 1 sample.
    uint8_t bad[12] = {0, 0, 12, 0, 12, 0, 1};
    EXPECT_EQ(vpkPacketIsVoice(bad, 12), 0);
    State dec = Decoder();
    int16_t out[10];
    EXPECT_EQ(vpkPacketDecode(bad, 12, out, 10, nullptr, dec.get()), 0);
    // A null state refuses encoding and decoding, and the other calls accept null.
    EXPECT_EQ(vpkPacketEncode(packet, 10, in.data(), 20, nullptr, nullptr), 0);
    EXPECT_EQ(vpkPacketDecode(packet, 12, out, 10, nullptr, nullptr), 0);
    EXPECT_EQ(vpkEncStateSetCodec(nullptr, VPK_CODEC_ULAW), 0);
    EXPECT_EQ(vpkDecStateGetCodec(nullptr), 0);
    vpkDeleteEncState(nullptr);
    vpkDeleteDecState(nullptr);
    EXPECT_EQ(vpkPacketIsVoice(nullptr, 10), 0);
}

TEST(VoicePacketTest, EncipheredPacketsRoundTripWithTheSamePassPhrase) {
    EXPECT_EQ(vpkNewEncryptionKey(nullptr), nullptr);
    VpkKey* key = vpkNewEncryptionKey("secret");
    // A pass phrase differing only in letter case makes a second key.
    VpkKey* other = vpkNewEncryptionKey("Secret");
    ASSERT_NE(key, nullptr);
    State enc = Encoder(VPK_CODEC_ULAW);
    std::vector<int16_t> in = Ramp(40);
    // The clear packet comes first; its payload is compared from byte 5 on, past the sequence
    // number.
    std::vector<uint8_t> clear = EncodePacket(enc.get(), in, 42);
    std::vector<uint8_t> a = EncodePacket(enc.get(), in, 42, key);
    std::vector<uint8_t> b = EncodePacket(enc.get(), in, 42, key);
    ASSERT_EQ(a.size(), clear.size());
    EXPECT_EQ(a[2], VPK_CODEC_ULAW | 0x80) << "the codec byte marks encipherment";
    // The enciphered payload differs from the clear one.
    EXPECT_NE(std::vector<uint8_t>(a.begin() + 5, a.end()), std::vector<uint8_t>(clear.begin() + 5, clear.end()));
    // Every packet starts the key stream afresh: equal content gives equal payloads (other
    // phones read these packets, so the format keeps that weakness).
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 5, a.begin() + 13), std::vector<uint8_t>(b.begin() + 5, b.begin() + 13));

    std::vector<int16_t> out, reference;
    State plain = Decoder();
    ASSERT_EQ(DecodePacket(plain.get(), clear, clear.size(), &reference, 40), 40);
    State dec = Decoder();
    // Deciphered with the same key, the packet gives the clear packet's samples.
    ASSERT_EQ(DecodePacket(dec.get(), a, a.size(), &out, 40, key), 40);
    EXPECT_EQ(out, reference);
    // Another pass phrase deciphers the sample count too: the packet is refused or gives
    // other samples, never the original audio.
    State wrong = Decoder();
    out.clear();
    int got = DecodePacket(wrong.get(), b, b.size(), &out, 40, other);
    EXPECT_TRUE(got == 0 || out != reference);

    // Single packets: the whole payload is enciphered and nothing marks it.
    std::vector<uint8_t> single(42), singleClear(42);
    int n = LbSinglePacketEncode(single.data(), 40, in.data(), 42, key, enc.get());
    // A single packet is the same length with or without a key.
    ASSERT_EQ(n, LbSinglePacketEncode(singleClear.data(), 40, in.data(), 42, nullptr, enc.get()));
    EXPECT_NE(single, singleClear);
    std::vector<int16_t> singleOut(40);
    State dec2 = Decoder();
    // The decoder is told the codec; for u-law the call returns 0.
    ASSERT_EQ(vpkEncStateSetCodec(dec2.get(), VPK_CODEC_ULAW), 0);
    EXPECT_EQ(LbSinglePacketDecode(0, single.data(), n, singleOut.data(), 40, key, dec2.get()), 40);
    EXPECT_EQ(singleOut, reference);
    vpkDeleteEncryptionKey(key);
    vpkDeleteEncryptionKey(other);
    // Deleting a null key is accepted.
    vpkDeleteEncryptionKey(nullptr);
}

}  // namespace
