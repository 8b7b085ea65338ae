// What a line sends, written to a capture file and read back by an independent dissector
// (tshark): audio, telephone events, keep-alives and the two RTCP shapes must all dissect
// without a malformed packet or a length complaint.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "RtpTestSupport.h"
#include "support/PeerProcess.h"

using namespace rtptest;

namespace {

constexpr uint16_t kRtpPort = 40000;  // only a label inside the file; nothing binds it

// A capture of raw IPv4 datagrams (link type 101), one UDP datagram a record.
class PcapWriter {
public:
    // Writes the pcap global header in host byte order, so a reader can tell the byte order from
    // the magic number. The other fields are version 2.4, zero zone and accuracy, and a 65535
    // snapshot length.
    explicit PcapWriter(const std::string& path) : m_out(path, std::ios::binary) {
        Put32(0xA1B2C3D4);
        Put16(2);
        Put16(4);
        Put32(0);
        Put32(0);
        Put32(65535);
        Put32(101);
    }
    // Puts a 20-byte IPv4 header and an 8-byte UDP header in front of each payload. For a 172-byte
    // RTP packet the IP total length is 200 and the UDP length is 180.
    void Add(const Bytes& payload, uint16_t destinationPort, uint32_t ms) {
        Bytes ip(28, 0);
        const uint16_t total = static_cast<uint16_t>(ip.size() + payload.size());
        ip[0] = 0x45;
        QspRTP::Put16(&ip[2], total);
        ip[8] = 64;
        ip[9] = 17;
        QspRTP::Put32(&ip[12], 0x7F000001);
        QspRTP::Put32(&ip[16], 0x7F000002);
        // The checksum covers only the 20 IPv4 header bytes, summed while the checksum field is
        // still zero. Carries are folded back in and the result is complemented. The UDP checksum
        // stays zero, which means none in IPv4.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += QspRTP::Get16(&ip[i]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        QspRTP::Put16(&ip[10], static_cast<uint16_t>(~sum));
        QspRTP::Put16(&ip[20], destinationPort);  // source port: the same pair
        QspRTP::Put16(&ip[22], destinationPort);
        QspRTP::Put16(&ip[24], static_cast<uint16_t>(8 + payload.size()));
        ip.insert(ip.end(), payload.begin(), payload.end());
        // The record header's seconds are a fixed base plus ms/1000, and its microseconds come
        // from the remainder: ms 1050 gives base+1 s and 50000 µs. Captured and original lengths
        // are equal since nothing is truncated.
        Put32(1700000000 + ms / 1000);
        Put32((ms % 1000) * 1000);
        Put32(static_cast<uint32_t>(ip.size()));
        Put32(static_cast<uint32_t>(ip.size()));
        m_out.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
    }

private:
    // Host byte order, to match the magic number written in the constructor.
    void Put16(uint16_t v) { m_out.write(reinterpret_cast<const char*>(&v), 2); }
    void Put32(uint32_t v) { m_out.write(reinterpret_cast<const char*>(&v), 4); }
    std::ofstream m_out;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one past each hit, so overlapping occurrences are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(RtpCapture, TsharkDissectsEverythingWeSend) {
    const std::string tshark = vtest::FindProgram("tshark");
    if (tshark.empty()) GTEST_SKIP() << "tshark is not installed";
    vtest::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());

    ManualClock clock;
    RecordingSink sink;
    CQspRTTPJitterBuffer buffer;
    buffer.Init(1, &sink, &clock, {});
    buffer.SetPayloadNumbers(0, 0, 0);
    buffer.SetPayloadNumbers(101, CQspRTTPJitterBuffer::kTelephoneEventCodec, 101);
    buffer.SetCanonicalName(CLbString("unknown@192.168.1.20"));
    buffer.Start();
    // Something received, so the report blocks carry a source.
    Bytes in = MakeRtp(7, 800, 0xCAFEBABE, 0, {0xFF});
    buffer.Receive(in.data(), static_cast<uint32_t>(in.size()));

    const uint8_t silence[160] = {0xFF};
    // Timestamps step by 160 per 160-byte frame, and only the first packet carries the marker.
    // Only silence[0] is 0xFF; the remaining bytes are zero.
    for (uint32_t i = 0; i < 5; ++i) buffer.SendRTP(0, 160 * i, silence, sizeof silence, i == 0);
    buffer.SendDTMF(5, 800);
    while (buffer.PumpEvents(clock.now)) clock.now += 20;
    buffer.SendKeepAlive();
    buffer.SendReport();
    buffer.SendSourceDescription();
    const size_t rtpCount = sink.rtp.size();
    // 5 audio, 7 telephone-event and 1 keep-alive packet.
    ASSERT_EQ(rtpCount, 5u + 7u + 1u);
    ASSERT_EQ(sink.rtcp.size(), 2u);

    const std::string capture = dir.File("line.pcap");
    {
        // The inner scope closes the file, so it is fully written before tshark reads it.
        PcapWriter pcap(capture);
        uint32_t ms = 0;
        for (const Bytes& p : sink.rtp) pcap.Add(p, kRtpPort, ms += 20);
        for (const Bytes& p : sink.rtcp) pcap.Add(p, kRtpPort + 1, ms += 20);
    }

    vtest::PeerProcess run;
    // With no signalling to go by, the decode-as rules tell tshark that the RTP port carries RTP,
    // the next port carries RTCP, and payload type 101 carries telephone events.
    const std::string rtpRule = "udp.port==" + std::to_string(kRtpPort) + ",rtp";
    const std::string rtcpRule = "udp.port==" + std::to_string(kRtpPort + 1) + ",rtcp";
    ASSERT_TRUE(
        run.Start({tshark, "-n", "-r", capture, "-d", rtpRule, "-d", rtcpRule, "-d", "rtp.pt==101,rtpevent", "-V"},
                  dir.File("tshark.txt")));
    ASSERT_EQ(run.WaitExit(std::chrono::seconds(120)), 0) << run.Output();
    const std::string out = run.Output();
    EXPECT_EQ(Count(out, "Malformed"), 0u) << out;
    EXPECT_EQ(Count(out, "[Expert Info (Warning"), 0u) << out;
    EXPECT_EQ(Count(out, "[Expert Info (Error"), 0u) << out;
    // The trailing newline matches only the protocol's heading line in the verbose tree.
    EXPECT_EQ(Count(out, "Real-Time Transport Protocol\n"), rtpCount);
    EXPECT_EQ(Count(out, "RFC 2833 RTP Event\n"), 7u);
    EXPECT_EQ(Count(out, "Event ID: DTMF Five 5 (5)"), 7u);
    EXPECT_EQ(Count(out, "Real-time Transport Control Protocol (Sender Report)\n"), 2u);
    EXPECT_EQ(Count(out, "Real-time Transport Control Protocol (Receiver Report)\n"), 2u);
    EXPECT_EQ(Count(out, "Real-time Transport Control Protocol (Source description)\n"), 1u);
    EXPECT_NE(out.find("unknown@192.168.1.20"), std::string::npos);
    EXPECT_EQ(Count(out, "RTCP frame length check: OK"), 2u) << out;
}

}  // namespace
