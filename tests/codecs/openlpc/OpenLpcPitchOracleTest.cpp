// The OpenLPC encoder's pitch against an oracle: the pitch steps (the encoder's input filters,
// the decimating pitch search run on both halves of the window, the period of the two, its
// logarithmic code and the voicing bits) written out a second time, plainly, from the codec's
// description, and run side by side with the encoder on a steady 125 Hz vowel (a 64-sample
// period) at a talker's level and on other voices. Every frame's pitch byte and voicing bits
// must agree.
//
// What the oracle shows: close vowels (/u/, /i/) at 125 Hz keep their 64-sample period at
// both rates. An open /a/ (first formant at 730 Hz, just under the 800 Hz limit of the search's
// 5:1 decimation, which has no filter of its own beyond the pitch low-pass) puts the largest
// three-term peak of the decimated autocorrelation at the second period (lag 25-26 of 12.8),
// with a strength near the 0.25 voicing threshold: such a vowel comes out at twice the period
// or unvoiced, frame by frame, and which of the two depends on the frame length, so one rate
// can halve the pitch where the other keeps it. That is the search as the codec defines it,
// not a slip of the encoder (every frame agrees with the oracle); the frame format does not
// depend on it, but the codec's voice at the far end is what its peers were built against, so
// the search is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codecs/openlpc/OpenLpcCodec.h"

namespace {

// ---- the oracle -----------------------------------------------------------------------------

struct OracleEncoder {
    int F, W;
    std::vector<float> p;  // the low-passed signal over the window
    float v1 = 0, v2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;

    explicit OracleEncoder(int frame) : F(frame), W(frame * 3 / 2), p(static_cast<size_t>(W), 0.0f) {}

    static float Search(const float* x, int F) {
        // Decimate by 5, autocorrelate over F / 5 values for lags 0..41.
        std::vector<float> d;
        for (int j = 0; j < (F + 4) / 5; ++j) d.push_back(x[5 * j]);
        const int n = F / 5;
        float r[42];
        for (int lag = 0; lag <= 41; ++lag) {
            r[lag] = 0;
            for (int j = 0; j + lag < n; ++j) r[lag] += d[j] * d[j + lag];
        }
        int position = 0;
        float best = 0;
        for (int i = 1; i <= 40; ++i) {
            const float sum = r[i - 1] + r[i] + r[i + 1];
            if (sum > best && r[i] > r[i - 1] && r[i] > r[i + 1] && i >= 6) {
                best = sum;
                position = i;
            }
        }
        const float x0 =
            position == 0
                ? 1.0f
                : ((position + 1) * r[position + 1] + (position - 1) * r[position - 1] + position * r[position]) /
                      (r[position + 1] + r[position] + r[position - 1]);
        const float strength = r[0] == 0 ? 0.0f : r[position] / r[0];
        const float threshold = r[0] > 0.002f ? 0.25f : 0.6f;
        return x0 > 5 && x0 < 41 && strength > threshold ? 5 * x0 : 0.0f;
    }

    // Byte 0 and the voicing bits of byte 1 for the next F samples; *period the period found.
    void Frame(const int16_t* in, uint8_t* pitchByte, uint8_t* voicing, float* period) {
        // The window keeps its last W - F values; the new samples come behind them.
        std::vector<float> next(p.begin() + F, p.end());
        for (int i = 0; i < F; ++i) {
            const float v = in[i] / 32768.0f * 0.9459783f;
            const float y = v - 2 * v1 + v2 + 1.889039f * y1 - 0.8948743f * y2;
            v2 = v1;
            v1 = v;
            y2 = y1;
            y1 = y;
            const float z = 0.04699658f * y + 1.6696186f * z1 - 0.71661526f * z2;
            z2 = z1;
            z1 = z;
            next.push_back(z);
        }
        p = next;
        const float P1 = Search(p.data(), F);
        const float P2 = Search(p.data() + (W - F), F);
        *period = P1 > 0 && P2 > 0 ? (P1 + P2) / 2 : (P1 > 0 ? P1 : P2);
        *pitchByte =
            *period == 0 ? 0 : static_cast<uint8_t>(static_cast<int>(std::log(*period / 25) / std::log(8.0f) * 256));
        *voicing = static_cast<uint8_t>((P1 > 0 ? 1 : 0) | (P2 > 0 ? 2 : 0));
    }
};

// ---- voices ---------------------------------------------------------------------------------

struct Formant {
    double hz, bandwidth;
};
constexpr Formant kU[] = {{300, 60}, {870, 90}, {2240, 150}};
constexpr Formant kI[] = {{270, 60}, {2290, 100}, {3010, 150}};
constexpr Formant kA[] = {{730, 90}, {1090, 110}, {2440, 170}};

// A vowel: glottal pulses every `period` samples through three formant resonators, scaled to
// `rms`.
std::vector<int16_t> Vowel(const Formant* formants, double period, double rms, size_t count) {
    std::vector<double> x(count, 0.0);
    for (double t = 0; t < count; t += period) x[static_cast<size_t>(t)] = 1.0;
    for (int f = 0; f < 3; ++f) {
        const double hz = formants[f].hz, bandwidth = formants[f].bandwidth;
        const double r = std::exp(-M_PI * bandwidth / 8000.0);
        const double a1 = 2 * r * std::cos(2 * M_PI * hz / 8000.0), a2 = -r * r;
        double y1 = 0, y2 = 0;
        for (double& s : x) {
            const double y = s + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }
    double energy = 0;
    for (double s : x) energy += s * s;
    const double scale = rms / std::sqrt(energy / count);
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i] * scale, -32768.0, 32767.0)));
    return out;
}

struct VoiceCase {
    const char* name;
    const Formant* formants;
    double period;  // samples
    double rms;
    bool keepsPeriod;  // the search finds the period itself in every voiced frame
};

class OpenLpcPitchOracle : public ::testing::TestWithParam<std::tuple<int, VoiceCase>> {};

TEST_P(OpenLpcPitchOracle, EveryFramesPitchAndVoicingAgree) {
    const int F = std::get<0>(GetParam());
    const VoiceCase& v = std::get<1>(GetParam());
    const std::vector<int16_t> voice = Vowel(v.formants, v.period, v.rms, static_cast<size_t>(F) * 40);
    TOpenLpcEncoderState* encoder = OpenLpcCreateEncoderState();
    ASSERT_TRUE(OpenLpcInitEncoderState(encoder, F));
    OracleEncoder oracle(F);
    int halved = 0, found = 0;
    for (size_t at = 0; at + F <= voice.size(); at += F) {
        SCOPED_TRACE(at / F);
        uint8_t frame[kOpenLpcFrameBytes];
        ASSERT_EQ(OpenLpcEncodeFrame(voice.data() + at, frame, encoder), kOpenLpcFrameBytes);
        uint8_t pitchByte = 0, voicing = 0;
        float period = 0;
        oracle.Frame(voice.data() + at, &pitchByte, &voicing, &period);
        EXPECT_EQ(frame[0], pitchByte) << "oracle period " << period;
        EXPECT_EQ(frame[1] & 3, voicing);
        // Past the first frames (the window filling), the decoded period.
        if (at >= static_cast<size_t>(F) * 2 && frame[0] != 0) {
            ++found;
            const double decoded = 25.0 * std::pow(8.0, frame[0] / 256.0);
            halved += decoded > 1.5 * v.period;
            if (v.keepsPeriod) {
                EXPECT_NEAR(decoded, v.period, 0.03 * v.period);
            }
        }
    }
    CodecFreeState(encoder);
    if (v.keepsPeriod) {
        EXPECT_GT(found, 30);
    }
    RecordProperty("voiced_frames", found);
    RecordProperty("frames_at_twice_the_period", halved);
}

INSTANTIATE_TEST_SUITE_P(Voices, OpenLpcPitchOracle,
                         ::testing::Combine(::testing::Values(320, 250),
                                            ::testing::Values(VoiceCase{"U125HzTalker", kU, 64.0, 2500.0, true},
                                                              VoiceCase{"I125HzTalker", kI, 64.0, 2500.0, true},
                                                              VoiceCase{"U125HzQuiet", kU, 64.0, 300.0, true},
                                                              VoiceCase{"U100HzTalker", kU, 80.0, 2500.0, true},
                                                              VoiceCase{"U200HzTalker", kU, 40.0, 2500.0, true},
                                                              VoiceCase{"A125HzTalker", kA, 64.0, 2500.0, false})),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_F" +
                                    std::to_string(std::get<0>(info.param));
                         });

}  // namespace
