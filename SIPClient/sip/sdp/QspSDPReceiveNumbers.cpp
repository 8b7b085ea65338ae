#include <algorithm>

#include "SIPClient/sip/sdp/QspSDP.h"

namespace {

constexpr int32_t kMaxReceivePayload = 127;

// Adds the entry unless its number is out of range or already taken.
void AddReceiveNumber(std::vector<TQspSDPReceiveNumber>* to, const std::vector<TQspSDPReceiveNumber>& taken,
                      int32_t payload, int32_t internalNumber) {
    if (payload < 0 || payload > kMaxReceivePayload) return;
    const auto same = [payload](const TQspSDPReceiveNumber& r) { return r.payload == payload; };
    if (std::any_of(taken.begin(), taken.end(), same) || std::any_of(to->begin(), to->end(), same)) return;
    to->push_back({payload, internalNumber});
}

}  // namespace

std::vector<TQspSDPReceiveNumber> QspSDPReceiveNumbers(const std::vector<TQspSDPCodec>& codecs, const TQspSDPRead& peer,
                                                       bool peerOffered, int32_t ourEventPayload, bool basic) {
    // What both SDPs list: each agreed codec (or telephone events) with the number the SDP
    // that defined it gave it and the number the peer's SDP gave it.
    struct TAgreed {
        int32_t internalNumber;
        int32_t own;
        int32_t peers;
    };
    std::vector<TAgreed> agreed;
    for (size_t i = 0; i < codecs.size(); ++i) {
        const bool listed = i < peer.found.size() && peer.found[i] != 0 && i < peer.payloads.size();
        if (!listed || !codecs[i].enabled) continue;
        if (basic && static_cast<int32_t>(i) != peer.chosenIndex) continue;
        agreed.push_back(
            {codecs[i].internalNumber, peerOffered ? peer.payloads[i] : codecs[i].payload, peer.payloads[i]});
    }
    if (peer.telephoneEvent >= 0 && !basic)
        agreed.push_back(
            {kQspSDPTelephoneEventCodec, peerOffered ? peer.telephoneEvent : ourEventPayload, peer.telephoneEvent});

    // The defining SDP's numbers first, so an answer's number never takes one of them.
    std::vector<TQspSDPReceiveNumber> own;
    for (const TAgreed& a : agreed) AddReceiveNumber(&own, {}, a.own, a.internalNumber);
    std::vector<TQspSDPReceiveNumber> out;
    for (const TAgreed& a : agreed) {
        if (a.peers != a.own) AddReceiveNumber(&out, own, a.peers, a.internalNumber);
        for (const TQspSDPReceiveNumber& r : own)
            if (r.internalNumber == a.internalNumber && std::find(out.begin(), out.end(), r) == out.end())
                out.push_back(r);
    }
    return out;
}
