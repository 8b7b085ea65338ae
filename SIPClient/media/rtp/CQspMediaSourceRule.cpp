#include "SIPClient/media/rtp/CQspMediaSourceRule.h"

#include <algorithm>

namespace {

// Whether b is ahead of a in sequence space (RFC 3550 A.1): 1..0x7FFF ahead.
bool IsAhead(uint16_t a, uint16_t b) {
    const uint16_t delta = static_cast<uint16_t>(b - a);
    return delta != 0 && delta < 0x8000;
}

// The arrival time on a clock of kMinClockPerMs less the packet's timestamp: constant for a
// stream sent as it is played, growing for packets that come later than they were sent.
uint32_t Lag(uint64_t arrivalMs, uint32_t timestamp) {
    return static_cast<uint32_t>(arrivalMs * CQspMediaSourceRule::kMinClockPerMs) - timestamp;
}

constexpr size_t kIndexSize = 2 * CQspMediaSourceRule::kMaxCandidates;

size_t Mix(uint64_t key) {
    key *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(key >> 40) & (kIndexSize - 1);
}

}  // namespace

CQspMediaSourceRule::CQspMediaSourceRule() : m_index(kIndexSize, -1), m_addresses(kIndexSize) {
    static_assert((kIndexSize & (kIndexSize - 1)) == 0, "the index is a power of two");
    m_sources.reserve(kMaxCandidates);
}

bool CQspMediaSourceRule::SetPeerMedia(const TPeerMedia& peer) {
    // Judged by when the SDP was read, which a busy signalling thread may hand over much later.
    const uint64_t came = peer.readMs != 0 ? peer.readMs : m_lastMs;
    if (m_early && peer.sdp.address != 0) {
        auto known = std::find_if(m_forks.begin(), m_forks.end(),
                                  [&](const TPeerMedia& f) { return DialogOf(f) == DialogOf(peer); });
        // When its SDP came: a fork's media begins with it.
        if (known != m_forks.end()) {
            *known = peer;
            known->readMs = came;
        } else {
            if (m_forks.size() >= kMaxForks) m_forks.erase(m_forks.begin());
            m_forks.push_back(peer);
            m_forks.back().readMs = came;
        }
        m_lastForkMs = came;
        // Every fork SDP's time: one alike another's (a fork resending its 183, or two forks
        // alike) begins no stream the earlier did not.
        if (m_forkSdpMs.size() >= 2 * kMaxForks) m_forkSdpMs.erase(m_forkSdpMs.begin());
        m_forkSdpMs.push_back(came);
        m_forkedEarly = m_forks.size() > 1;
    }
    if (peer.sdp.address != 0 && !m_peerSdpCame) {
        m_peerSdpCame = true;
        // Sending since long before the peer's SDP came: no media sent with it.
        for (TSource& s : m_sources)
            if (s.bornMs + kRaceMs <= came) s.early = true;
        m_peerSdpMs = came;
        if (m_sdpSent) OpenChance(std::max(came, m_ourSdpMs));
    }
    // The peer resumes from a hold of its own: its chance opens again.
    const bool resumes = m_peerSdpCame && peer.sdp.address != 0 && peer.sends && !m_peer.sends;
    if (peer.sdp.address != 0 && !peer.sends && m_peer.sends && !m_held) {
        m_held = true;
        m_heldSource = m_source;
    }
    if (resumes && !m_holding) {
        m_held = false;
        m_holdEndMs = came;
        OpenChance(came);
    }
    const bool changed = !(peer.sdp == m_peer.sdp) || peer.anyAddress != m_peer.anyAddress;
    // A new direction, or where the peer's SIP shows it, changes no source.
    m_peer = peer;
    if (!changed) return false;
    m_afresh = false;
    if (peer.sdp.address != 0) {
        m_lastSdp = peer.sdp;
        m_control = {};
    }
    // A far end that moves its media leaves its old source behind; forks are no move.
    m_left = !m_early && m_heard && !(m_source == peer.sdp) ? m_source : TEndpoint{};
    StartOver(peer.sdp);
    return true;
}

void CQspMediaSourceRule::SetCallPhase(bool early, bool inCall) {
    if (early) {
        m_early = true;
        m_forkedEarly = m_forks.size() > 1;
        return;
    }
    if (m_early) Answered();
    m_early = false;
    m_forkedEarly = false;
    if (!inCall) {
        m_forks.clear();
        m_forkSdpMs.clear();
    }
}

void CQspMediaSourceRule::Answered() {
    // The answer's own dialog is no fork of the call's: the rest lost.
    const TDialog answer = DialogOf(m_peer);
    m_afresh = false;
    std::erase_if(m_forks, [&](const TPeerMedia& f) { return DialogOf(f) == answer; });
    const bool forked = !m_forks.empty();
    for (TSource& s : m_sources) {
        if ((s.fork.Known() && !(s.fork == answer)) || LoserClaims(s.from)) s.loser = true;
        // Sending at the answer and nobody's: the answer's or a loser's, nobody can tell yet.
        else if (forked && !s.fork.Known() && !s.early && s.lastMs + kLiveMs > m_lastMs) s.ambiguous = true;
    }
    const TSource* followed = Find(m_source);
    if (followed != nullptr && followed->fork == answer && !followed->loser) return;
    // The answer's own stream heard while it was set up, if any; else found afresh.
    const auto own = std::find_if(m_sources.begin(), m_sources.end(),
                                  [&](const TSource& s) { return s.learned && s.fork == answer; });
    if (own != m_sources.end()) StartOver(own->from);
    else if (forked || (followed != nullptr && followed->loser)) StartOver(answer.sdp);
    m_afresh = forked && own == m_sources.end();
}

void CQspMediaSourceRule::SetOurSdp(bool sent, bool holding, uint64_t atMs) {
    const uint64_t at = atMs != 0 ? atMs : m_lastMs;
    if (sent && !m_sdpSent) {
        m_ourSdpMs = at;
        // Told after the caller's first packets (the notice crosses threads): a stream from the
        // address its SIP shows, begun with our answer as the chance counts it, is no early one.
        for (TSource& s : m_sources)
            if (m_peer.signalling != 0 && s.from.address == m_peer.signalling && s.bornMs + kWithSdpMs >= at &&
                !(m_peerSdpCame && s.bornMs + kRaceMs <= m_peerSdpMs))
                s.early = false;
        if (m_peerSdpCame) OpenChance(std::max(at, m_peerSdpMs));
    }
    if (holding && !m_holding && !m_held) {
        m_held = true;
        m_heldSource = m_source;
    }
    if (!holding && m_holding && m_peer.sends) {
        m_held = false;
        m_holdEndMs = at;
        OpenChance(at);
    }
    m_sdpSent = sent;
    m_holding = holding;
}

void CQspMediaSourceRule::OpenChance(uint64_t at) {
    m_chanceMs = at;
    // The call's first chance: a resume's is no start of the peer's media.
    m_firstChance = !m_chanceEverOpen;
    m_chanceOpen = true;
    m_chanceEverOpen = true;
    m_lastAfterChanceMs = 0;
    m_lastLaterMs = 0;
    m_firstLaterMs = 0;
    m_tieOpen = false;
    // Streams begun before it now carry that fact.
    RefileAll();
}

uint64_t CQspMediaSourceRule::RunningBefore() const {
    return std::max(m_chanceMs, m_ourSdpMs != 0 ? m_ourSdpMs + kOpeningMs : 0);
}

bool CQspMediaSourceRule::BeforeChance(const TSource& s) const {
    return !m_chanceOpen || s.bornMs + kWithSdpMs < m_chanceMs;
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Judge(const TPacket& packet) {
    const TEndpoint& from = packet.from;
    const uint64_t now = packet.arrivalMs;
    m_lastMs = std::max(m_lastMs, now);
    EStep step = EStep::kRepeat;
    bool late = false;
    uint64_t quietSince = 0;
    // An address no SDP lets be the peer's: dropped before anything is looked up or kept, so a
    // flood from there costs less than the peer's own packet (M1).
    if (m_peer.sdp.address != 0 && !MayBePeerAddress(from.address)) return EVerdict::kDrop;
    // Only media says who sends: RTCP or a payload number not agreed, parsed as RTP of some SSRC,
    // neither starts nor breaks a stream (R1).
    TSource* s = packet.media ? Track(packet, &step, &late, &quietSince) : Find(from);
    // The source followed when the call was held, first back after it: many stacks stop their
    // clock while held, so its timestamps are judged afresh from here.
    if (s != nullptr && from == m_heldSource && quietSince != 0 && quietSince < m_holdEndMs) {
        s->lag = Lag(now, packet.timestamp);
        s->heardLag = s->lag;
    }
    if (m_peer.sdp.address == 0 || !MaySend(s)) return EVerdict::kDrop;
    // It is passed on from the followed source for the buffer to judge, and holds off nobody.
    if (!packet.media) return from == m_source ? EVerdict::kPlay : EVerdict::kDrop;
    // Sending before our SDP went out, it could not know where to send: no peer's, unless an SDP
    // names it (the answer's, or a fork's while the call is set up).
    const bool sdpSource = from == m_peer.sdp || (m_early && OwnerOf(from).sdp == from);
    if (s != nullptr && s->early && !sdpSource) return EVerdict::kDrop;
    if (s != nullptr && !s->loser && MayBePeer(*s)) NoteMaySend(*s, now);
    if (from == m_source && (s == nullptr || !s->loser)) return FromFollowed(packet, s);
    if (s == nullptr || s->loser || from == m_left) return EVerdict::kDrop;
    // The source followed when the call was held, back soon after: its clock may have stood
    // still, or it may have begun a new SSRC (P4).
    const bool heldBack = s->heard && step != EStep::kRepeat && m_holdEndMs != 0 && from == m_heldSource &&
                          quietSince < m_holdEndMs && now < m_holdEndMs + kChanceMs;
    // How the packet stands to the stream its source was heard with: ahead in it within RFC
    // 3550's window, and whether later than its timestamp says.
    const bool heardStream = s->heard && packet.ssrc == s->heardSsrc;
    const uint16_t heardDelta = static_cast<uint16_t>(packet.sequence - s->heardHighest);
    const bool heardAhead = heardStream && heardDelta != 0 && heardDelta <= kMaxDropout;
    const bool heardLate = heardStream && static_cast<int32_t>(Lag(now, packet.timestamp) - s->heardLag) >
                                              static_cast<int32_t>(kDelayVariationMs * kMinClockPerMs);
    // The SDP's own source takes the call at once, unless, the call answered and following
    // another source, it is the old stream it sent before come late (its old socket's last
    // packets, or a replay of them). While set up, a fork's SDP source always does.
    const TSource* followed = Find(m_source);
    const bool stale =
        !m_early &&
        ((late && (step == EStep::kNext || step == EStep::kAheadFar || step == EStep::kRepeat)) || heardLate);
    if (from == m_peer.sdp && (!stale || heldBack)) return Take(s, packet, EFormers::kForgetAll);
    if (s->heard && step != EStep::kRepeat) {
        // Back, it was the peer: whoever the call followed since it was followed was not.
        if (heldBack) return Take(s, packet, EFormers::kForgetSince);
        // A source followed and heard before, resuming live in its sequence: it was the peer's; an
        // old mapping's late packets and a replay of them come later than their timestamps.
        if (heardAhead && !heardLate) {
            const bool behindPlayed = m_heard && followed != nullptr && packet.ssrc == m_ssrc &&
                                      followed->ssrc == m_ssrc && !IsAhead(followed->highest, packet.sequence);
            if (!behindPlayed) return Take(s, packet, EFormers::kForgetSince);
        }
    }
    if (!MayBePeer(*s)) return EVerdict::kDrop;
    // A fork's own stream while set up: at once from its SDP's own source or one heard for it
    // before, while nobody else is heard.
    const TDialog fork = ForkOf(s, from);
    const bool own = m_early && fork.Known();
    // A stream heard while set up goes on at once after another fork's SDP, nobody heard since.
    if (!m_heard && m_early && step != EStep::kRepeat && ((own && fork.sdp == from) || s->learned))
        return Take(s, packet, EFormers::kForgetAll);
    const bool preferred = IsPreferred(from) && !IsPreferred(m_source);
    // Once heard, the followed source is given up for one elsewhere only through an SDP or the
    // preferred address (a NAT's new mapping keeps its address, RFC 4787 REQ-2); and a stream
    // that began long before its last media sent beside it: no new mapping or restart of it.
    // While set up with several forks, a stream begun with a fork's SDP may be that fork's early
    // media: it takes the call by a run sent while the followed one is quiet. One begun long after
    // every fork's SDP is none, even on the address a fork's facts name, once the call heard one.
    // Once answered, a stream that sent at the answer and may be the answer's (found afresh) takes
    // the call likewise from whoever took it meanwhile, until the answer's SDP source sends.
    const bool forkMedia = m_forkedEarly && BeganWithFork(*s);
    const bool ownMedia = own && (fork.sdp == from || s->learned || m_forks.size() <= 1 || forkMedia);
    const bool replaces = m_heard && !ownMedia && !preferred && !forkMedia && !(s->ambiguous && m_afresh);
    // A third address (neither the SDP's nor the one SIP shows) waits for the address SIP shows;
    // while set up, one an early dialog's facts name is that dialog's own.
    const bool third =
        !own && (m_forkedEarly ? IsThird(from.address)
                               : m_peer.anyAddress && m_peer.signalling != 0 && from.address != m_peer.signalling);
    // The tie goes to the later stream: one begun after the chance takes the call from one that
    // was already running then and took it by its run.
    const bool tie = replaces && m_tieOpen && !third && m_firstChance && s->bornMs >= RunningBefore() &&
                     s->bornMs < m_tieMs + kWithSdpMs && s->bornMs < m_chanceMs + kChanceMs && !s->early;
    if (replaces && !tie &&
        (from.address != m_source.address || s->bornMs + kMaxOverlapMs + kDelayVariationMs < m_followedMediaMs))
        return EVerdict::kDrop;
    const bool afterChance = !BeforeChance(*s);
    if (afterChance) m_lastAfterChanceMs = now;
    // Already running when the chance opened, it may be anybody's that knew our port; one begun
    // after it, soon enough to be the peer's first stream, is preferred to it.
    const bool runningAtChance = m_firstChance && afterChance && s->bornMs < RunningBefore();
    const bool later = !third && m_firstChance && s->bornMs >= RunningBefore() && s->bornMs < m_chanceMs + kChanceMs;
    const bool done = Count(*s, packet, step, tie);
    // A stream, not one packet of a sprayer's port; but the first such packet holds the streams
    // already running off a while: the peer's second may be lost as another's run ends.
    if (later && s->run >= 2) m_lastLaterMs = now;
    if (later && s->run >= 1 && m_firstLaterMs == 0) m_firstLaterMs = now;
    if (!done) return EVerdict::kDrop;
    // The peer's chance: a stream begun before it waits for one begun with it or after it, one
    // already running at it for one begun after it; a third address waits for the one SIP shows.
    const bool chanceOpen = !m_chanceOpen || now < m_chanceMs + kChanceMs;
    if (!afterChance && (chanceOpen || now < m_lastAfterChanceMs + kLiveMs)) return EVerdict::kDrop;
    // While set up each fork's SDP opens the third address's wait anew.
    const bool forkChance = m_forkedEarly && now < m_lastForkMs + kChanceMs;
    if (runningAtChance && (now < m_lastLaterMs + kLiveMs || (m_firstLaterMs != 0 && now < m_firstLaterMs + kLiveMs)))
        return EVerdict::kDrop;
    if (third && (chanceOpen || forkChance)) return EVerdict::kDrop;
    if (tie) return Take(s, packet, EFormers::kForgetAll);
    // Of the streams of the followed address, the one begun last is its restart or new mapping.
    if (replaces && !IsYoungest(*s, now)) return EVerdict::kDrop;
    const EVerdict taken = Take(s, packet, preferred ? EFormers::kForgetAll : EFormers::kKeepLeft);
    // Taken by its run while already running at the chance: a stream begun after it may still
    // be the peer's.
    m_tieOpen = runningAtChance && !preferred;
    m_tieMs = now;
    return taken;
}

bool CQspMediaSourceRule::JudgeControl(const TEndpoint& from, uint32_t reporter) {
    const bool followed = m_heard && from.address == m_source.address;
    const bool peer = from.address != 0 && (from.address == m_lastSdp.address || followed);
    // Only the followed stream's own reports say where ours go.
    if (followed && reporter == m_ssrc && m_followSource && from.port != 0) m_control = from;
    return peer;
}

CQspMediaSourceRule::TEndpoint CQspMediaSourceRule::Destination() const {
    if (!FollowedMedia().receives) return {};
    return m_followSource ? m_source : m_peer.sdp;
}

CQspMediaSourceRule::TEndpoint CQspMediaSourceRule::ControlDestination() const {
    TEndpoint base = m_followSource ? m_source : m_peer.sdp;
    if (base.address == 0) base = m_lastSdp;
    if (base.address == 0) return {};
    if (m_control.address == base.address) return m_control;
    return {base.address, static_cast<uint16_t>(base.port + 1)};
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::FromFollowed(const TPacket& packet, TSource* s) {
    const uint64_t now = packet.arrivalMs;
    auto ssrc = [&](uint32_t id) {
        return std::find_if(m_ssrcs.begin(), m_ssrcs.end(), [&](const TSsrc& t) { return t.ssrc == id; });
    };
    if (!m_heard) {
        m_ssrcs.clear();
        m_ssrc = packet.ssrc;
    } else if (packet.ssrc != m_ssrc) {
        const auto left = ssrc(packet.ssrc);
        const auto played = ssrc(m_ssrc);
        // An SSRC the source left, going on interleaved with the one played (a B2BUA's two
        // legs): held off. One that comes back after a pause takes over again at once.
        if (left != m_ssrcs.end() && played != m_ssrcs.end() && now < left->lastMs + kLiveMs &&
            played->lastMs >= left->lastMs) {
            left->lastMs = now;
            return EVerdict::kDrop;
        }
        m_ssrc = packet.ssrc;
        if (s != nullptr) {
            s->ssrc = packet.ssrc;
            s->highest = packet.sequence;
            s->lag = Lag(now, packet.timestamp);
            s->firstMs = now;
        }
    }
    auto played = ssrc(m_ssrc);
    if (played == m_ssrcs.end()) {
        if (m_ssrcs.size() >= kMaxSsrcs) m_ssrcs.erase(m_ssrcs.begin());
        m_ssrcs.push_back({m_ssrc, now});
    } else {
        played->lastMs = now;
    }
    m_heard = true;
    if (packet.from == m_peer.sdp) m_afresh = false;
    if (s != nullptr) {
        s->heard = true;
        s->learned = s->learned || m_early;
        if (packet.ssrc == m_ssrc) NoteHeard(*s, packet);
    }
    FollowedSent(now);
    return EVerdict::kPlay;
}

size_t CQspMediaSourceRule::Slot(const TEndpoint& e) const {
    return Mix(static_cast<uint64_t>(e.address) << 16 | e.port);
}

size_t CQspMediaSourceRule::AddressSlot(uint32_t address) const { return Mix(address ^ 0xA5A5000000000000ull); }

const CQspMediaSourceRule::TSource* CQspMediaSourceRule::Find(const TEndpoint& e) const {
    for (size_t i = Slot(e); m_index[i] >= 0; i = (i + 1) & (kIndexSize - 1)) {
        const TSource& s = m_sources[static_cast<size_t>(m_index[i])];
        if (s.from == e) return &s;
    }
    return nullptr;
}

CQspMediaSourceRule::TAddress* CQspMediaSourceRule::FindAddress(uint32_t address) {
    for (size_t i = AddressSlot(address); m_addresses[i].count > 0; i = (i + 1) & (kIndexSize - 1))
        if (m_addresses[i].address == address) return &m_addresses[i];
    return nullptr;
}

int CQspMediaSourceRule::Weight(const TSource& s) const {
    if (s.from == m_source || s.heard) return 2;
    if (s.paced && (s.early || BeforeChance(s) || (m_heard && s.from.address == m_source.address))) return 1;
    return 0;
}

void CQspMediaSourceRule::Unlink(TSource& s) {
    if (s.listed < 0) return;
    TAddress* a = FindAddress(s.from.address);
    if (s.listed == 0) {
        (s.prev >= 0 ? m_sources[static_cast<size_t>(s.prev)].next : m_head) = s.next;
        (s.next >= 0 ? m_sources[static_cast<size_t>(s.next)].prev : m_tail) = s.prev;
    }
    if (a != nullptr) {
        int16_t& head = s.listed == 0 ? a->head : a->weakHead;
        int16_t& tail = s.listed == 0 ? a->tail : a->weakTail;
        (s.prevOfAddress >= 0 ? m_sources[static_cast<size_t>(s.prevOfAddress)].nextOfAddress : head) = s.nextOfAddress;
        (s.nextOfAddress >= 0 ? m_sources[static_cast<size_t>(s.nextOfAddress)].prevOfAddress : tail) = s.prevOfAddress;
    }
    s.listed = -1;
    s.prev = s.next = s.prevOfAddress = s.nextOfAddress = -1;
}

void CQspMediaSourceRule::Refile(TSource& s, bool touch) {
    const int weight = Weight(s);
    if (s.listed == weight && !touch) return;
    Unlink(s);
    if (weight == 2) return;
    TAddress* a = FindAddress(s.from.address);
    if (a == nullptr) return;
    const int16_t id = static_cast<int16_t>(&s - m_sources.data());
    s.listed = static_cast<int8_t>(weight);
    if (weight == 0) {
        s.prev = m_tail;
        s.next = -1;
        (m_tail >= 0 ? m_sources[static_cast<size_t>(m_tail)].next : m_head) = id;
        m_tail = id;
    }
    int16_t& head = weight == 0 ? a->head : a->weakHead;
    int16_t& tail = weight == 0 ? a->tail : a->weakTail;
    s.prevOfAddress = tail;
    s.nextOfAddress = -1;
    (tail >= 0 ? m_sources[static_cast<size_t>(tail)].nextOfAddress : head) = id;
    tail = id;
}

void CQspMediaSourceRule::RefileAll() {
    for (TSource& s : m_sources) Refile(s, false);
}

void CQspMediaSourceRule::DropRecord(int16_t id) {
    TSource& s = m_sources[static_cast<size_t>(id)];
    Unlink(s);
    // Out of the index, the probes after it shifted back (linear probing, no tombstones).
    size_t i = Slot(s.from);
    while (m_index[i] != id) i = (i + 1) & (kIndexSize - 1);
    for (size_t j = i;;) {
        j = (j + 1) & (kIndexSize - 1);
        if (m_index[j] < 0) break;
        const size_t k = Slot(m_sources[static_cast<size_t>(m_index[j])].from);
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        m_index[i] = m_index[j];
        i = j;
    }
    m_index[i] = -1;
    TAddress* a = FindAddress(s.from.address);
    if (a == nullptr || --a->count > 0) return;
    size_t ai = static_cast<size_t>(a - m_addresses.data());
    for (size_t j = ai;;) {
        j = (j + 1) & (kIndexSize - 1);
        if (m_addresses[j].count == 0) break;
        const size_t k = AddressSlot(m_addresses[j].address);
        const bool stays = ai <= j ? (ai < k && k <= j) : (ai < k || k <= j);
        if (stays) continue;
        m_addresses[ai] = m_addresses[j];
        ai = j;
    }
    m_addresses[ai] = TAddress{};
}

CQspMediaSourceRule::TSource* CQspMediaSourceRule::MakeRecord(const TEndpoint& e, uint64_t now) {
    // A place: a free one, else a record with no fact, of the address when it has its share.
    const TAddress* a = FindAddress(e.address);
    int16_t victim = -1;
    if (a != nullptr && a->count >= kMaxCandidatesPerAddress) victim = a->head >= 0 ? a->head : a->weakHead;
    else if (m_sources.size() >= kMaxCandidates) victim = m_head;
    int16_t id = victim;
    if (victim >= 0) {
        DropRecord(victim);
        m_sources[static_cast<size_t>(id)] = TSource{};
    } else if (m_sources.size() < kMaxCandidates && (a == nullptr || a->count < kMaxCandidatesPerAddress)) {
        id = static_cast<int16_t>(m_sources.size());
        m_sources.emplace_back();
    } else {
        return nullptr;
    }
    TSource& s = m_sources[static_cast<size_t>(id)];
    s.from = e;
    s.bornMs = now;
    size_t i = Slot(e);
    while (m_index[i] >= 0) i = (i + 1) & (kIndexSize - 1);
    m_index[i] = id;
    TAddress* mine = FindAddress(e.address);
    if (mine == nullptr) {
        size_t ai = AddressSlot(e.address);
        while (m_addresses[ai].count > 0) ai = (ai + 1) & (kIndexSize - 1);
        mine = &m_addresses[ai];
        *mine = TAddress{};
        mine->address = e.address;
    }
    ++mine->count;
    return &s;
}

bool CQspMediaSourceRule::IsYoungest(const TSource& s, uint64_t now) {
    const TAddress* a = FindAddress(s.from.address);
    if (a == nullptr || a->youngest == s.from) return true;
    const TSource* y = Find(a->youngest);
    return y == nullptr || y->from == m_source || now >= y->lastMs + kLiveMs || y->early || y->bornMs <= s.bornMs;
}

CQspMediaSourceRule::TSource* CQspMediaSourceRule::Track(const TPacket& packet, EStep* step, bool* late,
                                                         uint64_t* quietSince) {
    const uint64_t now = packet.arrivalMs;
    const uint32_t lag = Lag(now, packet.timestamp);
    auto begin = [&](TSource& s) {
        s.ssrc = packet.ssrc;
        s.highest = packet.sequence;
        s.lag = lag;
        s.firstMs = now;
        *step = EStep::kNew;
    };
    TSource* s = Find(packet.from);
    if (s == nullptr) {
        s = MakeRecord(packet.from, now);
        if (s == nullptr) return nullptr;
        // Read off the socket before our SDP went out, though judged after it.
        s->early = !m_sdpSent || (m_ourSdpMs != 0 && now < m_ourSdpMs);
        // Once answered a losing fork's facts say whose it is (the forks are told no more then).
        if (!m_early && !m_forks.empty()) s->loser = LoserClaims(packet.from);
        begin(*s);
        s->lastMs = now;
        Refile(*s, true);
        return s;
    }
    *quietSince = s->lastMs;
    if (packet.from == m_source && m_heard && packet.ssrc != s->ssrc) {
        // Another SSRC of the followed source: whether it takes over is FromFollowed's to say.
        *step = EStep::kNew;
    } else if (packet.ssrc != s->ssrc) {
        begin(*s);
    } else {
        const uint16_t delta = static_cast<uint16_t>(packet.sequence - s->highest);
        if (delta == 0 || delta > static_cast<uint16_t>(0 - kBehind)) *step = EStep::kRepeat;
        else if (delta <= kAhead) *step = EStep::kNext;
        else if (delta <= kMaxDropout) *step = EStep::kAheadFar;
        else *step = EStep::kJump;
        *late = static_cast<int32_t>(lag - s->lag) > static_cast<int32_t>(kDelayVariationMs * kMinClockPerMs);
        if (*step == EStep::kJump) {
            begin(*s);
            *step = EStep::kJump;
        } else if (*step != EStep::kRepeat) {
            // Two packets of one stream in its sequence, some milliseconds but not long apart: a
            // stream, not one packet of a sprayer's port nor a burst.
            if (now >= s->lastMs + kMinGapMs / 2 && now < s->lastMs + kLiveMs && !s->paced) {
                s->paced = true;
                // The latest stream to begin on its address.
                TAddress* a = FindAddress(s->from.address);
                if (a != nullptr && s->bornMs >= a->youngestMs) {
                    a->youngest = s->from;
                    a->youngestMs = s->bornMs;
                }
            }
            s->highest = packet.sequence;
            if (static_cast<int32_t>(lag - s->lag) < 0) s->lag = lag;
        }
    }
    if (!m_sdpSent) s->early = true;
    s->lastMs = now;
    Refile(*s, true);
    return s;
}

const CQspMediaSourceRule::TPeerMedia* CQspMediaSourceRule::FindFork(const TDialog& d) const {
    if (!m_early && d == DialogOf(m_peer)) return &m_peer;
    for (const TPeerMedia& f : m_forks)
        if (DialogOf(f) == d) return &f;
    return nullptr;
}

CQspMediaSourceRule::TDialog CQspMediaSourceRule::OwnerOf(const TEndpoint& e) const {
    // Once answered the answer's facts are weighed with the losers'.
    const size_t count = m_forks.size() + (m_early ? 0 : 1);
    auto dialog = [&](size_t n) -> const TPeerMedia& { return n < m_forks.size() ? m_forks[n] : m_peer; };
    for (size_t n = 0; n < count; ++n)
        if (dialog(n).sdp == e) return DialogOf(dialog(n));
    const TPeerMedia* found = nullptr;
    size_t matches = 0;
    for (size_t n = 0; n < count; ++n) {
        const TPeerMedia& f = dialog(n);
        // An inner SDP with no address from SIP lets its media come from anywhere: behind the NAT
        // another fork's facts name, too (one office, two phones).
        // It names no address, so it owns none alone.
        const bool address = f.anyAddress ? f.signalling == 0 : f.sdp.address == e.address;
        if (address || (f.signalling != 0 && f.signalling == e.address)) {
            found = &f;
            ++matches;
        }
    }
    return matches == 1 && !(found->anyAddress && found->signalling == 0) ? DialogOf(*found) : TDialog{};
}

CQspMediaSourceRule::TDialog CQspMediaSourceRule::ForkOf(const TSource* s, const TEndpoint& e) const {
    if (!m_early) return {};
    if (s != nullptr && s->fork.Known()) return s->fork;
    return OwnerOf(e);
}

bool CQspMediaSourceRule::LoserClaims(const TEndpoint& e) const {
    // The answer's facts: its SDP's address and port, its address (any, for an inner one with
    // none from SIP), the address its SIP shows.
    const bool admits = m_peer.sdp == e || (m_peer.signalling != 0 && m_peer.signalling == e.address) ||
                        (m_peer.anyAddress ? m_peer.signalling == 0 : m_peer.sdp.address == e.address);
    for (const TPeerMedia& f : m_forks) {
        if (f.sdp == e && !(m_peer.sdp == e)) return true;
        const bool named =
            (!f.anyAddress && f.sdp.address == e.address) || (f.signalling != 0 && f.signalling == e.address);
        if (named && !admits) return true;
    }
    return false;
}

bool CQspMediaSourceRule::BeganWithFork(const TSource& s) const {
    return std::any_of(m_forkSdpMs.begin(), m_forkSdpMs.end(),
                       [&](uint64_t at) { return s.bornMs + kWithSdpMs >= at && s.bornMs <= at + kWithSdpMs; });
}

bool CQspMediaSourceRule::MayBePeer(const TSource& s) const { return MayBePeerAddress(s.from.address); }

bool CQspMediaSourceRule::MayBePeerAddress(uint32_t address) const {
    if (address == m_peer.sdp.address || m_peer.anyAddress) return true;
    if (!m_early) return false;
    return std::any_of(m_forks.begin(), m_forks.end(),
                       [&](const TPeerMedia& f) { return f.sends && (f.sdp.address == address || f.anyAddress); });
}

bool CQspMediaSourceRule::MaySend(const TSource* s) const {
    // Our SDP held the call: the peer agreed to send nothing.
    if (m_holding) return false;
    if (!m_early) return m_peer.sends;
    // While set up each fork's own direction counts: a later fork that only receives silences
    // no other.
    const TPeerMedia* own = s != nullptr ? FindFork(ForkOf(s, s->from)) : nullptr;
    if (own != nullptr) return own->sends;
    return m_peer.sends || std::any_of(m_forks.begin(), m_forks.end(), [](const TPeerMedia& f) { return f.sends; });
}

bool CQspMediaSourceRule::IsThird(uint32_t address) const {
    // An address no fork's facts name, each fork that lets any be its own showing its SIP's.
    bool inner = false;
    for (const TPeerMedia& f : m_forks) {
        if (f.anyAddress && f.signalling == 0) return false;
        if ((!f.anyAddress && f.sdp.address == address) || f.signalling == address) return false;
        inner = inner || f.anyAddress;
    }
    return inner;
}

bool CQspMediaSourceRule::IsPreferred(const TEndpoint& e) const {
    // Forked while set up, the address the latest SIP shows is only that fork's.
    return m_peer.signalling != 0 && e.address == m_peer.signalling && !m_forkedEarly;
}

const CQspMediaSourceRule::TPeerMedia& CQspMediaSourceRule::FollowedMedia() const {
    if (!m_early) return m_peer;
    const TSource* followed = Find(m_source);
    const TPeerMedia* own = FindFork(ForkOf(followed, m_source));
    return own != nullptr ? *own : m_peer;
}

bool CQspMediaSourceRule::AnotherMaySend(const TSource& s, uint64_t now) const {
    for (int n = 0; n < 2; ++n) {
        if (m_maySendMs[n] == 0 || m_maySend[n] == s.from || now >= m_maySendMs[n] + kLiveMs) continue;
        // Judged by what is known of it now: a fork's stream lost at the answer sends no more.
        const TSource* o = Find(m_maySend[n]);
        if (o != nullptr && !o->loser && !o->early && MayBePeer(*o)) return true;
    }
    return false;
}

void CQspMediaSourceRule::NoteMaySend(const TSource& s, uint64_t now) {
    if (!(m_maySend[0] == s.from)) {
        m_maySend[1] = m_maySend[0];
        m_maySendMs[1] = m_maySendMs[0];
        m_maySend[0] = s.from;
    }
    m_maySendMs[0] = std::max(m_maySendMs[0], now);
}

bool CQspMediaSourceRule::Count(TSource& s, const TPacket& packet, EStep step, bool tie) {
    const uint64_t now = packet.arrivalMs;
    if (step == EStep::kRepeat) return false;
    // A run counts packets sent while the followed source sent no media; one on the address the
    // peer's SIP shows keeps it unless the followed source is there too, or the SDP's own.
    const bool sourcePreferred = IsPreferred(m_source) || m_source == m_peer.sdp;
    // A stream the tie favours counts on beside the followed one.
    if (!tie && (sourcePreferred || !IsPreferred(s.from)) && s.countedAt != m_followedPackets) s.run = 0;
    s.countedAt = m_followedPackets;
    if (step != EStep::kNext || s.run == 0) {
        // A new stream, or a jump: its run starts here.
        s.run = 1;
        s.countedMs = now;
    } else if (now >= s.countedMs + kMinGapMs) {
        ++s.run;
        s.countedMs = now;
    }
    // A stream no fork owned, beside another that may be the answer's: the loser's goes quiet
    // once cancelled, the answer's goes on.
    if (s.ambiguous && AnotherMaySend(s, now)) s.run = 0;
    // Only a stream paced like media completes one: a port sending a packet a few hundred
    // milliseconds apart is no media, and its record may be shed and its start forgotten (M2).
    return s.run >= kRunPackets && s.paced;
}

void CQspMediaSourceRule::NoteHeard(TSource& s, const TPacket& packet) {
    const uint32_t lag = Lag(packet.arrivalMs, packet.timestamp);
    if (packet.ssrc != s.heardSsrc) {
        s.heardSsrc = packet.ssrc;
        s.heardHighest = packet.sequence;
        s.heardLag = lag;
        return;
    }
    if (IsAhead(s.heardHighest, packet.sequence)) s.heardHighest = packet.sequence;
    if (static_cast<int32_t>(lag - s.heardLag) < 0) s.heardLag = lag;
}

void CQspMediaSourceRule::StartOver(const TEndpoint& source) {
    m_source = source;
    m_heard = false;
    m_tieOpen = false;
    m_ssrcs.clear();
    for (TSource& s : m_sources) {
        s.run = 0;
        s.heard = false;
    }
    RefileAll();
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Take(TSource* s, const TPacket& packet, EFormers formers) {
    const uint64_t now = packet.arrivalMs;
    for (TSource& o : m_sources) {
        if (formers == EFormers::kForgetAll || (formers == EFormers::kForgetSince && o.followedAt > s->followedAt))
            o.heard = false;
    }
    // Formers beyond their share: the longest quiet goes.
    for (;;) {
        TSource* oldest = nullptr;
        size_t count = 0;
        for (TSource& o : m_sources) {
            if (!o.heard || o.from == packet.from) continue;
            ++count;
            if (oldest == nullptr || o.lastMs < oldest->lastMs) oldest = &o;
        }
        if (count <= kMaxFormers) break;
        oldest->heard = false;
    }
    // A stream taken while only one dialog has answered is that dialog's.
    if (m_early && !s->fork.Known()) {
        s->fork = OwnerOf(packet.from);
        if (!s->fork.Known() && m_forks.size() == 1) s->fork = DialogOf(m_forks.front());
    }
    m_source = packet.from;
    m_heard = true;
    m_tieOpen = false;
    if (packet.from == m_peer.sdp) m_afresh = false;
    m_ssrc = packet.ssrc;
    m_ssrcs.assign(1, TSsrc{packet.ssrc, now});
    s->heard = true;
    s->followedAt = ++m_takes;
    s->heardSsrc = packet.ssrc + 1;  // begun afresh from this packet
    NoteHeard(*s, packet);
    s->learned = s->learned || m_early;
    s->run = 0;
    s->ambiguous = false;
    FollowedSent(now);
    RefileAll();
    return FollowedMedia().receives && m_followSource ? EVerdict::kFollow : EVerdict::kPlay;
}
