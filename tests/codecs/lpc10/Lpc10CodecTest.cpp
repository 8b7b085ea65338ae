// The whole codec: frames from samples and back, states, and the common core shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Lpc10Signals.h"
#include "codecs/lpc10/Lpc10Codec.h"
#include "support/AudioFixture.h"

using namespace lpc10test;

namespace {

std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& pcm) {
    Lpc10EncoderState* enc = Lpc10CreateEncoderState();
    EXPECT_NE(enc, nullptr);
    EXPECT_EQ(Lpc10InitEncoderState(enc), 0);
    std::vector<uint8_t> frames;
    for (size_t f = 0; f + kLpc10FrameSamples <= pcm.size(); f += kLpc10FrameSamples) {
        uint8_t frame[kLpc10FrameBytes];
        EXPECT_EQ(Lpc10EncodeFrame(&pcm[f], frame, enc), kLpc10FrameBytes);
        frames.insert(frames.end(), frame, frame + kLpc10FrameBytes);
    }
    CodecFreeState(enc);
    return frames;
}

std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& frames) {
    Lpc10DecoderState* dec = Lpc10CreateDecoderState();
    EXPECT_NE(dec, nullptr);
    Lpc10InitDecoderState(dec);
    std::vector<int16_t> out;
    for (size_t f = 0; f + kLpc10FrameBytes <= frames.size(); f += kLpc10FrameBytes) {
        int16_t samples[kLpc10FrameSamples];
        EXPECT_EQ(Lpc10DecodeFrame(&frames[f], samples, dec), kLpc10FrameSamples);
        out.insert(out.end(), samples, samples + kLpc10FrameSamples);
    }
    CodecFreeState(dec);
    return out;
}

// Largest step between neighbouring samples: a 16-bit wrap shows as a jump of about 65536.
int LargestStep(const std::vector<int16_t>& x) {
    int m = 0;
    for (size_t i = 1; i < x.size(); ++i) m = std::max(m, std::abs(x[i] - x[i - 1]));
    return m;
}

double Rms(const std::vector<int16_t>& x) {
    double s = 0;
    for (int16_t v : x) s += static_cast<double>(v) * v;
    return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

}  // namespace

TEST(Lpc10Codec, SilenceGivesValidFramesWithAlternatingSync) {
    std::vector<int16_t> silence(8 * kLpc10FrameSamples, 0);
    std::vector<uint8_t> frames = EncodeAll(silence);
    ASSERT_EQ(frames.size(), 8u * kLpc10FrameBytes);
    for (int f = 0; f < 8; ++f) {
        const uint8_t* frame = &frames[f * kLpc10FrameBytes];
        Lpc10Codes codes;
        EXPECT_EQ(Lpc10UnpackFrame(frame, &codes), f % 2) << f;
        EXPECT_EQ(frame[6] & 0xc0, 0) << f;
        EXPECT_EQ(codes.pitch, 0) << f;  // unvoiced
        EXPECT_EQ(codes.rms, 0) << f;
    }
    // Silence decodes to near silence (the lowest level is not zero).
    EXPECT_LT(Rms(DecodeAll(frames)), 20.0);
}

TEST(Lpc10Codec, SpeechKeepsItsSpectrumAndLevel) {
    const std::vector<int16_t>& speech = vtest::SpeechFixture8k();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    std::vector<int16_t> padded = speech;
    padded.resize(padded.size() + 8 * kLpc10FrameSamples, 0);  // flush the codec's delay
    std::vector<int16_t> decoded = DecodeAll(EncodeAll(padded));

    // A vocoder keeps the spectral envelope, not the waveform: judge by log-spectral distance
    // at the codec's delay (about 4.8 frames), searched around it.
    double best = 1e9;
    int bestLag = 0;
    auto search = [&](int from, int to, int step) {
        for (int lag = from; lag <= to; lag += step) {
            double d = vtest::LogSpectralDistance(speech, decoded, lag);
            if (d < best) {
                best = d;
                bestLag = lag;
            }
        }
    };
    search(600, 1100, 30);
    search(bestLag - 20, bestLag + 20, 5);
    std::printf("log-spectral distance %.2f dB at lag %d\n", best, bestLag);
    EXPECT_LT(best, 15.5);  // unrelated speech scores about 29 dB, silence about 69 dB
    EXPECT_GE(bestLag, 760);
    EXPECT_LE(bestLag, 960);
    std::vector<int16_t> aligned(decoded.begin() + bestLag,
                                 decoded.begin() + bestLag + static_cast<long>(speech.size()));
    double ratio = Rms(aligned) / Rms(speech);
    EXPECT_GT(ratio, 0.5);
    EXPECT_LT(ratio, 2.0);
}

TEST(Lpc10Codec, FullScaleInputDoesNotWrap) {
    const size_t n = 40 * kLpc10FrameSamples;
    std::vector<int16_t> square(n), sine = vtest::Tone(440, 32767, n), clicks(n, 0);
    for (size_t i = 0; i < n; ++i) square[i] = (i / 20) % 2 ? 32767 : -32768;
    for (size_t i = 0; i < n; i += 90) clicks[i] = (i / 90) % 2 ? 32767 : -32768;
    for (const std::vector<int16_t>* input : {&square, &sine, &clicks}) {
        std::vector<int16_t> out = DecodeAll(EncodeAll(*input));
        EXPECT_GT(Rms(out), 2000.0);
        EXPECT_LT(LargestStep(out), 40000);
    }

    // The loudest frames the channel carries: synthesis scales with the RMS, so a loud copy
    // of voiced frames must be the quiet copy scaled up and limited, never folded over.
    std::vector<uint8_t> frames = EncodeAll(ToPcm(Vowel(100, 40 * kLpc10FrameSamples, 0.5)));
    std::vector<uint8_t> loud = frames, quiet = frames;
    for (size_t f = 0; f < frames.size(); f += 7) {
        Lpc10Codes codes;
        int sync = Lpc10UnpackFrame(&frames[f], &codes);
        codes.pitch = 92;  // voiced throughout
        codes.rms = 31;
        Lpc10PackFrame(codes, sync, &loud[f]);
        codes.rms = 24;
        Lpc10PackFrame(codes, sync, &quiet[f]);
    }
    std::vector<int16_t> big = DecodeAll(loud), small = DecodeAll(quiet);
    const double gain = 1024.0 / 294.0;  // the two RMS levels
    int limited = 0;
    for (size_t i = 0; i < big.size(); ++i) {
        double expected = std::clamp(small[i] * gain, -32768.0, 32767.0);
        ASSERT_NEAR(big[i], expected, 4.0) << i;
        limited += std::fabs(small[i] * gain) > 32767.0;
    }
    EXPECT_GT(limited, 0);  // the loud copy does reach the limits
}

TEST(Lpc10Codec, AnySevenBytesDecodeTo180Samples) {
    Lpc10DecoderState dec;
    Lpc10InitDecoderState(&dec);
    std::mt19937 rng(11);
    for (int f = 0; f < 2000; ++f) {
        uint8_t frame[7];
        for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
        int16_t out[kLpc10FrameSamples];
        ASSERT_EQ(Lpc10DecodeFrame(frame, out, &dec), kLpc10FrameSamples);
    }
}

TEST(Lpc10Codec, EachDecoderDrawsItsOwnNoise) {
    // Unvoiced speech-like frames use the noise generator heavily.
    std::vector<uint8_t> frames = EncodeAll(ToPcm(Noise(30 * kLpc10FrameSamples, 0.1, 9)));
    std::vector<int16_t> alone = DecodeAll(frames);

    // Two decoders taking turns give each the same output as a decoder alone.
    Lpc10DecoderState a, b;
    Lpc10InitDecoderState(&a);
    Lpc10InitDecoderState(&b);
    std::vector<int16_t> outA, outB;
    for (size_t f = 0; f < frames.size(); f += 7) {
        int16_t s[kLpc10FrameSamples];
        Lpc10DecodeFrame(&frames[f], s, &a);
        outA.insert(outA.end(), s, s + kLpc10FrameSamples);
        Lpc10DecodeFrame(&frames[f], s, &b);
        outB.insert(outB.end(), s, s + kLpc10FrameSamples);
    }
    EXPECT_EQ(outA, alone);
    EXPECT_EQ(outB, alone);

    // And so do decoders on several threads at once.
    std::vector<std::vector<int16_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&frames, &r] {
            for (int round = 0; round < 5; ++round) r = DecodeAll(frames);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, alone);
}

TEST(Lpc10Codec, CoreShape) {
    const CodecCoreOps& ops = kLpc10CoreOps;
    EXPECT_EQ(ops.samplesPerFrame, 180);
    EXPECT_EQ(ops.bytesPerFrame, 7);
    EXPECT_EQ(ops.hint, nullptr);
    void* core = ops.create();
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(ops.init(core, 160));
    EXPECT_TRUE(ops.init(core, 180));

    // Through the descriptor the codec behaves as through its own entry points.
    std::vector<int16_t> pcm = ToPcm(Vowel(125, 12 * kLpc10FrameSamples));
    std::vector<uint8_t> direct = EncodeAll(pcm);
    std::vector<int16_t> decoded = DecodeAll(direct);
    for (size_t f = 0; f < 12; ++f) {
        uint8_t frame[7];
        ASSERT_EQ(ops.encode(core, &pcm[f * 180], frame), 7);
        EXPECT_EQ(0, std::memcmp(frame, &direct[f * 7], 7)) << f;
        int16_t out[180];
        ASSERT_EQ(ops.decode(core, frame, out), 180);
        EXPECT_EQ(0, std::memcmp(out, &decoded[f * 180], sizeof out)) << f;
    }
    // Re-initialising starts both directions afresh.
    EXPECT_TRUE(ops.init(core, 0));
    uint8_t frame[7];
    ops.encode(core, &pcm[0], frame);
    EXPECT_EQ(0, std::memcmp(frame, &direct[0], 7));
    ops.destroy(core);
    ops.destroy(nullptr);
    CodecFreeState(nullptr);
}
