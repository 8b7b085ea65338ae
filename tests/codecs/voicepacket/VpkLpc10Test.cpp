// Codec 1 of the voice-packet layer carries LPC-10 frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codecs/lpc10/Lpc10Codec.h"
#include "codecs/voicepacket/vpk.h"
#include "support/AudioFixture.h"
#include "VpkStates.h"

namespace {

using vpktest::State;

// Takes count samples of the speech fixture, skipping its first 8000 (one second at 8 kHz). When
// the fixture is too short, it falls back to the sum of two tones, so the tests still have a
// signal with more than one frequency.
std::vector<int16_t> SpeechSamples(size_t count) {
    const std::vector<int16_t>& speech = vtest::SpeechFixture8k();
    if (speech.size() >= count + 8000)
        return std::vector<int16_t>(speech.begin() + 8000, speech.begin() + 8000 + static_cast<long>(count));
    std::vector<int16_t> a = vtest::Tone(180, 9000, count), b = vtest::Tone(1300, 3000, count);
    for (size_t i = 0; i < count; ++i) a[i] = static_cast<int16_t>(a[i] + b[i]);
    return a;
}

// The frames and samples of the codec's own entry points, from fresh states.
struct Direct {
    std::vector<uint8_t> frames;
    std::vector<int16_t> decoded;
};

// Encodes frameCount frames of 180 samples into 7 bytes each with one encoder state, and decodes
// each frame at once with one decoder state, so both states run on without a break. pcm must hold
// frameCount * 180 samples.
Direct DirectCoding(const std::vector<int16_t>& pcm, size_t frameCount) {
    Direct d;
    Lpc10EncoderState enc;
    Lpc10InitEncoderState(&enc);
    Lpc10DecoderState dec;
    Lpc10InitDecoderState(&dec);
    for (size_t f = 0; f < frameCount; ++f) {
        uint8_t frame[7];
        Lpc10EncodeFrame(&pcm[f * 180], frame, &enc);
        d.frames.insert(d.frames.end(), frame, frame + 7);
        int16_t out[180];
        Lpc10DecodeFrame(frame, out, &dec);
        d.decoded.insert(d.decoded.end(), out, out + 180);
    }
    return d;
}

}  // namespace

TEST(VpkLpc10Test, PacketsCarryTheCoreFramesAndDecodeAsTheCoreDoes) {
    // 8 packets of 3 frames (540 samples; 600 are offered, the rest is not coded).
    const int packets = 8;
    // 8 * 540 + 60 = 4380 samples: the last packet starts at 7 * 540 = 3780, and the 600 samples
    // offered to it end at 4380.
    std::vector<int16_t> pcm = SpeechSamples(static_cast<size_t>(packets) * 540 + 60);
    std::vector<int16_t> coded;
    // The slices are adjacent, so coded is simply the first 4320 samples, the ones the packets
    // actually code.
    for (int p = 0; p < packets; ++p) coded.insert(coded.end(), pcm.begin() + p * 540, pcm.begin() + p * 540 + 540);
    Direct direct = DirectCoding(coded, static_cast<size_t>(packets) * 3);

    State enc(vpkNewEncState()), dec(vpkNewDecState());
    // 180 is the number of samples in one LPC-10 frame.
    ASSERT_EQ(vpkEncStateSetCodec(enc.get(), 1), 180);
    std::vector<int16_t> decoded;
    for (int p = 0; p < packets; ++p) {
        uint8_t packet[5 + 2 + 21 + 5];
        // Room for the frames and the count, and not a byte less.
        EXPECT_EQ(vpkPacketEncode(packet, 600, &pcm[p * 540], 2 + 21 - 1, nullptr, enc.get()), 0);
        int32_t len = vpkPacketEncode(packet, 600, &pcm[p * 540], 2 + 21, nullptr, enc.get());
        // 28 bytes = 5-byte header + 2 + 21.
        ASSERT_EQ(len, 28) << p;
        EXPECT_EQ(vpkPacketIsVoice(packet, len), 1);
        EXPECT_EQ(packet[2], 1);
        EXPECT_EQ((packet[5] << 8) | packet[6], 540);
        EXPECT_EQ(0, std::memcmp(packet + 7, &direct.frames[static_cast<size_t>(p) * 21], 21)) << p;

        int16_t out[600];
        // The decoder returns the 540 samples coded, not the 600 there is room for.
        ASSERT_EQ(vpkPacketDecode(packet, len, out, 600, nullptr, dec.get()), 540) << p;
        decoded.insert(decoded.end(), out, out + 540);
    }
    EXPECT_EQ(vpkDecStateGetCodec(dec.get()), 1);
    // This only matches if the layer's decoder state carried on across all 8 packets, as
    // DirectCoding's does.
    EXPECT_EQ(decoded, direct.decoded);
}

TEST(VpkLpc10Test, MissingPacketsStartTheDecoderAfresh) {
    std::vector<int16_t> pcm = SpeechSamples(4 * 540);
    State enc(vpkNewEncState()), dec(vpkNewDecState());
    ASSERT_EQ(vpkEncStateSetCodec(enc.get(), 1), 180);
    std::vector<std::vector<uint8_t>> packets;
    for (int p = 0; p < 4; ++p) {
        std::vector<uint8_t> packet(5 + 2 + 21);
        // A capacity of 23 = 2 + 3 * 7 fits exactly three frames.
        ASSERT_EQ(vpkPacketEncode(packet.data(), 540, &pcm[p * 540], 23, nullptr, enc.get()), 28);
        packets.push_back(packet);
    }
    int16_t out[540];
    ASSERT_EQ(vpkPacketDecode(packets[0].data(), 28, out, 540, nullptr, dec.get()), 540);
    // Packets 1 and 2 are lost: packet 3 is decoded by a re-initialised decoder.
    ASSERT_EQ(vpkPacketDecode(packets[3].data(), 28, out, 540, nullptr, dec.get()), 540);

    // The expected output comes from a newly initialised decoder running over packet 3's three
    // 7-byte frames, which start at byte 7.
    Lpc10DecoderState fresh;
    Lpc10InitDecoderState(&fresh);
    for (int f = 0; f < 3; ++f) {
        int16_t expected[180];
        Lpc10DecodeFrame(&packets[3][7 + f * 7], expected, &fresh);
        EXPECT_EQ(0, std::memcmp(expected, out + f * 180, sizeof expected)) << f;
    }
}

TEST(VpkLpc10Test, SinglePacketsAndEncipheredPackets) {
    std::vector<int16_t> pcm = SpeechSamples(540);
    Direct direct = DirectCoding(pcm, 3);

    // A single packet is bare frames with no header, as the memcmp against direct.frames shows, so
    // the codec is set on the decoding state beforehand.
    State enc(vpkNewEncState()), dec(vpkNewEncState());
    ASSERT_EQ(vpkEncStateSetCodec(enc.get(), 1), 180);
    ASSERT_EQ(vpkEncStateSetCodec(dec.get(), 1), 180);
    uint8_t single[21];
    ASSERT_EQ(LbSinglePacketEncode(single, 540, pcm.data(), 21, nullptr, enc.get()), 21);
    EXPECT_EQ(0, std::memcmp(single, direct.frames.data(), 21));
    int16_t out[540];
    ASSERT_EQ(LbSinglePacketDecode(1, single, 21, out, 540, nullptr, dec.get()), 540);
    EXPECT_EQ(0, std::memcmp(out, direct.decoded.data(), sizeof out));

    // With a key the frames travel enciphered and come back the same.
    VpkKey* key = vpkNewEncryptionKey("lpc ten");
    ASSERT_NE(key, nullptr);
    State enc2(vpkNewEncState()), dec2(vpkNewDecState());
    ASSERT_EQ(vpkEncStateSetCodec(enc2.get(), 1), 180);
    uint8_t packet[5 + 2 + 21];
    ASSERT_EQ(vpkPacketEncode(packet, 540, pcm.data(), 23, key, enc2.get()), 28);
    // With a key the codec byte reads 0x81, which is codec 1 with the high bit set.
    EXPECT_EQ(packet[2], 0x81);
    // The enciphered payload differs from the plain frames, yet decoding with the same key gives
    // the plain output back.
    EXPECT_NE(0, std::memcmp(packet + 7, direct.frames.data(), 21));
    ASSERT_EQ(vpkPacketDecode(packet, 28, out, 540, key, dec2.get()), 540);
    EXPECT_EQ(0, std::memcmp(out, direct.decoded.data(), sizeof out));
    vpkDeleteEncryptionKey(key);
}
