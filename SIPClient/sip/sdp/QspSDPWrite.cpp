/*
 * Builds the SDP text for one audio stream, either as an offer from the configured codecs or as an
 * answer to a parsed offer. OfferEntries or AnswerEntries picks the formats, and the session lines
 * and the audio section are written from them. The other streams of the session or offer follow as
 * rejected m= lines. The o= version is then derived from a SHA-1 digest of the text, kept in the
 * caller's TQspSDPVersion across calls. QspSDPSelectMediaAddress separately picks the address and
 * port to advertise from the firewall type.
 */
#include "Lb/LbUtils/CLbSHA1.h"
#include "SIPClient/sip/sdp/QspSDP.h"
#include "SIPClient/sip/types/TFirewallType.h"

namespace {

// Stands in for the o= version while the text is hashed, so the version never hashes itself.
constexpr const char* kVersionPlaceholder = "{F9739D6C-6B4E-4e7f-8141-2E0A18B09CAD}";
constexpr const char* kBrand = "Dialbeck";

// One m= format: the codec's index in in.codecs and the payload number written for it.
struct TEntry {
    size_t index;
    int32_t payload;
};

// A user name is one SDP token: blanks and control bytes would break the o= line.
CLbString OriginUser(const CLbString& user) {
    // An empty user becomes "anonymous". Otherwise each byte at or below a space, or DEL, becomes
    // '_', so "a b" gives "a_b".
    if (user.IsEmpty()) return CLbString("anonymous");
    CLbString safe;
    for (int i = 0; i < user.GetLength(); ++i) {
        char c = user.GetAt(i);
        safe += static_cast<unsigned char>(c) <= ' ' || c == 0x7F ? '_' : c;
    }
    return safe;
}

// The offer's codecs: the line's chosen one first when so configured, then by order.
std::vector<TEntry> OfferEntries(const TQspSDPWriteInput& in, std::vector<bool>* enabled) {
    const size_t count = in.codecs.size();
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        (*enabled)[i] = in.codecs[i].enabled;
        any = any || in.codecs[i].enabled;
    }
    // With nothing enabled, the offer still carries the codec whose internal number is
    // g711uInternalNumber.
    if (!any) {
        for (size_t i = 0; i < count; ++i) {
            if (in.codecs[i].internalNumber == in.g711uInternalNumber) (*enabled)[i] = true;
        }
    }
    std::vector<TEntry> entries;
    size_t first = count;
    // first stays count when no chosen codec is put ahead, so the order pass below then skips no
    // index.
    if (in.remotePreferredFirst && in.chosenCodec != -1) {
        for (size_t i = 0; i < count; ++i) {
            if (in.codecs[i].internalNumber == in.chosenCodec && (*enabled)[i]) {
                first = i;
                entries.push_back({i, in.codecs[i].payload});
                break;
            }
        }
    }
    // Codecs are listed by ascending order value 1..count. An enabled codec whose order lies
    // outside that range is still mapped by rtpmap in an offer, but is not listed on the m= line.
    for (int32_t order = 1; order <= static_cast<int32_t>(count); ++order) {
        for (size_t i = 0; i < count; ++i) {
            if (i != first && (*enabled)[i] && in.codecs[i].order == order)
                entries.push_back({i, in.codecs[i].payload});
        }
    }
    return entries;
}

// The answer's codecs: those offered that this line may use, in the offer's order, with the
// offer's payload numbers.
std::vector<TEntry> AnswerEntries(const TQspSDPWriteInput& in) {
    const TQspSDPRead& offer = *in.answerTo;
    std::vector<TEntry> entries;
    for (size_t i = 0; i < in.codecs.size() && i < offer.found.size(); ++i) {
        if (offer.found[i] != 0 && in.codecs[i].enabled) entries.push_back({i, offer.payloads[i]});
    }
    // Insertion sort by offer.positions puts the entries in the order the offer listed them; it is
    // stable, so equal positions keep index order.
    for (size_t a = 1; a < entries.size(); ++a) {
        for (size_t b = a; b > 0 && offer.positions[entries[b].index] < offer.positions[entries[b - 1].index]; --b) {
            std::swap(entries[b], entries[b - 1]);
        }
    }
    return entries;
}

// Mirrors the offered direction: a peer that only sends is answered recvonly, and one that only
// receives is answered sendonly. Hold turns sendrecv into sendonly and recvonly into inactive.
const char* AnswerDirection(EQspSDPDirection offered, bool hold) {
    switch (offered) {
    case EQspSDPDirection::kInactive:
        return "a=inactive";
    case EQspSDPDirection::kSendOnly:
        return hold ? "a=inactive" : "a=recvonly";
    case EQspSDPDirection::kRecvOnly:
        return "a=sendonly";
    case EQspSDPDirection::kSendRecv:
        break;
    }
    return hold ? "a=sendonly" : "a=sendrecv";
}

void AddLine(CLbString* text, const char* a, const CLbString& b = CLbString()) {
    *text += a;
    *text += b;
    *text += "\r\n";
}

}  // namespace

CLbString QspWriteSDP(const TQspSDPWriteInput& in, TQspSDPVersion* version, uint64_t nowMs) {
    // An answer is written only to an offer read without error; otherwise an offer is written,
    // even when answerTo is set.
    const bool answer = in.answerTo != nullptr && in.answerTo->status == EQspSDPReadStatus::kOk;
    std::vector<bool> enabled(in.codecs.size(), false);
    std::vector<TEntry> entries = answer ? AnswerEntries(in) : OfferEntries(in, &enabled);
    // An answer with no codec in common yields an empty string rather than an SDP with no formats.
    if (answer && entries.empty()) return CLbString();
    // Basic mode keeps only the first codec and, below, no telephone event.
    if (in.basic && entries.size() > 1) entries.erase(entries.begin() + 1, entries.end());
    int32_t event = -1;
    // An answer reuses the offer's telephone-event number. A negative value there or in
    // dtmfPayload leaves the event out.
    if (!in.basic) event = answer ? in.answerTo->telephoneEvent : in.dtmfPayload;
    if (!answer && in.offered != nullptr) {
        // What the offer lists, at the numbers it gives: its answer is read against that alone.
        in.offered->codecs = in.codecs;
        for (TQspSDPCodec& c : in.offered->codecs) c.enabled = false;
        for (const TEntry& e : entries) in.offered->codecs[e.index].enabled = true;
        in.offered->eventPayload = event;
    }

    CLbString address = in.address.GetAddressString(false);
    CLbString text;
    AddLine(&text, "v=0");
    CLbString origin = OriginUser(in.user);
    origin += " ";
    origin += CLbString(static_cast<unsigned long long>(in.originId));
    origin += " ";
    origin += kVersionPlaceholder;
    origin += " IN IP4 ";
    origin += address;
    AddLine(&text, "o=", origin);
    AddLine(&text, "s=", CLbString(kBrand));
    AddLine(&text, "c=IN IP4 ", in.hold ? CLbString("0.0.0.0") : address);
    AddLine(&text, "t=0 0");

    // Our audio stream's section.
    CLbString section;
    CLbString m("audio ");
    m += CLbString(static_cast<unsigned int>(in.port));
    m += " RTP/AVP";
    for (const TEntry& e : entries) {
        m += " ";
        m += e.payload;
    }
    if (event >= 0) {
        m += " ";
        m += event;
    }
    AddLine(&section, "m=", m);
    // Answers and basic SDPs map only the listed formats, in m= order.
    if (answer || in.basic) {
        for (const TEntry& e : entries) {
            CLbString map(e.payload);
            map += " ";
            map += in.codecs[e.index].rtpMap;
            AddLine(&section, "a=rtpmap:", map);
        }
    } else {
        // An offer maps every enabled codec, in index order.
        for (size_t i = 0; i < in.codecs.size(); ++i) {
            if (!enabled[i]) continue;
            CLbString map(in.codecs[i].payload);
            map += " ";
            map += in.codecs[i].rtpMap;
            AddLine(&section, "a=rtpmap:", map);
        }
    }
    if (event >= 0) {
        CLbString map(event);
        map += " telephone-event/8000";
        AddLine(&section, "a=rtpmap:", map);
        CLbString fmtp(event);
        fmtp += " 0-15";
        AddLine(&section, "a=fmtp:", fmtp);
    }
    if (answer) AddLine(&section, AnswerDirection(in.answerTo->direction, in.hold));
    else if (in.hold) AddLine(&section, in.peerHolds ? "a=inactive" : "a=sendonly");
    else AddLine(&section, "a=sendrecv");

    // One m= line per stream of the session (or of the offer answered), in its order: ours, and
    // every other one with port 0 (RFC 3264 6, 8).
    const std::vector<TQspSDPStream>* streams = nullptr;
    int32_t ours = 0;
    if (answer) {
        streams = &in.answerTo->streams;
        ours = in.answerTo->audioStream;
    } else if (in.session != nullptr && !in.session->streams.empty()) {
        streams = &in.session->streams;
        ours = in.session->audio;
    }
    // Without a stream list, or when the audio index falls outside it, only our section is
    // written.
    if (streams == nullptr || ours < 0 || static_cast<size_t>(ours) >= streams->size()) {
        text += section;
    } else {
        for (size_t i = 0; i < streams->size(); ++i) {
            if (static_cast<int32_t>(i) == ours) {
                text += section;
                continue;
            }
            const TQspSDPStream& s = (*streams)[i];
            CLbString rejected(s.media);
            rejected += " 0 ";
            rejected += s.proto;
            if (!s.formats.IsEmpty()) {
                rejected += " ";
                rejected += s.formats;
            }
            AddLine(&text, "m=", rejected);
        }
    }

    CLbSHA1 sha;
    sha.Reset();
    sha.Write(text.GetUTF8(), static_cast<uint32_t>(text.GetLength()), nullptr);
    sha.Flush();
    CLbString digest;
    sha.GetDigestHex(digest);
    TQspSDPVersion local;
    TQspSDPVersion* v = version != nullptr ? version : &local;
    // The version changes only when the text does. The first SDP takes the low 32 bits of nowMs,
    // each later change adds one, and an identical SDP keeps its number. With no version passed, a
    // fresh record is used, so the version then always comes from nowMs.
    if (digest != v->digest) {
        v->version = v->digest.IsEmpty() ? static_cast<uint32_t>(nowMs) : v->version + 1;
        v->digest = digest;
    }
    text.Replace(kVersionPlaceholder, CLbString(static_cast<unsigned long>(v->version)));
    return text;
}

// Advertises the relay address for firewall types that burrow with RTP and the external one for
// burrowing without RTP. Otherwise it advertises the local address when sendInternal is set and
// the external one when it is not. The local port goes only with the local address; every other
// choice uses mappedPort.
void QspSDPSelectMediaAddress(int32_t firewallType, bool sendInternal, const CLbIpAddress& local,
                              const CLbIpAddress& external, const CLbIpAddress& relay, uint16_t localPort,
                              uint16_t mappedPort, CLbIpAddress* address, uint16_t* port) {
    bool useLocal = false;
    if (QspIsFirewallTypeBurrowsWithRTP(firewallType)) *address = relay;
    else if (firewallType == eFirewallBurrowsWithoutRTP) *address = external;
    else if (sendInternal) {
        *address = local;
        useLocal = true;
    } else {
        *address = external;
    }
    *port = useLocal ? localPort : mappedPort;
}
