#pragma once
// Whose RTP a call takes: the one decision, fed what the offer and answer agreed, the phase of
// the call, and each arriving packet's source, SSRC, sequence number, timestamp and arrival
// time, answering "play it", "follow it" (play it and send our RTP there) or "drop it". No
// sockets, threads or settings: the RTP manager feeds it and obeys it.
//
// It keeps streams, not sources: per source, its SSRC, the sequence and timestamp it reached,
// when it began and last sent, and what the call learned of it (it began before our SDP went
// out; it sent while the stream the call plays was sending; the call followed and heard it;
// the early dialog it belongs to). Each decision reads those facts (symmetric RTP as media
// servers do it, with pjmedia's probation and RFC 3550 A.1's sequence window):
// - Nobody is heard while the agreement lets the peer send nothing: an SDP without an address
//   (c=0.0.0.0), a peer that only receives or is inactive, or a call we hold (our SDP said
//   sendonly or inactive). A sendonly peer (music on hold) is heard and sent nothing.
// - A source that sent to our port before our SDP went out cannot be the peer (it could not
//   know where to send), nor one that sent kRaceMs before the peer's first SDP came (a peer's
//   media races its SIP by far less): neither is followed, unless an SDP names it.
// - The call follows one source, at first the SDP's own address and port, which takes the call
//   back at once whenever it sends media. Only media (RTP of an agreed payload number) says a
//   source sends: anything else from the followed source is passed on and holds off nobody.
// - Another source that may be the peer's (another port of the SDP's address: a NAT that kept
//   the address; any address when the SDP names an inner address on none of our networks) is
//   followed after a run of kRunPackets packets sent while the followed source sent no media:
//   one SSRC, each a little ahead of the highest seen (a duplicate or a packet a little behind
//   neither counts nor restarts it), each at least kMinGapMs after the last that counted.
// - A source on the address the peer's SIP shows (the caller's public address as its first
//   proxy saw it; the callee's Contact as a proxy rewrote it) is preferred: for an inner SDP,
//   its run is not broken by a followed source elsewhere, so it takes the call from such a
//   source.
// - Once the call has heard the source it follows, a source on another address is followed
//   only by a new SDP or as the preferred source, never by a run (a NAT's new mapping keeps
//   its address, RFC 4787 REQ-2); and one on the same address that sent while the followed
//   source was sending is not its new mapping (a NAT's new mapping begins where the old one
//   stops). A source the call followed and heard takes it back at once when it resumes live:
//   ahead in its sequence within RFC 3550's window, its timestamp moved on with the time since
//   its last packet (an old mapping's late packets, or a replay of them, did not).
// - A new SSRC from the followed source takes over its stream; an SSRC it left is held off only
//   while it goes on interleaved with the one now played (a B2BUA switching legs), and played
//   at once when it comes back after a pause (an active-talker bridge, a leg resumed).
// - While a call is set up each early dialog (fork, RFC 3960) keeps its own facts (SDP,
//   direction, preferred address) and a stream is a fork's when its facts tell it (the fork's
//   own SDP source or address, its preferred address, or it was followed while only that fork had
//   answered); otherwise no fork owns it. A fork's own stream is followed at once while nobody
//   has been heard, any other after its run. Once answered only the answer's facts count: the
//   answer's own stream is followed, other forks' streams are strangers, and a stream no fork
//   owned is found afresh, by a run sent while no other stream that may be the peer's sends.
// - A new SDP address or port is followed at once (RFC 3264 8.3.1), and the source followed
//   until then is a stranger while that SDP stands. An offer or answer that changes neither
//   keeps the followed source (a new direction too: a call resumed from hold goes on).
// - Our RTCP goes with our RTP: to the port the followed stream's own reports (their SSRC is
//   the stream played, RFC 3550 6.4) came from, else the one after its RTP's.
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
    // What the peer's SDP says of its media, and where its SIP shows it.
    struct TPeerMedia {
        TEndpoint sdp;            // the c= address and m= port; address 0: no media
        bool sends = true;        // sendrecv or sendonly
        bool receives = true;     // sendrecv or recvonly
        bool anyAddress = false;  // the SDP names an inner address on none of our networks
        uint32_t signalling = 0;  // the peer's public address as its SIP shows it; 0 when unknown
        uint64_t readMs = 0;      // when the message carrying it was read; 0: as it reaches us
    };
    struct TPacket {
        TEndpoint from;
        bool media = false;  // RTP of an agreed payload number
        uint32_t ssrc = 0;
        uint16_t sequence = 0;
        uint64_t arrivalMs = 0;
        uint32_t timestamp = 0;
        bool rtp = false;  // RTP of any payload number (ssrc, sequence, timestamp read); media is RTP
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
    // A sequence number this far ahead of the highest seen continues a run; one up to kBehind
    // behind it (reordered or duplicated) is ignored; anything else starts a new run.
    static constexpr uint16_t kAhead = 16;
    static constexpr uint16_t kBehind = 100;
    // How long before the peer's first SDP reached us its media may have begun: it was sent
    // with that SDP, and a proxy's path delays SIP by far less.
    static constexpr uint64_t kRaceMs = 1000;
    // How far ahead a stream the call followed may resume (RFC 3550 A.1's MAX_DROPOUT): a
    // long outage, a loss burst or packets of numbers not agreed.
    static constexpr uint16_t kMaxDropout = 3000;
    // A resumed stream's timestamp must have moved on with the time since its last packet, less
    // this much network delay variation, at no less than the slowest audio clock (8 kHz).
    static constexpr uint64_t kDelayVariationMs = 100;
    static constexpr uint32_t kMinClockPerMs = 8;
    // Sources kept, in all and per address: room for the first packets of a sprayer's ports
    // between two packets of the peer's, and a host spraying from many ports churns only its
    // own share.
    static constexpr size_t kMaxCandidates = 128;
    static constexpr size_t kMaxCandidatesPerAddress = 64;
    // A source whose last packet is this recent is sending: paced like media, its place is
    // kept; a stream left is held off while it sends interleaved with the one played.
    static constexpr uint64_t kLiveMs = 200;
    // A NAT's new mapping may overtake the old one's last packets by this much: a source that
    // began longer than this before a packet of the followed source sent alongside it.
    static constexpr uint64_t kOvertakeMs = 60;
    // Sources the call followed and heard, kept to take it back; SSRCs of the followed source.
    static constexpr size_t kMaxFormers = 4;
    static constexpr size_t kMaxSsrcs = 4;
    // The early dialogs' media kept for a call.
    static constexpr size_t kMaxForks = 8;

    // A new offer or answer from the peer. True when it changed the SDP's address or port (or
    // the NAT reading of its address): the call then follows the SDP's source afresh. While the
    // call is set up, the SDP's media is also one more fork (or a fork's new facts).
    bool SetPeerMedia(const TPeerMedia& peer);
    // The call's phase: early while it is set up (forks' media may be the peer's); once
    // answered, only the answer's facts count, and out of a call forks are forgotten.
    void SetCallPhase(bool early, bool inCall);
    // What our own SDP says: whether it has gone out (a source sending before that is no
    // peer's; until told otherwise it has), and whether it holds the call (sendonly or
    // inactive: the agreement lets the peer send nothing).
    void SetOurSdp(bool sent, bool holding);
    // Whether our media follows the source followed (the reverse-mapping rule, on unless
    // set): off, ours goes to the SDP's address and port whoever is heard, and no verdict is
    // kFollow.
    void SetFollowSource(bool on) { m_followSource = on; }
    // The verdict on one arriving RTP datagram.
    EVerdict Judge(const TPacket& packet);
    // An RTCP compound on our RTCP port from `from`, whose first packet's sender SSRC is
    // `reporter`: true when it is the peer's (from the SDP's address, or the followed source's
    // once heard). The followed stream's own reports say where ours go from then on.
    bool JudgeControl(const TEndpoint& from, uint32_t reporter);

    // The source the call follows: the SDP's own until another took it.
    TEndpoint Source() const { return m_source; }
    // Whether that source has sent media since it was followed.
    bool Heard() const { return m_heard; }
    // Where our RTP goes: the followed source (the SDP's own with the reverse-mapping rule off);
    // nowhere (address 0) for a peer that does not receive.
    TEndpoint Destination() const;
    // Where our RTCP goes, switched with our RTP: the port the followed stream's own reports
    // came from on that address, else the one after its RTP's. An SDP without an address (an
    // old-style hold) leaves it where it was.
    TEndpoint ControlDestination() const;
    const TPeerMedia& Peer() const { return m_peer; }

private:
    // One source and the stream it sends now.
    struct TSource {
        TEndpoint from;
        uint32_t ssrc = 0;
        uint16_t highest = 0;    // highest sequence number of the stream
        uint32_t lag = 0;        // least of arrival (at kMinClockPerMs) less timestamp: on time
        uint64_t firstMs = 0;    // the stream's first packet (a new SSRC or a jump begins anew)
        uint64_t bornMs = 0;     // the source's first packet
        uint64_t lastMs = 0;     // the source's last packet
        uint32_t run = 0;        // packets counted towards taking the call
        uint64_t countedMs = 0;  // the last one counted
        bool paced = false;      // two packets of its stream counted: paced like media
        bool early = false;      // sent before our SDP went out, or long before the peer's
        bool alongside = false;  // sent while the followed source was sending media
        bool heard = false;      // followed and heard: may take the call back
        bool learned = false;    // followed and heard while the call was set up: its fork's
        bool ambiguous = false;  // an early dialog's stream no fork owned, sending at the answer
        bool loser = false;      // the stream of a fork that did not answer
        TEndpoint fork;          // the SDP of the early dialog it belongs to; none: unknown
    };
    // How a packet stands to its source's stream before it.
    enum class EStep { kNew, kRepeat, kNext, kAheadFar, kJump };
    // An SSRC of the followed source: its last packet.
    struct TSsrc {
        uint32_t ssrc = 0;
        uint64_t lastMs = 0;
    };

    // The source's record (made, in place of the longest quiet one, if needed; null when every
    // place holds a stream that is sending), how the packet continues its stream, and whether it
    // comes later than its timestamp says (an old packet).
    TSource* Track(const TPacket& packet, EStep* step, bool* late);
    const TSource* Find(const TEndpoint& e) const;
    TSource* Find(const TEndpoint& e) { return const_cast<TSource*>(std::as_const(*this).Find(e)); }
    // The SDP of the early dialog whose facts tell that a source is its own (the answer's too,
    // once answered); none when no fork's or several forks' do.
    TEndpoint OwnerOf(const TEndpoint& e) const;
    TEndpoint ForkOf(const TSource* s, const TEndpoint& e) const;
    const TPeerMedia* FindFork(const TEndpoint& sdp) const;
    // Whether another source that may be the peer's is sending.
    bool AnotherMaySend(const TSource& s, uint64_t now) const;
    // The answer came: only its facts count from now on.
    void Answered();
    // Whether a source may be the peer's at all, by the facts of the answer or of any fork.
    bool MayBePeer(const TSource& s) const;
    // Whether the agreement lets the source send: its own fork's direction while set up.
    bool MaySend(const TSource* s) const;
    bool IsPreferred(const TEndpoint& e) const;
    // The media facts of the source followed: its own fork's while the call is set up.
    const TPeerMedia& FollowedMedia() const;
    EVerdict FromFollowed(const TPacket& packet, TSource* s);
    // Counts the packet towards its source's run; true when the run is complete.
    bool Count(TSource& s, const TPacket& packet, EStep step);
    // The followed source sent media: runs it may take the call from start over, and sources
    // sending beside it are marked so.
    void FollowedSent(uint64_t now);
    void StartOver(const TEndpoint& source);
    // Follows the packet's source. What becomes of the sources heard before: the one left may
    // take the call back (a run took it), or not (a source that came back took it), or none may
    // (the SDP's own or the preferred source took it).
    enum class EFormers { kKeepLeft, kForgetLeft, kForgetAll };
    EVerdict Take(TSource* s, const TPacket& packet, EFormers formers);

    TPeerMedia m_peer;
    bool m_followSource = true;
    bool m_early = false;
    bool m_sdpSent = true;
    bool m_peerSdpCame = false;  // the peer's first SDP with an address
    bool m_holding = false;
    uint64_t m_lastMs = 0;  // the latest arrival
    TEndpoint m_lastSdp;    // the last SDP endpoint with an address
    TEndpoint m_control;    // where the followed stream's reports came from
    TEndpoint m_source;
    bool m_heard = false;
    uint32_t m_ssrc = 0;         // the SSRC played from the followed source
    std::vector<TSsrc> m_ssrcs;  // the followed source's SSRCs, the one played among them
    TEndpoint m_left;            // the source followed before the SDP moved the media away
    std::vector<TSource> m_sources;
    std::vector<TPeerMedia> m_forks;  // oldest first; once answered, the forks that lost
};
