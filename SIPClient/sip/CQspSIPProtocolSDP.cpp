// Our SDP offers and answers, and what the peer's SDP tells the media modules.
#include <string>

#include "SIPClient/app/interfaces/CLbPacketBacklogStub.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/transport/QspSIPTransportRules.h"

std::vector<TQspSDPCodec> CQspSIPProtocol::SDPCodecs(const TQspLineInfo* line) const {
    std::vector<TQspSDPCodec> codecs = m_sdpCodecs;
    const int32_t count = static_cast<int32_t>(codecs.size());
    const bool own = line != nullptr && !line->m_codecFlags.empty();
    for (int32_t i = 0; i < count; ++i) {
        TQspSDPCodec& c = codecs[i];
        const bool allowed = static_cast<size_t>(i) < m_allowedCodecs.size() && m_allowedCodecs[i] != 0;
        // A line's own restriction narrows what the user enabled; it never adds to it.
        const bool lineAllows =
            !own || (static_cast<size_t>(i) < line->m_codecFlags.size() && line->m_codecFlags[i] != 0);
        c.enabled = allowed && lineAllows;
    }
    return codecs;
}

CLbString CQspSIPProtocol::WriteSDP(int32_t proxyId, const CLbString& callId, bool hold, uint64_t originId,
                                    TQspSDPVersion* version, const CLbIpAddress& destination, CQspInviteUsage* usage) {
    TQspLineInfo* line = FindLineByCallID(callId);
    if (line == nullptr || version == nullptr) return CLbString();
    CQspProxyInfo* info = FindProxyInfo(proxyId, false);
    TQspSDPWriteInput in;
    LearnLocalAddress(proxyId, destination);
    const bool sendInternal = info != nullptr && info->ShouldSendInternalIP(m_nFirewallType, destination);
    QspSDPSelectMediaAddress(m_nFirewallType, sendInternal, m_LocalAddress, m_ExternalAddress, m_BurrowsAddress,
                             line->m_nLocalRTPPort, line->m_nMappedRTPPort, &in.address, &in.port);
    in.user = info != nullptr ? info->GetUsername() : CLbString();
    in.originId = originId;
    in.hold = hold;
    in.peerHolds = line->m_bPeerHolds != 0;
    in.codecs = SDPCodecs(line);
    in.chosenCodec = line->m_nCodecMagicNumber;
    in.g711uInternalNumber = m_nG711uInternalNumber;
    in.dtmfPayload = m_nDTMFPayload;
    in.basic = m_bUseBasicSDPMessages;
    in.remotePreferredFirst = m_bRemotePreferredCodec;
    // A body written while the peer's offer waits is the answer to it.
    TQspSDPRead read;
    if (usage != nullptr && usage->TheirOffer() != nullptr) {
        read = *usage->TheirOffer();
        in.answerTo = &read;
        usage->DropTheirOffer();
    } else {
        // Our new offer in a call (hold, resume) keeps to the codecs the call agreed on.
        if (!line->m_negotiatedCodecs.empty()) {
            for (size_t i = 0; i < in.codecs.size(); ++i)
                if (i >= line->m_negotiatedCodecs.size() || line->m_negotiatedCodecs[i] == 0)
                    in.codecs[i].enabled = false;
        }
        // ... in the session's m= lines, each number naming what the session bound it to.
        if (usage != nullptr) {
            QspSDPBoundPayloads(usage->Session(), &in.codecs, &in.dtmfPayload);
            in.session = &usage->Session();
            in.offered = &usage->OurOffer();
        }
    }
    const CLbString text = QspWriteSDP(in, version, Now());
    if (usage != nullptr && !text.IsEmpty()) {
        TQspSDPSession& session = usage->Session();
        if (in.answerTo != nullptr) {
            // The offer's m= lines are the session's now, the one we carry among them.
            session.streams = read.streams;
            session.audio = read.audioStream;
        } else if (session.streams.empty()) {
            session.streams.push_back({CLbString("audio"), CLbString("RTP/AVP"), CLbString()});
            session.audio = 0;
        }
    }
    return text;
}

bool CQspSIPProtocol::ParseSDP(const TQspLineInfo* line, const CLbString& sdp, TQspSDPRead* read) const {
    return QspReadSDP(sdp.GetUTF8(), static_cast<uint32_t>(sdp.GetLength()), SDPCodecs(line), m_bDTMFForceSendInBand,
                      read);
}

bool CQspSIPProtocol::ReadSDP(TQspLineInfo* line, const CQspSIPRequest& request, CLbString* reason, bool offer) {
    if (line == nullptr) return false;
    TQspSDPRead read;
    if (!ParseSDP(line, request.Body(), &read)) {
        if (reason != nullptr) *reason = read.reason;
        CLbString text("SIP protocol: SDP of line ");
        text += static_cast<int>(line->m_nLine);
        text += " not used: ";
        text += read.reason;
        QspLogLine(text);
        if (read.status == EQspSDPReadStatus::kNoCommonCodec) {
            line->m_nCodecMagicNumber = -1;
            if (m_pCodecManager != nullptr) m_pCodecManager->StopCodec(static_cast<uint32_t>(line->m_nLine));
        }
        return false;
    }
    ApplySDP(line, read, offer, PeerSignalling(request));
    return true;
}

CLbIpAddress CQspSIPProtocol::PeerSignalling(const CQspSIPRequest& request) const {
    // A request of the peer's tells where it was before any proxy; a response, its Contact as a
    // proxy may have rewritten it, or where it came from when no proxy was on the way.
    if (request.IsServerTransaction()) return QspFirstHopSource(request.Vias(), request.Source());
    const bool ourServer =
        QspIsFirewallTypeBurrows(m_nFirewallType) || m_Registrations.IsAccountServer(request.Source().GetAddress());
    const bool direct =
        QspAnsweredDirectly(request.Target(), request.Source(), !request.RouteSet().IsEmpty(), ourServer);
    return QspAnswerSource(request.RemoteContact(), request.Source(), direct);
}

void CQspSIPProtocol::ApplySDP(TQspLineInfo* line, const TQspSDPRead& read, bool offer,
                               const CLbIpAddress& signalling) {
    const uint32_t number = static_cast<uint32_t>(line->m_nLine);
    CQspSIPCall* call = FindCallByCallID(line->m_strCallID);
    CQspInviteUsage* usage = call != nullptr ? &call->Usage() : nullptr;
    std::vector<TQspSDPCodec> codecs = SDPCodecs(line);
    int32_t ourEvent = m_nDTMFPayload;
    if (!offer && usage != nullptr && usage->OurOffer().codecs.size() == codecs.size()) {
        // An answer to our offer: media arrives at the numbers that offer gave.
        const TQspSDPOffer& ours = usage->OurOffer();
        for (size_t i = 0; i < codecs.size(); ++i) {
            codecs[i].payload = ours.codecs[i].payload;
            codecs[i].enabled = codecs[i].enabled && ours.codecs[i].enabled;
        }
        if (ours.eventPayload >= 0) ourEvent = ours.eventPayload;
    }
    line->m_address = read.peer;
    line->m_bPeerHolds = read.direction == EQspSDPDirection::kSendOnly || read.direction == EQspSDPDirection::kInactive;
    if (m_pRTPManager != nullptr) {
        // The media judges whose packets it takes and where its own go from these facts.
        const bool sends =
            read.direction == EQspSDPDirection::kSendRecv || read.direction == EQspSDPDirection::kSendOnly;
        const bool receives =
            read.direction == EQspSDPDirection::kSendRecv || read.direction == EQspSDPDirection::kRecvOnly;
        // Dated by when the message was read: a busy thread here must not make media that came
        // after it look older than the SDP.
        m_pRTPManager->NotifyPeerMedia(number, read.peer, sends, receives, signalling,
                                       CLbPacketBacklogStub::DeliveringReadMs());
    }
    line->m_bTelephoneEvent = read.telephoneEvent >= 0 ? 1 : 0;
    // Media arrives only on what the offer and answer agreed; any other number is dropped.
    const std::vector<TQspSDPReceiveNumber> receive =
        QspSDPReceiveNumbers(codecs, read, offer, ourEvent, m_bUseBasicSDPMessages);
    if (usage != nullptr) {
        // The numbers now bound keep their codecs for the session's life: the far end's offer
        // binds every number it maps, our offer those the answer took.
        TQspSDPSession& session = usage->Session();
        for (size_t i = 0; i < codecs.size() && i < read.found.size(); ++i)
            if (read.found[i] != 0 && (offer || codecs[i].enabled))
                QspSDPBind(&session, offer ? read.payloads[i] : codecs[i].payload, codecs[i].internalNumber);
        if (offer) {
            QspSDPBind(&session, read.telephoneEventOffered, kQspSDPTelephoneEventCodec);
            for (int32_t payload : read.mapped) QspSDPBind(&session, payload, -1);
        } else if (read.telephoneEventOffered >= 0) {
            QspSDPBind(&session, ourEvent, kQspSDPTelephoneEventCodec);
        }
    }
    auto tell = [&](int32_t send, int32_t codec) {
        if (m_pRTPManager == nullptr) return;
        bool received = false;
        for (const TQspSDPReceiveNumber& r : receive) {
            if (r.internalNumber != codec) continue;
            m_pRTPManager->NotifyPayloadNumber(number, static_cast<uint32_t>(send), static_cast<uint32_t>(codec),
                                               static_cast<uint32_t>(r.payload));
            received = true;
        }
        if (!received)
            m_pRTPManager->NotifyPayloadNumber(number, static_cast<uint32_t>(send), static_cast<uint32_t>(codec),
                                               kQspNoPayloadNumber);
    };
    if (line->m_bTelephoneEvent) tell(read.telephoneEvent, kQspSDPTelephoneEventCodec);
    line->m_framesPerCodec = read.frames;
    line->m_negotiatedCodecs.assign(codecs.size(), 0);
    for (size_t i = 0; i < codecs.size(); ++i) {
        if (i < read.found.size() && read.found[i] && codecs[i].enabled) line->m_negotiatedCodecs[i] = 1;
        tell(i < read.payloads.size() ? read.payloads[i] : -1, codecs[i].internalNumber);
    }
    if (m_pRTPManager != nullptr)
        m_pRTPManager->NotifyPayloadNumber(number, kQspNoPayloadNumber, kQspNoPayloadNumber, kQspNoPayloadNumber);
    line->m_nCodecMagicNumber = read.chosenCodec;
    if (m_pRTPManager != nullptr)
        m_pRTPManager->NotifyPreferredCodecMagicNumber(number, static_cast<uint32_t>(read.chosenCodec));
    if (read.chosenCodec >= 0) {
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyUsingCodec(number, static_cast<uint32_t>(read.chosenCodec));
        const uint32_t frames = read.chosenIndex >= 0 && static_cast<size_t>(read.chosenIndex) < read.frames.size()
                                    ? read.frames[read.chosenIndex]
                                    : 0;
        if (m_pCodecManager != nullptr)
            m_pCodecManager->StartCodec(number, static_cast<uint32_t>(read.chosenCodec), frames, 0);
    } else if (m_pCodecManager != nullptr) {
        m_pCodecManager->StopCodec(number);
    }
}
