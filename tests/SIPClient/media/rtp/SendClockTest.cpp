// Our stream's clock as the far end sees it: a call's encoders, one after another (each starts
// its own count at a fixed value), telephone events and holds, all under one SSRC, driven on a
// clock the test sets. On the wire the timestamps never step back and follow real time, the
// sequence numbers count only what went out, and audio goes out at once whenever the far end
// takes it and no event has its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "RtpTestSupport.h"

using namespace rtptest;

namespace {

constexpr uint32_t kClockLine = 4;
constexpr uint8_t kClockEventType = 101;
constexpr uint32_t kClockPCMU = 0;
constexpr uint32_t kClockG729 = 18;
constexpr uint32_t kClockSpeex = 97;
constexpr uint32_t kClockThirtyMs = 98;  // a codec of 30 ms packets
// The simulation's step: the shortest packet (G.729, 80 samples).
constexpr uint64_t kTickMs = 10;

// The sender's sink as the network: datagrams go out (and are kept, with when) only while the
// far end takes our media.
class WireSink final : public IQspRTTPJitterBufferSink {
public:
    explicit WireSink(const ManualClock& clock) : m_clock(clock) {}

    struct Datagram {
        Bytes bytes;
        uint64_t at;
    };
    bool open = true;
    std::vector<Datagram> sent;

    int32_t NotifyPayloadReady(uint32_t, uint32_t, uint32_t, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    int32_t SendRTPPacket(uint32_t, uint8_t* data, uint32_t length) override {
        if (open) sent.push_back({Bytes(data, data + length), m_clock.now});
        LbHeapFree(&data);
        return 0;
    }
    bool CanSendRTP(uint32_t) override { return open; }
    int32_t SendRTCPPacket(uint32_t, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    int32_t NotifyVeilcodeState(uint32_t, uint32_t) override { return 0; }
    uint32_t GetVeilcodeMode() override { return 5; }

private:
    const ManualClock& m_clock;
};

// One thing that happens in the call.
struct ClockStep {
    enum Kind {
        kTalk,    // the encoder runs for `ms`
        kQuiet,   // silence for `ms`: nothing is encoded, the encoder counts the samples
        kSwitch,  // a new encoder: `codec`, `frame` samples a packet, its count starting at `initial`
        kHold,    // the far end stops taking our media (the encoder runs on)
        kResume,  // it takes it again
        kKey,     // a telephone event of `tone` samples
    };
    Kind kind;
    uint64_t ms = 0;
    uint32_t codec = 0;
    uint32_t frame = 0;
    uint32_t initial = 0;
    uint32_t tone = 0;
};
ClockStep Talk(uint64_t ms) { return {ClockStep::kTalk, ms}; }
ClockStep Quiet(uint64_t ms) { return {ClockStep::kQuiet, ms}; }
ClockStep SwitchTo(uint32_t codec, uint32_t frame, uint32_t initial) {
    return {ClockStep::kSwitch, 0, codec, frame, initial};
}
ClockStep Hold() { return {ClockStep::kHold}; }
ClockStep Resume() { return {ClockStep::kResume}; }
ClockStep Key(uint32_t tone) { return {ClockStep::kKey, 0, 0, 0, 0, tone}; }

struct ClockCase {
    const char* name;
    std::vector<ClockStep> steps;  // the call starts with PCMU, 160 a packet, counting from 160
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

const ClockCase kClockCases[] = {
    {"SwitchToShorterFrames", {Talk(1000), SwitchTo(kClockG729, 80, 0), Talk(1000)}},
    {"SwitchToLongerFrames", {Talk(1000), SwitchTo(kClockThirtyMs, 240, 240), Talk(1000)}},
    {"SwitchBackAndForth",
     {Talk(500), SwitchTo(kClockSpeex, 160, 160), Talk(300), SwitchTo(kClockPCMU, 160, 160), Talk(500)}},
    {"SilenceKeepsItsTime", {Talk(500), Quiet(700), Talk(500), SwitchTo(kClockG729, 80, 0), Quiet(300), Talk(500)}},
    {"HoldOfThreeSeconds", {Talk(1000), Hold(), Talk(3000), Resume(), Talk(1000)}},
    // The far end holds with an offer that leads with another codec, which our answer takes.
    {"HoldWithASwitch", {Talk(1000), Hold(), SwitchTo(kClockSpeex, 160, 160), Talk(3000), Resume(), Talk(1000)}},
    {"KeyThenSwitch", {Talk(1000), Key(800), Talk(300), SwitchTo(kClockSpeex, 160, 160), Talk(1000)}},
    {"SwitchThenKey", {Talk(1000), SwitchTo(kClockG729, 80, 0), Talk(300), Key(800), Talk(1000)}},
    {"SwitchDuringAKey", {Talk(1000), Key(1600), Talk(60), SwitchTo(kClockSpeex, 160, 160), Talk(1000)}},
    {"KeyThenHoldWithASwitch",
     {Talk(1000), Key(800), Talk(500), Hold(), SwitchTo(kClockSpeex, 160, 160), Talk(3000), Resume(), Talk(1000)}},
    {"EndsInTheFarEndsHold", {Talk(1000), Key(800), Talk(500), Hold(), Talk(3000)}},
};

// What the simulated call did: every packet an encoder made, and the events' spans.
struct Made {
    uint64_t at;     // when it was handed to the sender
    uint32_t frame;  // samples it covers, ending at `at`
    bool open;       // the far end took our media then
};
struct EventSpan {
    uint64_t from, to;
};

class SendClock : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override {
        clock.randoms = {0x11, 0x22, 0x33, 0x44};
        buffer.Init(kClockLine, &sink, &clock, {});
        for (uint32_t codec : {kClockPCMU, kClockG729, kClockSpeex, kClockThirtyMs})
            buffer.SetPayloadNumbers(codec, codec, codec);
        buffer.SetPayloadNumbers(kClockEventType, CQspRTTPJitterBuffer::kTelephoneEventCodec, kClockEventType);
        buffer.SetPreferredCodec(kClockPCMU, 160);
        buffer.Start();
    }

    // Runs the steps on 10 ms ticks: each tick the encoder takes 80 samples and hands on a
    // packet when it has a frame; event packets go out as they fall due.
    void Run(const std::vector<ClockStep>& steps) {
        uint32_t codec = kClockPCMU, frame = 160, count = 160, fill = 0, untransmitted = 0;
        bool marker = true;
        const auto tick = [&](bool talking) {
            clock.now += kTickMs;
            if (!talking) {
                untransmitted += 80;
                if (fill > 0) untransmitted += fill;  // a part-filled frame is dropped, as G.711 does
                fill = 0;
                marker = true;
            } else {
                if (fill == 0) count += untransmitted, untransmitted = 0;
                fill += 80;
                if (fill == frame) {
                    const uint8_t payload[] = {0x55};
                    made.push_back({clock.now, frame, sink.open});
                    buffer.SendRTP(codec, count, payload, sizeof payload, marker);
                    count += frame;
                    fill = 0;
                    marker = false;
                }
            }
            buffer.PumpEvents(clock.now);
        };
        for (const ClockStep& s : steps) {
            switch (s.kind) {
            case ClockStep::kTalk:
            case ClockStep::kQuiet:
                for (uint64_t t = 0; t < s.ms; t += kTickMs) tick(s.kind == ClockStep::kTalk);
                break;
            case ClockStep::kSwitch:
                codec = s.codec, frame = s.frame, count = s.initial, fill = 0, untransmitted = 0, marker = true;
                buffer.SetPreferredCodec(codec, 160);
                break;
            case ClockStep::kHold:
                sink.open = false;
                holds.push_back(clock.now);
                break;
            case ClockStep::kResume:
                sink.open = true;
                resumes.push_back(clock.now);
                break;
            case ClockStep::kKey: {
                buffer.SendDTMF(5, s.tone);
                const uint64_t packets = (s.tone + 159) / 160 + 2;  // the end goes three times
                events.push_back({clock.now, clock.now + packets * 20});
                break;
            }
            }
        }
    }

    ManualClock clock;
    WireSink sink{clock};
    CQspRTTPJitterBuffer buffer;
    std::vector<Made> made;
    std::vector<EventSpan> events;
    std::vector<uint64_t> holds, resumes;
};

TEST_P(SendClock, OneClockOneCountAndAudioWheneverTheFarEndTakesIt) {
    Run(GetParam().steps);
    ASSERT_FALSE(sink.sent.empty());
    const uint64_t start = made.front().at;
    const auto when = [&](uint64_t at) { return " at " + std::to_string(at - start) + " ms"; };

    // What went out: sequence numbers one after the other from 1, timestamps never behind, and
    // audio keeping pace with real time (its first sample where the time since the last says).
    uint32_t skipped = 0;
    int64_t stepBack = 0, offPace = 0;
    std::string firstSkip, firstBack, firstOff;
    const WireSink::Datagram* lastAudio = nullptr;
    uint32_t lastFrame = 0;
    for (size_t i = 0; i < sink.sent.size(); ++i) {
        const WireSink::Datagram& d = sink.sent[i];
        ASSERT_GE(d.bytes.size(), 13u);
        EXPECT_EQ(QspRTP::Get32(&d.bytes[8]), 0x11223344u);
        const uint16_t expected = static_cast<uint16_t>(i == 0 ? 1 : QspRTP::Get16(&sink.sent[i - 1].bytes[2]) + 1);
        if (QspRTP::Get16(&d.bytes[2]) != expected) {
            skipped += static_cast<uint16_t>(QspRTP::Get16(&d.bytes[2]) - expected);
            if (firstSkip.empty()) firstSkip = when(d.at);
        }
        if (i > 0) {
            const int32_t step =
                static_cast<int32_t>(QspRTP::Get32(&d.bytes[4]) - QspRTP::Get32(&sink.sent[i - 1].bytes[4]));
            if (step < stepBack) stepBack = step, firstBack = when(d.at);
        }
        if ((d.bytes[1] & 0x7F) == kClockEventType) continue;
        const auto source = std::find_if(made.begin(), made.end(), [&](const Made& m) { return m.at == d.at; });
        ASSERT_NE(source, made.end());
        if (lastAudio != nullptr) {
            const int64_t ideal = static_cast<int64_t>(d.at - lastAudio->at) * 8 - source->frame + lastFrame;
            const int64_t step = static_cast<int32_t>(QspRTP::Get32(&d.bytes[4]) - QspRTP::Get32(&lastAudio->bytes[4]));
            if (std::llabs(step - ideal) > std::llabs(offPace)) offPace = step - ideal, firstOff = when(d.at);
        }
        lastAudio = &d;
        lastFrame = source->frame;
    }
    EXPECT_EQ(skipped, 0u) << "sequence numbers counted for nothing sent, first" << firstSkip;
    EXPECT_EQ(stepBack, 0) << "the timestamp stepped back" << firstBack;
    EXPECT_LE(std::llabs(offPace), 160) << "the clock left real time by " << offPace << " samples" << firstOff;

    // Every packet made while the far end takes our media goes out, but for the time of an
    // event (give or take a packet).
    uint32_t home = 0;
    std::string firstHome;
    for (const Made& m : made) {
        if (!m.open) continue;
        const bool byAnEvent = std::any_of(events.begin(), events.end(), [&](const EventSpan& e) {
            return m.at + 2 * m.frame / 8 > e.from && m.at < e.to + 2 * m.frame / 8;
        });
        const bool out = std::any_of(sink.sent.begin(), sink.sent.end(), [&](const WireSink::Datagram& d) {
            return d.at == m.at && (d.bytes[1] & 0x7F) != kClockEventType;
        });
        if (byAnEvent || out) continue;
        if (home++ == 0) firstHome = when(m.at);
    }
    EXPECT_EQ(home, 0u) << "packets of audio stayed home, the first made" << firstHome;

    // After a resume, the first packet out begins a talk spurt.
    for (uint64_t r : resumes) {
        const auto first = std::find_if(sink.sent.begin(), sink.sent.end(), [&](const WireSink::Datagram& d) {
            return d.at > r && (d.bytes[1] & 0x7F) != kClockEventType;
        });
        ASSERT_NE(first, sink.sent.end());
        EXPECT_NE(first->bytes[1] & 0x80, 0) << "no marker on the first packet after the resume" << when(first->at);
    }
}

// A report at the end of the call, after a stretch in which nothing of ours went out (silence,
// or the far end's hold): its RTP timestamp is where the stream's clock stands at its time, run
// on from our last audio; its counts take in every packet of our SSRC, events too.
TEST_P(SendClock, AReportTellsTheClockAtItsTimeAndCountsEveryPacket) {
    std::vector<ClockStep> steps = GetParam().steps;
    steps.push_back(Quiet(1500));
    Run(steps);
    const WireSink::Datagram* last = nullptr;
    uint32_t octets = 0;
    for (const WireSink::Datagram& d : sink.sent) {
        octets += static_cast<uint32_t>(d.bytes.size()) - QspRTP::kHeaderSize;
        if ((d.bytes[1] & 0x7F) != kClockEventType) last = &d;
    }
    ASSERT_NE(last, nullptr);
    const auto source = std::find_if(made.begin(), made.end(), [&](const Made& m) { return m.at == last->at; });
    ASSERT_NE(source, made.end());
    // The packet handed on at `at` ends there: the clock's next sample then follows it.
    const uint32_t expected =
        QspRTP::Get32(&last->bytes[4]) + source->frame + static_cast<uint32_t>(clock.now - last->at) * 8;

    uint8_t* report = buffer.BuildReport(0);
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report[1], 200);  // a sender report
    const uint32_t timestamp = QspRTP::Get32(report + 16), packets = QspRTP::Get32(report + 20),
                   reportedOctets = QspRTP::Get32(report + 24);
    LbHeapFree(&report);
    EXPECT_LE(std::abs(static_cast<int32_t>(timestamp - expected)), 160)
        << "the report's RTP time is " << static_cast<int32_t>(timestamp - expected) << " samples from the clock";
    EXPECT_EQ(packets, sink.sent.size());
    EXPECT_EQ(reportedOctets, octets);
}

INSTANTIATE_TEST_SUITE_P(Calls, SendClock, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

}  // namespace
