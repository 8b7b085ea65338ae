// The reordering buffer's release decisions, the receive statistics and the periodic sends,
// driven with a manual clock.
#include <gtest/gtest.h>

#include <vector>

#include "RtpTestSupport.h"

using namespace rtptest;
using EReceive = CQspRTTPJitterBuffer::EReceive;

namespace {

// Line id passed to Init; ReceivePathVerdicts expects the sink to report it with each payload it
// hands on.
constexpr uint32_t kJitterLine = 2;
constexpr uint32_t kPeer = 0x0BADCAFE;
constexpr uint8_t kJitterPCMU = 0;
constexpr uint8_t kGSM = 3;
// Payload type 3 is mapped to this codec number, while PCMU's type maps to codec 0, so the sink's
// codec field shows which mapping a packet went through.
constexpr uint32_t kGSMCodec = 3;

class BufferFixture : public ::testing::Test {
protected:
    // Times in Feed and in the table's steps are offsets from t0, which is taken after Start. This
    // keeps whatever the clock held before Make out of every expectation.
    void Make(uint32_t holdMs) {
        CQspRTTPJitterBuffer::TSettings settings;
        settings.holdTimeMs = holdMs;
        buffer.Init(kJitterLine, &sink, &clock, settings);
        buffer.SetPayloadNumbers(kJitterPCMU, 0, kJitterPCMU);
        buffer.SetPayloadNumbers(kGSM, kGSMCodec, kGSM);
        buffer.Start();
        t0 = clock.now;
    }
    // The timestamp is seq * 160, so each sequence step is 160 units. Packets fed 20 ms apart per
    // step therefore arrive with no interarrival jitter.
    EReceive Feed(uint16_t seq, uint64_t at, bool marker = false, uint32_t ssrc = kPeer) {
        clock.now = t0 + at;
        Bytes p = MakeRtp(seq, seq * 160u, ssrc, kJitterPCMU, SequencePayload(seq), marker);
        return buffer.Receive(p.data(), static_cast<uint32_t>(p.size()));
    }

    ManualClock clock;
    RecordingSink sink;
    CQspRTTPJitterBuffer buffer;
    uint64_t t0 = 0;
};

// One scripted action: either a packet arrives at `at`, or ReleasePackets runs at `at`, optionally
// checking how many payloads the sink holds so far.
struct Step {
    enum Kind { Packet, Release } kind;
    uint16_t seq;
    uint64_t at;
    bool marker = false;
    uint32_t ssrc = kPeer;
    int releasedSoFar = -1;  // checked when not -1
};

Step P(uint16_t seq, uint64_t at, bool marker = false) { return {Step::Packet, seq, at, marker}; }
Step Pssrc(uint16_t seq, uint64_t at, uint32_t ssrc) { return {Step::Packet, seq, at, false, ssrc}; }
// A release step carries no sequence number; its seq stays 0 and is never read.
Step R(uint64_t at, int releasedSoFar = -1) { return {Step::Release, 0, at, false, kPeer, releasedSoFar}; }

// `released` is the expected order of sequence numbers reaching the sink, and `lost` the expected
// packetsLost once every step has run.
struct ReleaseCase {
    const char* name;
    uint32_t holdMs;
    std::vector<Step> steps;
    std::vector<uint16_t> released;
    uint32_t lost;
};

// 100 and 101 go on first. Nine packets, 50 to 58, then arrive at 90 to 98 ms, all behind 101. The
// expected result {100, 101, 59} means none of the nine is handed on, but 59 at 200 ms restarts
// the stream with nothing counted lost.
std::vector<Step> LateRun() {
    std::vector<Step> steps = {P(100, 0), P(101, 20)};
    for (uint16_t s = 50; s < 59; ++s) steps.push_back(P(s, 40 + s));
    steps.push_back(P(59, 200));
    return steps;
}

// Worked case "gap given up after the hold time": 5 goes on at 0 and 7 is held at 20. At 100 ms
// only one payload has gone, while at 101 ms 7 follows, more than 80 ms after its arrival, and the
// missing 6 counts as lost.
const ReleaseCase kReleaseCases[] = {
    {"first packet goes on at once", 80, {P(5000, 0)}, {5000}, 0},
    {"in order", 80, {P(5, 0), P(6, 20)}, {5, 6}, 0},
    {"gap filled within the hold time", 80, {P(5, 0), P(7, 20, false), R(40, 1), P(6, 50)}, {5, 6, 7}, 0},
    {"gap given up after the hold time", 80, {P(5, 0), P(7, 20), R(100, 1), R(101, 2)}, {5, 7}, 1},
    {"two behind a gap form a run", 80, {P(5, 0), P(7, 20), P(8, 21)}, {5, 7, 8}, 1},
    {"marker behind a gap goes at once", 80, {P(5, 0), P(7, 20, true)}, {5, 7}, 1},
    {"duplicate of a buffered packet", 80, {P(5, 0), P(7, 20), P(7, 25), P(6, 30)}, {5, 6, 7}, 0},
    {"duplicate of the last handed on", 80, {P(5, 0), P(6, 20), P(6, 25), P(7, 40)}, {5, 6, 7}, 0},
    {"hold time 0 waits out its arrival millisecond", 0, {P(5, 0), P(7, 10), R(10, 1), R(11, 2)}, {5, 7}, 1},
    {"late packet dropped", 80, {P(5, 0), P(6, 20), P(4, 30)}, {5, 6}, 0},
    {"arrivals in reverse behind a gap",
     80,
     {P(5, 0), P(9, 10), P(7, 12, false), R(13, 1), P(8, 14), P(6, 16)},
     {5, 7, 8, 9},
     1},
    {"sequence wrap", 80, {P(65534, 0), P(65535, 20), P(0, 40), P(1, 60)}, {65534, 65535, 0, 1}, 0},
    {"peer starts at 65535", 80, {P(65535, 0), P(0, 20), P(1, 40), P(2, 60)}, {65535, 0, 1, 2}, 0},
    {"reordered across the wrap", 80, {P(65534, 0), P(0, 20), P(65535, 30)}, {65534, 65535, 0}, 0},
    {"lost across the wrap", 80, {P(65535, 0), P(1, 20), R(200)}, {65535, 1}, 1},
    {"nine late in a row start afresh", 80, LateRun(), {100, 101, 59}, 0},
    {"a new SSRC starts afresh", 80, {P(100, 0), P(101, 20), Pssrc(7, 40, 0x1234)}, {100, 101, 7}, 0},
    {"a confirmed jump restarts the stream",
     80,
     {P(100, 0), P(101, 20), P(20000, 40), P(20001, 60)},
     {100, 101, 20001},
     0},
    {"a stray jump is ignored", 80, {P(100, 0), P(20000, 20), P(101, 40)}, {100, 101}, 0},
};

class ReleaseTable : public BufferFixture, public ::testing::WithParamInterface<ReleaseCase> {};

// Every packet is fed as PCMU, which maps to codec 0, so every released payload must carry codec 0
// whatever the case.
TEST_P(ReleaseTable, HandsOnInOrder) {
    const ReleaseCase& c = GetParam();
    Make(c.holdMs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = c.steps[i];
        if (s.kind == Step::Packet) {
            Feed(s.seq, s.at, s.marker, s.ssrc);
        } else {
            // A release step only moves the clock and calls ReleasePackets, which gives held
            // packets their chance to time out.
            clock.now = t0 + s.at;
            buffer.ReleasePackets(clock.now);
        }
        // The -1 default skips this check, so only steps built with an explicit count are checked
        // mid-script.
        if (s.releasedSoFar >= 0) {
            EXPECT_EQ(sink.payloads.size(), static_cast<size_t>(s.releasedSoFar));
        }
    }
    EXPECT_EQ(ReleasedSequences(sink), c.released);
    EXPECT_EQ(buffer.GetStatistics().packetsLost, c.lost);
    for (const Payload& p : sink.payloads) EXPECT_EQ(p.codec, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseTable, ::testing::ValuesIn(kReleaseCases),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             // gtest accepts only letters, digits and underscores in parameter
                             // names, so each other character in the case title becomes '_'.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(BufferFixture, ReceivePathVerdicts) {
    Make(80);
    const Bytes ok13 = MakeRtp(1, 0, kPeer, kGSM, {9});
    // A length of 12 passes the header alone. The buffer must reject it as Malformed and record
    // EmptyPayload as the last parse.
    EXPECT_EQ(buffer.Receive(MakeRtp(1, 0, kPeer, kGSM, {}).data(), 12), EReceive::Malformed);
    EXPECT_EQ(buffer.GetLastParse(), QspRTP::EParse::EmptyPayload);
    // Payload type 96 was never given to SetPayloadNumbers, so the packet is refused as
    // UnknownPayloadType rather than Malformed.
    EXPECT_EQ(buffer.Receive(MakeRtp(1, 0, kPeer, 96, {9}).data(), 13), EReceive::UnknownPayloadType);
    EXPECT_EQ(buffer.Receive(ok13.data(), 13), EReceive::HandedOn);
    ASSERT_EQ(sink.payloads.size(), 1u);
    EXPECT_EQ(sink.payloads[0].codec, kGSMCodec);
    EXPECT_EQ(sink.payloads[0].data, Bytes{9});
    EXPECT_EQ(sink.lines[0], kJitterLine);
    buffer.Reset();
    // After Reset, the same valid packet is refused as Inactive. A timer a minute later then sends
    // neither RTP nor RTCP.
    EXPECT_EQ(buffer.Receive(ok13.data(), 13), EReceive::Inactive);
    buffer.OnTimer(clock.now + 60000);
    EXPECT_TRUE(sink.rtp.empty());
    EXPECT_TRUE(sink.rtcp.empty());
}

TEST_F(BufferFixture, ResetFreesBufferedPackets) {
    Make(80);
    Feed(1, 0);
    // 3 and 5 both sit behind the gap after 1, so the buffer holds two packets until Start runs
    // again.
    EXPECT_EQ(Feed(3, 10), EReceive::Buffered);
    EXPECT_EQ(Feed(5, 10), EReceive::Buffered);
    EXPECT_EQ(buffer.GetStatistics().buffered, 2u);
    buffer.Start();  // a new call: fresh SSRC, nothing kept
    EXPECT_EQ(buffer.GetStatistics().buffered, 0u);
    // After the restart, 9 is treated as a stream's first packet and goes on at once.
    EXPECT_EQ(Feed(9, 20), EReceive::HandedOn);
}

TEST_F(BufferFixture, InterarrivalJitterFollowsTheRfcEstimator) {
    Make(80);
    // Every 20 ms, 160 samples apart: no jitter. Then one packet 10 ms (80 units) late, one on time.
    for (uint16_t s = 1; s <= 5; ++s) Feed(s, s * 20u);
    EXPECT_EQ(buffer.GetStatistics().jitter, 0u);
    Feed(6, 6 * 20 + 10);
    EXPECT_EQ(buffer.GetStatistics().jitter, 5u);  // 80 / 16
    Feed(7, 7 * 20);
    EXPECT_EQ(buffer.GetStatistics().jitter, 9u);  // (80 + 80 - 5) / 16
    // It decays again while arrival stays regular.
    for (uint16_t s = 8; s < 60; ++s) Feed(s, s * 20u);
    EXPECT_LT(buffer.GetStatistics().jitter, 2u);
}

// 65534 arrives at 0 and 0 at 40. The release at 500 gives up on 65535, and then 1 arrives at 520.
TEST_F(BufferFixture, ReportBlockDescribesTheReceivedSource) {
    Make(80);
    Feed(65534, 0);
    Feed(0, 40);  // 65535 missing
    buffer.ReleasePackets(t0 + 500);
    Feed(1, 520);
    QspRTP::TReportBlock block = buffer.MakeReportBlock(clock.now);
    EXPECT_EQ(block.ssrc, kPeer);
    // One sequence wrap gives a cycle count of 1, placed in the upper 16 bits, with highest
    // sequence 1: 0x10000 + 1.
    EXPECT_EQ(block.extendedHighestSequence, 0x00010001u);
    EXPECT_EQ(block.cumulativeLost, 1);
    // 65534 to 1 is four expected packets, and one is lost. 1/4 in 8-bit fixed point is 256 / 4 =
    // 64.
    EXPECT_EQ(block.fractionLost, 64);  // 1 of 4 in this interval
    EXPECT_EQ(block.lastSR, 0u);
    EXPECT_EQ(block.delaySinceLastSR, 0u);
    // The next interval lost nothing.
    Feed(2, 540);
    EXPECT_EQ(buffer.MakeReportBlock(clock.now).fractionLost, 0);
}

TEST_F(BufferFixture, OnlyTheReceivedSourcesSenderReportSetsLsr) {
    Make(80);
    Feed(1, 0);
    // Builds a 28-byte sender report: version 2, packet type 200, and length 6 words ((6 + 1) * 4
    // = 28 bytes). After the SSRC come the two NTP halves.
    auto sr = [](uint32_t ssrc) {
        Bytes p(28, 0);
        p[0] = 0x80;
        p[1] = 200;
        QspRTP::Put16(&p[2], 6);
        QspRTP::Put32(&p[4], ssrc);
        QspRTP::Put32(&p[8], 0xAABBCCDD);
        QspRTP::Put32(&p[12], 0xEEFF0011);
        return p;
    };
    Bytes other = sr(0x777);
    buffer.ReceiveControl(other.data(), 28);
    EXPECT_EQ(buffer.MakeReportBlock(clock.now).lastSR, 0u);
    Bytes ours = sr(kPeer);
    clock.now = t0 + 100;
    buffer.ReceiveControl(ours.data(), 28);
    QspRTP::TReportBlock block = buffer.MakeReportBlock(t0 + 1100);
    // LSR is the middle 32 bits of the NTP time: the seconds' low half 0xCCDD, then the fraction's
    // high half 0xEEFF.
    EXPECT_EQ(block.lastSR, 0xCCDDEEFFu);
    // The report was received at t0 + 100 and the block is made at t0 + 1100. One second in units
    // of 1/65536 s is 65536.
    EXPECT_EQ(block.delaySinceLastSR, 65536u);  // one second
}

TEST_F(BufferFixture, PeriodicWorkSendsOneThingPerTick) {
    Make(80);
    // Classifies each tick's single send by size: a 17-byte RTP packet counts as a keep-alive, an
    // 84-byte RTCP packet as a report, and any other RTCP as a description.
    auto tick = [&](uint64_t at) {
        size_t rtp = sink.rtp.size(), rtcp = sink.rtcp.size();
        clock.now = t0 + at;
        buffer.OnTimer(clock.now);
        if (sink.rtp.size() > rtp) return sink.rtp.back().size() == 17 ? 'K' : '?';
        if (sink.rtcp.size() > rtcp) return sink.rtcp.back().size() == 84 ? 'R' : 'D';
        return '-';
    };
    // Report and description at once, then every 5 s and 14 s; a keep-alive after 10 s of silence.
    std::string seen;
    // Trace: report at 60, description at 120, then nothing until the next report at 5121. The
    // keep-alive comes at 10001, and the report and description pair at 14121 and 14181.
    for (uint64_t at : {60, 120, 180, 5000, 5121, 10000, 10001, 10061, 14121, 14181}) seen += tick(at);
    EXPECT_EQ(seen, "RD--R-K-RD");
    // Audio keeps the keep-alive away.
    const uint8_t payload[] = {1};
    clock.now = t0 + 19000;
    // Sending audio at 19000 restarts the silence count. 20002 is only about 1 s later, while
    // 29001 is 10001 ms later and brings the keep-alive.
    buffer.SendRTP(0, 160, payload, 1, false);
    EXPECT_NE(tick(20002), 'K');
    EXPECT_EQ(tick(29001), 'K');
}

// While the far end takes none of our media (its hold) nothing goes on the RTP port, and a
// keep-alive that falls due then never takes the reports' turn: they go on at their interval.
TEST_F(BufferFixture, ReportsGoOnThroughALongHoldOfTheFarEnd) {
    Make(80);
    // With canSend false, the sink reports the far end as taking no RTP, so every tick can only
    // send RTCP or nothing.
    sink.canSend = false;
    std::vector<uint64_t> reports;
    for (uint64_t at = 60; at < 40000; at += 60) {
        const size_t before = sink.rtcp.size();
        clock.now = t0 + at;
        buffer.OnTimer(clock.now);
        if (sink.rtcp.size() > before) reports.push_back(at);
    }
    EXPECT_TRUE(sink.rtp.empty());
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.back(), 35000u) << "the reports stopped at " << reports.back() << " ms";
    // Allows two 60 ms ticks of slack over the 5 s report interval between consecutive reports.
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i] - reports[i - 1], 5000u + 120) << i;
}

TEST_F(BufferFixture, NoKeepAliveWhenSwitchedOff) {
    CQspRTTPJitterBuffer::TSettings settings;
    settings.keepAlive = false;
    buffer.Init(kJitterLine, &sink, &clock, settings);
    buffer.Start();
    // Each tick passes clock.now + at without moving the clock itself.
    for (uint64_t at = 60; at < 40000; at += 60) buffer.OnTimer(clock.now + at);
    EXPECT_TRUE(sink.rtp.empty());
    EXPECT_FALSE(sink.rtcp.empty());
}

TEST_F(BufferFixture, StartDrawsANonZeroSsrcMostSignificantByteFirst) {
    // The four zero draws would make an SSRC of 0, which must be rejected. Only the low byte of
    // each of the next four draws is used, most significant first, giving 0xABCDEF01.
    clock.randoms = {0, 0, 0, 0, 0x1AB, 0x2CD, 0x3EF, 0x401};
    Make(80);
    EXPECT_EQ(buffer.GetOwnSSRC(), 0xABCDEF01u);
}

}  // namespace
