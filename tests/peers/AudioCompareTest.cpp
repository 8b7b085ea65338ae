// The measures the call tests judge audio by: the alignment finds a known delay (later and
// earlier) in speech, the SNR tells a clean copy from a noisy one, the WAV files round-trip,
// and the DTMF detector reads keys out of a tone sequence but nothing out of speech.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "support/AudioCompare.h"
#include "support/SpeechCheck.h"

namespace {

const std::vector<int16_t>& Speech() { return vtest::SpeechFixture8k(); }

std::vector<int16_t> Delayed(const std::vector<int16_t>& x, long lag) {
    std::vector<int16_t> out;
    if (lag >= 0) {
        out.assign(static_cast<size_t>(lag), 0);
        out.insert(out.end(), x.begin(), x.end());
    } else {
        out.assign(x.begin() - lag, x.end());
    }
    return out;
}

TEST(AudioCompare, AlignmentFindsTheDelayEitherWay) {
    if (Speech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    for (long lag : {0L, 1L, 437L, 3210L, -160L}) {
        SCOPED_TRACE(lag);
        const auto m = vtest::CompareAudio(Speech(), Delayed(Speech(), lag), -800, 8000);
        EXPECT_EQ(m.alignment.lag, lag);
        EXPECT_GT(m.alignment.peak, 0.999);
        EXPECT_DOUBLE_EQ(m.segmentalSnr, 35.0);
    }
}

TEST(AudioCompare, SnrAndCoverageShowNoiseAndCuts) {
    if (Speech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> noisy = Speech();
    for (auto& s : noisy) s = static_cast<int16_t>(std::clamp(s + noise(random), -32768.0, 32767.0));
    const auto n = vtest::CompareAudio(Speech(), Delayed(noisy, 100), 0, 2000);
    EXPECT_EQ(n.alignment.lag, 100);
    EXPECT_LT(n.segmentalSnr, 25.0);
    EXPECT_GT(n.segmentalSnr, 3.0);
    EXPECT_GT(n.coverage, 0.99);

    std::vector<int16_t> half(Speech().begin(), Speech().begin() + static_cast<long>(Speech().size() / 2));
    const auto h = vtest::CompareAudio(Speech(), half, 0, 2000);
    EXPECT_LT(h.coverage, 0.7);
    EXPECT_GT(h.coverage, 0.3);

    // Unrelated audio does not correlate.
    const auto t = vtest::CompareAudio(Speech(), vtest::Tone(1000, 8000, Speech().size()), 0, 2000);
    EXPECT_LT(t.alignment.peak, 0.3);
}

// A recording holds the whole fixture once it runs past the fixture's end where the fixture
// sits in it, however late the fixture began: a second over the fixture's length is not enough
// when the player started three seconds into the recording.
TEST(AudioCompare, AWholeFixtureIsFoundWhereverItBegins) {
    if (Speech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    const long length = static_cast<long>(Speech().size());
    struct Case {
        long lag, recorded;  // where the fixture begins, and the samples recorded so far
        bool whole;
    };
    const Case cases[] = {
        {600, length + 8000, true},     {24000, length + 8000, false}, {24000, length + 24000, true},
        {24000, length + 23000, false}, {-4000, length, true},         {0, length - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lag) + " " + std::to_string(c.recorded));
        std::vector<int16_t> recording = Delayed(Speech(), c.lag);
        recording.resize(static_cast<size_t>(c.recorded), 0);
        EXPECT_EQ(vtest::HoldsWholeSpeechFixture(recording, -16000), c.whole);
    }
}

TEST(AudioCompare, TrackingFollowsDroppedAndInsertedFrames) {
    if (Speech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    // 300 samples late; a frame lost at 3 s and two frames of silence inserted at 7 s, as a
    // jitter buffer does.
    std::vector<int16_t> slipped(300, 0);
    slipped.insert(slipped.end(), Speech().begin(), Speech().begin() + 24000);
    slipped.insert(slipped.end(), Speech().begin() + 24160, Speech().begin() + 56000);
    slipped.insert(slipped.end(), 320, 0);
    slipped.insert(slipped.end(), Speech().begin() + 56000, Speech().end());
    const auto plain = vtest::CompareAudio(Speech(), slipped, 0, 4000);
    const auto tracked = vtest::CompareAudioTracking(Speech(), slipped, 0, 4000);
    EXPECT_EQ(tracked.alignment.lag, plain.alignment.lag);
    EXPECT_GT(tracked.segmentalSnr, 30.0);
    EXPECT_GT(tracked.segmentalSnr, plain.segmentalSnr + 8.0) << plain.segmentalSnr;
    EXPECT_GT(tracked.coverage, 0.99);
    // Tracking does not make unrelated audio match.
    const auto noise = vtest::CompareAudioTracking(Speech(), vtest::Tone(1000, 8000, Speech().size()), 0, 4000);
    EXPECT_LT(noise.segmentalSnr, 3.0);
}

// A recording that begins partway into the speech (the far end spoke while the call was still
// ringing) and skips a frame later: the chunks it never reached must leave the lag alone, or
// each of them drags it one drift away and the speech that follows is measured misaligned.
TEST(AudioCompare, TrackingKeepsItsLagOverSpeechNeverRecorded) {
    if (Speech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    for (long start : {8000L, 12000L, 20000L}) {
        SCOPED_TRACE(start);
        std::vector<int16_t> late(Speech().begin() + start, Speech().begin() + 40000);
        late.insert(late.end(), Speech().begin() + 40160, Speech().end());
        const auto m = vtest::CompareAudioTracking(Speech(), late, -24000, static_cast<long>(late.size()));
        EXPECT_GT(m.segmentalSnr, 30.0) << "lag " << m.alignment.lag;
    }
}

// Speech as a loaded call's playout hears it: 300 samples late, and at each of `at` the speaker
// runs dry for 269 ms, then plays on 120 ms further into the speech, 149 ms later than before
// (a recording kept from such a call showed this).
std::vector<int16_t> DrySpells(const std::vector<size_t>& at) {
    std::vector<int16_t> out(300, 0);
    size_t from = 0;
    for (size_t spell : at) {
        out.insert(out.end(), Speech().begin() + static_cast<long>(from), Speech().begin() + static_cast<long>(spell));
        out.insert(out.end(), 2152, 0);
        from = spell + 960;
    }
    out.insert(out.end(), Speech().begin() + static_cast<long>(from), Speech().end());
    return out;
}

// The tracking tells a slip from a wrong signal: between slips the SNR is that of the signal,
// each slip is counted where it happened, and the speech it skipped is counted apart. A
// signal that is not the speech (noise, the speech backwards) keeps a low SNR or a wandering lag.
TEST(AudioCompare, TrackingCountsSlipsAndJudgesTheSignalBetweenThem) {
    if (Speech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    ASSERT_GT(Speech().size(), 64000u);
    struct Case {
        const char* name;
        std::vector<size_t> spells;
    };
    const Case cases[] = {
        {"one dry spell", {36000}},
        {"one early dry spell", {12500}},
        {"eight dry spells", {6000, 13000, 20000, 27000, 34000, 41000, 48000, 55000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = vtest::CompareAudioTracking(Speech(), DrySpells(c.spells), -24000, 40000);
        EXPECT_GT(m.segmentalSnr, 30.0);
        ASSERT_EQ(m.slips.size(), c.spells.size());
        for (size_t i = 0; i < m.slips.size(); ++i) {
            // Found in the chunk of the spell or the next, 149 ms later than before.
            EXPECT_GE(m.slips[i].at + 4000, c.spells[i]);
            EXPECT_LE(m.slips[i].at, c.spells[i] + 8000);
            EXPECT_EQ(m.slips[i].lagTo - m.slips[i].lagFrom, 1192);
        }
        // The 120 ms skipped each time (its loud frames), and no more than a frame beside it,
        // counted apart: the recording still covers the speech.
        EXPECT_GE(m.framesLostAtSlips, 3 * c.spells.size());
        EXPECT_LE(m.framesLostAtSlips, 8 * c.spells.size());
        EXPECT_GT(m.coverage, 0.99);
    }

    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> hiss(Speech().size());
    for (auto& s : hiss) s = static_cast<int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
    const std::vector<int16_t> backwards(Speech().rbegin(), Speech().rend());
    for (const auto& [name, wrong] : {std::pair{"noise", hiss}, std::pair{"backwards", backwards}}) {
        SCOPED_TRACE(name);
        const auto m = vtest::CompareAudioTracking(Speech(), wrong, -24000, 40000);
        // Below the lowest mark a codec has (0.8 dB), or more slips than a call may have.
        EXPECT_TRUE(m.segmentalSnr < 0.0 || m.slips.size() > vtest::kMaxSpeechSlips)
            << m.segmentalSnr << " dB, " << m.slips.size() << " slips";
    }
}

TEST(AudioCompare, WavRoundTripAndTheCachedFixture) {
    vtest::TempDir dir;
    std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
    ASSERT_TRUE(vtest::WriteWav(dir.File("a.wav"), samples, 16000));
    vtest::WavAudio back;
    ASSERT_TRUE(vtest::ReadWav(dir.File("a.wav"), &back));
    EXPECT_EQ(back.rate, 16000);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.samples, samples);
    // A file cut inside its data keeps what is there; one cut in its header is refused.
    std::string bytes = vtest::ReadFile(dir.File("a.wav"));
    std::ofstream(dir.File("cut.wav"), std::ios::binary) << bytes.substr(0, bytes.size() - 4);
    ASSERT_TRUE(vtest::ReadWav(dir.File("cut.wav"), &back));
    EXPECT_EQ(back.samples.size(), samples.size() - 2);
    std::ofstream(dir.File("head.wav"), std::ios::binary) << bytes.substr(0, 30);
    EXPECT_FALSE(vtest::ReadWav(dir.File("head.wav"), &back));
    EXPECT_FALSE(vtest::ReadWav(dir.File("missing.wav"), &back));

    if (Speech().empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    const std::string fixture = vtest::SpeechFixtureWav();
    ASSERT_FALSE(fixture.empty());
    ASSERT_TRUE(vtest::ReadWav(fixture, &back));
    EXPECT_EQ(back.rate, 8000);
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(back.samples, Speech());
}

// Keys as DTMF: 60 ms of tone, 50 ms of silence each, the row tone a little louder.
std::vector<int16_t> DtmfSequence(const std::string& keys, double amplitude = 6000.0) {
    static const char* kLayout = "123A456B789C*0#D";
    static const double kRows[4] = {697, 770, 852, 941};
    static const double kCols[4] = {1209, 1336, 1477, 1633};
    std::vector<int16_t> out(400, 0);
    for (char k : keys) {
        const int index = static_cast<int>(std::string(kLayout).find(k));
        const auto row = vtest::Tone(kRows[index / 4], amplitude, 480);
        const auto col = vtest::Tone(kCols[index % 4], amplitude * 0.8, 480);
        for (size_t i = 0; i < row.size(); ++i) out.push_back(static_cast<int16_t>(row[i] + col[i]));
        out.insert(out.end(), 400, 0);
    }
    return out;
}

TEST(AudioCompare, DtmfDetectorReadsKeysAndIgnoresSpeech) {
    EXPECT_EQ(vtest::DtmfKeys(vtest::DetectDtmf(DtmfSequence("0123456789*#ABCD"))), "0123456789*#ABCD");
    // Repeated keys count once each, separated by their gaps.
    EXPECT_EQ(vtest::DtmfKeys(vtest::DetectDtmf(DtmfSequence("55"))), "55");
    // Too quiet, or a single tone, is no key.
    EXPECT_EQ(vtest::DtmfKeys(vtest::DetectDtmf(DtmfSequence("7", 40.0))), "");
    EXPECT_EQ(vtest::DtmfKeys(vtest::DetectDtmf(vtest::Tone(697, 8000, 4000))), "");
    if (!Speech().empty()) {
        EXPECT_EQ(vtest::DtmfKeys(vtest::DetectDtmf(Speech())), "");
    }
    // The hit says where the key starts.
    const auto hits = vtest::DetectDtmf(DtmfSequence("9"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(static_cast<double>(hits[0].start), 400.0, 205.0);
}

}  // namespace
