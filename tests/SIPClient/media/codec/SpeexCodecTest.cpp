// The Speex wrappers: speech through encoder and decoder, a decoder that keeps its state from
// payload to payload (judged against the library driven directly), and bounded concealment.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "SIPClient/media/codec/CQspCodecSpeexDecode.h"
#include "SIPClient/media/codec/CQspCodecSpeexEncode.h"
#include "CodecSinks.h"
#include "support/AudioFixture.h"

namespace {

using vtest::EncodedPacket;
using vtest::RecordingDecodeSink;
using vtest::RecordingEncodeSink;

// Segmental SNR the speech must keep through encoder and decoder at the built-in quality (9).
// Speex is a CELP coder with perceptual weighting that keeps the waveform only roughly: this
// fixture measures 4.1 dB (correlation 0.88 at a lag of 80 samples). A codec driven wrongly
// (misaligned frames, samples misread) loses the correlation and the SNR with it.
constexpr double kMinSegmentalSnrDb = 3.0;

std::vector<EncodedPacket> EncodeAll(const std::vector<int16_t>& speech, int quality = 9)
{
    RecordingEncodeSink sink;
    CQspCodecSpeexEncode encoder(quality, 4);
    encoder.Init(2, 0, &sink);
    encoder.Start();
    // The capture path hands blocks of 160.
    for (size_t i = 0; i + 160 <= speech.size(); i += 160) encoder.Encode(speech.data() + i, 160, 0);
    return sink.packets;
}

const std::vector<int16_t>& Speech()
{
    return vtest::SpeechFixture8k();
}

TEST(SpeexCodec, PacketsOneFramePerPacketWithTimestamps)
{
    std::vector<int16_t> tone = vtest::Tone(500, 6000, 160 * 5);
    auto packets = EncodeAll(tone);
    ASSERT_EQ(5u, packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(97u, packets[i].codec);
        EXPECT_EQ(240u + 160u * i, packets[i].timestamp);
        EXPECT_EQ(i == 0, packets[i].marker);
        EXPECT_GT(packets[i].bytes.size(), 0u);
        EXPECT_LE(packets[i].bytes.size(), CQspCodecSpeexEncode::kMaxPacketBytes);
    }
}

TEST(SpeexCodec, MarkerOnEveryTalkSpurt)
{
    RecordingEncodeSink sink;
    CQspCodecSpeexEncode encoder(8, 4);
    encoder.Init(1, 0, &sink);
    encoder.Start();
    std::vector<int16_t> block = vtest::Tone(300, 4000, 160);
    for (int spurt = 0; spurt < 3; ++spurt) {
        for (int b = 0; b < 2; ++b) encoder.Encode(block.data(), 160, spurt > 0 && b == 0 ? 480 : 0);
        encoder.SilenceStarted();
    }
    ASSERT_EQ(6u, sink.packets.size());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(i % 2 == 0, sink.packets[i].marker) << "packet " << i;
    EXPECT_EQ(sink.packets[1].timestamp + 160 + 480, sink.packets[2].timestamp);
}

TEST(SpeexCodec, SpeechRoundTripKeepsSegmentalSnr)
{
    const auto& speech = Speech();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    auto packets = EncodeAll(speech);
    RecordingDecodeSink sink;
    CQspCodecSpeexDecode decoder;
    decoder.Init(2, 0, &sink);
    decoder.Start();
    for (const auto& p : packets) decoder.Decode(p.timestamp, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    std::vector<int16_t> out = sink.Joined();
    ASSERT_EQ(packets.size() * 160, out.size());
    double peak = 0;
    int lag = vtest::BestDelay(speech, out, 400, &peak);
    double snr = vtest::SegmentalSnr(speech, out, lag);
    RecordProperty("SegmentalSnrDb", std::to_string(snr));
    std::printf("Speex quality 9: segmental SNR %.2f dB at lag %d (correlation %.3f)\n", snr, lag, peak);
    EXPECT_GT(peak, 0.8);
    EXPECT_GE(snr, kMinSegmentalSnrDb);
}

// The wrapper's output equals the library's own decoder run over the same payloads without a
// break, and differs from a decoder started afresh for every payload.
TEST(SpeexCodec, DecoderKeepsStateAcrossPackets)
{
    const auto& speech = Speech();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    auto packets = EncodeAll(speech);
    ASSERT_GT(packets.size(), 50u);
    packets.resize(50);

    RecordingDecodeSink sink;
    CQspCodecSpeexDecode decoder;
    decoder.Init(2, 0, &sink);
    decoder.Start();
    for (const auto& p : packets) decoder.Decode(p.timestamp, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));

    auto reference = [&](bool freshEachPacket) {
        std::vector<int16_t> out;
        void* state = speex_decoder_init(&speex_nb_mode);
        SpeexBits bits;
        speex_bits_init(&bits);
        float frame[160];
        for (const auto& p : packets) {
            if (freshEachPacket) speex_decoder_ctl(state, SPEEX_RESET_STATE, nullptr);
            speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.bytes.data()), static_cast<int>(p.bytes.size()));
            speex_decode(state, &bits, frame);
            for (float x : frame) out.push_back(static_cast<int16_t>(std::floor(std::clamp(x, -32000.0f, 32000.0f) + 0.5f)));
        }
        speex_bits_destroy(&bits);
        speex_decoder_destroy(state);
        return out;
    };
    std::vector<int16_t> got = sink.Joined();
    EXPECT_EQ(reference(false), got);
    EXPECT_NE(reference(true), got);
}

// Dropped packets are made good by the library's concealment: one frame per lost frame, never
// more than 960 samples for one jump, audible after speech, and a jump too far for one stream
// conceals nothing.
TEST(SpeexCodec, ConcealmentIsBoundedAndAudible)
{
    const auto& speech = Speech();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    auto packets = EncodeAll(speech);
    // A stretch of loud speech to lose packets in.
    size_t loud = 0;
    for (size_t i = 10; i + 20 < packets.size(); ++i) {
        double e = 0;
        for (size_t k = 0; k < 160; ++k) e += double(speech[i * 160 + k]) * speech[i * 160 + k];
        if (std::sqrt(e / 160) > 2000) {
            loud = i;
            break;
        }
    }
    ASSERT_GT(loud, 0u);

    struct Row {
        int64_t jump;            // samples between the expected and the received timestamp
        uint32_t concealed;      // frames expected in between
    };
    const Row rows[] = {
        {160 * 3, 3}, {160 * 6, 6}, {160 * 30, 6}, {5999, 6}, {100, 0},
        {6000, 0}, {int64_t(8000) * 3600 * 4, 0}, {-160 * 2, 0}, {int64_t(0x80000000u) + 160, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "jump " << row.jump);
        RecordingDecodeSink sink;
        CQspCodecSpeexDecode decoder;
        decoder.Init(1, 0, &sink);
        decoder.Start();
        for (size_t i = loud - 10; i < loud; ++i)
            decoder.Decode(packets[i].timestamp, packets[i].bytes.data(), static_cast<uint32_t>(packets[i].bytes.size()));
        size_t before = sink.blocks.size();
        const auto& next = packets[loud];
        decoder.Decode(static_cast<uint32_t>(packets[loud - 1].timestamp + 160 + row.jump), next.bytes.data(),
                       static_cast<uint32_t>(next.bytes.size()));
        ASSERT_EQ(before + row.concealed + 1, sink.blocks.size());
        for (size_t i = before; i < sink.blocks.size(); ++i) {
            EXPECT_FALSE(sink.blocks[i].gap);
            EXPECT_EQ(160u, sink.blocks[i].count);
        }
        if (row.concealed > 0) {
            // The first concealed frame carries on the speech rather than falling silent.
            double e = 0;
            for (int16_t s : sink.blocks[before].samples) e += double(s) * s;
            EXPECT_GT(std::sqrt(e / 160), 100.0);
        }
    }
}

// Payloads from the network that are no Speex at all give one frame each and nothing worse.
TEST(SpeexCodec, HostilePayloadsGiveOneFrameEach)
{
    RecordingDecodeSink sink;
    CQspCodecSpeexDecode decoder;
    decoder.Init(1, 0, &sink);
    decoder.Start();
    std::mt19937 random(7);
    const size_t lengths[] = {1, 2, 10, 38, 62, 159, 160, 161, 1500, 65000};
    uint32_t ts = 0;
    for (size_t length : lengths) {
        std::vector<uint8_t> junk(length);
        for (auto& b : junk) b = static_cast<uint8_t>(random());
        decoder.Decode(ts, junk.data(), static_cast<uint32_t>(length));
        std::vector<uint8_t> ones(length, 0xFF);
        decoder.Decode(ts + 160, ones.data(), static_cast<uint32_t>(length));
        ts += 320;
    }
    ASSERT_EQ(2 * std::size(lengths), sink.blocks.size());
    for (const auto& b : sink.blocks) EXPECT_EQ(160u, b.count);
}

TEST(SpeexCodec, QualityAndComplexityAreBounded)
{
    std::vector<int16_t> tone = vtest::Tone(800, 8000, 160);
    size_t low = 0, high = 0;
    for (auto [quality, size] : {std::pair{-5, &low}, std::pair{99, &high}}) {
        RecordingEncodeSink sink;
        CQspCodecSpeexEncode encoder(quality, 99);
        encoder.Init(1, 0, &sink);
        encoder.Start();
        encoder.Encode(tone.data(), 160, 0);
        ASSERT_EQ(1u, sink.packets.size());
        *size = sink.packets[0].bytes.size();
    }
    // Quality 0 and 10 of narrow band: 6 and 62 bytes a frame.
    EXPECT_EQ(6u, low);
    EXPECT_EQ(62u, high);
}

}  // namespace
