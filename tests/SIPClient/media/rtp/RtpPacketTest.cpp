// The packets a line sends, byte for byte, and the parser's verdict on what a peer may send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RtpTestSupport.h"
#include "SIPClient/media/rtp/QspRTPPacket.h"

using namespace rtptest;
using QspRTP::EParse;

namespace {

constexpr uint32_t kPacketLine = 3;
constexpr uint32_t kOwnSSRC = 0x12345678;
constexpr uint32_t kPeerSSRC = 0xCAFEBABE;
constexpr uint8_t kPacketPCMU = 0;
constexpr uint8_t kEventType = 101;

class SendFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected packets carry 12 34 56 78 as SSRC, which is kOwnSSRC. The sequence numbers
        // still start at 1.
        clock.randoms = {0x12, 0x34, 0x56, 0x78};
        CQspRTTPJitterBuffer::TSettings settings;
        buffer.Init(kPacketLine, &sink, &clock, settings);
        buffer.SetPayloadNumbers(kPacketPCMU, 0, kPacketPCMU);
        buffer.SetPayloadNumbers(kEventType, CQspRTTPJitterBuffer::kTelephoneEventCodec, kEventType);
        buffer.Start();
    }

    // Declared before the buffer, which holds pointers to both. Members are destroyed in reverse
    // order, so the buffer goes first.
    ManualClock clock;
    RecordingSink sink;
    CQspRTTPJitterBuffer buffer;
};

TEST_F(SendFixture, AudioPacketAndKeepAliveBytes) {
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    buffer.SendRTP(0, 160, payload, sizeof payload, true);
    buffer.SendKeepAlive();
    ASSERT_EQ(sink.rtp.size(), 2u);
    // The first byte is version 2. The second byte is the marker bit, since true was passed, with
    // payload type 0. Then come sequence 1, timestamp 160 as passed (0xA0), the SSRC and the three
    // payload bytes as given.
    EXPECT_EQ(sink.rtp[0],
              (Bytes{0x80, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x12, 0x34, 0x56, 0x78, 0xAA, 0xBB, 0xCC}));
    // The keep-alive shares the sequence counter; timestamp and SSRC stay 0.
    EXPECT_EQ(sink.rtp[1], (Bytes{0x80, 0x0D, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 'r', 'l', 'r', 'w', 'h'}));
}

TEST(RtpSendRefusals, NothingLeavesWithoutStartMapOrPayload) {
    ManualClock clock;
    RecordingSink sink;
    CQspRTTPJitterBuffer buffer;
    // Unlike SendFixture, this buffer is never given a telephone-event type. So both SendDTMF
    // calls, before and after Start, have nothing to send with.
    buffer.Init(kPacketLine, &sink, &clock, {});
    buffer.SetPayloadNumbers(kPacketPCMU, 0, kPacketPCMU);
    const uint8_t payload[] = {1};
    buffer.SendRTP(0, 160, payload, 1, false);  // not started: no SSRC
    buffer.SendDTMF(5, 800);
    buffer.Start();
    buffer.SendRTP(8, 160, payload, 1, false);  // codec not negotiated
    buffer.SendRTP(0, 160, payload, 0, false);  // empty
    // Marks 18 with kNone, so the later send on 18 is refused as no longer negotiated.
    buffer.SetPayloadNumbers(CQspRTTPJitterBuffer::kNone, 18, 18);
    buffer.SendRTP(18, 160, payload, 1, false);  // negotiated away
    buffer.SendDTMF(5, 800);                     // no telephone-event type
    // None of the six attempts reached the sink.
    EXPECT_TRUE(sink.rtp.empty());
}

// One DTMF run. It gives the tone length and packet size in samples, the duration field each
// packet should carry, and how many packets carry the end bit.
struct DTMFCase {
    uint32_t toneLength;
    uint32_t samplesPerPacket;
    std::vector<uint16_t> durations;
    uint32_t endPackets;
};

class DTMFSeries : public SendFixture, public ::testing::WithParamInterface<DTMFCase> {};

TEST_P(DTMFSeries, PacedAtThePacketIntervalWithEndPacketsOnTheAudioClock) {
    const DTMFCase& c = GetParam();
    // Only the samples-per-packet count matters here. It sets both the event's pacing and where
    // the event starts.
    buffer.SetPreferredCodec(18, c.samplesPerPacket);
    // An 8 kHz clock gives 8 samples per ms: 160 samples is 20 ms, 240 is 30 ms.
    const uint64_t interval = c.samplesPerPacket / 8;
    const uint8_t payload[] = {0};
    // One audio packet at 320 places the event on the audio clock. It is then cleared so that
    // index i counts event packets only.
    buffer.SendRTP(0, 320, payload, 1, false);
    sink.rtp.clear();
    buffer.SendDTMF(7, c.toneLength);
    // One packet at once, then one per packet interval and never earlier.
    ASSERT_EQ(sink.rtp.size(), c.durations.empty() ? 0u : 1u);
    for (size_t sent = 1; sent < c.durations.size(); ++sent) {
        clock.now += interval - 1;
        // One ms short of the interval, the pump still reports work pending but sends nothing.
        EXPECT_TRUE(buffer.PumpEvents(clock.now));
        ASSERT_EQ(sink.rtp.size(), sent);
        clock.now += 1;
        buffer.PumpEvents(clock.now);
        ASSERT_EQ(sink.rtp.size(), sent + 1);
    }
    EXPECT_FALSE(buffer.IsSendingEvents());
    const uint32_t eventStart = 320 + c.samplesPerPacket;  // right behind the audio packet
    uint32_t ends = 0;
    for (size_t i = 0; i < sink.rtp.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& p = sink.rtp[i];
        // 12 header bytes plus the 4-byte event payload: key, flags, and a 16-bit duration.
        ASSERT_EQ(p.size(), 16u);
        EXPECT_EQ(p[0], 0x80);
        // Only the first packet of the event carries the marker bit.
        EXPECT_EQ(p[1], kEventType | (i == 0 ? 0x80 : 0));
        EXPECT_EQ(QspRTP::Get16(&p[2]), i + 2);       // after the one audio packet
        EXPECT_EQ(QspRTP::Get32(&p[4]), eventStart);  // the event's fixed timestamp
        EXPECT_EQ(QspRTP::Get32(&p[8]), kOwnSSRC);
        EXPECT_EQ(p[12], 7);
        EXPECT_EQ(QspRTP::Get16(&p[14]), c.durations[i]);
        // 0x8A is the end bit with volume 10, and 0x0A is volume 10 alone. No other flag value is
        // accepted.
        bool end = p[13] == 0x8A;
        EXPECT_TRUE(end || p[13] == 0x0A);
        // The end bit, once set, stays on the repeats.
        if (i > 0 && (sink.rtp[i - 1][13] & 0x80) != 0) {
            EXPECT_TRUE(end);
        }
        ends += end;
    }
    EXPECT_EQ(ends, c.endPackets);
    if (c.durations.empty()) return;
    // Audio captured during the event (its repeated end included) stays home; audio after it
    // keeps its own timestamps.
    sink.rtp.clear();
    // For 800 samples at 160 a packet: seven packets from 480 give 1600. Audio at 1440 falls
    // inside the event and is held back. Audio at 1600 goes out.
    const uint32_t eventEnd = eventStart + static_cast<uint32_t>(c.durations.size()) * c.samplesPerPacket;
    buffer.SendRTP(0, eventEnd - c.samplesPerPacket, payload, 1, false);
    EXPECT_TRUE(sink.rtp.empty());
    buffer.SendRTP(0, eventEnd, payload, 1, false);
    ASSERT_EQ(sink.rtp.size(), 1u);
    EXPECT_EQ(QspRTP::Get32(&sink.rtp.back()[4]), eventEnd);
}

// Counts duration up by s for each packet while the samples sent stay below t, then repeats the
// final, rounded-up duration three times as the end packets. Durations(160, 800) gives 160, 320,
// 480, 640, then 800 three times. This is the first hand-written case, and the 240 and 100 cases
// come out the same way.
std::vector<uint16_t> Durations(uint32_t s, uint32_t t) {
    std::vector<uint16_t> out;
    uint32_t d = s;
    for (uint32_t sent = s; sent < t; sent += s, d += s) out.push_back(static_cast<uint16_t>(d));
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint16_t>(d));
    return out;
}

// Names take the form T800_S160. The two 800-sample tones differ in the S part, so each name is
// unique.
INSTANTIATE_TEST_SUITE_P(Events, DTMFSeries,
                         ::testing::Values(DTMFCase{800, 160, {160, 320, 480, 640, 800, 800, 800}, 3},
                                           DTMFCase{800, 240, {240, 480, 720, 960, 960, 960}, 3},
                                           DTMFCase{2800, 160, Durations(160, 2800), 3},
                                           DTMFCase{100, 160, {160, 160, 160}, 3}, DTMFCase{0, 160, {}, 0}),
                         [](const ::testing::TestParamInfo<DTMFCase>& info) {
                             return "T" + std::to_string(info.param.toneLength) + "_S" +
                                    std::to_string(info.param.samplesPerPacket);
                         });

TEST(DTMFSeriesShape, LongToneHasSeventeenPacketsBeforeTheEnd) {
    std::vector<uint16_t> d = Durations(160, 2800);
    // Seventeen growing durations up to 2720. The loop leaves d at 2880, which then appears in
    // three end packets, so twenty in all.
    ASSERT_EQ(d.size(), 20u);
    EXPECT_EQ(d[16], 2720);
    EXPECT_EQ(d[17], 2880);
}

// "dtmf 123#": four keys given at once go one after the other, each packet one interval after
// the one before, every event on the audio clock right behind the one before; audio that
// follows keeps the timestamps it was captured with, so the stream never runs ahead.
TEST_F(SendFixture, KeysGivenTogetherFollowEachOtherAtThePacketInterval) {
    buffer.SetPreferredCodec(0, 160);
    const uint8_t payload[] = {0};
    buffer.SendRTP(0, 320, payload, 1, false);
    sink.rtp.clear();
    const uint64_t t0 = clock.now;
    // Four keys are queued at once. Only the first packet goes out inside the first SendDTMF.
    for (uint8_t key : {1, 2, 3, 11}) buffer.SendDTMF(key, 800);
    std::vector<uint64_t> sentAt;
    // Pumping every 5 ms can catch a packet sent early or a burst. The 200-step cap (1000 ms) is
    // well above the 560 ms that 28 packets at 20 ms need.
    for (int step = 0; step < 200 && buffer.IsSendingEvents(); ++step) {
        const size_t before = sink.rtp.size();
        buffer.PumpEvents(clock.now);
        ASSERT_LE(sink.rtp.size(), before + 1) << "a burst at " << clock.now - t0 << " ms";
        if (sink.rtp.size() > before) sentAt.push_back(clock.now - t0);
        clock.now += 5;
    }
    // Each 800-sample event at 160 a packet makes four growing packets and three end packets.
    ASSERT_EQ(sink.rtp.size() + 0, 4u * 7u);
    ASSERT_EQ(sentAt.size() + 1, sink.rtp.size());  // the first left inside SendDTMF
    // The 20 ms spacing also holds across the boundary from one event's last end packet to the
    // next event's first packet.
    for (size_t i = 0; i + 1 < sentAt.size(); ++i) EXPECT_EQ(sentAt[i + 1] - sentAt[i], 20u) << i;
    uint32_t expectedStart = 480;
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Bytes& first = sink.rtp[k * 7];
        EXPECT_EQ(first[1] & 0x80, 0x80);  // each event opens with the marker
        const uint8_t keys[] = {1, 2, 3, 11};
        EXPECT_EQ(first[12], keys[k]);
        const uint32_t start = QspRTP::Get32(&first[4]);
        // Each starts where the clock stands: 140 ms (7 intervals) after the one before.
        EXPECT_EQ(start, expectedStart);
        // Seven packets of 160 samples: 1120 samples, or 140 ms at 8 per ms.
        expectedStart = start + 7 * 160;
        // The seventh packet, the last end repeat, keeps the event's opening timestamp.
        EXPECT_EQ(QspRTP::Get32(&sink.rtp[k * 7 + 6][4]), start);
    }
    // Audio captured once the last event's time is over (the interval of its last packet) carries
    // its own time, and goes out as it is: the packet finished one packet after that.
    sink.rtp.clear();
    // 28 packets of 20 ms plus one more interval is 580 ms. The audio clock, 320 at t0, then
    // stands at 320 + 580 × 8 = 4960.
    clock.now = t0 + 4 * 7 * 20 + 20;
    const uint32_t audioNow = 320 + static_cast<uint32_t>(clock.now - t0) * 8;
    buffer.SendRTP(0, audioNow, payload, 1, false);
    ASSERT_EQ(sink.rtp.size(), 1u);
    EXPECT_EQ(QspRTP::Get32(&sink.rtp[0][4]), audioNow);
}

TEST_F(SendFixture, CompoundReportAndSourceDescriptionBytes) {
    // One 160-octet packet, so the expected report counts 1 packet and 0xA0 octets.
    const uint8_t audio[160] = {};
    buffer.SendRTP(0, 320, audio, sizeof audio, false);
    // Received: 100, 101, 103; 102 is given up after the hold time.
    const uint64_t t0 = clock.now;
    for (auto [seq, dt] : {std::pair<uint16_t, int>{100, 0}, {101, 20}, {103, 60}}) {
        clock.now = t0 + dt;
        // 13 is the 12-byte header plus the one payload byte. Peer timestamps advance by 160 per
        // sequence step from 16000.
        buffer.Receive(MakeRtp(seq, 16000 + (seq - 100) * 160, kPeerSSRC, kPacketPCMU, {1}).data(), 13);
    }
    // Releasing at 200 ms past the first arrival gives up on 102, so 1 of the 4 expected packets
    // (100 to 103) is lost.
    buffer.ReleasePackets(t0 + 200);
    // The peer's sender report, 500 ms before ours.
    Bytes sr(28, 0);
    sr[0] = 0x80;
    sr[1] = 200;
    // Length 6 is the packet's 28 bytes in 32-bit words, minus one. Bytes 8 to 15 are its NTP
    // time.
    QspRTP::Put16(&sr[2], 6);
    QspRTP::Put32(&sr[4], kPeerSSRC);
    QspRTP::Put32(&sr[8], 0x11223344);
    QspRTP::Put32(&sr[12], 0x55667788);
    clock.now = t0 + 1000;
    ASSERT_EQ(buffer.ReceiveControl(sr.data(), static_cast<uint32_t>(sr.size())), QspRTP::ERTCPParse::Ok);
    clock.now = t0 + 1500;
    buffer.SetCanonicalName(CLbString("unknown@192.168.1.20"));
    buffer.SendReport();
    buffer.SendSourceDescription();
    ASSERT_EQ(sink.rtcp.size(), 2u);
    // Report block for the peer: fraction lost 0x40 is 1 of 4 × 256, then cumulative lost 1 and
    // highest sequence 103 (0x67), then jitter 0. Last-SR 0x33445566 is the middle 32 bits of the
    // peer's NTP time. The delay 0x8000 is 32768/65536 s, the 500 ms between its arrival and our
    // report.
    const Bytes block = {0xCA, 0xFE, 0xBA, 0xBE, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x67,
                         0x00, 0x00, 0x00, 0x00, 0x33, 0x44, 0x55, 0x66, 0x00, 0x00, 0x80, 0x00};
    // Its RTP time is the stream's clock at its time: 1.5 s on from the end of our one packet
    // (320 + 160 + 12000).
    Bytes expected = {0x81, 0xC8, 0x00, 0x0C, 0x12, 0x34, 0x56, 0x78, 0xE1, 0x00, 0x00, 0x00, 0x80, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x30, 0xC0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0};
    expected.insert(expected.end(), block.begin(), block.end());
    // The sender report (0x81 0xC8, 12 words, 52 bytes) is followed by a receiver report (0x81
    // 0xC9, 7 words) carrying the same block.
    expected.insert(expected.end(), {0x81, 0xC9, 0x00, 0x07, 0x12, 0x34, 0x56, 0x78});
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(sink.rtcp[0], expected);

    const Bytes& sdes = sink.rtcp[1];
    // The 84 bytes of sender and receiver report come again, then a 32-byte source description.
    ASSERT_EQ(sdes.size(), 116u);
    // The fraction lost covers the interval since the previous report: nothing new was lost.
    EXPECT_EQ(sdes[32], 0x00);
    Bytes tail(sdes.begin() + 84, sdes.end());
    // An SDES with one chunk: item type 1 and text length 20, then the text, then an end octet and
    // one pad octet to reach 32 bytes (length 7).
    Bytes expectedTail = {0x81, 0xCA, 0x00, 0x07, 0x12, 0x34, 0x56, 0x78, 0x01, 20};
    for (char c : std::string("unknown@192.168.1.20")) expectedTail.push_back(static_cast<uint8_t>(c));
    expectedTail.insert(expectedTail.end(), {0x00, 0x00});
    EXPECT_EQ(tail, expectedTail);
    QspRTP::TControlView view;
    // The compound packet that carries the description passes the same parser used for incoming
    // control packets.
    EXPECT_EQ(QspRTP::ParseControl(sdes.data(), sdes.size(), &view), QspRTP::ERTCPParse::Ok);
}

TEST(SourceDescriptionSize, PaddedToWholeWordsWithAnEndItem) {
    struct {
        size_t n;
        uint32_t size;
    } cases[] = {{0, 12}, {1, 12}, {2, 16}, {5, 16}, {6, 20}, {20, 32}, {255, 268}, {256, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.n);
        uint32_t size = QspRTP::SourceDescriptionSize(c.n);
        EXPECT_EQ(size, c.size);
        if (size != 0) {
            EXPECT_GE(size - 10, c.n + 1);  // room for the text and a null octet
        }
    }
}

// The fraction is ms × 2³² / 1000 rounded to nearest. 1 ms is 4294967.296, giving 4294967. 999 ms
// is 4290672328.704, giving 4290672329. In 2036 the 32-bit seconds count wraps back to 0.
TEST(NtpTime, CivilDatesAndMilliseconds) {
    struct {
        uint32_t y, mo, d, h, mi, s, ms;
        uint32_t seconds, fraction;
    } cases[] = {
        {1900, 1, 1, 0, 0, 0, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0, 1, 2208988800u, 4294967},
        {2000, 2, 29, 12, 0, 0, 500, 3160814400u, 2147483648u},
        {2026, 12, 12, 21, 30, 5, 999, 4006099805u, 4290672329u},
        {2036, 2, 7, 6, 28, 16, 0, 0, 0},  // the first era ends
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.y);
        QspRTP::TNtpTime t = QspRTP::CivilTimeToNTP(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        EXPECT_EQ(t.seconds, c.seconds);
        EXPECT_EQ(t.fraction, c.fraction);
    }
}

// ---- parsing ------------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    Bytes packet;
    EParse result;
    Bytes payload;
};

// A 12-byte RTP header with sequence 5, timestamp 0x140 (320) and the peer SSRC, which is what the
// checks on Ok cases expect. `first` sets the version, padding, extension and CSRC-count bits.
Bytes Header(uint8_t first, uint8_t second = 0) {
    return {first, second, 0x00, 0x05, 0, 0, 0x01, 0x40, 0xCA, 0xFE, 0xBA, 0xBE};
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RtpParse, ReceiveTable) {
    // Example of "CSRC, extension and padding": 0xB1 sets padding, extension and one CSRC. The
    // CSRC takes 4 bytes and an extension header of zero words takes 4 more. That leaves 6 as
    // payload, with the final 2 counting itself and the 0 before it as padding.
    const ParseCase cases[] = {
        {"plain, one byte", Join(Header(0x80), {7}), EParse::Ok, {7}},
        {"exactly the header", Header(0x80), EParse::EmptyPayload, {}},
        {"truncated header", Bytes(11, 0x80), EParse::TooShort, {}},
        {"nothing", {}, EParse::TooShort, {}},
        {"version 1", Join(Header(0x40), {7}), EParse::BadVersion, {}},
        {"version 3", Join(Header(0xC0), {7}), EParse::BadVersion, {}},
        {"padding of 4", Join(Header(0xA0), {1, 2, 0, 0, 0, 4}), EParse::Ok, {1, 2}},
        {"padding eats the payload", Join(Header(0xA0), {0, 0, 0, 4}), EParse::EmptyPayload, {}},
        {"padding beyond the datagram", Join(Header(0xA0), {1, 2, 200}), EParse::BadPadding, {}},
        {"two CSRC", Join(Header(0x82), {0, 0, 0, 1, 0, 0, 0, 2, 9}), EParse::Ok, {9}},
        {"CSRC list cut short", Join(Header(0x83), {0, 0, 0, 1, 0, 0, 0, 2, 9}), EParse::TruncatedCSRC, {}},
        {"fifteen CSRC on a short packet", Join(Header(0x8F), {1, 2, 3}), EParse::TruncatedCSRC, {}},
        {"extension of one word", Join(Header(0x90), {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 5}), EParse::Ok, {5}},
        {"extension then nothing", Join(Header(0x90), {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}), EParse::EmptyPayload, {}},
        {"extension longer than the packet",
         Join(Header(0x90), {0xBE, 0xDE, 0xFF, 0xFF, 1}),
         EParse::TruncatedExtension,
         {}},
        {"extension header cut", Join(Header(0x90), {0xBE, 0xDE}), EParse::TruncatedExtension, {}},
        {"CSRC, extension and padding", Join(Header(0xB1), {0, 0, 0, 1, 0, 0, 0, 0, 6, 0, 2}), EParse::Ok, {6}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        QspRTP::TPacketView view;
        EXPECT_EQ(QspRTP::ParsePacket(c.packet.data(), c.packet.size(), &view), c.result)
            << QspRTP::DescribeParse(QspRTP::ParsePacket(c.packet.data(), c.packet.size(), &view));
        // View fields are only checked for packets that parse as Ok.
        if (c.result != EParse::Ok) continue;
        EXPECT_EQ(Bytes(view.payload, view.payload + view.payloadLength), c.payload);
        EXPECT_EQ(view.sequence, 5);
        EXPECT_EQ(view.timestamp, 320u);
        EXPECT_EQ(view.ssrc, kPeerSSRC);
    }
}

TEST(RtcpParse, CompoundValidity) {
    // Builds one control packet of words + 1 32-bit words, with the length field holding words.
    auto rr = [](uint8_t first, uint8_t type, uint16_t words) {
        Bytes p(4u * (words + 1u), 0);
        p[0] = first;
        p[1] = type;
        QspRTP::Put16(&p[2], words);
        return p;
    };
    using QspRTP::ERTCPParse;
    const struct {
        const char* name;
        Bytes packet;
        ERTCPParse result;
    } cases[] = {
        {"RR alone", rr(0x80, 201, 1), ERTCPParse::Ok},
        {"SR then SDES", Join(rr(0x80, 200, 6), rr(0x81, 202, 2)), ERTCPParse::Ok},
        {"starts with SDES", rr(0x81, 202, 2), ERTCPParse::BadFirstPacket},
        {"first padded", rr(0xA0, 201, 1), ERTCPParse::BadFirstPacket},
        {"padding in the middle", Join(Join(rr(0x80, 201, 1), rr(0xA0, 202, 1)), rr(0x80, 203, 1)),
         ERTCPParse::BadPadding},
        {"padding on the last", Join(rr(0x80, 201, 1), rr(0xA1, 203, 1)), ERTCPParse::Ok},
        {"second version 1", Join(rr(0x80, 201, 1), rr(0x40, 202, 1)), ERTCPParse::BadVersion},
        {"not whole words", Bytes{0x80, 201, 0, 1, 0, 0, 0, 0, 0}, ERTCPParse::TooShort},
        {"claims more than it has", Bytes{0x80, 201, 0, 9, 0, 0, 0, 0}, ERTCPParse::BadLength},
        {"trailing half packet", Join(rr(0x80, 201, 1), Bytes{0x80, 202, 0, 5}), ERTCPParse::BadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QspRTP::TControlView view;
        EXPECT_EQ(QspRTP::ParseControl(c.packet.data(), c.packet.size(), &view), c.result);
    }
}

}  // namespace
