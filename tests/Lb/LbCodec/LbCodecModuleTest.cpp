/*
 * Checks the codec module's parts: description lookups, the effect of module Init on the CELP
 * search hint, saturating mixing, codec creation and the streaming and single-packet paths, vox
 * and AGC, and loss concealment. Round trips through G.711 are checked against the LbLinearTo… and
 * …ToLinear pairs, so the expected samples are what the companding itself gives. CollectStream
 * keeps each write apart, so packets and decoded frames can be counted one by one. CelpPacket
 * depends on whatever vpkHint set before it, and the Init test relies on that process-wide state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbCodec/CAudioCodecImpl.h"
#include "Lb/LbCodec/CLbCodecModule.h"
#include "Lb/LbCodec/ILbAgc.h"
#include "Lb/LbCodec/ILbConcealment.h"
#include "Lb/LbCodec/ILbVox.h"
#include "Lb/LbCodec/LbCodecDescription.h"
#include "Lb/LbCodec/LbG711/LbG711.h"
#include "Lb/LbCodec/LbMixSaturate.h"
#include "Lb/LbUtils/CLbReference.h"
#include "support/AudioFixture.h"

namespace {

TEST(LbCodecDescriptionTest, NumbersOutsideTheTableAreUnknown) {
    struct Case {
        int32_t number;
        const char* shortName;
        const char* description;
        int known;
    };
    const Case cases[] = {{0, "Unknown", "Unknown", 0},
                          {12, "Unknown", "Unknown", 0},
                          {-1, "Unknown", "Unknown", 0},
                          {1, "lpc-10", "LPC-10 2.4 Kbps codec", 1},
                          {3, "Gsm", "GSM 13.2 Kbps codec", 1},
                          {4, "adpcm", "Intel/DVI ADPCM 32 Kbps codec", 1},
                          {5, "u-law", "G.711 u-law 64 Kbps codec", 1},
                          {10, "CELP 2.3", "CELP 2.3 Kbps codec", 1},
                          {11, "a-law", "G.711 a-law 64 Kbps codec", 1}};
    for (const Case& c : cases) {
        const STLbCodecDescription* row = LbGetCodecDescription(c.number);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->shortName, c.shortName) << c.number;
        EXPECT_STREQ(row->description, c.description) << c.number;
        EXPECT_EQ(row->known, c.known) << c.number;
        // All unknown numbers map to one row whose number is 0, so both 12 and -1 expect 0; a
        // known row keeps its own number.
        EXPECT_EQ(row->number, c.known ? c.number : 0);
    }
}

// One CELP 4.5 packet of a fixed tone from a fresh encoder, under the hints now in force.
std::vector<uint8_t> CelpPacket() {
    VpkCodecState* state = vpkNewEncState();
    std::vector<uint8_t> packet;
    // Any answer other than 240 leaves the packet empty, and the caller then skips. The activation
    // test reads an answer of -1 as a core that is not built in.
    if (vpkEncStateSetCodec(state, 8) == 240) {
        std::vector<int16_t> tone = vtest::Tone(450, 7000, 480);
        // The buffer holds 41 bytes, 5 more than the 36 passed as the limit, and is then cut to
        // the length the encoder returns.
        packet.resize(5 + 2 + 2 * 17);
        packet.resize(
            static_cast<size_t>(vpkPacketEncode(packet.data(), 480, tone.data(), 2 + 2 * 17, nullptr, state)));
    }
    vpkDeleteEncState(state);
    return packet;
}

TEST(CLbCodecModuleTest, InitRestoresTheFullQualitySearch) {
    vpkHint(1, 0);
    std::vector<uint8_t> full = CelpPacket();
    if (full.empty()) GTEST_SKIP() << "the CELP core is not built in";
    vpkHint(3, 0);
    std::vector<uint8_t> fast = CelpPacket();
    // If the two hints gave the same packet, the comparison after Init would prove nothing. Init
    // must bring back the packet made under vpkHint(1, 0).
    ASSERT_NE(full, fast) << "the search size makes no difference to this tone";
    CLbCodecModule module;
    EXPECT_TRUE(module.Init());
    EXPECT_EQ(CelpPacket(), full);
    module.Done();
}

TEST(LbMixSaturateTest, ClampsToSixteenBits) {
    const int16_t a[] = {30000, -30000, 32767, -32768, 1234};
    const int16_t b[] = {10000, -10000, 1, -1, -1234};
    int16_t out[5];
    // Sums are clamped rather than wrapped: 30000 + 10000 gives 32767, -30000 - 10000 gives
    // -32768, 32767 + 1 stays 32767, and 1234 - 1234 gives 0.
    LbMixSaturate(out, a, b, 5);
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), std::vector<int16_t>({32767, -32768, 32767, -32768, 0}));
}

// Collects what a codec writes, as its output stream.
class CollectStream : public ILbStream, public CLbReference {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    bool Read(void*, uint32_t, uint32_t* count) override {
        if (count) *count = 0;
        return true;
    }
    bool Write(const void* data, uint32_t size, uint32_t* count) override {
        auto* bytes = static_cast<const uint8_t*>(data);
        // Each call is kept as its own buffer, so one packet or one decoded frame per entry can be
        // counted.
        writes.emplace_back(bytes, bytes + size);
        if (count) *count = size;
        return true;
    }
    void Flush() override { ++flushes; }

    std::vector<std::vector<uint8_t>> writes;
    int flushes = 0;
};

TEST(CAudioCodecImplTest, ActivationNeedsAKnownCodecWithACore) {
    // A last-but-one argument of 1 asks for an encoder and 0 for a decoder, as the messages below
    // state; the stream may be null.
    ILbAudioCodec* ulaw = LbCreateAudioCodec(LbGetCodecDescription(5), 1, nullptr);
    ASSERT_NE(ulaw, nullptr);
    EXPECT_EQ(static_cast<CAudioCodecImpl*>(ulaw)->GetFrameLength(), 240);
    EXPECT_STREQ(ulaw->GetCodecDescription()->shortName, "u-law");
    ulaw->Release();

    EXPECT_EQ(LbCreateAudioCodec(nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(LbCreateAudioCodec(LbGetCodecDescription(0), 1, nullptr), nullptr) << "an encoder needs a known codec";
    ILbAudioCodec* decoder = LbCreateAudioCodec(LbGetCodecDescription(0), 0, nullptr);
    ASSERT_NE(decoder, nullptr) << "a decoder takes its codec from the packets";
    decoder->Release();

    // An encoder for a codec whose core is not built in is refused.
    for (int codec = 1; codec <= 10; ++codec) {
        // A fresh encoder state per codec answers -1 when the core is missing, and creation must
        // fail exactly then.
        VpkCodecState* probe = vpkNewEncState();
        bool available = vpkEncStateSetCodec(probe, codec) != -1;
        vpkDeleteEncState(probe);
        ILbAudioCodec* encoder = LbCreateAudioCodec(LbGetCodecDescription(codec), 1, nullptr);
        EXPECT_EQ(encoder != nullptr, available) << codec;
        if (encoder) encoder->Release();
    }
}

TEST(CAudioCodecImplTest, StreamsFramesAsVoicePacketsAndBack) {
    auto* packets = new CollectStream;
    ILbAudioCodec* encoder = LbCreateAudioCodec(LbGetCodecDescription(11), 1, packets);
    ASSERT_NE(encoder, nullptr);
    std::vector<int16_t> in = vtest::Tone(700, 9000, 500);
    uint32_t taken = 0;
    // An odd byte count leaves half a sample waiting for the next write.
    ASSERT_TRUE(encoder->Write(in.data(), 301, &taken));
    EXPECT_EQ(taken, 301u);
    // 301 + 699 = 1000 bytes, which is the 500 samples of the tone. 480 of them fill two frames of
    // 240, leaving 20 waiting.
    ASSERT_TRUE(encoder->Write(reinterpret_cast<const uint8_t*>(in.data()) + 301, 699, &taken));
    ASSERT_EQ(packets->writes.size(), 2u) << "two whole frames of 240";
    // Flush pads the remaining 20 samples to a whole frame of silence, sends it, and passes the
    // flush on to the stream once.
    encoder->Flush();
    ASSERT_EQ(packets->writes.size(), 3u) << "the rest, padded";
    EXPECT_EQ(packets->flushes, 1);
    for (const auto& p : packets->writes) {
        // 247 bytes: 5 + 2 plus one a-law byte for each of the 240 samples.
        ASSERT_EQ(p.size(), 5u + 2u + 240u);
        EXPECT_EQ(vpkPacketIsVoice(p.data(), static_cast<int32_t>(p.size())), 1);
    }
    EXPECT_FALSE(encoder->Write(nullptr, 10, &taken));
    EXPECT_EQ(taken, 0u);

    auto* audio = new CollectStream;
    ILbAudioCodec* decoder = LbCreateAudioCodec(LbGetCodecDescription(11), 0, audio);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> out;
    for (const auto& p : packets->writes) {
        ASSERT_TRUE(decoder->Write(p.data(), static_cast<uint32_t>(p.size()), &taken));
        // Each packet must give one write on the audio stream; its byte size is halved to get the
        // sample count.
        const auto& samples = audio->writes.back();
        size_t before = out.size();
        out.resize(before + samples.size() / 2);
        std::memcpy(out.data() + before, samples.data(), samples.size());
    }
    // Three frames of 240 give 720 samples: the 500 input samples through a-law and back, then 220
    // of padding, which decode as a-law's reading of 0.
    ASSERT_EQ(out.size(), 720u);
    for (size_t i = 0; i < 720; ++i) {
        int16_t expected = i < 500 ? LbALawToLinear(LbLinearToALaw(in[i])) : LbALawToLinear(LbLinearToALaw(0));
        ASSERT_EQ(out[i], expected) << i;
    }
    encoder->Release();
    decoder->Release();
    packets->Release();
    audio->Release();
}

TEST(CAudioCodecImplTest, SinglePacketsGoThroughTheObjectsStates) {
    ILbAudioCodec* encoder = LbCreateAudioCodec(LbGetCodecDescription(5), 1, nullptr);
    ILbAudioCodec* decoder = LbCreateAudioCodec(LbGetCodecDescription(5), 0, nullptr);
    ASSERT_TRUE(encoder && decoder);
    std::vector<int16_t> in = vtest::Tone(1000, 5000, 160);
    uint8_t payload[162];
    // u-law takes one byte per sample, so 160 samples use 160 of the 162 payload bytes.
    ASSERT_EQ(encoder->SinglePacketEncode(in.data(), 160, payload, 162), 160);
    std::vector<int16_t> out(160);
    ASSERT_EQ(decoder->SinglePacketDecode(true, payload, 160, out.data(), 160), 160);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(out[i], LbULawToLinear(LbLinearToULaw(in[i])));
    EXPECT_EQ(decoder->SinglePacketEncode(in.data(), 160, payload, 162), 0) << "a decoder has no encoder state";
    encoder->Release();
    decoder->Release();
}

TEST(LbAudioObjectsTest, VoxAndAgcWorkThroughTheVoicePacketStates) {
    ILbVox* vox = LbCreateVox(160, 50, 8000);
    ASSERT_NE(vox, nullptr);
    std::vector<int16_t> block(160, 100);
    int32_t level = 0;
    EXPECT_TRUE(vox->Process(block.data(), 160, &level));
    EXPECT_EQ(level, 100);
    // After the voiced block, the first 160 silent samples still answer true and the next 160
    // answer false. ForceLastWasVoice(true, 0) brings the true answer back, here for a single
    // sample.
    EXPECT_TRUE(vox->ProcessSilence(160));
    EXPECT_FALSE(vox->ProcessSilence(160));
    vox->ForceLastWasVoice(true, 0);
    EXPECT_TRUE(vox->ProcessSilence(1));
    vox->Release();

    ILbAgc* agc = LbCreateAgc(0.8f, 8000);
    ASSERT_NE(agc, nullptr);
    std::vector<int16_t> loud(160, 32000);
    EXPECT_TRUE(agc->Process(loud.data(), 160));
    // 26213 is 0.8 × 32767 rounded down, the 0.8 passed at creation taken of full scale.
    for (int16_t s : loud) ASSERT_LE(s, 26213);
    agc->Release();
}

TEST(LbConcealmentTest, EmptyHistoryGivesSilence) {
    ILbConcealment* c = LbCreateConcealment(8000, 120);
    ASSERT_NE(c, nullptr);
    std::vector<int16_t> out(160, 123);
    // With nothing stored, every sample (123 before) is overwritten with zero.
    c->Conceal(out.data(), 160);
    EXPECT_EQ(out, std::vector<int16_t>(160, 0));
    c->Release();
    EXPECT_EQ(LbCreateConcealment(8000, 0), nullptr);
    EXPECT_EQ(LbCreateConcealment(0, 120), nullptr);
}

// A tone with a slow sweep, so each stretch of history is different from the others.
std::vector<int16_t> History(size_t count) {
    std::vector<int16_t> out(count);
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        // The frequency climbs 0.2 Hz per sample from 300 Hz at 8000 Hz; phase accumulates, so the
        // sweep has no jumps.
        phase += 2 * M_PI * (300.0 + static_cast<double>(i) * 0.2) / 8000.0;
        out[i] = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
    }
    return out;
}

TEST(LbConcealmentTest, FullHistoryRepeatsAStretchFromTheBestMatch) {
    ILbConcealment* c = LbCreateConcealment(8000, 120);
    std::vector<int16_t> history = History(960);
    std::vector<int16_t> stored = history;
    c->StoreGoodAudio(stored.data(), 960);
    EXPECT_EQ(stored, history) << "good audio after good audio is not touched";
    std::vector<int16_t> out(160);
    c->Conceal(out.data(), 160);

    // The output is a 160-sample stretch of the history starting at or before 960 - 1 - 160,
    // where the history's sample is the closest match to its newest one. Its head is blended
    // from the newest sample, so the stretch is recognised by its second half.
    int start = -1;
    // Starts run up to 799, so each candidate stretch ends before the newest sample. The last
    // matching start is kept.
    for (int s = 0; s + 160 <= 959; ++s)
        if (std::equal(out.begin() + 80, out.end(), history.begin() + s + 80)) start = s;
    ASSERT_GE(start, 0) << "not a stretch of the history";
    EXPECT_LE(start, 959 - 160);
    int newest = history[959];
    int distance = std::abs(history[start] - newest);
    // Positions from 959 - 160 back over the searched range are no closer than the one chosen
    // (unless the search stopped at a close-enough one).
    const int searched = (std::min(960 - 160 - 1, 160) - 1) / 2;
    // searched is (min(799, 160) - 1) / 2 = 159 / 2 = 79, so positions 799 down to 720 are
    // checked. A distance under 10 counts as close enough to end the search early, and then
    // nothing is compared.
    if (distance >= 10) {
        for (int k = 0; k <= searched; ++k) EXPECT_GE(std::abs(history[959 - 160 - k] - newest), distance) << k;
    }
    // The chosen start is no further back than 799 - 79 = 720.
    EXPECT_GE(start, 959 - 160 - searched);
    c->Release();
}

// The history is a ring: blocks that wrap around its end (and one longer than the ring) must
// leave the same newest 960 samples as one store of them.
TEST(LbConcealmentTest, HistoryStoredInBlocksConcealsAsStoredAtOnce) {
    const std::vector<int16_t> history = History(2500);
    // 2500 leaves last blocks of 100 for 150 and 21 for 37, so the final short block lands at
    // different ring positions. 1000 is longer than the 960-sample ring.
    for (size_t block : {size_t{150}, size_t{37}, size_t{1000}}) {
        ILbConcealment* blocks = LbCreateConcealment(8000, 120);
        ILbConcealment* once = LbCreateConcealment(8000, 120);
        // StoreGoodAudio may write into the buffer it is given when it blends, so the shared
        // history goes in as a copy.
        std::vector<int16_t> copy = history;
        for (size_t at = 0; at < copy.size(); at += block)
            blocks->StoreGoodAudio(copy.data() + at, static_cast<int32_t>(std::min(block, copy.size() - at)));
        std::vector<int16_t> newest(history.end() - 960, history.end());
        once->StoreGoodAudio(newest.data(), 960);
        std::vector<int16_t> a(400), b(400);
        blocks->Conceal(a.data(), 400);
        once->Conceal(b.data(), 400);
        EXPECT_EQ(a, b) << "blocks of " << block;
        blocks->Release();
        once->Release();
    }
}

TEST(LbConcealmentTest, GoodAudioAfterAConcealmentIsBlendedIn) {
    ILbConcealment* c = LbCreateConcealment(8000, 120);
    std::vector<int16_t> quiet(960, 0);
    c->StoreGoodAudio(quiet.data(), 960);
    std::vector<int16_t> out(160);
    c->Conceal(out.data(), 160);
    // After an all-zero history the concealed level is 0, which the blend below starts from.
    ASSERT_EQ(out, std::vector<int16_t>(160, 0));
    // A jump from silence to a loud level starts near the concealed level and climbs.
    std::vector<int16_t> loud(160, 10000);
    c->StoreGoodAudio(loud.data(), 160);
    // The first sample becomes about 100, 1% of the jump from the concealed 0. Each following
    // sample climbs until the block reaches 10000.
    EXPECT_NEAR(loud[0], 100, 1);
    EXPECT_LT(loud[0], loud[1]);
    EXPECT_LT(loud[1], loud[2]);
    EXPECT_EQ(loud[159], 10000) << "the blend ends once the audio is close";
    // The next good block joins without a blend.
    std::vector<int16_t> again(160, 10000);
    c->StoreGoodAudio(again.data(), 160);
    EXPECT_EQ(again, std::vector<int16_t>(160, 10000));
    c->Release();
}

}  // namespace
