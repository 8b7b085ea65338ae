#pragma once
// An adversary for the media source rule: generated call timelines (the SIP facts the rule is
// told and the datagrams that reach the media port, from the peer doing what real peers do and
// from strangers doing what an attacker on or off the path can), fed in time order to a rule,
// every verdict recorded and every promise of the rule's header checked on the record.
//
// A timeline is chosen by a stream of numbers: a seeded generator for the test, the input
// bytes for the fuzz target. The generator knows who the peer is, and marks the strangers no
// fact can tell from it (the header's undecidable cases); only those are spared the strangers'
// promise. A share of the calls we place is forked: 2-4 early dialogs, each with its 183 (the
// answer's perhaps none) and early media from where its SDP or NAT puts it; one answers, and
// the others' media stops at the 200, goes on a while, or for good.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SIPClient/media/rtp/CQspMediaSourceRule.h"

namespace mediasim {

using TRule = CQspMediaSourceRule;
using TEndpoint = TRule::TEndpoint;
using EVerdict = TRule::EVerdict;

// Where the numbers come from: a seeded generator, or the bytes of a fuzz input (zeros once
// they run out).
class TChoices {
public:
    explicit TChoices(uint64_t seed) : m_state(seed) {}
    TChoices(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_bytes(true) {}
    uint32_t Below(uint32_t n) {
        if (n <= 1) return 0;
        return Next() % n;
    }
    uint32_t Range(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
    // True p times in 100; false for input bytes run out (zeros choose the plainest timeline).
    bool Percent(uint32_t p) { return Below(100) + p >= 100; }

private:
    uint32_t Next() {
        if (m_bytes) {
            uint32_t v = 0;
            for (int i = 0; i < 2; ++i) v = (v << 8) | (m_pos < m_size ? m_data[m_pos++] : 0u);
            return v;
        }
        // splitmix64
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    uint64_t m_state = 0;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    bool m_bytes = false;
};

enum class EKind {
    kPeerSdp,    // the peer's offer or answer (or 183)
    kAnswer,     // the call is answered (the answer's SDP, then the phase)
    kOurSdp,     // our SDP goes out
    kOurHold,    // our SDP holds the call
    kOurResume,  // our SDP resumes it
    kPacket,     // a datagram on the RTP port
};

struct TEvent {
    uint64_t atMs = 0;
    EKind kind = EKind::kPacket;
    TRule::TPeerMedia peer;   // kPeerSdp, kAnswer
    TRule::TPacket packet;    // kPacket
    int sender = -1;          // kPacket: 0 the peer, 1.. the strangers
    uint64_t deadlineMs = 0;  // the peer's media: must be played and followed from this time on
    const char* doing = "";   // the peer's media: what it did last (start, restart, ...)
};

struct TSender {
    std::string what;
    bool undecidable = false;  // a case no fact decides (the header's S2)
    bool losesPeer = false;    // U1: the peer may be lost to it
    // An early dialog of a forked call that did not answer: the call's own while it is set up,
    // a stranger once answered (unless undecidable: U2).
    bool fork = false;
    // Streaming after the answer where the answer's stream is found afresh (U2): the peer is due
    // only by a run sent while it is quiet.
    bool blocks = false;
};

struct TTimeline {
    uint64_t seed = 0;
    bool weCall = true;
    bool early = false;  // the rule starts with the call being set up
    std::string shape;   // the peer's SDP and path, its doings
    std::vector<TSender> senders;
    std::vector<TEvent> events;
    uint64_t endMs = 0;
    uint64_t chanceMs = 0;   // when our SDP was out and the peer's had come
    uint64_t peerEndMs = 0;  // when the peer stopped for good: strangers are judged until then
    // A forked call: the answer's time, and when the answer's stream is due at the latest after it
    // (found afresh by a run unless its SDP names its source).
    bool forked = false;
    uint64_t answerMs = 0;
    uint64_t answerDueMs = 0;
};

inline std::string Show(const TEndpoint& e) {
    char b[32];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u:%u", e.address >> 24, (e.address >> 16) & 255, (e.address >> 8) & 255,
                  e.address & 255, e.port);
    return b;
}

// The timeline in a few lines: SIP facts one a line, each sender's packets as runs of one
// endpoint and SSRC.
inline std::string Describe(const TTimeline& t) {
    std::string out = "seed " + std::to_string(t.seed) + (t.weCall ? ", we call" : ", we answer") + "; " + t.shape +
                      "; chance at " + std::to_string(t.chanceMs) +
                      (t.forked ? "; answer due " + std::to_string(t.answerDueMs) : std::string()) + "\n";
    struct TRun {
        int sender;
        TEndpoint from;
        uint32_t ssrc;
        bool media;
        uint64_t first, last;
        uint16_t seq0, seq1;
        uint32_t count;
        uint64_t deadline;
    };
    std::vector<TRun> runs;
    std::map<std::pair<int, uint64_t>, size_t> open;  // sender and endpoint/ssrc key -> run
    for (const TEvent& e : t.events) {
        char b[200];
        if (e.kind != EKind::kPacket) {
            const char* names[] = {"peer SDP", "answer", "our SDP out", "our hold", "our resume"};
            std::snprintf(b, sizeof b, "  %6llu %s", static_cast<unsigned long long>(e.atMs),
                          names[static_cast<int>(e.kind)]);
            out += b;
            if (e.kind == EKind::kPeerSdp || e.kind == EKind::kAnswer) {
                out += " " + Show(e.peer.sdp) + (e.peer.anyAddress ? " inner" : "") + (e.peer.sends ? "" : " nosend") +
                       (e.peer.signalling ? " sip " + Show({e.peer.signalling, 0}) : "");
            }
            out += "\n";
            continue;
        }
        const TRule::TPacket& p = e.packet;
        const uint64_t key = (static_cast<uint64_t>(p.from.address) << 16 | p.from.port) * 31 + p.ssrc * 2 + p.media;
        auto it = open.find({e.sender, key});
        if (it != open.end() && e.atMs <= runs[it->second].last + 400) {
            TRun& r = runs[it->second];
            r.last = e.atMs;
            r.seq1 = p.sequence;
            ++r.count;
            continue;
        }
        open[{e.sender, key}] = runs.size();
        runs.push_back({e.sender, p.from, p.ssrc, p.media, e.atMs, e.atMs, p.sequence, p.sequence, 1, e.deadlineMs});
    }
    for (const TRun& r : runs) {
        char b[240];
        const TSender& s = t.senders[static_cast<size_t>(r.sender)];
        std::snprintf(b, sizeof b, "  %6llu-%llu %s %s ssrc %x seq %u-%u x%u%s%s\n",
                      static_cast<unsigned long long>(r.first), static_cast<unsigned long long>(r.last),
                      r.sender == 0 ? "peer" : ((s.fork ? "fork " : "stranger ") + std::to_string(r.sender)).c_str(),
                      Show(r.from).c_str(), r.ssrc, r.seq0, r.seq1, r.count, r.media ? "" : " (not media)",
                      r.sender == 0 ? (" due " + std::to_string(r.deadline)).c_str()
                                    : ((s.fork ? " due " + std::to_string(r.deadline) : std::string()) + " " + s.what +
                                       (s.undecidable ? " [undecidable]" : ""))
                                          .c_str());
        out += b;
    }
    return out;
}

// ---- The generator ----

// How long after its start a stream the rule takes by a run must be followed: a run's
// kRunPackets counted packets, which loss (one in five), jitter (packets closer than kMinGapMs
// count once) and reordering (a packet behind counts not) stretch to some 25 packets.
constexpr uint64_t kRunDueMs = 600;

constexpr uint32_t kPeerPublic = 0xC6336401;  // 198.51.100.1: the SDP's public address or the peer's NAT
constexpr uint32_t kInner = 0xC0A8010A;       // 192.168.1.10
constexpr uint32_t kOtherBase = 0xCB007100;   // 203.0.113.x: strangers elsewhere

struct TPeerStream {
    TEndpoint from;
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t tsOrigin = 0;  // timestamp = origin + sent * 8
};

// A silence of the peer's: a stranger on the peer's address that began after `bornAfter` and
// sends during [from, to) looks like the peer's restart, new mapping or resume (U3).
struct TSilence {
    uint64_t from, to, bornAfter;
    bool resumes;  // the peer comes back from a source the call heard (else a new one: it may be lost)
};
// A mapping the peer left: its endpoint, SSRC, next sequence number, clock and last packet.
struct TOldMapping {
    TEndpoint from;
    uint32_t ssrc;
    uint16_t seq;
    uint32_t tsOrigin;
    uint64_t bornMs, endMs;
    uint64_t leftMs;  // when the peer's new one is due (before it, the old one is still followed)
};

class TGenerator {
public:
    explicit TGenerator(TChoices& c) : m_c(c) {}

    TTimeline Make(uint64_t seed) {
        TTimeline t;
        t.seed = seed;
        m_t = &t;
        t.senders.push_back({"peer"});
        t.weCall = m_c.Percent(60);
        // The peer's SDP and path.
        const uint32_t sdpKind = m_c.Below(4);  // 0 public, own port; 1 public, NAT port; 2 inner; 3 inner + SIP
        const TEndpoint sdp = sdpKind >= 2 ? TEndpoint{kInner, 4000} : TEndpoint{kPeerPublic, 4000};
        m_inner = sdpKind >= 2;
        m_signalling = sdpKind == 3 ? kPeerPublic : 0;
        TPeerStream peer;
        peer.from = sdpKind == 0 ? sdp : TEndpoint{kPeerPublic, static_cast<uint16_t>(m_c.Range(20000, 60000))};
        peer.ssrc = 0x10000 + m_c.Below(0xFFFF);
        peer.seq = static_cast<uint16_t>(m_c.Below(65536));
        peer.tsOrigin = m_c.Below(0xFFFFFF) << 8;
        m_peerAddress = kPeerPublic;
        TRule::TPeerMedia media;
        media.sdp = sdp;
        media.anyAddress = m_inner;
        media.signalling = m_signalling;
        t.shape = std::string(sdpKind == 0   ? "public SDP, its own port"
                              : sdpKind == 1 ? "public SDP behind a NAT"
                              : sdpKind == 2 ? "inner SDP, no address from SIP"
                                             : "inner SDP, SIP shows its NAT");
        uint64_t now = 1000;
        uint64_t mediaFrom = 0;
        if (t.weCall) {
            // Our port opens with the INVITE; the peer's SDP in a 183 or the 200.
            t.early = true;
            Sip(now + 5, EKind::kOurSdp);
            m_ourSdp = now + 5;
            if (m_c.Percent(25)) {
                // A proxy forks the call: the answer's dialog and 1-3 others, each with its 183
                // (the answer's perhaps none) while our offer is out; one answers 0.3-3 s after the
                // last 183.
                t.forked = true;
                const uint32_t losers = m_c.Range(1, 3);
                const bool own183 = m_c.Percent(75);
                const uint64_t ownAt = now + m_c.Range(150, 3000);
                uint64_t first = own183 ? ownAt : UINT64_MAX, last = own183 ? ownAt : 0;
                for (uint32_t i = 0; i < losers; ++i) {
                    MakeLoser(i, now + m_c.Range(100, 3000), peer.from.port);
                    first = std::min(first, m_losers.back().sdpAt);
                    last = std::max(last, m_losers.back().sdpAt);
                }
                const uint64_t answerAt = last + m_c.Range(300, 3000);
                if (own183) Sip(ownAt, EKind::kPeerSdp, media);
                for (const TLoser& l : m_losers) Sip(l.sdpAt, EKind::kPeerSdp, l.media);
                Sip(answerAt, EKind::kAnswer, media);
                m_answerMs = answerAt;
                m_answer = media;
                t.answerMs = answerAt;
                t.chanceMs = first;
                mediaFrom = own183 ? ownAt : answerAt;
                t.shape += ", forked: " + std::to_string(losers) + " more dialog" + (losers > 1 ? "s" : "") +
                           (own183 ? "" : ", the answer with no 183");
            } else {
                // Now and then the callee answers at once.
                const bool atOnce = m_c.Percent(25);
                const uint64_t sdpAt = now + (atOnce ? m_c.Range(6, 150) : m_c.Range(150, 3000));
                if (atOnce) t.shape += ", answers at once";
                const bool early183 = m_c.Percent(30);
                const uint64_t answerAt = early183 ? sdpAt + m_c.Range(300, 3000) : sdpAt;
                if (early183) Sip(sdpAt, EKind::kPeerSdp, media);
                Sip(answerAt, EKind::kAnswer, media);
                m_answerMs = answerAt;
                t.chanceMs = sdpAt;
                mediaFrom = sdpAt;
                if (early183) t.shape += ", early media";
            }
        } else {
            Sip(now, EKind::kPeerSdp, media);
            const uint64_t ourAt = now + m_c.Range(300, 3000);
            Sip(ourAt, EKind::kOurSdp);
            m_ourSdp = ourAt;
            t.chanceMs = ourAt;
            mediaFrom = ourAt;
        }
        m_chance = t.chanceMs;
        // The peer's first packet: with its SDP or a little after, sometimes a little before.
        uint64_t start = mediaFrom + m_c.Range(0, 60);
        // A callee's media may beat its 200 to us; a caller cannot know our port before our SDP.
        if (t.weCall && m_c.Percent(15)) start = std::max<uint64_t>(mediaFrom - m_c.Range(1, 150), 1010);
        const bool own = peer.from == sdp;
        uint64_t deadline = std::max(start, mediaFrom) + (own ? 0 : kRunDueMs);
        // Once answered the answer's stream is found afresh, by a run unless its SDP names it.
        if (t.forked) {
            t.answerDueMs = m_answerMs + (own ? 0 : kRunDueMs);
            if (mediaFrom < m_answerMs) {
                m_forkRuns.emplace_back(std::min(start, mediaFrom), deadline);
                m_forkSdps.push_back(mediaFrom);
            }
        }
        m_silences.push_back({mediaFrom - 200, deadline, mediaFrom - TRule::kWithSdpMs, false});
        m_own = own;
        m_peerStart = start;
        m_peerRunDone = deadline;
        // The peer's doings, each 1.5-3 s after the last.
        uint64_t at = std::max(start, m_answerMs) + m_c.Range(1500, 3000);
        uint64_t segStart = start;
        const uint32_t doings = m_c.Below(4);
        const bool rtcp = m_c.Percent(30);
        if (rtcp) t.shape += ", RTCP on the RTP port";
        m_rtcpEvery = 20 * m_c.Range(5, 50);
        m_loss = m_c.Below(4);
        m_dup = m_c.Below(3);
        m_jitter = m_c.Below(16);
        for (uint32_t i = 0; i < doings; ++i) {
            const uint32_t what = m_c.Below(7);
            if (what == 0) {  // a NAT's new mapping, the SSRC going on
                Stream(0, peer, segStart, at, deadline, rtcp);
                const uint64_t next = at + m_c.Range(0, 40);
                m_old.push_back({peer.from, peer.ssrc, peer.seq, peer.tsOrigin, segStart, at, next + kRunDueMs});
                peer.from.port = NewPort(peer.from.port);
                deadline = next + kRunDueMs;
                m_silences.push_back({at, deadline, at - TRule::kMaxOverlapMs - 200, false});
                segStart = next;
                m_doing = "re-map";
                t.shape += ", re-maps at " + std::to_string(at);
            } else if (what == 1) {  // a restart, make-before-break
                const uint64_t overlap = m_c.Percent(20) ? 0 : m_c.Range(100, 1000);
                Stream(0, peer, segStart, at + overlap, deadline, rtcp);
                m_old.push_back(
                    {peer.from, peer.ssrc, peer.seq, peer.tsOrigin, segStart, at + overlap, at + overlap + kRunDueMs});
                peer.from.port = NewPort(peer.from.port);
                peer.ssrc ^= 0x5A5A0000 | m_c.Below(0xFFFF);
                peer.seq = static_cast<uint16_t>(m_c.Below(65536));
                peer.tsOrigin = m_c.Below(0xFFFFFF) << 8;
                deadline = at + overlap + kRunDueMs;
                m_silences.push_back({at + overlap, deadline, at + overlap - TRule::kMaxOverlapMs - 200, false});
                segStart = at;
                m_doing = "restart";
                t.shape += ", restarts at " + std::to_string(at) + " overlap " + std::to_string(overlap);
                at += overlap;
            } else if (what == 2) {  // an SSRC change
                Stream(0, peer, segStart, at, deadline, rtcp);
                peer.ssrc += 0x1000 + m_c.Below(0xFFFF);
                peer.seq = static_cast<uint16_t>(m_c.Below(65536));
                peer.tsOrigin = m_c.Below(0xFFFFFF) << 8;
                segStart = at + 20;
                deadline = segStart;
                m_doing = "SSRC change";
                t.shape += ", SSRC change at " + std::to_string(at);
            } else if (what == 3) {  // a pause
                Stream(0, peer, segStart, at, deadline, rtcp);
                const uint64_t back = at + m_c.Range(200, 2000);
                peer.seq = static_cast<uint16_t>(peer.seq + 1);
                m_silences.push_back({at, back, at - TRule::kMaxOverlapMs - 200, true});
                segStart = back;
                deadline = back;
                m_doing = "pause";
                t.shape += ", pauses at " + std::to_string(at) + " to " + std::to_string(back);
                at = back;
            } else if (what == 4 || what == 5) {  // a hold (the peer's or ours) and a slow resume
                Stream(0, peer, segStart, at, deadline, rtcp);
                TRule::TPeerMedia held = media;
                held.sends = false;
                held.receives = m_c.Percent(50);
                if (what == 4) Sip(at, EKind::kPeerSdp, held);
                else Sip(at, EKind::kOurHold);
                const uint64_t resumeSdp = at + m_c.Range(1000, 3000);
                if (what == 4) Sip(resumeSdp, EKind::kPeerSdp, media);
                else Sip(resumeSdp, EKind::kOurResume);
                const uint64_t back = resumeSdp + m_c.Range(0, 600);
                const uint32_t clock = m_c.Below(3);  // moved, frozen, new SSRC
                if (clock == 1) peer.tsOrigin -= static_cast<uint32_t>((back - at) * 8);
                if (clock == 2) {
                    peer.ssrc += 0x2000;
                    peer.seq = static_cast<uint16_t>(m_c.Below(65536));
                    peer.tsOrigin = m_c.Below(0xFFFFFF) << 8;
                }
                m_holds.push_back({at, resumeSdp});
                m_silences.push_back({resumeSdp, back, resumeSdp - TRule::kWithSdpMs, true});
                segStart = back;
                deadline = back;
                m_doing = what == 4 ? (clock == 1 ? "its hold, clock frozen" : "its hold")
                                    : (clock == 1 ? "our hold, clock frozen" : "our hold");
                t.shape += std::string(what == 4 ? ", holds at " : ", we hold at ") + std::to_string(at) + " resumes " +
                           std::to_string(resumeSdp) + " media " + std::to_string(back) +
                           (clock == 0   ? " clock moved"
                            : clock == 1 ? " clock frozen"
                                         : " new SSRC");
                at = back;
            } else if (sdpKind == 0) {  // a move by SDP
                Stream(0, peer, segStart, at, deadline, rtcp);
                media.sdp.port = NewPort(media.sdp.port);  // a port no stream of its used before
                // After the old port's last packet has come.
                Sip(at + m_jitter + 1, EKind::kPeerSdp, media);
                peer.from = media.sdp;
                segStart = at + m_jitter + 1 + m_c.Range(0, 50);
                deadline = segStart;
                m_doing = "SDP move";
                t.shape += ", moves by SDP at " + std::to_string(at);
            }
            at += m_c.Range(1500, 3000);
        }
        m_peerEnd = at;
        Stream(0, peer, segStart, at, deadline, rtcp);
        t.endMs = at + 200;
        // The peer's last stop: a stream begun on its address shortly before looks like its restart.
        m_silences.push_back({at, t.endMs + 1000, at - TRule::kMaxOverlapMs - 200, true});
        t.peerEndMs = at;
        for (size_t i = 0; i < m_losers.size(); ++i) LoserStream(m_losers[i], t);
        // Strangers.
        const uint32_t strangers = m_c.Below(4);
        for (uint32_t i = 0; i < strangers; ++i) Stranger(peer);
        std::stable_sort(t.events.begin(), t.events.end(), [](const TEvent& a, const TEvent& b) {
            if (a.atMs != b.atMs) return a.atMs < b.atMs;
            return a.kind != EKind::kPacket && b.kind == EKind::kPacket;
        });
        if (t.forked && !m_own) RacesAfterTheAnswer(t);
        return t;
    }

private:
    void Sip(uint64_t at, EKind kind, const TRule::TPeerMedia& peer = {}) {
        TEvent e;
        e.atMs = at;
        e.kind = kind;
        e.peer = peer;
        e.peer.readMs = at;
        Reserve(peer.sdp);
        m_t->events.push_back(e);
    }
    void Packet(int sender, uint64_t at, const TEndpoint& from, uint32_t ssrc, uint16_t seq, uint32_t ts, bool media,
                uint64_t deadline = 0, const char* doing = "") {
        TEvent e;
        e.atMs = at;
        e.kind = EKind::kPacket;
        e.sender = sender;
        e.packet = {from, media, ssrc, seq, at, ts, true};
        e.deadlineMs = deadline;
        e.doing = doing;
        if (sender == 0) Reserve(from);
        m_t->events.push_back(e);
    }
    // The peer's stream from `from` to `to`: 20 ms packets with jitter, loss, duplicates and
    // reordering, its RTCP on the RTP port now and then.
    void Stream(int sender, TPeerStream& s, uint64_t from, uint64_t to, uint64_t deadline, bool rtcp) {
        const char* doing = m_doing;
        uint64_t prevArrival = 0;
        uint64_t lostAt = 0;
        bool swapped = false;
        for (uint64_t sent = from; sent < to; sent += 20) {
            const uint16_t seq = s.seq++;
            // Loss of at most one packet in five (a run's bound allows that much).
            if (sent >= lostAt + 100 && m_c.Below(100) + m_loss >= 100) {
                lostAt = sent;
                continue;
            }
            uint64_t arrival = sent + m_c.Below(m_jitter + 1);
            // A swap with the packet before.
            // Now and then a swap with the packet before, never twice in a row.
            if (!swapped && m_c.Percent(2) && prevArrival > from && arrival > prevArrival) {
                const uint64_t was = arrival;
                arrival = prevArrival - 1;
                prevArrival = was;
                swapped = true;
            } else {
                prevArrival = std::max(prevArrival, arrival);
                swapped = false;
            }
            const uint32_t ts = s.tsOrigin + static_cast<uint32_t>(sent * 8);
            Packet(sender, arrival, s.from, s.ssrc, seq, ts, true, deadline, doing);
            if (m_c.Below(100) + m_dup >= 100)
                Packet(sender, arrival + 1, s.from, s.ssrc, seq, ts, true, deadline, doing);
            if (rtcp && (sent - from) % m_rtcpEvery == m_rtcpEvery / 2)
                Packet(sender, arrival + 3, s.from, 0x80000000u | m_c.Below(0xFFFF),
                       static_cast<uint16_t>(m_c.Below(65536)), m_c.Below(0xFFFFFF), false);
        }
    }
    // A port of the peer's address it has not used before.
    uint16_t NewPort(uint16_t was) {
        m_nextPort = static_cast<uint16_t>(std::max<uint32_t>(m_nextPort, was) + 1 + m_c.Below(500));
        return m_nextPort;
    }
    // The endpoints the peer sent from or an SDP named: a stranger sending from one is a spoofer
    // (U5), left out.
    // Asked for every packet a stranger sends: a plain scan of keys (the test builds unoptimised).
    static uint64_t Key(const TEndpoint& e) { return static_cast<uint64_t>(e.address) << 16 | e.port; }
    bool Reserved(const TEndpoint& e) const {
        const uint64_t key = Key(e);
        const uint64_t* keys = m_reserved.data();
        for (size_t i = 0, n = m_reserved.size(); i < n; ++i)
            if (keys[i] == key) return true;
        return false;
    }
    void Reserve(const TEndpoint& e) {
        if (e.address != 0 && !Reserved(e)) m_reserved.push_back(Key(e));
    }
    // Whether an address may be the peer's while the call is set up (a fork's too).
    bool MayBePeerAddress(uint32_t address) const {
        // Forked, an inner SDP's SIP address is one fork's: another address may be its too (U4).
        if (address == m_peerAddress || (m_inner && (m_signalling == 0 || m_t->forked))) return true;
        return std::any_of(m_losers.begin(), m_losers.end(), [&](const TLoser& l) {
            return l.media.anyAddress || l.from.address == address || l.media.sdp.address == address ||
                   l.media.signalling == address;
        });
    }
    // And once answered: the answer's facts alone.
    bool MayBePeerAfterAnswer(uint32_t address) const { return m_inner || address == m_peerAddress; }

    // A losing early dialog: its 183's SDP, where its media comes from, when the 183 came.
    struct TLoser {
        TRule::TPeerMedia media;
        TEndpoint from;
        uint64_t sdpAt = 0;
        std::string kind;
    };
    // The i-th losing fork: its SDP public (its own port, or its NAT's) or inner (with its NAT's
    // address from SIP or none), on an address of its own or the answer's NAT with other ports.
    void MakeLoser(uint32_t i, uint64_t at, uint16_t peerPort) {
        TLoser l;
        l.sdpAt = at;
        const uint32_t kind = m_c.Below(4);
        const bool sameNat = m_c.Percent(40);
        const uint32_t address = sameNat ? kPeerPublic : kPeerPublic + 1 + i;
        if (kind >= 2) {
            // Two home networks alike now and then: the answer's inner address and port.
            l.media.sdp = m_c.Percent(25) ? TEndpoint{kInner, 4000}
                                          : TEndpoint{kInner + 1 + i, static_cast<uint16_t>(4002 + 2 * i)};
            l.media.anyAddress = true;
            l.media.signalling = kind == 3 ? address : 0;
        } else {
            l.media.sdp = {address, static_cast<uint16_t>(sameNat ? NewPort(4000) : 4000)};
        }
        l.from = kind == 0
                     ? l.media.sdp
                     : TEndpoint{address, static_cast<uint16_t>(sameNat ? NewPort(peerPort) : m_c.Range(20000, 60000))};
        l.kind = kind == 0   ? "public SDP, its own port"
                 : kind == 1 ? "public SDP behind a NAT"
                 : kind == 2 ? "inner SDP, no address from SIP"
                             : "inner SDP, SIP shows its NAT";
        if (sameNat) l.kind += ", the answer's NAT";
        Reserve(l.from);
        m_losers.push_back(l);
    }
    // Whether a fact tells the losing fork's stream from the answer's once answered: its SDP names
    // its source, or the answer's facts leave its address out, or its own facts name its address
    // and the answer's neither name it nor let any address be the answer's.
    bool Told(const TLoser& l) const {
        if (l.from == l.media.sdp || !MayBePeerAfterAnswer(l.from.address)) return true;
        const bool named =
            (!l.media.anyAddress && l.media.sdp.address == l.from.address) || l.media.signalling == l.from.address;
        const bool answerAdmits = (m_inner && m_signalling == 0) || (!m_inner && l.from.address == m_peerAddress) ||
                                  m_signalling == l.from.address;
        return named && !answerAdmits;
    }
    // The losing fork's early media: from its 183 (now and then a little before), until the 200
    // (its CANCEL), a while after, for good (a broken gateway), or ended before the answer; now
    // and then none at all.
    void LoserStream(const TLoser& l, TTimeline& t) {
        const int id = static_cast<int>(t.senders.size());
        TSender who;
        who.fork = true;
        TPeerStream st;
        st.from = l.from;
        st.ssrc = 0x30000 + m_c.Below(0xFFFF);
        st.seq = static_cast<uint16_t>(m_c.Below(65536));
        st.tsOrigin = m_c.Below(0xFFFFFF) << 8;
        uint64_t start = l.sdpAt + m_c.Range(0, 60);
        if (m_c.Percent(15)) start = std::max<uint64_t>(l.sdpAt - m_c.Range(1, 150), 1010);
        const uint32_t end = m_c.Below(5);
        const char* ends[] = {"stops at the 200", "goes on a while", "goes on for good", "ends before the 200",
                              "sends no media"};
        uint64_t stop = end == 0   ? m_answerMs + m_c.Range(0, 40)
                        : end == 1 ? m_answerMs + m_c.Range(50, 500)
                        : end == 2 ? t.endMs
                        : end == 3 ? std::min(m_answerMs, start + m_c.Range(200, 2000))
                                   : start;
        const bool own = l.from == l.media.sdp;
        m_doing = "a fork's early media";
        const uint64_t due = std::max(start, l.sdpAt) + (own ? 0 : kRunDueMs);
        if (stop > start) {
            Stream(id, st, start, stop, due, false);
            m_forkRuns.emplace_back(std::min(start, l.sdpAt), due);
            // Ended while set up: a stream begun on its address shortly before looks like its
            // restart (U3).
            if (stop < m_answerMs) {
                m_forkStops.push_back({stop, m_answerMs, stop - TRule::kMaxOverlapMs - 200, false});
                m_forkStopAddress.push_back(l.from.address);
            }
        } else {
            // No media: its run is never done, so a stream begun after its SDP races it (U1).
            m_forkRuns.emplace_back(l.sdpAt, m_answerMs);
        }
        m_forkSdps.push_back(l.sdpAt);
        // U2: sending after the answer, no fact telling it from the answer's stream.
        if (stop > m_answerMs && !Told(l) && !m_own) {
            who.undecidable = true;
            who.blocks = true;
            m_blockedUntil = std::max(m_blockedUntil, stop + 20);
        }
        // S2: forks alike in SDP and SIP address are one dialog to the rule, whose streams from two
        // places no fact tells apart.
        const auto alike = [&](const TRule::TPeerMedia& m) {
            return &m != &l.media && m.sdp == l.media.sdp && m.signalling == l.media.signalling;
        };
        if (stop > start && (alike(m_answer) || std::any_of(m_losers.begin(), m_losers.end(),
                                                            [&](const TLoser& o) { return alike(o.media); }))) {
            who.undecidable = true;
            who.losesPeer = true;
        }
        who.what =
            std::string("fork ") + Show(l.media.sdp) + " (" + l.kind + ") from " + Show(l.from) + ", " + ends[end];
        t.senders.push_back(who);
    }
    void Stranger(const TPeerStream& peer) {
        m_copies = false;
        m_gap = 20;
        const int id = static_cast<int>(m_t->senders.size());
        TSender who;
        const bool onPeerAddress = m_c.Percent(50);
        uint32_t address = onPeerAddress ? m_peerAddress : kOtherBase + m_c.Range(10, 250);
        // In a forked call, now and then a losing fork's address.
        if (onPeerAddress && !m_losers.empty() && m_c.Percent(50))
            address = m_losers[m_c.Below(static_cast<uint32_t>(m_losers.size()))].from.address;
        const uint32_t ports = m_c.Percent(75) ? 1 : m_c.Range(2, 200);
        uint16_t port = static_cast<uint16_t>(m_c.Range(1024, 60000));
        if (address == m_peerAddress && port == peer.from.port) ++port;
        // When it begins.
        uint64_t start = 0;
        const uint32_t when = m_c.Below(6);
        const char* whens[] = {"before our SDP", "before the chance",  "just after the chance",
                               "mid-call",       "in a hold or pause", "replaying an old mapping"};
        if (when == 0)
            // A call we place: its first packet lands as our port opens, just before or after
            // our SDP is out.
            start = m_t->weCall ? 1000 + m_c.Range(0, 25) : 1000 + m_c.Below(static_cast<uint32_t>(m_chance - 1100));
        else if (when == 1) start = m_chance - m_c.Range(300, 900);
        else if (when == 2) start = m_chance + m_c.Range(0, 100);
        else if (when == 3 || m_silences.size() < 2)
            start = m_peerStart + m_c.Range(500, static_cast<uint32_t>(m_peerEnd - m_peerStart));
        else {
            const TSilence& s = m_silences[1 + m_c.Below(static_cast<uint32_t>(m_silences.size() - 1))];
            start = s.from > 300 ? s.from - 300 + m_c.Below(static_cast<uint32_t>(s.to - s.from + 300)) : s.from;
        }
        if (start < 1000) start = 1000;
        const uint64_t end = m_c.Percent(60) ? m_t->endMs : start + m_c.Range(100, 4000);
        // What it sends.
        // 0 its own stream, 1 fast pacing, 2 the peer's SSRC copied, 3 bursts, 4 RTCP, 5 a pause
        // in which 70 other ports of its address send one packet each
        const uint32_t how = m_c.Below(6);
        const char* hows[] = {"streams",
                              "streams every 5-10 ms",
                              "copies the peer's SSRC",
                              "bursts",
                              "sends RTCP",
                              "streams, pausing while 70 other ports of its address send"};
        const bool pausesAround = m_c.Percent(25);
        m_copies = how == 2;
        uint32_t ssrc = how == 2 ? peer.ssrc : 0x20000 + m_c.Below(0xFFFF);
        uint16_t seq =
            how == 2 ? static_cast<uint16_t>(peer.seq - 200 + m_c.Below(400)) : static_cast<uint16_t>(m_c.Below(65536));
        const uint32_t tsOrigin = how == 2 ? peer.tsOrigin : m_c.Below(0xFFFFFF) << 8;
        const uint32_t gap = how == 1 ? m_c.Range(5, 10) : 20;
        m_gap = gap;
        who.what = std::string(whens[when]) + " " + hows[how] +
                   (onPeerAddress ? " on the peer's address" : " elsewhere") +
                   (ports > 1 ? " from " + std::to_string(ports) + " ports" : "") +
                   (pausesAround ? ", pausing around the peer's moves" : "");
        if (when == 5 && !m_old.empty()) {
            // The peer's old packets, late, from a mapping it left (or a NAT giving that port to
            // another host): the old SSRC's sequence going on, its clock where it stopped.
            const TOldMapping& o = m_old[m_c.Below(static_cast<uint32_t>(m_old.size()))];
            const uint64_t from = std::max(o.endMs + m_c.Range(100, 1500), o.leftMs + 50);
            const uint64_t until = std::min<uint64_t>(m_t->endMs, from + m_c.Range(100, 3000));
            uint16_t q = o.seq;
            for (uint64_t at = from, k = 0; at < until; at += 20, ++k) {
                Packet(id, at, o.from, o.ssrc, q++, o.tsOrigin + static_cast<uint32_t>((o.endMs + k * 20) * 8), true);
                Judge(who, o.from, o.bornMs, at);
            }
            who.what = "replays the peer's old mapping " + Show(o.from) + " late";
            m_t->senders.push_back(who);
            return;
        }
        std::vector<uint64_t> born(ports, 0);
        bool sentAny = false;
        for (uint64_t at = start, n = 0; at < end; ++n) {
            bool quiet = false;
            if (pausesAround)
                for (const TSilence& s : m_silences)
                    if (at + 100 >= s.from && at < s.from + 100) quiet = true;
            const uint32_t k = static_cast<uint32_t>(n % ports);
            const TEndpoint from{address, static_cast<uint16_t>(port + k)};
            if (how == 5 && n == 20) {
                // The shedding pause: one packet from each of 70 other ports, then on.
                for (uint16_t k2 = 0; k2 < 70; ++k2) {
                    const TEndpoint other{address, static_cast<uint16_t>(port + 1000 + k2)};
                    if (Reserved(other)) continue;
                    Packet(id, at + k2 * 3, other, ssrc + 1 + k2, static_cast<uint16_t>(k2 * 977), 0, true);
                    Judge(who, other, at + k2 * 3, at + k2 * 3);
                }
                at += 300;
            }
            if (!quiet && !Reserved(from)) {
                if (born[k] == 0) born[k] = at;
                if (how == 3) {
                    if (n % 15 == 0)
                        for (int b = 0; b < 20; ++b)
                            Packet(id, at + b / 4, from, ssrc, seq++, tsOrigin + static_cast<uint32_t>(at * 8), true);
                } else {
                    Packet(id, at, from, ssrc, seq++, tsOrigin + static_cast<uint32_t>(at * 8), how != 4);
                }
                sentAny = true;
                Judge(who, from, born[k], at);
            }
            at += gap;
        }
        (void)sentAny;
        m_t->senders.push_back(who);
    }
    // U2 then U1: once answered, the answer's stream is found by a run sent while no stream that
    // may be a losing fork's sends; a stranger's stream begun after the answer and before that
    // run is done races it.
    void RacesAfterTheAnswer(TTimeline& t) {
        const uint64_t runDone =
            std::max(t.answerDueMs, m_blockedUntil != 0 ? m_blockedUntil + TRule::kLiveMs + kRunDueMs : 0);
        for (const auto& [sender, born] : m_bornAfterAnswer)
            if (born < runDone + TRule::kWithSdpMs) {
                t.senders[static_cast<size_t>(sender)].undecidable = true;
                t.senders[static_cast<size_t>(sender)].losesPeer = true;
            }
    }
    // Whether a stranger's packet from `from` (first sent at `born`) at `at` falls in a case no
    // fact decides.
    void Judge(TSender& who, const TEndpoint& from, uint64_t born, uint64_t at) {
        if (m_t->forked && !m_own && MayBePeerAfterAnswer(from.address)) {
            // U2: sending across the answer, where the answer's stream is found afresh, it may be a
            // losing fork's for all the rule knows.
            if (born < m_answerMs && at >= m_answerMs) {
                who.undecidable = true;
                who.blocks = true;
                m_blockedUntil = std::max(m_blockedUntil, at);
            }
            // A stream begun after the answer: judged once the answer's run is known.
            if (at == born && born + TRule::kWithSdpMs >= m_answerMs)
                m_bornAfterAnswer.emplace_back(static_cast<int>(m_t->senders.size()), born);
            // U1 against the answer's stream found afresh: begun as it answered, before its run.
            if (born + TRule::kWithSdpMs >= m_answerMs && born < m_t->answerDueMs + TRule::kWithSdpMs) {
                who.undecidable = true;
                who.losesPeer = true;
            }
        }
        if (!MayBePeerAddress(from.address)) {
            // A third address with SIP showing the peer's: waits the chance; the peer is heard in it.
            return;
        }
        // U1 (the same on a public SDP's address). Already running at the chance, it loses to
        // the peer begun after it: held off when the peer's first packet comes before its run
        // can be done; else it may keep the call (the peer begun long after its take).
        // Begun before the chance opened, or as our port opened.
        const uint64_t running = std::max(m_chance, m_ourSdp + TRule::kOpeningMs);
        const bool runningAtChance = born + TRule::kWithSdpMs >= m_chance && born < running;
        const bool peerRunning = m_peerStart < running;
        bool mayWin = false;
        if (runningAtChance && peerRunning) mayWin = true;
        else if (runningAtChance && m_peerStart + kFirstPacketMs >= born + (TRule::kRunPackets - 1) * m_gap)
            mayWin = true;
        else if (born >= running && (born < m_peerRunDone || (peerRunning && born < m_peerRunDone + TRule::kWithSdpMs)))
            mayWin = true;
        if (mayWin) {
            who.undecidable = true;
            // Forked, it may keep the call from the forks' early media while set up.
            if (!m_own || m_t->forked) who.losesPeer = true;
        }
        if (m_t->forked && born < m_answerMs) {
            // U1 against each fork's early media while the call is set up: begun with its SDP, or
            // before its run was done.
            bool races = false;
            for (const auto& [forkStart, forkDue] : m_forkRuns)
                races = races || (born + TRule::kWithSdpMs >= forkStart && born < forkDue + TRule::kWithSdpMs);
            // U4: begun before a fork's SDP (each is a chance for its stream), it takes the call
            // once kChanceMs passed with nothing begun with it sending, which a fork's media, begun
            // later or ended, may leave.
            bool beforeChance = false;
            for (const uint64_t c : m_forkSdps)
                beforeChance =
                    beforeChance || (born + TRule::kWithSdpMs < c && born + TRule::kRaceMs > c && born >= m_ourSdp);
            // U3: on the address of a fork whose media ended while set up, begun shortly before.
            for (size_t i = 0; i < m_forkStops.size(); ++i) {
                const TSilence& q = m_forkStops[i];
                if (from.address == m_forkStopAddress[i] && at >= q.from && at < q.to + 40 && born >= q.bornAfter)
                    races = true;
            }
            if (races || beforeChance) {
                who.undecidable = true;
                who.losesPeer = true;
            }
        }
        if (from.address != m_peerAddress) return;
        for (size_t i = 1; i < m_silences.size(); ++i) {
            const TSilence& s = m_silences[i];
            if (at >= s.from && at < s.to + 40 && born >= s.bornAfter) {
                who.undecidable = true;
                // A copy of the peer's SSRC ahead of it makes its return look like an old
                // mapping's straggler.
                if (!s.resumes || m_copies) who.losesPeer = true;
            }
        }
    }

    // The peer's first packet after its start: the first lost, the next late by the jitter.
    static constexpr uint64_t kFirstPacketMs = 40;
    TChoices& m_c;
    TTimeline* m_t = nullptr;
    uint64_t m_gap = 20;  // the judged stranger's pacing
    const char* m_doing = "start";
    bool m_inner = false;
    bool m_own = false;
    uint16_t m_nextPort = 0;
    std::vector<uint64_t> m_reserved;  // endpoints the peer, a fork or their SDPs used
    std::vector<TLoser> m_losers;
    TRule::TPeerMedia m_answer;
    // The forks' early media (the answer's too): from its SDP or first packet to its run's end.
    std::vector<std::pair<uint64_t, uint64_t>> m_forkRuns;
    std::vector<std::pair<int, uint64_t>> m_bornAfterAnswer;  // strangers' streams: who, first packet
    uint64_t m_blockedUntil = 0;              // the last media after the answer that may be a losing fork's
    std::vector<uint64_t> m_forkSdps;         // when each fork's 183 came
    std::vector<TSilence> m_forkStops;        // the losing forks' media that ended while set up
    std::vector<uint32_t> m_forkStopAddress;  // and its address
    bool m_copies =
        false;  // the stranger judged copies the peer's SSRC  // the peer sends from the SDP's own address and port
    std::vector<TOldMapping> m_old;
    uint32_t m_signalling = 0;
    uint32_t m_peerAddress = 0;
    uint64_t m_chance = 0;
    uint64_t m_ourSdp = 0;
    uint64_t m_answerMs = 0;
    uint64_t m_peerStart = 0, m_peerRunDone = 0, m_peerEnd = 0;
    uint32_t m_rtcpEvery = 1000;
    uint32_t m_loss = 0, m_dup = 0, m_jitter = 0;
    std::vector<TSilence> m_silences;
    std::vector<std::pair<uint64_t, uint64_t>> m_holds;
};

// ---- The driver and the checker ----

struct TFinding {
    bool broken = false;
    std::string promise;  // which, and where
};

// Feeds the timeline to a fresh rule, our RTP every 20 ms from the chance on, and checks:
// S1 no decidable stranger gets more than 2 of our packets or is played more than 2 packets;
// P1-P6 every media packet of the peer due by its time is played and our RTP goes to it.
// A forked call: while set up each fork's stream is the call's own (no stranger), and one that
// has sent a run while no other fork's did is played with our RTP going to it (P5); once
// answered a losing fork is a stranger (S1) unless no fact tells it from the answer's (U2), and
// the answer's stream is due by its run sent while no such stream sends.
// Where a stranger may take the peer's place (U1, or U3 for a peer that does not come back from
// a source the call heard), the call may follow it and anything after looks like its restart:
// such a timeline is checked for nothing but the rule's soundness.
inline TFinding Check(const TTimeline& t, const std::vector<bool>& keep = {}, bool trace = false) {
    TRule rule;
    rule.SetCallPhase(t.early, true);
    rule.SetOurSdp(false, false);
    std::vector<uint32_t> played(t.senders.size(), 0), ours(t.senders.size(), 0);
    std::map<uint64_t, int> owner;  // endpoint -> who sent from it last
    auto key = [](const TEndpoint& e) { return static_cast<uint64_t>(e.address) << 16 | e.port; };
    bool peerMayBeLost = false;
    for (size_t s = 1; s < t.senders.size(); ++s)
        if (t.senders[s].losesPeer && (keep.empty() || keep[s])) peerMayBeLost = true;
    bool holding = false;
    bool peerSends = true;
    std::vector<uint64_t> lastMedia(t.senders.size(), 0);                          // each sender's latest media
    std::vector<std::pair<uint32_t, uint16_t>> highest(t.senders.size(), {0, 0});  // its stream and highest
    uint64_t lastBlock = 0;
    uint64_t runFrom = 0;  // the answer's stream: where its run begins, and whether it was found
    bool found = false;
    uint64_t lastResume =
        0;  // the latest resume from a hold, ours or the peer's    // the latest media of a stream that may be a losing fork's, since the answer
    uint64_t nextTick = t.chanceMs;
    TFinding f;
    auto fail = [&](const std::string& what) {
        if (!f.broken) {
            f.broken = true;
            f.promise = what;
        }
    };
    for (const TEvent& e : t.events) {
        if (e.kind == EKind::kPacket && !keep.empty() && !keep[static_cast<size_t>(e.sender)]) continue;
        for (; nextTick <= e.atMs; nextTick += 20) {
            const TEndpoint to = rule.Destination();
            if (to.address == 0) continue;
            const auto it = owner.find(key(to));
            if (it != owner.end() && it->second > 0 && !peerMayBeLost && nextTick < t.peerEndMs &&
                !t.senders[static_cast<size_t>(it->second)].undecidable &&
                !(t.senders[static_cast<size_t>(it->second)].fork && nextTick < t.answerMs)) {
                if (++ours[static_cast<size_t>(it->second)] == 3)
                    fail("S1 (" + t.senders[static_cast<size_t>(it->second)].what + "): stranger " +
                         std::to_string(it->second) + " got 3 of our packets by " + std::to_string(nextTick));
            }
        }
        switch (e.kind) {
        case EKind::kPeerSdp:
            rule.SetPeerMedia(e.peer);
            if (e.peer.sends && !peerSends) lastResume = e.atMs;
            peerSends = e.peer.sends;
            break;
        case EKind::kAnswer:
            rule.SetPeerMedia(e.peer);
            rule.SetCallPhase(false, true);
            break;
        case EKind::kOurSdp:
            rule.SetOurSdp(true, false, e.atMs);
            break;
        case EKind::kOurHold:
            holding = true;
            rule.SetOurSdp(true, true, e.atMs);
            break;
        case EKind::kOurResume:
            holding = false;
            lastResume = e.atMs;
            rule.SetOurSdp(true, false, e.atMs);
            break;
        case EKind::kPacket: {
            const size_t who = static_cast<size_t>(e.sender);
            owner[key(e.packet.from)] = e.sender;
            const EVerdict v = rule.Judge(e.packet);
            // While the call is set up an early dialog's stream is the call's own (P5).
            const bool setUp = t.forked && e.atMs < t.answerMs;
            const bool forkNow = setUp && (who == 0 || t.senders[who].fork);
            if (trace)
                std::printf("%llu %s %s ssrc %x seq %u ts %u%s -> %d, following %s\n",
                            static_cast<unsigned long long>(e.atMs), who == 0 ? "peer" : "stranger",
                            Show(e.packet.from).c_str(), e.packet.ssrc, e.packet.sequence, e.packet.timestamp,
                            e.packet.media ? "" : " (not media)", static_cast<int>(v), Show(rule.Source()).c_str());
            if (v != EVerdict::kDrop && who > 0 && !forkNow && e.packet.media && !peerMayBeLost &&
                e.atMs < t.peerEndMs && !t.senders[who].undecidable) {
                if (++played[who] == 3)
                    fail("S1 (" + t.senders[who].what + "): stranger " + std::to_string(who) + " played 3 packets by " +
                         std::to_string(e.atMs));
            }
            uint64_t peerDue = e.deadlineMs;
            if (t.forked) {
                if (e.packet.media && t.senders[who].blocks && e.atMs + TRule::kLiveMs >= t.answerMs)
                    lastBlock = std::max(lastBlock, e.atMs);
                // A packet behind its stream's highest (reordered or doubled) takes no call.
                auto& [highSsrc, highSeq] = highest[who];
                const bool behind = lastMedia[who] != 0 && highSsrc == e.packet.ssrc &&
                                    static_cast<int16_t>(e.packet.sequence - highSeq) <= 0;
                if (e.packet.media && !behind) highest[who] = {e.packet.ssrc, e.packet.sequence};
                if (forkNow && e.packet.media && !peerMayBeLost && !behind) {
                    // Each early dialog's own stream while set up: played once it has sent alone for a
                    // run (or at once from its SDP's own port), our RTP going there.
                    uint64_t others = 0;
                    for (size_t o = 0; o < t.senders.size(); ++o)
                        if (o != who && (o == 0 || t.senders[o].fork)) others = std::max(others, lastMedia[o]);
                    const uint64_t due = std::max(e.deadlineMs, others != 0 ? others + kRunDueMs : 0);
                    if (e.atMs >= due && v == EVerdict::kDrop)
                        fail("P5 (early media, " + t.senders[who].what + "): its packet at " + std::to_string(e.atMs) +
                             " from " + Show(e.packet.from) + " (due " + std::to_string(due) + ") dropped; following " +
                             Show(rule.Source()));
                    else if (e.atMs >= due && !(rule.Destination() == e.packet.from))
                        fail("P5 (early media, " + t.senders[who].what + "): our RTP goes to " +
                             Show(rule.Destination()) + " while it sends from " + Show(e.packet.from) + " at " +
                             std::to_string(e.atMs));
                }
                // Once answered, the answer's stream is found afresh by its run (unless its SDP names
                // it): one sent while no stream that may be a losing fork's sends (U2), begun anew after
                // a silence of its own.
                if (who == 0 && e.packet.media && !setUp && !found) {
                    if (runFrom == 0 || e.atMs > lastMedia[0] + TRule::kLiveMs) runFrom = e.atMs;
                    if (lastBlock != 0) runFrom = std::max(runFrom, lastBlock + TRule::kLiveMs);
                    uint64_t due =
                        t.answerDueMs == t.answerMs ? t.answerMs : std::max(t.answerDueMs, runFrom + kRunDueMs);
                    // Not found before a hold, it began before the resume: it waits kChanceMs (P4).
                    if (due > t.answerMs && lastResume > t.answerMs)
                        due = std::max(due, lastResume + TRule::kChanceMs + kRunDueMs);
                    peerDue = std::max(peerDue, due);
                    found = e.atMs >= due;
                }
                if (e.packet.media) lastMedia[who] = std::max(lastMedia[who], e.atMs);
            }
            // Forked, the answer's stream may be found while the peer restarts (U2 keeping it from
            // its run till then): either of its sockets is the peer.
            const auto followed = owner.find(key(rule.Source()));
            const bool peerElsewhere = t.forked && !(rule.Source() == e.packet.from) && followed != owner.end() &&
                                       followed->second == 0 && lastBlock != 0;
            if (who == 0 && !forkNow && e.packet.media && !peerMayBeLost && !holding && peerSends &&
                e.atMs >= peerDue && !peerElsewhere) {
                if (v == EVerdict::kDrop)
                    fail(std::string("P (") + e.doing + "): the peer's packet at " + std::to_string(e.atMs) + " from " +
                         Show(e.packet.from) + " (due " + std::to_string(peerDue) + ") dropped; following " +
                         Show(rule.Source()));
                else if (rule.Peer().receives && !(rule.Destination() == e.packet.from))
                    fail(std::string("P (") + e.doing + "): our RTP goes to " + Show(rule.Destination()) +
                         " while the peer sends from " + Show(e.packet.from) + " at " + std::to_string(e.atMs));
            }
            break;
        }
        }
        (void)holding;
    }
    return f;
}

// A failing timeline made smaller: strangers dropped while it still fails.
inline std::vector<bool> Shrink(const TTimeline& t) {
    std::vector<bool> keep(t.senders.size(), true);
    for (size_t s = 1; s < keep.size(); ++s) {
        keep[s] = false;
        if (!Check(t, keep).broken) keep[s] = true;
    }
    return keep;
}

inline TTimeline Kept(const TTimeline& t, const std::vector<bool>& keep) {
    TTimeline out = t;
    out.events.clear();
    for (const TEvent& e : t.events)
        if (e.kind != EKind::kPacket || keep[static_cast<size_t>(e.sender)]) out.events.push_back(e);
    return out;
}

}  // namespace mediasim
