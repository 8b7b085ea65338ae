#pragma once
// SDP offers and answers for one audio stream. No threads, settings or proxies here: the SIP
// module passes in the codec table (from the codec settings), addresses, ports and switches,
// and acts on what the reader reports.
//
// Codec index i is the i-th configured codec ("codecs:codec<i+1>"); every per-codec vector
// below is indexed that way.
#include <cstdint>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"

struct TQspSDPCodec {
    int32_t payload = -1;         // "MagicNumber": the RTP payload number written into SDP
    int32_t internalNumber = -1;  // "InternalMagicNumber"
    CLbString rtpMap;             // "RTPMap", e.g. "pcmu/8000"
    int32_t order = 0;            // "Order": 1 is offered first
    // May this line use the codec: the user's enabled flag, narrowed by the line's own codec
    // restriction when it has one. A codec the user disabled must be false here.
    bool enabled = false;
};

// The internal number of the codec that is never matched in a peer's SDP.
inline constexpr int32_t kQspSDPNeverMatchedCodec = 4;
// The internal number of RFC 2833 telephone events.
inline constexpr int32_t kQspSDPTelephoneEventCodec = 101;

enum class EQspSDPDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive };

enum class EQspSDPReadStatus {
    kOk,
    kMalformed,       // not SDP text we can read (reason says why)
    kNoAudio,         // no audio stream over RTP/AVP with a non-zero port
    kNoConnection,    // neither the audio section nor the session has a c= line
    kAddressNotIPv4,  // c= holds a host name or an IPv6 address: never looked up
    kNoCommonCodec,   // no offered codec that this line may use
};

// One m= line as it was written: what a stream the call does not carry is answered, and offered
// again, with (its port 0, RFC 3264 6, 8).
struct TQspSDPStream {
    CLbString media;    // "audio", "video", ...
    CLbString proto;    // "RTP/AVP"
    CLbString formats;  // its format list as written
};

// A body with more m= lines than this is refused: no real peer offers so many streams.
inline constexpr size_t kQspSDPMaxStreams = 32;

// What one SDP body says about its audio stream.
struct TQspSDPRead {
    EQspSDPReadStatus status = EQspSDPReadStatus::kMalformed;
    CLbString reason;  // why the status is not kOk
    // The audio's connection address and port as written, whatever the direction: a holding
    // peer (sendonly) still sends from there. Address 0 for the 0.0.0.0 connection address.
    CLbIpAddress peer;
    EQspSDPDirection direction = EQspSDPDirection::kSendRecv;
    // The offered telephone-event payload, -1 when not offered.
    int32_t telephoneEventOffered = -1;
    // The same when we take it (not forced in band), else -1: DTMF then goes in band.
    int32_t telephoneEvent = -1;
    // Per codec index.
    std::vector<uint8_t> found;      // listed in the peer's m= line
    std::vector<int32_t> payloads;   // the peer's payload number, else the static one, else -1
    std::vector<int32_t> positions;  // place in the peer's m= list, -1 when not found
    std::vector<uint32_t> frames;    // "frame=" of the payload's a=fmtp, 0 when absent
    int32_t chosenIndex = -1;        // the peer's first choice among the codecs we may use
    int32_t chosenCodec = -1;        // its internal number
    // Every m= line in order, and which one is the audio stream read above (-1: none).
    std::vector<TQspSDPStream> streams;
    int32_t audioStream = -1;
    // Every payload number the audio section's a=rtpmap lines bind, to a codec we know or not.
    std::vector<int32_t> mapped;
};

// Reads an SDP body (lines end in CR LF or a bare LF). Every m= line is listed; only the first audio section with
// RTP/AVP and a non-zero port counts, with its own c= (else the session's), its own rtpmap and
// fmtp lines and its direction (else the session's). The connection address must be an IPv4
// literal. forceInBand: "settings:DTMFForceSendInBand". Returns status == kOk; everything
// else is a refusal (an offer is then answered 488), and out still holds what was read.
bool QspReadSDP(const char* text, uint32_t length, const std::vector<TQspSDPCodec>& codecs, bool forceInBand,
                TQspSDPRead* out);

// One RTP payload number a call receives, and the codec (internal number) that decodes it.
struct TQspSDPReceiveNumber {
    int32_t payload = -1;
    int32_t internalNumber = -1;
    bool operator==(const TQspSDPReceiveNumber&) const = default;
};

// The numbers a call receives after an offer and answer: only the codecs (and telephone events)
// both SDPs list, each at the number of the SDP that defined it (RFC 3264 5.1, 6.1). When the
// peer offered (peerOffered), the offer's numbers: our answer echoes them. When we offered, our
// offer's numbers; an answer that gave a codec another number has that number received too
// (some answerers send with their own), unless it is ours for another agreed codec. A number
// either SDP gave a codec we do not take is not received at all: its packets are dropped, never
// decoded with the codec we give that number. `peer` is the peer's SDP as QspReadSDP read it
// against `codecs` (status kOk); ourEventPayload the telephone-event number of our offer; basic
// ("settings:UseBasicSDPMessages"): our SDP has the chosen codec alone and no telephone-event.
// Each codec's answer-only numbers come before its own, at most one entry per number.
std::vector<TQspSDPReceiveNumber> QspSDPReceiveNumbers(const std::vector<TQspSDPCodec>& codecs, const TQspSDPRead& peer,
                                                       bool peerOffered, int32_t ourEventPayload, bool basic);

// The origin version of a call's SDP: it changes only when the content does.
struct TQspSDPVersion {
    CLbString digest;  // SHA-1 (hex) of the last body written, with the placeholder
    uint32_t version = 0;
};

// A payload number bound to a codec (internal number; -1 for a codec we do not know).
struct TQspSDPBinding {
    int32_t payload = -1;
    int32_t internalNumber = -1;
};

// The session as the offers and answers agreed it (RFC 3264 8): its m= lines in order, the one
// the call carries being `audio`, and the payload numbers bound for the session's life. A number
// once bound to a codec names it in every later offer of ours, and no other codec takes it
// (RFC 3264 8.3.2). Empty streams: no exchange yet, an offer writes one audio line.
struct TQspSDPSession {
    std::vector<TQspSDPStream> streams;
    int32_t audio = 0;
    std::vector<TQspSDPBinding> bound;
};

// Our offer as it went: the codecs it listed (enabled) at the numbers it gave them, and its
// telephone-event number (-1 none). The answer is read against it alone.
struct TQspSDPOffer {
    std::vector<TQspSDPCodec> codecs;
    int32_t eventPayload = -1;
};

// Binds `payload` to the codec for the session's life, unless the number or the codec is bound
// already (the first binding holds).
void QspSDPBind(TQspSDPSession* session, int32_t payload, int32_t internalNumber);
// The numbers of an offer of ours in this session: a codec (or telephone-event, *eventPayload)
// bound to a number keeps it; one whose own number is bound to another codec takes the lowest
// dynamic number bound to nothing and used by no other codec of the table.
void QspSDPBoundPayloads(const TQspSDPSession& session, std::vector<TQspSDPCodec>* codecs, int32_t* eventPayload);

struct TQspSDPWriteInput {
    CLbString user;        // the account's user name; "anonymous" when empty
    CLbIpAddress address;  // the media address (its dotted text goes into o= and c=)
    uint16_t port = 0;     // the media port
    uint64_t originId = 0;
    bool hold = false;
    // The far end's last SDP held the stream (sendonly or inactive): our hold offer is then
    // inactive (RFC 3264 8.4).
    bool peerHolds = false;
    std::vector<TQspSDPCodec> codecs;
    int32_t chosenCodec = -1;          // the line's chosen codec (internal number), -1 none
    int32_t g711uInternalNumber = 0;   // "g711u:InternalMagicNumber": switched on when nothing is
    int32_t dtmfPayload = 101;         // "settings:DTMFMagicNumber"
    bool basic = false;                // "settings:UseBasicSDPMessages": one codec, no telephone-event
    bool remotePreferredFirst = true;  // "codecs:SDPUseRemotePreferredCodecAsLocalPreferredCode"
    // When the body answers an offer: that offer as QspReadSDP read it (status kOk).
    const TQspSDPRead* answerTo = nullptr;
    // The session an offer is written in (null: a new one, one audio line). An answer has the
    // offer's m= lines instead: every one we do not carry with port 0.
    const TQspSDPSession* session = nullptr;
    // When the body is an offer: what it offered is kept here.
    TQspSDPOffer* offered = nullptr;
};

// The body text, CR LF after every line, one m= line per stream of the session (or of the offer it
// answers) in its order, the audio one ours and every other port 0. An offer lists the enabled codecs by order; an answer
// lists only the offered codecs we may use, with the offer's payload numbers, plus the offer's
// telephone-event when we take it, and a direction that fits the offer's. The o= version is
// kept in *version: when the SHA-1 of the text differs from the stored digest, the digest is
// stored and the version moves one on (RFC 3264 8); the first body's version is nowMs (low 32
// bits).
// Empty when answering an offer with no codec in common.
CLbString QspWriteSDP(const TQspSDPWriteInput& in, TQspSDPVersion* version, uint64_t nowMs);

// The media address and port of our SDP. Relay with RTP: the relay address and the mapped
// (relay) port; relay for SIP only: the external address; otherwise the local address and port
// when sendInternal (the account's internal-address rule), else the external address and the
// mapped port.
void QspSDPSelectMediaAddress(int32_t firewallType, bool sendInternal, const CLbIpAddress& local,
                              const CLbIpAddress& external, const CLbIpAddress& relay, uint16_t localPort,
                              uint16_t mappedPort, CLbIpAddress* address, uint16_t* port);
