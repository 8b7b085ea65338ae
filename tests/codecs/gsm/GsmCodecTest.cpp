/*
 * Exercises the GSM full-rate codec's C API: the state life cycle, packing GsmFrameParams into
 * 33-byte frames, encoding and decoding, the LTP-cut option, multi-frame payload decoding and the
 * kGsmCoreOps table. Most decoder tests build frames from random parameters, masked to each
 * field's width and packed with GsmPackFrame, rather than taking them from the encoder. States
 * live in a StatePtr that calls GsmDestroy. Several tests compare whole GsmState objects byte for
 * byte with memcmp, to show that a call changed nothing or that two decoders stayed in step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "codecs/gsm/GsmCodec.h"
#include "support/AudioFixture.h"

namespace {

struct StateDeleter {
    void operator()(GsmState* s) const { GsmDestroy(s); }
};
using StatePtr = std::unique_ptr<GsmState, StateDeleter>;
StatePtr NewState() { return StatePtr(GsmCreate()); }

// The widths give 36 LAR bits plus four subframes of 7+2+2+6+13*3 = 56 bits, 260 in all. With the
// 4-bit signature that is 264 bits, the 33 bytes of a frame.
GsmFrameParams RandomParams(std::mt19937& rng) {
    static const int larBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};
    auto bits = [&](int n) { return static_cast<int32_t>(rng() & ((1u << n) - 1)); };
    GsmFrameParams p{};
    for (int i = 0; i < 8; ++i) p.LARc[i] = bits(larBits[i]);
    for (int s = 0; s < 4; ++s) {
        p.Nc[s] = bits(7);
        p.bc[s] = bits(2);
        p.Mc[s] = bits(2);
        p.xmaxc[s] = bits(6);
        for (int i = 0; i < 13; ++i) p.xMc[s][i] = bits(3);
    }
    return p;
}

std::vector<uint8_t> Pack(const GsmFrameParams& p) {
    std::vector<uint8_t> f(kGsmFrameBytes);
    GsmPackFrame(p, f.data());
    return f;
}

TEST(GsmCodec, CreateGivesTheInitialState) {
    StatePtr st = NewState();
    ASSERT_TRUE(st);
    // All zero apart from nrp = 40, so a fresh state must be byte-identical to this.
    GsmState expected{};
    expected.nrp = 40;
    EXPECT_EQ(std::memcmp(st.get(), &expected, sizeof expected), 0);
    // Destroying null must do nothing.
    GsmDestroy(nullptr);
}

// Where single fields land in the 33 bytes: the signature nibble, then the fields most
// significant bit first in frame order.
TEST(GsmFrame, FieldsLandWhereTheRtpLayoutPutsThem) {
    // Case names count LARc from 1 while the code indexes from 0, so "LARc[1]" sets p.LARc[0]. Its
    // 63 in bits 4..9 fills byte 0's low nibble (0xD0 | 0x0F = 0xDF) and byte 1's top two bits
    // (0xC0).
    struct Case {
        const char* name;
        void (*set)(GsmFrameParams&);
        std::vector<uint8_t> bytes;  // index, value pairs; every other byte is zero (byte 0: 0xD0)
    } cases[] = {
        {"nothing", [](GsmFrameParams&) {}, {}},
        {"LARc[1] = 63 (bits 4..9)", [](GsmFrameParams& p) { p.LARc[0] = 63; }, {0, 0xDF, 1, 0xC0}},
        {"LARc[2] = 1 (bits 10..15)", [](GsmFrameParams& p) { p.LARc[1] = 1; }, {1, 0x01}},
        {"LARc[8] = 7 (bits 37..39)", [](GsmFrameParams& p) { p.LARc[7] = 7; }, {4, 0x07}},
        {"Nc[0] = 127 (bits 40..46)", [](GsmFrameParams& p) { p.Nc[0] = 127; }, {5, 0xFE}},
        {"bc[0] = 3 (bits 47..48)", [](GsmFrameParams& p) { p.bc[0] = 3; }, {5, 0x01, 6, 0x80}},
        {"Mc[0] = 3 (bits 49..50)", [](GsmFrameParams& p) { p.Mc[0] = 3; }, {6, 0x60}},
        {"xmaxc[0] = 63 (bits 51..56)", [](GsmFrameParams& p) { p.xmaxc[0] = 63; }, {6, 0x1F, 7, 0x80}},
        {"xMc[0][0] = 5 (bits 57..59)", [](GsmFrameParams& p) { p.xMc[0][0] = 5; }, {7, 0x50}},
        {"Nc[1] = 64 (bit 96)", [](GsmFrameParams& p) { p.Nc[1] = 64; }, {12, 0x80}},
        {"xMc[3][12] = 7 (bits 261..263)", [](GsmFrameParams& p) { p.xMc[3][12] = 7; }, {32, 0x07}},
        {"values wider than their field are cut",
         [](GsmFrameParams& p) {
             // Only the low bits that fit are kept: 0xFF in the 3-bit field packs as 7, and -1 in
             // the 7-bit Nc field packs as 127, the same bytes as the two single-field cases.
             p.LARc[7] = 0xFF;
             p.Nc[0] = -1;
         },
         {4, 0x07, 5, 0xFE}},
    };
    for (const Case& c : cases) {
        GsmFrameParams p{};
        c.set(p);
        // Start from an all-zero frame with only the signature nibble 0xD in byte 0, then
        // overwrite the listed bytes.
        std::vector<uint8_t> expected(kGsmFrameBytes, 0);
        expected[0] = 0xD0;
        for (size_t i = 0; i < c.bytes.size(); i += 2) expected[c.bytes[i]] = c.bytes[i + 1];
        EXPECT_EQ(Pack(p), expected) << c.name;
    }
}

TEST(GsmFrame, UnpackReadsBackEveryField) {
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        GsmFrameParams p = RandomParams(rng), back{};
        std::vector<uint8_t> f = Pack(p);
        // A packed frame carries the signature, so unpacking must accept it and give back
        // identical parameters.
        ASSERT_TRUE(GsmUnpackFrame(f.data(), &back));
        ASSERT_EQ(std::memcmp(&p, &back, sizeof p), 0) << "frame " << n;
    }
}

TEST(GsmCodec, EveryEncodedFrameCarriesTheSignature) {
    StatePtr st = NewState();
    std::vector<int16_t> zeros(kGsmFrameSamples, 0);
    std::vector<int16_t> tone = vtest::Tone(440, 12000, 10 * kGsmFrameSamples);
    uint8_t frame[kGsmFrameBytes];
    ASSERT_EQ(GsmEncode(st.get(), zeros.data(), frame), kGsmFrameBytes);
    // Both a silent frame and each of the ten tone frames must have 0xD in the top four bits of
    // byte 0.
    EXPECT_EQ(frame[0] >> 4, 0xD);
    for (size_t at = 0; at < tone.size(); at += kGsmFrameSamples) {
        ASSERT_EQ(GsmEncode(st.get(), &tone[at], frame), kGsmFrameBytes);
        EXPECT_EQ(frame[0] >> 4, 0xD);
    }
}

// A frame without the signature writes nothing and leaves the decoder as it was, so the
// next good frame decodes as if the bad one had never come.
TEST(GsmCodec, DecodeRefusesAFrameWithoutTheSignature) {
    std::mt19937 rng(3);
    std::vector<uint8_t> good = Pack(RandomParams(rng));
    StatePtr st = NewState(), twin = NewState();
    int16_t out[kGsmFrameSamples], twinOut[kGsmFrameSamples];
    ASSERT_EQ(GsmDecode(st.get(), good.data(), out), kGsmFrameSamples);
    // The twin decodes only the good frame, so after each refused frame st must still equal it
    // byte for byte.
    ASSERT_EQ(GsmDecode(twin.get(), good.data(), twinOut), kGsmFrameSamples);

    // Each first byte has a top nibble other than 0xD; 0xC5 shows that the low nibble alone does
    // not make a frame acceptable.
    for (uint8_t first : {0x20, 0x00, 0xC5, 0xE0, 0xFF}) {
        std::vector<uint8_t> bad = good;
        bad[0] = first;
        // Filled with 1234 so that any write by the refused call would show.
        std::vector<int16_t> untouched(kGsmFrameSamples, 1234);
        EXPECT_EQ(GsmDecode(st.get(), bad.data(), untouched.data()), 0) << int(first);
        EXPECT_EQ(untouched, std::vector<int16_t>(kGsmFrameSamples, 1234)) << int(first);
        EXPECT_EQ(std::memcmp(st.get(), twin.get(), sizeof(GsmState)), 0) << int(first);
    }
}

TEST(GsmCodec, OptionReadsAndSetsOnlyTheLtpCut) {
    StatePtr st = NewState();
    int one = 1, zero = 0;
    // Option numbers other than kGsmOptionLtpCut return -1 and leave ltpCut alone.
    EXPECT_EQ(GsmOption(st.get(), 1, &one), -1);
    EXPECT_EQ(GsmOption(st.get(), 4, nullptr), -1);
    EXPECT_EQ(st->ltpCut, 0);
    // With the LTP-cut option the call returns the value held before it, and stores a new one only
    // when given a pointer. Trace: read 0, set 1 returns 0, read 1, set 0 returns 1.
    EXPECT_EQ(GsmOption(st.get(), kGsmOptionLtpCut, nullptr), 0);
    EXPECT_EQ(GsmOption(st.get(), kGsmOptionLtpCut, &one), 0);
    EXPECT_EQ(GsmOption(st.get(), kGsmOptionLtpCut, nullptr), 1);
    EXPECT_EQ(GsmOption(st.get(), kGsmOptionLtpCut, &zero), 1);
    EXPECT_EQ(st->ltpCut, 0);
}

// Decoded samples are multiples of 8 and at most 32760, also for frames that drive the
// long-term synthesis (gain 1, largest pulses) for a long time; under the sanitizers this
// also shows its unsaturated sums stay within their words.
TEST(GsmCodec, DecodedSamplesStayOnTheOutputGrid) {
    std::mt19937 rng(11);
    GsmFrameParams loud{};
    for (int s = 0; s < 4; ++s) {
        loud.Nc[s] = 40;
        // 3 is the largest 2-bit gain code and 7 the largest 3-bit pulse code; every subframe of
        // every frame repeats them.
        loud.bc[s] = 3;
        loud.xmaxc[s] = 63;
        for (int i = 0; i < 13; ++i) loud.xMc[s][i] = 7;
    }
    struct Case {
        const char* name;
        std::function<GsmFrameParams()> next;
    } cases[] = {
        {"random frames", [&] { return RandomParams(rng); }},
        {"largest same-signed pulses at gain 1", [&] { return loud; }},
    };
    for (const Case& c : cases) {
        StatePtr st = NewState();
        int16_t out[kGsmFrameSamples];
        int16_t top = 0;
        for (int n = 0; n < 3000; ++n) {
            std::vector<uint8_t> f = Pack(c.next());
            ASSERT_EQ(GsmDecode(st.get(), f.data(), out), kGsmFrameSamples);
            for (int16_t x : out) {
                // x % 8 is also 0 for negative multiples of 8, so both signs are checked.
                ASSERT_EQ(x % 8, 0) << c.name;
                ASSERT_LE(x, 32760) << c.name;
                top = std::max<int16_t>(top, x);
            }
        }
        // A decoder giving only zeros would pass the grid checks, so some positive sample is
        // required.
        EXPECT_GT(top, 0) << c.name;
    }
}

// A lag outside 40..120 is replaced by the last valid one (40 in a fresh decoder).
TEST(GsmCodec, DecoderReusesTheLastValidLag) {
    std::mt19937 rng(5);
    GsmFrameParams first = RandomParams(rng), second = RandomParams(rng);
    for (int s = 0; s < 4; ++s) {
        first.Nc[s] = 77;
        // Gain code 3 in every subframe makes the lag actually shape the output.
        first.bc[s] = 3;
        second.bc[s] = 3;
    }
    // Each call decodes from a fresh state, so two lists of frames can be compared sample for
    // sample.
    auto decode = [](const std::vector<GsmFrameParams>& frames) {
        StatePtr st = NewState();
        std::vector<int16_t> out(kGsmFrameSamples * frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            std::vector<uint8_t> f = Pack(frames[i]);
            EXPECT_EQ(GsmDecode(st.get(), f.data(), &out[i * kGsmFrameSamples]), kGsmFrameSamples);
        }
        return out;
    };
    GsmFrameParams freshBad = first, freshGood = first;
    for (int s = 0; s < 4; ++s) {
        // 121 and 0 both lie outside 40..120, so a fresh decoder must decode as if every lag were
        // 40.
        freshBad.Nc[s] = s % 2 ? 0 : 121;
        freshGood.Nc[s] = 40;
    }
    EXPECT_EQ(decode({freshBad}), decode({freshGood}));

    GsmFrameParams laterBad = second, laterGood = second;
    for (int s = 0; s < 4; ++s) {
        // 39 and 127 are out of range too; after first's lags of 77, the decoder must reuse 77.
        laterBad.Nc[s] = s % 2 ? 39 : 127;
        laterGood.Nc[s] = 77;
    }
    EXPECT_EQ(decode({first, laterBad}), decode({first, laterGood}));
}

// Full-scale input (square waves at both rails) goes through the encoder without overflow
// and still decodes to a loud signal.
TEST(GsmCodec, FullScaleInputEncodes) {
    StatePtr enc = NewState(), dec = NewState();
    std::vector<int16_t> in(40 * kGsmFrameSamples);
    // Twenty samples at each rail give a 40-sample period, which is 200 Hz at GSM's 8 kHz, the
    // frequency the Goertzel check measures.
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 20) % 2 ? -32768 : 32767;
    std::vector<int16_t> out(in.size());
    uint8_t frame[kGsmFrameBytes];
    for (size_t at = 0; at < in.size(); at += kGsmFrameSamples) {
        ASSERT_EQ(GsmEncode(enc.get(), &in[at], frame), kGsmFrameBytes);
        ASSERT_EQ(GsmDecode(dec.get(), frame, &out[at]), kGsmFrameSamples);
    }
    // Only the second half is measured, so the start of decoding does not count.
    double power = vtest::GoertzelPower(&out[out.size() / 2], out.size() / 2, 200.0);
    EXPECT_GT(power, 1e7);
}

// RTP payloads: one 33-byte frame per 160 samples, never more samples than the output
// holds, a trailing partial frame dropped. Buffers are exactly as large as the call may use,
// so the sanitizer build sees any write past them.
TEST(GsmCodec, PayloadDecodesWholeFramesIntoTheRoomGiven) {
    std::mt19937 rng(9);
    std::vector<uint8_t> two = Pack(RandomParams(rng));
    std::vector<uint8_t> f2 = Pack(RandomParams(rng));
    // Two different frames make 66 bytes, and each case takes a prefix of them.
    two.insert(two.end(), f2.begin(), f2.end());
    struct Case {
        const char* name;
        size_t length;
        int capacity;
        int expected;
    } cases[] = {
        {"66 bytes into 320 samples", 66, 320, 320},        {"34 bytes: the stray byte is dropped", 34, 160, 160},
        {"66 bytes into room for one frame", 66, 160, 160}, {"66 bytes into room for 319 samples", 66, 319, 160},
        {"32 bytes: no whole frame", 32, 160, 0},           {"empty payload", 0, 160, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> payload(two.begin(), two.begin() + c.length);
        std::vector<int16_t> samples(c.capacity);
        StatePtr st = NewState();
        // The result is the number of samples written, 160 per whole 33-byte frame that fits the
        // capacity. For example, 66 bytes into room for 319 samples give 160, since a second frame
        // would need 320.
        EXPECT_EQ(
            GsmDecodePayload(st.get(), payload.data(), static_cast<int>(payload.size()), samples.data(), c.capacity),
            c.expected)
            << c.name;
    }

    // The frames of one payload continue one stream: decoding 66 bytes equals decoding its
    // two frames one after the other.
    StatePtr a = NewState(), b = NewState();
    std::vector<int16_t> whole(320), parts(320);
    ASSERT_EQ(GsmDecodePayload(a.get(), two.data(), 66, whole.data(), 320), 320);
    ASSERT_EQ(GsmDecode(b.get(), two.data(), parts.data()), 160);
    ASSERT_EQ(GsmDecode(b.get(), two.data() + 33, parts.data() + 160), 160);
    EXPECT_EQ(whole, parts);
}

// The shared core shape: create, init as the decoder reset, encode, decode, hint and a
// null-tolerant destroy.
TEST(GsmCodec, CoreOpsDriveTheCodec) {
    const CodecCoreOps& ops = kGsmCoreOps;
    EXPECT_EQ(ops.samplesPerFrame, 160);
    EXPECT_EQ(ops.bytesPerFrame, 33);
    void* enc = ops.create();
    void* dec = ops.create();
    ASSERT_TRUE(enc && dec);
    // init accepts 160 samples per frame and refuses 240.
    EXPECT_TRUE(ops.init(enc, 160));
    EXPECT_FALSE(ops.init(enc, 240));

    std::vector<int16_t> tone = vtest::Tone(300, 8000, 320);
    uint8_t frames[2][33];
    ASSERT_EQ(ops.encode(enc, tone.data(), frames[0]), 33);
    ASSERT_EQ(ops.encode(enc, tone.data() + 160, frames[1]), 33);

    int16_t fresh[160], afterReset[160];
    ASSERT_EQ(ops.decode(dec, frames[1], fresh), 160);
    // This only moves dec away from its fresh state; its output is overwritten by the decode after
    // the reset.
    ASSERT_EQ(ops.decode(dec, frames[0], afterReset), 160);
    ASSERT_TRUE(ops.init(dec, 160));
    ASSERT_EQ(ops.decode(dec, frames[1], afterReset), 160);
    EXPECT_EQ(0, std::memcmp(fresh, afterReset, sizeof fresh)) << "init resets the decoder";

    ASSERT_NE(ops.hint, nullptr);
    // The last argument turns the LTP cut on (1) or off (0), read back through GsmOption on the
    // same state.
    ops.hint(enc, 256, 1);
    EXPECT_EQ(GsmOption(static_cast<GsmState*>(enc), kGsmOptionLtpCut, nullptr), 1);
    ops.hint(enc, 256, 0);
    EXPECT_EQ(GsmOption(static_cast<GsmState*>(enc), kGsmOptionLtpCut, nullptr), 0);

    ops.destroy(enc);
    ops.destroy(dec);
    // destroy must tolerate null, like GsmDestroy.
    ops.destroy(nullptr);
}

}  // namespace
