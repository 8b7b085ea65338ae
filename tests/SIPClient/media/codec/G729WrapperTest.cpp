// The G.729 wrappers over the codec library: packets of FramesPerPacket 10-byte frames that
// are our core's frames, a talk spurt's last frames sent when silence starts, payloads
// decoded only as whole 10-byte frames with the state running on, bounded loss reports, and
// packets that bcg729 reads and writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodecSinks.h"
#include "SIPClient/media/codec/CQspCodecG729Decode.h"
#include "SIPClient/media/codec/CQspCodecG729Encode.h"
#include "codecs/g729/G729Adapter.h"
#include "support/AudioFixture.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

using vtest::EncodedPacket;
using vtest::RecordingDecodeSink;
using vtest::RecordingEncodeSink;

constexpr uint32_t kG729Frame = 80;
constexpr uint32_t kG729Bytes = 10;

using Pcm = std::vector<int16_t>;
using Bits = std::vector<uint8_t>;

// Sound in every frame (a decoder's state shows in each).
Pcm G729Busy(size_t count = 16000) {
    Pcm s = vtest::Tone(230, 6000, count);
    Pcm t = vtest::Tone(1370, 3000, count);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(s[i] + t[i] * ((i / 800) % 3) / 2);
    return s;
}

Pcm G729Speech() {
    Pcm s = vtest::SpeechFixture8k();
    s.resize(s.size() / 160 * 160);
    return s;
}

// The core driven directly: what the wrappers must reproduce.
Bits G729CoreEncode(const Pcm& pcm) {
    g729::EncoderState* enc = G729CreateEncoder();
    Bits out(pcm.size() / kG729Frame * kG729Bytes);
    for (size_t f = 0; f < pcm.size() / kG729Frame; ++f)
        G729EncodeCore(enc, &pcm[f * kG729Frame], &out[f * kG729Bytes]);
    G729FreeEncoder(enc);
    return out;
}

// Decodes with one state throughout (`dec` kept by the caller when given).
Pcm G729CoreDecode(const Bits& bits, g729::DecoderState* dec = nullptr) {
    g729::DecoderState* own = dec == nullptr ? G729CreateDecoder() : nullptr;
    Pcm out(bits.size() / kG729Bytes * kG729Frame);
    float frame[kG729Frame];
    for (size_t f = 0; f < bits.size() / kG729Bytes; ++f) {
        G729DecodeCore(dec ? dec : own, &bits[f * kG729Bytes], 0, frame);
        G729FloatToPcm(frame, &out[f * kG729Frame], kG729Frame);
    }
    if (own) G729FreeDecoder(own);
    return out;
}

std::vector<EncodedPacket> G729WrapperEncode(const Pcm& pcm, int32_t framesPerPacket = 1, uint32_t block = 160) {
    RecordingEncodeSink sink;
    CQspCodecG729Encode encoder(framesPerPacket, 500, 0);
    encoder.Init(3, 0, &sink);
    encoder.Start();
    for (size_t at = 0; at < pcm.size(); at += block)
        encoder.Encode(&pcm[at], static_cast<uint32_t>(std::min<size_t>(block, pcm.size() - at)), 0);
    encoder.Stop();
    return sink.packets;
}

Bits Joined(const std::vector<EncodedPacket>& packets) {
    Bits out;
    for (const EncodedPacket& p : packets) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

class G729DecoderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_decoder.Init(7, 0, &m_sink);
        m_decoder.Start();
        ASSERT_EQ(kG729Frame, m_decoder.GetFrameSamples());
    }
    void TearDown() override { m_decoder.Stop(); }
    // A heap copy of exactly the payload's length, so the sanitizer sees any read past it.
    void Feed(uint32_t timestamp, const uint8_t* bytes, size_t length) {
        auto* copy = new uint8_t[length == 0 ? 1 : length];
        if (length > 0) std::memcpy(copy, bytes, length);
        m_decoder.Decode(timestamp, copy, static_cast<uint32_t>(length));
        delete[] copy;
    }

    RecordingDecodeSink m_sink;
    CQspCodecG729Decode m_decoder;
};

// Frames crossing the caller's blocks: every 80 samples give one 10-byte frame, the bytes our
// core writes, stamped from 0 on; FramesPerPacket frames go in one packet.
TEST(G729Wrapper, EncoderPacketsHoldCoreFrames) {
    Pcm pcm = G729Busy(kG729Frame * 60);
    Bits frames = G729CoreEncode(pcm);
    struct Case {
        int32_t framesPerPacket;
        uint32_t block;
    } cases[] = {{1, 160}, {1, 50}, {2, 160}, {3, 333}, {4, 77}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.framesPerPacket << " frames a packet, blocks of " << c.block);
        auto packets = G729WrapperEncode(pcm, c.framesPerPacket, c.block);
        uint32_t per = static_cast<uint32_t>(c.framesPerPacket);
        ASSERT_EQ(60u / per, packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(3u, packets[i].line);
            EXPECT_EQ(18u, packets[i].codec);
            EXPECT_EQ(kG729Frame * per * i, packets[i].timestamp);
            EXPECT_EQ(i == 0, packets[i].marker);
            EXPECT_EQ(kG729Bytes * per, packets[i].bytes.size());
        }
        EXPECT_EQ(Bits(frames.begin(), frames.begin() + 60 / per * per * kG729Bytes), Joined(packets));
    }
}

TEST(G729Wrapper, FramesPerPacketIsBounded) {
    struct Case {
        int32_t setting;
        uint32_t used;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {6, 6}, {20, 20}, {21, 20}, {1000000, 20}};
    for (const Case& c : cases) {
        CQspCodecG729Encode encoder(c.setting, 300, 1);
        EXPECT_EQ(c.used, encoder.GetFramesPerPacket()) << c.setting;
        EXPECT_EQ(300, encoder.GetSilenceThreshold());
        EXPECT_TRUE(encoder.GetTransmitSilence());
    }
}

// A talk spurt that ends inside a packet sends the frames it has at once, without the new
// spurt's marker; the next packet starts the new spurt with the marker, stamped after the
// untransmitted samples. With one frame a packet nothing is ever pending.
TEST(G729Wrapper, SilenceSendsThePartPacketAndMarksTheNext) {
    RecordingEncodeSink sink;
    CQspCodecG729Encode encoder(3, 500, 0);
    encoder.Init(1, 0, &sink);
    encoder.Start();
    Pcm block = G729Busy(160);
    encoder.Encode(block.data(), 160, 0);  // two frames: nothing sent yet
    EXPECT_TRUE(sink.packets.empty());
    encoder.SilenceStarted();
    ASSERT_EQ(1u, sink.packets.size());
    EXPECT_EQ(2 * kG729Bytes, sink.packets[0].bytes.size());
    EXPECT_EQ(0u, sink.packets[0].timestamp);
    EXPECT_TRUE(sink.packets[0].marker);  // still the first spurt's first packet
    encoder.SilenceStarted();             // nothing pending: nothing sent
    EXPECT_EQ(1u, sink.packets.size());
    encoder.Encode(block.data(), 160, 400);
    encoder.Encode(block.data(), 80, 0);
    ASSERT_EQ(2u, sink.packets.size());
    EXPECT_EQ(3 * kG729Bytes, sink.packets[1].bytes.size());
    EXPECT_EQ(160u + 400u, sink.packets[1].timestamp);
    EXPECT_TRUE(sink.packets[1].marker);
    encoder.Encode(block.data(), 160, 0);
    encoder.Encode(block.data(), 80, 0);
    ASSERT_EQ(3u, sink.packets.size());
    EXPECT_FALSE(sink.packets[2].marker);
    EXPECT_EQ(160u + 400u + 240u, sink.packets[2].timestamp);
}

// Only payloads of a non-zero multiple of 10 bytes are decoded (22 bytes, two frames and a
// comfort-noise frame, is not); each frame gives 80 samples and the state runs on. A payload
// longer than one library call's output leaves nothing behind for the next one.
TEST_F(G729DecoderFixture, WholeFramesOnlyWithTheStateRunningOn) {
    Bits bits = G729CoreEncode(G729Busy(kG729Frame * 1200));
    Pcm heard;
    Bits fed;
    struct Case {
        size_t length;
        bool decoded;
    } cases[] = {{10, true},   {22, false}, {20, true},   {9, false},  {0, false}, {1, false},
                 {1500, true}, {10, true},  {8200, true}, {15, false}, {30, true}};
    size_t at = 0, sent = 0;
    uint32_t timestamp = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        size_t length = c.length;
        if (at + length > bits.size()) at = 0;
        m_sink.blocks.clear();
        Feed(timestamp, bits.data() + at, length);
        if (!c.decoded) {
            EXPECT_TRUE(m_sink.blocks.empty());
            continue;
        }
        ASSERT_EQ(1u, m_sink.blocks.size());
        EXPECT_EQ(length / kG729Bytes * kG729Frame, m_sink.blocks[0].count);
        heard.insert(heard.end(), m_sink.blocks[0].samples.begin(), m_sink.blocks[0].samples.end());
        fed.insert(fed.end(), bits.begin() + static_cast<long>(at), bits.begin() + static_cast<long>(at + length));
        timestamp += static_cast<uint32_t>(length / kG729Bytes * kG729Frame);
        at += length;
        ++sent;
    }
    EXPECT_EQ(6u, sent);
    EXPECT_EQ(G729CoreDecode(fed), heard);
}

// A timestamp ahead of the expected one reports the lost whole frames as gaps of 80 samples,
// three at most; one behind or a part of a frame ahead reports none.
TEST_F(G729DecoderFixture, LossIsReportedInFramesThreeAtMost) {
    Bits bits = G729CoreEncode(G729Busy(kG729Frame * 10));
    struct Case {
        int32_t ahead;  // from the expected timestamp
        uint32_t gaps;
    } cases[] = {{0, 0}, {80, 1}, {160, 2}, {79, 0}, {240, 3}, {241, 3}, {8000, 3}, {-160, 0}, {100000, 3}};
    Feed(1000, bits.data(), kG729Bytes);
    uint32_t expected = 1000 + kG729Frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        m_sink.blocks.clear();
        uint32_t timestamp = expected + static_cast<uint32_t>(c.ahead);
        Feed(timestamp, bits.data() + kG729Bytes, kG729Bytes);
        ASSERT_EQ(c.gaps + 1, m_sink.blocks.size());
        for (uint32_t g = 0; g < c.gaps; ++g) {
            EXPECT_TRUE(m_sink.blocks[g].gap);
            EXPECT_EQ(kG729Frame, m_sink.blocks[g].count);
        }
        EXPECT_FALSE(m_sink.blocks.back().gap);
        expected = timestamp + kG729Frame;
    }
}

// Our packets in bcg729's decoder and bcg729's frames through our decoder, two frames to a
// payload. Segmental SNR against the input after aligning for the codec's delay: a correct
// G.729 with its post-filter reaches about 3.5 dB on the speech fixture (bcg729 on its own
// as much); misaligned frames, a reset state or misread bits fall well below 2.5 dB.
constexpr double kMinSpeechSnrDb = 2.5;

TEST(G729Wrapper, PacketsInteroperateWithBcg729) {
    Pcm pcm = G729Speech();
    if (pcm.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";

    Bits ours = Joined(G729WrapperEncode(pcm));
    EXPECT_EQ(G729CoreEncode(pcm), ours);
    bcg729DecoderChannelContextStruct* peerDec = initBcg729DecoderChannel();
    Pcm heardByPeer(ours.size() / kG729Bytes * kG729Frame);
    for (size_t f = 0; f < ours.size() / kG729Bytes; ++f)
        bcg729Decoder(peerDec, &ours[f * kG729Bytes], kG729Bytes, 0, 0, 0, &heardByPeer[f * kG729Frame]);
    closeBcg729DecoderChannel(peerDec);

    bcg729EncoderChannelContextStruct* peerEnc = initBcg729EncoderChannel(0);
    Bits theirs(pcm.size() / kG729Frame * kG729Bytes);
    for (size_t f = 0; f < pcm.size() / kG729Frame; ++f) {
        uint8_t length = 0;
        bcg729Encoder(peerEnc, &pcm[f * kG729Frame], &theirs[f * kG729Bytes], &length);
    }
    closeBcg729EncoderChannel(peerEnc);
    RecordingDecodeSink sink;
    CQspCodecG729Decode decoder;
    decoder.Init(2, 0, &sink);
    decoder.Start();
    for (size_t at = 0; at + 2 * kG729Bytes <= theirs.size(); at += 2 * kG729Bytes)
        decoder.Decode(static_cast<uint32_t>(at / kG729Bytes * kG729Frame), &theirs[at], 2 * kG729Bytes);
    decoder.Stop();
    Pcm heardByUs = sink.Joined();
    ASSERT_EQ(theirs.size() / kG729Bytes * kG729Frame, heardByUs.size());
    EXPECT_EQ(G729CoreDecode(theirs), heardByUs);

    double a = vtest::SegmentalSnr(pcm, heardByPeer, vtest::BestDelay(pcm, heardByPeer, 200));
    double b = vtest::SegmentalSnr(pcm, heardByUs, vtest::BestDelay(pcm, heardByUs, 200));
    std::printf("G.729 wrappers: ours -> bcg729 %.2f dB, bcg729 -> ours %.2f dB\n", a, b);
    EXPECT_GT(a, kMinSpeechSnrDb);
    EXPECT_GT(b, kMinSpeechSnrDb);
}

}  // namespace
