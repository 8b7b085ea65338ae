/*
 * Builds and reads the big-endian byte layouts declared in the header. The Put and Get helpers
 * underlie every writer and reader. WriteHeader, WriteReport and WriteSourceDescription fill
 * buffers the caller has sized. ParsePacket and ParseControl check a received datagram's layout
 * before exposing any of its fields. CivilTimeToNTP turns a broken-down UTC time into the 32.32
 * NTP pair that sender reports carry, and no function keeps state between calls.
 */
#include "SIPClient/media/rtp/QspRTPPacket.h"

#include <cstring>

namespace QspRTP {

// Most significant byte first: 0x1234 is written as 0x12, then 0x34.
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void Put32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Each byte is promoted to int before the shift, so at[0] << 8 keeps its bits: the bytes 0x12 and
// 0x34 read back as 0x1234.
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

uint32_t Get32(const uint8_t* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

void WriteHeader(uint8_t* at, uint8_t payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
    // 0x80 sets version 2 with padding, extension and CSRC count all 0, so these 12 bytes are the
    // whole header.
    at[0] = kVersionByte;
    // The marker takes the top bit and the payload type the low 7 bits; a type of 0x80 or more
    // keeps only its low 7 bits.
    at[1] = static_cast<uint8_t>((payloadType & 0x7F) | (marker ? 0x80 : 0));
    Put16(at + 2, sequence);
    Put32(at + 4, timestamp);
    Put32(at + 8, ssrc);
}

const char* DescribeParse(EParse result) {
    switch (result) {
    case EParse::Ok:
        return "accepted";
    case EParse::TooShort:
        return "shorter than the RTP header";
    case EParse::BadVersion:
        return "not RTP version 2";
    case EParse::BadPadding:
        return "padding count larger than the packet";
    case EParse::TruncatedCSRC:
        return "CSRC list runs past the packet";
    case EParse::TruncatedExtension:
        return "header extension runs past the packet";
    case EParse::EmptyPayload:
        return "no payload";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from a raw byte.
    return "unknown";
}

EParse ParsePacket(const uint8_t* data, size_t length, TPacketView* view) {
    if (data == nullptr || length < kHeaderSize) return EParse::TooShort;
    if ((data[0] & 0xC0) != 0x80) return EParse::BadVersion;
    size_t end = length;
    if ((data[0] & 0x20) != 0) {
        // The last octet counts the padding octets, itself included.
        uint8_t padding = data[length - 1];
        // Padding may only reach back to the end of the fixed header. In a 20-byte datagram a
        // count of 8 is allowed and leaves end at 12, which then gives EmptyPayload below; a count
        // of 9 is refused.
        if (padding > length - kHeaderSize) return EParse::BadPadding;
        end -= padding;
    }
    // The low 4 bits are the CSRC count, at 4 bytes each: a count of 2 makes the header 20 bytes.
    size_t header = kHeaderSize + 4u * (data[0] & 0x0F);
    if (header > end) return EParse::TruncatedCSRC;
    if ((data[0] & 0x10) != 0) {
        if (header + 4 > end) return EParse::TruncatedExtension;
        // The extension's own 4-byte header holds a profile word and then its length in 32-bit
        // words, those 4 bytes not included.
        size_t words = Get16(data + header + 2);
        header += 4 + 4 * words;
        if (header > end) return EParse::TruncatedExtension;
    }
    // The view is written only after this point, so a refused datagram leaves it as the caller had
    // it.
    if (header == end) return EParse::EmptyPayload;
    view->payloadType = data[1] & 0x7F;
    view->marker = (data[1] & 0x80) != 0;
    view->sequence = Get16(data + 2);
    view->timestamp = Get32(data + 4);
    view->ssrc = Get32(data + 8);
    view->payload = data + header;
    // The payload stops before the padding: a 172-byte datagram with a 12-byte header and padding
    // 4 gives 156 bytes.
    view->payloadLength = static_cast<uint32_t>(end - header);
    return EParse::Ok;
}

TNtpTime CivilTimeToNTP(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                        uint32_t millisecond) {
    // Days counted with the year starting in March, so the leap day falls at the year's end.
    uint32_t shiftedMonth = month > 2 ? month - 3 : month + 9;
    // With the year starting in March, March gives month 0, and January and February give 10 and
    // 11 of the previous year. (153 * m + 2) / 5 then counts the days before the month: January
    // gives 306.
    uint32_t shiftedYear = month > 2 ? year : year - 1;
    uint64_t c = shiftedYear / 100;
    uint64_t y = shiftedYear % 100;
    // Days of the centuries, of the years in the century, of the months and of the month itself. 1
    // January 1900 (shifted year 1899, c 18, y 99) gives 657436 + 36159 + 306 + 1 = 693902.
    uint64_t days = (146097 * c) / 4 + (1461 * y) / 4 + (153 * shiftedMonth + 2) / 5 + day;
    // 693902 days are 59953132800 seconds. These truncate to 4118557952 in 32 bits, and the offset
    // below brings that to 2^32, which wraps to 0.
    uint64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    TNtpTime ntp;
    // The offset brings 1 January 1900 to 0.
    ntp.seconds = static_cast<uint32_t>(seconds + 176409344u);
    // Milliseconds times 2^32 / 1000, rounded by the added 500: 500 ms gives 2^31, half a second.
    ntp.fraction = static_cast<uint32_t>(((static_cast<uint64_t>(millisecond % 1000) << 32) + 500) / 1000);
    return ntp;
}

namespace {

void WriteBlock(uint8_t* at, const TReportBlock& block) {
    Put32(at, block.ssrc);
    int32_t lost = block.cumulativeLost;
    // Cumulative loss is a 24-bit signed field, so values outside -8388608..8388607 are pinned to
    // the nearest end. The mask keeps the two's-complement low 24 bits, so -1 is written as
    // 0xFFFFFF.
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    Put32(at + 4, (static_cast<uint32_t>(block.fractionLost) << 24) | (static_cast<uint32_t>(lost) & 0xFFFFFF));
    Put32(at + 8, block.extendedHighestSequence);
    Put32(at + 12, block.jitter);
    Put32(at + 16, block.lastSR);
    Put32(at + 20, block.delaySinceLastSR);
}

}  // namespace

void WriteReport(uint8_t* at, const TSenderInfo& sender, const TReportBlock& block) {
    // Report count 1 in the low 5 bits: each packet carries exactly one block.
    at[0] = kVersionByte | 1;
    at[1] = kRTCPSenderReport;
    // The length is in 32-bit words minus one. 12 means 13 words, 52 bytes (header 4, SSRC 4,
    // sender info 20, block 24), so the RR starts at byte 52.
    Put16(at + 2, 12);
    Put32(at + 4, sender.ssrc);
    Put32(at + 8, sender.ntp.seconds);
    Put32(at + 12, sender.ntp.fraction);
    Put32(at + 16, sender.rtpTimestamp);
    Put32(at + 20, sender.packetCount);
    Put32(at + 24, sender.octetCount);
    WriteBlock(at + 28, block);
    at[52] = kVersionByte | 1;
    at[53] = kRTCPReceiverReport;
    // 7 means 8 words, 32 bytes: header, SSRC and the same block, which ends the compound at byte
    // 84.
    Put16(at + 54, 7);
    Put32(at + 56, sender.ssrc);
    WriteBlock(at + 60, block);
}

uint32_t SourceDescriptionSize(size_t cnameLength) {
    if (cnameLength > 255) return 0;
    // Item type, length and text, then at least one null octet ending the chunk.
    size_t chunk = 2 + cnameLength + 1;
    // Header and SSRC take 8 bytes, and the chunk is rounded up to a multiple of 4. A 10-byte name
    // makes a 13-byte chunk, padded to 16, for 24 bytes in all; an empty name gives 12.
    return static_cast<uint32_t>(8 + ((chunk + 3) & ~static_cast<size_t>(3)));
}

void WriteSourceDescription(uint8_t* at, uint32_t ssrc, const char* cname, size_t cnameLength) {
    uint32_t size = SourceDescriptionSize(cnameLength);
    // Zeroing first supplies the terminating null octet and any padding after the item.
    std::memset(at, 0, size);
    at[0] = kVersionByte | 1;
    at[1] = kRTCPSourceDescription;
    // A 24-byte packet writes 5 here.
    Put16(at + 2, static_cast<uint16_t>(size / 4 - 1));
    Put32(at + 4, ssrc);
    at[8] = kSDESItemCNAME;
    at[9] = static_cast<uint8_t>(cnameLength);
    if (cnameLength > 0) std::memcpy(at + 10, cname, cnameLength);
}

ERTCPParse ParseControl(const uint8_t* data, size_t length, TControlView* view) {
    // A compound is a whole number of words, so a length not divisible by 4 is refused before any
    // header is read.
    if (data == nullptr || length < 8 || length % 4 != 0) return ERTCPParse::TooShort;
    if ((data[0] & 0xC0) != 0x80) return ERTCPParse::BadVersion;
    // Only the first packet is checked for its type and for padding; the loop checks the rest for
    // version, length and where padding sits.
    if ((data[0] & 0x20) != 0 || (data[1] != kRTCPSenderReport && data[1] != kRTCPReceiverReport))
        return ERTCPParse::BadFirstPacket;
    size_t at = 0;
    while (at < length) {
        if (length - at < 4) return ERTCPParse::BadLength;
        if ((data[at] & 0xC0) != 0x80) return ERTCPParse::BadVersion;
        // Each length field counts the words after its header word, so 0 is a bare 4-byte packet
        // and the walk always moves forward.
        size_t size = 4 * (static_cast<size_t>(Get16(data + at + 2)) + 1);
        if (size > length - at) return ERTCPParse::BadLength;
        // Padding is accepted only on the packet that ends exactly where the datagram ends.
        if ((data[at] & 0x20) != 0 && at + size != length) return ERTCPParse::BadPadding;
        at += size;
    }
    // The result is built locally and copied out at the end, so the caller's view changes only on
    // Ok. SR and RR both hold the sender's SSRC at byte 4.
    TControlView result;
    result.reporterSSRC = Get32(data + 4);
    // Sender info needs the SSRC and the NTP pair: 5 words after the header word.
    if (data[1] == kRTCPSenderReport && Get16(data + 2) >= 5) {
        result.hasSenderReport = true;
        result.senderSSRC = Get32(data + 4);
        result.senderNtp.seconds = Get32(data + 8);
        result.senderNtp.fraction = Get32(data + 12);
    }
    *view = result;
    return ERTCPParse::Ok;
}

}  // namespace QspRTP
