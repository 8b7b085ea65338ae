#pragma once
// Whose RTP a call takes: the one decision, fed what the peer's SDP says and each arriving
// packet's source, SSRC, sequence number and arrival time, answering "play it", "follow it"
// (play it and send our RTP there) or "drop it". No sockets, threads or settings: the RTP
// manager feeds it and obeys it.
//
// The rule (symmetric RTP, as media servers do it, with pjmedia's probation and the sequence
// window of RFC 3550 A.1):
// - A peer whose SDP names no address (c=0.0.0.0), or whose media only receives or is
//   inactive, is heard from nobody. A sendonly peer (music on hold) is heard; it is sent
//   nothing.
// - The call follows one source, at first the SDP's own address and port. Only media (RTP of
//   a negotiated payload type) says a source sends: anything else from the followed source is
//   passed on (RTCP, events for the buffer to judge) but holds off nobody. The SDP's own source
//   takes the call back at once whenever it sends media.
// - Another source that may be the peer's (another port of the SDP's address: a NAT that kept
//   the address; any address when the SDP names an inner address on none of our networks: a
//   peer behind a NAT that wrote its inner address) is followed once it has sent a run of
//   kRunPackets packets while the followed source sent no media: one SSRC, each a little ahead
//   of the highest seen (a duplicate or a packet a little behind neither counts nor restarts
//   the run), each at least kMinGapMs after the last that counted (paced like media, not a
//   burst). Runs are kept per source (at most kMaxCandidates, kMaxCandidatesPerAddress of one
//   address); a newcomer takes the place of the longest quiet source (of its own address when
//   that has its share) that is not paced like media, never of one that is (two packets of a
//   run, the last within kLiveMs): it waits, so strangers on the peer's own address never
//   crowd out the peer's run.
// - Once the call has heard the source it follows, a source on another address is followed
//   only by a new SDP or as the preferred source below, never by a run (a NAT's new mapping
//   keeps its address, RFC 4787 REQ-2). A source the call followed and heard before takes it
//   back at once when it sends again in sequence (a straggler of an old mapping, behind the
//   stream the call now plays, does not), so a pause hands nothing over for good.
// - A source on the address the peer's SIP came from (for a call we receive, the caller's
//   public address as its first proxy saw it) is preferred: its run is not broken by a
//   followed source on another address (other than the SDP's own), so it takes the call from
//   such a source even while that one sends.
// - A new SSRC from the followed source takes over its stream; the old SSRC's later packets
//   are not played while the new one sends (a B2BUA switching streams).
// - While a call is set up, the media of each early dialog (fork, RFC 3960) may be the peer's:
//   a fork's stream is followed at once while no source has been heard, else after its run.
//   Each fork keeps its own facts: its SDP's endpoint and direction, and the source learned
//   for it (a source taken by its run belongs to the newest fork). Once the call is answered
//   only the answer's facts count: the call follows the source learned for it, if any, and
//   the other forks' endpoints and sources are strangers.
// - A new SDP address or port is followed at once (RFC 3264 8.3.1), and the source followed
//   until then is a stranger from then on: its last packets, however many, never take the
//   call back while that SDP stands. An offer or answer that changes neither keeps the
//   followed source (a new direction too: a call resumed from hold goes on where it was).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CQspMediaSourceRule {
public:
    // An IPv4 address and port in host order; address 0 is none.
    struct TEndpoint {
        uint32_t address = 0;
        uint16_t port = 0;
        bool operator==(const TEndpoint&) const = default;
    };
    // What the peer's SDP says of its media, and where its SIP came from.
    struct TPeerMedia {
        TEndpoint sdp;            // the c= address and m= port; address 0: no media
        bool sends = true;        // sendrecv or sendonly
        bool receives = true;     // sendrecv or recvonly
        bool anyAddress = false;  // the SDP names an inner address on none of our networks
        uint32_t signalling = 0;  // the address the peer's SIP came from; 0 when unknown
    };
    struct TPacket {
        TEndpoint from;
        bool media = false;  // RTP with a negotiated payload type (ssrc and sequence are read)
        uint32_t ssrc = 0;
        uint16_t sequence = 0;
        uint64_t arrivalMs = 0;
    };
    enum class EVerdict {
        kDrop,    // not the peer's
        kPlay,    // the followed source's
        kFollow,  // from now on the followed source: play it and send our RTP there
    };

    // Packets in a run that moves the call to another source: 200 ms of 20 ms packets.
    static constexpr uint32_t kRunPackets = 10;
    // A packet counts towards a run only this long after the last one that counted: media
    // comes every 10 ms or more, a burst of packets within a few milliseconds is no stream.
    static constexpr uint64_t kMinGapMs = 8;
    // A sequence number this far ahead of the highest seen continues the run; one up to
    // kBehind behind it (reordered or duplicated) is ignored; anything else starts a new run.
    static constexpr uint16_t kAhead = 16;
    static constexpr uint16_t kBehind = 100;
    // Sources whose runs are kept, in all and per address: room for the first packets of a
    // sprayer's ports between two packets of the peer's (3,200 a second at 20 ms on the peer's
    // own address), and a host that sprays from many ports churns only its own share.
    static constexpr size_t kMaxCandidates = 128;
    static constexpr size_t kMaxCandidatesPerAddress = 64;
    // A source whose last packet is this recent is live: paced like media, its place is kept;
    // a followed source's new SSRC holds off its old one this long after its last packet.
    static constexpr uint64_t kLiveMs = 200;
    // Sources the call followed and heard, kept to take it back.
    static constexpr size_t kMaxFormers = 4;
    // The early dialogs' media addresses kept for a call.
    static constexpr size_t kMaxForks = 8;

    // A new offer or answer from the peer. True when it changed the SDP's address or port (or
    // the NAT reading of its address): the call then follows the SDP's source afresh. While the
    // call is set up, the SDP's media is also one more fork.
    bool SetPeerMedia(const TPeerMedia& peer);
    // The call's phase: early while it is set up (forks' media may be the peer's); once
    // answered, a fork other than the answer's is a stranger, and out of a call forks are
    // forgotten.
    void SetCallPhase(bool early, bool inCall);
    // Whether our media follows the source followed (the reverse-mapping rule, on unless
    // set): off, ours goes to the SDP's address and port whoever is heard, and no verdict is
    // kFollow.
    void SetFollowSource(bool on) { m_followSource = on; }
    // The verdict on one arriving RTP datagram.
    EVerdict Judge(const TPacket& packet);
    // An RTCP datagram on our RTCP port: true when it is the peer's (from the SDP's address, or
    // the followed source's once heard). While our media follows the source, its port is where
    // our reports go from then on.
    bool JudgeControl(const TEndpoint& from);

    // The source the call follows: the SDP's own until another took it.
    TEndpoint Source() const { return m_source; }
    // Whether that source has sent media since it was followed.
    bool Heard() const { return m_heard; }
    // Where our RTP goes: the followed source (the SDP's own with the reverse-mapping rule off);
    // nowhere (address 0) for a peer that does not receive.
    TEndpoint Destination() const {
        return !FollowedMedia().receives ? TEndpoint{} : m_followSource ? m_source : m_peer.sdp;
    }
    // Where our RTCP goes, switched with our RTP: the port the peer's own reports came from on
    // that address, else the one after its RTP's. An SDP without an address (an old-style
    // hold) leaves it where it was.
    TEndpoint ControlDestination() const;
    const TPeerMedia& Peer() const { return m_peer; }

private:
    struct TCandidate {
        TEndpoint from;
        bool started = false;  // a packet of its has started a run
        uint32_t ssrc = 0;
        uint16_t highest = 0;
        uint32_t count = 0;
        bool paced = false;  // two packets of its stream counted: paced like media
        uint64_t lastCountedMs = 0;
        uint64_t lastMs = 0;
    };
    // The stream of a source followed: its SSRC and highest sequence number.
    struct TStream {
        TEndpoint from;
        uint32_t ssrc = 0;
        uint16_t highest = 0;
    };

    // An early dialog's own media facts, and the source learned for it.
    struct TFork {
        TPeerMedia media;
        TEndpoint learned;
    };

    // The early dialog whose SDP names the endpoint or whose source it is; null for none.
    const TFork* ForkOf(const TEndpoint& e) const;
    TFork* ForkOf(const TEndpoint& e) { return const_cast<TFork*>(std::as_const(*this).ForkOf(e)); }
    bool IsFork(const TEndpoint& e) const { return ForkOf(e) != nullptr; }
    // The media facts of the source followed: its own fork's while the call is set up.
    const TPeerMedia& FollowedMedia() const;
    bool IsPreferred(const TEndpoint& e) const;
    // Media from the followed source: played unless it is an SSRC the stream has left.
    EVerdict FromFollowed(const TPacket& packet);
    // The former source's packet continues its stream and is not behind what the call plays.
    bool Returns(const TStream& former, const TPacket& packet) const;
    // The source's candidate record, made in place of the longest quiet one not paced like
    // media if needed; null when every place holds a live stream.
    TCandidate* CandidateFor(const TEndpoint& from, uint64_t now);
    // Counts the packet towards its source's run; the run's length after it.
    static uint32_t Count(TCandidate& c, const TPacket& packet);
    void StartOver(const TEndpoint& source);
    // The followed source sent: every run it may take the call from starts over.
    void ResetRuns();
    // Follows the packet's source; the source left is kept as a former one when `keep`.
    EVerdict Take(const TPacket& packet, bool keep);

    TPeerMedia m_peer;
    bool m_followSource = true;
    TEndpoint m_lastSdp;  // the last SDP endpoint with an address
    TEndpoint m_control;  // where the peer's reports came from, since that SDP
    bool m_early = false;
    TEndpoint m_source;
    bool m_heard = false;
    TStream m_stream;             // what the followed source sends, once heard
    uint64_t m_streamLastMs = 0;  // its current SSRC's last packet
    bool m_hasOld = false;        // an SSRC it left
    uint32_t m_oldSsrc = 0;
    TEndpoint m_left;                // the source followed before the SDP moved the media away from it
    std::vector<TStream> m_formers;  // sources followed and heard before, oldest first
    std::vector<TCandidate> m_candidates;
    std::vector<TFork> m_forks;  // oldest first; once answered, the forks that lost
};
