#pragma once
// Wire formats of a call's media stream: the RTP header (RFC 3550), the keep-alive packet, the
// telephone-event payload (RFC 2833), the compound RTCP report (SR + RR) with an optional
// source description, and NTP time. Pure functions over byte buffers: no state, no allocation
// except where a function says it returns a heap block.
//
// Every reader bounds-checks against the length it is given and says why it refused.
#include <cstddef>
#include <cstdint>

namespace QspRTP {

constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kKeepAliveSize = 17;
constexpr uint32_t kEventPacketSize = 16;
constexpr uint32_t kReportSize = 84;  // SR with one block, then RR with one block
constexpr uint8_t kVersionByte = 0x80;
constexpr uint8_t kEventEndBit = 0x80;
constexpr uint8_t kEventVolume = 10;
constexpr uint8_t kRTCPSenderReport = 200;
constexpr uint8_t kRTCPReceiverReport = 201;
constexpr uint8_t kRTCPSourceDescription = 202;
constexpr uint8_t kSDESItemCNAME = 1;
// The keep-alive's payload: some NATs drop empty datagrams, and peers ignore this type.
constexpr const char kKeepAlivePayload[] = "rlrwh";
// RTP clock of every audio codec and of telephone events on this phone.
constexpr uint32_t kClockRate = 8000;

// Big-endian fields.
void Put16(uint8_t* at, uint16_t value);
void Put32(uint8_t* at, uint32_t value);
uint16_t Get16(const uint8_t* at);
uint32_t Get32(const uint8_t* at);

// The 12-byte header with no padding, extension or CSRC.
void WriteHeader(uint8_t* at, uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc);

// Why a received RTP datagram was refused (Ok: accepted).
enum class EParse : uint8_t {
    Ok,
    TooShort,            // under 12 bytes
    BadVersion,          // not version 2
    BadPadding,          // padding count reaching into the fixed header
    TruncatedCSRC,       // the CSRC list runs past the end
    TruncatedExtension,  // the header extension runs past the end
    EmptyPayload,        // nothing after the header
};
const char* DescribeParse(EParse result);

struct TPacketView {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;  // inside the datagram
    uint32_t payloadLength = 0;
};

// Reads an RTP datagram; the view is filled only when the result is Ok.
EParse ParsePacket(const uint8_t* data, size_t length, TPacketView* view);

// NTP time as the 32.32 fixed-point pair of RFC 3550.
struct TNtpTime {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    // The middle 32 bits: what LSR carries.
    uint32_t Middle() const { return (seconds << 16) | (fraction >> 16); }
};

// A UTC civil time to NTP (seconds since 1 January 1900, wrapping at 2^32); the fraction is the
// milliseconds rounded to the nearest 2^-32 s. Month 1-12, day 1-31, millisecond 0-999.
TNtpTime CivilTimeToNTP(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                        uint32_t millisecond);

// One report block (RFC 3550 6.4.1) about a source we receive.
struct TReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;  // clamped to 24 signed bits when written
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSR = 0;
    uint32_t delaySinceLastSR = 0;  // 1/65536 s
};

struct TSenderInfo {
    uint32_t ssrc = 0;
    TNtpTime ntp;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
};

// Writes the 84-byte compound report (SR with one block, RR with the same block) at `at`.
void WriteReport(uint8_t* at, const TSenderInfo& sender, const TReportBlock& block);

// Size of the SDES packet carrying `cnameLength` bytes of CNAME: header, SSRC, the item, its
// terminating null item, padded to 32 bits. 0 when the name does not fit one item (over 255).
uint32_t SourceDescriptionSize(size_t cnameLength);
// Writes the SDES packet; `at` must hold SourceDescriptionSize bytes.
void WriteSourceDescription(uint8_t* at, uint32_t ssrc, const char* cname, size_t cnameLength);

// Why a received RTCP compound was refused (RFC 3550 A.2).
enum class ERTCPParse : uint8_t {
    Ok,
    TooShort,        // under one 8-byte header, or not a whole number of 32-bit words
    BadVersion,      // a packet not version 2
    BadFirstPacket,  // the first packet is not SR or RR, or it is padded
    BadLength,       // the packets' lengths do not add up to the datagram
    BadPadding,      // padding on a packet that is not the last
};

// What the receive path keeps from a compound: the sender report, when it starts with one.
struct TControlView {
    uint32_t reporterSSRC = 0;  // the first packet's sender: whose report it is
    bool hasSenderReport = false;
    uint32_t senderSSRC = 0;
    TNtpTime senderNtp;
};

// Validates a compound RTCP datagram; the view is filled only when the result is Ok.
ERTCPParse ParseControl(const uint8_t* data, size_t length, TControlView* view);

}  // namespace QspRTP
