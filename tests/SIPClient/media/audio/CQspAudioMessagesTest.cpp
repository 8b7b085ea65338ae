#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/media/audio/CQspAudioMessages.h"
#include "support/PeerProcess.h"

namespace {

GUID MessageId(uint32_t n) { return GUID{n, 0x4444, 0x5555, {9, 8, 7, 6, 5, 4, 3, 2}}; }

// A cache file of `frames` frames whose samples count up from `first`, plus `extra` bytes.
std::string WriteVox(vtest::TempDir& dir, const std::string& name, size_t frames, int16_t first, size_t extra = 0) {
    const std::string path = dir.File(name);
    std::vector<int16_t> samples(frames * CQspAudioMessages::kFrameSamples);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(first + i);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(samples.data(), sizeof(int16_t), samples.size(), f);
    for (size_t i = 0; i < extra; ++i) std::fputc(0x7F, f);
    std::fclose(f);
    return path;
}

// Random numbers handed out in order (then 0).
struct ScriptedRandom {
    std::deque<uint32_t> values;
    uint32_t operator()() {
        if (values.empty()) return 0;
        const uint32_t v = values.front();
        values.pop_front();
        return v;
    }
};

class AudioMessages : public testing::Test {
protected:
    void SetUp() override {
        m_messages.SetRandom([this] { return m_random(); });
    }
    vtest::TempDir m_dir;
    ScriptedRandom m_random;
    CQspAudioMessages m_messages;
};

}  // namespace

// Weights count one more than given, so a weight of 0 still plays; ring tones and messages
// without plays left for the kind are never chosen.
TEST_F(AudioMessages, ChoiceByWeightAmongMessagesWithPlaysLeft) {
    const std::string file = WriteVox(m_dir, "a.vox", 2, 0);
    m_messages.Available(MessageId(1), 1, 0, 1, 1, 1, file.c_str());
    m_messages.Available(MessageId(2), 1, 2, 1, 0, 1, file.c_str());
    m_messages.Available(MessageId(3), 2, 50, 9, 9, 9, file.c_str());  // ring tone
    m_messages.Available(MessageId(4), 1, 50, 0, 0, 0, file.c_str());  // no plays left
    const struct {
        uint32_t kind;
        uint32_t draw;  // the weighted draw (after the 1-in-n draw of kinds 0 and 2)
        uint32_t chosen;
    } cases[] = {
        {eQspMessageInCall, 0, 1},    {eQspMessageInCall, 7, 1},  // only message 1 has in-call plays
        {eQspMessageCallBegin, 0, 1}, {eQspMessageCallBegin, 1, 2},
        {eQspMessageCallBegin, 3, 2}, {eQspMessageCallBegin, 4, 1},  // 4 mod (1 + 3) wraps to the first
        {eQspMessageConnected, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.draw);
        if (c.kind != eQspMessageInCall) m_random.values.push_back(0);
        m_random.values.push_back(c.draw);
        TQspAudioMessagePlay play;
        ASSERT_TRUE(m_messages.Choose(c.kind, &play));
        EXPECT_EQ(MessageId(c.chosen), play.id);
        EXPECT_EQ(c.kind, play.kind);
        EXPECT_EQ(0u, play.play);
        EXPECT_EQ(0u, play.send);
    }
}

TEST_F(AudioMessages, OneInNChanceAndNothingToChoose) {
    const std::string file = WriteVox(m_dir, "a.vox", 1, 0);
    TQspAudioMessagePlay play;
    EXPECT_FALSE(m_messages.Choose(eQspMessageInCall, &play));  // no record at all
    m_messages.Available(MessageId(1), 1, 0, 1, 1, 1, file.c_str());
    m_messages.SetSettings(3, 5, 0, 0);
    m_random.values = {4};  // 4 is not divisible by 3
    EXPECT_FALSE(m_messages.Choose(eQspMessageCallBegin, &play));
    m_random.values = {6, 0};
    EXPECT_TRUE(m_messages.Choose(eQspMessageCallBegin, &play));
    m_random.values = {6};  // not divisible by 5
    EXPECT_FALSE(m_messages.Choose(eQspMessageConnected, &play));
    // Played out: no plays left, never chosen again.
    m_messages.CountPlay(MessageId(1), eQspMessageInCall);
    m_messages.CountPlay(MessageId(1), eQspMessageInCall);
    EXPECT_EQ(0u, m_messages.Find(MessageId(1))->remaining[eQspMessageInCall]);
    EXPECT_FALSE(m_messages.Choose(eQspMessageInCall, &play));
}

// Only whole frames are played; a file that is missing, empty, shorter than a frame or far too
// long is no message.
TEST_F(AudioMessages, FilesReadAsWholeFramesOrNotAtAll) {
    const struct {
        const char* what;
        std::string file;
        bool plays;
        size_t frames;
    } cases[] = {
        {"two frames and a tail", WriteVox(m_dir, "tail.vox", 2, 100, 77), true, 2},
        {"missing", m_dir.File("missing.vox"), false, 0},
        {"shorter than a frame", WriteVox(m_dir, "short.vox", 0, 0, 319), false, 0},
        {"empty name", std::string(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CQspAudioMessages messages;
        messages.SetRandom([] { return 0u; });
        messages.Available(MessageId(1), 1, 0, 1, 1, 1, c.file.c_str());
        TQspAudioMessagePlay play;
        ASSERT_EQ(c.plays, messages.Choose(eQspMessageInCall, &play));
        if (!c.plays) continue;
        int16_t frame[CQspAudioMessages::kFrameSamples];
        size_t frames = 0;
        while (play.NextPlayFrame(frame)) {
            EXPECT_EQ(static_cast<int16_t>(100 + frames * CQspAudioMessages::kFrameSamples), frame[0]);
            ++frames;
        }
        EXPECT_EQ(c.frames, frames);
        EXPECT_EQ(TQspAudioMessagePlay::kFinished, play.play);
        EXPECT_FALSE(play.IsFinished());  // the peer's side has not been sent yet
        while (play.NextSendFrame(frame)) {}
        EXPECT_TRUE(play.IsFinished());
    }
}

// A message that plays keeps its samples when the service replaces its file.
TEST_F(AudioMessages, PlayingMessageOutlivesItsRecordsUpdate) {
    const std::string first = WriteVox(m_dir, "first.vox", 3, 0);
    const std::string second = WriteVox(m_dir, "second.vox", 1, 5000);
    m_messages.Available(MessageId(1), 1, 0, 1, 1, 1, first.c_str());
    TQspAudioMessagePlay play;
    ASSERT_TRUE(m_messages.Choose(eQspMessageInCall, &play));
    m_messages.Available(MessageId(1), 1, 0, 1, 1, 1, second.c_str());
    int16_t frame[CQspAudioMessages::kFrameSamples];
    size_t frames = 0;
    while (play.NextPlayFrame(frame)) ++frames;
    EXPECT_EQ(3u, frames);
    TQspAudioMessagePlay next;
    ASSERT_TRUE(m_messages.Choose(eQspMessageInCall, &next));
    ASSERT_TRUE(next.NextPlayFrame(frame));
    EXPECT_EQ(5000, frame[0]);
}

// The ring tone loops while a line rings, keeps its place while it stays selected, and the
// preview plays it once from the start.
TEST_F(AudioMessages, RingToneLoopsKeepsItsPlaceAndThePreviewEnds) {
    const std::string file = WriteVox(m_dir, "ring.vox", 2, 0);
    int16_t frame[CQspAudioMessages::kFrameSamples];
    const std::string id = CLbString(MessageId(7)).GetUTF8();
    m_messages.ReloadRingTone(id);  // not announced yet
    EXPECT_FALSE(m_messages.HasRingTone());
    EXPECT_FALSE(m_messages.NextRingToneFrame(CQspAudioMessages::eRingOnRingDevice, frame));
    m_messages.Available(MessageId(7), CQspAudioMessages::kRingToneType, 0, 0, 0, 0, file.c_str());
    m_messages.ReloadRingTone(id);
    ASSERT_TRUE(m_messages.HasRingTone());
    std::vector<int16_t> starts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_messages.NextRingToneFrame(CQspAudioMessages::eRingOnRingDevice, frame));
        starts.push_back(frame[0]);
    }
    EXPECT_EQ((std::vector<int16_t>{0, 160, 0}), starts);
    m_messages.ReloadRingTone(id);
    ASSERT_TRUE(m_messages.NextRingToneFrame(CQspAudioMessages::eRingOnRingDevice, frame));
    EXPECT_EQ(160, frame[0]);
    m_messages.RestartPreview();
    EXPECT_TRUE(m_messages.NextPreviewFrame(frame));
    EXPECT_EQ(0, frame[0]);
    EXPECT_TRUE(m_messages.NextPreviewFrame(frame));
    EXPECT_FALSE(m_messages.NextPreviewFrame(frame));
    m_messages.ReloadRingTone("not a guid");
    EXPECT_FALSE(m_messages.HasRingTone());
}

// Over days the service's files change: the records and what is held of their files stay
// bounded, and a file let go is read again when chosen.
TEST_F(AudioMessages, RecordsAndFilesHeldStayBounded) {
    const std::string file = WriteVox(m_dir, "a.vox", 1, 0);
    for (uint32_t n = 0; n < CQspAudioMessages::kMaxRecords + 20; ++n)
        m_messages.Available(MessageId(n), 1, 0, 0, 1, 0, file.c_str());
    EXPECT_EQ(CQspAudioMessages::kMaxRecords, m_messages.Count());
    EXPECT_EQ(nullptr, m_messages.Find(MessageId(0)));
    EXPECT_NE(nullptr, m_messages.Find(MessageId(CQspAudioMessages::kMaxRecords + 19)));

    // Files of 9 MB, the longest read being 9.6 MB: reading the fourth lets the first go.
    CQspAudioMessages messages;
    messages.SetRandom([] { return 0u; });
    const size_t frames = (9u << 20) / 320;
    for (uint32_t n = 0; n < 4; ++n) {
        const std::string big = WriteVox(m_dir, "b" + std::to_string(n) + ".vox", frames, 0);
        messages.Available(MessageId(100 + n), 1, 0, 0, 1, 0, big.c_str());
        TQspAudioMessagePlay play;
        ASSERT_TRUE(messages.Choose(eQspMessageInCall, &play));  // the newest has the plays left
        EXPECT_EQ(MessageId(100 + n), play.id);
        messages.CountPlay(MessageId(100 + n), eQspMessageInCall);
    }
    EXPECT_EQ(nullptr, messages.Find(MessageId(100))->samples);
    EXPECT_NE(nullptr, messages.Find(MessageId(101))->samples);
    EXPECT_NE(nullptr, messages.Find(MessageId(102))->samples);
    EXPECT_NE(nullptr, messages.Find(MessageId(103))->samples);
}
