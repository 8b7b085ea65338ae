#include "SIPClient/media/rtp/CQspMediaSourceRule.h"

#include <algorithm>

namespace {

// How far b is ahead of a in sequence space (RFC 3550 A.1): 1..0x7FFF ahead, else behind or equal.
bool IsAhead(uint16_t a, uint16_t b) {
    const uint16_t delta = static_cast<uint16_t>(b - a);
    return delta != 0 && delta < 0x8000;
}

}  // namespace

bool CQspMediaSourceRule::SetPeerMedia(const TPeerMedia& peer) {
    if (m_early && peer.sdp.address != 0) {
        auto known =
            std::find_if(m_forks.begin(), m_forks.end(), [&](const TFork& f) { return f.media.sdp == peer.sdp; });
        if (known != m_forks.end()) {
            known->media = peer;
        } else {
            if (m_forks.size() >= kMaxForks) m_forks.erase(m_forks.begin());
            m_forks.push_back({peer, {}});
        }
    }
    const bool changed = !(peer.sdp == m_peer.sdp) || peer.anyAddress != m_peer.anyAddress;
    // A new direction, or where the peer's SIP came from, changes no source.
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
    m_early = early;
    if (early || m_forks.empty()) return;
    // Answered: the answer's own media is no fork of the call's, and a call following another
    // fork's media goes over to the answer's, the source learned for it if any.
    TEndpoint learned;
    std::erase_if(m_forks, [&](const TFork& f) {
        if (!(f.media.sdp == m_peer.sdp)) return false;
        learned = f.learned;
        return true;
    });
    if (IsFork(m_source) || (learned.address != 0 && !(m_source == learned)))
        StartOver(learned.address != 0 ? learned : m_peer.sdp);
    if (!inCall) m_forks.clear();
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Judge(const TPacket& packet) {
    const TEndpoint& from = packet.from;
    // While the call is set up each fork's own direction counts: a later fork that only
    // receives silences no other.
    const TFork* own = m_early ? ForkOf(from) : nullptr;
    const bool sends = own != nullptr
                           ? own->media.sends
                           : m_peer.sends || (m_early && std::any_of(m_forks.begin(), m_forks.end(),
                                                                     [](const TFork& f) { return f.media.sends; }));
    if (m_peer.sdp.address == 0 || !sends) return EVerdict::kDrop;
    // RTCP or an unknown payload type says nothing of who sends: the followed source's is
    // passed on for the buffer to judge, and holds off nobody.
    if (!packet.media) return from == m_source ? EVerdict::kPlay : EVerdict::kDrop;
    if (from == m_source) return FromFollowed(packet);
    const bool fromSDP = from == m_peer.sdp;
    if (!fromSDP && from == m_left) return EVerdict::kDrop;
    const bool fork = !fromSDP && IsFork(from);
    // Who may be the peer at all: the SDP's own source, an early fork, the SDP's address from
    // another port, and any address only for an inner SDP address behind a NAT.
    const bool mayBePeer = fromSDP || (fork ? m_early : from.address == m_peer.sdp.address || m_peer.anyAddress);
    if (!mayBePeer) return EVerdict::kDrop;
    if (fromSDP || (fork && !m_heard)) {
        m_formers.clear();
        return Take(packet, false);
    }
    // A source followed before, sending again where it left off: it was the peer's.
    for (auto f = m_formers.begin(); f != m_formers.end(); ++f) {
        if (!(f->from == from) || !Returns(*f, packet)) continue;
        m_formers.erase(f, m_formers.end());
        return Take(packet, false);
    }
    const bool preferred = IsPreferred(from) && !IsPreferred(m_source);
    // Once heard, the followed source is given up for one elsewhere only through an SDP or
    // the preferred address: a stranger's run in the peer's pause takes nothing.
    if (m_heard && !fork && from.address != m_source.address && !preferred) return EVerdict::kDrop;
    TCandidate* candidate = CandidateFor(from, packet.arrivalMs);
    if (candidate == nullptr || Count(*candidate, packet) < kRunPackets) return EVerdict::kDrop;
    // The preferred source's takes leave no former behind to come back.
    if (preferred) m_formers.clear();
    return Take(packet, !preferred);
}

bool CQspMediaSourceRule::JudgeControl(const TEndpoint& from) {
    const bool peer =
        from.address != 0 && (from.address == m_lastSdp.address || (m_heard && from.address == m_source.address));
    if (peer && m_followSource && from.port != 0) m_control = from;
    return peer;
}

CQspMediaSourceRule::TEndpoint CQspMediaSourceRule::ControlDestination() const {
    TEndpoint base = m_followSource ? m_source : m_peer.sdp;
    if (base.address == 0) base = m_lastSdp;
    if (base.address == 0) return {};
    if (m_control.address == base.address) return m_control;
    return {base.address, static_cast<uint16_t>(base.port + 1)};
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::FromFollowed(const TPacket& packet) {
    if (!m_heard) {
        m_stream = {packet.from, packet.ssrc, packet.sequence};
        m_hasOld = false;
    } else if (packet.ssrc == m_stream.ssrc) {
        if (IsAhead(m_stream.highest, packet.sequence)) m_stream.highest = packet.sequence;
    } else if (m_hasOld && packet.ssrc == m_oldSsrc && packet.arrivalMs < m_streamLastMs + kLiveMs) {
        // The stream the source switched away from, while the new one goes on.
        return EVerdict::kDrop;
    } else {
        m_hasOld = true;
        m_oldSsrc = m_stream.ssrc;
        m_stream.ssrc = packet.ssrc;
        m_stream.highest = packet.sequence;
    }
    m_streamLastMs = packet.arrivalMs;
    m_heard = true;
    ResetRuns();
    return EVerdict::kPlay;
}

bool CQspMediaSourceRule::Returns(const TStream& former, const TPacket& packet) const {
    if (packet.ssrc != former.ssrc) return false;
    const uint16_t delta = static_cast<uint16_t>(packet.sequence - former.highest);
    if (delta == 0 || delta > kAhead) return false;
    // A straggler of the stream the call now plays from elsewhere (an old NAT mapping).
    return !(m_heard && packet.ssrc == m_stream.ssrc && !IsAhead(m_stream.highest, packet.sequence));
}

const CQspMediaSourceRule::TFork* CQspMediaSourceRule::ForkOf(const TEndpoint& e) const {
    for (const TFork& f : m_forks)
        if (f.media.sdp == e || (f.learned.address != 0 && f.learned == e)) return &f;
    return nullptr;
}

const CQspMediaSourceRule::TPeerMedia& CQspMediaSourceRule::FollowedMedia() const {
    const TFork* own = m_early ? ForkOf(m_source) : nullptr;
    return own != nullptr ? own->media : m_peer;
}

bool CQspMediaSourceRule::IsPreferred(const TEndpoint& e) const {
    return m_peer.signalling != 0 && e.address == m_peer.signalling;
}

CQspMediaSourceRule::TCandidate* CQspMediaSourceRule::CandidateFor(const TEndpoint& from, uint64_t now) {
    for (TCandidate& c : m_candidates)
        if (c.from == from) return &c;
    TCandidate fresh;
    fresh.from = from;
    fresh.lastMs = now;
    const auto sameAddress = [&](const TCandidate& c) { return c.from.address == from.address; };
    const bool addressFull = static_cast<size_t>(std::count_if(m_candidates.begin(), m_candidates.end(),
                                                               sameAddress)) >= kMaxCandidatesPerAddress;
    if (!addressFull && m_candidates.size() < kMaxCandidates) return &m_candidates.emplace_back(fresh);
    // The longest quiet source, of the address when that has its share, that is not a live
    // stream of two or more packets in a run.
    TCandidate* quiet = nullptr;
    for (TCandidate& c : m_candidates) {
        if ((addressFull && !sameAddress(c)) || (c.paced && now < c.lastMs + kLiveMs)) continue;
        if (quiet == nullptr || c.lastMs < quiet->lastMs) quiet = &c;
    }
    if (quiet != nullptr) *quiet = fresh;
    return quiet;
}

uint32_t CQspMediaSourceRule::Count(TCandidate& c, const TPacket& packet) {
    c.lastMs = packet.arrivalMs;
    const uint16_t delta = static_cast<uint16_t>(packet.sequence - c.highest);
    const bool sameStream = c.started && packet.ssrc == c.ssrc;
    if (sameStream && (delta == 0 || delta > static_cast<uint16_t>(0 - kBehind))) return c.count;  // a repeat
    if (!sameStream || delta > kAhead) {
        // A new stream, or a jump: its run starts here.
        c.started = true;
        c.ssrc = packet.ssrc;
        c.highest = packet.sequence;
        c.count = 1;
        c.paced = false;
        c.lastCountedMs = packet.arrivalMs;
        return c.count;
    }
    c.highest = packet.sequence;
    if (c.count == 0 || packet.arrivalMs >= c.lastCountedMs + kMinGapMs) {
        ++c.count;
        c.paced = true;
        c.lastCountedMs = packet.arrivalMs;
    }
    return c.count;
}

void CQspMediaSourceRule::ResetRuns() {
    // A preferred source (on the address the peer's SIP came from) keeps its run unless the
    // followed source is preferred too, or the SDP's own.
    const bool sourcePreferred = IsPreferred(m_source) || m_source == m_peer.sdp;
    for (TCandidate& c : m_candidates)
        if (sourcePreferred || !IsPreferred(c.from)) c.count = 0;
}

void CQspMediaSourceRule::StartOver(const TEndpoint& source) {
    m_source = source;
    m_heard = false;
    m_hasOld = false;
    m_formers.clear();
    m_candidates.clear();
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Take(const TPacket& packet, bool keep) {
    if (keep && m_heard && !(m_stream.from == packet.from)) {
        if (m_formers.size() >= kMaxFormers) m_formers.erase(m_formers.begin());
        m_formers.push_back(m_stream);
    }
    m_source = packet.from;
    m_heard = true;
    // A source taken while the call is set up is its fork's: the newest fork's when it is
    // none's own yet.
    if (m_early && !IsFork(packet.from)) {
        for (TFork& f : m_forks)
            if (f.media.sdp == m_peer.sdp) f.learned = packet.from;
    }
    m_stream = {packet.from, packet.ssrc, packet.sequence};
    m_streamLastMs = packet.arrivalMs;
    m_hasOld = false;
    std::erase_if(m_candidates, [&](const TCandidate& c) { return c.from == packet.from; });
    ResetRuns();
    return FollowedMedia().receives && m_followSource ? EVerdict::kFollow : EVerdict::kPlay;
}
