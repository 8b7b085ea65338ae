#pragma once
// Our RTP after keys sent as telephone events, as a loopback capture of the phone's ports shows
// it: while the phone speaks a steady tone, every stretch without our audio after the last key's
// end packets is the phone's doing. A key's event takes the place of our audio for its own time
// only, so audio goes on right after the end packets.
#include <chrono>
#include <cstdint>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/RtpCapture.h"

namespace vtest {

// The phone's payload number for telephone events (its SDP names it).
inline constexpr uint8_t kOurEventPayload = 101;
// Our packets go every 20 ms: a longer silence than this is a stretch our audio stayed home
// (room left for the audio thread's wake-ups on a loaded machine).
inline constexpr double kLongestGapSeconds = 0.3;
// How long after the last key our stream is watched.
inline constexpr double kKeysWatchSeconds = 2.0;

inline bool IsKeyEnd(const RtpPacket& p) {
    return p.payloadType == kOurEventPayload && p.payload.size() >= 2 && (static_cast<uint8_t>(p.payload[1]) & 0x80);
}

// Every RTP packet of ours to the far end, in capture order: from the phone's RTP ports to
// elsewhere, comfort noise left out.
inline std::vector<RtpPacket> OurRtp(const RtpCapture& capture, uint16_t rtpBase) {
    const auto ours = [rtpBase](uint16_t port) {
        return port >= rtpBase && port < rtpBase + PhoneProcess::kRtpPortCount;
    };
    std::vector<RtpPacket> out;
    for (const auto& p : capture.Packets())
        if (ours(p.srcPort) && !ours(p.dstPort) && p.ssrc != 0 && p.payloadType != 13) out.push_back(p);
    return out;
}

inline size_t KeyEnds(const std::vector<RtpPacket>& ours) {
    size_t n = 0;
    for (const auto& p : ours) n += IsKeyEnd(p);
    return n;
}

// The capture time of the last end packet (0 for none).
inline double LastKeyEnd(const std::vector<RtpPacket>& ours) {
    double last = 0;
    for (const auto& p : ours)
        if (IsKeyEnd(p)) last = p.seconds;
    return last;
}

// Waits (bounded) until the capture holds our stream for the watch after the last end packet;
// it comes back whatever came (nothing, if our audio stays home).
inline void WatchAfterKeys(RtpCapture& capture, uint16_t rtpBase) {
    const double lastEnd = LastKeyEnd(OurRtp(capture, rtpBase));
    static_cast<void>(capture.WaitForPackets(
        [&](const RtpCapture& c) {
            const auto ours = OurRtp(c, rtpBase);
            return !ours.empty() && ours.back().seconds > lastEnd + kKeysWatchSeconds;
        },
        std::chrono::seconds(10)));
}

// Our audio over the watch after the last end packet.
struct AudioAfterKeys {
    double lastEnd = 0;      // the last end packet's capture time
    double firstAudio = -1;  // our first audio, in seconds after it (-1: none in the watch)
    double longest = 0;      // the longest stretch without our audio, from it to the watch's end
    double at = 0;           // where that stretch began, in seconds after it
};
inline AudioAfterKeys MeasureAudioAfterKeys(const std::vector<RtpPacket>& ours) {
    AudioAfterKeys m;
    m.lastEnd = LastKeyEnd(ours);
    double previous = m.lastEnd;
    for (const auto& p : ours) {
        if (p.seconds <= m.lastEnd) continue;
        if (p.seconds > m.lastEnd + kKeysWatchSeconds) break;
        if (p.payloadType == kOurEventPayload) continue;
        if (m.firstAudio < 0) m.firstAudio = p.seconds - m.lastEnd;
        if (p.seconds - previous > m.longest) m.longest = p.seconds - previous, m.at = previous - m.lastEnd;
        previous = p.seconds;
    }
    if (m.lastEnd + kKeysWatchSeconds - previous > m.longest)
        m.longest = m.lastEnd + kKeysWatchSeconds - previous, m.at = previous - m.lastEnd;
    return m;
}

}  // namespace vtest
