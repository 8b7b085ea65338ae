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
// - The call follows one source, at first the SDP's own address and port. A packet from it is
//   played. The SDP's own source takes the call back at once whenever it sends.
// - Another source that may be the peer's (another port of the SDP's address: a NAT that kept
//   the address; any address when the SDP names an inner address on none of our networks: a
//   peer behind a NAT that wrote its inner address) is followed once it has sent a run of
//   kRunPackets packets while the followed source sent nothing: one SSRC, each a little ahead
//   of the highest seen (a duplicate or a packet a little behind neither counts nor restarts
//   the run), each at least kMinGapMs after the last that counted (paced like media, not a
//   burst). So a peer behind a symmetric NAT is taken after its first run, and so is a NAT's
//   new mapping once the old one fell silent; a stranger is never taken while the followed
//   source sends. Runs are kept per source (at most kMaxCandidates), so one source's packets
//   never break another's run.
// - A source on the address the peer's SIP came from is preferred: its run is not broken by a
//   followed source on another address (other than the SDP's own), so it takes the call from
//   such a source even while that one sends; and once followed and heard, no source on another
//   address takes the call from it, even while it is silent.
// - While a call is set up, the media of each early dialog (fork, RFC 3960) may be the peer's:
//   a fork's stream is followed at once while no source has been heard, else after its run.
//   Once the call is answered only the answer's media counts; other forks are strangers.
// - A new SDP address or port is followed at once (RFC 3264 8.3.1), and the source followed
//   until then is a stranger from then on: its last packets, however many, never take the
//   call back while that SDP stands. An offer or answer that changes neither keeps the
//   followed source (a new direction too: a call resumed from hold goes on where it was).
#include <cstddef>
#include <cstdint>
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
    // Sources whose runs are kept, in all and per address; a new one replaces the one with the
    // shortest run, of its own address when that has its share: a host that sprays from many
    // ports churns its own runs, never another address's.
    static constexpr size_t kMaxCandidates = 8;
    static constexpr size_t kMaxCandidatesPerAddress = 2;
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
    // The verdict on one arriving RTP datagram.
    EVerdict Judge(const TPacket& packet);

    // The source the call follows: the SDP's own until another took it.
    TEndpoint Source() const { return m_source; }
    // Whether that source has sent anything since it was followed.
    bool Heard() const { return m_heard; }
    // Where our RTP goes: the followed source; nowhere (address 0) for a peer that does not
    // receive.
    TEndpoint Destination() const { return m_peer.receives ? m_source : TEndpoint{}; }
    const TPeerMedia& Peer() const { return m_peer; }

private:
    struct TCandidate {
        TEndpoint from;
        bool started = false;  // a packet of its has started a run
        uint32_t ssrc = 0;
        uint16_t highest = 0;
        uint32_t count = 0;
        uint64_t lastCountedMs = 0;
        uint64_t lastMs = 0;
    };

    bool IsFork(const TEndpoint& e) const;
    bool IsPreferred(const TEndpoint& e) const;
    // The source's candidate record, made (in place of the shortest run when full) if needed.
    TCandidate& CandidateFor(const TEndpoint& from, uint64_t now);
    // Counts the packet towards its source's run; the run's length after it.
    static uint32_t Count(TCandidate& c, const TPacket& packet);
    void StartOver(const TEndpoint& source);
    // The followed source sent: every run it may take the call from starts over.
    void ResetRuns();
    EVerdict Take(const TEndpoint& source);

    TPeerMedia m_peer;
    bool m_early = false;
    TEndpoint m_source;
    bool m_heard = false;
    TEndpoint m_left;  // the source followed before the SDP moved the media away from it
    std::vector<TCandidate> m_candidates;
    std::vector<TEndpoint> m_forks;  // oldest first
};
