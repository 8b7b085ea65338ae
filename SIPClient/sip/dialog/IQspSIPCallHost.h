#pragma once
// What a dialog (CQspSIPCall) asks of the SIP module: time, randomness and the wire, the
// outcome of each transaction, and what only the module knows (accounts, lines, SDP). Every
// method but the first few has a default, so a test's host answers only what it needs.
#include <cstdint>

#include "SIPClient/sip/dialog/CQspInviteUsage.h"
#include "SIPClient/sip/dialog/TCallInfo.h"
#include "SIPClient/sip/transaction/CQspSIPRequest.h"

class CQspSIPCall;

class IQspSIPCallHost {
public:
    virtual ~IQspSIPCallHost() = default;
    virtual const TQspSIPTimings& Timings() const = 0;
    virtual GUID NewGuid() = 0;
    virtual uint32_t Random() = 0;
    virtual void Send(const CQspSIPMessage& message, const CLbIpAddress& destination) = 0;
    // Outcome of a transaction, for the module's handlers.
    virtual void OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) = 0;
    virtual CQspSIPURL LocalVia(int32_t account) const = 0;
    virtual CQspDigestNonceCounter* NonceCounter(int32_t account) = 0;
    virtual bool GetLogin(int32_t /*account*/, CLbString* /*user*/, CLbString* /*password*/) const { return false; }
    virtual bool ShouldRejectIncomingCall(int32_t /*account*/) const { return false; }
    // The next hop afresh (outbound proxy look-up); may fill the list.
    virtual void ResolveNextHop(CQspSIPCall& /*call*/) {}
    // The millisecond clock for requests asked between timer steps; 0 (the default) keeps
    // the time of the last step or received message.
    virtual uint64_t GetTimeMs() const { return 0; }

    // Message building; each has a default, so a host asks only for what it needs.
    // The account's own URI for Contact and Referred-By: the Via URI without "rport".
    virtual CQspSIPURL LocalContact(int32_t account) const {
        CQspSIPURL contact = LocalVia(account);
        contact.SetParameter("rport", CLbString());
        return contact;
    }
    // SDP of our INVITE (an offer) or of a 2xx to a received INVITE (the answer to its offer,
    // request.Body(), or our offer when it had none); `hold`: the usage's direction for it.
    // Empty: the message goes without a body.
    virtual CLbString MakeSDP(CQspSIPCall& /*call*/, const CQspSIPRequest& /*request*/, bool /*hold*/) {
        return CLbString();
    }
    // `answer`, the SDP the far end answered our offer with, read against that offer (the SDP we
    // made for `offer`, our INVITE or our 2xx); nothing is applied. The default takes any body.
    virtual TQspSDPVerdict JudgeAnswer(CQspSIPCall& /*call*/, const CQspSIPRequest& /*offer*/,
                                       const CLbString& /*answer*/) {
        TQspSDPVerdict verdict;
        verdict.kind = EQspSDPVerdict::kUsable;
        return verdict;
    }
    // The INVITE usage's effect for the line: what `body` (of the message `request` got, when
    // the effect came from one) does to the media, then the line's state and text.
    virtual void OnUsageEffect(CQspSIPCall& /*call*/, const TQspUsageStep& /*step*/, const CQspSIPRequest* /*request*/,
                               const CLbString& /*body*/) {}
    // A line of the dialog's own log (its INVITE usage's transitions).
    virtual void LogDialog(const CQspSIPCall& /*call*/, const CLbString& /*text*/) {}
    // Seconds a REGISTER asks for (Contact "expires" and Expires); 0 removes the binding.
    virtual uint32_t RegistrationExpires(int32_t /*account*/) const { return 3600; }
    virtual bool UseCompactForm() const { return false; }
    // Where a response goes; the module reads the top Via ("received", "rport"). The default
    // answers the source of the request.
    virtual CLbIpAddress ResponseDestination(const CQspSIPMessage& /*response*/, const CLbIpAddress& source) {
        return source;
    }
    // Fills the call's destination list for a request that has no next hop (no proxy, a
    // direct call, an incoming call's BYE): the default takes a dotted host of the target
    // with its port (5060 when none) and does no name look-up.
    virtual void ResolveTarget(CQspSIPCall& call, const CQspSIPURL& target);
    // Server side: a REFER is accepted only with a free line; an INVITE of a call that has
    // a line already is never refused as "all lines taken".
    virtual bool HasFreeLine() const { return true; }
    virtual bool HasLineForCall(const CQspSIPCall& /*call*/) const { return false; }
    // An INVITE's Replaces, looked up before the call rings: the refusal, or 0 when the dialog
    // it names may be taken over (IQspRequestFacts::ReplacesRefusal).
    virtual uint32_t ReplacesRefusal(const CQspSIPCall& /*call*/, const CQspReplaces& /*replaces*/) { return 0; }
    // After its 2xx a REFER of ours lives on with the call's line, which takes the transfer's
    // reports (IQspRequestFacts::HasReferSubscription); false by default.
    virtual bool HasReferSubscription(const CQspSIPCall& /*call*/, uint32_t /*cseq*/) const { return false; }
    // The account a request of a dialog without one is for; -1 when none.
    virtual int32_t FindAccountForRequest(const CQspSIPMessage& /*request*/, const CLbIpAddress& /*source*/) {
        return -1;
    }
    // A host that answers offers: a 2xx to a received INVITE whose offer MakeSDP cannot
    // answer (no codec in common, an address it does not use) goes out as 488 instead.
    virtual bool AnswersOffers() const { return false; }
    // A message of the dialog's peer came from `source`: a request inside the dialog (both
    // tags the dialog's, a CSeq it takes) or an answer to a request of ours from the dialog's
    // peer. Said before the message is acted on, so what it makes the dialog send knows it;
    // anything else with the dialog's Call-ID (a stray, a refused or unmatched request) is not.
    virtual void OnPeerMessage(CQspSIPCall& /*call*/, const CLbIpAddress& /*source*/) {}
};
