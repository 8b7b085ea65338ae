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

}  // namespace

bool CQspMediaSourceRule::SetPeerMedia(const TPeerMedia& peer) {
    if (m_early && peer.sdp.address != 0) {
        auto known =
            std::find_if(m_forks.begin(), m_forks.end(), [&](const TPeerMedia& f) { return f.sdp == peer.sdp; });
        if (known != m_forks.end()) {
            *known = peer;
        } else {
            if (m_forks.size() >= kMaxForks) m_forks.erase(m_forks.begin());
            m_forks.push_back(peer);
        }
    }
    if (peer.sdp.address != 0 && !m_peerSdpCame) {
        m_peerSdpCame = true;
        // Sending since long before the peer's SDP came: no media sent with it. Judged by when
        // the SDP was read, which a busy signalling thread may hand over much later.
        const uint64_t came = peer.readMs != 0 ? peer.readMs : m_lastMs;
        for (TSource& s : m_sources)
            if (s.bornMs + kRaceMs <= came) s.early = true;
    }
    const bool changed = !(peer.sdp == m_peer.sdp) || peer.anyAddress != m_peer.anyAddress;
    // A new direction, or where the peer's SIP shows it, changes no source.
    m_peer = peer;
    if (!changed) return false;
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
        return;
    }
    if (m_early) Answered();
    m_early = false;
    if (!inCall) m_forks.clear();
}

void CQspMediaSourceRule::Answered() {
    // The answer's own dialog is no fork of the call's: the rest lost.
    const TEndpoint answer = m_peer.sdp;
    std::erase_if(m_forks, [&](const TPeerMedia& f) { return f.sdp == answer; });
    const bool forked = !m_forks.empty();
    for (TSource& s : m_sources) {
        if (s.fork.address != 0 && !(s.fork == answer)) s.loser = true;
        // Sending at the answer and nobody's: the answer's or a loser's, nobody can tell yet.
        else if (forked && s.fork.address == 0 && !s.early && s.lastMs + kLiveMs > m_lastMs) s.ambiguous = true;
    }
    const TSource* followed = Find(m_source);
    if (followed != nullptr && followed->fork == answer) return;
    // The answer's own stream heard while it was set up, if any; else found afresh.
    const auto own = std::find_if(m_sources.begin(), m_sources.end(),
                                  [&](const TSource& s) { return s.learned && s.fork == answer; });
    if (own != m_sources.end()) StartOver(own->from);
    else if (forked || (followed != nullptr && followed->loser)) StartOver(answer);
}

void CQspMediaSourceRule::SetOurSdp(bool sent, bool holding) {
    m_sdpSent = sent;
    m_holding = holding;
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Judge(const TPacket& packet) {
    const TEndpoint& from = packet.from;
    const uint64_t now = packet.arrivalMs;
    m_lastMs = std::max(m_lastMs, now);
    EStep step = EStep::kRepeat;
    bool late = false;
    TSource* s = packet.media || packet.rtp ? Track(packet, &step, &late) : nullptr;
    if (m_peer.sdp.address == 0 || !MaySend(s)) return EVerdict::kDrop;
    // RTCP or a payload number not agreed says nothing of who sends: the followed source's is
    // passed on for the buffer to judge, and holds off nobody.
    if (!packet.media) return from == m_source ? EVerdict::kPlay : EVerdict::kDrop;
    // Sending before our SDP went out, it could not know where to send: no peer's, unless an SDP
    // names it (the answer's, or a fork's while the call is set up).
    const bool sdpSource = from == m_peer.sdp || (m_early && OwnerOf(from) == from);
    if (s != nullptr && s->early && !sdpSource) return EVerdict::kDrop;
    if (from == m_source) return FromFollowed(packet, s);
    if (s == nullptr || s->loser || from == m_left) return EVerdict::kDrop;
    if (!m_early && m_forks.size() > 0) {
        // A stream a losing fork's facts tell as its own.
        const TEndpoint owner = OwnerOf(from);
        if (owner.address != 0 && !(owner == m_peer.sdp)) return EVerdict::kDrop;
    }
    if (from == m_peer.sdp) return Take(s, packet, EFormers::kForgetAll);
    // A source followed and heard before, resuming live in its sequence: it was the peer's; an
    // old mapping's late packets and a replay of them come later than their timestamps.
    if (s->heard && (step == EStep::kNext || step == EStep::kAheadFar) && !late) {
        const TSource* followed = Find(m_source);
        const bool behindPlayed = m_heard && followed != nullptr && packet.ssrc == m_ssrc && followed->ssrc == m_ssrc &&
                                  !IsAhead(followed->highest, packet.sequence);
        if (!behindPlayed) return Take(s, packet, EFormers::kForgetLeft);
    }
    if (!MayBePeer(*s)) return EVerdict::kDrop;
    // A fork's own stream while set up: at once from its SDP's own source or one heard for it
    // before, while nobody else is heard.
    const TEndpoint fork = ForkOf(s, from);
    const bool own = m_early && fork.address != 0;
    if (own && !m_heard && (fork == from || s->learned)) return Take(s, packet, EFormers::kForgetAll);
    const bool preferred = IsPreferred(from) && !IsPreferred(m_source);
    // Once heard, the followed source is given up for one elsewhere only through an SDP or the
    // preferred address; and a source that sent beside it is no new mapping of it.
    if (m_heard && !own && !preferred && (from.address != m_source.address || s->alongside)) return EVerdict::kDrop;
    if (!Count(*s, packet, step)) return EVerdict::kDrop;
    return Take(s, packet, preferred ? EFormers::kForgetAll : EFormers::kKeepLeft);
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
    if (s != nullptr) {
        s->heard = true;
        s->learned = s->learned || m_early;
    }
    FollowedSent(now);
    return EVerdict::kPlay;
}

const CQspMediaSourceRule::TSource* CQspMediaSourceRule::Find(const TEndpoint& e) const {
    for (const TSource& s : m_sources)
        if (s.from == e) return &s;
    return nullptr;
}

CQspMediaSourceRule::TSource* CQspMediaSourceRule::Track(const TPacket& packet, EStep* step, bool* late) {
    const uint64_t now = packet.arrivalMs;
    const uint32_t lag = Lag(now, packet.timestamp);
    auto begin = [&](TSource& s) {
        s.ssrc = packet.ssrc;
        s.highest = packet.sequence;
        s.lag = lag;
        s.firstMs = now;
        s.paced = false;
        *step = EStep::kNew;
    };
    TSource* s = Find(packet.from);
    if (s == nullptr) {
        const auto sameAddress = [&](const TSource& c) { return c.from.address == packet.from.address; };
        const bool addressFull = static_cast<size_t>(std::count_if(m_sources.begin(), m_sources.end(), sameAddress)) >=
                                 kMaxCandidatesPerAddress;
        if (!addressFull && m_sources.size() < kMaxCandidates) {
            s = &m_sources.emplace_back();
        } else {
            // The longest quiet source, of the address when that has its share, that is neither
            // followed, heard before, nor a stream paced like media that is still sending.
            for (TSource& c : m_sources) {
                if ((addressFull && !sameAddress(c)) || c.from == m_source || c.heard ||
                    (c.paced && now < c.lastMs + kLiveMs))
                    continue;
                if (s == nullptr || c.lastMs < s->lastMs) s = &c;
            }
            if (s == nullptr) return nullptr;
            *s = TSource{};
        }
        s->from = packet.from;
        s->bornMs = now;
        s->early = !m_sdpSent;
        begin(*s);
        s->lastMs = now;
        return s;
    }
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
            // Two packets of one stream some time apart: paced like media, its place is kept.
            if (now >= s->lastMs + kMinGapMs) s->paced = true;
            s->highest = packet.sequence;
            if (static_cast<int32_t>(lag - s->lag) < 0) s->lag = lag;
        }
    }
    if (!m_sdpSent) s->early = true;
    s->lastMs = now;
    return s;
}

const CQspMediaSourceRule::TPeerMedia* CQspMediaSourceRule::FindFork(const TEndpoint& sdp) const {
    if (!m_early && sdp == m_peer.sdp) return &m_peer;
    for (const TPeerMedia& f : m_forks)
        if (f.sdp == sdp) return &f;
    return nullptr;
}

CQspMediaSourceRule::TEndpoint CQspMediaSourceRule::OwnerOf(const TEndpoint& e) const {
    // Once answered the answer's facts are weighed with the losers'.
    std::vector<const TPeerMedia*> dialogs;
    for (const TPeerMedia& f : m_forks) dialogs.push_back(&f);
    if (!m_early) dialogs.push_back(&m_peer);
    for (const TPeerMedia* f : dialogs)
        if (f->sdp == e) return f->sdp;
    const TPeerMedia* found = nullptr;
    size_t matches = 0;
    for (const TPeerMedia* f : dialogs) {
        const bool address = !f->anyAddress && f->sdp.address == e.address;
        if (address || (f->signalling != 0 && f->signalling == e.address)) {
            found = f;
            ++matches;
        }
    }
    return matches == 1 ? found->sdp : TEndpoint{};
}

CQspMediaSourceRule::TEndpoint CQspMediaSourceRule::ForkOf(const TSource* s, const TEndpoint& e) const {
    if (!m_early) return {};
    if (s != nullptr && s->fork.address != 0) return s->fork;
    return OwnerOf(e);
}

bool CQspMediaSourceRule::MayBePeer(const TSource& s) const {
    if (s.from.address == m_peer.sdp.address || m_peer.anyAddress) return true;
    if (!m_early) return false;
    return std::any_of(m_forks.begin(), m_forks.end(), [&](const TPeerMedia& f) {
        return f.sends && (f.sdp.address == s.from.address || f.anyAddress);
    });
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

bool CQspMediaSourceRule::IsPreferred(const TEndpoint& e) const {
    return m_peer.signalling != 0 && e.address == m_peer.signalling;
}

const CQspMediaSourceRule::TPeerMedia& CQspMediaSourceRule::FollowedMedia() const {
    if (!m_early) return m_peer;
    const TSource* followed = Find(m_source);
    const TPeerMedia* own = FindFork(ForkOf(followed, m_source));
    return own != nullptr ? *own : m_peer;
}

bool CQspMediaSourceRule::AnotherMaySend(const TSource& s, uint64_t now) const {
    return std::any_of(m_sources.begin(), m_sources.end(), [&](const TSource& o) {
        return !(o.from == s.from) && now < o.lastMs + kLiveMs && !o.loser && !o.early && MayBePeer(o);
    });
}

bool CQspMediaSourceRule::Count(TSource& s, const TPacket& packet, EStep step) {
    const uint64_t now = packet.arrivalMs;
    if (step == EStep::kRepeat) return false;
    if (step != EStep::kNext) {
        // A new stream, or a jump: its run starts here.
        s.run = 1;
        s.countedMs = now;
    } else if (s.run == 0 || now >= s.countedMs + kMinGapMs) {
        ++s.run;
        s.countedMs = now;
    }
    // A stream no fork owned, beside another that may be the answer's: the loser's goes quiet
    // once cancelled, the answer's goes on.
    if (s.ambiguous && AnotherMaySend(s, now)) s.run = 0;
    return s.run >= kRunPackets;
}

void CQspMediaSourceRule::FollowedSent(uint64_t now) {
    // A preferred source (on the address the peer's SIP shows) keeps its run unless the
    // followed source is preferred too, or the SDP's own.
    const bool sourcePreferred = IsPreferred(m_source) || m_source == m_peer.sdp;
    for (TSource& s : m_sources) {
        if (s.from == m_source) continue;
        if (sourcePreferred || !IsPreferred(s.from)) s.run = 0;
        if (now < s.lastMs + kLiveMs && s.firstMs + kOvertakeMs < now) s.alongside = true;
    }
}

void CQspMediaSourceRule::StartOver(const TEndpoint& source) {
    m_source = source;
    m_heard = false;
    m_ssrcs.clear();
    for (TSource& s : m_sources) {
        s.run = 0;
        s.heard = false;
    }
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Take(TSource* s, const TPacket& packet, EFormers formers) {
    const uint64_t now = packet.arrivalMs;
    for (TSource& o : m_sources) {
        if (formers == EFormers::kForgetAll || (formers == EFormers::kForgetLeft && o.from == m_source))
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
    if (m_early && s->fork.address == 0) {
        s->fork = OwnerOf(packet.from);
        if (s->fork.address == 0 && m_forks.size() == 1) s->fork = m_forks.front().sdp;
    }
    m_source = packet.from;
    m_heard = true;
    m_ssrc = packet.ssrc;
    m_ssrcs.assign(1, TSsrc{packet.ssrc, now});
    s->heard = true;
    s->learned = s->learned || m_early;
    s->run = 0;
    s->ambiguous = false;
    FollowedSent(now);
    return FollowedMedia().receives && m_followSource ? EVerdict::kFollow : EVerdict::kPlay;
}
