// The loopback RTP capture: its reader takes RTP out of a pcap file and skips what is not RTP
// or does not fit, and a live capture of a PCMU call between two baresips holds the stream
// whose payloads, decoded here, are the speech that was sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/RtpCapture.h"

namespace {

using namespace std::chrono_literals;

std::string Le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}
std::string Be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// One Ethernet/IPv4/UDP frame from port 4000 to 5000 carrying the bytes, as a pcap record.
std::string Record(const std::string& udpPayload) {
    std::string udp =
        Be16(4000) + Be16(5000) + Be16(static_cast<uint16_t>(8 + udpPayload.size())) + Be16(0) + udpPayload;
    std::string ip = std::string("\x45\x00", 2) + Be16(static_cast<uint16_t>(20 + udp.size())) +
                     std::string("\x00\x00\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16) + udp;
    std::string frame = std::string(12, '\0') + std::string("\x08\x00", 2) + ip;
    return Le32(0) + Le32(0) + Le32(static_cast<uint32_t>(frame.size())) + Le32(static_cast<uint32_t>(frame.size())) +
           frame;
}

std::string Rtp(uint8_t first, uint8_t second, uint16_t seq, const std::string& rest) {
    return std::string{static_cast<char>(first), static_cast<char>(second)} + Be16(seq) +
           std::string("\x00\x00\x00\xa0\x11\x22\x33\x44", 8) + rest;
}

TEST(LoopbackRtpCapture, ReaderTakesRtpAndSkipsTheRest) {
    const std::string header =
        Le32(0xa1b2c3d4u) + std::string("\x02\x00\x04\x00", 4) + Le32(0) + Le32(0) + Le32(65535) + Le32(1);
    std::string file = header;
    file += Record(Rtp(0x80, 0x00, 7, "abc"));                           // plain PCMU
    file += Record(Rtp(0x81, 0x80 | 8, 8, "CSRC" + std::string("xy")));  // one CSRC, marker
    file += Record(Rtp(0xA0, 3, 9, std::string("gsm\0\0\x02", 6)));      // two bytes of padding
    file += Record(Rtp(0x80, 200, 10, "report"));                        // RTCP sender report
    file += Record(Rtp(0x40, 0, 11, "v1"));                              // not version 2
    file += Record(Rtp(0x8F, 0, 12, "short"));                           // 15 CSRCs that are not there
    file += Record(Rtp(0xA0, 0, 13, std::string("\x09", 1)));            // padding longer than the payload
    file += Record("tiny");                                              // shorter than an RTP header
    vtest::RtpCapture capture;
    ASSERT_TRUE(capture.Parse(file + Record(Rtp(0x80, 0, 14, "z")).substr(0, 30)));  // cut-off last record
    const auto& p = capture.Packets();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].payload, "abc");
    EXPECT_EQ(p[0].payloadType, 0);
    EXPECT_EQ(p[0].sequence, 7);
    EXPECT_EQ(p[0].timestamp, 160u);
    EXPECT_EQ(p[0].ssrc, 0x11223344u);
    EXPECT_EQ(p[0].srcPort, 4000);
    EXPECT_EQ(p[0].dstPort, 5000);
    EXPECT_EQ(p[1].payload, "xy");
    EXPECT_TRUE(p[1].marker);
    EXPECT_EQ(p[1].payloadType, 8);
    EXPECT_EQ(p[2].payload, std::string("gsm\0", 4));
    EXPECT_FALSE(capture.Parse("not a capture file at all"));
    EXPECT_FALSE(capture.Parse(header.substr(0, 20)));
}

// G.711 mu-law to linear (ITU-T G.711), the decoder this test trusts.
int16_t MuLaw(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

TEST(LoopbackRtpCapture, LiveCallCarriesTheSpeechOnTheWire) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty() ||
        vtest::FindProgram("dumpcap").empty())
        GTEST_SKIP() << "kamailio, baresip or dumpcap is not installed";
    const std::string speech = vtest::SpeechFixtureWav();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
    vtest::KamailioPeer kamailio;
    ASSERT_TRUE(kamailio.Start()) << kamailio.Error();
    vtest::BaresipPeer alice, bob;
    vtest::BaresipPeer::Options o;
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    o.sourceWav = speech;
    ASSERT_TRUE(alice.Start(o)) << alice.Error();
    o.user = "bob";
    o.password = kamailio.Password("bob");
    o.autoAnswer = true;
    o.sourceWav.clear();
    ASSERT_TRUE(bob.Start(o)) << bob.Error();

    vtest::RtpCapture capture;
    const int first = bob.RtpFirstPort();
    ASSERT_TRUE(capture.Start("udp dst portrange " + std::to_string(first) + "-" + std::to_string(first + 9)))
        << capture.Error();
    ASSERT_TRUE(alice.Dial(kamailio.Aor("bob")));
    ASSERT_TRUE(alice.WaitEvent("CALL_ESTABLISHED", 10s)) << alice.EventTrace();
    ASSERT_TRUE(bob.WaitEvent("CALL_ESTABLISHED", 10s)) << bob.EventTrace();
    const int from = alice.LocalRtpPort(), to = bob.LocalRtpPort();
    ASSERT_GE(to, first);
    ASSERT_LE(to, first + 9);
    const size_t length = vtest::SpeechFixture8k().size();
    ASSERT_TRUE(vtest::WaitFor([&] { return alice.RecordedSamples("enc") >= length + 1600; }, 40s, 100ms));
    ASSERT_TRUE(alice.Hangup());
    ASSERT_TRUE(bob.WaitEvent("CALL_CLOSED", 10s)) << bob.EventTrace();
    // Other tests running beside this one may send to ports of the same range, so the stream
    // is picked by both ends. Its last packets reach the capture file a moment after the call
    // ended: the capture stops once the file holds the whole speech.
    const auto sent = [&](const vtest::RtpCapture& c) {
        return c.Stream(static_cast<uint16_t>(from), static_cast<uint16_t>(to), 0).size() > length / 160;
    };
    capture.WaitForPackets(sent, 5s);  // the check below says whether they came
    ASSERT_TRUE(capture.Stop());

    const auto stream = capture.Stream(static_cast<uint16_t>(from), static_cast<uint16_t>(to), 0);
    ASSERT_GT(stream.size(), length / 160) << capture.Log();
    std::vector<int16_t> decoded;
    for (size_t i = 0; i < stream.size(); ++i) {
        EXPECT_EQ(stream[i].payload.size(), 160u);
        if (i > 0) {
            EXPECT_EQ(static_cast<uint16_t>(stream[i].sequence - stream[i - 1].sequence), 1);
            EXPECT_EQ(stream[i].timestamp - stream[i - 1].timestamp, 160u);
        }
        for (char c : stream[i].payload) decoded.push_back(MuLaw(static_cast<uint8_t>(c)));
    }
    const auto m = vtest::CompareAudio(vtest::SpeechFixture8k(), decoded, 0, 16000);
    EXPECT_GT(m.alignment.peak, 0.98);
    EXPECT_GT(m.segmentalSnr, 25.0);
    EXPECT_GT(m.coverage, 0.99);
}

}  // namespace
