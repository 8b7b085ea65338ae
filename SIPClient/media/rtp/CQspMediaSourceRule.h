#pragma once
// Whose RTP a call takes: the one decision, fed what the offer and answer agreed, the phase of
// the call, and each arriving packet's source, SSRC, sequence number, timestamp and arrival
// time, answering "play it", "follow it" (play it and send our RTP there) or "drop it". No
// sockets, threads or settings: the RTP manager feeds it and obeys it.
//
// What it promises. "The peer" is whoever sends the call's media from where the agreement
// and the network put it; anyone else is a stranger. Times are arrival times; a run is
// kRunPackets media packets of one stream, each a little ahead in its sequence and kMinGapMs
// after the last (180 ms of 20 ms packets), of a stream paced like media (two in a row less
// than kLiveMs apart). The chance opens when our SDP has gone out and the peer's has come, and
// again when the peer or we resume from a hold; a stream "began with the chance" when its first
// packet came at most kWithSdpMs before that. At the call's first chance (not a resume's) it
// was "already running" when it came before the chance or within kOpeningMs of our SDP going
// out, else it began "after the chance". A packet read before our SDP went out, though judged
// after, began before it.
// S1 A stranger gets at most 2 of our packets and is played at most 40 ms, in every phase
//    (before our SDP, ringing, early media, the answer, talking, holds, re-mappings, moves),
//    whatever it sends (its own SSRC or the peer's copied, the peer's old packets replayed,
//    bursts, RTCP) and from however many ports or addresses, outside the cases of S2.
// S2 No fact tells a stranger from the peer, and the rule does this:
//    U1 on an address that may be the peer's (any, for an SDP naming an inner address with no
//       public address from SIP; the SDP's or the one SIP shows, else), the stranger's stream
//       began after the chance, before the peer's run was done (or at most kWithSdpMs after,
//       the peer's own stream already running at the chance), or both were already running at
//       the chance: the first to complete a run is followed and kept while it sends; the peer
//       may be lost to it. The tie goes to the later stream: one already running at the chance
//       is held off while a stream begun after it sends, and one that took the call by its run
//       gives it to a stream begun after the chance (within kChanceMs of it) and at most
//       kWithSdpMs after that take, at that one's run. So a stranger already running at the chance loses to the peer begun
//       after it: it gets nothing when the peer's first packet comes before its run is done
//       (S1), else the call from its run until the peer's run is done; the peer begun later
//       still may be lost to it.
//    U2 forks whose SDPs name inner addresses, more than one streaming after the answer: the
//       answer's stream is found afresh by a run sent while no other may-be-peer stream sends,
//       from whoever took the call meanwhile (until the answer's SDP source sends). So too where no fact tells a loser's stream from the answer's (one NAT's address, ports no
//       SDP names), and for a stranger's stream sending across the answer. While set up, each
//       fork's SDP is a chance for its stream as in U1 and U4, and a fork's stream that ended is
//       the followed source of U3. Forks alike in SDP and SIP address are one dialog.
//    U3 on the followed source's address, a stream that began at most kMaxOverlapMs before
//       the followed source stopped, or while it was silent (a restart or new mapping looks
//       so): followed after its run counted from that stop. A peer that comes back from a
//       source the call heard takes the call back at its first packet (P4); one that comes
//       back from a new port, or whose SSRC the stranger copied ahead of it, may be lost.
//    U4 a stream that began before the chance (not long before: kRaceMs) is followed after
//       its run once kChanceMs passed with nothing begun with the chance sending (the peer's
//       SDP came late); a third address (neither the SDP's nor the one SIP shows) likewise.
//    U5 a stranger sending from the peer's own address and port, or the SDP's.
// P1 Start: a stream that began with the chance or after it is played from its first packet
//    from the SDP's own address and port, else from its run's last: one begun after the
//    chance also when a stream already running at the chance sends, which waits while it
//    sends, or took the call at most kWithSdpMs before; one that began up to kRaceMs before the
//    chance, by kChanceMs after the chance plus its run.
// P2 Re-mapping: the SSRC going on from a new port of the followed address, the old port
//    stopped, is followed after its run.
// P3 Restart: a new SSRC from a new port of the followed address while the old one goes on
//    up to kMaxOverlapMs is followed after its run counted from the old one's stop.
// P4 An SSRC change of the followed source, and a pause, are played at once; a source the
//    call followed and heard, resuming live in the stream it was heard with, takes the call
//    back at once, and so does the source followed when the call was held, within kChanceMs
//    of the resume, its clock moved or frozen or with a new SSRC. Streams that began before
//    the resume wait kChanceMs, so a peer resuming that soon gives a stranger nothing.
// P5 A new SDP address or port is followed at its first packet from there (RFC 3264 8.3.1);
//    early media and forks: each early dialog's own stream while set up, once answered only
//    the answer's. While set up a fork's stream (begun with its SDP) is played once it sent a
//    run while no other fork's did (from its first packet from its SDP's own port), and goes on
//    through another's SDP. Once answered a loser's stream is a stranger where its facts tell it
//    (its SDP's port, or an address its SDP or SIP names that the answer's do not); the answer's
//    is taken by its run.
// P6 The peer is never lost for good: outside U1, U3's exceptions and U5, while it sends
//    media it is played again by the bound of P1-P5 for what it did.
// R1 Only media says who sends: RTCP or a payload number not agreed on the RTP port never
//    starts, breaks or counts towards a run, and a stranger's RTCP never moves ours.
// M1 Bounds: at most kMaxCandidates stream records (kMaxCandidatesPerAddress of one address),
//    kMaxForks forks, kMaxFormers former sources, kMaxSsrcs SSRCs. A packet from an address
//    no SDP lets be the peer's is dropped before any lookup; any other is a few probes of a
//    table keyed by its endpoint, with no scan of the sources (only a change of the followed
//    source scans them).
// M2 Facts survive: a record the call followed or heard is never replaced; one that began
//    before our SDP or before the chance, or streams on the followed address, is replaced
//    only by its own address's traffic, the longest quiet first, when that address has no
//    record without a fact left; a record without one (a port's single packet, a burst, a
//    stream begun after the chance elsewhere) goes first, the address's own before another
//    address's. So no traffic makes the call forget what it learned of another address, and
//    an address forgets its own only past kMaxCandidatesPerAddress streams paced like media.
//
// How: each decision reads a few facts of the stream record, in this order of strength:
// named by the current SDP; a stream the call heard (its sequence and clock going on); on the
// address SIP shows; began with the chance or after it; began before our SDP or long before
// the peer's (never followed unless an SDP names it). Symmetric RTP as media servers do it,
// with pjmedia's probation (the run) and RFC 3550 A.1's sequence window.
#include <algorithm>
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
    // Stream records kept, in all and per address: room for the first packets of a sprayer's
    // ports between two packets of the peer's, and a host spraying from many ports churns only
    // its own share. The index has twice the places, so a probe ends soon.
    static constexpr size_t kMaxCandidates = 512;
    static constexpr size_t kMaxCandidatesPerAddress = 64;
    // A source whose last packet is this recent is sending; a stream left is held off while it
    // sends interleaved with the one played.
    static constexpr uint64_t kLiveMs = 200;
    // The peer's chance: a stream that began more than kWithSdpMs before it opened (our SDP
    // out and the peer's in) waits kChanceMs for one that began with it or after.
    static constexpr uint64_t kWithSdpMs = 200;
    static constexpr uint64_t kChanceMs = 1000;
    // A stream whose first packet came this soon after our SDP went out was sending to our port
    // as it opened: no peer answers and streams back that fast across a network.
    static constexpr uint64_t kOpeningMs = 20;
    // How long a restarted peer's old socket may go on beside the new one (make-before-break):
    // a stream that began longer before the followed source stopped is no restart of it.
    static constexpr uint64_t kMaxOverlapMs = 1000;
    // Sources the call followed and heard, kept to take it back; SSRCs of the followed source.
    static constexpr size_t kMaxFormers = 4;
    static constexpr size_t kMaxSsrcs = 4;
    // The early dialogs' media kept for a call.
    static constexpr size_t kMaxForks = 8;

    CQspMediaSourceRule();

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
    // `atMs`: when, on the packets' clock (0: as the latest packet came).
    void SetOurSdp(bool sent, bool holding, uint64_t atMs = 0);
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
    // An early dialog: its SDP's endpoint and where its SIP shows it (two forks behind two NATs
    // may write the same inner address and port).
    struct TDialog {
        TEndpoint sdp;
        uint32_t signalling = 0;
        bool operator==(const TDialog&) const = default;
        bool Known() const { return sdp.address != 0; }
    };
    static TDialog DialogOf(const TPeerMedia& m) { return {m.sdp, m.signalling}; }
    // One source and the stream it sends now.
    struct TSource {
        TEndpoint from;
        uint32_t ssrc = 0;
        uint16_t highest = 0;     // highest sequence number of the stream
        uint32_t lag = 0;         // least of arrival (at kMinClockPerMs) less timestamp: on time
        uint64_t firstMs = 0;     // the stream's first packet (a new SSRC or a jump begins anew)
        uint64_t bornMs = 0;      // the source's first packet
        uint64_t lastMs = 0;      // the source's last packet
        uint32_t run = 0;         // packets counted towards taking the call
        uint64_t countedMs = 0;   // the last one counted
        uint64_t countedAt = 0;   // how many media packets the followed source had sent then
        bool paced = false;       // it sent a stream paced like media (a new SSRC or a jump keeps it)
        bool early = false;       // sent before our SDP went out, or long before the peer's
        bool heard = false;       // followed and heard: may take the call back
        uint32_t followedAt = 0;  // the count of the call's takes when it was last followed
        // The stream it was heard with: its SSRC, highest sequence number and lag then. Only
        // that stream, going on live, takes the call back (another SSRC sent between its
        // packets begins no new reckoning of their lateness).
        uint32_t heardSsrc = 0;
        uint16_t heardHighest = 0;
        uint32_t heardLag = 0;
        bool learned = false;    // followed and heard while the call was set up: its fork's
        bool ambiguous = false;  // an early dialog's stream no fork owned, sending at the answer
        bool loser = false;      // the stream of a fork that did not answer
        TDialog fork;            // the early dialog it belongs to; none: unknown
        // The records that carry no fact, longest quiet first, of all and of the address; or
        // those of the address that carry only a fact of when they began.
        int16_t prev = -1, next = -1, prevOfAddress = -1, nextOfAddress = -1;
        int8_t listed = -1;  // the weight it is filed under; -1: not filed (followed or heard)
    };
    // An address with records: how many, its records that carry no fact, and its stream that
    // began last (a restart or new mapping is the latest stream of its address).
    struct TAddress {
        uint32_t address = 0;
        uint16_t count = 0;                    // 0: a free place
        int16_t head = -1, tail = -1;          // its records with no fact
        int16_t weakHead = -1, weakTail = -1;  // its records with only a fact of when they began
        TEndpoint youngest;
        uint64_t youngestMs = 0;
    };
    // How a packet stands to its source's stream before it.
    enum class EStep { kNew, kRepeat, kNext, kAheadFar, kJump };
    // An SSRC of the followed source: its last packet.
    struct TSsrc {
        uint32_t ssrc = 0;
        uint64_t lastMs = 0;
    };

    // The media packet's source record (made, in place of one with no fact, if needed; null
    // when none may go), how the packet continues its stream, and whether it comes later than
    // its timestamp says (an old packet), and when its source last sent before.
    TSource* Track(const TPacket& packet, EStep* step, bool* late, uint64_t* quietSince);
    const TSource* Find(const TEndpoint& e) const;
    TSource* Find(const TEndpoint& e) { return const_cast<TSource*>(std::as_const(*this).Find(e)); }
    // The record table: a keyed index over a fixed pool, an address table beside it.
    size_t Slot(const TEndpoint& e) const;
    size_t AddressSlot(uint32_t address) const;
    TAddress* FindAddress(uint32_t address);
    TSource* MakeRecord(const TEndpoint& e, uint64_t now);
    void DropRecord(int16_t id);
    // What a record carries that traffic may not make the call forget: 2 it was followed or
    // heard (never replaced); 1 it began before our SDP, before the chance, or is a stream of
    // the followed address (replaced, the longest quiet first, only when its address has
    // nothing else to give); 0 nothing.
    int Weight(const TSource& s) const;
    // Files the record with the evictable ones, or takes it out, as its facts say; moves it to
    // the back (the most recent) when `touch`.
    void Refile(TSource& s, bool touch);
    void RefileAll();
    // The packet is of the stream its source was heard with: remember how far it went.
    void NoteHeard(TSource& s, const TPacket& packet);
    void Unlink(TSource& s);
    // Whether the source began before the chance opened (more than kWithSdpMs before it).
    bool BeforeChance(const TSource& s) const;
    void OpenChance(uint64_t at);
    // Streams begun before this were already running when the chance opened.
    uint64_t RunningBefore() const;
    // Whether the source's stream is the latest to begin on its address (of those sending).
    bool IsYoungest(const TSource& s, uint64_t now);
    // The SDP of the early dialog whose facts tell that a source is its own (the answer's too,
    // once answered); none when no fork's or several forks' do.
    TDialog OwnerOf(const TEndpoint& e) const;
    TDialog ForkOf(const TSource* s, const TEndpoint& e) const;
    const TPeerMedia* FindFork(const TDialog& d) const;
    // Whether another source that may be the peer's is sending.
    bool AnotherMaySend(const TSource& s, uint64_t now) const;
    void NoteMaySend(const TSource& s, uint64_t now);
    // The answer came: only its facts count from now on.
    void Answered();
    // Once answered: whether a losing fork's facts name the endpoint and the answer's do not let it
    // be the answer's.
    bool LoserClaims(const TEndpoint& e) const;
    // While set up: whether the source began with a fork's first SDP.
    bool BeganWithFork(const TSource& s) const;
    // Whether a source may be the peer's at all, by the facts of the answer or of any fork.
    bool MayBePeer(const TSource& s) const;
    bool MayBePeerAddress(uint32_t address) const;
    // Whether the agreement lets the source send: its own fork's direction while set up.
    bool MaySend(const TSource* s) const;
    bool IsPreferred(const TEndpoint& e) const;
    // Set up with forks: whether an address is a third one, neither an SDP's nor one SIP shows,
    // where an inner SDP's SIP shows its address.
    bool IsThird(uint32_t address) const;
    // The media facts of the source followed: its own fork's while the call is set up.
    const TPeerMedia& FollowedMedia() const;
    EVerdict FromFollowed(const TPacket& packet, TSource* s);
    // Counts the packet towards its source's run; true when the run is complete.
    bool Count(TSource& s, const TPacket& packet, EStep step, bool tie);
    // The followed source sent media: runs it may take the call from start over.
    void FollowedSent(uint64_t now) {
        m_followedMediaMs = std::max(m_followedMediaMs, now);
        ++m_followedPackets;
    }
    void StartOver(const TEndpoint& source);
    // Follows the packet's source. What becomes of the sources heard before: the one left may
    // take the call back (a run took it); those followed since the source now back was followed
    // may not (whoever the call followed meanwhile was not the peer); or none may (the SDP's own
    // or the preferred source took it).
    enum class EFormers { kKeepLeft, kForgetSince, kForgetAll };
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
    uint32_t m_ssrc = 0;                // the SSRC played from the followed source
    std::vector<TSsrc> m_ssrcs;         // the followed source's SSRCs, the one played among them
    TEndpoint m_left;                   // the source followed before the SDP moved the media away
    std::vector<TPeerMedia> m_forks;    // oldest first; once answered, the forks that lost
    uint64_t m_lastForkMs = 0;          // when the latest fork's SDP came
    std::vector<uint64_t> m_forkSdpMs;  // when the forks' SDPs came, the latest 2 * kMaxForks
    bool m_forkedEarly = false;         // set up with more than one fork
    bool m_afresh = false;              // answered so, the answer's stream found afresh
    // The chance: when our SDP went out and the peer's came (0: not yet), when both had.
    uint64_t m_ourSdpMs = 0;
    uint64_t m_peerSdpMs = 0;
    uint64_t m_chanceMs = 0;
    bool m_chanceOpen = false;
    uint64_t m_lastAfterChanceMs = 0;  // the latest media of a may-be-peer stream begun with it
    uint64_t m_lastLaterMs = 0;        // and of one begun after streams already running then
    uint64_t m_firstLaterMs = 0;       // the first packet of the first such stream
    // The followed source took the call by its run while already running at the chance: a
    // stream begun after the chance may take it from it.
    bool m_tieOpen = false;
    uint64_t m_tieMs = 0;  // when it took the call
    bool m_chanceEverOpen = false;
    bool m_firstChance = false;  // the open chance is the call's first (not a resume's)
    // The last hold's end, and the source followed when it began (its clock may have stood).
    uint64_t m_holdEndMs = 0;
    TEndpoint m_heldSource;
    bool m_held = false;
    uint64_t m_followedMediaMs = 0;  // the followed source's latest media
    uint64_t m_followedPackets = 0;  // and how many it sent
    uint32_t m_takes = 0;            // how many times the call followed a source
    // The two latest sources that may be the peer's to send media, and when.
    TEndpoint m_maySend[2];
    uint64_t m_maySendMs[2] = {0, 0};
    // The records, their index (-1 free) and the addresses.
    std::vector<TSource> m_sources;
    std::vector<int16_t> m_index;
    std::vector<TAddress> m_addresses;
    int16_t m_head = -1, m_tail = -1;  // the evictable records, longest quiet first
};
