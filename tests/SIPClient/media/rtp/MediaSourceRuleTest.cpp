// Whose RTP a call takes, as a table of packet streams fed to the rule with their arrival
// times: what is played of each stream and how much of its start is lost, where the call
// follows, and whether our RTP would go there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SIPClient/media/rtp/CQspMediaSourceRule.h"

namespace {

using TRule = CQspMediaSourceRule;
using TEndpoint = TRule::TEndpoint;
using EVerdict = TRule::EVerdict;

constexpr uint32_t kPeerHost = 0xC6336401;      // 198.51.100.1: the SDP's public address
constexpr uint32_t kOutsiderHost = 0xCB00710A;  // 203.0.113.10
constexpr uint32_t kSipHost = 0xCB007114;       // 203.0.113.20: where the peer's SIP came from
constexpr uint32_t kInnerHost = 0xC0A8010A;     // 192.168.1.10: a peer behind a NAT wrote this

constexpr TEndpoint kSdp{kPeerHost, 4000};
constexpr TEndpoint kMovedSdp{kPeerHost, 4100};
constexpr TEndpoint kNat{kPeerHost, 50000};         // the SDP's address, another port
constexpr TEndpoint kNatNew{kPeerHost, 50002};      // the NAT's new mapping
constexpr TEndpoint kPeerStale1{kPeerHost, 50100};  // strangers on the peer's address
constexpr TEndpoint kPeerStale2{kPeerHost, 50200};
constexpr TEndpoint kPeerSpray{kPeerHost, 30000};  // the first of a sprayer's ports
constexpr TEndpoint kOutsider{kOutsiderHost, 7000};
constexpr TEndpoint kOutsider2{kOutsiderHost, 7002};
constexpr TEndpoint kSip{kSipHost, 9000};
constexpr TEndpoint kInnerSdp{kInnerHost, 4000};
constexpr TEndpoint kForkA{0xC6336402, 5000};
constexpr TEndpoint kForkB{0xC6336403, 5000};
// Forks whose SDPs name inner addresses, and their NATs (two, or two ports of one).
constexpr TEndpoint kInnerForkA{0x0A010105, 4000};
constexpr TEndpoint kInnerForkB{0x0A010106, 4002};
constexpr TEndpoint kForkNatA{0xC6336402, 40000};
constexpr TEndpoint kForkNatB{0xC6336403, 40002};
constexpr TEndpoint kOneNatA{kPeerHost, 40001};
constexpr TEndpoint kOneNatB{kPeerHost, 40002};
constexpr TEndpoint kForkANat{0xC6336402, 50000};    // fork A's public SDP address, another port
constexpr TEndpoint kForkABurst{0xC6336402, 20964};  // a stranger there

enum class EShape {
    kInOrder,
    kDoubled,         // every packet sent twice (RFC 7198)
    kSwapOneInEight,  // the 4th and 5th of every eight swapped
    kSwapFirstSix,    // the first six in swapped pairs
    kScattered,       // each packet's sequence number far from the last: no run at all
};

struct TSourceStream {
    TEndpoint from;
    uint32_t ssrc;
    uint64_t startMs;
    uint32_t packets;
    uint32_t gapMs = 20;
    EShape shape = EShape::kInOrder;
    uint16_t firstSequence = 1000;
    uint16_t ports = 1;   // sent from this many ports in turn, from `from`'s on (a sprayer)
    bool media = true;    // false: RTCP or another payload type on the RTP port
    int64_t sentMs = -1;  // when its packets were sent, by their timestamps; -1: as they arrive
};
enum class ENotice {
    kPeerMedia,  // the peer's SDP (while set up, one more fork's)
    kOurSdp,     // our SDP goes out (before it, the call had sent none)
    kHold,       // our SDP holds the call
    kResume,     // our SDP resumes it
    kAnswer,     // the answer: the call is set up
};
// What the call learns from a time on (the first at 0 is the call's offer or answer).
struct TSourceNotice {
    uint64_t atMs;
    TRule::TPeerMedia peer;
    ENotice kind = ENotice::kPeerMedia;
    uint64_t readMs = 0;  // when its message was read, when the signalling got to it late; 0: atMs
};
struct TSourceExpect {
    int64_t lostMs;   // from the stream's first packet to its first played one; -1 never played
    bool heardToEnd;  // every packet after its first played one is played
};
struct TSourceCase {
    const char* name;
    std::vector<TSourceNotice> notices;
    std::vector<TSourceStream> streams;
    std::vector<TSourceExpect> expect;  // per stream
    TEndpoint followed;                 // the source at the end
    TEndpoint sendTo;                   // where our RTP goes at the end; address 0: nowhere
    bool early = false;                 // the call is set up until a kAnswer notice
};

TRule::TPeerMedia Peer(TEndpoint sdp, bool sends = true, bool receives = true, bool anyAddress = false,
                       uint32_t signalling = 0) {
    return {sdp, sends, receives, anyAddress, signalling};
}
// An SDP naming an inner address on none of our networks (the manager judges that).
TRule::TPeerMedia InnerPeer(uint32_t signalling = 0) { return Peer(kInnerSdp, true, true, true, signalling); }
TRule::TPeerMedia InnerFork(TEndpoint sdp) { return Peer(sdp, true, true, true); }

struct TArrival {
    uint64_t atMs;
    size_t stream;  // SIZE_MAX: a notice
    TRule::TPacket packet;
    size_t notice = 0;
};

std::vector<TArrival> SourceArrivals(const TSourceCase& c) {
    std::vector<TArrival> out;
    for (size_t n = 0; n < c.notices.size(); ++n) out.push_back({c.notices[n].atMs, SIZE_MAX, {}, n});
    for (size_t s = 0; s < c.streams.size(); ++s) {
        const TSourceStream& st = c.streams[s];
        std::vector<uint16_t> order;
        for (uint32_t i = 0; i < st.packets; ++i) order.push_back(static_cast<uint16_t>(i));
        if (st.shape == EShape::kSwapOneInEight)
            for (size_t i = 3; i + 1 < order.size(); i += 8) std::swap(order[i], order[i + 1]);
        if (st.shape == EShape::kSwapFirstSix)
            for (size_t i = 0; i + 1 < order.size() && i < 6; i += 2) std::swap(order[i], order[i + 1]);
        for (uint32_t i = 0; i < st.packets; ++i) {
            const uint16_t sequence = st.shape == EShape::kScattered
                                          ? static_cast<uint16_t>(i * 7919u)
                                          : static_cast<uint16_t>(st.firstSequence + order[i]);
            const TEndpoint from{st.from.address, static_cast<uint16_t>(st.from.port + i % st.ports)};
            // The timestamp of an 8 kHz stream sent as it arrives.
            const uint64_t sent = st.sentMs < 0 ? st.startMs : static_cast<uint64_t>(st.sentMs);
            const uint32_t timestamp = static_cast<uint32_t>((sent + order[i] * st.gapMs) * 8);
            TRule::TPacket p{from, st.media, st.ssrc, sequence, st.startMs + i * st.gapMs, timestamp, true};
            out.push_back({p.arrivalMs, s, p});
            if (st.shape == EShape::kDoubled) out.push_back({p.arrivalMs, s, p});
        }
    }
    // In time order; at one time, notices first, then the streams' packets as listed.
    std::stable_sort(out.begin(), out.end(), [](const TArrival& a, const TArrival& b) {
        if (a.atMs != b.atMs) return a.atMs < b.atMs;
        return a.stream == SIZE_MAX && b.stream != SIZE_MAX;
    });
    return out;
}

const std::vector<TSourceCase>& SourceCases() {
    static const std::vector<TSourceCase> cases = {
        // The peer's own SDP source, and a peer behind a symmetric NAT (another port).
        {"the SDP's own source, at once", {{0, Peer(kSdp)}}, {{kSdp, 1, 0, 20}}, {{0, true}}, kSdp, kSdp},
        {"another port of the SDP's address, in order",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 30}},
         {{180, true}},
         kNat,
         kNat},
        {"another port, every packet doubled",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 30, 20, EShape::kDoubled}},
         {{180, true}},
         kNat,
         kNat},
        {"another port, one packet in eight swapped",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 40, 20, EShape::kSwapOneInEight}},
         {{200, true}},
         kNat,
         kNat},
        {"another port, the first six in swapped pairs",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 40, 20, EShape::kSwapFirstSix}},
         {{240, true}},
         kNat,
         kNat},
        {"another port, a sequence jump starts the run over",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 5, 20, EShape::kInOrder, 1000}, {kNat, 1, 100, 30, 20, EShape::kInOrder, 9000}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        // A NAT that maps the peer's media anew in the middle of the call: the old source falls
        // silent, the new one is followed after its run.
        {"a re-mapping",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50}, {kNatNew, 1, 1000, 30, 20, EShape::kInOrder, 1050}},
         {{180, true}, {180, true}},
         kNatNew,
         kNatNew},
        // A stranger on the SDP's address while the followed source sends steadily: nothing.
        {"a stranger on the SDP's address while the peer sends",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 60}, {kNat, 2, 5, 60}},
         {{0, true}, {-1, false}},
         kSdp,
         kSdp},
        // The far end moves its media (RFC 3264 8.3.1): the new port is followed at once, the
        // old one's last packets and even its steady stream are a stranger's while the new
        // port sends.
        {"a move by SDP, the old port's last packets",
         {{0, Peer(kSdp)}, {500, Peer(kMovedSdp)}},
         {{kSdp, 1, 0, 25},
          {kSdp, 1, 500, 12, 20, EShape::kInOrder, 1025},
          {kMovedSdp, 1, 800, 30, 20, EShape::kInOrder, 1040}},
         {{0, true}, {-1, false}, {0, true}},
         kMovedSdp,
         kMovedSdp},
        {"a move by SDP, the old port going on steadily while the new one is quiet",
         {{0, Peer(kSdp)}, {500, Peer(kMovedSdp)}},
         {{kSdp, 1, 0, 25}, {kSdp, 1, 500, 35, 20, EShape::kInOrder, 1025}, {kMovedSdp, 2, 1300, 10}},
         {{0, true}, {-1, false}, {0, true}},
         kMovedSdp,
         kMovedSdp},
        {"an SSRC change from the followed source",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 30}, {kNat, 2, 600, 20}},
         {{180, true}, {0, true}},
         kNat,
         kNat},
        // Music on hold: a sendonly peer is heard and sent nothing; recvonly and inactive
        // peers are heard from nobody, and an SDP without an address from nobody either.
        {"sendonly", {{0, Peer(kSdp, true, false)}}, {{kSdp, 1, 0, 20}}, {{0, true}}, kSdp, TEndpoint{}},
        {"sendonly behind a NAT", {{0, Peer(kSdp, true, false)}}, {{kNat, 1, 0, 30}}, {{180, true}}, kNat, TEndpoint{}},
        {"recvonly",
         {{0, Peer(kSdp, false, true)}},
         {{kSdp, 1, 0, 20}, {kNat, 2, 0, 30}},
         {{-1, false}, {-1, false}},
         kSdp,
         kSdp},
        {"inactive", {{0, Peer(kSdp, false, false)}}, {{kSdp, 1, 0, 20}}, {{-1, false}}, kSdp, TEndpoint{}},
        {"c=0.0.0.0",
         {{0, Peer(TEndpoint{0, 4000})}},
         {{kNat, 1, 0, 30}},
         {{-1, false}},
         TEndpoint{0, 4000},
         TEndpoint{0, 4000}},
        {"held with sendonly, then resumed",
         {{0, Peer(kSdp)}, {200, Peer(kSdp, true, false)}, {400, Peer(kSdp)}},
         {{kSdp, 1, 0, 30}},
         {{0, true}},
         kSdp,
         kSdp},
        // Another address: only for an SDP naming an inner address behind a NAT.
        {"an outsider first, public SDP",
         {{0, Peer(kSdp)}},
         {{kOutsider, 1, 0, 40}, {kSdp, 2, 300, 10}},
         {{-1, false}, {0, true}},
         kSdp,
         kSdp},
        {"another address, inner SDP",
         {{0, InnerPeer()}},
         {{kOutsider, 1, 0, 30}},
         {{180, true}},
         kOutsider,
         kOutsider},
        {"a burst into the peer's stream, inner SDP",
         {{0, InnerPeer()}},
         {{kNat, 1, 0, 40}, {kOutsider, 9, 100, 10, 1}},
         {{180, true}, {-1, false}},
         kNat,
         kNat},
        {"a burst alone, inner SDP",
         {{0, InnerPeer()}},
         {{kOutsider, 9, 100, 30, 1}},
         {{-1, false}},
         kInnerSdp,
         kInnerSdp},
        {"an unchanged offer keeps the lock, inner SDP",
         {{0, InnerPeer()}, {400, InnerPeer()}, {600, InnerPeer(kSipHost)}},
         {{kNat, 1, 0, 50}, {kOutsider, 2, 410, 30}},
         {{180, true}, {-1, false}},
         kNat,
         kNat},
        {"interleaved sources, inner SDP",
         {{0, InnerPeer()}},
         {{kNat, 1, 0, 60}, {kOutsider, 2, 10, 60}, {kOutsider2, 3, 15, 60}},
         {{180, true}, {-1, false}, {-1, false}},
         kNat,
         kNat},
        // A third address (neither the SDP's nor the one SIP shows) waits the peer's chance: it
        // was once followed until the preferred stream's run took the call from it.
        {"the SIP source's address is preferred, inner SDP",
         {{0, InnerPeer(kSipHost)}},
         {{kOutsider, 1, 0, 60}, {kSip, 2, 40, 60}},
         {{-1, false}, {180, true}},
         kSip,
         kSip},
        {"nobody takes the SIP source's address from it, inner SDP",
         {{0, InnerPeer(kSipHost)}},
         {{kSip, 1, 0, 60}, {kOutsider, 2, 300, 40}},
         {{180, true}, {-1, false}},
         kSip,
         kSip},
        {"nobody takes the SIP source's address from it while it is silent, inner SDP",
         {{0, InnerPeer(kSipHost)}},
         {{kSip, 1, 0, 20}, {kOutsider, 2, 500, 40}, {kSip, 1, 1400, 20, 20, EShape::kInOrder, 1020}},
         {{180, true}, {-1, false}, {0, true}},
         kSip,
         kSip},
        // Only media says the followed source sends: its RTCP on the RTP port holds off nobody.
        {"RTCP from the SDP's own port, the peer behind a NAT",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 20, 100, EShape::kInOrder, 1000, 1, false}, {kNat, 2, 10, 40}},
         {{0, false}, {180, true}},
         kNat,
         kNat},
        // Strangers on the peer's own address: a stream paced like media keeps its place.
        {"two other steady streams from the peer's address",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 60}, {kPeerStale1, 2, 5, 60}, {kPeerStale2, 3, 10, 60}},
         {{180, true}, {-1, false}, {-1, false}},
         kNat,
         kNat},
        {"a sprayer over 100 ports of the peer's address",
         {{0, Peer(kSdp)}},
         {{kPeerSpray, 9, 0, 1000, 1, EShape::kScattered, 0, 100}, {kNat, 1, 5, 60}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        // A caller through a proxy: its public address as the proxy saw it is preferred over
        // an outsider streaming first, which gets nothing while the caller's chance is open;
        // with no hint at all, whoever streams first is followed.
        {"an outsider first, the caller's address known, inner SDP",
         {{0, InnerPeer(kSipHost)}},
         {{kOutsider, 1, 0, 60}, {kSip, 2, 300, 60}},
         {{-1, false}, {180, true}},
         kSip,
         kSip},
        {"an outsider first, no hint, inner SDP",
         {{0, InnerPeer()}},
         {{kOutsider, 1, 0, 60}, {kNat, 2, 300, 60}},
         {{180, true}, {-1, false}},
         kOutsider,
         kOutsider},
        // The peer pauses 0.3 s: a stream elsewhere takes nothing once the peer was heard; one
        // on the peer's own address may, but the peer takes the call back when it resumes.
        {"a pause, an outsider from another address, inner SDP",
         {{0, InnerPeer()}},
         {{kNat, 1, 0, 25}, {kOutsider, 2, 500, 45}, {kNat, 1, 800, 30, 20, EShape::kInOrder, 1025}},
         {{180, true}, {-1, false}, {0, true}},
         kNat,
         kNat},
        {"a pause, a stranger on the peer's address, public SDP",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 25}, {kPeerStale1, 2, 500, 45}, {kNat, 1, 800, 30, 20, EShape::kInOrder, 1025}},
         {{180, true}, {180, false}, {0, true}},
         kNat,
         kNat},
        {"a pause, a stranger on the peer's address, the SDP's own port",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 25}, {kPeerStale1, 2, 500, 45}, {kSdp, 1, 800, 30, 20, EShape::kInOrder, 1025}},
         {{0, true}, {180, false}, {0, true}},
         kSdp,
         kSdp},
        // A packet the old mapping sent late is behind the stream the new one plays.
        {"a re-mapping, then a straggler of the old mapping",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50},
          {kNatNew, 1, 1000, 30, 20, EShape::kInOrder, 1050},
          {kNat, 1, 1300, 1, 20, EShape::kInOrder, 1050}},
         {{180, true}, {180, true}, {-1, false}},
         kNatNew,
         kNatNew},
        // A B2BUA switching streams: the old SSRC's packets after the new one's first are
        // not played, so its lag does not stay.
        {"two SSRCs overlapping 0.5 s from the followed source",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 50}, {kSdp, 2, 500, 50, 20, EShape::kInOrder, 7000}},
         {{0, false}, {0, true}},
         kSdp,
         kSdp},
        {"three SSRC switches overlapping 0.2 s, behind a NAT",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 30},
          {kNat, 2, 400, 30, 20, EShape::kInOrder, 3000},
          {kNat, 3, 800, 30, 20, EShape::kInOrder, 5000},
          {kNat, 4, 1200, 30, 20, EShape::kInOrder, 7000}},
         {{180, false}, {0, false}, {0, false}, {0, true}},
         kNat,
         kNat},
        // Parallel forks whose SDPs name inner addresses, both 183s before the media: no fork
        // can be told to own a stream, so on the answer the answer's is found afresh, once the
        // loser (cancelled 100 ms after the answer) has stopped. The loser is never followed
        // after the answer.
        {"forks behind two NATs, inner SDPs, the second answers",
         {{0, InnerFork(kInnerForkA)}, {5, InnerFork(kInnerForkB)}, {1000, InnerFork(kInnerForkB), ENotice::kAnswer}},
         {{kForkNatA, 1, 20, 49},
          {kForkNatB, 2, 25, 49, 20, EShape::kInOrder, 5000},
          {kForkNatA, 1, 1000, 5, 20, EShape::kInOrder, 1049},
          {kForkNatB, 2, 1005, 100, 20, EShape::kInOrder, 5049}},
         {{180, true}, {-1, false}, {-1, false}, {460, true}},
         kForkNatB,
         kForkNatB,
         true},
        {"forks behind two NATs, inner SDPs, the first answers",
         {{0, InnerFork(kInnerForkA)}, {5, InnerFork(kInnerForkB)}, {1000, InnerFork(kInnerForkA), ENotice::kAnswer}},
         {{kForkNatA, 1, 20, 49},
          {kForkNatB, 2, 25, 49, 20, EShape::kInOrder, 5000},
          {kForkNatA, 1, 1000, 100, 20, EShape::kInOrder, 1049},
          {kForkNatB, 2, 1005, 5, 20, EShape::kInOrder, 5049}},
         {{180, true}, {-1, false}, {480, true}, {-1, false}},
         kForkNatA,
         kForkNatA,
         true},
        {"forks behind one NAT, inner SDPs, both 183s before the media, the second answers",
         {{0, InnerFork(kInnerForkA)}, {5, InnerFork(kInnerForkB)}, {1000, InnerFork(kInnerForkB), ENotice::kAnswer}},
         {{kOneNatA, 1, 20, 49},
          {kOneNatB, 2, 25, 49, 20, EShape::kInOrder, 5000},
          {kOneNatA, 1, 1000, 5, 20, EShape::kInOrder, 1049},
          {kOneNatB, 2, 1005, 100, 20, EShape::kInOrder, 5049}},
         {{180, true}, {-1, false}, {-1, false}, {460, true}},
         kOneNatB,
         kOneNatB,
         true},
        {"forks with inner SDPs, the other fork sending nothing",
         {{0, InnerFork(kInnerForkA)}, {5, InnerFork(kInnerForkB)}, {1000, InnerFork(kInnerForkA), ENotice::kAnswer}},
         {{kForkNatA, 1, 20, 49}, {kForkNatA, 1, 1000, 100, 20, EShape::kInOrder, 1049}},
         {{180, true}, {180, true}},
         kForkNatA,
         kForkNatA,
         true},
        // The same with the signalling thread 1.5 s behind: the media judged that long before
        // it hears of the forks is no outsider's, as the SDPs were read before it began.
        {"forks with inner SDPs, the other fork sending nothing, the SDPs handed over late",
         {{1500, InnerFork(kInnerForkA), ENotice::kPeerMedia, 1},
          {1505, InnerFork(kInnerForkB), ENotice::kPeerMedia, 5},
          {2500, InnerFork(kInnerForkA), ENotice::kAnswer, 1000}},
         {{kForkNatA, 1, 20, 124}, {kForkNatA, 1, 2500, 100, 20, EShape::kInOrder, 1124}},
         {{1680, true}, {180, true}},
         kForkNatA,
         kForkNatA,
         true},
        {"forks with inner SDPs, the answer's media starting as it answers",
         {{0, InnerFork(kInnerForkA)}, {5, InnerFork(kInnerForkB)}, {1000, InnerFork(kInnerForkB), ENotice::kAnswer}},
         {{kForkNatA, 1, 20, 49}, {kForkNatA, 1, 1000, 5, 20, EShape::kInOrder, 1049}, {kForkNatB, 2, 1010, 100}},
         {{180, true}, {-1, false}, {180, true}},
         kForkNatB,
         kForkNatB,
         true},
        {"forks with inner SDPs, the answer's media starting as it answers, the loser going on",
         {{0, InnerFork(kInnerForkA)}, {5, InnerFork(kInnerForkB)}, {1000, InnerFork(kInnerForkB), ENotice::kAnswer}},
         {{kForkNatA, 1, 20, 49}, {kForkNatA, 1, 1000, 20, 20, EShape::kInOrder, 1049}, {kForkNatB, 2, 1010, 100}},
         {{180, true}, {-1, false}, {180, true}},
         kForkNatB,
         kForkNatB,
         true},
        // A later fork's 183 (public SDPs, each fork NAT'd on its own address) that sends
        // nothing silences no earlier fork's early media.
        {"a later fork's sendrecv 183 that sends nothing",
         {{0, Peer(kForkA)}, {30, Peer(kForkB)}},
         {{kForkANat, 1, 10, 140}},
         {{200, true}},
         kForkANat,
         kForkANat,
         true},
        {"a later fork's recvonly 183",
         {{0, Peer(kForkA)}, {30, Peer(kForkB, false, true)}},
         {{kForkANat, 1, 10, 140}},
         {{200, true}},
         kForkANat,
         kForkANat,
         true},
        // The answer's SDP names an inner address and no address from SIP: its stream may come
        // from the NAT a losing fork's public SDP or SIP names (one office, two phones), and is
        // the answer's once answered.
        // A stranger bursting on a losing fork's address across the answer, 20 packets every
        // 300 ms: bursts are no media, so it takes nothing, and the answer's stream is found.
        {"forks: a stranger bursting on a losing fork's address across the answer",
         {{349, Peer(kForkA)}, {2977, InnerPeer()}, {5185, InnerPeer(), ENotice::kAnswer}},
         {{kNat, 1, 3016, 300},
          {kForkABurst, 9, 4348, 20, 0, EShape::kInOrder, 1000},
          {kForkABurst, 9, 4648, 20, 0, EShape::kInOrder, 1020},
          {kForkABurst, 9, 4948, 20, 0, EShape::kInOrder, 1040},
          {kForkABurst, 9, 5248, 20, 0, EShape::kInOrder, 1060},
          {kForkABurst, 9, 5548, 20, 0, EShape::kInOrder, 1080},
          {kForkABurst, 9, 5848, 20, 0, EShape::kInOrder, 1100},
          {kForkABurst, 9, 6148, 20, 0, EShape::kInOrder, 1120},
          {kForkABurst, 9, 6448, 20, 0, EShape::kInOrder, 1140},
          {kForkABurst, 9, 6748, 20, 0, EShape::kInOrder, 1160},
          {kForkABurst, 9, 7048, 20, 0, EShape::kInOrder, 1180},
          {kForkABurst, 9, 7348, 20, 0, EShape::kInOrder, 1200},
          {kForkABurst, 9, 7648, 20, 0, EShape::kInOrder, 1220},
          {kForkABurst, 9, 7948, 20, 0, EShape::kInOrder, 1240}},
         {{180, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false}},
         kNat,
         kNat,
         true},
        // A stranger streaming on a losing fork's address, quiet as the call is answered, then
        // taking the call by its run while the answer's stream, found afresh, is held off by it:
        // once it stops, the answer's stream takes the call back by a run.
        {"forks: a stranger on a losing fork's address taking the call after the answer, then stopping",
         {{349, Peer(kForkA)}, {2977, InnerPeer()}, {5185, InnerPeer(), ENotice::kAnswer}},
         {{kNat, 1, 3016, 300}, {kForkABurst, 9, 4348, 30}, {kForkABurst, 9, 5300, 60, 20, EShape::kInOrder, 1030}},
         {{180, false}, {-1, false}, {180, true}},
         kNat,
         kNat,
         true},
        {"forks: the answer's stream from the NAT a losing fork's SIP shows",
         {{0, Peer(kForkB)},
          {100, InnerPeer()},
          {1000, Peer(kInnerForkA, true, true, true, kPeerHost)},
          {2000, InnerPeer(), ENotice::kAnswer}},
         {{kNat, 1, 105, 150}},
         {{180, false}},
         kNat,
         kNat,
         true},
        // The answer's dialog's stream, already running at the first 183, is held off by another
        // fork's until that one ends, then takes the call by its run: an outsider begun long after
        // the chance, though just before that take, is no later stream to give the call to. (Once
        // answered, the answer's stream is found afresh.)
        {"forks: an outsider begun as a fork's early media ends, long after the chance",
         {{200, Peer(kSdp)}, {350, InnerFork(kInnerForkB)}, {3000, Peer(kSdp), ENotice::kAnswer}},
         {{kNat, 1, 74, 250}, {kOneNatA, 2, 387, 100}, {kOutsider, 9, 2395, 300, 9}},
         {{2480, false}, {180, true}, {-1, false}},
         kNat,
         kNat,
         true},
        {"forks: the answer's stream from the NAT a losing fork's public SDP names",
         {{0, Peer(kSdp)}, {100, InnerPeer()}, {2000, InnerPeer(), ENotice::kAnswer}},
         {{kNat, 1, 105, 150}},
         {{180, false}},
         kNat,
         kNat,
         true},
        // Two forks behind two home routers write the same inner address and port; only where
        // their SIP shows them tells them apart. The loser's stream, heard while set up, is no
        // longer followed once the other answers.
        {"forks: two SDPs alike, their SIP from two NATs, the second answers",
         {{0, Peer(kInnerSdp, true, true, true, kForkNatA.address)},
          {100, InnerPeer(kPeerHost)},
          {1500, InnerPeer(kPeerHost), ENotice::kAnswer}},
         {{kForkNatA, 1, 5, 50}, {kNat, 2, 1505, 100}},
         {{180, true}, {180, true}},
         kNat,
         kNat,
         true},
        // A later fork's 183 leaves the early media the call hears going on.
        {"forks: early media heard goes on through a later fork's 183",
         {{0, InnerFork(kInnerForkA)}, {100, Peer(kSdp)}, {1000, Peer(kMovedSdp)}},
         {{kNat, 1, 105, 90}},
         {{180, true}},
         kNat,
         kNat,
         true},
        // Two forks behind one NAT: once one fork's early media ends, the other's, begun with its
        // 183, is heard; it answers, and its stream is no loser's for the NAT the other named.
        {"forks behind one NAT: the other fork's early media after one's ends, then its answer",
         {{0, Peer(kMovedSdp)}, {300, InnerPeer()}, {2400, InnerPeer(), ENotice::kAnswer}},
         {{kMovedSdp, 1, 5, 60}, {kNat, 2, 305, 150}},
         {{0, true}, {1060, false}},
         kNat,
         kNat,
         true},
        // A losing fork whose public SDP names its own address streams on after the answer, whose
        // SIP shows another: the loser is dropped, the answer's stream found by its run.
        {"forks: a loser on the address its SDP names streams on, the answer's SIP elsewhere",
         {{0, Peer(kForkB)}, {100, InnerPeer(kPeerHost)}, {1000, InnerPeer(kPeerHost), ENotice::kAnswer}},
         {{kForkNatB, 1, 5, 150}, {kNat, 2, 105, 150}},
         {{280, false}, {1080, true}},
         kNat,
         kNat,
         true},
        // While forks are set up, the address the latest fork's SIP shows is no preferred one: a
        // stranger streaming from there mid-ringing takes nothing from a fork's own SDP port.
        {"forks: a stranger from a later fork's SIP address mid-ringing",
         {{0, Peer(kSdp)}, {300, Peer(kInnerForkA, true, true, true, kForkNatB.address)}},
         {{kSdp, 1, 5, 150}, {kForkNatB, 2, 1500, 60}},
         {{0, true}, {-1, false}},
         kSdp,
         kSdp,
         true},
        // A third address waits while any fork's SIP may show where its media comes from.
        {"forks: an outsider begun with the first 183, the answer's stream from the NAT its SIP shows",
         {{0, InnerPeer(kPeerHost)}, {180, Peer(kMovedSdp)}},
         {{kOutsider, 9, 33, 100, 7}, {kNat, 1, 20, 100}},
         {{-1, false}, {340, true}},
         kNat,
         kNat,
         true},
        {"forks: an outsider since the first 183, the answer's 183 and stream long after",
         {{0, Peer(kMovedSdp)}, {900, InnerPeer(kPeerHost)}},
         {{kOutsider, 9, 0, 170}, {kNat, 1, 950, 150}},
         {{-1, false}, {180, true}},
         kNat,
         kNat,
         true},
        // An inner SDP with no address from SIP owns no address alone: a stream begun mid-ringing
        // on the NAT's address, long after every 183, takes nothing once a fork was heard.
        {"forks: a stream begun mid-ringing on the answer's NAT after a fork's early media ends",
         {{0, Peer(kForkB)}, {10, InnerPeer()}, {150, Peer(kForkA)}},
         {{kNat, 1, 20, 200}, {kForkA, 2, 175, 70}, {kPeerStale1, 1, 1400, 100, 20, EShape::kInOrder, 5000}},
         {{1720, true}, {0, true}, {-1, false}},
         kNat,
         kNat,
         true},
        // A stranger on the address a fork's public SDP names, begun mid-ringing as another fork's
        // early media ends, races the first fork's own SDP port back: no fork's media, it loses.
        {"forks: a stream begun mid-ringing on a fork's address as another fork's media ends",
         {{0, Peer(kSdp)}, {1600, Peer(kForkA)}},
         {{kSdp, 1, 20, 250}, {kForkA, 2, 1605, 14}, {kPeerStale1, 1, 1859, 110, 20, EShape::kInOrder, 5000}},
         {{0, false}, {0, true}, {-1, false}},
         kSdp,
         kSdp,
         true},
        // A fork resends its 183: the stream begun with the first is still its own, heard once
        // the other fork's early media ends.
        {"forks: a fork's 183 resent, its stream begun with the first, the other's media ends",
         {{0, Peer(kForkB)}, {900, InnerPeer(kPeerHost)}, {1400, InnerPeer(kPeerHost)}},
         {{kForkNatB, 1, 10, 90}, {kNat, 2, 780, 150}},
         {{180, true}, {1200, true}},
         kNat,
         kNat,
         true},
        // A stranger streaming to our port before our SDP went out could not know where to send:
        // never followed, in either direction of call.
        {"a call we place: an outsider since before our offer, the answer's Contact preferred",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {1000, InnerPeer(kSipHost)}},
         {{kOutsider, 9, 0, 150}, {kSip, 1, 1009, 100}},
         {{-1, false}, {180, true}},
         kSip,
         kSip},
        {"a call we place: an outsider from after our offer, long before the answer",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {1500, InnerPeer()}},
         {{kOutsider, 9, 300, 150}, {kNat, 1, 1509, 100}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        {"a call we place: the callee's media a little ahead of its answer",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {1500, InnerPeer()}},
         {{kNat, 1, 1300, 100}},
         {{380, true}},
         kNat,
         kNat},
        // A stream already running when the chance opened loses to one begun after it: an
        // outsider streaming to our port from as it opened, the callee answering at once.
        {"a call we place: an outsider since our offer, the callee answering at once, its media 60 ms after",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {210, InnerPeer(), ENotice::kPeerMedia, 210}},
         {{kOutsider, 9, 205, 150}, {kNat, 1, 270, 100}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        {"a call we place: an outsider since our offer, the answer after 100 ms, its media 20 ms after",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {300, InnerPeer(), ENotice::kPeerMedia, 300}},
         {{kOutsider, 9, 205, 150}, {kNat, 1, 320, 100}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        // The callee answering within a millisecond (a loopback), the outsider's first packet at
        // our port comes just after both SDPs: it was sending as the port opened.
        {"a call we place: an outsider's first packet 2 ms after our offer, the answer 1 ms after it",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {201, InnerPeer(), ENotice::kPeerMedia, 201}},
         {{kOutsider, 9, 202, 150}, {kNat, 1, 262, 100}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        // The callee's first packet comes before the outsider's run is done, its second lost: the
        // outsider gets nothing.
        {"a call we place: an outsider every 10 ms since our offer, the callee's second packet lost",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {209, Peer(kSdp), ENotice::kPeerMedia, 209}},
         {{kPeerStale1, 9, 211, 150, 10}, {kNat, 1, 264, 1}, {kNat, 1, 304, 100, 20, EShape::kInOrder, 1002}},
         {{-1, false}, {-1, false}, {160, true}},
         kNat,
         kNat},
        // Its run done before the callee's first packet, it is followed until the callee's is.
        {"a call we place: an outsider since our offer, the callee's media 290 ms after its answer",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {210, InnerPeer(), ENotice::kPeerMedia, 210}},
         {{kOutsider, 9, 205, 150}, {kNat, 1, 500, 100}},
         {{200, false}, {180, true}},
         kNat,
         kNat},
        {"a call we place: an outsider since before our offer, no hint at all",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {1000, InnerPeer()}},
         {{kOutsider, 9, 0, 150}, {kNat, 1, 1009, 100}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        {"a call we receive: an outsider since before the INVITE, the caller's address known",
         {{0, InnerPeer(kSipHost)}, {2000, {}, ENotice::kOurSdp}},
         {{kOutsider, 9, 0, 200}, {kSip, 1, 2020, 100}},
         {{-1, false}, {180, true}},
         kSip,
         kSip},
        // The notice that our answer went out can reach the rule after the caller's first
        // packets: its stream from the address its SIP shows, begun with the answer, is followed.
        {"a call we receive: the caller's media judged before we are told our answer went out",
         {{0, InnerPeer(kSipHost)}, {2100, {}, ENotice::kOurSdp}},
         {{kOutsider, 9, 0, 200}, {kSip, 1, 2000, 100}},
         {{-1, false}, {280, true}},
         kSip,
         kSip},
        {"a call we receive: a stranger on the peer's address since before the INVITE",
         {{0, Peer(kSdp)}, {2000, {}, ENotice::kOurSdp}},
         {{kPeerStale1, 9, 0, 200}, {kNat, 1, 2020, 100}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        // Streams that sent beside the peer are no new mapping of it when the peer's NAT re-maps.
        {"two stale streams beside the peer, then its NAT re-maps",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50},
          {kPeerStale1, 2, 5, 100, 20, EShape::kInOrder, 3000},
          {kPeerStale2, 3, 10, 100, 20, EShape::kInOrder, 6000},
          {kNatNew, 1, 1013, 50, 20, EShape::kInOrder, 1050}},
         {{180, true}, {-1, false}, {-1, false}, {180, true}},
         kNatNew,
         kNatNew},
        // A peer takes its call back when it resumes live, however far its sequence moved
        // (RFC 3550 A.1); an old mapping's late packets, or a replay of them, do not.
        {"a peer back after a 2 s outage, 100 on in sequence, a stranger holding the call",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50},
          {kPeerStale1, 2, 1100, 150, 20, EShape::kInOrder, 3000},
          {kNat, 1, 3000, 50, 20, EShape::kInOrder, 1150}},
         {{180, true}, {180, false}, {0, true}},
         kNat,
         kNat},
        {"a re-mapping with a new SSRC, then the old mapping's late packets",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50},
          {kNatNew, 2, 1020, 60, 20, EShape::kInOrder, 7000},
          {kNat, 1, 1220, 5, 20, EShape::kInOrder, 1050, 1, true, 1000}},
         {{180, true}, {180, true}, {-1, false}},
         kNatNew,
         kNatNew},
        {"a re-mapping with a new SSRC, then a replay of the old mapping's packets",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50},
          {kNatNew, 2, 1020, 100, 20, EShape::kInOrder, 7000},
          {kNat, 1, 1500, 35, 20, EShape::kInOrder, 1050, 1, true, 300}},
         {{180, true}, {180, true}, {-1, false}},
         kNatNew,
         kNatNew},
        // While we hold, the peer agreed to send nothing: a sender on its address is no peer.
        {"while we hold, a sender on another port of the peer's address",
         {{0, Peer(kSdp)}, {1000, {}, ENotice::kHold}, {2000, {}, ENotice::kResume}},
         {{kNat, 1, 0, 50}, {kPeerStale1, 2, 1100, 45}, {kNat, 1, 2050, 50, 20, EShape::kInOrder, 1050}},
         {{180, true}, {-1, false}, {0, true}},
         kNat,
         kNat},
        // An SSRC is held off only while another goes on interleaved with it.
        {"an active-talker bridge, two SSRCs in 0.3 s turns",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 15},
          {kSdp, 2, 300, 15, 20, EShape::kInOrder, 5000},
          {kSdp, 1, 600, 15, 20, EShape::kInOrder, 1015},
          {kSdp, 2, 900, 15, 20, EShape::kInOrder, 5015},
          {kSdp, 1, 1200, 15, 20, EShape::kInOrder, 1030}},
         {{0, true}, {0, true}, {0, true}, {0, true}, {0, true}},
         kSdp,
         kSdp},
        {"a B2BUA back from music on hold to its first leg",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 50},
          {kSdp, 2, 1000, 50, 20, EShape::kInOrder, 5000},
          {kSdp, 1, 2000, 50, 20, EShape::kInOrder, 1050}},
         {{0, true}, {0, true}, {0, true}},
         kSdp,
         kSdp},
        {"three SSRCs interleaved",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 150},
          {kSdp, 2, 1000, 100, 20, EShape::kInOrder, 5000},
          {kSdp, 3, 2000, 50, 20, EShape::kInOrder, 9000}},
         {{0, false}, {0, false}, {0, true}},
         kSdp,
         kSdp},
        // Timelines the simulation's adversary found, shrunk.
        // A restarted peer (make-before-break): its new socket sends beside the old one, which
        // then stops; the new one is followed after its run counted from that stop.
        {"a NAT'd peer restarted on a new port with a new SSRC, 600 ms overlap",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 100}, {kNatNew, 2, 1400, 100, 20, EShape::kInOrder, 7000}},
         {{180, true}, {760, true}},
         kNatNew,
         kNatNew},
        {"a public peer restarted from the SDP's own port, 150 ms overlap",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 100}, {kNat, 2, 1850, 100, 20, EShape::kInOrder, 7000}},
         {{0, true}, {320, true}},
         kNat,
         kNat},
        // RTCP on the RTP port parses as RTP of another SSRC: it neither restarts nor breaks a run.
        {"a NAT'd peer's RTCP on its RTP port every 100 ms",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 60}, {kNat, 77, 10, 12, 100, EShape::kInOrder, 500, 1, false}},
         {{180, true}, {200, true}},
         kNat,
         kNat},
        // A stream begun before the peer's chance waits for one begun with it.
        {"a call we place: an outsider since 0.5 s before the answer, the callee's NAT after it",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {1500, InnerPeer()}},
         {{kOutsider, 9, 1000, 150}, {kNat, 1, 1540, 100}},
         {{-1, false}, {180, true}},
         kNat,
         kNat},
        // An outsider held off since before our SDP pauses while 70 other ports of its address
        // send: what the call learned of it stays.
        {"an outsider held off, shedding its record with 70 ports of its address",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {1500, InnerPeer()}},
         {{kOutsider, 9, 0, 50},
          {{kOutsiderHost, 8000}, 10, 1000, 70, 3, EShape::kScattered, 0, 70},
          {kOutsider, 9, 1300, 150, 20, EShape::kInOrder, 1050},
          {kNat, 1, 1540, 100}},
         {{-1, false}, {-1, false}, {-1, false}, {180, true}},
         kNat,
         kNat},
        {"an outsider pacing every 6 ms held off, shedding its record with 70 ports of its address",
         {{0, Peer(TEndpoint{})}, {200, {}, ENotice::kOurSdp}, {1500, InnerPeer()}},
         {{kOutsider, 9, 0, 160, 6},
          {{kOutsiderHost, 8000}, 10, 1000, 70, 3, EShape::kScattered, 0, 70},
          {kOutsider, 9, 1300, 400, 6, EShape::kInOrder, 1160},
          {kNat, 1, 1540, 100}},
         {{-1, false}, {-1, false}, {-1, false}, {180, true}},
         kNat,
         kNat},
        {"sprayers on two other addresses, then the peer's NAT re-maps",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50},
          {{kOutsiderHost, 20000}, 8, 500, 2000, 1, EShape::kInOrder, 0, 64},
          {{kOutsiderHost + 1, 20000}, 8, 500, 2000, 1, EShape::kInOrder, 0, 64},
          {kNatNew, 1, 1013, 50, 20, EShape::kInOrder, 1050}},
         {{180, true}, {-1, false}, {-1, false}, {180, true}},
         kNatNew,
         kNatNew},
        // The peer holds; a neighbour on its NAT's address streams from within the hold; the
        // peer resumes 0.5 s after its resume with its clock where it stopped.
        {"a neighbour in the peer's hold, the peer back with its clock frozen",
         {{0, InnerPeer()}, {1000, Peer(kInnerSdp, false, false, true)}, {2000, InnerPeer()}},
         {{kNat, 1, 0, 50},
          {kPeerStale1, 2, 1500, 100},
          {kNat, 1, 2500, 50, 20, EShape::kInOrder, 1050, 1, true, 1000}},
         {{180, true}, {-1, false}, {0, true}},
         kNat,
         kNat},
        // A NAT'd caller whose Via shows its public address: a third address waits its chance.
        {"a call we receive: an outsider first, the caller's address known",
         {{0, InnerPeer(kSipHost)}, {1000, {}, ENotice::kOurSdp}},
         {{kOutsider, 9, 1100, 100}, {kSip, 1, 1300, 100}},
         {{-1, false}, {180, true}},
         kSip,
         kSip},
        // The old mapping's stream replayed late, another SSRC sent between its packets.
        {"a replay of the old mapping laundered by another SSRC between its packets",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 50},
          {kNatNew, 2, 1000, 100, 20, EShape::kInOrder, 7000},
          {kNat, 1, 1500, 35, 20, EShape::kInOrder, 1050, 1, true, 1000},
          {kNat, 3, 1510, 35, 20, EShape::kInOrder, 9000}},
         {{180, true}, {180, true}, {-1, false}, {-1, false}},
         kNatNew,
         kNatNew},
        // A stranger the call followed in the peer's pause is no former of the peer's once the
        // peer took the call back.
        {"a stranger followed in a pause, back after the peer took the call back",
         {{0, Peer(kSdp)}},
         {{kNat, 1, 0, 25},
          {kPeerStale1, 2, 500, 20},
          {kNat, 1, 900, 50, 20, EShape::kInOrder, 1045},
          {kPeerStale1, 2, 1400, 30, 20, EShape::kInOrder, 1020}},
         {{180, true}, {180, true}, {0, true}, {-1, false}},
         kNat,
         kNat},
        // A stranger sending from 13 ports of the peer's address in turn since before our SDP, each
        // port a packet every 260 ms, sheds its records with 70 more ports: forgotten, its ports
        // look begun after the chance, beside the peer already running at it (which waits a while
        // for the first of them). No stream that slow is media: it takes nothing.
        {"a call we receive: a stranger's 13 slow ports shed and back after the chance",
         {{0, Peer(kSdp)}, {1000, {}, ENotice::kOurSdp}},
         {{kPeerSpray, 9, 300, 26, 20, EShape::kInOrder, 1000, 13},
          {{kPeerHost, 31000}, 10, 850, 70, 1, EShape::kScattered, 0, 70},
          {kNat, 1, 1005, 200},
          {kPeerSpray, 9, 1030, 160, 20, EShape::kInOrder, 1026, 13}},
         {{-1, false}, {-1, false}, {240, true}, {-1, false}},
         kNat,
         kNat},
        {"the SDP's own port's old stream replayed late after the peer restarted",
         {{0, Peer(kSdp)}},
         {{kSdp, 1, 0, 50},
          {kNat, 2, 1000, 100, 20, EShape::kInOrder, 7000},
          {kSdp, 1, 1500, 30, 20, EShape::kInOrder, 1050, 1, true, 1000}},
         {{0, true}, {180, true}, {-1, false}},
         kNat,
         kNat},
    };
    return cases;
}

TEST(MediaSourceRule, WhoseStreamIsPlayedAndFollowed) {
    for (const TSourceCase& c : SourceCases()) {
        SCOPED_TRACE(c.name);
        TRule rule;
        rule.SetCallPhase(c.early, true);
        const bool sdpLater = std::any_of(c.notices.begin(), c.notices.end(),
                                          [](const TSourceNotice& n) { return n.kind == ENotice::kOurSdp; });
        if (sdpLater) rule.SetOurSdp(false, false);
        std::vector<int64_t> firstPlayed(c.streams.size(), -1);
        std::vector<bool> gap(c.streams.size(), false);
        for (const TArrival& a : SourceArrivals(c)) {
            if (a.stream == SIZE_MAX) {
                const TSourceNotice& n = c.notices[a.notice];
                switch (n.kind) {
                case ENotice::kPeerMedia: {
                    TRule::TPeerMedia peer = n.peer;
                    peer.readMs = n.readMs;
                    rule.SetPeerMedia(peer);
                    break;
                }
                case ENotice::kOurSdp:
                case ENotice::kResume:
                    rule.SetOurSdp(true, false, n.atMs);
                    break;
                case ENotice::kHold:
                    rule.SetOurSdp(true, true, n.atMs);
                    break;
                case ENotice::kAnswer: {
                    TRule::TPeerMedia peer = n.peer;
                    peer.readMs = n.readMs;
                    rule.SetPeerMedia(peer);
                    rule.SetCallPhase(false, true);
                    break;
                }
                }
                continue;
            }
            const TEndpoint before = rule.Source();
            const EVerdict v = rule.Judge(a.packet);
            // Our RTP is sent to a new source exactly when the peer receives.
            if (!(rule.Source() == before)) {
                EXPECT_EQ(v, rule.Peer().receives ? EVerdict::kFollow : EVerdict::kPlay) << a.atMs;
            }
            if (v == EVerdict::kDrop) {
                if (firstPlayed[a.stream] >= 0) gap[a.stream] = true;
            } else if (firstPlayed[a.stream] < 0) {
                firstPlayed[a.stream] = static_cast<int64_t>(a.atMs);
            }
        }
        for (size_t s = 0; s < c.streams.size(); ++s) {
            const int64_t lost = firstPlayed[s] < 0 ? -1 : firstPlayed[s] - static_cast<int64_t>(c.streams[s].startMs);
            EXPECT_EQ(lost, c.expect[s].lostMs) << "stream " << s;
            if (lost >= 0) {
                EXPECT_EQ(!gap[s], c.expect[s].heardToEnd) << "stream " << s;
            }
        }
        EXPECT_EQ(rule.Source(), c.followed);
        EXPECT_EQ(rule.Destination(), c.sendTo);
    }
}

// The media of every early dialog may be the call's while it is set up (RFC 3960); once
// answered, only the answer's.
TEST(MediaSourceRule, ForksWhileTheCallIsSetUpThenOnlyTheAnswer) {
    TRule rule;
    uint64_t now = 0;
    uint16_t seqA = 100, seqB = 900;
    auto from = [&](const TEndpoint& fork) {
        now += 20;
        uint16_t& seq = fork == kForkA ? seqA : seqB;
        return rule.Judge({fork, true, fork == kForkA ? 0xAAu : 0xBBu, ++seq, now});
    };
    rule.SetCallPhase(true, true);
    rule.SetPeerMedia(Peer(kForkA));
    EXPECT_EQ(from(kForkA), EVerdict::kPlay);
    rule.SetPeerMedia(Peer(kForkB));
    // Fork A goes on before B sends: nobody has been heard since B's SDP, so A is at once.
    EXPECT_EQ(from(kForkA), EVerdict::kFollow);
    EXPECT_EQ(from(kForkB), EVerdict::kFollow) << "the newest SDP's source takes it whenever it sends";
    EXPECT_EQ(from(kForkA), EVerdict::kDrop);
    // B falls quiet: A's run takes it back.
    for (uint32_t i = 1; i < TRule::kRunPackets - 1; ++i) EXPECT_EQ(from(kForkA), EVerdict::kDrop) << i;
    EXPECT_EQ(from(kForkA), EVerdict::kFollow);
    // B answers: A is a stranger from now on, however steady.
    rule.SetPeerMedia(Peer(kForkB));
    rule.SetCallPhase(false, true);
    EXPECT_EQ(rule.Source(), kForkB);
    for (uint32_t i = 0; i < 3 * TRule::kRunPackets; ++i) EXPECT_EQ(from(kForkA), EVerdict::kDrop) << i;
    EXPECT_EQ(from(kForkB), EVerdict::kPlay);
}

// Two forks behind one NAT (an office ring group): their SDPs name inner addresses, their
// media comes from two ports of the NAT's address. Each fork keeps the source learned for it:
// once one answers, only its source counts, at once when it was learned, after a run when not,
// and the other fork is never played again nor sent our RTP.
TEST(MediaSourceRule, ForksBehindOneNatOnlyTheAnswersSourceCountsAfterTheAnswer) {
    const TEndpoint sdpA{0x0A010105, 4000}, sdpB{0x0A010106, 4002};
    const TEndpoint natA{kPeerHost, 40001}, natB{kPeerHost, 40002};
    for (const bool answerIsA : {true, false}) {
        SCOPED_TRACE(answerIsA ? "the first fork answers" : "the second fork answers");
        TRule rule;
        uint64_t now = 0;
        uint16_t seqA = 100, seqB = 900;
        // Both forks send a packet each 20 ms; the verdicts on each.
        auto tick = [&](bool a, bool b) {
            now += 20;
            std::pair<EVerdict, EVerdict> v{EVerdict::kDrop, EVerdict::kDrop};
            if (a) v.first = rule.Judge({natA, true, 0xAA, ++seqA, now});
            if (b) v.second = rule.Judge({natB, true, 0xBB, ++seqB, now + 5});
            return v;
        };
        rule.SetCallPhase(true, true);
        rule.SetPeerMedia(Peer(sdpA, true, true, true));
        for (uint32_t i = 1; i < TRule::kRunPackets; ++i) EXPECT_EQ(tick(true, false).first, EVerdict::kDrop);
        EXPECT_EQ(tick(true, false).first, EVerdict::kFollow);
        rule.SetPeerMedia(Peer(sdpB, true, true, true));
        // The first fork's early media goes on; the second fork's waits behind it.
        for (int i = 0; i < 20; ++i) {
            const auto v = tick(true, true);
            EXPECT_NE(v.first, EVerdict::kDrop) << i;
            EXPECT_EQ(v.second, EVerdict::kDrop) << i;
        }
        rule.SetPeerMedia(Peer(answerIsA ? sdpA : sdpB, true, true, true));
        rule.SetCallPhase(false, true);
        int playedA = 0, playedB = 0, firstB = -1;
        for (int i = 0; i < 50; ++i) {
            const auto v = tick(true, true);
            playedA += v.first != EVerdict::kDrop;
            if (v.second != EVerdict::kDrop && firstB < 0) firstB = i;
            playedB += v.second != EVerdict::kDrop;
        }
        if (answerIsA) {
            EXPECT_EQ(playedA, 50);
            EXPECT_EQ(playedB, 0);
            EXPECT_EQ(rule.Destination(), natA);
        } else {
            EXPECT_EQ(playedA, 0);
            EXPECT_EQ(firstB, static_cast<int>(TRule::kRunPackets) - 1);
            EXPECT_EQ(rule.Destination(), natB);
        }
    }
}

// A stream read off the socket before our SDP went out but judged after it (the port opens
// before the offer is written) could not know where to send: never followed.
TEST(MediaSourceRule, AStreamReadBeforeOurSdpWentOutIsNeverFollowed) {
    TRule rule;
    rule.SetCallPhase(true, true);
    rule.SetOurSdp(false, false);
    rule.SetOurSdp(true, false, 200);
    TRule::TPeerMedia callee = InnerPeer();
    callee.readMs = 210;
    rule.SetPeerMedia(callee);
    rule.SetCallPhase(false, true);
    int played = 0;
    uint16_t seq = 1;
    for (uint64_t at = 195; at < 2500; at += 20)
        played += rule.Judge({kOutsider, true, 9, seq++, at, static_cast<uint32_t>(at * 8), true}) != EVerdict::kDrop;
    EXPECT_EQ(played, 0);
    EXPECT_EQ(rule.Destination(), kInnerSdp);
}

// Each fork's own direction: a later fork's 183 that only receives, or is inactive, silences
// no earlier fork's early media, and its own source is heard from nobody.
TEST(MediaSourceRule, ALaterForksDirectionSilencesNoOtherFork) {
    for (const bool laterReceives : {true, false}) {
        SCOPED_TRACE(laterReceives ? "recvonly" : "inactive");
        TRule rule;
        rule.SetCallPhase(true, true);
        rule.SetPeerMedia(Peer(kForkA));
        uint16_t seq = 1;
        uint64_t now = 0;
        EXPECT_EQ(rule.Judge({kForkA, true, 0xAA, seq++, now += 20}), EVerdict::kPlay);
        rule.SetPeerMedia(Peer(kForkB, false, laterReceives));
        int played = 0;
        for (int i = 0; i < 50; ++i) played += rule.Judge({kForkA, true, 0xAA, seq++, now += 20}) != EVerdict::kDrop;
        EXPECT_EQ(played, 50);
        EXPECT_EQ(rule.Judge({kForkB, true, 0xBB, 1, now += 1}), EVerdict::kDrop);
        EXPECT_EQ(rule.Destination(), kForkA);
    }
}

// Only the followed stream's own reports (their SSRC is the stream played, RFC 3550 6.4) say
// where our RTCP goes: a report from another port of the peer's address moves nothing.
TEST(MediaSourceRule, OnlyTheFollowedStreamsReportsMoveOurReports) {
    TRule rule;
    rule.SetPeerMedia(Peer(kSdp));
    uint16_t seq = 1;
    for (uint64_t at = 20; rule.Source() == kSdp && at < 1000; at += 20)
        rule.Judge({kNat, true, 0x11, seq++, at, static_cast<uint32_t>(at * 8), true});
    ASSERT_EQ(rule.Source(), kNat);
    const TEndpoint afterRtp{kPeerHost, static_cast<uint16_t>(kNat.port + 1)};
    const TEndpoint natReports{kPeerHost, 50007}, stranger{kPeerHost, 50101};
    EXPECT_EQ(rule.ControlDestination(), afterRtp);
    EXPECT_TRUE(rule.JudgeControl(stranger, 0x99)) << "the peer's address: passed on";
    EXPECT_EQ(rule.ControlDestination(), afterRtp) << "a stranger's report moved ours";
    EXPECT_TRUE(rule.JudgeControl(natReports, 0x11));
    EXPECT_EQ(rule.ControlDestination(), natReports);
    rule.JudgeControl(stranger, 0x99);
    EXPECT_EQ(rule.ControlDestination(), natReports) << "a stranger's report took the peer's place";
    EXPECT_FALSE(rule.JudgeControl({kOutsiderHost, 7001}, 0x11));
    EXPECT_EQ(rule.ControlDestination(), natReports);
}

// A source spraying from many ports keeps replacing its own short runs, never the peer's.
TEST(MediaSourceRule, ManySourcesDoNotCrowdOutThePeersRun) {
    TRule rule;
    rule.SetPeerMedia(InnerPeer());
    uint64_t now = 0;
    uint16_t peerSeq = 1;
    uint16_t port = 20000;
    EVerdict last = EVerdict::kDrop;
    for (uint32_t i = 0; i < TRule::kRunPackets; ++i) {
        for (size_t k = 0; k < 3 * TRule::kMaxCandidates; ++k)
            EXPECT_EQ(rule.Judge({{kOutsiderHost, port++}, true, 7, 1, now}), EVerdict::kDrop);
        now += 20;
        last = rule.Judge({kNat, true, 1, peerSeq++, now});
    }
    EXPECT_EQ(last, EVerdict::kFollow);
    EXPECT_EQ(rule.Source(), kNat);
}

// Packets that are no negotiated media never start a run, but the followed source's are
// passed on (RTCP, events) for the buffer to judge; they say nothing of who sends media.
TEST(MediaSourceRule, OnlyNegotiatedMediaCountsTowardsARun) {
    TRule rule;
    rule.SetPeerMedia(Peer(kSdp));
    for (uint16_t i = 0; i < 3 * TRule::kRunPackets; ++i)
        EXPECT_EQ(rule.Judge({kNat, false, 1, i, 20u * i}), EVerdict::kDrop);
    EXPECT_EQ(rule.Judge({kSdp, false, 0, 0, 1000}), EVerdict::kPlay);
    EXPECT_FALSE(rule.Heard());
}

}  // namespace
