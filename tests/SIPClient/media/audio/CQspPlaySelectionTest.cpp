#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/audio/AudioTestSupport.h"
#include "SIPClient/media/audio/CQspPlaySelection.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

constexpr int kPlayedTonePeak = 10000;

// A heap block of `count` samples, all `value`, as the decoder hands them over.
int16_t* Decoded(int16_t value, uint32_t count = kQspBlockSamples) {
    auto* samples = static_cast<int16_t*>(LbHeapAlloc(count * sizeof(int16_t)));
    for (uint32_t i = 0; i < count; ++i) samples[i] = value;
    return samples;
}

class PlaySelection : public testing::Test {
protected:
    void SetUp() override {
        std::srand(11);
        m_tones.Build();
        m_context.lines = &m_views;
        m_context.counters = &m_counters;
        m_context.dtmfToneLength = 2800;
    }

    CQspLineAudio* AddLine(uint32_t state) {
        m_lines.push_back(std::make_unique<CQspLineAudio>(static_cast<uint32_t>(m_lines.size() + 1)));
        m_lines.back()->state = state;
        m_views.push_back(m_lines.back().get());
        return m_lines.back().get();
    }

    // Which tone the panic pass plays over `frames` blocks: the table by its characteristic
    // frequency, and how many of the blocks carry it.
    std::string PanicTone(uint32_t frames) {
        std::vector<int16_t> all;
        uint32_t toneFrames = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            int16_t block[kQspBlockSamples];
            EXPECT_TRUE(m_selection.SelectSingle(m_context, true, block));
            if (vtest::PeakAbs(block, kQspBlockSamples) >= kPlayedTonePeak) {
                ++toneFrames;
                all.insert(all.end(), block, block + kQspBlockSamples);
            }
        }
        if (toneFrames == 0) return "noise";
        auto power = [&](double hz) { return vtest::GoertzelPower(all.data(), all.size(), hz); };
        const double strong = 0.1 * 0.198 * 32767 * 0.198 * 32767 / 4;
        std::string table = power(350) > strong   ? "dial"
                            : power(620) > strong ? "busy"
                            : power(440) > strong ? "ringback"
                                                  : "?";
        return table + std::to_string(toneFrames);
    }

    CQspToneTables m_tones;
    CQspPlaySelection m_selection{&m_tones};
    TQspToneCounters m_counters;
    std::vector<std::unique_ptr<CQspLineAudio>> m_lines;
    std::vector<CQspLineAudio*> m_views;
    CQspPlaySelection::TContext m_context;
};

}  // namespace

// With nothing received, the panic pass plays the tone of the focus line's state; 15 blocks
// tell the cadences apart (busy 25 tone frames, reorder 12, beep 7 + 4).
TEST_F(PlaySelection, PanicPassPlaysTheToneOfTheFocusLineState) {
    const struct {
        uint32_t state;
        uint32_t veilcodeMode;
        const char* tone;
    } cases[] = {
        {eLineStateDialTone, 0, "dial15"},
        {eLineStateIncomingWaitingForRTP, 0, "ringback15"},
        {eLineStateIncomingRinging, 0, "ringback15"},
        {eLineStateIncomingForwarding, 0, "ringback15"},
        {eLineStateRinging, 0, "ringback15"},
        {eLineStatePlacingOnHold, 0, "ringback11"},
        {eLineStateCallOnHold, 0, "ringback11"},
        {eLineStateBusy, 0, "busy15"},
        {eLineStateIgnored, 0, "busy15"},
        {eLineStateReorder, 0, "busy12"},
        {eLineStateConnected, 0, "noise"},
        {eLineStateTrying, 0, "noise"},
        {eLineStateConnected, 1, "noise"},  // Veilcode mode without its sound loaded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_lines.clear();
        m_views.clear();
        m_counters.Clear();
        m_context.focus = AddLine(c.state);
        m_context.focus->veilcodeMode = c.veilcodeMode;
        EXPECT_EQ(c.tone, PanicTone(15));
    }
}

// A 180 after a 183 whose media flowed: the far end's audio plays on and its gaps are not
// filled with our ringback; with no early media heard the 180 rings locally.
TEST_F(PlaySelection, RingingAfterEarlyMediaPlaysTheFarEndNotRingback) {
    for (bool heard : {true, false}) {
        SCOPED_TRACE(heard);
        m_lines.clear();
        m_views.clear();
        m_counters.Clear();
        CQspLineAudio* line = m_context.focus = AddLine(eLineStateTryingSessionProgress);
        if (heard) line->QueuePlay(Decoded(1234), kQspBlockSamples);
        line->state = eLineStateRinging;
        int16_t block[kQspBlockSamples];
        if (heard) {
            ASSERT_TRUE(m_selection.SelectSingle(m_context, false, block));
            EXPECT_EQ(1234, block[0]);
        }
        EXPECT_EQ(heard ? "noise" : "ringback15", PanicTone(15));
    }
}

TEST_F(PlaySelection, WithoutAFocusLineIncomingLinesRingOrBeep) {
    const struct {
        std::vector<uint32_t> states;
        const char* tone;
    } cases[] = {
        {{}, "noise"},
        {{eLineStateConnected}, "noise"},
        {{eLineStateIncomingRinging, eLineStateIncomingForwarding}, "ringback15"},  // every line incoming
        {{eLineStateIncomingRinging, eLineStateConnected}, "ringback11"},           // a call waiting: the beep
    };
    for (const auto& c : cases) {
        m_lines.clear();
        m_views.clear();
        m_counters.Clear();
        m_context.focus = nullptr;
        for (uint32_t state : c.states) AddLine(state);
        EXPECT_EQ(c.tone, PanicTone(15)) << c.states.size();
    }
}

TEST_F(PlaySelection, FocusLineAudioPlaysInBlocksAndNothingOutsideThePanicPass) {
    CQspLineAudio* line = m_context.focus = AddLine(eLineStateConnected);
    int16_t block[kQspBlockSamples];
    EXPECT_FALSE(m_selection.SelectSingle(m_context, false, block));
    // 100 + 100 samples: one whole block across both entries, the tail kept.
    line->QueuePlay(Decoded(7, 100), 100);
    EXPECT_FALSE(m_selection.SelectSingle(m_context, false, block));
    line->QueuePlay(Decoded(9, 100), 100);
    ASSERT_TRUE(m_selection.SelectSingle(m_context, false, block));
    EXPECT_EQ(7, block[0]);
    EXPECT_EQ(7, block[99]);
    EXPECT_EQ(9, block[100]);
    EXPECT_EQ(40u, line->QueuedSamples());
    // A second line ringing mixes the call-waiting beep into the received audio.
    AddLine(eLineStateIncomingRinging);
    line->QueuePlay(Decoded(0, 160), 160);
    m_counters.Clear();
    ASSERT_TRUE(m_selection.SelectSingle(m_context, false, block));
    EXPECT_GE(vtest::PeakAbs(block, kQspBlockSamples), kPlayedTonePeak);
}

TEST_F(PlaySelection, GapsAreConcealedOnlyWithConcealmentAndBurstsAreDropped) {
    CQspLineAudio* line = m_context.focus = AddLine(eLineStateConnected);
    int16_t block[kQspBlockSamples];
    // Without a concealment object a gap plays as silence.
    line->QueuePlay(nullptr, kQspBlockSamples);
    ASSERT_TRUE(m_selection.SelectSingle(m_context, false, block));
    EXPECT_EQ(0, vtest::PeakAbs(block, kQspBlockSamples));
    // A burst reaching 4000 samples drops the whole queue.
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(line->QueuePlay(Decoded(1), kQspBlockSamples));
    EXPECT_EQ(3840u, line->QueuedSamples());
    EXPECT_FALSE(line->QueuePlay(Decoded(1), kQspBlockSamples));
    EXPECT_EQ(0u, line->QueuedSamples());
}

TEST_F(PlaySelection, LocalKeyPlaysBeforeReceivedAudioAndDropsWhatWaited) {
    CQspLineAudio* line = m_context.focus = AddLine(eLineStateConnected);
    for (int i = 0; i < 5; ++i) line->QueuePlay(Decoded(3), kQspBlockSamples);
    line->QueueLocalTone(5);
    line->QueueLocalTone(6);
    int16_t block[kQspBlockSamples];
    // 8 tone frames and 3 of noise for the first key, while received audio is dropped.
    std::string kinds;
    for (int i = 0; i < 22; ++i) {
        ASSERT_TRUE(m_selection.SelectSingle(m_context, false, block));
        kinds += vtest::PeakAbs(block, kQspBlockSamples) >= kPlayedTonePeak ? 'T' : 'n';
        if (i == 0) {
            EXPECT_EQ(0u, line->QueuedSamples());
        }
    }
    EXPECT_EQ("TTTTTTTTnnnTTTTTTTTnnn", kinds);
    EXPECT_FALSE(line->HasLocalTone());
    // The drop count still swallows what arrives next.
    line->QueuePlay(Decoded(3), kQspBlockSamples);
    line->DropAfterTone();
    EXPECT_EQ(0u, line->QueuedSamples());
}

// Three members A, B, C: the device plays A + B + C and each member is sent the other two.
TEST_F(PlaySelection, ConferenceMixesAllMembersAndSendsEachTheOthers) {
    CQspLineAudio* a = AddLine(eLineStateConnected);
    CQspLineAudio* b = AddLine(eLineStateConnected);
    CQspLineAudio* c = AddLine(eLineStateConnected);
    AddLine(eLineStateCallOnHold);  // on hold, not a member: neither heard nor sent
    for (CQspLineAudio* line : {a, b, c}) line->conferenceMember = true;
    a->QueuePlay(Decoded(100), kQspBlockSamples);
    b->QueuePlay(Decoded(200), kQspBlockSamples);
    c->QueuePlay(Decoded(400), kQspBlockSamples);
    m_views.back()->QueuePlay(Decoded(800), kQspBlockSamples);
    CQspPlaySelection::TMixRun run;
    int16_t block[kQspBlockSamples];
    ASSERT_TRUE(m_selection.MixConference(m_context, false, false, &run, block));
    EXPECT_EQ(700, block[0]);
    EXPECT_EQ(700, block[159]);
    const struct {
        CQspLineAudio* line;
        int16_t sent;
    } sends[] = {{a, 600}, {b, 500}, {c, 300}};
    for (const auto& s : sends) {
        ASSERT_EQ(1u, s.line->ConferenceBlocks());
        int16_t captured[kQspBlockSamples] = {};
        captured[0] = 1;
        s.line->MixNextConference(captured);
        EXPECT_EQ(s.sent + 1, captured[0]);
        EXPECT_EQ(s.sent, captured[159]);
    }
    EXPECT_EQ(0u, m_views.back()->ConferenceBlocks());
    EXPECT_EQ(kQspBlockSamples, m_views.back()->QueuedSamples());
}

TEST_F(PlaySelection, ConferenceWaitsForASilentMemberUntilThePanic) {
    CQspLineAudio* a = AddLine(eLineStateConnected);
    CQspLineAudio* b = AddLine(eLineStateConnected);
    a->conferenceMember = b->conferenceMember = true;
    int16_t block[kQspBlockSamples];
    CQspPlaySelection::TMixRun run;
    // Nobody ready: silence in the panic pass only.
    EXPECT_FALSE(m_selection.MixConference(m_context, false, false, &run, block));
    ASSERT_TRUE(m_selection.MixConference(m_context, true, false, &run, block));
    EXPECT_EQ(0, vtest::PeakAbs(block, kQspBlockSamples));
    // A has audio, B none: nothing until the device runs low.
    a->QueuePlay(Decoded(30000), kQspBlockSamples);
    a->QueuePlay(Decoded(30000), kQspBlockSamples);
    EXPECT_FALSE(m_selection.MixConference(m_context, false, false, &run, block));
    ASSERT_TRUE(m_selection.MixConference(m_context, false, true, &run, block));
    EXPECT_EQ(30000, block[0]);
    // B's audio arrives; its block mixes with A's, saturating.
    b->QueuePlay(Decoded(30000), kQspBlockSamples);
    ASSERT_TRUE(m_selection.MixConference(m_context, false, false, &run, block));
    EXPECT_EQ(32767, block[0]);
}

// Within one pump run the set of members heard changes only in the panic pass.
TEST_F(PlaySelection, ConferenceKeepsItsReadyCountWithinAPumpRun) {
    CQspLineAudio* a = AddLine(eLineStateConnected);
    CQspLineAudio* b = AddLine(eLineStateConnected);
    CQspLineAudio* c = AddLine(eLineStateConnected);
    a->conferenceMember = b->conferenceMember = c->conferenceMember = true;
    a->QueuePlay(Decoded(5, 2 * kQspBlockSamples), 2 * kQspBlockSamples);
    b->QueuePlay(Decoded(6), kQspBlockSamples);
    int16_t block[kQspBlockSamples];
    CQspPlaySelection::TMixRun run;
    ASSERT_TRUE(m_selection.MixConference(m_context, false, true, &run, block));  // A and B: 2 ready
    EXPECT_EQ(11, block[0]);
    EXPECT_FALSE(m_selection.MixConference(m_context, false, true, &run, block));  // A alone: 1 ready
    ASSERT_TRUE(m_selection.MixConference(m_context, true, true, &run, block));
    EXPECT_EQ(5, block[0]);
    // A new pump run starts without a remembered count.
    a->QueuePlay(Decoded(5), kQspBlockSamples);
    CQspPlaySelection::TMixRun next;
    EXPECT_TRUE(m_selection.MixConference(m_context, false, true, &next, block));
}

TEST_F(PlaySelection, AHugeEntryEmptiesTheQueueInsteadOfWrappingItsCount) {
    CQspLineAudio* line = m_context.focus = AddLine(eLineStateConnected);
    EXPECT_TRUE(line->QueuePlay(Decoded(1), kQspBlockSamples));
    EXPECT_FALSE(line->QueuePlay(nullptr, 0xFFFFFF70u));
    EXPECT_EQ(0u, line->QueuedSamples());
    int16_t block[kQspBlockSamples];
    EXPECT_FALSE(m_selection.SelectSingle(m_context, false, block));
}
