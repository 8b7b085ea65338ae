// The GSM wrappers: packets that are our core's frames, payloads of any length decoded in
// whole frames only (under the sanitizer build nothing is read or written outside them), a
// decoder state that runs on from payload to payload and starts afresh only at a
// discontinuity, and frames that libgsm reads and writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodecSinks.h"
#include "SIPClient/media/codec/CQspCodecGSMDecode.h"
#include "SIPClient/media/codec/CQspCodecGSMEncode.h"
#include "codecs/gsm/GsmCodec.h"
#include "support/AudioFixture.h"

#ifdef VANTRO_HAVE_LIBGSM
extern "C" {
#include <gsm.h>
}
#endif

namespace {

using vtest::EncodedPacket;
using vtest::RecordingDecodeSink;
using vtest::RecordingEncodeSink;

constexpr uint32_t kGsmFrame = CQspCodecGSMEncode::kFrameSamples;
constexpr uint32_t kGsmBytes = CQspCodecGSMEncode::kFrameBytes;

using Frames = std::vector<std::vector<uint8_t>>;

// Speech cut to whole frames, or a tone mix when the fixture tools are missing.
std::vector<int16_t> Audio() {
    std::vector<int16_t> s = vtest::SpeechFixture8k();
    if (s.empty()) {
        s = vtest::Tone(350, 6000, 8000);
        std::vector<int16_t> t = vtest::Tone(1270, 3000, 8000);
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(s[i] + t[i]);
    }
    s.resize(s.size() / kGsmFrame * kGsmFrame);
    return s;
}

// Two seconds of sound in every frame (a decoder's state shows in each), for the tests that
// tell a running state from a fresh one.
std::vector<int16_t> GsmBusy() {
    std::vector<int16_t> s = vtest::Tone(350, 6000, 16000);
    std::vector<int16_t> t = vtest::Tone(1270, 3000, 16000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(s[i] + t[i] * ((i / 800) % 3) / 2);
    return s;
}

// The core driven directly: what the wrappers must reproduce.
Frames GsmCoreEncode(const std::vector<int16_t>& pcm) {
    GsmState* st = GsmCreate();
    Frames out;
    for (size_t at = 0; at + kGsmFrame <= pcm.size(); at += kGsmFrame) {
        std::vector<uint8_t> f(kGsmBytes);
        GsmEncode(st, &pcm[at], f.data());
        out.push_back(f);
    }
    GsmDestroy(st);
    return out;
}

// Decodes the frames with one state kept throughout.
std::vector<int16_t> GsmCoreDecode(const Frames& frames, GsmState* st = nullptr) {
    GsmState* own = st == nullptr ? GsmCreate() : nullptr;
    std::vector<int16_t> out(frames.size() * kGsmFrame);
    for (size_t i = 0; i < frames.size(); ++i) GsmDecode(st ? st : own, frames[i].data(), &out[i * kGsmFrame]);
    GsmDestroy(own);
    return out;
}

std::vector<EncodedPacket> GsmWrapperEncode(const std::vector<int16_t>& pcm, uint32_t block) {
    RecordingEncodeSink sink;
    CQspCodecGSMEncode encoder;
    encoder.Init(4, 0, &sink);
    encoder.Start();
    for (size_t at = 0; at < pcm.size(); at += block) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, pcm.size() - at));
        encoder.Encode(&pcm[at], n, 0);
    }
    encoder.Stop();
    return sink.packets;
}

class GsmDecoderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_decoder.Init(6, 0, &m_sink);
        m_decoder.Start();
    }
    void TearDown() override { m_decoder.Stop(); }
    void Feed(uint32_t timestamp, const std::vector<uint8_t>& payload) {
        // A heap copy of exactly the payload's length, so the sanitizer sees any read past it.
        auto* copy = new uint8_t[payload.size()];
        std::memcpy(copy, payload.data(), payload.size());
        m_decoder.Decode(timestamp, copy, static_cast<uint32_t>(payload.size()));
        delete[] copy;
    }

    RecordingDecodeSink m_sink;
    CQspCodecGSMDecode m_decoder;
};

// Frames crossing the caller's blocks: every 160 samples give one packet of one 33-byte
// frame, the bytes our core writes, stamped from 160 on; the first carries the marker.
TEST(GsmWrapper, EncoderSendsOneCoreFramePerPacket) {
    std::vector<int16_t> pcm = Audio();
    pcm.resize(kGsmFrame * 25);
    Frames frames = GsmCoreEncode(pcm);
    for (uint32_t block : {160u, 100u, 333u}) {
        SCOPED_TRACE(block);
        auto packets = GsmWrapperEncode(pcm, block);
        ASSERT_EQ(frames.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(4u, packets[i].line);
            EXPECT_EQ(3u, packets[i].codec);
            EXPECT_EQ(kGsmFrame + kGsmFrame * i, packets[i].timestamp);
            EXPECT_EQ(i == 0, packets[i].marker);
            ASSERT_EQ(frames[i], packets[i].bytes) << "packet " << i;
            EXPECT_EQ(0xD0, packets[i].bytes[0] & 0xF0);
        }
    }
}

// SilenceStarted only marks the next packet: one frame per packet leaves nothing pending,
// and the samples a silence did not send move the clock on.
TEST(GsmWrapper, SilenceMarksTheNextPacketOnly) {
    RecordingEncodeSink sink;
    CQspCodecGSMEncode encoder;
    encoder.Init(1, 0, &sink);
    encoder.Start();
    std::vector<int16_t> block = vtest::Tone(440, 5000, kGsmFrame);
    encoder.Encode(block.data(), kGsmFrame, 0);
    encoder.Encode(block.data(), 100, 0);
    encoder.SilenceStarted();
    EXPECT_EQ(1u, sink.packets.size());
    encoder.Encode(block.data(), 60, 800);
    ASSERT_EQ(2u, sink.packets.size());
    EXPECT_TRUE(sink.packets[1].marker);
    EXPECT_EQ(kGsmFrame + kGsmFrame + 800, sink.packets[1].timestamp);
    encoder.Encode(block.data(), kGsmFrame, 0);
    ASSERT_EQ(3u, sink.packets.size());
    EXPECT_FALSE(sink.packets[2].marker);
}

// Payload lengths around whole frames: 66 bytes give 320 samples, 34 one frame with the
// stray byte dropped, anything short of a frame nothing. Each output equals the core's.
TEST_F(GsmDecoderFixture, PayloadsDecodeInWholeFramesOnly) {
    Frames frames = GsmCoreEncode(Audio());
    ASSERT_GE(frames.size(), 8u);
    struct Case {
        uint32_t length;
        uint32_t samples;
    } cases[] = {{66, 320}, {34, 160}, {33, 160}, {32, 0}, {1, 0}, {98, 320}, {99, 480}, {165, 800}};
    uint32_t timestamp = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> payload;
        for (size_t f = 0; payload.size() < c.length; ++f)
            payload.insert(payload.end(), frames[f].begin(), frames[f].end());
        payload.resize(c.length);
        m_sink.blocks.clear();
        // Far apart, so each payload starts a fresh decoder and is judged on its own.
        timestamp += 100000;
        Feed(timestamp, payload);
        if (c.samples == 0) {
            EXPECT_TRUE(m_sink.blocks.empty());
            continue;
        }
        ASSERT_EQ(1u, m_sink.blocks.size());
        EXPECT_EQ(c.samples, m_sink.blocks[0].count);
        Frames whole(frames.begin(), frames.begin() + c.samples / kGsmFrame);
        EXPECT_EQ(GsmCoreDecode(whole), m_sink.blocks[0].samples);
    }
}

// A frame without the GSM signature ends the payload's decoding; a payload that starts with
// one plays nothing and leaves the clock where it was.
TEST_F(GsmDecoderFixture, FramesWithoutTheSignatureAreNotPlayed) {
    Frames frames = GsmCoreEncode(Audio());
    std::vector<uint8_t> bad = frames[0];
    bad[0] = 0x20;
    Feed(160, bad);
    EXPECT_TRUE(m_sink.blocks.empty());
    std::vector<uint8_t> goodThenBad = frames[0];
    goodThenBad.insert(goodThenBad.end(), bad.begin(), bad.end());
    Feed(160, goodThenBad);
    ASSERT_EQ(1u, m_sink.blocks.size());
    EXPECT_EQ(kGsmFrame, m_sink.blocks[0].count);
}

// The decoder's state runs on across payloads with rising timestamps, across a lost packet
// and across a late one; only a jump of kNewStreamDistance or more, either way, starts it
// afresh.
TEST_F(GsmDecoderFixture, StateRunsOnAndStartsAfreshOnlyAtADiscontinuity) {
    Frames frames = GsmCoreEncode(GsmBusy());
    ASSERT_GE(frames.size(), 12u);
    GsmState* running = GsmCreate();
    struct Step {
        uint32_t timestamp;
        bool fresh;  // the decoder must start afresh here
    } steps[] = {
        {1000, false},  // the first payload: a fresh state all the same
        {1160, false},       {1320, false},
        {1640, false},  // one packet lost
        {1480, false},  // a late packet
        {1800, false},       {1800 + 160 + CQspDecodeCodecBase::kNewStreamDistance, true},
        {7960 + 160, false}, {7960 + 320 - CQspDecodeCodecBase::kNewStreamDistance, true},
        {2280 + 160, false}, {2440 + 160 + CQspDecodeCodecBase::kNewStreamDistance - 1, false},
    };
    size_t f = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.timestamp);
        if (s.fresh) {
            GsmDestroy(running);
            running = GsmCreate();
        }
        m_sink.blocks.clear();
        Feed(s.timestamp, frames[f]);
        ASSERT_EQ(1u, m_sink.blocks.size());
        EXPECT_EQ(GsmCoreDecode({frames[f]}, running), m_sink.blocks[0].samples);
        ++f;
    }
    GsmDestroy(running);
}

// Stopped or without a sink the decoder ignores payloads; a restart begins a fresh stream.
TEST(GsmWrapper, DecoderIgnoresPayloadsWhenNotRunning) {
    Frames frames = GsmCoreEncode(GsmBusy());
    RecordingDecodeSink sink;
    CQspCodecGSMDecode decoder;
    decoder.Start();
    decoder.Decode(0, frames[0].data(), kGsmBytes);
    decoder.Init(1, 0, &sink);
    decoder.Stop();
    decoder.Decode(0, frames[0].data(), kGsmBytes);
    decoder.Decode(0, frames[0].data(), 0);
    EXPECT_TRUE(sink.blocks.empty());
    decoder.Start();
    decoder.Decode(0, frames[0].data(), kGsmBytes);
    decoder.Decode(160, frames[1].data(), kGsmBytes);
    decoder.Stop();
    decoder.Start();
    decoder.Decode(320, frames[2].data(), kGsmBytes);
    ASSERT_EQ(3u, sink.blocks.size());
    EXPECT_EQ(GsmCoreDecode({frames[0], frames[1]}), [&] {
        std::vector<int16_t> joined = sink.blocks[0].samples;
        joined.insert(joined.end(), sink.blocks[1].samples.begin(), sink.blocks[1].samples.end());
        return joined;
    }());
    EXPECT_EQ(GsmCoreDecode({frames[2]}), sink.blocks[2].samples);
}

#ifdef VANTRO_HAVE_LIBGSM
Frames LibgsmEncode(const std::vector<int16_t>& pcm) {
    gsm g = gsm_create();
    Frames out;
    for (size_t at = 0; at + kGsmFrame <= pcm.size(); at += kGsmFrame) {
        std::vector<gsm_signal> block(pcm.begin() + at, pcm.begin() + at + kGsmFrame);
        std::vector<uint8_t> f(kGsmBytes);
        gsm_encode(g, block.data(), f.data());
        out.push_back(f);
    }
    gsm_destroy(g);
    return out;
}

std::vector<int16_t> LibgsmDecode(const std::vector<EncodedPacket>& packets) {
    gsm g = gsm_create();
    std::vector<int16_t> out;
    for (const EncodedPacket& p : packets) {
        std::vector<uint8_t> f = p.bytes;
        std::vector<gsm_signal> block(kGsmFrame);
        EXPECT_EQ(0, gsm_decode(g, f.data(), block.data()));
        out.insert(out.end(), block.begin(), block.end());
    }
    gsm_destroy(g);
    return out;
}

// Segmental SNR against the input (160-sample segments, silence left out). libgsm's own
// round trip reaches about 10 dB on the speech fixture and ours as much; 7 dB is far above
// what misaligned frames, a reset state or misread bits leave.
constexpr double kMinSnrDb = 7.0;

// Our packets in libgsm's decoder and libgsm's frames through our decoder, two frames to a
// payload as a peer may send them.
TEST(GsmWrapper, PacketsInteroperateWithLibgsm) {
    std::vector<int16_t> pcm = Audio();
    double ours = vtest::SegmentalSnr(pcm, LibgsmDecode(GsmWrapperEncode(pcm, 160)), 0);

    Frames peer = LibgsmEncode(pcm);
    RecordingDecodeSink sink;
    CQspCodecGSMDecode decoder;
    decoder.Init(2, 0, &sink);
    decoder.Start();
    uint32_t timestamp = 12345;
    for (size_t f = 0; f + 1 < peer.size(); f += 2) {
        std::vector<uint8_t> payload = peer[f];
        payload.insert(payload.end(), peer[f + 1].begin(), peer[f + 1].end());
        decoder.Decode(timestamp, payload.data(), static_cast<uint32_t>(payload.size()));
        timestamp += 2 * kGsmFrame;
    }
    std::vector<int16_t> heard = sink.Joined();
    ASSERT_EQ(peer.size() / 2 * 2 * kGsmFrame, heard.size());
    Frames used(peer.begin(), peer.begin() + static_cast<long>(heard.size() / kGsmFrame));
    EXPECT_EQ(GsmCoreDecode(used), heard);  // our core with one state for the whole stream
    std::vector<int16_t> ref(pcm.begin(), pcm.begin() + static_cast<long>(heard.size()));
    double theirs = vtest::SegmentalSnr(ref, heard, 0);
    std::printf("GSM wrappers: ours -> libgsm %.2f dB, libgsm -> ours %.2f dB\n", ours, theirs);
    EXPECT_GT(ours, kMinSnrDb);
    EXPECT_GT(theirs, kMinSnrDb);
}
#else
TEST(GsmWrapper, PacketsInteroperateWithLibgsm) { GTEST_SKIP() << "libgsm (libgsm1-dev) not installed"; }
#endif

}  // namespace
