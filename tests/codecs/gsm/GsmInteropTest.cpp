// Our GSM frames decoded by libgsm and libgsm's frames decoded by us, on the speech fixture.
// GSM keeps the waveform only roughly, so the measure is segmental SNR against the input,
// judged against what libgsm reaches on its own frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "codecs/gsm/GsmCodec.h"
#include "support/AudioFixture.h"

#ifdef VANTRO_HAVE_LIBGSM
extern "C" {
#include <gsm.h>
}

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// The fixture cut to whole frames.
std::vector<int16_t> Speech() {
    std::vector<int16_t> s = vtest::SpeechFixture8k();
    s.resize(s.size() / kGsmFrameSamples * kGsmFrameSamples);
    return s;
}

Frames EncodeOurs(const std::vector<int16_t>& pcm, int ltpCut = 0) {
    GsmState* st = GsmCreate();
    GsmOption(st, kGsmOptionLtpCut, &ltpCut);
    Frames out;
    for (size_t at = 0; at < pcm.size(); at += kGsmFrameSamples) {
        std::vector<uint8_t> f(kGsmFrameBytes);
        EXPECT_EQ(GsmEncode(st, &pcm[at], f.data()), kGsmFrameBytes);
        out.push_back(f);
    }
    GsmDestroy(st);
    return out;
}

std::vector<int16_t> DecodeOurs(const Frames& frames) {
    GsmState* st = GsmCreate();
    std::vector<int16_t> out(frames.size() * kGsmFrameSamples);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(GsmDecode(st, frames[i].data(), &out[i * kGsmFrameSamples]), kGsmFrameSamples);
    GsmDestroy(st);
    return out;
}

Frames EncodeLibgsm(const std::vector<int16_t>& pcm) {
    gsm g = gsm_create();
    Frames out;
    std::vector<gsm_signal> block(kGsmFrameSamples);
    for (size_t at = 0; at < pcm.size(); at += kGsmFrameSamples) {
        std::copy(pcm.begin() + at, pcm.begin() + at + kGsmFrameSamples, block.begin());
        std::vector<uint8_t> f(kGsmFrameBytes);
        gsm_encode(g, block.data(), f.data());
        out.push_back(f);
    }
    gsm_destroy(g);
    return out;
}

std::vector<int16_t> DecodeLibgsm(const Frames& frames) {
    gsm g = gsm_create();
    std::vector<int16_t> out(frames.size() * kGsmFrameSamples);
    std::vector<gsm_signal> block(kGsmFrameSamples);
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> f = frames[i];
        EXPECT_EQ(gsm_decode(g, f.data(), block.data()), 0) << "libgsm refused frame " << i;
        std::copy(block.begin(), block.end(), out.begin() + i * kGsmFrameSamples);
    }
    gsm_destroy(g);
    return out;
}

double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out) {
    // The coder has no look-ahead, so the output is aligned with the input.
    return vtest::SegmentalSnr(ref, out, 0);
}

class GsmInterop : public ::testing::Test {
protected:
    void SetUp() override {
        speech = Speech();
        if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    }
    std::vector<int16_t> speech;
};

// Thresholds (segmental SNR against the input, 160-sample segments, silence left out):
// every path through our coder stays above 7 dB, and the full-search paths lie at most
// 1.5 dB below libgsm's own round trip (about 10 dB on the fixture). The reduced lag search
// trades about 2 dB for speed, so it is held to the floor only.
constexpr double kMinSnrDb = 7.0;
constexpr double kMaxBelowLibgsmDb = 1.5;

TEST_F(GsmInterop, EveryPathKeepsTheSpeech) {
    const double reference = Snr(speech, DecodeLibgsm(EncodeLibgsm(speech)));
    struct Path {
        const char* name;
        std::vector<int16_t> out;
        bool nearLibgsm;
    } paths[] = {
        {"ours -> libgsm", DecodeLibgsm(EncodeOurs(speech)), true},
        {"libgsm -> ours", DecodeOurs(EncodeLibgsm(speech)), true},
        {"ours -> ours", DecodeOurs(EncodeOurs(speech)), true},
        {"ours with LTP cut -> libgsm", DecodeLibgsm(EncodeOurs(speech, 1)), false},
    };
    std::printf("segmental SNR: libgsm -> libgsm %.2f dB\n", reference);
    for (const Path& p : paths) {
        double snr = Snr(speech, p.out);
        std::printf("segmental SNR: %s %.2f dB\n", p.name, snr);
        EXPECT_GT(snr, kMinSnrDb) << p.name;
        if (p.nearLibgsm) {
            EXPECT_GT(snr, reference - kMaxBelowLibgsmDb) << p.name;
        }
    }
}

// Both decoders read the same parameters out of our frames: their outputs differ only by the
// post-processing and rounding each has.
TEST_F(GsmInterop, DecodersAgreeOnOurFrames) {
    Frames frames = EncodeOurs(speech);
    std::vector<int16_t> a = DecodeOurs(frames), b = DecodeLibgsm(frames);
    double snr = vtest::SegmentalSnr(b, a, 0);
    std::printf("segmental SNR: our decoder against libgsm's on the same frames %.2f dB\n", snr);
    EXPECT_GT(snr, 15.0);
}

}  // namespace
#else
TEST(GsmInterop, EveryPathKeepsTheSpeech) { GTEST_SKIP() << "libgsm (libgsm1-dev) not installed"; }
#endif
