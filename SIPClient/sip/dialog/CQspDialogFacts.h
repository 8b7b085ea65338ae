#pragma once
// A received request and its dialog, as the answer rules (CQspRequestAnswerRules) read them:
// each fact is asked of the dialog, its host or the message only when a row reaches it.
#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

class CQspSIPCall;
class CQspSIPRequest;
class CQspSIPMessage;

class CQspDialogFacts : public IQspRequestFacts {
public:
    CQspDialogFacts(const CQspSIPCall& call, const CQspSIPRequest& request, const CQspSIPMessage& message)
        : m_call(call), m_request(request), m_message(message) {}
    CQspSIPMessage::TMethod Method() const override;
    CLbString Require() const override;
    bool IsUnmatched() const override;
    bool IsBusy() const override;
    bool HasAccount() const override;
    bool HasEnded() const override;
    bool HasLineForCall() const override;
    bool ShouldRejectIncomingCall() const override;
    bool HasFreeLine() const override;
    bool IsReferToEmpty() const override;
    uint32_t ReplacesRefusal() const override;
    uint32_t OtherInviteStatus() const override;
    bool IsCrossingOurOffer() const override;
    CLbString Event() const override;
    bool BodyIsMessageSummary() const override;
    // Our REFER of that CSeq (0: any) still waits for its answer here, or the call's line holds
    // the subscription its 2xx made.
    bool HasReferSubscription(uint32_t cseq) const override;

private:
    const CQspSIPCall& m_call;
    const CQspSIPRequest& m_request;
    const CQspSIPMessage& m_message;
};
