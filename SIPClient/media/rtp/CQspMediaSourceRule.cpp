#include "SIPClient/media/rtp/CQspMediaSourceRule.h"

#include <algorithm>

bool CQspMediaSourceRule::SetPeerMedia(const TPeerMedia& peer) {
    if (m_early && peer.sdp.address != 0 && !IsFork(peer.sdp)) {
        if (m_forks.size() >= kMaxForks) m_forks.erase(m_forks.begin());
        m_forks.push_back(peer.sdp);
    }
    const bool changed = !(peer.sdp == m_peer.sdp) || peer.anyAddress != m_peer.anyAddress;
    // A new direction, or where the peer's SIP came from, changes no source.
    m_peer = peer;
    if (!changed) return false;
    // A far end that moves its media leaves its old source behind; forks are no move.
    m_left = !m_early && m_heard && !(m_source == peer.sdp) ? m_source : TEndpoint{};
    StartOver(peer.sdp);
    return true;
}

void CQspMediaSourceRule::SetCallPhase(bool early, bool inCall) {
    m_early = early;
    if (early || m_forks.empty()) return;
    // Answered: the answer's own media is no fork of the call's, and a call following another
    // fork's media goes back to the answer's.
    std::erase(m_forks, m_peer.sdp);
    if (IsFork(m_source)) StartOver(m_peer.sdp);
    if (!inCall) m_forks.clear();
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Judge(const TPacket& packet) {
    if (m_peer.sdp.address == 0 || !m_peer.sends) return EVerdict::kDrop;
    const TEndpoint& from = packet.from;
    if (from == m_source) {
        m_heard = true;
        ResetRuns();
        return EVerdict::kPlay;
    }
    if (!packet.media) return EVerdict::kDrop;
    const bool fromSDP = from == m_peer.sdp;
    if (!fromSDP && from == m_left) return EVerdict::kDrop;
    const bool fork = !fromSDP && IsFork(from);
    // Who may be the peer at all: the SDP's own source, an early fork, the SDP's address from
    // another port, and any address only for an inner SDP address behind a NAT.
    const bool mayBePeer = fromSDP || (fork ? m_early : from.address == m_peer.sdp.address || m_peer.anyAddress);
    if (!mayBePeer) return EVerdict::kDrop;
    if (fromSDP || (fork && !m_heard)) return Take(from);
    // A source on the address the peer's SIP came from, once heard, is never given up for one
    // elsewhere, not even while it is silent (speech pauses with no packets).
    if (m_heard && IsPreferred(m_source) && !IsPreferred(from)) return EVerdict::kDrop;
    TCandidate& candidate = CandidateFor(from, packet.arrivalMs);
    if (Count(candidate, packet) < kRunPackets) return EVerdict::kDrop;
    return Take(from);
}

bool CQspMediaSourceRule::IsFork(const TEndpoint& e) const {
    return std::find(m_forks.begin(), m_forks.end(), e) != m_forks.end();
}

bool CQspMediaSourceRule::IsPreferred(const TEndpoint& e) const {
    return m_peer.signalling != 0 && e.address == m_peer.signalling;
}

CQspMediaSourceRule::TCandidate& CQspMediaSourceRule::CandidateFor(const TEndpoint& from, uint64_t now) {
    for (TCandidate& c : m_candidates)
        if (c.from == from) return c;
    TCandidate fresh;
    fresh.from = from;
    fresh.lastMs = now;
    const auto sameAddress = [&](const TCandidate& c) { return c.from.address == from.address; };
    const bool addressFull = static_cast<size_t>(std::count_if(m_candidates.begin(), m_candidates.end(),
                                                               sameAddress)) >= kMaxCandidatesPerAddress;
    if (!addressFull && m_candidates.size() < kMaxCandidates) return m_candidates.emplace_back(fresh);
    // The shortest run (the longest quiet among equals) of the address, or of all when the
    // address has room.
    TCandidate* shortest = nullptr;
    for (TCandidate& c : m_candidates) {
        if (addressFull && !sameAddress(c)) continue;
        if (shortest == nullptr || c.count < shortest->count ||
            (c.count == shortest->count && c.lastMs < shortest->lastMs))
            shortest = &c;
    }
    *shortest = fresh;
    return *shortest;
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
        c.lastCountedMs = packet.arrivalMs;
        return c.count;
    }
    c.highest = packet.sequence;
    if (c.count == 0 || packet.arrivalMs >= c.lastCountedMs + kMinGapMs) {
        ++c.count;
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
    m_candidates.clear();
}

CQspMediaSourceRule::EVerdict CQspMediaSourceRule::Take(const TEndpoint& source) {
    m_source = source;
    m_heard = true;
    std::erase_if(m_candidates, [&](const TCandidate& c) { return c.from == source; });
    ResetRuns();
    return m_peer.receives ? EVerdict::kFollow : EVerdict::kPlay;
}
