#pragma once
// Captures UDP on the loopback interface with dumpcap (Wireshark's capture tool, package
// tshark) while a test runs, and reads the datagrams and the RTP packets out of the capture:
// to check what a peer put on the wire (payload type, timestamps, the payload itself for a decoder the test
// trusts). The capture runs in a process group of its own and is stopped exactly; the
// capture file is parsed here with every length checked, and anything that is not IPv4/UDP
// carrying RTP version 2 is skipped.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vtest {

struct RtpPacket {
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::string payload;
    double seconds = 0;  // when it was captured (the capture's clock: the system's, in seconds)
};

// Any UDP datagram of the capture, RTP or not (SIP, keep-alives).
struct UdpDatagram {
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    std::string payload;
    double seconds = 0;  // when it was captured, as RtpPacket::seconds
};

class RtpCapture {
public:
    RtpCapture() = default;
    RtpCapture(const RtpCapture&) = delete;
    RtpCapture& operator=(const RtpCapture&) = delete;
    ~RtpCapture() { m_process.Stop(SIGINT, std::chrono::seconds(3)); }

    // Starts capturing loopback traffic that matches the capture filter (e.g. "udp portrange
    // 20000-20009") and waits (bounded) until the capture runs. False with Error() set when
    // dumpcap is missing or cannot capture.
    bool Start(const std::string& filter) {
        const std::string dumpcap = FindProgram("dumpcap");
        if (dumpcap.empty()) {
            m_error = "dumpcap is not installed (Debian package tshark)";
            return false;
        }
        m_file = m_dir.File("capture.pcap");
        if (!m_process.Start({dumpcap, "-i", "lo", "-P", "-f", filter, "-w", m_file}, m_dir.File("dumpcap.log"))) {
            m_error = "cannot start dumpcap";
            return false;
        }
        // dumpcap writes the file header and says so once the interface is open.
        const bool ready = WaitFor(
            [&] {
                return !m_process.Running() ||
                       (ReadFile(m_file).size() >= 24 && m_process.OutputContains("Capturing on"));
            },
            std::chrono::seconds(10));
        if (!ready || !m_process.Running()) {
            m_error = "dumpcap did not start capturing:\n" + m_process.Output();
            m_process.Stop();
            return false;
        }
        return true;
    }

    // Waits (bounded) while the capture runs until the packets dumpcap has written out so far
    // satisfy `done`. The kernel hands dumpcap its packets in blocks, a block when it is full
    // or its time-out has passed, and dumpcap writes them out a few times a second: the last
    // packets of a call reach the file some hundreds of milliseconds after they were sent, and
    // a stop before then loses them (a stop at once lost a few of a hundred here).
    bool WaitForPackets(const std::function<bool(const RtpCapture&)>& done, std::chrono::milliseconds deadline) {
        return WaitFor([&] { return m_process.Running() && Parse(ReadFile(m_file)) && done(*this); }, deadline,
                       std::chrono::milliseconds(50));
    }

    // Ends the capture (dumpcap writes out what it holds) and reads the RTP packets.
    bool Stop() {
        m_process.Stop(SIGINT, std::chrono::seconds(5));
        return Parse(ReadFile(m_file));
    }

    const std::string& Error() const { return m_error; }
    const std::string& File() const { return m_file; }
    // Every UDP datagram captured, in capture order.
    const std::vector<UdpDatagram>& Datagrams() const { return m_datagrams; }
    // dumpcap's own report (after Stop: the packets it captured and dropped).
    std::string Log() const { return m_process.Output(); }
    // Every RTP packet captured, in capture order.
    const std::vector<RtpPacket>& Packets() const { return m_packets; }
    // The packets sent from one port to another (and of one payload type when given), in
    // sequence order (sequence numbers taken as wrapping).
    std::vector<RtpPacket> Stream(uint16_t from, uint16_t to, int payloadType = -1) const {
        std::vector<RtpPacket> out;
        for (const auto& p : m_packets)
            if (p.srcPort == from && p.dstPort == to && (payloadType < 0 || p.payloadType == payloadType))
                out.push_back(p);
        if (!out.empty()) {
            const uint16_t first = out.front().sequence;
            std::stable_sort(out.begin(), out.end(), [first](const RtpPacket& a, const RtpPacket& b) {
                return static_cast<uint16_t>(a.sequence - first) < static_cast<uint16_t>(b.sequence - first);
            });
        }
        return out;
    }

    // Reads a pcap file's RTP packets (public so a test can feed it any file); false when the
    // file is not a pcap capture of a link type known here.
    bool Parse(const std::string& b) {
        m_packets.clear();
        m_datagrams.clear();
        if (b.size() < 24) return false;
        const uint32_t magic = Get32(b, 0, false);
        bool big = false;
        if (magic == 0xa1b2c3d4u || magic == 0xa1b23c4du) big = false;
        else if (magic == 0xd4c3b2a1u || magic == 0x4d3cb2a1u) big = true;
        else return false;
        // The record times' fraction is in nanoseconds in the second form of the magic number.
        const double fraction = magic == 0xa1b23c4du || magic == 0x4d3cb2a1u ? 1e-9 : 1e-6;
        const uint32_t link = Get32(b, 20, big);
        size_t linkHeader = 0;
        if (link == 1) linkHeader = 14;         // Ethernet, as Linux gives for lo
        else if (link == 113) linkHeader = 16;  // Linux cooked
        else if (link == 276) linkHeader = 20;  // Linux cooked v2
        else if (link == 101) linkHeader = 0;   // raw IP
        else return false;
        for (size_t at = 24; at + 16 <= b.size();) {
            const size_t captured = Get32(b, at + 8, big);
            const size_t body = at + 16;
            if (captured > b.size() - body) break;  // cut short at the end of the capture
            ParseFrame(b.substr(body + std::min(linkHeader, captured), captured - std::min(linkHeader, captured)),
                       Get32(b, at, big) + Get32(b, at + 4, big) * fraction);
            at = body + captured;
        }
        return true;
    }

private:
    static uint32_t Get32(const std::string& b, size_t at, bool swap) {
        uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
                     static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
                     static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
        return swap ? __builtin_bswap32(v) : v;
    }
    static uint32_t Net(const std::string& b, size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
        return v;
    }

    void ParseFrame(const std::string& ip, double seconds) {
        if (ip.size() < 20 || (static_cast<uint8_t>(ip[0]) >> 4) != 4 || static_cast<uint8_t>(ip[9]) != 17) return;
        const size_t ihl = (static_cast<uint8_t>(ip[0]) & 0x0F) * 4u;
        const size_t total = Net(ip, 2, 2);
        if (ihl < 20 || total < ihl + 8 || total > ip.size()) return;
        const size_t udp = ihl;
        const size_t udpLength = Net(ip, udp + 4, 2);
        if (udpLength < 8 || udp + udpLength > total) return;
        const size_t rtp = udp + 8, end = udp + udpLength;
        m_datagrams.push_back({static_cast<uint16_t>(Net(ip, udp, 2)), static_cast<uint16_t>(Net(ip, udp + 2, 2)),
                               ip.substr(rtp, end - rtp), seconds});
        if (end - rtp < 12 || (static_cast<uint8_t>(ip[rtp]) >> 6) != 2) return;
        RtpPacket p;
        p.srcPort = static_cast<uint16_t>(Net(ip, udp, 2));
        p.dstPort = static_cast<uint16_t>(Net(ip, udp + 2, 2));
        const uint8_t first = static_cast<uint8_t>(ip[rtp]), second = static_cast<uint8_t>(ip[rtp + 1]);
        // RTCP shares the version bits; its packet types 200-204 sit where marker and payload
        // type are.
        if (second >= 200 && second <= 204) return;
        p.marker = (second & 0x80) != 0;
        p.payloadType = second & 0x7F;
        p.sequence = static_cast<uint16_t>(Net(ip, rtp + 2, 2));
        p.timestamp = Net(ip, rtp + 4, 4);
        p.ssrc = Net(ip, rtp + 8, 4);
        size_t payload = rtp + 12 + (first & 0x0F) * 4u;
        if (payload > end) return;
        if (first & 0x10) {  // header extension
            if (payload + 4 > end) return;
            payload += 4 + Net(ip, payload + 2, 2) * 4u;
            if (payload > end) return;
        }
        size_t payloadEnd = end;
        if (first & 0x20) {  // padding, its count in the last byte
            const size_t pad = static_cast<uint8_t>(ip[end - 1]);
            if (pad == 0 || pad > payloadEnd - payload) return;
            payloadEnd -= pad;
        }
        p.payload = ip.substr(payload, payloadEnd - payload);
        p.seconds = seconds;
        m_packets.push_back(std::move(p));
    }

    TempDir m_dir;
    PeerProcess m_process;
    std::string m_file;
    std::string m_error;
    std::vector<RtpPacket> m_packets;
    std::vector<UdpDatagram> m_datagrams;
};

}  // namespace vtest
