// The G.711 wrappers: frames and packets, timestamps, the marker, and lost audio reported as gaps.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "SIPClient/media/codec/CQspCodecG711Decode.h"
#include "SIPClient/media/codec/CQspCodecG711Encode.h"
#include "CodecSinks.h"
#include "support/AudioFixture.h"

namespace {

using vtest::RecordingDecodeSink;
using vtest::RecordingEncodeSink;

TEST(G711Encode, PacketsFollowTheFrameSetting) {
    struct Row {
        bool aLaw;
        uint32_t frameValue;
        uint32_t frame;  // the frame it should use
        int blocks;      // 160-sample blocks handed in
        size_t packets;  // packets expected
    };
    const Row rows[] = {
        {false, 160, 160, 3, 3},
        {true, 160, 160, 3, 3},
        {false, 80, 80, 3, 6},
        {false, 320, 320, 4, 2},
        {false, 0, 160, 2, 2},
        {true, 240, 240, 3, 2},
        {false, 1000000, CQspCodecG711Encode::kMaxFrameSamples, 10, 1},
    };
    std::vector<int16_t> tone = vtest::Tone(1000, 8000, 160 * 10);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "aLaw " << row.aLaw << " frame value " << row.frameValue);
        RecordingEncodeSink sink;
        CQspCodecG711Encode encoder(row.aLaw, row.frameValue);
        encoder.Init(7, 0, &sink);
        encoder.Start();
        for (int b = 0; b < row.blocks; ++b) encoder.Encode(tone.data() + 160 * b, 160, 0);
        ASSERT_EQ(row.packets, sink.packets.size());
        for (size_t p = 0; p < sink.packets.size(); ++p) {
            const auto& packet = sink.packets[p];
            EXPECT_EQ(7u, packet.line);
            EXPECT_EQ(row.aLaw ? 8u : 0u, packet.codec);
            ASSERT_EQ(row.frame, packet.bytes.size());
            // The clock starts at one frame and moves one frame per packet.
            EXPECT_EQ(row.frame * (p + 1), packet.timestamp);
            EXPECT_EQ(p == 0, packet.marker);
            for (uint32_t i = 0; i < row.frame; ++i) {
                int16_t s = tone[p * row.frame + i];
                ASSERT_EQ(row.aLaw ? LbLinearToALaw(s) : LbLinearToULaw(s), packet.bytes[i]) << "sample " << i;
            }
        }
    }
}

// Each talk spurt's first packet carries the marker, every time, and the clock counts the
// samples that were not sent.
TEST(G711Encode, MarkerOnEveryTalkSpurtAndClockCountsSilence) {
    RecordingEncodeSink sink;
    CQspCodecG711Encode encoder(false, 160);
    encoder.Init(1, 0, &sink);
    encoder.Start();
    std::vector<int16_t> block = vtest::Tone(440, 5000, 160);
    auto spurt = [&](int blocks, uint32_t untransmitted) {
        for (int b = 0; b < blocks; ++b) encoder.Encode(block.data(), 160, b == 0 ? untransmitted : 0);
    };
    spurt(3, 0);
    encoder.SilenceStarted();
    spurt(2, 800);
    encoder.SilenceStarted();
    spurt(2, 320);
    ASSERT_EQ(7u, sink.packets.size());
    const bool markers[] = {true, false, false, true, false, true, false};
    const uint32_t stamps[] = {160, 320, 480, 640 + 800, 800 + 800, 960 + 1120, 1120 + 1120};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(markers[i], sink.packets[i].marker) << "packet " << i;
        EXPECT_EQ(stamps[i], sink.packets[i].timestamp) << "packet " << i;
    }
}

// A part-filled frame is dropped when silence starts, but its samples still count in the clock.
TEST(G711Encode, SilenceDropsPartialFrameKeepingTheClock) {
    RecordingEncodeSink sink;
    CQspCodecG711Encode encoder(true, 240);
    encoder.Init(1, 0, &sink);
    encoder.Start();
    std::vector<int16_t> block = vtest::Tone(440, 5000, 160);
    encoder.Encode(block.data(), 160, 0);
    encoder.Encode(block.data(), 160, 0);  // one frame out, 80 samples pending
    encoder.SilenceStarted();
    encoder.Encode(block.data(), 160, 0);
    encoder.Encode(block.data(), 160, 0);
    ASSERT_EQ(2u, sink.packets.size());
    EXPECT_EQ(240u, sink.packets[0].timestamp);
    EXPECT_EQ(240u + 320u, sink.packets[1].timestamp);
    EXPECT_TRUE(sink.packets[1].marker);
}

TEST(G711Encode, IgnoredUntilStartedAndAfterStop) {
    RecordingEncodeSink sink;
    CQspCodecG711Encode encoder(false, 160);
    std::vector<int16_t> block(160, 1000);
    encoder.Start();
    encoder.Encode(block.data(), 160, 0);  // no sink yet
    encoder.Init(1, 0, &sink);
    encoder.Encode(nullptr, 160, 0);
    encoder.Encode(block.data(), 0, 0);
    EXPECT_TRUE(sink.packets.empty());
    encoder.Encode(block.data(), 160, 0);
    EXPECT_EQ(1u, sink.packets.size());
    encoder.Stop();
    encoder.Encode(block.data(), 160, 0);
    EXPECT_EQ(1u, sink.packets.size());
}

TEST(G711Decode, DecodesBothLaws) {
    std::vector<int16_t> tone = vtest::Tone(700, 12000, 160);
    for (bool aLaw : {false, true}) {
        std::vector<uint8_t> payload(160);
        for (size_t i = 0; i < 160; ++i) payload[i] = aLaw ? LbLinearToALaw(tone[i]) : LbLinearToULaw(tone[i]);
        RecordingDecodeSink sink;
        CQspCodecG711Decode decoder(aLaw, 160);
        decoder.Init(3, 0, &sink);
        decoder.Start();
        decoder.Decode(1000, payload.data(), 160);
        ASSERT_EQ(1u, sink.blocks.size());
        EXPECT_EQ(3u, sink.blocks[0].line);
        ASSERT_EQ(160u, sink.blocks[0].samples.size());
        for (size_t i = 0; i < 160; ++i)
            EXPECT_EQ(aLaw ? LbALawToLinear(payload[i]) : LbULawToLinear(payload[i]), sink.blocks[0].samples[i]);
    }
}

// What a decoder reports for a payload `jump` samples after the one expected.
TEST(G711Decode, GapsOnTimestampJumps) {
    struct Row {
        uint32_t first;  // timestamp of the first payload
        int64_t jump;    // how far the second lies past the expected one
        std::vector<uint32_t> gaps;
    };
    const std::vector<uint32_t> sixFrames(6, 160);
    const Row rows[] = {
        {1000, 0, {}},
        {1000, 320, {160, 160}},
        {1000, 100, {100}},
        {1000, 400, {160, 160, 80}},
        {1000, 5000, sixFrames},  // at most 960 samples
        {1000, 5999, sixFrames},
        {1000, 6000, {}},                      // a new stream
        {1000, -160, {}},                      // late: nothing lost
        {1000, int64_t(8000) * 3600 * 5, {}},  // a forged jump of five hours
        {0xFFFFFF00u, 320, {160, 160}},        // across the wrap of the clock
    };
    std::vector<uint8_t> payload(160, 0xFF);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "first " << row.first << " jump " << row.jump);
        RecordingDecodeSink sink;
        CQspCodecG711Decode decoder(false, 160);
        decoder.Init(1, 0, &sink);
        decoder.Start();
        decoder.Decode(row.first, payload.data(), 160);
        decoder.Decode(static_cast<uint32_t>(row.first + 160 + row.jump), payload.data(), 160);
        ASSERT_EQ(row.gaps.size() + 2, sink.blocks.size());
        EXPECT_FALSE(sink.blocks.front().gap);
        for (size_t i = 0; i < row.gaps.size(); ++i) {
            EXPECT_TRUE(sink.blocks[1 + i].gap);
            EXPECT_EQ(row.gaps[i], sink.blocks[1 + i].count);
        }
        EXPECT_FALSE(sink.blocks.back().gap);
        EXPECT_EQ(160u, sink.blocks.back().count);
    }
}

TEST(G711Decode, EmptyOrUnstartedIsIgnoredAndStopForgetsTheClock) {
    RecordingDecodeSink sink;
    CQspCodecG711Decode decoder(false, 160);
    decoder.Init(1, 0, &sink);
    std::vector<uint8_t> payload(160, 0x55);
    decoder.Decode(0, payload.data(), 160);  // not started
    decoder.Start();
    decoder.Decode(0, nullptr, 160);
    decoder.Decode(0, payload.data(), 0);
    EXPECT_TRUE(sink.blocks.empty());
    decoder.Decode(0, payload.data(), 160);
    decoder.Stop();
    decoder.Start();
    decoder.Decode(480, payload.data(), 160);  // no gap: the earlier stream ended with Stop
    ASSERT_EQ(2u, sink.blocks.size());
    EXPECT_FALSE(sink.blocks[1].gap);
}

}  // namespace
