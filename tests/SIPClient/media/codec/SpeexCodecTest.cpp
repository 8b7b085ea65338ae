// The Speex wrappers: speech through encoder and decoder judged against the library driven
// directly, a decoder that keeps its state from payload to payload, payloads of several
// frames, and bounded concealment. No jitter buffer here: the tracking measure keeps its lag.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "SIPClient/media/codec/CQspCodecSpeexDecode.h"
#include "SIPClient/media/codec/CQspCodecSpeexEncode.h"
#include "CodecSinks.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"

namespace {

using vtest::EncodedPacket;
using vtest::RecordingDecodeSink;
using vtest::RecordingEncodeSink;

// Segmental SNR the speech must keep through encoder and decoder at the built-in quality (9).
// The library with its default settings reaches 4.1 dB on this fixture (correlation 0.88 at a
// lag of 80 samples), and so must the wrappers. The waveform is kept only that roughly mostly
// because of the library's high-pass filters, on by default in encoder and decoder: their
// phase shift at low frequencies costs the measure about 15 dB, the ear nothing. A codec
// driven wrongly (misaligned frames, samples misread) loses the correlation and the SNR.
constexpr double kMinSegmentalSnrDb = 3.7;

// The library driven directly at the wrappers' settings: one frame per packet.
struct DirectSpeex {
    void* encoder = speex_encoder_init(&speex_nb_mode);
    void* decoder = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits{}, received{};

    DirectSpeex(int quality, int complexity) {
        speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(encoder, SPEEX_SET_COMPLEXITY, &complexity);
        speex_bits_init(&bits);
        speex_bits_init(&received);
    }
    ~DirectSpeex() {
        speex_bits_destroy(&received);
        speex_bits_destroy(&bits);
        speex_encoder_destroy(encoder);
        speex_decoder_destroy(decoder);
    }
    // Frames of 160 samples are added to bits; Take() writes them out as one payload.
    void Add(const int16_t* frame) {
        float f[160];
        for (int i = 0; i < 160; ++i) f[i] = frame[i];
        speex_encode(encoder, f, &bits);
    }
    std::vector<uint8_t> Take() {
        char out[1024];
        int n = speex_bits_write(&bits, out, sizeof out);
        speex_bits_reset(&bits);
        return std::vector<uint8_t>(out, out + n);
    }
    std::vector<int16_t> Decode(const std::vector<uint8_t>& payload) {
        speex_bits_read_from(&received, reinterpret_cast<const char*>(payload.data()),
                             static_cast<int>(payload.size()));
        float f[160];
        speex_decode(decoder, &received, f);
        std::vector<int16_t> out(160);
        for (int i = 0; i < 160; ++i)
            out[i] = static_cast<int16_t>(std::floor(std::clamp(f[i], -32000.0f, 32000.0f) + 0.5f));
        return out;
    }
};

std::vector<EncodedPacket> EncodeAll(const std::vector<int16_t>& speech, int quality = 9) {
    RecordingEncodeSink sink;
    CQspCodecSpeexEncode encoder(quality, 4);
    encoder.Init(2, 0, &sink);
    encoder.Start();
    // The capture path hands blocks of 160.
    for (size_t i = 0; i + 160 <= speech.size(); i += 160) encoder.Encode(speech.data() + i, 160, 0);
    return sink.packets;
}

const std::vector<int16_t>& SpeexSpeech() { return vtest::SpeechFixture8k(); }

TEST(SpeexCodec, PacketsOneFramePerPacketWithTimestamps) {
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

TEST(SpeexCodec, MarkerOnEveryTalkSpurt) {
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

// Whatever the size of the captured blocks, the wrappers send the library's own packets and
// play what the library decodes from them, with its segmental SNR.
TEST(SpeexCodec, SpeechRoundTripMatchesTheLibraryDrivenDirectly) {
    const auto& speech = SpeexSpeech();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";

    DirectSpeex direct(9, 4);
    std::vector<std::vector<uint8_t>> directPackets;
    std::vector<int16_t> directOut;
    for (size_t i = 0; i + 160 <= speech.size(); i += 160) {
        direct.Add(speech.data() + i);
        directPackets.push_back(direct.Take());
        auto frame = direct.Decode(directPackets.back());
        directOut.insert(directOut.end(), frame.begin(), frame.end());
    }
    const auto reached = vtest::CompareAudioTracking(speech, directOut, 0, 400, 4000, 8);
    std::printf("Speex quality 9, the library directly: segmental SNR %.2f dB at lag %ld (correlation %.3f)\n",
                reached.segmentalSnr, reached.alignment.lag, reached.alignment.peak);

    for (size_t block : {160u, 100u, 240u, 7u}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        RecordingEncodeSink packets;
        CQspCodecSpeexEncode encoder(9, 4);
        encoder.Init(2, 0, &packets);
        encoder.Start();
        for (size_t i = 0; i < speech.size(); i += block)
            encoder.Encode(speech.data() + i, static_cast<uint32_t>(std::min(block, speech.size() - i)), 0);
        ASSERT_EQ(directPackets.size(), packets.packets.size());
        for (size_t i = 0; i < directPackets.size(); ++i)
            ASSERT_EQ(directPackets[i], packets.packets[i].bytes) << "packet " << i;

        RecordingDecodeSink sink;
        CQspCodecSpeexDecode decoder;
        decoder.Init(2, 0, &sink);
        decoder.Start();
        for (const auto& p : packets.packets)
            decoder.Decode(p.timestamp, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        const std::vector<int16_t> out = sink.Joined();
        const auto ours = vtest::CompareAudioTracking(speech, out, 0, 400, 4000, 8);
        RecordProperty("SegmentalSnrDb", std::to_string(ours.segmentalSnr));
        EXPECT_GT(ours.alignment.peak, 0.8);
        EXPECT_GE(ours.segmentalSnr, kMinSegmentalSnrDb);
        EXPECT_GE(ours.segmentalSnr, reached.segmentalSnr - 0.05);
        EXPECT_EQ(directOut, out);
    }
}

// The wrapper's output equals the library's own decoder run over the same payloads without a
// break, and differs from a decoder started afresh for every payload.
TEST(SpeexCodec, DecoderKeepsStateAcrossPackets) {
    const auto& speech = SpeexSpeech();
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
            speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.bytes.data()),
                                 static_cast<int>(p.bytes.size()));
            speex_decode(state, &bits, frame);
            for (float x : frame)
                out.push_back(static_cast<int16_t>(std::floor(std::clamp(x, -32000.0f, 32000.0f) + 0.5f)));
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
TEST(SpeexCodec, ConcealmentIsBoundedAndAudible) {
    const auto& speech = SpeexSpeech();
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
        int64_t jump;        // samples between the expected and the received timestamp
        uint32_t concealed;  // frames expected in between
    };
    const Row rows[] = {
        {160 * 3, 3},
        {160 * 6, 6},
        {160 * 30, 6},
        {5999, 6},
        {100, 0},
        {6000, 0},
        {int64_t(8000) * 3600 * 4, 0},
        {-160 * 2, 0},
        {int64_t(0x80000000u) + 160, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "jump " << row.jump);
        RecordingDecodeSink sink;
        CQspCodecSpeexDecode decoder;
        decoder.Init(1, 0, &sink);
        decoder.Start();
        for (size_t i = loud - 10; i < loud; ++i)
            decoder.Decode(packets[i].timestamp, packets[i].bytes.data(),
                           static_cast<uint32_t>(packets[i].bytes.size()));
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

// Peers may pack several frames into one payload: every frame is played, as the library plays
// the same frames sent one per packet, and the next payload follows without concealment. More
// than six frames in one payload are cut at six.
TEST(SpeexCodec, PayloadsOfSeveralFramesPlayEveryFrame) {
    const auto& speech = SpeexSpeech();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    struct Row {
        int quality;
        uint32_t frames;  // per payload
        uint32_t played;  // frames the wrapper plays of each payload
    };
    // Quality 0 leaves 5 bits of padding (a terminator), 3 ends on a byte, 10 fills the most
    // bytes six frames may take.
    const Row rows[] = {{9, 1, 1}, {9, 2, 2}, {9, 3, 3}, {0, 3, 3}, {3, 4, 4}, {10, 6, 6}, {8, 7, 6}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "quality " << row.quality << ", " << row.frames << " frames a payload");
        DirectSpeex packed(row.quality, 4), single(row.quality, 4);
        RecordingDecodeSink sink;
        CQspCodecSpeexDecode decoder;
        decoder.Init(1, 0, &sink);
        decoder.Start();
        std::vector<int16_t> expected;
        uint32_t timestamp = 240;
        for (size_t at = 0; at + 160 * row.frames <= 160 * 42; at += 160 * row.frames) {
            for (uint32_t f = 0; f < row.frames; ++f) {
                packed.Add(speech.data() + at + 160 * f);
                single.Add(speech.data() + at + 160 * f);
                auto frame = single.Decode(single.Take());
                if (f < row.played) expected.insert(expected.end(), frame.begin(), frame.end());
            }
            const auto payload = packed.Take();
            const size_t before = sink.blocks.size();
            decoder.Decode(timestamp, payload.data(), static_cast<uint32_t>(payload.size()));
            timestamp += 160 * row.frames;
            // With frames cut off, the next payload starts with concealment of what was lost.
            const size_t concealed = before == 0 ? 0 : row.frames - row.played;
            ASSERT_EQ(before + concealed + row.played, sink.blocks.size());
            if (concealed > 0)
                sink.blocks.erase(sink.blocks.begin() + before, sink.blocks.begin() + before + concealed);
        }
        std::vector<int16_t> played = sink.Joined();
        // Past a cut the decoder's state went on through concealment, not the cut frame: only
        // the first payload still compares.
        if (row.played < row.frames) {
            expected.resize(160 * row.played);
            played.resize(160 * row.played);
        }
        EXPECT_EQ(expected, played);
    }
}

// Payloads from the network that are no Speex at all give whole frames, at least one (the play-
// out keeps its time) and at most six each, and nothing worse.
TEST(SpeexCodec, HostilePayloadsGiveBoundedFrames) {
    RecordingDecodeSink sink;
    CQspCodecSpeexDecode decoder;
    decoder.Init(1, 0, &sink);
    decoder.Start();
    std::mt19937 random(7);
    const size_t lengths[] = {1, 2, 10, 38, 62, 159, 160, 161, 372, 1500, 65000};
    uint32_t ts = 0;
    for (size_t length : lengths) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        std::vector<uint8_t> junk(length);
        for (auto& b : junk) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> ones(length, 0xFF), zeros(length, 0);
        for (const auto* payload : {&junk, &ones, &zeros}) {
            const size_t before = sink.blocks.size();
            decoder.Decode(ts, payload->data(), static_cast<uint32_t>(length));
            EXPECT_GE(sink.blocks.size(), before + 1);
            EXPECT_LE(sink.blocks.size(), before + CQspCodecSpeexDecode::kMaxFramesPerPayload);
            // Far enough on to be a new stream: no concealment in between.
            ts += 8000;
        }
    }
    for (const auto& b : sink.blocks) {
        EXPECT_FALSE(b.gap);
        EXPECT_EQ(160u, b.count);
    }
}

TEST(SpeexCodec, QualityAndComplexityAreBounded) {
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
